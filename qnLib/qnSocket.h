// Thin socket layer: TCP and UDP sockets (IPv4, dotted addresses, host-order
// ports), a raw CAN socket and a wait on several sockets at once.
// Results: 1 (or true) success, 0 failure or time-out, negative specific
// errors. A socket object is used by one thread at a time.
// Every wait (receive, send, blocking connect, accept, readiness waits) keeps
// one deadline on the monotonic clock: a signal that interrupts it neither
// ends it nor starts its time-out afresh, and it does not end before its
// time-out (the kernel's own socket time-outs, counted in ticks, can come a
// little early: the rest is waited for). Descriptors are opened with
// close-on-exec.
#ifndef QNSOCKET_H
#define QNSOCKET_H

#include <string>
#include <vector>

// The platform descriptor of a socket; below 1 means no socket.
struct SocketOwner {
    int fd = 0;
};

class CAbstractSocket {
public:
    CAbstractSocket();
    virtual ~CAbstractSocket();

    // Receive (send) time-out in milliseconds: 1 when set, 0 without a
    // descriptor, for a negative value or when the platform refuses it.
    // The value is remembered: a descriptor that CTcpSocket::connect opens
    // afresh gets it before connecting, so its connect ends at the send
    // time-out as the first one does.
    virtual int setRecvOverTm(int ms);
    virtual int setSendOverTm(int ms);
    virtual void close() = 0;

    bool isValid() const;
    int setAsyncMode();
    int setRecvBuf(int bytes);
    int setSendBuf(int bytes);
    int getPeerName(std::string& host, int& port);
    int getSockName(std::string& host, int& port);
    // 1 readable (data, end of stream or error pending), 0 time-out, -1 failure.
    int isReadable(int ms);

    bool isOpen() const { return m_open; }
    SocketOwner* owner() const { return m_owner; }

protected:
    int fd() const { return m_owner ? m_owner->fd : 0; }
    void setFd(int fd) { m_owner->fd = fd; }
    // Shared by the derived classes.
    int waitWritable(int ms);
    int selectOne(int ms, int& readable, int& writable, int& error);
    int bindTo(const std::string& host, int port);
    int connectTo(const std::string& host, int port, bool closeOnFailure);
    int recvOne(char* buf, int len);
    int recvFromOne(char* buf, int len, std::string* host, int* port);
    int sendToOne(const char* buf, int len, const std::string& host, int port);

    SocketOwner* m_owner;
    bool m_open;
    std::string m_name;  // CAN interface name given to CSocketCan::open
    int m_n;             // first int argument of CSocketCan::open
    int m_recvMs;        // last receive time-out asked for, -1 none
    int m_sendMs;        // last send time-out asked for, -1 none

private:
    CAbstractSocket(const CAbstractSocket&) = delete;
    CAbstractSocket& operator=(const CAbstractSocket&) = delete;
};

class CTcpServer;

class CTcpSocket : public CAbstractSocket {
public:
    CTcpSocket();  // opens a descriptor at once
    ~CTcpSocket() override;

    // 1 connected (or already), 0 non-blocking connect in progress or
    // blocking connect timed out, -1 failure. A failed connect closes the
    // descriptor; the next connect opens a fresh one, and so does a connect
    // on a descriptor whose connection the peer has ended (reset).
    int connect(const std::string& host, int port, bool async);
    // "" and "127.0.0.1" bind every local interface. 1 success, 0 failure.
    int bind(const std::string& host, int port);
    // Byte count; 0 on time-out or nothing there; -1 peer closed or error.
    int recv(char* buf, int len);
    // len when every byte went out; 0 when nothing could go out without
    // blocking; -1 on an error or when the stream was left cut (close it).
    // On a non-blocking socket it never waits: the bytes that went out (fewer
    // than len when the buffers filled), 0 when none could.
    int send(const char* buf, int len);
    int isWritable(int ms);
    int select(int ms, int& readable, int& writable, int& error);
    // Adopts a connected descriptor (an open one held before is closed).
    void setSocket(SocketOwner owner);
    void close() override;

protected:
    bool open();

private:
    friend class CTcpServer;
    struct Adopt {};
    explicit CTcpSocket(Adopt);
};

