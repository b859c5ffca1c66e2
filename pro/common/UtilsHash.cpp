// Digest texts and the upload hashes: the file id, the quick id and the
// block hash, all SHA-1 in upper-case hexadecimal, as the service computes
// them on its side.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "pro/common/ErrorManager.h"
#include "pro/common/SHA1.h"
#include "pro/common/Utils.h"
#include "pro/common/algorithm/MD5.h"
#include "pro/common/thread/SideWork.h"

namespace {

const size_t kFileIdPiece = 8192;
// Bytes asked of the system per read for the file id.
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

int Utils::GetLastErrorEx() { return ErrorManager::FromErrno(errno); }

bool Utils::GetFileHash(const std::string& path, std::string& out, int& error,
                        IHashProgressDelegate* delegate, void* param)
{
    const int fd = OpenRegularFile(path, true, error);
    if (fd < 0) return false;
    const bool ok = GetFileHash(fd, out, error, delegate, param);
    close(fd);
    return ok;
}

bool Utils::GetFileMDKiv(const std::string& path, std::string& out, int& error)
{
    const int fd = OpenRegularFile(path, true, error);
    if (fd < 0) return false;
    const bool ok = GetFileMDKiv(fd, out, error);
    close(fd);
    return ok;
}

namespace {

// One read of the file id: up to `capacity` bytes at `offset`; the count, 0
// at the end, -1 on failure.
ssize_t ReadAt(int fd, unsigned char* buffer, size_t capacity, long long offset)
{
    for (;;) {
        const ssize_t got = pread(fd, buffer, capacity, static_cast<off_t>(offset));
        if (got >= 0 || errno != EINTR) return got;
    }
}

// Large buffers of the file id; freed with it.
struct StreamBuffers {
    unsigned char* current = nullptr;
    unsigned char* next = nullptr;
    ~StreamBuffers()
    {
        std::free(current);
        std::free(next);
    }
};

}  // namespace

bool Utils::GetFileHash(int fd, std::string& out, int& error, IHashProgressDelegate* delegate, void* param)
{
    // Large reads, so that the system is asked for data far less often; the
    // digest and the progress still go 8,192 bytes at a time. A large file
    // is read a buffer ahead on the side while the one before is hashed,
    // where a core is free for it. A failed allocation just reads piece by
    // piece.
    unsigned char piece[kFileIdPiece];
    unsigned char* buffer = piece;
    size_t capacity = sizeof piece;
    StreamBuffers large;
    bool ahead = false;  // reads go on the side
    struct stat status;
    if (fstat(fd, &status) == 0 && status.st_size > off_t(kFileIdPiece)) {
        posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
        large.current = static_cast<unsigned char*>(std::malloc(kFileIdStreamBuffer));
        if (large.current) {
            buffer = large.current;
            capacity = kFileIdStreamBuffer;
            if (status.st_size > off_t(2 * kFileIdStreamBuffer) && SideWork::Cores() > 0) {
                large.next = static_cast<unsigned char*>(std::malloc(kFileIdStreamBuffer));
                ahead = large.next != nullptr;
            }
        }
    }
    ssize_t nextGot = 0;
    // After what its reads fill: it ends, waiting for a read out, before
    // they go.
    SideWork reader;

    SHA1Context context;
    SHA1Reset(&context);
    long long done = 0;
    ssize_t got = ReadAt(fd, buffer, capacity, 0);
    while (got > 0) {
        // The next buffer on the side (or after this one, as it comes).
        const long long nextOffset = done + static_cast<long long>(got);
        unsigned char* const nextBuffer = large.next;
        const bool aside = ahead && reader.Start([&nextGot, fd, nextBuffer, nextOffset] {
            nextGot = ReadAt(fd, nextBuffer, kFileIdStreamBuffer, nextOffset);
        });
        for (ssize_t at = 0; at < got;) {
            const size_t length = std::min(kFileIdPiece, static_cast<size_t>(got - at));
            SHA1Input(&context, buffer + at, static_cast<unsigned int>(length));
            at += static_cast<ssize_t>(length);
            done += static_cast<long long>(length);
            if (delegate != nullptr && !delegate->HashProgressCallback(param, done)) {
                error = ErrorCode::kHashCancelled;
                return false;
            }
        }
        if (aside) {
            reader.Wait();
            std::swap(large.current, large.next);
            buffer = large.current;
            got = nextGot;
        } else {
            got = ReadAt(fd, buffer, capacity, done);
        }
    }
    if (got < 0) {
        error = ErrorCode::kFileIdReadFailed;
        return false;
    }
    if (!SHA1Result(&context)) {
        error = ErrorCode::kFileIdDigestFailed;
        return false;
    }
    out = SHA1DigestText(context);
    return true;
}

bool Utils::GetFileMDKiv(int fd, std::string& out, int& error)
{
    struct stat status;
    if (fstat(fd, &status) != 0) {
        error = ErrorManager::FromErrno(errno);
        return false;
    }
    const long long size = static_cast<long long>(status.st_size);
    if (size <= kSampleBytes) {
        if (GetFileHash(fd, out, error, nullptr, nullptr)) return true;
        error = ErrorCode::kQuickIdSmallFile;
        return false;
    }

    char sizeText[32];
    int sizeLength = std::snprintf(sizeText, sizeof sizeText, "%lld", size);
    const size_t total = size_t(kSampleBytes) + size_t(sizeLength);
    unsigned char* buffer = static_cast<unsigned char*>(std::calloc(total, 1));
    if (buffer == nullptr) {
        error = ErrorCode::kQuickIdNoMemory;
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
        unsigned char* sample = buffer + k * kSampleSize;
        size_t got = 0;
        while (got < size_t(kSampleSize)) {
            const off_t at = static_cast<off_t>(offsets[k]) + static_cast<off_t>(got);
            const ssize_t n = pread(fd, sample + got, size_t(kSampleSize) - got, at);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        if (got < size_t(kSampleSize)) {
            error = ErrorCode::kQuickIdShortRead;
            ok = false;
        }
    }
    if (ok) {
        std::memcpy(buffer + kSampleBytes, sizeText, size_t(sizeLength));
        if (!GetHash(buffer, static_cast<unsigned int>(total), out)) {
            error = ErrorCode::kQuickIdDigestFailed;
            ok = false;
        }
    }
    std::free(buffer);
    return ok;
}
