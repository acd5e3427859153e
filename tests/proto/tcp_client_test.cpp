// The TCP request client against an in-process loopback peer.
#include "framePeer.h"
#include "tcpApi.h"
#include "waitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

using qndbtest::errorFrame;
using qndbtest::Frame;
using qndbtest::FramePeer;
using qndbtest::intFrame;
using qndbtest::intsPayload;
using qndbtest::le16;
using qndbtest::le32;
using qndbtest::makeFrame;
using qndbtest::PeerConn;
using qndbtest::stringsPayload;

namespace {

// Loopback address that every peer in these tests listens on, so connects never leave the host.
const char* kHost = "127.0.0.1";
const int kShortMs = 300;   // receive time-out of the tests that wait for silence
const int kLongMs = 5000;   // receive time-out of the others

// Opens the protected request forms of the client.
class Client : public qndb::CTcpAPI {
public:
    using CTcpAPI::recvDatas;
    using CTcpAPI::requestBytes;
    using CTcpAPI::requestInt;
    using CTcpAPI::requestInts;
    using CTcpAPI::requestStrings;
    using CTcpAPI::sendDatas;
    // Every client starts with the 5 s receive time-out, so only tests that lower it on purpose,
    // for silence or trickles, can end a wait early.
    Client() { setRecvOverTm(kLongMs); }
    // Builds a complete request frame: the header for `cmd` (zero for addHeader's two other
    // arguments), then the payload as given, then the end added by addEnd. The list request forms
    // take this finished frame rather than building their own.
    QByteArray frame(int cmd, const QByteArray& payload)
    {
        QByteArray f;
        addHeader(cmd, 0, 0, f);
        f.append(payload);
        addEnd(f);
        return f;
    }
    // Reads SO_RCVTIMEO or SO_SNDTIMEO back from the client's descriptor in milliseconds, so a
    // test can see whether a setter reached the socket itself and not just a stored value.
    int socketMs(int option) const { return qndbtest::socketTimeoutMs(*tcpSocket, option); }
    // Kept apart from isConnected: a failed connect must both clear the connected flag and close
    // the socket, and the tests check each one.
    bool socketOpen() const { return tcpSocket->isOpen(); }
    // The peer's end of stream has arrived: the socket reads as ready with
    // nothing waiting.
    bool peerClosed() const { return tcpSocket->isReadable(0) == 1 && bytesWaiting() == 0; }
    // Bytes that the kernel holds for the client's socket, not read yet.
    int bytesWaiting() const { return qndbtest::bytesWaiting(*tcpSocket); }
};

// Frames that the peer received, in order, with the connection they came on.
struct Log {
    // The peer's handlers run on threads other than the test's, so the mutex guards every access
    // to the frames.
    std::mutex m;
    std::vector<std::pair<int, Frame>> frames;
    void add(int conn, const Frame& f)
    {
        std::lock_guard<std::mutex> lock(m);
        frames.emplace_back(conn, f);
    }
    // Returns a copy taken under the lock, so the test walks a snapshot while handlers may still
    // be adding frames.
    std::vector<std::pair<int, Frame>> get()
    {
        std::lock_guard<std::mutex> lock(m);
        return frames;
    }
};

// A peer that greets each connection with 1 and answers every request with
// its command (value = command * 1000 + connection index) until the client
// goes away.
void answerCommands(PeerConn& c, int index, Log* log)
{
    // Loops until readFrame fails (the client closed or the read gave up). A failed send also ends
    // the loop, since the client has gone.
    Frame f;
    while (c.readFrame(f)) {
        if (log)
            log->add(index, f);
        // The value tells which connection answered: systemTime (command 2) on the second accepted
        // connection (index 1) gives 2 * 1000 + 1 = 2001, on the first 2000.
        if (!c.sendInt(f.cmd, f.cmd * 1000 + index))
            return;
    }
}

// Answers nothing if the greeting could not be sent.
void echoCommand(PeerConn& c, int index, Log* log)
{
    if (c.greet(1))
        answerCommands(c, index, log);
}

// A listener on 127.0.0.1 that never accepts, its queue filled by one
// connection: the kernel drops further connection requests, so a connect to
// it gets no answer at all.
struct DeafListener {
    // Listening socket that is never accepted on; the destructor closes it.
    int fd = -1;
    // Client-side socket whose connect takes the listener's single queue slot.
    int filler = -1;
    int port = 0;
    bool make()
    {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof(sa);
        // Both sockets are opened before any check, so the destructor closes whichever one did
        // open even when make() fails.
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        filler = ::socket(AF_INET, SOCK_STREAM, 0);
        // `sa` has port 0 here, so the kernel picks a free port; getsockname then writes the
        // chosen port back into `sa` for the filler's connect.
        if (fd < 0 || filler < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0 ||
            ::listen(fd, 0) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &size) != 0)
            return false;
        port = ntohs(sa.sin_port);
        // With a backlog of 0, this connection fills the queue; make() fails if it does not
        // complete.
        return ::connect(filler, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) == 0;
    }
    // Closes the filler before the listener, each only if it was opened.
    ~DeafListener()
    {
        if (filler >= 0)
            ::close(filler);
        if (fd >= 0)
            ::close(fd);
    }
};

}  // namespace

