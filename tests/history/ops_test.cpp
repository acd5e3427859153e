// History members of CRdb against the loopback fake server: what goes on the
// wire, client-side resampling of the answer, result codes and the outputs
// they leave.
#include <gtest/gtest.h>

#include <QDateTime>

#include <climits>
#include <cmath>
#include <functional>
#include <limits>

#include "fakeRdb.h"
#include "iceRecords.h"
#include "irdb.h"
#include "rdb.h"
#include "rdbFixture.h"

using qndb::CRdb;

namespace {

// Base second for every query window and sample in these tests; windows ending at T0 + 10 are
// treated as already past in the bool read test.
const int T0 = 1765000000;

// Gives each test an rdb connected to the fake server and st(). There, answer sets the result code
// and payload the fake returns for a named operation, raise makes that operation fail, and last
// returns the arguments of its latest call.
class History : public qndbtest::RdbFixture {};

// Builds a query with id 42, a fixed tag, ms 0 at both ends and param1 9. The default window is
// T0..T0+10 in mode 0. Neither type nor param1 appears in the tuples sent() and expect() compare.
qndb::HisQuery query(int type, int interval, int mode = 0, int begin = T0, int end = T0 + 10)
{
    qndb::HisQuery q;
    q.type = static_cast<uint8_t>(type);
    q.id = 42;
    q.tag = "plant.t1";
    q.beginTm = begin;
    q.beginMs = 0;
    q.endTm = end;
    q.endMs = 0;
    q.mode = mode;
    q.interval = interval;
    q.param1 = 9;
    return q;
}

// Samples at ms 0.
iqndb::FloatData iceF(int tm, float v, int q = 0, int flag = 0) { return qndbtest::iceFloatSample(tm, 0, v, q, flag); }
iqndb::IntData iceI(int tm, int v, int q = 0, int flag = 0) { return qndbtest::iceIntSample(tm, 0, v, q, flag); }
iqndb::BoolData iceB(int tm, int v, int q = 0) { return qndbtest::iceBoolSample(tm, 0, v, q); }

// The members of a contract query that the library sends.
auto sent(const iqndb::HisQuery& q)
{
    return std::make_tuple(q.id, q.tag, q.beginTm, q.beginMs, q.endTm, q.endMs, q.mode, q.interval);
}
// The interval is passed apart from the query because the sample reads put 0 on the wire whatever
// the caller asked, while the statistics reads send the caller's value.
auto expect(const qndb::HisQuery& q, int interval)
{
    return std::make_tuple(q.id, q.tag, q.beginTm, q.beginMs, q.endTm, q.endMs, q.mode, interval);
}

// The two samples used across the tests are 4.0 at T0, with flag 3 so copies can be spotted, and
// 8.0 at T0 + 10.
const iqndb::FloatDatas kFloat48 = {iceF(T0, 4.0f, 0, 3), iceF(T0 + 10, 8.0f)};

}  // namespace

