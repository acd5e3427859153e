// Event, trigger and program operations of CRdb against the loopback fake
// server: remote operations and argument order, output rules, list writes,
// progIfExecute and ProgIf round trips.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "irdb.h"
#include "opsCheck.h"

using qndb::CRdb;
using qndbtest::Row;
using qndbtest::checkReplacingRead;

// Whole-record comparison of programs (member by member, every member).
namespace qndb {
// The ties list every member, so the operators compare whole records; living in qndb, they are
// found by argument-dependent lookup from the vector and tuple comparisons that hold nested
// programs.
inline auto tieOf(const ProgVar& v)
{
    return std::tie(v.pointType, v.pointId, v.text2, v.text3, v.param1, v.flag2, v.flag1);
}
inline bool operator==(const ProgVar& a, const ProgVar& b) { return tieOf(a) == tieOf(b); }
inline auto tieOf(const ProgCalc& c) { return std::tie(c.text1, c.text2, c.flag1, c.flag2, c.param1, c.vars); }
inline bool operator==(const ProgCalc& a, const ProgCalc& b) { return tieOf(a) == tieOf(b); }
inline auto tieOf(const ProgCtrl& c)
{
    return std::tie(c.pointType, c.pointId, c.text1, c.flag1, c.flag2, c.flag3, c.flag4, c.param1, c.param2, c.val,
                    c.param3, c.param4, c.text2);
}
inline bool operator==(const ProgCtrl& a, const ProgCtrl& b) { return tieOf(a) == tieOf(b); }
inline auto tieOf(const ProgIf& p)
{
    return std::tie(p.id, p.param1, p.text1, p.text2, p.param2, p.text3, p.calc, p.flag1, p.flag2, p.period, p.param4,
                    p.ids1, p.calcs1, p.ctrls1, p.param3, p.param6, p.ids2, p.calcs2, p.ctrls2, p.param5);
}
inline bool operator==(const ProgIf& a, const ProgIf& b) { return tieOf(a) == tieOf(b); }
}  // namespace qndb

