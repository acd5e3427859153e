// CRdb: per-second values, the blob of one point in a window, stored blobs
// and waveforms.
#include "rdb.h"

#include <atomic>
#include <climits>
#include <new>

#include "byte2Rdb.h"
#include "irdb.h"
#include "rdbOps.h"

namespace qndb {

using namespace rdbops;

namespace {

std::atomic<long> g_waveBufAllocs(0);

// val + 0.5 truncated toward zero; NaN and values beyond the int range give
// INT_MIN, so no undefined conversion is ever made.
int32_t roundHalfUp(double val)
{
    const double x = val + 0.5;
    if (x >= -2147483648.0 && x < 2147483648.0) {
        return static_cast<int32_t>(x);
    }
    return INT32_MIN;
}

// Each mixed record starts from a default one, so nothing of what a reused
// element held (a Bool point carries no `flag`) survives.
PointRealData toPoint(const iqndb::FloatRealData& r)
{
    PointRealData p;
    p.type = 0;
    p.id = r.id;
    p.tm = r.tm;
    p.ms = r.ms;
    p.val = static_cast<double>(r.val);
    p.intVal = roundHalfUp(p.val);
    p.flag = r.flag;
    p.quality = r.quality;
    return p;
}

PointRealData toPoint(const iqndb::BoolRealData& r)
{
    PointRealData p;
    p.type = 2;
    p.id = r.id;
    p.tm = r.tm;
    p.ms = r.ms;
    p.val = static_cast<double>(r.val);
    p.intVal = r.val;
    p.quality = r.quality;
    return p;
}

PointRealData toPoint(const iqndb::IntRealData& r)
{
    PointRealData p;
    p.type = 3;
    p.id = r.id;
    p.tm = r.tm;
    p.ms = r.ms;
    p.val = static_cast<double>(r.val);
    p.intVal = r.val;
    p.flag = r.flag;
    p.quality = r.quality;
    return p;
}

template <class Seq>
int readPointKind(CQnrdb* c, int (CQnrdb::*op)(const iqndb::SecQuery&, Seq&), const SecQuery& query,
                  std::vector<PointRealData>& out)
{
    return guarded([&] {
        Seq ans;
        if ((c->*op)(toIce<iqndb::SecQuery>(query), ans) != 1) {
            return -2;
        }
        return takeList(1, ans, out, kEmptyEmpties,
                        [](const typename Seq::value_type& r, PointRealData& p) { p = toPoint(r); });
    });
}

// One waveform read into `wave` (readWave without its guard: exceptions
// pass). `buf` is the object's wave buffer, made here by the first read that
// needs it; it is made and used under `lock`.
int decodeWave(CQnrdb* conn, std::mutex& lock, char*& buf, const OneSecQuery& query, BlobWaveData& wave)
{
    // Only the blob's bytes are used; they are decoded from the answer itself.
    iqndb::BlobRealData blob = iqndb::BlobRealData();
    const int r = conn->readBlobSecData(toIce<iqndb::OneSecQuery>(query), blob);
    if (r != 1) {
        return r;
    }

    // The remote call above runs unlocked; the buffer is made and used under
    // the lock, so that two threads never decode into it at once.
    std::lock_guard<std::mutex> guard(lock);
    if (buf == nullptr) {
        buf = new (std::nothrow) char[CRdb::kWaveBufBytes];
        if (buf == nullptr) {
            return -11;
        }
        g_waveBufAllocs.fetch_add(1);
    }
    // Decoded into empty lists (a reused record must not keep the keys or
    // samples of an earlier waveform when this one has none) and handed over
    // by moves, so that a failed allocation leaves `wave` as it was.
    BlobWaveHead head = wave.head;
    std::vector<float> datas;
    std::vector<int32_t> keys;
    const int decoded = CByte2Rdb::byte2Wave(blob.datas, reinterpret_cast<unsigned char*>(buf), head, datas, keys);
    wave.head = head;
    wave.datas.swap(datas);
    wave.keys.swap(keys);
    if (decoded != 1) {
        return -12;
    }
    // A blob cut short holds fewer samples than its head says were written.
    const uint32_t dataCnt = wave.head.dataCnt;
    if (dataCnt > wave.datas.size()) {
        return -12;
    }
    return 1;
}

}  // namespace

#ifdef QNDB_TESTHOOKS
namespace testhooks {
long waveBufAllocations() { return g_waveBufAllocs.load(); }
}  // namespace testhooks
#endif

// ---- per-second values ---------------------------------------------------------

int CRdb::readFloatSecDatas(const SecQuery& query, std::vector<FloatRealData>& datas)
{
    return readList(conn, &CQnrdb::readFloatSecDatas, query, datas, kEmptyEmpties);
}

int CRdb::readBoolSecDatas(const SecQuery& query, std::vector<BoolRealData>& datas)
{
    return readList(conn, &CQnrdb::readBoolSecDatas, query, datas, kEmptyEmpties);
}

int CRdb::readIntSecDatas(const SecQuery& query, std::vector<IntRealData>& datas)
{
    return readList(conn, &CQnrdb::readIntSecDatas, query, datas, kEmptyEmpties);
}

int CRdb::readBlobSecDatas(const SecQuery& query, std::vector<BlobRealData>& datas)
{
    return readList(conn, &CQnrdb::readBlobSecDatas, query, datas, kEmptyEmpties);
}

int CRdb::readPointSecData(const SecQuery& query, std::vector<PointRealData>& datas)
{
    switch (query.type) {
    case 0:
        return readPointKind(conn, &CQnrdb::readFloatSecDatas, query, datas);
    case 2:
        return readPointKind(conn, &CQnrdb::readBoolSecDatas, query, datas);
    case 3:
        return readPointKind(conn, &CQnrdb::readIntSecDatas, query, datas);
    default:
        return 1;
    }
}

int CRdb::readBlobSecData(const OneSecQuery& query, BlobRealData& data)
{
    return readRecord(conn, &CQnrdb::readBlobSecData, query, data);
}

// ---- waveforms -------------------------------------------------------------------

int CRdb::readWave(const OneSecQuery& query, BlobWaveData& wave)
{
    return guarded([&] { return decodeWave(conn, waveLock, waveBuf, query, wave); });
}

// The list is worked on aside: a failed allocation leaves it as it was,
// while a result other than 1 hands it over with the entries read so far.
int CRdb::readWaves(const std::vector<OneSecQuery>& queries, std::vector<BlobWaveData>& waves)
{
    return guarded([&] {
        int r = 1;
        fillList(waves, queries.size(), [&](std::vector<BlobWaveData>& v) {
            for (size_t i = 0; i < v.size() && r == 1; ++i) {
                r = decodeWave(conn, waveLock, waveBuf, queries[i], v[i]);
            }
        });
        return r;
    });
}

// ---- stored blobs ----------------------------------------------------------------

int CRdb::readBlobHisInfo(const HisQuery& query, std::vector<BlobDataInfo>& infos)
{
    return readList(conn, &CQnrdb::readBlobHisInfo, query, infos, kEmptyEmpties);
}

int CRdb::readBlobHisData(const BlobDataInfo& info, BlobRealData& blob)
{
    return guarded([&] {
        iqndb::BlobRealDatas ans;
        const int r = conn->readBlobHisData(listOf<iqndb::BlobDataInfos>(info), ans);
        if (r != 1) {
            return r;
        }
        if (ans.empty()) {
            return -1;
        }
        fillRecord(blob, [&](BlobRealData& b) { ice2rdb(ans[0], b); });
        return 1;
    });
}

int CRdb::readBlobHisDatas(const std::vector<BlobDataInfo>& infos, std::vector<BlobRealData>& blobs)
{
    return sendList<iqndb::BlobDataInfos>(infos, [&](const iqndb::BlobDataInfos& seq) {
        return readList(conn, &CQnrdb::readBlobHisData, seq, blobs, kEmptyEmpties);
    });
}

}  // namespace qndb
