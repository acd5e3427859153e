#include "floatSdt.h"

#include <algorithm>
#include <cmath>
#include <ctime>

#include "localDay.h"

namespace qndb {

uint32_t CFloatSdt::sSaveTime = 300000;
uint32_t CFloatSdt::sDeadTime = 30000;

namespace {

// Up-front room for a grid is bounded; a longer output grows as it goes.
const uint64_t kReserveMax = 1u << 22;
const uint64_t kMaxSteps = 2147483648ull;

const uint8_t kInvalid = 201;
const uint8_t kComputed = 1;
const uint8_t kBefore = 2;

// Called directly in the loops (the exported members would go through the
// dynamic linker's table on every point).
inline double dtime(int sec, int ms) { return sec * 1000.0 + ms; }

inline uint64_t itime(int sec, int ms)
{
    return static_cast<uint64_t>(static_cast<int64_t>(sec)) * 1000u + static_cast<uint64_t>(static_cast<int64_t>(ms));
}

template <class T>
uint64_t timeOf(const T& d)
{
    return itime(d.tm, d.ms);
}

template <class T>
double dtimeOf(const T& d)
{
    return dtime(d.tm, d.ms);
}

// A double truncated toward zero into an int; NaN, infinities and values
// beyond the int range give INT32_MIN (never an undefined conversion).
int32_t toInt(double v)
{
    if (v > -2147483649.0 && v < 2147483648.0) {
        return static_cast<int32_t>(v);
    }
    return INT32_MIN;
}

template <class T>
void setTime(T& d, uint64_t t)
{
    d.tm = static_cast<int32_t>(static_cast<uint32_t>(t / 1000));
    d.ms = static_cast<int32_t>(t % 1000);
}

// The grid of a window: begin, steps (points = steps + 1). False for an
// interval of 0 or more than 2^31 steps.
struct Grid {
    uint64_t begin;
    uint64_t steps;
    uint64_t interval;
};

bool makeGrid(unsigned int beginTm, unsigned int beginMs, unsigned int endTm, unsigned int endMs,
              unsigned int interval, Grid& g)
{
    if (interval == 0) {
        return false;
    }
    g.begin = itime(static_cast<int>(beginTm), static_cast<int>(beginMs));
    const uint64_t end = itime(static_cast<int>(endTm), static_cast<int>(endMs));
    g.interval = interval;
    g.steps = (end - g.begin) / g.interval;
    return g.steps <= kMaxSteps;
}

// Number of grid points earlier than t.
uint64_t gridBelow(const Grid& g, uint64_t t)
{
    if (t <= g.begin) {
        return 0;
    }
    return std::min((t - g.begin - 1) / g.interval + 1, g.steps + 1);
}

// Number of points a pass makes over samples in time order from firstT to
// lastT: those inside, and those before and after when they are made.
uint64_t gridPoints(const Grid& g, uint64_t firstT, uint64_t lastT, bool before, bool after)
{
    const uint64_t nBefore = gridBelow(g, firstT);
    const uint64_t nUpToLast = lastT == UINT64_MAX ? g.steps + 1 : gridBelow(g, lastT + 1);
    return (before ? nBefore : 0) + (nUpToLast > nBefore ? nUpToLast - nBefore : 0) +
           (after ? g.steps + 1 - nUpToLast : 0);
}

// Runs fill(dst) on a copy of the output that has room reserved for the
// points expected (bounded; the copy grows past the bound when more come),
// and makes the filled copy the output. A failure (std::bad_alloc) goes on
// to the caller with the output as it was, its capacity included: a grid
// that fails halfway keeps none of the memory it took. An output that
// already has room for a point per grid step (a pass makes no more) is
// filled in place: nothing can fail there, and a caller that reuses its
// vector pays for no copy.
template <class Rec, class F>
int appendGrid(const Grid& g, uint64_t expected, std::vector<Rec>& out, F fill)
{
    if (out.capacity() - out.size() > g.steps) {
        fill(out);
        return 1;
    }
    std::vector<Rec> grown;
    grown.reserve(out.size() + static_cast<size_t>(std::min(expected, kReserveMax)));
    grown.assign(out.begin(), out.end());
    fill(grown);
    out.swap(grown);
    return 1;
}

template <class T>
int findMiddle(const std::vector<T>& datas, uint64_t t, size_t& left, size_t& right)
{
    for (size_t i = left + 1; i < datas.size(); ++i) {
        if (timeOf(datas[i]) > t) {
            left = i - 1;
            right = i;
            return 1;
        }
    }
    return 0;
}

// The difference of the right and left values: single precision for floats,
// 64 bits for ints (no overflow between extremes).
double diffOf(const FloatData& l, const FloatData& r) { return static_cast<double>(r.val - l.val); }
double diffOf(const IntData& l, const IntData& r)
{
    return static_cast<double>(static_cast<int64_t>(r.val) - static_cast<int64_t>(l.val));
}

// Interpolated value at time t (ms, as a double) on the line left-right, in
// double precision; the two times are distinct when the samples are in
// order, and equal ones give the left value rather than a division by 0.
double lineAt(double t, double tl, double tr, double vl, double diff)
{
    if (tr == tl) {
        return vl;
    }
    return (t - tl) * diff / (tr - tl) + vl;
}

// The float line value at (sec, ms).
FloatData floatLine(const FloatData& left, const FloatData& right, int32_t sec, int32_t ms)
{
    FloatData d = FloatData();
    d.tm = sec;
    d.ms = ms;
    if (left.quality == kInvalid || right.quality == kInvalid) {
        d.val = left.val;
        d.quality = left.quality;
        d.flag = left.flag;
        return d;
    }
    d.val = static_cast<float>(
        lineAt(dtime(sec, ms), dtimeOf(left), dtimeOf(right), static_cast<double>(left.val), diffOf(left, right)));
    d.quality = kComputed;
    d.flag = 0;
    return d;
}

void intLine(const IntData& left, const IntData& right, IntData& out)
{
    if (left.quality == kInvalid || right.quality == kInvalid) {
        out.val = left.val;
        out.quality = left.quality;
        out.flag = left.flag;
        return;
    }
    out.val = toInt(lineAt(dtimeOf(out), dtimeOf(left), dtimeOf(right), static_cast<double>(left.val),
                           diffOf(left, right)));
    out.quality = kComputed;
}

// Interpolates grid points k, k+1, ... while they lie strictly between lo
// and hi, exactly as floatLine does; returns the first k not done.
uint64_t lineRun(const FloatData& left, const FloatData& right, const Grid& g, uint64_t k, uint64_t lo,
                 uint64_t hi, std::vector<FloatData>& out)
{
    const bool invalid = left.quality == kInvalid || right.quality == kInvalid;
    const double tl = dtimeOf(left);
    const double tr = dtimeOf(right);
    const double vl = static_cast<double>(left.val);
    const double diff = tr == tl ? 0.0 : diffOf(left, right);
    const double span = tr == tl ? 1.0 : tr - tl;
    // Below 2^31 s every grid time converts to (tm, ms) and back exactly,
    // so the time in ms is taken as it is.
    const bool plain = hi <= 2147483648000ull;
    const uint8_t quality = invalid ? left.quality : kComputed;
    const uint8_t flag = invalid ? left.flag : 0;
    for (; k <= g.steps; ++k) {
        const uint64_t t = g.begin + k * g.interval;
        if (!(t > lo && t < hi)) {
            break;
        }
        // Filled in place: a record assembled aside and copied in would be
        // read back before its narrow stores have landed.
        out.emplace_back();
        FloatData& d = out.back();
        setTime(d, t);
        const double x = plain ? static_cast<double>(static_cast<int64_t>(t)) : dtime(d.tm, d.ms);
        d.val = invalid ? left.val : static_cast<float>((x - tl) * diff / span + vl);
        d.quality = quality;
        d.flag = flag;
    }
    return k;
}

// A point made up before the first int or bool sample: mode 0 value 0, mode
// 2 the first value, any other mode none.
template <class T>
void setHeld(T& d, int32_t v) { d.val = v; }
void setHeld(BoolData& d, int32_t v) { d.val = static_cast<uint8_t>(v); }
template <class T>
void zeroFlag(T& d) { d.flag = 0; }
void zeroFlag(BoolData&) {}

template <class T>
T madePoint(uint64_t t, int32_t val, uint8_t quality)
{
    T d = T();
    setTime(d, t);
    setHeld(d, val);
    zeroFlag(d);
    d.quality = quality;
    return d;
}

template <class T>
void before(unsigned int mode, uint64_t t, int32_t first, std::vector<T>& out)
{
    if (mode == 0) {
        out.push_back(madePoint<T>(t, 0, kBefore));
    } else if (mode == 2) {
        out.push_back(madePoint<T>(t, first, kBefore));
    }
}

// Sample-and-hold of Int or Bool samples onto the grid.
template <class T>
int fullDatas(unsigned int beginTm, unsigned int beginMs, unsigned int endTm, unsigned int endMs,
              unsigned int interval, unsigned int mode, const std::vector<T>& datas, std::vector<T>& out)
{
    Grid g;
    if (!makeGrid(beginTm, beginMs, endTm, endMs, interval, g)) {
        return -1;
    }
    const size_t n = datas.size();
    if (n == 0) {
        return 1;
    }
    const uint64_t expected =
        gridPoints(g, timeOf(datas[0]), timeOf(datas[n - 1]), mode == 0 || mode == 2, false);
    return appendGrid(g, expected, out, [&](std::vector<T>& dst) {
        if (n == 1) {
            const uint64_t t0 = timeOf(datas[0]);
            for (uint64_t k = 0; k <= g.steps; ++k) {
                const uint64_t t = g.begin + k * g.interval;
                if (t < t0) {
                    before(mode, t, datas[0].val, dst);
                } else if (t == t0) {
                    dst.push_back(datas[0]);
                } else {
                    break;
                }
            }
            return;
        }
        size_t left = 0;
        size_t right = 1;
        uint64_t leftT = timeOf(datas[0]);
        uint64_t rightT = timeOf(datas[1]);
        const uint64_t lastT = timeOf(datas[n - 1]);
        int32_t held = datas[0].val;
        for (uint64_t k = 0; k <= g.steps; ++k) {
            const uint64_t t = g.begin + k * g.interval;
            if (t < leftT) {
                before(mode, t, held, dst);
            } else if (t > lastT) {
                break;
            } else if (t == lastT) {
                dst.push_back(datas[n - 1]);
            } else if (t == leftT) {
                dst.push_back(datas[left]);
            } else if (t == rightT) {
                dst.push_back(datas[right]);
            } else if (t < rightT) {
                dst.push_back(madePoint<T>(t, held, kComputed));
            } else {
                findMiddle(datas, t, left, right);
                leftT = timeOf(datas[left]);
                rightT = timeOf(datas[right]);
                held = datas[left].val;
                dst.push_back(madePoint<T>(t, held, kComputed));
            }
        }
    });
}

template <class T, class O>
void takeSample(const T& s, O& out)
{
    out.val = s.val;
    out.quality = s.quality;
    out.flag = s.flag;
}

// The value at out's own time from its two neighbours.
template <class T, class O, class Narrow>
int secValue(const T& left, const T& right, O& out, Narrow narrow)
{
    if (left.tm == out.tm && left.ms == out.ms) {
        takeSample(left, out);
        return 1;
    }
    if (right.tm == out.tm && right.ms == out.ms) {
        takeSample(right, out);
        return 1;
    }
    if (left.tm != 0 && right.tm != 0) {
        if (left.quality != kInvalid && right.quality != kInvalid) {
            out.val = narrow(lineAt(dtimeOf(out), dtimeOf(left), dtimeOf(right), static_cast<double>(left.val),
                                    diffOf(left, right)));
            out.quality = kComputed;
        } else {
            takeSample(left, out);
        }
        return 1;
    }
    if (left.tm != 0) {
        if (left.tm > 0) {
            takeSample(left, out);
            return 1;
        }
        return 0;
    }
    if (right.tm > 0) {
        takeSample(right, out);
        return 1;
    }
    return 0;
}

// ---- truncation to calendar units ------------------------------------------------

// t's local date and time (all fields 0 when it has none).
struct tm localOf(time_t t)
{
    struct tm lt = tm();
    if (!localday::fields(t, lt)) {
        lt = tm();
    }
    return lt;
}

// The first instant of the local date that `toDate` makes of t's local date
// (the first of two midnights where the clocks go back across midnight).
template <class ToDate>
time_t midnightOf(time_t t, ToDate toDate)
{
    struct tm lt = localOf(t);
    toDate(lt);
    return localday::dayStart(lt);
}

time_t monthStart(time_t t)
{
    return midnightOf(t, [](struct tm& lt) { lt.tm_mday = 1; });
}

time_t yearStart(time_t t)
{
    return midnightOf(t, [](struct tm& lt) {
        lt.tm_mon = 0;
        lt.tm_mday = 1;
    });
}

// A unit bound as a record time: one beyond the seconds a record can hold
// (before 1901-12-13 20:45:52 UTC or after 2038-01-19 03:14:07 UTC) is
// clamped to the nearest one it can, never wrapped to the other end.
int32_t toTm(time_t t)
{
    if (t < INT32_MIN) {
        return INT32_MIN;
    }
    if (t > INT32_MAX) {
        return INT32_MAX;
    }
    return static_cast<int32_t>(t);
}

template <class T, class F>
int clearEach(std::vector<T>& datas, F unitStart)
{
    for (T& d : datas) {
        d.tm = toTm(unitStart(static_cast<time_t>(d.tm)));
    }
    return 1;
}

// A stretch of time [lo, hi) whose every instant has the unit start
// `start`. A stretch found for a sample t need not hold t itself (where two
// local dates overlap) and may be empty; t's own unit start is `start` all
// the same.
struct Span {
    time_t start;
    time_t lo;
    time_t hi;
    bool holds(time_t t) const { return lo <= t && t < hi; }
};

// t's date D starts at its earliest instant. Every instant after the latest
// one of D - 1 and before the earliest one of D + 1 reads a time of D (the
// earlier readings all end by the first, the later begin after the second),
// whatever overlaps the neighbouring dates have with D. `isStart`: t is
// known to be the earliest instant of a date (the end of the stretch before),
// so the start of its own date.
Span daySpan(time_t t, bool isStart)
{
    const struct tm lt = localOf(t);
    struct tm prev = lt;
    prev.tm_mday -= 1;
    struct tm next = lt;
    next.tm_mday += 1;
    return Span{isStart ? t : localday::dayStart(lt), localday::dayEnd(prev) + 1, localday::dayStart(next)};
}

// t's hour starts where the clock last read hh:00:00 on its date. When that
// is in t's own offset and the offset holds to the end of the clock hour
// (the same at both ends: no zone changes its offset and back within an
// hour), every instant from the start to that end reads a time of the hour,
// and the start is the last hh:00:00 before it.
Span hourSpan(time_t t, bool)
{
    const struct tm lt = localOf(t);
    const time_t start = localday::hourStart(t, lt);
    const time_t own = t - lt.tm_min * 60 - lt.tm_sec;
    const time_t end = own + 3600;
    if (start == own && localOf(end - 1).tm_gmtoff == lt.tm_gmtoff) {
        return Span{start, start, end};
    }
    return Span{start, start, start};
}

// Day or hour truncation. Each sample takes the unit start of its own
// date (hour), the same in a list as alone: a stretch found for one sample
// serves the following ones only where it provably holds them, and the
// stretch after it is found ahead, so that a list in time order computes
// about one stretch per unit. Samples outside both (where dates overlap, or
// out of order) are computed alone and leave the two stretches as they are.
template <class T, class SpanOf>
int clearUnits(std::vector<T>& datas, SpanOf spanOf)
{
    // cur is empty or holds the sample it was found for (lo < hi), so one
    // unsigned comparison tells whether it holds t.
    Span cur{0, 0, 0};
    Span next{0, 0, 0};
    int32_t curTm = 0;
    for (T& d : datas) {
        const time_t t = d.tm;
        if (static_cast<uint64_t>(t - cur.lo) < static_cast<uint64_t>(cur.hi - cur.lo)) {
            d.tm = curTm;
            continue;
        }
        if (next.holds(t)) {
            cur = next;
        } else {
            const Span s = spanOf(t, false);
            if (!s.holds(t)) {
                d.tm = toTm(s.start);
                continue;
            }
            cur = s;
        }
        next = spanOf(cur.hi, true);
        curTm = toTm(cur.start);
        d.tm = curTm;
    }
    return 1;
}

template <class T>
int hmsClearT(std::vector<T>& datas)
{
    return clearUnits(datas, daySpan);
}

template <class T>
int mmssClearT(std::vector<T>& datas)
{
    return clearUnits(datas, hourSpan);
}

// Statistics of a non-empty list: the maximum and minimum with the time
// stamps of their first samples, `avgVal` set to the first value; returns
// the sum of the values, added up in Sum.
template <class Sum, class T, class Stat>
Sum extremesAndSum(const std::vector<T>& datas, Stat& stat)
{
    const T& f = datas[0];
    stat.maxVal = stat.minVal = stat.avgVal = f.val;
    stat.maxTm = stat.minTm = f.tm;
    stat.maxMs = stat.minMs = f.ms;
    Sum sum = f.val;
    for (size_t i = 1; i < datas.size(); ++i) {
        const T& d = datas[i];
        if (d.val > stat.maxVal) {
            stat.maxVal = d.val;
            stat.maxTm = d.tm;
            stat.maxMs = d.ms;
        }
        if (d.val < stat.minVal) {
            stat.minVal = d.val;
            stat.minTm = d.tm;
            stat.minMs = d.ms;
        }
        sum += d.val;
    }
    return sum;
}

}  // namespace

// ---- time arithmetic --------------------------------------------------------------

double CFloatSdt::time2Double(int sec, int ms) { return dtime(sec, ms); }

uint64_t CFloatSdt::time2Int64(int sec, int ms) { return itime(sec, ms); }

int CFloatSdt::findMiddlePoint(const std::vector<FloatData>& datas, uint64_t t, size_t& left, size_t& right)
{
    return findMiddle(datas, t, left, right);
}

int CFloatSdt::findMiddlePoint(const std::vector<IntData>& datas, uint64_t t, size_t& left, size_t& right)
{
    return findMiddle(datas, t, left, right);
}

int CFloatSdt::findMiddlePoint(const std::vector<BoolData>& datas, uint64_t t, size_t& left, size_t& right)
{
    return findMiddle(datas, t, left, right);
}

// ---- interpolation ------------------------------------------------------------------

namespace {

// The start the float and int line fills share, with the grid made into `g`:
// -1 for a zero interval, 1 for no sample, 1 with a lone sample appended as
// it is, -1 for a grid that cannot be made; 0 to go on (two samples or more).
template <class T>
int lineStart(unsigned int beginTm, unsigned int beginMs, unsigned int endTm, unsigned int endMs,
              unsigned int interval, const std::vector<T>& datas, std::vector<T>& out, Grid& g)
{
    const bool gridOk = makeGrid(beginTm, beginMs, endTm, endMs, interval, g);
    if (interval == 0) {
        return -1;
    }
    const size_t n = datas.size();
    if (n == 0) {
        return 1;
    }
    if (n == 1) {
        out.push_back(datas[0]);
        return 1;
    }
    if (!gridOk) {
        return -1;
    }
    return 0;
}

// The walk of a line fill over the grid, with two samples or more: a grid
// point before the first sample goes to `before(t)`, one after the last to
// `after(t)` (false ends the walk), one at a sample of the pair around it (or
// at the last sample) takes that sample; any other goes to
// `between(k, t, left, right, leftT, rightT, lastT)` with the pair around it
// (found again once the walk passes the pair's right end), which gives the
// next grid index to visit.
template <class T, class Before, class After, class Between>
void walkLine(const Grid& g, const std::vector<T>& datas, std::vector<T>& out, Before before, After after,
              Between between)
{
    const size_t n = datas.size();
    size_t left = 0;
    size_t right = 1;
    uint64_t leftT = timeOf(datas[0]);
    uint64_t rightT = timeOf(datas[1]);
    const uint64_t lastT = timeOf(datas[n - 1]);
    for (uint64_t k = 0; k <= g.steps; ++k) {
        const uint64_t t = g.begin + k * g.interval;
        if (t < leftT) {
            before(t);
            continue;
        }
        if (t > lastT) {
            if (!after(t)) {
                break;
            }
            continue;
        }
        if (t == lastT) {
            out.push_back(datas[n - 1]);
            continue;
        }
        if (t == leftT) {
            out.push_back(datas[left]);
            continue;
        }
        if (t == rightT) {
            out.push_back(datas[right]);
            continue;
        }
        if (t > rightT) {
            findMiddle(datas, t, left, right);
            leftT = timeOf(datas[left]);
            rightT = timeOf(datas[right]);
        }
        k = between(k, t, left, right, leftT, rightT, lastT) - 1;
    }
}

}  // namespace

FloatData CFloatSdt::calcLineValue(const FloatData& left, const FloatData& right, unsigned int sec, unsigned int ms)
{
    return floatLine(left, right, static_cast<int32_t>(sec), static_cast<int32_t>(ms));
}

void CFloatSdt::calcLineValue(const IntData& left, const IntData& right, IntData& out) { intLine(left, right, out); }

int CFloatSdt::calcLineValues(unsigned int beginTm, unsigned int beginMs, unsigned int endTm, unsigned int endMs,
                              unsigned int interval, unsigned int mode, const std::vector<FloatData>& datas,
                              std::vector<FloatData>& out)
{
    Grid g;
    const int start = lineStart(beginTm, beginMs, endTm, endMs, interval, datas, out, g);
    if (start != 0) {
        return start;
    }
    const size_t n = datas.size();
    const bool fillBefore = (mode & 2u) != 0;
    const bool fillAfter = (mode & 4u) != 0;
    const bool withValue = (mode & 1u) != 0;
    const float firstVal = withValue ? datas[0].val : 0.0f;
    const float lastVal = withValue ? datas[n - 1].val : 0.0f;
    const uint64_t expected = gridPoints(g, timeOf(datas[0]), timeOf(datas[n - 1]), fillBefore, fillAfter);
    return appendGrid(g, expected, out, [&](std::vector<FloatData>& dst) {
        walkLine(
            g, datas, dst,
            [&](uint64_t t) {
                if (fillBefore) {
                    FloatData d = FloatData();
                    setTime(d, t);
                    d.val = firstVal;
                    d.quality = kInvalid;
                    dst.push_back(d);
                }
            },
            [&](uint64_t t) {
                if (!fillAfter) {
                    return false;
                }
                FloatData d = FloatData();
                setTime(d, t);
                d.val = lastVal;
                d.quality = kInvalid;
                dst.push_back(d);
                return true;
            },
            [&](uint64_t k, uint64_t t, size_t left, size_t right, uint64_t leftT, uint64_t rightT, uint64_t lastT) {
                // This and the following grid points strictly between the
                // pair (and before the last sample) lie on the same line; a
                // point outside the pair (samples out of order) is computed
                // alone.
                uint64_t next = lineRun(datas[left], datas[right], g, k, leftT, std::min(rightT, lastT), dst);
                if (next == k) {
                    dst.push_back(floatLine(datas[left], datas[right],
                                           static_cast<int32_t>(static_cast<uint32_t>(t / 1000)),
                                           static_cast<int32_t>(t % 1000)));
                    ++next;
                }
                return next;
            });
    });
}

int CFloatSdt::calcLineValues(unsigned int beginTm, unsigned int beginMs, unsigned int endTm, unsigned int endMs,
                              unsigned int interval, unsigned int mode, const std::vector<IntData>& datas,
                              std::vector<IntData>& out)
{
    Grid g;
    const int start = lineStart(beginTm, beginMs, endTm, endMs, interval, datas, out, g);
    if (start != 0) {
        return start;
    }
    const size_t n = datas.size();
    const uint64_t expected =
        gridPoints(g, timeOf(datas[0]), timeOf(datas[n - 1]), mode == 0 || mode == 2, false);
    return appendGrid(g, expected, out, [&](std::vector<IntData>& dst) {
        walkLine(
            g, datas, dst, [&](uint64_t t) { before(mode, t, datas[0].val, dst); }, [](uint64_t) { return false; },
            [&](uint64_t k, uint64_t t, size_t left, size_t right, uint64_t, uint64_t, uint64_t) {
                IntData d = IntData();
                setTime(d, t);
                intLine(datas[left], datas[right], d);
                dst.push_back(d);
                return k + 1;
            });
    });
}

int CFloatSdt::fullIntDatas(unsigned int beginTm, unsigned int beginMs, unsigned int endTm, unsigned int endMs,
                            unsigned int interval, unsigned int mode, const std::vector<IntData>& datas,
                            std::vector<IntData>& out)
{
    return fullDatas(beginTm, beginMs, endTm, endMs, interval, mode, datas, out);
}

int CFloatSdt::fullBoolDatas(unsigned int beginTm, unsigned int beginMs, unsigned int endTm, unsigned int endMs,
                             unsigned int interval, unsigned int mode, const std::vector<BoolData>& datas,
                             std::vector<BoolData>& out)
{
    return fullDatas(beginTm, beginMs, endTm, endMs, interval, mode, datas, out);
}

// ---- filters --------------------------------------------------------------------------

void CFloatSdt::filterOffline(std::vector<BoolData>& datas)
{
    datas.erase(std::remove_if(datas.begin(), datas.end(), [](const BoolData& d) { return d.quality == kInvalid; }),
                datas.end());
}

int CFloatSdt::filterEqual(std::vector<BoolData>& datas)
{
    filterOffline(datas);
    if (datas.size() < 2) {
        return 1;
    }
    size_t kept = 1;
    for (size_t i = 1; i < datas.size(); ++i) {
        if (datas[i].val != datas[kept - 1].val) {
            datas[kept++] = datas[i];
        }
    }
    datas.resize(kept);
    return 1;
}

// ---- statistics --------------------------------------------------------------------------

int CFloatSdt::calcStatData(const std::vector<FloatData>& datas, FloatStatData& stat)
{
    if (datas.empty()) {
        return 0;
    }
    const double sum = extremesAndSum<double>(datas, stat);
    const size_t n = datas.size();
    stat.maxMs = n > static_cast<size_t>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(n);
    stat.sumVal = static_cast<float>(sum);
    stat.avgVal = static_cast<float>(sum / static_cast<double>(n));
    return 1;
}

int CFloatSdt::calcStatData(const std::vector<IntData>& datas, IntStatData& stat)
{
    if (datas.empty()) {
        return 0;
    }
    const int64_t sum = extremesAndSum<int64_t>(datas, stat);
    // The average of ints lies between their extremes, so it fits.
    stat.avgVal = static_cast<int32_t>(sum / static_cast<int64_t>(datas.size()));
    return 1;
}

// ---- values at a given time -----------------------------------------------------------------

int CFloatSdt::calcSecValue(const FloatData& left, const FloatData& right, unsigned int, unsigned int,
                            FloatRealData& out)
{
    return secValue(left, right, out, [](double v) { return static_cast<float>(v); });
}

int CFloatSdt::calcSecValue(const FloatData& left, const FloatData& right, unsigned int, unsigned int,
                            FloatData& out)
{
    return secValue(left, right, out, [](double v) { return static_cast<float>(v); });
}

int CFloatSdt::calcSecValue(const IntData& left, const IntData& right, unsigned int, unsigned int, IntRealData& out)
{
    return secValue(left, right, out, toInt);
}

int CFloatSdt::calcSecValue(const IntData& left, const IntData& right, unsigned int, unsigned int, IntData& out)
{
    return secValue(left, right, out, toInt);
}

int CFloatSdt::findSecData(const std::vector<FloatData>& datas, unsigned int a, unsigned int b, FloatRealData& out)
{
    for (size_t i = 0; i < datas.size(); ++i) {
        const FloatData& d = datas[i];
        if (d.tm > out.tm || (d.tm == out.tm && d.ms >= out.ms)) {
            if (i == 0) {
                out.val = d.val;
                return 1;
            }
            return calcSecValue(datas[i - 1], d, a, b, out);
        }
    }
    return 0;
}

// ---- truncation -------------------------------------------------------------------------------

int CFloatSdt::mdhmsClear(std::vector<FloatData>& datas) { return clearEach(datas, yearStart); }
int CFloatSdt::mdhmsClear(std::vector<IntData>& datas) { return clearEach(datas, yearStart); }
int CFloatSdt::mdhmsClear(std::vector<BoolData>& datas) { return clearEach(datas, yearStart); }
int CFloatSdt::dhmsClear(std::vector<FloatData>& datas) { return clearEach(datas, monthStart); }
int CFloatSdt::dhmsClear(std::vector<IntData>& datas) { return clearEach(datas, monthStart); }
int CFloatSdt::dhmsClear(std::vector<BoolData>& datas) { return clearEach(datas, monthStart); }
int CFloatSdt::hmsClear(std::vector<FloatData>& datas) { return hmsClearT(datas); }
int CFloatSdt::hmsClear(std::vector<IntData>& datas) { return hmsClearT(datas); }
int CFloatSdt::hmsClear(std::vector<BoolData>& datas) { return hmsClearT(datas); }
int CFloatSdt::mmssClear(std::vector<FloatData>& datas) { return mmssClearT(datas); }
int CFloatSdt::mmssClear(std::vector<IntData>& datas) { return mmssClearT(datas); }
int CFloatSdt::mmssClear(std::vector<BoolData>& datas) { return mmssClearT(datas); }

// ---- swinging door -----------------------------------------------------------------------------

CFloatSdt::CFloatSdt()
    : deviation(0.0f),
      state(0),
      lowSlope(0.0),
      highSlope(0.0),
      dayEnd(0),
      startData(),
      lastData(),
      saveData(),
      saveList(),
      startTime(0.0)
{
}

CFloatSdt::~CFloatSdt() {}

namespace {

void doorSlopes(CFloatSdt& s, const FloatData& a, const FloatData& b)
{
    const double dt = dtime(b.tm, b.ms) - dtime(a.tm, a.ms);
    const float d = b.val - a.val;
    s.highSlope = static_cast<double>(d + s.deviation) / dt;
    s.lowSlope = static_cast<double>(d - s.deviation) / dt;
}

// p becomes the start and the day to watch is p's own: its latest instant
// (the later 23:59:59 where the clocks go back across midnight).
void restart(CFloatSdt& s, const FloatData& p)
{
    s.startData = p;
    s.startTime = dtime(p.tm, p.ms);
    s.dayEnd = toTm(localday::dayEnd(localOf(static_cast<time_t>(p.tm))));
    s.state = 1;
}

// Where a step's retained records go: appended to a vector (pushHis), or
// held in the object (pushData: saveData, or saveList at a day change).
struct VectorSink {
    std::vector<FloatData>& out;
    void one(const FloatData& r) { out.push_back(r); }
    void dayChange() {}
    void add(const FloatData& r) { out.push_back(r); }
};

struct HoldSink {
    CFloatSdt& s;
    void one(const FloatData& r) { s.saveData = r; }
    void dayChange() { s.saveList.clear(); }
    void add(const FloatData& r) { s.saveList.push_back(r); }
};

// States 0 and 1, and the day change with the door open.
template <class Sink>
__attribute__((noinline)) int doorRare(CFloatSdt& s, const FloatData& p, Sink& sink)
{
    if (s.state == 0) {
        restart(s, p);
        sink.one(p);
        return 1;
    }
    if (s.state == 1) {
        // A sample of a later day never opens the door: were it the
        // candidate, the day-change step would date its records before it.
        if (p.tm > s.dayEnd) {
            restart(s, p);
            sink.one(p);
            return 1;
        }
        const double dt = dtime(p.tm, p.ms) - s.startTime;
        if (dt < static_cast<double>(CFloatSdt::sDeadTime)) {
            s.lastData = p;
            doorSlopes(s, s.startData, s.lastData);
            s.state = 2;
            return 0;
        }
        s.startData = p;
        s.startTime = dtime(p.tm, p.ms);
        sink.one(p);
        return 1;
    }
    // Day change: the candidate, the value at 23:59:59.999 of the old day,
    // the same value at the next midnight, then p.
    sink.dayChange();
    sink.add(s.lastData);
    FloatData e = FloatData();
    e.tm = s.dayEnd;
    e.ms = 999;
    secValue(s.lastData, p, e, [](double v) { return static_cast<float>(v); });
    sink.add(e);
    const int oldEnd = s.dayEnd;
    restart(s, p);
    FloatData f = e;
    f.tm = oldEnd + 1;
    f.ms = 0;
    if (f.tm == p.tm && f.ms == p.ms) {
        f.val = p.val;
        sink.add(f);
        return 3;
    }
    sink.add(f);
    sink.add(p);
    return 4;
}

// The door is left (or open too long): the candidate is retained and becomes
// the start, p the new candidate.
template <class Sink>
__attribute__((noinline)) int doorClose(CFloatSdt& s, const FloatData& p, Sink& sink)
{
    s.startData = s.lastData;
    s.startTime = dtime(s.startData.tm, s.startData.ms);
    doorSlopes(s, s.startData, p);
    sink.one(s.startData);
    s.lastData = p;
    return 1;
}

// One step of the door; the common case (open door, same day) stays inline.
template <class Sink>
inline int doorStep(CFloatSdt& s, const FloatData& p, Sink& sink)
{
    if (s.state != 2 || p.tm > s.dayEnd) {
        return doorRare(s, p, sink);
    }
    const double dt = dtime(p.tm, p.ms) - s.startTime;
    const double d = static_cast<double>(p.val - s.startData.val);
    const double dev = static_cast<double>(s.deviation);
    const double k = d / dt;
    const double kLow = (d - dev) / dt;
    const double kHigh = (d + dev) / dt;
    s.lowSlope = std::max(s.lowSlope, kLow);
    s.highSlope = std::min(kHigh, s.highSlope);
    if (s.lowSlope <= k && k <= s.highSlope && dt <= static_cast<double>(CFloatSdt::sSaveTime)) {
        s.lastData = p;
        return 0;
    }
    return doorClose(s, p, sink);
}

}  // namespace

void CFloatSdt::calcSlope(const FloatData& a, const FloatData& b) { doorSlopes(*this, a, b); }

void CFloatSdt::clear()
{
    state = 0;
    startData = FloatData();
    lastData = FloatData();
}

int CFloatSdt::pushData(const FloatData& data)
{
    HoldSink sink{*this};
    return doorStep(*this, data, sink);
}

int CFloatSdt::pushHis(const FloatData& data, std::vector<FloatData>& out)
{
    VectorSink sink{out};
    return doorStep(*this, data, sink);
}

int CFloatSdt::pushHiss(const std::vector<FloatData>& datas, std::vector<FloatData>& out)
{
    if (datas.size() < 2) {
        return 0;
    }
    VectorSink sink{out};
    for (size_t i = 0; i + 1 < datas.size(); ++i) {
        doorStep(*this, datas[i], sink);
    }
    out.push_back(datas.back());
    return 1;
}

}  // namespace qndb