TEST_F(History, SampleReadsSendIntervalZeroStatisticsKeepIt)
{
    // Type 0, interval 2500, mode 6. Only the interval differs between what is sent and what the
    // caller gave.
    const qndb::HisQuery q = query(0, 2500, 6);
    std::vector<qndb::FloatData> f;
    qndb::FloatStatData s;
    std::vector<qndb::IntData> i;
    std::vector<qndb::BoolData> b;
    ASSERT_EQ(rdb.readFloatHisData(q, f, s), 1);
    ASSERT_EQ(rdb.readIntHisData(q, i), 1);
    ASSERT_EQ(rdb.readBoolHisData(q, b), 1);
    EXPECT_EQ(sent(std::get<0>(st().last<iqndb::HisQuery>("readFloatHisData"))), expect(q, 0));
    EXPECT_EQ(sent(std::get<0>(st().last<iqndb::HisQuery>("readIntHisData"))), expect(q, 0));
    EXPECT_EQ(sent(std::get<0>(st().last<iqndb::HisQuery>("readBoolHisData"))), expect(q, 0));

    ASSERT_EQ(rdb.readFloatHisStat(q, s), 1);
    EXPECT_EQ(sent(std::get<0>(st().last<iqndb::HisQuery>("readFloatHisStat"))), expect(q, 2500));

    const std::vector<qndb::HisQuery> qs = {q, query(0, 60000, 1)};
    std::vector<qndb::FloatStatData> ss;
    ASSERT_EQ(rdb.readFloatHisStats(qs, ss), 1);
    auto sentStats = std::get<0>(st().last<iqndb::HisQueries>("readFloatHisStats"));
    ASSERT_EQ(sentStats.size(), 2u);
    EXPECT_EQ(sent(sentStats[1]), expect(qs[1], 60000));

    std::vector<qndb::FloatTableData> ft;
    std::vector<qndb::BoolTableData> bt;
    std::vector<qndb::IntTableData> it;
    // List reads check that the answer has as many tables as there were queries. Two tables are
    // answered so each call returns 1 and its arguments can be inspected.
    st().answer("readFloatHisDatas", 1, iqndb::FloatTableDatas(2));
    st().answer("readBoolHisDatas", 1, iqndb::BoolTableDatas(2));
    st().answer("readIntHisDatas", 1, iqndb::IntTableDatas(2));
    ASSERT_EQ(rdb.readFloatHisDatas(qs, ft), 1);
    ASSERT_EQ(rdb.readBoolHisDatas(qs, bt), 1);
    ASSERT_EQ(rdb.readIntHisDatas(qs, it), 1);
    for (const char* op : {"readFloatHisDatas", "readBoolHisDatas", "readIntHisDatas"}) {
        auto sq = std::get<0>(st().last<iqndb::HisQueries>(op));
        ASSERT_EQ(sq.size(), 2u) << op;
        EXPECT_EQ(sent(sq[0]), expect(qs[0], 0)) << op;
        EXPECT_EQ(sent(sq[1]), expect(qs[1], 0)) << op;
    }
}

TEST_F(History, FloatReadStoredAndResampled)
{
    // interval 0, empty answer: empty vector, statistics untouched
    std::vector<qndb::FloatData> f(2);
    qndb::FloatStatData s;
    s.maxVal = 99;
    // Without a set answer the fake returns 1 and no samples. The caller's two elements are
    // dropped and the statistics keep 99 because there is nothing to compute.
    ASSERT_EQ(rdb.readFloatHisData(query(0, 0), f, s), 1);
    EXPECT_TRUE(f.empty());
    EXPECT_EQ(s.maxVal, 99.0f);

    // interval 0: the stored samples replace the vector
    st().answer("readFloatHisData", 1, kFloat48);
    f.assign(5, qndb::FloatData());
    ASSERT_EQ(rdb.readFloatHisData(query(0, 0), f, s), 1);
    ASSERT_EQ(f.size(), 2u);
    // The expected maxMs equals the number of samples covered (2), not a millisecond. sumVal is 4
    // + 8 = 12.
    EXPECT_EQ(std::make_tuple(f[0].val, int(f[0].flag), s.maxVal, s.maxMs, s.sumVal), std::make_tuple(4.0f, 3, 8.0f, 2, 12.0f));

    // interval 1000 over 10 s: 11 points after what the vector held, the
    // statistics over all of them
    f.assign(1, qndb::FloatData());
    f[0].val = 100.0f;
    // The grid T0, T0+1 … T0+10 gives 11 points appended after the caller's single element, so 12
    // in all. Index 6 is T0+5, interpolated halfway between 4 and 8 to 6 with quality 1. The
    // statistics include the caller's 100, so maxVal is 100, maxMs is 12 (the count) and the
    // minimum 4.0 sits at T0.
    ASSERT_EQ(rdb.readFloatHisData(query(0, 1000), f, s), 1);
    ASSERT_EQ(f.size(), 12u);
    EXPECT_EQ(f[0].val, 100.0f);
    EXPECT_EQ(f[6].val, 6.0f);
    EXPECT_EQ(int(f[6].quality), 1);
    EXPECT_EQ(std::make_tuple(s.maxVal, s.maxMs, s.minVal, s.minTm), std::make_tuple(100.0f, 12, 4.0f, T0));
}

