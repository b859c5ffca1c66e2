// The upload service's kept state: what each request changes is appended,
// so that keeping it costs the same however much the service holds, and a
// service that ends without warning (a kill) starts again with everything
// it answered.
#include <gtest/gtest.h>
#include <chrono>
#include <thread>
#include <json/json.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "pro/common/Utils.h"
#include "support/LoopbackService.h"
#include "support/ServiceProgram.h"
#include "support/TcpServer.h"
#include "support/TestUtil.h"
#include "support/UploadService.h"

namespace {

using kivtest::UploadService;

const char* const kFiller = "fi11er";
const char* const kUserKey = "state-user-key";

std::string Sha1(const std::string& text)
{
    std::string out;
    Utils::GetHash(text, out);
    return out;
}

// One request on a connection of its own; the reply's JSON body.
Json::Value Exchange(int port, const std::string& request)
{
    Json::Value value;
    int fd = kivtest::ConnectLoopback(port);
    if (fd < 0) return value;
    std::string got;
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        char buffer[4096];
        for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;) got.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    const size_t body = got.find("\r\n\r\n");
    if (body == std::string::npos) return value;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    const std::string text = got.substr(body + 4);
    reader->parse(text.data(), text.data() + text.size(), &value, &errors);
    return value;
}

struct Handed {
    std::string pickCode, uploadKey, uploadTime, fileId, quickId;
    long long size = 0;
};

