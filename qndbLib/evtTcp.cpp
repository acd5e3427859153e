#include "evtTcp.h"
#include "evtThread.h"  // declares the test seams defined here
#include "qnUnwind.h"

#include <QDateTime>

#include <atomic>
#include <new>

namespace qndb {

namespace {

std::atomic<int> g_recvTimeoutMs{CEvtTcp::kRecvOverTm};
std::atomic<int> g_partialGapMs{CEvtTcp::kPartialGapMs};

uint64_t nowMs()
{
    return static_cast<uint64_t>(QDateTime::currentMSecsSinceEpoch());
}

}  // namespace

#ifdef QNDB_TESTHOOKS
namespace {
void setOrDefault(std::atomic<int>& cell, int ms, int def)
{
    cell.store(ms > 0 ? ms : def, std::memory_order_relaxed);
}
}  // namespace

namespace testhooks {

void setEvtRecvTimeoutMs(int ms) { setOrDefault(g_recvTimeoutMs, ms, CEvtTcp::kRecvOverTm); }
void setEvtPartialGapMs(int ms) { setOrDefault(g_partialGapMs, ms, CEvtTcp::kPartialGapMs); }
int evtRecvTimeoutMs() { return g_recvTimeoutMs.load(std::memory_order_relaxed); }
int evtPartialGapMs() { return g_partialGapMs.load(std::memory_order_relaxed); }

}  // namespace testhooks
#endif

CEvtTcp::CEvtTcp(IEvtCast* cast)
    : localPort(0), evtCast(cast), lastRecvTime(0), partialGapMs(g_partialGapMs.load(std::memory_order_relaxed))
{
    // One large buffer for the life of the object: bursts of pushes are read
    // in few system calls. A failed allocation leaves no buffer, and every
    // connect then fails with -1.
    adoptRecvBuf(new (std::nothrow) char[kRecvBufBytes], kRecvBufBytes);
    setRecvOverTm(g_recvTimeoutMs.load(std::memory_order_relaxed));
    setSendOverTm(kSendOverTm);
    tcpSocket->setRecvBuf(kSockRecvBuf);
    port = 0;
}

CEvtTcp::~CEvtTcp() {}

// ---------------------------------------------------------------- connection

int CEvtTcp::connect(const std::string& peerHost, int peerPort)
{
    host = peerHost;
    port = peerPort;
    const int rc = connectServer(host, port);
    connected = rc == 1;
    return rc;
}

int CEvtTcp::connectServer(const std::string& peerHost, int peerPort)
{
    // Nothing of an earlier connection is carried into this one; the socket
    // remembers the send time-out, which bounds a connect on a descriptor
    // opened afresh as it bounds the first one.
    const int rc = openConnection(peerHost, peerPort);
    if (rc != 1)
        return rc;
    std::string ip;
    int lport = 0;
    if (tcpSocket->getSockName(ip, lport) == 1) {
        localIp = ip;
        localPort = lport;
    }
    // An int frame above 0 (not an error reply); bytes after it in the same
    // receive are dropped. Any other answer closes the socket: 0.
    return waitGreeting();
}

int CEvtTcp::checkConnect()
{
    if (connected)
        return 1;
    const int rc = connectServer(host, port);
    if (rc == 1)
        connected = true;
    return rc;
}

void CEvtTcp::close()
{
    CTcpAPI::close();  // socket closed, flag cleared, partial frame dropped
}

void CEvtTcp::getLocalIp(std::string& ip, int& lport) const
{
    ip = localIp;
    lport = localPort;
}

// ---------------------------------------------------------------- sending

int CEvtTcp::sendDatas(const QByteArray& frame)
{
    // The reassembly state is left alone: a push that is half received when
    // a subscription goes out is completed by the next receive.
    const int size = frame.size();
    if (size > 0 && tcpSocket->send(frame.constData(), size) == size)
        return 1;
    close();
    return -1;
}

int CEvtTcp::sendInt(int cmd, int v)
{
    QByteArray frame;
    frame.reserve(kHeaderBytes + 4 + kTrailerBytes);
    addHeader(cmd, 0, 0, frame);
    CByte2Val::int2Byte(v, frame);
    addEnd(frame);
    return sendDatas(frame);
}

int CEvtTcp::sendInts(int cmd, const std::vector<int>& v)
{
    QByteArray frame;
    addHeader(cmd, 0, 0, frame);
    CByte2Val::list2Byte(v, frame);
    addEnd(frame);
    return sendDatas(frame);
}

int CEvtTcp::sendSubscribe(unsigned int mask)
{
    QByteArray frame;
    frame.reserve(kHeaderBytes + 4 + kTrailerBytes);
    addHeader(CmdSubscribe, 0, 0, frame);
    CByte2Val::int2Byte(mask, frame);
    addEnd(frame);
    return sendDatas(frame);
}

int CEvtTcp::sendSubscribe(unsigned int mask, const std::vector<int>& ids)
{
    QByteArray frame;
    addHeader(CmdSubscribe, 0, 0, frame);
    CByte2Val::int2Byte(mask, frame);
    CByte2Val::list2Byte(ids, frame);
    addEnd(frame);
    return sendDatas(frame);
}

int CEvtTcp::sendUnsubscribe()
{
    return sendInt(CmdUnsubscribe, 0);
}

void CEvtTcp::errorReply()
{
    sendInt(CmdErrorReply, -2);
}

// ---------------------------------------------------------------- receiving

int CEvtTcp::recvDatas()
{
    if (recvBuf == nullptr) {
        close();
        return -1;
    }
    const int n = tcpSocket->recv(recvBuf, recvBufSize);
    if (n < 1) {
        close();  // time-out (0), peer closed or error (-1)
        return n < 0 ? -1 : 0;
    }
    // A frame whose next bytes come more than the gap after the previous
    // receive is dropped; the new bytes are read from their next start byte.
    const uint64_t now = nowMs();
    if (lastRecvTime != 0 && static_cast<int64_t>(now - lastRecvTime) > partialGapMs)
        clearFrame();

    int rc = 1;
    int pos = 0;
    while (pos < n) {
        if (!recvData(recvBuf, n, pos))
            break;  // the partial frame waits for the next receive
        int len = 0;
        if (!isRecvOk(len)) {
            clearFrame();
            rc = 0;
            break;
        }
        parseDatas(len);
        clearFrame();
    }
    // Stamped after the dispatch: only the server's silence counts towards
    // the gap, not the time that the receiver's callbacks took.
    lastRecvTime = nowMs();
    return rc;
}

int CEvtTcp::parseDatas(int len)
{
    if (frameBuf.size() <= 9 || len < 0)
        return 1;
    // No exception leaves a frame: one whose records cannot be made (no
    // memory) or whose receiver throws is dropped, and the frames after it
    // are read as usual.
    try {
        const int cmd = frameCommand();
        const char* p = framePayload();
        switch (cmd) {
        case CmdFloatRealDatas: {
            std::vector<FloatRealData> v;
            if (byte2FloatRealDatas(p, len, v) < 1)
                errorReply();
            else if (evtCast != nullptr)
                evtCast->procFloatRealDatas(v);
            break;
        }
        case CmdBoolRealDatas: {
            std::vector<BoolRealData> v;
            if (byte2BoolRealDatas(p, len, v) < 1)
                errorReply();
            else if (evtCast != nullptr)
                evtCast->procBoolRealDatas(v);
            break;
        }
        case CmdBlobRealDatas: {
            std::vector<BlobRealData> v;
            if (byte2BlobRealDatas(p, len, v) < 1)
                errorReply();
            else if (evtCast != nullptr)
                evtCast->procBlobRealDatas(v);
            break;
        }
        case CmdBlobDataInfos: {
            std::vector<BlobDataInfo> v;
            if (byte2BlobDataInfos(p, len, v) < 1)
                errorReply();
            else if (evtCast != nullptr)
                evtCast->procBlobDataInfos(v);
            break;
        }
        case CmdEventInfos: {
            std::vector<EventInfo> v;
            if (byte2EventInfos(p, len, v) < 1)
                errorReply();
            else if (evtCast != nullptr)
                evtCast->procEvtInfo(v);
            break;
        }
        case CmdEventStates: {
            std::vector<EventState> v;
            if (byte2EventStates(p, len, v) < 1)
                errorReply();
            else if (evtCast != nullptr)
                evtCast->procEvtState(v);
            break;
        }
        case CmdCtrlData: {
            if (len < 20) {
                errorReply();
                break;
            }
            PointCtrlData d;
            d.param1 = static_cast<int32_t>(CByte2Val::byte2UInt(p));
            d.param2 = static_cast<unsigned char>(p[4]);
            d.param3 = static_cast<unsigned char>(p[5]);
            if (byte2PointRealDatas(p + 6, len - 6, d.datas) < 1)
                errorReply();
            else if (evtCast != nullptr)
                evtCast->procCtrlData(d);
            break;
        }
        case CmdMessage: {
            if (len <= 3) {
                errorReply();
                break;
            }
            // A payload too short for the text's length or bytes gives "".
            std::string msg;
            CByte2Val::byte2Str(p + 4, len - 4, msg);
            if (evtCast != nullptr)
                evtCast->procMessage(msg);
            break;
        }
        default:
            break;  // not ours: ignored without a reply
        }
    } catch (...) {
        rethrowForcedUnwind();  // a receiver that ends its thread ends the loop
    }
    return 1;
}

int CEvtTcp::running()
{
    const int rc = recvDatas();
    if (rc >= 1)
        return 1;
    close();
    return rc;
}

}  // namespace qndb