TEST_F(History, IntAndBoolReadsFill)
{
    st().answer("readIntHisData", 1, iqndb::IntDatas{iceI(T0 + 2, 5, 7), iceI(T0 + 4, 9)});
    std::vector<qndb::IntData> i;
    // Type 3, interval 1000, mode 2, window T0..T0+6, with samples 5 (quality 7) at T0+2 and 9 at
    // T0+4. T0 and T0+1 come before the first sample and take its value with quality 2. T0+2 is
    // the sample itself. T0+3 holds 5 with quality 1. T0+4 is 9. The grid stops at the last
    // sample, so T0+5 and T0+6 are absent.
    ASSERT_EQ(rdb.readIntHisData(query(3, 1000, 2, T0, T0 + 6), i), 1);
    std::vector<std::pair<int, int>> got;
    for (const qndb::IntData& d : i) {
        got.emplace_back(d.val, d.quality);
    }
    EXPECT_EQ(got, (std::vector<std::pair<int, int>>{{5, 2}, {5, 2}, {5, 7}, {5, 1}, {9, 0}}));

    st().answer("readBoolHisData", 1, iqndb::BoolDatas{iceB(T0 + 2, 1), iceB(T0 + 4, 0)});
    std::vector<qndb::BoolData> b;
    // In mode 0 the two points before the first sample are filled with value 0, still quality 2.
    // T0+3 holds 1 with quality 1 until the 0 at T0+4.
    ASSERT_EQ(rdb.readBoolHisData(query(2, 1000, 0, T0, T0 + 6), b), 1);
    std::vector<std::pair<int, int>> bg;
    for (const qndb::BoolData& d : b) {
        bg.emplace_back(d.val, d.quality);
    }
    EXPECT_EQ(bg, (std::vector<std::pair<int, int>>{{0, 2}, {0, 2}, {1, 0}, {1, 1}, {0, 0}}));
}

TEST_F(History, BoolStoredReadExtendsToNowOrFilters)
{
    st().answer("readBoolHisData", 1, iqndb::BoolDatas{iceB(T0, 1, 3), iceB(T0 + 1, 1), iceB(T0 + 2, 0, 201),
                                                       iceB(T0 + 3, 0), iceB(T0 + 4, 1, 5)});
    std::vector<qndb::BoolData> b;
    // With interval 0, mode 512 filters the stored samples. T0+1 is dropped because it equals the
    // last kept value 1, and T0+2 because its quality is 201. T0+3 (0) and T0+4 (1) differ from
    // the last kept value and stay.
    ASSERT_EQ(rdb.readBoolHisData(query(2, 0, 512), b), 1);
    std::vector<int> tms;
    for (const qndb::BoolData& d : b) {
        tms.push_back(d.tm);
    }
    EXPECT_EQ(tms, (std::vector<int>{T0, T0 + 3, T0 + 4}));

    // window in the past: as stored
    ASSERT_EQ(rdb.readBoolHisData(query(2, 0, 0), b), 1);
    // Mode 0 with a window ending in the past returns all five samples unfiltered and unextended.
    EXPECT_EQ(b.size(), 5u);

    // window ending in the future: the last sample again, stamped now. The
    // bracket reads the clock that the library stamps with (QDateTime's);
    // time() reads a coarser one that can still show the previous second.
    const int before = static_cast<int>(QDateTime::currentSecsSinceEpoch());
    // The window ends an hour past now, so a sixth sample repeats the last stored value and
    // quality with the current second and ms 0.
    ASSERT_EQ(rdb.readBoolHisData(query(2, 0, 0, T0, before + 3600), b), 1);
    const int after = static_cast<int>(QDateTime::currentSecsSinceEpoch());
    ASSERT_EQ(b.size(), 6u);
    EXPECT_GE(b[5].tm, before);
    EXPECT_LE(b[5].tm, after);
    EXPECT_EQ(std::make_tuple(b[5].ms, int(b[5].val), int(b[5].quality)), std::make_tuple(0, 1, 5));

    // an empty answer stays empty
    st().answer("readBoolHisData", 1, iqndb::BoolDatas());
    // With nothing stored there is no last sample to repeat, so the future window still yields
    // nothing.
    ASSERT_EQ(rdb.readBoolHisData(query(2, 0, 0, T0, before + 3600), b), 1);
    EXPECT_TRUE(b.empty());
}

