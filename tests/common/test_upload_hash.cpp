#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "pro/common/ErrorManager.h"
#include "pro/common/SHA1.h"
#include "pro/common/Utils.h"
#include "tests/common/TestData.h"

namespace {

const char kEmptyDigest[] = "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709";

// Reference SHA-1 for the checks below: always the portable engine, so the
// product's default (hardware) engine is compared against the other one.
std::string PortableSha1(const std::string& data)
{
    SHA1ForceEngine(SHA1Engine::Portable);
    SHA1Context context;
    SHA1Reset(&context);
    SHA1Input(&context, reinterpret_cast<const unsigned char*>(data.data()),
              static_cast<unsigned int>(data.size()));
    SHA1Result(&context);
    SHA1UseFastestEngine();
    char text[41];
    for (int i = 0; i < 5; ++i) std::snprintf(text + 8 * i, 9, "%08X", context.Message_Digest[i]);
    return std::string(text, 40);
}

// The quick id built by hand: five 5,120-byte samples at the given offsets,
// then the size in decimal.
std::string ExpectedQuickId(int fd, long long size, const std::vector<long long>& offsets)
{
    std::string hashed;
    for (long long offset : offsets) {
        std::string sample(5120, '\0');
        EXPECT_EQ(pread(fd, &sample[0], sample.size(), off_t(offset)), 5120);
        hashed += sample;
    }
    hashed += std::to_string(size);
    return PortableSha1(hashed);
}

std::string Sha1sumOf(const std::string& path)
{
    std::string command = "sha1sum '" + path + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return std::string();
    char line[256] = {0};
    if (std::fgets(line, sizeof line, pipe) == nullptr) line[0] = '\0';
    pclose(pipe);
    std::string digest(line, line[0] ? 40 : 0);
    for (auto& c : digest) c = char(std::toupper(static_cast<unsigned char>(c)));
    return digest;
}

class Progress : public IHashProgressDelegate {
public:
    bool HashProgressCallback(void* param, long long bytesDone) override
    {
        params.push_back(param);
        totals.push_back(bytesDone);
        return !cancel && (cancelAt == 0 || totals.size() < cancelAt);
    }
    bool cancel = false;
    size_t cancelAt = 0;  // the callback that cancels, 1 for the first; 0 never
    std::vector<void*> params;
    std::vector<long long> totals;
};

class UploadHash : public TempFilesTest {};

// Files around the whole-file threshold and larger ones: the quick id
// against samples read here at the offsets the service uses.
TEST_F(UploadHash, QuickIdSamples)
{
    struct Case {
        long long size;
        std::vector<long long> offsets;  // empty: the quick id is the file id
    } cases[] = {
        {25600, {}},
        {25601, {0, 3328, 9472, 15872, 20481}},
        {100000, {0, 13000, 37000, 62000, 94880}},
        {1048576, {0, 136314, 387973, 650117, 1043456}},
    };
    for (const Case& c : cases) {
        std::string data = RandomData(size_t(c.size), unsigned(c.size));
        std::string path = Make("q" + std::to_string(c.size), data);
        std::string quick;
        int error = 0;
        ASSERT_TRUE(Utils::GetFileMDKiv(path, quick, error)) << c.size;
        EXPECT_EQ(error, 0);
        if (c.offsets.empty()) {
            EXPECT_EQ(quick, PortableSha1(data)) << c.size;
        } else {
            int fd = open(path.c_str(), O_RDONLY);
            ASSERT_GE(fd, 0);
            EXPECT_EQ(quick, ExpectedQuickId(fd, c.size, c.offsets)) << c.size;
            close(fd);
        }
    }
}

TEST_F(UploadHash, FileIdAndProgress)
{
    std::string data = RandomData(1048576 + 1000, 5);
    std::string path = Make("big", data);
    std::string fileId;
    int error = 0;
    Progress progress;
    int token = 0;
    ASSERT_TRUE(Utils::GetFileHash(path, fileId, error, &progress, &token));
    EXPECT_EQ(error, 0);
    EXPECT_EQ(fileId, PortableSha1(data));
    EXPECT_EQ(fileId, Sha1sumOf(path));

    // One callback per 8,192-byte read, the running total each time.
    ASSERT_EQ(progress.totals.size(), (data.size() + 8191) / 8192);
    for (size_t i = 0; i < progress.totals.size(); ++i) {
        EXPECT_EQ(progress.params[i], &token);
        EXPECT_EQ(progress.totals[i], std::min<long long>(8192LL * (i + 1), (long long)data.size()));
    }

    // Known digest of a million "a" as a file, without a delegate.
    std::string million = Make("million", std::string(1000000, 'a'));
    ASSERT_TRUE(Utils::GetFileHash(million, fileId, error, nullptr, nullptr));
    EXPECT_EQ(fileId, "34AA973CD4C4DAA4F61EEB2BDBAD27316534016F");
}

// A large file is read a buffer (256 KiB) ahead while the one before is
// hashed: sizes around the buffers' edges digest as the portable engine
// digests the bytes, and a cancel while a read is out ends at once, its
// buffer left alone (the sanitizers watch that).
TEST_F(UploadHash, FileIdReadAheadAtBufferEdges)
{
    const size_t buffer = 256 * 1024;
    for (size_t size : {2 * buffer, 2 * buffer + 1, 3 * buffer - 1, 3 * buffer, 4 * buffer + 8191, 5 * buffer + 8193}) {
        const std::string data = RandomData(size, unsigned(size));
        const std::string path = Make("edge" + std::to_string(size), data);
        std::string fileId;
        int error = 0;
        Progress progress;
        ASSERT_TRUE(Utils::GetFileHash(path, fileId, error, &progress, nullptr)) << size;
        EXPECT_EQ(fileId, PortableSha1(data)) << size;
        ASSERT_FALSE(progress.totals.empty());
        EXPECT_EQ(progress.totals.back(), (long long)size);
    }
    const std::string path = Make("cancelled", RandomData(6 * buffer, 3));
    for (size_t at : {size_t(1), size_t(32), size_t(33), size_t(70), size_t(150)}) {
        Progress cancel;
        cancel.cancelAt = at;
        std::string out = "old";
        int error = 0;
        EXPECT_FALSE(Utils::GetFileHash(path, out, error, &cancel, nullptr)) << at;
        EXPECT_EQ(error, 1001);
        EXPECT_EQ(out, "old");
        EXPECT_EQ(cancel.totals.size(), at);
    }
}

TEST_F(UploadHash, EmptyFile)
{
    std::string path = Make("empty", "");
    std::string out;
    int error = 0;
    Progress progress;
    ASSERT_TRUE(Utils::GetFileHash(path, out, error, &progress, nullptr));
    EXPECT_EQ(out, kEmptyDigest);
    EXPECT_TRUE(progress.totals.empty());
    out.clear();
    ASSERT_TRUE(Utils::GetFileMDKiv(path, out, error));
    EXPECT_EQ(out, kEmptyDigest);
}

TEST_F(UploadHash, Failures)
{
    std::string path = Make("data", RandomData(50000, 9));

    // Cancelled on the first callback.
    Progress cancel;
    cancel.cancel = true;
    std::string out = "old";
    int error = 0;
    EXPECT_FALSE(Utils::GetFileHash(path, out, error, &cancel, nullptr));
    EXPECT_EQ(error, 1001);
    EXPECT_EQ(out, "old");
    EXPECT_EQ(cancel.totals.size(), 1u);

    // A missing file: errno 2 from both.
    error = 0;
    EXPECT_FALSE(Utils::GetFileHash(At("missing"), out, error, nullptr, nullptr));
    EXPECT_EQ(error, 2);
    error = 0;
    EXPECT_FALSE(Utils::GetFileMDKiv(At("missing"), out, error));
    EXPECT_EQ(error, 2);
    EXPECT_EQ(out, "old");

    // A folder and a FIFO are refused before anything is read (the FIFO
    // without waiting for a writer).
    ASSERT_EQ(0, mkfifo(At("fifo").c_str(), 0600));
    for (const std::string& refused : {m_root, At("fifo")}) {
        error = 0;
        EXPECT_FALSE(Utils::GetFileHash(refused, out, error, nullptr, nullptr));
        EXPECT_EQ(error, ErrorCode::kNotRegularFile) << refused;
        error = 0;
        EXPECT_FALSE(Utils::GetFileMDKiv(refused, out, error));
        EXPECT_EQ(error, ErrorCode::kNotRegularFile) << refused;
    }
    EXPECT_EQ(out, "old");

    // Block hash of an empty chunk.
    unsigned char chunk[1] = {0};
    EXPECT_FALSE(Utils::GetHash(chunk, 0, out));
    EXPECT_EQ(out, "old");
}

// A sparse file far beyond 4 GiB: samples past the 32-bit range must come
// from the right places. Distinct data is written at each sample offset.
TEST_F(UploadHash, QuickIdOfHugeSparseFile)
{
    const long long size = 20LL * 1024 * 1024 * 1024 + 12345;
    std::string path = At("sparse");
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    if (ftruncate(fd, off_t(size)) != 0) {
        close(fd);
        GTEST_SKIP() << "file system refuses a sparse file of this size";
    }
    const double x = double(size);
    std::vector<long long> offsets = {0, (long long)(0.13 * x), (long long)(0.37 * x), (long long)(0.62 * x),
                                      size - 5120};
    EXPECT_GT(offsets[2], 4LL * 1024 * 1024 * 1024);
    for (size_t k = 0; k < offsets.size(); ++k) {
        std::string sample = RandomData(5120, unsigned(100 + k));
        ASSERT_EQ(pwrite(fd, sample.data(), sample.size(), off_t(offsets[k])), 5120);
    }
    std::string expected = ExpectedQuickId(fd, size, offsets);
    close(fd);

    std::string quick;
    int error = 0;
    ASSERT_TRUE(Utils::GetFileMDKiv(path, quick, error));
    EXPECT_EQ(quick, expected);
}

// Only a regular file opens, at once whatever else the path is; a link is
// followed only when asked.
TEST_F(UploadHash, OpenRegularFileRefusesEverythingElse)
{
    const std::string file = Make("file", "bytes");
    ASSERT_EQ(0, mkfifo(At("fifo").c_str(), 0600));
    ASSERT_EQ(0, symlink(file.c_str(), At("to-file").c_str()));
    ASSERT_EQ(0, symlink(At("fifo").c_str(), At("to-fifo").c_str()));
    int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    const std::string socketPath = At("socket");
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socketPath.c_str());
    ASSERT_EQ(0, bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address));

    const int refused = ErrorCode::kNotRegularFile;
    struct Row {
        std::string path;
        int followed;   // error with links followed, 0 when it opens
        int unfollowed; // error with links refused
    } rows[] = {
        {file, 0, 0},
        {At("to-file"), 0, refused},
        {At("fifo"), refused, refused},
        {At("to-fifo"), refused, refused},
        {socketPath, refused, refused},
        {m_root, refused, refused},
        {"/dev/null", refused, refused},
        {At("missing"), ENOENT, ENOENT},
    };
    for (const Row& row : rows) {
        for (bool follow : {true, false}) {
            SCOPED_TRACE(row.path + (follow ? " followed" : " not followed"));
            int error = -1;
            const int fd = Utils::OpenRegularFile(row.path, follow, error);
            const int expected = follow ? row.followed : row.unfollowed;
            if (expected != 0) {
                EXPECT_EQ(-1, fd);
                EXPECT_EQ(expected, error);
                continue;
            }
            ASSERT_GE(fd, 0);
            // Close-on-exec, and reads that wait as usual.
            EXPECT_NE(0, fcntl(fd, F_GETFD) & FD_CLOEXEC);
            EXPECT_EQ(0, fcntl(fd, F_GETFL) & O_NONBLOCK);
            char buffer[16] = {};
            EXPECT_EQ(5, read(fd, buffer, sizeof buffer));
            close(fd);
        }
    }
    close(sock);
}

