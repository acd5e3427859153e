// Current-value operations of CRdb against the loopback fake server: output
// rules, result codes, requests that must not be sent, global ids and the
// mixed read.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>

#include "fakeRdb.h"
#include "iceRecords.h"
#include "rdb.h"
#include "rdbFixture.h"

using qndb::CRdb;
using qndbtest::iceBool;
using qndbtest::iceFloat;
using qndbtest::iceInt;

namespace {

// Tests use the fixture's rdb client and st(), the fake server's state, where they queue answers,
// raise failures and read back what each call was sent.
class RealTime : public qndbtest::RdbFixture {};

// Builds a server-side blob record with fixed flag 3 and quality 4, the values
// ListReadConvertsEveryMember expects after conversion to the client type.
iqndb::BlobRealData iceBlob(int id, std::vector<Ice::Byte> bytes)
{
    iqndb::BlobRealData r = iqndb::BlobRealData();
    r.id = id;
    r.datas = bytes;
    r.flag = 3;
    r.quality = 4;
    return r;
}
// Server-side blob info record whose param1 is id times 10, e.g. id -7 gives -70, so records
// differ beyond their ids.
iqndb::BlobDataInfo iceInfo(int id)
{
    iqndb::BlobDataInfo r = iqndb::BlobDataInfo();
    r.id = id;
    r.param1 = id * 10;
    return r;
}

// One list read: the answer replaces a longer and a shorter list, an empty
// answer or a result other than 1 leaves the caller's list alone, and the
// keys travel unchanged.
template <class Key, class Seq, class Rec>
void checkListRead(qndbtest::FakeState& st, const std::string& op, int (CRdb::*read)(const Key&, std::vector<Rec>&),
                   CRdb& rdb, const Key& keys, const Seq& answer)
{
    SCOPED_TRACE(op);
    ASSERT_EQ(answer.size(), 2u);
    // Starting sizes 3 and 1 check that the answer both shrinks and grows the caller's vector to
    // its own 2 records; ids of 999 mark stale entries.
    for (size_t before : {3u, 1u}) {
        std::vector<Rec> out(before);
        for (Rec& r : out) {
            r.id = 999;
        }
        // Queues result code 1 with this payload for the named operation; the read must return
        // that code.
        st.answer(op, 1, answer);
        ASSERT_EQ((rdb.*read)(keys, out), 1);
        ASSERT_EQ(out.size(), 2u);
        EXPECT_EQ(out[0].id, answer[0].id);
        EXPECT_EQ(out[1].id, answer[1].id);
        // last<Key>(op) yields a tuple of the arguments the fake received on its latest call of
        // op, so element 0 is the key list, which must arrive with duplicates and empty tags
        // intact.
        EXPECT_EQ(std::get<0>(st.last<Key>(op)), keys);
    }

    // From here out keeps 3 records of id 999 through three reads that must not touch it: an empty
    // answer still returns 1, a code of 6 is returned as is even with records, and a raised
    // failure comes back as -1.
    std::vector<Rec> out(3);
    for (Rec& r : out) {
        r.id = 999;
    }
    st.answer(op, 1, Seq());
    EXPECT_EQ((rdb.*read)(keys, out), 1);
    st.answer(op, 6, answer);
    EXPECT_EQ((rdb.*read)(keys, out), 6);
    st.raise(op);
    EXPECT_EQ((rdb.*read)(keys, out), -1);
    // Switches the raised failure off again so the next operation checked starts without it.
    st.raise(op, false);
    ASSERT_EQ(out.size(), 3u);
    for (const Rec& r : out) {
        EXPECT_EQ(r.id, 999);
    }
}

}  // namespace

