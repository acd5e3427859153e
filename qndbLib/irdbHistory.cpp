// History converters: the server's stored samples of one point into what the
// caller's query asked for (resampled grid, filled gaps, bool filters,
// statistics).
#include <cstdint>

#include "floatSdt.h"
#include "irdb.h"

namespace qndb {

namespace {

const int32_t kFilterEqualMode = 512;

unsigned int u(int32_t v) { return static_cast<unsigned int>(v); }

// Float and int samples: converted as stored with `interval` 0, otherwise
// put onto the query's grid by `resample` (its refusal is the result); then
// the statistics over the whole vector.
template <class Seq, class Rec, class Stat>
int withStat(const Seq& src, const HisQuery& query, std::vector<Rec>& dst, Stat& stat,
             int (*resample)(unsigned int, unsigned int, unsigned int, unsigned int, unsigned int, unsigned int,
                             const std::vector<Rec>&, std::vector<Rec>&))
{
    if (query.interval == 0) {
        ice2rdb(src, dst);
    } else {
        std::vector<Rec> samples;
        ice2rdb(src, samples);
        const int r = resample(u(query.beginTm), u(query.beginMs), u(query.endTm), u(query.endMs), u(query.interval),
                               u(query.mode), samples, dst);
        if (r != 1) {
            return r;
        }
    }
    CFloatSdt::calcStatData(dst, stat);
    return 1;
}

}  // namespace

int ice2rdb(const iqndb::FloatDatas& src, const HisQuery& query, std::vector<FloatData>& dst, FloatStatData& stat)
{
    return withStat(src, query, dst, stat, &CFloatSdt::calcLineValues);
}

int ice2rdb(const iqndb::IntDatas& src, const HisQuery& query, std::vector<IntData>& dst, IntStatData& stat)
{
    return withStat(src, query, dst, stat, &CFloatSdt::fullIntDatas);
}

int ice2rdb(const iqndb::BoolDatas& src, const HisQuery& query, std::vector<BoolData>& dst)
{
    if (query.interval != 0) {
        std::vector<BoolData> samples;
        ice2rdb(src, samples);
        return CFloatSdt::fullBoolDatas(u(query.beginTm), u(query.beginMs), u(query.endTm), u(query.endMs),
                                        u(query.interval), u(query.mode), samples, dst);
    }
    // Built aside and swapped in, so that a failed allocation leaves the
    // caller's vector as it was.
    std::vector<BoolData> samples;
    ice2rdb(src, samples);
    if (query.mode == kFilterEqualMode) {
        CFloatSdt::filterEqual(samples);
    } else if (!samples.empty()) {
        // A window that ends in the future: the last value still holds now.
        const int32_t now = static_cast<int32_t>(CQnrdb::now());
        if (now < query.endTm) {
            BoolData last = samples.back();
            last.tm = now;
            last.ms = 0;
            samples.push_back(last);
        }
    }
    dst.swap(samples);
    return 1;
}

}  // namespace qndb
