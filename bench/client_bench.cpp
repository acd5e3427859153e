// CRdb::systemTime() against a bare generated-proxy call to the same
// loopback fake server. Run with --benchmark_repetitions=N
// --benchmark_enable_random_interleaving=true to interleave the two.
#include <benchmark/benchmark.h>

#include "fakeRdb.h"
#include "rdb.h"

namespace {

qndbtest::FakeRdbServer& server()
{
    // Destroyed at exit, before the Ice runtime checks for live communicators.
    static qndbtest::FakeRdbServer s;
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
    if (rdb.connect("127.0.0.1", server().port()) != 1) {
        st.SkipWithError("connect failed");
        return;
    }
    for (auto _ : st) {
        benchmark::DoNotOptimize(rdb.systemTime());
    }
}
BENCHMARK(BM_CRdbSystemTime)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
