// CRdb when memory runs out: no exception leaves an operation, a failed
// allocation gives -1, and every output of the caller stays as it was.
// Each large allocation that the calling thread makes for an operation fails
// in turn (the answer as Ice decodes it, then the library's own copies and
// decodes), until the operation succeeds (this program links the test
// operator new of countingNew).
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "countingNew.h"
#include "fakeRdb.h"
#include "iceRecords.h"
#include "rdb.h"
#include "rdbFixture.h"

using qndb::CRdb;
using qndbtest::FakeState;

namespace {

const size_t kLarge = 1 << 20;  // allocations of this size or more fail
const int kMany = 200000;       // records of an answer: several MB

class OutOfMemory : public qndbtest::RdbFixture {};

// ---- the caller's outputs, marked before the call -------------------------------

template <class T>
void mark(T& r)
{
    r.id = 77;
}
template <class T>
bool marked(const T& r)
{
    return r.id == 77;
}
void mark(qndb::BlobRealData& b)
{
    b.id = 77;
    b.datas.assign(3, 1);
}
bool marked(const qndb::BlobRealData& b) { return b.id == 77 && b.datas.size() == 3; }
void mark(qndb::BlobWaveData& w)
{
    w.param1 = 77;
    w.head.param1 = 77;
    w.datas = {1, 2, 3};
    w.keys = {4};
}
bool marked(const qndb::BlobWaveData& w)
{
    return w.param1 == 77 && w.head.param1 == 77 && w.datas.size() == 3 && w.keys.size() == 1;
}
template <class T>
void mark(std::vector<T>& v)
{
    v.assign(3, T());
    for (T& e : v) {
        mark(e);
    }
}
template <class T>
bool marked(const std::vector<T>& v)
{
    if (v.size() != 3) {
        return false;
    }
    for (const T& e : v) {
        if (!marked(e)) {
            return false;
        }
    }
    return true;
}
// A write: no output.
struct None {};
void mark(None&) {}
bool marked(const None&) { return true; }

struct Row {
    std::string name;
    std::function<void(FakeState&)> script;
    std::function<int(CRdb&)> call;
    std::function<bool()> asBefore;
    bool output;      // false for a write
    int alsoFailure;  // a result the operation documents for a failed inner read
};

// What an operation documents for a failed inner read besides -1: another
// result (alsoFailure), or an emptied list (emptied).
struct Failed {
    int alsoFailure = -1;
    bool emptied = false;
};

// A row whose call writes an output of type T, marked before the first call.
template <class T>
Row row(const std::string& name, std::function<void(FakeState&)> script, std::function<int(CRdb&, T&)> call,
        Failed failed = Failed())
{
    std::shared_ptr<T> out = std::make_shared<T>();
    mark(*out);
    std::function<bool()> asBefore = [out] { return marked(*out); };
    if constexpr (std::is_same<T, std::vector<qndb::PointRealData>>::value) {
        if (failed.emptied) {
            asBefore = [out] { return marked(*out) || out->empty(); };
        }
    }
    return Row{name,
               script,
               [out, call](CRdb& r) { return call(r, *out); },
               asBefore,
               !std::is_same<T, None>::value,
               failed.alsoFailure};
}

// ---- answers ------------------------------------------------------------------------

template <class Seq, class Make>
Seq many(Make make)
{
    Seq s;
    s.reserve(kMany);
    for (int i = 0; i < kMany; ++i) {
        s.push_back(make(i + 1));
    }
    return s;
}

iqndb::FloatRealDatas manyFloats()
{
    return many<iqndb::FloatRealDatas>([](int i) { return qndbtest::iceFloat(i, 1); });
}

iqndb::BlobRealData bigBlob(int id)
{
    iqndb::BlobRealData b = iqndb::BlobRealData();
    b.id = id;
    b.datas.assign(2 * kLarge, 5);
    return b;
}

iqndb::BlobDataInfo info(int id)
{
    iqndb::BlobDataInfo r = iqndb::BlobDataInfo();
    r.id = id;
    return r;
}

iqndb::PointInfo pointInfo(int id)
{
    iqndb::PointInfo r = iqndb::PointInfo();
    r.id = id;
    r.tag = std::string(40, 't');
    return r;
}

qndb::SecQuery secQuery(uint8_t type)
{
    qndb::SecQuery q;
    q.type = type;
    q.ids = {1};
    return q;
}

qndb::OneSecQuery oneQuery()
{
    qndb::OneSecQuery q;
    q.id = 1;
    return q;
}

std::vector<Row> rows()
{
    typedef std::vector<qndb::BlobRealData> Blobs;
    // A waveform that inflates to 1,000,000 samples (4 MB).
    const iqndb::BlobRealData wave = qndbtest::iceZipWave(1000000);
    auto big = std::make_shared<std::vector<qndb::BlobRealData>>(1);
    big->at(0).datas.assign(2 * kLarge, 1);
    auto name = std::make_shared<std::string>(2 * kLarge, 'u');
    return {
        // The reads whose conversions let std::bad_alloc out.
        row<qndb::BlobWaveData>("readWave", [wave](FakeState& st) { st.answer("readBlobSecData", 1, wave); },
                                [](CRdb& r, qndb::BlobWaveData& w) { return r.readWave(oneQuery(), w); }),
        row<std::vector<qndb::BlobWaveData>>(
            "readWaves", [wave](FakeState& st) { st.answer("readBlobSecData", 1, wave); },
            [](CRdb& r, std::vector<qndb::BlobWaveData>& w) { return r.readWaves({oneQuery(), oneQuery()}, w); }),
        row<std::vector<qndb::FloatRealData>>(
            "readFloatSecDatas",
            [](FakeState& st) { st.answer("readFloatSecDatas", 1, manyFloats()); },
            [](CRdb& r, std::vector<qndb::FloatRealData>& v) { return r.readFloatSecDatas(secQuery(0), v); }),
        row<std::vector<qndb::BoolRealData>>(
            "readBoolSecDatas",
            [](FakeState& st) {
                st.answer("readBoolSecDatas", 1,
                          many<iqndb::BoolRealDatas>([](int i) { return qndbtest::iceBool(i, 1); }));
            },
            [](CRdb& r, std::vector<qndb::BoolRealData>& v) { return r.readBoolSecDatas(secQuery(2), v); }),
        row<std::vector<qndb::IntRealData>>(
            "readIntSecDatas",
            [](FakeState& st) {
                st.answer("readIntSecDatas", 1,
                          many<iqndb::IntRealDatas>([](int i) { return qndbtest::iceInt(i, 1); }));
            },
            [](CRdb& r, std::vector<qndb::IntRealData>& v) { return r.readIntSecDatas(secQuery(3), v); }),
        row<Blobs>(
            "readBlobSecDatas",
            [](FakeState& st) { st.answer("readBlobSecDatas", 1, iqndb::BlobRealDatas{bigBlob(1), bigBlob(2)}); },
            [](CRdb& r, Blobs& v) { return r.readBlobSecDatas(secQuery(0), v); }),
        // Its inner read fails with -1 when Ice cannot decode the answer; the
        // operation then documents -2.
        row<std::vector<qndb::PointRealData>>(
            "readPointSecData",
            [](FakeState& st) { st.answer("readFloatSecDatas", 1, manyFloats()); },
            [](CRdb& r, std::vector<qndb::PointRealData>& v) { return r.readPointSecData(secQuery(0), v); },
            Failed{-2, false}),
        row<std::vector<qndb::BlobDataInfo>>(
            "readBlobHisInfo",
            [](FakeState& st) { st.answer("readBlobHisInfo", 1, many<iqndb::BlobDataInfos>(info)); },
            [](CRdb& r, std::vector<qndb::BlobDataInfo>& v) { return r.readBlobHisInfo(qndb::HisQuery(), v); }),
        row<qndb::BlobRealData>(
            "readBlobHisData", [](FakeState& st) { st.answer("readBlobHisData", 1, iqndb::BlobRealDatas{bigBlob(1)}); },
            [](CRdb& r, qndb::BlobRealData& b) { return r.readBlobHisData(qndb::BlobDataInfo(), b); }),
        row<Blobs>(
            "readBlobHisDatas by descriptions",
            [](FakeState& st) { st.answer("readBlobHisData", 1, iqndb::BlobRealDatas{bigBlob(1), bigBlob(2)}); },
            [](CRdb& r, Blobs& v) { return r.readBlobHisDatas(std::vector<qndb::BlobDataInfo>(2), v); }),
        // One of each other call shape.
        row<qndb::BlobRealData>(
            "readBlobSecData", [](FakeState& st) { st.answer("readBlobSecData", 1, bigBlob(1)); },
            [](CRdb& r, qndb::BlobRealData& b) { return r.readBlobSecData(oneQuery(), b); }),
        row<Blobs>(
            "readBlobRealDatasById",
            [](FakeState& st) { st.answer("readBlobRealDatasById", 1, iqndb::BlobRealDatas{bigBlob(1), bigBlob(2)}); },
            [](CRdb& r, Blobs& v) { return r.readBlobRealDatasById({1, 2}, v); }),
        row<std::vector<qndb::PointInfo>>(
            "getPointInfos", [](FakeState& st) { st.answer("getPointInfos", 1, many<iqndb::PointInfos>(pointInfo)); },
            [](CRdb& r, std::vector<qndb::PointInfo>& v) { return r.getPointInfos(0, {1}, v); }),
        row<std::vector<qndb::PointRealData>>(
            "readPointRealDatas",
            [](FakeState& st) { st.answer("readFloatRealDatasById", 1, manyFloats()); },
            [](CRdb& r, std::vector<qndb::PointRealData>& v) {
                std::vector<int32_t> ids(kMany);
                for (int i = 0; i < kMany; ++i) {
                    ids[i] = i + 1;
                }
                return r.readPointRealDatas(ids, v);
            },
            // A read that fails (here: Ice cannot decode its answer) empties
            // the list; memory that runs out in the library's own work
            // leaves it as it was.
            Failed{-1, true}),
        // Writes: the inputs are made before memory runs out.
        row<None>("writeBlobRealDatasById",
                  [](FakeState& st) { st.answer("writeBlobRealDatasById", 1, iqndb::Bytes{1}); },
                  [big](CRdb& r, None&) {
                      std::vector<uint8_t> results;
                      return r.writeBlobRealDatasById(*big, results);
                  }),
        row<None>("writeBlobRealDataByTag", [](FakeState&) {},
                  [big](CRdb& r, None&) { return r.writeBlobRealDataByTag("plant.b", big->at(0)); }),
        row<None>("login", [](FakeState&) {}, [name](CRdb& r, None&) { return r.login(*name, "pw"); }),
    };
}

}  // namespace

TEST_F(OutOfMemory, NoExceptionLeavesAndOutputsStayAsTheyWere)
{
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.name);
        st().reset();
        row.script(st());
        int r = 0;
        int k = 1;
        for (; k < 50; ++k) {
            SCOPED_TRACE(k);
            {
                testbytes::FailNthLarge fail(kLarge, k);
                EXPECT_NO_THROW(r = row.call(rdb));
            }
            if (r == 1) {
                break;
            }
            EXPECT_TRUE(r == -1 || r == row.alsoFailure) << r;
            EXPECT_TRUE(row.asBefore());
        }
        EXPECT_GT(k, 1) << "no large allocation was made";
        EXPECT_EQ(r, 1);
        if (row.output) {
            EXPECT_FALSE(row.asBefore()) << "the answer did not reach the output";
        }
    }
}