// Every read: a server result other than 1 is passed through, a failed call
// gives -1, and a refused window gives -1; outputs stay as they were.
TEST_F(History, ResultCodesLeaveOutputsAlone)
{
    // The value 77 marks each output so the checks at the end can tell that no failing call wrote
    // to it.
    const qndb::FloatData mark = [] {
        qndb::FloatData d;
        d.val = 77;
        return d;
    }();
    std::vector<qndb::FloatData> f(1, mark);
    qndb::FloatStatData fs;
    fs.maxVal = 55;
    std::vector<qndb::IntData> i(1);
    i[0].val = 77;
    std::vector<qndb::BoolData> b(1);
    b[0].val = 7;
    std::vector<qndb::PointData> p(1);
    p[0].val = 77;
    std::vector<qndb::FloatStatData> fss(1, fs);
    std::vector<qndb::FloatTableData> ft(1);
    ft[0].id = 77;
    std::vector<qndb::BoolTableData> bt(1);
    bt[0].id = 77;
    std::vector<qndb::IntTableData> it(1);
    it[0].id = 77;
    const std::vector<qndb::HisQuery> qs = {query(0, 1000)};

    // Names the fake operation to answer or raise; for the point reads that is the typed read
    // chosen by the query type.
    struct Op {
        const char* op;
        std::function<int(const qndb::HisQuery&)> call;
        int failCode;  // what the member answers when the reader fails
    };
    const std::vector<Op> ops = {
        {"readFloatHisData", [&](const qndb::HisQuery& q) { return rdb.readFloatHisData(q, f, fs); }, 0},
        {"readIntHisData", [&](const qndb::HisQuery& q) { return rdb.readIntHisData(q, i); }, 0},
        {"readBoolHisData", [&](const qndb::HisQuery& q) { return rdb.readBoolHisData(q, b); }, 0},
        {"readFloatHisData", [&](qndb::HisQuery q) { q.type = 0; return rdb.readPointHisData(q, p); }, -2},
        {"readIntHisData", [&](qndb::HisQuery q) { q.type = 3; return rdb.readPointHisData(q, p); }, -2},
        {"readBoolHisData", [&](qndb::HisQuery q) { q.type = 2; return rdb.readPointHisData(q, p); }, -2},
        {"readFloatHisStat", [&](const qndb::HisQuery& q) { return rdb.readFloatHisStat(q, fs); }, 0},
        {"readFloatHisStats", [&](const qndb::HisQuery&) { return rdb.readFloatHisStats(qs, fss); }, 0},
        {"readFloatHisDatas", [&](const qndb::HisQuery&) { return rdb.readFloatHisDatas(qs, ft); }, 0},
        {"readBoolHisDatas", [&](const qndb::HisQuery&) { return rdb.readBoolHisDatas(qs, bt); }, 0},
        {"readIntHisDatas", [&](const qndb::HisQuery&) { return rdb.readIntHisDatas(qs, it); }, 0},
    };
    for (const Op& o : ops) {
        SCOPED_TRACE(o.op);
        // A code other than 1 with no payload must be handed back as is: 7 here.
        st().answer(o.op, 7);
        EXPECT_EQ(o.call(query(0, 1000)), o.failCode ? o.failCode : 7);
        // A failing call yields -1 for the direct reads. The point read still gives -2.
        st().raise(o.op);
        EXPECT_EQ(o.call(query(0, 1000)), o.failCode ? o.failCode : -1);
        // The failure is cleared and 1 restored so the next operation in the list starts from a
        // working server.
        st().raise(o.op, false);
        st().answer(o.op, 1);
    }
    // a window of more than 2^31 steps (and one ending before its begin)
    st().answer("readFloatHisData", 1, kFloat48);
    st().answer("readIntHisData", 1, iqndb::IntDatas{iceI(T0, 1), iceI(T0 + 9, 2)});
    st().answer("readBoolHisData", 1, iqndb::BoolDatas{iceB(T0, 1), iceB(T0 + 9, 0)});
    // At 1 ms over 2147484 s the grid has 2147484000 steps, more than 2^31 (2147483648). The
    // second window ends before it begins. Both are refused with -1 (-2 for the point read) even
    // though the server answered 1 with samples.
    for (const qndb::HisQuery& q : {query(0, 1, 0, T0, T0 + 2147484), query(0, 1000, 0, T0 + 10, T0)}) {
        EXPECT_EQ(rdb.readFloatHisData(q, f, fs), -1);
        EXPECT_EQ(rdb.readIntHisData(q, i), -1);
        EXPECT_EQ(rdb.readBoolHisData(q, b), -1);
        qndb::HisQuery pq = q;
        pq.type = 0;
        EXPECT_EQ(rdb.readPointHisData(pq, p), -2);
    }
    // Every output still holds its marker and original size after all the failing and refused
    // calls.
    EXPECT_EQ(std::make_tuple(f.size(), f[0].val, fs.maxVal, i.size(), i[0].val, int(b[0].val), p.size(), p[0].val),
              std::make_tuple(size_t(1), 77.0f, 55.0f, size_t(1), 77, 7, size_t(1), 77.0));
    EXPECT_EQ(std::make_tuple(fss.size(), fss[0].maxVal, ft.size(), ft[0].id, bt[0].id, it[0].id),
              std::make_tuple(size_t(1), 55.0f, size_t(1), 77, 77, 77));
}