// ids hold a negative and a repeated id, and tags an empty one, so the key check shows keys are
// neither filtered nor de-duplicated.
TEST_F(RealTime, ListReadsOfEveryKind)
{
    const std::vector<int32_t> ids = {4, -7, 4};
    const std::vector<std::string> tags = {"plant.a", "", "plant.b"};
    checkListRead(st(), "readFloatRealDatasById", &CRdb::readFloatRealDatasById, rdb, ids,
                  iqndb::FloatRealDatas{iceFloat(4, 1.5f), iceFloat(-7, 2.5f)});
    checkListRead(st(), "readBoolRealDatasById", &CRdb::readBoolRealDatasById, rdb, ids,
                  iqndb::BoolRealDatas{iceBool(4, 1), iceBool(-7, 0)});
    checkListRead(st(), "readIntRealDatasById", &CRdb::readIntRealDatasById, rdb, ids,
                  iqndb::IntRealDatas{iceInt(4, 1), iceInt(-7, 2)});
    checkListRead(st(), "readBlobRealDatasById", &CRdb::readBlobRealDatasById, rdb, ids,
                  iqndb::BlobRealDatas{iceBlob(4, {1, 2}), iceBlob(-7, {})});
    checkListRead(st(), "readBlobRealInfosById", &CRdb::readBlobRealInfosById, rdb, ids,
                  iqndb::BlobDataInfos{iceInfo(4), iceInfo(-7)});
    checkListRead(st(), "readFloatRealDatasByTag", &CRdb::readFloatRealDatasByTag, rdb, tags,
                  iqndb::FloatRealDatas{iceFloat(4, 1.5f), iceFloat(-7, 2.5f)});
    checkListRead(st(), "readBoolRealDatasByTag", &CRdb::readBoolRealDatasByTag, rdb, tags,
                  iqndb::BoolRealDatas{iceBool(4, 1), iceBool(-7, 0)});
    checkListRead(st(), "readIntRealDatasByTag", &CRdb::readIntRealDatasByTag, rdb, tags,
                  iqndb::IntRealDatas{iceInt(4, 1), iceInt(-7, 2)});
    checkListRead(st(), "readBlobRealDatasByTag", &CRdb::readBlobRealDatasByTag, rdb, tags,
                  iqndb::BlobRealDatas{iceBlob(4, {1, 2}), iceBlob(-7, {})});
    checkListRead(st(), "readBlobRealInfosByTag", &CRdb::readBlobRealInfosByTag, rdb, tags,
                  iqndb::BlobDataInfos{iceInfo(4), iceInfo(-7)});
}

TEST_F(RealTime, ListReadConvertsEveryMember)
{
    // The extra iceFloat arguments set quality 201 and flag 7; the expected tm 1765000004 and ms
    // 250 are what the fake's record builder gives id 4, so every field of the client record is
    // checked.
    st().answer("readFloatRealDatasById", 1, iqndb::FloatRealDatas{iceFloat(4, 1.5f, 201, 7)});
    std::vector<qndb::FloatRealData> f;
    ASSERT_EQ(rdb.readFloatRealDatasById({4}, f), 1);
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(std::make_tuple(f[0].id, f[0].tm, f[0].ms, f[0].val, int(f[0].quality), int(f[0].flag)),
              std::make_tuple(4, 1765000004, 250, 1.5f, 201, 7));

    // A reused blob element takes the answer's bytes, not its old ones.
    st().answer("readBlobRealDatasById", 1, iqndb::BlobRealDatas{iceBlob(4, {5})});
    // b starts with two elements, the first holding 100 bytes of 0xee, so the checks show both the
    // trim to one record and full replacement of the reused element's bytes.
    std::vector<qndb::BlobRealData> b(2);
    b[0].datas.assign(100, 0xee);
    ASSERT_EQ(rdb.readBlobRealDatasById({4}, b), 1);
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0].datas, (std::vector<uint8_t>{5}));
    EXPECT_EQ(int(b[0].flag), 3);
    EXPECT_EQ(int(b[0].quality), 4);
}