class UploadStateTest : public testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/kiv_upload_state_XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        folder = pattern;
        std::filesystem::create_directory(folder + "/files");
        StartService();
    }
    void TearDown() override
    {
        uploads.reset();
        loopback.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    // A service on the state file, as the service program runs it.
    void StartService()
    {
        uploads.reset();
        loopback.reset(new kivtest::LoopbackService);
        loopback->SetRecording(kivtest::LoopbackService::Recording::Nothing);
        uploads.reset(new UploadService(*loopback, kFiller));
        uploads->SetStore(UploadService::Store::Folder, folder + "/files");
        ASSERT_TRUE(uploads->SetStateFile(StatePath()));
        uploads->AddUser("1", kUserKey);
        ASSERT_TRUE(loopback->Start());
    }
    // Ended as a kill would end it: nothing is saved on the way out.
    void KillAndStartAgain() { StartService(); }

    std::string StatePath() const { return folder + "/uploads.state"; }

    bool Dispatch(const std::string& name, const std::string& content, const std::string& path, Handed& out)
    {
        out.fileId = Sha1(content);
        out.quickId = Sha1("quick " + content);
        out.size = static_cast<long long>(content.size());
        const std::string inner = Sha1("1" + out.fileId + out.quickId + "" + "0" + "0");
        const std::string sig = Sha1(std::string(kUserKey) + Utils::StringToLowerCase(inner) + kFiller);
        std::string body = "api_version=2.0&fileid=" + out.fileId + "&filename=" + name +
                           "&filesize=" + std::to_string(out.size);
        if (!path.empty()) body += "&path=" + path;
        body += "&pickcode=&quickid=" + out.quickId + "&target=0&userid=1";
        const Json::Value reply = Exchange(
            loopback->Port(),
            "POST " + UploadService::Path(UploadService::RouteId::Dispatch) +
                "?appid=0&appversion=1.0.2.26&format=json&isp=0&sig=" + sig +
                " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
        out.pickCode = reply["pickcode"].isString() ? reply["pickcode"].asString() : "";
        out.uploadKey = reply["uploadkey"].isString() ? reply["uploadkey"].asString() : "";
        out.uploadTime = reply["uploadtime"].isString() ? reply["uploadtime"].asString() : "";
        return reply["statuscode"].isInt() && reply["statuscode"].asInt() == 0 && !out.pickCode.empty();
    }

    // The chunk [from, from + bytes.size()); the offset the service answers
    // (-1: refused).
    long long Chunk(const Handed& upload, long long from, const std::string& bytes)
    {
        const std::string sig = Sha1(kFiller + upload.uploadKey + "0");
        const std::string query = "appid=0&appversion=1.0.2.26&format=json&ets=" + upload.uploadTime +
                                  "&filesize=" + std::to_string(upload.size) + "&userid=1&pickcode=" + upload.pickCode +
                                  "&sig=" + sig + "&multiple=0";
        std::string body;
        auto part = [&body](const std::string& name, const std::string& value, bool file) {
            body += "--b\r\nContent-Disposition: form-data; name=\"" + name + "\"" +
                    (file ? "; filename=\"blob\"" : "") + "\r\n\r\n" + value + "\r\n";
        };
        part("fileid", upload.fileId, false);
        part("quickid", upload.quickId, false);
        part("ctrange", std::to_string(from) + "-" + std::to_string(from + static_cast<long long>(bytes.size())), false);
        part("cthash", Sha1(bytes), false);
        part("uploadfile", bytes, true);
        body += "--b--\r\n";
        const Json::Value reply = Exchange(
            loopback->Port(), "POST " + UploadService::Path(UploadService::RouteId::Chunk) + "?" + query +
                                  " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; boundary=b\r\n"
                                  "Content-Length: " +
                                  std::to_string(body.size()) + "\r\n\r\n" + body);
        if (!reply["statuscode"].isInt() || reply["statuscode"].asInt() != 0) return -1;
        return reply["offset"].isInt64() ? reply["offset"].asInt64() : -1;
    }

    // What the service holds, as text to compare.
    std::vector<std::string> Held() const
    {
        std::vector<std::string> out;
        for (const UploadService::Upload& u : uploads->Uploads())
            out.push_back("upload " + u.pickCode + " " + u.fileName + " " + u.folderId + " " + std::to_string(u.held) +
                          "/" + std::to_string(u.size) + (u.complete ? " complete" : "") + " " +
                          std::to_string(u.chunks));
        for (const UploadService::DiskFile& f : uploads->Files())
            out.push_back("file " + f.folderId + "/" + f.name + " " + f.sha1 + " " + std::to_string(f.size));
        for (const UploadService::Folder& f : uploads->Folders())
            out.push_back("folder " + f.id + " in " + f.parentId + " " + f.name);
        return out;
    }

    static bool Identity(const std::string& path, ino_t& inode, off_t& size)
    {
        struct stat info;
        if (stat(path.c_str(), &info) != 0) return false;
        inode = info.st_ino;
        size = info.st_size;
        return true;
    }

    std::string folder;
    std::unique_ptr<kivtest::LoopbackService> loopback;
    std::unique_ptr<UploadService> uploads;
};

TEST_F(UploadStateTest, EachChangeIsAppendedAndAKillLosesNothingAnswered)
{
    // Files in folders, half of them whole, half with their first chunk.
    std::vector<Handed> handed;
    for (int i = 0; i < 60; ++i) {
        const std::string content = "content of file " + std::to_string(i) + " ....";
        Handed upload;
        ASSERT_TRUE(Dispatch("f" + std::to_string(i), content, "a/b" + std::to_string(i % 7), upload)) << i;
        ASSERT_EQ(10, Chunk(upload, 0, content.substr(0, 10))) << i;
        if (i % 2 == 0) {
            ASSERT_EQ(upload.size, Chunk(upload, 10, content.substr(10))) << i;
        }
        handed.push_back(upload);
    }
    // A chunk more adds its record to the file; the file is not written
    // again, whatever it holds.
    ino_t inode = 0, inodeAfter = 0;
    off_t size = 0, sizeAfter = 0;
    ASSERT_TRUE(Identity(StatePath(), inode, size));
    const std::string content = "content of file 1 ....";
    ASSERT_EQ(handed[1].size, Chunk(handed[1], 10, content.substr(10)));
    ASSERT_TRUE(Identity(StatePath(), inodeAfter, sizeAfter));
    EXPECT_EQ(inode, inodeAfter) << "the state file was written whole for one chunk";
    EXPECT_GT(sizeAfter, size);
    EXPECT_LT(sizeAfter - size, 1024) << "one chunk wrote " << sizeAfter - size << " bytes";

    const std::vector<std::string> before = Held();
    KillAndStartAgain();
    EXPECT_EQ(before, Held());
    // An upload cut off goes on where it was, to the same bytes.
    const std::string third = "content of file 3 ....";
    EXPECT_EQ(handed[3].size, Chunk(handed[3], 10, third.substr(10)));
    std::string digest;
    for (const UploadService::DiskFile& f : uploads->Files())
        if (f.name == "f3") digest = f.sha1;
    EXPECT_EQ(Sha1(third), digest);
    // And what it answered since then is kept as well.
    const std::vector<std::string> after = Held();
    KillAndStartAgain();
    EXPECT_EQ(after, Held());
}

TEST_F(UploadStateTest, ReplacedRecordsGoOnceTheyOutnumberTheState)
{
    const std::string content(1500, 'z');
    Handed upload;
    ASSERT_TRUE(Dispatch("long", content, "", upload));
    // A record per chunk, each replacing the one before.
    for (int i = 0; i < 1400; ++i) ASSERT_EQ(i + 1, Chunk(upload, i, content.substr(static_cast<size_t>(i), 1))) << i;
    std::ifstream in(StatePath());
    size_t lines = 0;
    for (std::string line; std::getline(in, line);) ++lines;
    EXPECT_LT(lines, 1300u) << "the replaced records were never dropped";
    const std::vector<std::string> before = Held();
    KillAndStartAgain();
    EXPECT_EQ(before, Held());
    EXPECT_EQ(upload.size, Chunk(upload, 1400, content.substr(1400)));
    UploadService::DiskFile file;
    ASSERT_TRUE(uploads->FindFile("0", "long", file));
    EXPECT_EQ(Sha1(content), file.sha1);
}

TEST_F(UploadStateTest, TheFileHoldsAtMostTwiceTheStateAndAThousandRecords)
{
    // A state of some hundreds of records, so that a looser bound would let
    // the file grow well past twice that.
    for (int i = 0; i < 300; ++i)
        uploads->AddUpload("1", Sha1("held " + std::to_string(i)), Sha1("quick held " + std::to_string(i)), 100, "");
    const std::string content(1500, 'y');
    Handed upload;
    ASSERT_TRUE(Dispatch("long", content, "", upload));
    const size_t live = 1 + uploads->Folders().size() + uploads->Uploads().size() + uploads->Files().size();
    ASSERT_EQ(302u, live);
    // Records in the file: its lines but the first (looked for by the C
    // library: a count byte by byte in this file's own code is what took
    // the time under a sanitizer).
    const auto records = [this] {
        std::ifstream in(StatePath());
        std::stringstream text;
        text << in.rdbuf();
        const std::string bytes = text.str();
        size_t lines = 0;
        for (size_t at = bytes.find('\n'); at != std::string::npos; at = bytes.find('\n', at + 1)) ++lines;
        return lines - 1;
    };
    // A record per chunk, each replacing the one before: past the bound
    // the file is written again, the replaced records dropped.
    size_t most = 0;
    bool dropped = false;
    for (int i = 0; i < 1500; ++i) {
        ASSERT_EQ(i + 1, Chunk(upload, i, content.substr(static_cast<size_t>(i), 1))) << i;
        const size_t now = records();
        dropped = dropped || now < most;
        most = std::max(most, now);
    }
    EXPECT_LE(most, 2 * live + 1024) << "the file outgrew its bound";
    EXPECT_GT(most, 2 * live + 1000) << "the file was written again long before its bound";
    EXPECT_TRUE(dropped) << "the replaced records were never dropped";
    const std::vector<std::string> before = Held();
    KillAndStartAgain();
    EXPECT_EQ(before, Held());
}

#ifdef KIV_TEST_SERVICE_PROGRAM
// The service program (the one the run script starts) on a state file the
// test writes first.
class ServiceProgramStateTest : public testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/kiv_service_state_XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        folder = pattern;
        state = folder + "/state";
        std::filesystem::create_directories(state + "/files");
        program.SetErrorFile(folder + "/stderr");
    }
    void TearDown() override
    {
        program.Stop();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    std::string StatePath() const { return state + "/uploads.state"; }
    bool Start() { return program.Start(KIV_TEST_SERVICE_PROGRAM, state); }
    static void Write(const std::string& path, const std::string& text)
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
    }
    static std::string Read(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // The kept record lines of a kind ("upload", "file").
    std::vector<std::string> Records(const std::string& kind) const
    {
        std::vector<std::string> out;
        std::istringstream text(Read(StatePath()));
        for (std::string line; std::getline(text, line);)
            if (line.compare(0, kind.size() + 1, kind + " ") == 0) out.push_back(line);
        return out;
    }
    // An upload record of `code`, 10 bytes of which none are held yet.
    static std::string UploadRecord(const std::string& code)
    {
        return "upload " + code + " 1 " + Sha1("f " + code) + " " + Sha1("q " + code) + " name 0 10 0 " +
               std::string(32, 'k') + " 1700000000 0 0 0 0\n";
    }

    std::string folder, state;
    kivtest::ServiceProgram program;
};

