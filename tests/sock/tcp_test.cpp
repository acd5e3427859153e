// TCP client and server sockets over 127.0.0.1.
#include "sockUtil.h"

#include <arpa/inet.h>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace socktest;

namespace {

struct BindCase {
    const char* name;
    const char* host;
    int port;
    bool ok;
    const char* bound;  // address the socket is bound to
};

const BindCase kBindCases[] = {
    {"Empty", "", 0, true, "0.0.0.0"},
    {"Loopback", "127.0.0.1", 0, true, "0.0.0.0"},
    {"Any", "0.0.0.0", 0, true, "0.0.0.0"},
    {"NotAnAddress", "not-an-ip", 0, false, ""},
    {"PortTooLarge", "127.0.0.1", 70000, false, ""},
    {"NegativePort", "127.0.0.1", -1, false, ""},
};

std::string caseName(const testing::TestParamInfo<BindCase>& i) { return i.param.name; }

class TcpBind : public testing::TestWithParam<BindCase> {};

TEST_P(TcpBind, ServerOpen)
{
    const BindCase c = GetParam();
    CTcpServer server;
    ASSERT_EQ(c.ok, server.open(c.host, c.port, 5));
    EXPECT_EQ(c.ok, server.isOpen());
    if (c.ok) {
        EXPECT_EQ(c.bound, localHost(server));
        EXPECT_GT(localPort(server), 0);
    }
}

TEST_P(TcpBind, SocketBind)
{
    const BindCase c = GetParam();
    CTcpSocket s;
    // bind reports 1 or 0, where the server's open reports a bool.
    ASSERT_EQ(c.ok ? 1 : 0, s.bind(c.host, c.port));
    if (c.ok) {
        EXPECT_EQ(c.bound, localHost(s));
    }
}

INSTANTIATE_TEST_SUITE_P(Hosts, TcpBind, testing::ValuesIn(kBindCases), caseName);

// SIGPIPE is reset to its default first, so the later check shows that building the pair set it to
// ignored.
TEST(Tcp, OptionsOfOpenedAndAcceptedSockets)
{
    ::signal(SIGPIPE, SIG_DFL);
    TcpPair p;
    ASSERT_TRUE(p.make());
    struct sigaction sa;
    ASSERT_EQ(0, ::sigaction(SIGPIPE, nullptr, &sa));
    EXPECT_EQ(SIG_IGN, sa.sa_handler);

    EXPECT_NE(0, intOption<int>(p.server, IPPROTO_TCP, TCP_NODELAY));
    EXPECT_NE(0, intOption<int>(p.server, SOL_SOCKET, SO_REUSEADDR));
    for (CAbstractSocket* s : {static_cast<CAbstractSocket*>(&p.client),
                               static_cast<CAbstractSocket*>(p.conn.get())}) {
        EXPECT_NE(0, intOption<int>(*s, IPPROTO_TCP, TCP_NODELAY));
        EXPECT_NE(0, intOption<int>(*s, SOL_SOCKET, SO_REUSEADDR));
        // Linger on with a zero time makes close reset the connection instead of closing it
        // gracefully; later tests rely on that reset.
        const linger lg = intOption<linger>(*s, SOL_SOCKET, SO_LINGER);
        EXPECT_EQ(1, lg.l_onoff);
        EXPECT_EQ(0, lg.l_linger);
    }
}

// A zero timeval means no time-out: a fresh socket blocks without limit.
TEST(Tcp, DefaultTimeOutsAreNone)
{
    CTcpSocket s;
    for (int opt : {SO_RCVTIMEO, SO_SNDTIMEO}) {
        const timeval tv = intOption<timeval>(s, SOL_SOCKET, opt);
        EXPECT_EQ(0, tv.tv_sec);
        EXPECT_EQ(0, tv.tv_usec);
    }
}

struct TimeOutCase {
    const char* name;
    bool recv;  // setRecvOverTm, else setSendOverTm
    bool open;
    int ms;
    int result;
    long sec;
    long usec;
    const char* printed;
};

class TcpTimeOutSetter : public testing::TestWithParam<TimeOutCase> {};

TEST_P(TcpTimeOutSetter, SetsOptionAndPrints)
{
    const TimeOutCase c = GetParam();
    CTcpSocket s;
    if (!c.open)
        s.close();
    testing::internal::CaptureStdout();
    const int r = c.recv ? s.setRecvOverTm(c.ms) : s.setSendOverTm(c.ms);
    EXPECT_EQ(c.printed, testing::internal::GetCapturedStdout());
    EXPECT_EQ(c.result, r);
    if (c.open) {
        const timeval tv = intOption<timeval>(s, SOL_SOCKET, c.recv ? SO_RCVTIMEO : SO_SNDTIMEO);
        EXPECT_EQ(c.sec, tv.tv_sec);
        EXPECT_EQ(c.usec, tv.tv_usec);
    }
}

// 1500 ms gives 1 s and 500000 us (1500 / 1000 and 1500 % 1000 * 1000). Only the receive setter
// prints, and only for a value it accepts. A negative value or a closed socket returns 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, TcpTimeOutSetter,
    testing::Values(TimeOutCase{"Recv1500", true, true, 1500, 1, 1, 500000, "setRecvOverTm:0, 1500\n"},
                    TimeOutCase{"Recv0", true, true, 0, 1, 0, 0, "setRecvOverTm:0, 0\n"},
                    TimeOutCase{"Send300", false, true, 300, 1, 0, 300000, ""},
                    TimeOutCase{"RecvNegative", true, true, -1500, 0, 0, 0, ""},
                    TimeOutCase{"RecvClosed", true, false, 1500, 0, 0, 0, ""},
                    TimeOutCase{"SendClosed", false, false, 1500, 0, 0, 0, ""}),
    [](const testing::TestParamInfo<TimeOutCase>& i) { return i.param.name; });

