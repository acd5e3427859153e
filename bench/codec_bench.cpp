// Record codecs against memcpy of the same number of bytes.
//
// Each codec benchmark also copies the same bytes with memcpy in every
// iteration (timed apart, with the benchmark's clock paused) and reports
//   ns_per_record  time of the codec per record,
//   bytes_per_second (MB/s)  bytes of the byte form handled per second,
//   ratio_to_memcpy  codec time / memcpy time over the same iterations.
// Destinations are kept warm across iterations for both sides: the output
// array keeps its capacity, the decoded list is cleared (outside the timing).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "byte2Rdb.h"

using qndb::BlobRealData;
using qndb::CByte2Rdb;
using qndb::FloatRealData;

namespace {

const int kFloatCount = 1000000;
const int kBlobCount = 10000;
const int kBlobBytes = 1024;

const std::vector<FloatRealData>& floatRecords()
{
    static const std::vector<FloatRealData> v = [] {
        std::vector<FloatRealData> r(kFloatCount);
        for (int i = 0; i < kFloatCount; ++i) {
            r[i].id = i;
            r[i].tm = 1700000000 + i;
            r[i].ms = i % 1000;
            r[i].val = 0.5f * float(i);
            r[i].quality = uint8_t(i);
            r[i].flag = uint8_t(i >> 8);
        }
        return r;
    }();
    return v;
}

const std::vector<BlobRealData>& blobRecords()
{
    static const std::vector<BlobRealData> v = [] {
        std::vector<BlobRealData> r(kBlobCount);
        for (int i = 0; i < kBlobCount; ++i) {
            r[i].id = i;
            r[i].tm = 1700000000 + i;
            r[i].datas.assign(kBlobBytes, uint8_t(i));
        }
        return r;
    }();
    return v;
}

// Times one memcpy of `bytes` bytes while the benchmark clock is paused.
class MemcpyTwin
{
public:
    explicit MemcpyTwin(const QByteArray& form) : src_(form), dst_(size_t(form.size()), 0) {}

    void run(benchmark::State& state)
    {
        state.PauseTiming();
        const auto t0 = std::chrono::steady_clock::now();
        std::memcpy(dst_.data(), src_.constData(), dst_.size());
        benchmark::ClobberMemory();
        memcpyNs_ += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
    }

    // Starts the codec's own stopwatch and the benchmark clock.
    void startCodec(benchmark::State& state)
    {
        state.ResumeTiming();
        codecStart_ = std::chrono::steady_clock::now();
    }

    void stopCodec()
    {
        benchmark::ClobberMemory();
        codecNs_ += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - codecStart_).count();
    }

    void report(benchmark::State& state, int records)
    {
        const double iters = double(state.iterations());
        state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(dst_.size()));
        state.SetItemsProcessed(int64_t(state.iterations()) * records);
        state.counters["ns_per_record"] = codecNs_ / iters / records;
        state.counters["memcpy_ns_per_record"] = memcpyNs_ / iters / records;
        state.counters["ratio_to_memcpy"] = memcpyNs_ > 0 ? codecNs_ / memcpyNs_ : 0.0;
    }

private:
    QByteArray src_;
    std::vector<char> dst_;
    double memcpyNs_ = 0;
    double codecNs_ = 0;
    std::chrono::steady_clock::time_point codecStart_;
};

void BM_FloatRealDatas_Encode(benchmark::State& state)
{
    const auto& v = floatRecords();
    QByteArray out;
    CByte2Rdb::floatRealDatas2Byte(v, out);
    MemcpyTwin twin(out);
    for (auto _ : state) {
        twin.run(state);
        out.resize(0); // keeps the reserved capacity
        twin.startCodec(state);
        CByte2Rdb::floatRealDatas2Byte(v, out);
        benchmark::DoNotOptimize(out.constData());
        twin.stopCodec();
    }
    twin.report(state, kFloatCount);
}

void BM_FloatRealDatas_Decode(benchmark::State& state)
{
    QByteArray form;
    CByte2Rdb::floatRealDatas2Byte(floatRecords(), form);
    MemcpyTwin twin(form);
    std::vector<FloatRealData> v;
    v.reserve(kFloatCount);
    for (auto _ : state) {
        twin.run(state);
        v.clear();
        twin.startCodec(state);
        if (CByte2Rdb::byte2FloatRealDatas(form.constData(), form.size(), v) != 1)
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(v.data());
        twin.stopCodec();
    }
    twin.report(state, kFloatCount);
}

void BM_BlobRealDatas1K_Encode(benchmark::State& state)
{
    const auto& v = blobRecords();
    QByteArray out;
    CByte2Rdb::blobRealDatas2Byte(v, out);
    MemcpyTwin twin(out);
    for (auto _ : state) {
        twin.run(state);
        out.resize(0);
        twin.startCodec(state);
        CByte2Rdb::blobRealDatas2Byte(v, out);
        benchmark::DoNotOptimize(out.constData());
        twin.stopCodec();
    }
    twin.report(state, kBlobCount);
}

void BM_BlobRealDatas1K_Decode(benchmark::State& state)
{
    QByteArray form;
    CByte2Rdb::blobRealDatas2Byte(blobRecords(), form);
    MemcpyTwin twin(form);
    std::vector<BlobRealData> v;
    v.reserve(kBlobCount);
    for (auto _ : state) {
        twin.run(state);
        v.clear();
        twin.startCodec(state);
        if (CByte2Rdb::byte2BlobRealDatas(form.constData(), form.size(), v) != 1)
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(v.data());
        twin.stopCodec();
    }
    twin.report(state, kBlobCount);
}

} // namespace

BENCHMARK(BM_FloatRealDatas_Encode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloatRealDatas_Decode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlobRealDatas1K_Encode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlobRealDatas1K_Decode)->Unit(benchmark::kMillisecond);