// Any positive greeting value (7 here, not just 1) makes connect return 1 and set the connected
// flag.
TEST(ProtoTcp, ConnectWaitsForAPositiveGreeting)
{
    FramePeer peer;
    ASSERT_TRUE(peer.ok());
    peer.serve([](PeerConn& c, int) {
        c.greet(7);
        c.waitClosed();
    });
    Client cl;
    EXPECT_FALSE(cl.isConnected());
    EXPECT_EQ(1, cl.connect(kHost, peer.port()));
    EXPECT_TRUE(cl.isConnected());
}

TEST(ProtoTcp, BadGreetingsLeaveTheClientUnconnected)
{
    // A valid greeting whose last byte is set to zero, so only the end-byte check can reject it.
    std::string badEnd = intFrame(0, 5);
    badEnd.back() = '\x00';
    struct Case {
        const char* name;
        std::string greeting;
    } cases[] = {
        {"zero", intFrame(0, 0)},
        {"negative", intFrame(0, -3)},
        {"error reply with positive code", errorFrame(5)},
        {"payload too short", makeFrame(0, "ab")},
        {"bad end byte", badEnd},
        {"closed after half a greeting", intFrame(0, 5).substr(0, 8)},
    };
    for (const Case& k : cases) {
        FramePeer peer;
        ASSERT_TRUE(peer.ok());
        bool sawClose = false;
        peer.serve([&](PeerConn& c, int) {
            c.send(k.greeting);
            // Cases named "closed…" have the peer hang up itself; all others wait for the client
            // to close and record whether it did.
            if (std::string(k.name).rfind("closed", 0) == 0)
                c.close();
            else
                sawClose = c.waitClosed();
        });
        Client cl;
        EXPECT_EQ(0, cl.connect(kHost, peer.port())) << k.name;
        EXPECT_FALSE(cl.isConnected()) << k.name;
        EXPECT_FALSE(cl.socketOpen()) << k.name;
        // sawClose is written on the peer's thread; waiting until the handler is done makes it
        // safe to read.
        EXPECT_TRUE(peer.waitHandled(1)) << k.name;
        if (std::string(k.name).rfind("closed", 0) != 0) {
            EXPECT_TRUE(sawClose) << k.name << ": the client closes its socket";
        }
    }
}