TEST_F(RealTime, SingleReadsByIdNeedExactlyOneRecord)
{
    // Each case gives the server code, the number of identical records answered and the expected
    // return: only code 1 with exactly one record counts as found, 0 or 2 records give 0, other
    // codes pass through and a raised call gives -1.
    const struct {
        int result;
        size_t records;
        int expect;
    } cases[] = {{1, 1, 1}, {1, 0, 0}, {1, 2, 0}, {4, 1, 4}, {-1, 0, -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "result " << c.result << ", " << c.records << " records");
        // Clears queued answers, raised failures and recorded calls left by the previous case.
        st().reset();
        iqndb::FloatRealDatas fa(c.records, iceFloat(12, 3.5f));
        iqndb::BoolRealDatas ba(c.records, iceBool(12, 1));
        iqndb::IntRealDatas ia(c.records, iceInt(12, 35));
        if (c.result == -1) {
            st().raise("readFloatRealDatasById");
            st().raise("readBoolRealDatasById");
            st().raise("readIntRealDatasById");
        } else {
            st().answer("readFloatRealDatasById", c.result, fa);
            st().answer("readBoolRealDatasById", c.result, ba);
            st().answer("readIntRealDatasById", c.result, ia);
        }
        qndb::FloatRealData f;
        qndb::BoolRealData b;
        qndb::IntRealData i;
        // 999 marks an untouched record; output is written only when the read returns 1.
        f.id = b.id = i.id = 999;
        EXPECT_EQ(rdb.readFloatRealDataById(12, f), c.expect);
        EXPECT_EQ(rdb.readBoolRealDataById(12, b), c.expect);
        EXPECT_EQ(rdb.readIntRealDataById(12, i), c.expect);
        const int id = c.expect == 1 ? 12 : 999;
        EXPECT_EQ(f.id, id);
        EXPECT_EQ(b.id, id);
        EXPECT_EQ(i.id, id);
        if (c.expect == 1) {
            EXPECT_EQ(f.val, 3.5f);
            EXPECT_EQ(b.val, 1);
            EXPECT_EQ(i.val, 35);
        }
        // Single reads by id go through the list operation with a one-element id list; the
        // recorded call is checked in every case, the raised one included.
        EXPECT_EQ(std::get<0>(st().last<iqndb::Ints>("readIntRealDatasById")), (iqndb::Ints{12}));
    }
}

TEST_F(RealTime, SingleBlobReads)
{
    // Single blob reads have server operations of their own, unlike the Float, Bool and Int single
    // reads.
    st().answer("readBlobRealDataById", 1, iceBlob(8, {0, 255, 1}));
    st().answer("readBlobRealDataByTag", 1, iceBlob(9, {7}));
    qndb::BlobRealData a, b;
    // a starts with 10 stale bytes, which the three answered bytes must replace.
    a.datas.assign(10, 1);
    ASSERT_EQ(rdb.readBlobRealDataById(8, a), 1);
    EXPECT_EQ(a.id, 8);
    EXPECT_EQ(a.datas, (std::vector<uint8_t>{0, 255, 1}));
    ASSERT_EQ(rdb.readBlobRealDataByTag("plant.w", b), 1);
    EXPECT_EQ(b.datas, (std::vector<uint8_t>{7}));
    EXPECT_EQ(std::get<0>(st().last<int>("readBlobRealDataById")), 8);
    EXPECT_EQ(std::get<0>(st().last<std::string>("readBlobRealDataByTag")), "plant.w");

    // A code other than 1 is returned and leaves a as it was, still id 8; a raised failure returns
    // -1 and leaves b with id 9 from the earlier read.
    st().answer("readBlobRealDataById", 3, iceBlob(1, {1}));
    EXPECT_EQ(rdb.readBlobRealDataById(1, a), 3);
    EXPECT_EQ(a.id, 8);
    st().raise("readBlobRealDataByTag");
    EXPECT_EQ(rdb.readBlobRealDataByTag("x", b), -1);
    EXPECT_EQ(b.id, 9);
}

TEST_F(RealTime, ListWritesById)
{
    // 42 marks results untouched by calls that send nothing.
    std::vector<uint8_t> results = {42};
    // An empty list sends nothing and leaves the results alone.
    EXPECT_EQ(rdb.writeFloatRealDatasById({}, results), 1);
    EXPECT_EQ(rdb.writeBoolRealDatasById({}, results), 1);
    EXPECT_EQ(rdb.writeIntRealDatasById({}, results), 1);
    EXPECT_EQ(rdb.writeBlobRealDatasById({}, results), 1);
    EXPECT_EQ(st().totalCalls(), 0u);
    EXPECT_EQ(results, (std::vector<uint8_t>{42}));

    qndb::FloatRealData f;
    f.id = 5;
    f.val = 1.25f;
    f.quality = 201;
    f.flag = 7;
    // The fake answers result 1 with result bytes 1, 0, which become the caller's results.
    st().answer("writeFloatRealDatasById", 1, iqndb::Bytes{1, 0});
    ASSERT_EQ(rdb.writeFloatRealDatasById({f, f}, results), 1);
    EXPECT_EQ(results, (std::vector<uint8_t>{1, 0}));
    // Fields of the second sent record show the conversion from the client type, flag and quality
    // included.
    auto sent = std::get<0>(st().last<iqndb::FloatRealDatas>("writeFloatRealDatasById"));
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(std::make_tuple(sent[1].id, sent[1].val, int(sent[1].flag), int(sent[1].quality)),
              std::make_tuple(5, 1.25f, 7, 201));

    // The server's own code passes, and so do the bytes it sent with it.
    const struct {
        const char* op;
        int result;
    } cases[] = {{"writeBoolRealDatasById", 1}, {"writeIntRealDatasById", 8}, {"writeBlobRealDatasById", 9}};
    for (const auto& c : cases) {
        st().answer(c.op, c.result, iqndb::Bytes{3});
    }
    qndb::BoolRealData b;
    b.val = 2;
    qndb::IntRealData i;
    i.val = -9;
    qndb::BlobRealData bl;
    bl.datas = {1, 2, 3};
    EXPECT_EQ(rdb.writeBoolRealDatasById({b}, results), 1);
    EXPECT_EQ(std::get<0>(st().last<iqndb::BoolRealDatas>("writeBoolRealDatasById"))[0].val, 2);
    EXPECT_EQ(rdb.writeIntRealDatasById({i}, results), 8);
    EXPECT_EQ(std::get<0>(st().last<iqndb::IntRealDatas>("writeIntRealDatasById"))[0].val, -9);
    EXPECT_EQ(rdb.writeBlobRealDatasById({bl}, results), 9);
    EXPECT_EQ(std::get<0>(st().last<iqndb::BlobRealDatas>("writeBlobRealDatasById"))[0].datas, (iqndb::Bytes{1, 2, 3}));
    // Each write overwrites results, so only the last call's bytes remain.
    EXPECT_EQ(results, (std::vector<uint8_t>{3}));
}

