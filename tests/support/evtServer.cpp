/*
 * Runs a single-connection TCP test server on its own thread. That thread polls the listener and
 * the current connection in short slices, accepts and greets each new client, parses what it sends
 * into recorded frames, and sends the ticker bytes when they are due. The test's calls share
 * descriptors, buffers and counters with the thread under lock_, and each change that a wait might
 * be looking for notifies changed_. While not listening, a bound but non-listening socket holds
 * the port so that listenAgain can bind it again. The destructor joins the thread before closing
 * anything.
 */
#include "evtServer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace qndbtest {

namespace {

// Bounds how late the loop notices stop_, a due tick or a change of listener.
const int kSliceMs = 10;       // poll slice of the server thread
// Set as SO_SNDTIMEO on each accepted socket, which bounds how long one blocked send may wait
// while the lock is held.
const int kSendTimeoutMs = 5000;  // a client that stops reading fails a push

sockaddr_in loopbackAddr(int port)
{
    sockaddr_in sa;
    std::memset(&sa, 0, sizeof(sa));
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return sa;
}

}  // namespace

EvtServer::EvtServer()
    : listenFd_(-1),
      reserveFd_(-1),
      port_(0),
      connFd_(-1),
      connIndex_(-1),
      connOpen_(false),
      accepted_(0),
      greet_(intFrame(0, 1)),
      tickMs_(0),
      stop_(false)
{
    // On failure port_ stays 0 and ok() is false; no thread is started, so the destructor finds
    // nothing to join.
    if (!openListener(0))
        return;
    thread_ = std::thread([this] { loop(); });
}

EvtServer::~EvtServer()
{
    // The thread is joined before the lock is taken and descriptors are closed, so the loop never
    // polls a descriptor after it is closed.
    stop_.store(true);
    if (thread_.joinable())
        thread_.join();
    std::lock_guard<std::mutex> g(lock_);
    dropConn(false);
    if (listenFd_ >= 0)
        ::close(listenFd_);
    listenFd_ = -1;
    releasePortLocked();
}

bool EvtServer::openListener(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    // Lets the port's reserve be bound while this socket still listens.
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof(one));
    sockaddr_in sa = loopbackAddr(port);
    // Port 0 asks the kernel for a free port; getsockname below reads back the one it chose.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0 || ::listen(fd, 16) != 0) {
        ::close(fd);
        return false;
    }
    socklen_t size = sizeof(sa);
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &size) != 0) {
        ::close(fd);
        return false;
    }
    // The members are set only once the socket listens, so the server thread never sees a listener
    // that is only half set up.
    std::lock_guard<std::mutex> g(lock_);
    listenFd_ = fd;
    port_ = ntohs(sa.sin_port);
    // SO_REUSEPORT on both sockets lets the new listener bind while the reserve still holds the
    // port, so the port is never unbound between the two.
    releasePortLocked();  // listening again: the reserve is not needed
    return true;
}

void EvtServer::reservePortLocked()
{
    // Nothing is done when a reserve is already held or no port was ever obtained.
    if (reserveFd_ >= 0 || port_ <= 0)
        return;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof(one));
    sockaddr_in sa = loopbackAddr(port_);
    // On failure reserveFd_ stays -1.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0) {
        ::close(fd);
        return;
    }
    reserveFd_ = fd;
}

void EvtServer::releasePortLocked()
{
    if (reserveFd_ >= 0)
        ::close(reserveFd_);
    reserveFd_ = -1;
}

void EvtServer::setGreeting(int32_t value, int cmd)
{
    std::lock_guard<std::mutex> g(lock_);
    greet_ = intFrame(cmd, value);
}

void EvtServer::setGreetBytes(const std::string& bytes)
{
    std::lock_guard<std::mutex> g(lock_);
    greet_ = bytes;
}

void EvtServer::noGreeting()
{
    std::lock_guard<std::mutex> g(lock_);
    greet_.clear();
}

bool EvtServer::sendLocked(const std::string& bytes)
{
    // Without a connection nothing is sent and false is returned; otherwise sendAll's result is
    // passed on.
    return connFd_ >= 0 && sendAll(connFd_, bytes);
}

bool EvtServer::push(const std::string& bytes)
{
    std::lock_guard<std::mutex> g(lock_);
    return sendLocked(bytes);
}

