#ifndef QNDB_FLOATSDT_H
#define QNDB_FLOATSDT_H

// CFloatSdt: history resampling, fill, filters and statistics (static
// members), and swinging-door compression of one point's float samples
// (object members).
//
// Resampling builds a grid begin, begin + interval, ... up to end (times in
// ms since 1970) and appends its points to the output vector; what the vector
// held before stays in front. Samples come oldest first. Points made up by
// the library carry `flag` 0 and `quality` 1 (computed), 2 (int/bool point
// before the first sample) or 201 (float point outside the samples).
//
// The resampling functions return -1 and append nothing for an interval of 0
// or a window of more than 2^31 steps (an end before the begin lands there).
// When the output cannot grow they throw std::bad_alloc and the output holds
// exactly what it held before the call, its capacity included. An output
// with room left for one point per grid step (no call makes more) is filled
// in place and allocates nothing.

#include <cstdint>
#include <vector>

#include "rdbData.h"

namespace qndb {

class CFloatSdt {
public:
    // ---- time arithmetic --------------------------------------------------
    // sec * 1000 + ms, both widened with their sign first.
    static double time2Double(int sec, int ms);
    static uint64_t time2Int64(int sec, int ms);

    // From index left + 1 on, the first sample later than t (unsigned
    // comparison of time2Int64): left = its index - 1, right = its index,
    // result 1. None, or left + 1 past the end: 0, indices unchanged.
    static int findMiddlePoint(const std::vector<FloatData>& datas, uint64_t t, size_t& left, size_t& right);
    static int findMiddlePoint(const std::vector<IntData>& datas, uint64_t t, size_t& left, size_t& right);
    static int findMiddlePoint(const std::vector<BoolData>& datas, uint64_t t, size_t& left, size_t& right);

    // The straight line between left and right at sec/ms (quality 1, flag 0);
    // next to an invalid sample (quality 201) the left sample's value,
    // quality and flag.
    static FloatData calcLineValue(const FloatData& left, const FloatData& right, unsigned int sec, unsigned int ms);
    // The same for ints at out's own tm/ms, truncated toward zero; fills
    // `val` and `quality` (and `flag` on the fallback).
    static void calcLineValue(const IntData& left, const IntData& right, IntData& out);

    // Linear interpolation onto the grid. Float `mode` is bit flags: 2 make
    // points before the first sample, 4 after the last, 1 such points carry
    // the first/last value instead of 0. Int `mode` is a whole value for the
    // points before the first sample: 0 value 0, 2 the first value, other
    // none; the int grid always stops after the last sample.
    static int calcLineValues(unsigned int beginTm, unsigned int beginMs, unsigned int endTm, unsigned int endMs,
                              unsigned int interval, unsigned int mode, const std::vector<FloatData>& datas,
                              std::vector<FloatData>& out);
    static int calcLineValues(unsigned int beginTm, unsigned int beginMs, unsigned int endTm, unsigned int endMs,
                              unsigned int interval, unsigned int mode, const std::vector<IntData>& datas,
                              std::vector<IntData>& out);

    // Sample-and-hold onto the grid; `mode` as for the int calcLineValues.
    static int fullIntDatas(unsigned int beginTm, unsigned int beginMs, unsigned int endTm, unsigned int endMs,
                            unsigned int interval, unsigned int mode, const std::vector<IntData>& datas,
                            std::vector<IntData>& out);
    static int fullBoolDatas(unsigned int beginTm, unsigned int beginMs, unsigned int endTm, unsigned int endMs,
                             unsigned int interval, unsigned int mode, const std::vector<BoolData>& datas,
                             std::vector<BoolData>& out);

    // Removes invalid samples (quality 201), keeping the order.
    static void filterOffline(std::vector<BoolData>& datas);
    // filterOffline, then drops every sample whose value repeats the sample
    // kept before it. Result 1.
    static int filterEqual(std::vector<BoolData>& datas);

    // Maximum, minimum (earliest on ties), average and sum; 0 and the
    // statistics untouched for an empty list. Float: `maxMs` receives the
    // number of samples. Int: the sum is taken in 64 bits, `avgVal` truncated
    // toward zero, `sumVal` not written, `maxMs` keeps the maximum's ms.
    static int calcStatData(const std::vector<FloatData>& datas, FloatStatData& stat);
    static int calcStatData(const std::vector<IntData>& datas, IntStatData& stat);

    // The value at out's own tm/ms from its neighbours (a tm of 0 marks a
    // missing one): 1 filled, 0 not. The two unsigned ints are not used.
    static int calcSecValue(const FloatData& left, const FloatData& right, unsigned int, unsigned int,
                            FloatRealData& out);
    static int calcSecValue(const FloatData& left, const FloatData& right, unsigned int, unsigned int,
                            FloatData& out);
    static int calcSecValue(const IntData& left, const IntData& right, unsigned int, unsigned int, IntRealData& out);
    static int calcSecValue(const IntData& left, const IntData& right, unsigned int, unsigned int, IntData& out);
    // The value at out's own time from the first sample at or after it and
    // the one before: 1 filled, 0 no such sample.
    static int findSecData(const std::vector<FloatData>& datas, unsigned int, unsigned int, FloatRealData& out);

    // Set every `tm` to the start of its year, month, day or hour (local
    // time); `ms` and the rest stay. Result 1.
    static int mdhmsClear(std::vector<FloatData>& datas);
    static int mdhmsClear(std::vector<IntData>& datas);
    static int mdhmsClear(std::vector<BoolData>& datas);
    static int dhmsClear(std::vector<FloatData>& datas);
    static int dhmsClear(std::vector<IntData>& datas);
    static int dhmsClear(std::vector<BoolData>& datas);
    static int hmsClear(std::vector<FloatData>& datas);
    static int hmsClear(std::vector<IntData>& datas);
    static int hmsClear(std::vector<BoolData>& datas);
    static int mmssClear(std::vector<FloatData>& datas);
    static int mmssClear(std::vector<IntData>& datas);
    static int mmssClear(std::vector<BoolData>& datas);

    // ---- swinging door ------------------------------------------------------
    // Samples must come in time order. A run of samples within +-deviation
    // of a line from the last retained sample keeps only its end points; the
    // last sample of each day and a point on each side of midnight are kept.
    CFloatSdt();
    ~CFloatSdt();

    // Number of records to retain: 0, 1 (in saveData), 3 or 4 (in saveList).
    int pushData(const FloatData& data);
    // Appends the records to retain to `out`; result their number.
    int pushHis(const FloatData& data, std::vector<FloatData>& out);
    // pushHis of every sample but the last, which is appended unchanged: 1;
    // 0 and nothing appended for fewer than two samples.
    int pushHiss(const std::vector<FloatData>& datas, std::vector<FloatData>& out);
    // Door slopes from a to b, +-deviation.
    void calcSlope(const FloatData& a, const FloatData& b);
    // Back to "nothing received"; deviation and the rest stay.
    void clear();

    float deviation;
    int state;  // 0 nothing received, 1 a start sample only, 2 door open
    double lowSlope;   // value per ms
    double highSlope;  // value per ms
    int dayEnd;        // 23:59:59 local time of the start sample's day
    FloatData startData;
    FloatData lastData;
    FloatData saveData;
    std::vector<FloatData> saveList;
    double startTime;

    static uint32_t sSaveTime;  // ms; an open door closes after this long
    static uint32_t sDeadTime;  // ms; a later sample after a start is kept

};

}  // namespace qndb

#endif
