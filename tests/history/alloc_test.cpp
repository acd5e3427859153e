// History reads when memory runs out: -1, and the caller's vectors as they
// were. Allocations of a chosen size or more fail while a test asks for it
// (this program links the test operator new of countingNew).
#include <gtest/gtest.h>

#include <new>
#include <tuple>
#include <vector>

#include "countingNew.h"
#include "fakeRdb.h"
#include "iceRecords.h"
#include "floatSdt.h"
#include "rdb.h"

namespace {

using testbytes::FailLarge;
using testbytes::FailNthLarge;

const int T0 = 1765000000;

qndb::HisQuery grid(int interval, int mode)
{
    qndb::HisQuery q;
    q.id = 1;
    q.beginTm = T0;
    q.endTm = T0 + 100;
    q.interval = interval;
    q.mode = mode;
    return q;
}

iqndb::FloatData sample(int tm, float v) { return qndbtest::iceFloatSample(tm, 0, v); }

}  // namespace

TEST(OutOfMemory, ResamplingLeavesTheOutputAsItWas)
{
    const std::vector<qndb::FloatData> s(2);
    std::vector<qndb::FloatData> out(3);
    out[0].val = 5;
    {
        FailLarge f(1 << 20);  // 100 s at 1 ms: 1.6 MB
        EXPECT_THROW(qndb::CFloatSdt::calcLineValues(0, 0, 100, 0, 1, 6, s, out), std::bad_alloc);
    }
    EXPECT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].val, 5.0f);
}

// A grid that runs out of memory halfway: the room reserved up front (2^22
// points) is given, the growth past it is refused. The caller's vector is
// left as it was, its capacity and storage included: none of the memory the
// grid took stays with it.
template <class Rec, class Fill>
void expectOutputKept(const char* name, const std::vector<Rec>& samples, Fill fill)
{
    SCOPED_TRACE(name);
    std::vector<Rec> out(3);
    out[2].quality = 9;
    out.reserve(7);
    const std::tuple<size_t, size_t, const Rec*> before(out.size(), out.capacity(), out.data());
    {
        FailNthLarge f(1 << 20, 2);
        EXPECT_THROW(fill(samples, out), std::bad_alloc);
    }
    EXPECT_EQ(std::make_tuple(out.size(), out.capacity(), static_cast<const Rec*>(out.data())), before);
    EXPECT_EQ(out[2].quality, 9);
}

// Samples 5000 s apart on a 1 ms grid: 5,000,001 points.
const unsigned kLongEnd = T0 + 5000;

TEST(OutOfMemory, ResamplingKeepsNoneOfTheGridsMemory)
{
    using qndb::CFloatSdt;
    std::vector<qndb::FloatData> fs(2);
    std::vector<qndb::IntData> i(2);
    std::vector<qndb::BoolData> b(2);
    fs[0].tm = i[0].tm = b[0].tm = T0;
    fs[1].tm = i[1].tm = b[1].tm = kLongEnd;
    expectOutputKept("float line", fs, [](const std::vector<qndb::FloatData>& s, std::vector<qndb::FloatData>& o) {
        return CFloatSdt::calcLineValues(T0, 0, kLongEnd, 0, 1, 0, s, o);
    });
    expectOutputKept("int line", i, [](const std::vector<qndb::IntData>& s, std::vector<qndb::IntData>& o) {
        return CFloatSdt::calcLineValues(T0, 0, kLongEnd, 0, 1, 0, s, o);
    });
    expectOutputKept("int hold", i, [](const std::vector<qndb::IntData>& s, std::vector<qndb::IntData>& o) {
        return CFloatSdt::fullIntDatas(T0, 0, kLongEnd, 0, 1, 0, s, o);
    });
    expectOutputKept("bool hold", b, [](const std::vector<qndb::BoolData>& s, std::vector<qndb::BoolData>& o) {
        return CFloatSdt::fullBoolDatas(T0, 0, kLongEnd, 0, 1, 0, s, o);
    });
}

// An output that already has room for every grid point is filled in place:
// no allocation, so none can fail, and the points are those a fresh vector
// gets.
template <class Rec, class Fill>
void expectFilledInPlace(const char* name, const std::vector<Rec>& samples, Fill fill)
{
    SCOPED_TRACE(name);
    std::vector<Rec> fresh;
    ASSERT_EQ(fill(samples, fresh), 1);
    std::vector<Rec> out(3);
    out[2].quality = 9;
    out.reserve(out.size() + fresh.size());
    const Rec* storage = out.data();
    {
        FailLarge f(1 << 10);  // a copy of the grid would take 1.2 MB
        EXPECT_EQ(fill(samples, out), 1);
    }
    EXPECT_EQ(out.data(), storage);
    ASSERT_EQ(out.size(), 3 + fresh.size());
    EXPECT_EQ(out[2].quality, 9);
    for (size_t k = 0; k < fresh.size(); ++k) {
        const Rec& a = out[3 + k];
        const Rec& b = fresh[k];
        ASSERT_EQ(std::make_tuple(a.tm, a.ms, a.val, a.quality), std::make_tuple(b.tm, b.ms, b.val, b.quality))
            << "point " << k;
    }
}

