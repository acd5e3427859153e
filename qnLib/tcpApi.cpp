#include "tcpApi.h"

#include <chrono>
#include <ctime>

namespace qndb {

namespace {

int nowSeconds()
{
    return static_cast<int>(std::time(nullptr));
}

// Milliseconds of the monotonic clock.
int64_t steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

CTcpAPI::CTcpAPI() : tcpSocket(new CTcpSocket), greetingDeadline(0)
{
    tcpSocket->setRecvOverTm(recvOverTm);
    tcpSocket->setSendOverTm(sendOverTm);
}

CTcpAPI::~CTcpAPI()
{
    delete tcpSocket;
    tcpSocket = nullptr;
}

void CTcpAPI::setRecvOverTm(int ms)
{
    CSocketAPI::setRecvOverTm(ms);
    if (tcpSocket != nullptr)
        tcpSocket->setRecvOverTm(ms);
}

void CTcpAPI::setSendOverTm(int ms)
{
    CSocketAPI::setSendOverTm(ms);
    if (tcpSocket != nullptr)
        tcpSocket->setSendOverTm(ms);
}

// ---------------------------------------------------------------- connection

int CTcpAPI::connect(const std::string& peerHost, int peerPort)
{
    if (!allocRecvBuf(kRecvBufBytes))
        return -1;
    host = peerHost;
    port = peerPort;
    connected = false;
    const int rc = connectServer(host, port);
    connected = rc == 1;
    return rc;
}

int CTcpAPI::connectServer(const std::string& peerHost, int peerPort)
{
    const int rc = openConnection(peerHost, peerPort);
    return rc == 1 ? waitGreeting() : rc;
}

int CTcpAPI::openConnection(const std::string& peerHost, int peerPort)
{
    resetRecv();
    if (tcpSocket == nullptr || recvBuf == nullptr)
        return -1;
    // A connection still open would make connect() succeed at once and then
    // wait for a greeting that an established connection never sends.
    std::string h;
    int p = 0;
    if (tcpSocket->isOpen() && tcpSocket->getPeerName(h, p) == 1)
        tcpSocket->close();
    // A new connection owes its greeting until waitGreeting has read it: a
    // connect that ends before (its thread cancelled) leaves a connection
    // that no frame may go out on.
    replyOwed = true;
    const int rc = tcpSocket->connect(peerHost, peerPort, false);
    if (rc != 1)
        return rc;
    // A connect after a close runs on a fresh descriptor.
    tcpSocket->setRecvOverTm(recvOverTm);
    tcpSocket->setSendOverTm(sendOverTm);
    return 1;
}

int CTcpAPI::waitGreeting()
{
    resetRecv();
    int len = 0;
    int code = 0;
    int value = 0;
    // The greeting's payload limit and its one deadline (a peer that
    // trickles bytes, a banner of another service say, cannot stretch it)
    // hold for this wait only, however it ends: also when its thread is
    // cancelled in a receive.
    struct GreetingWait {
        CTcpAPI& api;
        explicit GreetingWait(CTcpAPI& c) : api(c)
        {
            api.payloadLimit = kMaxGreetingPayload;
            api.greetingDeadline = api.recvOverTm > 0 ? steadyMs() + api.recvOverTm : 0;
        }
        ~GreetingWait()
        {
            api.payloadLimit = kMaxPayload;
            api.greetingDeadline = 0;
        }
    };
    bool ok = false;
    {
        const GreetingWait wait(*this);
        ok = recvFrame(len, code) == FrameGood && parseInt(framePayload(), len, value) == 1 && value > 0;
    }
    resetRecv();
    if (!ok) {
        close();
        return 0;
    }
    replyOwed = false;  // the greeting is read whole
    return 1;
}

int CTcpAPI::checkConnect()
{
    if (connected)
        return 1;
    const int rc = connectServer(host, port);
    if (rc == 1)
        connected = true;
    return rc;
}

void CTcpAPI::close()
{
    if (tcpSocket != nullptr)
        tcpSocket->close();
    connected = false;
    replyOwed = false;  // a reply still owed cannot arrive any more
    resetRecv();
}

// ---------------------------------------------------------------- sending

void CTcpAPI::frameInt(int cmd, int v, QByteArray& frame)
{
    frame.reserve(kHeaderBytes + 4 + kTrailerBytes);
    addHeader(cmd, 0, 0, frame);
    CByte2Val::int2Byte(v, frame);
    addEnd(frame);
}

void CTcpAPI::frameInts(int cmd, const std::vector<int>& v, QByteArray& frame)
{
    addHeader(cmd, 0, 0, frame);
    CByte2Val::list2Byte(v, frame);
    addEnd(frame);
}

bool CTcpAPI::readyToSend()
{
    resetRecv();
    if (tcpSocket == nullptr)
        return false;
    // A connection that still owes the reply of an earlier request (one that
    // ended without reading it: cancelled, say) is given up, so that reply
    // can answer nothing. Bytes that arrived since the last reply answer no
    // request of ours and are dropped; a stream that cannot be emptied (the
    // peer closed it, or keeps sending) is given up too.
    if (replyOwed ||
        dropWaiting(*tcpSocket, [this](char* buf, int len) { return tcpSocket->recv(buf, len); }) != 1) {
        close();
        return false;
    }
    return true;
}

int CTcpAPI::sendFrame(const QByteArray& frame, bool request)
{
    // Owed from the first byte on: a send cut short leaves part of a frame
    // on the stream. Sent whole, a request owes its reply until a receive
    // has read it whole; a frame that asks for none owes nothing.
    replyOwed = true;
    const int size = frame.size();
    if (size > 0 && tcpSocket->send(frame.constData(), size) == size) {
        replyOwed = request;
        return 1;
    }
    close();
    return -1;
}

int CTcpAPI::sendDatas(const QByteArray& frame)
{
    return readyToSend() ? sendFrame(frame, false) : -1;
}

int CTcpAPI::sendRequest(const QByteArray& frame)
{
    // A connection given up before anything went out (the peer closed it, or
    // it owes an earlier reply) is replaced once: nothing of this request
    // was sent, so it goes out on the new connection.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int rc = checkConnect();
        if (rc != 1)
            return rc;
        if (readyToSend())
            return sendFrame(frame, true);
    }
    return -1;
}

int CTcpAPI::sendDatas(int cmd)
{
    QByteArray frame;
    addHeader(cmd, 0, 0, frame);
    addEnd(frame);
    return sendDatas(frame);
}

int CTcpAPI::sendInt(int cmd, int v)
{
    QByteArray frame;
    frameInt(cmd, v, frame);
    return sendDatas(frame);
}

int CTcpAPI::sendInts(int cmd, const std::vector<int>& v)
{
    QByteArray frame;
    frameInts(cmd, v, frame);
    return sendDatas(frame);
}

// ---------------------------------------------------------------- receiving

int CTcpAPI::recvFrame(int& len, int& code)
{
    if (tcpSocket == nullptr || recvBuf == nullptr)
        return -1;
    // What a receive waits for is owed until it is read whole: a receive cut
    // short (its thread cancelled) may leave part of it on the stream.
    replyOwed = true;
    for (bool first = true;; first = false) {
        if (recvPos >= recvEnd) {
            if (!first && stopCheck && stopCheck()) {
                close();  // told to stop while a frame trickles in
                return 0;
            }
            recvPos = recvEnd = 0;
            const int n = recvSome();
            if (n < 1) {
                close();  // a time-out counts as a lost connection
                return n < 0 ? -1 : 0;
            }
            recvEnd = n;
        }
        // Bytes after a completed frame stay in the buffer for the next one.
        if (recvData(recvBuf, recvEnd, recvPos))
            break;
    }
    const int st = takeFrame(len, code);
    if (st == FrameBad)
        close();  // the byte stream is out of step: start afresh
    return st;
}

int CTcpAPI::recvSome()
{
    if (greetingDeadline != 0) {
        const int64_t left = greetingDeadline - steadyMs();
        const int ready = left > 0 ? tcpSocket->isReadable(static_cast<int>(left)) : 0;
        if (ready != 1)
            return ready;
    }
    return tcpSocket->recv(recvBuf, recvBufSize);
}

int CTcpAPI::recvDatas(int& len)
{
    int code = 0;
    const int st = recvFrame(len, code);
    if (st == FrameGood) {
        replyOwed = false;  // the frame counts as the whole reply
        return st;
    }
    if (st != FrameError)
        return st;
    close();  // frames of the same reply may follow
    return errorResult(code);
}

int CTcpAPI::recvInt()
{
    int len = 0;
    int code = 0;
    const int st = recvFrame(len, code);
    if (st != FrameGood) {
        close();
        return st == FrameError ? errorResult(code) : st;
    }
    int v = 0;
    const int rc = parseInt(framePayload(), len, v);
    clearFrame();
    if (rc != 1) {
        close();
        return rc;
    }
    replyOwed = false;
    return v;
}

template <class List, class Parse>
int CTcpAPI::recvList(int count, List& out, Parse parse)
{
    const int rc =
        recvListWith([this](int& len, int& code) { return recvFrame(len, code); }, count, out, parse);
    // The rest of a reply that failed may still come: on a new connection it
    // cannot answer a later request.
    if (rc != 1)
        close();
    return rc;
}

int CTcpAPI::recvBytes(int count, std::vector<unsigned char>& v)
{
    return recvList(count, v, &CSocketAPI::parseBytes);
}

int CTcpAPI::recvInts(int count, std::vector<int>& v)
{
    return recvList(count, v, &CSocketAPI::parseInts);
}

int CTcpAPI::recvStrings(int count, QStringList& v)
{
    return recvList(count, v, &CSocketAPI::parseStrings);
}

// ---------------------------------------------------------------- requests

int CTcpAPI::requestInt(const QByteArray& frame)
{
    const int rc = sendRequest(frame);
    return rc == 1 ? recvInt() : rc;
}

int CTcpAPI::requestBytes(const QByteArray& frame, int count, std::vector<unsigned char>& v)
{
    const int rc = sendRequest(frame);
    return rc == 1 ? recvBytes(count, v) : rc;
}

int CTcpAPI::requestInts(const QByteArray& frame, int count, std::vector<int>& v)
{
    const int rc = sendRequest(frame);
    return rc == 1 ? recvInts(count, v) : rc;
}

int CTcpAPI::requestStrings(const QByteArray& frame, int count, QStringList& v)
{
    const int rc = sendRequest(frame);
    return rc == 1 ? recvStrings(count, v) : rc;
}

// The frame is built once connected: a request that cannot connect takes
// no sequence number.
int CTcpAPI::requestInt(int cmd, int v)
{
    const int rc = checkConnect();
    if (rc != 1)
        return rc;
    QByteArray frame;
    frameInt(cmd, v, frame);
    return requestInt(frame);
}

int CTcpAPI::requestInt(int cmd, const std::vector<int>& v)
{
    const int rc = checkConnect();
    if (rc != 1)
        return rc;
    QByteArray frame;
    frameInts(cmd, v, frame);
    return requestInt(frame);
}

int CTcpAPI::systemState()
{
    return requestInt(1, nowSeconds());
}

int CTcpAPI::systemTime()
{
    return requestInt(2, nowSeconds());
}

int CTcpAPI::clear()
{
    return requestInt(3, nowSeconds());
}

int CTcpAPI::setTime(int a, int b)
{
    QByteArray frame;
    addHeader(5, 0, 0, frame);
    CByte2Val::int2Byte(a, frame);
    CByte2Val::int2Byte(b, frame);
    addEnd(frame);
    // A request that does not reconnect: sent on the connection there is.
    const int rc = readyToSend() ? sendFrame(frame, true) : -1;
    return rc == 1 ? recvInt() : rc;
}

int CTcpAPI::setState(int v)
{
    return requestInt(6, v);
}

}  // namespace qndb
