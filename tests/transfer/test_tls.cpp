// https on the wire: the same requests inside TLS as over plain HTTP, the
// servers that must be refused before a byte of the request goes out, and
// cancellation, limits, redirects and proxies on TLS connections.
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "pro/SessionManager.h"
#include "pro/UploadRequest.h"
#include "pro/common/ErrorManager.h"
#include "pro/http/XPHttpClientEx.h"
#include "pro/login/CredentialProtector.h"
#include "pro/login/LoginManager.h"
#include "pro/transfer/TransferClient.h"
#include "pro/transfer/download/BlockBytes.h"
#include "pro/transfer/download/DownloadTaskObj.h"
#include "pro/transfer/task/UploadTaskObj.h"
#include "support/FakeSocksProxy.h"
#include "support/FileService.h"
#include "support/LoopbackService.h"
#include "support/SigninService.h"
#include "support/TempHome.h"
#include "support/TestUtil.h"
#include "support/TlsFront.h"

namespace {

using kivtest::ScopedSetting;
using kivtest::ScriptedReply;
using kivtest::TlsConnection;
using kivtest::TlsCredential;
using kivtest::TlsFront;
using kivtest::TlsFrontOptions;

// The fake sign-in service and the client's setting both get this key, so the service can check
// what the client signed.
const char kKey[] = "test-signing-15";
// Put into the cookie and the form of a request, then searched for in the raw bytes a server saw:
// finding it means that part of the request leaked.
const char kMarker[] = "request-marker-7f3a";

// The trust of the client is the test's CA alone: SSL_CERT_FILE names it and
// SSL_CERT_DIR an empty folder, as any OpenSSL program reads them.
class TlsTest : public kivtest::TempHome {
protected:
    void SetUp() override
    {
        TempHome::SetUp();
        for (const char* name : {"SSL_CERT_FILE", "SSL_CERT_DIR"}) {
            const char* value = getenv(name);
            // An unset variable and an empty one are kept apart, because TearDown has to unset the
            // first and set the second. Both are saved before the first assertion, since TearDown
            // runs even when SetUp fails.
            saved_.push_back({name, value ? value : "", value != nullptr});
        }
        ASSERT_TRUE(ca_.Valid());
        caFile_ = home_ + "/ca.pem";
        ASSERT_TRUE(ca_.WritePem(caFile_));
        setenv("SSL_CERT_FILE", caFile_.c_str(), 1);
        setenv("SSL_CERT_DIR", (home_ + "/no-certs").c_str(), 1);
        // The certificate carries a name and the loopback address, so it fits both the tests that
        // connect by address and those that ask for kiv.test.
        good_ = ca_.Issue({"kiv.test"}, {"127.0.0.1"});
        ASSERT_TRUE(good_.Valid());
        ASSERT_TRUE(service_.Start());
    }

    void TearDown() override
    {
        // The front passes its traffic on to the service, so it stops first and has no live target
        // taken away from under it.
        front_.Stop();
        service_.Stop();
        for (const Saved& s : saved_) {
            if (s.present)
                setenv(s.name.c_str(), s.value.c_str(), 1);
            else
                unsetenv(s.name.c_str());
        }
        TempHome::TearDown();
    }

    // `url` of the plain service, moved onto the TLS front.
    std::string OverTls(const std::string& url) const
    {
        // Only the leading base is exchanged; path and query stay, so "/up?x=1" arrives unchanged.
        // The url must begin with the service's base, and front_ must be running, since its base
        // url is part of the result.
        const std::string plain = service_.BaseUrl();
        EXPECT_EQ(0u, url.find(plain)) << url;
        return front_.BaseUrl() + url.substr(plain.size());
    }

