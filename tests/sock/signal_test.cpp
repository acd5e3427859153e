// Waits under a storm of signals: a program with a periodic timer (SIGALRM
// every 100 ms, handler installed with SA_RESTART) still sees its time-outs,
// and an interrupted wait is never taken for a failure. Each case runs in a
// child process of its own, so the signals reach nothing else.
#include "framePeer.h"
#include "qnSocket.h"
#include "tcpApi.h"
#include "udpApi.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using qndbtest::FramePeer;
using qndbtest::Frame;
using qndbtest::intFrame;
using qndbtest::PeerConn;
using qndbtest::UdpPeer;

namespace {

using Clock = std::chrono::steady_clock;

const char* kHost = "127.0.0.1";
const int kTimeoutMs = 1000;  // the time-out of every wait under test
// Ten signals within the time-out: a wait that started its time-out afresh
// after each never ends, and even a busy machine brings two of them.
const int kStormEveryMs = 100;
// A time-out may end this much late: a busy machine delays a wake-up, but
// not by four time-outs.
const int kSlackMs = 4 * kTimeoutMs;
const int kWatchdogMs = 20000;  // a case still blocked then has failed

std::atomic<int> g_signals{0};

void onAlarm(int)
{
    g_signals.fetch_add(1, std::memory_order_relaxed);
}

long long msSince(Clock::time_point t0)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

// What a case reports from its child process.
struct Outcome {
    int rc = INT_MIN;     // the operation's result
    long long ms = -1;    // how long it took
    int signals = 0;      // signals that arrived meanwhile
    bool blocked = false; // still blocked when the watchdog ended it
};

// Sends SIGALRM to one thread every kStormEveryMs until destroyed.
class SignalStorm {
public:
    explicit SignalStorm(pthread_t target) : target_(target), stop_(false)
    {
        thread_ = std::thread([this] {
            while (!stop_.load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(kStormEveryMs));
                if (!stop_.load())
                    pthread_kill(target_, SIGALRM);
            }
        });
    }
    ~SignalStorm()
    {
        stop_.store(true);
        thread_.join();
    }

private:
    pthread_t target_;
    std::atomic<bool> stop_;
    std::thread thread_;
};

// Runs `prepare` and then `op` in a child process; only `op` runs under the
// signal storm. prepare returns false when the setup failed.
Outcome runUnderStorm(const std::function<bool()>& prepare, const std::function<int()>& op)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return Outcome();
    const pid_t pid = ::fork();
    if (pid < 0)
        return Outcome();
    if (pid == 0) {
        ::close(fds[0]);
        struct sigaction sa;
        std::memset(&sa, 0, sizeof(sa));
        sa.sa_handler = onAlarm;
        sa.sa_flags = SA_RESTART;
        sigemptyset(&sa.sa_mask);
        ::sigaction(SIGALRM, &sa, nullptr);
        Outcome o;
        if (prepare()) {
            SignalStorm storm(pthread_self());
            const int before = g_signals.load();
            const Clock::time_point t0 = Clock::now();
            o.rc = op();
            o.ms = msSince(t0);
            o.signals = g_signals.load() - before;
        }
        ssize_t w;
        do {
            w = ::write(fds[1], &o, sizeof(o));
        } while (w < 0 && errno == EINTR);
        ::_exit(0);
    }
    ::close(fds[1]);
    Outcome o;
    pollfd p{fds[0], POLLIN, 0};
    if (::poll(&p, 1, kWatchdogMs) == 1 && ::read(fds[0], &o, sizeof(o)) == static_cast<ssize_t>(sizeof(o))) {
        ::waitpid(pid, nullptr, 0);
    } else {
        o.blocked = true;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    ::close(fds[0]);
    return o;
}

// ---- the peers and clients of the cases (built in the child) -------------

// A greeting TCP peer that reads the request and never answers.
struct TcpSilentReply {
    std::unique_ptr<FramePeer> peer;
    qndb::CTcpAPI client;
    bool prepare()
    {
        peer.reset(new FramePeer);
        peer->serve([](PeerConn& c, int) {
            c.greet(1);
            c.waitClosed(20000);
        });
        if (!peer->ok() || client.connect(kHost, peer->port()) != 1)
            return false;
        client.setRecvOverTm(kTimeoutMs);  // after the greeting
        return true;
    }
    int op() { return client.systemTime(); }
};

// A TCP peer that accepts and never greets.
struct TcpNoGreeting {
    std::unique_ptr<FramePeer> peer;
    qndb::CTcpAPI client;
    bool prepare()
    {
        peer.reset(new FramePeer);
        peer->serve([](PeerConn& c, int) { c.waitClosed(20000); });
        client.setRecvOverTm(kTimeoutMs);
        return peer->ok();
    }
    int op() { return client.connect(kHost, peer->port()); }
};

// A TCP peer that never reads: a large send cannot finish.
struct TcpStalledSend {
    CTcpServer server;
    CTcpSocket client;
    std::unique_ptr<CTcpSocket> conn;
    std::vector<char> data = std::vector<char>(64 * 1024 * 1024, 'x');
    bool prepare()
    {
        std::string h;
        int port = 0;
        if (!server.open(kHost, 0, 5) || server.getSockName(h, port) != 1 ||
            client.connect(kHost, port, false) != 1)
            return false;
        conn.reset(server.accept());
        return conn != nullptr && client.setSendOverTm(kTimeoutMs) == 1;
    }
    int op() { return client.send(data.data(), static_cast<int>(data.size())); }
};