TEST_F(History, ListReadsTakeQueryIdsAndCheckTheCount)
{
    const std::vector<qndb::HisQuery> qs = {query(0, 0), query(0, 5000)};
    iqndb::FloatTableDatas ans(2);
    ans[0].id = 900;  // the server's own ids are not used
    ans[0].datas = kFloat48;
    ans[1].id = 901;
    ans[1].datas = kFloat48;
    ans[1].stat.maxVal = 1234;  // nor its statistics
    st().answer("readFloatHisDatas", 1, ans);
    // Three caller tables are cut to two. The first keeps its tag while both ids come from the
    // queries (42).
    std::vector<qndb::FloatTableData> ft(3);
    ft[0].tag = "kept";
    ASSERT_EQ(rdb.readFloatHisDatas(qs, ft), 1);
    ASSERT_EQ(ft.size(), 2u);
    // The interval-0 query gives the two stored samples. The 5000 ms query gives T0, T0+5 and
    // T0+10, with T0+5 interpolated to 6.
    EXPECT_EQ(std::make_tuple(ft[0].id, ft[0].tag, ft[0].datas.size(), ft[1].id, ft[1].datas.size()),
              std::make_tuple(42, std::string("kept"), size_t(2), 42, size_t(3)));
    // Statistics are recomputed from the three grid points: max 8, maxMs 3 (the count) and average
    // (4 + 6 + 8) / 3 = 6.
    EXPECT_EQ(std::make_tuple(ft[1].stat.maxVal, ft[1].stat.maxMs, ft[1].stat.avgVal), std::make_tuple(8.0f, 3, 6.0f));

    // one table fewer than queries: -2, the caller's tables untouched
    st().answer("readFloatHisDatas", 1, iqndb::FloatTableDatas(1));
    st().answer("readBoolHisDatas", 1, iqndb::BoolTableDatas(1));
    st().answer("readIntHisDatas", 1, iqndb::IntTableDatas(3));
    std::vector<qndb::BoolTableData> bt;
    std::vector<qndb::IntTableData> it;
    EXPECT_EQ(rdb.readFloatHisDatas(qs, ft), -2);
    EXPECT_EQ(rdb.readBoolHisDatas(qs, bt), -2);
    EXPECT_EQ(rdb.readIntHisDatas(qs, it), -2);
    // Only ft had contents (two tables) before these calls; the bool and int vectors stay empty.
    EXPECT_EQ(ft.size() + bt.size() + it.size(), 2u);
    EXPECT_EQ(ft[1].datas.size(), 3u);

    // int tables as stored: no interval applied, stat kept
    iqndb::IntTableDatas ia(2);
    ia[1].datas = {iceI(T0, 5), iceI(T0 + 10, 9)};
    st().answer("readIntHisDatas", 1, ia);
    it.resize(1);
    it[0].stat.maxVal = 31;
    // The caller's first element keeps its statistics (31). The second comes back with statistics
    // 0 and both stored samples despite the 5000 ms interval.
    ASSERT_EQ(rdb.readIntHisDatas(qs, it), 1);
    ASSERT_EQ(it.size(), 2u);
    EXPECT_EQ(std::make_tuple(it[0].stat.maxVal, it[1].datas.size(), it[1].stat.maxVal), std::make_tuple(31, size_t(2), 0));
}

