// Out-values that pass through to the caller (new ids, per-record result
// bytes, the two ints of progIfExecute) against a reply cut short after
// them: the generated proxy decodes the out-values before the result, so
// such a reply fails once they are decoded. The call gives -1 and leaves the
// caller's variables as they were; a reply that is whole still hands them
// the server's values, whatever its result.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "fakeRdb.h"
#include "rdb.h"
#include "rdbFixture.h"

using qndb::CRdb;

namespace {

class CutReply : public qndbtest::RdbFixture {};

// The caller's out-values before the call; every member keeps its value
// unless the row's call passes it.
struct Outs {
    std::vector<int32_t> ids{111, 222};
    std::vector<uint8_t> results = std::vector<uint8_t>(2, 5);
    int32_t result1 = 111;
    int32_t result2 = 222;
    std::string text = "kept";

    auto key() const { return std::tie(ids, results, result1, result2, text); }
};

// What the server sends as the out-values of a row.
enum Sent { kIds, kResults, kProgram };

struct Row {
    const char* op;  // the remote operation
    Sent sent;
    std::function<int(CRdb&, Outs&)> call;
};

const std::vector<qndb::FloatPoint> kFloats(1);
const std::vector<qndb::BoolPoint> kBools(1);
const std::vector<qndb::IntPoint> kInts(1);
const std::vector<qndb::BlobPoint> kBlobs(1);
const std::vector<qndb::CalcPoint> kCalcs(1);
const std::vector<qndb::EventInfo> kEvents(1);
const std::vector<qndb::EventState> kStates(1);
const std::vector<qndb::FloatRealData> kFloatValues(1);
const std::vector<qndb::BoolRealData> kBoolValues(1);
const std::vector<qndb::IntRealData> kIntValues(1);
const std::vector<qndb::BlobRealData> kBlobValues(1);
const std::vector<std::string> kTags{"plant.a"};

const std::vector<Row>& rows()
{
    static const std::vector<Row> r = {
        {"getPointIdAll", kIds, [](CRdb& c, Outs& o) { return c.getPointIdAll(0, 0, o.ids); }},
        {"getPointIds", kIds, [](CRdb& c, Outs& o) { return c.getPointIds(0, kTags, o.ids); }},
        {"removePointsById", kResults, [](CRdb& c, Outs& o) { return c.removePointsById(0, {5}, o.results); }},
        {"appendFloatPoints", kIds, [](CRdb& c, Outs& o) { return c.appendFloatPoints(kFloats, o.ids); }},
        {"appendBoolPoints", kIds, [](CRdb& c, Outs& o) { return c.appendBoolPoints(kBools, o.ids); }},
        {"appendIntPoints", kIds, [](CRdb& c, Outs& o) { return c.appendIntPoints(kInts, o.ids); }},
        {"appendBlobPoints", kIds, [](CRdb& c, Outs& o) { return c.appendBlobPoints(kBlobs, o.ids); }},
        {"updateFloatPoints", kResults, [](CRdb& c, Outs& o) { return c.updateFloatPoints(kFloats, o.results); }},
        {"updateBoolPoints", kResults, [](CRdb& c, Outs& o) { return c.updateBoolPoints(kBools, o.results); }},
        {"updateIntPoints", kResults, [](CRdb& c, Outs& o) { return c.updateIntPoints(kInts, o.results); }},
        {"updateBlobPoints", kResults, [](CRdb& c, Outs& o) { return c.updateBlobPoints(kBlobs, o.results); }},
        {"appendCalcPoints", kIds, [](CRdb& c, Outs& o) { return c.appendCalcPoints(kCalcs, o.ids); }},
        {"updateCalcPoints", kResults, [](CRdb& c, Outs& o) { return c.updateCalcPoints(kCalcs, o.results); }},
        {"updateEvents", kResults, [](CRdb& c, Outs& o) { return c.updateEvents(kEvents, o.results); }},
        {"setEventsState", kResults, [](CRdb& c, Outs& o) { return c.setEventsState(kStates, o.results); }},
        {"writeFloatRealDatasById", kResults,
         [](CRdb& c, Outs& o) { return c.writeFloatRealDatasById(kFloatValues, o.results); }},
        {"writeBoolRealDatasById", kResults,
         [](CRdb& c, Outs& o) { return c.writeBoolRealDatasById(kBoolValues, o.results); }},
        {"writeIntRealDatasById", kResults,
         [](CRdb& c, Outs& o) { return c.writeIntRealDatasById(kIntValues, o.results); }},
        {"writeBlobRealDatasById", kResults,
         [](CRdb& c, Outs& o) { return c.writeBlobRealDatasById(kBlobValues, o.results); }},
        {"writeFloatRealDatasByTag", kResults,
         [](CRdb& c, Outs& o) { return c.writeFloatRealDatasByTag(kTags, kFloatValues, o.results); }},
        {"writeBoolRealDatasByTag", kResults,
         [](CRdb& c, Outs& o) { return c.writeBoolRealDatasByTag(kTags, kBoolValues, o.results); }},
        {"writeIntRealDatasByTag", kResults,
         [](CRdb& c, Outs& o) { return c.writeIntRealDatasByTag(kTags, kIntValues, o.results); }},
        {"writeBlobRealDatasByTag", kResults,
         [](CRdb& c, Outs& o) { return c.writeBlobRealDatasByTag(kTags, kBlobValues, o.results); }},
        {"progIfExecute", kProgram,
         [](CRdb& c, Outs& o) { return c.progIfExecute(3, o.result1, o.result2, o.text); }},
    };
    return r;
}

// Scripts the row's out-values (7, 8, 9; or 7, 8 and a text) with `result`.
void script(qndbtest::FakeState& st, const Row& row, int result)
{
    switch (row.sent) {
    case kIds:
        st.answer(row.op, result, iqndb::Ints{7, 8, 9});
        break;
    case kResults:
        st.answer(row.op, result, iqndb::Bytes{7, 8, 9});
        break;
    case kProgram:
        st.answer(row.op, result, 7, 8, std::string("done"));
        break;
    }
}

// The caller's out-values once the row's call took the server's.
Outs received(const Row& row)
{
    Outs o;
    switch (row.sent) {
    case kIds:
        o.ids = {7, 8, 9};
        break;
    case kResults:
        o.results = {7, 8, 9};
        break;
    case kProgram:
        // The text only on 1; the rows answer 0.
        o.result1 = 7;
        o.result2 = 8;
        break;
    }
    return o;
}

}  // namespace

TEST_F(CutReply, OutValuesStayAsTheyWereWhenTheReplyFailsAfterThem)
{
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.op);
        script(st(), row, 1);
        st().cutReply(row.op);
        Outs o;
        EXPECT_EQ(row.call(rdb, o), -1);
        EXPECT_EQ(o.key(), Outs().key());
        EXPECT_EQ(st().callCount(row.op), 1u);  // the request did go out
        EXPECT_FALSE(rdb.isConnected());

        // A whole reply hands over the server's out-values, also with a
        // result other than 1.
        st().cutReply(row.op, false);
        script(st(), row, 0);
        Outs whole;
        EXPECT_EQ(row.call(rdb, whole), 0);
        EXPECT_EQ(whole.key(), received(row).key());
        ASSERT_EQ(rdb.connect("127.0.0.1", srv.port()), 1);
    }
}
