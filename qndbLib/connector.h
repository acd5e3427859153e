// The connection object behind one handle of the C interface, the handle
// lookup shared by the C functions, and the conversions of pushed library
// records into the C records of rdbC.h.
#ifndef QNDB_CONNECTOR_H
#define QNDB_CONNECTOR_H

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "evtTcp.h"
#include "qnThread.h"
#include "rdb.h"
#include "rdbC.h"
#include "rdbCLogin.h"
#include "rdbData.h"

namespace qndb {

// ---- record conversions (used on the event thread) -----------------------------

// `v` truncated toward zero as an int: NaN gives 0, values beyond the int range
// the nearest end of it.
int32_t truncToInt(double v);

// Each fills the whole C record, padding bytes zero.
void toStRecord(const FloatRealData& in, stPointRealData& out);
void toStRecord(const BlobDataInfo& in, stBlobDataInfo& out);
// Texts are copied with a terminating zero, cut to their first 511 bytes.
void toStRecord(const EventInfo& in, stEventInfo& out);

// A malloc'ed array of the converted records, in list order, freed by the
// caller; null for an empty list, a list of more than INT_MAX records, or when
// the memory cannot be had.
stPointRealData* toStArray(const std::vector<FloatRealData>& in);
stBlobDataInfo* toStArray(const std::vector<BlobDataInfo>& in);
stEventInfo* toStArray(const std::vector<EventInfo>& in);

// The IPv4 address text of a host name or address (the first that the
// resolver gives); empty when it has none.
std::string resolveIPv4(const std::string& host);

// ---- connection object ------------------------------------------------------

// One handle's connection: the request client, the event connection and the
// C callbacks that pushed lists are converted for. Held by shared_ptr: the
// handle table owns one reference, every C call in flight another, so a
// handle closed while calls run is freed when the last of them returns.
//
// Locks:
//  - `lock`: login state, `subMask` and the callbacks' writers; a subscribe
//    holds it across updating the mask and CRdb::subscribe.
//  - `evtLock`: serialises evtConnect against the subscribes. A subscribe
//    from inside a callback skips it, so that an evtConnect waiting for the
//    old loop cannot wait for a callback that waits for this lock; an
//    evtConnect from another connection's callback takes it with its wait
//    recorded (below).
//  - `cbLock`: held by the event thread while a C callback runs; close()
//    takes it to know that no callback is running any more. Closing one's
//    own handle from its callback does not wait.
//  - close() takes `evtLock` before it marks the connection closed (except
//    where it does not wait, below): an evtConnect under way finishes first
//    and its loop is the one close() waits for; a later one sees the mark.
//    An evtConnect waits for the old loop to end before it checks the mark
//    again and starts the new one, so no loop starts once the mark is set.
//
// Waits made inside a callback for another connection (close() for its
// callback, connectEvent() for its loop) are recorded as edges of a
// wait-for graph; a wait that would close a cycle (two callbacks acting on
// each other's handle at the same moment) is not made: close() then returns
// while the other callback, itself waiting for this one, still runs, and
// connectEvent() answers -2. Connections are never destroyed on an event
// thread (see destroyConnector), so no callback waits for a destructor.
//
// Who finishes a connection (rdbC.cpp): the handle table keeps its reference
// until the connection's event loop has ended, so whoever drops the last
// reference never waits for a loop. The first rdbClose of the handle removes
// it from the table once close() has waited for the loop; where close() could
// not wait (inside a callback, see below) or its thread ended inside the wait
// (cancelled), a helper thread waits for the loop and then removes it.
class CConnector final : private IEvtCast {
public:
    enum : uint32_t {
        subMaskPointRealData = 4,
        subMaskBlobRealData = 32,
        subMaskEventInfo = 17,  // bits 1 and 16
    };

    CConnector();
    // Ends the event loop (waiting for it) and closes the request connection.
    // Must not run on this connection's own event thread.
    ~CConnector();

    // Stores host and port and connects the request client; prints
    // "rdbConnectErr:%d\n" on a result other than 1. Returns the result.
    int init(const std::string& host, int port);
    // Starts (or restarts) the event connection to the request host on
    // `port`: 1, -1 the thread could not be started or the connection is
    // closed, -2 called from one of this connection's callbacks or from a
    // callback that this connection's callback waits for, -3 the host has no
    // IPv4 address.
    int connectEvent(int port);
    // Store the callback, add the kind's bits and record the whole mask with
    // CRdb::subscribe; its result (-1 before connectEvent).
    int subscribePointRealData(PointRealDataCallback cb);
    int subscribeBlobRealData(BlobDataInfoCallback cb);
    int subscribeEventInfo(EventInfoCallback cb);

    // Stops callbacks for good and tells the event loop to stop, both before
    // its first cancellation point (rdbClose relies on that when the thread
    // ends inside the wait). Unless called from one of this connection's
    // callbacks, it returns only when no callback of this connection is
    // running. True when it has also waited for the event loop to end (then
    // no loop runs or starts any more); false when called from this
    // connection's callback, or from a callback that this connection's
    // callback waits for.
    bool close();
    bool isClosed() const { return closed.load(std::memory_order_acquire); }
    // True on this connection's event thread while one of its C callbacks
    // runs.
    bool inOwnCallback() const;
    // True on any connection's event thread while one of its C callbacks runs.
    static bool inAnyCallback();

