#include "connector.h"
#include "qnUnwind.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>

namespace qndb {

// ---- record conversions -------------------------------------------------------

// The exported functions below are thin wrappers: calls between exported
// functions of a shared library go through the PLT and are not inlined, which
// would cost more than the conversion of a record itself.
namespace {

inline int32_t truncInt(double v)
{
    // One test for the usual case; NaN fails it too.
    if (v > -2147483649.0 && v < 2147483648.0) {
        return static_cast<int32_t>(v);  // truncates toward zero, in range
    }
    if (std::isnan(v)) {
        return 0;
    }
    return v > 0 ? INT32_MAX : INT32_MIN;
}

inline void convert(const FloatRealData& in, stPointRealData& out)
{
    std::memset(&out, 0, sizeof out);
    out.type = 0;
    out.id = in.id;
    out.tm = in.tm;
    out.ms = in.ms;
    out.val = in.val;
    out.intVal = truncInt(in.val);
    out.flag = in.flag;
    out.quality = in.quality;
}

inline void convert(const BlobDataInfo& in, stBlobDataInfo& out)
{
    std::memset(&out, 0, sizeof out);
    out.id = in.id;
    out.tm = in.tm;
    out.ms = in.ms;
    out.param1 = in.param1;
    out.flag = in.flag;
    out.quality = in.quality;
}

inline void convert(const EventInfo& in, stEventInfo& out)
{
    std::memset(&out, 0, sizeof out);
    out.param1 = in.param1;
    out.param2 = in.param2;
    out.param3 = in.param3;
    out.param4 = in.param4;
    out.flag1 = in.flag1;
    copyText(in.text1, out.text1);
    out.flag2 = in.flag2;
    out.param5 = in.param5;
    out.dparam1 = in.dparam1;
    out.param6 = in.param6;
    out.param7 = in.param7;
    out.param8 = in.param8;
    copyText(in.text2, out.text2);
    out.flag3 = in.flag3;
    out.param9 = in.param9;
    out.param10 = in.param10;
    out.param11 = in.param11;
    out.param12 = in.param12;
    out.param13 = in.param13;
}

template <class St, class Rec>
St* makeArray(const Rec* src, size_t n)
{
    if (n == 0 || n > static_cast<size_t>(INT_MAX)) {
        return nullptr;
    }
    St* out = static_cast<St*>(std::malloc(n * sizeof(St)));
    if (out == nullptr) {
        return nullptr;
    }
    for (size_t i = 0; i < n; ++i) {
        convert(src[i], out[i]);
    }
    return out;
}

template <class St, class Rec>
St* makeArray(const std::vector<Rec>& in)
{
    return makeArray<St>(in.data(), in.size());
}

// C records handed to one callback call at most, in bytes. A pushed list is
// small in its wire form (an event record of 59 bytes becomes 1096), so a
// large one is converted and handed over in consecutive slices, in order;
// normal pushes fit one slice.
const size_t kMaxSliceBytes = 16u * 1024 * 1024;

struct FreeArray {
    void operator()(void* p) const { std::free(p); }
};

// Converts `recs` slice by slice and calls hand(array, count) for each until
// it answers false; each array is freed after its call, also when the call
// throws. A slice whose memory cannot be had ends the list.
template <class St, class Rec, class Hand>
void handInSlices(const std::vector<Rec>& recs, Hand hand)
{
    const size_t per = kMaxSliceBytes / sizeof(St) > 0 ? kMaxSliceBytes / sizeof(St) : 1;
    for (size_t at = 0; at < recs.size();) {
        const size_t n = recs.size() - at < per ? recs.size() - at : per;
        std::unique_ptr<St, FreeArray> arr(makeArray<St>(recs.data() + at, n));
        if (!arr) {
            return;
        }
        if (!hand(arr.get(), static_cast<int>(n))) {
            return;
        }
        at += n;
    }
}

}  // namespace

int32_t truncToInt(double v) { return truncInt(v); }

void toStRecord(const FloatRealData& in, stPointRealData& out) { convert(in, out); }
void toStRecord(const BlobDataInfo& in, stBlobDataInfo& out) { convert(in, out); }
void toStRecord(const EventInfo& in, stEventInfo& out) { convert(in, out); }

stPointRealData* toStArray(const std::vector<FloatRealData>& in) { return makeArray<stPointRealData>(in); }
stBlobDataInfo* toStArray(const std::vector<BlobDataInfo>& in) { return makeArray<stBlobDataInfo>(in); }
stEventInfo* toStArray(const std::vector<EventInfo>& in) { return makeArray<stEventInfo>(in); }

std::string resolveIPv4(const std::string& host)
{
    in_addr addr;
    if (inet_pton(AF_INET, host.c_str(), &addr) == 1) {
        return host;
    }
    addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (host.empty() || getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || res == nullptr) {
        return std::string();
    }
    std::string ip;
    for (const addrinfo* a = res; a != nullptr; a = a->ai_next) {
        if (a->ai_family == AF_INET && a->ai_addr != nullptr) {
            char text[INET_ADDRSTRLEN];
            const sockaddr_in* sa = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
            if (inet_ntop(AF_INET, &sa->sin_addr, text, sizeof text) != nullptr) {
                ip = text;
                break;
            }
        }
    }
    freeaddrinfo(res);
    return ip;
}

// ---- connection object ------------------------------------------------------

namespace {
// The connection whose C callback runs on this thread (null outside one).
thread_local CConnector* t_callbackOwner = nullptr;
// Guards every connection's waitingFor. Never freed, like the handle table.
std::mutex* const g_waitLock = new std::mutex;
#ifdef QNDB_TESTHOOKS
std::atomic<void (*)(const char*)> g_pauseHook(nullptr);
#endif
}  // namespace

// Takes the lock; in the test library a thread that would wait for it first
// passes the pause point `point`.
static void lockNoting(std::unique_lock<std::mutex>& l, const char* point)
{
#ifdef QNDB_TESTHOOKS
    if (l.try_lock()) {
        return;
    }
    testhooks::pauseAt(point);
#else
    (void)point;
#endif
    l.lock();
}

void lockWaitGraph() { g_waitLock->lock(); }
void unlockWaitGraph() { g_waitLock->unlock(); }

#ifdef QNDB_TESTHOOKS
namespace testhooks {
void setPauseHook(void (*hook)(const char* point)) { g_pauseHook.store(hook); }
void pauseAt(const char* point)
{
    if (void (*hook)(const char*) = g_pauseHook.load()) {
        hook(point);
    }
}
}  // namespace testhooks
#endif

// Records, for the time of a wait, that the callback running on this thread
// waits for `target`; nothing to record outside a callback. ok() is false
// (and nothing recorded) when `target` already waits, directly or through
// others, for this thread's connection: the wait would never end. The graph
// has no cycle, so the walk ends; every connection on it is alive, since its
// callback is running and its destructor waits for its loop.
class CConnector::WaitEdge {
public:
    explicit WaitEdge(const CConnector* target) : owner(t_callbackOwner), good(true)
    {
        if (owner == nullptr) {
            return;
        }
        std::lock_guard<std::mutex> guard(*g_waitLock);
        for (const CConnector* c = target; c != nullptr; c = c->waitingFor) {
            if (c == owner) {
                good = false;
                owner = nullptr;
                return;
            }
        }
        owner->waitingFor = target;
    }
    ~WaitEdge()
    {
        if (owner != nullptr) {
            std::lock_guard<std::mutex> guard(*g_waitLock);
            owner->waitingFor = nullptr;
        }
    }
    bool ok() const { return good; }

private:
    CConnector* owner;
    bool good;
    WaitEdge(const WaitEdge&) = delete;
    WaitEdge& operator=(const WaitEdge&) = delete;
};

CConnector::CConnector()
    : generation(processGeneration()),
      port(0),
      evtPort(0),
      loginTime(0),
      subMask(0),
      pointCallback(nullptr),
      blobCallback(nullptr),
      eventCallback(nullptr),
      closed(false),
      waitingFor(nullptr),
      nextClosing(nullptr)
{
}

// `rdb`, declared last, is destroyed first: it stops the event loop and waits
// for it, then closes the request connection. Until then a push finds
// `closed` set and calls nothing.
CConnector::~CConnector() { closed.store(true, std::memory_order_release); }

int CConnector::init(const std::string& h, int p)
{
    host = h;
    port = p;
    const int r = rdb.connect(h, p);
    if (r != 1) {
        qndb::printHeld("rdbConnectErr:%d\n", r);
    }
    return r;
}

bool CConnector::inOwnCallback() const { return t_callbackOwner == this; }

bool CConnector::inAnyCallback() { return t_callbackOwner != nullptr; }

int CConnector::connectEvent(int p)
{
    // The loop would have to wait for itself.
    if (inOwnCallback()) {
        return -2;
    }
    // The event socket takes dotted IPv4 text; the request side lets Ice
    // resolve the name.
    const std::string ip = resolveIPv4(host);
    if (ip.empty()) {
        return -3;
    }
    // From another connection's callback: the restart waits for this loop,
    // which may be inside a callback waiting for that one.
    WaitEdge edge(this);
    if (!edge.ok()) {
        return -2;
    }
    std::lock_guard<std::mutex> serial(evtLock);
    if (isClosed()) {
        return -1;
    }
    // The old loop ends first. A close made meanwhile from a callback (which
    // does not take evtLock) is seen below, before anything starts: no loop
    // starts once the connection is closed. Past this wait no callback of
    // this connection runs, so every close that could come between the check
    // and the start waits for evtLock.
    rdb.closeEvent();
    rdb.waitEvent();
#ifdef QNDB_TESTHOOKS
    testhooks::pauseAt("evtConnect.start");
#endif
    if (isClosed()) {
        return -1;
    }
    {
        CMutexLocker locker(&lock);
        evtPort = p;
    }
    return rdb.connectEvent(ip, p, this);
}

template <class Cb>
int CConnector::subscribeKind(uint32_t bits, std::atomic<Cb>& slot, Cb cb)
{
    // Serialised against evtConnect, except on an event thread: an evtConnect
    // may be waiting for that very thread's loop while holding evtLock.
    std::unique_lock<std::mutex> serial(evtLock, std::defer_lock);
    if (!inAnyCallback()) {
        serial.lock();
    }
    // Held across the update and the call, so that concurrent subscribes
    // record their masks in the order they were made.
    CMutexLocker locker(&lock);
    slot.store(cb, std::memory_order_release);
    subMask |= bits;
    return rdb.subscribe(subMask);
}

int CConnector::subscribePointRealData(PointRealDataCallback cb)
{
    return subscribeKind(subMaskPointRealData, pointCallback, cb);
}

int CConnector::subscribeBlobRealData(BlobDataInfoCallback cb)
{
    return subscribeKind(subMaskBlobRealData, blobCallback, cb);
}

int CConnector::subscribeEventInfo(EventInfoCallback cb)
{
    return subscribeKind(subMaskEventInfo, eventCallback, cb);
}

bool CConnector::close()
{
    if (inOwnCallback()) {
        // This thread holds cbLock already; the callback that called us is the
        // last one.
        closed.store(true, std::memory_order_release);
        rdb.closeEvent();
        return false;
    }
    WaitEdge edge(this);
    if (!edge.ok()) {
        // This connection's callback runs and waits for the one calling us: it
        // cannot return first. No callback follows it.
        closed.store(true, std::memory_order_release);
        rdb.closeEvent();
        return false;
    }
    // An evtConnect under way finishes first; one after the mark answers -1.
    std::unique_lock<std::mutex> serial(evtLock, std::defer_lock);
    lockNoting(serial, "close.evtLock");
    {
        // Waits for a callback running on the event thread to return.
        std::unique_lock<std::mutex> wait(cbLock, std::defer_lock);
        lockNoting(wait, "close.callback");
        closed.store(true, std::memory_order_release);
    }
    // No callback follows: let the loop end and wait for it, so that the
    // event connection is gone when rdbClose returns, also while other calls
    // on the handle still hold the object.
    rdb.closeEvent();
#ifdef QNDB_TESTHOOKS
    testhooks::pauseAt("close.wait");
#endif
    rdb.waitEvent();
    return true;
}

// Converts the list and hands it to the callback stored for its kind, in
// slices of at most 16 MiB of C records (see handInSlices). The callback is
// read once per push; what cannot be converted (no memory) is dropped. A
// callback that throws (a C++ function given as one) ends the push: the
// exception is caught here, with the array freed and the thread no longer
// counted as inside a callback, so that it never ends the event thread.
template <class Rec, class Cb>
void CConnector::deliver(const std::vector<Rec>& recs, const std::atomic<Cb>& slot)
{
    if (recs.empty() || closed.load(std::memory_order_acquire)) {
        return;
    }
    const Cb cb = slot.load(std::memory_order_acquire);
    if (cb == nullptr) {
        return;
    }
    using St = typename std::remove_pointer<decltype(toStArray(recs))>::type;
    try {
        handInSlices<St>(recs, [&](St* arr, int count) {
            std::lock_guard<std::mutex> running(cbLock);
            if (closed.load(std::memory_order_acquire)) {
                return false;
            }
            struct Inside {
                CConnector* outer;
                explicit Inside(CConnector* c) : outer(t_callbackOwner) { t_callbackOwner = c; }
                ~Inside() { t_callbackOwner = outer; }
            } inside(this);
            cb(arr, count);
            return true;
        });
    } catch (...) {
        rethrowForcedUnwind();  // a callback that ends its thread ends the loop
    }
}

void CConnector::procFloatRealDatas(const std::vector<FloatRealData>& datas) { deliver(datas, pointCallback); }
void CConnector::procBlobDataInfos(const std::vector<BlobDataInfo>& infos) { deliver(infos, blobCallback); }
void CConnector::procEvtInfo(const std::vector<EventInfo>& infos) { deliver(infos, eventCallback); }

// Pushes that do not reach a C program.
void CConnector::procEvtState(const std::vector<EventState>&) {}
void CConnector::procBoolRealDatas(const std::vector<BoolRealData>&) {}
void CConnector::procIntRealDatas(const std::vector<IntRealData>&) {}
void CConnector::procLongRealDatas(const std::vector<LongRealData>&) {}
void CConnector::procDoubleRealDatas(const std::vector<DoubleRealData>&) {}
void CConnector::procBlobRealDatas(const std::vector<BlobRealData>&) {}
void CConnector::procCtrlData(const PointCtrlData&) {}
void CConnector::procMessage(const std::string&) {}

}  // namespace qndb