TEST_F(RealTime, ListWritesByTagRefuseMismatchedLengths)
{
    std::vector<uint8_t> results;
    const std::vector<std::string> two = {"a", "b"};
    qndb::IntRealData i;
    const std::vector<qndb::IntRealData> three(3, i);
    // Tag and record counts must match, otherwise the write returns 0 without a call; 2 to 3, 2 to
    // 1 and 0 to 1 are all refused.
    EXPECT_EQ(rdb.writeIntRealDatasByTag(two, three, results), 0);
    EXPECT_EQ(rdb.writeFloatRealDatasByTag(two, std::vector<qndb::FloatRealData>(1), results), 0);
    EXPECT_EQ(rdb.writeBoolRealDatasByTag({}, std::vector<qndb::BoolRealData>(1), results), 0);
    EXPECT_EQ(rdb.writeBlobRealDatasByTag(two, std::vector<qndb::BlobRealData>(3), results), 0);
    // An empty record list returns 1 before the length check, so two tags with no records are not
    // refused.
    EXPECT_EQ(rdb.writeIntRealDatasByTag(two, {}, results), 1);
    EXPECT_EQ(rdb.writeFloatRealDatasByTag({}, {}, results), 1);
    EXPECT_EQ(st().totalCalls(), 0u);

    const struct {
        const char* op;
    } ops[] = {{"writeFloatRealDatasByTag"}, {"writeBoolRealDatasByTag"}, {"writeIntRealDatasByTag"},
               {"writeBlobRealDatasByTag"}};
    // Each by-tag write is answered with result 1 and bytes 1, 1; with matched lengths of two each
    // reaches the server once, tags unchanged.
    for (const auto& o : ops) {
        st().answer(o.op, 1, iqndb::Bytes{1, 1});
    }
    EXPECT_EQ(rdb.writeFloatRealDatasByTag(two, std::vector<qndb::FloatRealData>(2), results), 1);
    EXPECT_EQ(rdb.writeBoolRealDatasByTag(two, std::vector<qndb::BoolRealData>(2), results), 1);
    EXPECT_EQ(rdb.writeIntRealDatasByTag(two, std::vector<qndb::IntRealData>(2), results), 1);
    EXPECT_EQ(rdb.writeBlobRealDatasByTag(two, std::vector<qndb::BlobRealData>(2), results), 1);
    for (const auto& o : ops) {
        EXPECT_EQ(st().callCount(o.op), 1u) << o.op;
        EXPECT_EQ(std::get<0>(st().last<iqndb::Strings>(o.op)), two) << o.op;
    }
    EXPECT_EQ(results, (std::vector<uint8_t>{1, 1}));
}

