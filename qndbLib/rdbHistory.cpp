// CRdb history: sample reads resampled on the client, statistics, table
// reads and writes, blob history writes. No exception leaves these members:
// a failed allocation gives -1 and leaves the caller's outputs as they were.
#include <algorithm>
#include <climits>
#include <cstdint>

#include "irdb.h"
#include "rdb.h"

namespace qndb {

namespace {

// The query as it goes to the server; sample reads send interval 0 so that
// the server answers the stored samples as they are.
iqndb::HisQuery toIce(const HisQuery& query, bool stored)
{
    iqndb::HisQuery q = iqndb::HisQuery();
    rdb2ice(query, q);
    if (stored) {
        q.interval = 0;
    }
    return q;
}

iqndb::HisQueries toIce(const std::vector<HisQuery>& queries, bool stored)
{
    iqndb::HisQueries qs(queries.size());
    for (size_t i = 0; i < queries.size(); ++i) {
        qs[i] = toIce(queries[i], stored);
    }
    return qs;
}

// A working copy of the caller's tables with n entries: entries kept keep
// their contents, new ones start empty.
template <class T>
std::vector<T> tablesFor(const std::vector<T>& tables, size_t n)
{
    std::vector<T> v;
    v.reserve(n);
    v.assign(tables.begin(), tables.begin() + static_cast<std::ptrdiff_t>(std::min(n, tables.size())));
    v.resize(n);
    return v;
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
    out.resize(samples.size());
    for (size_t i = 0; i < samples.size(); ++i) {
        toPoint(samples[i], out[i]);
    }
}

template <class Rec, class Seq>
int writeSamples(CQnrdb* c, int (CQnrdb::*op)(int, const Seq&), int32_t id, const std::vector<Rec>& datas)
{
    if (datas.empty()) {
        return 1;
    }
    Seq seq;
    rdb2ice(datas, seq);
    return (c->*op)(id, seq);
}

// Contract tables with each entry's id and samples; the statistics block of
// float and int tables stays zero and the tag is not sent.
template <class Table, class Seq>
int writeTables(CQnrdb* c, int (CQnrdb::*op)(const Seq&), const std::vector<Table>& tables)
{
    if (tables.empty()) {
        return 1;
    }
    Seq seq(tables.size());
    for (size_t i = 0; i < tables.size(); ++i) {
        seq[i].id = tables[i].id;
        rdb2ice(tables[i].datas, seq[i].datas);
    }
    return (c->*op)(seq);
}

}  // namespace

// ---- sample reads of one point -------------------------------------------------------

int CRdb::readFloatHisData(const HisQuery& query, std::vector<FloatData>& datas, FloatStatData& stat)
{
    try {
        iqndb::FloatDatas ans;
        const int r = conn->readFloatHisData(toIce(query, true), ans);
        if (r != 1) {
            return r;
        }
        return ice2rdb(ans, query, datas, stat);
    } catch (...) {
        return -1;
    }
}

int CRdb::readIntHisData(const HisQuery& query, std::vector<IntData>& datas)
{
    try {
        iqndb::IntDatas ans;
        const int r = conn->readIntHisData(toIce(query, true), ans);
        if (r != 1) {
            return r;
        }
        IntStatData unused;
        return ice2rdb(ans, query, datas, unused);
    } catch (...) {
        return -1;
    }
}

int CRdb::readBoolHisData(const HisQuery& query, std::vector<BoolData>& datas)
{
    try {
        iqndb::BoolDatas ans;
        const int r = conn->readBoolHisData(toIce(query, true), ans);
        if (r != 1) {
            return r;
        }
        return ice2rdb(ans, query, datas);
    } catch (...) {
        return -1;
    }
}

int CRdb::readPointHisData(const HisQuery& query, std::vector<PointData>& datas)
{
    try {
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
    } catch (...) {
        return -1;
    }
}

// ---- statistics ----------------------------------------------------------------------

int CRdb::readFloatHisStat(const HisQuery& query, FloatStatData& stat)
{
    try {
        iqndb::FloatStatData ans = iqndb::FloatStatData();
        const int r = conn->readFloatHisStat(toIce(query, false), ans);
        if (r == 1) {
            ice2rdb(ans, stat);
        }
        return r;
    } catch (...) {
        return -1;
    }
}

int CRdb::readFloatHisStats(const std::vector<HisQuery>& queries, std::vector<FloatStatData>& stats)
{
    try {
        iqndb::FloatStatDatas ans;
        const int r = conn->readFloatHisStats(toIce(queries, false), ans);
        if (r != 1) {
            return r;
        }
        stats.resize(ans.size());
        for (size_t i = 0; i < ans.size(); ++i) {
            ice2rdb(ans[i], stats[i]);
        }
        return 1;
    } catch (...) {
        return -1;
    }
}

// ---- sample reads of many points -------------------------------------------------------
// Entry i takes the i-th query's id and the i-th table's samples; a refused
// resampling of one entry leaves that entry without new samples and the call
// still returns 1.

int CRdb::readFloatHisDatas(const std::vector<HisQuery>& queries, std::vector<FloatTableData>& tables)
{
    try {
        iqndb::FloatTableDatas ans;
        const int r = conn->readFloatHisDatas(toIce(queries, true), ans);
        if (r != 1) {
            return r;
        }
        if (ans.size() != queries.size()) {
            return -2;
        }
        std::vector<FloatTableData> v = tablesFor(tables, queries.size());
        for (size_t i = 0; i < v.size(); ++i) {
            v[i].id = queries[i].id;
            ice2rdb(ans[i].datas, queries[i], v[i].datas, v[i].stat);
        }
        tables.swap(v);
        return 1;
    } catch (...) {
        return -1;
    }
}

int CRdb::readBoolHisDatas(const std::vector<HisQuery>& queries, std::vector<BoolTableData>& tables)
{
    try {
        iqndb::BoolTableDatas ans;
        const int r = conn->readBoolHisDatas(toIce(queries, true), ans);
        if (r != 1) {
            return r;
        }
        if (ans.size() != queries.size()) {
            return -2;
        }
        std::vector<BoolTableData> v = tablesFor(tables, queries.size());
        for (size_t i = 0; i < v.size(); ++i) {
            v[i].id = queries[i].id;
            ice2rdb(ans[i].datas, queries[i], v[i].datas);
        }
        tables.swap(v);
        return 1;
    } catch (...) {
        return -1;
    }
}

// Int tables come as stored: no interval or mode, no statistics (each
// entry's `stat` keeps what it held).
int CRdb::readIntHisDatas(const std::vector<HisQuery>& queries, std::vector<IntTableData>& tables)
{
    try {
        iqndb::IntTableDatas ans;
        const int r = conn->readIntHisDatas(toIce(queries, true), ans);
        if (r != 1) {
            return r;
        }
        if (ans.size() != queries.size()) {
            return -2;
        }
        std::vector<IntTableData> v = tablesFor(tables, queries.size());
        for (size_t i = 0; i < v.size(); ++i) {
            v[i].id = queries[i].id;
            ice2rdb(ans[i].datas, v[i].datas);
        }
        tables.swap(v);
        return 1;
    } catch (...) {
        return -1;
    }
}

// ---- writes ------------------------------------------------------------------------------

int CRdb::writeFloatHisDataById(int32_t id, const std::vector<FloatData>& datas)
{
    try {
        return writeSamples(conn, &CQnrdb::writeFloatHisDataById, id, datas);
    } catch (...) {
        return -1;
    }
}

int CRdb::writeBoolHisDataById(int32_t id, const std::vector<BoolData>& datas)
{
    try {
        return writeSamples(conn, &CQnrdb::writeBoolHisDataById, id, datas);
    } catch (...) {
        return -1;
    }
}

int CRdb::writeIntHisDataById(int32_t id, const std::vector<IntData>& datas)
{
    try {
        return writeSamples(conn, &CQnrdb::writeIntHisDataById, id, datas);
    } catch (...) {
        return -1;
    }
}

int CRdb::writeFloatHisDatasById(const std::vector<FloatTableData>& tables)
{
    try {
        return writeTables(conn, &CQnrdb::writeFloatHisDatasById, tables);
    } catch (...) {
        return -1;
    }
}

int CRdb::writeBoolHisDatasById(const std::vector<BoolTableData>& tables)
{
    try {
        return writeTables(conn, &CQnrdb::writeBoolHisDatasById, tables);
    } catch (...) {
        return -1;
    }
}

int CRdb::writeIntHisDatasById(const std::vector<IntTableData>& tables)
{
    try {
        return writeTables(conn, &CQnrdb::writeIntHisDatasById, tables);
    } catch (...) {
        return -1;
    }
}

// Sent every time, also with no bytes.
int CRdb::writeBlobHisDataById(const BlobRealData& data)
{
    try {
        iqndb::BlobRealData d = iqndb::BlobRealData();
        rdb2ice(data, d);
        return conn->writeBlobHisDataById(d);
    } catch (...) {
        return -1;
    }
}

int CRdb::writeBlobHisDatasById(const std::vector<BlobRealData>& datas)
{
    try {
        if (datas.empty()) {
            return 1;
        }
        iqndb::BlobRealDatas seq(datas.size());
        for (size_t i = 0; i < datas.size(); ++i) {
            rdb2ice(datas[i], seq[i]);
        }
        return conn->writeBlobHisDatasById(seq);
    } catch (...) {
        return -1;
    }
}

// The blob history of a window is read as its descriptions and then the
// blobs they name; both reads come with the blob family, and until then this
// answers -1 rather than a success that read nothing.
int CRdb::readBlobHisDatas(const HisQuery& query, std::vector<BlobRealData>& datas)
{
    (void)query;
    (void)datas;
    return -1;
}

}  // namespace qndb
