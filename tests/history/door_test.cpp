// Swinging-door compression of CFloatSdt: worked cases and a property test
// over random walks, sines and steps sampled irregularly across several days.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>
#include <tuple>

#include "floatSdt.h"
#include "tzGuard.h"

using qndb::CFloatSdt;
using qndb::FloatData;
using qndbtest::TzGuard;

namespace {

// 2026-03-27 00:00:00 UTC, a Friday; Europe/Berlin changes to summer time
// two days later.
const int D0 = 1774569600;

FloatData fd(int tm, int ms, float val, int q = 0)
{
    FloatData d;
    d.tm = tm;
    d.ms = ms;
    d.val = val;
    d.quality = static_cast<uint8_t>(q);
    return d;
}

typedef std::tuple<int, int, float> Rec;
std::vector<Rec> recs(const std::vector<FloatData>& v)
{
    std::vector<Rec> r;
    for (const FloatData& d : v) {
        r.emplace_back(d.tm, d.ms, d.val);
    }
    return r;
}

double ms(const FloatData& d) { return CFloatSdt::time2Double(d.tm, d.ms); }

}  // namespace

TEST(SwingingDoor, FirstSampleIsAlwaysRetained)
{
    TzGuard z("UTC");
    CFloatSdt sdt;
    std::vector<FloatData> out;
    EXPECT_EQ(sdt.pushHis(fd(D0 + 100, 0, 1), out), 1);
    EXPECT_EQ(sdt.pushHis(fd(D0 + 110, 0, 1), out), 0);
    sdt.clear();
    EXPECT_EQ(sdt.state, 0);
    EXPECT_EQ(sdt.pushHis(fd(D0 + 120, 0, 5), out), 1);
    EXPECT_EQ(recs(out), (std::vector<Rec>{{D0 + 100, 0, 1.0f}, {D0 + 120, 0, 5.0f}}));
}

TEST(SwingingDoor, LineClosesAfterTheSaveTime)
{
    TzGuard z("UTC");
    CFloatSdt sdt;
    sdt.deviation = 1.0f;
    std::vector<FloatData> out;
    const int s = D0 + 3600;
    ASSERT_EQ(sdt.pushHis(fd(s, 0, 0.0f), out), 1);
    for (int k = 1; k <= 30; ++k) {  // up to 300 s after the start
        ASSERT_EQ(sdt.pushHis(fd(s + 10 * k, 0, 0.1f * k), out), 0) << k;
    }
    EXPECT_EQ(sdt.state, 2);
    ASSERT_EQ(sdt.pushHis(fd(s + 310, 0, 3.1f), out), 1);
    EXPECT_EQ(recs(out), (std::vector<Rec>{{s, 0, 0.0f}, {s + 300, 0, 0.1f * 30}}));
    EXPECT_EQ(sdt.startData.tm, s + 300);
    EXPECT_EQ(sdt.lastData.tm, s + 310);
}

TEST(SwingingDoor, LateSampleAfterAStartIsRetainedAtOnce)
{
    TzGuard z("UTC");
    CFloatSdt sdt;
    std::vector<FloatData> out;
    sdt.pushHis(fd(D0 + 100, 0, 1), out);
    EXPECT_EQ(sdt.pushHis(fd(D0 + 130, 0, 1), out), 1);  // 30 s: not within the dead time
    EXPECT_EQ(sdt.state, 1);
    EXPECT_EQ(sdt.startData.tm, D0 + 130);
    EXPECT_EQ(sdt.pushHis(fd(D0 + 159, 999, 1), out), 0);
    EXPECT_EQ(sdt.state, 2);
}

TEST(SwingingDoor, ZeroDeviationClosesOffTheLine)
{
    TzGuard z("UTC");
    CFloatSdt sdt;
    std::vector<FloatData> out;
    sdt.pushHis(fd(D0 + 100, 0, 0), out);
    EXPECT_EQ(sdt.pushHis(fd(D0 + 101, 0, 1), out), 0);
    EXPECT_EQ(sdt.pushHis(fd(D0 + 102, 0, 2), out), 0);  // on the line
    EXPECT_EQ(sdt.pushHis(fd(D0 + 103, 0, 3.5f), out), 1);
    EXPECT_EQ(recs(out).back(), Rec(D0 + 102, 0, 2.0f));
}