TEST_F(RealTime, SingleWritesReturnTheServersResultByte)
{
    // Each case gives the server code, result bytes, whether the call is raised and the return:
    // with code 1 exactly one byte is returned as the value (5, 1, 255), no bytes or two bytes
    // give 0, another code such as 3 passes through, and a raised call gives -1.
    const struct {
        int result;
        iqndb::Bytes bytes;
        bool fail;
        int expect;
    } cases[] = {{1, {5}, false, 5}, {1, {1}, false, 1}, {1, {255}, false, 255}, {1, {}, false, 0},
                 {1, {1, 1}, false, 0}, {3, {1}, false, 3}, {1, {1}, true, -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "case expecting " << c.expect);
        for (const char* op : {"writeFloatRealDatasById", "writeBoolRealDatasById", "writeIntRealDatasById"}) {
            st().answer(op, c.result, c.bytes);
            // Passing c.fail sets this case's failure and clears one left by the previous case.
            st().raise(op, c.fail);
        }
        qndb::FloatRealData f;
        f.id = 1;
        f.quality = 201;
        f.flag = 7;
        qndb::BoolRealData b;
        b.id = 2;
        qndb::IntRealData i;
        i.id = 3;
        EXPECT_EQ(rdb.writeFloatRealDataById(f), c.expect);
        EXPECT_EQ(rdb.writeBoolRealDataById(b), c.expect);
        EXPECT_EQ(rdb.writeIntRealDataById(i), c.expect);
        // Single writes go through the list write with one record; id, flag and quality reach it
        // unchanged even when the call is raised.
        auto sent = std::get<0>(st().last<iqndb::FloatRealDatas>("writeFloatRealDatasById"));
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(std::make_tuple(sent[0].id, int(sent[0].flag), int(sent[0].quality)), std::make_tuple(1, 7, 201));
    }
}

TEST_F(RealTime, SingleBlobWritesPassTheCallsResult)
{
    // Blob single writes return the call's code as is, 9 here, and need no result bytes in the
    // answer.
    st().answer("writeBlobRealDataById", 9);
    st().answer("writeBlobRealDataByTag", 1);
    qndb::BlobRealData b;
    b.id = 4;
    b.datas = {9, 8, 7};
    EXPECT_EQ(rdb.writeBlobRealDataById(b), 9);
    EXPECT_EQ(std::get<0>(st().last<iqndb::BlobRealData>("writeBlobRealDataById")).datas, (iqndb::Bytes{9, 8, 7}));
    // An empty byte list is still sent rather than refused.
    b.datas.clear();
    EXPECT_EQ(rdb.writeBlobRealDataByTag("plant.w", b), 1);
    auto sent = st().last<std::string, iqndb::BlobRealData>("writeBlobRealDataByTag");
    EXPECT_EQ(std::get<0>(sent), "plant.w");
    EXPECT_EQ(std::get<1>(sent).id, 4);
    EXPECT_TRUE(std::get<1>(sent).datas.empty());
}

TEST_F(RealTime, ControlWrites)
{
    // An empty point list returns 1 without a call, whatever the three leading ints.
    EXPECT_EQ(rdb.writeCtrlDatasById(1, 2, 3, {}), 1);
    EXPECT_EQ(st().totalCalls(), 0u);

    qndb::PointRealData p;
    p.type = 3;
    // The id 300000005 arrives unchanged and intVal differs from val, showing every field is
    // copied as given with no id routing on write.
    p.id = 300000005;
    p.tm = 6;
    p.ms = 7;
    p.val = 8.5;
    p.intVal = 8;
    p.flag = 9;
    p.quality = 201;
    st().answer("writeCtrlDatasById", 4);
    EXPECT_EQ(rdb.writeCtrlDatasById(-1, 0, 7, {p, p}), 4);
    auto sent = st().last<int, int, int, iqndb::PointRealDatas>("writeCtrlDatasById");
    // The three leading ints, -1, 0 and 7, reach the server unchanged.
    EXPECT_EQ(std::make_tuple(std::get<0>(sent), std::get<1>(sent), std::get<2>(sent)), std::make_tuple(-1, 0, 7));
    ASSERT_EQ(std::get<3>(sent).size(), 2u);
    const iqndb::PointRealData& s = std::get<3>(sent)[1];
    EXPECT_EQ(std::make_tuple(int(s.type), s.id, s.tm, s.ms, s.val, s.intVal, int(s.flag), int(s.quality)),
              std::make_tuple(3, 300000005, 6, 7, 8.5, 8, 9, 201));

    st().answer("writeCtrlDatasById", 1);
    // The single control write uses the same list operation with one point; the call count of 2
    // excludes the empty call at the start.
    EXPECT_EQ(rdb.writeCtrlDataById(10, 20, 30, p), 1);
    sent = st().last<int, int, int, iqndb::PointRealDatas>("writeCtrlDatasById");
    EXPECT_EQ(std::get<0>(sent), 10);
    EXPECT_EQ(std::get<2>(sent), 30);
    EXPECT_EQ(std::get<3>(sent).size(), 1u);
    EXPECT_EQ(st().callCount("writeCtrlDatasById"), 2u);
}