TEST(Tcp, ConnectSendRecvAndNames)
{
    TcpPair p;
    ASSERT_TRUE(p.make());
    // A connect on a socket that is already connected still reports 1.
    EXPECT_EQ(1, p.client.connect("127.0.0.1", p.port, false));  // already connected

    char buf[16] = {0};
    EXPECT_EQ(5, p.client.send("hello", 5));
    EXPECT_EQ(5, p.conn->recv(buf, sizeof(buf)));
    EXPECT_EQ(0, std::memcmp(buf, "hello", 5));
    EXPECT_EQ(2, p.conn->send("ok", 2));
    EXPECT_EQ(2, p.client.recv(buf, sizeof(buf)));
    EXPECT_EQ(0, std::memcmp(buf, "ok", 2));

    std::string host, peerHost;
    int port = 0, peerPort = 0;
    ASSERT_EQ(1, p.client.getPeerName(host, port));
    EXPECT_EQ("127.0.0.1", host);
    EXPECT_EQ(p.port, port);
    // The client's own name must be the name the accepted side sees as its peer.
    ASSERT_EQ(1, p.client.getSockName(host, port));
    ASSERT_EQ(1, p.conn->getPeerName(peerHost, peerPort));
    EXPECT_EQ(host, peerHost);
    EXPECT_EQ(port, peerPort);
}

// A receive time-out yields 0, not -1, and must not end before the 200 ms.
TEST(Tcp, RecvTimesOutWithZero)
{
    TcpPair p;
    ASSERT_TRUE(p.make());
    ASSERT_EQ(1, p.client.setRecvOverTm(200));
    char buf[8];
    const auto t0 = Clock::now();
    EXPECT_EQ(0, p.client.recv(buf, sizeof(buf)));
    EXPECT_GE(msSince(t0), 200) << "ended before its time-out";
    EXPECT_LT(msSince(t0), 10000);
}

TEST(Tcp, DataBeforePeerCloseArrivesThenMinusOne)
{
    TcpPair p;
    ASSERT_TRUE(p.make());
    ASSERT_EQ(3, p.conn->send("bye", 3));
    p.conn->close();
    EXPECT_FALSE(p.conn->isOpen());
    p.client.setRecvOverTm(5000);
    char buf[8] = {0};
    EXPECT_EQ(3, p.client.recv(buf, sizeof(buf)));
    EXPECT_EQ(0, std::memcmp(buf, "bye", 3));
    // Once the buffered bytes are read, the peer's close shows as -1, which keeps it apart from
    // the 0 of a time-out.
    EXPECT_EQ(-1, p.client.recv(buf, sizeof(buf)));
}