TEST(SwingingDoor, DayChangeWithTheDoorOpen)
{
    TzGuard z("UTC");
    const int mid = D0 + 86400;
    for (int late : {10, 0}) {
        CFloatSdt sdt;
        sdt.deviation = 0.5f;
        std::vector<FloatData> out;
        sdt.pushHis(fd(mid - 20, 0, 0.0f), out);
        ASSERT_EQ(sdt.pushHis(fd(mid - 10, 0, 1.0f), out), 0);
        const int n = sdt.pushHis(fd(mid + late, 0, 3.0f), out);
        // candidate (mid-10, 1.0) and the sample: 23:59:59.999 lies 9.999 s
        // into their 10 s or 20 s
        const float e = late ? 1.0f + 2.0f * 9.999f / 20.0f : 1.0f + 2.0f * 9.999f / 10.0f;
        if (late) {
            EXPECT_EQ(n, 4);
            ASSERT_EQ(out.size(), 5u);
            EXPECT_EQ(recs(out)[4], Rec(mid + 10, 0, 3.0f));
            EXPECT_EQ(std::get<2>(recs(out)[3]), std::get<2>(recs(out)[2]));
        } else {
            EXPECT_EQ(n, 3);
            ASSERT_EQ(out.size(), 4u);
            EXPECT_EQ(std::get<2>(recs(out)[3]), 3.0f);
        }
        EXPECT_EQ(recs(out)[1], Rec(mid - 10, 0, 1.0f));
        EXPECT_EQ(std::get<0>(recs(out)[2]), mid - 1);
        EXPECT_EQ(std::get<1>(recs(out)[2]), 999);
        EXPECT_NEAR(std::get<2>(recs(out)[2]), e, 1e-5);
        EXPECT_EQ(int(out[2].quality), 1);
        EXPECT_EQ(std::make_tuple(out[3].tm, out[3].ms), std::make_tuple(mid, 0));
        EXPECT_EQ(sdt.state, 1);
        EXPECT_EQ(sdt.dayEnd, mid + 86399);
    }
}

TEST(SwingingDoor, ASampleOfTheNextDayNeverBecomesTheCandidate)
{
    TzGuard z("UTC");
    const int mid = D0 + 86400;
    CFloatSdt sdt;
    sdt.deviation = 0.1f;
    std::vector<FloatData> out;
    sdt.pushHis(fd(mid - 10, 0, 5.0f), out);
    EXPECT_EQ(sdt.pushHis(fd(mid + 5, 0, 5.1f), out), 1);  // within the dead time, but a new day
    EXPECT_EQ(sdt.state, 1);
    EXPECT_EQ(sdt.dayEnd, mid + 86399);
    EXPECT_EQ(sdt.pushHis(fd(mid + 6, 0, 5.0f), out), 0);
    EXPECT_EQ(sdt.pushHis(fd(mid + 70, 0, 9.0f), out), 1);
    for (size_t i = 1; i < out.size(); ++i) {
        EXPECT_LE(ms(out[i - 1]), ms(out[i]));
        EXPECT_NEAR(out[i].val, 5.0f, 0.2f);
    }
}

// The last day a record time reaches ends after INT32_MAX (2038-01-19
// 03:14:07 UTC): the day watched ends there, and later samples of it open
// the door instead of each starting again.
TEST(SwingingDoor, LastDayARecordTimeReaches)
{
    TzGuard z("UTC");
    CFloatSdt sdt;
    std::vector<FloatData> out;
    EXPECT_EQ(sdt.pushHis(fd(INT32_MAX - 100, 0, 1), out), 1);
    EXPECT_EQ(sdt.dayEnd, INT32_MAX);
    EXPECT_EQ(sdt.pushHis(fd(INT32_MAX - 90, 0, 1), out), 0);
    EXPECT_EQ(recs(out), (std::vector<Rec>{{INT32_MAX - 100, 0, 1.0f}}));
}

TEST(SwingingDoor, PushDataHoldsTheRecords)
{
    TzGuard z("UTC");
    const int mid = D0 + 86400;
    CFloatSdt sdt;
    EXPECT_EQ(sdt.pushData(fd(mid - 20, 0, 1)), 1);
    EXPECT_EQ(sdt.saveData.tm, mid - 20);
    EXPECT_EQ(sdt.pushData(fd(mid - 10, 0, 1)), 0);
    EXPECT_EQ(sdt.saveData.tm, mid - 20);
    sdt.saveList.resize(9);
    EXPECT_EQ(sdt.pushData(fd(mid + 10, 0, 1)), 4);
    ASSERT_EQ(sdt.saveList.size(), 4u);
    EXPECT_EQ(std::make_tuple(sdt.saveList[0].tm, sdt.saveList[1].tm, sdt.saveList[2].tm, sdt.saveList[3].tm),
              std::make_tuple(mid - 10, mid - 1, mid, mid + 10));
}

