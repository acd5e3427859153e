// Local days and clock readings without mktime: an instant's local reading is
// the instant plus the offset from UTC in force at it, and the instants that
// give a reading are found from the offsets around it.
//
// What this relies on: an offset found the same at two instants is taken to
// hold all the way between them, so no zone may change its offset and back
// to it within 2 * kReach + 1 s (32 hours: the longest span readingReached
// compares; hourStart's are shorter). In a zone that did, a day start could
// come out later than instants of that day. The zone database holds no such
// pair: the closest two changes of one zone are days apart.
#include "localDay.h"

#include <algorithm>

namespace qndb {
namespace localday {

namespace {

// Every offset from UTC ever in use lies within this reach of 0 (Manila kept
// -15:56 until 1844).
const time_t kReach = 16 * 3600;
// Offset changes met while looking for one reading: far more than any zone
// makes within the two days around it.
const int kMaxChanges = 16;

// The offset in force at t, in seconds east of UTC, in the zone last read.
long offsetAt(time_t t)
{
    struct tm lt;
    if (localtime_r(&t, &lt) == nullptr) {
        return 0;
    }
    return lt.tm_gmtoff;
}

// The local reading of a date and time (normalised) as seconds of a
// calendar without zone.
time_t readingOf(struct tm c)
{
    c.tm_isdst = 0;
    return timegm(&c);
}

// Narrows [lo, hi], where exactly one end is in offset `o`, to two
// neighbouring seconds where that still holds.
void narrow(time_t& lo, time_t& hi, long o)
{
    const bool loInO = offsetAt(lo) == o;
    while (hi - lo > 1) {
        const time_t mid = lo + (hi - lo) / 2;
        if ((offsetAt(mid) == o) == loInO) {
            lo = mid;
        } else {
            hi = mid;
        }
    }
}

// Going forward (dir 1): the earliest instant whose reading is `x` or later,
// i.e. the instant that reads x in the offset of the stretch it falls in, or
// the start of that stretch when the clocks skipped over x into it. Going
// back (dir -1), the mirror image: the latest instant whose reading is x or
// earlier.
time_t readingReached(time_t x, int dir)
{
    time_t t = x - dir * (kReach + 1);  // short of x in any offset
    for (int i = 0; i < kMaxChanges; ++i) {
        const long o = offsetAt(t);
        if (dir * (t + o - x) >= 0) {
            return t;
        }
        const time_t c = x - o;  // where this offset reads x
        if (offsetAt(c) == o) {
            return c;
        }
        // The offset changes between t and c: go on from the change.
        time_t lo = std::min(t, c);
        time_t hi = std::max(t, c);
        narrow(lo, hi, o);
        t = dir > 0 ? hi : lo;
    }
    return t;
}

struct tm atTime(const struct tm& date, int h, int m, int s)
{
    struct tm c = date;
    c.tm_hour = h;
    c.tm_min = m;
    c.tm_sec = s;
    return c;
}

}  // namespace

bool fields(time_t t, struct tm& out)
{
    tzset();
    return localtime_r(&t, &out) != nullptr;
}

time_t dayStart(const struct tm& date) { return readingReached(readingOf(atTime(date, 0, 0, 0)), 1); }

time_t dayEnd(const struct tm& date) { return readingReached(readingOf(atTime(date, 23, 59, 59)), -1); }

time_t hourStart(time_t t, const struct tm& lt)
{
    const time_t x = t + lt.tm_gmtoff - lt.tm_min * 60 - lt.tm_sec;  // the reading hh:00:00
    // Back from t, one stretch of constant offset at a time: [.., end] in
    // offset o. The first stretch that reads x does so at x - o, the latest
    // such instant (the stretches after it read only later times).
    time_t end = t;
    long o = lt.tm_gmtoff;
    for (int i = 0; i < kMaxChanges; ++i) {
        const time_t c = x - o;
        if (c > end) {
            // This stretch ends before its clock reaches x: the clocks
            // skipped x, and the hour begins with the next stretch.
            return end + 1;
        }
        if (offsetAt(c) == o) {
            return c;
        }
        time_t lo = c;
        time_t hi = end;
        narrow(lo, hi, o);
        end = lo;
        o = offsetAt(lo);
    }
    return t - lt.tm_min * 60 - lt.tm_sec;
}

time_t atClock(const struct tm& clock, long offset)
{
    const time_t x = readingOf(clock);
    const time_t own = x - offset;
    if (offsetAt(own) == offset) {
        return own;
    }
    const time_t first = readingReached(x, 1);
    if (first + offsetAt(first) == x) {
        return first;
    }
    return x - offsetAt(first - 1);
}

}  // namespace localday
}  // namespace qndb
