// Digest texts and the upload hashes: the file id, the quick id and the
// block hash, all SHA-1 in upper-case hexadecimal, as the service computes
// them on its side.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pro/common/SHA1.h"
#include "pro/common/Utils.h"
#include "pro/common/algorithm/MD5.h"

namespace {

const int kErrHashCancelled = 1001;
const int kErrHashRead = 1101;
const int kErrHashCorrupted = 1102;
const int kErrQuickBuffer = 1103;
const int kErrQuickShortRead = 1104;
const int kErrQuickDigest = 1105;
const int kErrQuickSmallFile = 1106;

const size_t kFileIdPiece = 8192;
// Larger stdio buffer for the file id: the reads stay 8,192 bytes each, but
// the system is asked for data far less often.
const size_t kFileIdStreamBuffer = 256 * 1024;

const long long kSampleSize = 5120;
const int kSampleCount = 5;
const long long kSampleBytes = kSampleSize * kSampleCount;

}  // namespace

bool Utils::GetHash(const std::string& text, std::string& out)
{
    return GetHash(reinterpret_cast<unsigned char*>(const_cast<char*>(text.data())),
                   static_cast<unsigned int>(text.size()), out);
}

bool Utils::GetHash(unsigned char* data, unsigned int length, std::string& out)
{
    if (data == nullptr || length == 0) return false;
    SHA1Context context;
    SHA1Reset(&context);
    SHA1Input(&context, data, length);
    if (!SHA1Result(&context)) return false;
    out = SHA1DigestText(context);
    return true;
}

std::string Utils::GetMD5(const std::string& text) { return MD5(text).toString(); }

FILE* Utils::OpenFileEx(const std::string& path, const std::string& mode)
{
    // Close-on-exec ("e"): a program the window starts (a browser) must not
    // hold the files being hashed and uploaded.
    std::string withCloexec = mode;
    if (withCloexec.find('e') == std::string::npos) withCloexec += 'e';
    return std::fopen(path.c_str(), withCloexec.c_str());
}

int Utils::GetLastErrorEx() { return errno; }

bool Utils::GetFileHash(const std::string& path, std::string& out, int& error,
                        IHashProgressDelegate* delegate, void* param)
{
    FILE* file = OpenFileEx(path, "rb");
    if (file == nullptr) {
        error = errno;
        return false;
    }
    // Only worth it for files larger than the default buffer; a failed
    // allocation just keeps the default.
    char* streamBuffer = nullptr;
    struct stat status;
    if (fstat(fileno(file), &status) == 0 && status.st_size > off_t(kFileIdPiece)) {
        posix_fadvise(fileno(file), 0, 0, POSIX_FADV_SEQUENTIAL);
        streamBuffer = static_cast<char*>(std::malloc(kFileIdStreamBuffer));
        if (streamBuffer != nullptr) setvbuf(file, streamBuffer, _IOFBF, kFileIdStreamBuffer);
    }

    SHA1Context context;
    SHA1Reset(&context);
    unsigned char piece[kFileIdPiece];
    long long done = 0;
    size_t got;
    while ((got = std::fread(piece, 1, sizeof piece, file)) > 0) {
        SHA1Input(&context, piece, static_cast<unsigned int>(got));
        if (delegate != nullptr) {
            done += static_cast<long long>(got);
            if (!delegate->HashProgressCallback(param, done)) {
                std::fclose(file);
                std::free(streamBuffer);
                error = kErrHashCancelled;
                return false;
            }
        }
    }
    bool readFailed = std::ferror(file) != 0;
    std::fclose(file);
    std::free(streamBuffer);
    if (readFailed) {
        error = kErrHashRead;
        return false;
    }
    if (!SHA1Result(&context)) {
        error = kErrHashCorrupted;
        return false;
    }
    out = SHA1DigestText(context);
    return true;
}

bool Utils::GetFileMDKiv(const std::string& path, std::string& out, int& error)
{
    struct stat status;
    if (stat(path.c_str(), &status) != 0) {
        error = errno;
        return false;
    }
    const long long size = static_cast<long long>(status.st_size);
    if (size <= kSampleBytes) {
        if (GetFileHash(path, out, error, nullptr, nullptr)) return true;
        error = kErrQuickSmallFile;
        return false;
    }

    FILE* file = OpenFileEx(path, "rb");
    if (file == nullptr) {
        error = errno;
        return false;
    }
    char sizeText[32];
    int sizeLength = std::snprintf(sizeText, sizeof sizeText, "%lld", size);
    const size_t total = size_t(kSampleBytes) + size_t(sizeLength);
    unsigned char* buffer = static_cast<unsigned char*>(std::calloc(total, 1));
    if (buffer == nullptr) {
        error = kErrQuickBuffer;
        std::fclose(file);
        return false;
    }

    // The service fixes these offsets, double arithmetic included.
    const double x = static_cast<double>(size);
    const long long offsets[kSampleCount] = {
        0,
        static_cast<long long>(0.13 * x),
        static_cast<long long>(0.37 * x),
        static_cast<long long>(0.62 * x),
        size - kSampleSize,
    };
    bool ok = true;
    for (int k = 0; k < kSampleCount && ok; ++k) {
        // A failed seek shows up as a short read.
        fseeko(file, static_cast<off_t>(offsets[k]), SEEK_SET);
        size_t got = std::fread(buffer + k * kSampleSize, 1, size_t(kSampleSize), file);
        if (got < size_t(kSampleSize)) {
            error = kErrQuickShortRead;
            ok = false;
        }
    }
    std::fclose(file);
    if (ok) {
        std::memcpy(buffer + kSampleBytes, sizeText, size_t(sizeLength));
        if (!GetHash(buffer, static_cast<unsigned int>(total), out)) {
            error = kErrQuickDigest;
            ok = false;
        }
    }
    std::free(buffer);
    return ok;
}
