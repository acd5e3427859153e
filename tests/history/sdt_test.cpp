// Resampling, fill, filters, statistics and calendar truncation of CFloatSdt.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>
#include <tuple>

#include "floatSdt.h"
#include "tzGuard.h"

using qndb::BoolData;
using qndb::CFloatSdt;
using qndb::FloatData;
using qndb::IntData;
using qndbtest::TzGuard;

namespace {

const int T0 = 1765000000;  // a Saturday, 05:46:40 UTC

FloatData fd(int tm, int ms, float val, int q = 0, int flag = 0)
{
    FloatData d;
    d.tm = tm;
    d.ms = ms;
    d.val = val;
    d.quality = static_cast<uint8_t>(q);
    d.flag = static_cast<uint8_t>(flag);
    return d;
}

IntData id(int tm, int ms, int val, int q = 0, int flag = 0)
{
    IntData d;
    d.tm = tm;
    d.ms = ms;
    d.val = val;
    d.quality = static_cast<uint8_t>(q);
    d.flag = static_cast<uint8_t>(flag);
    return d;
}

BoolData bd(int tm, int val, int q = 0)
{
    BoolData d;
    d.tm = tm;
    d.val = static_cast<uint8_t>(val);
    d.quality = static_cast<uint8_t>(q);
    return d;
}

// time, value, quality, flag
typedef std::tuple<int, int, float, int, int> Pt;
std::vector<Pt> pts(const std::vector<FloatData>& v)
{
    std::vector<Pt> r;
    for (const FloatData& d : v) {
        r.emplace_back(d.tm, d.ms, d.val, d.quality, d.flag);
    }
    return r;
}
std::vector<Pt> pts(const std::vector<IntData>& v)
{
    std::vector<Pt> r;
    for (const IntData& d : v) {
        r.emplace_back(d.tm, d.ms, static_cast<float>(d.val), d.quality, d.flag);
    }
    return r;
}

// The 4/8 pair: 4.0 at T0 (quality 7, flag 3 to see copies), 8.0 at T0+10.
std::vector<FloatData> pair48() { return {fd(T0, 0, 4.0f, 7, 3), fd(T0 + 10, 0, 8.0f, 5, 9)}; }

time_t localMidnight(time_t t)
{
    struct tm lt;
    localtime_r(&t, &lt);
    lt.tm_hour = lt.tm_min = lt.tm_sec = 0;
    lt.tm_isdst = -1;
    return mktime(&lt);
}

// The latest instant not after t (and within 4 h) at which the clock read
// hh:00:00 of t's date and hour; 0 when none did. Walks back minute by
// minute (the zones used change their offsets on whole minutes, by whole
// minutes).
time_t clockHourStart(time_t t)
{
    struct tm lt;
    localtime_r(&t, &lt);
    for (time_t u = t - lt.tm_sec; u > t - 4 * 3600; u -= 60) {
        struct tm l;
        localtime_r(&u, &l);
        if (l.tm_year == lt.tm_year && l.tm_yday == lt.tm_yday && l.tm_hour == lt.tm_hour && l.tm_min == 0) {
            return u;
        }
    }
    return 0;
}

// The first instant of the run of instants up to t that read t's clock hour.
time_t hourRunStart(time_t t)
{
    struct tm lt;
    localtime_r(&t, &lt);
    time_t u = t - lt.tm_sec;
    for (;;) {
        const time_t b = u - 60;
        struct tm l;
        localtime_r(&b, &l);
        if (!(l.tm_year == lt.tm_year && l.tm_yday == lt.tm_yday && l.tm_hour == lt.tm_hour)) {
            return u;
        }
        u = b;
    }
}

// The start of t's clock hour read off the clock: its last hh:00:00 up to t,
// or where the clocks skipped that reading, the first instant of the hour.
time_t hourOracle(time_t t)
{
    const time_t s = clockHourStart(t);
    return s != 0 ? s : hourRunStart(t);
}

// Samples at `times` (ms 0, value 0) as a Float, an Int and a Bool list, each
// put through its own clear; false when a clear did not return 1.
struct ClearedLists {
    std::vector<FloatData> f;
    std::vector<IntData> i;
    std::vector<BoolData> b;
};

typedef int (*ClearF)(std::vector<FloatData>&);
typedef int (*ClearI)(std::vector<IntData>&);
typedef int (*ClearB)(std::vector<BoolData>&);

bool clearEach(const std::vector<int>& times, ClearF ff, ClearI fi, ClearB fb, ClearedLists& r)
{
    for (int t : times) {
        r.f.push_back(fd(t, 0, 0));
        r.i.push_back(id(t, 0, 0));
        r.b.push_back(bd(t, 0));
    }
    return ff(r.f) == 1 && fi(r.i) == 1 && fb(r.b) == 1;
}

}  // namespace

TEST(TimeArithmetic, WidensWithSign)
{
    EXPECT_EQ(CFloatSdt::time2Int64(T0, 250), uint64_t(T0) * 1000 + 250);
    EXPECT_EQ(CFloatSdt::time2Int64(-1, 0), uint64_t(0) - 1000);
    EXPECT_EQ(CFloatSdt::time2Int64(INT_MAX, 999), uint64_t(INT_MAX) * 1000 + 999);
    EXPECT_DOUBLE_EQ(CFloatSdt::time2Double(T0, 250), T0 * 1000.0 + 250);
}

TEST(FindMiddlePoint, SearchesForwardFromTheLeftIndex)
{
    std::vector<FloatData> s = {fd(10, 0, 0), fd(20, 0, 0), fd(30, 0, 0)};
    size_t l = 0, r = 99;
    EXPECT_EQ(CFloatSdt::findMiddlePoint(s, 25000, l, r), 1);
    EXPECT_EQ(std::make_pair(l, r), std::make_pair(size_t(1), size_t(2)));
    l = 0;
    EXPECT_EQ(CFloatSdt::findMiddlePoint(s, 30000, l, r), 0);  // none later
    EXPECT_EQ(std::make_pair(l, r), std::make_pair(size_t(0), size_t(2)));
    l = 2;
    EXPECT_EQ(CFloatSdt::findMiddlePoint(s, 0, l, r), 0);  // left + 1 past the end
    EXPECT_EQ(l, 2u);
}

