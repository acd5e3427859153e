// Codecs of point definitions and objects against memcpy of the same bytes.
//
// As in codec_bench: each iteration also copies the same bytes with memcpy
// (timed apart, with the benchmark's clock paused) and reports
//   ns_per_record  time of the codec per record (point or object),
//   bytes_per_second  bytes of the form handled per second,
//   ratio_to_memcpy  codec time / memcpy time over the same iterations.
// Destinations stay warm: the output array keeps its capacity, decoded
// records are cleared outside the timing.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "byte2Rdb.h"

using qndb::CByte2Rdb;
using qndb::FloatPoint;
using qndb::ObjectData;
using qndb::PropertyData;

namespace {

const int kPointCount = 100000;
const int kObjectCount = 10000;
const int kPropsPerObject = 20;

const std::vector<FloatPoint>& points()
{
    static const std::vector<FloatPoint> v = [] {
        std::vector<FloatPoint> r(kPointCount);
        for (int i = 0; i < kPointCount; ++i) {
            FloatPoint& p = r[i];
            p.id = i;
            p.tag = "AI" + std::to_string(100000 + i);
            p.param1 = i % 7;
            p.text1 = "Boiler feed pump " + std::to_string(i % 50) + " outlet pressure";
            p.text2 = "MPa";
            p.param2 = 1;
            p.val0 = 0.5f * float(i);
            p.val1 = 10.0f;
            p.val2 = -10.0f;
        }
        return r;
    }();
    return v;
}

// Twenty properties of the usual kinds: int, float, double, text, time.
const std::vector<ObjectData>& objects()
{
    static const std::vector<ObjectData> v = [] {
        std::vector<ObjectData> r(kObjectCount);
        for (int i = 0; i < kObjectCount; ++i) {
            ObjectData& o = r[i];
            o.id = i;
            o.param1 = 1;
            o.text1 = "Unit " + std::to_string(i % 4) + " pump " + std::to_string(i);
            o.text2 = "pumps";
            o.props.resize(kPropsPerObject);
            for (int k = 0; k < kPropsPerObject; ++k) {
                PropertyData& p = o.props[k];
                p.id = k + 1;
                p.param1 = k;
                p.valText = "value " + std::to_string(k);
                static const uint8_t kinds[] = {0, 5, 6, 10, 11};
                p.val.type = kinds[k % 5];
                p.val.intVal = 1700000000 + i;
                p.val.floatVal = 0.25f * float(k);
                p.val.doubleVal = 1234.5 + i;
                if (p.val.type == 10)
                    p.val.strVal = "manufacturer " + std::to_string(k);
            }
        }
        return r;
    }();
    return v;
}

// Times one memcpy of the form while the benchmark clock is paused.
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
        state.counters["form_bytes"] = double(dst_.size());
    }

private:
    QByteArray src_;
    std::vector<char> dst_;
    double memcpyNs_ = 0;
    double codecNs_ = 0;
    std::chrono::steady_clock::time_point codecStart_;
};

void BM_FloatPoints_Encode(benchmark::State& state)
{
    const auto& v = points();
    QByteArray out;
    CByte2Rdb::floatPoints2Byte(v, out);
    MemcpyTwin twin(out);
    for (auto _ : state) {
        twin.run(state);
        out.resize(0); // keeps the reserved capacity
        twin.startCodec(state);
        CByte2Rdb::floatPoints2Byte(v, out);
        benchmark::DoNotOptimize(out.constData());
        twin.stopCodec();
    }
    twin.report(state, kPointCount);
}

void BM_FloatPoints_Decode(benchmark::State& state)
{
    QByteArray form;
    CByte2Rdb::floatPoints2Byte(points(), form);
    MemcpyTwin twin(form);
    std::vector<FloatPoint> v;
    v.reserve(kPointCount);
    for (auto _ : state) {
        twin.run(state);
        v.clear();
        twin.startCodec(state);
        if (CByte2Rdb::byte2FloatPoints(form.constData(), form.size(), v) != 1)
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(v.data());
        twin.stopCodec();
    }
    twin.report(state, kPointCount);
}

// Objects one after the other in one array, in the byte or the blob form.
template <bool Blob>
void BM_Objects_Encode(benchmark::State& state)
{
    const auto& v = objects();
    QByteArray out;
    for (const ObjectData& o : v)
        Blob ? CByte2Rdb::object2Blob(o, out) : CByte2Rdb::object2Byte(o, out);
    MemcpyTwin twin(out);
    for (auto _ : state) {
        twin.run(state);
        out.resize(0);
        twin.startCodec(state);
        for (const ObjectData& o : v)
            Blob ? CByte2Rdb::object2Blob(o, out) : CByte2Rdb::object2Byte(o, out);
        benchmark::DoNotOptimize(out.constData());
        twin.stopCodec();
    }
    twin.report(state, kObjectCount);
}

template <bool Blob>
void BM_Objects_Decode(benchmark::State& state)
{
    QByteArray form;
    for (const ObjectData& o : objects())
        Blob ? CByte2Rdb::object2Blob(o, form) : CByte2Rdb::object2Byte(o, form);
    MemcpyTwin twin(form);
    std::vector<ObjectData> v(kObjectCount);
    for (auto _ : state) {
        twin.run(state);
        for (ObjectData& o : v)
            o = ObjectData();
        twin.startCodec(state);
        const char* p = form.constData();
        int left = form.size();
        for (ObjectData& o : v) {
            const int r = Blob ? CByte2Rdb::blob2Object(p, left, o) : CByte2Rdb::byte2Object(p, left, o);
            if (r < 1) {
                state.SkipWithError("decode failed");
                break;
            }
            p += r;
            left -= r;
        }
        benchmark::DoNotOptimize(v.data());
        twin.stopCodec();
    }
    twin.report(state, kObjectCount);
}

} // namespace

BENCHMARK(BM_FloatPoints_Encode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloatPoints_Decode)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Objects_Encode, false)->Name("BM_Objects_Encode")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Objects_Decode, false)->Name("BM_Objects_Decode")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Objects_Encode, true)->Name("BM_ObjectsBlob_Encode")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Objects_Decode, true)->Name("BM_ObjectsBlob_Decode")->Unit(benchmark::kMillisecond);
