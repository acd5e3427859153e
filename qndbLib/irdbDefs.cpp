// Converters of point definitions, point types, calculated points, events,
// triggers, programs, users and models between the contract's structures and
// the library's records. Members go to their namesakes, whatever their place
// on each side, so one copy template per shape serves both directions.
#include <QString>

#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <locale.h>

#include "encrypt.h"
#include "irdb.h"
#include "rdbOps.h"

namespace qndb {

namespace {

// rdbops::conv picks ice2rdb or rdb2ice by the argument types, so the list
// templates (rebuild here, rdbops::convertList for resized lists) and the
// record templates below serve both directions.
using rdbops::conv;
using rdbops::convertList;

// Rebuilt: the destination is emptied, then one converted element is
// appended per source element (each new element value-initialised first).
template <class S, class D>
void rebuild(const std::vector<S>& src, std::vector<D>& dst)
{
    dst.clear();
    dst.reserve(src.size());
    for (const S& s : src) {
        dst.emplace_back();
        conv(s, dst.back());
    }
}

// ---- shapes -------------------------------------------------------------------

// id .. text2, the head of every point kind (Bool has no text3).
template <class S, class D>
void copyPointHead(const S& s, D& d)
{
    d.id = s.id;
    d.tag = s.tag;
    d.param1 = s.param1;
    d.text1 = s.text1;
    d.text2 = s.text2;
}

// param5, param6 and the value members of the Float and Int kinds.
template <class S, class D>
void copyPointValues(const S& s, D& d)
{
    d.param5 = s.param5;
    d.param6 = s.param6;
    d.val0 = s.val0;
    d.param7 = s.param7;
    d.val1 = s.val1;
    d.val2 = s.val2;
    d.val3 = s.val3;
    d.val4 = s.val4;
    d.val5 = s.val5;
    d.val6 = s.val6;
    d.val7 = s.val7;
    d.val8 = s.val8;
}

template <class S, class D>
void copyFloatPoint(const S& s, D& d)
{
    copyPointHead(s, d);
    d.text3 = s.text3;
    d.param2 = s.param2;
    d.param3 = s.param3;
    d.param4 = s.param4;
    d.text4 = s.text4;
    d.flag1 = s.flag1;
    d.deviation = s.deviation;
    d.flag2 = s.flag2;
    copyPointValues(s, d);
}

template <class S, class D>
void copyBoolPoint(const S& s, D& d)
{
    copyPointHead(s, d);
    d.param2 = s.param2;
    d.param3 = s.param3;
    d.param4 = s.param4;
    d.text4 = s.text4;
    d.flag1 = s.flag1;
    d.flag2 = s.flag2;
    d.param5 = s.param5;
    d.param6 = s.param6;
    d.val0 = s.val0;
}

template <class S, class D>
void copyIntPoint(const S& s, D& d)
{
    copyPointHead(s, d);
    d.text3 = s.text3;
    d.param2 = s.param2;
    d.param3 = s.param3;
    d.flag3 = s.flag3;
    d.param4 = s.param4;
    d.text4 = s.text4;
    d.flag1 = s.flag1;
    d.flag2 = s.flag2;
    copyPointValues(s, d);
}

template <class S, class D>
void copyBlobPoint(const S& s, D& d)
{
    copyPointHead(s, d);
    d.text3 = s.text3;
    d.param2 = s.param2;
    d.param3 = s.param3;
    d.param4 = s.param4;
    d.text4 = s.text4;
    d.flag1 = s.flag1;
    d.flag2 = s.flag2;
    d.param5 = s.param5;
    d.param6 = s.param6;
}

template <class S, class D>
void copyPointInfo(const S& s, D& d)
{
    d.id = s.id;
    d.tag = s.tag;
    d.text1 = s.text1;
    d.param1 = s.param1;
    d.param2 = s.param2;
}

template <class S, class D>
void copyCalcVar(const S& s, D& d)
{
    d.pointType = s.pointType;
    d.pointId = s.pointId;
    d.text1 = s.text1;
    d.text2 = s.text2;
    d.param1 = s.param1;
    d.flag1 = s.flag1;
}

template <class S, class D>
void copyCalcPoint(const S& s, D& d)
{
    d.id = s.id;
    d.tag = s.tag;
    d.param1 = s.param1;
    d.text1 = s.text1;
    d.text2 = s.text2;
    d.text3 = s.text3;
    d.period = s.period;
    d.flag4 = s.flag4;
    d.param8 = s.param8;
    rebuild(s.vars, d.vars);
}

template <class S, class D>
void copyPointType(const S& s, D& d)
{
    d.id = s.id;
    d.text1 = s.text1;
    convertList(s.terms, d.terms);
}

template <class S, class D>
void copyEventInfo(const S& s, D& d)
{
    d.param1 = s.param1;
    d.param2 = s.param2;
    d.param3 = s.param3;
    d.param4 = s.param4;
    d.flag1 = s.flag1;
    d.text1 = s.text1;
    d.flag2 = s.flag2;
    d.param5 = s.param5;
    d.dparam1 = s.dparam1;
    d.param6 = s.param6;
    d.param7 = s.param7;
    d.param8 = s.param8;
    d.text2 = s.text2;
    d.flag3 = s.flag3;
    d.param9 = s.param9;
    d.param10 = s.param10;
    d.param11 = s.param11;
    d.param12 = s.param12;
    d.param13 = s.param13;
}

template <class S, class D>
void copyEventState(const S& s, D& d)
{
    d.param1 = s.param1;
    d.flag1 = s.flag1;
    d.param2 = s.param2;
    d.param3 = s.param3;
    d.param4 = s.param4;
}

template <class S, class D>
void copyTriggerDest(const S& s, D& d)
{
    d.pointType = s.pointType;
    d.pointId = s.pointId;
    d.flag1 = s.flag1;
    d.param1 = s.param1;
    d.val = s.val;
    d.param2 = s.param2;
    d.text1 = s.text1;
}

template <class S, class D>
void copyTrigger(const S& s, D& d)
{
    d.id = s.id;
    d.text1 = s.text1;
    d.text2 = s.text2;
    d.flag1 = s.flag1;
    d.param1 = s.param1;
    d.param2 = s.param2;
    d.text3 = s.text3;
    d.flag2 = s.flag2;
    d.param3 = s.param3;
    d.param4 = s.param4;
    rebuild(s.dests, d.dests);
}

// The contract's `text1` has no library namesake and is not touched.
template <class S, class D>
void copyProgVar(const S& s, D& d)
{
    d.pointType = s.pointType;
    d.pointId = s.pointId;
    d.text2 = s.text2;
    d.text3 = s.text3;
    d.param1 = s.param1;
    d.flag2 = s.flag2;
    d.flag1 = s.flag1;
}

// The contract's `text3` has no library namesake and is not touched.
template <class S, class D>
void copyProgCalc(const S& s, D& d)
{
    d.text1 = s.text1;
    d.text2 = s.text2;
    d.flag1 = s.flag1;
    d.flag2 = s.flag2;
    d.param1 = s.param1;
    convertList(s.vars, d.vars);
}

template <class S, class D>
void copyProgCtrl(const S& s, D& d)
{
    d.pointType = s.pointType;
    d.pointId = s.pointId;
    d.text1 = s.text1;
    d.flag1 = s.flag1;
    d.flag2 = s.flag2;
    d.flag3 = s.flag3;
    d.flag4 = s.flag4;
    d.param1 = s.param1;
    d.param2 = s.param2;
    d.val = s.val;
    d.param3 = s.param3;
    d.param4 = s.param4;
    d.text2 = s.text2;
}

template <class S, class D>
void copyProgIf(const S& s, D& d)
{
    d.id = s.id;
    d.param1 = s.param1;
    d.text1 = s.text1;
    d.text2 = s.text2;
    d.param2 = s.param2;
    d.text3 = s.text3;
    conv(s.calc, d.calc);
    d.flag1 = s.flag1;
    d.flag2 = s.flag2;
    d.period = s.period;
    d.param4 = s.param4;
    d.ids1 = s.ids1;
    convertList(s.calcs1, d.calcs1);
    convertList(s.ctrls1, d.ctrls1);
    d.param3 = s.param3;
    d.param6 = s.param6;
    d.ids2 = s.ids2;
    convertList(s.calcs2, d.calcs2);
    convertList(s.ctrls2, d.ctrls2);
    d.param5 = s.param5;
}

// `param2` does not travel.
template <class S, class D>
void copyUser(const S& s, D& d)
{
    d.id = s.id;
    d.param1 = s.param1;
    d.param3 = s.param3;
    d.name = s.name;
    d.password = s.password;
    d.text1 = s.text1;
}

template <class S, class D>
void copyPropertyModel(const S& s, D& d)
{
    d.id = s.id;
    d.param1 = s.param1;
    d.type = s.type;
    d.text1 = s.text1;
    d.text2 = s.text2;
}

template <class S, class D>
void copyObjectHead(const S& s, D& d)
{
    d.id = s.id;
    d.param1 = s.param1;
    d.param2 = s.param2;
    d.text1 = s.text1;
    d.text2 = s.text2;
}

template <class S, class D>
void copyObjectData(const S& s, D& d)
{
    d.id = s.id;
    d.param1 = s.param1;
    d.param2 = s.param2;
    d.param3 = s.param3;
    d.text1 = s.text1;
    d.text2 = s.text2;
    d.text3 = s.text3;
    conv(s.props, d.props);
}

// The members of a property other than its value.
template <class S, class D>
void copyPropertyHead(const S& s, D& d)
{
    d.id = s.id;
    d.param1 = s.param1;
    d.format = s.format;
    d.valText = s.valText;
}

// ---- property values in the C locale ------------------------------------------

// The C locale for this thread while it lives, so that "%f" and strtod use
// a point as decimal mark whatever locale the application has set.
class CLocaleScope {
public:
    CLocaleScope() : old_(cLocale() != (locale_t)0 ? uselocale(cLocale()) : (locale_t)0) {}
    ~CLocaleScope()
    {
        if (old_ != (locale_t)0) {
            uselocale(old_);
        }
    }
    CLocaleScope(const CLocaleScope&) = delete;
    CLocaleScope& operator=(const CLocaleScope&) = delete;