TEST(CalcLineValues, GridOnTheFourEightPair)
{
    std::vector<FloatData> out;
    ASSERT_EQ(CFloatSdt::calcLineValues(T0, 0, T0 + 10, 0, 2500, 0, pair48(), out), 1);
    EXPECT_EQ(pts(out), (std::vector<Pt>{Pt(T0, 0, 4.0f, 7, 3), Pt(T0 + 2, 500, 5.0f, 1, 0), Pt(T0 + 5, 0, 6.0f, 1, 0),
                                         Pt(T0 + 7, 500, 7.0f, 1, 0), Pt(T0 + 10, 0, 8.0f, 5, 9)}));
}

TEST(CalcLineValues, ModesOutsideTheSamples)
{
    struct Case {
        int begin, end;
        unsigned mode;
        std::vector<Pt> extra;  // points outside [T0, T0+10]
    };
    const std::vector<Case> cases = {
        {-5, 10, 2, {Pt(T0 - 5, 0, 0.0f, 201, 0), Pt(T0 - 3, 500, 0.0f, 201, 0)}},
        {-5, 10, 3, {Pt(T0 - 5, 0, 4.0f, 201, 0), Pt(T0 - 3, 500, 4.0f, 201, 0)}},
        {-5, 10, 0, {}},
        {-5, 10, 4, {}},
        {0, 15, 4, {Pt(T0 + 12, 500, 0.0f, 201, 0), Pt(T0 + 15, 0, 0.0f, 201, 0)}},
        {0, 15, 5, {Pt(T0 + 12, 500, 8.0f, 201, 0), Pt(T0 + 15, 0, 8.0f, 201, 0)}},
        {0, 15, 0, {}},
        {0, 15, 2, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.begin << ".." << c.end << " mode " << c.mode);
        std::vector<FloatData> out;
        ASSERT_EQ(CFloatSdt::calcLineValues(T0 + c.begin, 0, T0 + c.end, 0, 2500, c.mode, pair48(), out), 1);
        std::vector<Pt> inside(pts(out));
        std::vector<Pt> outside;
        inside.erase(std::remove_if(inside.begin(), inside.end(),
                                    [&](const Pt& p) {
                                        const bool out = std::get<0>(p) < T0 || std::get<0>(p) > T0 + 10;
                                        if (out) {
                                            outside.push_back(p);
                                        }
                                        return out;
                                    }),
                     inside.end());
        EXPECT_EQ(outside, c.extra);
        EXPECT_EQ(inside.size(), 5u);
    }
}

TEST(CalcLineValues, InvalidNeighbourGivesTheLeftSample)
{
    for (int bad : {0, 1}) {
        std::vector<FloatData> s = pair48();
        s[bad].quality = 201;
        std::vector<FloatData> out;
        ASSERT_EQ(CFloatSdt::calcLineValues(T0 + 5, 0, T0 + 5, 0, 1000, 0, s, out), 1);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(pts(out)[0], Pt(T0 + 5, 0, 4.0f, s[0].quality, 3));
    }
}

TEST(CalcLineValues, SingleSampleWhateverTheWindow)
{
    const std::vector<FloatData> one = {fd(T0, 7, 2.5f, 201, 4)};
    for (auto w : {std::make_pair(T0 - 100, T0 + 100), std::make_pair(T0 + 5, T0 + 6), std::make_pair(T0 + 9, T0)}) {
        std::vector<FloatData> out;
        ASSERT_EQ(CFloatSdt::calcLineValues(w.first, 0, w.second, 0, 1000, 7, one, out), 1);
        EXPECT_EQ(pts(out), pts(one));
    }
}

TEST(CalcLineValues, PrefilledOutputStaysInFront)
{
    std::vector<FloatData> out = {fd(1, 2, 3.0f, 4, 5)};
    ASSERT_EQ(CFloatSdt::calcLineValues(T0, 0, T0 + 10, 0, 5000, 0, pair48(), out), 1);
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(pts(out)[0], Pt(1, 2, 3.0f, 4, 5));
    EXPECT_EQ(pts(out)[2], Pt(T0 + 5, 0, 6.0f, 1, 0));
}

TEST(CalcLineValues, GridPointOnAMovedToSampleIsInterpolated)
{
    std::vector<FloatData> s = {fd(T0, 0, 0.0f), fd(T0 + 1, 0, 1.0f, 0, 6), fd(T0 + 2, 0, 2.0f, 0, 6),
                                fd(T0 + 4, 0, 4.0f)};
    std::vector<FloatData> out;
    ASSERT_EQ(CFloatSdt::calcLineValues(T0, 0, T0 + 4, 0, 2000, 0, s, out), 1);
    // T0+2 is reached by moving the pair past T0+1: interpolated, quality 1.
    EXPECT_EQ(pts(out), (std::vector<Pt>{Pt(T0, 0, 0.0f, 0, 0), Pt(T0 + 2, 0, 2.0f, 1, 0), Pt(T0 + 4, 0, 4.0f, 0, 0)}));
}

TEST(CalcLineValues, GridPointOnTheCurrentRightSampleIsCopied)
{
    // T0+2 is the right end of the pair the walk is on (not reached by
    // moving the pair): the sample itself, its quality and flag included.
    const std::vector<FloatData> s = {fd(T0, 0, 0.0f), fd(T0 + 2, 0, 2.0f, 6, 9), fd(T0 + 4, 0, 4.0f)};
    std::vector<FloatData> out;
    ASSERT_EQ(CFloatSdt::calcLineValues(T0, 0, T0 + 4, 0, 1000, 0, s, out), 1);
    EXPECT_EQ(pts(out), (std::vector<Pt>{Pt(T0, 0, 0.0f, 0, 0), Pt(T0 + 1, 0, 1.0f, 1, 0), Pt(T0 + 2, 0, 2.0f, 6, 9),
                                         Pt(T0 + 3, 0, 3.0f, 1, 0), Pt(T0 + 4, 0, 4.0f, 0, 0)}));
}

