// Linux implementation of the socket classes.
#include "qnSocket.h"
#include "qnUnwind.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/can.h>
#include <linux/can/raw.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

static_assert(sizeof(can_frame) == CSocketCan::FrameSize, "classic CAN frame of 16 bytes");
static_assert(offsetof(can_frame, data) == 8, "CAN data at byte 8");

namespace {

const int kTcpBufferBytes = 921600;
const int kOne = 1;

// What select() reports in its read, write and exception sets.
const short kReadSet = POLLIN | POLLRDNORM | POLLRDBAND | POLLHUP | POLLERR;
const short kWriteSet = POLLOUT | POLLWRNORM | POLLWRBAND | POLLERR;
const short kExceptSet = POLLPRI;

// Descriptor 0 counts as "no socket" here, so a socket given 0 is moved up
// (keeping close-on-exec).
int moveFromZero(int fd)
{
    if (fd != 0)
        return fd;
    const int moved = ::fcntl(0, F_DUPFD_CLOEXEC, 1);
    qndb::closeHeld(0);
    return moved;
}

// A new socket, closed on exec: a program started by the application must not
// keep its connections open.
int newSocket(int domain, int type, int protocol)
{
    return moveFromZero(::socket(domain, type | SOCK_CLOEXEC, protocol));
}

int setIntOption(int fd, int level, int name, int value)
{
    return ::setsockopt(fd, level, name, &value, sizeof(value));
}

int setTimeOption(int fd, int name, int ms)
{
    timeval tv;
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms % 1000) * 1000;
    return ::setsockopt(fd, SOL_SOCKET, name, &tv, sizeof(tv));
}

int setResetOnClose(int fd)
{
    linger lg;
    lg.l_onoff = 1;
    lg.l_linger = 0;
    return ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof(lg));
}

bool parseIp(const std::string& text, in_addr& addr)
{
    if (text.empty() || text.find('\0') != std::string::npos)
        return false;
    return ::inet_aton(text.c_str(), &addr) != 0;
}

// Address of host:port. With `local` set, "" and "127.0.0.1" stand for every
// local interface (as bind has always done). False for a bad address or port.
bool makeAddr(const std::string& host, int port, bool local, sockaddr_in& sa)
{
    if (port < 0 || port > 65535)
        return false;
    std::memset(&sa, 0, sizeof(sa));
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    if (local && (host.empty() || host == "127.0.0.1")) {
        sa.sin_addr.s_addr = htonl(INADDR_ANY);
        return true;
    }
    return parseIp(host, sa.sin_addr);
}

void addrToText(const sockaddr_in& sa, std::string& host, int& port)
{
    char text[INET_ADDRSTRLEN] = {0};
    if (::inet_ntop(AF_INET, &sa.sin_addr, text, sizeof(text)) == nullptr)
        text[0] = '\0';
    host = text;
    port = ntohs(sa.sin_port);
}

using Clock = std::chrono::steady_clock;

bool isNonBlocking(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL, 0);
    return flags != -1 && (flags & O_NONBLOCK) != 0;
}

bool wouldBlock(int e)
{
    return e == EAGAIN || e == EWOULDBLOCK;
}

// What is left of a wait of totalMs begun at start; -1 (no bound) for a
// negative total.
int remainingMs(Clock::time_point start, int totalMs)
{
    if (totalMs < 0)
        return -1;
    const long long spent =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    return spent >= totalMs ? 0 : static_cast<int>(totalMs - spent);
}

// One poll of at most totalMs counted from start. A signal does not end it:
// the poll is made again for the time that remains only.
int pollUntil(pollfd* fds, nfds_t count, Clock::time_point start, int totalMs)
{
    for (;;) {
        const int rc = ::poll(fds, count, remainingMs(start, totalMs));
        if (rc >= 0 || errno != EINTR)
            return rc;
    }
}

// The receive (send) time-out that the socket carries, in ms; -1 for none.
int optionTimeoutMs(int fd, int name)
{
    timeval tv{0, 0};
    socklen_t size = sizeof(tv);
    if (::getsockopt(fd, SOL_SOCKET, name, &tv, &size) != 0 || (tv.tv_sec == 0 && tv.tv_usec == 0))
        return -1;
    return static_cast<int>(tv.tv_sec * 1000 + (tv.tv_usec + 999) / 1000);
}