// A greeting is a small int frame: a header that announces more than 64
// bytes of payload fails the connect at once, however slowly the rest comes.
TEST(ProtoTcp, GreetingSizeDecides)
{
    // The first 10 bytes of an int frame (its header), with bytes 1 to 4 replaced by a payload
    // length of 1000000.
    std::string huge = makeFrame(0, le32(5)).substr(0, 10);
    huge.replace(1, 4, le32(1000000));
    struct Case {
        const char* name;
        std::string greeting;
        int trickleMs;  // 0: sent at once; else the bytes after the header trickle
        int result;
    } cases[] = {
        {"int payload", makeFrame(0, le32(5)), 0, 1},
        {"64-byte payload", makeFrame(0, le32(5) + std::string(60, '\0')), 0, 1},
        {"65-byte payload", makeFrame(0, le32(5) + std::string(61, '\0')), 0, 0},
        {"1000000 bytes announced, trickled", huge + std::string(100, '\0'), 300, 0},
    };
    for (const Case& k : cases) {
        FramePeer peer;
        ASSERT_TRUE(peer.ok());
        peer.serve([&](PeerConn& c, int) {
            if (k.trickleMs == 0) {
                c.send(k.greeting);
            } else {
                // The header goes out at once so the client can judge the announced size before
                // any payload byte comes.
                c.send(k.greeting.substr(0, 10));
                c.trickle(k.greeting.substr(10), k.trickleMs);
            }
            c.waitClosed();
        });
        Client cl;
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(k.result, cl.connect(kHost, peer.port())) << k.name;
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - t0).count();
        // At a byte every 300 ms, the 100 trickled bytes would take 30 s; ending under 3 s shows
        // the connect decided on the header alone.
        EXPECT_LT(ms, 3000) << k.name;
        // The socket stays open only when the connect succeeds.
        EXPECT_EQ(k.result == 1, cl.socketOpen()) << k.name;
    }
}

// The greeting wait keeps one deadline, the receive time-out counted from
// the connect: a peer that trickles bytes, each within the time-out, fails
// the connect once the deadline has passed, whatever comes later.
TEST(ProtoTcp, TrickledGreetingEndsAtOneDeadline)
{
    struct Case {
        const char* name;
        std::string first;  // trickled, a byte every `everyMs`, then `rest`
        int everyMs;
        std::string rest;
    } cases[] = {
        {"bytes without a start byte, then the greeting", std::string(200, 'x'), 20, intFrame(0, 5)},
        {"the greeting itself, a byte at a time", intFrame(0, 5), 100, ""},
    };
    for (const Case& k : cases) {
        FramePeer peer;
        ASSERT_TRUE(peer.ok());
        // Set on the peer's thread when trickling or sending fails, which happens once the client
        // has closed its side.
        std::atomic<bool> cut{false};
        peer.serve([&](PeerConn& c, int) {
            // Stops as soon as the client closes its side.
            if (c.trickle(k.first, k.everyMs) && c.send(k.rest))
                c.waitClosed();
            else
                cut = true;
        });
        Client cl;
        cl.setRecvOverTm(kShortMs);
        EXPECT_EQ(0, cl.connect(kHost, peer.port())) << k.name;
        EXPECT_FALSE(cl.isConnected()) << k.name;
        EXPECT_FALSE(cl.socketOpen()) << k.name;
        EXPECT_TRUE(peer.waitHandled(1)) << k.name;
        EXPECT_TRUE(cut.load()) << k.name << ": the client left before the peer was done";
    }
}

TEST(ProtoTcp, SilentGreetingTimesOut)
{
    FramePeer peer;
    peer.serve([](PeerConn& c, int) { c.waitClosed(); });
    Client cl;
    cl.setRecvOverTm(kShortMs);
    // With the peer silent, connect returns 0 (timed out) after kShortMs, not -1.
    EXPECT_EQ(0, cl.connect(kHost, peer.port()));
    EXPECT_FALSE(cl.isConnected());
}

TEST(ProtoTcp, ConnectRefused)
{
    int port = 0;
    {
        // The peer is destroyed at the end of this block, so nothing listens on its port any more
        // and a connect there is refused.
        FramePeer gone;
        port = gone.port();
    }
    Client cl;
    EXPECT_EQ(-1, cl.connect(kHost, port));
    EXPECT_FALSE(cl.isConnected());
    // The failed connect still stores the host and port: the request reconnects to them and gets
    // -1 again.
    EXPECT_EQ(-1, cl.systemTime()) << "the stored host is tried again and refused again";
}

TEST(ProtoTcp, ReconnectToAnUnansweringPeerEndsAtTheSendTimeOut)
{
    DeafListener deaf;
    ASSERT_TRUE(deaf.make());
    Client cl;
    // The send time-out also bounds the connect, so the dropped SYN ends the connect after about
    // 300 ms.
    cl.setSendOverTm(300);
    // 0 marks a time-out, as opposed to -1 for a refusal.
    EXPECT_EQ(0, cl.connect(kHost, deaf.port)) << "connect timed out";
    EXPECT_FALSE(cl.socketOpen());
    // The request's reconnect runs on a fresh descriptor, bounded alike
    // (not by the kernel's limit of about two minutes).
    EXPECT_EQ(0, cl.systemTime());
    EXPECT_FALSE(cl.isConnected());
}