TEST(FullIntDatas, SampleAndHold)
{
    const std::vector<IntData> s = {id(T0, 0, 5, 3, 2), id(T0 + 4, 0, 9, 4, 1)};
    std::vector<IntData> out;
    ASSERT_EQ(CFloatSdt::fullIntDatas(T0, 0, T0 + 4, 0, 1000, 0, s, out), 1);
    EXPECT_EQ(pts(out), (std::vector<Pt>{Pt(T0, 0, 5, 3, 2), Pt(T0 + 1, 0, 5, 1, 0), Pt(T0 + 2, 0, 5, 1, 0),
                                         Pt(T0 + 3, 0, 5, 1, 0), Pt(T0 + 4, 0, 9, 4, 1)}));
}

TEST(FullIntDatas, ModeBeforeTheFirstSampleIsAWholeValue)
{
    const std::vector<IntData> s = {id(T0, 0, 5), id(T0 + 4, 0, 9)};
    const std::vector<std::pair<unsigned, std::vector<Pt>>> cases = {
        {0, {Pt(T0 - 2, 0, 0, 2, 0), Pt(T0 - 1, 0, 0, 2, 0)}},
        {2, {Pt(T0 - 2, 0, 5, 2, 0), Pt(T0 - 1, 0, 5, 2, 0)}},
        {3, {}},
        {6, {}},
    };
    for (const auto& c : cases) {
        std::vector<IntData> out;
        ASSERT_EQ(CFloatSdt::fullIntDatas(T0 - 2, 0, T0 + 9, 0, 1000, c.first, s, out), 1);
        std::vector<Pt> p = pts(out);
        EXPECT_EQ(std::vector<Pt>(p.begin(), p.begin() + c.second.size()), c.second) << "mode " << c.first;
        EXPECT_EQ(p.size(), c.second.size() + 5) << "the grid stops at the last sample";
        // the same rules in the int interpolation
        std::vector<IntData> lin;
        ASSERT_EQ(CFloatSdt::calcLineValues(T0 - 2, 0, T0 + 9, 0, 1000, c.first, s, lin), 1);
        EXPECT_EQ(lin.size(), c.second.size() + 5);
    }
    // a single sample: the points before it, the sample, then nothing
    std::vector<IntData> out;
    ASSERT_EQ(CFloatSdt::fullIntDatas(T0 - 1, 0, T0 + 9, 0, 1000, 2, {id(T0, 0, 5, 7)}, out), 1);
    EXPECT_EQ(pts(out), (std::vector<Pt>{Pt(T0 - 1, 0, 5, 2, 0), Pt(T0, 0, 5, 7, 0)}));
}

TEST(FullBoolDatas, SampleAndHold)
{
    const std::vector<BoolData> s = {bd(T0, 1, 5), bd(T0 + 2, 0, 6)};
    std::vector<BoolData> out;
    ASSERT_EQ(CFloatSdt::fullBoolDatas(T0 - 1, 0, T0 + 3, 0, 1000, 2, s, out), 1);
    std::vector<std::tuple<int, int, int>> got;
    for (const BoolData& b : out) {
        got.emplace_back(b.tm, b.val, b.quality);
    }
    EXPECT_EQ(got, (std::vector<std::tuple<int, int, int>>{
                       {T0 - 1, 1, 2}, {T0, 1, 5}, {T0 + 1, 1, 1}, {T0 + 2, 0, 6}}));
}

TEST(Grid, BeginEqualsEndGivesOnePoint)
{
    std::vector<FloatData> f;
    ASSERT_EQ(CFloatSdt::calcLineValues(T0 + 5, 0, T0 + 5, 0, 1000, 0, pair48(), f), 1);
    EXPECT_EQ(f.size(), 1u);
    std::vector<IntData> i;
    ASSERT_EQ(CFloatSdt::fullIntDatas(T0 + 5, 0, T0 + 5, 0, 1000, 0, {id(T0, 0, 1), id(T0 + 9, 0, 2)}, i), 1);
    EXPECT_EQ(i.size(), 1u);
}

TEST(Grid, RefusedWindowsAppendNothing)
{
    // begin, end (ms offsets from T0), interval
    struct W {
        int64_t beginMs, endMs;
        unsigned interval;
    };
    const std::vector<W> ws = {
        {0, 2147483649, 1},         // 2^31 + 1 steps
        {0, 10000, 0},              // interval 0
        {10000, 0, 1000},           // end before begin
        {0, int64_t(1) << 40, 1},   // far beyond
    };
    auto sec = [](int64_t ms) { return static_cast<unsigned>(T0 + ms / 1000); };
    auto msp = [](int64_t ms) { return static_cast<unsigned>(ms % 1000); };
    const std::vector<FloatData> fs = pair48();
    const std::vector<IntData> is = {id(T0, 0, 1), id(T0 + 9, 0, 2)};
    const std::vector<BoolData> bs = {bd(T0, 1), bd(T0 + 9, 0)};
    for (const W& w : ws) {
        SCOPED_TRACE(testing::Message() << w.beginMs << ".." << w.endMs << " / " << w.interval);
        std::vector<FloatData> f(1);
        std::vector<IntData> i(1);
        std::vector<BoolData> b(1);
        const unsigned b0 = sec(w.beginMs), b1 = msp(w.beginMs), e0 = sec(w.endMs), e1 = msp(w.endMs);
        EXPECT_EQ(CFloatSdt::calcLineValues(b0, b1, e0, e1, w.interval, 6, fs, f), -1);
        EXPECT_EQ(CFloatSdt::calcLineValues(b0, b1, e0, e1, w.interval, 0, is, i), -1);
        EXPECT_EQ(CFloatSdt::fullIntDatas(b0, b1, e0, e1, w.interval, 0, is, i), -1);
        EXPECT_EQ(CFloatSdt::fullBoolDatas(b0, b1, e0, e1, w.interval, 0, bs, b), -1);
        EXPECT_EQ(f.size() + i.size() + b.size(), 3u);
    }
    // exactly 2^31 steps is still a grid (the samples end it early)
    std::vector<FloatData> f;
    EXPECT_EQ(CFloatSdt::calcLineValues(T0, 0, T0 + 2147483, 648, 1, 0, fs, f), 1);
    EXPECT_EQ(f.size(), 10001u);
}

