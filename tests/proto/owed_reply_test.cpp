// A request that ends without reading its reply (its thread cancelled, a
// time-out, a datagram that holds no complete frame), and a connect that
// ends without reading its greeting, leave nothing that a later request can
// read. The peer answers such a request late, once the next request has
// reached it, and each request with a value of its own: the next request
// must get its own answer, never the late one. A frame sent whole with no
// reply asked for owes nothing: the next request goes out after it as usual.
#include "framePeer.h"
#include "tcpApi.h"
#include "threadEnd.h"
#include "udpApi.h"
#include "waitUntil.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

using qndbtest::Frame;
using qndbtest::FramePeer;
using qndbtest::intFrame;
using qndbtest::PeerConn;
using qndbtest::UdpPeer;

namespace {

const char* kHost = "127.0.0.1";
const int kShortMs = 200;     // receive time-out of the request that times out
const int kLongMs = 5000;     // of every other request
const int kListCmd = 40;      // a derived client's list request
const int kBareCmd = 41;      // a derived client's own command
const int32_t kLate = 1111;   // the answer to the request that ended early
const int32_t kOwn = 2222;    // the answer to the next request
const int32_t kOnCut = 3333;  // to a frame on a connection that a cancelled connect left

enum class Net { Tcp, Udp };
// What the first call is: a built-in request, a derived client's list
// request, a derived client's own send then receive, or (TCP) a connect
// again after close(), whose greeting is the answer that comes late.
enum class Kind { Int, List, SendRecv, Connect };
enum class End { Cancelled, TimedOut, Incomplete };

struct Case {
    const char* name;
    Net net;
    Kind kind;
    End end;
};

// The late answer to the first request, as its kind reads it.
std::string lateAnswer(Kind kind)
{
    switch (kind) {
    case Kind::List:
        return qndbtest::makeFrame(kListCmd, qndbtest::intsPayload({kLate}));
    case Kind::SendRecv:
        return intFrame(kBareCmd, kLate);
    case Kind::Connect:
        return intFrame(0, kLate);  // the greeting
    default:
        return intFrame(6, kLate);
    }
}

// What the peer has seen, and when the test is done with it.
struct Seen {
    std::atomic<bool> first{false};
    std::atomic<bool> second{false};
    std::atomic<bool> newPort{false};  // UDP: the next request came from another port
    std::atomic<bool> done{false};
};

// The first call (see Kind) and the next request (systemTime).
template <class Base>
class Client : public Base {
public:
    using Base::recvDatas;
    using Base::sendInt;
    // Bytes that the kernel holds for the socket, not read yet (UDP: the
    // size of the first datagram).
    int bytesWaiting() const
    {
        if constexpr (std::is_same<Base, qndb::CTcpAPI>::value)
            return qndbtest::bytesWaiting(*this->tcpSocket);
        else
            return qndbtest::bytesWaiting(*this->udpSocket);
    }
    int first(Kind kind, const char* host, int port)
    {
        if (kind == Kind::Int)
            return this->setState(3);
        if (kind == Kind::Connect)
            return this->connect(host, port);
        if (kind == Kind::SendRecv)
            return this->sendInt(kBareCmd, 3) == 1 ? this->recvInt() : -100;
        QByteArray frame;
        this->addHeader(kListCmd, 0, 0, frame);
        Base::addEnd(frame);
        std::vector<int> v;
        return this->requestInts(frame, 1, v);
    }
};

// TCP: the next request comes on the first connection or on a new one; the
// late answer goes out on the first one (which may be gone by then), the
// next request's answer where that request came.
void tcpPeer(FramePeer& peer, const Case& k, Seen& seen)
{
    std::unique_ptr<PeerConn> first = peer.accept(qndbtest::kWaitMs);
    Frame f;
    if (!first || !first->greet(1))
        return;
    if (k.kind == Kind::Connect) {
        // The connect again: accepted, greeted late.
        first = peer.accept(qndbtest::kWaitMs);
        if (!first)
            return;
    } else if (!first->readFrame(f, qndbtest::kWaitMs)) {
        return;
    }
    seen.first = true;
    std::unique_ptr<PeerConn> other;
    PeerConn* next = nullptr;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(qndbtest::kWaitMs);
    while (next == nullptr && std::chrono::steady_clock::now() < end) {
        if (first->readFrame(f, 10)) {
            next = first.get();
        } else if ((other = peer.accept(10))) {
            if (!other->greet(1) || !other->readFrame(f, qndbtest::kWaitMs))
                return;
            next = other.get();
        }
    }
    if (next == nullptr)
        return;
    seen.second = true;
    first->send(lateAnswer(k.kind));
    next->send(intFrame(f.cmd, kOwn));
    qndbtest::waitUntil([&] { return seen.done.load(); });
}

// UDP: each answer goes to the address its request came from.
void udpPeer(UdpPeer& peer, const Case& k, Seen& seen)
{
    Frame f;
    if (!peer.readFrame(f, nullptr, qndbtest::kWaitMs))
        return;
    const UdpPeer::Address from = peer.lastSender();
    seen.first = true;
    if (k.end == End::Incomplete)
        peer.replyTo(from, intFrame(6, 5).substr(0, 9));  // no complete frame
    if (!peer.readFrame(f, nullptr, qndbtest::kWaitMs))
        return;
    seen.newPort = peer.lastSender() != from;
    seen.second = true;
    peer.replyTo(from, lateAnswer(k.kind));
    peer.reply(intFrame(f.cmd, kOwn));
}

template <class Base>
struct FirstOnThread {
    Client<Base>* client;
    Kind kind;
    int port;
    std::atomic<pid_t> tid{0};
};

template <class Base>
void* firstRequest(void* arg)
{
    const qndbtest::UnwoundStackClear clear;
    FirstOnThread<Base>* a = static_cast<FirstOnThread<Base>*>(arg);
    a->tid = qndbtest::threadId();
    a->client->first(a->kind, kHost, a->port);
    return nullptr;
}

// Whether thread `tid` waits in a poll: in a connect, only the wait for the
// greeting polls (the connect itself blocks in connect()).
bool polling(pid_t tid)
{
    const long nr = qndbtest::threadSyscall(tid);
    return nr == SYS_poll || nr == SYS_ppoll;
}

// How a first call cancelled on its thread went: whether the thread waited
// where the test meant to cancel it, and whether it ended by its
// cancellation.
struct Cut {
    bool waited = false;
    bool cancelled = false;
};

// Runs the client's first call (see Kind) on a new thread and cancels that
// thread once `waits` returns, given the thread's id; `waits` tells whether
// the thread waited where it should.
template <class Base>
Cut cancelFirst(Client<Base>& cl, Kind kind, int port, const std::function<bool(pid_t)>& waits)
{
    FirstOnThread<Base> arg{&cl, kind, port};
    pthread_t t;
    if (pthread_create(&t, nullptr, firstRequest<Base>, &arg) != 0) {
        ADD_FAILURE() << "no thread";
        return Cut();
    }
    Cut cut;
    cut.waited = qndbtest::waitUntil([&] { return arg.tid.load() != 0; }) && waits(arg.tid.load());
    pthread_cancel(t);
    void* ret = nullptr;
    if (!qndbtest::joinWithinBound(t, &ret)) {
        std::fprintf(stderr, "the cancelled call does not end\n");
        std::abort();  // the thread still uses the client
    }
    cut.cancelled = ret == PTHREAD_CANCELED;
    return cut;
}

template <class Base>
void endEarlyThenAskAgain(const Case& k, int port, Seen& seen)
{
    Client<Base> cl;
    cl.setRecvOverTm(k.end == End::TimedOut ? kShortMs : kLongMs);
    ASSERT_EQ(1, cl.connect(kHost, port));
    if (k.kind == Kind::Connect)
        cl.close();
    if (k.end == End::Cancelled) {
        // Cancelled once the peer has the request (or has accepted the
        // connection and the connect waits for its greeting): the thread
        // waits for the reply then.
        const Cut cut = cancelFirst(cl, k.kind, port, [&](pid_t tid) {
            return qndbtest::waitUntil(
                [&] { return seen.first.load() && (k.kind != Kind::Connect || polling(tid)); });
        });
        ASSERT_TRUE(cut.waited);
        EXPECT_TRUE(cut.cancelled) << "the request ended by its cancellation";
    } else {
        EXPECT_EQ(0, cl.first(k.kind, kHost, port)) << "the request ended without its reply";
    }
    cl.setRecvOverTm(kLongMs);
    // TCP: setTime does not reconnect; it finds the connection given up.
    if (std::is_same<Base, qndb::CTcpAPI>::value) {
        EXPECT_EQ(-1, cl.setTime(1, 2));
    }
    EXPECT_EQ(kOwn, cl.systemTime()) << "the next request's own answer";
    EXPECT_TRUE(seen.second.load());
    if (std::is_same<Base, qndb::CUdpAPI>::value) {
        EXPECT_TRUE(seen.newPort.load()) << "the next request went out from another port";
    }
}

// Runs the peer's side on its own thread and the client's on this one,
// given the peer's port.
template <class Peer>
void againstPeer(const std::function<void(Peer&)>& peerSide, const std::function<void(int)>& clientSide)
{
    Peer peer;
    ASSERT_TRUE(peer.ok());
    std::thread t([&] { peerSide(peer); });
    clientSide(peer.port());
    t.join();
}

// One case: the peer on its own thread, the client on this one.
template <class Base, class Peer>
void runCase(const Case& k, void (*peerSide)(Peer&, const Case&, Seen&))
{
    Seen seen;
    againstPeer<Peer>([&](Peer& peer) { peerSide(peer, k, seen); },
                      [&](int port) {
                          endEarlyThenAskAgain<Base>(k, port, seen);
                          seen.done = true;
                      });
}

}  // namespace