bool EvtServer::pushSplit(const std::string& bytes, const std::vector<size_t>& cuts, int gapMs)
{
    // Cuts that do not pass the previous one, or that lie beyond the end, are skipped. For 10
    // bytes with cuts {3, 3, 7, 20}, the pieces 0..3 and 3..7 are sent, each followed by a pause,
    // and then the rest, 7..10. Each piece takes the lock on its own through push.
    size_t at = 0;
    for (size_t cut : cuts) {
        if (cut <= at || cut > bytes.size())
            continue;
        if (!push(bytes.substr(at, cut - at)))
            return false;
        at = cut;
        std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
    }
    // Sends what follows the last cut, or nothing when the cuts reached the end.
    return at >= bytes.size() || push(bytes.substr(at));
}

void EvtServer::setTicker(const std::string& bytes, int everyMs)
{
    std::lock_guard<std::mutex> g(lock_);
    tick_ = bytes;
    // A non-positive period or empty bytes turns the ticker off.
    tickMs_ = everyMs > 0 && !bytes.empty() ? everyMs : 0;
}

void EvtServer::readConnLocked()
{
    if (connFd_ < 0 || !connOpen_)
        return;
    char tmp[65536];
    for (;;) {
        // MSG_DONTWAIT keeps the read under the lock from blocking; the loop drains until the
        // socket would block.
        const ssize_t got = ::recv(connFd_, tmp, sizeof(tmp), MSG_DONTWAIT);
        if (got > 0) {
            inBuf_.append(tmp, static_cast<size_t>(got));
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        // Zero means the client sent end of stream, and any other error counts as closed too. The
        // descriptor stays open until dropConn, but the loop stops polling it.
        if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
            connOpen_ = false;
            closedByClient_[static_cast<size_t>(connIndex_)] = true;
        }
        break;
    }
    Frame f;
    // Each complete frame is cut off the front of inBuf_; an incomplete tail stays there for the
    // next read.
    for (size_t used; (used = takeFrame(inBuf_, f)) > 0;) {
        inBuf_.erase(0, used);
        frames_.push_back(Rec{connIndex_, f});
    }
    // Waiters are notified even when nothing was added; they test their condition again.
    changed_.notify_all();
}

void EvtServer::dropConn(bool reset)
{
    if (connFd_ < 0)
        return;
    // SO_LINGER with a zero timeout makes close send a reset and drop any unsent data.
    if (reset) {
        linger lg;
        lg.l_onoff = 1;
        lg.l_linger = 0;
        ::setsockopt(connFd_, SOL_SOCKET, SO_LINGER, &lg, sizeof(lg));
    } else {
        // Unread bytes would turn the close into a reset: take them first.
        readConnLocked();
        ::shutdown(connFd_, SHUT_WR);
    }
    ::close(connFd_);
    // connIndex_ and closedByClient_ are kept, so the closed connection's state can still be asked
    // for; current() now returns -1.
    connFd_ = -1;
    connOpen_ = false;
    changed_.notify_all();
}

void EvtServer::closeConn()
{
    std::lock_guard<std::mutex> g(lock_);
    dropConn(false);
}

void EvtServer::resetConn()
{
    std::lock_guard<std::mutex> g(lock_);
    dropConn(true);
}

void EvtServer::stopListening()
{
    std::lock_guard<std::mutex> g(lock_);
    if (listenFd_ >= 0) {
        reservePortLocked();  // bound before the listener goes: no gap
        // Stops listening at once, even while the server thread still polls
        // the descriptor (a plain close would leave it listening until then).
        ::shutdown(listenFd_, SHUT_RDWR);
        ::close(listenFd_);
    }
    // The loop compares its copy against listenFd_ under the lock, so it does not accept on the
    // descriptor just closed.
    listenFd_ = -1;
}

bool EvtServer::listenAgain()
{
    {
        std::lock_guard<std::mutex> g(lock_);
        if (listenFd_ >= 0)
            return true;
    }
    // The lock is released first because openListener takes it itself.
    return openListener(port_);
}

int EvtServer::accepted() const
{
    std::lock_guard<std::mutex> g(lock_);
    return accepted_;
}

int EvtServer::current() const
{
    std::lock_guard<std::mutex> g(lock_);
    // The index is returned while a descriptor is held, even after the client closed its side.
    return connFd_ >= 0 ? connIndex_ : -1;
}

bool EvtServer::waitFor(int timeoutMs, const std::function<bool()>& pred) const
{
    std::unique_lock<std::mutex> g(lock_);
    // The predicate is tested under the lock before any waiting, and its last value is returned,
    // so false means the time ran out.
    return changed_.wait_for(g, std::chrono::milliseconds(timeoutMs), pred);
}