// The identity of an open file moves with every write, truncation or touch,
// and not with reading; the hashes of a descriptor leave its offset alone.
TEST_F(UploadHash, FileIdentityOfAnOpenFile)
{
    const std::string data = RandomData(100000, 21);
    const std::string path = Make("data", data);
    // Last written an hour ago: a change now cannot share its time stamp.
    struct timespec old[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), old, 0));
    int error = 0;
    const int fd = Utils::OpenRegularFile(path, false, error);
    ASSERT_GE(fd, 0);
    FileIdentity was;
    ASSERT_TRUE(Utils::GetFileIdentity(fd, was));
    EXPECT_EQ(100000, was.size);
    ASSERT_EQ(10, lseek(fd, 10, SEEK_SET));
    std::string fileId;
    std::string quickId;
    ASSERT_TRUE(Utils::GetFileHash(fd, fileId, error, nullptr, nullptr));
    ASSERT_TRUE(Utils::GetFileMDKiv(fd, quickId, error));
    EXPECT_EQ(PortableSha1(data), fileId);
    std::string byPath;
    ASSERT_TRUE(Utils::GetFileMDKiv(path, byPath, error));
    EXPECT_EQ(byPath, quickId);
    EXPECT_EQ(10, lseek(fd, 0, SEEK_CUR));
    EXPECT_TRUE(Utils::IsFileUnchanged(fd, was));

    struct Change {
        const char* what;
        std::function<void()> make;
    } changes[] = {
        {"a byte rewritten in place", [&] {
             int w = open(path.c_str(), O_WRONLY);
             ASSERT_EQ(1, pwrite(w, "!", 1, 500));
             close(w);
         }},
        {"cut short", [&] { ASSERT_EQ(0, truncate(path.c_str(), 99999)); }},
        {"times set back", [&] { ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), old, 0)); }},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        ASSERT_TRUE(Utils::GetFileIdentity(fd, was));
        change.make();
        EXPECT_FALSE(Utils::IsFileUnchanged(fd, was));
    }
    close(fd);
    EXPECT_FALSE(Utils::IsFileUnchanged(fd, was));  // a closed descriptor is no file
}

TEST(UploadHashHelpers, OpenFileExAndLastError)
{
    errno = 0;
    EXPECT_EQ(Utils::OpenFileEx("/nonexistent/kiv/file", "rb"), nullptr);
    EXPECT_EQ(Utils::GetLastErrorEx(), ENOENT);

    // Files opened for hashing and upload close on exec.
    for (const char* mode : {"rb", "rbe"}) {
        FILE* file = Utils::OpenFileEx("/proc/self/exe", mode);
        ASSERT_NE(file, nullptr) << mode;
        EXPECT_NE(0, fcntl(fileno(file), F_GETFD) & FD_CLOEXEC) << mode;
        fclose(file);
    }
}

}  // namespace
