// Converters between the contract's value, query, history and statistics
// structures and the library's records.
#include <gtest/gtest.h>

#include <tuple>

#include "irdb.h"

namespace {

// Member views; the names are the same on both sides, so one template serves
// the contract structure and the library record.
template <class T>
auto realFields(const T& r)  // Float, Int real data
{
    // flag and quality go through int so a byte-sized member on either side compares and prints as
    // a number in a failure message.
    return std::make_tuple(r.id, r.tm, r.ms, r.val, int(r.flag), int(r.quality));
}
template <class T>
auto boolFields(const T& r)
{
    // The bool records have no flag in this view, and val goes through int so the two sides
    // compare numerically.
    return std::make_tuple(r.id, r.tm, r.ms, int(r.val), int(r.quality));
}
template <class T>
auto blobFields(const T& r)
{
    // Both byte sequences are copied into vector<int> so they compare element by element whatever
    // container each side uses.
    return std::make_tuple(r.id, r.tm, r.ms, std::vector<int>(r.datas.begin(), r.datas.end()), int(r.flag),
                           int(r.quality));
}
template <class T>
auto infoFields(const T& r)
{
    // Blob info records carry param1 where value records carry val.
    return std::make_tuple(r.id, r.tm, r.ms, r.param1, int(r.flag), int(r.quality));
}
template <class T>
auto pointFields(const T& r)
{
    // Point records hold both a floating val and an intVal, together with the type.
    return std::make_tuple(int(r.type), r.id, r.tm, r.ms, r.val, r.intVal, int(r.flag), int(r.quality));
}
template <class T>
auto sampleFields(const T& r)  // FloatData, IntData
{
    // Samples in a history list have no id, only time, value, flag and quality.
    return std::make_tuple(r.tm, r.ms, r.val, int(r.flag), int(r.quality));
}
template <class T>
auto boolSampleFields(const T& r)
{
    return std::make_tuple(r.tm, r.ms, int(r.val), int(r.quality));
}
template <class T>
auto statFields(const T& r)
{
    // Max and min each carry a value plus its time and milliseconds, then average and sum.
    return std::make_tuple(r.maxVal, r.maxTm, r.maxMs, r.minVal, r.minTm, r.minMs, r.avgVal, r.sumVal);
}

// Library -> contract -> library, and contract -> library -> contract: every
// member arrives where its name says.
template <class Ice, class Rec, class View>
void roundTrips(const Rec& rec, View view)
{
    // Value-initialised, so any contract member the converter does not write stays zero rather
    // than indeterminate.
    Ice ice = Ice();
    qndb::rdb2ice(rec, ice);
    EXPECT_EQ(view(ice), view(rec));
    Rec back;
    qndb::ice2rdb(ice, back);
    EXPECT_EQ(view(back), view(rec));
    Ice again = Ice();
    qndb::rdb2ice(back, again);
    // A second conversion of the returned record must reproduce the first, so nothing is lost or
    // altered across a full round trip.
    EXPECT_EQ(view(again), view(ice));
}

}  // namespace

TEST(Convert, FloatRealDataKeepsQualityAndFlagByName)
{
    qndb::FloatRealData r;
    r.id = 11;
    // A realistic seconds timestamp and the largest millisecond value, 999.
    r.tm = 1765000000;
    r.ms = 999;
    r.val = -2.5f;
    // quality and flag get different values, so a conversion that crossed the two members would
    // fail the checks below.
    r.quality = 201;
    r.flag = 7;
    iqndb::FloatRealData ice = iqndb::FloatRealData();
    qndb::rdb2ice(r, ice);
    EXPECT_EQ(ice.quality, 201);
    EXPECT_EQ(ice.flag, 7);
    qndb::FloatRealData back;
    qndb::ice2rdb(ice, back);
    EXPECT_EQ(back.quality, 201);
    EXPECT_EQ(back.flag, 7);
    roundTrips<iqndb::FloatRealData>(r, [](const auto& x) { return realFields(x); });
}