TEST(Tcp, RecvAndSendEdgeArguments)
{
    TcpPair p;
    ASSERT_TRUE(p.make());
    char buf[4];
    // A zero length reads nothing and returns 0; a negative length or a null buffer fails with -1,
    // and so does any call after close.
    EXPECT_EQ(0, p.client.recv(buf, 0));  // nothing asked, nothing read
    EXPECT_EQ(-1, p.client.recv(buf, -1));
    EXPECT_EQ(-1, p.client.recv(nullptr, 4));
    EXPECT_EQ(-1, p.client.send(nullptr, 4));
    EXPECT_EQ(-1, p.client.send(buf, -1));
    p.client.close();
    EXPECT_EQ(-1, p.client.recv(buf, sizeof(buf)));
    EXPECT_EQ(-1, p.client.send("x", 1));
}

struct ConnectFailCase {
    const char* name;
    const char* host;
    // -2 is a marker only: the test swaps in the port of a server that has just closed.
    int port;  // -2: a port where nothing listens
};

class TcpConnectFails : public testing::TestWithParam<ConnectFailCase> {};

TEST_P(TcpConnectFails, MinusOneThenConnectsAgain)
{
    const ConnectFailCase c = GetParam();
    int port = c.port;
    // The server closes when this block ends, so its system-chosen port refuses connections
    // afterwards.
    if (port == -2) {
        CTcpServer gone;
        ASSERT_TRUE(gone.open("127.0.0.1", 0, 1));
        port = localPort(gone);
    }  // closed: the port refuses connections now
    CTcpSocket s;
    EXPECT_EQ(-1, s.connect(c.host, port, false));

    // After a failed connect, the same object must still be able to connect and carry data.
    CTcpServer server;
    ASSERT_TRUE(server.open("127.0.0.1", 0, 5));
    ASSERT_EQ(1, s.connect("127.0.0.1", localPort(server), false));
    std::unique_ptr<CTcpSocket> conn(server.accept());
    ASSERT_NE(nullptr, conn);
    EXPECT_EQ(1, s.send("x", 1));
    char b = 0;
    EXPECT_EQ(1, conn->recv(&b, 1));
}

INSTANTIATE_TEST_SUITE_P(Cases, TcpConnectFails,
                         testing::Values(ConnectFailCase{"Refused", "127.0.0.1", -2},
                                         ConnectFailCase{"BadAddress", "999.1.1.1", 80},
                                         ConnectFailCase{"EmptyHost", "", 80},
                                         ConnectFailCase{"PortTooLarge", "127.0.0.1", 65536},
                                         ConnectFailCase{"NegativePort", "127.0.0.1", -1}),
                         [](const testing::TestParamInfo<ConnectFailCase>& i) { return i.param.name; });

TEST(Tcp, RefusedConnectClosesTheDescriptor)
{
    CTcpServer gone;
    ASSERT_TRUE(gone.open("127.0.0.1", 0, 1));
    const int port = localPort(gone);
    gone.close();
    CTcpSocket s;
    // A refused connect leaves the object with no descriptor: it is neither open nor valid.
    EXPECT_EQ(-1, s.connect("127.0.0.1", port, false));
    EXPECT_FALSE(s.isOpen());
    EXPECT_FALSE(s.isValid());
}

TEST(Tcp, CloseThenConnectAgain)
{
    TcpPair p;
    ASSERT_TRUE(p.make());
    p.client.close();
    EXPECT_FALSE(p.client.isOpen());
    EXPECT_FALSE(p.client.isValid());
    // A second close on a closed socket must do nothing, and connect afterwards opens a new
    // descriptor.
    p.client.close();  // closed: nothing happens
    ASSERT_EQ(1, p.client.connect("127.0.0.1", p.port, false));
    EXPECT_TRUE(p.client.isOpen());
    std::unique_ptr<CTcpSocket> conn(p.server.accept());
    ASSERT_NE(nullptr, conn);
    EXPECT_EQ(4, p.client.send("again", 4));
    char buf[8];
    EXPECT_EQ(4, conn->recv(buf, sizeof(buf)));
}