TEST(OwedReply, ARequestThatEndedEarlyLeavesNothingForTheNext)
{
    const Case cases[] = {
        {"TCP, int, cancelled", Net::Tcp, Kind::Int, End::Cancelled},
        {"TCP, int, timed out", Net::Tcp, Kind::Int, End::TimedOut},
        {"TCP, list, cancelled", Net::Tcp, Kind::List, End::Cancelled},
        {"TCP, list, timed out", Net::Tcp, Kind::List, End::TimedOut},
        {"TCP, send then receive, cancelled", Net::Tcp, Kind::SendRecv, End::Cancelled},
        {"TCP, connect again, cancelled in its greeting wait", Net::Tcp, Kind::Connect, End::Cancelled},
        {"UDP, int, cancelled", Net::Udp, Kind::Int, End::Cancelled},
        {"UDP, int, timed out", Net::Udp, Kind::Int, End::TimedOut},
        {"UDP, int, incomplete datagram", Net::Udp, Kind::Int, End::Incomplete},
        {"UDP, list, cancelled", Net::Udp, Kind::List, End::Cancelled},
        {"UDP, list, timed out", Net::Udp, Kind::List, End::TimedOut},
        {"UDP, list, incomplete datagram", Net::Udp, Kind::List, End::Incomplete},
        {"UDP, send then receive, cancelled", Net::Udp, Kind::SendRecv, End::Cancelled},
        {"UDP, send then receive, timed out", Net::Udp, Kind::SendRecv, End::TimedOut},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        if (k.net == Net::Tcp)
            runCase<qndb::CTcpAPI>(k, tcpPeer);
        else
            runCase<qndb::CUdpAPI>(k, udpPeer);
    }
}

