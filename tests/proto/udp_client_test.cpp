// The UDP request client against an in-process loopback UDP peer.
#include "framePeer.h"
#include "udpApi.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>
#include <thread>
#include <vector>

using qndbtest::errorFrame;
using qndbtest::Frame;
using qndbtest::intFrame;
using qndbtest::intsPayload;
using qndbtest::le32;
using qndbtest::makeFrame;
using qndbtest::UdpPeer;

namespace {

// Both the in-process peer and the client use the loopback address; each test takes its port from
// a freshly bound UdpPeer.
const char* kHost = "127.0.0.1";

class Client : public qndb::CUdpAPI {
public:
    using CUdpAPI::requestInts;
    // Sets a long default receive wait so loopback replies have time to arrive; tests that expect
    // no reply lower it with setRecvOverTm.
    Client() { setRecvOverTm(5000); }
    // Builds a bare request frame, with the command in the header, zeros in the other two header
    // arguments and the end marker appended, so requestInts can be called directly with command
    // 30.
    QByteArray frame(int cmd)
    {
        QByteArray f;
        addHeader(cmd, 0, 0, f);
        addEnd(f);
        return f;
    }
    // Reads the socket's own SO_RCVTIMEO in milliseconds, which shows whether setRecvOverTm
    // changed the socket or only the client's wait.
    int socketRecvMs() const { return qndbtest::socketTimeoutMs(*udpSocket, SO_RCVTIMEO); }
};

// Runs the peer's script on its own thread for the life of the object.
class Script {
public:
    // The thread starts at construction and captures the peer by reference, so the peer must be
    // declared before the Script and outlive it; the destructor's join makes the end of the
    // enclosing scope wait until the script has returned.
    Script(UdpPeer& peer, std::function<void(UdpPeer&)> body)
        : thread_([&peer, body] { body(peer); })
    {
    }
    ~Script() { thread_.join(); }

private:
    std::thread thread_;
};

}  // namespace

TEST(ProtoUdp, RequestFramesArePaddedAndAnswered)
{
    UdpPeer peer;
    ASSERT_TRUE(peer.ok());
    std::vector<std::string> raws;
    std::vector<Frame> frames;
    Client cl;
    ASSERT_EQ(1, cl.connect(kHost, peer.port()));
    EXPECT_TRUE(cl.isConnected());
    // Taken before any request so it can bound the timestamp that systemTime sends.
    const int t0 = static_cast<int>(std::time(nullptr));
    {
        Script s(peer, [&](UdpPeer& p) {
            for (int i = 0; i < 5; ++i) {
                Frame f;
                std::string raw;
                if (!p.readFrame(f, &raw))
                    return;
                frames.push_back(f);
                raws.push_back(raw);
                p.reply(intFrame(f.cmd, 100 + f.cmd));
            }
        });
        // The peer answers each request with 100 plus its command, so 101 shows that systemState
        // sent command 1; setTime gives 105 and setState 106, since they send commands 5 and 6.
        EXPECT_EQ(101, cl.systemState());
        EXPECT_EQ(102, cl.systemTime());
        EXPECT_EQ(103, cl.clear());
        EXPECT_EQ(105, cl.setTime(7, 8));
        EXPECT_EQ(106, cl.setState(66));
    }
    // Taken after the Script scope has joined the peer thread, so every request has already been
    // sent.
    const int t1 = static_cast<int>(std::time(nullptr));
    ASSERT_EQ(5u, frames.size());
    const int cmds[] = {1, 2, 3, 5, 6};
    for (unsigned i = 0; i < 5; ++i) {
        // Every request datagram has the same 64-byte size, with a 51-byte payload zero-padded
        // whatever the command carries.
        EXPECT_EQ(64u, raws[i].size());
        EXPECT_EQ(cmds[i], frames[i].cmd);
        // Sequence numbers count 0, 1, 2... across one client's requests in the order they were
        // sent.
        EXPECT_EQ(i, frames[i].seq);
        EXPECT_EQ(51u, frames[i].payload.size());
    }
    // The systemTime request carries the client's current time as its first int, so it must fall
    // between t0 and t1.
    EXPECT_LE(t0, frames[1].i32());
    EXPECT_GE(t1, frames[1].i32());
    // setTime's payload is 2, 7 and 8 as little-endian int32s followed by zeros: 12 bytes plus 39
    // gives the fixed 51.
    const std::string setTime = le32(2) + le32(7) + le32(8) + std::string(39, '\0');
    EXPECT_EQ(setTime, frames[3].payload);
    // One int32 of 66 plus 47 zero bytes fills the same 51-byte payload.
    EXPECT_EQ(le32(66) + std::string(47, '\0'), frames[4].payload);
}

