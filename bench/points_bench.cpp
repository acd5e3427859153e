// getFloatPointsById of 10,000 points through CRdb against the bare
// generated-proxy call on the same loopback fake server, and the conversion
// of such an answer into library records alone. Run with
// --benchmark_repetitions=N --benchmark_enable_random_interleaving=true to
// interleave the variants.
#include <benchmark/benchmark.h>

#include "fakeRdb.h"
#include "irdb.h"
#include "rdb.h"
#include "rdbBench.h"

namespace {

using namespace qndbbench;

// Definitions as a plant has them: a tag, a description, a unit and a
// group, limits and alarm values.
iqndb::FloatPoints answerOf(int64_t n)
{
    iqndb::FloatPoints a(static_cast<size_t>(n));
    for (size_t i = 0; i < a.size(); ++i) {
        iqndb::FloatPoint& p = a[i];
        p.id = static_cast<int>(i);
        p.tag = "plant.unit3.TI" + std::to_string(10000 + i);
        p.param1 = 1;
        p.text1 = "Boiler 3 feed water temperature " + std::to_string(i);
        p.text2 = "degC";
        p.text3 = "unit3";
        p.text4 = "";
        p.deviation = 0.1f;
        p.val0 = 0.0f;
        p.val1 = 250.0f;
        p.val2 = 240.0f;
        p.val3 = 10.0f;
    }
    return a;
}

void script(int64_t n)
{
    server().state().reset();
    server().state().answer("getFloatPointsById", 1, answerOf(n));
}

// The fake server logs every request; keep its log short between batches.
void trimLog(benchmark::State& st)
{
    st.PauseTiming();
    script(st.range(0));
    st.ResumeTiming();
}

void BM_RawGetFloatPointsById(benchmark::State& st)
{
    script(st.range(0));
    RawClient raw(server().port());
    const iqndb::Ints ids = idsOf(st.range(0));
    iqndb::FloatPoints out;
    readPerIdLoop(
        st, ids.size(), out, [&](iqndb::FloatPoints& o) { return raw.prx->getFloatPointsById(ids, o); }, trimLog);
}
BENCHMARK(BM_RawGetFloatPointsById)->Arg(10000)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_CRdbGetFloatPointsById(benchmark::State& st)
{
    script(st.range(0));
    qndb::CRdb rdb;
    if (!connectOrSkip(rdb, server().port(), st)) {
        return;
    }
    const std::vector<int32_t> ids = idsOf(st.range(0));
    std::vector<qndb::FloatPoint> out;
    readPerIdLoop(
        st, ids.size(), out, [&](std::vector<qndb::FloatPoint>& o) { return rdb.getFloatPointsById(ids, o); }, trimLog);
}
BENCHMARK(BM_CRdbGetFloatPointsById)->Arg(10000)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The conversion alone, as the list read does it: into the caller's list
// (kept between calls) and into a fresh one.
void BM_ConvertFloatPointsReused(benchmark::State& st)
{
    const iqndb::FloatPoints ans = answerOf(st.range(0));
    std::vector<qndb::FloatPoint> out;
    for (auto _ : st) {
        out.resize(ans.size());
        for (size_t i = 0; i < ans.size(); ++i) {
            qndb::ice2rdb(ans[i], out[i]);
        }
        benchmark::DoNotOptimize(out.data());
    }
    st.SetItemsProcessed(st.iterations() * st.range(0));
}
BENCHMARK(BM_ConvertFloatPointsReused)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_ConvertFloatPointsFresh(benchmark::State& st)
{
    const iqndb::FloatPoints ans = answerOf(st.range(0));
    for (auto _ : st) {
        std::vector<qndb::FloatPoint> out(ans.size());
        for (size_t i = 0; i < ans.size(); ++i) {
            qndb::ice2rdb(ans[i], out[i]);
        }
        benchmark::DoNotOptimize(out.data());
    }
    st.SetItemsProcessed(st.iterations() * st.range(0));
}
BENCHMARK(BM_ConvertFloatPointsFresh)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace
