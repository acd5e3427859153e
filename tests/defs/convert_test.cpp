// Converters of point definitions, point types, calculated points, events,
// triggers, programs, users and models; text lists for Qt; CEncrypt.
// User names, passwords and scrambled texts are compared with EXPECT_TRUE,
// so that no failure message prints one.
#include <gtest/gtest.h>

#include <QString>

#include <cfloat>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <locale.h>
#include <random>
#include <string>
#include <unistd.h>

#include "encrypt.h"
#include "commaLocale.h"
#include "iceRecords.h"
#include "irdb.h"

using qndbtest::encoded;

namespace {

// ---- filling every member with a value of its own ------------------------------------

// Member k gets a value that differs from every other member's (bytes too,
// for the few dozen members a record has).
template <class T>
void setv(T& m, int k)
{
    // Each string holds its number plus one byte above 127, so a conversion that drops or mangles
    // such bytes fails the comparison.
    if constexpr (std::is_same<T, std::string>::value) {
        m = "m" + std::to_string(k) + "\xE4";
    } else if constexpr (std::is_floating_point<T>::value) {
        // The added 0.25 is exact in float and double, so EXPECT_EQ can compare these exactly; k =
        // 3 gives 3.25.
        m = static_cast<T>(k) + static_cast<T>(0.25);
    } else {
        // k = 1 gives 10. For a byte member, the cast keeps the value mod 256, so values stay
        // apart only while k * 7 + 3 is below 256 (k up to 36).
        m = static_cast<T>(k * 7 + 3);
    }
}

// Member lists by name, shared by the contract structure and the library
// record (nested sequences are handled by each case).
#define POINT_INFO(M) M(id) M(tag) M(text1) M(param1) M(param2)
// The order of names fixes which number each member gets. A member added to a record is filled and
// compared only once it is listed here.
#define FLOAT_POINT(M)                                                                                             \
    M(id) M(tag) M(param1) M(text1) M(text2) M(text3) M(param2) M(param3) M(param4) M(text4) M(flag1) M(deviation) \
    M(flag2) M(param5) M(param6) M(val0) M(param7) M(val1) M(val2) M(val3) M(val4) M(val5) M(val6) M(val7) M(val8)
#define BOOL_POINT(M)                                                                                     \
    M(id) M(tag) M(param1) M(text1) M(text2) M(param2) M(param3) M(param4) M(text4) M(flag1) M(flag2) \
    M(param5) M(param6) M(val0)
#define INT_POINT(M)                                                                                                \
    M(id) M(tag) M(param1) M(text1) M(text2) M(text3) M(param2) M(param3) M(flag3) M(param4) M(text4) M(flag1)   \
    M(flag2) M(param5) M(param6) M(val0) M(param7) M(val1) M(val2) M(val3) M(val4) M(val5) M(val6) M(val7) M(val8)
#define BLOB_POINT(M)                                                                                              \
    M(id) M(tag) M(param1) M(text1) M(text2) M(text3) M(param2) M(param3) M(param4) M(text4) M(flag1) M(flag2) \
    M(param5) M(param6)
#define CALC_VAR(M) M(pointType) M(pointId) M(text1) M(text2) M(param1) M(flag1)
#define CALC_POINT(M) M(id) M(tag) M(param1) M(text1) M(text2) M(text3) M(period) M(flag4) M(param8)
#define POINT_TYPE(M) M(id) M(text1)
#define EVENT_INFO(M)                                                                                              \
    M(param1) M(param2) M(param3) M(param4) M(flag1) M(text1) M(flag2) M(param5) M(dparam1) M(param6) M(param7) \
    M(param8) M(text2) M(flag3) M(param9) M(param10) M(param11) M(param12) M(param13)
#define EVENT_STATE(M) M(param1) M(flag1) M(param2) M(param3) M(param4)
#define TRIGGER_DEST(M) M(pointType) M(pointId) M(flag1) M(param1) M(val) M(param2) M(text1)
#define TRIGGER(M) M(id) M(text1) M(text2) M(flag1) M(param1) M(param2) M(text3) M(flag2) M(param3) M(param4)
#define PROG_VAR(M) M(pointType) M(pointId) M(text2) M(text3) M(param1) M(flag2) M(flag1)
#define PROG_CALC(M) M(text1) M(text2) M(flag1) M(flag2) M(param1)
#define PROG_CTRL(M)                                                                                             \
    M(pointType) M(pointId) M(text1) M(flag1) M(flag2) M(flag3) M(flag4) M(param1) M(param2) M(val) M(param3) \
    M(param4) M(text2)
#define PROG_IF(M)                                                                                                 \
    M(id) M(param1) M(text1) M(text2) M(param2) M(text3) M(flag1) M(flag2) M(period) M(param4) M(param3) M(param6) \
    M(param5)
#define PROPERTY_MODEL(M) M(id) M(param1) M(type) M(text1) M(text2)
#define OBJECT_MODEL(M) M(id) M(param1) M(param2) M(text1) M(text2)
#define OBJECT_DATA(M) M(id) M(param1) M(param2) M(param3) M(text1) M(text2) M(text3)

// This uses the r, base and k of the fill function that SHAPE expands, so each listed member gets
// base plus its position in the list.
#define SET_M(m) setv(r.m, base + k++);
// Streaming the member's name makes a failure say which member differs.
#define EQ_M(m) EXPECT_EQ(a.m, b.m) << #m;

// The comparison takes two types so that one side can be the contract record and the other the
// library record. Nested sequences are not in any list and are compared separately.
#define SHAPE(NAME, LIST)                          \
    template <class T>                             \
    void fill##NAME(T& r, int base)                \
    {                                              \
        int k = 0;                                 \
        LIST(SET_M)                                \
        (void)k;                                   \
    }                                              \
    template <class A, class B>                    \
    void same##NAME(const A& a, const B& b)        \
    {                                              \
        LIST(EQ_M)                                 \
    }

// Each line defines fillX(record, base) and sameX(a, b) for one member list.
SHAPE(PointInfo, POINT_INFO)
SHAPE(FloatPoint, FLOAT_POINT)
SHAPE(BoolPoint, BOOL_POINT)
SHAPE(IntPoint, INT_POINT)
SHAPE(BlobPoint, BLOB_POINT)
SHAPE(CalcVar, CALC_VAR)
SHAPE(CalcPoint, CALC_POINT)
SHAPE(PointType, POINT_TYPE)
SHAPE(EventInfo, EVENT_INFO)
SHAPE(EventState, EVENT_STATE)
SHAPE(TriggerDest, TRIGGER_DEST)
SHAPE(Trigger, TRIGGER)
SHAPE(ProgVar, PROG_VAR)
SHAPE(ProgCalc, PROG_CALC)
SHAPE(ProgCtrl, PROG_CTRL)
SHAPE(ProgIf, PROG_IF)
SHAPE(PropertyModel, PROPERTY_MODEL)
SHAPE(ObjectModel, OBJECT_MODEL)
SHAPE(ObjectData, OBJECT_DATA)

// ---- contract records with every member set --------------------------------------------

iqndb::CalcPoint iceCalcPoint(int base)
{
    // Value-initialising sets members that the C++ structure leaves uninitialised, so no
    // indeterminate value reaches the comparison of encodings.
    iqndb::CalcPoint c = iqndb::CalcPoint();
    fillCalcPoint(c, base);
    for (int i = 0; i < 3; ++i) {
        iqndb::CalcVar v = iqndb::CalcVar();
        // With base 1, the point's own members take 1 to 9 and its three variables take 21 to 26,
        // 31 to 36 and 41 to 46, so no two numbers clash.
        fillCalcVar(v, base + 20 + i * 10);
        c.vars.push_back(v);
    }
    return c;
}

iqndb::PointValueTerm iceTerm(int base)
{
    iqndb::PointValueTerm t = iqndb::PointValueTerm();
    t.text1 = "t" + std::to_string(base);
    // Both params are kept below 256 so that they survive the conversion unchanged. Base 255 gives
    // param1 255 and param2 0.
    t.param1 = base % 256;
    t.param2 = (base + 1) % 256;
    t.flag1 = static_cast<Ice::Byte>(base + 2);
    t.text2 = "u" + std::to_string(base);
    return t;
}

iqndb::PointType icePointType(int base)
{
    iqndb::PointType p = iqndb::PointType();
    fillPointType(p, base);
    // The bases 200, 17 and 255 put the largest byte value and a wrap to 0 into the terms.
    p.terms = {iceTerm(200), iceTerm(17), iceTerm(255)};
    return p;
}

iqndb::Trigger iceTrigger(int base)
{
    iqndb::Trigger t = iqndb::Trigger();
    fillTrigger(t, base);
    for (int i = 0; i < 2; ++i) {
        iqndb::TriggerDest d = iqndb::TriggerDest();
        // With base 1, the destinations take bases 21 and 31, apart from the trigger's own 1 to
        // 10.
        fillTriggerDest(d, base + 20 + i * 10);
        t.dests.push_back(d);
    }
    return t;
}

// The contract's ProgVar `text1` and ProgCalc `text3` do not travel: left
// empty here so that a round trip gives the record back whole.
iqndb::ProgCalc iceProgCalc(int base, int nVars)
{
    iqndb::ProgCalc c = iqndb::ProgCalc();
    fillProgCalc(c, base);
    for (int i = 0; i < nVars; ++i) {
        iqndb::ProgVar v = iqndb::ProgVar();
        // The calc's own members take base to base + 4 and each variable starts 10 further on, so
        // the numbers do not overlap.
        fillProgVar(v, base + 10 + i * 10);
        c.vars.push_back(v);
    }
    return c;
}

iqndb::ProgCtrl iceProgCtrl(int base)
{
    iqndb::ProgCtrl c = iqndb::ProgCtrl();
    fillProgCtrl(c, base);
    return c;
}

iqndb::ProgIf iceProgIf(int base)
{
    iqndb::ProgIf p = iqndb::ProgIf();
    fillProgIf(p, base);
    // Nested records use bases of 100 and above, apart from the ProgIf's own small numbers. calcs1
    // includes a calc with no variables, so an empty nested sequence is also converted.
    p.calc = iceProgCalc(100, 2);
    // The negative id checks that signed ids keep their sign.
    p.ids1 = {5, -6, 7};
    p.calcs1 = {iceProgCalc(200, 1), iceProgCalc(300, 0)};
    p.ctrls1 = {iceProgCtrl(400)};
    p.ids2 = {9};
    p.calcs2 = {iceProgCalc(500, 3)};
    p.ctrls2 = {iceProgCtrl(600), iceProgCtrl(700)};
    return p;
}

iqndb::PropertyData iceProp(int id, int type, const std::string& val)
{
    iqndb::PropertyData d = iqndb::PropertyData();
    d.id = id;
    d.param1 = id + 1;
    d.format = "f" + std::to_string(id);
    d.type = static_cast<Ice::Byte>(type);
    d.val = val;
    d.valText = "v" + std::to_string(id);
    return d;
}

iqndb::ObjectData iceObjectData(int base)
{
    iqndb::ObjectData o = iqndb::ObjectData();
    fillObjectData(o, base);
    // Each value text is written as rdb2ice writes it back (six decimals for kinds 5 and 6), so
    // the round trip gives identical texts; 1.5 comes back as "1.500000".
    o.props = {iceProp(1, 0, "-7"), iceProp(2, 5, "1.500000"), iceProp(3, 6, "-2.250000"), iceProp(4, 10, "a,b")};
    return o;
}

// Contract -> library (checked by name) -> contract (equal to the start) ->
// library again (equal to the first).
template <class C, class Rec>
void roundTrip(const C& a, const std::function<void(const C&, const Rec&)>& names)
{
    // names compares the contract record with the library record member by member, after each
    // conversion into the library.
    Rec r;
    qndb::ice2rdb(a, r);
    names(a, r);
    // b starts value-initialised, so any member rdb2ice does not write stays zero and shows up in
    // the comparison of encodings.
    C b = C();
    qndb::rdb2ice(r, b);
    // Compared without printing: a user's encoding holds its name and password.
    EXPECT_TRUE(encoded(a) == encoded(b)) << "the contract record came back different";
    Rec r2;
    // A second pass from the returned contract record must give the same library values again.
    qndb::ice2rdb(b, r2);
    names(b, r2);
}

template <class A, class B, class F>
void sameList(const A& a, const B& b, F same)
{
    // ASSERT returns from sameList on a size mismatch, so the loop never indexes past the shorter
    // list.
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        same(a[i], b[i]);
    }
}