namespace {

// What the peer read: the bare frames' values, and whether the request
// after them came on the same connection (from the same port).
struct BareSeen {
    std::vector<int> values;
    bool sameWay = false;
};

void tcpBarePeer(FramePeer& peer, BareSeen& seen)
{
    std::unique_ptr<PeerConn> conn = peer.accept(qndbtest::kWaitMs);
    Frame f;
    if (!conn || !conn->greet(1))
        return;
    while (conn->readFrame(f, qndbtest::kWaitMs) && f.cmd == kBareCmd)
        seen.values.push_back(f.i32());
    seen.sameWay = f.cmd == 2;
    conn->send(intFrame(f.cmd, kOwn));
    // A request that came on another connection gets no answer.
    conn->waitClosed(qndbtest::kWaitMs);
}

void udpBarePeer(UdpPeer& peer, BareSeen& seen)
{
    Frame f;
    if (!peer.readFrame(f, nullptr, qndbtest::kWaitMs))
        return;
    const UdpPeer::Address from = peer.lastSender();
    seen.values.push_back(f.i32());
    while (peer.readFrame(f, nullptr, qndbtest::kWaitMs) && f.cmd == kBareCmd)
        seen.values.push_back(f.i32());
    seen.sameWay = f.cmd == 2 && peer.lastSender() == from;
    peer.replyTo(from, intFrame(f.cmd, kOwn));
}

template <class Base, class Peer>
void bareSendsThenARequest(void (*peerSide)(Peer&, BareSeen&))
{
    BareSeen seen;
    againstPeer<Peer>([&](Peer& peer) { peerSide(peer, seen); },
                      [&](int port) {
                          Client<Base> cl;
                          cl.setRecvOverTm(kLongMs);
                          ASSERT_EQ(1, cl.connect(kHost, port));
                          for (int v = 1; v <= 3; ++v) {
                              EXPECT_EQ(1, cl.sendInt(kBareCmd, v)) << "bare send " << v;
                          }
                          EXPECT_EQ(kOwn, cl.systemTime()) << "the request's own answer";
                      });
    EXPECT_EQ((std::vector<int>{1, 2, 3}), seen.values);
    EXPECT_TRUE(seen.sameWay) << "the request came on the connection (from the port) of the bare sends";
}

}  // namespace

