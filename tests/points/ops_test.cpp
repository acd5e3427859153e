// Point definition operations of CRdb against the loopback fake server:
// every member reaches its remote operation with its arguments, and applies
// the output rule of its kind of operation (server lists passed straight
// through, reads written only on 1, list reads replacing, getFloatPointsById
// keeping the list on an empty answer, getPointInfos appending, list writes
// of an empty list made without a call).
#include <gtest/gtest.h>

#include <functional>

#include "fakeRdb.h"
#include "iceRecords.h"
#include "irdb.h"
#include "rdb.h"
#include "rdbFixture.h"

using qndb::CRdb;
using qndbtest::FakeState;
using qndbtest::encoded;

namespace {

// The contract form of a library record (what it would send), for comparing
// library records member by member through the Ice encoding.
template <class C, class Rec>
std::vector<Ice::Byte> sent(const Rec& r)
{
    // Value-initialised before conversion, so any member the conversion does not write encodes as
    // zero for both records being compared, and two library records compare equal exactly when
    // everything the conversion writes matches.
    C c = C();
    qndb::rdb2ice(r, c);
    return encoded(c);
}

// The library form of a contract record: ice2rdb fills a default-constructed Rec. Together with
// sent() this gives a round trip contract to library to contract, which must reproduce the
// sample's encoding wherever the tests compare them.
template <class C, class Rec>
Rec lib(const C& c)
{
    Rec r;
    qndb::ice2rdb(c, r);
    return r;
}

// ---- sample contract records, every member set away from its default -----------

template <class T>
void head(T& p, int id)
{
    // Every header value is derived from id, so two samples with different ids differ at least in
    // id, tag, param1, text1 and param2. For example, id 31 gives tag "tag31", param1 93 and
    // param2 -31.
    p.id = id;
    p.tag = "tag" + std::to_string(id);
    p.param1 = id * 3;
    p.text1 = "t1-" + std::to_string(id);
    p.text2 = "t2";
    p.param2 = -id;
    p.param3 = 7;
    p.param4 = 8;
    p.text4 = "t4";
    // Set to 0 here, while a default library FloatPoint travels with flag1 as 1
    // (NewFloatPointTravelsWithItsOwnDefaults). A lost or defaulted member therefore shows up in
    // the encoding comparisons.
    p.flag1 = 0;
    p.flag2 = 2;
    p.param5 = 5;
    p.param6 = 6;
}

// Fills val0 to val8 with base plus their index, so each slot carries a distinct value and a
// swapped or dropped slot changes the encoding. With base 1.25f, val3 is 4.25f; with base -40,
// val8 is -32.
template <class T, class V>
void values(T& p, V base)
{
    p.val0 = base;
    p.param7 = 77;
    p.val1 = base + 1;
    p.val2 = base + 2;
    p.val3 = base + 3;
    p.val4 = base + 4;
    p.val5 = base + 5;
    p.val6 = base + 6;
    p.val7 = base + 7;
    p.val8 = base + 8;
}

// Only declared. Each contract type used with sample() needs one of the specialisations below.
template <class T>
T sample(int id);

template <>
iqndb::FloatPoint sample(int id)
{
    // Value-initialised so that any member not set below is zero, not indeterminate, and encodes
    // the same on every run.
    iqndb::FloatPoint p = iqndb::FloatPoint();
    head(p, id);
    p.text3 = "t3";
    // 0.5f, away from the 0.05f a default library FloatPoint sends.
    p.deviation = 0.5f;
    values(p, 1.25f);
    return p;
}

template <>
iqndb::BoolPoint sample(int id)
{
    iqndb::BoolPoint p = iqndb::BoolPoint();
    head(p, id);
    // Apart from the header, only val0 is set; values() is not used for this type.
    p.val0 = 1;
    return p;
}

template <>
iqndb::IntPoint sample(int id)
{
    iqndb::IntPoint p = iqndb::IntPoint();
    head(p, id);
    p.text3 = "t3";
    p.flag3 = 3;
    // Integer values from -40 up to -32 in val0 to val8, with param7 set to 77 by values().
    values(p, -40);
    return p;
}

template <>
iqndb::BlobPoint sample(int id)
{
    iqndb::BlobPoint p = iqndb::BlobPoint();
    head(p, id);
    p.text3 = "t3";
    return p;
}

template <>
iqndb::CalcPoint sample(int id)
{
    // Does not use head(): the header members are set directly here.
    iqndb::CalcPoint p = iqndb::CalcPoint();
    p.id = id;
    p.tag = "calc" + std::to_string(id);
    p.param1 = 1;
    p.text1 = "a";
    p.text2 = "b";
    p.text3 = "c";
    // 250, away from the period of 1000 that a default library CalcPoint sends.
    p.period = 250;
    p.flag4 = 4;
    p.param8 = 8;
    // Two variables, so the conversion must keep the list's length and order. For id 31, the
    // pointIds are 310 and 311, and the pointTypes are 1 and 2.
    for (int i = 0; i < 2; ++i) {
        iqndb::CalcVar v = iqndb::CalcVar();
        v.pointType = static_cast<Ice::Byte>(i + 1);
        v.pointId = id * 10 + i;
        v.text1 = "x";
        v.text2 = "y";
        v.param1 = i;
        v.flag1 = 1;
        p.vars.push_back(v);
    }
    return p;
}

template <>
iqndb::PointType sample(int id)
{
    iqndb::PointType p = iqndb::PointType();
    p.id = id;
    p.text1 = "type" + std::to_string(id);
    iqndb::PointValueTerm t = iqndb::PointValueTerm();
    t.text1 = "on";
    t.param1 = 200;
    t.param2 = 1;
    t.flag1 = 1;
    t.text2 = "green";
    // Two equal terms: the list length of 2 must survive conversion even when the elements are
    // alike.
    p.terms = {t, t};
    return p;
}

template <>
iqndb::PointInfo sample(int id)
{
    // No type member is set here. The library's type on these records is checked apart, in
    // pointInfos().
    iqndb::PointInfo p = iqndb::PointInfo();
    p.id = id;
    p.tag = "info" + std::to_string(id);
    p.text1 = "desc";
    p.param1 = 1;
    p.param2 = 2;
    return p;
}

// ---- one checker per kind of operation ------------------------------------------------

typedef std::function<void(FakeState&, CRdb&)> Check;

// The server's out-list reaches the caller whatever the result, also an
// error; a client-side failure leaves it alone. `call` runs the member with
// the out-list and returns its result; `in` checks the logged in-parameters.
template <class Out>
Check passThrough(const std::string& op, std::function<int(CRdb&, Out&)> call, const Out& answer,
                  std::function<void(FakeState&)> in)
{
    // Four phases on one out-list. First, a non-1 result still passes the server's list through.
    // Next, an empty answer with 1 empties it. Last, a failure leaves the caller's list alone.
    // With kIds as the answer, out starts with 6 entries, the last 3 of them zero. It must come
    // back as exactly those 3 ids, so the answer replaces the list rather than merging into it.
    return [=](FakeState& st, CRdb& rdb) {
        Out out = answer;
        out.resize(answer.size() + 3);
        st.answer(op, 5, answer);
        EXPECT_EQ(call(rdb, out), 5);
        EXPECT_EQ(out, answer);
        in(st);
        // An empty server list empties the caller's list. Pass-through members have no
        // keep-on-empty rule.
        st.answer(op, 1, Out());
        EXPECT_EQ(call(rdb, out), 1);
        EXPECT_TRUE(out.empty());
        // Refilled before the failure, so "left alone" is told apart from "emptied".
        out = answer;
        // Makes the operation fail on the fake. The member reports -1, and the out-list must keep
        // what it had.
        st.raise(op);
        EXPECT_EQ(call(rdb, out), -1);
        // Switches the failure off again for the later calls on this state.
        st.raise(op, false);
        EXPECT_EQ(out, answer);
    };
}

// No out-parameter: the server's result and the in-parameters.
Check plain(const std::string& op, std::function<int(CRdb&)> call, std::function<void(FakeState&)> in)
{
    // 42 is neither 1 nor -1, so the member must hand back the server's result unchanged.
    return [=](FakeState& st, CRdb& rdb) {
        st.answer(op, 42);
        EXPECT_EQ(call(rdb), 42);
        in(st);
        st.raise(op);
        EXPECT_EQ(call(rdb), -1);
        st.raise(op, false);
    };
}

// Read one: the caller's record is written only on 1, every member.
template <class C, class Rec>
Check readOne(const std::string& op, int (CRdb::*member)(int32_t, Rec&))
{
    // The answer (id 31) and the caller's record (id 99) differ in every id-derived member, so any
    // write to the record is visible. A result of 3 or a failure must leave it as it was. Only a
    // result of 1 may overwrite it, and then every member must match the server's record.
    return [=](FakeState& st, CRdb& rdb) {
        const C answer = sample<C>(31);
        const Rec before = lib<C, Rec>(sample<C>(99));
        Rec out = before;
        st.answer(op, 3, answer);
        EXPECT_EQ((rdb.*member)(31, out), 3);
        // Compared through the contract encoding, because the library record is only checked
        // member by member through sent().
        EXPECT_EQ((sent<C>(out)), (sent<C>(before)));
        st.raise(op);
        EXPECT_EQ((rdb.*member)(31, out), -1);
        st.raise(op, false);
        EXPECT_EQ((sent<C>(out)), (sent<C>(before)));
        st.answer(op, 1, answer);
        EXPECT_EQ((rdb.*member)(31, out), 1);
        // The record now encodes exactly as the server's answer, so conversion kept every member
        // that the sample set.
        EXPECT_EQ(sent<C>(out), encoded(answer));
        // The id 31 reached the server as the operation's first argument.
        EXPECT_EQ(std::get<0>(st.last<int>(op)), 31);
    };
}

// A list read: two records into a list of five leave exactly two, both
// wholly overwritten; an error or a client-side failure leaves the list;
// an empty answer empties it, or leaves it with `keepOnEmpty`.
template <class Seq, class Ids, class Rec>
Check readList(const std::string& op, std::function<int(CRdb&, Ids&, std::vector<Rec>&)> call, Ids ids,
               bool keepOnEmpty, std::function<void(FakeState&)> in)
{
    typedef typename Seq::value_type C;
    return [=](FakeState& st, CRdb& rdb) {
        // A copy, because for getCalcPointsById the member takes the ids by non-const reference.
        // The copy is checked against `ids` after the call.
        Ids keys = ids;
        const Seq answer = {sample<C>(4), sample<C>(5)};
        // Five records built from sample 99, so a result with two records must shrink the list
        // rather than overwrite its head.
        const std::vector<Rec> before(5, lib<C, Rec>(sample<C>(99)));
        std::vector<Rec> out = before;
        // A result of 2 with a full answer must not touch the list. It keeps all five entries.
        st.answer(op, 2, answer);
        EXPECT_EQ(call(rdb, keys, out), 2);
        ASSERT_EQ(out.size(), 5u);
        st.raise(op);
        EXPECT_EQ(call(rdb, keys, out), -1);
        st.raise(op, false);
        ASSERT_EQ(out.size(), 5u);
        // After the failure, the first entry still encodes as the original record.
        EXPECT_EQ((sent<C>(out[0])), (sent<C>(before[0])));

        // On 1 the list holds exactly the two answered records, each encoding as its answer, so
        // nothing of the earlier sample-99 content survives in them.
        st.answer(op, 1, answer);
        EXPECT_EQ(call(rdb, keys, out), 1);
        ASSERT_EQ(out.size(), 2u);
        EXPECT_EQ(sent<C>(out[0]), encoded(answer[0]));
        EXPECT_EQ(sent<C>(out[1]), encoded(answer[1]));
        EXPECT_EQ(keys, ids);  // not changed
        in(st);

        // Back to five records, then an empty answer with 1. Only getFloatPointsById (keepOnEmpty
        // true) keeps the list; the others empty it.
        out = before;
        st.answer(op, 1, Seq());
        EXPECT_EQ(call(rdb, keys, out), 1);
        EXPECT_EQ(out.size(), keepOnEmpty ? 5u : 0u);
    };
}

template <class Seq, class Rec>
Check readById(const std::string& op, int (CRdb::*member)(const std::vector<int32_t>&, std::vector<Rec>&),
               bool keepOnEmpty = false)
{
    // A negative id and a duplicate: the ids must reach the server unchanged and in order, as the
    // logged Ints show.
    const std::vector<int32_t> ids = {4, -5, 4};
    return readList<Seq, const std::vector<int32_t>, Rec>(
        op, [member](CRdb& rdb, const std::vector<int32_t>& k, std::vector<Rec>& o) { return (rdb.*member)(k, o); },
        ids, keepOnEmpty, [op, ids](FakeState& st) { EXPECT_EQ(std::get<0>(st.last<iqndb::Ints>(op)), ids); });
}

// Write one: a new contract record, converted, goes to the server; its result
// comes back.
template <class C, class Rec>
Check writeOne(const std::string& op, int (CRdb::*member)(const Rec&))
{
    // A library record built from sample 12 must reach the server encoding exactly as sample 12
    // itself, so the library-to-contract conversion must not lose or default any member.
    return [=](FakeState& st, CRdb& rdb) {
        const Rec rec = lib<C, Rec>(sample<C>(12));
        st.answer(op, 6);
        EXPECT_EQ((rdb.*member)(rec), 6);
        EXPECT_EQ(encoded(std::get<0>(st.last<C>(op))), encoded(sample<C>(12)));
        // A record made by the application as it stands.
        EXPECT_EQ((rdb.*member)(Rec()), 6);
        // A default library record travels as the library itself converts it, with its own
        // defaults and not the contract's zeros.
        EXPECT_EQ(encoded(std::get<0>(st.last<C>(op))), (sent<C>(Rec())));
        st.raise(op);
        EXPECT_EQ((rdb.*member)(rec), -1);
        st.raise(op, false);
    };
}

// A list write: an empty list returns 1 without a call and leaves the
// out-list; otherwise every record travels and the server's per-record
// answer reaches the out-list with any result.
template <class Seq, class Rec, class Out>
Check writeList(const std::string& op, int (CRdb::*member)(const std::vector<Rec>&, Out&), const Out& answer)
{
    // An empty input list returns 1, makes no call, and leaves the out-list unchanged. Three
    // records then travel in order; the server's answer (kIds for appends, kResults for updates)
    // and its result 4 reach the caller. On failure, -1 comes back and the cleared out-list stays
    // empty.
    typedef typename Seq::value_type C;
    return [=](FakeState& st, CRdb& rdb) {
        Out out = answer;
        EXPECT_EQ((rdb.*member)(std::vector<Rec>(), out), 1);
        // No call was logged; this relies on the state being reset before each case.
        EXPECT_EQ(st.callCount(op), 0u);
        EXPECT_EQ(out, answer);

        const Seq recs = {sample<C>(1), sample<C>(2), sample<C>(3)};
        std::vector<Rec> in;
        for (const C& c : recs) {
            in.push_back(lib<C, Rec>(c));
        }
        // Cleared, so the server's answer arriving in out is visible.
        out.clear();
        st.answer(op, 4, answer);
        EXPECT_EQ((rdb.*member)(in, out), 4);
        EXPECT_EQ(out, answer);
        // All three records travel in one sequence, in the caller's order.
        EXPECT_EQ(encoded(std::get<0>(st.last<Seq>(op))), encoded(recs));
        out.clear();
        st.raise(op);
        EXPECT_EQ((rdb.*member)(in, out), -1);
        st.raise(op, false);
        EXPECT_TRUE(out.empty());
    };
}

// Shared arguments: a dotted tag and an empty tag, a negative id, and per-record results of 1 and
// 0.
const std::vector<std::string> kTags = {"a.b", "", "c"};
const std::vector<int32_t> kIds = {3, 7, -1};
const std::vector<uint8_t> kResults = {1, 0, 1};

// A list write without out-parameter.
Check setPointTypes()
{
    return [](FakeState& st, CRdb& rdb) {
        // Even with a type argument of 9, an empty list returns 1 without reaching the server.
        EXPECT_EQ(rdb.setPointTypeAll(9, std::vector<qndb::PointType>()), 1);
        EXPECT_EQ(st.callCount("setPointTypeAll"), 0u);
        const iqndb::PointTypes types = {sample<iqndb::PointType>(1), sample<iqndb::PointType>(2)};
        std::vector<qndb::PointType> in;
        for (const iqndb::PointType& t : types) {
            in.push_back(lib<iqndb::PointType, qndb::PointType>(t));
        }
        st.answer("setPointTypeAll", 8);
        EXPECT_EQ(rdb.setPointTypeAll(9, in), 8);
        // The logged arguments, in order: the type, then the converted list.
        auto args = st.last<int, iqndb::PointTypes>("setPointTypeAll");
        EXPECT_EQ(std::get<0>(args), 9);
        EXPECT_EQ(encoded(std::get<1>(args)), encoded(types));
        st.raise("setPointTypeAll");
        EXPECT_EQ(rdb.setPointTypeAll(9, in), -1);
        st.raise("setPointTypeAll", false);
    };
}

// Appends after the caller's records, each new one stamped with the asked
// type; an error, a client-side failure or an empty answer leaves the list.
Check pointInfos()
{
    return [](FakeState& st, CRdb& rdb) {
        // Three records with id 99 and a default type of 0, so the records that were there before
        // can be told apart from the appended ones.
        std::vector<qndb::PointInfo> infos(3);
        for (qndb::PointInfo& i : infos) {
            i.id = 99;
        }
        const iqndb::PointInfos answer = {sample<iqndb::PointInfo>(4), sample<iqndb::PointInfo>(5)};
        // A result of 7 with records appends nothing. Neither a failure nor an empty answer with 1
        // changes the size of 3.
        st.answer("getPointInfos", 7, answer);
        EXPECT_EQ(rdb.getPointInfos(2, kIds, infos), 7);
        EXPECT_EQ(infos.size(), 3u);
        st.raise("getPointInfos");
        EXPECT_EQ(rdb.getPointInfos(2, kIds, infos), -1);
        st.raise("getPointInfos", false);
        EXPECT_EQ(infos.size(), 3u);
        st.answer("getPointInfos", 1, iqndb::PointInfos());
        EXPECT_EQ(rdb.getPointInfos(2, kIds, infos), 1);
        EXPECT_EQ(infos.size(), 3u);

        // On 1 the two answered records are appended after the three old ones, giving 5. Each new
        // record gets type 2, the first argument asked; the old records keep type 0 and id 99.
        st.answer("getPointInfos", 1, answer);
        EXPECT_EQ(rdb.getPointInfos(2, kIds, infos), 1);
        EXPECT_EQ((st.last<int, iqndb::Ints>("getPointInfos")), std::make_tuple(2, kIds));
        ASSERT_EQ(infos.size(), 5u);
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(infos[i].type, 0);
            EXPECT_EQ(infos[i].id, 99);
        }
        for (size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(infos[3 + i].type, 2);
            EXPECT_EQ(sent<iqndb::PointInfo>(infos[3 + i]), encoded(answer[i]));
        }
    };
}