TEST(RealTimeIds, Id2Global)
{
    // Each case gives the point type, the id and the expected global id. For types 1, 2 and 3 an
    // id below type times 100000000 gets that amount added, e.g. type 3 and 299999999 give
    // 599999999 while 300000000 stays; type 2 and 199999999 give 399999999; types 0, 9 and 255
    // leave the id alone.
    const struct {
        int type;
        uint32_t id;
        uint32_t global;
    } cases[] = {
        {2, 7, 200000007},          {2, 200000007, 200000007}, {0, 7, 7},
        {9, 7, 7},                  {1, 99999999, 199999999},  {1, 100000000, 100000000},
        {3, 0, 300000000},          {3, 299999999, 599999999}, {3, 300000000, 300000000},
        {2, 199999999, 399999999},  {3, 4294967295u, 4294967295u}, {255, 1, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CRdb::id2Global(static_cast<uint8_t>(c.type), c.id), c.global)
            << "type " << c.type << " id " << c.id;
    }
}

TEST_F(RealTime, ReadPointRealDataRoutesGlobalIds)
{
    // Each case gives the global id, the read it must reach, the local id sent and the point type.
    // Above 300000000 means Int with 300000000 taken off, above 200000000 Bool with 200000000
    // taken off, anything else Float unchanged, so 300000000 is Bool local 100000000; -1 counts as
    // above 300000000, as an unsigned value would, and is sent as -300000001.
    const struct {
        int32_t global;
        const char* op;
        int32_t local;
        int type;
    } cases[] = {
        {5, "readFloatRealDatasById", 5, 0},
        {100000005, "readFloatRealDatasById", 100000005, 0},
        {200000000, "readFloatRealDatasById", 200000000, 0},
        {200000001, "readBoolRealDatasById", 1, 2},
        {300000000, "readBoolRealDatasById", 100000000, 2},
        {300000001, "readIntRealDatasById", 1, 3},
        {300000005, "readIntRealDatasById", 5, 3},
        {-1, "readIntRealDatasById", -300000001, 3},
        {0, "readFloatRealDatasById", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "global id " << c.global);
        st().reset();
        // All three reads are answered, so the totalCalls check shows that only the routed one is
        // made; answers carry the local id so they match what was sent.
        st().answer("readFloatRealDatasById", 1, iqndb::FloatRealDatas{iceFloat(c.local, 4.0f, 201, 7)});
        st().answer("readBoolRealDatasById", 1, iqndb::BoolRealDatas{iceBool(c.local, 1, 201)});
        st().answer("readIntRealDatasById", 1, iqndb::IntRealDatas{iceInt(c.local, 4, 201, 7)});
        qndb::PointRealData p;
        // flag 99 is stale; a Bool point must clear it.
        p.flag = 99;
        ASSERT_EQ(rdb.readPointRealData(c.global, p), 1);
        EXPECT_EQ(st().totalCalls(), 1u);
        EXPECT_EQ(std::get<0>(st().last<iqndb::Ints>(c.op)), (iqndb::Ints{c.local}));
        EXPECT_EQ(int(p.type), c.type);
        // The result keeps the global id, not the local one, and tm is the fake's base plus the
        // local id.
        EXPECT_EQ(p.id, c.global);
        EXPECT_EQ(p.tm, 1765000000 + c.local);
        EXPECT_EQ(int(p.quality), 201);
        // A Bool point has no flag: nothing of the old record is left there.
        EXPECT_EQ(int(p.flag), c.type == 2 ? 0 : 7);
        // val carries the same number as intVal here: 4 for Float and Int answers, 1 for Bool.
        EXPECT_EQ(p.val, double(p.intVal));
        EXPECT_EQ(p.intVal, c.type == 2 ? 1 : 4);
    }
}