class CTcpServer : public CAbstractSocket {
public:
    CTcpServer();
    ~CTcpServer() override;
    bool open(const std::string& host, int port, int backlog);
    // A new connection (the caller deletes it), or null.
    CTcpSocket* accept();
    void close() override;
};

class CUdpServer : public CAbstractSocket {
public:
    CUdpServer();
    ~CUdpServer() override;
    int bind(const std::string& host, int port);
    // -1 no socket, -2 SO_REUSEADDR failed, else the result of bind.
    int openP2P(const std::string& host, int port);
    // As openP2P; -3 when SO_BROADCAST failed.
    int openBroadcast(const std::string& host, int port);
    // -1 empty group, -2 no socket, -3 SO_REUSEADDR, -4 bind, -5 join; 1 joined.
    int openMulticast(const std::string& group, int port, const std::string& iface);
    int sendto(const char* buf, int len, const std::string& host, int port);
    int recvfrom(char* buf, int len);
    int recvfrom(char* buf, int len, std::string& host, int& port);
    int isWritable(int ms);
    int select(int ms, int& readable, int& writable, int& error);
    void close() override;

private:
    std::string m_group;
    std::string m_iface;
    bool m_joined;
};

class CUdpClient : public CAbstractSocket {
public:
    CUdpClient();
    ~CUdpClient() override;
    int openP2P();                               // -1 no socket
    int openBroadcast();                         // -2 SO_BROADCAST failed
    int openMulticast(const std::string& iface); // -2 interface, -3 loop option
    int connect(const std::string& host, int port, bool async);
    int bind(const std::string& host, int port);
    int sendto(const char* buf, int len, const std::string& host, int port);
    int recvfrom(char* buf, int len);
    int recvfrom(char* buf, int len, std::string& host, int& port);
    int recv(char* buf, int len);
    int send(const char* buf, int len);
    int isWritable(int ms);
    int select(int ms, int& readable, int& writable, int& error);
    void close() override;
};

// A classic SocketCAN socket on a named interface.
class CSocketCan : public CAbstractSocket {
public:
    enum { FrameSize = 16, MaxData = 8 };
    CSocketCan();
    ~CSocketCan() override;
    // 1 open, -1 failure, -2 non-blocking mode refused (socket stays open).
    int open(const std::string& iface, int n, int m, bool async);
    // Data bytes of one frame copied to buf (at most 8 and at most len);
    // 0 when the frame has none or nothing could be read.
    int recv(char* buf, int len);
    // 16 when the frame was written, -1 otherwise (len above 8 refused).
    int send(const char* data, int len, unsigned int canId);
    int setRecvOverTm(int ms) override;
    int setSendOverTm(int ms) override;
    void close() override;

    // The 16-byte kernel frame: identifier (host order), length, 3 zero
    // bytes, 8 data bytes (unused ones zero). -1 for len outside 0..8 (frame
    // untouched), else 16.
    static int packFrame(const char* data, int len, unsigned int canId, unsigned char* frame);
    // Copies the frame's data (at most 8, at most len) and returns the count.
    static int unpackFrame(const unsigned char* frame, char* buf, int len);
};

// One entry of CQnSocket::select.
struct TcpSocketStatus {
    CAbstractSocket* socket = nullptr;
    int readable = 0;
    int writable = 0;
    int error = 0;
    void* userData = nullptr;  // the caller's own; select leaves it alone
};

class CQnSocket {
public:
    // Waits up to ms for any entry to become readable, writable or to carry
    // exceptional data and fills the flags; the number of flags set, 0 on
    // time-out, negative on failure. An empty list only pauses.
    static int select(std::vector<TcpSocketStatus>& list, int ms);
    static void startup() {}
    static void cleanup() {}
};

#endif  // QNSOCKET_H
