// CRdb: per-second values, the blob of one point in a window, stored blobs
// and waveforms.
#include "rdb.h"

#include <atomic>
#include <climits>
#include <new>

#include "byte2Rdb.h"
#include "irdb.h"

namespace qndb {

namespace {

std::atomic<long> g_waveBufAllocs(0);

// The caller's list becomes the answer: exactly n elements, element i
// converted from answer record i.
template <class Ans, class Rec>
void replaceList(const std::vector<Ans>& ans, std::vector<Rec>& out)
{
    out.resize(ans.size());
    for (size_t i = 0; i < ans.size(); ++i) {
        ice2rdb(ans[i], out[i]);
    }
}

template <class Seq, class Rec>
int readSecList(CQnrdb* c, int (CQnrdb::*op)(const iqndb::SecQuery&, Seq&), const SecQuery& query,
                std::vector<Rec>& out)
{
    iqndb::SecQuery q = iqndb::SecQuery();
    rdb2ice(query, q);
    Seq ans;
    const int r = (c->*op)(q, ans);
    if (r != 1) {
        return r;
    }
    replaceList(ans, out);
    return 1;
}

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
int readPointKind(CQnrdb* c, int (CQnrdb::*op)(const iqndb::SecQuery&, Seq&), const iqndb::SecQuery& q,
                  std::vector<PointRealData>& out)
{
    Seq ans;
    if ((c->*op)(q, ans) != 1) {
        return -2;
    }
    out.resize(ans.size());
    for (size_t i = 0; i < ans.size(); ++i) {
        out[i] = toPoint(ans[i]);
    }
    return 1;
}

}  // namespace

namespace testhooks {
long waveBufAllocations() { return g_waveBufAllocs.load(); }
}  // namespace testhooks

// ---- per-second values ---------------------------------------------------------

int CRdb::readFloatSecDatas(const SecQuery& query, std::vector<FloatRealData>& datas)
{
    return readSecList(conn, &CQnrdb::readFloatSecDatas, query, datas);
}

int CRdb::readBoolSecDatas(const SecQuery& query, std::vector<BoolRealData>& datas)
{
    return readSecList(conn, &CQnrdb::readBoolSecDatas, query, datas);
}

int CRdb::readIntSecDatas(const SecQuery& query, std::vector<IntRealData>& datas)
{
    return readSecList(conn, &CQnrdb::readIntSecDatas, query, datas);
}

int CRdb::readBlobSecDatas(const SecQuery& query, std::vector<BlobRealData>& datas)
{
    return readSecList(conn, &CQnrdb::readBlobSecDatas, query, datas);
}

int CRdb::readPointSecData(const SecQuery& query, std::vector<PointRealData>& datas)
{
    iqndb::SecQuery q = iqndb::SecQuery();
    rdb2ice(query, q);
    switch (query.type) {
    case 0:
        return readPointKind(conn, &CQnrdb::readFloatSecDatas, q, datas);
    case 2:
        return readPointKind(conn, &CQnrdb::readBoolSecDatas, q, datas);
    case 3:
        return readPointKind(conn, &CQnrdb::readIntSecDatas, q, datas);
    default:
        return 1;
    }
}

int CRdb::readBlobSecData(const OneSecQuery& query, BlobRealData& data)
{
    iqndb::OneSecQuery q = iqndb::OneSecQuery();
    rdb2ice(query, q);
    iqndb::BlobRealData ans = iqndb::BlobRealData();
    const int r = conn->readBlobSecData(q, ans);
    if (r == 1) {
        ice2rdb(ans, data);
    }
    return r;
}

// ---- waveforms -------------------------------------------------------------------

int CRdb::readWave(const OneSecQuery& query, BlobWaveData& wave)
{
    // Only the blob's bytes are used; they are decoded from the answer itself.
    iqndb::OneSecQuery q = iqndb::OneSecQuery();
    rdb2ice(query, q);
    iqndb::BlobRealData blob = iqndb::BlobRealData();
    const int r = conn->readBlobSecData(q, blob);
    if (r != 1) {
        return r;
    }

    // The remote call above runs unlocked; the buffer is made and used under
    // the lock, so that two threads never decode into it at once.
    std::lock_guard<std::mutex> guard(waveLock);
    if (waveBuf == nullptr) {
        waveBuf = new (std::nothrow) char[kWaveBufBytes];
        if (waveBuf == nullptr) {
            return -11;
        }
        g_waveBufAllocs.fetch_add(1);
    }
    // A reused record must not keep the keys or samples of an earlier
    // waveform when this one has none.
    wave.datas.clear();
    wave.keys.clear();
    if (CByte2Rdb::byte2Wave(blob.datas, reinterpret_cast<unsigned char*>(waveBuf), wave.head, wave.datas,
                             wave.keys) != 1) {
        return -12;
    }
    // A blob cut short holds fewer samples than its head says were written.
    const uint32_t dataCnt = wave.head.dataCnt;
    if (dataCnt > wave.datas.size()) {
        return -12;
    }
    return 1;
}

int CRdb::readWaves(const std::vector<OneSecQuery>& queries, std::vector<BlobWaveData>& waves)
{
    waves.resize(queries.size());
    for (size_t i = 0; i < queries.size(); ++i) {
        const int r = readWave(queries[i], waves[i]);
        if (r != 1) {
            return r;
        }
    }
    return 1;
}

// ---- stored blobs ----------------------------------------------------------------

int CRdb::readBlobHisInfo(const HisQuery& query, std::vector<BlobDataInfo>& infos)
{
    iqndb::HisQuery q = iqndb::HisQuery();
    rdb2ice(query, q);
    iqndb::BlobDataInfos ans;
    const int r = conn->readBlobHisInfo(q, ans);
    if (r != 1) {
        return r;
    }
    replaceList(ans, infos);
    return 1;
}

int CRdb::readBlobHisData(const BlobDataInfo& info, BlobRealData& blob)
{
    iqndb::BlobDataInfos infos(1, iqndb::BlobDataInfo());
    rdb2ice(info, infos[0]);
    iqndb::BlobRealDatas ans;
    const int r = conn->readBlobHisData(infos, ans);
    if (r != 1) {
        return r;
    }
    if (ans.empty()) {
        return -1;
    }
    ice2rdb(ans[0], blob);
    return 1;
}

int CRdb::readBlobHisDatas(const std::vector<BlobDataInfo>& infos, std::vector<BlobRealData>& blobs)
{
    if (infos.empty()) {
        return 1;
    }
    iqndb::BlobDataInfos seq(infos.size(), iqndb::BlobDataInfo());
    for (size_t i = 0; i < infos.size(); ++i) {
        rdb2ice(infos[i], seq[i]);
    }
    iqndb::BlobRealDatas ans;
    const int r = conn->readBlobHisData(seq, ans);
    if (r != 1) {
        return r;
    }
    replaceList(ans, blobs);
    return 1;
}

}  // namespace qndb
