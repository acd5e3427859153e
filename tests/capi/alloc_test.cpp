// The C readers when memory runs out: no exception leaves a function, the
// result is an error code and nothing is handed out. Each large allocation
// that the calling thread makes for a reader fails in turn (its own working
// lists, the answer as Ice decodes it, the client's copies and decodes),
// until the reader succeeds (this program links the test operator new of
// countingNew).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "countingNew.h"
#include "fakeRdb.h"
#include "iceRecords.h"
#include "rdbC.h"

using qndbtest::FakeState;

namespace {

const size_t kLarge = 1 << 20;  // allocations of this size or more fail

// A reader's call on the handle: its result; what it handed out stays in the
// row for `release`.
struct Row {
    std::string name;
    std::function<void(FakeState&)> script;
    std::function<int(int handle)> call;
    // Whether the caller's out-pointer or record still holds what it held.
    std::function<bool()> asBefore;
    // Frees what a successful call handed out.
    std::function<void()> release;
    // The reader's code for memory that runs out in the client's own work.
    int noMemory;
    // Whether Ice itself makes large allocations for the call (the request
    // or the answer is large): one of them failing fails the remote call.
    bool iceLarge;
};

const unsigned char kFill = 0xA5;

// A record the reader fills, preset with a pattern.
template <class St>
struct Filled {
    St rec;
    Filled() { std::memset(&rec, kFill, sizeof rec); }
    bool asBefore() const
    {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(&rec);
        for (size_t i = 0; i < sizeof rec; ++i) {
            if (p[i] != kFill) {
                return false;
            }
        }
        return true;
    }
};

// An out-pointer preset to a sentinel.
template <class St>
struct OutPtr {
    St* ptr = reinterpret_cast<St*>(&sentinel);
    int sentinel = 0;
    bool asBefore() const { return ptr == reinterpret_cast<const St*>(&sentinel); }
};

iqndb::BlobRealData bigBlob()
{
    iqndb::BlobRealData b = iqndb::BlobRealData();
    b.id = 1;
    b.datas.assign(2 * kLarge, 5);
    return b;
}

stHisQuery query()
{
    stHisQuery q;
    std::memset(&q, 0, sizeof q);
    q.id = 1;
    return q;
}

std::vector<Row> rows()
{
    auto wave = std::make_shared<Filled<stBlobWaveData>>();
    auto sec = std::make_shared<Filled<stBlobRealData>>();
    auto his = std::make_shared<Filled<stBlobRealData>>();
    auto floats = std::make_shared<OutPtr<stFloatRealData>>();
    auto infos = std::make_shared<OutPtr<stPointInfo>>();
    auto history = std::make_shared<OutPtr<stFloatData>>();
    // More ids than fit under the limit: the reader's own list of them fails.
    auto ids = std::make_shared<std::vector<int>>(kLarge / sizeof(int) + 1, 7);
    // A waveform that inflates to 1,000,000 samples (4 MB).
    const iqndb::BlobRealData waveAnswer = qndbtest::iceZipWave(1000000);
    return {
        {"readWaveData", [waveAnswer](FakeState& st) { st.answer("readBlobSecData", 1, waveAnswer); },
         [wave](int h) {
             stHisQuery q = query();
             return readWaveData(h, &q, &wave->rec);
         },
         [wave] { return wave->asBefore(); },
         [wave] {
             EXPECT_EQ(wave->rec.dataCnt, 1000000u);
             std::free(wave->rec.datas);
             std::free(wave->rec.keys);
         },
         -4, false},
        {"readBlobSecData", [](FakeState& st) { st.answer("readBlobSecData", 1, bigBlob()); },
         [sec](int h) {
             stHisQuery q = query();
             return readBlobSecData(h, &q, &sec->rec);
         },
         [sec] { return sec->asBefore(); }, [sec] { std::free(sec->rec.datas); }, -4, true},
        {"readBlobHisData", [](FakeState& st) { st.answer("readBlobHisData", 1, iqndb::BlobRealDatas{bigBlob()}); },
         [his](int h) {
             stBlobDataInfo which;
             std::memset(&which, 0, sizeof which);
             return readBlobHisData(h, &which, &his->rec);
         },
         [his] { return his->asBefore(); }, [his] { std::free(his->rec.datas); }, -4, true},
        {"readFloatRealDatasById",
         [](FakeState& st) { st.answer("readFloatRealDatasById", 1, iqndb::FloatRealDatas(2)); },
         [floats, ids](int h) {
             return readFloatRealDatasById(h, ids->data(), static_cast<int>(ids->size()), &floats->ptr);
         },
         [floats] { return floats->asBefore(); }, [floats] { std::free(floats->ptr); }, -6, true},
        // Two stored samples resampled to 200,001 points a second apart: the
        // client's grid and the C array are large, Ice's answer is not.
        {"readFloatHisData",
         [](FakeState& st) {
             iqndb::FloatDatas two(2);
             two[0].tm = 1000000;
             two[1].tm = 1200000;
             st.answer("readFloatHisData", 1, two);
         },
         [history](int h) {
             stHisQuery q = query();
             q.beginTm = 1000000;
             q.endTm = 1200000;
             q.interval = 1000;
             return readFloatHisData(h, &q, &history->ptr);
         },
         [history] { return history->asBefore(); }, [history] { std::free(history->ptr); }, -6, false},
        {"getPointInfos", [](FakeState& st) { st.answer("getPointInfos", 1, iqndb::PointInfos(2)); },
         [infos, ids](int h) { return getPointInfos(h, 0, ids->data(), static_cast<int>(ids->size()), &infos->ptr); },
         [infos] { return infos->asBefore(); }, [infos] { std::free(infos->ptr); }, -6, true},
    };
}

}  // namespace

TEST(CapiOutOfMemory, NoExceptionLeavesAReaderAndNothingIsHandedOut)
{
    qndbtest::FakeRdbServer srv;
    const int h = rdbConnect("127.0.0.1", srv.port());
    ASSERT_GT(h, 0);
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.name);
        srv.state().reset();
        row.script(srv.state());
        int r = 0;
        int k = 1;
        for (; k < 50; ++k) {
            SCOPED_TRACE(k);
            {
                testbytes::FailNthLarge fail(kLarge, k);
                EXPECT_NO_THROW(r = row.call(h));
            }
            if (r >= 0) {
                break;
            }
            // The reader's allocation code; a failed remote call (-3) only
            // where Ice's own allocation may be the one that failed.
            if (row.iceLarge) {
                EXPECT_TRUE(r == -3 || r == row.noMemory) << r;
            } else {
                EXPECT_EQ(r, row.noMemory);
            }
            EXPECT_TRUE(row.asBefore());
        }
        EXPECT_GT(k, 1) << "no large allocation was made";
        EXPECT_GT(r, 0);
        EXPECT_FALSE(row.asBefore());
        if (r > 0) {
            row.release();
        }
    }
    rdbClose(h);
}