TEST(Convert, EveryValueRecordRoundTrips)
{
    qndb::BoolRealData b;
    b.id = 3;
    b.tm = 4;
    b.ms = 5;
    // 255 is the largest byte value for val; the comparison goes through int(val) on both sides.
    b.val = 255;
    b.quality = 201;
    roundTrips<iqndb::BoolRealData>(b, [](const auto& x) { return boolFields(x); });

    qndb::IntRealData i;
    i.id = -1;
    i.tm = 2;
    i.ms = 3;
    // The extreme int value, and a negative id, must pass through unchanged.
    i.val = INT32_MIN;
    i.flag = 7;
    i.quality = 201;
    roundTrips<iqndb::IntRealData>(i, [](const auto& x) { return realFields(x); });

    qndb::BlobRealData bl;
    bl.id = 9;
    bl.tm = 8;
    bl.ms = 7;
    // Zero and 255 bytes at both ends check that no byte is dropped, stopped on or sign-changed.
    bl.datas = {0, 1, 255, 0};
    bl.flag = 6;
    bl.quality = 201;
    roundTrips<iqndb::BlobRealData>(bl, [](const auto& x) { return blobFields(x); });

    qndb::BlobDataInfo in;
    in.id = 1;
    in.tm = 2;
    in.ms = 3;
    in.param1 = 4;
    in.flag = 5;
    in.quality = 6;
    roundTrips<iqndb::BlobDataInfo>(in, [](const auto& x) { return infoFields(x); });

    qndb::PointRealData p;
    p.type = 3;
    p.id = 300000005;
    p.tm = 2;
    p.ms = 3;
    // 1e300 lies beyond the float range, so the round trip matches only if val stays double on
    // both sides.
    p.val = 1e300;
    p.intVal = -4;
    p.flag = 7;
    p.quality = 201;
    roundTrips<iqndb::PointRealData>(p, [](const auto& x) { return pointFields(x); });

    qndb::FloatData fd;
    fd.tm = 1;
    fd.ms = 2;
    fd.val = 3.25f;
    fd.quality = 201;
    fd.flag = 7;
    roundTrips<iqndb::FloatData>(fd, [](const auto& x) { return sampleFields(x); });

    qndb::BoolData bd;
    bd.tm = 1;
    bd.ms = 2;
    bd.val = 1;
    bd.quality = 201;
    roundTrips<iqndb::BoolData>(bd, [](const auto& x) { return boolSampleFields(x); });

    qndb::IntData id;
    id.tm = 1;
    id.ms = 2;
    id.val = INT32_MAX;
    id.flag = 7;
    id.quality = 201;
    roundTrips<iqndb::IntData>(id, [](const auto& x) { return sampleFields(x); });
}

TEST(Convert, BlobBytesReplaceWhatTheDestinationHeld)
{
    // Value-initialised so only datas differs from zero.
    iqndb::BlobRealData ice = iqndb::BlobRealData();
    ice.datas = {1, 2};
    qndb::BlobRealData r;
    r.datas = {9, 9, 9, 9, 9};
    // The five bytes already in r are replaced, not appended to: only the source's two remain.
    qndb::ice2rdb(ice, r);
    EXPECT_EQ(r.datas, (std::vector<uint8_t>{1, 2}));
    r.datas.clear();
    qndb::rdb2ice(r, ice);
    // Converting an empty byte list clears the contract side's earlier contents.
    EXPECT_TRUE(ice.datas.empty());
}

