/*
 * Drives CProxySocket through scripted SOCKS handshakes on the loopback interface and compares the
 * exact bytes the fake proxy recorded with the expected ones. In the fixture, Connect starts the
 * proxy, points the socket at its port and runs the handshake; Session then closes the socket and
 * fetches the record, so it comes after the checks that need an open connection. Tests that loop
 * over cases build a proxy and a socket for each case, because a script is handed over at Start.
 * The last two tests need no fake proxy: they check a base64 encoder and a CONNECT probe over a
 * socket pair.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "pro/http/sockets/ProxySocket.h"
#include "support/FakeSocksProxy.h"
#include "support/LoopbackService.h"
#include "support/TestUtil.h"

namespace {

using kivtest::SocksScript;
using kivtest::SocksSession;

// Built from a list of numbers rather than a literal, so that zero bytes are kept as data; a C
// string would end at the first one.
std::string Bytes(std::initializer_list<int> values)
{
    std::string out;
    for (int v : values) out += static_cast<char>(v);
    return out;
}

// Settings that send `socket` through the fake proxy on `port`.
void PointAt(CProxySocket& socket, ProxyType type, int port)
{
    // The settings are written through the returned pointer, so the callers do this before
    // Initialize and ConnectProxy.
    ProxyInfo* info = socket.GetProxyInfo();
    info->type = type;
    strcpy(info->host, "127.0.0.1");
    info->port = static_cast<unsigned short>(port);
}

class ProxyTest : public ::testing::Test {
protected:
    // Points a fresh socket at the fake proxy and runs the handshake.
    bool Connect(const SocksScript& script, ProxyType type, const char* host, int port)
    {
        // The proxy must be running before PointAt, which needs its port. A false result covers a
        // failed start as well as a refused handshake.
        if (!proxy.Start(script)) return false;
        PointAt(socket, type, proxy.Port());
        if (!socket.Initialize()) return false;
        return socket.ConnectProxy(reinterpret_cast<const unsigned char*>(host), static_cast<short>(port));
    }

    SocksSession Session()
    {
        socket.Close();  // a proxy still waiting for bytes sees the end
        // A function that returns a value cannot use ASSERT_TRUE, so a failed wait is only
        // recorded and the empty session below keeps the index in bounds.
        EXPECT_TRUE(proxy.WaitForSessions(1));
        std::vector<SocksSession> sessions = proxy.Sessions();
        return sessions.empty() ? SocksSession() : sessions[0];
    }

    // Members are built in this order and destroyed in reverse, so the timeout setting is in force
    // for the whole life of the socket.
    kivtest::ScopedSetting ioLimit{Settings::Key::ReceiveTimeoutMs, "3000"};
    kivtest::FakeSocksProxy proxy;
    CProxySocket socket;
};

TEST_F(ProxyTest, Socks4aAsksTheProxyToResolveTheName)
{
    EXPECT_TRUE(Connect(SocksScript(), PROXY_SOCKS4, "k", 8080));
    SocksSession s = Session();
    EXPECT_EQ(Bytes({4, 1, 0x1F, 0x90, 0, 0, 0, 1, 'T', 'O', 'L', 'V', 'E', 'K', 0, 'k', 0}), s.handshake);
    EXPECT_EQ("k", s.host);
}

TEST_F(ProxyTest, Socks4RepliesThatRefuse)
{
    struct Case {
        unsigned char version;
        unsigned char code;
        bool split;
        bool ok;
    };
    // Only version 0 together with code 0x5A is a grant. Delivery in pieces must not change that,
    // and 0x5A behind version 1 is still a refusal.
    const Case cases[] = {
        {0, 0x5A, false, true}, {0, 0x5A, true, true}, {0, 0x5B, false, false}, {1, 0x5A, false, false}};
    for (const Case& c : cases) {
        SocksScript script;
        script.socks4Version = c.version;
        script.socks4Code = c.code;
        script.splitReplies = c.split;
        kivtest::FakeSocksProxy fake;
        ASSERT_TRUE(fake.Start(script));
        CProxySocket s;
        PointAt(s, PROXY_SOCKS4, fake.Port());
        ASSERT_TRUE(s.Initialize());
        EXPECT_EQ(c.ok, s.ConnectProxy(reinterpret_cast<const unsigned char*>("host.test"), 80))
            << int(c.version) << " " << int(c.code) << " split " << c.split;
    }
}

TEST_F(ProxyTest, Socks4CarriesOnlyDottedAddresses)
{
    ASSERT_TRUE(proxy.Start(SocksScript()));
    ASSERT_TRUE(socket.Initialize());
    // ConnectSocks4 is called directly here, so the connection to the proxy has to be opened by
    // hand. A port above 32767 turns negative in the cast but keeps its 16 bits.
    ASSERT_TRUE(socket.Open(reinterpret_cast<const unsigned char*>("127.0.0.1"), static_cast<short>(proxy.Port())));
    // The name must be turned down before anything is written: the record compared at the end
    // holds the bytes of the second call alone. There, 443 is 1 * 256 + 0xBB.
    EXPECT_FALSE(socket.ConnectSocks4("not.an.address", 80));
    EXPECT_TRUE(socket.ConnectSocks4("10.1.2.3", 443));
    EXPECT_EQ(Bytes({4, 1, 1, 0xBB, 10, 1, 2, 3, 'T', 'O', 'L', 'V', 'E', 'K', 0}), Session().handshake);
}

TEST_F(ProxyTest, Socks5WithoutAuthenticationSendsTheConnectAtOnce)
{
    EXPECT_TRUE(Connect(SocksScript(), PROXY_SOCKS5, "10.0.0.7", 8080));
    // Two messages stand back to back in the record: the greeting 5, 2, 0, 2 offering methods 0
    // and 2, then the connect request with address type 1, four address bytes and the port.
    EXPECT_EQ(Bytes({5, 2, 0, 2, 5, 1, 0, 1, 10, 0, 0, 7, 0x1F, 0x90}), Session().handshake);
}

TEST_F(ProxyTest, Socks5UserAndPasswordWhenTheProxyAsks)
{
    SocksScript script;
    script.socks5Method = 2;
    ProxyInfo* info = socket.GetProxyInfo();
    // Set before Connect, whose PointAt writes only type, host and port and so leaves the
    // credentials alone.
    strcpy(info->username, "user");
    strcpy(info->password, "secret");
    EXPECT_TRUE(Connect(script, PROXY_SOCKS5, "10.0.0.7", 80));
    SocksSession s = Session();
    // Between greeting and connect request comes the login: 1, then each text behind its length, 4
    // for "user" and 6 for "secret".
    EXPECT_EQ(Bytes({5, 2, 0, 2, 1, 4, 'u', 's', 'e', 'r', 6, 's', 'e', 'c', 'r', 'e', 't', 5, 1, 0, 1, 10, 0, 0, 7, 0,
                     80}),
              s.handshake);
    EXPECT_EQ("user", s.user);
    EXPECT_EQ("secret", s.password);
}

TEST_F(ProxyTest, Socks5Refusals)
{
    struct Case {
        const char* name;
        SocksScript script;
        bool longUser;
    };
    // The vector value-initialises its elements, so longUser is false wherever it is not set
    // below.
    std::vector<Case> cases(3);
    cases[0].name = "user/password refused";
    cases[0].script.socks5Method = 2;
    cases[0].script.socks5AuthStatus = 1;
    cases[1].name = "connect refused";
    cases[1].script.socks5Reply = 1;
    cases[2].name = "user name without room for its length";
    cases[2].script.socks5Method = 2;
    cases[2].longUser = true;
    for (const Case& c : cases) {
        kivtest::FakeSocksProxy fake;
        ASSERT_TRUE(fake.Start(c.script));
        CProxySocket s;
        PointAt(s, PROXY_SOCKS5, fake.Port());
        // A length taken by searching for the terminator would run past the field, so the
        // handshake has to fail before any part of the name is sent.
        if (c.longUser) memset(s.GetProxyInfo()->username, 'u', sizeof(s.GetProxyInfo()->username));  // no NUL within the field
        ASSERT_TRUE(s.Initialize());
        EXPECT_FALSE(s.ConnectProxy(reinterpret_cast<const unsigned char*>("10.0.0.1"), 80)) << c.name;
        s.Close();
        ASSERT_TRUE(fake.WaitForSessions(1));
        // Nothing of the oversized name went out.
        EXPECT_EQ(std::string::npos, fake.Sessions()[0].handshake.find("uuuu")) << c.name;
    }
}

// A name goes as the domain type; every bound-address form of the reply is
// read whole, so the relayed HTTP reply arrives intact behind it.
TEST_F(ProxyTest, Socks5NameThroughTheProxyToTheService)
{
    kivtest::LoopbackService service;
    ASSERT_TRUE(service.Start());
    service.SetRoute("GET", "/via", kivtest::ScriptedReply::Ok("relayed"));
    for (int boundType : {1, 3, 4}) {
        SocksScript script;
        script.socks5BoundType = static_cast<unsigned char>(boundType);
        script.splitReplies = true;
        script.relayPort = service.Port();
        kivtest::FakeSocksProxy fake;
        ASSERT_TRUE(fake.Start(script));
        CProxySocket s;
        PointAt(s, PROXY_SOCKS5, fake.Port());
        ASSERT_TRUE(s.Initialize());
        ASSERT_TRUE(s.ConnectProxy(reinterpret_cast<const unsigned char*>("kiv.test"), 80)) << boundType;
        ASSERT_TRUE(fake.WaitForSessions(1));
        // Address type 3 is followed by the length of the name, 8 for "kiv.test", and no
        // terminator.
        EXPECT_EQ(Bytes({5, 2, 0, 2, 5, 1, 0, 3, 8, 'k', 'i', 'v', '.', 't', 'e', 's', 't', 0, 80}),
                  fake.Sessions()[0].handshake);

        const std::string request = "GET /via HTTP/1.1\r\nHost: kiv.test\r\n\r\n";
        ASSERT_EQ(request.size(), s.SendAll(reinterpret_cast<const unsigned char*>(request.data()), request.size()));
        std::string reply;
        // The reply may arrive in several pieces. An end of stream or an error leaves the loop,
        // and the check below then fails.
        while (reply.find("relayed") == std::string::npos) {
            int got = s.Receive(512);
            if (got <= 0) break;
            reply.append(reinterpret_cast<const char*>(s.GetData()), static_cast<size_t>(got));
        }
        // Position 0 matters: a bound address read too short would leave stray bytes in front, and
        // one read too long would swallow the start of the status line.
        EXPECT_EQ(0u, reply.find("HTTP/1.1 200 OK\r\n")) << boundType;
    }
}

TEST_F(ProxyTest, OtherProxyKindsOpenButDoNotConnect)
{
    EXPECT_FALSE(Connect(SocksScript(), PROXY_HTTP, "host.test", 80));
    // Checked before Session(), which closes the socket.
    EXPECT_TRUE(socket.IsSocketValid());
    EXPECT_EQ(0, Session().version);  // connected, nothing sent
    EXPECT_FALSE(socket.DetectProxy());
    EXPECT_FALSE(socket.ConnectHttp("host.test", 80));
    ProxyInfo info;
    EXPECT_FALSE(ParseProxy("socks5://127.0.0.1:1080", &info));
}

TEST(ProxyUnitTest, To64FromBits)
{
    struct Case {
        std::string in;
        const char* out;
    };
    // Inputs of one, two and three bytes give two, one and no padding signs. The last row has high
    // bytes and a zero: FF FE 00 splits into 63, 63, 56, 0, which is "//4A". Its explicit length
    // keeps the zero.
    const Case cases[] = {
        {"", ""},
        {"a", "YQ=="},
        {"ab", "YWI="},
        {"abc", "YWJj"},
        {"user:secret", "dXNlcjpzZWNyZXQ="},
        {std::string("\xff\xfe\x00", 3), "//4A"},
    };
    for (const Case& c : cases) {
        unsigned char out[64];
        // With this fill a missing terminator shows up as '#' signs behind the expected text.
        memset(out, '#', sizeof(out));
        to64frombits(out, reinterpret_cast<const unsigned char*>(c.in.data()), static_cast<int>(c.in.size()));
        EXPECT_STREQ(c.out, reinterpret_cast<const char*>(out)) << c.in;
    }
}

TEST(ProxyUnitTest, TestSendingReportsInsteadOfExiting)
{
    kivtest::ScopedSetting target(Settings::Key::ProxyTestAddress, "127.0.0.1");
    int fds[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
    const char answer[] = "HTTP/1.0 200 Connection established\r\n\r\n";
    // The answer waits in the socket buffer before the call, so one thread can play both ends.
    ASSERT_EQ(static_cast<ssize_t>(strlen(answer)), write(fds[1], answer, strlen(answer)));
    EXPECT_TRUE(test_sending(fds[0]));
    // Zero-filled and read one byte short of its size, so the text is terminated for the
    // comparison.
    char sent[256] = {};
    ASSERT_GT(read(fds[1], sent, sizeof(sent) - 1), 0);
    EXPECT_STREQ("CONNECT 127.0.0.1:80  HTTP/1.0\r\nUser-Agent: MyApp/0.1\r\n\r\n", sent);

    // Nothing comes back: a failure, and the process goes on.
    shutdown(fds[1], SHUT_WR);
    // Only the peer's writing side is shut, so the request can still be sent; the failure comes
    // from reading end of stream instead of an answer.
    EXPECT_FALSE(test_sending(fds[0]));
    // The peer has gone: the send fails without a SIGPIPE.
    close(fds[1]);
    EXPECT_FALSE(test_sending(fds[0]));
    close(fds[0]);
}

}  // namespace
