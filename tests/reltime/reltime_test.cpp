// Relative-time codes: times at fixed instants under several zones (one
// with daylight saving), labels, and the labels' path through QObject::tr.
#include "qnTools.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTranslator>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <ostream>
#include <string>

#include "tzGuard.h"

using qndb::CQnTools;
using qndbtest::TzGuard;

namespace {

const char* const kCet = "CET-1CEST,M3.5.0,M10.5.0/3";

// "YYYY-MM-DD hh:mm:ss" local time to seconds since 1970 (-1 on a bad text).
int localTime(const char* text)
{
    std::tm tm{};
    if (std::sscanf(text, "%d-%d-%d %d:%d:%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                    &tm.tm_min, &tm.tm_sec) != 6)
        return -1;
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    tm.tm_isdst = -1;
    return static_cast<int>(std::mktime(&tm));
}

// Seconds since 1970 as local "YYYY-MM-DD hh:mm:ss"; "0" for 0.
std::string localText(int t)
{
    if (t == 0)
        return "0";
    const std::time_t tt = t;
    std::tm tm{};
    localtime_r(&tt, &tm);
    char buf[32];
    std::strftime(buf, sizeof(buf), "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

// --------------------------------------------------------------- times

struct TimeCase {
    int code;
    const char* expected;  // local time, or "0"
};

// Reference: Wednesday 2024-04-10 10:30:15 local, a 30-day month of a leap
// year, 10 days after the spring change of the daylight-saving zone.
const char* const kRef = "2024-04-10 10:30:15";

const TimeCase kTimes[] = {
    {0, "0"}, {-4, "0"}, {INT_MIN, "0"},
    {1, "2024-04-10 00:00:00"}, {2, "2024-04-10 23:59:59"},
    // days before, calendar days across the spring change
    {3, "2024-04-09 00:00:00"}, {4, "2024-04-08 00:00:00"}, {33, "2024-03-10 00:00:00"},
    {34, "2024-04-26 23:59:59"}, {49, "2024-04-11 23:59:59"}, {50, "2024-04-10 23:59:59"},
    {51, "2024-04-09 23:59:59"}, {81, "2024-03-10 23:59:59"},
    {82, "2024-04-28 10:30:15"}, {100, "2024-04-10 10:30:15"}, {101, "2024-04-09 10:30:15"},
    {131, "2024-03-10 10:30:15"},
    // days of the month
    {132, "2024-04-01 00:00:00"}, {140, "2024-04-01 00:00:00"}, {151, "2024-04-01 00:00:00"},
    {152, "2024-04-02 00:00:00"}, {180, "2024-04-30 00:00:00"}, {181, "0"},
    {182, "2024-04-01 23:59:59"}, {201, "2024-04-01 23:59:59"}, {230, "2024-04-30 23:59:59"},
    {231, "0"},
    // hours
    {232, "2024-04-13 08:00:00"}, {300, "2024-04-10 12:00:00"}, {301, "2024-04-10 10:00:00"},
    {302, "2024-04-10 10:59:59"}, {303, "2024-04-10 09:00:00"}, {326, "2024-04-09 10:00:00"},
    {327, "2024-04-10 12:59:59"}, {329, "2024-04-10 10:59:59"}, {353, "2024-04-09 10:59:59"},
    {354, "2024-04-10 16:30:15"}, {360, "2024-04-10 10:30:15"}, {374, "2024-04-09 20:30:15"},
    // hours of the day
    {375, "2024-04-09 18:00:00"}, {381, "2024-04-10 00:00:00"}, {390, "2024-04-10 09:00:00"},
    {404, "2024-04-10 23:00:00"}, {405, "2024-04-10 23:59:59"},
    {406, "2024-04-09 20:59:59"}, {410, "2024-04-10 00:59:59"}, {433, "2024-04-10 23:59:59"},
    {434, "2024-04-11 01:00:00"},
    // latest start / end of an hour not after t
    {435, "2024-04-10 00:00:00"}, {443, "2024-04-10 08:00:00"}, {445, "2024-04-10 10:00:00"},
    {446, "2024-04-09 11:00:00"}, {447, "2024-04-09 12:00:00"}, {459, "2024-04-09 23:59:59"},
    {460, "2024-04-10 00:59:59"}, {469, "2024-04-10 09:59:59"}, {470, "2024-04-09 10:59:59"},
    {483, "2024-04-09 23:59:59"}, {484, "2024-04-10 01:00:00"},
    // minutes back
    {501, "2024-04-10 10:29:15"}, {503, "2024-04-10 10:25:15"}, {504, "2024-04-10 10:20:15"},
    {505, "2024-04-10 10:00:15"},
    // stored codes 485 to 1100 move t by 1050 - c calendar days
    {485, "2025-10-27 10:30:15"}, {502, "2025-10-10 10:30:15"}, {1000, "2024-05-30 10:30:15"},
    {1003, "2024-05-27 10:30:15"}, {1040, "2024-04-20 10:30:15"}, {1050, "2024-04-10 10:30:15"},
    {1051, "2024-04-09 10:30:15"}, {1062, "2024-03-29 10:30:15"}, {1100, "2024-02-20 10:30:15"},
    // months
    {1001, "2024-04-01 00:00:00"}, {1002, "2024-04-30 23:59:59"},
    {1101, "2024-01-01 00:00:00"}, {1103, "2024-03-01 00:00:00"}, {1112, "2024-12-01 00:00:00"},
    {1113, "0"}, {1116, "0"}, {1120, "0"},
    {1121, "2024-01-31 23:59:59"}, {1122, "2024-02-29 23:59:59"}, {1132, "2024-12-31 23:59:59"},
    {1133, "0"}, {1140, "0"},
    {1141, "2023-01-01 00:00:00"}, {1152, "2023-12-01 00:00:00"},
    {1153, "2023-01-31 23:59:59"}, {1154, "2023-02-28 23:59:59"}, {1164, "2023-12-31 23:59:59"},
    {1165, "0"}, {1300, "0"},
    // years
    {1301, "2024-01-01 00:00:00"}, {1302, "2024-12-31 23:59:59"},
    {1303, "2023-01-01 00:00:00"}, {1353, "1973-01-01 00:00:00"}, {1354, "0"}, {1400, "0"},
    {1401, "2023-12-31 23:59:59"}, {1451, "1973-12-31 23:59:59"}, {1452, "0"}, {1600, "0"},
    {1601, "2025-04-10 10:30:15"}, {1610, "2034-04-10 10:30:15"}, {1611, "0"},
    // minutes of the day
    {2000, "0"}, {2001, "2024-04-10 00:00:00"}, {2500, "2024-04-10 08:19:00"},
    {3440, "2024-04-10 23:59:00"}, {3441, "2024-04-10 23:59:59"}, {3442, "0"},
    {5000, "0"}, {INT_MAX, "0"},
    // codes without a meaning of their own
    {233, "2024-04-13 07:00:00"}, {1500, "0"}, {1700, "0"},
};

class RelTime : public testing::TestWithParam<const char*> {};

// The same local answers in every zone: calendar moves keep the clock time,
// and no plain-second step of the table crosses a change.
TEST_P(RelTime, EveryCodeRange)
{
    TzGuard tz(GetParam());
    const int t = localTime(kRef);
    ASSERT_GT(t, 0);
    for (const TimeCase& c : kTimes)
        EXPECT_EQ(c.expected, localText(CQnTools::calcRelTime(c.code, t))) << "code " << c.code;
}

INSTANTIATE_TEST_SUITE_P(Zones, RelTime, testing::Values("UTC0", kCet, "CST-8", "EST5EDT"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             return std::string("zone") + std::to_string(info.index);
                         });

// Exact seconds on the days the clocks change (CET/CEST).
struct InstantCase {
    const char* name;
    int t;
    int code;
    int expected;
};

void PrintTo(const InstantCase& c, std::ostream* os)
{
    *os << c.name;
}

class RelTimeDst : public testing::TestWithParam<InstantCase> {};

TEST_P(RelTimeDst, Seconds)
{
    TzGuard tz(kCet);
    const InstantCase c = GetParam();
    EXPECT_EQ(c.expected, CQnTools::calcRelTime(c.code, c.t));
}

const int kFirst0230 = 1729989000;   // 2024-10-27 02:30 CEST (00:30 UTC)
const int kSecond0230 = 1729992600;  // 2024-10-27 02:30 CET (01:30 UTC)
const int kSpring1030 = 1711873800;  // 2024-03-31 10:30 CEST (08:30 UTC)

INSTANTIATE_TEST_SUITE_P(
    Changes, RelTimeDst,
    testing::Values(
        // the repeated hour: each 02:30 keeps its own hour
        InstantCase{"firstHourStart", kFirst0230, 301, 1729987200},
        InstantCase{"firstHourEnd", kFirst0230, 302, 1729987200 + 3599},
        InstantCase{"secondHourStart", kSecond0230, 301, 1729990800},
        InstantCase{"secondHourEnd", kSecond0230, 302, 1729990800 + 3599},
        InstantCase{"autumnDayStart", kSecond0230, 1, 1729980000},
        InstantCase{"autumnDayEnd", kFirst0230, 2, 1730069999},
        InstantCase{"autumnHoursBack", kSecond0230, 361, kSecond0230 - 3600},
        // the 23-hour day: hours of the day count plain seconds from midnight
        InstantCase{"springDayStart", kSpring1030, 1, 1711839600},
        InstantCase{"springHour9", kSpring1030, 390, 1711839600 + 9 * 3600},
        InstantCase{"springMinute499", kSpring1030, 2500, 1711839600 + 499 * 60},
        InstantCase{"springHour24", kSpring1030, 405, 1711922399},
        InstantCase{"springMinute1440", kSpring1030, 3441, 1711922399},
        InstantCase{"springEndOfHour24", kSpring1030, 434, 1711839600 + 90000},
        // hour 10 counted from midnight is 11:00 on this day: after t
        InstantCase{"springLatestHour9", kSpring1030, 444, 1711839600 + 9 * 3600},
        InstantCase{"springLatestHour10", kSpring1030, 445, 1711839600 + 10 * 3600 - 86400},
        InstantCase{"springLatestEnd9", kSpring1030, 469, 1711839600 + 9 * 3600 + 3599 - 86400},
        InstantCase{"springLatestEnd8", kSpring1030, 468, 1711839600 + 8 * 3600 + 3599}),
    [](const testing::TestParamInfo<InstantCase>& info) { return std::string(info.param.name); });

TEST(RelTimeEdges, ClockTimeKeptAcrossTheChange)
{
    TzGuard tz(kCet);
    const int t = localTime("2024-03-20 10:30:00");
    EXPECT_EQ("2024-04-07 10:30:00", localText(CQnTools::calcRelTime(82, t)));
    EXPECT_EQ(t + 18 * 86400 - 3600, CQnTools::calcRelTime(82, t));
}

TEST(RelTimeEdges, LeapDayAndMonthLengths)
{
    TzGuard tz("UTC0");
    const int feb29 = localTime("2024-02-29 12:00:00");
    EXPECT_EQ("2024-02-29 00:00:00", localText(CQnTools::calcRelTime(179, feb29)));
    EXPECT_EQ("0", localText(CQnTools::calcRelTime(180, feb29)));
    EXPECT_EQ("2024-02-29 23:59:59", localText(CQnTools::calcRelTime(1002, feb29)));
    EXPECT_EQ("2025-03-01 12:00:00", localText(CQnTools::calcRelTime(1601, feb29)));
    const int feb2023 = localTime("2023-02-10 12:00:00");
    EXPECT_EQ("0", localText(CQnTools::calcRelTime(179, feb2023)));
    EXPECT_EQ("2023-02-28 23:59:59", localText(CQnTools::calcRelTime(228, feb2023)));
    const int jan31 = localTime("2024-01-31 12:00:00");
    EXPECT_EQ("2024-01-31 00:00:00", localText(CQnTools::calcRelTime(181, jan31)));
    EXPECT_EQ("2023-12-31 23:59:59", localText(CQnTools::calcRelTime(1164, jan31)));
    EXPECT_EQ("2024-01-31 23:59:59", localText(CQnTools::calcRelTime(1002, jan31)));
}

// An hour start or end that falls exactly on t is not after t: today's.
TEST(RelTimeEdges, LatestHourExactlyAtT)
{
    TzGuard tz("UTC0");
    const int ten = localTime("2024-04-10 10:00:00");
    EXPECT_EQ("2024-04-10 10:00:00", localText(CQnTools::calcRelTime(445, ten)));
    EXPECT_EQ("2024-04-09 11:00:00", localText(CQnTools::calcRelTime(446, ten)));
    const int endOfNine = localTime("2024-04-10 09:59:59");
    EXPECT_EQ("2024-04-10 09:59:59", localText(CQnTools::calcRelTime(469, endOfNine)));
    EXPECT_EQ("2024-04-09 10:59:59", localText(CQnTools::calcRelTime(470, endOfNine)));
}

// Results that do not fit the int of seconds name no time.
TEST(RelTimeEdges, OutOfRangeGivesZero)
{
    TzGuard tz("UTC0");
    EXPECT_EQ(0, CQnTools::calcRelTime(1610, INT_MAX));
    EXPECT_EQ(0, CQnTools::calcRelTime(2, INT_MAX));
    EXPECT_EQ(INT_MAX - 60, CQnTools::calcRelTime(501, INT_MAX));
    EXPECT_EQ(0, CQnTools::calcRelTime(354, INT_MAX));
    EXPECT_EQ(0, CQnTools::calcRelTime(501, INT_MIN));
    EXPECT_EQ(INT_MIN + 3600, CQnTools::calcRelTime(359, INT_MIN));
}

// --------------------------------------------------------------- clock changes

// Instants on the days the clocks change in four zones. A day starts at the
// earliest instant of its date and ends at its latest; a move by calendar
// days keeps the instant's own offset from UTC where that offset reads the
// moved clock time. The answer must not depend on what the process computed
// before (mktime's choice of a repeated reading does).
struct ZoneCase {
    const char* name;
    const char* zone;
    int t;
    int code;
    int expected;
};

void PrintTo(const ZoneCase& c, std::ostream* os)
{
    *os << c.name;
}

// Havana: 2024-11-03 01:00 CDT goes back to 00:00 CST, so midnight comes
// twice (04:00 and 05:00 UTC).
const int kHavanaFirst0030 = 1730608200;
const int kHavanaSecond0030 = 1730611800;
const int kHavanaFirstMidnight = 1730606400;
const int kHavanaEnd = 1730696399;  // 23:59:59 CST
// Santiago: 2012-04-28 24:00 -03 goes back to 23:00 -04, so 23:xx comes twice.
const int kSantiagoFirst2330 = 1335666600;
const int kSantiagoSecond2330 = 1335670200;
const int kSantiagoLastEnd = 1335671999;  // the second 23:59:59
// Berlin: 2012-10-28 03:00 CEST goes back to 02:00 CET.
const int kBerlinFirst0200 = 1351382400;
const int kBerlinSecond0200 = 1351386000;
// New York: 2024-11-03 02:00 EDT goes back to 01:00 EST; 2024-03-10 02:00 EST
// goes on to 03:00 EDT.
const int kNewYorkFirst0130 = 1730611800;
const int kNewYorkSecond0130 = 1730615400;

const ZoneCase kZoneCases[] = {
    {"havanaDayStart", "America/Havana", kHavanaFirst0030, 1, kHavanaFirstMidnight},
    {"havanaDayStartSecondPass", "America/Havana", kHavanaSecond0030, 1, kHavanaFirstMidnight},
    {"havanaHour0", "America/Havana", kHavanaFirst0030, 381, kHavanaFirstMidnight},
    {"havanaMinute0", "America/Havana", kHavanaFirst0030, 2001, kHavanaFirstMidnight},
    {"havanaLatestHour0", "America/Havana", kHavanaFirst0030, 435, kHavanaFirstMidnight},
    {"havanaDayEnd", "America/Havana", kHavanaFirst0030, 2, kHavanaEnd},
    {"santiagoDayEnd", "America/Santiago", kSantiagoSecond2330, 2, kSantiagoLastEnd},
    {"santiagoDayEndFirstPass", "America/Santiago", kSantiagoFirst2330, 2, kSantiagoLastEnd},
    {"santiagoHour24", "America/Santiago", kSantiagoSecond2330, 405, kSantiagoLastEnd},
    {"santiagoMinute1440", "America/Santiago", kSantiagoSecond2330, 3441, kSantiagoLastEnd},
    {"santiagoEndOfYesterday", "America/Santiago", kSantiagoSecond2330 + 86400, 51, kSantiagoLastEnd},
    // 2012-09-02: midnight is skipped (-04 to -03), the day starts at 01:00
    {"santiagoSkippedMidnight", "America/Santiago", 1346587200, 1, 1346558400},
    {"berlinNoMoveFirst", "Europe/Berlin", kBerlinFirst0200, 100, kBerlinFirst0200},
    {"berlinStoredNoMoveFirst", "Europe/Berlin", kBerlinFirst0200, 1050, kBerlinFirst0200},
    {"berlinNoMoveSecond", "Europe/Berlin", kBerlinSecond0200, 100, kBerlinSecond0200},
    {"berlinDayBackKeepsCet", "Europe/Berlin", kBerlinSecond0200 + 1800 + 86400, 101, kBerlinSecond0200 + 1800},
    {"berlinDayOnKeepsCest", "Europe/Berlin", kBerlinFirst0200 + 1800 - 86400, 99, kBerlinFirst0200 + 1800},
    {"newYorkNoMoveSecond", "America/New_York", kNewYorkSecond0130, 100, kNewYorkSecond0130},
    {"newYorkStoredNoMoveSecond", "America/New_York", kNewYorkSecond0130, 1050, kNewYorkSecond0130},
    {"newYorkNoMoveFirst", "America/New_York", kNewYorkFirst0130, 1050, kNewYorkFirst0130},
    {"newYorkDayBackKeepsEst", "America/New_York", kNewYorkSecond0130 + 86400, 101, kNewYorkSecond0130},
    {"newYorkDayOnKeepsEdt", "America/New_York", kNewYorkFirst0130 - 86400, 99, kNewYorkFirst0130},
    // 02:30 on 2024-03-10 is skipped: the moved time is read in EST, 03:30 EDT
    {"newYorkDayOnIntoTheSkip", "America/New_York", 1709969400, 99, 1709969400 + 86400},
};

class RelTimeZones : public testing::TestWithParam<ZoneCase> {};

// In a process that has computed nothing before: the test program started
// again (fork and exec) for this one call.
TEST_P(RelTimeZones, FreshProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const ZoneCase c = GetParam();
    EXPECT_EXIT(
        {
            ::setenv("TZ", c.zone, 1);
            ::tzset();
            const int r = CQnTools::calcRelTime(c.code, c.t);
            std::fprintf(stderr, "got %d, expected %d\n", r, c.expected);
            std::_Exit(r == c.expected ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// After codes of days in either offset of the zone.
TEST_P(RelTimeZones, AfterOtherCodes)
{
    const ZoneCase c = GetParam();
    TzGuard tz(c.zone);
    for (int other : {c.t - 40 * 86400, c.t + 40 * 86400, c.t - 3600, c.t + 3600}) {
        for (int code : {1, 2, 3, 51, 100, 101, 1001, 1002, 1601})
            CQnTools::calcRelTime(code, other);
        EXPECT_EQ(c.expected, CQnTools::calcRelTime(c.code, c.t)) << "after codes at " << other;
    }
}

INSTANTIATE_TEST_SUITE_P(Changes, RelTimeZones, testing::ValuesIn(kZoneCases),
                         [](const testing::TestParamInfo<ZoneCase>& info) { return std::string(info.param.name); });

// A zone set at run time (setenv without tzset, as a program may do) counts
// at once.
TEST(RelTimeEdges, ZoneSetAtRunTime)
{
    TzGuard tz("UTC0");
    const int t = 1712750400;  // 2024-04-10 12:00:00 UTC
    EXPECT_EQ(t, CQnTools::calcRelTime(301, t));
    ::setenv("TZ", "IST-5:30", 1);
    EXPECT_EQ(t - 1800, CQnTools::calcRelTime(301, t));            // 17:00 IST
    EXPECT_EQ(t - 17 * 3600 - 1800, CQnTools::calcRelTime(1, t));  // 00:00 IST
}

// --------------------------------------------------------------- labels

struct LabelCase {
    int code;
    const char* label;  // UTF-8
};

void PrintTo(const LabelCase& c, std::ostream* os)
{
    *os << "code " << c.code;
}

class RelTimeLabel : public testing::TestWithParam<LabelCase> {};

TEST_P(RelTimeLabel, Text)
{
    EXPECT_EQ(QString::fromUtf8(GetParam().label), CQnTools::relTime2Str(GetParam().code));
}

INSTANTIATE_TEST_SUITE_P(
    Codes, RelTimeLabel,
    testing::Values(
        LabelCase{0, "当前时间"}, LabelCase{-5, "当前时间"}, LabelCase{INT_MIN, "当前时间"},
        LabelCase{1, "当日0点"}, LabelCase{2, "当日终点"}, LabelCase{3, "1天之前的0点"},
        LabelCase{33, "31天之前的0点"}, LabelCase{34, "-16天之前终点"},
        LabelCase{51, "1天之前终点"}, LabelCase{82, "-18天之前"}, LabelCase{131, "31天之前"},
        LabelCase{132, "-18号"}, LabelCase{181, "31号"}, LabelCase{182, "-18号终点"},
        LabelCase{231, "31号终点"}, LabelCase{232, "-70时0点"}, LabelCase{300, "-2时0点"},
        LabelCase{301, "当时零点"}, LabelCase{302, "当时终点"}, LabelCase{303, "1时0点"},
        LabelCase{326, "24时0点"}, LabelCase{327, "-2时终点"}, LabelCase{353, "24时终点"},
        LabelCase{354, "-6时之前"}, LabelCase{374, "14时之前"}, LabelCase{375, "-6点"},
        LabelCase{381, "0点"}, LabelCase{405, "24点"}, LabelCase{406, "-4点终点"},
        LabelCase{434, "24点终点"},
        // 435 to 1000 carry the month label of their stored codes
        LabelCase{435, "前-568月零点"}, LabelCase{484, "前-519月零点"},
        LabelCase{501, "前-502月零点"}, LabelCase{1000, "前-3月零点"},
        LabelCase{1001, "当月0点"}, LabelCase{1002, "当月终点"}, LabelCase{1003, "上月0点"},
        LabelCase{1004, "前1月零点"}, LabelCase{1015, "前12月零点"},
        LabelCase{1016, "前-5月终点"}, LabelCase{1021, "上月终点"},
        LabelCase{1022, "前1月终点"}, LabelCase{1033, "前12月终点"},
        LabelCase{1034, "-16月之前"}, LabelCase{1041, "月同期起点"},
        LabelCase{1042, "月同期终点"}, LabelCase{1043, "-7月之前"}, LabelCase{1062, "12月之前"},
        LabelCase{1063, "-37月0点"}, LabelCase{1100, "0月0点"}, LabelCase{1101, "1月0点"},
        LabelCase{1112, "12月0点"}, LabelCase{1113, "-7月终点"}, LabelCase{1120, "0月终点"},
        LabelCase{1121, "1月终点"}, LabelCase{1132, "12月终点"}, LabelCase{1133, "0点0分"},
        LabelCase{1140, "0点0分"}, LabelCase{1141, "去年1月0点"},
        LabelCase{1152, "去年12月0点"}, LabelCase{1153, "去年1月终点"},
        LabelCase{1164, "去年12月终点"}, LabelCase{1165, "0点0分"},
        LabelCase{1301, "当年0点"}, LabelCase{1302, "当年终点"}, LabelCase{1303, "去年0点"},
        LabelCase{1304, "0点0分"}, LabelCase{1353, "0点0分"}, LabelCase{1401, "去年终点"},
        LabelCase{1402, "0点0分"}, LabelCase{1601, "0点0分"}, LabelCase{2000, "0点0分"},
        LabelCase{2001, ""}, LabelCase{2500, ""}, LabelCase{3441, ""}, LabelCase{99999, ""},
        LabelCase{INT_MAX, ""}));

// Answers every lookup with a marked text and records how it was asked.
class MarkTranslator : public QTranslator {
public:
    QString translate(const char* context, const char* sourceText, const char* disambiguation,
                      int n) const override
    {
        if (QByteArray(context) != "QObject" || disambiguation != nullptr || n != -1)
            return QStringLiteral("<bad lookup>");
        return QStringLiteral("[") + QString::fromUtf8(sourceText) + QStringLiteral("]");
    }
    bool isEmpty() const override { return false; }
};

TEST(RelTimeLabelTr, FixedTextsPassThroughTheTranslator)
{
    int argc = 1;
    char name[] = "reltime";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    MarkTranslator marks;
    ASSERT_TRUE(QCoreApplication::installTranslator(&marks));
    EXPECT_EQ(QString::fromUtf8("[当前时间]"), CQnTools::relTime2Str(0));
    EXPECT_EQ(QString::fromUtf8("3[天之前的0点]"), CQnTools::relTime2Str(5));
    EXPECT_EQ(QString::fromUtf8("[去年]12[月终点]"), CQnTools::relTime2Str(1164));
    EXPECT_EQ(QString::fromUtf8("[前]-568[月零点]"), CQnTools::relTime2Str(435));
    EXPECT_EQ(QString(), CQnTools::relTime2Str(2500));
    QCoreApplication::removeTranslator(&marks);
    EXPECT_EQ(QString::fromUtf8("当前时间"), CQnTools::relTime2Str(0));
}

TEST(RelTimeTools, ObjectsAreEmpty)
{
    CQnTools tools;
    (void)tools;
    EXPECT_EQ(0, CQnTools::calcRelTime(0, 12345));
}

}  // namespace
