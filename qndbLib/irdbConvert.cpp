// Converters between the contract's structures and the library's records.
// Every member goes to its namesake; where the two sides order the status
// bytes differently (FloatRealData, FloatData) the names decide, not the
// positions.
#include "irdb.h"
#include "rdbOps.h"

#include <type_traits>

namespace qndb {

// Lists of ids, tags and bytes are handed over as they are.
static_assert(std::is_same<iqndb::Ints, std::vector<int32_t> >::value, "Ints must be a vector of int32_t");
static_assert(std::is_same<iqndb::Bytes, std::vector<uint8_t> >::value, "Bytes must be a vector of uint8_t");
static_assert(std::is_same<iqndb::Strings, std::vector<std::string> >::value, "Strings must be a vector of string");

// Each shape is copied by member name, so one template serves both
// directions and the status bytes land on their namesakes whatever order the
// two sides declare them in.
namespace {

template <class S, class D>
void copyHead(const S& s, D& d)
{
    d.id = s.id;
    d.tm = s.tm;
    d.ms = s.ms;
}

template <class S, class D>
void copyStatus(const S& s, D& d)
{
    d.flag = s.flag;
    d.quality = s.quality;
}

// id, tm, ms, val, flag, quality (Float and Int current values).
template <class S, class D>
void copyRealData(const S& s, D& d)
{
    copyHead(s, d);
    d.val = s.val;
    copyStatus(s, d);
}

// id, tm, ms, val, quality (Bool current values).
template <class S, class D>
void copyBoolRealData(const S& s, D& d)
{
    copyHead(s, d);
    d.val = s.val;
    d.quality = s.quality;
}

template <class S, class D>
void copyBlobRealData(const S& s, D& d)
{
    copyHead(s, d);
    d.datas = s.datas;
    copyStatus(s, d);
}

template <class S, class D>
void copyBlobDataInfo(const S& s, D& d)
{
    copyHead(s, d);
    d.param1 = s.param1;
    copyStatus(s, d);
}

template <class S, class D>
void copyPointRealData(const S& s, D& d)
{
    d.type = s.type;
    copyHead(s, d);
    d.val = s.val;
    d.intVal = s.intVal;
    copyStatus(s, d);
}

// tm, ms, val, flag, quality (Float and Int history samples).
template <class S, class D>
void copySample(const S& s, D& d)
{
    d.tm = s.tm;
    d.ms = s.ms;
    d.val = s.val;
    copyStatus(s, d);
}

template <class S, class D>
void copyBoolSample(const S& s, D& d)
{
    d.tm = s.tm;
    d.ms = s.ms;
    d.val = s.val;
    d.quality = s.quality;
}

}  // namespace

// ---- current values ----------------------------------------------------------

void ice2rdb(const iqndb::FloatRealData& src, FloatRealData& dst) { copyRealData(src, dst); }
void rdb2ice(const FloatRealData& src, iqndb::FloatRealData& dst) { copyRealData(src, dst); }
void ice2rdb(const iqndb::BoolRealData& src, BoolRealData& dst) { copyBoolRealData(src, dst); }
void rdb2ice(const BoolRealData& src, iqndb::BoolRealData& dst) { copyBoolRealData(src, dst); }
void ice2rdb(const iqndb::IntRealData& src, IntRealData& dst) { copyRealData(src, dst); }
void rdb2ice(const IntRealData& src, iqndb::IntRealData& dst) { copyRealData(src, dst); }
void ice2rdb(const iqndb::BlobRealData& src, BlobRealData& dst) { copyBlobRealData(src, dst); }
void rdb2ice(const BlobRealData& src, iqndb::BlobRealData& dst) { copyBlobRealData(src, dst); }
void ice2rdb(const iqndb::BlobDataInfo& src, BlobDataInfo& dst) { copyBlobDataInfo(src, dst); }
void rdb2ice(const BlobDataInfo& src, iqndb::BlobDataInfo& dst) { copyBlobDataInfo(src, dst); }
void ice2rdb(const iqndb::PointRealData& src, PointRealData& dst) { copyPointRealData(src, dst); }
void rdb2ice(const PointRealData& src, iqndb::PointRealData& dst) { copyPointRealData(src, dst); }

// ---- history samples -----------------------------------------------------------
// Lists take the source's length (new elements zero, surplus dropped from the
// end), then element i is converted from source element i.

void ice2rdb(const iqndb::FloatData& src, FloatData& dst) { copySample(src, dst); }
void rdb2ice(const FloatData& src, iqndb::FloatData& dst) { copySample(src, dst); }
void ice2rdb(const iqndb::BoolData& src, BoolData& dst) { copyBoolSample(src, dst); }
void rdb2ice(const BoolData& src, iqndb::BoolData& dst) { copyBoolSample(src, dst); }
void ice2rdb(const iqndb::IntData& src, IntData& dst) { copySample(src, dst); }
void rdb2ice(const IntData& src, iqndb::IntData& dst) { copySample(src, dst); }

void ice2rdb(const iqndb::FloatDatas& src, std::vector<FloatData>& dst)
{
    rdbops::convertList(src, dst);
}

void rdb2ice(const std::vector<FloatData>& src, iqndb::FloatDatas& dst)
{
    rdbops::convertList(src, dst);
}

void ice2rdb(const iqndb::BoolDatas& src, std::vector<BoolData>& dst)
{
    rdbops::convertList(src, dst);
}

void rdb2ice(const std::vector<BoolData>& src, iqndb::BoolDatas& dst)
{
    rdbops::convertList(src, dst);
}

void ice2rdb(const iqndb::IntDatas& src, std::vector<IntData>& dst)
{
    rdbops::convertList(src, dst);
}

void rdb2ice(const std::vector<IntData>& src, iqndb::IntDatas& dst)
{
    rdbops::convertList(src, dst);
}

// ---- queries -----------------------------------------------------------------

void rdb2ice(const HisQuery& src, iqndb::HisQuery& dst)
{
    dst.id = src.id;
    dst.tag = src.tag;
    dst.beginTm = src.beginTm;
    dst.beginMs = src.beginMs;
    dst.endTm = src.endTm;
    dst.endMs = src.endMs;
    dst.mode = src.mode;
    dst.interval = src.interval;
}

void rdb2ice(const OneSecQuery& src, iqndb::OneSecQuery& dst)
{
    dst.id = src.id;
    dst.tag = src.tag;
    dst.beginTm = src.beginTm;
    dst.beginMs = src.beginMs;
    dst.endTm = src.endTm;
    dst.endMs = src.endMs;
}

void rdb2ice(const SecQuery& src, iqndb::SecQuery& dst)
{
    dst.ids = src.ids;
    dst.tags = src.tags;
    dst.param1 = src.param1;
    dst.param2 = src.param2;
    dst.param3 = src.param3;
    dst.param4 = src.param4;
}

// ---- statistics ----------------------------------------------------------------

// The server's statistics arrive member by member: the maximum and minimum
// with their full time stamps, the average in `avgVal` and the sum in
// `sumVal`, as the contract names them. Nothing is derived from what the
// destination held before, so the result does not depend on the caller's
// previous contents.
void ice2rdb(const iqndb::FloatStatData& src, FloatStatData& dst)
{
    dst.maxVal = src.maxVal;
    dst.maxTm = src.maxTm;
    dst.maxMs = src.maxMs;
    dst.minVal = src.minVal;
    dst.minTm = src.minTm;
    dst.minMs = src.minMs;
    dst.avgVal = src.avgVal;
    dst.sumVal = src.sumVal;
}

// The other directions carry the first seven members; `sumVal` is left as
// the destination held it.
namespace {
template <class S, class D>
void copyStatWithoutSum(const S& s, D& d)
{
    d.maxVal = s.maxVal;
    d.maxTm = s.maxTm;
    d.maxMs = s.maxMs;
    d.minVal = s.minVal;
    d.minTm = s.minTm;
    d.minMs = s.minMs;
    d.avgVal = s.avgVal;
}
}  // namespace

void rdb2ice(const FloatStatData& src, iqndb::FloatStatData& dst) { copyStatWithoutSum(src, dst); }
void ice2rdb(const iqndb::IntStatData& src, IntStatData& dst) { copyStatWithoutSum(src, dst); }
void rdb2ice(const IntStatData& src, iqndb::IntStatData& dst) { copyStatWithoutSum(src, dst); }

}  // namespace qndb