// Frames sent whole with no reply asked for (a derived client's command that
// has none) owe nothing: each send gives 1 and the request after them goes
// out the same way and gets its own answer.
TEST(OwedReply, BareSendsOweNothing)
{
    {
        SCOPED_TRACE("TCP");
        bareSendsThenARequest<qndb::CTcpAPI>(tcpBarePeer);
    }
    {
        SCOPED_TRACE("UDP");
        bareSendsThenARequest<qndb::CUdpAPI>(udpBarePeer);
    }
}

// A connect cancelled while it waits for its greeting leaves neither the
// greeting's payload limit nor its deadline behind: a receive on that
// connection afterwards (a derived client's) takes a frame larger than any
// greeting, also once the greeting's deadline has passed.
TEST(OwedReply, CancelledGreetingWaitLeavesNoLimitOrDeadline)
{
    const int greetingMs = 1000;  // the greeting's deadline, from the wait's start
    FramePeer peer;
    ASSERT_TRUE(peer.ok());
    Client<qndb::CTcpAPI> cl;
    cl.setRecvOverTm(greetingMs);
    std::unique_ptr<PeerConn> conn;
    const Cut cut = cancelFirst(cl, Kind::Connect, peer.port(), [&](pid_t tid) {
        conn = peer.accept(qndbtest::kWaitMs);
        return conn && qndbtest::waitUntil([&] { return polling(tid); });
    });
    ASSERT_TRUE(cut.waited) << "the connect never waited for its greeting";
    ASSERT_TRUE(cut.cancelled) << "the connect ended by its cancellation";
    // The wait began before the cancellation: its deadline lies before this.
    const auto pastDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(greetingMs);

    cl.setRecvOverTm(kLongMs);
    std::vector<int32_t> many(50, 7);
    const std::string big = qndbtest::makeFrame(kListCmd, qndbtest::intsPayload(many));
    ASSERT_TRUE(conn->send(big));
    ASSERT_TRUE(qndbtest::waitUntil([&] { return cl.bytesWaiting() >= static_cast<int>(big.size()); }));
    ASSERT_TRUE(qndbtest::waitUntil([&] { return std::chrono::steady_clock::now() > pastDeadline; }));
    int len = 0;
    EXPECT_EQ(1, cl.recvDatas(len));
    EXPECT_EQ(static_cast<int>(big.size()) - 13, len);
}