TEST(ProtoTcp, RequestWithoutConnectFails)
{
    Client cl;
    // With no host ever given, no reconnect is possible and both request kinds fail at once.
    EXPECT_EQ(-1, cl.systemTime());
    EXPECT_EQ(-1, cl.setTime(1, 2));
}

TEST(ProtoTcp, BuiltInRequestsSendTheirFrames)
{
    FramePeer peer;
    Log log;
    peer.serve([&](PeerConn& c, int i) { echoCommand(c, i, &log); });
    Client cl;
    ASSERT_EQ(1, cl.connect(kHost, peer.port()));
    // t0 and t1 bracket the moment of the requests; commands 1 to 3 carry a timestamp as their
    // payload, and it must fall between the two.
    const int t0 = static_cast<int>(std::time(nullptr));
    EXPECT_EQ(1000, cl.systemState());
    EXPECT_EQ(2000, cl.systemTime());
    EXPECT_EQ(3000, cl.clear());
    EXPECT_EQ(5000, cl.setTime(7, 8));
    EXPECT_EQ(6000, cl.setState(-9));
    const int t1 = static_cast<int>(std::time(nullptr));

    const auto frames = log.get();
    ASSERT_EQ(5u, frames.size());
    // Command numbers of systemState, systemTime, clear, setTime and setState, in the order they
    // were sent.
    const int cmds[] = {1, 2, 3, 5, 6};
    for (unsigned i = 0; i < 5; ++i) {
        const Frame& f = frames[i].second;
        EXPECT_EQ(0, frames[i].first) << "one connection";
        EXPECT_EQ(cmds[i], f.cmd);
        EXPECT_EQ(i, f.seq) << "sequence numbers count up";
        EXPECT_EQ(0, f.byte7);
        EXPECT_EQ(0, f.byte8);
        if (f.cmd <= 3) {
            ASSERT_EQ(4u, f.payload.size());
            EXPECT_LE(t0, f.i32());
            EXPECT_GE(t1, f.i32());
        }
        // Rebuilding the frame from its command, payload and sequence number must give the
        // received bytes exactly, so every header byte and the end byte match makeFrame's layout.
        EXPECT_EQ(makeFrame(f.cmd, f.payload, i), f.raw);
    }
    EXPECT_EQ(le32(7) + le32(8), frames[3].second.payload);
    // The negative argument is sent as its 32-bit two's complement, little-endian.
    EXPECT_EQ(le32(static_cast<uint32_t>(-9)), frames[4].second.payload);
}

TEST(ProtoTcp, ErrorRepliesGiveTheirCodeAndTheNextRequestReconnects)
{
    struct Case {
        std::string reply;
        int result;
    } cases[] = {{errorFrame(17), 17},
                 {errorFrame(-2), -2},
                 {makeFrame(0xFF, "\x01\x02"), -2},
                 {errorFrame(1), -2},
                 {makeFrame(2, "ab"), -5}};
    for (const Case& k : cases) {
        FramePeer peer;
        peer.serve([&](PeerConn& c, int index) {
            // Only the first connection (index 0) sends the bad reply; later ones answer normally,
            // so 2001 below proves a second connection.
            if (index > 0)
                return echoCommand(c, index, nullptr);
            c.greet(1);
            Frame f;
            if (c.readFrame(f))
                c.send(k.reply);
            c.waitClosed();
        });
        Client cl;
        ASSERT_EQ(1, cl.connect(kHost, peer.port()));
        EXPECT_EQ(k.result, cl.systemTime());
        EXPECT_FALSE(cl.isConnected());
        EXPECT_FALSE(cl.socketOpen()) << "a cleared flag closes the socket";
        EXPECT_EQ(2001, cl.systemTime()) << "new connection, new greeting";
        EXPECT_TRUE(cl.isConnected());
        EXPECT_EQ(2, peer.accepted());
    }
}

