#include "rdb.h"

#include <climits>
#include <cmath>
#include <new>
#include <unordered_map>

#include "evtThread.h"
#include "irdb.h"

namespace qndb {

namespace {

typedef std::vector<int32_t> IdList;
typedef std::vector<std::string> TagList;
typedef std::vector<uint8_t> ResultList;

// ---- list reads and writes -----------------------------------------------------

// Converts an answer of n > 0 records into the caller's list: the list ends
// with exactly n elements (surplus dropped from the end, new ones appended),
// element i converted from answer record i. An empty answer or a result other
// than 1 leaves the list as it was.
template <class Ans, class Rec>
int takeList(int r, const std::vector<Ans>& ans, std::vector<Rec>& out)
{
    if (r != 1 || ans.empty()) {
        return r;
    }
    const size_t n = ans.size();
    if (out.size() > n) {
        out.erase(out.begin() + static_cast<std::ptrdiff_t>(n), out.end());
    }
    out.reserve(n);
    size_t i = 0;
    for (; i < out.size(); ++i) {
        ice2rdb(ans[i], out[i]);
    }
    for (; i < n; ++i) {
        out.emplace_back();
        ice2rdb(ans[i], out.back());
    }
    return 1;
}

template <class Key, class Seq, class Rec>
int readList(CQnrdb* c, int (CQnrdb::*op)(const Key&, Seq&), const Key& keys, std::vector<Rec>& out)
{
    Seq ans;
    int r = (c->*op)(keys, ans);
    return takeList(r, ans, out);
}

// One id, through the kind's list read: 0 unless exactly one record came.
template <class Seq, class Rec>
int readOne(CQnrdb* c, int (CQnrdb::*op)(const iqndb::Ints&, Seq&), int32_t id, Rec& out)
{
    iqndb::Ints ids(1, id);
    Seq ans;
    int r = (c->*op)(ids, ans);
    if (r != 1) {
        return r;
    }
    if (ans.size() != 1) {
        return 0;
    }
    ice2rdb(ans[0], out);
    return 1;
}

// A new contract list of the same length; its elements are value-initialised
// before every member is assigned.
template <class Rec, class Seq>
void toIceList(const std::vector<Rec>& in, Seq& seq)
{
    seq.resize(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        rdb2ice(in[i], seq[i]);
    }
}

template <class Rec, class Seq>
int writeList(CQnrdb* c, int (CQnrdb::*op)(const Seq&, iqndb::Bytes&), const std::vector<Rec>& datas,
              ResultList& results)
{
    if (datas.empty()) {
        return 1;
    }
    Seq seq;
    toIceList(datas, seq);
    return (c->*op)(seq, results);
}

template <class Rec, class Seq>
int writeListByTag(CQnrdb* c, int (CQnrdb::*op)(const iqndb::Strings&, const Seq&, iqndb::Bytes&),
                   const TagList& tags, const std::vector<Rec>& datas, ResultList& results)
{
    if (datas.empty()) {
        return 1;
    }
    if (tags.size() != datas.size()) {
        return 0;
    }
    Seq seq;
    toIceList(datas, seq);
    return (c->*op)(tags, seq, results);
}

// One record through the kind's list write; the server's result byte for it
// becomes the result.
template <class Rec, class Seq>
int writeOne(CQnrdb* c, int (CQnrdb::*op)(const Seq&, iqndb::Bytes&), const Rec& data)
{
    Seq seq(1);
    rdb2ice(data, seq[0]);
    iqndb::Bytes results;
    int r = (c->*op)(seq, results);
    if (r != 1) {
        return r;
    }
    return results.size() == 1 ? static_cast<int>(results[0]) : 0;
}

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

template <class Seq>
int readPoint(CQnrdb* c, int (CQnrdb::*op)(const iqndb::Ints&, Seq&), int32_t localId, PointRealData& rec)
{
    iqndb::Ints ids(1, localId);
    Seq ans;
    int r = (c->*op)(ids, ans);
    if (r != 1) {
        return r;
    }
    if (ans.size() != 1) {
        return 0;
    }
    toPoint(ans[0], rec);
    return 1;
}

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
// thread's loop to end.
CRdb::~CRdb()
{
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

int CRdb::readFloatRealDatasById(const IdList& ids, std::vector<FloatRealData>& datas)
{
    return readList(conn, &CQnrdb::readFloatRealDatasById, ids, datas);
}

int CRdb::readBoolRealDatasById(const IdList& ids, std::vector<BoolRealData>& datas)
{
    return readList(conn, &CQnrdb::readBoolRealDatasById, ids, datas);
}

int CRdb::readIntRealDatasById(const IdList& ids, std::vector<IntRealData>& datas)
{
    return readList(conn, &CQnrdb::readIntRealDatasById, ids, datas);
}

int CRdb::readBlobRealDatasById(const IdList& ids, std::vector<BlobRealData>& datas)
{
    return readList(conn, &CQnrdb::readBlobRealDatasById, ids, datas);
}

int CRdb::readFloatRealDatasByTag(const TagList& tags, std::vector<FloatRealData>& datas)
{
    return readList(conn, &CQnrdb::readFloatRealDatasByTag, tags, datas);
}

int CRdb::readBoolRealDatasByTag(const TagList& tags, std::vector<BoolRealData>& datas)
{
    return readList(conn, &CQnrdb::readBoolRealDatasByTag, tags, datas);
}

int CRdb::readIntRealDatasByTag(const TagList& tags, std::vector<IntRealData>& datas)
{
    return readList(conn, &CQnrdb::readIntRealDatasByTag, tags, datas);
}

int CRdb::readBlobRealDatasByTag(const TagList& tags, std::vector<BlobRealData>& datas)
{
    return readList(conn, &CQnrdb::readBlobRealDatasByTag, tags, datas);
}

int CRdb::readBlobRealInfosById(const IdList& ids, std::vector<BlobDataInfo>& infos)
{
    return readList(conn, &CQnrdb::readBlobRealInfosById, ids, infos);
}

int CRdb::readBlobRealInfosByTag(const TagList& tags, std::vector<BlobDataInfo>& infos)
{
    return readList(conn, &CQnrdb::readBlobRealInfosByTag, tags, infos);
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
    iqndb::BlobRealData ans = iqndb::BlobRealData();
    int r = conn->readBlobRealDataById(id, ans);
    if (r == 1) {
        ice2rdb(ans, data);
    }
    return r;
}

int CRdb::readBlobRealDataByTag(const std::string& tag, BlobRealData& data)
{
    iqndb::BlobRealData ans = iqndb::BlobRealData();
    int r = conn->readBlobRealDataByTag(tag, ans);
    if (r == 1) {
        ice2rdb(ans, data);
    }
    return r;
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
    iqndb::BlobRealData d = iqndb::BlobRealData();
    rdb2ice(data, d);
    return conn->writeBlobRealDataById(d);
}

int CRdb::writeBlobRealDataByTag(const std::string& tag, const BlobRealData& data)
{
    iqndb::BlobRealData d = iqndb::BlobRealData();
    rdb2ice(data, d);
    return conn->writeBlobRealDataByTag(tag, d);
}

int CRdb::writeCtrlDatasById(int32_t param1, int32_t param2, int32_t param3, const std::vector<PointRealData>& datas)
{
    if (datas.empty()) {
        return 1;
    }
    iqndb::PointRealDatas seq;
    toIceList(datas, seq);
    return conn->writeCtrlDatasById(param1, param2, param3, seq);
}

int CRdb::writeCtrlDataById(int32_t param1, int32_t param2, int32_t param3, const PointRealData& data)
{
    iqndb::PointRealDatas seq(1);
    rdb2ice(data, seq[0]);
    return conn->writeCtrlDatasById(param1, param2, param3, seq);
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
        r = readPoint(conn, &CQnrdb::readIntRealDatasById, rt.local, rec);
        break;
    case kBool:
        r = readPoint(conn, &CQnrdb::readBoolRealDatasById, rt.local, rec);
        break;
    default:
        r = readPoint(conn, &CQnrdb::readFloatRealDatasById, rt.local, rec);
        break;
    }
    if (r != 1) {
        return r;
    }
    rec.id = globalId;
    data = rec;
    return 1;
}

int CRdb::readPointRealDatas(const IdList& globalIds, std::vector<PointRealData>& datas)
{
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

    // Every element starts from a default record holding the caller's id, so
    // a point the server does not answer reads as zero, never as an old value.
    datas.assign(n, PointRealData());
    for (size_t p = 0; p < n; ++p) {
        datas[p].id = globalIds[p];
    }

    int r = readKind(conn, &CQnrdb::readFloatRealDatasById, ids[kFloat], kFloat, 0u, pos, datas);
    if (r == 1) {
        r = readKind(conn, &CQnrdb::readBoolRealDatasById, ids[kBool], kBool, kBoolOffset, pos, datas);
    }
    if (r == 1) {
        r = readKind(conn, &CQnrdb::readIntRealDatasById, ids[kInt], kInt, kIntOffset, pos, datas);
    }
    if (r != 1) {
        datas.clear();
    }
    return r;
}

// ---- event connection ----------------------------------------------------------

int CRdb::connectEvent(const std::string& host, int port, IEvtCast* cast)
{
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
    return t == nullptr ? -1 : t->subscribe(mask, ids);
}

int CRdb::unsubscribe()
{
    CEvtThread* t = evtThread.load(std::memory_order_acquire);
    return t == nullptr ? -1 : t->unsubscribe();
}

}  // namespace qndb