TEST(ProtoUdp, SilentPeerGivesZeroAndTheClientStaysUsable)
{
    UdpPeer peer;
    Client cl;
    ASSERT_EQ(1, cl.connect(kHost, peer.port()));
    // Shortens the wait so the unanswered request returns after 200 rather than the constructor's
    // default.
    cl.setRecvOverTm(200);
    EXPECT_EQ(0, cl.socketRecvMs()) << "only the wait changes, not the socket";
    // No reply arrives within the wait, so the request gives 0 instead of failing the socket.
    EXPECT_EQ(0, cl.systemTime());
    EXPECT_TRUE(cl.isConnected());
    // The script starts only after the timed-out request, so its first read drains that queued
    // datagram and only the second request is answered.
    Script s(peer, [](UdpPeer& p) {
        Frame f;
        p.readFrame(f);  // the unanswered request
        if (p.readFrame(f))
            p.reply(intFrame(f.cmd, 9));
    });
    EXPECT_EQ(9, cl.systemTime());
}

TEST(ProtoUdp, ErrorRepliesAndBadDatagrams)
{
    std::string badEnd = intFrame(2, 4);
    badEnd.back() = '\x01';
    // Each reply is paired with the result systemTime must give: an error frame's code, -2 for an
    // unexpected command or error code 1, -5 for a payload too short for an int, and 0 for any
    // datagram without a well-formed frame, just as for no reply.
    struct Case {
        std::string reply;
        int result;
    } cases[] = {{errorFrame(17), 17},
                 {makeFrame(0xFF, ""), -2},
                 {errorFrame(1), -2},
                 {badEnd, 0},
                 {intFrame(2, 4).substr(0, 9), 0},  // no complete frame
                 {std::string(), 0},                // empty datagram
                 {"no start byte", 0},
                 {makeFrame(2, "ab"), -5}};
    // A fresh peer and client for each case, so no leftover datagram from an earlier case can
    // answer this one.
    for (const Case& k : cases) {
        UdpPeer peer;
        Client cl;
        // Bounds how long the cases that end in 0 wait for a frame that never completes.
        cl.setRecvOverTm(2000);
        ASSERT_EQ(1, cl.connect(kHost, peer.port()));
        Script s(peer, [&](UdpPeer& p) {
            Frame f;
            if (p.readFrame(f))
                p.reply(k.reply);
            if (p.readFrame(f))
                p.reply(intFrame(f.cmd, 77));
        });
        EXPECT_EQ(k.result, cl.systemTime());
        EXPECT_TRUE(cl.isConnected());
        // After any bad reply the client still matches the following answer to its next request.
        EXPECT_EQ(77, cl.systemTime()) << "the next request is answered";
    }
}

TEST(ProtoUdp, LateDuplicateReplyIsNotTakenForTheNextOne)
{
    UdpPeer peer;
    Client cl;
    ASSERT_EQ(1, cl.connect(kHost, peer.port()));
    std::mutex m;
    std::condition_variable cv;
    bool duplicateSent = false;
    // The peer answers the first request twice; the second reply, 99, stays queued at the client
    // while it makes its next request.
    Script s(peer, [&](UdpPeer& p) {
        Frame f;
        if (!p.readFrame(f))
            return;
        p.reply(intFrame(f.cmd, 1));
        p.reply(intFrame(f.cmd, 99));  // a stale duplicate
        {
            std::lock_guard<std::mutex> lock(m);
            duplicateSent = true;
        }
        cv.notify_all();
        if (p.readFrame(f))
            p.reply(intFrame(f.cmd, 2));
    });
    EXPECT_EQ(1, cl.systemTime());
    {
        std::unique_lock<std::mutex> lock(m);
        // Sending the next request only after the duplicate has left the peer ensures the stale 99
        // is already queued when the client waits again.
        cv.wait(lock, [&] { return duplicateSent; });
    }
    // 2 rather than 99 shows the leftover reply to the earlier request was not taken as the
    // answer.
    EXPECT_EQ(2, cl.systemTime());
}