TEST(Grid, RoomIsReservedForThePointsMadeNotForTheWindow)
{
    // 2000 s of window at 1 ms (2000001 grid points, 50 times the bound
    // below), samples over 10 s: 10001 points
    std::vector<FloatData> f;
    ASSERT_EQ(CFloatSdt::calcLineValues(T0 - 1000, 0, T0 + 1000, 0, 1, 0, pair48(), f), 1);
    EXPECT_EQ(f.size(), 10001u);
    EXPECT_LT(f.capacity(), 40000u);
    std::vector<IntData> i;
    ASSERT_EQ(CFloatSdt::fullIntDatas(T0 - 1000, 0, T0 + 1000, 0, 1, 3, {id(T0, 0, 1), id(T0 + 10, 0, 2)}, i), 1);
    EXPECT_EQ(i.size(), 10001u);
    EXPECT_LT(i.capacity(), 40000u);
}

TEST(IntInterpolation, DifferenceTakenIn64Bits)
{
    const std::vector<IntData> s = {id(T0, 0, -2000000000), id(T0 + 4, 0, 2000000000)};
    std::vector<IntData> out;
    ASSERT_EQ(CFloatSdt::calcLineValues(T0, 0, T0 + 4, 0, 1000, 0, s, out), 1);
    std::vector<int> v;
    for (const IntData& d : out) {
        v.push_back(d.val);
    }
    EXPECT_EQ(v, (std::vector<int>{-2000000000, -1000000000, 0, 1000000000, 2000000000}));
    IntData mid = IntData();
    mid.tm = T0 + 1;
    mid.ms = 0;
    ASSERT_EQ(CFloatSdt::calcSecValue(s[0], s[1], 0, 0, mid), 1);
    EXPECT_EQ(mid.val, -1000000000);
}

TEST(Filters, EqualAndOffline)
{
    const std::vector<std::pair<std::vector<BoolData>, std::vector<int>>> cases = {
        {{bd(1, 0), bd(2, 0), bd(3, 1), bd(4, 1), bd(5, 1), bd(6, 0)}, {1, 3, 6}},
        {{bd(1, 1), bd(2, 1), bd(3, 0, 201), bd(4, 0), bd(5, 1)}, {1, 4, 5}},
        {{bd(1, 1, 201), bd(2, 0)}, {2}},
        {{}, {}},
    };
    for (const auto& c : cases) {
        std::vector<BoolData> v = c.first;
        EXPECT_EQ(CFloatSdt::filterEqual(v), 1);
        std::vector<int> tms;
        for (const BoolData& b : v) {
            tms.push_back(b.tm);
        }
        EXPECT_EQ(tms, c.second);
    }
}

TEST(Statistics, FloatWorkedCase)
{
    std::vector<FloatData> s = {fd(10, 1, 3), fd(20, 2, 7), fd(30, 3, 7), fd(40, 4, 1)};
    qndb::FloatStatData st;
    ASSERT_EQ(CFloatSdt::calcStatData(s, st), 1);
    EXPECT_EQ(std::make_tuple(st.maxVal, st.maxTm, st.maxMs, st.minVal, st.minTm, st.minMs, st.sumVal, st.avgVal),
              std::make_tuple(7.0f, 20, 4, 1.0f, 40, 4, 18.0f, 4.5f));
    qndb::FloatStatData untouched;
    untouched.maxVal = 99;
    EXPECT_EQ(CFloatSdt::calcStatData(std::vector<FloatData>(), untouched), 0);
    EXPECT_EQ(untouched.maxVal, 99.0f);
}

TEST(Statistics, IntSumsIn64Bits)
{
    std::vector<IntData> s = {id(10, 1, 3), id(20, 2, 7), id(30, 3, 7), id(40, 4, -2)};
    qndb::IntStatData st;
    st.sumVal = 77;
    ASSERT_EQ(CFloatSdt::calcStatData(s, st), 1);
    EXPECT_EQ(std::make_tuple(st.maxVal, st.maxTm, st.maxMs, st.minVal, st.minTm, st.minMs, st.avgVal, st.sumVal),
              std::make_tuple(7, 20, 2, -2, 40, 4, 3, 77));  // 15 / 4 truncated; sumVal not written
    std::vector<IntData> big(3, id(1, 0, 1000000000));
    ASSERT_EQ(CFloatSdt::calcStatData(big, st), 1);
    EXPECT_EQ(st.avgVal, 1000000000);
    std::vector<IntData> neg = {id(1, 0, INT_MIN), id(2, 0, INT_MIN), id(3, 0, -1)};
    ASSERT_EQ(CFloatSdt::calcStatData(neg, st), 1);
    EXPECT_EQ(st.avgVal, static_cast<int>((2 * int64_t(INT_MIN) - 1) / 3));
}