// name labels the failures of run through SCOPED_TRACE in the loop at the end of the test.
struct Case {
    const char* name;
    std::function<void()> run;
};

}  // namespace

TEST(DefsConvert, RoundTripsOfEveryPair)
{
    const Case cases[] = {
        {"PointInfo",
         [] {
             iqndb::PointInfo a = iqndb::PointInfo();
             fillPointInfo(a, 1);
             // The template arguments are explicit because a lambda cannot be deduced as the
             // std::function parameter.
             roundTrip<iqndb::PointInfo, qndb::PointInfo>(a, [](auto& s, auto& r) { samePointInfo(s, r); });
         }},
        {"FloatPoint",
         [] {
             iqndb::FloatPoint a = iqndb::FloatPoint();
             fillFloatPoint(a, 1);
             roundTrip<iqndb::FloatPoint, qndb::FloatPoint>(a, [](auto& s, auto& r) { sameFloatPoint(s, r); });
         }},
        {"BoolPoint",
         [] {
             iqndb::BoolPoint a = iqndb::BoolPoint();
             fillBoolPoint(a, 1);
             roundTrip<iqndb::BoolPoint, qndb::BoolPoint>(a, [](auto& s, auto& r) { sameBoolPoint(s, r); });
         }},
        {"IntPoint",
         [] {
             iqndb::IntPoint a = iqndb::IntPoint();
             fillIntPoint(a, 1);
             roundTrip<iqndb::IntPoint, qndb::IntPoint>(a, [](auto& s, auto& r) { sameIntPoint(s, r); });
         }},
        {"BlobPoint",
         [] {
             iqndb::BlobPoint a = iqndb::BlobPoint();
             fillBlobPoint(a, 1);
             roundTrip<iqndb::BlobPoint, qndb::BlobPoint>(a, [](auto& s, auto& r) { sameBlobPoint(s, r); });
         }},
        {"CalcVar",
         [] {
             iqndb::CalcVar a = iqndb::CalcVar();
             fillCalcVar(a, 1);
             roundTrip<iqndb::CalcVar, qndb::CalcVar>(a, [](auto& s, auto& r) { sameCalcVar(s, r); });
         }},
        {"CalcPoint",
         [] {
             roundTrip<iqndb::CalcPoint, qndb::CalcPoint>(iceCalcPoint(1), [](auto& s, auto& r) {
                 sameCalcPoint(s, r);
                 // The SHAPE lists leave out sequences, so each nested list is compared here
                 // element by element.
                 sameList(s.vars, r.vars, [](auto& x, auto& y) { sameCalcVar(x, y); });
             });
         }},
        {"PointType",
         [] {
             roundTrip<iqndb::PointType, qndb::PointType>(icePointType(1), [](auto& s, auto& r) {
                 samePointType(s, r);
                 sameList(s.terms, r.terms, [](auto& x, auto& y) {
                     // Terms have no SHAPE list, so their five members are compared one by one.
                     EXPECT_EQ(x.text1, y.text1);
                     EXPECT_EQ(x.param1, y.param1);
                     EXPECT_EQ(x.param2, y.param2);
                     EXPECT_EQ(x.flag1, y.flag1);
                     EXPECT_EQ(x.text2, y.text2);
                 });
             });
         }},
        {"EventInfo",
         [] {
             iqndb::EventInfo a = iqndb::EventInfo();
             fillEventInfo(a, 1);
             roundTrip<iqndb::EventInfo, qndb::EventInfo>(a, [](auto& s, auto& r) { sameEventInfo(s, r); });
         }},
        {"EventState",
         [] {
             iqndb::EventState a = iqndb::EventState();
             fillEventState(a, 1);
             roundTrip<iqndb::EventState, qndb::EventState>(a, [](auto& s, auto& r) { sameEventState(s, r); });
         }},
        {"TriggerDest",
         [] {
             iqndb::TriggerDest a = iqndb::TriggerDest();
             fillTriggerDest(a, 1);
             roundTrip<iqndb::TriggerDest, qndb::TriggerDest>(a, [](auto& s, auto& r) { sameTriggerDest(s, r); });
         }},
        {"Trigger",
         [] {
             roundTrip<iqndb::Trigger, qndb::Trigger>(iceTrigger(1), [](auto& s, auto& r) {
                 sameTrigger(s, r);
                 sameList(s.dests, r.dests, [](auto& x, auto& y) { sameTriggerDest(x, y); });
             });
         }},
        {"ProgVar",
         [] {
             iqndb::ProgVar a = iqndb::ProgVar();
             fillProgVar(a, 1);
             roundTrip<iqndb::ProgVar, qndb::ProgVar>(a, [](auto& s, auto& r) { sameProgVar(s, r); });
         }},
        {"ProgCalc",
         [] {
             roundTrip<iqndb::ProgCalc, qndb::ProgCalc>(iceProgCalc(1, 2), [](auto& s, auto& r) {
                 sameProgCalc(s, r);
                 sameList(s.vars, r.vars, [](auto& x, auto& y) { sameProgVar(x, y); });
             });
         }},
        {"ProgCtrl",
         [] {
             roundTrip<iqndb::ProgCtrl, qndb::ProgCtrl>(iceProgCtrl(1), [](auto& s, auto& r) { sameProgCtrl(s, r); });
         }},
        {"ProgIf",
         [] {
             roundTrip<iqndb::ProgIf, qndb::ProgIf>(iceProgIf(1), [](auto& s, auto& r) {
                 sameProgIf(s, r);
                 // One lambda compares a calc and its variables, for the single calc and for both
                 // calc lists.
                 auto calc = [](auto& x, auto& y) {
                     sameProgCalc(x, y);
                     sameList(x.vars, y.vars, [](auto& v, auto& w) { sameProgVar(v, w); });
                 };
                 calc(s.calc, r.calc);
                 EXPECT_EQ(s.ids1, r.ids1);
                 EXPECT_EQ(s.ids2, r.ids2);
                 sameList(s.calcs1, r.calcs1, calc);
                 sameList(s.calcs2, r.calcs2, calc);
                 sameList(s.ctrls1, r.ctrls1, [](auto& x, auto& y) { sameProgCtrl(x, y); });
                 sameList(s.ctrls2, r.ctrls2, [](auto& x, auto& y) { sameProgCtrl(x, y); });
             });
         }},
        {"User",
         [] {
             // The record starts on the library side because name and password travel scrambled. a
             // gets them scrambled from rdb2ice, and the library record is checked against u's
             // plain texts.
             qndb::User u;
             u.id = 4;
             u.param1 = 5;
             u.param3 = 6;
             // The explicit length keeps the zero byte and the 0xFF byte inside the name.
             u.name = std::string("op\0\xff", 4);
             u.password = "s3cret";
             u.text1 = "shift";
             iqndb::User a = iqndb::User();
             qndb::rdb2ice(u, a);
             roundTrip<iqndb::User, qndb::User>(a, [&](auto& s, auto& r) {
                 EXPECT_EQ(s.id, r.id);
                 EXPECT_EQ(s.param1, r.param1);
                 EXPECT_EQ(s.param3, r.param3);
                 EXPECT_EQ(s.text1, r.text1);
                 // EXPECT_TRUE rather than EXPECT_EQ, so a failure does not print the name or
                 // password.
                 EXPECT_TRUE(r.name == u.name);
                 EXPECT_TRUE(r.password == u.password);
             });
         }},
        {"PropertyModel",
         [] {
             iqndb::PropertyModel a = iqndb::PropertyModel();
             fillPropertyModel(a, 1);
             roundTrip<iqndb::PropertyModel, qndb::PropertyModel>(a,
                                                                  [](auto& s, auto& r) { samePropertyModel(s, r); });
         }},
        {"PropertyData",
         [] {
             // Kind 6 makes the text a double: "0.125000" is read as exactly 0.125 and written
             // back as the same text.
             roundTrip<iqndb::PropertyData, qndb::PropertyData>(iceProp(9, 6, "0.125000"), [](auto& s, auto& r) {
                 EXPECT_EQ(s.id, r.id);
                 EXPECT_EQ(s.param1, r.param1);
                 EXPECT_EQ(s.format, r.format);
                 EXPECT_EQ(s.valText, r.valText);
                 // On the library side, the kind is stored inside val, not beside it.
                 EXPECT_EQ(s.type, r.val.type);
                 EXPECT_EQ(r.val.doubleVal, 0.125);
             });
         }},
        {"ObjectModel",
         [] {
             iqndb::ObjectModel a = iqndb::ObjectModel();
             fillObjectModel(a, 1);
             // The text becomes a list of ints. 2147483647, the largest int32, must survive as a
             // number.
             a.ids = "3,2147483647,1";
             roundTrip<iqndb::ObjectModel, qndb::ObjectModel>(a, [](auto& s, auto& r) {
                 sameObjectModel(s, r);
                 EXPECT_EQ(r.ids, (std::vector<int32_t>{3, 2147483647, 1}));
             });
         }},
        {"ObjectData",
         [] {
             roundTrip<iqndb::ObjectData, qndb::ObjectData>(iceObjectData(1), [](auto& s, auto& r) {
                 sameObjectData(s, r);
                 // ASSERT stops here if the count is wrong, so the indexing below stays in range.
                 ASSERT_EQ(r.props.size(), 4u);
                 EXPECT_EQ(r.props[0].val.intVal, -7);
                 EXPECT_EQ(r.props[1].val.floatVal, 1.5f);
                 EXPECT_EQ(r.props[2].val.doubleVal, -2.25);
                 EXPECT_EQ(r.props[3].val.strVal, "a,b");
             });
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.run();
    }
}

// ---- defaults on the wire ---------------------------------------------------------------

TEST(DefsConvert, NewFloatPointSendsItsOwnDeviation)
{
    qndb::FloatPoint f;
    iqndb::FloatPoint c = iqndb::FloatPoint();
    // This is the contract structure's own default, before the conversion.
    EXPECT_EQ(c.deviation, 0.02f);
    qndb::rdb2ice(f, c);
    // The contract default 0.02 is not kept: rdb2ice overwrites it with the default-constructed
    // library record's 0.05 and its flag1 of 1.
    EXPECT_EQ(c.deviation, 0.05f);
    EXPECT_EQ(c.flag1, 1);
}

TEST(DefsConvert, ProgIfPeriodDiffersBetweenSides)
{
    // The library ProgIf defaults period to 0 while the contract defaults it to 1000; CalcPoint
    // uses 1000 on both sides.
    EXPECT_EQ(qndb::ProgIf().period, 0);
    EXPECT_EQ(iqndb::ProgIf().period, 1000);
    EXPECT_EQ(qndb::CalcPoint().period, 1000);
    EXPECT_EQ(iqndb::CalcPoint().period, 1000);
    iqndb::ProgIf c = iqndb::ProgIf();
    qndb::rdb2ice(qndb::ProgIf(), c);
    // A new library ProgIf therefore goes on the wire with period 0, not the contract's 1000.
    EXPECT_EQ(c.period, 0);
}

// ---- members that do not travel ------------------------------------------------------------

TEST(DefsConvert, PointInfoTypeIsNeitherReadNorWritten)
{
    qndb::PointInfo r;
    // type is set on the library side only; ice2rdb must leave it at 3 while still writing id.
    r.type = 3;
    iqndb::PointInfo c = iqndb::PointInfo();
    c.id = 8;
    qndb::ice2rdb(c, r);
    EXPECT_EQ(r.type, 3);
    EXPECT_EQ(r.id, 8);
}

TEST(DefsConvert, PointValueTermKeepsTheLowByte)
{
    iqndb::PointValueTerm c = iqndb::PointValueTerm();
    // 300 keeps its low byte, 300 - 256 = 44, and -1 becomes 255.
    c.param1 = 300;
    c.param2 = -1;
    qndb::PointValueTerm r;
    qndb::ice2rdb(c, r);
    EXPECT_EQ(r.param1, 44);
    EXPECT_EQ(r.param2, 255);
    iqndb::PointValueTerm back = iqndb::PointValueTerm();
    qndb::rdb2ice(r, back);
    EXPECT_EQ(back.param1, 44);
    EXPECT_EQ(back.param2, 255);
}

TEST(DefsConvert, ProgTextsWithoutLibraryPlaceAreNotTouched)
{
    qndb::ProgCalc lib;
    // The library has two variables and the contract one, so the contract list grows to two and
    // only its existing element keeps its text1.
    lib.vars.resize(2);
    lib.vars[1].text2 = "b";
    iqndb::ProgCalc c = iqndb::ProgCalc();
    c.text3 = "kept";
    c.vars.resize(1);
    c.vars[0].text1 = "kept too";
    qndb::rdb2ice(lib, c);
    EXPECT_EQ(c.text3, "kept");
    ASSERT_EQ(c.vars.size(), 2u);
    EXPECT_EQ(c.vars[0].text1, "kept too");
    // The new element's text1 is empty because the library has nothing to put there.
    EXPECT_EQ(c.vars[1].text1, "");
    EXPECT_EQ(c.vars[1].text2, "b");
}

TEST(DefsConvert, UserParam2DoesNotTravel)
{
    qndb::User u;
    // The library value 5 must not reach the contract, which keeps its value-initialised 0.
    u.param2 = 5;
    iqndb::User c = iqndb::User();
    qndb::rdb2ice(u, c);
    EXPECT_EQ(c.param2, 0);
    c.param2 = 9;
    qndb::User back;
    // The contract's 9 must not reach the library, which keeps 4.
    back.param2 = 4;
    qndb::ice2rdb(c, back);
    EXPECT_EQ(back.param2, 4);
}

TEST(DefsConvert, UserNameAndPasswordTravelScrambled)
{
    qndb::User u;
    u.name = "admin";
    u.password = "pw";
    iqndb::User c = iqndb::User();
    qndb::rdb2ice(u, c);
    // The expected texts are scrambled with the table installed now, the same one rdb2ice uses.
    std::string n = "admin", p = "pw";
    CEncrypt::str2ascii(n);
    CEncrypt::str2ascii(p);
    EXPECT_TRUE(c.name == n);
    EXPECT_TRUE(c.password == p);
    // This checks that scrambling changed the text, not just copied it.
    EXPECT_TRUE(c.name != "admin");
}

TEST(DefsConvert, ObjectDataParam4And5StayInTheLibrary)
{
    qndb::ObjectData o;
    o.param4 = 44;
    o.param5 = 55;
    iqndb::ObjectData c = iqndb::ObjectData();
    qndb::rdb2ice(o, c);
    qndb::ObjectData back;
    // param4 and param5 keep 1 and 2 because ice2rdb does not write them.
    back.param4 = 1;
    back.param5 = 2;
    qndb::ice2rdb(c, back);
    EXPECT_EQ(back.param4, 1);
    EXPECT_EQ(back.param5, 2);
}

// Every member of the contract's Trigger is written, also those the C++
// structure leaves uninitialised.
TEST(DefsConvert, TriggerWritesMembersWithoutContractDefault)
{
    // No value-initialisation here, so non-zero values are set to show that rdb2ice writes these
    // members (with the library's 0).
    iqndb::Trigger c;  // flag1, flag2 and param3 hold whatever was there
    c.flag1 = 77;
    c.flag2 = 78;
    c.param3 = 79;
    // Three stale destinations stand against one in the library.
    c.dests.resize(3);
    qndb::Trigger t;
    t.dests.resize(1);
    t.dests[0].val = 2.5;
    qndb::rdb2ice(t, c);
    EXPECT_EQ(c.flag1, 0);
    EXPECT_EQ(c.flag2, 0);
    EXPECT_EQ(c.param3, 0);
    ASSERT_EQ(c.dests.size(), 1u);  // rebuilt
    EXPECT_EQ(c.dests[0].val, 2.5);
}

// ---- sequences: rebuilt or resized --------------------------------------------------------

TEST(DefsConvert, RebuiltAndResizedSequencesEndWithTheSourceLength)
{
    qndb::CalcPoint cp;
    // Each target starts with a stale length, longer or shorter than the source, and must end with
    // the source's count: 3 vars, 3 terms, 4 properties, and 2 calcs, 2 controls and 3 ids for the
    // ProgIf.
    cp.vars.resize(5);
    qndb::ice2rdb(iceCalcPoint(1), cp);
    EXPECT_EQ(cp.vars.size(), 3u);

    qndb::PointType pt;
    pt.terms.resize(7);
    qndb::ice2rdb(icePointType(1), pt);
    EXPECT_EQ(pt.terms.size(), 3u);

    qndb::ObjectData od;
    od.props.resize(1);
    qndb::ice2rdb(iceObjectData(1), od);
    EXPECT_EQ(od.props.size(), 4u);

    qndb::ProgIf pif;
    pif.calcs1.resize(6);
    pif.ctrls2.resize(1);
    pif.ids1 = {1, 2, 3, 4};
    qndb::ice2rdb(iceProgIf(1), pif);
    EXPECT_EQ(pif.calcs1.size(), 2u);
    EXPECT_EQ(pif.ctrls2.size(), 2u);
    EXPECT_EQ(pif.ids1.size(), 3u);

    std::vector<qndb::PropertyData> props(3);
    // An empty source empties the target.
    qndb::ice2rdb(iqndb::PropertyDatas(), props);
    EXPECT_TRUE(props.empty());
}

// ---- property values -------------------------------------------------------------------------

TEST(DefsConvert, PropertyValueTextsByKind)
{
    struct Out {
        int kind;
        int intVal;
        float floatVal;
        double doubleVal;
        const char* strVal;
        const char* text;
    };
    // Kinds 0 and 101 print intVal, 5 and 6 print with "%f" (six decimals, so -1234.5678907 rounds
    // to -1234.567891), and 10 copies strVal. Kinds 11 and 7 give empty text although values are
    // set. Each case starts from "old", so the text is always overwritten.
    const Out outs[] = {
        {0, -7, 0, 0, "", "-7"},
        {101, 42, 0, 0, "", "42"},
        {5, 0, 1.5f, 0, "", "1.500000"},
        {6, 0, 0, -1234.5678907, "", "-1234.567891"},
        {10, 0, 0, 0, "a b\xE4", "a b\xE4"},
        {11, 1765000000, 0, 0, "", ""},
        {7, 3, 0, 0, "s", ""},
    };
    for (const Out& o : outs) {
        SCOPED_TRACE(o.kind);
        qndb::PropertyData d;
        d.val.type = static_cast<uint8_t>(o.kind);
        d.val.intVal = o.intVal;
        d.val.floatVal = o.floatVal;
        d.val.doubleVal = o.doubleVal;
        d.val.strVal = o.strVal;
        iqndb::PropertyData c = iqndb::PropertyData();
        c.val = "old";
        qndb::rdb2ice(d, c);
        EXPECT_EQ(c.type, o.kind);
        EXPECT_EQ(c.val, o.text);
    }
    // The longest "%f" text of a double comes whole.
    qndb::PropertyData big;
    // -DBL_MAX has 309 integer digits, so the "%f" text is 1 sign + 309 digits + 1 point + 6
    // decimals = 317 characters.
    big.val.type = 6;
    big.val.doubleVal = -DBL_MAX;
    iqndb::PropertyData bc = iqndb::PropertyData();
    qndb::rdb2ice(big, bc);
    EXPECT_EQ(bc.val.size(), 317u);
    EXPECT_EQ(bc.val.substr(0, 5), "-1797");
    EXPECT_EQ(bc.val.substr(bc.val.size() - 7), ".000000");

    // Each row is a kind, the text sent, and the four value members expected afterwards.
    struct In {
        int kind;
        const char* text;
        int intVal;
        float floatVal;
        double doubleVal;
        const char* strVal;
    };
    // The record starts with intVal 9, floatVal 9, doubleVal 9, strVal "old":
    // only the kind's member changes.
    const In ins[] = {
        {0, "12abc", 12, 9, 9, "old"},
        {0, "abc", 0, 9, 9, "old"},
        {0, "  -3", -3, 9, 9, "old"},
        {0, "4294967297", 1, 9, 9, "old"},  // low 32 bits
        {5, "1.5", 9, 1.5f, 9, "old"},
        {5, "1e300", 9, HUGE_VALF, 9, "old"},
        {5, "-1e300", 9, -HUGE_VALF, 9, "old"},
        {5, "3.4028235e38", 9, FLT_MAX, 9, "old"},  // rounds to the largest float
        {5, "3.41e38", 9, HUGE_VALF, 9, "old"},
        {5, "inf", 9, HUGE_VALF, 9, "old"},
        {6, "2.5e3", 9, 9, 2500.0, "old"},
        {6, "x", 9, 9, 0.0, "old"},
        {10, "text", 9, 9, 9, "text"},
        {11, "1765000000", 9, 9, 9, ""},
        {101, "5", 9, 9, 9, ""},
    };
    // Leading digits are read and the rest is dropped ("12abc" gives 12, "abc" 0, "  -3" -3).
    // 4294967297 is 2^32 + 1 and keeps 1. Float texts past FLT_MAX, or "inf", give HUGE_VALF,
    // while 3.4028235e38 rounds to FLT_MAX. Kinds 11 and 101 change no number but empty strVal.
    for (const In& i : ins) {
        SCOPED_TRACE(i.text);
        iqndb::PropertyData c = iqndb::PropertyData();
        c.type = static_cast<Ice::Byte>(i.kind);
        c.val = i.text;
        qndb::PropertyData d;
        d.val.intVal = 9;
        d.val.floatVal = 9;
        d.val.doubleVal = 9;
        d.val.strVal = "old";
        qndb::ice2rdb(c, d);
        // The kind arrives in val.type whatever the text holds.
        EXPECT_EQ(d.val.type, i.kind);
        EXPECT_EQ(d.val.intVal, i.intVal);
        EXPECT_EQ(d.val.floatVal, i.floatVal);
        EXPECT_EQ(d.val.doubleVal, i.doubleVal);
        EXPECT_EQ(d.val.strVal, i.strVal);
    }
}

TEST(DefsConvert, PropertyNumbersUseTheCLocaleWhateverTheProcessLocale)
{
    LeakScope noLeakCheck;
    std::string name, scratch;
    // commaLocale gives a locale name and may also give a scratch path, removed at the end; the
    // test is skipped when it returns false.
    if (!commaLocale(name, scratch)) {
        GTEST_SKIP() << "no locale with a decimal comma on this machine";
    }
    ASSERT_NE(std::setlocale(LC_ALL, name.c_str()), nullptr);
    char probe[16];
    // The probe confirms the process itself now prints a comma, so the point in the results below
    // comes from the conversion.
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    EXPECT_STREQ(probe, "1,5");  // the process really formats with a comma

    qndb::PropertyData d;
    d.val.type = 5;
    d.val.floatVal = 1.5f;
    iqndb::PropertyData c = iqndb::PropertyData();
    qndb::rdb2ice(d, c);
    // Output keeps a point and six decimals despite the comma locale.
    EXPECT_EQ(c.val, "1.500000");
    d.val.type = 6;
    d.val.doubleVal = -0.25;
    qndb::rdb2ice(d, c);
    EXPECT_EQ(c.val, "-0.250000");

    c.type = 6;
    c.val = "2.5";
    // Input with a point is read whole; "2.5" must not stop at the point.
    qndb::ice2rdb(c, d);
    EXPECT_EQ(d.val.doubleVal, 2.5);
    c.type = 5;
    c.val = "0.75";
    qndb::ice2rdb(c, d);
    EXPECT_EQ(d.val.floatVal, 0.75f);

    // This goes back to the C locale so later tests format with a point.
    std::setlocale(LC_ALL, "C");
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    EXPECT_STREQ(probe, "1.5");  // and the conversion left the locale as it was
    // This removes the scratch path only if commaLocale gave one.
    if (!scratch.empty()) {
        (void)std::system(("rm -rf " + scratch).c_str());
    }
}

// ---- object model ids ------------------------------------------------------------------------

TEST(DefsConvert, ObjectModelIdsAsText)
{
    struct Out {
        std::vector<int32_t> ids;
        const char* text;
    };
    // The ids are joined with commas and no spaces. An empty list gives an empty text, and the
    // int32 limits are printed in full.
    const Out outs[] = {
        {{3, 0, -2, 7}, "3,0,-2,7"},
        {{}, ""},
        {{INT32_MIN, INT32_MAX}, "-2147483648,2147483647"},
    };
    for (const Out& o : outs) {
        qndb::ObjectModel m;
        m.ids = o.ids;
        iqndb::ObjectModel c = iqndb::ObjectModel();
        // "old" must be replaced even by an empty text.
        c.ids = "old";
        qndb::rdb2ice(m, c);
        EXPECT_EQ(c.ids, o.text);
    }

    struct In {
        std::string text;
        std::vector<int32_t> ids;
    };
    // Each row is a text sent and the ids expected from it.
    const In ins[] = {
        {"3,,0,x,-2,7", {3, 7}},
        {"", {}},
        {"12abc,5", {5}},
        {"2147483647,2147483648,99999999999999999999", {2147483647}},
        {",1,", {1}},
        {" 4 ,+5,06,\t8\t,+,- 9,4 4", {4, 5, 6, 8}},
        {std::string("8,9\0,10", 7), {8, 9}},  // up to the first zero byte
    };
    // Following the table: a field is kept only if it is a whole number, optionally signed with
    // '+' and padded by spaces or tabs, from 1 up to 2147483647. "0", "-2", "12abc", "+", "- 9",
    // "4 4" and anything above int32 are dropped. "06" gives 6, and reading stops at a zero byte.
    for (const In& i : ins) {
        SCOPED_TRACE(i.text);
        iqndb::ObjectModel c = iqndb::ObjectModel();
        c.ids = i.text;
        qndb::ObjectModel m;
        // The old ids {100, 200} must be replaced, never appended to.
        m.ids = {100, 200};
        qndb::ice2rdb(c, m);
        EXPECT_EQ(m.ids, i.ids);
    }
}

// ---- text lists for Qt ------------------------------------------------------------------------

TEST(DefsConvert, QtTextLists)
{
    // The five stale entries are replaced by three. The third text stops at its zero byte, so the
    // QString holds "cut".
    std::vector<QString> q(5, QString("old"));
    qndb::ice2qt({"a", "\xC3\xA4x", std::string("cut\0here", 8)}, q);
    ASSERT_EQ(q.size(), 3u);
    EXPECT_EQ(q[0], QString("a"));
    EXPECT_EQ(q[1], QString::fromUtf8("\xC3\xA4x"));
    EXPECT_EQ(q[2], QString("cut"));

    std::vector<std::string> s(1, "old");
    // Each QString goes back as UTF-8 bytes, and a null QString gives an empty string.
    qndb::qt2ice({QString::fromUtf8("\xC3\xA4"), QString(), QString("b")}, s);
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(s[0], "\xC3\xA4");
    EXPECT_EQ(s[1], "");
    EXPECT_EQ(s[2], "b");
}

// ---- CEncrypt ---------------------------------------------------------------------------------

TEST(Encrypt, RoundTripsOfRandomTextsOverAllByteValues)
{
    // The fixed seed makes the random texts the same on every run.
    std::mt19937 rng(12345);
    std::string all;
    for (int b = 0; b < 256; ++b) {
        all += static_cast<char>(b);
    }
    std::vector<std::string> texts = {"", "a", all};
    for (int n = 0; n < 200; ++n) {
        // Lengths run from 0 to 96, with any byte value, zero included.
        std::string t(rng() % 97, '\0');
        for (char& c : t) {
            c = static_cast<char>(rng() & 0xFF);
        }
        texts.push_back(t);
    }
    for (const std::string& t : texts) {
        std::string s = t;
        CEncrypt::str2ascii(s);
        // Scrambling must keep the length, even with zero bytes inside.
        EXPECT_EQ(s.size(), t.size());
        CEncrypt::ascii2str(s);
        // EXPECT_TRUE, so the scrambled or plain texts are never printed.
        EXPECT_TRUE(s == t);
    }
    // The default table changes at least something.
    std::string s = all;
    CEncrypt::str2ascii(s);
    EXPECT_TRUE(s != all);
}

// Each test installs its own table and puts the default back.
class EncryptTable : public testing::Test {
protected:
    // The default table is put back so a table installed here does not scramble other tests'
    // texts.
    void TearDown() override { CEncrypt::setTable(CEncrypt::kDefaultTable); }
};

TEST_F(EncryptTable, ByteIUsesEntryIMod30)
{
    CEncrypt::Table t;
    for (int i = 0; i < CEncrypt::kTableSize; ++i) {
        // Entry i is i + 1, so a zero byte scrambles to its entry's number.
        t[i] = static_cast<uint8_t>(i + 1);  // entry 0 is 1, entry 29 is 30
    }
    CEncrypt::setTable(t);
    EXPECT_EQ(CEncrypt::table(), t);
    // 31 bytes is one more than the 30 entries, so byte 30 wraps to entry 0.
    std::string s(31, '\0');
    s[30] = '\xFF';
    CEncrypt::str2ascii(s);
    // Byte 0 is 0 + entry 0 = 1, and byte 29 is 0 + entry 29 = 30.
    EXPECT_EQ(static_cast<uint8_t>(s[0]), 1);
    EXPECT_EQ(static_cast<uint8_t>(s[29]), 30);
    EXPECT_EQ(static_cast<uint8_t>(s[30]), 0);  // 255 + entry 0, mod 256
    // Unscrambling with the same table must give back the zeros and the 0xFF.
    CEncrypt::ascii2str(s);
    std::string want(31, '\0');
    want[30] = '\xFF';
    EXPECT_TRUE(s == want);
}

TEST_F(EncryptTable, SetterTableIsTheOneUsedAlsoByTheUserConverters)
{
    // t{} zeroes every entry, so only bytes at positions 0 and 1 (mod the table size) change.
    CEncrypt::Table t{};
    t[0] = 10;
    t[1] = 20;
    CEncrypt::setTable(t);
    qndb::User u;
    u.name = "AB";
    u.password = std::string("\xF8", 1);
    iqndb::User c = iqndb::User();
    qndb::rdb2ice(u, c);
    EXPECT_TRUE(c.name == "KV");  // 'A' + 10, 'B' + 20
    // 248 + 10 = 258, and 258 mod 256 is 2.
    EXPECT_TRUE(c.password == std::string("\x02", 1));  // 248 + 10 mod 256
    qndb::User back;
    // ice2rdb unscrambles with the same installed table, so name and password return as they were.
    qndb::ice2rdb(c, back);
    EXPECT_TRUE(back.name == "AB");
    EXPECT_TRUE(back.password == u.password);

    // With the default table back, the first byte moves by the default's entry 0.
    CEncrypt::setTable(CEncrypt::kDefaultTable);
    std::string d = "AB";
    CEncrypt::str2ascii(d);
    EXPECT_EQ(static_cast<uint8_t>(d[0]), 'A' + CEncrypt::kDefaultTable[0]);
}
