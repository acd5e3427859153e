/*
 * Builds and parses the framed protocol's messages, and runs simple loopback peers that send and
 * receive them. A frame is a 0x68 start byte, a little-endian 32-bit payload length, a 16-bit
 * sequence number, two flag bytes, the command, the payload, two zero bytes and 0x16. PeerConn
 * appends received bytes to its buffer and cuts whole frames off its front with takeFrame.
 * FramePeer's serve thread accepts connections and runs the handler on each in turn, counting
 * finished handlers under a mutex for waitHandled. Every PeerConn shares the listener's stop flag,
 * so its waits end soon after stop().
 */
#include "framePeer.h"

#include <sys/time.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qndbtest {

namespace {

// Waits are cut into slices so that a stop request is seen quickly.
const int kSliceMs = 20;

// Returns 1 when the descriptor is readable, 0 on time-out or stop, and -1 on a poll error. The
// wait is polled in slices of at most kSliceMs, so a 50 ms wait polls for 20, 20 and then 10 ms,
// checking stop before each slice.
int pollIn(int fd, int timeoutMs, const std::atomic<bool>* stop)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (stop != nullptr && stop->load())
            return 0;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              end - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0)
            return 0;
        pollfd p{fd, POLLIN, 0};
        const int rc = ::poll(&p, 1, static_cast<int>(left < kSliceMs ? left : kSliceMs));
        if (rc > 0)
            return 1;
        // A slice that times out (rc 0) or is interrupted (EINTR) just loops to the next slice.
        if (rc < 0 && errno != EINTR)
            return -1;
    }
}

sockaddr_in loopback(int port)
{
    sockaddr_in sa;
    std::memset(&sa, 0, sizeof(sa));
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return sa;
}

// Gives 0 when the address cannot be read, so port() then reports 0.
int boundPort(int fd)
{
    sockaddr_in sa;
    socklen_t size = sizeof(sa);
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &size) != 0)
        return 0;
    return ntohs(sa.sin_port);
}

}  // namespace

// ---------------------------------------------------------------- frames

int32_t Frame::i32(size_t offset) const
{
    // The value must lie wholly inside the payload: with a 6-byte payload, offset 3 needs bytes 3
    // to 6 and so returns 0.
    if (offset + 4 > payload.size())
        return 0;
    uint32_t v = 0;
    // Reads from the last byte back to the first, which makes the value little-endian: bytes 01 00
    // 00 00 give 1.
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(payload[offset + static_cast<size_t>(i)]);
    return static_cast<int32_t>(v);
}

std::string le32(uint32_t v)
{
    std::string s(4, '\0');
    // Byte i holds bits 8i to 8i+7, so 0x01020304 becomes 04 03 02 01.
    for (int i = 0; i < 4; ++i)
        s[static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
}

std::string le16(uint16_t v)
{
    std::string s(2, '\0');
    s[0] = static_cast<char>(v & 0xFF);
    s[1] = static_cast<char>((v >> 8) & 0xFF);
    return s;
}

std::string makeFrame(int cmd, const std::string& payload, unsigned seq, unsigned char byte7,
                      unsigned char byte8)
{
    std::string f;
    // 13 is the 10 header bytes plus the 3 trailing bytes.
    f.reserve(payload.size() + 13);
    f += '\x68';
    // The length counts only the payload, not the header or the trailer.
    f += le32(static_cast<uint32_t>(payload.size()));
    // Only the low 16 bits of seq are sent, so 65537 goes out as 1.
    f += le16(static_cast<uint16_t>(seq));
    f += static_cast<char>(byte7);
    f += static_cast<char>(byte8);
    f += static_cast<char>(cmd);
    f += payload;
    f += std::string(2, '\0');
    f += '\x16';
    return f;
}

std::string intFrame(int cmd, int32_t v, unsigned seq)
{
    return makeFrame(cmd, le32(static_cast<uint32_t>(v)), seq);
}

std::string intsPayload(const std::vector<int32_t>& v)
{
    // The leading count is the number of values, not the number of bytes.
    std::string s = le32(static_cast<uint32_t>(v.size()));
    for (int32_t x : v)
        s += le32(static_cast<uint32_t>(x));
    return s;
}

std::string stringsPayload(const std::vector<std::string>& v)
{
    std::string s = le32(static_cast<uint32_t>(v.size()));
    for (const std::string& x : v)
        s += le16(static_cast<uint16_t>(x.size())) + x;
    return s;
}

std::string errorFrame(int32_t code)
{
    // Sequence and both flag bytes stay at their default of 0.
    return makeFrame(0xFF, le32(static_cast<uint32_t>(code)));
}

size_t takeFrame(const std::string& buf, Frame& f)
{
    // Bytes before the first 0x68 are skipped.
    const size_t start = buf.find('\x68');
    // Ten bytes reach the command byte, which is enough to know the frame's full length.
    if (start == std::string::npos || buf.size() - start < 10)
        return 0;
    uint32_t len = 0;
    for (int i = 3; i >= 0; --i)
        len = (len << 8) | static_cast<unsigned char>(buf[start + 1 + static_cast<size_t>(i)]);
    // 64-bit arithmetic keeps a length near 2^32 from wrapping when 13 is added.
    const uint64_t total = static_cast<uint64_t>(len) + 13;
    if (buf.size() - start < total)
        return 0;
    f.raw = buf.substr(start, static_cast<size_t>(total));
    f.seq = static_cast<unsigned char>(f.raw[5]) | (static_cast<unsigned char>(f.raw[6]) << 8);
    f.byte7 = static_cast<unsigned char>(f.raw[7]);
    f.byte8 = static_cast<unsigned char>(f.raw[8]);
    f.cmd = static_cast<unsigned char>(f.raw[9]);
    f.payload = f.raw.substr(10, len);
    // The return value counts the skipped bytes too, so the caller erases them with the frame. For
    // "xx" followed by a frame with a 2-byte payload, start is 2, total is 15, and 17 is returned.
    return start + static_cast<size_t>(total);
}

// ---------------------------------------------------------------- connection

PeerConn::PeerConn(int fd, const std::atomic<bool>* stop) : fd_(fd), stop_(stop) {}

PeerConn::~PeerConn()
{
    close();
}

int socketTimeoutMs(const CAbstractSocket& s, int option)
{
    timeval tv{};
    socklen_t size = sizeof(tv);
    if (::getsockopt(s.owner()->fd, SOL_SOCKET, option, &tv, &size) != 0)
        return -1;
    // A timeval of 1 s and 500000 us gives 1500 ms.
    return static_cast<int>(tv.tv_sec * 1000 + tv.tv_usec / 1000);
}

int bytesWaiting(const CAbstractSocket& s)
{
    int n = 0;
    // FIONREAD stores the count of bytes received but not yet read.
    if (!s.isOpen() || ::ioctl(s.owner()->fd, FIONREAD, &n) != 0)
        return -1;
    return n;
}

bool sendAll(int fd, const std::string& bytes)
{
    size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL makes a write to a closed connection fail with an error instead of raising
        // SIGPIPE in the test process.
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // A zero-byte write or any error other than EINTR counts as failure.
        return false;
    }
    return true;
}

