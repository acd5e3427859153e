// UDP client of the framed request protocol over a connected datagram
// socket: one request datagram, one reply datagram. Every frame is padded
// with zero bytes so that header and payload hold at least 61 bytes.
//
// A reply is matched to its request by the socket it reaches (peers do not
// echo the sequence number). A request's frame (the five requests, the
// request... forms) owes its reply from its send until a receive has read
// it whole, and a receive (recvInt, recvDatas, a list receive) owes the
// frame it waits for until it has read it whole; a frame that a bare send
// (sendDatas, sendInt, sendInts) sent whole owes nothing. After a request or
// receive that ended without its whole reply (time-out, a datagram without a
// complete frame, a failed check, an error reply, its thread cancelled), the
// next send goes out from a new socket on another local port (the old one is
// closed once the new one is bound): a late reply goes to the port of the
// socket just replaced, which is closed. Datagrams waiting when a frame is
// sent are dropped first. A failed socket receive (the peer's host reported
// the port unreachable, say) closes the socket: every later request then
// gives -1 until a connect.
#ifndef QNDB_UDPAPI_H
#define QNDB_UDPAPI_H

#include "qnSocket.h"
#include "socketApi.h"

#include <QByteArray>
#include <QStringList>

#include <string>
#include <vector>

namespace qndb {

class CUdpAPI : public CSocketAPI
{
public:
    static constexpr int kDefaultRecvOverTm = 3000;
    static constexpr int kMinHeadAndPayload = 61;

    CUdpAPI();
    ~CUdpAPI();  // not virtual: objects are destroyed through their own type

    // Opens the datagram socket when needed and fixes its peer: 1, or -1.
    // After a connect that failed, requests give -1 and send nothing until a
    // connect succeeds. A port outside 0..65535 gives -1; port 0 is not
    // refused (1), but nothing answers there: a request then gives -1 when
    // the peer's host reports the port unreachable, else 0 after the
    // receive time-out.
    int connect(const std::string& host, int port);
    void close();

    // Requests (commands 1, 2, 3, 5, 6): the int of the reply or a failure
    // code; 0 when no complete reply arrived within the receive time-out.
    // The receive time-out (setRecvOverTm, 3000 ms unless set) is how long a
    // request waits for each reply datagram; 0 ms means no wait: a reply
    // counts only when it has arrived by the time the request looks, right
    // after its send. The send time-out is not used.
    int systemState();
    int systemTime();
    int clear();
    int setTime(int a, int b);  // payload: count 2, a, b
    int setState(int v);

    // Completes a UDP frame: pads header + payload to 61 bytes, then as
    // CSocketAPI::addEnd. False (frame untouched) for fewer than 10 bytes.
    static bool addEnd(QByteArray& frame);

protected:
    int connectServer(const std::string& host, int port);

    // Sends a finished frame as one datagram, from a new socket when a reply
    // is still owed; datagrams still queued are dropped first. 1 (the frame
    // owes nothing: the next send goes out from the same socket), or -1: not
    // connected (no connect yet, the last one failed, or a failed receive
    // closed the socket: nothing is sent), no new socket could be had
    // (nothing sent; the next send tries again), or a failed send (the
    // socket closed and the flag cleared).
    int sendDatas(const QByteArray& frame);
    int sendInt(int cmd, int v);
    int sendInts(int cmd, const std::vector<int>& v);

    // Waits up to the receive time-out for one datagram: 1 a checked frame
    // (len = L; it counts as the whole reply), 0 time-out / failed check /
    // datagram without a complete frame, -1 wait or receive failure (socket
    // closed on a receive failure), an error reply's code (-2 without one).
    // Further frames of the same datagram are kept for the next call (until
    // the next send).
    int recvDatas(int& len);
    int recvInt();
    int recvBytes(int count, std::vector<unsigned char>& v);
    int recvInts(int count, std::vector<int>& v);
    int recvStrings(int count, QStringList& v);

    // Send the finished frame, then receive (no connection check).
    int requestInt(const QByteArray& frame);
    int requestBytes(const QByteArray& frame, int count, std::vector<unsigned char>& v);
    int requestInts(const QByteArray& frame, int count, std::vector<int>& v);
    int requestStrings(const QByteArray& frame, int count, QStringList& v);
    int requestInt(int cmd, int v);
    int requestInt(int cmd, const std::vector<int>& v);

    CUdpClient* udpSocket;

private:
    // Replaces the socket by a new one connected to the stored peer: 1, or
    // -1 with the old one kept.
    int renewSocket();
    // sendDatas for a frame that asks for a reply (request true: it owes it
    // until a receive has read it whole) or for none.
    int sendFrame(const QByteArray& frame, bool request);
    int recvFrame(int& len, int& code);
    template <class List, class Parse>
    int recvList(int count, List& out, Parse parse);
    void frameInt(int cmd, int v, QByteArray& frame);
    void frameInts(int cmd, const std::vector<int>& v, QByteArray& frame);

    CUdpAPI(const CUdpAPI&) = delete;
    CUdpAPI& operator=(const CUdpAPI&) = delete;
};

}  // namespace qndb

#endif  // QNDB_UDPAPI_H