TEST(ProtoUdp, RecvIntsOverSeveralFrames)
{
    // Three ints split over two command-30 frames: two in the first and one in the second.
    const std::string first = makeFrame(30, intsPayload({1, 2}));
    const std::string second = makeFrame(30, intsPayload({3}));
    // The frames come in two datagrams or share one.
    for (bool shared : {false, true}) {
        UdpPeer peer;
        Client cl;
        ASSERT_EQ(1, cl.connect(kHost, peer.port()));
        Script s(peer, [&](UdpPeer& p) {
            Frame f;
            if (!p.readFrame(f))
                return;
            if (shared) {
                // Both frames in a single datagram, so the client must find the second frame after
                // the first within one receive.
                p.reply(first + second);
            } else {
                p.reply(first);
                p.reply(second);
            }
        });
        std::vector<int> v;
        // Asks for 3 ints; 1 means all of them were collected across the frames, and v keeps their
        // order.
        EXPECT_EQ(1, cl.requestInts(cl.frame(30), 3, v)) << "shared " << shared;
        EXPECT_EQ((std::vector<int>{1, 2, 3}), v) << "shared " << shared;
    }
}

TEST(ProtoUdp, UnreachablePeerClosesTheSocket)
{
    // The peer is destroyed at the end of this block, so nothing listens on the port the client
    // then uses.
    int port = 0;
    {
        UdpPeer gone;
        port = gone.port();
    }
    Client cl;
    ASSERT_EQ(1, cl.connect(kHost, port));
    // On a connected UDP socket the ICMP port-unreachable reply surfaces as an error on the
    // receive, which the client reports as -1.
    EXPECT_EQ(-1, cl.systemTime()) << "the port-unreachable report fails the receive";
    // That receive error makes the client give up its socket.
    EXPECT_FALSE(cl.isConnected());
    EXPECT_EQ(-1, cl.systemTime()) << "no socket until the next connect";
    EXPECT_EQ(-1, cl.setState(4)) << "no socket until the next connect";

    UdpPeer peer;
    ASSERT_TRUE(peer.ok());
    Script answer(peer, [](UdpPeer& p) {
        Frame f;
        if (p.readFrame(f))
            p.reply(intFrame(f.cmd, 4321));
    });
    // Only a successful connect restores the socket; the same client object is reused.
    ASSERT_EQ(1, cl.connect(kHost, peer.port()));
    EXPECT_EQ(4321, cl.systemTime()) << "a connect gives the client a socket again";
}

TEST(ProtoUdp, RequestWithoutConnectFails)
{
    Client cl;
    // A client that was never connected has no socket, so the request fails at once.
    EXPECT_EQ(-1, cl.systemTime());
}

// A connect that fails leaves the client unconnected: its requests give -1
// and reach no peer (not the one of the last connect) until a connect
// succeeds again.
TEST(ProtoUdp, RequestsAfterAFailedConnectGiveMinusOne)
{
    struct Case {
        const char* host;
        int port;
    } cases[] = {{kHost, 70000}, {kHost, -1}, {"not an address", 7}};
    for (const Case& k : cases) {
        UdpPeer peer;
        Client cl;
        ASSERT_EQ(1, cl.connect(kHost, peer.port()));
        std::vector<Frame> frames;
        {
            Script s(peer, [&](UdpPeer& p) {
                for (int i = 0; i < 2; ++i) {
                    Frame f;
                    if (!p.readFrame(f))
                        return;
                    frames.push_back(f);
                    p.reply(intFrame(f.cmd, 100 + i));
                }
            });
            EXPECT_EQ(100, cl.systemTime()) << k.host << ":" << k.port;
            EXPECT_EQ(-1, cl.connect(k.host, k.port)) << k.host << ":" << k.port;
            EXPECT_FALSE(cl.isConnected());
            EXPECT_EQ(-1, cl.setState(5)) << k.host << ":" << k.port;
            EXPECT_EQ(-1, cl.systemTime()) << k.host << ":" << k.port;
            EXPECT_EQ(1, cl.connect(kHost, peer.port()));
            // 101 is the peer's second reply, so the setState(5) and systemTime in between never
            // reached it.
            EXPECT_EQ(101, cl.setState(6)) << k.host << ":" << k.port;
        }
        EXPECT_EQ(2u, frames.size());
        if (frames.size() == 2u) {
            EXPECT_EQ(6, frames[1].cmd) << "the requests in between reached no peer";
        }
    }
}