namespace {

// The fixture supplies srv, rdb and st(), which the tests use to script the loopback server and
// read what it received.
class EventOps : public qndbtest::RdbFixture {};

// Every member gets its own value derived from k, e.g. k = 10 gives param1 10 up to param13 25, so
// a swapped or dropped member changes the tuple.
qndb::EventInfo libEvent(int k)
{
    qndb::EventInfo e;
    e.param1 = k;
    e.param2 = k + 1;
    e.param3 = k + 2;
    e.param4 = k + 3;
    e.flag1 = static_cast<uint8_t>(k + 4);
    e.text1 = "alarm " + std::to_string(k);
    e.flag2 = static_cast<uint8_t>(k + 5);
    e.param5 = k + 6;
    e.dparam1 = k + 0.5;
    e.param6 = k + 7;
    e.param7 = k + 8;
    e.param8 = k + 9;
    e.text2 = "text " + std::to_string(k);
    e.flag3 = static_cast<uint8_t>(k + 10);
    e.param9 = k + 11;
    e.param10 = k + 12;
    e.param11 = k + 13;
    e.param12 = k + 14;
    e.param13 = k + 15;
    return e;
}

// Flags are widened to int so a mismatch prints as a number; the two overloads build tuples of the
// same shape, so library and contract records compare directly.
auto tieEvent(const qndb::EventInfo& e)
{
    return std::make_tuple(e.param1, e.param2, e.param3, e.param4, int(e.flag1), e.text1, int(e.flag2), e.param5,
                           e.dparam1, e.param6, e.param7, e.param8, e.text2, int(e.flag3), e.param9, e.param10,
                           e.param11, e.param12, e.param13);
}
auto tieEvent(const iqndb::EventInfo& e)
{
    return std::make_tuple(e.param1, e.param2, e.param3, e.param4, int(e.flag1), e.text1, int(e.flag2), e.param5,
                           e.dparam1, e.param6, e.param7, e.param8, e.text2, int(e.flag3), e.param9, e.param10,
                           e.param11, e.param12, e.param13);
}

qndb::EventState libState(int k)
{
    qndb::EventState s;
    s.param1 = k;
    s.flag1 = static_cast<uint8_t>(k + 1);
    s.param2 = k + 2;
    s.param3 = k + 3;
    s.param4 = k + 4;
    return s;
}

auto tieState(const qndb::EventState& s) { return std::make_tuple(s.param1, int(s.flag1), s.param2, s.param3, s.param4); }
auto tieState(const iqndb::EventState& s) { return std::make_tuple(s.param1, int(s.flag1), s.param2, s.param3, s.param4); }

// pointType is k % 4 and val k × 1.5, so e.g. k = 201 gives type 1 and 301.5.
qndb::TriggerDest libDest(int k)
{
    qndb::TriggerDest d;
    d.pointType = static_cast<uint8_t>(k % 4);
    d.pointId = k;
    d.flag1 = 1;
    d.param1 = k + 1;
    d.val = k * 1.5;
    d.param2 = k + 2;
    d.text1 = "dest";
    return d;
}

// Destination keys are id × 10 + i, so trigger 20 with two destinations has dests 200 and 201.
qndb::Trigger libTrigger(int id, int dests)
{
    qndb::Trigger t;
    t.id = id;
    t.text1 = "trig";
    t.text2 = "cond";
    t.flag1 = 2;
    t.param1 = id + 1;
    t.param2 = id + 2;
    t.text3 = "t3";
    t.flag2 = 3;
    t.param3 = id + 3;
    t.param4 = id + 4;
    for (int i = 0; i < dests; ++i) {
        t.dests.push_back(libDest(id * 10 + i));
    }
    return t;
}

// Converts through rdb2ice so server answers carry exactly what a library trigger maps to.
iqndb::Trigger iceTrigger(int id, int dests)
{
    iqndb::Trigger t = iqndb::Trigger();
    qndb::rdb2ice(libTrigger(id, dests), t);
    return t;
}

// The expected values are those of libTrigger(20, 2): params id + 1 to id + 4, and the second
// destination from libDest(201).
void expectTrigger(qndbtest::FakeState& st, const char* op)
{
    iqndb::Trigger t = std::get<0>(st.last<iqndb::Trigger>(op));
    EXPECT_EQ(std::make_tuple(t.id, t.text1, t.text2, int(t.flag1), t.param1, t.param2, t.text3, int(t.flag2),
                              t.param3, t.param4),
              std::make_tuple(20, std::string("trig"), std::string("cond"), 2, 21, 22, std::string("t3"), 3, 23, 24));
    ASSERT_EQ(t.dests.size(), 2u);
    EXPECT_EQ(std::make_tuple(int(t.dests[1].pointType), t.dests[1].pointId, t.dests[1].val, t.dests[1].text1),
              std::make_tuple(201 % 4, 201, 201 * 1.5, std::string("dest")));
}

// A program with a value of its own in every member, nested ones included.
qndb::ProgIf fullProg(int id)
{
    // k starts at id × 1000 and every lambda takes ++k by reference, so each member, nested ones
    // included, gets a distinct value fixed by the order of calls.
    int k = id * 1000;
    auto var = [&]() {
        qndb::ProgVar v;
        v.pointType = static_cast<uint8_t>(++k % 4);
        v.pointId = ++k;
        v.text2 = "v2-" + std::to_string(++k);
        v.text3 = "v3-" + std::to_string(++k);
        v.param1 = ++k;
        v.flag2 = static_cast<uint8_t>(++k);
        v.flag1 = static_cast<uint8_t>(++k);
        return v;
    };
    auto calc = [&](int vars) {
        qndb::ProgCalc c;
        c.text1 = "c1-" + std::to_string(++k);
        c.text2 = "c2-" + std::to_string(++k);
        c.flag1 = static_cast<uint8_t>(++k);
        c.flag2 = static_cast<uint8_t>(++k);
        c.param1 = ++k;
        for (int i = 0; i < vars; ++i) {
            c.vars.push_back(var());
        }
        return c;
    };
    auto ctrl = [&]() {
        qndb::ProgCtrl c;
        c.pointType = static_cast<uint8_t>(++k % 4);
        c.pointId = ++k;
        c.text1 = "k1-" + std::to_string(++k);
        c.flag1 = static_cast<uint8_t>(++k);
        c.flag2 = static_cast<uint8_t>(++k);
        c.flag3 = static_cast<uint8_t>(++k);
        c.flag4 = static_cast<uint8_t>(++k);
        c.param1 = ++k;
        c.param2 = ++k;
        // The 0.25 gives val a fractional part, so a conversion through an integer would show.
        c.val = ++k + 0.25;
        c.param3 = ++k;
        c.param4 = ++k;
        c.text2 = "k2-" + std::to_string(++k);
        return c;
    };
    qndb::ProgIf p;
    p.id = id;
    p.param1 = ++k;
    p.text1 = "p1";
    p.text2 = "p2";
    p.param2 = ++k;
    p.text3 = "p3";
    // calc(2), calc(1), calc(0) and calc(3) give 6 variables in all, the count the round-trip test
    // expects.
    p.calc = calc(2);
    p.flag1 = 7;
    p.flag2 = 8;
    p.period = 250;
    p.param4 = ++k;
    p.ids1 = {3, -4, 5};
    p.calcs1 = {calc(1), calc(0)};
    p.ctrls1 = {ctrl()};
    p.param3 = ++k;
    p.param6 = ++k;
    p.ids2 = {9};
    p.calcs2 = {calc(3)};
    p.ctrls2 = {ctrl(), ctrl()};
    p.param5 = ++k;
    return p;
}

}  // namespace

