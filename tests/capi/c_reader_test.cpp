// Runs the C program of c_reader.c against the fake Ice server scripted
// with current values, blobs, history, a waveform and point identities.
#include <gtest/gtest.h>

#include <vector>

#include "byte2Rdb.h"
#include "fakeRdb.h"

extern "C" int run_c_reader(int rdbPort);

namespace {

// Byte i of the blob holds i, so byte 99 of a 100-byte blob is 99, as the reader's blob step
// expects.
iqndb::BlobRealData blob(int id, size_t size)
{
    iqndb::BlobRealData b = iqndb::BlobRealData();
    b.id = id;
    for (size_t i = 0; i < size; ++i) {
        b.datas.push_back(static_cast<Ice::Byte>(i));
    }
    return b;
}

TEST(CapiCReader, ReadsAndFreesEverything)
{
    qndbtest::FakeRdbServer rdb;
    qndbtest::FakeState& st = rdb.state();

    iqndb::FloatRealDatas floats(2, iqndb::FloatRealData());
    floats[0].id = 5;
    floats[1].id = 7;
    floats[1].val = 2.5f;
    st.answer("readFloatRealDatasById", 1, floats);
    st.answer("readBlobRealDatasById", 1, iqndb::BlobRealDatas{blob(5, 100), blob(7, 0)});

    // Two samples ten seconds apart, 4.0 and 8.0. The reader resamples them a second apart and
    // expects 11 points, the sixth being 6.0.
    iqndb::FloatDatas his(2, iqndb::FloatData());
    his[0].tm = 1765000000;
    his[0].val = 4.0f;
    his[1].tm = 1765000010;
    his[1].val = 8.0f;
    st.answer("readFloatHisData", 1, his);
    iqndb::BoolDatas bools(2, iqndb::BoolData());
    bools[0].tm = 1765000001;
    bools[1].tm = 1765000002;
    bools[1].val = 1;
    st.answer("readBoolHisData", 1, bools);

    std::vector<float> samples(1000);
    for (int i = 0; i < 1000; ++i) {
        samples[i] = static_cast<float>(i);
    }
    std::vector<unsigned char> work(8000), zwork(qndb::CByte2Rdb::WaveZipLimit), bytes;
    qndb::BlobWaveHead head;
    head.dataFormat = 4;
    // Packs the 1000 samples and the keys 10 and 20 as the stored form of a waveform. The reader
    // expects 1000 samples ending in 999 and a second key of 20.
    ASSERT_EQ(qndb::CByte2Rdb::wave2Byte(head, samples, {10, 20}, work.data(), zwork.data(), bytes), 1);
    iqndb::BlobRealData wave = iqndb::BlobRealData();
    wave.datas.assign(bytes.begin(), bytes.end());
    st.answer("readBlobSecData", 1, wave);

    iqndb::PointInfo info = iqndb::PointInfo();
    info.id = 5;
    // Longer than the C record's tag, which the reader expects to hold 255 characters.
    info.tag = std::string(300, 'k');
    st.answer("getPointInfos", 1, iqndb::PointInfos{info});

    // Whatever the run prints to standard output is captured and dropped.
    testing::internal::CaptureStdout();
    const int result = run_c_reader(rdb.port());
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, 0);
    // Only the write carrying the login's token reaches the server; the refused one is never sent.
    EXPECT_EQ(st.callCount("writeCtrlDatasById"), 1u);
}

}  // namespace