// One table row: `member` labels the failure messages through SCOPED_TRACE, and `check` runs
// against the fake state and client.
struct Case {
    const char* member;
    Check check;
};


// The fixture provides `srv`, the fake server whose state is reset and inspected, and `rdb`, the
// client the checks call.
class Points : public qndbtest::RdbFixture {};

}  // namespace

TEST_F(Points, EveryMemberReachesItsOperationAndAppliesItsOutputRule)
{
    using V = std::vector<int32_t>;
    using B = std::vector<uint8_t>;
    // Each member is paired with the checker of its kind of operation. removePointsById is a
    // pass-through, so an empty id list still reaches the server and is logged as an empty Ints;
    // list writes, by contrast, make no call on an empty list.
    const Case cases[] = {
        {"getPointCnt", plain("getPointCnt", [](CRdb& r) { return r.getPointCnt(3); },
                              [](FakeState& st) { EXPECT_EQ(std::get<0>(st.last<int>("getPointCnt")), 3); })},
        {"getPointIds",
         passThrough<V>(
             "getPointIds", [](CRdb& r, V& o) { return r.getPointIds(2, kTags, o); }, kIds,
             [](FakeState& st) {
                 // The logged parameters, as one tuple: the type 2 and the tag list.
                 EXPECT_EQ((st.last<int, iqndb::Strings>("getPointIds")), std::make_tuple(2, kTags));
             })},
        {"getPointIdAll",
         passThrough<V>(
             "getPointIdAll", [](CRdb& r, V& o) { return r.getPointIdAll(255, 0, o); }, kIds,
             [](FakeState& st) { EXPECT_EQ((st.last<int, int>("getPointIdAll")), std::make_tuple(255, 0)); })},
        {"removePointById",
         plain("removePointById", [](CRdb& r) { return r.removePointById(1, -9); },
               [](FakeState& st) {
                   EXPECT_EQ((st.last<int, int>("removePointById")), std::make_tuple(1, -9));
               })},
        {"removePointsById",
         passThrough<B>(
             "removePointsById", [](CRdb& r, B& o) { return r.removePointsById(3, kIds, o); }, kResults,
             [](FakeState& st) {
                 EXPECT_EQ((st.last<int, iqndb::Ints>("removePointsById")), std::make_tuple(3, kIds));
             })},
        {"removePointsById (no ids)",
         passThrough<B>(
             "removePointsById", [](CRdb& r, B& o) { return r.removePointsById(0, V(), o); }, kResults,
             [](FakeState& st) {
                 EXPECT_EQ((st.last<int, iqndb::Ints>("removePointsById")), std::make_tuple(0, V()));
             })},
        {"removePointAll", plain("removePointAll", [](CRdb& r) { return r.removePointAll(2); },
                                 [](FakeState& st) { EXPECT_EQ(std::get<0>(st.last<int>("removePointAll")), 2); })},

        {"getFloatPointById", readOne<iqndb::FloatPoint>("getFloatPointById", &CRdb::getFloatPointById)},
        {"getBoolPointById", readOne<iqndb::BoolPoint>("getBoolPointById", &CRdb::getBoolPointById)},
        {"getIntPointById", readOne<iqndb::IntPoint>("getIntPointById", &CRdb::getIntPointById)},
        {"getBlobPointById", readOne<iqndb::BlobPoint>("getBlobPointById", &CRdb::getBlobPointById)},
        {"getCalcPointById", readOne<iqndb::CalcPoint>("getCalcPointById", &CRdb::getCalcPointById)},

        {"getFloatPointsById", readById<iqndb::FloatPoints>("getFloatPointsById", &CRdb::getFloatPointsById, true)},
        {"getBoolPointsById", readById<iqndb::BoolPoints>("getBoolPointsById", &CRdb::getBoolPointsById)},
        {"getIntPointsById", readById<iqndb::IntPoints>("getIntPointsById", &CRdb::getIntPointsById)},
        {"getBlobPointsById", readById<iqndb::BlobPoints>("getBlobPointsById", &CRdb::getBlobPointsById)},
        {"getCalcPointsById",
         readList<iqndb::CalcPoints, V, qndb::CalcPoint>(
             "getCalcPointsById",
             [](CRdb& r, V& ids, std::vector<qndb::CalcPoint>& o) { return r.getCalcPointsById(ids, o); }, kIds,
             false, [](FakeState& st) { EXPECT_EQ(std::get<0>(st.last<iqndb::Ints>("getCalcPointsById")), kIds); })},
        {"getPointTypeAll",
         readList<iqndb::PointTypes, const int, qndb::PointType>(
             "getPointTypeAll", [](CRdb& r, const int& param, std::vector<qndb::PointType>& o) {
                 return r.getPointTypeAll(param, o);
             },
             17, false, [](FakeState& st) { EXPECT_EQ(std::get<0>(st.last<int>("getPointTypeAll")), 17); })},
        {"setPointTypeAll", setPointTypes()},
        {"getPointInfos", pointInfos()},

        {"appendFloatPoint", writeOne<iqndb::FloatPoint>("appendFloatPoint", &CRdb::appendFloatPoint)},
        {"appendBoolPoint", writeOne<iqndb::BoolPoint>("appendBoolPoint", &CRdb::appendBoolPoint)},
        {"appendIntPoint", writeOne<iqndb::IntPoint>("appendIntPoint", &CRdb::appendIntPoint)},
        {"appendBlobPoint", writeOne<iqndb::BlobPoint>("appendBlobPoint", &CRdb::appendBlobPoint)},
        {"updateFloatPoint", writeOne<iqndb::FloatPoint>("updateFloatPoint", &CRdb::updateFloatPoint)},
        {"updateBoolPoint", writeOne<iqndb::BoolPoint>("updateBoolPoint", &CRdb::updateBoolPoint)},
        {"updateIntPoint", writeOne<iqndb::IntPoint>("updateIntPoint", &CRdb::updateIntPoint)},
        {"updateBlobPoint", writeOne<iqndb::BlobPoint>("updateBlobPoint", &CRdb::updateBlobPoint)},
        {"appendCalcPoint", writeOne<iqndb::CalcPoint>("appendCalcPoint", &CRdb::appendCalcPoint)},
        {"updateCalcPoint", writeOne<iqndb::CalcPoint>("updateCalcPoint", &CRdb::updateCalcPoint)},

        {"appendFloatPoints", writeList<iqndb::FloatPoints>("appendFloatPoints", &CRdb::appendFloatPoints, kIds)},
        {"appendBoolPoints", writeList<iqndb::BoolPoints>("appendBoolPoints", &CRdb::appendBoolPoints, kIds)},
        {"appendIntPoints", writeList<iqndb::IntPoints>("appendIntPoints", &CRdb::appendIntPoints, kIds)},
        {"appendBlobPoints", writeList<iqndb::BlobPoints>("appendBlobPoints", &CRdb::appendBlobPoints, kIds)},
        {"appendCalcPoints", writeList<iqndb::CalcPoints>("appendCalcPoints", &CRdb::appendCalcPoints, kIds)},
        {"updateFloatPoints",
         writeList<iqndb::FloatPoints>("updateFloatPoints", &CRdb::updateFloatPoints, kResults)},
        {"updateBoolPoints", writeList<iqndb::BoolPoints>("updateBoolPoints", &CRdb::updateBoolPoints, kResults)},
        {"updateIntPoints", writeList<iqndb::IntPoints>("updateIntPoints", &CRdb::updateIntPoints, kResults)},
        {"updateBlobPoints", writeList<iqndb::BlobPoints>("updateBlobPoints", &CRdb::updateBlobPoints, kResults)},
        {"updateCalcPoints", writeList<iqndb::CalcPoints>("updateCalcPoints", &CRdb::updateCalcPoints, kResults)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.member);
        // Reset per case, so call counts and the last logged arguments belong to this member only.
        // writeList's check for no call depends on this.
        srv.state().reset();
        c.check(srv.state(), rdb);
    }
}

TEST_F(Points, NewFloatPointTravelsWithItsOwnDefaults)
{
    // No answer is set, and the fake returns 1 for this call.
    ASSERT_EQ(rdb.appendFloatPoint(qndb::FloatPoint()), 1);
    const iqndb::FloatPoint p = std::get<0>(srv.state().last<iqndb::FloatPoint>("appendFloatPoint"));
    // The defaults of a new library FloatPoint as they travel: deviation 0.05f and flag1 1.
    EXPECT_EQ(p.deviation, 0.05f);
    EXPECT_EQ(p.flag1, 1);
    std::vector<int32_t> ids;
    // A default CalcPoint inside a list write travels with a period of 1000.
    ASSERT_EQ(rdb.appendCalcPoints({qndb::CalcPoint()}, ids), 1);
    EXPECT_EQ(std::get<0>(srv.state().last<iqndb::CalcPoints>("appendCalcPoints")).at(0).period, 1000);
}