    static locale_t cLocale()
    {
        static const locale_t c = newlocale(LC_ALL_MASK, "C", (locale_t)0);
        return c;
    }

private:
    locale_t old_;
};

std::string formatInt(int32_t v)
{
    char buf[16];
    int n = std::snprintf(buf, sizeof buf, "%d", static_cast<int>(v));
    return std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
}

// "%f" of any double: up to 309 digits before the point, sign, point and six
// decimals; the buffer is sized for the longest.
std::string formatFixed(double v)
{
    char buf[400];
    int n;
    {
        CLocaleScope c;
        n = std::snprintf(buf, sizeof buf, "%f", v);
    }
    if (n < 0) {
        return std::string();
    }
    return std::string(buf, static_cast<size_t>(n) < sizeof buf ? static_cast<size_t>(n) : sizeof buf - 1);
}

// In the manner of strtol, keeping the low 32 bits of the number read.
int32_t parseInt(const std::string& text)
{
    CLocaleScope c;
    const long long v = std::strtoll(text.c_str(), nullptr, 10);
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<unsigned long long>(v)));
}

double parseDouble(const std::string& text)
{
    CLocaleScope c;
    return std::strtod(text.c_str(), nullptr);
}

// Narrowing with the result strtof would give, without an out-of-range
// conversion: what rounds beyond the largest float becomes an infinity, what
// rounds to it stays the largest float; NaN stays NaN.
float toFloat(double d)
{
    static const double kOverflow = std::ldexp(1.0, 128) - std::ldexp(1.0, 103);  // FLT_MAX + half an ulp
    const double m = std::fabs(d);
    if (m >= kOverflow) {
        return std::signbit(d) ? -HUGE_VALF : HUGE_VALF;
    }
    if (m > static_cast<double>(FLT_MAX)) {
        return std::signbit(d) ? -FLT_MAX : FLT_MAX;
    }
    return static_cast<float>(d);
}