TEST_F(History, PointReadChoosesTheKindByType)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    st().answer("readFloatHisData", 1,
                iqndb::FloatDatas{iceF(T0, 2.5f, 4, 5), iceF(T0 + 1, -2.5f), iceF(T0 + 2, nan), iceF(T0 + 3, inf),
                                  iceF(T0 + 4, -inf), iceF(T0 + 5, 3e9f), iceF(T0 + 6, -3e9f),
                                  iceF(T0 + 7, 2147483520.0f)});
    std::vector<qndb::PointData> p;
    ASSERT_EQ(rdb.readPointHisData(query(0, 0), p), 1);
    std::vector<int> iv;
    for (const qndb::PointData& d : p) {
        iv.push_back(d.intVal);
    }
    // Each float is rounded to intVal with halves going up: 2.5 gives 3 and -2.5 gives -2. NaN,
    // both infinities and values beyond the int range (±3e9) give INT_MIN. 2147483520 is exactly
    // representable and within range, so it is kept.
    EXPECT_EQ(iv, (std::vector<int>{3, -2, INT_MIN, INT_MIN, INT_MIN, INT_MIN, INT_MIN, 2147483520}));
    EXPECT_EQ(std::make_tuple(p[0].tm, p[0].val, int(p[0].quality), int(p[0].flag)), std::make_tuple(T0, 2.5, 4, 5));

    st().answer("readBoolHisData", 1, iqndb::BoolDatas{iceB(T0, 1, 3)});
    p.assign(3, qndb::PointData());
    p[0].flag = 66;
    // A bool sample carries no flag, so the caller's flag 66 on the first element survives while
    // the vector shrinks to the one sample and val becomes 1.0.
    ASSERT_EQ(rdb.readPointHisData(query(2, 0), p), 1);
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(std::make_tuple(p[0].val, p[0].intVal, int(p[0].quality), int(p[0].flag)), std::make_tuple(1.0, 1, 3, 66));

    st().answer("readIntHisData", 1, iqndb::IntDatas{iceI(T0, -7, 3, 4)});
    // For an int sample the value goes to both val and intVal, and the sample's flag 4 replaces
    // the caller's.
    ASSERT_EQ(rdb.readPointHisData(query(3, 0), p), 1);
    EXPECT_EQ(std::make_tuple(p[0].val, p[0].intVal, int(p[0].quality), int(p[0].flag)), std::make_tuple(-7.0, -7, 3, 4));

    // Double (1) or anything else: 1, vector untouched, no call
    const size_t calls = st().totalCalls();
    for (int type : {1, 4, 255}) {
        EXPECT_EQ(rdb.readPointHisData(query(type, 0), p), 1);
    }
    EXPECT_EQ(p.size(), 1u);
    EXPECT_EQ(st().totalCalls(), calls);
}