// Waits until fd is ready for events (1), the rest of the socket's time-out
// `option` counted from start has passed (0), or the wait failed (-1).
int waitRest(int fd, short events, Clock::time_point start, int option)
{
    pollfd p{fd, events, 0};
    const int rc = pollUntil(&p, 1, start, optionTimeoutMs(fd, option));
    if (rc < 0 || (rc > 0 && (p.revents & POLLNVAL)))
        return -1;
    return rc > 0 ? 1 : 0;
}

// Runs one socket call, op(extra flags), with the socket's time-out `option`
// as one bound for the whole call, on the monotonic clock. A signal that
// interrupts a blocking call would make the kernel start the time-out afresh
// on a retry, and the kernel's own time-out, counted in ticks, can end the
// call before the monotonic clock has reached it: in both cases the rest of
// the time is waited for with poll and the call made again without blocking.
// -1 with errno EAGAIN when the time-out passes.
template <class Op>
ssize_t callWithDeadline(int fd, short events, int option, Op op)
{
    const Clock::time_point start = Clock::now();
    int extra = 0;
    for (;;) {
        const ssize_t n = op(extra);
        if (n >= 0)
            return n;
        const int e = errno;
        if (e != EINTR && !wouldBlock(e))
            return -1;
        if (isNonBlocking(fd)) {
            if (e == EINTR)
                continue;
            errno = e;
            return -1;
        }
        const int w = waitRest(fd, events, start, option);
        if (w < 0)
            return -1;
        if (w == 0) {
            errno = EAGAIN;
            return -1;
        }
        extra = MSG_DONTWAIT;
    }
}

// poll() standing in for select() (no limit on descriptor numbers); a
// negative wait is refused as select refuses it. A signal does not cut the
// wait short.
int waitOn(pollfd* fds, nfds_t count, int ms)
{
    if (ms < 0) {
        errno = EINVAL;
        return -1;
    }
    const int rc = pollUntil(fds, count, Clock::now(), ms);
    if (rc > 0) {
        for (nfds_t i = 0; i < count; ++i) {
            if (fds[i].revents & POLLNVAL) {
                errno = EBADF;
                return -1;
            }
        }
    }
    return rc;
}

bool badBuffer(const void* buf, int len)
{
    return len < 0 || (buf == nullptr && len > 0);
}

}  // namespace

// ---------------------------------------------------------------- base

CAbstractSocket::CAbstractSocket()
    : m_owner(new SocketOwner), m_open(false), m_n(0), m_recvMs(-1), m_sendMs(-1)
{
}

CAbstractSocket::~CAbstractSocket()
{
    delete m_owner;
    m_owner = nullptr;
}

int CAbstractSocket::setRecvOverTm(int ms)
{
    if (ms >= 0)
        m_recvMs = ms;
    if (!isValid() || ms < 0)
        return 0;
    const int rc = setTimeOption(fd(), SO_RCVTIMEO, ms);
    qndb::printHeld("setRecvOverTm:%d, %d\n", rc, ms);
    return rc == 0 ? 1 : 0;
}

int CAbstractSocket::setSendOverTm(int ms)
{
    if (ms >= 0)
        m_sendMs = ms;
    if (!isValid() || ms < 0)
        return 0;
    return setTimeOption(fd(), SO_SNDTIMEO, ms) == 0 ? 1 : 0;
}

bool CAbstractSocket::isValid() const
{
    return m_owner != nullptr && m_owner->fd >= 1;
}

int CAbstractSocket::setAsyncMode()
{
    if (!isValid())
        return 0;
    const int flags = ::fcntl(fd(), F_GETFL, 0);
    if (flags == -1)
        return 0;
    return ::fcntl(fd(), F_SETFL, flags | O_NONBLOCK) == 0 ? 1 : 0;
}

int CAbstractSocket::setRecvBuf(int bytes)
{
    if (!isValid())
        return 0;
    return setIntOption(fd(), SOL_SOCKET, SO_RCVBUF, bytes) == 0 ? 1 : 0;
}

int CAbstractSocket::setSendBuf(int bytes)
{
    if (!isValid())
        return 0;
    return setIntOption(fd(), SOL_SOCKET, SO_SNDBUF, bytes) == 0 ? 1 : 0;
}