// A part of an ObjectModel's id text: blanks around it and a leading "+"
// allowed, otherwise all decimal digits, with a value from 1 to INT_MAX.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

bool parseId(const char* b, const char* e, int32_t& out)
{
    while (b != e && isBlank(*b)) {
        ++b;
    }
    while (e != b && isBlank(e[-1])) {
        --e;
    }
    if (b != e && *b == '+') {
        ++b;
    }
    if (b == e) {
        return false;
    }
    int64_t v = 0;
    for (const char* p = b; p != e; ++p) {
        if (*p < '0' || *p > '9') {
            return false;
        }
        v = v * 10 + (*p - '0');
        if (v > INT32_MAX) {
            return false;
        }
    }
    if (v < 1) {
        return false;
    }
    out = static_cast<int32_t>(v);
    return true;
}

}  // namespace

// ---- point identities and definitions -------------------------------------------

void ice2rdb(const iqndb::PointInfo& src, PointInfo& dst) { copyPointInfo(src, dst); }
void rdb2ice(const PointInfo& src, iqndb::PointInfo& dst) { copyPointInfo(src, dst); }
void ice2rdb(const iqndb::FloatPoint& src, FloatPoint& dst) { copyFloatPoint(src, dst); }
void rdb2ice(const FloatPoint& src, iqndb::FloatPoint& dst) { copyFloatPoint(src, dst); }
void ice2rdb(const iqndb::BoolPoint& src, BoolPoint& dst) { copyBoolPoint(src, dst); }
void rdb2ice(const BoolPoint& src, iqndb::BoolPoint& dst) { copyBoolPoint(src, dst); }
void ice2rdb(const iqndb::IntPoint& src, IntPoint& dst) { copyIntPoint(src, dst); }
void rdb2ice(const IntPoint& src, iqndb::IntPoint& dst) { copyIntPoint(src, dst); }
void ice2rdb(const iqndb::BlobPoint& src, BlobPoint& dst) { copyBlobPoint(src, dst); }
void rdb2ice(const BlobPoint& src, iqndb::BlobPoint& dst) { copyBlobPoint(src, dst); }
void ice2rdb(const iqndb::CalcVar& src, CalcVar& dst) { copyCalcVar(src, dst); }
void rdb2ice(const CalcVar& src, iqndb::CalcVar& dst) { copyCalcVar(src, dst); }
void ice2rdb(const iqndb::CalcPoint& src, CalcPoint& dst) { copyCalcPoint(src, dst); }
void rdb2ice(const CalcPoint& src, iqndb::CalcPoint& dst) { copyCalcPoint(src, dst); }

