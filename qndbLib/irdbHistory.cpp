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

}  // namespace

int ice2rdb(const iqndb::FloatDatas& src, const HisQuery& query, std::vector<FloatData>& dst, FloatStatData& stat)
{
    if (query.interval == 0) {
        ice2rdb(src, dst);
    } else {
        std::vector<FloatData> samples;
        ice2rdb(src, samples);
        const int r = CFloatSdt::calcLineValues(u(query.beginTm), u(query.beginMs), u(query.endTm), u(query.endMs),
                                                u(query.interval), u(query.mode), samples, dst);
        if (r != 1) {
            return r;
        }
    }
    CFloatSdt::calcStatData(dst, stat);
    return 1;
}

int ice2rdb(const iqndb::IntDatas& src, const HisQuery& query, std::vector<IntData>& dst, IntStatData& stat)
{
    if (query.interval == 0) {
        ice2rdb(src, dst);
    } else {
        std::vector<IntData> samples;
        ice2rdb(src, samples);
        const int r = CFloatSdt::fullIntDatas(u(query.beginTm), u(query.beginMs), u(query.endTm), u(query.endMs),
                                              u(query.interval), u(query.mode), samples, dst);
        if (r != 1) {
            return r;
        }
    }
    CFloatSdt::calcStatData(dst, stat);
    return 1;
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
