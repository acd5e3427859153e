#ifndef QNDB_BENCH_RDBBENCH_H
#define QNDB_BENCH_RDBBENCH_H

// Set-up shared by the benchmarks that run CRdb against the loopback fake
// server: the program's one server, ids to ask for, the connect that skips
// the benchmark when it fails, and a bare generated proxy to compare with.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fakeRdb.h"
#include "rdb.h"

namespace qndbbench {

inline qndbtest::FakeRdbServer& server()
{
    // Destroyed at exit, before the Ice runtime checks for live communicators.
    static qndbtest::FakeRdbServer s;
    return s;
}

// The ids 0 .. n-1.
inline std::vector<int32_t> idsOf(int64_t n)
{
    std::vector<int32_t> ids(static_cast<size_t>(n));
    for (size_t i = 0; i < ids.size(); ++i) {
        ids[i] = static_cast<int32_t>(i);
    }
    return ids;
}

// Connects `rdb` to the fake server on `port`; on failure the benchmark is
// skipped with "connect failed" and false comes back.
inline bool connectOrSkip(qndb::CRdb& rdb, int port, benchmark::State& st)
{
    if (rdb.connect("127.0.0.1", port) != 1) {
        st.SkipWithError("connect failed");
        return false;
    }
    return true;
}

// A bare generated proxy on its own communicator with the library's Ice
// settings: large answers are over Ice's default message size limit of 1 MB,
// which qndbtest::RawClient keeps with Ice's other defaults.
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
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;
    Ice::CommunicatorPtr comm;
    iqndb::IRdbPrx prx;
};

// Nothing between reads.
struct NoPause {
    void operator()(benchmark::State&) const {}
};

// The loop of a read that answers one record per id asked for: `read(out)`
// gives the result; a result other than 1 or a list of another length than
// `ids` skips the benchmark with "bad answer". `pause` runs after every 256th
// read. Items processed: the benchmark's argument per read.
template <class Read, class Out, class Pause = NoPause>
void readPerIdLoop(benchmark::State& st, size_t ids, Out& out, Read read, Pause pause = Pause())
{
    int64_t k = 0;
    for (auto _ : st) {
        int r = read(out);
        if (r != 1 || out.size() != ids) {
            st.SkipWithError("bad answer");
            break;
        }
        benchmark::DoNotOptimize(out.data());
        if (++k % 256 == 0) {
            pause(st);
        }
    }
    st.SetItemsProcessed(st.iterations() * st.range(0));
}

}  // namespace qndbbench

#endif