    // The process generation the connection was made in (see
    // processGeneration): a connection of an older one was inherited across
    // fork and is never touched.
    const unsigned generation;

    // Members, as the C functions use them.
    std::string host;      // request server; also the event server's host
    int port;              // request port
    int evtPort;           // event port of the last connectEvent
    // Login state, under `lock` (rdbCLogin.cpp): the token of the last
    // successful login on this handle (empty before), when that login was
    // made (ms of the monotonic login clock), whether one ever was, and the
    // texts rdbLogin handed out, one per thread that logged in.
    std::string token;
    int64_t loginTime;
    bool loggedIn = false;
    LoginTexts loginTexts;
    uint32_t subMask;      // bits added by the subscribe functions
    std::atomic<PointRealDataCallback> pointCallback;
    std::atomic<BlobDataInfoCallback> blobCallback;
    std::atomic<EventInfoCallback> eventCallback;
    CMutex lock;

private:
    void procEvtInfo(const std::vector<EventInfo>& infos) override;
    void procEvtState(const std::vector<EventState>& states) override;
    void procFloatRealDatas(const std::vector<FloatRealData>& datas) override;
    void procBoolRealDatas(const std::vector<BoolRealData>& datas) override;
    void procIntRealDatas(const std::vector<IntRealData>& datas) override;
    void procLongRealDatas(const std::vector<LongRealData>& datas) override;
    void procDoubleRealDatas(const std::vector<DoubleRealData>& datas) override;
    void procBlobRealDatas(const std::vector<BlobRealData>& datas) override;
    void procBlobDataInfos(const std::vector<BlobDataInfo>& infos) override;
    void procCtrlData(const PointCtrlData& data) override;
    void procMessage(const std::string& msg) override;

    template <class Rec, class Cb>
    void deliver(const std::vector<Rec>& recs, const std::atomic<Cb>& slot);
    template <class Cb>
    int subscribeKind(uint32_t bits, std::atomic<Cb>& slot, Cb cb);

    class WaitEdge;

    std::atomic<bool> closed;
    std::mutex cbLock;
    std::mutex evtLock;
    // The connection that this one's running callback waits for, null when
    // it waits for none (guarded by the wait graph's mutex).
    const CConnector* waitingFor;

public:
    // Link of the list of connections released on an event thread that wait
    // to be freed on another thread (guarded by the handle table's mutex; a
    // link needs no allocation).
    CConnector* nextClosing;

public:
    // Declared last so that it is destroyed first: its destructor ends the
    // event loop while everything a callback touches is still alive.
    CRdb rdb;

private:
    CConnector(const CConnector&) = delete;
    CConnector& operator=(const CConnector&) = delete;
};

// Copies at most N - 1 bytes of the text and a terminating zero into a C
// record's text array; the rest of the array must already be zero.
template <size_t N>
void copyText(const std::string& s, char (&dst)[N])
{
    const size_t n = s.size() < N - 1 ? s.size() : N - 1;
    std::memcpy(dst, s.data(), n);
    dst[n] = '\0';
}

// The connection of a handle (null when the handle is not in the table). The
// caller holds a reference for as long as it uses the connection.
std::shared_ptr<CConnector> findConnector(int handle);

// The deleter of the connections' shared_ptr. The last reference goes only
// once the connection's event loop has ended (see CConnector). Deletes at
// once, except inside a callback, where a helper thread deletes it so that no
// push waits for the request connection to close; a connection inherited
// across fork is left alone (never destroyed in the child).
void destroyConnector(CConnector* c);

// The generation of this process: 0 in the process that loaded the library,
// one more in each child made by fork.
unsigned processGeneration();

// The lock of the callbacks' wait graph, held across fork (rdbC.cpp) so that
// a child never inherits it taken.
void lockWaitGraph();
void unlockWaitGraph();

#ifdef QNDB_TESTHOOKS
namespace testhooks {
// Called, when set, on the thread that passes one of the C interface's
// pause points, with its name: "close.evtLock" (rdbClose is about to wait
// for an evtConnect, subscribe or close of the handle under way),
// "close.callback" (rdbClose is about to wait for a running callback of the
// handle), "close.wait" (rdbClose has marked the handle closed, told its
// loop to stop and is about to wait for it), "evtConnect.start" (evtConnect
// has waited for the old loop and is about to start the new one), "login.done"
// (rdbLogin has its text and still holds the connection), "exit" (exit has
// begun: the library's exit handler runs), "helper.start" (a helper thread
// that finishes connections is about to be started). Null: none.
void setPauseHook(void (*hook)(const char* point));
void pauseAt(const char* point);
// The next `n` helper threads that would finish connections are not started,
// as when no thread can be had.
void failHelperStarts(int n);
// Connections made by rdbConnect and not yet freed (a test waits for the
// helper threads to finish before it ends).
int connectionsAlive();
}  // namespace testhooks
#endif

}  // namespace qndb

#endif  // QNDB_CONNECTOR_H