bool PeerConn::send(const std::string& bytes)
{
    return sendAll(fd_, bytes);
}

bool PeerConn::sendSplit(const std::string& bytes, const std::vector<size_t>& cuts, int gapMs)
{
    size_t at = 0;
    for (size_t cut : cuts) {
        // Offsets that do not increase, or that lie past the end, are skipped. With 10 bytes and
        // cuts {3, 3, 12, 7}, the pieces are 0–3, 3–7 and then 7–10.
        if (cut <= at || cut > bytes.size())
            continue;
        if (!send(bytes.substr(at, cut - at)))
            return false;
        at = cut;
        // The pause follows every piece, including the last cut, so the remainder also arrives on
        // its own.
        std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
    }
    return at >= bytes.size() || send(bytes.substr(at));
}

bool PeerConn::trickle(const std::string& bytes, int everyMs)
{
    for (size_t i = 0; i < bytes.size(); ++i) {
        if ((stop_ != nullptr && stop_->load()) || !send(bytes.substr(i, 1)))
            return false;
        // The pause is a waitClosed, so a close by the other side ends the trickle early. Bytes
        // read during the pause stay buffered, and no pause follows the last byte.
        if (i + 1 < bytes.size() && waitClosed(everyMs))
            return false;
    }
    return true;
}

int PeerConn::fill(int timeoutMs)
{
    if (fd_ < 0)
        return -1;
    // stop_ is the listener's flag when the connection came from accept, so stop() cuts this wait
    // short.
    const int ready = pollIn(fd_, timeoutMs, stop_);
    if (ready <= 0)
        return ready;
    // Takes one recv's worth, at most 64 KiB, and returns; callers loop for more.
    char tmp[65536];
    for (;;) {
        const ssize_t n = ::recv(fd_, tmp, sizeof(tmp), 0);
        if (n > 0) {
            buf_.append(tmp, static_cast<size_t>(n));
            return 1;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // End of stream (n == 0) and errors both return -1.
        return -1;
    }
}

bool PeerConn::readFrame(Frame& f, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Frames already buffered are returned before any wait.
        const size_t used = takeFrame(buf_, f);
        if (used > 0) {
            buf_.erase(0, used);
            return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              end - std::chrono::steady_clock::now())
                              .count();
        // The time-out covers the whole call, not each fill, and any fill result other than data
        // ends the read.
        if (left <= 0 || fill(static_cast<int>(left)) != 1)
            return false;
    }
}

bool PeerConn::waitClosed(int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              end - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0)
            return false;
        const int rc = fill(static_cast<int>(left));
        // rc 1 means data arrived, which is kept, and the wait goes on; rc 0 means time-out or
        // stop.
        if (rc < 0)
            return true;
        if (rc == 0)
            return false;
    }
}

void PeerConn::close()
{
    if (fd_ >= 0) {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        fd_ = -1;
    }
}

