// readFloatRealDatasById through CRdb against the bare generated-proxy call
// on the same loopback fake server, which answers one record per id; and the
// conversion of an answer into library records alone. Run with
// --benchmark_repetitions=N --benchmark_enable_random_interleaving=true to
// interleave the variants.
#include <benchmark/benchmark.h>

#include "fakeRdb.h"
#include "irdb.h"
#include "rdb.h"

namespace {

qndbtest::FakeRdbServer& server()
{
    // Destroyed at exit, before the Ice runtime checks for live communicators.
    static qndbtest::FakeRdbServer s;
    return s;
}

std::vector<int32_t> idsOf(int64_t n)
{
    std::vector<int32_t> ids(static_cast<size_t>(n));
    for (size_t i = 0; i < ids.size(); ++i) {
        ids[i] = static_cast<int32_t>(i);
    }
    return ids;
}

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

// A bare generated proxy on its own communicator with the library's Ice
// settings: the 100,000-record answer (1.8 MB) is over Ice's default message
// size limit of 1 MB, which qndbtest::RawClient keeps.
struct RawClient {
    explicit RawClient(int port)
    {
        Ice::InitializationData data;
        data.properties = Ice::createProperties();
        data.properties->setProperty("Ice.Override.Timeout", "15000");
        data.properties->setProperty("Ice.Override.ConnectTimeout", "12000");
        data.properties->setProperty("Ice.MessageSizeMax", "1024000000");
        data.properties->setProperty("Ice.ThreadPool.Client.Size", "2");
        data.properties->setProperty("Ice.ThreadPool.Client.SizeMax", "64");
        comm = Ice::initialize(data);
        prx = iqndb::IRdbPrx::checkedCast(
            comm->stringToProxy("qndbServer:default -p " + std::to_string(port) + " -h 127.0.0.1"));
    }
    ~RawClient() { comm->destroy(); }
    Ice::CommunicatorPtr comm;
    iqndb::IRdbPrx prx;
};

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
    for (auto _ : st) {
        int r = raw.prx->readFloatRealDatasById(ids, out);
        if (r != 1 || out.size() != ids.size()) {
            st.SkipWithError("bad answer");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    st.SetItemsProcessed(st.iterations() * st.range(0));
}
BENCHMARK(BM_RawReadFloatRealDatasById)->Arg(10)->Arg(1000)->Arg(100000)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_CRdbReadFloatRealDatasById(benchmark::State& st)
{
    script(st.range(0));
    qndb::CRdb rdb;
    if (rdb.connect("127.0.0.1", server().port()) != 1) {
        st.SkipWithError("connect failed");
        return;
    }
    const std::vector<int32_t> ids = idsOf(st.range(0));
    std::vector<qndb::FloatRealData> out;
    for (auto _ : st) {
        int r = rdb.readFloatRealDatasById(ids, out);
        if (r != 1 || out.size() != ids.size()) {
            st.SkipWithError("bad answer");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    st.SetItemsProcessed(st.iterations() * st.range(0));
}
BENCHMARK(BM_CRdbReadFloatRealDatasById)->Arg(10)->Arg(1000)->Arg(100000)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The conversion step alone: an answer into a fresh library list, as the
// list read does it.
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