TEST(Tcp, TimeOutsCarryToADescriptorOpenedByConnect)
{
    CTcpServer server;
    ASSERT_TRUE(server.open("127.0.0.1", 0, 5));
    CTcpSocket s;
    ASSERT_EQ(1, s.setSendOverTm(300));
    s.close();
    // The call returns 0 because there is no descriptor, yet the value is kept. connect then
    // applies both time-outs to its new descriptor: 300 ms becomes 0 s 300000 us.
    EXPECT_EQ(0, s.setRecvOverTm(1500)) << "no descriptor now, but remembered";
    ASSERT_EQ(1, s.connect("127.0.0.1", localPort(server), false));
    const timeval snd = intOption<timeval>(s, SOL_SOCKET, SO_SNDTIMEO);
    EXPECT_EQ(0, snd.tv_sec);
    EXPECT_EQ(300000, snd.tv_usec);
    const timeval rcv = intOption<timeval>(s, SOL_SOCKET, SO_RCVTIMEO);
    EXPECT_EQ(1, rcv.tv_sec);
    EXPECT_EQ(500000, rcv.tv_usec);
}

TEST(Tcp, ConnectAfterThePeerResetOpensAFreshConnection)
{
    TcpPair p;
    ASSERT_TRUE(p.make());
    // The zero-linger close resets the connection. The loop polls getPeerName every 1 ms for about
    // 5 s until the client sees it is no longer connected.
    p.conn->close();  // no linger: the client's connection is reset
    std::string host;
    int port = 0;
    for (int i = 0; i < 5000 && p.client.getPeerName(host, port) == 1; ++i)
        ::usleep(1000);
    ASSERT_EQ(0, p.client.getPeerName(host, port)) << "the reset has arrived";
    ASSERT_EQ(1, p.client.connect("127.0.0.1", p.port, false));
    ASSERT_EQ(1, p.server.isReadable(5000)) << "a new connection waits to be accepted";
    std::unique_ptr<CTcpSocket> conn(p.server.accept());
    ASSERT_NE(nullptr, conn);
    EXPECT_EQ(2, p.client.send("re", 2));
    char buf[4];
    conn->setRecvOverTm(5000);
    EXPECT_EQ(2, conn->recv(buf, sizeof(buf)));
}

TEST(Tcp, AsyncConnectOnFreshDescriptor)
{
    CTcpServer server;
    ASSERT_TRUE(server.open("127.0.0.1", 0, 5));
    CTcpSocket s;
    s.close();
    // On a closed object an async connect opens a non-blocking descriptor, so it may still be in
    // progress (0) or already done (1).
    const int r = s.connect("127.0.0.1", localPort(server), true);
    EXPECT_TRUE(r == 0 || r == 1) << r;
    EXPECT_NE(0, ::fcntl(s.owner()->fd, F_GETFL) & O_NONBLOCK);
    EXPECT_EQ(1, s.isWritable(5000));
    std::unique_ptr<CTcpSocket> conn(server.accept());
    EXPECT_NE(nullptr, conn);
}

TEST(Tcp, AsyncFlagKeepsModeOfOpenDescriptor)
{
    CTcpServer server;
    ASSERT_TRUE(server.open("127.0.0.1", 0, 5));
    CTcpSocket s;  // opened by the constructor
    // A descriptor opened by the constructor keeps its blocking mode despite the async flag.
    EXPECT_EQ(1, s.connect("127.0.0.1", localPort(server), true));
    EXPECT_EQ(0, ::fcntl(s.owner()->fd, F_GETFL) & O_NONBLOCK);
}

// Fills a buffer with a pattern that shows lost or reordered bytes.
std::vector<char> pattern(size_t n)
{
    std::vector<char> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<char>((i * 131) ^ (i >> 13));
    return v;
}

class TcpLargeSend : public testing::TestWithParam<bool> {};

TEST_P(TcpLargeSend, EveryByteArrives)
{
    TcpPair p;
    ASSERT_TRUE(p.make());
    if (GetParam()) {
        ASSERT_EQ(1, p.client.setAsyncMode());
    }
    const std::vector<char> data = pattern(16 * 1024 * 1024);
    std::vector<char> got;
    std::thread reader([&] {
        std::vector<char> buf(65536);
        // The reader ends on 0 (5 s without data) or -1, so a short transfer cannot hang the test.
        p.conn->setRecvOverTm(5000);
        while (got.size() < data.size()) {
            const int n = p.conn->recv(buf.data(), static_cast<int>(buf.size()));
            if (n <= 0)
                break;
            got.insert(got.end(), buf.begin(), buf.begin() + n);
        }
    });
    // A non-blocking send takes what fits and returns; the rest follows once
    // the socket is writable again.
    size_t sent = 0;
    while (sent < data.size()) {
        const int n = p.client.send(data.data() + sent, static_cast<int>(data.size() - sent));
        // In blocking mode 0 means failure; in non-blocking mode 0 only means nothing fit, so the
        // loop waits until the socket is writable.
        if (n < 0 || (n == 0 && !GetParam()))
            break;
        sent += static_cast<size_t>(n);
        if (sent < data.size()) {
            ASSERT_TRUE(GetParam()) << "a blocking send returned early";
            ASSERT_EQ(1, p.client.isWritable(5000));
        }
    }
    EXPECT_EQ(data.size(), sent);
    reader.join();
    EXPECT_TRUE(got == data);
}