TEST(ProtoTcp, SilentPeerTimesOutAndTheNextRequestReconnects)
{
    FramePeer peer;
    bool firstClosed = false;
    peer.serve([&](PeerConn& c, int index) {
        if (index > 0)
            return echoCommand(c, index, nullptr);
        c.greet(1);
        Frame f;
        c.readFrame(f);
        // Records whether the client closes the first connection after its time-out, instead of
        // leaving it open.
        firstClosed = c.waitClosed();
    });
    Client cl;
    ASSERT_EQ(1, cl.connect(kHost, peer.port()));
    cl.setRecvOverTm(kShortMs);  // short for the silent reply only
    EXPECT_EQ(0, cl.systemTime());
    EXPECT_FALSE(cl.isConnected());
    cl.setRecvOverTm(kLongMs);
    EXPECT_EQ(2001, cl.systemTime());
    peer.stop();
    EXPECT_TRUE(firstClosed);
}

TEST(ProtoTcp, ConnectionLostMidFrameThenTheNextRequestSucceeds)
{
    // The half reply announces a long payload: were it kept, the next
    // greeting would be swallowed into it.
    const std::string halfReply = makeFrame(2, std::string(200, 'x')).substr(0, 60);
    for (bool reset : {false, true}) {
        FramePeer peer;
        peer.serve([&](PeerConn& c, int index) {
            if (index > 0)
                return echoCommand(c, index, nullptr);
            c.greet(1);
            Frame f;
            if (c.readFrame(f))
                c.send(halfReply);
            if (reset)
                c.reset();
            else
                c.close();
        });
        Client cl;
        ASSERT_EQ(1, cl.connect(kHost, peer.port()));
        EXPECT_EQ(-1, cl.systemTime()) << "reset " << reset;
        EXPECT_FALSE(cl.isConnected());
        EXPECT_EQ(2001, cl.systemTime()) << "reset " << reset;
        // The second call also gives 2001, so the reconnect kept connection 1 rather than
        // reconnecting again.
        EXPECT_EQ(2001, cl.systemTime()) << "reset " << reset;
        EXPECT_EQ(2, peer.accepted());
    }
}

TEST(ProtoTcp, ReplySplitOverSeveralReads)
{
    FramePeer peer;
    peer.serve([](PeerConn& c, int) {
        // The greeting is split after byte 3, so even the connect must collect a frame across
        // reads.
        c.sendSplit(intFrame(0, 1), {3});  // the greeting split too
        Frame f;
        while (c.readFrame(f))
            c.sendSplit(makeFrame(f.cmd, le32(4321) + std::string(100, 'p')), {4, 11, 60});
    });
    Client cl;
    ASSERT_EQ(1, cl.connect(kHost, peer.port()));
    EXPECT_EQ(4321, cl.systemTime());
    EXPECT_EQ(4321, cl.systemTime());
}

TEST(ProtoTcp, TwoFramesInOneReadFillRecvInts)
{
    FramePeer peer;
    peer.serve([](PeerConn& c, int) {
        c.greet(1);
        Frame f;
        while (c.readFrame(f))
            c.send(makeFrame(f.cmd, intsPayload({1, 2, 3})) + makeFrame(f.cmd, intsPayload({4, 5, 6})));
    });
    Client cl;
    ASSERT_EQ(1, cl.connect(kHost, peer.port()));
    std::vector<int> v;
    // A count of 6 needs both 3-value frames, and their values come back joined in order.
    EXPECT_EQ(1, cl.requestInts(cl.frame(40, QByteArray()), 6, v));
    EXPECT_EQ((std::vector<int>{1, 2, 3, 4, 5, 6}), v);
    // Count below 1: one frame; the second of the pair is dropped by the next send.
    v.clear();
    EXPECT_EQ(1, cl.requestInts(cl.frame(40, QByteArray()), 0, v));
    EXPECT_EQ((std::vector<int>{1, 2, 3}), v);
    v.clear();
    // A count of 4 still needs the second frame, and that frame is kept whole: 6 values, not 4.
    EXPECT_EQ(1, cl.requestInts(cl.frame(40, QByteArray()), 4, v));
    EXPECT_EQ((std::vector<int>{1, 2, 3, 4, 5, 6}), v);
}