TEST_F(ServiceProgramStateTest, AStateItCannotReadIsLeftAsItIsAndItDoesNotStart)
{
    std::string records = "next 1004\n";
    for (const char* code : {"aaaaaaaaaaa1", "aaaaaaaaaaa2", "aaaaaaaaaaa3", "aaaaaaaaaaa4"})
        records += UploadRecord(code);
    struct Case {
        const char* name;
        std::string head;  // the file's first line
        bool starts;
    } cases[] = {
        {"this version", "kiv-loopback-uploads 2", true},
        {"the version before", "kiv-loopback-uploads 1", true},
        {"a later version", "kiv-loopback-uploads 3", false},
        {"no version", "kiv-loopback-uploads", false},
        {"more after the version", "kiv-loopback-uploads 2 x", false},
        {"cut short", "kiv-loopback-upl", false},
        {"an empty line", "", false},
        {"bytes of nothing", std::string("\0\x01\xff\x80kiv", 7), false},
        {"a record in its place", UploadRecord("aaaaaaaaaaa5").substr(0, UploadRecord("aaaaaaaaaaa5").size() - 1), false},
    };
    for (const Case& c : cases) {
        std::filesystem::remove_all(state + "/files");
        std::filesystem::create_directories(state + "/files");
        const std::string text = c.head + "\n" + records;
        Write(StatePath(), text);
        EXPECT_EQ(c.starts, Start()) << c.name;
        if (c.starts) {
            EXPECT_EQ(4u, Records("upload").size()) << c.name << ":\n" << Read(StatePath());
            EXPECT_EQ(0, program.Stop()) << c.name;
            continue;
        }
        EXPECT_EQ(1, program.Stop()) << c.name;
        EXPECT_EQ(text, Read(StatePath())) << c.name << ": the state was written over";
        EXPECT_FALSE(std::filesystem::exists(StatePath() + ".tmp")) << c.name;
        EXPECT_TRUE(std::filesystem::is_empty(state + "/files")) << c.name;
        const std::string said = Read(folder + "/stderr");
        EXPECT_NE(std::string::npos, said.find(StatePath())) << c.name << ": " << said;
    }
    // One that cannot be opened is no state to begin anew either.
    std::filesystem::remove(StatePath());
    std::filesystem::create_symlink("uploads.state", StatePath());
    EXPECT_FALSE(Start()) << "a link to itself";
    EXPECT_EQ(1, program.Stop());
    EXPECT_TRUE(std::filesystem::is_symlink(StatePath()));
    EXPECT_NE(std::string::npos, Read(folder + "/stderr").find(StatePath())) << Read(folder + "/stderr");
}