// 100 s on a 1 ms grid: 100,001 points.
TEST(OutOfMemory, ResamplingIntoRoomAlreadyThereNeedsNoMemory)
{
    using qndb::CFloatSdt;
    const unsigned end = T0 + 100;
    std::vector<qndb::FloatData> fs(2);
    std::vector<qndb::IntData> i(2);
    std::vector<qndb::BoolData> b(2);
    fs[0].tm = i[0].tm = b[0].tm = T0;
    fs[1].tm = i[1].tm = b[1].tm = end;
    fs[1].val = 100.0f;
    i[1].val = 100;
    b[1].val = 1;
    expectFilledInPlace("float line", fs, [&](const std::vector<qndb::FloatData>& s, std::vector<qndb::FloatData>& o) {
        return CFloatSdt::calcLineValues(T0, 0, end, 0, 1, 6, s, o);
    });
    expectFilledInPlace("int line", i, [&](const std::vector<qndb::IntData>& s, std::vector<qndb::IntData>& o) {
        return CFloatSdt::calcLineValues(T0, 0, end, 0, 1, 0, s, o);
    });
    expectFilledInPlace("int hold", i, [&](const std::vector<qndb::IntData>& s, std::vector<qndb::IntData>& o) {
        return CFloatSdt::fullIntDatas(T0, 0, end, 0, 1, 0, s, o);
    });
    expectFilledInPlace("bool hold", b, [&](const std::vector<qndb::BoolData>& s, std::vector<qndb::BoolData>& o) {
        return CFloatSdt::fullBoolDatas(T0, 0, end, 0, 1, 0, s, o);
    });
}

// The same through a history read: -1, and the caller's vector as it was.
TEST(OutOfMemory, HistoryReadKeepsNoneOfTheGridsMemory)
{
    qndbtest::FakeRdbServer srv;
    qndb::CRdb rdb;
    ASSERT_EQ(rdb.connect("127.0.0.1", srv.port()), 1);
    srv.state().answer("readFloatHisData", 1, iqndb::FloatDatas{sample(T0, 1), sample(kLongEnd, 2)});
    qndb::HisQuery q = grid(1, 0);
    q.endTm = kLongEnd;
    std::vector<qndb::FloatData> v(2);
    v.reserve(7);
    qndb::FloatStatData st;
    const std::tuple<size_t, size_t, const qndb::FloatData*> before(v.size(), v.capacity(), v.data());
    {
        FailNthLarge f(1 << 20, 2);
        EXPECT_EQ(rdb.readFloatHisData(q, v, st), -1);
    }
    EXPECT_EQ(std::make_tuple(v.size(), v.capacity(), static_cast<const qndb::FloatData*>(v.data())), before);
}

TEST(OutOfMemory, HistoryReadsReturnMinusOne)
{
    qndbtest::FakeRdbServer srv;
    qndb::CRdb rdb;
    ASSERT_EQ(rdb.connect("127.0.0.1", srv.port()), 1);
    const iqndb::FloatDatas ans = {sample(T0, 1), sample(T0 + 100, 2)};
    srv.state().answer("readFloatHisData", 1, ans);
    iqndb::FloatTableDatas tables(1);
    tables[0].datas = ans;
    srv.state().answer("readFloatHisDatas", 1, tables);

    std::vector<qndb::FloatData> v(2);
    v[1].val = 9;
    qndb::FloatStatData st;
    st.maxVal = 8;
    std::vector<qndb::FloatTableData> t(1);
    t[0].id = 77;
    std::vector<qndb::PointData> p(1);
    p[0].val = 6;
    {
        FailLarge f(1 << 20);
        EXPECT_EQ(rdb.readFloatHisData(grid(1, 0), v, st), -1);
        EXPECT_EQ(rdb.readFloatHisDatas({grid(1, 0)}, t), -1);
        qndb::HisQuery q = grid(1, 0);
        q.type = 0;
        EXPECT_EQ(rdb.readPointHisData(q, p), -2);  // its reader failed
    }
    EXPECT_EQ(std::make_tuple(v.size(), v[1].val, st.maxVal, t.size(), t[0].id, t[0].datas.size(), p.size(), p[0].val),
              std::make_tuple(size_t(2), 9.0f, 8.0f, size_t(1), 77, size_t(0), size_t(1), 6.0));
    // with memory, the same reads succeed
    EXPECT_EQ(rdb.readFloatHisData(grid(1, 0), v, st), 1);
    EXPECT_EQ(v.size(), 2u + 100001u);
}

// Every large allocation on the caller's thread fails in turn (the answer as
// it is received, then the copies the library makes): the read gives a
// result other than 1, no exception, and the caller's blobs as they were.
TEST(OutOfMemory, BlobHistoryOfAWindowLeavesTheBlobsAsTheyWere)
{
    qndbtest::FakeRdbServer srv;
    qndb::CRdb rdb;
    ASSERT_EQ(rdb.connect("127.0.0.1", srv.port()), 1);
    iqndb::BlobDataInfos infos(1, iqndb::BlobDataInfo());
    infos[0].id = 7;
    infos[0].tm = T0;
    iqndb::BlobRealDatas blobs(1, iqndb::BlobRealData());
    blobs[0].id = 7;
    blobs[0].datas.assign(2 << 20, 5);
    srv.state().answer("readBlobHisInfo", 1, infos);
    srv.state().answer("readBlobHisData", 1, blobs);

    std::vector<qndb::BlobRealData> v(1);
    v[0].id = 77;
    v[0].datas.assign(3, 1);
    int r = 0;
    int k = 1;
    for (; k < 20; ++k) {
        SCOPED_TRACE(k);
        {
            FailNthLarge f(1 << 20, k);
            EXPECT_NO_THROW(r = rdb.readBlobHisDatas(grid(0, 0), v));
        }
        if (r == 1) {
            break;
        }
        EXPECT_EQ(std::make_tuple(v.size(), v[0].id, v[0].datas.size()), std::make_tuple(size_t(1), 77, size_t(3)));
    }
    EXPECT_GT(k, 1) << "no large allocation was made";
    ASSERT_EQ(r, 1);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(std::make_tuple(v[0].id, v[0].datas.size()), std::make_tuple(7, size_t(2 << 20)));
}