// ---- one table: remote operation and argument order of every member -------------------

TEST_F(EventOps, EveryMemberCallsItsOperationWithItsArgumentsInOrder)
{
    // Output variables live outside the rows so the lambdas can capture them by reference.
    std::vector<uint8_t> results;
    std::vector<qndb::EventInfo> events;
    std::vector<qndb::Trigger> triggers;
    qndb::Trigger trigger;
    std::vector<qndb::ProgIf> progs;
    qndb::ProgIf prog;
    int32_t r1 = 0, r2 = 0;
    std::string text;
    // Each row names the remote operation the fake server records, the client call, and a check of
    // the recorded arguments, or nullptr where the operation sends none; setTriggerState records
    // as setTriggerDisable.
    const Row rows[] = {
        {"appendEvent", [](CRdb& r) { return r.appendEvent(libEvent(10)); },
         [](qndbtest::FakeState& st) {
             EXPECT_EQ(tieEvent(std::get<0>(st.last<iqndb::EventInfo>("appendEvent"))), tieEvent(libEvent(10)));
         }},
        {"updateEvent", [](CRdb& r) { return r.updateEvent(libEvent(11)); },
         [](qndbtest::FakeState& st) {
             EXPECT_EQ(tieEvent(std::get<0>(st.last<iqndb::EventInfo>("updateEvent"))), tieEvent(libEvent(11)));
         }},
        {"updateEvents", [&](CRdb& r) { return r.updateEvents({libEvent(12), libEvent(40)}, results); },
         [](qndbtest::FakeState& st) {
             iqndb::EventInfos s = std::get<0>(st.last<iqndb::EventInfos>("updateEvents"));
             ASSERT_EQ(s.size(), 2u);
             EXPECT_EQ(tieEvent(s[0]), tieEvent(libEvent(12)));
             EXPECT_EQ(tieEvent(s[1]), tieEvent(libEvent(40)));
         }},
        {"setEventState", [](CRdb& r) { return r.setEventState(libState(13)); },
         [](qndbtest::FakeState& st) {
             EXPECT_EQ(tieState(std::get<0>(st.last<iqndb::EventState>("setEventState"))), tieState(libState(13)));
         }},
        {"setEventsState", [&](CRdb& r) { return r.setEventsState({libState(14), libState(50)}, results); },
         [](qndbtest::FakeState& st) {
             iqndb::EventStates s = std::get<0>(st.last<iqndb::EventStates>("setEventsState"));
             ASSERT_EQ(s.size(), 2u);
             EXPECT_EQ(tieState(s[0]), tieState(libState(14)));
             EXPECT_EQ(tieState(s[1]), tieState(libState(50)));
         }},
        {"getRealEvents", [&](CRdb& r) { return r.getRealEvents(events); }, nullptr},
        {"queryEvents", [&](CRdb& r) { return r.queryEvents(1, -2, 3, 2147483647, events); },
         [](qndbtest::FakeState& st) {
             // Negative and INT_MAX values catch sign loss and swapped arguments.
             EXPECT_EQ((st.last<int, int, int, int>("queryEvents")), std::make_tuple(1, -2, 3, 2147483647));
         }},
        {"getTriggerAll", [&](CRdb& r) { return r.getTriggerAll(triggers); }, nullptr},
        {"getTriggerById", [&](CRdb& r) { return r.getTriggerById(-15, trigger); },
         [](qndbtest::FakeState& st) { EXPECT_EQ(std::get<0>(st.last<int>("getTriggerById")), -15); }},
        {"appendTrigger", [](CRdb& r) { return r.appendTrigger(libTrigger(20, 2)); },
         [](qndbtest::FakeState& st) { expectTrigger(st, "appendTrigger"); }},
        {"updateTrigger", [](CRdb& r) { return r.updateTrigger(libTrigger(20, 2)); },
         [](qndbtest::FakeState& st) { expectTrigger(st, "updateTrigger"); }},
        {"setTriggerDisable", [](CRdb& r) { return r.setTriggerState(16, -17); },
         [](qndbtest::FakeState& st) { EXPECT_EQ((st.last<int, int>("setTriggerDisable")), std::make_tuple(16, -17)); }},
        {"getProgIfAll", [&](CRdb& r) { return r.getProgIfAll(progs); }, nullptr},
        {"getProgIfById", [&](CRdb& r) { return r.getProgIfById(18, prog); },
         [](qndbtest::FakeState& st) { EXPECT_EQ(std::get<0>(st.last<int>("getProgIfById")), 18); }},
        {"appendProgIf", [](CRdb& r) { return r.appendProgIf(fullProg(19)); },
         [](qndbtest::FakeState& st) { EXPECT_EQ(std::get<0>(st.last<iqndb::ProgIf>("appendProgIf")).id, 19); }},
        {"updateProgIf", [](CRdb& r) { return r.updateProgIf(fullProg(21)); },
         [](qndbtest::FakeState& st) { EXPECT_EQ(std::get<0>(st.last<iqndb::ProgIf>("updateProgIf")).id, 21); }},
        {"progIfExecute", [&](CRdb& r) { return r.progIfExecute(-22, r1, r2, text); },
         [](qndbtest::FakeState& st) { EXPECT_EQ(std::get<0>(st.last<int>("progIfExecute")), -22); }},
    };
    // Pinning the row count makes a dropped row fail here.
    EXPECT_EQ(sizeof(rows) / sizeof(rows[0]), 17u);
    qndbtest::runRows(rows, srv, rdb);
}