TEST(ProtoTcp, BytesAndStringsReplies)
{
    FramePeer peer;
    peer.serve([](PeerConn& c, int) {
        c.greet(1);
        Frame f;
        while (c.readFrame(f)) {
            if (f.cmd == 41)
                c.send(makeFrame(41, le32(3) + "\x01\x02\x03"));
            else if (f.cmd == 42)
                c.send(makeFrame(42, stringsPayload({"alpha", "", "\xC3\xA9t\xC3\xA9"})));
            else
                c.send(makeFrame(f.cmd, le32(2) + le16(9) + "ab"));  // overrunning element
        }
    });
    Client cl;
    ASSERT_EQ(1, cl.connect(kHost, peer.port()));
    std::vector<unsigned char> b;
    EXPECT_EQ(1, cl.requestBytes(cl.frame(41, QByteArray()), 3, b));
    EXPECT_EQ((std::vector<unsigned char>{1, 2, 3}), b);
    QStringList s;
    EXPECT_EQ(1, cl.requestStrings(cl.frame(42, QByteArray()), 0, s));
    EXPECT_EQ((QStringList{"alpha", "", QString::fromUtf8("\xC3\xA9t\xC3\xA9")}), s);
    s.clear();
    // The overrun gives 0 and the output list stays empty, with no partial results.
    EXPECT_EQ(0, cl.requestStrings(cl.frame(43, QByteArray()), 0, s));
    EXPECT_TRUE(s.isEmpty());
}

TEST(ProtoTcp, BadFramesFailTheCheckAndCloseTheConnection)
{
    std::string badEnd = intFrame(2, 55);
    badEnd.back() = '\x61';
    // A header that announces 0x7FFFFFF0 bytes of payload followed by only 3 bytes; the client
    // must reject it at the header.
    const std::string hostile =
        std::string("\x68", 1) + le32(0x7FFFFFF0u) + std::string("\0\0\0\0\x02", 5) + "abc";
    for (const std::string& reply : {badEnd, hostile}) {
        FramePeer peer;
        bool closedEarly = false;
        peer.serve([&](PeerConn& c, int index) {
            if (index > 0)
                return echoCommand(c, index, nullptr);
            c.greet(1);
            Frame f;
            if (c.readFrame(f))
                c.send(reply);
            // The client must not wait for the announced payload.
            closedEarly = c.waitClosed(20000);
        });
        Client cl;
        cl.setRecvOverTm(60000);
        ASSERT_EQ(1, cl.connect(kHost, peer.port()));
        EXPECT_EQ(0, cl.systemTime());
        EXPECT_FALSE(cl.isConnected());
        EXPECT_EQ(2001, cl.systemTime());
        peer.stop();
        EXPECT_TRUE(closedEarly);
    }
}

TEST(ProtoTcp, SendDropsAPartialFrameLeftFromTheLastReply)
{
    // The first reply is followed by the start of a frame announcing 1000
    // bytes; kept, it would swallow the second reply.
    const std::string junk = makeFrame(9, std::string(1000, 'j')).substr(0, 12);
    FramePeer peer;
    peer.serve([&](PeerConn& c, int index) {
        c.greet(1);
        Frame f;
        int n = 0;
        while (c.readFrame(f)) {
            // n counts requests on a connection and index counts connections: 101 means the second
            // request on the first connection, while a reconnect would give 110.
            c.send(intFrame(f.cmd, 100 + n + 10 * index) + (n == 0 ? junk : std::string()));
            ++n;
        }
    });
    Client cl;
    ASSERT_EQ(1, cl.connect(kHost, peer.port()));
    EXPECT_EQ(100, cl.systemTime());
    EXPECT_EQ(101, cl.systemTime());
    // The dropped partial frame costs no reconnect.
    EXPECT_EQ(1, peer.accepted());
}