// The library holds the term's two numbers as bytes: the low byte of the
// server's int, widened with zeros on the way back.
void ice2rdb(const iqndb::PointValueTerm& src, PointValueTerm& dst)
{
    dst.text1 = src.text1;
    dst.param1 = static_cast<uint8_t>(static_cast<uint32_t>(src.param1));
    dst.param2 = static_cast<uint8_t>(static_cast<uint32_t>(src.param2));
    dst.flag1 = src.flag1;
    dst.text2 = src.text2;
}

void rdb2ice(const PointValueTerm& src, iqndb::PointValueTerm& dst)
{
    dst.text1 = src.text1;
    dst.param1 = src.param1;
    dst.param2 = src.param2;
    dst.flag1 = src.flag1;
    dst.text2 = src.text2;
}

void ice2rdb(const iqndb::PointType& src, PointType& dst) { copyPointType(src, dst); }
void rdb2ice(const PointType& src, iqndb::PointType& dst) { copyPointType(src, dst); }

// ---- events and triggers -----------------------------------------------------------

void ice2rdb(const iqndb::EventInfo& src, EventInfo& dst) { copyEventInfo(src, dst); }
void rdb2ice(const EventInfo& src, iqndb::EventInfo& dst) { copyEventInfo(src, dst); }
void ice2rdb(const iqndb::EventState& src, EventState& dst) { copyEventState(src, dst); }
void rdb2ice(const EventState& src, iqndb::EventState& dst) { copyEventState(src, dst); }
void ice2rdb(const iqndb::TriggerDest& src, TriggerDest& dst) { copyTriggerDest(src, dst); }
void rdb2ice(const TriggerDest& src, iqndb::TriggerDest& dst) { copyTriggerDest(src, dst); }
void ice2rdb(const iqndb::Trigger& src, Trigger& dst) { copyTrigger(src, dst); }
void rdb2ice(const Trigger& src, iqndb::Trigger& dst) { copyTrigger(src, dst); }

// ---- programs ----------------------------------------------------------------------

void ice2rdb(const iqndb::ProgVar& src, ProgVar& dst) { copyProgVar(src, dst); }
void rdb2ice(const ProgVar& src, iqndb::ProgVar& dst) { copyProgVar(src, dst); }
void ice2rdb(const iqndb::ProgCalc& src, ProgCalc& dst) { copyProgCalc(src, dst); }
void rdb2ice(const ProgCalc& src, iqndb::ProgCalc& dst) { copyProgCalc(src, dst); }
void ice2rdb(const iqndb::ProgCtrl& src, ProgCtrl& dst) { copyProgCtrl(src, dst); }
void rdb2ice(const ProgCtrl& src, iqndb::ProgCtrl& dst) { copyProgCtrl(src, dst); }
void ice2rdb(const iqndb::ProgIf& src, ProgIf& dst) { copyProgIf(src, dst); }
void rdb2ice(const ProgIf& src, iqndb::ProgIf& dst) { copyProgIf(src, dst); }

