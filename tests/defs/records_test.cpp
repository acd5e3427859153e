// Library records of point definitions, triggers, programs, users and
// models: default values and declaration order (the byte codecs follow it).
#include <gtest/gtest.h>

#include <cstring>

#include "rdbData.h"

namespace {

// Copies the float's bytes into an integer so a default can be checked bit for bit instead of by
// float equality; memcpy avoids reading the float through a cast pointer.
uint32_t bitsOf(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

}  // namespace

// Every point kind starts with flag1 at 1 and its other numeric fields zero and its texts empty;
// FloatPoint alone also starts with a nonzero deviation.
TEST(Records, PointKindsStartWithFlag1OneAndZeros)
{
    qndb::FloatPoint f;
    EXPECT_EQ(f.flag1, 1);
    EXPECT_EQ(bitsOf(f.deviation), 0x3D4CCCCDu);  // 0.05 as a float
    EXPECT_EQ(f.id, 0);
    // ORing the params gives zero only when each one is zero, so a single check covers all seven.
    EXPECT_EQ(f.param1 | f.param2 | f.param3 | f.param4 | f.param5 | f.param6 | f.param7, 0);
    EXPECT_EQ(f.flag2, 0);
    // The nine float values are compared one at a time, since floats cannot be ORed together like
    // the integer fields.
    for (float v : {f.val0, f.val1, f.val2, f.val3, f.val4, f.val5, f.val6, f.val7, f.val8}) {
        EXPECT_EQ(v, 0.0f);
    }
    EXPECT_TRUE(f.tag.empty() && f.text1.empty() && f.text2.empty() && f.text3.empty() && f.text4.empty());

    qndb::BoolPoint b;
    EXPECT_EQ(b.flag1, 1);
    EXPECT_EQ(b.id | b.param1 | b.param2 | b.param3 | b.param4 | b.param5 | b.param6, 0);
    EXPECT_EQ(b.flag2 | b.val0, 0);

    qndb::IntPoint i;
    EXPECT_EQ(i.flag1, 1);
    EXPECT_EQ(i.id | i.param1 | i.param2 | i.param3 | i.param4 | i.param5 | i.param6 | i.param7, 0);
    EXPECT_EQ(i.flag2 | i.flag3, 0);
    EXPECT_EQ(i.val0 | i.val1 | i.val2 | i.val3 | i.val4 | i.val5 | i.val6 | i.val7 | i.val8, 0);

    qndb::BlobPoint l;
    EXPECT_EQ(l.flag1, 1);
    EXPECT_EQ(l.id | l.param1 | l.param2 | l.param3 | l.param4 | l.param5 | l.param6, 0);
    EXPECT_EQ(l.flag2, 0);
}

// CalcPoint is the only record here whose period starts nonzero (1000); ProgIf's period starts at
// 0, and ProgCtrl starts param4 at 30 while param3 stays 0.
TEST(Records, PeriodAndParam4Defaults)
{
    EXPECT_EQ(qndb::CalcPoint().period, 1000);
    EXPECT_EQ(qndb::ProgIf().period, 0);
    EXPECT_EQ(qndb::ProgCtrl().param4, 30);
    EXPECT_EQ(qndb::ProgCtrl().param3, 0);
    qndb::CalcPoint c;
    EXPECT_EQ(c.id | c.param1 | c.param8 | c.flag4, 0);
    EXPECT_TRUE(c.vars.empty());
}

// Records with no nonzero default: every numeric field listed ORs to zero.
TEST(Records, OtherRecordsStartAtZero)
{
    qndb::PointInfo pi;
    EXPECT_EQ(pi.type | pi.id | pi.param1 | pi.param2, 0);
    qndb::PointValueTerm t;
    EXPECT_EQ(t.param1 | t.param2 | t.flag1, 0);
    qndb::Trigger tr;
    EXPECT_EQ(tr.id | tr.flag1 | tr.param1 | tr.param2 | tr.flag2 | tr.param3 | tr.param4, 0);
    qndb::TriggerDest td;
    EXPECT_EQ(td.pointType | td.pointId | td.flag1 | td.param1 | td.param2, 0);
    EXPECT_EQ(td.val, 0.0);
    qndb::CalcVar cv;
    EXPECT_EQ(cv.pointType | cv.pointId | cv.param1 | cv.flag1, 0);
    qndb::ProgVar pv;
    EXPECT_EQ(pv.pointType | pv.pointId | pv.param1 | pv.flag1 | pv.flag2, 0);
    qndb::ProgCalc pc;
    EXPECT_EQ(pc.flag1 | pc.flag2 | pc.param1, 0);
    qndb::ProgIf pif;
    EXPECT_EQ(pif.id | pif.param1 | pif.param2 | pif.param3 | pif.param4 | pif.param5 | pif.param6, 0);
    EXPECT_EQ(pif.flag1 | pif.flag2, 0);
    qndb::User u;
    EXPECT_EQ(u.id | u.param1 | u.param2 | u.param3, 0);
    qndb::Variant v;
    // Variant's integer fields are ORed, while its float and double members are compared to zero
    // on their own.
    EXPECT_EQ(v.type | v.intVal, 0);
    EXPECT_EQ(v.floatVal, 0.0f);
    EXPECT_EQ(v.doubleVal, 0.0);
    qndb::PropertyModel pm;
    EXPECT_EQ(pm.id | pm.param1 | pm.type, 0);
    qndb::ObjectModel om;
    EXPECT_EQ(om.id | om.param1 | om.param2, 0);
    qndb::ObjectData od;
    EXPECT_EQ(od.id | od.param1 | od.param2 | od.param3 | od.param4 | od.param5, 0);
}

// Designated initializers must name members in declaration order, so these
// only compile while every record keeps the order its byte form has.
TEST(Records, DeclarationOrder)
{
    // PointInfo puts its two texts between id and the params; reading param2 back shows the last
    // member got its value.
    qndb::PointInfo pi{.type = 2, .id = 1, .tag = "t", .text1 = "x", .param1 = 3, .param2 = 4};
    EXPECT_EQ(pi.param2, 4);
    // FloatPoint interleaves texts, params and values, for example val0 sits between param6 and
    // param7; setting only the last member, val8, to 9 shows the whole list was taken in order.
    qndb::FloatPoint f{.id = 1, .tag = "", .param1 = 0, .text1 = "", .text2 = "", .text3 = "", .param2 = 0,
                       .param3 = 0, .param4 = 0, .text4 = "", .flag1 = 1, .deviation = 0.5f, .flag2 = 0,
                       .param5 = 0, .param6 = 0, .val0 = 0, .param7 = 0, .val1 = 0, .val2 = 0, .val3 = 0,
                       .val4 = 0, .val5 = 0, .val6 = 0, .val7 = 0, .val8 = 9};
    EXPECT_EQ(f.val8, 9.0f);
    qndb::BoolPoint b{.id = 1, .tag = "", .param1 = 0, .text1 = "", .text2 = "", .param2 = 0, .param3 = 0,
                      .param4 = 0, .text4 = "", .flag1 = 1, .flag2 = 0, .param5 = 0, .param6 = 0, .val0 = 1};
    EXPECT_EQ(b.val0, 1);
    // IntPoint follows FloatPoint's order except for flag3, which sits between param3 and param4.
    qndb::IntPoint i{.id = 1, .tag = "", .param1 = 0, .text1 = "", .text2 = "", .text3 = "", .param2 = 0,
                     .param3 = 0, .flag3 = 0, .param4 = 0, .text4 = "", .flag1 = 1, .flag2 = 0, .param5 = 0,
                     .param6 = 0, .val0 = 0, .param7 = 0, .val1 = 0, .val2 = 0, .val3 = 0, .val4 = 0, .val5 = 0,
                     .val6 = 0, .val7 = 0, .val8 = 9};
    EXPECT_EQ(i.val8, 9);
    // BlobPoint stops at param6 and has no value fields at all.
    qndb::BlobPoint l{.id = 1, .tag = "", .param1 = 0, .text1 = "", .text2 = "", .text3 = "", .param2 = 0,
                      .param3 = 0, .param4 = 0, .text4 = "", .flag1 = 1, .flag2 = 0, .param5 = 0, .param6 = 6};
    EXPECT_EQ(l.param6, 6);
    qndb::CalcVar cv{.pointType = 1, .pointId = 2, .text1 = "", .text2 = "", .param1 = 3, .flag1 = 4};
    // CalcPoint puts period after text3 and before flag4 and param8, with the CalcVar list last.
    qndb::CalcPoint c{.id = 1, .tag = "", .param1 = 0, .text1 = "", .text2 = "", .text3 = "", .period = 5,
                      .flag4 = 0, .param8 = 0, .vars = {cv}};
    EXPECT_EQ(c.vars.size(), 1u);
    qndb::PointValueTerm t{.text1 = "", .param1 = 1, .param2 = 2, .flag1 = 3, .text2 = ""};
    // A PointValueTerm nests inside PointType's terms list, whose flag1 is read back through the
    // vector.
    qndb::PointType pt{.id = 1, .text1 = "", .terms = {t}};
    EXPECT_EQ(pt.terms[0].flag1, 3);
    qndb::TriggerDest td{.pointType = 1, .pointId = 2, .flag1 = 3, .param1 = 4, .val = 5, .param2 = 6, .text1 = ""};
    // TriggerDest, with param2 after val, nests in the dests list that closes Trigger.
    qndb::Trigger tr{.id = 1, .text1 = "", .text2 = "", .flag1 = 0, .param1 = 0, .param2 = 0, .text3 = "",
                     .flag2 = 0, .param3 = 0, .param4 = 0, .dests = {td}};
    EXPECT_EQ(tr.dests[0].param2, 6);
    // ProgVar declares flag2 before flag1, so the initializer must name them in that order.
    qndb::ProgVar pv{.pointType = 1, .pointId = 2, .text2 = "", .text3 = "", .param1 = 3, .flag2 = 4, .flag1 = 5};
    qndb::ProgCalc pc{.text1 = "", .text2 = "", .flag1 = 1, .flag2 = 2, .param1 = 3, .vars = {pv}};
    qndb::ProgCtrl ctl{.pointType = 1, .pointId = 2, .text1 = "", .flag1 = 0, .flag2 = 0, .flag3 = 0, .flag4 = 0,
                       .param1 = 0, .param2 = 0, .val = 0, .param3 = 0, .param4 = 30, .text2 = ""};
    // ProgIf holds one ProgCalc and then two groups of ids, calcs and ctrls lists; param3 and
    // param6 sit between the groups and param5 comes last.
    qndb::ProgIf pif{.id = 1, .param1 = 0, .text1 = "", .text2 = "", .param2 = 0, .text3 = "", .calc = pc,
                     .flag1 = 0, .flag2 = 0, .period = 0, .param4 = 0, .ids1 = {}, .calcs1 = {pc},
                     .ctrls1 = {ctl}, .param3 = 0, .param6 = 0, .ids2 = {}, .calcs2 = {}, .ctrls2 = {},
                     .param5 = 7};
    EXPECT_EQ(pif.param5, 7);
    // User keeps name and password between param1 and param2, with text1 at the end.
    qndb::User u{.id = 1, .param1 = 0, .name = "", .password = "", .param2 = 0, .param3 = 0, .text1 = "x"};
    EXPECT_EQ(u.text1, "x");
    qndb::PropertyModel pm{.id = 1, .param1 = 0, .type = 5, .text1 = "", .text2 = ""};
    EXPECT_EQ(pm.type, 5);
    qndb::Variant v{.type = 5, .intVal = 0, .floatVal = 1.5f, .doubleVal = 0, .strVal = ""};
    // PropertyData carries a whole Variant as its last member, read back through pd.val.
    qndb::PropertyData pd{.id = 1, .param1 = 0, .format = "", .valText = "", .val = v};
    EXPECT_EQ(pd.val.floatVal, 1.5f);
    qndb::ObjectModel om{.id = 1, .param1 = 0, .param2 = 0, .text1 = "", .text2 = "", .ids = {3, 7}};
    EXPECT_EQ(om.ids.size(), 2u);
    // ObjectData's props list comes before param4 and param5.
    qndb::ObjectData od{.id = 1, .param1 = 0, .param2 = 0, .param3 = 0, .text1 = "", .text2 = "", .text3 = "",
                        .props = {pd}, .param4 = 4, .param5 = 5};
    EXPECT_EQ(od.param5, 5);
}