    struct Saved {
        std::string name;
        std::string value;
        bool present;
    };
    std::vector<Saved> saved_;
    kivtest::TestCa ca_{"Kiv Test CA"};
    std::string caFile_;
    TlsCredential good_;
    kivtest::LoopbackService service_;
    TlsFront front_;
    // These settings are in place before SetUp and last until the fixture is destroyed. A test
    // that needs another limit puts its own ScopedSetting on top, as the handshake test does for
    // the receive timeout.
    ScopedSetting connect_{Settings::Key::ConnectTimeoutMs, "3000"};
    ScopedSetting receive_{Settings::Key::ReceiveTimeoutMs, "5000"};
    ScopedSetting extra_{Settings::Key::ExtraCaFile, ""};
};

// ---- the same bytes inside TLS ----

struct CountingObserver : login::ILoginObserver {
    void LoginFinish() override { ++logins; }
    void LogoutFinish() override {}
    // Atomic because the test polls it while the sign-in may report from another thread.
    std::atomic<int> logins{0};
};

TEST_F(TlsTest, SignInOverTlsSendsWhatPlainHttpSends)
{
    login::CredentialProtector::SetSecretServiceEnabledForTest(false);
    kivtest::SigninService signin(service_, kKey);
    signin.AddAccount("alice", "secret", R"({"state":true,"user_id":"42","cookie":"sess","resource":"r1"})");
    ScopedSetting key(Settings::Key::SigninSigningKey, kKey);
    ASSERT_TRUE(front_.Start(good_, service_.Port()));

    std::vector<kivtest::RecordedRequest> seen;
    // The plain address comes first, so seen[0] is the request over HTTP and seen[1] the one over
    // TLS.
    for (const std::string& base : {service_.BaseUrl(), front_.BaseUrl()}) {
        SCOPED_TRACE(base);
        // Without this the second sign-in would start with the session of the first, and the two
        // requests could differ for a reason that has nothing to do with TLS.
        pro::CSessionManager::Clear();
        ScopedSetting host(Settings::Key::ApiHostUrl, base);
        // Declared before the manager and so destroyed after it: the manager keeps a bare pointer
        // to the observer.
        CountingObserver observer;
        // Each round gets a folder of its own, ".kiv-0" and then ".kiv-1", so nothing stored by
        // the first sign-in reaches the second.
        login::CLoginManager manager(home_ + "/.kiv-" + std::to_string(seen.size()) + "/");
        manager.AddObserver(&observer);
        manager.Login("alice", "secret", false, false);
        ASSERT_TRUE(kivtest::WaitFor([&] { return observer.logins > 0; }, std::chrono::milliseconds(20000)));
        EXPECT_TRUE(manager.IsLogin()) << signin.LastProblem();
        EXPECT_EQ("42", manager.GetUserId());
        seen.push_back(service_.Requests().back());
    }
    pro::CSessionManager::Clear();
    EXPECT_EQ(2, signin.Valid());
    // The request as the service got it: same line, same fields, same form.
    EXPECT_EQ(seen[0].method + " " + seen[0].target, seen[1].method + " " + seen[1].target);
    EXPECT_EQ(seen[0].headers, seen[1].headers);
    // Only the number of form fields is compared, not their values, which need not repeat from one
    // sign-in to the next.
    EXPECT_EQ(kivtest::RecordedRequest::ParseForm(seen[0].body).size(),
              kivtest::RecordedRequest::ParseForm(seen[1].body).size());
    // What went inside TLS is exactly what the service received.
    ASSERT_TRUE(front_.WaitForConnections(1));
    TlsConnection tls = front_.Connections().at(0);
    EXPECT_TRUE(tls.handshakeDone);
    EXPECT_EQ("", tls.serverName);  // an address goes without SNI
    EXPECT_EQ(seen[1].raw, tls.plain);
    EXPECT_EQ(std::string::npos, tls.wire.find("alice"));  // nothing in the clear
}

// The multipart body with its (time-made) boundary set aside.
std::string WithoutBoundary(const kivtest::RecordedRequest& request)
{
    std::string type = request.Header("Content-Type");
    // The 9 is the length of "boundary=". All that follows is taken, so the boundary has to be the
    // last parameter of the header.
    std::string boundary = type.substr(type.find("boundary=") + 9);
    std::string raw = request.raw;
    // An empty boundary would be found at every position and the loop would not end, hence the
    // check. The search goes on from the place just replaced, so repeated boundaries are all
    // caught.
    for (size_t at = raw.find(boundary); !boundary.empty() && at != std::string::npos; at = raw.find(boundary, at))
        raw.replace(at, boundary.size(), "B");
    return raw;
}

TEST_F(TlsTest, ChunkUploadOverTlsSendsWhatPlainHttpSends)
{
    service_.SetRoute("POST", "/up", ScriptedReply::Ok(R"({"state":true})"));
    std::string bytes(3 * 1000 * 1000 + 17, '\0');
    // Larger than one chunk: the framing is the same however long the part.
    service_.SetBodyLimit("POST", "/up", static_cast<long long>(bytes.size()) + 65536);
    ASSERT_TRUE(front_.Start(good_, service_.Port()));
    // The i / 977 term shifts the pattern as it goes, so it does not simply repeat every 256 bytes
    // and a chunk read from the wrong offset is noticed.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131 + i / 977) & 0xFF);
    const std::string path = home_ + "/chunk.bin";
    FILE* file = fopen(path.c_str(), "w+b");
    ASSERT_NE(nullptr, file);
    ASSERT_EQ(bytes.size(), fwrite(bytes.data(), 1, bytes.size(), file));
    // The bytes must have left the stdio buffer before the client reads the file, whichever way it
    // reads it.
    fflush(file);

    std::vector<std::string> bodies;
    for (const std::string& url : {service_.BaseUrl() + "/up?x=1", OverTls(service_.BaseUrl() + "/up?x=1")}) {
        SCOPED_TRACE(url);
        XPHttpClientEx client;
        XPHttpClientEx::Chunk chunk;
        chunk.file = file;
        // The chunk starts inside the file and runs to its end, 2999017 of 3000017 bytes. An
        // upload that ignored the offset would fail the search for bytes.substr(1000, 4096) below.
        chunk.offset = 1000;
        chunk.length = static_cast<long long>(bytes.size()) - 1000;
        chunk.fileId = "fid";
        chunk.quickId = "qid";
        chunk.pickCode = "pc";
        std::string reply;
        bool networkError = false;
        EXPECT_TRUE(client.Upload(url, chunk, reply, networkError));
        EXPECT_EQ(R"({"state":true})", reply);
        ASSERT_FALSE(service_.Requests().empty());
        bodies.push_back(WithoutBoundary(service_.Requests().back()));
    }
    fclose(file);
    EXPECT_NE(std::string::npos, bodies[0].find(bytes.substr(1000, 4096)));
    // Compared inside EXPECT_TRUE so that a mismatch does not print two bodies of 3 MB each.
    EXPECT_TRUE(bodies[0] == bodies[1]);
    ASSERT_TRUE(front_.WaitForConnections(1));
    // No boundary is set aside here: both sides are the same TLS request, once as the front
    // decrypted it and once as the service received it.
    EXPECT_EQ(service_.Requests().back().raw, front_.Connections().at(0).plain);
}

// The download takes plain functions as callbacks, so the blocks they collect need a global. Each
// run clears it before it starts.
std::vector<std::string> g_blocks;
void KeepBlock(FILE*, long long, long long size, transfer::BlockBytes& data, int, transfer::DownloadTaskObj*)
{
    // The bytes are copied out during the call, so the test does not depend on what becomes of the
    // buffer afterwards. No file is written.
    g_blocks.push_back(std::string(data.data(), static_cast<size_t>(size)));
}
void NoProgress(transfer::ITaskObj*, long long) {}

TEST_F(TlsTest, RangedDownloadOverTlsGetsWhatPlainHttpGets)
{
    kivtest::FileService files(service_);
    const int block = 262144;
    // Five full blocks and 321 bytes. Starting at block 2, the download has three full blocks and
    // the short tail left, which makes the four pieces expected below.
    auto content = kivtest::FileService::Pattern(5LL * block + 321, 9);
    files.AddFile("f", content);
    ASSERT_TRUE(front_.Start(good_, service_.Port()));

    std::vector<std::vector<std::string>> runs;
    for (const std::string& url : {files.Url(0, "f"), OverTls(files.Url(0, "f"))}) {
        SCOPED_TRACE(url);
        g_blocks.clear();
        transfer::TaskPtr<transfer::DownloadTaskObj> task = transfer::MakeTask<transfer::DownloadTaskObj>();
        task->SetTotalSize(content->Size());
        // InitBlock gets nothing but the task, so the total size has to be set before it.
        ASSERT_TRUE(transfer::BlockManager::InitBlock(task.get()));
        task->SetStatus(transfer::TASK_TRANSFERRING);
        transfer::DownloadObj connection;
        connection.m_strUrl = url;
        connection.m_nBlockIndex = 2;
        connection.m_pTask = task.get();
        // The block is claimed before the connection runs, and its number has to match
        // m_nBlockIndex.
        ASSERT_TRUE(task->ClaimBlock(2));
        XPHttpClientEx client;
        EXPECT_TRUE(transfer::DownloadConnection(client, url, connection, KeepBlock, NoProgress));
        runs.push_back(g_blocks);
    }
    ASSERT_EQ(4u, runs[0].size());
    std::string expected(static_cast<size_t>(content->Size() - 2LL * block), '\0');
    content->Read(2LL * block, &expected[0], expected.size());
    std::string got;
    for (const std::string& b : runs[1]) got += b;
    EXPECT_TRUE(runs[0] == runs[1]);
    EXPECT_TRUE(got == expected);
    // One request for each run: all four blocks come out of a single range, which starts at 2 *
    // 262144 = 524288.
    EXPECT_EQ(2u, files.Log().size());
    EXPECT_EQ(2LL * block, files.Log().at(1).start);
}

// ---- servers refused before the request goes out ----

// A handshake at `version` with the front, from a client that allows it:
// the front really offers that version.
bool FrontSpeaks(int port, int version)
{
    int fd = kivtest::ConnectLoopback(port);
    if (fd == -1) return false;
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    // OpenSSL's usual security level turns the old versions down on the client side. Level 0 lifts
    // that here, so a failed handshake tells something about the front and not about this probe.
    SSL_CTX_set_security_level(context, 0);
    SSL_CTX_set_cipher_list(context, "ALL:@SECLEVEL=0");
    // Equal lower and upper limits leave one version to agree on; a front that does not offer it
    // fails the handshake.
    SSL_CTX_set_min_proto_version(context, version);
    SSL_CTX_set_max_proto_version(context, version);
    SSL* ssl = SSL_new(context);
    SSL_set_fd(ssl, fd);
    bool ok = SSL_connect(ssl) == 1 && SSL_version(ssl) == version;
    // OpenSSL allows a shutdown only on a connection whose handshake went through.
    if (ok) SSL_shutdown(ssl);
    SSL_free(ssl);
    SSL_CTX_free(context);
    // The error queue belongs to the thread, and the client under test runs on this same thread
    // next. An entry left behind could be taken for an error of its own.
    ERR_clear_error();
    // SSL_set_fd does not hand over ownership, so SSL_free leaves the descriptor open and it is
    // closed by hand.
    close(fd);
    return ok;
}

TEST_F(TlsTest, RefusedServersNeverSeeTheRequest)
{
    kivtest::TestCa stranger("Stranger CA");
    struct Case {
        const char* name;
        TlsCredential credential;
        TlsFrontOptions options;
    };
    // Old versions at security level 0 with the RSA key exchange, which the
    // client's default security level alone would let through: only its own
    // TLS 1.2 floor refuses them.
    auto only = [](int version) {
        TlsFrontOptions options;
        options.legacy = true;
        options.minVersion = version;
        options.maxVersion = version;
        return options;
    };
    // The helper sets both limits to TLS 1.0, and raising the upper one turns that into the range
    // 1.0 to 1.1.
    TlsFrontOptions tls10to11 = only(TLS1_VERSION);
    tls10to11.maxVersion = TLS1_1_VERSION;
    kivtest::CertShape rsa;
    rsa.rsa = true;
    // The RSA key exchange needs an RSA key in the certificate. The -1 and 30 bound its validity
    // around the present; the expired case below passes -30 and -1, a span that is already over.
    const TlsCredential goodRsa = ca_.Issue({"kiv.test"}, {"127.0.0.1"}, -1, 30, rsa);
    const Case cases[] = {
        {"wrong host name", ca_.Issue({"other.test"}, {"10.9.8.7"}), TlsFrontOptions()},
        {"expired certificate", ca_.Issue({"kiv.test"}, {"127.0.0.1"}, -30, -1), TlsFrontOptions()},
        {"CA not trusted", stranger.Issue({"kiv.test"}, {"127.0.0.1"}), TlsFrontOptions()},
        {"TLS 1.0 only", goodRsa, only(TLS1_VERSION)},
        {"TLS 1.1 only", goodRsa, only(TLS1_1_VERSION)},
        {"TLS 1.0 and 1.1", goodRsa, tls10to11},
    };
    service_.SetRoute("POST", "/app/x", ScriptedReply::Ok("{}"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TlsFront front;
        ASSERT_TRUE(front.Start(c.credential, service_.Port(), c.options));
        // A maxVersion of 0 means the case did not pin a version. For the others the probe proves
        // that the front does speak the old version, so the refusal that follows is the client's
        // choice.
        if (c.options.maxVersion != 0) {
            ASSERT_TRUE(FrontSpeaks(front.Port(), c.options.maxVersion));
            ASSERT_TRUE(front.WaitForConnections(1));
        }
        // The probe has already left a connection behind in the pinned cases. Counting from here
        // makes sure the wait below is for the client's own connection.
        const size_t before = front.Connections().size();
        XPHttpClient client;
        client.SetCookie(kMarker);
        std::string reply;
        bool networkError = false;
        EXPECT_FALSE(client.Post(front.BaseUrl() + "/app/x", std::string("secret=") + kMarker, reply, networkError));
        EXPECT_FALSE(networkError);  // not retried as a network failure
        EXPECT_EQ(XPHttpClient::FAILURE_TLS, client.GetLastFailure());
        ASSERT_TRUE(front.WaitForConnections(before + 1));
        TlsConnection seen = front.Connections().back();
        EXPECT_FALSE(seen.handshakeDone && !seen.plain.empty());
        EXPECT_EQ("", seen.plain);
        // The wire holds the bytes as they travelled, so this also catches a request sent in the
        // clear before or instead of a handshake.
        EXPECT_EQ(std::string::npos, seen.wire.find(kMarker));
        EXPECT_EQ(std::string::npos, seen.wire.find("POST"));
        EXPECT_EQ(0u, service_.RequestCount());
    }
}

TEST_F(TlsTest, ExtraCaFileSettingAddsTrust)
{
    // The store now holds a stranger's CA only.
    kivtest::TestCa stranger("Stranger CA");
    const std::string strangerFile = home_ + "/stranger.pem";
    ASSERT_TRUE(stranger.WritePem(strangerFile));
    // Replaces the file set by SetUp, so the certificate of front_ has no trusted issuer until the
    // setting names one. TearDown puts the old value back.
    setenv("SSL_CERT_FILE", strangerFile.c_str(), 1);
    service_.SetRoute("GET", "/p", ScriptedReply::Ok("fine"));
    ASSERT_TRUE(front_.Start(good_, service_.Port()));
    struct Case {
        std::string extra;
        bool ok;
    };
    // A setting that names a missing file adds no trust and fails just like no setting at all; it
    // does not switch the check off.
    const Case cases[] = {{"", false}, {caFile_, true}, {home_ + "/missing.pem", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extra);
        ScopedSetting extra(Settings::Key::ExtraCaFile, c.extra);
        XPHttpClient client;
        std::string reply;
        bool networkError = false;
        EXPECT_EQ(c.ok, client.Get(front_.BaseUrl() + "/p", reply, networkError));
        EXPECT_EQ(c.ok ? XPHttpClient::FAILURE_NONE : XPHttpClient::FAILURE_TLS, client.GetLastFailure());
        if (c.ok) {
            EXPECT_EQ("fine", reply);
        }
    }
    // Of the three cases only the trusted one got its request through to the service.
    EXPECT_EQ(1u, service_.RequestCount());
}

// A chunk that meets a refused TLS server, or a URL of no spoken scheme,
// ends at once (not sent again as after a network failure) with an error
// code of its own.
TEST_F(TlsTest, AChunkToARefusedServerEndsAtOnceWithItsOwnCode)
{
    kivtest::TestCa stranger("Stranger CA");
    ASSERT_TRUE(front_.Start(stranger.Issue({"kiv.test"}, {"127.0.0.1"}), service_.Port()));
    struct Case {
        std::string url;
        XPHttpClient::Failure failure;
        int code;
        int accepted;  // connections the front saw
    };
    // The space in front of the url spoils its scheme. Such a url is given up before a connection
    // is made, so the front counts none, and the plain service is not reached either.
    const Case cases[] = {
        {front_.BaseUrl() + "/up", XPHttpClient::FAILURE_TLS, ErrorCode::kSecureConnectionFailed, 1},
        {" " + front_.BaseUrl() + "/up", XPHttpClient::FAILURE_URL, ErrorCode::kUnusableUrl, 0},
        {" " + service_.BaseUrl() + "/up", XPHttpClient::FAILURE_URL, ErrorCode::kUnusableUrl, 0},
    };
    ErrorManager::Initialize();
    // front_ is shared by the cases and its counter keeps growing, so the expected figure is a
    // running total: 1, 1, 1.
    int accepted = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const std::string path = home_ + "/f.bin";
        FILE* file = fopen(path.c_str(), "w+b");
        ASSERT_NE(nullptr, file);
        const std::string bytes(4096, 'k');
        fwrite(bytes.data(), 1, bytes.size(), file);
        fflush(file);
        transfer::TaskPtr<transfer::UploadTaskObj> task = transfer::MakeTask<transfer::UploadTaskObj>();
        task->SetPath(path);
        task->SetTotalSize(static_cast<long long>(bytes.size()));
        task->SetQuickId(std::string(40, 'A'));
        task->SetPickCode("pc");
        task->SetStatus(transfer::TASK_TRANSFERRING);
        transfer::UploadObj obj;
        obj.m_strUploadUrl = c.url;
        obj.m_pFile = file;
        obj.m_pTask = task.get();
        pro::CUploadBiguploadRequest request(obj.m_strUploadUrl, "key", "1", "pc", task->GetTotalSize(), false);
        const pro::ChunkReply reply = request.upload(obj.NextChunk(nullptr), obj.m_counts, nullptr);
        EXPECT_EQ(pro::ChunkOutcome::NoReply, reply.outcome);  // the object closes the file
        EXPECT_EQ(c.failure, request.transferClient().GetLastFailure());
        EXPECT_EQ(c.code, XPHttpClient::ErrorCodeOf(request.transferClient().GetLastFailure()));
        accepted += c.accepted;
        ASSERT_TRUE(front_.WaitForConnections(static_cast<size_t>(accepted)));
        EXPECT_EQ(accepted, front_.Accepted());
        EXPECT_EQ(0u, service_.RequestCount());
        // The text searched for is Chinese for "unknown error": each of these codes must have a
        // message of its own and not fall back to that one.
        EXPECT_EQ(std::string::npos, ErrorManager::GetErrorMessage(c.code).find("未知错误"));
    }
}

// A name is matched against the certificate's subjectAltName only: one
// that names the host in its subject CN alone is refused.
TEST_F(TlsTest, NamesMatchTheSubjectAltNameOnly)
{
    kivtest::CertShape cnOnly;
    cnOnly.subjectAltName = false;
    struct Case {
        const char* name;
        TlsCredential credential;
        bool ok;
    };
    const Case cases[] = {
        {"the name in the subjectAltName", ca_.Issue({"kiv.test"}, {}), true},
        {"the name in the subject CN alone", ca_.Issue({"kiv.test"}, {}, -1, 30, cnOnly), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TlsFront front;
        ASSERT_TRUE(front.Start(c.credential, service_.Port()));
        CProxySocket socket;
        ASSERT_TRUE(socket.Initialize());
        // The connection goes to the loopback address while StartTls gets the name to check, so
        // kiv.test never has to be looked up.
        ASSERT_TRUE(socket.Open(reinterpret_cast<const unsigned char*>("127.0.0.1"), static_cast<short>(front.Port())));
        EXPECT_EQ(c.ok, socket.StartTls("kiv.test", "")) << socket.TlsReason();
        if (!c.ok) {
            EXPECT_EQ(CSimpleSocket::SocketTlsFailed, socket.GetSocketError());
        }
        socket.Close();
        ASSERT_TRUE(front.WaitForConnections(1));
        // The client checks the certificate before it sends its closing handshake message, so on a
        // refusal the front never sees the handshake completed.
        EXPECT_EQ(c.ok, front.Connections().at(0).handshakeDone);
    }
}

// ---- waits on TLS connections ----

TEST_F(TlsTest, HandshakeWaitsEndByCancelDeadlineAndIdleLimit)
{
    TlsFrontOptions silent;
    silent.silent = true;
    ASSERT_TRUE(front_.Start(good_, service_.Port(), silent));
    enum How { CANCEL, DEADLINE, IDLE };
    for (How how : {CANCEL, DEADLINE, IDLE}) {
        SCOPED_TRACE(how);
        const int accepted = front_.Accepted();
        // Each round leaves one way out: cancellation, the 300 ms request limit, or the 300 ms
        // idle limit. In the first two the idle limit is 60 s, far beyond the 10 s allowed below,
        // so it cannot end the wait in their place.
        ScopedSetting idle(Settings::Key::ReceiveTimeoutMs, how == IDLE ? "300" : "60000");
        XPHttpClient client;
        auto token = std::make_shared<CCancelToken>();
        client.SetCancelToken(token);
        if (how == DEADLINE) client.SetRequestTimeoutMs(300);
        std::atomic<bool> done{false};
        std::string reply;
        bool networkError = false;
        std::thread call([&] {
            client.Get(front_.BaseUrl() + "/p", reply, networkError);
            done = true;
        });
        // Once the front has accepted, the client is past connecting and held up in the handshake,
        // which is the wait to be interrupted.
        ASSERT_TRUE(front_.WaitForAccepted(accepted + 1));
        std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
        if (how == CANCEL) token->Cancel();
        // Generous: the figure that matters is in the benchmark.
        EXPECT_TRUE(kivtest::WaitFor([&] { return done.load(); }, std::chrono::milliseconds(10000)));
        // The reply and networkError are plain variables written by the other thread, so they may
        // be read only after the join.
        call.join();
        if (how == CANCEL) {
            EXPECT_EQ(XPHttpClient::FAILURE_CANCELLED, client.GetLastFailure());
            EXPECT_FALSE(networkError);
            std::printf("cancel during the handshake returned after %lld ms\n", kivtest::ElapsedMs(start));
        } else {
            // A server that does not answer is a network failure, as on plain.
            EXPECT_EQ(XPHttpClient::FAILURE_NETWORK, client.GetLastFailure());
            EXPECT_TRUE(networkError);
        }
    }
    // Stopped before the connections are read, so that the list is final and no session can still
    // add to it.
    front_.Stop();
    for (const TlsConnection& c : front_.Connections()) EXPECT_EQ(std::string::npos, c.wire.find("GET"));
    EXPECT_EQ(0u, service_.RequestCount());
}

// ---- redirects and proxies ----

TEST_F(TlsTest, RedirectFromHttpsToHttpIsRefused)
{
    service_.SetRoute("GET", "/plain", ScriptedReply::Ok("clear"));
    service_.SetRoute("GET", "/safe", ScriptedReply::Ok("safe"));
    service_.SetRoute("GET", "/a", ScriptedReply::Redirect(service_.BaseUrl() + "/plain"));
    ASSERT_TRUE(front_.Start(good_, service_.Port()));
    // Set only now because the target needs the address of the running front.
    service_.SetRoute("GET", "/b", ScriptedReply::Redirect(front_.BaseUrl() + "/safe"));

    XPHttpClient client;
    client.SetCookie(kMarker);
    std::string reply;
    bool networkError = false;
    EXPECT_FALSE(client.Get(front_.BaseUrl() + "/a", reply, networkError));
    EXPECT_FALSE(networkError);
    // The service saw "/a" and nothing else: the redirect was turned down before "/plain" was
    // asked for, so the cookie never travelled in the clear.
    ASSERT_EQ(1u, service_.RequestCount());
    EXPECT_EQ("/a", service_.Requests().at(0).path);

    // Staying on TLS is followed.
    EXPECT_TRUE(client.Get(front_.BaseUrl() + "/b", reply, networkError));
    EXPECT_EQ("safe", reply);

    std::string scheme, host, path;
    int port = 0;
    // The scheme is matched without regard to case, and a url without a port gets the default of
    // its scheme.
    XPHttpClient::GetUrlInfo("HTTPS://kiv.test/p", scheme, host, port, path);
    EXPECT_EQ(443, port);
    XPHttpClient::GetUrlInfo("http://kiv.test/p", scheme, host, port, path);
    EXPECT_EQ(80, port);
}

TEST_F(TlsTest, TlsRunsInsideTheSocksTunnelWithTheNameAsSni)
{
    ScriptedReply through = ScriptedReply::Ok("through");
    through.closeAfter = true;  // the end of the session ends the reading
    service_.SetRoute("GET", "/p", through);
    ASSERT_TRUE(front_.Start(good_, service_.Port()));
    // The certificate covers kiv.test only. For other.test the tunnel still comes up, and it is
    // the TLS check inside it that has to fail.
    for (const char* name : {"kiv.test", "other.test"}) {
        SCOPED_TRACE(name);
        const bool ok = std::string(name) == "kiv.test";
        kivtest::FakeSocksProxy proxy;
        kivtest::SocksScript script;
        // The proxy relays to the front whatever host and port it is asked for, so the client can
        // request port 443 of a name that does not exist.
        script.relayPort = front_.Port();
        ASSERT_TRUE(proxy.Start(script));
        CProxySocket socket;
        ProxyInfo* info = socket.GetProxyInfo();
        info->type = PROXY_SOCKS5;
        strcpy(info->host, "127.0.0.1");
        info->port = static_cast<unsigned short>(proxy.Port());
        ASSERT_TRUE(socket.Initialize());
        ASSERT_TRUE(socket.ConnectProxy(reinterpret_cast<const unsigned char*>(name), 443));
        EXPECT_EQ(ok, socket.StartTls(name, "")) << socket.TlsReason();
        if (!ok) {
            EXPECT_EQ(CSimpleSocket::SocketTlsFailed, socket.GetSocketError());
            continue;
        }
        const std::string request = "GET /p HTTP/1.1\r\nHost: kiv.test\r\n\r\n";
        ASSERT_EQ(request.size(), socket.SendAll(reinterpret_cast<const unsigned char*>(request.data()), request.size()));
        std::string got;
        // Receive returns the number of bytes read, and 0 or less ends the loop. GetData is read
        // before the next Receive, while it still holds the bytes just counted.
        for (int n; (n = socket.Receive(4096)) > 0;) got.append(reinterpret_cast<const char*>(socket.GetData()), n);
        EXPECT_NE(std::string::npos, got.find("\r\n\r\nthrough")) << got;
        socket.Close();
        // The proxy was given the name itself, not an address, so the client did not resolve it.
        EXPECT_EQ("kiv.test", proxy.Sessions().at(0).host);
    }
    ASSERT_TRUE(front_.WaitForConnections(2));
    std::vector<TlsConnection> seen = front_.Connections();
    // Counted over all connections, since their order in the list is not relied on. Exactly one of
    // the two may have finished its handshake and carried a request.
    int named = 0;
    for (const TlsConnection& c : seen) {
        EXPECT_TRUE(c.serverName == "kiv.test" || c.serverName == "other.test");
        if (c.handshakeDone && !c.plain.empty()) ++named;
    }
    EXPECT_EQ(1, named);
    EXPECT_EQ(1u, service_.RequestCount());
}

}  // namespace