INSTANTIATE_TEST_SUITE_P(Modes, TcpLargeSend, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& i) {
                             return i.param ? "NonBlocking" : "Blocking";
                         });

// A blocking send to a peer that never reads cannot finish and must not
// pass for complete.
TEST(Tcp, BlockingSendToAStalledPeerReportsFailure)
{
    TcpPair p;
    ASSERT_TRUE(p.make());
    ASSERT_EQ(1, p.client.setSendOverTm(200));
    // 64 MiB is far more than the socket buffers hold while the peer never reads. The send must
    // report -1 at its 200 ms time-out, not the partial count.
    const std::vector<char> data(64 * 1024 * 1024, 'x');
    const auto t0 = Clock::now();
    EXPECT_EQ(-1, p.client.send(data.data(), static_cast<int>(data.size())));
    EXPECT_LT(msSince(t0), 10000);
}

struct StalledSendCase {
    const char* name;
    int sendOverTm;  // -1: none set
    bool full;       // the socket's buffers are already full
};

void PrintTo(const StalledSendCase& c, std::ostream* os) { *os << c.name; }

class TcpNonBlockingStalledSend : public testing::TestWithParam<StalledSendCase> {};

// Bytes the socket has sent that the peer has not acknowledged yet; -1 when
// the kernel cannot tell.
int unacknowledged(CAbstractSocket& s)
{
    int queued = 0;
    int unsent = 0;
    // SIOCOUTQ counts every byte still queued and SIOCOUTQNSD the ones not yet sent, so the
    // difference is bytes sent but not yet acknowledged.
    if (::ioctl(s.owner()->fd, SIOCOUTQ, &queued) != 0 || ::ioctl(s.owner()->fd, SIOCOUTQNSD, &unsent) != 0)
        return -1;
    return queued - unsent;
}