TEST(SwingingDoor, PushHiss)
{
    TzGuard z("UTC");
    CFloatSdt sdt;
    std::vector<FloatData> out;
    EXPECT_EQ(sdt.pushHiss({fd(D0, 0, 1)}, out), 0);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(sdt.pushHiss({fd(D0, 0, 1), fd(D0 + 5, 0, 2)}, out), 1);
    EXPECT_EQ(recs(out), (std::vector<Rec>{{D0, 0, 1.0f}, {D0 + 5, 0, 2.0f}}));
    EXPECT_EQ(CFloatSdt::sSaveTime, 300000u);
    EXPECT_EQ(CFloatSdt::sDeadTime, 30000u);
}

// Random walks, sines and steps, sampled every 1 s, 10 s or 60 s with rare
// extra samples and gaps, over four days (a daylight-saving change among
// them): the output is in time order, every output value lies in the
// signal's range, and every dropped sample lies within `deviation` of the
// line through the retained records around it.
TEST(SwingingDoor, DroppedSamplesLieWithinTheDoor)
{
    for (const char* tz : {"UTC", "Europe/Berlin"}) {
        TzGuard z(tz);
        std::mt19937 rng(12345);
        for (int signal = 0; signal < 3; ++signal) {
            for (int period : {1, 10, 60}) {
                SCOPED_TRACE(testing::Message() << tz << " signal " << signal << " period " << period);
                std::normal_distribution<double> noise(0.0, 0.2);
                std::uniform_real_distribution<double> uni(0.0, 1.0);
                const int days = period == 1 ? 2 : period == 10 ? 4 : 12;
                std::vector<FloatData> in;
                double walk = 5.0;
                for (int64_t t = int64_t(D0) * 1000 + 1000LL * 86400 + 3600000; t < int64_t(D0 + days * 86400) * 1000;) {
                    double v;
                    const double h = double(t) / 3.6e6;
                    if (signal == 0) {
                        walk += noise(rng);
                        v = walk;
                    } else if (signal == 1) {
                        v = 5.0 + 3.0 * std::sin(h * 2.0) + noise(rng) * 0.1;
                    } else {
                        v = (int64_t(h * 3) % 2 ? 8.0 : 2.0) + noise(rng) * 0.05;
                    }
                    in.push_back(fd(int(t / 1000), int(t % 1000), float(v)));
                    int64_t step = period * 1000LL;
                    const double r = uni(rng);
                    // at 60 s the door stays shut (every sample is retained)
                    // for hours between rare extra samples
                    const double extra = period == 60 ? 0.0007 : 0.03;
                    if (r < extra) {
                        step = 1 + int64_t(uni(rng) * 29000);  // an extra sample within the dead time
                    } else if (r < extra + 0.005) {
                        step += int64_t(uni(rng) * 3600000);  // a gap
                    }
                    t += step;
                }
                CFloatSdt sdt;
                sdt.deviation = 0.5f;
                std::vector<FloatData> out;
                for (const FloatData& d : in) {
                    sdt.pushHis(d, out);
                }
                if (sdt.state == 2) {
                    out.push_back(sdt.lastData);  // the open candidate ends the last line
                }
                ASSERT_GE(out.size(), 2u);
                float lo = in[0].val, hi = in[0].val;
                for (const FloatData& d : in) {
                    lo = std::min(lo, d.val);
                    hi = std::max(hi, d.val);
                }
                for (size_t i = 0; i < out.size(); ++i) {
                    ASSERT_TRUE(i == 0 || ms(out[i - 1]) <= ms(out[i])) << "record " << i << " at " << out[i].tm;
                    ASSERT_GE(out[i].val, lo - 0.5f) << out[i].tm;
                    ASSERT_LE(out[i].val, hi + 0.5f) << out[i].tm;
                }
                size_t j = 0;  // first output record not before the sample
                size_t dropped = 0;
                for (const FloatData& d : in) {
                    const double t = ms(d);
                    while (j < out.size() && ms(out[j]) < t) {
                        ++j;
                    }
                    if (j < out.size() && ms(out[j]) == t && out[j].val == d.val) {
                        continue;  // retained
                    }
                    ++dropped;
                    ASSERT_GT(j, 0u);
                    ASSERT_LT(j, out.size());
                    const FloatData& a = out[j - 1];
                    const FloatData& b = out[j];
                    const double line = a.val + (double(b.val) - a.val) * (t - ms(a)) / (ms(b) - ms(a));
                    ASSERT_LE(std::fabs(line - d.val), 0.5 + 1e-3)
                        << "sample at " << d.tm << "." << d.ms << " between " << a.tm << " and " << b.tm;
                }
                if (period < 60) {
                    EXPECT_GT(dropped, in.size() / 4) << "the door compresses";
                }
            }
        }
    }
}

