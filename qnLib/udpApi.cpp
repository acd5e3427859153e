#include "udpApi.h"

#include <ctime>
#include <memory>
#include <new>

namespace qndb {

namespace {

int nowSeconds()
{
    return static_cast<int>(std::time(nullptr));
}

}  // namespace

CUdpAPI::CUdpAPI() : udpSocket(new CUdpClient)
{
    recvOverTm = kDefaultRecvOverTm;
}

CUdpAPI::~CUdpAPI()
{
    delete udpSocket;
    udpSocket = nullptr;
}

bool CUdpAPI::addEnd(QByteArray& frame)
{
    if (frame.size() < kHeaderBytes)
        return false;
    if (frame.size() < kMinHeadAndPayload)
        frame.append(kMinHeadAndPayload - frame.size(), '\0');
    return CSocketAPI::addEnd(frame);
}

// ---------------------------------------------------------------- connection

int CUdpAPI::connect(const std::string& peerHost, int peerPort)
{
    if (!allocRecvBuf(kRecvBufBytes))
        return -1;
    host = peerHost;
    port = peerPort;
    const int rc = connectServer(host, port);
    connected = rc == 1;
    return rc;
}

int CUdpAPI::connectServer(const std::string& peerHost, int peerPort)
{
    resetRecv();
    if (udpSocket == nullptr)
        return -1;
    return udpSocket->connect(peerHost, peerPort, false);
}

void CUdpAPI::close()
{
    if (udpSocket != nullptr)
        udpSocket->close();
    connected = false;
    resetRecv();
}

// ---------------------------------------------------------------- sending

void CUdpAPI::frameInt(int cmd, int v, QByteArray& frame)
{
    frame.reserve(kMinHeadAndPayload + kTrailerBytes);
    addHeader(cmd, 0, 0, frame);
    CByte2Val::int2Byte(v, frame);
    addEnd(frame);
}

void CUdpAPI::frameInts(int cmd, const std::vector<int>& v, QByteArray& frame)
{
    addHeader(cmd, 0, 0, frame);
    CByte2Val::list2Byte(v, frame);
    addEnd(frame);
}

int CUdpAPI::renewSocket()
{
    try {
        // Bound before the old one is closed: the port differs.
        std::unique_ptr<CUdpClient> fresh(new CUdpClient);
        if (fresh->connect(host, port, false) != 1)
            return -1;
        delete udpSocket;
        udpSocket = fresh.release();
    } catch (const std::bad_alloc&) {
        return -1;
    }
    replyOwed = false;
    return 1;
}

int CUdpAPI::sendDatas(const QByteArray& frame)
{
    return sendFrame(frame, false);
}

int CUdpAPI::sendFrame(const QByteArray& frame, bool request)
{
    resetRecv();
    // After a failed connect the socket may still be bound to the peer of an
    // earlier one: nothing goes out until a connect succeeds.
    if (udpSocket == nullptr || !connected)
        return -1;
    // A request that ended without its whole reply (time-out, a datagram
    // without a complete frame, a failed check, its thread cancelled) may
    // still be answered: this one goes out from a new socket on another
    // port, so that the late reply lands on none of ours. When no new socket
    // can be had, nothing is sent (-1) and the next request tries again.
    if (replyOwed && renewSocket() != 1)
        return -1;
    // Datagrams that came after a complete reply (a peer's duplicate) answer
    // no request. What cannot be dropped (a pending error, a flood) does not
    // hold the request back.
    dropWaiting(*udpSocket, [this](char* buf, int len) { return udpSocket->recvfrom(buf, len); });
    // Sent whole, a request owes its reply until a receive has read it
    // whole; a frame that asks for none owes nothing.
    replyOwed = true;
    const int size = frame.size();
    if (size > 0 && udpSocket->send(frame.constData(), size) == size) {
        replyOwed = request;
        return 1;
    }
    close();
    return -1;
}

int CUdpAPI::sendInt(int cmd, int v)
{
    QByteArray frame;
    frameInt(cmd, v, frame);
    return sendDatas(frame);
}

int CUdpAPI::sendInts(int cmd, const std::vector<int>& v)
{
    QByteArray frame;
    frameInts(cmd, v, frame);
    return sendDatas(frame);
}

// ---------------------------------------------------------------- receiving

int CUdpAPI::recvFrame(int& len, int& code)
{
    if (udpSocket == nullptr || recvBuf == nullptr)
        return -1;
    // What a receive waits for is owed until it is read whole: a receive
    // that ends any other way (time-out, its thread cancelled) may still be
    // answered.
    replyOwed = true;
    // Frames that followed a completed one in the same datagram come first;
    // a partial one among them is continued by the next datagram.
    if (recvPos < recvEnd && recvData(recvBuf, recvEnd, recvPos))
        return takeFrame(len, code);
    recvPos = recvEnd = 0;
    const int ready = udpSocket->isReadable(recvOverTm);
    if (ready != 1)
        return ready < 0 ? -1 : 0;
    // An empty datagram (0) carries no frame and gives 0 below; it does not
    // count as a failed receive, which would leave the client without socket.
    const int n = udpSocket->recvfrom(recvBuf, recvBufSize);
    if (n < 0) {
        close();
        return -1;
    }
    recvEnd = n;
    if (!recvData(recvBuf, recvEnd, recvPos))
        return 0;  // the partial frame stays until the next send
    return takeFrame(len, code);
}

int CUdpAPI::recvDatas(int& len)
{
    int code = 0;
    const int st = recvFrame(len, code);
    if (st == FrameGood)
        replyOwed = false;  // the frame counts as the whole reply
    return st == FrameError ? errorResult(code) : st;
}

int CUdpAPI::recvInt()
{
    int len = 0;
    int code = 0;
    const int st = recvFrame(len, code);
    if (st != FrameGood)
        return st == FrameError ? errorResult(code) : st;
    int v = 0;
    const int rc = parseInt(framePayload(), len, v);
    clearFrame();
    if (rc != 1)
        return rc;
    replyOwed = false;
    return v;
}

template <class List, class Parse>
int CUdpAPI::recvList(int count, List& out, Parse parse)
{
    return recvListWith([this](int& len, int& code) { return recvFrame(len, code); }, count, out, parse);
}

int CUdpAPI::recvBytes(int count, std::vector<unsigned char>& v)
{
    return recvList(count, v, &CSocketAPI::parseBytes);
}

int CUdpAPI::recvInts(int count, std::vector<int>& v)
{
    return recvList(count, v, &CSocketAPI::parseInts);
}

int CUdpAPI::recvStrings(int count, QStringList& v)
{
    return recvList(count, v, &CSocketAPI::parseStrings);
}

// ---------------------------------------------------------------- requests

int CUdpAPI::requestInt(const QByteArray& frame)
{
    const int rc = sendFrame(frame, true);
    return rc == 1 ? recvInt() : rc;
}

int CUdpAPI::requestBytes(const QByteArray& frame, int count, std::vector<unsigned char>& v)
{
    const int rc = sendFrame(frame, true);
    return rc == 1 ? recvBytes(count, v) : rc;
}

int CUdpAPI::requestInts(const QByteArray& frame, int count, std::vector<int>& v)
{
    const int rc = sendFrame(frame, true);
    return rc == 1 ? recvInts(count, v) : rc;
}

int CUdpAPI::requestStrings(const QByteArray& frame, int count, QStringList& v)
{
    const int rc = sendFrame(frame, true);
    return rc == 1 ? recvStrings(count, v) : rc;
}

int CUdpAPI::requestInt(int cmd, int v)
{
    QByteArray frame;
    frameInt(cmd, v, frame);
    return requestInt(frame);
}

int CUdpAPI::requestInt(int cmd, const std::vector<int>& v)
{
    QByteArray frame;
    frameInts(cmd, v, frame);
    return requestInt(frame);
}

int CUdpAPI::systemState()
{
    return requestInt(1, nowSeconds());
}

int CUdpAPI::systemTime()
{
    return requestInt(2, nowSeconds());
}

int CUdpAPI::clear()
{
    return requestInt(3, nowSeconds());
}

int CUdpAPI::setTime(int a, int b)
{
    return requestInt(5, std::vector<int>{a, b});
}

int CUdpAPI::setState(int v)
{
    return requestInt(6, v);
}

}  // namespace qndb