TEST(SecValue, NeighbourRules)
{
    // left, right, out time, expected (result, val, quality, flag); out starts
    // with val -1, quality 9, flag 8
    struct Case {
        FloatData l, r;
        int tm, ms;
        int res;
        float val;
        int q, flag;
    };
    const std::vector<Case> cases = {
        {fd(10, 0, 1, 4, 5), fd(20, 0, 3, 6, 7), 10, 0, 1, 1, 4, 5},     // on left
        {fd(10, 0, 1, 4, 5), fd(20, 0, 3, 6, 7), 20, 0, 1, 3, 6, 7},     // on right
        {fd(10, 0, 1, 4, 5), fd(20, 0, 3, 6, 7), 15, 0, 1, 2, 1, 8},     // between: flag untouched
        {fd(10, 0, 1, 201, 5), fd(20, 0, 3, 6, 7), 15, 0, 1, 1, 201, 5}, // invalid: left
        {fd(10, 0, 1, 4, 5), fd(20, 0, 3, 201, 7), 15, 0, 1, 1, 4, 5},
        {fd(10, 0, 1, 4, 5), fd(0, 0, 3, 6, 7), 15, 0, 1, 1, 4, 5},      // right missing
        {fd(-10, 0, 1, 4, 5), fd(0, 0, 3, 6, 7), 15, 0, 0, -1, 9, 8},
        {fd(0, 0, 1, 4, 5), fd(20, 0, 3, 6, 7), 15, 0, 1, 3, 6, 7},      // left missing
        {fd(0, 0, 1, 4, 5), fd(0, 0, 3, 6, 7), 15, 0, 0, -1, 9, 8},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        qndb::FloatRealData o;
        o.tm = c.tm;
        o.ms = c.ms;
        o.val = -1;
        o.quality = 9;
        o.flag = 8;
        EXPECT_EQ(CFloatSdt::calcSecValue(c.l, c.r, 0, 0, o), c.res) << i;
        EXPECT_EQ(std::make_tuple(o.val, int(o.quality), int(o.flag)), std::make_tuple(c.val, c.q, c.flag)) << i;
    }
}

TEST(SecValue, FindSecData)
{
    const std::vector<FloatData> s = {fd(10, 0, 1), fd(20, 0, 3), fd(30, 500, 5)};
    auto at = [&](int tm, int ms, float& v) {
        qndb::FloatRealData o;
        o.tm = tm;
        o.ms = ms;
        int r = CFloatSdt::findSecData(s, 0, 0, o);
        v = o.val;
        return r;
    };
    float v = 0;
    EXPECT_EQ(at(5, 0, v), 1);
    EXPECT_EQ(v, 1.0f);
    EXPECT_EQ(at(15, 0, v), 1);
    EXPECT_EQ(v, 2.0f);
    EXPECT_EQ(at(30, 500, v), 1);
    EXPECT_EQ(v, 5.0f);
    EXPECT_EQ(at(30, 501, v), 0);
}

TEST(Robustness, UnsortedAndDuplicateSamplesDoNotCrash)
{
    std::mt19937 rng(7);
    for (int round = 0; round < 200; ++round) {
        const int n = 2 + static_cast<int>(rng() % 20);
        std::vector<FloatData> f;
        std::vector<IntData> in;
        std::vector<BoolData> b;
        for (int i = 0; i < n; ++i) {
            const int tm = T0 + static_cast<int>(rng() % 30);
            const int ms = static_cast<int>(rng() % 3) * 500;
            const int q = rng() % 5 == 0 ? 201 : 0;
            const int val = static_cast<int>(rng()) ;
            f.push_back(fd(tm, ms, static_cast<float>(val % 100), q));
            in.push_back(id(tm, ms, val, q));
            b.push_back(bd(tm, val & 1, q));
        }
        std::vector<FloatData> fo;
        std::vector<IntData> io;
        std::vector<BoolData> bo;
        const unsigned mode = rng() % 8;
        EXPECT_EQ(CFloatSdt::calcLineValues(T0 - 5, 0, T0 + 35, 0, 250, mode, f, fo), 1);
        EXPECT_EQ(CFloatSdt::calcLineValues(T0 - 5, 0, T0 + 35, 0, 250, mode, in, io), 1);
        EXPECT_EQ(CFloatSdt::fullIntDatas(T0 - 5, 0, T0 + 35, 0, 250, mode, in, io), 1);
        EXPECT_EQ(CFloatSdt::fullBoolDatas(T0 - 5, 0, T0 + 35, 0, 250, mode, b, bo), 1);
        EXPECT_LE(fo.size(), 161u);
        EXPECT_LE(bo.size(), 161u);
    }
}

TEST(Truncation, UnitsInUtc)
{
    TzGuard z("UTC");
    std::vector<FloatData> f = {fd(T0, 123, 1)};
    std::vector<IntData> i = {id(T0, 5, 1)};
    std::vector<BoolData> b = {bd(T0, 1)};
    // 2025-12-06 05:46:40 UTC
    const int day = T0 - T0 % 86400;
    const int hour = T0 - T0 % 3600;
    const int month = day - 5 * 86400;     // 2025-12-01
    const int year = 1735689600;           // 2025-01-01
    struct C {
        ClearF ff;
        ClearI fi;
        ClearB fb;
        int want;
    };
    const std::vector<C> cs = {
        {CFloatSdt::mdhmsClear, CFloatSdt::mdhmsClear, CFloatSdt::mdhmsClear, year},
        {CFloatSdt::dhmsClear, CFloatSdt::dhmsClear, CFloatSdt::dhmsClear, month},
        {CFloatSdt::hmsClear, CFloatSdt::hmsClear, CFloatSdt::hmsClear, day},
        {CFloatSdt::mmssClear, CFloatSdt::mmssClear, CFloatSdt::mmssClear, hour},
    };
    for (const C& c : cs) {
        std::vector<FloatData> f2 = f;
        std::vector<IntData> i2 = i;
        std::vector<BoolData> b2 = b;
        EXPECT_EQ(c.ff(f2), 1);
        EXPECT_EQ(c.fi(i2), 1);
        EXPECT_EQ(c.fb(b2), 1);
        EXPECT_EQ(std::make_tuple(f2[0].tm, f2[0].ms, i2[0].tm, i2[0].ms, b2[0].tm),
                  std::make_tuple(c.want, 123, c.want, 5, c.want));
    }
    std::vector<FloatData> none;
    EXPECT_EQ(CFloatSdt::hmsClear(none), 1);
}

