/*
 * Drives the socket classes over real loopback connections and checks return values, error codes
 * and the bytes that arrive. A socket needs Initialize before Open or Listen, and a failure is
 * read from GetSocketError right after the call that failed. Stream tests build a ConnectedPair,
 * which listens on a port the kernel picks, opens a client to it and accepts the other end, all on
 * one thread. Received then gathers the bytes, because a stream may deliver one send in several
 * pieces.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "pro/http/sockets/ActiveSocket.h"
#include "pro/http/sockets/CancelToken.h"
#include "pro/http/sockets/PassiveSocket.h"
#include "pro/http/sockets/RequestDeadline.h"
#include "support/TcpServer.h"

namespace {

const unsigned char kLoopback[] = "127.0.0.1";

// Asks only for what is still missing, so bytes of a later message stay in the socket. Each piece
// is copied out before the next Receive reuses the socket's buffer. An end or an error stops the
// loop and gives a shorter string, which then fails the caller's comparison.
std::string Received(CSimpleSocket& socket, int size)
{
    std::string out;
    while (static_cast<int>(out.size()) < size) {
        int got = socket.Receive(size - static_cast<int>(out.size()));
        if (got <= 0) break;
        out.append(reinterpret_cast<const char*>(socket.GetData()), static_cast<size_t>(got));
    }
    return out;
}

// A listening socket on 127.0.0.1 and one connection accepted from it.
struct ConnectedPair {
    CPassiveSocket listener{CSimpleSocket::SocketTypeTcp};
    CActiveSocket client{CSimpleSocket::SocketTypeTcp};
    std::unique_ptr<CActiveSocket> server;

    bool Connect()
    {
        if (!listener.Initialize() || !listener.Listen(kLoopback, 0)) return false;
        // The port passes through a short, so one above 32767 turns negative, as 40000 becomes
        // -25536. The 16 bits stay the same, and those are what the address holds.
        if (!client.Initialize() || !client.Open(kLoopback, static_cast<short>(listener.GetServerPort()))) return false;
        // Accept can follow Open on the same thread because the kernel completes the handshake for
        // a listening socket by itself. The pair owns the accepted socket.
        server.reset(listener.Accept());
        return server != nullptr;
    }
};

TEST(SocketTest, OpenAndReceiveReportTheirPreconditions)
{
    CActiveSocket socket(CSimpleSocket::SocketTypeTcp);
    // No descriptor yet.
    EXPECT_EQ(0, socket.Receive(64));
    EXPECT_EQ(nullptr, socket.GetData());
    EXPECT_FALSE(socket.Open(kLoopback, 80));
    EXPECT_EQ(CSimpleSocket::SocketInvalidSocket, socket.GetSocketError());
    // A result of 0 is ambiguous on its own, so the error code has to tell that there is no
    // descriptor.
    EXPECT_EQ(0, socket.GetWindowSize(SO_RCVBUF));
    EXPECT_EQ(CSimpleSocket::SocketInvalidSocket, socket.GetSocketError());
    // The answer carries only the low 16 bits of the size asked for: 0x12345 & 0xFFFF is 0x2345.
    EXPECT_EQ(0x2345, socket.SetWindowSize(SO_RCVBUF, 0x12345));

    ASSERT_TRUE(socket.Initialize());
    // With a descriptor in place the arguments are checked next, and a missing address and a zero
    // port have error codes of their own.
    EXPECT_FALSE(socket.Open(nullptr, 80));
    EXPECT_EQ(CSimpleSocket::SocketInvalidAddress, socket.GetSocketError());
    EXPECT_FALSE(socket.Open(kLoopback, 0));
    EXPECT_EQ(CSimpleSocket::SocketInvalidPort, socket.GetSocketError());
    // Nothing to send, by zero length or by null data, gives 0 and not -1, even though the socket
    // is not connected.
    EXPECT_EQ(0, socket.Send(reinterpret_cast<const unsigned char*>("x"), 0));
    EXPECT_EQ(0, socket.Send(static_cast<const unsigned char*>(nullptr), 5));

    int port = kivtest::UnusedLoopbackPort();
    ASSERT_GT(port, 0);
    EXPECT_FALSE(socket.Open(kLoopback, static_cast<short>(port)));
    EXPECT_EQ(CSimpleSocket::SocketConnectionRefused, socket.GetSocketError());

    EXPECT_TRUE(socket.Close());
    // The first Close gave the descriptor up, so a second one has nothing to close and says so.
    EXPECT_FALSE(socket.Close());
    EXPECT_FALSE(socket.IsSocketValid());
}

bool ClosesOnExec(int fd) { return (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

TEST(SocketTest, ListenAcceptAndExchangeBytes)
{
    ConnectedPair pair;
    ASSERT_TRUE(pair.Connect());
    // No descriptor is handed on to a program the client starts.
    EXPECT_TRUE(ClosesOnExec(pair.listener.GetSocketDescriptor()));
    EXPECT_TRUE(ClosesOnExec(pair.client.GetSocketDescriptor()));
    EXPECT_TRUE(ClosesOnExec(pair.server->GetSocketDescriptor()));
    // Both ends name the ports alike: the client port is the connecting side's and the server port
    // the listening side's, whichever socket is asked.
    EXPECT_EQ(pair.client.GetClientPort(), pair.server->GetClientPort());
    EXPECT_EQ(pair.listener.GetServerPort(), pair.server->GetServerPort());
    EXPECT_EQ(pair.listener.GetServerPort(), pair.client.GetServerPort());

    const std::string ping = "ping over loopback";
    EXPECT_EQ(ping.size(), pair.client.SendAll(reinterpret_cast<const unsigned char*>(ping.data()), ping.size()));
    EXPECT_EQ(ping, Received(*pair.server, static_cast<int>(ping.size())));

    // The two parts leave in one call and count together: 5 + 4 = 9. The casts are needed because
    // iovec takes non-const pointers, although the data is only read.
    struct iovec parts[2] = {{const_cast<char*>("pong "), 5}, {const_cast<char*>("back"), 4}};
    EXPECT_EQ(9, pair.server->Writev(parts, 2));
    EXPECT_EQ("pong back", Received(pair.client, 9));

    // The peer has gone: a failed send, never a SIGPIPE.
    pair.server.reset();
    // The first sends after the peer has gone may still succeed, because the kernel only buffers
    // them until the reset arrives. The loop therefore repeats until one fails, with 200 rounds as
    // its bound.
    std::string block(65536, 'x');
    int result = 0;
    for (int i = 0; i < 200 && result >= 0; ++i)
        result = pair.client.Send(reinterpret_cast<const unsigned char*>(block.data()), block.size());
    EXPECT_EQ(-1, result);
}

TEST(SocketTest, ReceiveTimeLimitIsAFailure)
{
    ConnectedPair pair;
    ASSERT_TRUE(pair.Connect());
    // The two arguments are seconds and microseconds, so this is 200 ms. Running out of time gives
    // -1, which keeps it apart from the 0 of a peer that closed.
    ASSERT_TRUE(pair.client.SetReceiveTimeout(0, 200000));
    EXPECT_EQ(-1, pair.client.Receive(128));
    EXPECT_EQ(CSimpleSocket::SocketTimedout, pair.client.GetSocketError());
    EXPECT_EQ(nullptr, pair.client.GetData());
}

TEST(SocketTest, ListenAddressRules)
{
    CPassiveSocket bad(CSimpleSocket::SocketTypeTcp);
    ASSERT_TRUE(bad.Initialize());
    EXPECT_FALSE(bad.Listen(reinterpret_cast<const unsigned char*>("localhost"), 0));
    // A failed Listen gives up the descriptor, so the socket has to be initialized again before
    // the next attempt.
    EXPECT_FALSE(bad.IsSocketValid());
    ASSERT_TRUE(bad.Initialize());
    // This one has the dotted shape, but 300 does not fit in a byte, so the shape alone must not
    // be enough.
    EXPECT_FALSE(bad.Listen(reinterpret_cast<const unsigned char*>("127.0.0.300"), 0));

    CPassiveSocket any(CSimpleSocket::SocketTypeTcp);
    ASSERT_TRUE(any.Initialize());
    ASSERT_TRUE(any.Listen(reinterpret_cast<const unsigned char*>(""), 0));
    EXPECT_EQ(htonl(INADDR_ANY), any.GetServerAddress().sin_addr.s_addr);
    any.Close();

    // The descriptor is valid here; Accept fails because datagram sockets have no connections to
    // hand out.
    CPassiveSocket datagram(CSimpleSocket::SocketTypeUdp);
    ASSERT_TRUE(datagram.Initialize());
    EXPECT_EQ(nullptr, datagram.Accept());
    EXPECT_EQ(CSimpleSocket::SocketProtocolError, datagram.GetSocketError());
}

TEST(SocketTest, DatagramsGoBackToTheirSender)
{
    CPassiveSocket server(CSimpleSocket::SocketTypeUdp);
    ASSERT_TRUE(server.Initialize());
    // For a datagram socket this binds the address; there is no queue of connections.
    ASSERT_TRUE(server.Listen(kLoopback, 0));
    CActiveSocket client(CSimpleSocket::SocketTypeUdp);
    ASSERT_TRUE(client.Initialize());
    ASSERT_TRUE(client.Open(kLoopback, static_cast<short>(server.GetServerPort())));
    // The limits turn a datagram that never arrives into a failed check after 5 s instead of a
    // test that hangs.
    ASSERT_TRUE(client.SetReceiveTimeout(5, 0));
    ASSERT_TRUE(server.SetReceiveTimeout(5, 0));

    EXPECT_EQ(5, client.Send(reinterpret_cast<const unsigned char*>("hello"), 5));
    ASSERT_EQ(5, server.Receive(100));
    EXPECT_EQ(0, memcmp("hello", server.GetData(), 5));
    // Receive notes the sender's address, and the Send below uses it as the destination. The
    // server therefore has to receive before it can answer.
    EXPECT_EQ(client.GetClientPort(), server.GetClientPort());
    EXPECT_EQ(3, server.Send(reinterpret_cast<const unsigned char*>("hey"), 3));
    ASSERT_EQ(3, client.Receive(100));
    EXPECT_EQ(0, memcmp("hey", client.GetData(), 3));
}

TEST(SocketTest, SendFileSendsTheRangeInBlocks)
{
    char path[] = "/tmp/kiv_sendfile_XXXXXX";
    int file = mkstemp(path);
    ASSERT_NE(-1, file);
    // The name goes at once, while the open descriptor keeps the file alive. Nothing is left in
    // /tmp even if an assertion ends the test early.
    unlink(path);
    std::string content(20000, '\0');
    // A period of 23 does not divide the usual block sizes, so a block read from the wrong place
    // shows: an error of 8192 bytes shifts the pattern by 4 letters.
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 23);
    ASSERT_EQ(static_cast<ssize_t>(content.size()), write(file, content.data(), content.size()));

    ConnectedPair pair;
    ASSERT_TRUE(pair.Connect());
    long long offset = 100;
    EXPECT_EQ(0, pair.client.SendFile(pair.client.GetSocketDescriptor(), file, &offset, 0));
    EXPECT_EQ(100, offset);
    // The offset moves on by what was sent: 100 + 17000 = 17100. The next call continues from
    // there.
    EXPECT_EQ(17000, pair.client.SendFile(pair.client.GetSocketDescriptor(), file, &offset, 17000));
    EXPECT_EQ(17100, offset);
    EXPECT_EQ(content.substr(100, 17000), Received(*pair.server, 17000));
    // Past the end of the file: a short read fails and the offset stays.
    EXPECT_EQ(-1, pair.client.SendFile(pair.client.GetSocketDescriptor(), file, &offset, 5000));
    // Only 20000 - 17100 = 2900 bytes were left of the 5000 asked for. The unchanged offset means
    // that a caller cannot tell from it how much went out.
    EXPECT_EQ(17100, offset);
    close(file);
}

TEST(SocketTest, OptionsApplyToTheDescriptor)
{
    ConnectedPair pair;
    ASSERT_TRUE(pair.Connect());
    CActiveSocket& s = pair.client;
    EXPECT_TRUE(s.SetSendTimeout(1, 0));
    EXPECT_TRUE(s.SetOptionReuseAddr());
    EXPECT_TRUE(s.SetOptionLinger(true, 1));
    EXPECT_TRUE(s.DisableNagleAlgoritm());
    EXPECT_TRUE(s.EnableNagleAlgoritm());
    EXPECT_TRUE(s.Flush());
    EXPECT_TRUE(s.SetNonblocking());
    EXPECT_TRUE(s.IsNonblocking());
    EXPECT_TRUE(s.SetBlocking());
    EXPECT_FALSE(s.IsNonblocking());
    EXPECT_TRUE(s.SetSocketDscp(8));
    // The code point comes back as it was set, not as the byte it is carried in, where it is
    // shifted left by two bits and 8 becomes 32.
    EXPECT_EQ(8, s.GetSocketDscp());
    // Only the low 16 bits come back, so read a size set here (the kernel
    // keeps twice the size asked): a grown buffer may be a multiple of 64 KiB.
    s.SetWindowSize(SO_SNDBUF, 4096);
    // A buffer of 131072 bytes would come back as 0 in 16 bits. After the call above the kernel
    // holds 8192, which fits.
    EXPECT_GE(s.GetWindowSize(SO_SNDBUF), 4096);
    // Writable at once: the wait ends without its limit.
    EXPECT_TRUE(s.Select(5, 0));
    // Comes after the checks that need a writable connection, since it ends the sending direction
    // for good.
    EXPECT_TRUE(s.Shutdown(CSimpleSocket::Sends));
    EXPECT_EQ(0, pair.server->Receive(16));  // the peer sees the end

    // Multicast belongs to datagram sockets, so a connected stream socket refuses both calls with
    // a protocol error.
    EXPECT_FALSE(s.SetMulticast(true));
    EXPECT_EQ(CSimpleSocket::SocketProtocolError, s.GetSocketError());
    EXPECT_FALSE(s.BindInterface(kLoopback));
    EXPECT_EQ(CSimpleSocket::SocketProtocolError, s.GetSocketError());

    CActiveSocket bare(CSimpleSocket::SocketTypeTcp);
    // Without a descriptor the call succeeds but has nothing to apply the value to, and the read
    // gives 0.
    EXPECT_TRUE(bare.SetSocketDscp(8));
    EXPECT_EQ(0, bare.GetSocketDscp());
}

TEST(SocketTest, CopyKeepsTheBufferButNotTheDescriptor)
{
    ConnectedPair pair;
    ASSERT_TRUE(pair.Connect());
    ASSERT_EQ(3, pair.server->Send(reinterpret_cast<const unsigned char*>("abc"), 3));
    ASSERT_EQ("abc", Received(pair.client, 3));
    // The copy gets a buffer of its own, as the differing pointers show, and no descriptor.
    // Destroying it therefore neither frees the original's data nor closes its connection.
    CActiveSocket copy(pair.client);
    EXPECT_FALSE(copy.IsSocketValid());
    ASSERT_NE(nullptr, copy.GetData());
    EXPECT_NE(pair.client.GetData(), copy.GetData());
    EXPECT_EQ(0, memcmp("abc", copy.GetData(), 3));
    // The original still owns a working descriptor.
    EXPECT_EQ(2, pair.client.Send(reinterpret_cast<const unsigned char*>("ok"), 2));
    EXPECT_EQ("ok", Received(*pair.server, 2));
}

// A guarded send that finds room in the socket goes out without waiting,
// but a cancelled token or a spent limit still stops it before the wire.
TEST(SocketTest, AGuardedSendWithRoomStopsAtACancelOrASpentLimit)
{
    enum class Guard { Holds, Cancelled, Expired };
    struct Case {
        const char* name;
        Guard guard;
        int sent;  // what Send returns
        CSimpleSocket::CSocketError error;
    };
    const Case cases[] = {
        {"the guard holds", Guard::Holds, 4, CSimpleSocket::SocketSuccess},
        {"the token is cancelled", Guard::Cancelled, -1, CSimpleSocket::SocketCancelled},
        {"the deadline has passed", Guard::Expired, -1, CSimpleSocket::SocketTimedout},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectedPair pair;
        ASSERT_TRUE(pair.Connect());
        CCancelToken token;
        CRequestDeadline deadline;
        // Only the first argument differs between the cases: 1 ms is spent almost at once, while
        // 60000 ms cannot run out during the test.
        deadline.Start(c.guard == Guard::Expired ? 1 : 60000, 0, 0, 0);
        // Spins until the limit is really used up, so the send below starts with nothing left of
        // it.
        if (c.guard == Guard::Expired)
            while (deadline.RemainingMs() > 0) {
            }
        if (c.guard == Guard::Cancelled) token.Cancel();
        pair.client.SetCancelToken(&token);
        pair.client.SetDeadline(&deadline);
        EXPECT_EQ(c.sent, pair.client.Send(reinterpret_cast<const unsigned char*>("data"), 4));
        EXPECT_EQ(c.error, pair.client.GetSocketError());
        // The guards must come off for two reasons: the marker below has to go out unguarded, and
        // the token and the deadline are destroyed before the pair, which is declared first and
        // would be left with pointers to them.
        pair.client.SetCancelToken(nullptr);
        pair.client.SetDeadline(nullptr);
        // What reached the peer: the bytes, or nothing before the marker.
        ASSERT_EQ(1, pair.client.Send(reinterpret_cast<const unsigned char*>("!"), 1));
        // If any byte of "data" had slipped out before the refusal, it would arrive ahead of the
        // marker and the first byte read would not be "!".
        EXPECT_EQ(c.sent > 0 ? "data!" : "!", Received(*pair.server, c.sent > 0 ? 5 : 1));
    }
}

}  // namespace