TEST(ProtoTcp, TimeOutSettersReachTheSocketAlsoAfterAReconnect)
{
    FramePeer peer;
    peer.serve([](PeerConn& c, int i) { echoCommand(c, i, nullptr); });
    Client cl;
    // Set before any connect: the client's socket already carries both values.
    cl.setRecvOverTm(2000);
    cl.setSendOverTm(3000);
    EXPECT_EQ(2000, cl.socketMs(SO_RCVTIMEO));
    EXPECT_EQ(3000, cl.socketMs(SO_SNDTIMEO));
    ASSERT_EQ(1, cl.connect(kHost, peer.port()));
    cl.close();
    EXPECT_FALSE(cl.isConnected());
    EXPECT_EQ(2001, cl.systemTime()) << "a request reconnects after close()";
    // close() and the request's reconnect use a new descriptor, yet the stored time-outs are
    // applied to it again.
    EXPECT_EQ(2000, cl.socketMs(SO_RCVTIMEO)) << "fresh descriptor, time-outs applied again";
    EXPECT_EQ(3000, cl.socketMs(SO_SNDTIMEO));
}

TEST(ProtoTcp, SetTimeDoesNotReconnect)
{
    FramePeer peer;
    peer.serve([](PeerConn& c, int i) { echoCommand(c, i, nullptr); });
    Client cl;
    ASSERT_EQ(1, cl.connect(kHost, peer.port()));
    cl.close();
    // After close(), setTime fails with -1 and does not reconnect; systemTime does reconnect (2001
    // from connection 1), after which setTime works again.
    EXPECT_EQ(-1, cl.setTime(1, 2));
    EXPECT_FALSE(cl.isConnected());
    EXPECT_EQ(2001, cl.systemTime());
    EXPECT_EQ(5001, cl.setTime(1, 2));
}

TEST(ProtoTcp, ConnectWhileConnectedStartsAFreshConnection)
{
    FramePeer peer;
    peer.serve([](PeerConn& c, int i) { echoCommand(c, i, nullptr); });
    Client cl;
    ASSERT_EQ(1, cl.connect(kHost, peer.port()));
    EXPECT_EQ(2000, cl.systemTime());
    // A second connect opens a new connection even though one is live, shown by the answer moving
    // from 2000 to 2001.
    ASSERT_EQ(1, cl.connect(kHost, peer.port()));
    EXPECT_EQ(2001, cl.systemTime());
    EXPECT_EQ(2, peer.accepted());
}

TEST(ProtoTcp, PeerClosedBetweenRequests)
{
    FramePeer peer;
    peer.serve([](PeerConn& c, int index) {
        c.greet(1);
        Frame f;
        if (c.readFrame(f))
            c.sendInt(f.cmd, f.cmd * 1000 + index);
        // Connection 0 answers one request and then closes; later connections keep answering.
        if (index == 0)
            c.close();  // gone before the next request
        else
            while (c.readFrame(f))
                c.sendInt(f.cmd, f.cmd * 1000 + index);
    });
    Client cl;
    ASSERT_EQ(1, cl.connect(kHost, peer.port()));
    EXPECT_EQ(2000, cl.systemTime());
    // Once the peer's close has reached the client, the next request finds
    // the connection lost before it sends anything, and goes out on a new
    // one.
    ASSERT_TRUE(qndbtest::waitUntil([&] { return cl.peerClosed(); }));
    EXPECT_EQ(2001, cl.systemTime());
    // 1001 is command 1 on the same new connection, so no third connection was opened.
    EXPECT_EQ(1001, cl.systemState());
    EXPECT_EQ(2, peer.accepted());
}