// A unit that starts before the earliest second a record can hold
// (1901-12-13 20:45:52 UTC, INT32_MIN) starts at that second; a later unit of
// the same vector keeps its own start.
TEST(Truncation, UnitBeforeTheEarliestRecordTimeIsClamped)
{
    TzGuard z("UTC");
    const int early = INT32_MIN + 100;           // 20:47:32, its hour began before 20:45:52
    const int nextHour = INT32_MIN + 3000;       // 21:35:52
    const int hourStart = INT32_MIN + 848;       // 21:00:00
    const int nextDay = INT32_MIN + 11648 + 60;  // 1901-12-14 00:01:00
    const int dayStart = nextDay - 60;
    struct C {
        const char* name;
        ClearF ff;
        ClearI fi;
        ClearB fb;
        std::vector<int> want;
    };
    const int m = INT32_MIN;
    const std::vector<C> cs = {
        {"year", CFloatSdt::mdhmsClear, CFloatSdt::mdhmsClear, CFloatSdt::mdhmsClear, {m, m, m, m}},
        {"month", CFloatSdt::dhmsClear, CFloatSdt::dhmsClear, CFloatSdt::dhmsClear, {m, m, m, m}},
        {"day", CFloatSdt::hmsClear, CFloatSdt::hmsClear, CFloatSdt::hmsClear, {m, m, m, dayStart}},
        {"hour", CFloatSdt::mmssClear, CFloatSdt::mmssClear, CFloatSdt::mmssClear, {m, m, hourStart, dayStart}},
    };
    const std::vector<int> times = {INT32_MIN, early, nextHour, nextDay};
    for (const C& c : cs) {
        SCOPED_TRACE(c.name);
        ClearedLists r;
        ASSERT_TRUE(clearEach(times, c.ff, c.fi, c.fb, r));
        for (size_t k = 0; k < times.size(); ++k) {
            EXPECT_EQ(std::make_tuple(r.f[k].tm, r.i[k].tm, r.b[k].tm),
                      std::make_tuple(c.want[k], c.want[k], c.want[k]))
                << "sample " << k;
        }
    }
}

// A zone set at run time (setenv without tzset, as a program may do) counts
// at once.
TEST(Truncation, ZoneSetAtRunTime)
{
    TzGuard z("UTC0");
    const int t = T0 + 13 * 3600;  // 2025-12-06 18:46:40 UTC, 2025-12-07 00:16:40 IST
    std::vector<FloatData> day = {fd(t, 0, 0)};
    ASSERT_EQ(CFloatSdt::hmsClear(day), 1);
    EXPECT_EQ(day[0].tm, t - t % 86400);
    ::setenv("TZ", "IST-5:30", 1);
    day = {fd(t, 0, 0)};
    std::vector<FloatData> hour = day;
    ASSERT_EQ(CFloatSdt::hmsClear(day), 1);
    ASSERT_EQ(CFloatSdt::mmssClear(hour), 1);
    EXPECT_EQ(day[0].tm, t - 1000);  // 00:00 IST
    EXPECT_EQ(hour[0].tm, t - 1000);
}

// Every sample's day (hour) start equals a fresh calendar computation (the
// hour's: the clock's last hh:00:00 of the date), over consecutive days and
// across both daylight-saving changes (Lord Howe and Chatham change their
// clocks off the hour, in early April).
TEST(Truncation, DayAndHourAcrossDaylightSaving)
{
    for (const char* tz : {"Europe/Berlin", "America/New_York", "UTC", "Australia/Lord_Howe", "Pacific/Chatham"}) {
        TzGuard z(tz);
        SCOPED_TRACE(tz);
        // 2026-03-27 .. 2026-04-01 and 2026-10-23 .. 2026-11-03, every 20 min
        for (int from : {1774569600, 1792713600}) {
            std::vector<FloatData> v;
            for (int t = from; t < from + 11 * 86400; t += 1200) {
                v.push_back(fd(t, 0, 0));
            }
            std::vector<FloatData> days = v, hours = v;
            ASSERT_EQ(CFloatSdt::hmsClear(days), 1);
            ASSERT_EQ(CFloatSdt::mmssClear(hours), 1);
            for (size_t k = 0; k < v.size(); ++k) {
                const time_t t = v[k].tm;
                ASSERT_EQ(days[k].tm, localMidnight(t)) << t;
                ASSERT_EQ(hours[k].tm, hourOracle(t)) << t;
            }
        }
    }
}

TEST(Truncation, DaylightSavingDayIsShort)
{
    TzGuard z("Europe/Berlin");
    // 2026-03-29 00:00 CET = 1774738800; the next midnight is 23 h later.
    std::vector<IntData> v = {id(1774738800 + 3600, 0, 0), id(1774738800 + 23 * 3600 + 1800, 0, 0),
                              id(1774738800 + 24 * 3600 + 1800, 0, 0)};
    ASSERT_EQ(CFloatSdt::hmsClear(v), 1);
    EXPECT_EQ(v[0].tm, 1774738800);
    EXPECT_EQ(v[1].tm, 1774738800 + 23 * 3600);
    EXPECT_EQ(v[2].tm, 1774738800 + 23 * 3600);
}