// Its state file and its keys file are only read when they are regular
// files: a FIFO there never holds the start, a folder or a link is
// refused; each is named with what stands there, and left as it is.
TEST_F(ServiceProgramStateTest, OwnFilesThatAreNotRegularFilesAreRefusedByNameAtOnce)
{
    namespace fs = std::filesystem;
    const std::string elsewhere = folder + "/elsewhere";
    Write(elsewhere, "signing_key=0123456789abcde\n");
    struct Case {
        const char* file;  // in the state folder
        const char* kind;  // what stands there
        const char* said;  // in the message, beside the path
    } cases[] = {
        {"uploads.state", "fifo", "FIFO"}, {"keys", "fifo", "FIFO"},
        {"uploads.state", "folder", "folder"}, {"keys", "folder", "folder"},
        {"uploads.state", "link", "link"}, {"keys", "link", "link"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " as a " + c.kind);
        for (const char* name : {"uploads.state", "keys"}) {
            std::error_code ignored;
            fs::remove_all(state + "/" + name, ignored);
        }
        const std::string path = state + "/" + c.file;
        if (std::string(c.kind) == "fifo") {
            ASSERT_EQ(0, mkfifo(path.c_str(), 0600));
        }
        if (std::string(c.kind) == "folder") fs::create_directory(path);
        if (std::string(c.kind) == "link") fs::create_symlink(elsewhere, path);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(program.Start(KIV_TEST_SERVICE_PROGRAM, state, {}, std::chrono::milliseconds(20000)));
        EXPECT_FALSE(program.TimedOut()) << "held at start (and SIGTERM "
                                         << (program.Stop() == -2 ? "did not end it" : "ended it") << ")";
        EXPECT_EQ(1, program.Stop());
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
        const std::string said = Read(folder + "/stderr");
        EXPECT_NE(std::string::npos, said.find(path)) << said;
        EXPECT_NE(std::string::npos, said.find(c.said)) << said;
        // Left as it was.
        const fs::file_status kept = fs::symlink_status(path);
        const fs::file_type want = std::string(c.kind) == "fifo"     ? fs::file_type::fifo
                                   : std::string(c.kind) == "folder" ? fs::file_type::directory
                                                                     : fs::file_type::symlink;
        EXPECT_EQ(want, kept.type());
    }
    EXPECT_EQ("signing_key=0123456789abcde\n", Read(elsewhere)) << "never written through a link";
}

