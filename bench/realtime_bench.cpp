// readFloatRealDatasById through CRdb against the bare generated-proxy call
// on the same loopback fake server, which answers one record per id; and the
// conversion of an answer into library records alone. Run with
// --benchmark_repetitions=N --benchmark_enable_random_interleaving=true to
// interleave the variants.
#include <benchmark/benchmark.h>

#include "fakeRdb.h"
#include "irdb.h"
#include "rdb.h"
#include "rdbBench.h"

namespace {

using namespace qndbbench;

iqndb::FloatRealDatas answerOf(int64_t n)
{
    iqndb::FloatRealDatas a(static_cast<size_t>(n));
    for (size_t i = 0; i < a.size(); ++i) {
        a[i].id = static_cast<int>(i);
        a[i].tm = 1765000000;
        a[i].ms = static_cast<int>(i % 1000);
        a[i].val = static_cast<float>(i) * 0.5f;
        a[i].flag = 7;
        a[i].quality = static_cast<Ice::Byte>(i % 2 ? 201 : 0);
    }
    return a;
}

// The server answers as many records as ids are asked for.
void script(int64_t n)
{
    server().state().reset();
    server().state().answer("readFloatRealDatasById", 1, answerOf(n));
}

void BM_RawReadFloatRealDatasById(benchmark::State& st)
{
    script(st.range(0));
    RawClient raw(server().port());
    const iqndb::Ints ids = idsOf(st.range(0));
    iqndb::FloatRealDatas out;
    readPerIdLoop(st, ids.size(), out,
                  [&](iqndb::FloatRealDatas& o) { return raw.prx->readFloatRealDatasById(ids, o); });
}
BENCHMARK(BM_RawReadFloatRealDatasById)->Arg(10)->Arg(1000)->Arg(100000)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_CRdbReadFloatRealDatasById(benchmark::State& st)
{
    script(st.range(0));
    qndb::CRdb rdb;
    if (!connectOrSkip(rdb, server().port(), st)) {
        return;
    }
    const std::vector<int32_t> ids = idsOf(st.range(0));
    std::vector<qndb::FloatRealData> out;
    readPerIdLoop(st, ids.size(), out,
                  [&](std::vector<qndb::FloatRealData>& o) { return rdb.readFloatRealDatasById(ids, o); });
}
BENCHMARK(BM_CRdbReadFloatRealDatasById)->Arg(10)->Arg(1000)->Arg(100000)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The conversion step alone: an answer into a fresh library list, one
// element appended and converted per record.
void BM_ConvertFloatRealDatas(benchmark::State& st)
{
    const iqndb::FloatRealDatas ans = answerOf(st.range(0));
    for (auto _ : st) {
        std::vector<qndb::FloatRealData> out;
        out.reserve(ans.size());
        for (const iqndb::FloatRealData& a : ans) {
            out.emplace_back();
            qndb::ice2rdb(a, out.back());
        }
        benchmark::DoNotOptimize(out.data());
    }
    st.SetItemsProcessed(st.iterations() * st.range(0));
}
BENCHMARK(BM_ConvertFloatRealDatas)->Arg(10)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

}  // namespace
