#ifndef QNDB_BENCH_CODECBENCH_H
#define QNDB_BENCH_CODECBENCH_H

// Set-up shared by the codec benchmarks, which time each codec against
// memcpy of the same bytes. Every iteration also copies the byte form with
// memcpy (timed apart, with the benchmark's clock paused); the report gives
//   ns_per_record  time of the codec per record,
//   bytes_per_second  bytes of the form handled per second,
//   ratio_to_memcpy  codec time / memcpy time over the same iterations.
// Destinations stay warm: an output array keeps its capacity, decoded
// records are cleared outside the timing.

#include <benchmark/benchmark.h>

#include <QByteArray>

#include <chrono>
#include <cstring>
#include <vector>

namespace qndbbench {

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

    // The counters; `formBytes` adds the size of the form (form_bytes).
    void report(benchmark::State& state, int records, bool formBytes)
    {
        const double iters = double(state.iterations());
        state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(dst_.size()));
        state.SetItemsProcessed(int64_t(state.iterations()) * records);
        state.counters["ns_per_record"] = codecNs_ / iters / records;
        state.counters["memcpy_ns_per_record"] = memcpyNs_ / iters / records;
        state.counters["ratio_to_memcpy"] = memcpyNs_ > 0 ? codecNs_ / memcpyNs_ : 0.0;
        if (formBytes)
            state.counters["form_bytes"] = double(dst_.size());
    }

private:
    QByteArray src_;
    std::vector<char> dst_;
    double memcpyNs_ = 0;
    double codecNs_ = 0;
    std::chrono::steady_clock::time_point codecStart_;
};

// The benchmark loop: per iteration the memcpy of `form`, then `reset`
// (outside the timing), then `codec` timed.
template <class Reset, class Codec>
void timeAgainstMemcpy(benchmark::State& state, const QByteArray& form, int records, bool formBytes, Reset reset,
                       Codec codec)
{
    MemcpyTwin twin(form);
    for (auto _ : state) {
        twin.run(state);
        reset();
        twin.startCodec(state);
        codec();
        twin.stopCodec();
    }
    twin.report(state, records, formBytes);
}

// Encoding the list `v` (of `records` records) into an array that keeps its
// capacity.
template <class T>
void encodeList(benchmark::State& state, const std::vector<T>& v, void (*enc)(const std::vector<T>&, QByteArray&),
                int records, bool formBytes)
{
    QByteArray out;
    enc(v, out);
    timeAgainstMemcpy(
        state, out, records, formBytes, [&] { out.resize(0); }, // keeps the reserved capacity
        [&] {
            enc(v, out);
            benchmark::DoNotOptimize(out.constData());
        });
}

// Decoding the form of the list `src` (of `records` records) into a list
// that keeps its capacity.
template <class T>
void decodeList(benchmark::State& state, const std::vector<T>& src, void (*enc)(const std::vector<T>&, QByteArray&),
                int (*dec)(const char*, int, std::vector<T>&), int records, bool formBytes)
{
    QByteArray form;
    enc(src, form);
    std::vector<T> v;
    v.reserve(records);
    timeAgainstMemcpy(
        state, form, records, formBytes, [&] { v.clear(); },
        [&] {
            if (dec(form.constData(), form.size(), v) != 1)
                state.SkipWithError("decode failed");
            benchmark::DoNotOptimize(v.data());
        });
}

} // namespace qndbbench

#endif // QNDB_BENCH_CODECBENCH_H