// A UDP peer that answers once the storm has cut the client's wait short
// twice.
struct UdpLateReply {
    UdpPeer peer;
    qndb::CUdpAPI client;
    std::thread script;
    ~UdpLateReply()
    {
        if (script.joinable())
            script.join();
    }
    bool prepare()
    {
        if (!peer.ok() || client.connect(kHost, peer.port()) != 1)
            return false;
        client.setRecvOverTm(kSlackMs);  // the reply comes well within
        script = std::thread([this] {
            Frame f;
            if (!peer.readFrame(f))
                return;
            // The request came: the client waits from now on.
            const int seen = g_signals.load();
            const Clock::time_point t0 = Clock::now();
            while (g_signals.load() < seen + 2 && msSince(t0) < kWatchdogMs)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            peer.reply(intFrame(f.cmd, 4242));
        });
        return true;
    }
    int op() { return client.systemTime(); }
};

// A UDP server socket that nothing is sent to.
struct UdpServerSilence {
    CUdpServer server;
    char buf[256];
    bool prepare() { return server.openP2P(kHost, 0) == 1 && server.setRecvOverTm(kTimeoutMs) == 1; }
    int op() { return server.recvfrom(buf, sizeof(buf)); }
};

// A listening socket that nobody connects to.
struct TcpServerAccept {
    CTcpServer server;
    bool prepare() { return server.open(kHost, 0, 5) && server.setRecvOverTm(kTimeoutMs) == 1; }
    int op()
    {
        std::unique_ptr<CTcpSocket> conn(server.accept());
        return conn ? 1 : 0;
    }
};

// A CAN socket with no traffic; a datagram socket pair stands in for the
// CAN descriptor (each record one 16-byte frame, as on a raw CAN socket).
struct CanSilentBus {
    CSocketCan can;
    int peer = -1;
    ~CanSilentBus()
    {
        if (peer >= 0)
            ::close(peer);
    }
    bool prepare()
    {
        int sv[2] = {-1, -1};
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv) != 0)
            return false;
        can.owner()->fd = sv[0];  // closed by the object
        peer = sv[1];
        return can.setRecvOverTm(kTimeoutMs) == 1;
    }
    int op()
    {
        char buf[8];
        return can.recv(buf, sizeof(buf));
    }
};

// A listener whose backlog is full: a further connect is never answered.
struct FullBacklog {
    int listenFd = -1;
    std::vector<int> fillers;
    CTcpSocket client;
    ~FullBacklog()
    {
        for (int fd : fillers)
            ::close(fd);
        if (listenFd >= 0)
            ::close(listenFd);
    }
    bool prepare()
    {
        listenFd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa;
        std::memset(&sa, 0, sizeof(sa));
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof(sa);
        if (listenFd < 0 || ::bind(listenFd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0 ||
            ::listen(listenFd, 0) != 0 ||
            ::getsockname(listenFd, reinterpret_cast<sockaddr*>(&sa), &size) != 0)
            return false;
        // Connect without accepting until a connect stays unanswered.
        for (int i = 0; i < 64; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            fillers.push_back(fd);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) == 0)
                continue;
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, 300) == 0) {
                port = ntohs(sa.sin_port);
                return client.setSendOverTm(kTimeoutMs) == 1;
            }
        }
        return false;
    }
    int op() { return client.connect(kHost, port, false); }
    int port = 0;
};

template <class Case>
Outcome runCase()
{
    std::unique_ptr<Case> c;
    return runUnderStorm(
        [&] {
            c.reset(new Case);
            return c->prepare();
        },
        [&] { return c->op(); });
}

struct StormCase {
    const char* name;
    Outcome (*run)();
    int expected;   // the reply, or the time-out result
    bool timesOut;  // the result comes at the time-out
};

void PrintTo(const StormCase& c, std::ostream* os) { *os << c.name; }

const StormCase kStormCases[] = {
    {"TcpSilentReply", runCase<TcpSilentReply>, 0, true},
    {"TcpGreetingNeverCame", runCase<TcpNoGreeting>, 0, true},
    {"TcpSendToStalledPeer", runCase<TcpStalledSend>, -1, true},
    {"UdpReplyAfterSignals", runCase<UdpLateReply>, 4242, false},
    {"UdpServerRecvfrom", runCase<UdpServerSilence>, 0, true},
    {"ConnectToFullBacklog", runCase<FullBacklog>, 0, true},
    {"TcpServerAccept", runCase<TcpServerAccept>, 0, true},
    {"CanRecvOnSilentBus", runCase<CanSilentBus>, 0, true},
};

class SignalStormTest : public testing::TestWithParam<StormCase> {};

TEST_P(SignalStormTest, ReplyOrTimeOutWithinTheTimeOut)
{
    const StormCase c = GetParam();
    const Outcome o = c.run();
    ASSERT_FALSE(o.blocked) << "still blocked after " << kWatchdogMs << " ms";
    ASSERT_NE(INT_MIN, o.rc) << "the case could not be set up";
    EXPECT_EQ(c.expected, o.rc);
    EXPECT_LE(o.ms, kTimeoutMs + kSlackMs);
    if (c.timesOut) {
        EXPECT_GE(o.ms, kTimeoutMs - 50) << "ended before its time-out";
    }
    EXPECT_GE(o.signals, 2) << "the storm did not reach the wait";
}

INSTANTIATE_TEST_SUITE_P(Waits, SignalStormTest, testing::ValuesIn(kStormCases),
                         [](const testing::TestParamInfo<StormCase>& i) { return i.param.name; });

}  // namespace