TEST_F(History, StatisticsReads)
{
    iqndb::FloatStatData a = iqndb::FloatStatData();
    a.maxVal = 9;
    a.maxTm = T0;
    a.minVal = -1;
    a.avgVal = 4;
    st().answer("readFloatHisStat", 1, a);
    qndb::FloatStatData s;
    ASSERT_EQ(rdb.readFloatHisStat(query(0, 0), s), 1);
    EXPECT_EQ(std::make_tuple(s.maxVal, s.maxTm, s.minVal), std::make_tuple(9.0f, T0, -1.0f));

    st().answer("readFloatHisStats", 1, iqndb::FloatStatDatas{a, a, a});
    std::vector<qndb::FloatStatData> ss(1);
    // Unlike the list reads, no count is checked here: one query and three answers leave three
    // statistics.
    ASSERT_EQ(rdb.readFloatHisStats({query(0, 0)}, ss), 1);
    EXPECT_EQ(ss.size(), 3u);  // as many as answered
    EXPECT_EQ(ss[2].maxVal, 9.0f);
}

TEST_F(History, WritesSendWhatTheContractCarries)
{
    // empty lists: 1 without a call
    EXPECT_EQ(rdb.writeFloatHisDataById(5, {}), 1);
    EXPECT_EQ(rdb.writeBoolHisDataById(5, {}), 1);
    EXPECT_EQ(rdb.writeIntHisDataById(5, {}), 1);
    EXPECT_EQ(rdb.writeFloatHisDatasById({}), 1);
    EXPECT_EQ(rdb.writeBoolHisDatasById({}), 1);
    EXPECT_EQ(rdb.writeIntHisDatasById({}), 1);
    EXPECT_EQ(rdb.writeBlobHisDatasById({}), 1);
    // None of the empty writes reached the server.
    EXPECT_EQ(st().totalCalls(), 0u);

    qndb::FloatData f;
    f.tm = T0;
    f.val = 1.5f;
    f.quality = 201;
    f.flag = 7;
    // The write's result code 6 is returned as the server gave it.
    st().answer("writeFloatHisDataById", 6);
    EXPECT_EQ(rdb.writeFloatHisDataById(5, {f}), 6);
    auto w = st().last<int, iqndb::FloatDatas>("writeFloatHisDataById");
    EXPECT_EQ(std::get<0>(w), 5);
    ASSERT_EQ(std::get<1>(w).size(), 1u);
    EXPECT_EQ(std::make_tuple(std::get<1>(w)[0].val, int(std::get<1>(w)[0].quality), int(std::get<1>(w)[0].flag)),
              std::make_tuple(1.5f, 201, 7));

    qndb::FloatTableData ft;
    ft.id = 11;
    ft.tag = "not sent";
    ft.datas = {f, f};
    ft.stat.maxVal = 99;
    ft.stat.sumVal = 98;
    EXPECT_EQ(rdb.writeFloatHisDatasById({ft}), 1);
    auto tw = std::get<0>(st().last<iqndb::FloatTableDatas>("writeFloatHisDatasById"));
    ASSERT_EQ(tw.size(), 1u);
    // The table's id and samples are sent, but its statistics arrive as zero rather than the
    // caller's 99 and 98.
    EXPECT_EQ(std::make_tuple(tw[0].id, tw[0].datas.size(), tw[0].stat.maxVal, tw[0].stat.sumVal),
              std::make_tuple(11, size_t(2), 0.0f, 0.0f));

    qndb::IntTableData it;
    it.id = 12;
    it.datas.resize(3);
    it.stat.avgVal = 5;
    EXPECT_EQ(rdb.writeIntHisDatasById({it}), 1);
    auto iw = std::get<0>(st().last<iqndb::IntTableDatas>("writeIntHisDatasById"));
    // The int statistics are zeroed the same way: the caller's average 5 is sent as 0.
    EXPECT_EQ(std::make_tuple(iw[0].id, iw[0].datas.size(), iw[0].stat.avgVal), std::make_tuple(12, size_t(3), 0));

    qndb::BoolTableData bt;
    bt.id = 13;
    bt.datas.resize(1);
    bt.datas[0].val = 1;
    EXPECT_EQ(rdb.writeBoolHisDatasById({bt}), 1);
    auto bw = std::get<0>(st().last<iqndb::BoolTableDatas>("writeBoolHisDatasById"));
    EXPECT_EQ(std::make_tuple(bw[0].id, int(bw[0].datas[0].val)), std::make_tuple(13, 1));

    qndb::BlobRealData blob;
    blob.id = 3;
    EXPECT_EQ(rdb.writeBlobHisDataById(blob), 1);  // sent also without bytes
    EXPECT_EQ(st().callCount("writeBlobHisDataById"), 1u);
    blob.datas = {1, 2, 3};
    EXPECT_EQ(rdb.writeBlobHisDatasById({blob, blob}), 1);
    auto blw = std::get<0>(st().last<iqndb::BlobRealDatas>("writeBlobHisDatasById"));
    ASSERT_EQ(blw.size(), 2u);
    EXPECT_EQ(blw[1].datas.size(), 3u);

    // A failed write call gives -1, as failed reads do.
    st().raise("writeIntHisDataById");
    EXPECT_EQ(rdb.writeIntHisDataById(5, {qndb::IntData()}), -1);
}