// ---- users and models ----------------------------------------------------------------

void ice2rdb(const iqndb::User& src, User& dst)
{
    copyUser(src, dst);
    CEncrypt::ascii2str(dst.name);
    CEncrypt::ascii2str(dst.password);
}

void rdb2ice(const User& src, iqndb::User& dst)
{
    copyUser(src, dst);
    CEncrypt::str2ascii(dst.name);
    CEncrypt::str2ascii(dst.password);
}

void ice2rdb(const iqndb::PropertyModel& src, PropertyModel& dst) { copyPropertyModel(src, dst); }
void rdb2ice(const PropertyModel& src, iqndb::PropertyModel& dst) { copyPropertyModel(src, dst); }

// Only the value member of the kind is written; the others keep theirs.
void ice2rdb(const iqndb::PropertyData& src, PropertyData& dst)
{
    copyPropertyHead(src, dst);
    dst.val.type = src.type;
    switch (src.type) {
    case 0:
        dst.val.intVal = parseInt(src.val);
        break;
    case 5:
        dst.val.floatVal = toFloat(parseDouble(src.val));
        break;
    case 6:
        dst.val.doubleVal = parseDouble(src.val);
        break;
    case 10:
        dst.val.strVal = src.val;
        break;
    default:
        dst.val.strVal.clear();
        break;
    }
}

void rdb2ice(const PropertyData& src, iqndb::PropertyData& dst)
{
    copyPropertyHead(src, dst);
    dst.type = src.val.type;
    switch (src.val.type) {
    case 0:
    case 101:
        dst.val = formatInt(src.val.intVal);
        break;
    case 5:
        dst.val = formatFixed(static_cast<double>(src.val.floatVal));
        break;
    case 6:
        dst.val = formatFixed(src.val.doubleVal);
        break;
    case 10:
        dst.val = src.val.strVal;
        break;
    default:
        dst.val.clear();
        break;
    }
}

void ice2rdb(const iqndb::PropertyDatas& src, std::vector<PropertyData>& dst) { convertList(src, dst); }
void rdb2ice(const std::vector<PropertyData>& src, iqndb::PropertyDatas& dst) { convertList(src, dst); }

void ice2rdb(const iqndb::ObjectModel& src, ObjectModel& dst)
{
    copyObjectHead(src, dst);
    dst.ids.clear();
    const char* p = src.ids.c_str();  // up to the first zero byte
    for (;;) {
        const char* e = p;
        while (*e != '\0' && *e != ',') {
            ++e;
        }
        int32_t id;
        if (parseId(p, e, id)) {
            dst.ids.push_back(id);
        }
        if (*e == '\0') {
            break;
        }
        p = e + 1;
    }
}

void rdb2ice(const ObjectModel& src, iqndb::ObjectModel& dst)
{
    copyObjectHead(src, dst);
    std::string text;
    for (size_t i = 0; i < src.ids.size(); ++i) {
        if (i > 0) {
            text += ',';
        }
        text += formatInt(src.ids[i]);
    }
    dst.ids.swap(text);
}

void ice2rdb(const iqndb::ObjectData& src, ObjectData& dst) { copyObjectData(src, dst); }
void rdb2ice(const ObjectData& src, iqndb::ObjectData& dst) { copyObjectData(src, dst); }

// ---- text lists for Qt applications ----------------------------------------------------

void ice2qt(const std::vector<std::string>& from, std::vector<QString>& to)
{
    to.resize(from.size());
    for (size_t i = 0; i < from.size(); ++i) {
        to[i] = QString::fromUtf8(from[i].c_str());
    }
}

void qt2ice(const std::vector<QString>& from, std::vector<std::string>& to)
{
    to.resize(from.size());
    for (size_t i = 0; i < from.size(); ++i) {
        const QByteArray b = from[i].toUtf8();
        to[i].assign(b.constData(), static_cast<size_t>(b.size()));
    }
}

}  // namespace qndb
