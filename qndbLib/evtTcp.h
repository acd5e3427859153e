// Event channel of the database client: the callback interface through which
// pushed lists reach the application, and the TCP client that connects to
// the server's event port, sends subscriptions and receives, reassembles and
// dispatches the pushed frames.
//
// Frames (framed request protocol, little-endian payloads):
//   to the server   251 subscribe    u32 mask [, u32 count, count i32 ids]
//                   252 unsubscribe  i32 0
//                   255 error reply  i32 -2 (a push whose body did not decode)
//   from the server  65 FloatRealData list     67 BoolRealData list
//                    70 BlobRealData list      71 BlobDataInfo list
//                   151 control data: u32 param1, u8 param2, u8 param3,
//                       PointRealData list
//                   248 EventInfo list        249 EventState list
//                   254 message: 4 skipped bytes, u16 length, text
// Any other command from the server is ignored. A list or control-data push
// whose body does not decode reaches no receiver and draws the error reply
// (bytes after the last record are ignored). A message push of 4 bytes or
// more always reaches procMessage, with "" when the text's length is missing
// or runs past the body (and no error reply); one of 3 bytes or fewer draws
// the error reply.
#ifndef QNDB_EVTTCP_H
#define QNDB_EVTTCP_H

#include "rdbData.h"
#include "tcpApi.h"

#include <QByteArray>

#include <cstdint>
#include <string>
#include <vector>

namespace qndb {

// Receiver of pushed lists. Every call comes on the event thread, one at a
// time, in the order of the frames; the list lives only for the call.
// Objects are never destroyed through this interface. A receiver given to
// CRdb::connectEvent must live until the loop that calls it has ended: until
// CRdb::waitEvent() has returned after closeEvent(), until a later
// connectEvent() has returned, or until the CRdb is destroyed. closeEvent()
// alone returns while pushes still arrive. An exception that a receiver
// throws ends only its own call: the event thread drops the rest of that
// frame and carries on.
class IEvtCast {
public:
    virtual void procEvtInfo(const std::vector<EventInfo>& infos) = 0;
    virtual void procEvtState(const std::vector<EventState>& states) = 0;
    virtual void procFloatRealDatas(const std::vector<FloatRealData>& datas) = 0;
    virtual void procBoolRealDatas(const std::vector<BoolRealData>& datas) = 0;
    // No push of the protocol reaches the next three.
    virtual void procIntRealDatas(const std::vector<IntRealData>& datas) = 0;
    virtual void procLongRealDatas(const std::vector<LongRealData>& datas) = 0;
    virtual void procDoubleRealDatas(const std::vector<DoubleRealData>& datas) = 0;
    virtual void procBlobRealDatas(const std::vector<BlobRealData>& datas) = 0;
    virtual void procBlobDataInfos(const std::vector<BlobDataInfo>& infos) = 0;
    virtual void procCtrlData(const PointCtrlData& data) = 0;
    virtual void procMessage(const std::string& msg) = 0;

protected:
    ~IEvtCast() {}
};

// Client of the event connection. Created, used and destroyed by one event
// thread; no lock. Its connect, close, send and receive members hide the
// base's of the same names and are always called on a CEvtTcp.
class CEvtTcp : public CTcpAPI {
public:
    static constexpr int kRecvBufBytes = 6553500;     // one receive at most
    static constexpr int kSockRecvBuf = 0xA00000;      // socket receive buffer
    static constexpr int kRecvOverTm = 15000;          // silence that ends a connection
    static constexpr int kSendOverTm = 9000;
    static constexpr int kPartialGapMs = 1300;         // gap that drops a partial frame

    enum {
        CmdFloatRealDatas = 65,
        CmdBoolRealDatas = 67,
        CmdBlobRealDatas = 70,
        CmdBlobDataInfos = 71,
        CmdCtrlData = 151,
        CmdEventInfos = 248,
        CmdEventStates = 249,
        CmdSubscribe = 251,
        CmdUnsubscribe = 252,
        CmdMessage = 254,
        CmdErrorReply = 255
    };

    explicit CEvtTcp(IEvtCast* cast);
    ~CEvtTcp();

    // Stores host and port, connects and waits for the greeting: 1 connected
    // (flag set), 0 no positive greeting (socket closed), -1 or the socket's
    // result when the TCP connect failed.
    int connect(const std::string& host, int port);
    // Connect and greeting without touching the stored address or the flag.
    int connectServer(const std::string& host, int port);
    // 1 when connected; otherwise connectServer with the stored address.
    int checkConnect();
    // Closes the socket, clears the flag and drops any partial frame.
    void close();
    void getLocalIp(std::string& ip, int& port) const;

    // Sends one complete frame: 1, or -1 with the connection closed. A frame
    // being received stays as it is (a half-received push is not lost).
    int sendDatas(const QByteArray& frame);
    int sendInt(int cmd, int v);
    int sendInts(int cmd, const std::vector<int>& v);
    int sendSubscribe(unsigned int mask);
    int sendSubscribe(unsigned int mask, const std::vector<int>& ids);
    int sendUnsubscribe();

    // One receive and the dispatch of every complete frame in it: 1 all
    // parsed (or a partial frame waits), 0 a frame failed its check, else the
    // socket's result (0 time-out, -1 closed or error) with the connection
    // closed.
    int recvDatas();
    // Dispatches the complete frame in the reassembly buffer; always 1. A
    // frame whose records cannot be made or whose receiver throws is
    // dropped.
    int parseDatas(int len);
    // recvDatas, closing the connection on a result below 1.
    int running();

private:
    void errorReply();

    std::string localIp;     // local address of the event socket
    int localPort;           // its local port, 0 before the first connect
    IEvtCast* evtCast;       // not owned, may be null
    uint64_t lastRecvTime;   // ms since 1970 when the frames of the last
                             // receive had been dispatched, 0 before
    int partialGapMs;

    CEvtTcp(const CEvtTcp&) = delete;
    CEvtTcp& operator=(const CEvtTcp&) = delete;
};

}  // namespace qndb

#endif  // QNDB_EVTTCP_H