void PeerConn::reset()
{
    if (fd_ >= 0) {
        // SO_LINGER with zero time makes close discard unsent data and send a reset.
        linger lg;
        lg.l_onoff = 1;
        lg.l_linger = 0;
        ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &lg, sizeof(lg));
        ::close(fd_);
        fd_ = -1;
    }
}

// ---------------------------------------------------------------- listener

FramePeer::FramePeer(int backlog) : listenFd_(-1), port_(0), stop_(false), accepted_(0), handled_(0)
{
    // On any failure listenFd_ stays -1, so ok() reports false and accept returns null.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in sa = loopback(0);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0 || ::listen(fd, backlog) != 0) {
        ::close(fd);
        return;
    }
    listenFd_ = fd;
    port_ = boundPort(fd);
}

int FramePeer::waitingConnections(bool* full) const
{
    // A listener's TCP_INFO gives its accept queue's length in tcpi_unacked
    // and its limit in tcpi_sacked; the queue is full past the limit.
    tcp_info info{};
    socklen_t size = sizeof(info);
    if (listenFd_ < 0 || ::getsockopt(listenFd_, IPPROTO_TCP, TCP_INFO, &info, &size) != 0 ||
        info.tcpi_state != TCP_LISTEN)
        return -1;
    // For example, 3 waiting connections against a limit of 2 makes full true.
    if (full != nullptr)
        *full = info.tcpi_unacked > info.tcpi_sacked;
    return static_cast<int>(info.tcpi_unacked);
}

FramePeer::~FramePeer()
{
    // stop joins the serve thread before the listening socket is closed, because that thread polls
    // the socket.
    stop();
    if (listenFd_ >= 0)
        ::close(listenFd_);
}

std::unique_ptr<PeerConn> FramePeer::accept(int timeoutMs)
{
    // Passing stop_ lets stop() end this wait within one slice.
    if (listenFd_ < 0 || pollIn(listenFd_, timeoutMs, &stop_) != 1)
        return nullptr;
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return nullptr;
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    accepted_.fetch_add(1);
    return std::unique_ptr<PeerConn>(new PeerConn(fd, &stop_));
}

void FramePeer::serve(Handler handler)
{
    // A running serve thread is stopped first, so a second serve call replaces the handler; the
    // flag is cleared only after the join.
    stop();
    stop_.store(false);
    thread_ = std::thread([this, handler] {
        int index = 0;
        while (!stop_.load()) {
            // Short accept waits let the loop check stop_ at least every 100 ms.
            std::unique_ptr<PeerConn> conn = accept(kSliceMs * 5);
            if (!conn)
                continue;
            // The handler runs on this thread, so connections are handled one at a time. Index
            // starts again at 0 on each serve call.
            handler(*conn, index++);
            // The connection is closed before it is counted, so a waitHandled caller finds it
            // already closed.
            conn.reset();
            {
                std::lock_guard<std::mutex> lock(handledLock_);
                ++handled_;
            }
            handledChanged_.notify_all();
        }
    });
}

bool FramePeer::waitHandled(int n, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(handledLock_);
    // handled_ is never reset, so n counts handled connections across all serve calls.
    return handledChanged_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                    [&] { return handled_ >= n; });
}

void FramePeer::stop()
{
    stop_.store(true);
    if (thread_.joinable())
        thread_.join();
}

// ---------------------------------------------------------------- UDP

UdpPeer::UdpPeer() : fd_(-1), port_(0)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    sockaddr_in sa = loopback(0);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0) {
        ::close(fd);
        return;
    }
    fd_ = fd;
    port_ = boundPort(fd);
}

UdpPeer::~UdpPeer()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool UdpPeer::readFrame(Frame& f, std::string* raw, int timeoutMs)
{
    if (fd_ < 0 || pollIn(fd_, timeoutMs, nullptr) != 1)
        return false;
    // A datagram larger than this buffer is cut short by recvfrom.
    std::vector<char> tmp(65536);
    sockaddr_in from;
    socklen_t size = sizeof(from);
    const ssize_t n =
        ::recvfrom(fd_, tmp.data(), tmp.size(), 0, reinterpret_cast<sockaddr*>(&from), &size);
    if (n < 0)
        return false;
    // The sender is stored even when the datagram holds no whole frame.
    lastAddr_.assign(reinterpret_cast<unsigned char*>(&from),
                     reinterpret_cast<unsigned char*>(&from) + size);
    const std::string dgram(tmp.data(), static_cast<size_t>(n));
    if (raw != nullptr)
        *raw = dgram;
    // Only one frame is parsed from the datagram; any bytes after it are ignored.
    return takeFrame(dgram, f) > 0;
}

bool UdpPeer::reply(const std::string& bytes)
{
    return replyTo(lastAddr_, bytes);
}

bool UdpPeer::replyTo(const Address& to, const std::string& bytes)
{
    // An empty address, as before any datagram has been read, gives false without sending.
    if (fd_ < 0 || to.empty())
        return false;
    const ssize_t n = ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(to.data()),
                               static_cast<socklen_t>(to.size()));
    // A datagram sent only in part counts as a failure.
    return n == static_cast<ssize_t>(bytes.size());
}

}  // namespace qndbtest
