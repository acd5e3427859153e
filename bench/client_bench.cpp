// CRdb::systemTime() against a bare generated-proxy call to the same
// loopback fake server. Run with --benchmark_repetitions=N
// --benchmark_enable_random_interleaving=true to interleave the two.
#include <benchmark/benchmark.h>

#include "fakeRdb.h"
#include "rdb.h"
#include "rdbBench.h"

namespace {

qndbtest::FakeRdbServer& server()
{
    qndbtest::FakeRdbServer& s = qndbbench::server();
    static bool scripted = (s.state().answer("systemTime", 1765000000), true);
    (void)scripted;
    return s;
}

void BM_RawProxySystemTime(benchmark::State& st)
{
    qndbtest::RawClient raw(server().port());
    for (auto _ : st) {
        benchmark::DoNotOptimize(raw.prx->systemTime());
    }
}
BENCHMARK(BM_RawProxySystemTime)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_CRdbSystemTime(benchmark::State& st)
{
    qndb::CRdb rdb;
    if (!qndbbench::connectOrSkip(rdb, server().port(), st)) {
        return;
    }
    for (auto _ : st) {
        benchmark::DoNotOptimize(rdb.systemTime());
    }
}
BENCHMARK(BM_CRdbSystemTime)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