int CAbstractSocket::getPeerName(std::string& host, int& port)
{
    sockaddr_in sa;
    socklen_t size = sizeof(sa);
    if (!isValid() || ::getpeername(fd(), reinterpret_cast<sockaddr*>(&sa), &size) != 0 ||
        sa.sin_family != AF_INET)
        return 0;
    addrToText(sa, host, port);
    return 1;
}

int CAbstractSocket::getSockName(std::string& host, int& port)
{
    sockaddr_in sa;
    socklen_t size = sizeof(sa);
    if (!isValid() || ::getsockname(fd(), reinterpret_cast<sockaddr*>(&sa), &size) != 0 ||
        sa.sin_family != AF_INET)
        return 0;
    addrToText(sa, host, port);
    return 1;
}

int CAbstractSocket::isReadable(int ms)
{
    if (!isValid())
        return -1;
    pollfd p{fd(), POLLIN, 0};
    const int rc = waitOn(&p, 1, ms);
    if (rc < 0)
        return -1;
    return (rc > 0 && (p.revents & kReadSet)) ? 1 : 0;
}

int CAbstractSocket::waitWritable(int ms)
{
    if (!isValid())
        return -1;
    pollfd p{fd(), POLLOUT | POLLPRI, 0};
    if (waitOn(&p, 1, ms) <= 0)
        return -1;  // failed or timed out
    if (!(p.revents & kWriteSet) || (p.revents & kExceptSet))
        return 0;
    int err = 0;
    socklen_t size = sizeof(err);
    if (::getsockopt(fd(), SOL_SOCKET, SO_ERROR, &err, &size) != 0 || err != 0)
        return -1;
    sockaddr_in sa;
    size = sizeof(sa);
    if (::getpeername(fd(), reinterpret_cast<sockaddr*>(&sa), &size) != 0)
        return 0;
    return sa.sin_port != 0 ? 1 : 0;  // a connect has completed
}

int CAbstractSocket::selectOne(int ms, int& readable, int& writable, int& error)
{
    if (!isValid()) {
        errno = EBADF;
        return -1;
    }
    pollfd p{fd(), POLLIN | POLLOUT | POLLPRI, 0};
    const int rc = waitOn(&p, 1, ms);
    if (rc < 0)
        return rc;
    readable = (p.revents & kReadSet) ? 1 : 0;
    writable = (p.revents & kWriteSet) ? 1 : 0;
    error = (p.revents & kExceptSet) ? 1 : 0;
    return readable + writable + error;
}

int CAbstractSocket::bindTo(const std::string& host, int port)
{
    sockaddr_in sa;
    if (!isValid() || !makeAddr(host, port, true, sa))
        return 0;
    return ::bind(fd(), reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) == 0 ? 1 : 0;
}

int CAbstractSocket::connectTo(const std::string& host, int port, bool closeOnFailure)
{
    sockaddr_in sa;
    if (!isValid() || !makeAddr(host, port, false, sa))
        return -1;
    const Clock::time_point start = Clock::now();
    for (;;) {
        if (::connect(fd(), reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) == 0)
            return 1;
        const int e = errno;
        if (e == EISCONN)
            return 1;
        if ((e == EINPROGRESS || e == EALREADY) && isNonBlocking(fd()))
            return 0;  // completes later (isWritable tells)
        if (e == EINTR && isNonBlocking(fd()))
            continue;
        if (e == EINTR || e == EINPROGRESS) {
            // A signal ended the wait, not the connect, or the kernel's send
            // time-out did (counted in ticks, it can end before the monotonic
            // clock has reached it): wait for the rest of the send time-out
            // for the connect to complete and read its outcome.
            const int w = waitRest(fd(), POLLOUT, start, SO_SNDTIMEO);
            int err = 0;
            socklen_t size = sizeof(err);
            if (w > 0 && ::getsockopt(fd(), SOL_SOCKET, SO_ERROR, &err, &size) == 0 && err == 0)
                return 1;
            if (closeOnFailure)
                close();
            return w == 0 ? 0 : -1;
        }
        // A blocking connect that failed: its descriptor is in an
        // unspecified state.
        if (closeOnFailure)
            close();
        return -1;
    }
}

