// Loopback peers that speak the framed request protocol with plain POSIX
// sockets, for tests and benchmarks of the protocol clients: a TCP listener
// on 127.0.0.1 with a system-chosen port (accept, greet, read frames, reply
// with scripted bytes, split writes, close or reset mid-frame) and a UDP
// peer. Frames are built and parsed here independently of the library.
#ifndef QNDB_TEST_FRAMEPEER_H
#define QNDB_TEST_FRAMEPEER_H

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qnSocket.h"

namespace qndbtest {

// One frame as read off the wire.
struct Frame {
    int cmd = -1;
    unsigned seq = 0;
    unsigned char byte7 = 0;
    unsigned char byte8 = 0;
    std::string payload;
    std::string raw;  // the whole frame

    // The little-endian i32 at a payload offset (0 when it does not fit).
    int32_t i32(size_t offset = 0) const;
};

// ---- frame building (independent of the library) -------------------------
std::string le32(uint32_t v);
std::string le16(uint16_t v);
// 0x68, L, seq, byte7, byte8, cmd, payload, 00 00, 0x16.
std::string makeFrame(int cmd, const std::string& payload, unsigned seq = 0,
                      unsigned char byte7 = 0, unsigned char byte8 = 0);
std::string intFrame(int cmd, int32_t v, unsigned seq = 0);
// u32 count, then the i32 values.
std::string intsPayload(const std::vector<int32_t>& v);
// u32 count, then each string as u16 length + bytes.
std::string stringsPayload(const std::vector<std::string>& v);
// Error reply (command 0xFF) carrying the code.
std::string errorFrame(int32_t code);

// The receive or send time-out (SO_RCVTIMEO / SO_SNDTIMEO) that the socket
// carries, in ms; -1 when it cannot be read.
int socketTimeoutMs(const CAbstractSocket& s, int option);
// Bytes that the kernel holds for the socket, not read yet; -1 when the
// socket is closed or they cannot be counted.
int bytesWaiting(const CAbstractSocket& s);

// Writes all of bytes to the socket fd (retrying partial writes and EINTR);
// false when the connection fails first.
bool sendAll(int fd, const std::string& bytes);

// Parses one frame from the front of buf (bytes before the first 0x68 are
// skipped). Returns the bytes consumed when a whole frame was taken, 0 when
// more bytes are needed (buf left as it is).
size_t takeFrame(const std::string& buf, Frame& f);

// ---- one TCP connection ---------------------------------------------------
class PeerConn {
public:
    explicit PeerConn(int fd, const std::atomic<bool>* stop = nullptr);
    ~PeerConn();
    PeerConn(const PeerConn&) = delete;
    PeerConn& operator=(const PeerConn&) = delete;

    bool send(const std::string& bytes);
    // Writes bytes in pieces ending at the given offsets (then the rest),
    // pausing gapMs between pieces so that they arrive as separate reads.
    bool sendSplit(const std::string& bytes, const std::vector<size_t>& cuts, int gapMs = 20);
    // Writes bytes one at a time, everyMs apart (a trickling peer); false
    // as soon as the other side closed, the listener stops or a write fails.
    bool trickle(const std::string& bytes, int everyMs);
    bool greet(int32_t value, int cmd = 0) { return send(intFrame(cmd, value)); }
    bool sendInt(int cmd, int32_t v, unsigned seq = 0) { return send(intFrame(cmd, v, seq)); }
    // Reads the next frame; false on end of stream, error, stop or time-out.
    bool readFrame(Frame& f, int timeoutMs = 5000);
    // True when the other side closed (end of stream or reset) within the
    // time; bytes that arrive meanwhile are kept for readFrame.
    bool waitClosed(int timeoutMs = 5000);
    void close();  // orderly close
    void reset();  // abortive close: the other side sees a reset
    int fd() const { return fd_; }

private:
    // 1 bytes appended, 0 time-out/stop, -1 closed or error.
    int fill(int timeoutMs);

    int fd_;
    const std::atomic<bool>* stop_;
    std::string buf_;
};

// ---- TCP listener ---------------------------------------------------------
class FramePeer {
public:
    using Handler = std::function<void(PeerConn& conn, int index)>;

    // Listens on 127.0.0.1:0, with `backlog` as listen()'s backlog.
    explicit FramePeer(int backlog = 16);
    ~FramePeer();
    FramePeer(const FramePeer&) = delete;
    FramePeer& operator=(const FramePeer&) = delete;

    bool ok() const { return listenFd_ >= 0; }
    int port() const { return port_; }
    // Accepts one connection on the calling thread (null on time-out).
    std::unique_ptr<PeerConn> accept(int timeoutMs = 5000);
    // Accepts connections on a background thread and runs the handler for
    // each in turn (index 0, 1, ...) until stop(); a connection is closed
    // when its handler returns.
    void serve(Handler handler);
    void stop();
    int accepted() const { return accepted_.load(); }
    // Connections that wait in the accept queue (-1 when the kernel does not
    // tell), and whether the queue is full: the kernel then drops a new
    // SYN, so a connect waits for its retry.
    int waitingConnections(bool* full = nullptr) const;
    // Waits until the handlers of n connections have returned; false when
    // that did not happen within the time.
    bool waitHandled(int n, int timeoutMs = 10000);

private:
    int listenFd_;
    int port_;
    std::atomic<bool> stop_;
    std::atomic<int> accepted_;
    std::mutex handledLock_;
    std::condition_variable handledChanged_;
    int handled_;
    std::thread thread_;
};

// ---- UDP peer ---------------------------------------------------------------
class UdpPeer {
public:
    UdpPeer();  // bound to 127.0.0.1:0
    ~UdpPeer();
    UdpPeer(const UdpPeer&) = delete;
    UdpPeer& operator=(const UdpPeer&) = delete;

    bool ok() const { return fd_ >= 0; }
    int port() const { return port_; }
    // A sender's address, as the kernel gave it.
    using Address = std::vector<unsigned char>;

    // Receives one datagram and parses its frame; the sender becomes the
    // reply address. raw receives the whole datagram.
    bool readFrame(Frame& f, std::string* raw = nullptr, int timeoutMs = 5000);
    bool reply(const std::string& bytes);
    // The sender of the last datagram read, and a datagram to any address.
    Address lastSender() const { return lastAddr_; }
    bool replyTo(const Address& to, const std::string& bytes);

private:
    int fd_;
    int port_;
    Address lastAddr_;
};

}  // namespace qndbtest

#endif  // QNDB_TEST_FRAMEPEER_H
