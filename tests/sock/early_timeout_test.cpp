// The kernel's own socket time-outs count in ticks and can end a blocking
// call a little before the monotonic clock has reached the time-out. Each
// blocking socket call of the library is made here to end at once, as such
// a kernel time-out would (EAGAIN; EINPROGRESS for a connect, whose
// connection goes on): a wait must still last its whole time-out, and a call
// whose socket is ready must still do its work.
//
// The program replaces the C library's socket calls: one that is told to end
// early does so once, on the calling thread, when it would block.
#include "realFunction.h"
#include "sockUtil.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>

namespace {

// The call that ends early, once, on this thread (null: none), and how many
// calls did.
thread_local const char* t_endEarly = nullptr;
thread_local int t_endedEarly = 0;

// Whether this call of `fn` ends early: it is the one told to and it would
// block (a blocking descriptor, no MSG_DONTWAIT).
bool endsEarly(const char* fn, int fd, int flags)
{
    if (t_endEarly == nullptr || std::strcmp(t_endEarly, fn) != 0 || (flags & MSG_DONTWAIT) != 0)
        return false;
    const int fl = ::fcntl(fd, F_GETFL, 0);
    if (fl == -1 || (fl & O_NONBLOCK) != 0)
        return false;
    t_endEarly = nullptr;
    ++t_endedEarly;
    return true;
}

}  // namespace

extern "C" {

ssize_t recv(int fd, void* buf, size_t n, int flags)
{
    REAL(recv);
    if (endsEarly("recv", fd, flags)) {
        errno = EAGAIN;
        return -1;
    }
    return real(fd, buf, n, flags);
}

ssize_t recvfrom(int fd, void* buf, size_t n, int flags, sockaddr* from, socklen_t* len)
{
    REAL(recvfrom);
    if (endsEarly("recvfrom", fd, flags)) {
        errno = EAGAIN;
        return -1;
    }
    return real(fd, buf, n, flags, from, len);
}

ssize_t send(int fd, const void* buf, size_t n, int flags)
{
    REAL(send);
    if (endsEarly("send", fd, flags)) {
        errno = EAGAIN;
        return -1;
    }
    return real(fd, buf, n, flags);
}

ssize_t sendto(int fd, const void* buf, size_t n, int flags, const sockaddr* to, socklen_t len)
{
    REAL(sendto);
    if (endsEarly("sendto", fd, flags)) {
        errno = EAGAIN;
        return -1;
    }
    return real(fd, buf, n, flags, to, len);
}

int accept4(int fd, sockaddr* from, socklen_t* len, int flags)
{
    REAL(accept4);
    if (endsEarly("accept4", fd, 0)) {
        errno = EAGAIN;
        return -1;
    }
    return real(fd, from, len, flags);
}

int connect(int fd, const sockaddr* to, socklen_t len)
{
    REAL(connect);
    if (!endsEarly("connect", fd, 0))
        return real(fd, to, len);
    // The connection goes on, as after the kernel's time-out: it is started
    // without blocking.
    const int fl = ::fcntl(fd, F_GETFL, 0);
    ::fcntl(fd, F_SETFL, fl | O_NONBLOCK);
    const int rc = real(fd, to, len);
    const int e = errno;
    ::fcntl(fd, F_SETFL, fl);
    if (rc != 0 && e != EINPROGRESS) {
        errno = e;
        return rc;
    }
    errno = EINPROGRESS;
    return -1;
}

}  // extern "C"

namespace {

using namespace socktest;

const int kTimeOutMs = 100;

struct Case {
    const char* name;
    const char* endsEarly;  // the C library's call that the kernel's time-out ends early
    int expected;           // what the call gives
    bool waits;             // nothing comes: the call lasts its whole time-out
};

TEST(EarlyKernelTimeOut, EveryBlockingSocketCallKeepsItsTimeOut)
{
    TcpPair tcp;
    ASSERT_TRUE(tcp.make());
    ASSERT_EQ(1, tcp.client.setRecvOverTm(kTimeOutMs));
    ASSERT_EQ(1, tcp.client.setSendOverTm(kTimeOutMs));
    ASSERT_EQ(1, tcp.server.setRecvOverTm(kTimeOutMs));
    CUdpServer udpServer;
    ASSERT_EQ(1, udpServer.openP2P("127.0.0.1", 0));
    ASSERT_EQ(1, udpServer.setRecvOverTm(kTimeOutMs));
    const int udpPort = localPort(udpServer);
    CUdpClient udpClient;
    ASSERT_EQ(1, udpClient.connect("127.0.0.1", udpPort, false));
    ASSERT_EQ(1, udpClient.setSendOverTm(kTimeOutMs));
    std::unique_ptr<CTcpSocket> fresh;
    char buf[16];

    const struct {
        Case k;
        std::function<int()> call;
    } rows[] = {
        {{"CTcpSocket::recv, nothing comes", "recv", 0, true}, [&] { return tcp.client.recv(buf, sizeof buf); }},
        {{"CUdpServer::recvfrom, nothing comes", "recvfrom", 0, true},
         [&] { return udpServer.recvfrom(buf, sizeof buf); }},
        {{"CTcpServer::accept, nobody connects", "accept4", 0, true},
         [&] {
             std::unique_ptr<CTcpSocket> conn(tcp.server.accept());
             return conn ? 1 : 0;
         }},
        {{"CTcpSocket::send", "send", 4, false}, [&] { return tcp.client.send("data", 4); }},
        {{"CUdpClient::send", "send", 4, false}, [&] { return udpClient.send("data", 4); }},
        {{"CUdpClient::sendto", "sendto", 4, false},
         [&] { return udpClient.sendto("data", 4, "127.0.0.1", udpPort); }},
        {{"CTcpSocket::connect", "connect", 1, false},
         [&] {
             fresh.reset(new CTcpSocket);
             fresh->setSendOverTm(kTimeOutMs);
             return fresh->connect("127.0.0.1", tcp.port, false);
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.k.name);
        t_endedEarly = 0;
        const Clock::time_point t0 = Clock::now();
        t_endEarly = row.k.endsEarly;
        const int got = row.call();
        const long long ms = msSince(t0);
        t_endEarly = nullptr;
        ASSERT_EQ(1, t_endedEarly) << "the call did not end early";
        EXPECT_EQ(row.k.expected, got);
        if (row.k.waits) {
            EXPECT_GE(ms, kTimeOutMs) << "ended before its time-out";
        }
        EXPECT_LT(ms, 10000);
    }
    // What the sends sent arrived: the time-out ended early did not lose it.
    ASSERT_EQ(1, tcp.conn->isReadable(5000));
    EXPECT_EQ(4, tcp.conn->recv(buf, sizeof buf));
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(1, udpServer.isReadable(5000));
        EXPECT_EQ(4, udpServer.recvfrom(buf, sizeof buf));
    }
    delete tcp.server.accept();  // the connect's connection
}

}  // namespace