// Havana puts its clocks back from 01:00 to 00:00 on 2026-11-01: midnight
// comes twice, and the day (month) starts at the first one, 04:00 UTC.
TEST(Truncation, MidnightThatComesTwiceStartsTheDayAtTheFirst)
{
    TzGuard z("America/Havana");
    const int first = 1793505600;  // 2026-11-01 00:00 -0400
    // Each sample alone, so that every one is computed from the calendar.
    for (int t : {first, first + 1800, first + 3600, first + 5400, first + 7200, first + 86399 - 3600}) {
        SCOPED_TRACE(t);
        std::vector<FloatData> day = {fd(t, 0, 0)};
        std::vector<IntData> month = {id(t + 9 * 86400, 0, 0)};
        ASSERT_EQ(CFloatSdt::hmsClear(day), 1);
        ASSERT_EQ(CFloatSdt::dhmsClear(month), 1);
        EXPECT_EQ(day[0].tm, first);
        EXPECT_EQ(month[0].tm, first);
    }
    // the last sample of 31 October ends its day just before that midnight
    CFloatSdt sdt;
    std::vector<FloatData> out;
    sdt.pushHis(fd(first - 600, 0, 1), out);
    EXPECT_EQ(sdt.dayEnd, first - 1);
}

// Hour and day starts where the clocks go back between two offsets that are
// both standard time (Moscow 2014, Volgograd 2020), forward or back at 00:01
// (St. John's and Goose Bay until 2010: after the change back, Sunday
// 00:00-00:00:59 comes before Saturday 23:01-23:59), and where the clocks go
// back at the usual 02:00/03:00 (Berlin, New York). Each sample is given in a
// time-ordered list behind the one before it (`before`, the sample that set
// up the remembered units) and alone; Float, Int and Bool alike.
struct UnitCase {
    const char* name;
    const char* tz;
    ClearF ff;
    ClearI fi;
    ClearB fb;
    int before;
    int t;
    int want;
};

void PrintTo(const UnitCase& c, std::ostream* os) { *os << c.name; }

class UnitStarts : public ::testing::TestWithParam<UnitCase> {};

TEST_P(UnitStarts, InAListAsAlone)
{
    const UnitCase& c = GetParam();
    TzGuard z(c.tz);
    std::vector<FloatData> f = {fd(c.before, 0, 0), fd(c.t, 7, 0)};
    std::vector<IntData> i = {id(c.before, 0, 0), id(c.t, 7, 0)};
    std::vector<BoolData> b = {bd(c.before, 0), bd(c.t, 1)};
    std::vector<FloatData> alone = {fd(c.t, 7, 0)};
    ASSERT_EQ(c.ff(f), 1);
    ASSERT_EQ(c.fi(i), 1);
    ASSERT_EQ(c.fb(b), 1);
    ASSERT_EQ(c.ff(alone), 1);
    EXPECT_EQ(std::make_tuple(f[1].tm, i[1].tm, b[1].tm, alone[0].tm), std::make_tuple(c.want, c.want, c.want, c.want));
    EXPECT_EQ(f[1].ms, 7);
}

namespace {

const ClearF hourF = CFloatSdt::mmssClear;
const ClearI hourI = CFloatSdt::mmssClear;
const ClearB hourB = CFloatSdt::mmssClear;
const ClearF dayF = CFloatSdt::hmsClear;
const ClearI dayI = CFloatSdt::hmsClear;
const ClearB dayB = CFloatSdt::hmsClear;
const ClearF monthF = CFloatSdt::dhmsClear;
const ClearI monthI = CFloatSdt::dhmsClear;
const ClearB monthB = CFloatSdt::dhmsClear;
const ClearF yearF = CFloatSdt::mdhmsClear;
const ClearI yearI = CFloatSdt::mdhmsClear;
const ClearB yearB = CFloatSdt::mdhmsClear;

#define HOUR hourF, hourI, hourB
#define DAY dayF, dayI, dayB
#define MONTH monthF, monthI, monthB
#define YEAR yearF, yearI, yearB

const UnitCase kUnitCases[] = {
    // Moscow 2014-10-26 02:00 +04 -> 01:00 +03 (22:00 UTC): 01:00 comes twice
    {"MoscowFirst0130", "Europe/Moscow", HOUR, 1414269000, 1414272600, 1414270800},
    {"MoscowSecond010007", "Europe/Moscow", HOUR, 1414272600, 1414274407, 1414274400},
    {"MoscowSecond0130", "Europe/Moscow", HOUR, 1414273500, 1414276200, 1414274400},
    {"MoscowSecond0130Alone", "Europe/Moscow", HOUR, 1414276200, 1414276200, 1414274400},
    // Volgograd 2020-12-27 02:00 +04 -> 01:00 +03 (22:00 UTC)
    {"VolgogradFirst0130", "Europe/Volgograd", HOUR, 1609016400, 1609018200, 1609016400},
    {"VolgogradSecond0130", "Europe/Volgograd", HOUR, 1609018200, 1609021800, 1609020000},
    // St. John's 2006-04-02 00:00:59 NST -> 01:01 NDT: 01:00:00 is skipped, the
    // hour begins at 01:01 (03:31 UTC)
    {"StJohnsSkipped0100", "America/St_Johns", HOUR, 1143948630, 1143950400, 1143948660},
    {"GooseBaySkipped0100", "America/Goose_Bay", HOUR, 1143950430, 1143952200, 1143950460},
    // St. John's 2006-10-29 00:00:59 NDT -> Saturday 23:01 NST (02:31 UTC)
    // (Saturday's clock never reads 23:00 NST: its hour 23 began at 23:00 NDT)
    {"StJohnsSaturday2330Hour", "America/St_Johns", HOUR, 1162089030, 1162090800, 1162085400},
    {"StJohnsSaturday2330", "America/St_Johns", DAY, 1162089030, 1162090800, 1162002600},
    {"StJohnsSaturday2330AfterSaturday", "America/St_Johns", DAY, 1162085400, 1162090800, 1162002600},
    {"StJohnsSunday000030", "America/St_Johns", DAY, 1162085400, 1162089030, 1162089000},
    {"StJohnsSunday0030NST", "America/St_Johns", DAY, 1162090800, 1162094400, 1162089000},
    {"GooseBaySaturday2330", "America/Goose_Bay", DAY, 1162090830, 1162092600, 1162004400},
    {"GooseBaySaturday2330AfterSaturday", "America/Goose_Bay", DAY, 1162087200, 1162092600, 1162004400},
    // St. John's 2009-11-01 00:00:59 NDT -> Saturday 31 October 23:01 NST:
    // 31 October 23:30 NST lies in October
    {"StJohnsOctober31Day", "America/St_Johns", DAY, 1257042630, 1257044400, 1256956200},
    {"StJohnsOctober31Month", "America/St_Johns", MONTH, 1257042630, 1257044400, 1254364200},
    {"StJohnsNovember1Month", "America/St_Johns", MONTH, 1257039000, 1257042630, 1257042600},
    {"StJohnsOctober31Year", "America/St_Johns", YEAR, 1257042630, 1257044400, 1230780600},
    // Berlin and New York stay as they were
    {"BerlinSecond0230", "Europe/Berlin", HOUR, 1792881000, 1792891800, 1792890000},
    {"BerlinFirst0230", "Europe/Berlin", HOUR, 1792882800, 1792888200, 1792886400},
    {"BerlinSpring0330", "Europe/Berlin", HOUR, 1774742400, 1774747800, 1774746000},
    {"BerlinShortDay", "Europe/Berlin", DAY, 1774738800, 1774821600 + 1800, 1774821600},
    {"NewYorkSecond0130", "America/New_York", HOUR, 1793510000, 1793514600, 1793512800},
    {"NewYorkFirst0130", "America/New_York", HOUR, 1793505700, 1793511000, 1793509200},
    {"NewYorkDay", "America/New_York", DAY, 1793510000, 1793514600, 1793505600},
};

#undef HOUR
#undef DAY
#undef MONTH
#undef YEAR

}  // namespace