TEST_F(RealTime, ReadPointRealDataNeedsExactlyOneRecord)
{
    // 999 marks the untouched record: none of the four reads below returns 1.
    qndb::PointRealData p;
    p.id = 999;
    // Zero or two Int records give 0, a code of 6 passes through, and a raised Bool read gives -1.
    st().answer("readIntRealDatasById", 1, iqndb::IntRealDatas{});
    EXPECT_EQ(rdb.readPointRealData(300000005, p), 0);
    st().answer("readIntRealDatasById", 1, iqndb::IntRealDatas{iceInt(5, 1), iceInt(5, 2)});
    EXPECT_EQ(rdb.readPointRealData(300000005, p), 0);
    st().answer("readIntRealDatasById", 6, iqndb::IntRealDatas{iceInt(5, 1)});
    EXPECT_EQ(rdb.readPointRealData(300000005, p), 6);
    st().raise("readBoolRealDatasById");
    EXPECT_EQ(rdb.readPointRealData(200000005, p), -1);
    EXPECT_EQ(p.id, 999);
}

TEST_F(RealTime, FloatValuesBecomeIntsWithoutOverflow)
{
    // Each case gives a float value and the intVal the point must carry: fractions truncate toward
    // zero, NaN gives 0, and values past the int32 range saturate. 2147483648.0f lies just above
    // INT32_MAX and saturates, while 2147483520.0f, the largest float below it, converts exactly.
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        float val;
        int32_t intVal;
    } cases[] = {
        {2.75f, 2},
        {-2.75f, -2},
        {0.5f, 0},
        {-0.0f, 0},
        {std::numeric_limits<float>::quiet_NaN(), 0},
        {inf, INT32_MAX},
        {-inf, INT32_MIN},
        {3e9f, INT32_MAX},
        {-3e9f, INT32_MIN},
        {2147483648.0f, INT32_MAX},
        {2147483520.0f, 2147483520},
        {-2147483648.0f, INT32_MIN},
        {std::numeric_limits<float>::max(), INT32_MAX},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "value " << c.val);
        st().answer("readFloatRealDatasById", 1, iqndb::FloatRealDatas{iceFloat(5, c.val)});
        qndb::PointRealData p;
        ASSERT_EQ(rdb.readPointRealData(5, p), 1);
        EXPECT_EQ(p.intVal, c.intVal);
        if (std::isnan(c.val)) {
            EXPECT_TRUE(std::isnan(p.val));
        } else {
            // val keeps the float widened to double; NaN never compares equal to itself, hence the
            // isnan branch.
            EXPECT_EQ(p.val, double(c.val));
        }
        std::vector<qndb::PointRealData> ps;
        // The list read must give the same intVal as the single read.
        ASSERT_EQ(rdb.readPointRealDatas({5}, ps), 1);
        ASSERT_EQ(ps.size(), 1u);
        EXPECT_EQ(ps[0].intVal, c.intVal);
    }
}

TEST_F(RealTime, ReadPointRealDatasPutsAnswersBackInTheCallersOrder)
{
    // Answers in another order than asked, a record nobody asked for (9), a
    // Float record whose id lies in the Bool range (it must not land on the
    // Bool point 3), and no answer for Float point 8.
    st().answer("readFloatRealDatasById", 1,
                iqndb::FloatRealDatas{iceFloat(9, 9.0f), iceFloat(200000003, 66.0f, 55, 55), iceFloat(5, 2.75f, 201, 7)});
    st().answer("readBoolRealDatasById", 1, iqndb::BoolRealDatas{iceBool(3, 1, 5)});
    st().answer("readIntRealDatasById", 1, iqndb::IntRealDatas{iceInt(7, -70, 6, 8)});

    // out starts with six stale records typed Int with values 123 and flag 99; it must end with
    // one record per asked id.
    std::vector<qndb::PointRealData> out(6);
    for (qndb::PointRealData& p : out) {
        p.type = 3;
        p.val = 123.0;
        p.intVal = 123;
        p.flag = 99;
    }
    const std::vector<int32_t> ids = {5, 300000007, 200000003, 5, 8};
    // ids mix Float 5 twice, Int 7, Bool 3 and Float 8.
    ASSERT_EQ(rdb.readPointRealDatas(ids, out), 1);

    // Each kind is read once with its local ids in the caller's order, duplicates kept, e.g. Float
    // gets 5, 5, 8.
    EXPECT_EQ(std::get<0>(st().last<iqndb::Ints>("readFloatRealDatasById")), (iqndb::Ints{5, 5, 8}));
    EXPECT_EQ(std::get<0>(st().last<iqndb::Ints>("readBoolRealDatasById")), (iqndb::Ints{3}));
    EXPECT_EQ(std::get<0>(st().last<iqndb::Ints>("readIntRealDatasById")), (iqndb::Ints{7}));
    EXPECT_EQ(st().totalCalls(), 3u);

    ASSERT_EQ(out.size(), 5u);
    const struct {
        int type;
        int32_t id;
        double val;
        int32_t intVal;
        int flag, quality;
    } want[] = {
        {0, 5, 2.75, 2, 7, 201},  {3, 300000007, -70, -70, 8, 6}, {2, 200000003, 1, 1, 0, 5},
        {0, 5, 2.75, 2, 7, 201},  {0, 8, 0, 0, 0, 0},
    };
    // Point 8 had no answer and comes out all zero apart from its id, none of the stale 123
    // values; the Float record 200000003 is not applied to the Bool point, whose flag is 0.
    for (size_t k = 0; k < out.size(); ++k) {
        SCOPED_TRACE(testing::Message() << "position " << k);
        const qndb::PointRealData& p = out[k];
        EXPECT_EQ(std::make_tuple(int(p.type), p.id, p.val, p.intVal, int(p.flag), int(p.quality)),
                  std::make_tuple(want[k].type, want[k].id, want[k].val, want[k].intVal, want[k].flag,
                                  want[k].quality));
    }
    // tm comes from the Int answer for local 7 and is zero for the unanswered point.
    EXPECT_EQ(out[1].tm, 1765000007);
    EXPECT_EQ(out[4].tm, 0);
}