int CAbstractSocket::recvOne(char* buf, int len)
{
    if (!isValid() || badBuffer(buf, len))
        return -1;
    if (len == 0)
        return 0;
    const int s = fd();
    const ssize_t n = callWithDeadline(s, POLLIN, SO_RCVTIMEO, [&](int extra) {
        return ::recv(s, buf, static_cast<size_t>(len), MSG_NOSIGNAL | extra);
    });
    if (n > 0)
        return static_cast<int>(n);
    if (n == 0)
        return -1;  // peer closed (or an empty datagram)
    return wouldBlock(errno) ? 0 : -1;
}

int CAbstractSocket::recvFromOne(char* buf, int len, std::string* host, int* port)
{
    if (!isValid() || badBuffer(buf, len))
        return -1;
    const int s = fd();
    sockaddr_in sa;
    const ssize_t n = callWithDeadline(s, POLLIN, SO_RCVTIMEO, [&](int extra) {
        socklen_t size = sizeof(sa);
        std::memset(&sa, 0, sizeof(sa));
        return ::recvfrom(s, buf, static_cast<size_t>(len), extra, reinterpret_cast<sockaddr*>(&sa), &size);
    });
    if (n >= 0) {
        if (host && port)
            addrToText(sa, *host, *port);
        return static_cast<int>(n);
    }
    return wouldBlock(errno) ? 0 : -1;
}

