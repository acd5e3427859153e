// Relative-time codes: times and labels.
#include "qnTools.h"

#include "localDay.h"

#include <QObject>

#include <climits>
#include <ctime>

namespace qndb {

namespace {

// A time that could not be formed.
const long long kNone = LLONG_MIN;

// lt's date moved by `days`: its earliest or its latest instant.
long long dayStartOf(const std::tm& lt, int days)
{
    std::tm d = lt;
    d.tm_mday += days;
    return localday::dayStart(d);
}

long long dayEndOf(const std::tm& lt, int days)
{
    std::tm d = lt;
    d.tm_mday += days;
    return localday::dayEnd(d);
}

// lt moved by `days` and `years` on the calendar, same clock time, in lt's
// own offset from UTC where that offset reads it (so a move by 0 days is t
// itself, also within a repeated hour).
long long moved(const std::tm& lt, int days, int years)
{
    std::tm c = lt;
    c.tm_mday += days;
    c.tm_year += years;
    return localday::atClock(c, lt.tm_gmtoff);
}

// The first instant of the first of month `mon` (0-based, may overflow) of
// `year` (since 1900), and the last instant of the month.
long long monthStart(int year, int mon)
{
    std::tm d{};
    d.tm_year = year;
    d.tm_mon = mon;
    d.tm_mday = 1;
    return localday::dayStart(d);
}

long long monthEnd(int year, int mon)
{
    std::tm d{};
    d.tm_year = year;
    d.tm_mon = mon + 1;
    d.tm_mday = 0;  // the last day of month `mon`
    return localday::dayEnd(d);
}

// Start (or end) of day `day` of lt's month; none when the month has no
// such day.
long long dayOfMonth(const std::tm& lt, int day, bool end)
{
    std::tm d = lt;
    d.tm_mday = day < 1 ? 1 : day;
    std::tm norm = d;
    (void)timegm(&norm);  // normalises the date
    if (norm.tm_mon != lt.tm_mon || norm.tm_year != lt.tm_year)
        return kNone;
    return end ? localday::dayEnd(d) : localday::dayStart(d);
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
        return dayStartOf(lt, 0);
    if (c == 2)
        return dayEndOf(lt, 0);
    if (c <= 33)
        return dayStartOf(lt, -(c - 2));
    if (c <= 81)
        return dayEndOf(lt, -(c - 50));
    if (c <= 131)
        return moved(lt, -(c - 100), 0);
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

    const long long dayStart = dayStartOf(lt, 0);
    if (c <= 405) {
        const int n = c - 381;
        return n == 24 ? dayEndOf(lt, 0) : dayStart + n * 3600LL;
    }
    if (c <= 434) {
        const int n = c - 410;
        return n == 24 ? dayStart + 90000 : dayStart + n * 3600LL + 3599;
    }
    if (c <= 459) {
        // The latest start of hour n not after t.
        const int n = c - 435;
        long long s = dayStart + n * 3600LL;
        if (s > now)
            s -= 86400;
        return n == 24 ? s - 1 : s;
    }
    if (c <= 484) {
        // The latest end of hour n not after t.
        const int n = c - 460;
        long long e = dayStart + n * 3600LL + 3599;
        if (e > now)
            e -= 86400;
        return n == 24 ? e + 1 : e;
    }
    switch (c) {
    case 501: return now - 60;
    case 503: return now - 300;
    case 504: return now - 600;
    case 505: return now - 1800;
    case 1001: return monthStart(lt.tm_year, lt.tm_mon);
    case 1002: return monthEnd(lt.tm_year, lt.tm_mon);
    default: break;
    }
    if (c <= 1100)  // stored codes of this range move t by whole days
        return moved(lt, 1050 - c, 0);
    if (c <= 1112)
        return monthStart(lt.tm_year, c - 1101);
    if (c <= 1120)
        return kNone;  // month numbers below 1
    if (c <= 1132)
        return monthEnd(lt.tm_year, c - 1121);
    if (c >= 1141 && c <= 1152)
        return monthStart(lt.tm_year - 1, c - 1141);
    if (c >= 1153 && c <= 1164)
        return monthEnd(lt.tm_year - 1, c - 1153);
    if (c == 1301)
        return monthStart(lt.tm_year, 0);
    if (c == 1302)
        return monthEnd(lt.tm_year, 11);
    if (c >= 1303 && c <= 1353)
        return monthStart(lt.tm_year - (c - 1302), 0);
    if (c >= 1401 && c <= 1451)
        return monthEnd(lt.tm_year - (c - 1400), 11);
    if (c >= 1601 && c <= 1610)
        return moved(lt, 0, c - 1600);
    if (c >= 2001 && c <= 3441) {
        const int n = c - 2001;
        return n == 1440 ? dayEndOf(lt, 0) : dayStart + n * 60LL;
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
    if (!localday::fields(static_cast<std::time_t>(t), lt))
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
