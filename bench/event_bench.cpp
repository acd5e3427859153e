// Event channel: throughput of pushed FloatRealData lists (command 65) from a
// loopback server to a counting receiver, next to a bare recv loop reading
// the same bytes with the same buffer size; and the latency of a one-record
// push to its callback on the event thread.
#include "evtServer.h"
#include "evtThread.h"
#include "nullCast.h"

#include <benchmark/benchmark.h>

#include <QByteArray>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const int kRecordsPerFrame = 1000;
const int kFramesPerBatch = 200;  // about 4.4 MB per batch

// Receiver that only counts float records and notes when the last came.
class Counter : public qndbtest::NullCast {
public:
    // records sums the list sizes, calls counts the callbacks, and lastNs holds the steady-clock
    // count taken in the latest callback.
    std::atomic<uint64_t> records{0};
    std::atomic<uint64_t> calls{0};
    std::atomic<int64_t> lastNs{0};

    void procFloatRealDatas(const std::vector<qndb::FloatRealData>& v) override
    {
        lastNs.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
        records.fetch_add(v.size(), std::memory_order_relaxed);
        // calls is bumped last, with release. A reader that sees the new count with acquire
        // therefore also sees the lastNs written before it.
        calls.fetch_add(1, std::memory_order_release);
    }
};

std::string floatFrame(int records)
{
    std::vector<qndb::FloatRealData> v(static_cast<size_t>(records));
    for (int i = 0; i < records; ++i) {
        // Ids start at 1; quality and flag keep the type's default values.
        v[static_cast<size_t>(i)].id = i + 1;
        v[static_cast<size_t>(i)].tm = 1700000000;
        v[static_cast<size_t>(i)].ms = i % 1000;
        v[static_cast<size_t>(i)].val = static_cast<float>(i) * 0.5f;
    }
    QByteArray payload;
    qndb::CByte2Rdb::floatRealDatas2Byte(v, payload);
    return qndbtest::makeFrame(65, std::string(payload.constData(), static_cast<size_t>(payload.size())));
}

// Pushes a batch on its own thread each time it is asked to.
class Pusher {
public:
    Pusher(qndbtest::EvtServer& srv, const std::string& bytes)
        : srv_(srv), bytes_(bytes), thread_([this] { loop(); })
    {
    }
    ~Pusher()
    {
        {
            std::lock_guard<std::mutex> g(m_);
            quit_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    void go()
    {
        {
            std::lock_guard<std::mutex> g(m_);
            // Requests add up, so two calls to go before the thread wakes give two pushes.
            ++wanted_;
        }
        cv_.notify_all();
    }

private:
    void loop()
    {
        for (;;) {
            std::unique_lock<std::mutex> g(m_);
            cv_.wait(g, [&] { return quit_ || wanted_ > 0; });
            // quit_ is checked before wanted_, so any requests still pending at destruction are
            // dropped.
            if (quit_)
                return;
            --wanted_;
            // The lock is released before the push, so go is never held up for the length of a
            // push.
            g.unlock();
            srv_.push(bytes_);
        }
    }

    qndbtest::EvtServer& srv_;
    std::string bytes_;
    std::mutex m_;
    std::condition_variable cv_;
    int wanted_ = 0;
    bool quit_ = false;
    // Declared last so that the thread starts only after the mutex, the condition and the counters
    // above are built.
    std::thread thread_;
};

// A plain TCP client of the same server: greeting read, then raw bytes.
int bareConnect(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    // The receive buffer is set before connect, to the size the event client uses, so the bare
    // read works under the same socket buffer.
    const int rcvbuf = qndb::CEvtTcp::kSockRecvBuf;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof(rcvbuf));
    sockaddr_in sa;
    std::memset(&sa, 0, sizeof(sa));
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0) {
        ::close(fd);
        return -1;
    }
    // The 17-byte greeting is read in full, looping because recv may return fewer bytes. Later
    // reads then see only pushed frames.
    char greet[17];
    size_t got = 0;
    while (got < sizeof(greet)) {
        const ssize_t n = ::recv(fd, greet + got, sizeof(greet) - got, 0);
        if (n <= 0) {
            ::close(fd);
            return -1;
        }
        got += static_cast<size_t>(n);
    }
    return fd;
}

void BM_EvtPushThroughput(benchmark::State& state)
{
    std::string batch;
    const std::string frame = floatFrame(kRecordsPerFrame);
    for (int i = 0; i < kFramesPerBatch; ++i)
        batch += frame;
    const uint64_t recordsPerBatch = static_cast<uint64_t>(kRecordsPerFrame) * kFramesPerBatch;

    qndbtest::EvtServer evtSrv;
    // A second server keeps the bare byte stream apart from the event client's connection.
    qndbtest::EvtServer bareSrv;
    Counter counter;
    qndb::CEvtTcp client(&counter);
    if (client.connect("127.0.0.1", evtSrv.port()) != 1) {
        state.SkipWithError("event connect failed");
        return;
    }
    const int bareFd = bareConnect(bareSrv.port());
    if (bareFd < 0) {
        state.SkipWithError("bare connect failed");
        return;
    }
    std::vector<char> buf(static_cast<size_t>(qndb::CEvtTcp::kRecvBufBytes));
    // Each Pusher sends the whole 200-frame batch from its own thread, leaving the benchmark
    // thread free to read or wait.
    Pusher evtPush(evtSrv, batch);
    Pusher barePush(bareSrv, batch);

    double evtSec = 0;
    double bareSec = 0;
    uint64_t target = 0;
    for (auto _ : state) {
        // The bare read of the same bytes.
        const auto b0 = Clock::now();
        barePush.go();
        size_t bytes = 0;
        // Reads until a whole batch of bytes has arrived; a closed or failed socket ends the loop
        // early.
        while (bytes < batch.size()) {
            const ssize_t n = ::recv(bareFd, buf.data(), buf.size(), 0);
            if (n <= 0)
                break;
            bytes += static_cast<size_t>(n);
        }
        const auto b1 = Clock::now();
        bareSec += std::chrono::duration<double>(b1 - b0).count();

        // Reassembly, decoding and dispatch.
        target += recordsPerBatch;
        const auto e0 = Clock::now();
        evtPush.go();
        // Spins until the receiver has seen every record of this batch, or stops when the client
        // is no longer running.
        while (counter.records.load(std::memory_order_relaxed) < target)
            if (client.running() != 1)
                break;
        const auto e1 = Clock::now();
        const double sec = std::chrono::duration<double>(e1 - e0).count();
        evtSec += sec;
        // Only the event time is reported to the benchmark; the bare time goes into the counters
        // alone.
        state.SetIterationTime(sec);
    }
    ::close(bareFd);
    // Fewer records than target means the event client stopped before a batch was through.
    if (counter.records.load() < target)
        state.SkipWithError("records lost");
    const double records = static_cast<double>(target);
    state.SetItemsProcessed(static_cast<int64_t>(target));
    state.SetBytesProcessed(static_cast<int64_t>(batch.size()) * static_cast<int64_t>(state.iterations()));
    state.counters["evt_records_per_s"] = records / evtSec;
    state.counters["bare_records_per_s"] = records / bareSec;
    // A ratio of total times: 0.4 s of event work against 0.2 s of bare reads gives 2.0.
    state.counters["evt_over_bare_time"] = evtSec / bareSec;
}
BENCHMARK(BM_EvtPushThroughput)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_EvtPushLatency(benchmark::State& state)
{
    qndbtest::EvtServer srv;
    Counter counter;
    qndb::CEvtThread thread;
    // Subscribed before init. The run is skipped unless the server sees a frame of command 251
    // from the client.
    thread.subscribe(1);
    if (thread.init("127.0.0.1", srv.port(), &counter) != 1 || !srv.waitFrameOf(251, 1)) {
        state.SkipWithError("event thread did not connect");
        return;
    }
    const std::string frame = floatFrame(1);
    std::vector<double> us;
    us.reserve(100000);
    for (auto _ : state) {
        const uint64_t before = counter.calls.load(std::memory_order_acquire);
        const auto t0 = Clock::now();
        srv.push(frame);
        // Busy wait with acquire, so the lastNs read next was written no earlier than the callback
        // that raised calls.
        while (counter.calls.load(std::memory_order_acquire) == before) {
        }
        const int64_t cb = counter.lastNs.load(std::memory_order_relaxed);
        // Latency ends at the callback's own time stamp, not when this loop notices it, so the
        // spin's delay is left out.
        const double sec = static_cast<double>(cb - t0.time_since_epoch().count()) * 1e-9;
        state.SetIterationTime(sec);
        us.push_back(sec * 1e6);
    }
    thread.stop();
    srv.setTicker(qndbtest::makeFrame(66, ""), 10);  // ends the last receives
    while (thread.isRunning())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!us.empty()) {
        // With 20,000 samples, p50 is index 10,000 and p99 is index 19,800 of the sorted list; min
        // keeps p99 in range for a single sample.
        std::sort(us.begin(), us.end());
        state.counters["p50_us"] = us[us.size() / 2];
        state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
    }
}
BENCHMARK(BM_EvtPushLatency)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(20000);

}  // namespace