TEST(Convert, SampleListsTakeTheSourcesLength)
{
    const struct {
        size_t src, dst;
    } cases[] = {{3, 5}, {3, 0}, {0, 2}, {2, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.src << " into " << c.dst);
        iqndb::FloatDatas fi(c.src);
        iqndb::BoolDatas bi(c.src);
        iqndb::IntDatas ii(c.src);
        for (size_t k = 0; k < c.src; ++k) {
            // tm of k + 1 makes each entry distinct, so a reordered or shifted copy would fail the
            // element checks.
            fi[k].tm = bi[k].tm = ii[k].tm = int(k) + 1;
            fi[k].quality = bi[k].quality = ii[k].quality = 201;
            // Bool samples have no flag, so only the float and int lists set one.
            fi[k].flag = ii[k].flag = 7;
        }
        std::vector<qndb::FloatData> fr(c.dst);
        std::vector<qndb::BoolData> br(c.dst);
        std::vector<qndb::IntData> ir(c.dst);
        for (size_t k = 0; k < c.dst; ++k) {
            // Destination entries are preset to tm 100, which no source entry has, so an entry
            // left unconverted would show.
            fr[k].tm = br[k].tm = ir[k].tm = 100;
        }
        qndb::ice2rdb(fi, fr);
        qndb::ice2rdb(bi, br);
        qndb::ice2rdb(ii, ir);
        // The destination takes the source's length, whether it had to grow, shrink, or be
        // emptied.
        ASSERT_EQ(fr.size(), c.src);
        ASSERT_EQ(br.size(), c.src);
        ASSERT_EQ(ir.size(), c.src);
        for (size_t k = 0; k < c.src; ++k) {
            EXPECT_EQ(sampleFields(fr[k]), sampleFields(fi[k]));
            EXPECT_EQ(boolSampleFields(br[k]), boolSampleFields(bi[k]));
            EXPECT_EQ(sampleFields(ir[k]), sampleFields(ii[k]));
        }

        // And back, into contract lists of the other length.
        iqndb::FloatDatas fo(c.dst);
        iqndb::BoolDatas bo(c.dst);
        iqndb::IntDatas io(c.dst);
        // The library lists now have the source's length, and converting back must give the
        // contract lists that length too.
        qndb::rdb2ice(fr, fo);
        qndb::rdb2ice(br, bo);
        qndb::rdb2ice(ir, io);
        ASSERT_EQ(fo.size(), c.src);
        ASSERT_EQ(bo.size(), c.src);
        ASSERT_EQ(io.size(), c.src);
        for (size_t k = 0; k < c.src; ++k) {
            EXPECT_EQ(sampleFields(fo[k]), sampleFields(fi[k]));
            EXPECT_EQ(boolSampleFields(bo[k]), boolSampleFields(bi[k]));
            EXPECT_EQ(sampleFields(io[k]), sampleFields(ii[k]));
        }
    }
}

TEST(Convert, QueriesDropTheLibraryOnlyMembers)
{
    qndb::HisQuery h;
    h.type = 3;
    h.id = 1;
    h.tag = "plant.t1";
    h.beginTm = 2;
    h.beginMs = 3;
    h.endTm = 4;
    h.endMs = 5;
    h.mode = 6;
    h.interval = 7;
    h.param1 = 9;
    // Only the members both structures share are compared; type and param1 exist on the library
    // side alone.
    iqndb::HisQuery hi = iqndb::HisQuery();
    qndb::rdb2ice(h, hi);
    EXPECT_EQ(std::make_tuple(hi.id, hi.tag, hi.beginTm, hi.beginMs, hi.endTm, hi.endMs, hi.mode, hi.interval),
              std::make_tuple(1, std::string("plant.t1"), 2, 3, 4, 5, 6, 7));

    qndb::OneSecQuery o;
    o.type = 2;
    o.id = 11;
    o.tag = "b";
    o.beginTm = 12;
    o.beginMs = 13;
    o.endTm = 14;
    o.endMs = 15;
    iqndb::OneSecQuery oi = iqndb::OneSecQuery();
    qndb::rdb2ice(o, oi);
    EXPECT_EQ(std::make_tuple(oi.id, oi.tag, oi.beginTm, oi.beginMs, oi.endTm, oi.endMs),
              std::make_tuple(11, std::string("b"), 12, 13, 14, 15));

    qndb::SecQuery s;
    s.type = 1;
    s.ids = {1, -2, 3};
    // An empty tag string must survive, as must a negative id among the ids.
    s.tags = {"x", ""};
    s.param1 = 21;
    s.param2 = 22;
    s.param3 = 23;
    s.param4 = 24;
    iqndb::SecQuery si = iqndb::SecQuery();
    // Four preset ids must be replaced by the source's three, not merged with them.
    si.ids = {7, 7, 7, 7};
    qndb::rdb2ice(s, si);
    EXPECT_EQ(si.ids, s.ids);
    EXPECT_EQ(si.tags, s.tags);
    EXPECT_EQ(std::make_tuple(si.param1, si.param2, si.param3, si.param4), std::make_tuple(21, 22, 23, 24));
}