// The day a start sample opens ends at its latest instant. Where the clocks
// went back at 00:01 (St. John's and Goose Bay until 2010), Saturday
// 23:01-23:59 comes after Sunday 00:00-00:00:59: Saturday ends at its
// 23:59:59 standard time, not one second before Sunday's first midnight.
struct DayEndCase {
    const char* name;
    const char* tz;
    int start;
    int want;
};

void PrintTo(const DayEndCase& c, std::ostream* os) { *os << c.name; }

class DoorDayEnd : public ::testing::TestWithParam<DayEndCase> {};

TEST_P(DoorDayEnd, IsTheLatestInstantOfTheDay)
{
    const DayEndCase& c = GetParam();
    TzGuard z(c.tz);
    CFloatSdt viaHis;
    std::vector<FloatData> out;
    EXPECT_EQ(viaHis.pushHis(fd(c.start, 0, 1.0f), out), 1);
    EXPECT_EQ(viaHis.dayEnd, c.want);
    CFloatSdt viaData;
    EXPECT_EQ(viaData.pushData(fd(c.start, 0, 1.0f)), 1);
    EXPECT_EQ(viaData.dayEnd, c.want);
}

const DayEndCase kDayEnds[] = {
    {"StJohnsSaturday2200NDT", "America/St_Johns", 1162081800, 1162092599},
    {"StJohnsSaturday2330NST", "America/St_Johns", 1162090800, 1162092599},
    {"StJohnsSunday000030NDT", "America/St_Johns", 1162089030, 1162178999},
    {"GooseBaySaturday2200ADT", "America/Goose_Bay", 1162083600, 1162094399},
    {"GooseBaySaturday2330AST", "America/Goose_Bay", 1162092600, 1162094399},
    {"BerlinBeforeTheLongDay", "Europe/Berlin", 1792836000, 1792879199},
    {"BerlinLongDay", "Europe/Berlin", 1792926000, 1792969199},
};

INSTANTIATE_TEST_SUITE_P(SwingingDoor, DoorDayEnd, ::testing::ValuesIn(kDayEnds),
                         [](const ::testing::TestParamInfo<DayEndCase>& i) { return std::string(i.param.name); });

// A stream through St. John's 2006-10-29 00:01 change: the day change comes
// with Sunday 00:00 NST, its records at Saturday's last 23:59:59.999 and at
// Sunday's 00:00 NST, and every retained record is later than the one
// before.
TEST(SwingingDoor, DayChangeWhereTwoDatesOverlap)
{
    TzGuard z("America/St_Johns");
    CFloatSdt sdt;
    sdt.deviation = 0.01f;
    std::vector<FloatData> out;
    int changes = 0;
    for (int t = 1162085400, k = 0; t <= 1162096200; t += 20, ++k) {
        if (sdt.pushHis(fd(t, 0, float(k % 7)), out) >= 3) {
            ++changes;
        }
    }
    EXPECT_EQ(changes, 1);
    for (size_t i = 1; i < out.size(); ++i) {
        EXPECT_LT(ms(out[i - 1]), ms(out[i])) << i;
    }
    auto at = [&](int tm, int msec) {
        return std::count_if(out.begin(), out.end(), [&](const FloatData& d) { return d.tm == tm && d.ms == msec; });
    };
    EXPECT_EQ(at(1162092599, 999), 1);
    EXPECT_EQ(at(1162092600, 0), 1);
    EXPECT_EQ(at(1162088999, 999), 0);
    EXPECT_EQ(sdt.dayEnd, 1162178999);
}
