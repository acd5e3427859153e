// Waveform decoding (CByte2Rdb::byte2Wave) of 10^6 samples in every form,
// against memcpy of the uncompressed sample block and, for the compressed
// forms, against a bare zlib uncompress of the same stream.
//
// Each iteration also runs the baselines (timed apart, with the benchmark's
// clock paused) and the benchmark reports
//   items_per_second     samples decoded per second,
//   ratio_to_memcpy      decode time / memcpy time of the block,
//   ratio_to_uncompress  decode time / bare uncompress time (compressed forms).
// The decoded vectors are cleared before each call and keep their capacity,
// as in a polling loop. BM_ReadWave reads a compressed waveform through CRdb
// and the loopback fake server and reports how many wave buffers were made.
#include <benchmark/benchmark.h>

#include <zlib.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

#include "byte2Rdb.h"
#include "fakeRdb.h"
#include "irdb.h"
#include "rdb.h"
#include "rdbBench.h"

using qndb::BlobWaveHead;
using qndb::CByte2Rdb;
typedef std::vector<unsigned char> Bytes;

namespace {

const int kSamples = 1000000;

std::vector<float> make(bool noisy)
{
    std::vector<float> s(kSamples);
    uint32_t x = 1;
    for (int i = 0; i < kSamples; ++i) {
        x = x * 1664525u + 1013904223u;
        const double noise = noisy ? (x >> 24) / 2560.0 : 0.0;
        s[size_t(i)] = float(3.0 * std::sin(i * 0.01) + 0.5 * std::sin(i * 0.37) + noise);
    }
    return s;
}

std::vector<int> toAd(const std::vector<float>& f)
{
    std::vector<int> s(f.size());
    for (size_t i = 0; i < f.size(); ++i)
        s[i] = int(std::lround(f[i] * 8000.0));
    return s;
}

// A sampled vibration: two tones, with a little deterministic noise (which
// leaves the 16-bit forms nearly incompressible) or without it.
const std::vector<float>& floatSamples(bool noisy)
{
    static const std::vector<float> v[2] = {make(false), make(true)};
    return v[noisy ? 1 : 0];
}

const std::vector<int>& adSamples(bool noisy)
{
    static const std::vector<int> v[2] = {toAd(floatSamples(false)), toAd(floatSamples(true))};
    return v[noisy ? 1 : 0];
}

Bytes& work()
{
    static Bytes w(4 * size_t(kSamples));
    return w;
}

Bytes& zwork()
{
    static Bytes w(CByte2Rdb::WaveZipLimit);
    return w;
}

Bytes makeBlob(uint8_t format, bool noisy)
{
    BlobWaveHead h;
    h.dataFormat = format;
    h.maxVal = 1.0 / 8000.0;
    Bytes blob;
    const int r = (format & 1) ? CByte2Rdb::wave2Byte(h, adSamples(noisy), {1, 2, 3}, work().data(), zwork().data(), blob)
                               : CByte2Rdb::wave2Byte(h, floatSamples(noisy), {1, 2, 3}, work().data(), zwork().data(), blob);
    if (r != 1)
        blob.clear();
    return blob;
}

double nsSince(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
}

void BM_Byte2Wave(benchmark::State& state)
{
    const uint8_t format = uint8_t(state.range(0));
    const Bytes blob = makeBlob(format, state.range(1) != 0);
    if (blob.empty()) {
        state.SkipWithError("encode failed");
        return;
    }
    const bool zip = format & 4;
    const size_t block = size_t(kSamples) * ((format & 3) ? 2 : 4);
    const size_t streamAt = 96 + 12;
    Bytes plainBlock(block, 1), copy(block, 0), inflated(CByte2Rdb::WaveZipLimit, 0);

    BlobWaveHead head;
    std::vector<float> datas;
    std::vector<int> keys;
    datas.reserve(kSamples);
    double memcpyNs = 0, zlibNs = 0, decodeNs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto t0 = std::chrono::steady_clock::now();
        std::memcpy(copy.data(), plainBlock.data(), block);
        benchmark::ClobberMemory();
        memcpyNs += nsSince(t0);
        if (zip) {
            t0 = std::chrono::steady_clock::now();
            uLongf n = uLongf(inflated.size());
            if (uncompress(inflated.data(), &n, &blob[streamAt], uLong(blob.size() - streamAt)) != Z_OK)
                state.SkipWithError("uncompress failed");
            benchmark::ClobberMemory();
            zlibNs += nsSince(t0);
        }
        datas.clear();
        keys.clear();
        state.ResumeTiming();

        t0 = std::chrono::steady_clock::now();
        if (CByte2Rdb::byte2Wave(blob, zwork().data(), head, datas, keys) != 1 || datas.size() != size_t(kSamples))
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(datas.data());
        benchmark::ClobberMemory();
        decodeNs += nsSince(t0);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kSamples);
    state.counters["blob_bytes"] = double(blob.size());
    state.counters["ratio_to_memcpy"] = memcpyNs > 0 ? decodeNs / memcpyNs : 0.0;
    if (zip)
        state.counters["ratio_to_uncompress"] = zlibNs > 0 ? decodeNs / zlibNs : 0.0;
}

// Reads of one compressed waveform through CRdb: the wave buffer is made by
// the first read only.
void BM_ReadWave(benchmark::State& state)
{
    qndbtest::FakeRdbServer& srv = qndbbench::server();
    iqndb::BlobRealData ans = iqndb::BlobRealData();
    ans.datas = makeBlob(uint8_t(state.range(0)), true);
    srv.state().answer("readBlobSecData", 1, ans);
    qndb::CRdb rdb;
    if (!qndbbench::connectOrSkip(rdb, srv.port(), state)) {
        return;
    }
    const long before = qndb::testhooks::waveBufAllocations();
    qndb::OneSecQuery q;
    qndb::BlobWaveData w;
    for (auto _ : state) {
        if (rdb.readWave(q, w) != 1)
            state.SkipWithError("readWave failed");
        benchmark::DoNotOptimize(w.datas.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kSamples);
    state.counters["wave_buffers_made"] = double(qndb::testhooks::waveBufAllocations() - before);
}

}  // namespace

// format (dataFormat): 0 float, 4 float zlib, 2 scaled, 6 scaled zlib, 1 AD,
// 5 AD zlib; noisy: 1 with noise, 0 the two tones alone.
BENCHMARK(BM_Byte2Wave)
    ->ArgNames({"format", "noisy"})
    ->ArgsProduct({{0, 4, 2, 6, 1, 5}, {1, 0}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadWave)->ArgName("format")->Arg(5)->Unit(benchmark::kMillisecond);
