// Four threads read different waveforms through one CRdb at once: each must
// get whole waveforms of its own, never samples of another, and the object
// makes one wave buffer.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "byte2Rdb.h"
#include "fakeRdb.h"
#include "irdb.h"
#include "rdb.h"
#include "rdbFixture.h"

using qndb::BlobWaveData;
using qndb::BlobWaveHead;
using qndb::CByte2Rdb;
typedef std::vector<unsigned char> Bytes;

namespace {

// Waveform w: key w, 2000 + 500 * w samples of value w * 100000 + i, in a
// compressed form (the decoder then inflates into the shared buffer).
const int kWaves = 4;

std::vector<float> samplesOf(int w)
{
    std::vector<float> s(size_t(2000 + 500 * w));
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = float(w * 100000 + int(i));
    return s;
}

Bytes blobOf(int w)
{
    static Bytes work(1 << 20), zwork(CByte2Rdb::WaveZipLimit);
    BlobWaveHead h;
    h.dataFormat = 4;
    h.param1 = w;
    Bytes blob;
    EXPECT_EQ(CByte2Rdb::wave2Byte(h, samplesOf(w), {w}, work.data(), zwork.data(), blob), 1);
    return blob;
}

iqndb::BlobRealData iceBlob(const Bytes& bytes)
{
    iqndb::BlobRealData r = iqndb::BlobRealData();
    r.datas = bytes;
    return r;
}

class SecondWaveThreads : public qndbtest::RdbFixture {};

}  // namespace

TEST_F(SecondWaveThreads, FourThreadsReadDifferentWavesOnOneObject)
{
    const int perThread = 40;
    std::vector<Bytes> blobs;
    for (int w = 0; w < kWaves; ++w)
        blobs.push_back(blobOf(w));
    // Answers in turn: whichever thread asks next gets the next waveform, so
    // the threads decode different waveforms at the same time.
    for (int i = 0; i < kWaves * perThread; ++i)
        srv.state().answerOnce("readBlobSecData", 1, iceBlob(blobs[size_t(i % kWaves)]));

    std::vector<std::vector<float>> expect;
    for (int w = 0; w < kWaves; ++w)
        expect.push_back(samplesOf(w));

    const long before = qndb::testhooks::waveBufAllocations();
    std::atomic<int> bad(0), good(0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            qndb::OneSecQuery q;
            q.id = t;
            BlobWaveData w;
            for (int i = 0; i < perThread; ++i) {
                if (rdb.readWave(q, w) != 1 || w.keys.size() != 1) {
                    ++bad;
                    continue;
                }
                const int k = w.keys[0];
                if (k < 0 || k >= kWaves || w.head.param1 != k || w.datas != expect[size_t(k)])
                    ++bad;
                else
                    ++good;
            }
        });
    }
    for (std::thread& th : threads)
        th.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(good.load(), kWaves * perThread);
    EXPECT_EQ(qndb::testhooks::waveBufAllocations(), before + 1);
}
