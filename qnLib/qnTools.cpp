// Relative-time codes: times and labels.
#include "qnTools.h"

#include <QObject>

#include <climits>
#include <ctime>

namespace qndb {

namespace {

// A time that could not be formed.
const long long kNone = LLONG_MIN;

bool toLocal(int t, std::tm& out)
{
    const std::time_t tt = static_cast<std::time_t>(t);
    return ::localtime_r(&tt, &out) != nullptr;
}

// Seconds since 1970 of a local date and time (fields may lie outside their
// ranges and are carried over); the zone decides daylight-saving itself,
// so moving by days or years keeps the clock time.
long long fromLocal(std::tm tm)
{
    tm.tm_isdst = -1;
    tm.tm_wday = -1;  // mktime sets it on success (its -1 result is ambiguous)
    const std::time_t r = std::mktime(&tm);
    if (r == static_cast<std::time_t>(-1) && tm.tm_wday == -1)
        return kNone;
    return static_cast<long long>(r);
}

// lt's date moved by `days`, at h:m:s.
long long dayAt(const std::tm& lt, int days, int h, int m, int s)
{
    std::tm tm = lt;
    tm.tm_mday += days;
    tm.tm_hour = h;
    tm.tm_min = m;
    tm.tm_sec = s;
    return fromLocal(tm);
}

// The first of month `mon` (0-based, may overflow) of `year` (since 1900),
// at 00:00:00.
long long monthStart(int year, int mon)
{
    std::tm tm{};
    tm.tm_year = year;
    tm.tm_mon = mon;
    tm.tm_mday = 1;
    return fromLocal(tm);
}

long long minus1(long long v)
{
    return v == kNone ? kNone : v - 1;
}

long long plus(long long base, long long add)
{
    return base == kNone ? kNone : base + add;
}

// Start (or end) of day `day` of lt's month; none when the month has no
// such day.
long long dayOfMonth(const std::tm& lt, int day, bool end)
{
    std::tm tm = lt;
    tm.tm_mday = day < 1 ? 1 : day;
    tm.tm_hour = end ? 23 : 0;
    tm.tm_min = end ? 59 : 0;
    tm.tm_sec = end ? 59 : 0;
    tm.tm_isdst = -1;
    tm.tm_wday = -1;
    const std::time_t r = std::mktime(&tm);
    if (r == static_cast<std::time_t>(-1) && tm.tm_wday == -1)
        return kNone;
    if (tm.tm_mon != lt.tm_mon || tm.tm_year != lt.tm_year)
        return kNone;
    return static_cast<long long>(r);
}

int fit(long long v)
{
    if (v == kNone || v < INT_MIN || v > INT_MAX)
        return 0;
    return static_cast<int>(v);
}

long long relTime(int c, int t, const std::tm& lt)
{
    const long long now = t;
    // The start of t's hour: hh:00:00 in t's own offset (also within a
    // repeated hour when the clocks go back).
    const long long hourStart = now - lt.tm_min * 60LL - lt.tm_sec;

    if (c == 1)
        return dayAt(lt, 0, 0, 0, 0);
    if (c == 2)
        return dayAt(lt, 0, 23, 59, 59);
    if (c <= 33)
        return dayAt(lt, -(c - 2), 0, 0, 0);
    if (c <= 81)
        return dayAt(lt, -(c - 50), 23, 59, 59);
    if (c <= 131)
        return dayAt(lt, -(c - 100), lt.tm_hour, lt.tm_min, lt.tm_sec);
    if (c <= 181)
        return dayOfMonth(lt, c - 150, false);
    if (c <= 231)
        return dayOfMonth(lt, c - 200, true);
    if (c == 301)
        return hourStart;
    if (c == 302)
        return hourStart + 3599;
    if (c <= 326)
        return hourStart - (c - 302) * 3600LL;
    if (c <= 353)
        return hourStart + 3599 - (c - 329) * 3600LL;
    if (c <= 374)
        return now - (c - 360) * 3600LL;

    const long long dayStart = dayAt(lt, 0, 0, 0, 0);
    if (c <= 405) {
        const int n = c - 381;
        return n == 24 ? dayAt(lt, 0, 23, 59, 59) : plus(dayStart, n * 3600LL);
    }
    if (c <= 434) {
        const int n = c - 410;
        return n == 24 ? plus(dayStart, 90000) : plus(dayStart, n * 3600LL + 3599);
    }
    if (c <= 459) {
        // The latest start of hour n not after t.
        const int n = c - 435;
        long long s = plus(dayStart, n * 3600LL);
        if (s != kNone && s > now)
            s -= 86400;
        return n == 24 ? minus1(s) : s;
    }
    if (c <= 484) {
        // The latest end of hour n not after t.
        const int n = c - 460;
        long long e = plus(dayStart, n * 3600LL + 3599);
        if (e != kNone && e > now)
            e -= 86400;
        return n == 24 ? plus(e, 1) : e;
    }
    switch (c) {
    case 501: return now - 60;
    case 503: return now - 300;
    case 504: return now - 600;
    case 505: return now - 1800;
    case 1001: return monthStart(lt.tm_year, lt.tm_mon);
    case 1002: return minus1(monthStart(lt.tm_year, lt.tm_mon + 1));
    default: break;
    }
    if (c <= 1100)  // stored codes of this range move t by whole days
        return dayAt(lt, 1050 - c, lt.tm_hour, lt.tm_min, lt.tm_sec);
    if (c <= 1112)
        return monthStart(lt.tm_year, c - 1101);
    if (c <= 1120)
        return kNone;  // month numbers below 1
    if (c <= 1132)
        return minus1(monthStart(lt.tm_year, c - 1120));
    if (c >= 1141 && c <= 1152)
        return monthStart(lt.tm_year - 1, c - 1141);
    if (c >= 1153 && c <= 1164)
        return minus1(monthStart(lt.tm_year - 1, c - 1152));
    if (c == 1301)
        return monthStart(lt.tm_year, 0);
    if (c == 1302)
        return minus1(monthStart(lt.tm_year + 1, 0));
    if (c >= 1303 && c <= 1353)
        return monthStart(lt.tm_year - (c - 1302), 0);
    if (c >= 1401 && c <= 1451)
        return minus1(monthStart(lt.tm_year - (c - 1400) + 1, 0));
    if (c >= 1601 && c <= 1610) {
        std::tm tm = lt;
        tm.tm_year += c - 1600;
        return fromLocal(tm);
    }
    if (c >= 2001 && c <= 3441) {
        const int n = c - 2001;
        return n == 1440 ? dayAt(lt, 0, 23, 59, 59) : plus(dayStart, n * 60LL);
    }
    return kNone;
}

QString tr(const char* text)
{
    return QObject::tr(text);
}

// The number followed by a fixed text, or a fixed text, the number and a
// fixed text.
QString label(int n, const char* after)
{
    return QString::number(n) + tr(after);
}

QString label(const char* before, int n, const char* after)
{
    return tr(before) + QString::number(n) + tr(after);
}

}  // namespace

CQnTools::CQnTools() = default;
CQnTools::~CQnTools() = default;

int CQnTools::calcRelTime(int code, int t)
{
    if (code < 1)
        return 0;
    std::tm lt{};
    if (!toLocal(t, lt))
        return 0;
    return fit(relTime(code, t, lt));
}

QString CQnTools::relTime2Str(int c)
{
    QString str;
    if (c < 1)
        str = tr("当前时间");
    else if (c == 1)
        str = tr("当日0点");
    else if (c == 2)
        str = tr("当日终点");
    else if (c <= 33)
        str = label(c - 2, "天之前的0点");
    else if (c <= 81)
        str = label(c - 50, "天之前终点");
    else if (c <= 131)
        str = label(c - 100, "天之前");
    else if (c <= 181)
        str = label(c - 150, "号");
    else if (c <= 231)
        str = label(c - 200, "号终点");
    else if (c == 301)
        str = tr("当时零点");
    else if (c == 302)
        str = tr("当时终点");
    else if (c <= 326)
        str = label(c - 302, "时0点");
    else if (c <= 353)
        str = label(c - 329, "时终点");
    else if (c <= 374)
        str = label(c - 360, "时之前");
    else if (c <= 405)
        str = label(c - 381, "点");
    else if (c <= 434)
        str = label(c - 410, "点终点");
    else if (c == 1001)
        str = tr("当月0点");
    else if (c == 1002)
        str = tr("当月终点");
    else if (c == 1003)
        str = tr("上月0点");
    else if (c == 1021)
        str = tr("上月终点");
    else if (c <= 1015)  // 435 to 1000 included, as stored codes expect
        str = label("前", c - 1003, "月零点");
    else if (c <= 1033)
        str = label("前", c - 1021, "月终点");
    else if (c == 1041)
        str = tr("月同期起点");
    else if (c == 1042)
        str = tr("月同期终点");
    else if (c <= 1062)
        str = label(c - 1050, "月之前");
    else if (c <= 1112)
        str = label(c - 1100, "月0点");
    else if (c <= 1132)
        str = label(c - 1120, "月终点");
    else if (c >= 1141 && c <= 1152)
        str = label("去年", c - 1140, "月0点");
    else if (c >= 1153 && c <= 1164)
        str = label("去年", c - 1152, "月终点");
    else if (c == 1301)
        str = tr("当年0点");
    else if (c == 1302)
        str = tr("当年终点");
    else if (c == 1303)
        str = tr("去年0点");
    else if (c == 1401)
        str = tr("去年终点");
    else if (c <= 2000)
        str = tr("0点0分");
    // codes above 2000 have no label
    return str;
}

}  // namespace qndb