TEST(Convert, FloatStatisticsFromTheServerArriveByName)
{
    // Eight distinct values, so any member that landed in another's place would fail the
    // comparisons.
    iqndb::FloatStatData ice = {9.5f, 100, 200, -1.5f, 101, 201, 4.25f, 42.5f};
    // Whatever the destination held before has no say in the result.
    qndb::FloatStatData stale;
    stale.maxMs = 4;
    stale.minMs = 5;
    stale.avgVal = 6.0f;
    stale.sumVal = 7.0f;
    qndb::FloatStatData fresh;
    // Converted into a destination with preset members and into a default one; both must equal the
    // source, sumVal included, so the float conversion from the contract copies sumVal.
    qndb::ice2rdb(ice, stale);
    qndb::ice2rdb(ice, fresh);
    EXPECT_EQ(statFields(stale), statFields(ice));
    EXPECT_EQ(statFields(fresh), statFields(ice));
}

TEST(Convert, StatisticsTowardsTheContractLeaveSumVal)
{
    qndb::FloatStatData f;
    f.maxVal = 9.5f;
    f.maxTm = 1;
    f.maxMs = 2;
    f.minVal = -1.5f;
    f.minTm = 3;
    f.minMs = 4;
    f.avgVal = 4.25f;
    f.sumVal = 42.5f;
    iqndb::FloatStatData fi = iqndb::FloatStatData();
    // Preset to 77; it is still 77 after the conversion, so the library-to-contract direction
    // writes every statistic except sumVal.
    fi.sumVal = 77.0f;
    qndb::rdb2ice(f, fi);
    EXPECT_EQ(statFields(fi), std::make_tuple(9.5f, 1, 2, -1.5f, 3, 4, 4.25f, 77.0f));

    qndb::IntStatData i;
    i.maxVal = 9;
    i.maxTm = 1;
    i.maxMs = 2;
    i.minVal = -1;
    i.minTm = 3;
    i.minMs = 4;
    i.avgVal = 5;
    i.sumVal = 42;
    iqndb::IntStatData ii = iqndb::IntStatData();
    ii.sumVal = 77;
    // The int statistics follow the same rule: 77 remains while the other seven members are
    // overwritten.
    qndb::rdb2ice(i, ii);
    EXPECT_EQ(statFields(ii), std::make_tuple(9, 1, 2, -1, 3, 4, 5, 77));

    // The int statistics drop sumVal on the way in as well.
    ii.sumVal = 123;
    qndb::IntStatData back;
    back.sumVal = 55;
    // Unlike the float statistics, the int conversion from the contract also leaves sumVal, so 55
    // remains instead of 123.
    qndb::ice2rdb(ii, back);
    EXPECT_EQ(statFields(back), std::make_tuple(9, 1, 2, -1, 3, 4, 5, 55));
}

TEST(Convert, DefaultPointRealDataIsAFloatPointOfZero)
{
    qndb::PointRealData p;
    // A default-constructed point has type 0 and every other member zero.
    EXPECT_EQ(pointFields(p), std::make_tuple(0, 0, 0, 0, 0.0, 0, 0, 0));
}