int CAbstractSocket::sendToOne(const char* buf, int len, const std::string& host, int port)
{
    sockaddr_in sa;
    if (!isValid() || badBuffer(buf, len) || !makeAddr(host, port, false, sa))
        return -1;
    const int s = fd();
    const ssize_t n = callWithDeadline(s, POLLOUT, SO_SNDTIMEO, [&](int extra) {
        return ::sendto(s, buf, static_cast<size_t>(len), MSG_NOSIGNAL | extra,
                        reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
    });
    return n >= 0 ? static_cast<int>(n) : -1;
}

// ---------------------------------------------------------------- TCP

CTcpSocket::CTcpSocket()
{
    open();
}

CTcpSocket::CTcpSocket(Adopt) {}

CTcpSocket::~CTcpSocket()
{
    close();
}

bool CTcpSocket::open()
{
    const int s = newSocket(AF_INET, SOCK_STREAM, 0);
    if (s < 1)
        return false;
    setFd(s);
    setIntOption(s, IPPROTO_TCP, TCP_NODELAY, kOne);
    setIntOption(s, SOL_SOCKET, SO_REUSEADDR, kOne);
    setResetOnClose(s);
    setIntOption(s, SOL_SOCKET, SO_RCVBUF, kTcpBufferBytes);
    setIntOption(s, SOL_SOCKET, SO_SNDBUF, kTcpBufferBytes);
    // The time-outs asked for on this object carry over to a descriptor
    // opened again: a blocking connect then ends at the send time-out
    // instead of the kernel's own limit of about two minutes.
    if (m_recvMs >= 0)
        setTimeOption(s, SO_RCVTIMEO, m_recvMs);
    if (m_sendMs >= 0)
        setTimeOption(s, SO_SNDTIMEO, m_sendMs);
    ::signal(SIGPIPE, SIG_IGN);
    m_open = true;
    return true;
}

int CTcpSocket::connect(const std::string& host, int port, bool async)
{
    for (int attempt = 0;; ++attempt) {
        if (!m_open) {
            if (!open())
                return -1;
            if (async)
                setAsyncMode();
        }
        const int rc = connectTo(host, port, true);
        if (rc != 1 || attempt > 0)
            return rc;
        // "Already connected" also comes from a descriptor whose connection
        // the peer has reset; such a one is replaced by a fresh connection.
        sockaddr_in sa;
        socklen_t size = sizeof(sa);
        if (::getpeername(fd(), reinterpret_cast<sockaddr*>(&sa), &size) == 0)
            return 1;
        close();
    }
}

int CTcpSocket::bind(const std::string& host, int port)
{
    return bindTo(host, port);
}

int CTcpSocket::recv(char* buf, int len)
{
    return recvOne(buf, len);
}

int CTcpSocket::send(const char* buf, int len)
{
    if (!isValid() || badBuffer(buf, len))
        return -1;
    // One send time-out bounds the whole message: once part of it is out, or
    // a signal cut a wait short, the rest is sent without blocking after
    // waiting for what remains of that time.
    const Clock::time_point start = Clock::now();
    int extra = 0;
    int sent = 0;
    while (sent < len) {
        const ssize_t n =
            ::send(fd(), buf + sent, static_cast<size_t>(len - sent), MSG_NOSIGNAL | extra);
        if (n > 0) {
            sent += static_cast<int>(n);
            extra = MSG_DONTWAIT;
            continue;
        }
        const int e = n < 0 ? errno : EIO;
        if (e != EINTR && !wouldBlock(e))
            return -1;
        if (isNonBlocking(fd())) {
            // A non-blocking socket never waits: what went out (0 for none).
            if (e == EINTR)
                continue;
            return sent;
        }
        // A signal cut the wait short, or the kernel's send time-out ended it
        // (counted in ticks, it can end before the monotonic clock has
        // reached it): wait for what remains of the time.
        const int w = waitRest(fd(), POLLOUT, start, SO_SNDTIMEO);
        if (w > 0) {
            extra = MSG_DONTWAIT;
            continue;
        }
        if (w < 0)
            return -1;
        // The send time-out has passed: nothing out (0), or the stream is cut
        // with part of the message out (-1).
        return sent == 0 ? 0 : -1;
    }
    return sent;
}

int CTcpSocket::isWritable(int ms)
{
    return waitWritable(ms);
}

int CTcpSocket::select(int ms, int& readable, int& writable, int& error)
{
    return selectOne(ms, readable, writable, error);
}

void CTcpSocket::setSocket(SocketOwner owner)
{
    if (m_open)
        close();
    setFd(owner.fd);
    m_open = owner.fd >= 1;
    if (!m_open)
        return;
    setIntOption(owner.fd, SOL_SOCKET, SO_REUSEADDR, kOne);
    setResetOnClose(owner.fd);
}

void CTcpSocket::close()
{
    if (m_open && isValid()) {
        ::shutdown(fd(), SHUT_RDWR);
        qndb::closeHeld(fd());
        setFd(-1);
    }
    m_open = false;
}

CTcpServer::CTcpServer() {}

CTcpServer::~CTcpServer()
{
    if (m_open)
        close();
}

bool CTcpServer::open(const std::string& host, int port, int backlog)
{
    if (m_open)
        close();
    const int s = newSocket(AF_INET, SOCK_STREAM, 0);
    if (s < 1)
        return false;
    setIntOption(s, IPPROTO_TCP, TCP_NODELAY, kOne);
    setIntOption(s, SOL_SOCKET, SO_REUSEADDR, kOne);
    ::signal(SIGPIPE, SIG_IGN);
    sockaddr_in sa;
    if (!makeAddr(host, port, true, sa) ||
        ::bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0 || ::listen(s, backlog) != 0) {
        qndb::closeHeld(s);
        return false;
    }
    setFd(s);
    m_open = true;
    return true;
}

CTcpSocket* CTcpServer::accept()
{
    if (!m_open || !isValid())
        return nullptr;
    const Clock::time_point start = Clock::now();
    int s;
    for (;;) {
        s = ::accept4(fd(), nullptr, nullptr, SOCK_CLOEXEC);
        if (s >= 0)
            break;
        const int e = errno;
        if (e != EINTR && !wouldBlock(e))
            break;
        if (isNonBlocking(fd())) {
            if (e == EINTR)
                continue;
            break;
        }
        // A signal cut the wait short (the kernel would start the time-out
        // afresh), or the kernel's receive time-out ended it (counted in
        // ticks, it can end before the monotonic clock has reached it): wait
        // for the rest of the receive time-out only.
        if (waitRest(fd(), POLLIN, start, SO_RCVTIMEO) != 1)
            return nullptr;
    }
    s = moveFromZero(s);
    if (s < 1)
        return nullptr;
    CTcpSocket* conn = new CTcpSocket(CTcpSocket::Adopt{});
    SocketOwner owner;
    owner.fd = s;
    conn->setSocket(owner);
    return conn;
}

void CTcpServer::close()
{
    if (m_open && isValid()) {
        ::shutdown(fd(), SHUT_RDWR);
        qndb::closeHeld(fd());
        setFd(-1);
    }
    m_open = false;
}

// ---------------------------------------------------------------- UDP server

CUdpServer::CUdpServer() : m_joined(false) {}

CUdpServer::~CUdpServer()
{
    if (m_open)
        close();
}

int CUdpServer::bind(const std::string& host, int port)
{
    return bindTo(host, port);
}

int CUdpServer::openP2P(const std::string& host, int port)
{
    if (m_open)
        close();
    const int s = newSocket(AF_INET, SOCK_DGRAM, 0);
    if (s < 1)
        return -1;
    if (setIntOption(s, SOL_SOCKET, SO_REUSEADDR, kOne) != 0) {
        qndb::closeHeld(s);
        return -2;
    }
    setFd(s);
    m_open = true;  // also when the bind fails: close() releases it
    return bind(host, port);
}

int CUdpServer::openBroadcast(const std::string& host, int port)
{
    if (m_open)
        close();
    const int s = newSocket(AF_INET, SOCK_DGRAM, 0);
    if (s < 1)
        return -1;
    if (setIntOption(s, SOL_SOCKET, SO_REUSEADDR, kOne) != 0) {
        qndb::closeHeld(s);
        return -2;
    }
    if (setIntOption(s, SOL_SOCKET, SO_BROADCAST, kOne) != 0) {
        qndb::closeHeld(s);
        return -3;
    }
    setFd(s);
    m_open = true;
    return bind(host, port);
}

int CUdpServer::openMulticast(const std::string& group, int port, const std::string& iface)
{
    if (group.empty())
        return -1;
    if (m_open)
        close();
    const int s = newSocket(AF_INET, SOCK_DGRAM, 0);
    if (s < 1)
        return -2;
    if (setIntOption(s, SOL_SOCKET, SO_REUSEADDR, kOne) != 0) {
        qndb::closeHeld(s);
        return -3;
    }
    sockaddr_in sa;
    if (!makeAddr("", port, true, sa) ||
        ::bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0) {
        qndb::closeHeld(s);
        return -4;
    }
    ip_mreq mreq;
    std::memset(&mreq, 0, sizeof(mreq));
    mreq.imr_interface.s_addr = htonl(INADDR_ANY);
    if (!parseIp(group, mreq.imr_multiaddr) ||
        (!iface.empty() && !parseIp(iface, mreq.imr_interface)) ||
        ::setsockopt(s, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof(mreq)) != 0) {
        qndb::closeHeld(s);
        return -5;
    }
    m_group = group;
    m_iface = iface;
    m_joined = true;
    setFd(s);
    m_open = true;
    return 1;
}

int CUdpServer::sendto(const char* buf, int len, const std::string& host, int port)
{
    return sendToOne(buf, len, host, port);
}

int CUdpServer::recvfrom(char* buf, int len)
{
    return recvFromOne(buf, len, nullptr, nullptr);
}

int CUdpServer::recvfrom(char* buf, int len, std::string& host, int& port)
{
    return recvFromOne(buf, len, &host, &port);
}

int CUdpServer::isWritable(int ms)
{
    return waitWritable(ms);
}

int CUdpServer::select(int ms, int& readable, int& writable, int& error)
{
    return selectOne(ms, readable, writable, error);
}

void CUdpServer::close()
{
    if (!m_open)
        return;
    if (isValid()) {
        if (m_joined) {
            ip_mreq mreq;
            std::memset(&mreq, 0, sizeof(mreq));
            mreq.imr_interface.s_addr = htonl(INADDR_ANY);
            parseIp(m_group, mreq.imr_multiaddr);
            if (!m_iface.empty())
                parseIp(m_iface, mreq.imr_interface);
            ::setsockopt(fd(), IPPROTO_IP, IP_DROP_MEMBERSHIP, &mreq, sizeof(mreq));
        }
        qndb::closeHeld(fd());
        setFd(-1);
    }
    m_joined = false;
    m_open = false;
}

// ---------------------------------------------------------------- UDP client

CUdpClient::CUdpClient() {}

CUdpClient::~CUdpClient()
{
    if (m_open)
        close();
}

int CUdpClient::openP2P()
{
    if (m_open)
        close();
    const int s = newSocket(AF_INET, SOCK_DGRAM, 0);
    if (s < 1)
        return -1;
    setFd(s);
    m_open = true;
    return 1;
}

int CUdpClient::openBroadcast()
{
    if (m_open)
        close();
    const int s = newSocket(AF_INET, SOCK_DGRAM, 0);
    if (s < 1)
        return -1;
    if (setIntOption(s, SOL_SOCKET, SO_BROADCAST, kOne) != 0) {
        qndb::closeHeld(s);
        return -2;
    }
    setFd(s);
    m_open = true;
    return 1;
}

int CUdpClient::openMulticast(const std::string& iface)
{
    if (m_open)
        close();
    const int s = newSocket(AF_INET, SOCK_DGRAM, 0);
    if (s < 1)
        return -1;
    if (!iface.empty()) {
        in_addr addr;
        int rc = -1;
        if (parseIp(iface, addr))
            rc = ::setsockopt(s, IPPROTO_IP, IP_MULTICAST_IF, &addr, sizeof(addr));
        else
            errno = EINVAL;
        if (rc != 0) {
            qndb::debugHeld("2, error:", errno);
            qndb::closeHeld(s);
            return -2;
        }
    }
    const unsigned char loop = 0;  // own datagrams not looped back
    if (::setsockopt(s, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof(loop)) != 0) {
        qndb::debugHeld("3, error:", errno);
        qndb::closeHeld(s);
        return -3;
    }
    setFd(s);
    m_open = true;
    return 1;
}

int CUdpClient::connect(const std::string& host, int port, bool async)
{
    if (!m_open && openP2P() != 1)
        return -1;
    if (async)
        setAsyncMode();
    return connectTo(host, port, false);
}

int CUdpClient::bind(const std::string& host, int port)
{
    return bindTo(host, port);
}

int CUdpClient::sendto(const char* buf, int len, const std::string& host, int port)
{
    return sendToOne(buf, len, host, port);
}

int CUdpClient::recvfrom(char* buf, int len)
{
    return recvFromOne(buf, len, nullptr, nullptr);
}

int CUdpClient::recvfrom(char* buf, int len, std::string& host, int& port)
{
    return recvFromOne(buf, len, &host, &port);
}

int CUdpClient::recv(char* buf, int len)
{
    return recvOne(buf, len);
}

int CUdpClient::send(const char* buf, int len)
{
    // A datagram goes out whole or not at all.
    if (!isValid() || badBuffer(buf, len))
        return -1;
    const int s = fd();
    const ssize_t n = callWithDeadline(s, POLLOUT, SO_SNDTIMEO, [&](int extra) {
        return ::send(s, buf, static_cast<size_t>(len), MSG_NOSIGNAL | extra);
    });
    if (n >= 0)
        return static_cast<int>(n);
    return wouldBlock(errno) ? 0 : -1;
}

int CUdpClient::isWritable(int ms)
{
    return waitWritable(ms);
}

int CUdpClient::select(int ms, int& readable, int& writable, int& error)
{
    return selectOne(ms, readable, writable, error);
}

void CUdpClient::close()
{
    if (m_open && isValid()) {
        qndb::closeHeld(fd());
        setFd(-1);
    }
    m_open = false;
}

// ---------------------------------------------------------------- CAN

CSocketCan::CSocketCan() {}

CSocketCan::~CSocketCan()
{
    close();
}

int CSocketCan::packFrame(const char* data, int len, unsigned int canId, unsigned char* frame)
{
    if (len < 0 || len > MaxData || frame == nullptr || (data == nullptr && len > 0))
        return -1;
    can_frame f;
    std::memset(&f, 0, sizeof(f));
    f.can_id = canId;  // the kernel reads the identifier in host order
    f.len = static_cast<__u8>(len);
    if (len > 0)
        std::memcpy(f.data, data, static_cast<size_t>(len));
    std::memcpy(frame, &f, sizeof(f));
    return FrameSize;
}

int CSocketCan::unpackFrame(const unsigned char* frame, char* buf, int len)
{
    if (frame == nullptr || buf == nullptr || len <= 0)
        return 0;
    int count = frame[4];
    if (count > MaxData)
        count = MaxData;
    if (count > len)
        count = len;
    std::memcpy(buf, frame + offsetof(can_frame, data), static_cast<size_t>(count));
    return count;
}

int CSocketCan::open(const std::string& iface, int n, int m, bool async)
{
    (void)m;
    close();
    m_name = iface;
    m_n = n;
    const int s = newSocket(PF_CAN, SOCK_RAW, CAN_RAW);
    if (s < 1) {
        qndb::printHeld("can error\n");
        return -1;
    }
    ifreq ifr;
    std::memset(&ifr, 0, sizeof(ifr));
    int rc = -1;
    // A name that does not fit the field with its zero is refused, not cut
    // (a cut name could pick another interface).
    if (iface.size() < sizeof(ifr.ifr_name) && iface.find('\0') == std::string::npos) {
        std::memcpy(ifr.ifr_name, iface.data(), iface.size());
        rc = ::ioctl(s, SIOCGIFINDEX, &ifr);
    }
    if (rc < 0) {
        qndb::printHeld("Can't get interface index for can0, code= %d, can0 ifr_ifindex value: %d, name: %s\n",
                        rc, ifr.ifr_ifindex, iface.c_str());
        qndb::closeHeld(s);
        return -1;
    }
    qndb::printHeld("%s can_ifindex = %x\n", ifr.ifr_name, ifr.ifr_ifindex);

    setIntOption(s, SOL_CAN_RAW, CAN_RAW_RECV_OWN_MSGS, 0);
    sockaddr_can addr;
    std::memset(&addr, 0, sizeof(addr));
    addr.can_family = AF_CAN;
    addr.can_ifindex = ifr.ifr_ifindex;
    if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        qndb::printHeld("bind error\n");
        qndb::closeHeld(s);
        return -1;
    }
    setFd(s);
    m_open = true;
    if (async && setAsyncMode() != 1)
        return -2;
    qndb::printHeld("can ret:%d", setTimeOption(s, SO_RCVTIMEO, 1000));
    return 1;
}