TEST_F(RealTime, ReadPointRealDatasStopsAtTheFirstFailedRead)
{
    // A raised Bool read gives -1 and a Bool code of 4 gives 4; either way out is cleared and the
    // Int read for 300000007 is never made, so reading stops at the first result other than 1.
    const struct {
        bool raise;
        int result;
        int expect;
    } cases[] = {{true, 1, -1}, {false, 4, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "expect " << c.expect);
        st().reset();
        st().answer("readFloatRealDatasById", 1, iqndb::FloatRealDatas{iceFloat(5, 1.0f)});
        st().answer("readBoolRealDatasById", c.result, iqndb::BoolRealDatas{iceBool(3, 1)});
        st().raise("readBoolRealDatasById", c.raise);
        std::vector<qndb::PointRealData> out(2);
        EXPECT_EQ(rdb.readPointRealDatas({5, 200000003, 300000007}, out), c.expect);
        EXPECT_TRUE(out.empty());
        EXPECT_EQ(st().callCount("readFloatRealDatasById"), 1u);
        EXPECT_EQ(st().callCount("readBoolRealDatasById"), 1u);
        EXPECT_EQ(st().callCount("readIntRealDatasById"), 0u);
    }
}

TEST_F(RealTime, ReadPointRealDatasOfNoIdsCallsNothing)
{
    // No ids return 1, clear out and make no call.
    std::vector<qndb::PointRealData> out(3);
    EXPECT_EQ(rdb.readPointRealDatas({}, out), 1);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(st().totalCalls(), 0u);

    // Only the kinds that were asked for are read.
    ASSERT_EQ(rdb.readPointRealDatas({300000001, 300000002}, out), 1);
    EXPECT_EQ(st().totalCalls(), 1u);
    EXPECT_EQ(st().callCount("readIntRealDatasById"), 1u);
}

TEST(RealTimeUnconnected, EveryCallFailsOnTheClientSide)
{
    // A default-constructed client has no server, so every call below returns -1.
    CRdb rdb;
    std::vector<qndb::FloatRealData> f(2);
    qndb::IntRealData i;
    qndb::PointRealData p;
    std::vector<qndb::PointRealData> ps(1);
    std::vector<uint8_t> results;
    EXPECT_EQ(rdb.readFloatRealDatasById({1}, f), -1);
    // A failed list read keeps the caller's vector size, while a failed point list read clears it.
    EXPECT_EQ(f.size(), 2u);
    EXPECT_EQ(rdb.readIntRealDataById(1, i), -1);
    EXPECT_EQ(rdb.writeIntRealDataById(i), -1);
    EXPECT_EQ(rdb.writeFloatRealDatasById(f, results), -1);
    EXPECT_EQ(rdb.readPointRealData(1, p), -1);
    EXPECT_EQ(rdb.readPointRealDatas({1}, ps), -1);
    EXPECT_TRUE(ps.empty());
}
