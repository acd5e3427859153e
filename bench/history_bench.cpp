// History on the client side:
//  - calcLineValues of 10^6 irregular samples onto a dense (100 ms) and a
//    sparse (60 s) grid, against copying a vector of the output's size;
//  - swinging-door pushHis over 10^7 samples of three signals: ns per
//    sample, compression ratio, largest reconstruction error;
//  - the hour and day truncation (mmssClear, hmsClear) of the 10^6 irregular
//    samples in a zone with daylight saving;
//  - CRdb::readFloatHisData of 10^6 stored samples against the bare CQnrdb
//    wrapper on the same loopback fake server (the difference is the
//    client's own conversion, statistics and resampling).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "fakeRdb.h"
#include "floatSdt.h"
#include "irdb.h"
#include "rdb.h"
#include "rdbBench.h"

using qndb::CFloatSdt;
using qndb::FloatData;

namespace {

const int kBegin = 1774569600;  // 2026-03-27 00:00:00 UTC

// 10^6 samples 1 ms to 999 ms apart (0.5 s on average), a noisy sine.
const std::vector<FloatData>& irregular()
{
    static const std::vector<FloatData> v = [] {
        std::mt19937 rng(1);
        std::uniform_int_distribution<int> gap(1, 999);
        std::vector<FloatData> s(1000000);
        int64_t t = int64_t(kBegin) * 1000;
        for (size_t i = 0; i < s.size(); ++i) {
            s[i].tm = static_cast<int32_t>(t / 1000);
            s[i].ms = static_cast<int32_t>(t % 1000);
            s[i].val = static_cast<float>(10.0 * std::sin(double(i) * 1e-3) + (rng() % 100) * 1e-3);
            t += gap(rng);
        }
        return s;
    }();
    return v;
}

void gridOf(const std::vector<FloatData>& s, unsigned& b, unsigned& e)
{
    b = static_cast<unsigned>(s.front().tm);
    e = static_cast<unsigned>(s.back().tm);
}

void BM_CalcLineValues(benchmark::State& state)
{
    const unsigned interval = static_cast<unsigned>(state.range(0));
    const std::vector<FloatData>& s = irregular();
    unsigned b, e;
    gridOf(s, b, e);
    std::vector<FloatData> out;
    for (auto _ : state) {
        out.clear();
        CFloatSdt::calcLineValues(b, 0, e, 0, interval, 0, s, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(out.size()));
    state.counters["points"] = double(out.size());
}
BENCHMARK(BM_CalcLineValues)->Arg(100)->Arg(60000)->Unit(benchmark::kMillisecond);

// Copying a vector of as many records as the grid above makes.
void BM_CopyGridSizedVector(benchmark::State& state)
{
    const std::vector<FloatData>& s = irregular();
    const size_t n = (size_t(s.back().tm - s.front().tm) * 1000) / size_t(state.range(0)) + 1;
    std::vector<FloatData> src(n), dst(n);
    for (auto _ : state) {
        std::copy(src.begin(), src.end(), dst.begin());
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(n));
    state.counters["points"] = double(n);
}
BENCHMARK(BM_CopyGridSizedVector)->Arg(100)->Arg(60000)->Unit(benchmark::kMillisecond);

// 10^7 samples one second apart (about 116 days): 0 ramp + noise, 1 sine +
// noise, 2 steps + noise.
const std::vector<FloatData>& signal(int kind)
{
    static std::vector<FloatData> v[3];
    if (v[kind].empty()) {
        std::mt19937 rng(7 + kind);
        std::normal_distribution<double> noise(0.0, 0.1);
        v[kind].resize(10000000);
        for (size_t i = 0; i < v[kind].size(); ++i) {
            double x;
            if (kind == 0) {
                x = double(i % 20000) * 1e-3;
            } else if (kind == 1) {
                x = 10.0 * std::sin(double(i) * 2.0 * M_PI / 3600.0);
            } else {
                x = (i / 1800) % 2 ? 8.0 : 2.0;
            }
            v[kind][i].tm = kBegin + static_cast<int32_t>(i);
            v[kind][i].val = static_cast<float>(x + noise(rng));
        }
    }
    return v[kind];
}

// Largest distance of an input sample from the line through the retained
// records around it.
double maxError(const std::vector<FloatData>& in, const std::vector<FloatData>& out)
{
    double worst = 0.0;
    size_t j = 0;
    for (const FloatData& d : in) {
        const double t = CFloatSdt::time2Double(d.tm, d.ms);
        while (j < out.size() && CFloatSdt::time2Double(out[j].tm, out[j].ms) < t) {
            ++j;
        }
        if (j == out.size()) {
            break;
        }
        const double tb = CFloatSdt::time2Double(out[j].tm, out[j].ms);
        if (tb == t || j == 0) {
            worst = std::max(worst, std::fabs(double(out[j].val) - d.val) * (tb == t));
            continue;
        }
        const double ta = CFloatSdt::time2Double(out[j - 1].tm, out[j - 1].ms);
        const double line = out[j - 1].val + (double(out[j].val) - out[j - 1].val) * (t - ta) / (tb - ta);
        worst = std::max(worst, std::fabs(line - d.val));
    }
    return worst;
}

void BM_SwingingDoor(benchmark::State& state)
{
    setenv("TZ", "UTC", 1);
    tzset();
    const std::vector<FloatData>& in = signal(static_cast<int>(state.range(0)));
    const float deviation = 0.5f;
    std::vector<FloatData> out;
    out.reserve(in.size());
    for (auto _ : state) {
        out.clear();
        CFloatSdt sdt;
        sdt.deviation = deviation;
        for (const FloatData& d : in) {
            sdt.pushHis(d, out);
        }
        if (sdt.state == 2) {
            out.push_back(sdt.lastData);
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(in.size()));
    state.counters["ns_per_sample"] =
        benchmark::Counter(double(in.size()), benchmark::Counter::kIsIterationInvariantRate |
                                                  benchmark::Counter::kInvert);
    state.counters["ratio"] = double(in.size()) / double(out.size());
    state.counters["max_err"] = maxError(in, out);
    state.counters["deviation"] = deviation;
}
BENCHMARK(BM_SwingingDoor)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// range(0): 0 hour starts (mmssClear), 1 day starts (hmsClear), of the
// irregular samples in Berlin time.
void BM_ClearUnits(benchmark::State& state)
{
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    const std::vector<FloatData>& in = irregular();
    std::vector<FloatData> v;
    v.reserve(in.size());
    for (auto _ : state) {
        state.PauseTiming();
        v.assign(in.begin(), in.end());
        state.ResumeTiming();
        if (state.range(0) == 0) {
            CFloatSdt::mmssClear(v);
        } else {
            CFloatSdt::hmsClear(v);
        }
        benchmark::DoNotOptimize(v.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}
BENCHMARK(BM_ClearUnits)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The irregular signal as the server stores it: time, ms and value.
iqndb::FloatDatas storedAnswer()
{
    const std::vector<FloatData>& src = irregular();
    iqndb::FloatDatas a(src.size());
    for (size_t i = 0; i < src.size(); ++i) {
        a[i].tm = src[i].tm;
        a[i].ms = src[i].ms;
        a[i].val = src[i].val;
    }
    return a;
}

qndbtest::FakeRdbServer& server()
{
    qndbtest::FakeRdbServer& s = qndbbench::server();
    static bool scripted = false;
    if (!scripted) {
        s.state().answer("readFloatHisData", 1, storedAnswer());
        scripted = true;
    }
    return s;
}

qndb::HisQuery hisQuery(int interval)
{
    qndb::HisQuery q;
    q.id = 1;
    q.beginTm = irregular().front().tm;
    q.endTm = irregular().back().tm;
    q.interval = interval;
    return q;
}

// range(0): the query's interval (0 stored samples, 60000 a sparse grid).
void BM_RdbReadFloatHisData(benchmark::State& state)
{
    qndb::CRdb rdb;
    rdb.connect("127.0.0.1", server().port());
    const qndb::HisQuery q = hisQuery(static_cast<int>(state.range(0)));
    std::vector<FloatData> out;
    qndb::FloatStatData stat;
    for (auto _ : state) {
        out.clear();
        if (rdb.readFloatHisData(q, out, stat) != 1) {
            state.SkipWithError("read failed");
            break;
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(irregular().size()));
}
BENCHMARK(BM_RdbReadFloatHisData)->Arg(0)->Arg(60000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WrapperReadFloatHisData(benchmark::State& state)
{
    qndb::CQnrdb conn;
    conn.connect("127.0.0.1", server().port());
    iqndb::HisQuery q = iqndb::HisQuery();
    qndb::rdb2ice(hisQuery(0), q);
    for (auto _ : state) {
        iqndb::FloatDatas ans;
        if (conn.readFloatHisData(q, ans) != 1) {
            state.SkipWithError("read failed");
            break;
        }
        benchmark::DoNotOptimize(ans.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(irregular().size()));
}
BENCHMARK(BM_WrapperReadFloatHisData)->Unit(benchmark::kMillisecond)->UseRealTime();

// The client's share alone: the history converter over the answer that the
// reads above receive.
void BM_ConvertFloatHisData(benchmark::State& state)
{
    const std::vector<FloatData>& src = irregular();
    const iqndb::FloatDatas a = storedAnswer();
    const qndb::HisQuery q = hisQuery(static_cast<int>(state.range(0)));
    std::vector<FloatData> out;
    qndb::FloatStatData stat;
    for (auto _ : state) {
        out.clear();
        qndb::ice2rdb(a, q, out, stat);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(src.size()));
}
BENCHMARK(BM_ConvertFloatHisData)->Arg(0)->Arg(60000)->Unit(benchmark::kMillisecond);

}  // namespace
