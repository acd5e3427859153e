// Pushed Float values through the C interface (conversion into
// stPointRealData arrays and the C callback) against the same pushes received
// through IEvtCast directly: the C layer's cost per record. Each iteration
// pushes a batch of 1,000-record frames over loopback and waits until the
// receiver has seen all of them. BM_ConvertOnly is the conversion alone.
#include <benchmark/benchmark.h>

#include <QByteArray>

#include <atomic>
#include <cstdlib>
#include <fcntl.h>
#include <iostream>
#include <unistd.h>
#include <string>
#include <thread>
#include <vector>

#include "byte2Rdb.h"
#include "connector.h"
#include "evtServer.h"
#include "evtThread.h"
#include "fakeRdb.h"
#include "nullCast.h"
#include "rdb.h"
#include "rdbC.h"

namespace {

const int kRecords = 1000;  // records per frame
const int kFrames = 50;     // frames per iteration

std::vector<qndb::FloatRealData> records()
{
    std::vector<qndb::FloatRealData> v(kRecords);
    for (int i = 0; i < kRecords; ++i) {
        v[i].id = i;
        v[i].tm = 1765000000;
        v[i].ms = i % 1000;
        v[i].val = static_cast<float>(i) * 0.25f - 100.0f;
        v[i].quality = static_cast<uint8_t>(i % 2 ? 201 : 0);
        v[i].flag = 7;
    }
    return v;
}

std::string floatFrame()
{
    QByteArray a;
    qndb::CByte2Rdb::floatRealDatas2Byte(records(), a);
    return qndbtest::makeFrame(65, std::string(a.constData(), static_cast<size_t>(a.size())));
}

std::atomic<int64_t> g_records{0};
std::atomic<int64_t> g_sum{0};

// Both receivers read every record once, so that neither side is optimised
// away.
void onPoints(stPointRealData* d, int n)
{
    int64_t s = 0;
    for (int i = 0; i < n; ++i) {
        s += d[i].intVal;
    }
    g_sum.fetch_add(s, std::memory_order_relaxed);
    g_records.fetch_add(n, std::memory_order_release);
}

class Counter : public qndbtest::NullCast {
public:
    void procFloatRealDatas(const std::vector<qndb::FloatRealData>& v) override
    {
        int64_t s = 0;
        for (const qndb::FloatRealData& r : v) {
            s += static_cast<int64_t>(r.val);
        }
        g_sum.fetch_add(s, std::memory_order_relaxed);
        g_records.fetch_add(static_cast<int64_t>(v.size()), std::memory_order_release);
    }
};

void waitRecords(int64_t n)
{
    while (g_records.load(std::memory_order_acquire) < n) {
        std::this_thread::yield();
    }
}

// Pushes until the first frame arrives (pushes that come with the greeting
// are not dispatched).
bool warmUp(qndbtest::EvtServer& evt, const std::string& frame)
{
    for (int i = 0; i < 5000 && g_records.load() == 0; ++i) {
        evt.push(frame);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return g_records.load() > 0;
}

void pushBatches(benchmark::State& state, qndbtest::EvtServer& evt, const std::string& frame)
{
    for (auto _ : state) {
        const int64_t target = g_records.load() + static_cast<int64_t>(kFrames) * kRecords;
        for (int f = 0; f < kFrames; ++f) {
            evt.push(frame);
        }
        waitRecords(target);
    }
    state.SetItemsProcessed(state.iterations() * kFrames * kRecords);
}

void BM_PushToIEvtCast(benchmark::State& state)
{
    qndb::testhooks::setEvtRetryPauseMs(20);
    qndbtest::EvtServer evt;
    const std::string frame = floatFrame();
    g_records = 0;
    Counter counter;
    {
        qndb::CRdb rdb;
        rdb.connectEvent("127.0.0.1", evt.port(), &counter);
        if (!warmUp(evt, frame)) {
            state.SkipWithError("no push arrived");
        } else {
            pushBatches(state, evt, frame);
        }
        evt.stopListening();
        evt.closeConn();
    }
}
BENCHMARK(BM_PushToIEvtCast)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PushToCCallback(benchmark::State& state)
{
    qndb::testhooks::setEvtRetryPauseMs(20);
    // Destroyed at exit, before the Ice runtime checks for live communicators.
    static qndbtest::FakeRdbServer rdbServer;
    qndbtest::EvtServer evt;
    const std::string frame = floatFrame();
    g_records = 0;
    std::fflush(stdout);
    const int h = rdbConnect("127.0.0.1", rdbServer.port());
    if (h <= 0 || evtConnect(h, evt.port()) != 1 || subscribePointRealData(h, onPoints) != 1) {
        state.SkipWithError("could not connect");
    } else if (!warmUp(evt, frame)) {
        state.SkipWithError("no push arrived");
    } else {
        pushBatches(state, evt, frame);
    }
    evt.stopListening();
    evt.closeConn();
    rdbClose(h);
}
BENCHMARK(BM_PushToCCallback)->Unit(benchmark::kMillisecond)->UseRealTime();

// The C layer's own work per frame: the array of 1,000 converted records.
void BM_ConvertOnly(benchmark::State& state)
{
    const std::vector<qndb::FloatRealData> v = records();
    for (auto _ : state) {
        stPointRealData* a = qndb::toStArray(v);
        benchmark::DoNotOptimize(a);
        std::free(a);
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_ConvertOnly);

}  // namespace

// ---- readers ------------------------------------------------------------------
// readFloatRealDatasById for 10,000 ids through the C interface against
// CRdb directly, both against the same in-process fake server: the C layer's
// cost per record (the id copy, the array, the record copies and the printed
// line of each record, written to /dev/null while timed).
namespace {

const int kReadIds = 10000;

qndbtest::FakeRdbServer& readServer()
{
    // Destroyed at exit, before the Ice runtime checks for live communicators.
    static qndbtest::FakeRdbServer server;
    static bool scripted = false;
    if (!scripted) {
        iqndb::FloatRealDatas ans(kReadIds);
        for (int i = 0; i < kReadIds; ++i) {
            ans[i] = iqndb::FloatRealData();
            ans[i].id = i + 1;
            ans[i].tm = 1765000000 + i;
            ans[i].ms = i % 1000;
            ans[i].val = static_cast<float>(i) * 0.37f - 1000.0f;
            ans[i].quality = static_cast<Ice::Byte>(i % 3);
        }
        server.state().answer("readFloatRealDatasById", 1, ans);
        scripted = true;
    }
    return server;
}

std::vector<int> readIds()
{
    std::vector<int> ids(kReadIds);
    for (int i = 0; i < kReadIds; ++i) {
        ids[i] = i + 1;
    }
    return ids;
}

// Standard output goes to /dev/null while it lives.
class QuietStdout {
public:
    QuietStdout()
    {
        std::fflush(stdout);
        std::cout.flush();
        saved = dup(1);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        close(null);
    }
    ~QuietStdout()
    {
        std::fflush(stdout);
        dup2(saved, 1);
        close(saved);
    }

private:
    int saved;
};

void BM_ReadFloatCRdb(benchmark::State& state)
{
    qndbtest::FakeRdbServer& server = readServer();
    qndb::CRdb rdb;
    if (rdb.connect("127.0.0.1", server.port()) != 1) {
        state.SkipWithError("could not connect");
        return;
    }
    const std::vector<int> ids = readIds();
    for (auto _ : state) {
        std::vector<qndb::FloatRealData> datas;
        if (rdb.readFloatRealDatasById(ids, datas) != 1 || datas.size() != static_cast<size_t>(kReadIds)) {
            state.SkipWithError("read failed");
            break;
        }
        benchmark::DoNotOptimize(datas.data());
    }
    state.SetItemsProcessed(state.iterations() * kReadIds);
}
BENCHMARK(BM_ReadFloatCRdb)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_ReadFloatC(benchmark::State& state)
{
    qndbtest::FakeRdbServer& server = readServer();
    std::fflush(stdout);
    const int h = rdbConnect("127.0.0.1", server.port());
    if (h <= 0) {
        state.SkipWithError("could not connect");
        return;
    }
    const std::vector<int> ids = readIds();
    {
        QuietStdout quiet;
        for (auto _ : state) {
            stFloatRealData* datas = nullptr;
            if (readFloatRealDatasById(h, ids.data(), kReadIds, &datas) != kReadIds) {
                state.SkipWithError("read failed");
                break;
            }
            benchmark::DoNotOptimize(datas);
            std::free(datas);
        }
    }
    state.SetItemsProcessed(state.iterations() * kReadIds);
    rdbClose(h);
}
BENCHMARK(BM_ReadFloatC)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