// Sends on a non-blocking socket to a peer that never reads until nothing
// can free room any more: every byte that went out is acknowledged and a
// send still takes none. Until then an acknowledgement may still come (the
// peer delays the one for the tail of a burst by 40 ms or more) and free
// room. False on a failed send, or when that state is not reached in time.
bool fillUntilNothingFreesRoom(CTcpSocket& s, const std::vector<char>& data)
{
    const auto end = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < end) {
        // The sample is taken before the send: when everything was already acknowledged and the
        // send still takes 0, no later acknowledgement can free room.
        const bool allAcknowledged = unacknowledged(s) == 0;
        const int n = s.send(data.data(), static_cast<int>(data.size()));
        if (n < 0)
            return false;
        if (n == 0 && allAcknowledged)
            return true;
        // The 5 ms pause lets a delayed acknowledgement arrive before the next try.
        if (n == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// A non-blocking send to a peer that never reads never waits: it returns the
// bytes that went out, or 0 when none could.
TEST_P(TcpNonBlockingStalledSend, ReturnsWhatWentOutAtOnce)
{
    const StalledSendCase c = GetParam();
    TcpPair p;
    ASSERT_TRUE(p.make());
    ASSERT_EQ(1, p.client.setAsyncMode());
    if (c.sendOverTm >= 0) {
        ASSERT_EQ(1, p.client.setSendOverTm(c.sendOverTm));
    }
    const std::vector<char> data(16 * 1024 * 1024, 'x');
    const int size = static_cast<int>(data.size());
    if (c.full) {
        // The first non-blocking send must take some but not all of the 16 MiB. Filling then goes
        // on until no room can free up.
        const int n = p.client.send(data.data(), size);
        ASSERT_GT(n, 0);
        ASSERT_LT(n, size);
        ASSERT_TRUE(fillUntilNothingFreesRoom(p.client, data));
    }
    // Run aside: should the send wait, resetting the peer ends the wait.
    std::promise<int> result;
    std::future<int> done = result.get_future();
    // The send runs on its own thread, so a wait can be seen after 5 s and not hang the test.
    std::thread sender([&] { result.set_value(p.client.send(data.data(), size)); });
    const bool returned = done.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    if (!returned) {
        // A zero-linger close resets the connection, which ends a send blocked on it, so the
        // thread can be joined.
        linger lg{1, 0};
        ::setsockopt(p.conn->owner()->fd, SOL_SOCKET, SO_LINGER, &lg, sizeof(lg));
        p.conn->close();
    }
    sender.join();
    ASSERT_TRUE(returned) << "the non-blocking send waited";
    const int n = done.get();
    // With full buffers nothing goes out (0); otherwise only part of the data leaves, whatever
    // send time-out is set.
    if (c.full) {
        EXPECT_EQ(0, n);
    } else {
        EXPECT_GT(n, 0);
        EXPECT_LT(n, size);
    }
}

const StalledSendCase kStalledSendCases[] = {
    {"NoSendTimeout", -1, false},
    {"WithSendTimeout", 300, false},
    {"BuffersFull", -1, true},
};

INSTANTIATE_TEST_SUITE_P(Peers, TcpNonBlockingStalledSend, testing::ValuesIn(kStalledSendCases),
                         [](const testing::TestParamInfo<StalledSendCase>& i) { return i.param.name; });

TEST(Tcp, ReadableWritableAndSelect)
{
    TcpPair p;
    ASSERT_TRUE(p.make());
    int r = -1, w = -1, e = -1;
    EXPECT_EQ(0, p.client.isReadable(50));
    // A zero time-out polls once; the result counts the flags set, here only writable.
    EXPECT_EQ(1, p.client.select(0, r, w, e));
    EXPECT_EQ(0, r);
    EXPECT_EQ(1, w);
    EXPECT_EQ(0, e);
    EXPECT_EQ(1, p.client.isWritable(1000));

    ASSERT_EQ(1, p.conn->send("z", 1));
    EXPECT_EQ(1, p.client.isReadable(5000));
    EXPECT_EQ(2, p.client.select(1000, r, w, e));
    EXPECT_EQ(1, r);
    EXPECT_EQ(1, w);
    EXPECT_EQ(0, e);
    // A negative time-out fails with -1, and so does every readiness call once the socket is
    // closed.
    EXPECT_EQ(-1, p.client.select(-1, r, w, e));

    p.client.close();
    EXPECT_EQ(-1, p.client.isReadable(10));
    EXPECT_EQ(-1, p.client.isWritable(10));
    EXPECT_EQ(-1, p.client.select(10, r, w, e));
}

TEST(Tcp, SetSocketAdoptsAndClosesTheOldDescriptor)
{
    CTcpServer server;
    ASSERT_TRUE(server.open("127.0.0.1", 0, 5));
    const int raw = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GT(raw, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(localPort(server)));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, ::connect(raw, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)));

    CTcpSocket s;
    // The descriptor the constructor opened is kept here, so the test can check afterwards that
    // setSocket closed it.
    const int old = s.owner()->fd;
    SocketOwner owner;
    owner.fd = raw;
    s.setSocket(owner);
    // fcntl on a closed descriptor fails with -1.
    EXPECT_EQ(-1, ::fcntl(old, F_GETFD));  // the previous descriptor is closed
    EXPECT_EQ(raw, s.owner()->fd);
    EXPECT_TRUE(s.isOpen());
    // Adopting the descriptor also sets linger on it.
    EXPECT_EQ(1, intOption<linger>(s, SOL_SOCKET, SO_LINGER).l_onoff);
    std::unique_ptr<CTcpSocket> conn(server.accept());
    ASSERT_NE(nullptr, conn);
    EXPECT_EQ(2, s.send("hi", 2));
    char buf[4];
    EXPECT_EQ(2, conn->recv(buf, sizeof(buf)));
}

TEST(TcpServer, AcceptWithoutListeningSocketIsNull)
{
    CTcpServer server;
    // Without a listening descriptor, accept returns null: both before open and after close.
    EXPECT_EQ(nullptr, server.accept());
    ASSERT_TRUE(server.open("127.0.0.1", 0, 1));
    server.close();
    EXPECT_FALSE(server.isOpen());
    EXPECT_EQ(nullptr, server.accept());
}

}  // namespace
