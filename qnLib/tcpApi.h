// TCP client of the framed request protocol: sends one request frame and
// reads the reply frame; a connection lost on the way is re-established
// (with a new greeting) before the next request.
//
// The peer greets every new connection with an int frame greater than 0.
// Whenever the client clears its connected flag it also closes its socket
// and drops its reassembly state, so a later request always starts on a
// fresh connection that waits for its own greeting.
//
// A reply is matched to its request by order alone (peers do not echo the
// sequence number), so no request may read a reply that belongs to another.
// The connection owes a reply, and no frame goes out on it, while a new
// connection's greeting is not read whole (a connect cut short); while a
// frame is not sent whole (a send cut short leaves part of it on the
// stream); from a request's send (the five requests, the request... forms)
// until its reply is read whole; and while a receive (recvInt, recvDatas, a
// list receive) has not read its frame whole. A frame that a bare send
// (sendDatas, sendInt, sendInts) sent whole owes nothing. Every failed
// receive closes the connection, so the rest of a reply that failed is never
// read; one that ended any other way (its thread cancelled, say) leaves the
// reply owed, and the next send gives that connection up before anything
// goes out: a request then connects anew (a new greeting), setTime and a
// bare send fail with -1. What waits on the socket when a frame is sent
// answers no request and is dropped first; a peer that sends a frame nobody
// asked for after that drop (a stray extra frame of an earlier, complete
// reply) has it read as the reply of the request just sent. A derived client
// reads the reply of each command that has one before it sends its next
// frame.
#ifndef QNDB_TCPAPI_H
#define QNDB_TCPAPI_H

#include "qnSocket.h"
#include "socketApi.h"

#include <QByteArray>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qndb {

class CTcpAPI : public CSocketAPI
{
public:
    // A greeting is a small int frame: a header announcing a larger payload
    // is not one (the connect fails at once instead of reading it).
    static constexpr int kMaxGreetingPayload = 64;

    CTcpAPI();   // creates the socket and applies the default time-outs
    ~CTcpAPI();  // not virtual: objects are destroyed through their own type

    // Connects and waits for the greeting: 1 connected, 0 the greeting was
    // missing or not positive, or did not come whole within the receive
    // time-out counted from the connect (socket closed), -1 allocation or
    // connect failure, or the socket's connect result. A port outside 0..65535
    // gives -1; port 0 is not refused here, but the kernel refuses a
    // connection to it (-1).
    int connect(const std::string& host, int port);
    void close();

    // Requests (commands 1, 2, 3, 5, 6): the int of the reply or a failure
    // code. A request connects anew first when the connection is down, and
    // also when it finds it given up before anything was sent (the peer
    // closed it, or it owes an earlier reply). setTime does not reconnect:
    // it gives -1 then.
    int systemState();
    int systemTime();
    int clear();
    int setTime(int a, int b);
    int setState(int v);

    // Store the time-out and apply it to the socket. 0 ms is the kernel's
    // meaning: no time-out, so a receive waits until bytes come or the
    // connection fails, and a connect (bounded by the send time-out) until
    // the kernel gives up (about two minutes).
    void setRecvOverTm(int ms) override;
    void setSendOverTm(int ms) override;

    // A check made between the receives of one frame (also of a greeting):
    // when it answers true the receive ends as a time-out does (0, socket
    // closed), so a peer that trickles a frame cannot hold the caller beyond
    // one receive time-out. Empty: no check.
    void setStopCheck(const std::function<bool()>& check) { stopCheck = check; }

protected:
    // Opens the connection (a connection still open is closed first) and
    // waits for the greeting; host, port and the connected flag untouched.
    int connectServer(const std::string& host, int port);
    // The TCP part of connectServer: empties the reassembly state, closes a
    // connection still open, connects (bounded by the send time-out) and
    // applies both time-outs to the socket. 1, or the socket's result.
    int openConnection(const std::string& host, int port);
    // 1 when connected; otherwise connectServer with the stored host/port.
    int checkConnect();
    // Reads the greeting of a new connection with the reassembly state
    // emptied before and after: 1 for an int frame greater than 0; an error
    // reply, another value, a failed receive or a greeting not whole within
    // the receive time-out (one deadline for all its receives; none while
    // the time-out is 0) closes the socket, 0.
    int waitGreeting();

    // Sends a finished frame whole: 1, or -1 with the socket closed and the
    // flag cleared. Any partial frame, retained bytes and bytes waiting on
    // the socket are dropped first; a connection that cannot be emptied that
    // way (the peer closed, or more than kMaxStaleReads receives) or that
    // owes a reply gives -1 with nothing sent. A frame sent whole owes
    // nothing: the next send goes out on the same connection.
    int sendDatas(const QByteArray& frame);
    int sendDatas(int cmd);  // a frame of the command with an empty payload
    int sendInt(int cmd, int v);
    int sendInts(int cmd, const std::vector<int>& v);

    // Receives until one frame is complete and checked: 1 (frame left for
    // the parser, len = L; the frame counts as the whole reply), 0 time-out
    // or failed check, -1 lost connection, an error reply's code (-2 without
    // one). Every result other than 1 closes the socket.
    int recvDatas(int& len);
    // One frame's i32; any failure closes the socket.
    int recvInt();
    // Append payloads until the list holds at least count elements (count
    // below 1: one frame). 1 or the first failure; any failure closes the
    // socket.
    int recvBytes(int count, std::vector<unsigned char>& v);
    int recvInts(int count, std::vector<int>& v);
    int recvStrings(int count, QStringList& v);

    // checkConnect, send the finished frame (on a new connection when the
    // one found was given up before anything went out), receive.
    int requestInt(const QByteArray& frame);
    int requestBytes(const QByteArray& frame, int count, std::vector<unsigned char>& v);
    int requestInts(const QByteArray& frame, int count, std::vector<int>& v);
    int requestStrings(const QByteArray& frame, int count, QStringList& v);
    // checkConnect, send a frame with one i32 (or a count and the ints),
    // then recvInt.
    int requestInt(int cmd, int v);
    int requestInt(int cmd, const std::vector<int>& v);

    CTcpSocket* tcpSocket;
    std::function<bool()> stopCheck;

private:
    // Before a frame goes out: drops the reassembly state and what waits on
    // the socket. False, with the connection closed and nothing sent, when
    // the connection is of no use (see sendDatas).
    bool readyToSend();
    // Sends the frame after readyToSend: 1, or -1 with the socket closed. A
    // request (true) owes its reply until a receive has read it whole; a
    // frame sent whole that asks for none owes nothing.
    int sendFrame(const QByteArray& frame, bool request);
    // checkConnect and the frame, connecting once more when readyToSend gave
    // the connection up: 1, or the failure.
    int sendRequest(const QByteArray& frame);
    // One receive into the buffer: bytes read, 0 time-out, -1 failure or
    // peer closed. While a greeting is awaited, bounded by its deadline.
    int recvSome();
    // 1 good frame, 2 error reply (code set), else 0 / -1 with the socket
    // closed.
    int recvFrame(int& len, int& code);
    template <class List, class Parse>
    int recvList(int count, List& out, Parse parse);
    void frameInt(int cmd, int v, QByteArray& frame);
    void frameInts(int cmd, const std::vector<int>& v, QByteArray& frame);

    // Monotonic milliseconds by which the greeting being awaited must be
    // whole; 0 outside a greeting (or without a receive time-out).
    int64_t greetingDeadline;

    CTcpAPI(const CTcpAPI&) = delete;
    CTcpAPI& operator=(const CTcpAPI&) = delete;
};

}  // namespace qndb

#endif  // QNDB_TCPAPI_H
