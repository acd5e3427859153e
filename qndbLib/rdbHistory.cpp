// CRdb history: sample reads resampled on the client, statistics, table
// reads and writes, blob history writes. No exception leaves these members:
// a failed allocation gives -1 and leaves the caller's outputs as they were.
#include <climits>
#include <cstdint>

#include "irdb.h"
#include "rdb.h"
#include "rdbOps.h"

namespace qndb {

using namespace rdbops;

namespace {

// The query as it goes to the server; sample reads send interval 0 so that
// the server answers the stored samples as they are.
iqndb::HisQuery sentQuery(const HisQuery& query, bool stored)
{
    iqndb::HisQuery q = toIce<iqndb::HisQuery>(query);
    if (stored) {
        q.interval = 0;
    }
    return q;
}

iqndb::HisQueries sentQueries(const std::vector<HisQuery>& queries, bool stored)
{
    iqndb::HisQueries qs;
    convertList(queries, qs, [stored](const HisQuery& a, iqndb::HisQuery& q) { q = sentQuery(a, stored); });
    return qs;
}

// Float + 0.5 truncated toward zero; NaN, infinities and values beyond the
// int range give INT32_MIN.
int32_t roundedInt(float f)
{
    const double d = static_cast<double>(f) + 0.5;
    if (d > -2147483649.0 && d < 2147483648.0) {
        return static_cast<int32_t>(d);
    }
    return INT32_MIN;
}

void toPoint(const FloatData& s, PointData& p)
{
    p.tm = s.tm;
    p.ms = s.ms;
    p.val = static_cast<double>(s.val);
    p.intVal = roundedInt(s.val);
    p.flag = s.flag;
    p.quality = s.quality;
}

// Bool samples have no flag; the element's own is left as it is.
void toPoint(const BoolData& s, PointData& p)
{
    p.tm = s.tm;
    p.ms = s.ms;
    p.val = static_cast<double>(s.val);
    p.intVal = s.val;
    p.quality = s.quality;
}

void toPoint(const IntData& s, PointData& p)
{
    p.tm = s.tm;
    p.ms = s.ms;
    p.val = static_cast<double>(s.val);
    p.intVal = s.val;
    p.flag = s.flag;
    p.quality = s.quality;
}

template <class S>
void toPoints(const std::vector<S>& samples, std::vector<PointData>& out)
{
    convertList(samples, out, [](const S& s, PointData& p) { toPoint(s, p); });
}

// The stored samples of one point: `convert` takes the answer of a call
// that completed with 1.
template <class Seq, class Convert>
int readStored(CQnrdb* c, int (CQnrdb::*op)(const iqndb::HisQuery&, Seq&), const HisQuery& query, Convert convert)
{
    Seq ans;
    const int r = (c->*op)(sentQuery(query, true), ans);
    if (r != 1) {
        return r;
    }
    return convert(static_cast<const Seq&>(ans));
}

// Sample tables of many points: an answer of another length than the
// queries gives -2; otherwise entry i takes the i-th query's id and
// `convert` fills it from the i-th answer table, whole or not at all
// (fillList).
template <class Seq, class Table, class Convert>
int readTables(CQnrdb* c, int (CQnrdb::*op)(const iqndb::HisQueries&, Seq&), const std::vector<HisQuery>& queries,
               std::vector<Table>& tables, Convert convert)
{
    Seq ans;
    const int r = (c->*op)(sentQueries(queries, true), ans);
    if (r != 1) {
        return r;
    }
    if (ans.size() != queries.size()) {
        return -2;
    }
    fillList(tables, queries.size(), [&](std::vector<Table>& v) {
        for (size_t i = 0; i < v.size(); ++i) {
            v[i].id = queries[i].id;
            convert(ans[i], queries[i], v[i]);
        }
    });
    return 1;
}

template <class Rec, class Seq>
int writeSamples(CQnrdb* c, int (CQnrdb::*op)(int, const Seq&), int32_t id, const std::vector<Rec>& datas)
{
    return sendList<Seq>(datas, [&](const Seq& seq) { return (c->*op)(id, seq); });
}

// Contract tables with each entry's id and samples; the statistics block of
// float and int tables stays zero and the tag is not sent.
template <class Table, class Seq>
int writeTables(CQnrdb* c, int (CQnrdb::*op)(const Seq&), const std::vector<Table>& tables)
{
    return sendList<Seq>(
        tables, [&](const Seq& seq) { return (c->*op)(seq); },
        [](const Table& t, typename Seq::value_type& e) {
            e.id = t.id;
            rdb2ice(t.datas, e.datas);
        });
}

}  // namespace

// ---- sample reads of one point -------------------------------------------------------

int CRdb::readFloatHisData(const HisQuery& query, std::vector<FloatData>& datas, FloatStatData& stat)
{
    return guarded([&] {
        return readStored(conn, &CQnrdb::readFloatHisData, query,
                          [&](const iqndb::FloatDatas& ans) { return ice2rdb(ans, query, datas, stat); });
    });
}

int CRdb::readIntHisData(const HisQuery& query, std::vector<IntData>& datas)
{
    return guarded([&] {
        return readStored(conn, &CQnrdb::readIntHisData, query, [&](const iqndb::IntDatas& ans) {
            IntStatData unused;
            return ice2rdb(ans, query, datas, unused);
        });
    });
}

int CRdb::readBoolHisData(const HisQuery& query, std::vector<BoolData>& datas)
{
    return guarded([&] {
        return readStored(conn, &CQnrdb::readBoolHisData, query,
                          [&](const iqndb::BoolDatas& ans) { return ice2rdb(ans, query, datas); });
    });
}

int CRdb::readPointHisData(const HisQuery& query, std::vector<PointData>& datas)
{
    return guarded([&] {
        switch (query.type) {
        case 0: {
            std::vector<FloatData> v;
            FloatStatData unused;
            if (readFloatHisData(query, v, unused) != 1) {
                return -2;
            }
            toPoints(v, datas);
            return 1;
        }
        case 2: {
            std::vector<BoolData> v;
            if (readBoolHisData(query, v) != 1) {
                return -2;
            }
            toPoints(v, datas);
            return 1;
        }
        case 3: {
            std::vector<IntData> v;
            if (readIntHisData(query, v) != 1) {
                return -2;
            }
            toPoints(v, datas);
            return 1;
        }
        default:
            return 1;
        }
    });
}

// ---- statistics ----------------------------------------------------------------------

int CRdb::readFloatHisStat(const HisQuery& query, FloatStatData& stat)
{
    return guarded([&] { return readRecord(conn, &CQnrdb::readFloatHisStat, sentQuery(query, false), stat); });
}

int CRdb::readFloatHisStats(const std::vector<HisQuery>& queries, std::vector<FloatStatData>& stats)
{
    return guarded([&] {
        return readList(conn, &CQnrdb::readFloatHisStats, sentQueries(queries, false), stats, kEmptyEmpties);
    });
}

// ---- sample reads of many points -------------------------------------------------------
// Entry i takes the i-th query's id and the i-th table's samples; a refused
// resampling of one entry leaves that entry without new samples and the call
// still returns 1.

int CRdb::readFloatHisDatas(const std::vector<HisQuery>& queries, std::vector<FloatTableData>& tables)
{
    return guarded([&] {
        return readTables(conn, &CQnrdb::readFloatHisDatas, queries, tables,
                          [](const iqndb::FloatTableData& a, const HisQuery& q, FloatTableData& t) {
                              ice2rdb(a.datas, q, t.datas, t.stat);
                          });
    });
}

int CRdb::readBoolHisDatas(const std::vector<HisQuery>& queries, std::vector<BoolTableData>& tables)
{
    return guarded([&] {
        return readTables(conn, &CQnrdb::readBoolHisDatas, queries, tables,
                          [](const iqndb::BoolTableData& a, const HisQuery& q, BoolTableData& t) {
                              ice2rdb(a.datas, q, t.datas);
                          });
    });
}

// Int tables come as stored: no interval or mode, no statistics (each
// entry's `stat` keeps what it held).
int CRdb::readIntHisDatas(const std::vector<HisQuery>& queries, std::vector<IntTableData>& tables)
{
    return guarded([&] {
        return readTables(conn, &CQnrdb::readIntHisDatas, queries, tables,
                          [](const iqndb::IntTableData& a, const HisQuery&, IntTableData& t) {
                              ice2rdb(a.datas, t.datas);
                          });
    });
}

// ---- writes ------------------------------------------------------------------------------

int CRdb::writeFloatHisDataById(int32_t id, const std::vector<FloatData>& datas)
{
    return guarded([&] { return writeSamples(conn, &CQnrdb::writeFloatHisDataById, id, datas); });
}

int CRdb::writeBoolHisDataById(int32_t id, const std::vector<BoolData>& datas)
{
    return guarded([&] { return writeSamples(conn, &CQnrdb::writeBoolHisDataById, id, datas); });
}

int CRdb::writeIntHisDataById(int32_t id, const std::vector<IntData>& datas)
{
    return guarded([&] { return writeSamples(conn, &CQnrdb::writeIntHisDataById, id, datas); });
}

int CRdb::writeFloatHisDatasById(const std::vector<FloatTableData>& tables)
{
    return guarded([&] { return writeTables(conn, &CQnrdb::writeFloatHisDatasById, tables); });
}

int CRdb::writeBoolHisDatasById(const std::vector<BoolTableData>& tables)
{
    return guarded([&] { return writeTables(conn, &CQnrdb::writeBoolHisDatasById, tables); });
}

int CRdb::writeIntHisDatasById(const std::vector<IntTableData>& tables)
{
    return guarded([&] { return writeTables(conn, &CQnrdb::writeIntHisDatasById, tables); });
}

// Sent every time, also with no bytes.
int CRdb::writeBlobHisDataById(const BlobRealData& data)
{
    return guarded([&] { return writeRecord(conn, &CQnrdb::writeBlobHisDataById, data); });
}

int CRdb::writeBlobHisDatasById(const std::vector<BlobRealData>& datas)
{
    return guarded([&] {
        return sendList<iqndb::BlobRealDatas>(
            datas, [&](const iqndb::BlobRealDatas& seq) { return conn->writeBlobHisDatasById(seq); });
    });
}

// The blob history of a window: the stored blob descriptions of the query,
// then the blobs they name. A window without blobs empties the vector; a
// failed read of either step returns its result and leaves the vector alone.
// The blobs are read aside and swapped in, so that a failed allocation while
// they are copied leaves the vector as it was.
int CRdb::readBlobHisDatas(const HisQuery& query, std::vector<BlobRealData>& datas)
{
    return guarded([&] {
        std::vector<BlobDataInfo> infos;
        const int r = readBlobHisInfo(query, infos);
        if (r != 1) {
            return r;
        }
        std::vector<BlobRealData> blobs;
        if (!infos.empty()) {
            const int rb = readBlobHisDatas(infos, blobs);
            if (rb != 1) {
                return rb;
            }
        }
        datas.swap(blobs);
        return 1;
    });
}

}  // namespace qndb