// A list reply that fails (a frame that does not parse, an error reply) and
// is followed by the list's next frame: the failed request closes the
// connection, so that frame never answers a later request.
TEST(ProtoTcp, FailedListReplyClosesTheConnection)
{
    enum Kind { Ints, Bytes, Strings, Raw };
    struct Case {
        const char* name;
        Kind kind;
        std::string bad;
        std::string next;
        int result;
    } cases[] = {
        {"ints short", Ints, makeFrame(40, le32(3) + le32(1)), makeFrame(40, intsPayload({2, 3})), -5},
        {"bytes short", Bytes, makeFrame(41, le32(3) + "\x01"), makeFrame(41, le32(2) + "\x02\x03"), -5},
        {"string overruns", Strings, makeFrame(42, le32(2) + le16(9) + "ab"),
         makeFrame(42, stringsPayload({"x", "y"})), 0},
        {"error reply", Ints, errorFrame(17), makeFrame(40, intsPayload({2, 3})), 17},
        {"error reply to recvDatas", Raw, errorFrame(18), makeFrame(44, intsPayload({2, 3})), 18},
    };
    for (const Case& k : cases) {
        FramePeer peer;
        std::atomic<bool> go{false};
        // Only connection 0 sends the bad reply and then, once `go` is set, the list's next frame;
        // later connections answer normally.
        peer.serve([&](PeerConn& c, int index) {
            if (index > 0)
                return echoCommand(c, index, nullptr);
            c.greet(1);
            Frame f;
            if (!c.readFrame(f) || !c.send(k.bad))
                return;
            // `go` is set only after the failing request has returned, so `next` can only reach a
            // later request if the connection is kept.
            qndbtest::waitUntil([&] { return go.load(); });
            c.send(k.next);  // may find the connection gone
            answerCommands(c, index, nullptr);
        });
        Client cl;
        ASSERT_EQ(1, cl.connect(kHost, peer.port()));
        std::vector<int> ints;
        std::vector<unsigned char> bytes;
        QStringList strings;
        int len = 0;
        int rc = 99;
        if (k.kind == Ints)
            rc = cl.requestInts(cl.frame(40, QByteArray()), 3, ints);
        else if (k.kind == Bytes)
            rc = cl.requestBytes(cl.frame(41, QByteArray()), 3, bytes);
        else if (k.kind == Strings)
            rc = cl.requestStrings(cl.frame(42, QByteArray()), 2, strings);
        else if ((rc = cl.sendDatas(cl.frame(44, QByteArray()))) == 1)
            rc = cl.recvDatas(len);
        go = true;
        EXPECT_EQ(k.result, rc) << k.name;
        EXPECT_FALSE(cl.isConnected()) << k.name;
        EXPECT_FALSE(cl.socketOpen()) << k.name;
        EXPECT_EQ(2001, cl.systemTime()) << k.name << ": new connection, its own answer";
        EXPECT_EQ(1001, cl.systemState()) << k.name;
        EXPECT_EQ(2, peer.accepted()) << k.name;
    }
}

// A frame that the peer sends after the complete reply of a request and that
// has arrived before the next request is dropped, not taken as its answer.
TEST(ProtoTcp, FrameAfterACompleteReplyIsDroppedBeforeTheNextRequest)
{
    struct Case {
        const char* name;
        bool list;
        std::string reply;
        // `extra` is sent only after the first request has returned, so it arrives after a
        // complete reply.
        std::string extra;
    } cases[] = {
        {"list", true, makeFrame(40, intsPayload({1, 2})), makeFrame(40, intsPayload({3, 4}))},
        {"int", false, intFrame(2, 5), intFrame(2, 6)},
    };
    for (const Case& k : cases) {
        FramePeer peer;
        std::atomic<bool> go{false};
        peer.serve([&](PeerConn& c, int index) {
            c.greet(1);
            Frame f;
            if (!c.readFrame(f) || !c.send(k.reply))
                return;
            qndbtest::waitUntil([&] { return go.load(); });
            c.send(k.extra);
            answerCommands(c, index, nullptr);
        });
        Client cl;
        ASSERT_EQ(1, cl.connect(kHost, peer.port()));
        if (k.list) {
            std::vector<int> v;
            EXPECT_EQ(1, cl.requestInts(cl.frame(40, QByteArray()), 2, v)) << k.name;
            EXPECT_EQ((std::vector<int>{1, 2}), v) << k.name;
        } else {
            EXPECT_EQ(5, cl.systemTime()) << k.name;
        }
        go = true;
        // Waits until all of `extra` sits unread in the client's socket, so the next request's
        // send finds it there and drops it.
        EXPECT_TRUE(qndbtest::waitUntil(
            [&] { return cl.bytesWaiting() >= static_cast<int>(k.extra.size()); }))
            << k.name;
        // 1000 is command 1 on connection 0; `extra`'s value (3, 4 or 6) would show it had been
        // taken as the answer.
        EXPECT_EQ(1000, cl.systemState()) << k.name;
        EXPECT_EQ(2000, cl.systemTime()) << k.name;
        EXPECT_EQ(1, peer.accepted()) << k.name << ": the connection stays";
    }
}