INSTANTIATE_TEST_SUITE_P(Truncation, UnitStarts, ::testing::ValuesIn(kUnitCases),
                         [](const ::testing::TestParamInfo<UnitCase>& i) { return std::string(i.param.name); });

namespace {

// Samples from `from` for `hours`, `step` seconds apart.
std::vector<int> timesOver(int from, int hours, int step)
{
    std::vector<int> v;
    for (int t = from; t < from + hours * 3600; t += step) {
        v.push_back(t);
    }
    return v;
}

}  // namespace

// A sample's hour, day, month and year start inside a time-ordered list is
// its start alone, over clock changes of every kind above and some that
// change off the hour; the hour and day starts are the clock's own.
TEST(Truncation, EachSampleInAListAsAlone)
{
    struct Window {
        const char* tz;
        int from;  // 30 h around the change
    };
    const Window ws[] = {
        {"Europe/Moscow", 1414224000},    {"Europe/Volgograd", 1608962400}, {"America/St_Johns", 1162036800},
        {"America/St_Johns", 1143892800}, {"America/St_Johns", 1256990400}, {"America/Goose_Bay", 1162036800},
        {"Europe/Berlin", 1792836000},    {"Europe/Berlin", 1774692000},    {"America/New_York", 1793462400},
        {"Australia/Lord_Howe", 1775260800}, {"Pacific/Chatham", 1775260800},
    };
    struct F {
        const char* name;
        ClearF f;
        ClearI i;
        ClearB b;
    };
    const F fs[] = {{"hour", hourF, hourI, hourB},
                    {"day", dayF, dayI, dayB},
                    {"month", monthF, monthI, monthB},
                    {"year", yearF, yearI, yearB}};
    for (const Window& w : ws) {
        TzGuard z(w.tz);
        const std::vector<int> times = timesOver(w.from, 30, 419);
        for (const F& fn : fs) {
            SCOPED_TRACE(std::string(w.tz) + " " + fn.name);
            ClearedLists r;
            ASSERT_TRUE(clearEach(times, fn.f, fn.i, fn.b, r));
            for (size_t k = 0; k < times.size(); ++k) {
                std::vector<FloatData> alone = {fd(times[k], 0, 0)};
                ASSERT_EQ(fn.f(alone), 1);
                const int a = alone[0].tm;
                ASSERT_EQ(std::make_tuple(r.f[k].tm, r.i[k].tm, r.b[k].tm), std::make_tuple(a, a, a)) << times[k];
                if (fn.f == hourF) {
                    ASSERT_EQ(alone[0].tm, hourOracle(times[k])) << times[k];
                }
            }
        }
    }
}

// The hour start does not follow what the process computed before: mktime
// of a time in the other offset of a repeated hour first, or the hour start
// of such a time.
TEST(Truncation, HourStartWhateverWasComputedBefore)
{
    TzGuard z("Europe/Moscow");
    const struct {
        int t;
        int want;
    } cs[] = {{1414272600, 1414270800}, {1414274407, 1414274400}, {1414276200, 1414274400}};
    for (const auto& c : cs) {
        for (int prime : {1414270000, 1414272600, 1414274407, 1414278000, 1700000000}) {
            SCOPED_TRACE(std::to_string(c.t) + " after " + std::to_string(prime));
            time_t p = prime;
            struct tm lt;
            localtime_r(&p, &lt);
            lt.tm_min = 0;
            (void)mktime(&lt);
            std::vector<FloatData> v = {fd(c.t, 0, 0)};
            ASSERT_EQ(CFloatSdt::mmssClear(v), 1);
            EXPECT_EQ(v[0].tm, c.want);
            std::vector<IntData> other = {id(prime, 0, 0)};
            ASSERT_EQ(CFloatSdt::mmssClear(other), 1);
            std::vector<BoolData> again = {bd(c.t, 0)};
            ASSERT_EQ(CFloatSdt::mmssClear(again), 1);
            EXPECT_EQ(again[0].tm, c.want);
        }
    }
}
