// The upload service's kept state: what each request changes is appended,
// so that keeping it costs the same however much the service holds, and a
// service that ends without warning (a kill) starts again with everything
// it answered.
#include <gtest/gtest.h>
#include <json/json.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "pro/common/Utils.h"
#include "support/LoopbackService.h"
#include "support/TcpServer.h"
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

}  // namespace