// A stop asked for at any moment of the start ends it, also before it
// serves; once it serves, it stops the service and ends with 0.
TEST_F(ServiceProgramStateTest, ASigtermEndsItAtAnyMomentOfItsStart)
{
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(program.Launch(KIV_TEST_SERVICE_PROGRAM, state));
        EXPECT_NE(-2, program.Stop(std::chrono::milliseconds(10000))) << "round " << i;
    }
    ASSERT_TRUE(Start());
    EXPECT_EQ(0, program.Stop(std::chrono::milliseconds(10000)));
}

// A stop asked for while the start is held (here on its error output, a
// pipe nobody reads, as it says each record it drops) ends it there: it
// never goes on to serve, and its state stays as it was.
TEST_F(ServiceProgramStateTest, ASigtermEndsItWhileItsStartIsHeld)
{
    std::string text = "kiv-loopback-uploads 2\nnext 1004\n";
    // Codes of letters it never uses: each record is dropped with a line.
    for (int i = 0; i < 4000; ++i) text += UploadRecord("ABCDEF" + std::to_string(100000 + i));
    Write(StatePath(), text);
    const std::string pipePath = folder + "/stderr.fifo";
    ASSERT_EQ(0, mkfifo(pipePath.c_str(), 0600));
    const int reader = open(pipePath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    program.SetErrorFile(pipePath);
    ASSERT_TRUE(program.Launch(KIV_TEST_SERVICE_PROGRAM, state));
    // Held once the pipe is full (to within a page: the pipe holds whole
    // pages, and a line that does not fit waits).
    const int kPipeBytes = fcntl(reader, F_GETPIPE_SZ);
    int held = 0;
    const bool full = kivtest::WaitFor(
        [&] { return ioctl(reader, FIONREAD, &held) == 0 && held >= kPipeBytes - 4096; },
        std::chrono::milliseconds(30000));
    EXPECT_TRUE(full) << held << " bytes said of " << kPipeBytes;
    const int status = program.Stop(std::chrono::milliseconds(10000));
    close(reader);
    EXPECT_NE(-2, status) << "SIGTERM did not end it while its start was held";
    EXPECT_NE(0, status) << "it went on to serve";
    EXPECT_EQ(text, Read(StatePath())) << "its state was written";
}

TEST_F(ServiceProgramStateTest, PickCodesThatAreNotItsOwnAreDropped)
{
    // Beside the service's folder, where a code that climbs out would reach.
    const std::string victim = folder + "/victim.txt";
    Write(victim, "the user's own file");
    struct Case {
        const char* name;
        std::string field;  // as it stands in the file
    } cases[] = {
        {"climbing out, cut by a NUL", "..%2F..%2Fvictim.txt%00"},
        {"climbing out", "..%2Fvictim.txt"},
        {"from the root", "%2Ftmp%2Fkiv-victim"},
        {"a folder below", "a%2Fb"},
        {"the folder above", ".."},
        {"the folder itself", "."},
        {"a NUL", "abc%00"},
        {"letters it never uses", "ABCDEF"},
        {"a dot", "abc.def"},
        {"a space", "abc%20def"},
        {"too long", std::string(65, 'a')},
    };
    const std::string kept = "abcdefghij12";
    std::string text = "kiv-loopback-uploads 2\nnext 1004\n" + UploadRecord(kept);
    for (const Case& c : cases) {
        text += UploadRecord(c.field);
        // A finished file under such a code.
        text += "file 1 0 name" + c.field + " " + Sha1(c.field) + " " + Sha1("q" + c.field) + " " + c.field +
                " 10 0 0 " + Sha1(c.field) + " -\n";
    }
    // A flash link names no bytes of its own.
    text += "file 1 0 linked " + Sha1("l") + " " + Sha1("ql") + " % 10 1 0 " + Sha1("l") + " -\n";
    Write(StatePath(), text);
    ASSERT_TRUE(Start()) << Read(folder + "/stderr");
    EXPECT_EQ("the user's own file", Read(victim));
    const std::vector<std::string> uploadsKept = Records("upload");
    ASSERT_EQ(1u, uploadsKept.size()) << Read(StatePath());
    EXPECT_EQ(0u, uploadsKept[0].find("upload " + kept + " ")) << uploadsKept[0];
    const std::vector<std::string> filesKept = Records("file");
    ASSERT_EQ(1u, filesKept.size()) << Read(StatePath());
    EXPECT_EQ(0u, filesKept[0].find("file 1 0 linked ")) << filesKept[0];
    // Each dropped record said so, naming the file.
    std::istringstream said(Read(folder + "/stderr"));
    size_t lines = 0;
    for (std::string line; std::getline(said, line); ++lines)
        EXPECT_EQ(0u, line.find(StatePath() + ":")) << line;
    EXPECT_EQ(2 * (sizeof cases / sizeof cases[0]), lines) << Read(folder + "/stderr");
    // Only the service's own names in its folder.
    for (const auto& entry : std::filesystem::directory_iterator(state + "/files"))
        EXPECT_EQ(kept + ".part", entry.path().filename().string());
    EXPECT_FALSE(std::filesystem::exists(state + "/victim.txt.part"));
    EXPECT_EQ(0, program.Stop());
}
#endif

}  // namespace