bool EvtServer::waitAccepted(int n, int timeoutMs)
{
    return waitFor(timeoutMs, [&] { return accepted_ >= n; });
}

bool EvtServer::clientClosed(int conn) const
{
    std::lock_guard<std::mutex> g(lock_);
    // An index out of range gives false.
    return conn >= 0 && static_cast<size_t>(conn) < closedByClient_.size() &&
           closedByClient_[static_cast<size_t>(conn)];
}

bool EvtServer::waitClientClosed(int conn, int timeoutMs)
{
    return waitFor(timeoutMs, [&] {
        return conn >= 0 && static_cast<size_t>(conn) < closedByClient_.size() &&
               closedByClient_[static_cast<size_t>(conn)];
    });
}

std::vector<EvtServer::Rec> EvtServer::frames() const
{
    std::lock_guard<std::mutex> g(lock_);
    return frames_;
}

bool EvtServer::waitFrames(size_t n, int timeoutMs)
{
    return waitFor(timeoutMs, [&] { return frames_.size() >= n; });
}

std::vector<EvtServer::Rec> EvtServer::framesOf(int cmd) const
{
    std::lock_guard<std::mutex> g(lock_);
    std::vector<Rec> out;
    for (const Rec& r : frames_)
        if (r.frame.cmd == cmd)
            out.push_back(r);
    return out;
}

bool EvtServer::waitFrameOf(int cmd, size_t n, int timeoutMs)
{
    return waitFor(timeoutMs, [&] {
        size_t k = 0;
        for (const Rec& r : frames_)
            if (r.frame.cmd == cmd)
                ++k;
        return k >= n;
    });
}

void EvtServer::loop()
{
    // lastTick is updated only when a tick is sent, so a ticker set after an idle spell fires on
    // the next slice.
    auto lastTick = std::chrono::steady_clock::now();
    while (!stop_.load()) {
        {
            std::lock_guard<std::mutex> g(lock_);
            const auto now = std::chrono::steady_clock::now();
            if (tickMs_ > 0 && now - lastTick >= std::chrono::milliseconds(tickMs_)) {
                lastTick = now;
                // A tick due while no connection is open is dropped, not kept for later.
                if (connFd_ >= 0 && connOpen_)
                    sendLocked(tick_);
            }
        }
        pollfd p[2];
        int n = 0;
        int lfd = -1;
        int cfd = -1;
        // The descriptors are copied under the lock and polled without it, so the test's calls are
        // not held up for a whole slice.
        int idx = -1;
        {
            std::lock_guard<std::mutex> g(lock_);
            lfd = listenFd_;
            if (connFd_ >= 0 && connOpen_) {
                cfd = connFd_;
                idx = connIndex_;
            }
        }
        if (lfd >= 0)
            p[n++] = pollfd{lfd, POLLIN, 0};
        if (cfd >= 0)
            p[n++] = pollfd{cfd, POLLIN, 0};
        if (n == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kSliceMs));
            continue;
        }
        const int rc = ::poll(p, static_cast<nfds_t>(n), kSliceMs);
        // A timeout or an interrupted poll starts the next round.
        if (rc <= 0)
            continue;
        std::lock_guard<std::mutex> g(lock_);
        // Descriptors are only opened and closed under the lock, so what is
        // current now is checked again before it is used.
        if (lfd >= 0 && lfd == listenFd_ && (p[0].revents & POLLIN)) {
            const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                const int one = 1;
                ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
                // Seconds and microseconds: 5000 ms gives {5, 0}.
                timeval tv{kSendTimeoutMs / 1000, 0};
                ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
                // What the old connection still carries (or its end) is
                // taken before it is replaced.
                readConnLocked();
                dropConn(false);
                connFd_ = fd;
                // Indices count from 0 in accept order, and closedByClient_ grows by one per
                // accept, so each index has its own entry.
                connIndex_ = accepted_++;
                connOpen_ = true;
                closedByClient_.push_back(false);
                inBuf_.clear();
                if (!greet_.empty())
                    sendLocked(greet_);
                changed_.notify_all();
                // The new connection is polled from the next round on; the entry in p for the old
                // one no longer matches connFd_.
                continue;
            }
        }
        // The connection's entry comes second when the listener was polled too.
        const int ci = lfd >= 0 ? 1 : 0;
        // It is read only if the connection polled is still the current, open one.
        if (cfd >= 0 && cfd == connFd_ && idx == connIndex_ && connOpen_ && ci < n &&
            (p[ci].revents & (POLLIN | POLLHUP | POLLERR))) {
            readConnLocked();
        }
    }
}

}  // namespace qndbtest