int CSocketCan::recv(char* buf, int len)
{
    if (!isValid() || buf == nullptr || len <= 0)
        return 0;
    unsigned char frame[FrameSize];
    std::memset(frame, 0, sizeof(frame));
    const int sock = fd();
    const ssize_t n = callWithDeadline(sock, POLLIN, SO_RCVTIMEO, [&](int extra) {
        return ::recv(sock, frame, sizeof(frame), extra);
    });
    if (n != FrameSize)
        return 0;
    return unpackFrame(frame, buf, len);
}

int CSocketCan::send(const char* data, int len, unsigned int canId)
{
    unsigned char frame[FrameSize];
    if (packFrame(data, len, canId, frame) != FrameSize || !isValid())
        return -1;
    const int sock = fd();
    const ssize_t n = callWithDeadline(sock, POLLOUT, SO_SNDTIMEO, [&](int extra) {
        return ::send(sock, frame, sizeof(frame), extra | MSG_NOSIGNAL);
    });
    return n == FrameSize ? FrameSize : -1;
}

int CSocketCan::setRecvOverTm(int ms)
{
    if (!isValid() || ms < 0)
        return 0;
    const int rc = setTimeOption(fd(), SO_RCVTIMEO, ms);
    qndb::printHeld("ret:%d\n", rc);
    return rc == 0 ? 1 : 0;
}

