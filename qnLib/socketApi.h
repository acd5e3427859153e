// Framed request/response protocol: the frame, its builders, the reassembly
// of frames out of a byte stream, the frame check, the error reply, the
// payload parsers and the state of one peer connection.
//
// Frame (little-endian):
//   0x68 | L (u32) | sequence (u16) | byte 7 | byte 8 | command | payload (L) |
//   00 00 | 0x16
// A frame has L + 13 bytes. Command 0xFF is an error reply whose payload
// starts with the peer's i32 error code.
//
// Result codes of the protocol layer: 1 success (or the int answer),
// 0 time-out / failed check / incomplete datagram / missing greeting,
// -1 no socket, failed send, lost connection or failed allocation,
// -2 error reply without code, -5 payload too short, any other value the
// error code of an error reply.
#ifndef QNDB_SOCKETAPI_H
#define QNDB_SOCKETAPI_H

#include "byte2Fep.h"
#include "byte2Rdb.h"

#include <QByteArray>
#include <QStringList>

#include <cstdint>
#include <string>
#include <vector>

namespace qndb {

class CSocketAPI : public CByte2Rdb, public CByte2Fep
{
public:
    // Largest payload a received frame may announce; a header announcing
    // more is refused as soon as its 10 bytes are in (failed check).
    static constexpr int64_t kMaxPayload = 64LL * 1024 * 1024;
    // Bytes one receive reads at most (the request clients' buffer).
    static constexpr int kRecvBufBytes = 655350;
    static constexpr int kHeaderBytes = 10;
    static constexpr int kTrailerBytes = 3;
    static constexpr unsigned char kStartByte = 0x68;
    static constexpr unsigned char kEndByte = 0x16;
    static constexpr unsigned char kErrorCmd = 0xFF;
    static constexpr int kDefaultOverTm = 9000;
    // Receives that dropWaiting makes at most before one request (bounds the
    // work a flooding peer can cause).
    static constexpr int kMaxStaleReads = 64;

    CSocketAPI();
    ~CSocketAPI();  // not virtual: objects are destroyed through their own type

    // Store the receive (send) time-out in milliseconds.
    virtual void setRecvOverTm(int ms);
    virtual void setSendOverTm(int ms);

    bool isConnected() const { return connected; }

    // Appends the 10-byte header carrying the low 16 bits of seq; `extra`
    // is not carried by the frame.
    static void addHeader(int cmd, int byte8, int byte7, int seq, int extra, QByteArray& out);
    // Completes a TCP frame: writes L = size - 10 into bytes 1..4 and appends
    // 00 00 16. False (frame untouched) for a frame shorter than its header.
    static bool addEnd(QByteArray& frame);

protected:
    // Appends the header with this object's sequence counter, then advances
    // the counter (modulo 65536).
    void addHeader(int cmd, int byte8, int byte7, QByteArray& out);

    // Feeds data[pos..count) into the frame buffer. True when the frame in
    // the buffer is complete (or its header announced more than payloadLimit:
    // then isRecvOk fails); false when the bytes ran out first. pos ends at
    // the first byte not consumed; a partial frame is continued next call.
    bool recvData(const char* data, int count, int& pos);
    // Checks the frame in the frame buffer; len receives its L.
    bool isRecvOk(int& len);

    // Payload parsers: 1 success, -5 payload too short; parseStrings gives 0
    // when an element overruns the payload (earlier elements stay appended).
    // A string element is a u16 length and that many bytes of UTF-8 text.
    static int parseInt(const char* p, int len, int& v);
    static int parseInts(const char* p, int len, std::vector<int>& v);
    static int parseBytes(const char* p, int len, std::vector<unsigned char>& v);
    static int parseStrings(const char* p, int len, QStringList& v);

    // After recvData reported a complete frame: checks it. 1 a good frame
    // (left in the buffer for the parser, len = L); 2 an error reply (frame
    // cleared, code = the peer's code or -2); 0 a failed check (frame
    // cleared).
    enum { FrameBad = 0, FrameGood = 1, FrameError = 2 };
    int takeFrame(int& len, int& code);
    // The result that a receive reports for an error reply: its code, but
    // -2 for a code of 1, which would read as success.
    static int errorResult(int code) { return code == 1 ? -2 : code; }
    // Receives frames with next(len, code) and parses each payload into out
    // until it holds count elements (count below 1: after one frame). 1 (the
    // reply read whole: no longer owed), the parser's result, or the
    // receive's result for a frame that is not good.
    template <class Next, class List, class Parse>
    int recvListWith(Next next, int count, List& out, Parse parse)
    {
        for (;;) {
            int len = 0;
            int code = 0;
            const int st = next(len, code);
            if (st != FrameGood)
                return st == FrameError ? errorResult(code) : st;
            const int rc = parse(framePayload(), len, out);
            clearFrame();
            if (rc < 1)
                return rc;
            if (count < 1 || out.size() >= static_cast<decltype(out.size())>(count)) {
                replyOwed = false;
                return 1;
            }
        }
    }

    // Before a request: reads and drops what the socket holds already (a
    // late reply, frames that followed a complete reply), without waiting;
    // read(buf, len) is one receive of the socket, below 0 on failure. 1
    // nothing is left; 0 more is still waiting after kMaxStaleReads reads;
    // -1 a wait or a receive failed (on a stream also the peer's close).
    template <class Socket, class Read>
    int dropWaiting(Socket& socket, Read read)
    {
        if (recvBuf == nullptr || !socket.isOpen())
            return 1;
        for (int i = 0; i < kMaxStaleReads; ++i) {
            const int ready = socket.isReadable(0);
            if (ready != 1)
                return ready == 0 ? 1 : -1;
            if (read(recvBuf, recvBufSize) < 0)
                return -1;
        }
        return socket.isReadable(0) == 0 ? 1 : 0;
    }

    // Empties the frame buffer and frame length (keeps moderate capacity).
    void clearFrame();
    // Empties the whole reassembly state: frame, frame length and the bytes
    // retained in the receive buffer after a frame.
    void resetRecv();
    // The payload of the frame in the buffer (valid while it is not cleared).
    const char* framePayload() const { return frameBuf.constData() + kHeaderBytes; }
    int frameCommand() const
    {
        return frameBuf.size() > 9 ? static_cast<unsigned char>(frameBuf.at(9)) : -1;
    }

    // Allocates the receive buffer once; false when that fails.
    bool allocRecvBuf(int bytes);
    // Takes over a buffer allocated with new[] (freed by the destructor);
    // a buffer held before is freed.
    void adoptRecvBuf(char* buf, int bytes);

    std::string host;     // peer address, "" until a connect
    int port;             // peer port
    bool connected;       // set by a successful connect
    char* recvBuf;        // receive buffer (new[]), null until allocated
    int recvBufSize;      // its size in bytes
    QByteArray frameBuf;  // frame being reassembled or last frame received
    int frameLen;         // L + 13 of that frame; 0 while its header is incomplete
    int seqNo;            // sequence counter of the member addHeader
    int recvOverTm;       // receive time-out, ms
    int sendOverTm;       // send time-out, ms
    int recvPos;          // retained bytes after a frame: recvBuf[recvPos..recvEnd)
    int recvEnd;
    int64_t payloadLimit; // largest payload accepted now, kMaxPayload but while
                          // a greeting is awaited
    bool replyOwed;       // a request frame went out and its whole reply has
                          // not been read yet

private:
    CSocketAPI(const CSocketAPI&) = delete;
    CSocketAPI& operator=(const CSocketAPI&) = delete;
};

}  // namespace qndb

#endif  // QNDB_SOCKETAPI_H