// ---- list reads replace -------------------------------------------------------------------

TEST_F(EventOps, ListReadsReplaceTheCallersList)
{
    iqndb::EventInfo e1 = iqndb::EventInfo(), e2 = iqndb::EventInfo();
    qndb::rdb2ice(libEvent(1), e1);
    qndb::rdb2ice(libEvent(2), e2);
    // Each read is checked by comparing the given member pointers of the library result and the
    // answered contract records.
    checkReplacingRead<iqndb::EventInfos, qndb::EventInfo>(
        st(), "getRealEvents", rdb, [](CRdb& r, std::vector<qndb::EventInfo>& o) { return r.getRealEvents(o); },
        iqndb::EventInfos{e1, e2}, &qndb::EventInfo::param1, &iqndb::EventInfo::param1);
    checkReplacingRead<iqndb::EventInfos, qndb::EventInfo>(
        st(), "queryEvents", rdb,
        [](CRdb& r, std::vector<qndb::EventInfo>& o) { return r.queryEvents(0, 0, 0, 0, o); },
        iqndb::EventInfos{e1, e2}, &qndb::EventInfo::param1, &iqndb::EventInfo::param1);
    checkReplacingRead<iqndb::Triggers, qndb::Trigger>(
        st(), "getTriggerAll", rdb, [](CRdb& r, std::vector<qndb::Trigger>& o) { return r.getTriggerAll(o); },
        iqndb::Triggers{iceTrigger(1, 1), iceTrigger(2, 0)}, &qndb::Trigger::id, &iqndb::Trigger::id);
    iqndb::ProgIf p1 = iqndb::ProgIf(), p2 = iqndb::ProgIf();
    qndb::rdb2ice(fullProg(1), p1);
    qndb::rdb2ice(fullProg(2), p2);
    checkReplacingRead<iqndb::ProgIfs, qndb::ProgIf>(
        st(), "getProgIfAll", rdb, [](CRdb& r, std::vector<qndb::ProgIf>& o) { return r.getProgIfAll(o); },
        iqndb::ProgIfs{p1, p2}, &qndb::ProgIf::id, &iqndb::ProgIf::id);
}