// A connect cancelled inside its connect() system call, while the peer's
// full accept queue holds its SYN back, leaves a socket whose connection the
// kernel completes once the queue has room. The peer greets that connection
// only once a frame has come: no frame may go out on it, since the greeting
// would be read as the reply. setTime gives -1 and sends nothing; the next
// request connects anew and gets its own answer.
TEST(OwedReply, ConnectCancelledInItsSystemCallSendsNothingOnThatConnection)
{
#if defined(__SANITIZE_ADDRESS__)
    // The unwinding leaves the redzones of the frames below the connect's
    // clean-up poisoned, and AddressSanitizer's own clean-up before the
    // unwinding goes on (sigaltstack on that stack) stops on them.
    GTEST_SKIP() << "AddressSanitizer stops on the stack a cancellation unwound";
#endif
    FramePeer peer(0);
    ASSERT_TRUE(peer.ok());
    // Connections that fill the accept queue, each waited for until the
    // queue holds it.
    std::vector<int> fillers;
    const auto closeFillers = [&] {
        for (const int fd : fillers)
            ::close(fd);
    };
    bool full = false;
    while (!full && fillers.size() < 4) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        fillers.push_back(fd);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(static_cast<uint16_t>(peer.port()));
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
        const size_t queued = fillers.size();
        if (!qndbtest::waitUntil([&] { return peer.waitingConnections(&full) == static_cast<int>(queued); })) {
            closeFillers();
            FAIL() << "the accept queue does not hold the connections that wait";
        }
    }
    if (!full) {
        closeFillers();
        FAIL() << "the accept queue is not full with " << fillers.size() << " connections waiting";
    }

    Client<qndb::CTcpAPI> cl;
    cl.setRecvOverTm(kLongMs);
    cl.setSendOverTm(qndbtest::kWaitMs);  // bounds the connect: only a failing test waits that long
    const Cut cut = cancelFirst(cl, Kind::Connect, peer.port(), [](pid_t tid) {
        return qndbtest::waitUntil([&] { return qndbtest::threadSyscall(tid) == SYS_connect; });
    });
    // The queue gets room; the kernel's retry of the SYN completes the
    // connection. The peer greets a connection only once a frame has come,
    // and answers each frame with a value of its own.
    std::atomic<bool> cutAccepted{false};
    std::atomic<bool> frameOnCut{false};
    std::thread side([&] {
        for (size_t i = 0; i < fillers.size(); ++i)
            peer.accept(qndbtest::kWaitMs);
        std::unique_ptr<PeerConn> conn = peer.accept(qndbtest::kWaitMs);
        Frame f;
        if (!conn)
            return;
        cutAccepted = true;
        if (conn->readFrame(f, qndbtest::kWaitMs)) {
            frameOnCut = true;
            conn->greet(kLate);
            conn->sendInt(f.cmd, kOnCut);
            return;
        }
        conn = peer.accept(qndbtest::kWaitMs);
        if (conn && conn->greet(1) && conn->readFrame(f, qndbtest::kWaitMs))
            conn->sendInt(f.cmd, kOwn);
        if (conn)
            conn->waitClosed(qndbtest::kWaitMs);
    });
    const bool completed = qndbtest::waitUntil([&] { return cutAccepted.load(); });
    EXPECT_EQ(-1, cl.setTime(1, 2)) << "no frame goes out on the cut connection";
    EXPECT_EQ(kOwn, cl.systemTime()) << "the next request's own answer, on a new connection";
    cl.close();
    side.join();
    closeFillers();
    ASSERT_TRUE(cut.waited) << "the connect never waited in connect()";
    EXPECT_TRUE(cut.cancelled) << "the connect ended by its cancellation";
    EXPECT_TRUE(completed) << "the cut connection never completed";
    EXPECT_FALSE(frameOnCut.load()) << "a frame went out on the cut connection";
}