int CSocketCan::setSendOverTm(int ms)
{
    if (!isValid() || ms < 0)
        return 0;
    return setTimeOption(fd(), SO_SNDTIMEO, ms) == 0 ? 1 : 0;
}

void CSocketCan::close()
{
    if (isValid()) {
        qndb::closeHeld(fd());
        setFd(0);
    }
    m_open = false;
}

// ---------------------------------------------------------------- select

int CQnSocket::select(std::vector<TcpSocketStatus>& list, int ms)
{
    std::vector<pollfd> fds;
    std::vector<size_t> entry;
    fds.reserve(list.size());
    entry.reserve(list.size());
    for (size_t i = 0; i < list.size(); ++i) {
        const CAbstractSocket* s = list[i].socket;
        if (s != nullptr && s->isValid()) {
            fds.push_back(pollfd{s->owner()->fd, POLLIN | POLLOUT | POLLPRI, 0});
            entry.push_back(i);
        }
    }
    // With nothing to watch the wait is a plain pause.
    const int rc = waitOn(fds.empty() ? nullptr : fds.data(), fds.size(), ms);
    if (rc < 0)
        return rc;
    for (TcpSocketStatus& st : list)
        st.readable = st.writable = st.error = 0;
    int count = 0;
    for (size_t k = 0; k < fds.size(); ++k) {
        TcpSocketStatus& st = list[entry[k]];
        st.readable = (fds[k].revents & kReadSet) ? 1 : 0;
        st.writable = (fds[k].revents & kWriteSet) ? 1 : 0;
        st.error = (fds[k].revents & kExceptSet) ? 1 : 0;
        count += st.readable + st.writable + st.error;
    }
    return count;
}