TEST_F(History, BlobHistoryByQueryReadsTheDescriptionsThenTheBlobs)
{
    iqndb::BlobDataInfos infos(2, iqndb::BlobDataInfo());
    infos[0].id = 7;
    infos[0].tm = 100;
    infos[1].id = 7;
    infos[1].tm = 160;
    iqndb::BlobRealDatas blobs(2, iqndb::BlobRealData());
    blobs[0].id = 7;
    blobs[0].datas = {1, 2};
    blobs[1].id = 7;
    blobs[1].datas = {3};
    st().answer("readBlobHisInfo", 1, infos);
    st().answer("readBlobHisData", 1, blobs);

    // The five caller elements are replaced by the two blobs answered.
    std::vector<qndb::BlobRealData> v(5);
    ASSERT_EQ(rdb.readBlobHisDatas(query(0, 0), v), 1);
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v[0].datas, (std::vector<uint8_t>{1, 2}));
    EXPECT_EQ(v[1].datas, (std::vector<uint8_t>{3}));
    // The blobs asked for are the descriptions the server named.
    auto asked = std::get<0>(st().last<iqndb::BlobDataInfos>("readBlobHisData"));
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(std::make_tuple(asked[0].tm, asked[1].tm), std::make_tuple(100, 160));

    // A failed description read is returned and reads no blob.
    st().answer("readBlobHisInfo", 6, iqndb::BlobDataInfos());
    EXPECT_EQ(rdb.readBlobHisDatas(query(0, 0), v), 6);
    EXPECT_EQ(v.size(), 2u);
    EXPECT_EQ(st().callCount("readBlobHisData"), 1u);
    // A failed blob read is returned too.
    st().answer("readBlobHisInfo", 1, infos);
    // Code 9 from the blob read is returned, and v keeps the two blobs from the successful call.
    st().answer("readBlobHisData", 9, iqndb::BlobRealDatas());
    EXPECT_EQ(rdb.readBlobHisDatas(query(0, 0), v), 9);
    EXPECT_EQ(v.size(), 2u);
    // A window without blobs empties the vector without a blob read.
    st().answer("readBlobHisInfo", 1, iqndb::BlobDataInfos());
    EXPECT_EQ(rdb.readBlobHisDatas(query(0, 0), v), 1);
    EXPECT_TRUE(v.empty());
    EXPECT_EQ(st().callCount("readBlobHisData"), 2u);
}