namespace {

// The peer of the stray frame: it answers the first request, then the
// second with a frame nobody asked for (an extra frame of the first reply,
// come late), sends the second's own answer once the second request has
// returned, then answers the third.
void tcpStrayPeer(FramePeer& peer, const std::atomic<bool>& secondDone)
{
    std::unique_ptr<PeerConn> conn = peer.accept(qndbtest::kWaitMs);
    Frame f;
    if (!conn || !conn->greet(1) || !conn->readFrame(f, qndbtest::kWaitMs) || !conn->sendInt(f.cmd, 1001) ||
        !conn->readFrame(f, qndbtest::kWaitMs) || !conn->sendInt(f.cmd, -1001) ||
        !qndbtest::waitUntil([&] { return secondDone.load(); }) || !conn->sendInt(f.cmd, 1002) ||
        !conn->readFrame(f, qndbtest::kWaitMs) || !conn->sendInt(f.cmd, 1003))
        return;
    conn->waitClosed(qndbtest::kWaitMs);
}

void udpStrayPeer(UdpPeer& peer, const std::atomic<bool>& secondDone)
{
    Frame f;
    if (!peer.readFrame(f, nullptr, qndbtest::kWaitMs) || !peer.reply(intFrame(f.cmd, 1001)) ||
        !peer.readFrame(f, nullptr, qndbtest::kWaitMs) || !peer.reply(intFrame(f.cmd, -1001)) ||
        !qndbtest::waitUntil([&] { return secondDone.load(); }) || !peer.reply(intFrame(f.cmd, 1002)) ||
        !peer.readFrame(f, nullptr, qndbtest::kWaitMs))
        return;
    peer.reply(intFrame(f.cmd, 1003));
}

template <class Base, class Peer>
void strayFrameThenRequests(void (*peerSide)(Peer&, const std::atomic<bool>&))
{
    std::atomic<bool> secondDone{false};
    againstPeer<Peer>([&](Peer& peer) { peerSide(peer, secondDone); },
                      [&](int port) {
                          Client<Base> cl;
                          cl.setRecvOverTm(kLongMs);
                          ASSERT_EQ(1, cl.connect(kHost, port));
                          EXPECT_EQ(1001, cl.systemTime());
                          EXPECT_EQ(-1001, cl.systemTime())
                              << "the frame that came after the drop answers the request";
                          secondDone = true;
                          // The second's own answer has come: the next send
                          // drops it.
                          EXPECT_TRUE(qndbtest::waitUntil([&] { return cl.bytesWaiting() > 0; }));
                          EXPECT_EQ(1003, cl.systemTime()) << "a send that finds what came late drops it";
                      });
}

}  // namespace

// A frame that the peer sends unasked after a complete reply and that comes
// after the next request's send has dropped what waited is read as that
// request's reply, and the request's own answer is left waiting: the pairing
// is one off until a send finds everything the peer sent already there, and
// drops it.
TEST(OwedReply, AStrayFrameAnswersTheNextRequestUntilASendDropsWhatCame)
{
    {
        SCOPED_TRACE("TCP");
        strayFrameThenRequests<qndb::CTcpAPI>(tcpStrayPeer);
    }
    {
        SCOPED_TRACE("UDP");
        strayFrameThenRequests<qndb::CUdpAPI>(udpStrayPeer);
    }
}