TEST_F(EventOps, EventsTravelMemberForMember)
{
    iqndb::EventInfo e = iqndb::EventInfo();
    qndb::rdb2ice(libEvent(60), e);
    st().answer("getRealEvents", 1, iqndb::EventInfos{e});
    // The caller's list starts with four elements and must end with exactly the one answered
    // event.
    std::vector<qndb::EventInfo> got(4);
    ASSERT_EQ(rdb.getRealEvents(got), 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(tieEvent(got[0]), tieEvent(libEvent(60)));
}

TEST_F(EventOps, TriggerListRebuildsTheDestsOfKeptElements)
{
    st().answer("getTriggerAll", 1, iqndb::Triggers{iceTrigger(1, 1), iceTrigger(2, 3)});
    // Five stale triggers with four destinations each; after the read two remain with 1 and 3
    // destinations, so kept elements get their dests rebuilt, not merged.
    std::vector<qndb::Trigger> triggers(5, libTrigger(9, 4));
    ASSERT_EQ(rdb.getTriggerAll(triggers), 1);
    ASSERT_EQ(triggers.size(), 2u);
    ASSERT_EQ(triggers[0].dests.size(), 1u);
    ASSERT_EQ(triggers[1].dests.size(), 3u);
    EXPECT_EQ(triggers[0].dests[0].pointId, 10);
    // iceTrigger(2, 3) has dests[2] from libDest(22): pointId 22, val 33.0; param3 is 2 + 3 = 5.
    EXPECT_EQ(std::make_tuple(triggers[1].dests[2].pointId, triggers[1].dests[2].val), std::make_tuple(22, 33.0));
    EXPECT_EQ(std::make_tuple(triggers[1].id, triggers[1].param3, int(triggers[1].flag2)), std::make_tuple(2, 5, 3));
}

// ---- single reads -----------------------------------------------------------------------

TEST_F(EventOps, SingleReadsWriteOnlyOnSuccess)
{
    const qndb::Trigger oldTrigger = libTrigger(70, 2);
    const qndb::ProgIf oldProg = fullProg(71);
    iqndb::ProgIf iceProg = iqndb::ProgIf();
    qndb::rdb2ice(fullProg(5), iceProg);
    const struct {
        int answer;
        bool raise;
    } refusals[] = {{0, false}, {2, false}, {-1, false}, {1, true}};
    for (const auto& c : refusals) {
        SCOPED_TRACE(testing::Message() << "answer " << c.answer << (c.raise ? ", raised" : ""));
        st().answer("getTriggerById", c.answer, iceTrigger(4, 1));
        st().answer("getProgIfById", c.answer, iceProg);
        st().raise("getTriggerById", c.raise);
        st().raise("getProgIfById", c.raise);
        qndb::Trigger t = oldTrigger;
        qndb::ProgIf p = oldProg;
        // A raised call reports -1; otherwise the server's answer is passed through.
        EXPECT_EQ(rdb.getTriggerById(4, t), c.raise ? -1 : c.answer);
        EXPECT_EQ(rdb.getProgIfById(5, p), c.raise ? -1 : c.answer);
        // oldTrigger is libTrigger(70, 2), so its second destination is 701; any write to the
        // outputs would change it.
        EXPECT_EQ(std::make_tuple(t.id, t.dests.size(), t.dests[1].pointId), std::make_tuple(70, size_t(2), 701));
        EXPECT_TRUE(p == oldProg);
    }
    st().raise("getTriggerById", false);
    st().raise("getProgIfById", false);
    // Reconnects to the loopback server before the success case.
    ASSERT_EQ(rdb.connect("127.0.0.1", srv.port()), 1);

    st().answer("getTriggerById", 1, iceTrigger(4, 1));
    st().answer("getProgIfById", 1, iceProg);
    qndb::Trigger t = oldTrigger;
    qndb::ProgIf p = oldProg;
    ASSERT_EQ(rdb.getTriggerById(4, t), 1);
    ASSERT_EQ(rdb.getProgIfById(5, p), 1);
    // iceTrigger(4, 1) has one destination, libDest(40).
    EXPECT_EQ(std::make_tuple(t.id, t.dests.size(), t.dests[0].pointId), std::make_tuple(4, size_t(1), 40));
    EXPECT_TRUE(p == fullProg(5));
}

// ---- programs ---------------------------------------------------------------------------

TEST_F(EventOps, ProgIfRoundTripKeepsEveryLibraryMember)
{
    const qndb::ProgIf prog = fullProg(3);
    ASSERT_EQ(rdb.appendProgIf(prog), 1);
    const iqndb::ProgIf sent = std::get<0>(st().last<iqndb::ProgIf>("appendProgIf"));
    // Only a few members are checked on the wire; the echo below checks the rest.
    EXPECT_EQ(std::make_tuple(sent.id, sent.period, sent.ids1, sent.ids2, sent.calcs1.size(), sent.ctrls2.size()),
              std::make_tuple(3, 250, prog.ids1, prog.ids2, size_t(2), size_t(2)));

    // The contract's texts without a library place travel empty.
    std::vector<const iqndb::ProgCalc*> calcs = {&sent.calc};
    for (const auto& c : sent.calcs1) {
        calcs.push_back(&c);
    }
    for (const auto& c : sent.calcs2) {
        calcs.push_back(&c);
    }
    size_t vars = 0;
    for (const iqndb::ProgCalc* c : calcs) {
        EXPECT_TRUE(c->text3.empty());
        for (const iqndb::ProgVar& v : c->vars) {
            EXPECT_TRUE(v.text1.empty());
            ++vars;
        }
    }
    // 2 + 1 + 0 + 3 variables across calc, calcs1 and calcs2.
    EXPECT_EQ(vars, 6u);

    // Answering with exactly what was sent makes the read a full round trip, so back must equal
    // prog in every member.
    st().answer("getProgIfById", 1, sent);
    qndb::ProgIf back;
    ASSERT_EQ(rdb.getProgIfById(3, back), 1);
    EXPECT_TRUE(back == prog);
    EXPECT_EQ(back.calcs2[0].vars[2].text3, prog.calcs2[0].vars[2].text3);
    EXPECT_EQ(int(back.calc.vars[1].flag2), int(prog.calc.vars[1].flag2));
    EXPECT_EQ(back.ctrls2[1].val, prog.ctrls2[1].val);
}

TEST_F(EventOps, NewProgIfTravelsWithPeriodZero)
{
    ASSERT_EQ(rdb.appendProgIf(qndb::ProgIf()), 1);
    const iqndb::ProgIf sent = std::get<0>(st().last<iqndb::ProgIf>("appendProgIf"));
    EXPECT_EQ(sent.period, 0);
    // The default contract period is nonzero, so a sent 0 shows the library's period is written
    // rather than the contract default kept.
    EXPECT_NE(iqndb::ProgIf().period, 0);
}

TEST_F(EventOps, ProgIfExecuteIntsAlwaysTextOnlyOnSuccess)
{
    const struct {
        int answer;
        bool raise;
        int expect;
        bool ints;  // the ints hold the server's 7 and 8 afterwards
        bool text;  // the text holds the server's text afterwards
    } cases[] = {
        {1, false, 1, true, true},     {0, false, 0, true, false}, {-3, false, -3, true, false},
        {-1, false, -1, true, false}, {1, true, -1, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "answer " << c.answer << (c.raise ? ", raised" : ""));
        st().answer("progIfExecute", c.answer, 7, 8, std::string("done"));
        st().raise("progIfExecute", c.raise);
        int32_t r1 = -100, r2 = -200;
        std::string text = "mine";
        EXPECT_EQ(rdb.progIfExecute(4, r1, r2, text), c.expect);
        EXPECT_EQ(std::make_tuple(r1, r2), c.ints ? std::make_tuple(7, 8) : std::make_tuple(-100, -200));
        EXPECT_EQ(text, c.text ? "done" : "mine");
        st().raise("progIfExecute", false);
        // Reconnects after each case so a raised call cannot affect the next one.
        ASSERT_EQ(rdb.connect("127.0.0.1", srv.port()), 1);
    }

    // An empty text answered with 1 empties the caller's text.
    st().answer("progIfExecute", 1, 1, 2, std::string());
    int32_t r1 = 0, r2 = 0;
    std::string text = "mine";
    ASSERT_EQ(rdb.progIfExecute(4, r1, r2, text), 1);
    EXPECT_EQ(text, "");
}

// ---- list writes ------------------------------------------------------------------------

TEST_F(EventOps, ListWritesOfNothingAreNotSent)
{
    std::vector<uint8_t> results = {9, 9};
    // Empty lists return 1 without any remote call and leave the results untouched.
    EXPECT_EQ(rdb.updateEvents({}, results), 1);
    EXPECT_EQ(rdb.setEventsState({}, results), 1);
    EXPECT_EQ(st().totalCalls(), 0u);
    EXPECT_EQ(results, (std::vector<uint8_t>{9, 9}));
}

TEST_F(EventOps, ListWritesHandOnTheServersBytesWhateverTheResult)
{
    const struct {
        int answer;
        bool raise;
        int expect;
        std::vector<uint8_t> results;
    } cases[] = {
        {1, false, 1, {1, 0, 1}},  // as many bytes as records
        {0, false, 0, {0}},        // another count and result: passed on as they are
        {1, false, 1, {}},
        {1, true, -1, {7, 7}},  // failed call: the caller's bytes stay
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "answer " << c.answer << (c.raise ? ", raised" : ""));
        // When the call raises, the answered bytes are never delivered, so an empty answer
        // suffices.
        const iqndb::Bytes answer = c.raise ? iqndb::Bytes{} : iqndb::Bytes(c.results.begin(), c.results.end());
        st().answer("updateEvents", c.answer, answer);
        st().answer("setEventsState", c.answer, answer);
        st().raise("updateEvents", c.raise);
        st().raise("setEventsState", c.raise);
        std::vector<uint8_t> results = {7, 7};
        EXPECT_EQ(rdb.updateEvents({libEvent(1), libEvent(2), libEvent(3)}, results), c.expect);
        EXPECT_EQ(results, c.results);
        results = {7, 7};
        EXPECT_EQ(rdb.setEventsState({libState(1), libState(2), libState(3)}, results), c.expect);
        EXPECT_EQ(results, c.results);
        st().raise("updateEvents", false);
        st().raise("setEventsState", false);
        // Reconnects after each case, as after any raised call.
        ASSERT_EQ(rdb.connect("127.0.0.1", srv.port()), 1);
    }
}
