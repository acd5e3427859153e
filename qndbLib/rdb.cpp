#include "rdb.h"

#include <climits>
#include <cmath>
#include <new>
#include <unordered_map>

#include "evtThread.h"
#include "irdb.h"
#include "rdbOps.h"

namespace qndb {

using namespace rdbops;

namespace {

typedef std::vector<int32_t> IdList;
typedef std::vector<std::string> TagList;
typedef std::vector<uint8_t> ResultList;

// ---- global ids --------------------------------------------------------------

enum Kind { kFloat = 0, kBool = 1, kInt = 2 };

const uint32_t kDoubleOffset = 100000000u;
const uint32_t kBoolOffset = 200000000u;
const uint32_t kIntOffset = 300000000u;

struct Route {
    Kind kind;
    int32_t local;
};

// Global ids compare as unsigned 32-bit numbers, so a negative id reads as a
// large one (an Int point); the local id is formed modulo 2^32.
Route route(int32_t globalId)
{
    const uint32_t u = static_cast<uint32_t>(globalId);
    if (u > kIntOffset) {
        return Route{kInt, static_cast<int32_t>(u - kIntOffset)};
    }
    if (u > kBoolOffset) {
        return Route{kBool, static_cast<int32_t>(u - kBoolOffset)};
    }
    return Route{kFloat, globalId};
}

// Float to int truncated toward zero; NaN gives 0 and values beyond the int
// range are clamped, so no undefined conversion is ever made.
int32_t floatToInt(float f)
{
    if (std::isnan(f)) {
        return 0;
    }
    if (f >= 2147483648.0f) {
        return INT32_MAX;
    }
    if (f < -2147483648.0f) {
        return INT32_MIN;
    }
    return static_cast<int32_t>(f);
}

// Fill a mixed record from one kind's record; `id` is the caller's business.
void toPoint(const iqndb::FloatRealData& r, PointRealData& p)
{
    p.type = 0;
    p.tm = r.tm;
    p.ms = r.ms;
    p.val = static_cast<double>(r.val);
    p.intVal = floatToInt(r.val);
    p.flag = r.flag;
    p.quality = r.quality;
}

void toPoint(const iqndb::BoolRealData& r, PointRealData& p)
{
    p.type = 2;
    p.tm = r.tm;
    p.ms = r.ms;
    p.val = static_cast<double>(r.val);
    p.intVal = r.val;
    p.quality = r.quality;
}

void toPoint(const iqndb::IntRealData& r, PointRealData& p)
{
    p.type = 3;
    p.tm = r.tm;
    p.ms = r.ms;
    p.val = static_cast<double>(r.val);
    p.intVal = r.val;
    p.flag = r.flag;
    p.quality = r.quality;
}

// The converter of a mixed record, as an object for readOne.
struct ToPoint {
    template <class R>
    void operator()(const R& r, PointRealData& p) const
    {
        toPoint(r, p);
    }
};

const size_t kNone = static_cast<size_t>(-1);

// Where the answer of a mixed read goes: for each global id its last
// position, and for each position the previous position of the same id.
struct Positions {
    std::unordered_map<uint32_t, size_t> last;
    std::vector<size_t> prev;
};

// Spreads one kind's answer over every position that asked for its point.
// Records whose global id was not asked for as this kind are ignored.
template <class Seq>
void spread(const Seq& ans, Kind kind, uint32_t offset, const Positions& pos, std::vector<PointRealData>& out)
{
    for (const auto& rec : ans) {
        const uint32_t g = static_cast<uint32_t>(rec.id) + offset;
        if (route(static_cast<int32_t>(g)).kind != kind) {
            continue;
        }
        auto it = pos.last.find(g);
        if (it == pos.last.end()) {
            continue;
        }
        for (size_t p = it->second; p != kNone; p = pos.prev[p]) {
            toPoint(rec, out[p]);
        }
    }
}

template <class Seq>
int readKind(CQnrdb* c, int (CQnrdb::*op)(const iqndb::Ints&, Seq&), const iqndb::Ints& ids, Kind kind,
             uint32_t offset, const Positions& pos, std::vector<PointRealData>& out)
{
    if (ids.empty()) {
        return 1;
    }
    Seq ans;
    int r = (c->*op)(ids, ans);
    if (r != 1) {
        return r;
    }
    spread(ans, kind, offset, pos, out);
    return 1;
}

}  // namespace

CRdb::CRdb() : conn(new CQnrdb), evtThread(nullptr), waveBuf(nullptr) {}

// Must not run on the event thread (inside a callback): it waits for that
// thread's loop to end. A cancellation of the calling thread waits until the
// object is gone.
CRdb::~CRdb()
{
    const CancelHold hold;
    conn->close();
    closeEvent();
    CEvtThread* t = evtThread.load(std::memory_order_acquire);
    if (t != nullptr) {
        // The object is freed only after its loop has returned; no callback
        // comes after this point. It stays published while the loop ends, so
        // that a callback of these last turns still finds it: connectEvent
        // there answers -2 instead of starting a new thread that nobody
        // would stop or free.
        while (t->isRunning()) {
            qndb::sleep(10);
        }
        evtThread.store(nullptr, std::memory_order_release);
        delete t;
    }
    delete conn;
    conn = nullptr;
    delete[] waveBuf;
    waveBuf = nullptr;
}

int CRdb::connect(const std::string& host, int port) { return conn->connect(host, port); }
void CRdb::close() { conn->close(); }
bool CRdb::isConnected() const { return conn->isConnected(); }
bool CRdb::isConnValid() const { return conn->isConnValid(); }
int CRdb::systemState() { return conn->systemState(); }
int CRdb::systemTime() { return conn->systemTime(); }
int CRdb::sendMsg(const std::string& msg) { return conn->sendMsg(msg); }

// ---- current values: list reads ---------------------------------------------------
// An empty answer leaves the caller's list as it was.

int CRdb::readFloatRealDatasById(const IdList& ids, std::vector<FloatRealData>& datas)
{
    return readList(conn, &CQnrdb::readFloatRealDatasById, ids, datas, kEmptyKeeps);
}

int CRdb::readBoolRealDatasById(const IdList& ids, std::vector<BoolRealData>& datas)
{
    return readList(conn, &CQnrdb::readBoolRealDatasById, ids, datas, kEmptyKeeps);
}

int CRdb::readIntRealDatasById(const IdList& ids, std::vector<IntRealData>& datas)
{
    return readList(conn, &CQnrdb::readIntRealDatasById, ids, datas, kEmptyKeeps);
}

int CRdb::readBlobRealDatasById(const IdList& ids, std::vector<BlobRealData>& datas)
{
    return readList(conn, &CQnrdb::readBlobRealDatasById, ids, datas, kEmptyKeeps);
}

int CRdb::readFloatRealDatasByTag(const TagList& tags, std::vector<FloatRealData>& datas)
{
    return readList(conn, &CQnrdb::readFloatRealDatasByTag, tags, datas, kEmptyKeeps);
}

int CRdb::readBoolRealDatasByTag(const TagList& tags, std::vector<BoolRealData>& datas)
{
    return readList(conn, &CQnrdb::readBoolRealDatasByTag, tags, datas, kEmptyKeeps);
}

int CRdb::readIntRealDatasByTag(const TagList& tags, std::vector<IntRealData>& datas)
{
    return readList(conn, &CQnrdb::readIntRealDatasByTag, tags, datas, kEmptyKeeps);
}

int CRdb::readBlobRealDatasByTag(const TagList& tags, std::vector<BlobRealData>& datas)
{
    return readList(conn, &CQnrdb::readBlobRealDatasByTag, tags, datas, kEmptyKeeps);
}

int CRdb::readBlobRealInfosById(const IdList& ids, std::vector<BlobDataInfo>& infos)
{
    return readList(conn, &CQnrdb::readBlobRealInfosById, ids, infos, kEmptyKeeps);
}

int CRdb::readBlobRealInfosByTag(const TagList& tags, std::vector<BlobDataInfo>& infos)
{
    return readList(conn, &CQnrdb::readBlobRealInfosByTag, tags, infos, kEmptyKeeps);
}

// ---- current values: single reads ---------------------------------------------------

int CRdb::readFloatRealDataById(int32_t id, FloatRealData& data)
{
    return readOne(conn, &CQnrdb::readFloatRealDatasById, id, data);
}

int CRdb::readBoolRealDataById(int32_t id, BoolRealData& data)
{
    return readOne(conn, &CQnrdb::readBoolRealDatasById, id, data);
}

int CRdb::readIntRealDataById(int32_t id, IntRealData& data)
{
    return readOne(conn, &CQnrdb::readIntRealDatasById, id, data);
}

int CRdb::readBlobRealDataById(int32_t id, BlobRealData& data)
{
    return readRecord(conn, &CQnrdb::readBlobRealDataById, id, data);
}

int CRdb::readBlobRealDataByTag(const std::string& tag, BlobRealData& data)
{
    return readRecord(conn, &CQnrdb::readBlobRealDataByTag, tag, data);
}

// ---- current values: writes ---------------------------------------------------------

int CRdb::writeFloatRealDatasById(const std::vector<FloatRealData>& datas, ResultList& results)
{
    return writeList(conn, &CQnrdb::writeFloatRealDatasById, datas, results);
}

int CRdb::writeBoolRealDatasById(const std::vector<BoolRealData>& datas, ResultList& results)
{
    return writeList(conn, &CQnrdb::writeBoolRealDatasById, datas, results);
}

int CRdb::writeIntRealDatasById(const std::vector<IntRealData>& datas, ResultList& results)
{
    return writeList(conn, &CQnrdb::writeIntRealDatasById, datas, results);
}

int CRdb::writeBlobRealDatasById(const std::vector<BlobRealData>& datas, ResultList& results)
{
    return writeList(conn, &CQnrdb::writeBlobRealDatasById, datas, results);
}

int CRdb::writeFloatRealDatasByTag(const TagList& tags, const std::vector<FloatRealData>& datas,
                                   ResultList& results)
{
    return writeListByTag(conn, &CQnrdb::writeFloatRealDatasByTag, tags, datas, results);
}

int CRdb::writeBoolRealDatasByTag(const TagList& tags, const std::vector<BoolRealData>& datas,
                                  ResultList& results)
{
    return writeListByTag(conn, &CQnrdb::writeBoolRealDatasByTag, tags, datas, results);
}

int CRdb::writeIntRealDatasByTag(const TagList& tags, const std::vector<IntRealData>& datas, ResultList& results)
{
    return writeListByTag(conn, &CQnrdb::writeIntRealDatasByTag, tags, datas, results);
}

int CRdb::writeBlobRealDatasByTag(const TagList& tags, const std::vector<BlobRealData>& datas,
                                  ResultList& results)
{
    return writeListByTag(conn, &CQnrdb::writeBlobRealDatasByTag, tags, datas, results);
}

int CRdb::writeFloatRealDataById(const FloatRealData& data)
{
    return writeOne(conn, &CQnrdb::writeFloatRealDatasById, data);
}

int CRdb::writeBoolRealDataById(const BoolRealData& data)
{
    return writeOne(conn, &CQnrdb::writeBoolRealDatasById, data);
}

int CRdb::writeIntRealDataById(const IntRealData& data)
{
    return writeOne(conn, &CQnrdb::writeIntRealDatasById, data);
}

int CRdb::writeBlobRealDataById(const BlobRealData& data)
{
    return writeRecord(conn, &CQnrdb::writeBlobRealDataById, data);
}

int CRdb::writeBlobRealDataByTag(const std::string& tag, const BlobRealData& data)
{
    return guarded([&] { return conn->writeBlobRealDataByTag(tag, toIce<iqndb::BlobRealData>(data)); });
}

int CRdb::writeCtrlDatasById(int32_t param1, int32_t param2, int32_t param3, const std::vector<PointRealData>& datas)
{
    return sendList<iqndb::PointRealDatas>(datas, [&](const iqndb::PointRealDatas& seq) {
        return conn->writeCtrlDatasById(param1, param2, param3, seq);
    });
}

int CRdb::writeCtrlDataById(int32_t param1, int32_t param2, int32_t param3, const PointRealData& data)
{
    return guarded(
        [&] { return conn->writeCtrlDatasById(param1, param2, param3, listOf<iqndb::PointRealDatas>(data)); });
}

// ---- global ids ----------------------------------------------------------------------

uint32_t CRdb::id2Global(uint8_t type, uint32_t id)
{
    switch (type) {
    case 1:
        return id < kDoubleOffset ? id + kDoubleOffset : id;
    case 2:
        return id < kBoolOffset ? id + kBoolOffset : id;
    case 3:
        return id < kIntOffset ? id + kIntOffset : id;
    default:
        return id;
    }
}

int CRdb::readPointRealData(int32_t globalId, PointRealData& data)
{
    const Route rt = route(globalId);
    // A fresh record, so that nothing of what the caller held (a Bool point
    // has no `flag`) survives under the new id.
    PointRealData rec;
    int r;
    switch (rt.kind) {
    case kInt:
        r = readOne(conn, &CQnrdb::readIntRealDatasById, rt.local, rec, ToPoint());
        break;
    case kBool:
        r = readOne(conn, &CQnrdb::readBoolRealDatasById, rt.local, rec, ToPoint());
        break;
    default:
        r = readOne(conn, &CQnrdb::readFloatRealDatasById, rt.local, rec, ToPoint());
        break;
    }
    if (r != 1) {
        return r;
    }
    rec.id = globalId;
    data = rec;
    return 1;
}

// Built aside and handed over at the end: a failed read empties the
// caller's list, a failed allocation leaves it as it was.
int CRdb::readPointRealDatas(const IdList& globalIds, std::vector<PointRealData>& datas)
{
    return guarded([&] {
        const size_t n = globalIds.size();
        iqndb::Ints ids[3];
        for (iqndb::Ints& l : ids) {
            l.reserve(n);
        }
        Positions pos;
        pos.last.reserve(n);
        pos.prev.assign(n, kNone);
        for (size_t p = 0; p < n; ++p) {
            const Route rt = route(globalIds[p]);
            ids[rt.kind].push_back(rt.local);
            auto ins = pos.last.emplace(static_cast<uint32_t>(globalIds[p]), p);
            if (!ins.second) {
                pos.prev[p] = ins.first->second;
                ins.first->second = p;
            }
        }

        // Every element starts from a default record holding the caller's id,
        // so a point the server does not answer reads as zero, never as an
        // old value.
        std::vector<PointRealData> v(n);
        for (size_t p = 0; p < n; ++p) {
            v[p].id = globalIds[p];
        }

        int r = readKind(conn, &CQnrdb::readFloatRealDatasById, ids[kFloat], kFloat, 0u, pos, v);
        if (r == 1) {
            r = readKind(conn, &CQnrdb::readBoolRealDatasById, ids[kBool], kBool, kBoolOffset, pos, v);
        }
        if (r == 1) {
            r = readKind(conn, &CQnrdb::readIntRealDatasById, ids[kInt], kInt, kIntOffset, pos, v);
        }
        if (r != 1) {
            v.clear();
        }
        datas.swap(v);
        return r;
    });
}

// ---- event connection ----------------------------------------------------------

int CRdb::connectEvent(const std::string& host, int port, IEvtCast* cast)
{
    return guarded([&] {
        CEvtThread* t = evtThread.load(std::memory_order_acquire);
        // From inside a callback: waiting for the loop would wait for itself.
        if (t != nullptr && t->isCurrentThread()) {
            return -2;
        }
        std::lock_guard<std::mutex> guard(evtConnLock);
        t = evtThread.load(std::memory_order_acquire);
        if (t != nullptr) {
            closeEvent();
            while (t->isRunning()) {
                qndb::sleep(10);
            }
            return t->init(host, port, cast);
        }
        t = new (std::nothrow) CEvtThread;
        if (t == nullptr) {
            return -1;
        }
        // Published before the loop starts, so that its first callback already
        // finds it: a subscribe there is recorded, and a connectEvent there gets
        // -2 instead of waiting on this lock and then for its own loop. Kept
        // even when it could not be started: subscriptions are recorded in it,
        // and a later connectEvent starts it.
        evtThread.store(t, std::memory_order_release);
        return t->init(host, port, cast);
    });
}

int CRdb::closeEvent()
{
    CEvtThread* t = evtThread.load(std::memory_order_acquire);
    if (t == nullptr) {
        return 1;
    }
    t->stop();
    if (t->isRunning()) {
        qndb::sleep(10);
    }
    return 1;
}

int CRdb::waitEvent()
{
    CEvtThread* t = evtThread.load(std::memory_order_acquire);
    if (t == nullptr) {
        return 1;
    }
    if (t->isCurrentThread()) {
        return -2;
    }
    while (t->isRunning()) {
        qndb::sleep(10);
    }
    return 1;
}

int CRdb::subscribe(unsigned int mask)
{
    CEvtThread* t = evtThread.load(std::memory_order_acquire);
    return t == nullptr ? -1 : t->subscribe(mask);
}

int CRdb::subscribe(unsigned int mask, const std::vector<int>& ids)
{
    CEvtThread* t = evtThread.load(std::memory_order_acquire);
    return t == nullptr ? -1 : guarded([&] { return t->subscribe(mask, ids); });
}

int CRdb::unsubscribe()
{
    CEvtThread* t = evtThread.load(std::memory_order_acquire);
    return t == nullptr ? -1 : t->unsubscribe();
}

}  // namespace qndb
