// File log: info() from 4 threads while one thread saves, 10^6 lines per run,
// against fwrite of the same lines by one thread. Counters: lines per second
// (until the last line is in the file) and the callers' p50/p99 latency of
// one info() (one fwrite) in nanoseconds.
#include "qnFileLog.h"

#include <benchmark/benchmark.h>

#include <QString>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// kLines is split evenly, 250,000 lines per producer.
const int kLines = 1000000;
const int kProducers = 4;

long long nsBetween(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(b - a).count();
}

QString lineText(int producer, int i)
{
    return QStringLiteral("pump %1 pressure %2 kPa ok").arg(producer).arg(i);
}

void setLatencyCounters(benchmark::State& state, std::vector<long long>& ns, double seconds)
{
    const size_t p50 = ns.size() / 2;
    const size_t p99 = ns.size() * 99 / 100;
    // nth_element puts the element of rank p50, then p99, in place without a full sort; with 10^6
    // samples these are ranks 500,000 and 990,000.
    std::nth_element(ns.begin(), ns.begin() + p50, ns.end());
    state.counters["p50_ns"] = static_cast<double>(ns[p50]);
    std::nth_element(ns.begin(), ns.begin() + p99, ns.end());
    state.counters["p99_ns"] = static_cast<double>(ns[p99]);
    // seconds is the mean time of one run, so this gives the lines per second of an average run.
    state.counters["lines_per_s"] = kLines / seconds;
}

void BM_FileLogInfo4Threads(benchmark::State& state)
{
    QTemporaryDir dir;
    if (!dir.isValid()) {
        state.SkipWithError("no temporary folder");
        return;
    }
    std::vector<long long> ns;
    double seconds = 0;
    for (auto _ : state) {
        // A fresh log each iteration, so no queued lines carry over from the previous run.
        qndb::CQnFileLog log;
        log.init(dir.filePath("bench.log"));
        // One latency vector per producer, so the producers record without sharing or locking.
        std::vector<std::vector<long long>> lat(kProducers);
        std::atomic<int> producing{kProducers};
        const auto t0 = Clock::now();
        std::thread saver([&] {
            // Saves about once a millisecond until the last producer has finished. Lines queued
            // after its last save are left for the save after the joins.
            while (producing.load() > 0) {
                log.save();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        std::vector<std::thread> producers;
        for (int p = 0; p < kProducers; ++p) {
            producers.emplace_back([&, p] {
                std::vector<long long>& mine = lat[p];
                mine.reserve(kLines / kProducers);
                for (int i = 0; i < kLines / kProducers; ++i) {
                    const QString text = lineText(p, i);
                    const auto a = Clock::now();
                    // Every 1,000 lines the time argument advances one second and the millisecond
                    // argument wraps back to 0.
                    log.info(text, 1709647387u + i / 1000, i % 1000);
                    mine.push_back(nsBetween(a, Clock::now()));
                }
                // Decremented only after a producer's last line, so the saver keeps running while
                // any producer is still at work.
                producing.fetch_sub(1);
            });
        }
        for (std::thread& t : producers)
            t.join();
        saver.join();
        log.save();  // the rest of the queue
        // t0 precedes the thread starts and this reading follows the final save, so the run time
        // includes writing the last line.
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        state.SetIterationTime(s);
        seconds += s;
        // Only the last iteration's latencies remain for the percentiles.
        ns.clear();
        for (const auto& v : lat)
            ns.insert(ns.end(), v.begin(), v.end());
        log.clear();
        // The backup file is removed as well, so the next iteration begins without leftovers.
        QFile::remove(dir.filePath("bench.log.bak"));
    }
    setLatencyCounters(state, ns, seconds / state.iterations());
}
BENCHMARK(BM_FileLogInfo4Threads)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The same lines, prefix formatted the same way, written by one thread.
void BM_FwriteOneThread(benchmark::State& state)
{
    QTemporaryDir dir;
    if (!dir.isValid()) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const QByteArray path = dir.filePath("fwrite.log").toLocal8Bit();
    std::vector<long long> ns;
    ns.reserve(kLines);
    double seconds = 0;
    for (auto _ : state) {
        ns.clear();
        const auto t0 = Clock::now();
        std::FILE* f = std::fopen(path.constData(), "a");
        if (f == nullptr) {
            state.SkipWithError("fopen failed");
            return;
        }
        for (int p = 0; p < kProducers; ++p) {
            for (int i = 0; i < kLines / kProducers; ++i) {
                // Encoding the text stays outside the timed span, just as the QString is built
                // before timing in the log benchmark.
                const QByteArray text = lineText(p, i).toUtf8();
                const auto a = Clock::now();
                const std::time_t tm = 1709647387 + i / 1000;
                std::tm local{};
                localtime_r(&tm, &local);
                char prefix[32];
                // The prefix "<hh:mm:ss.mmm> " is 16 characters, within the 32-byte buffer; for i
                // = 1234 the milliseconds are 234 and the time is one second later than at i = 0.
                const int n = std::snprintf(prefix, sizeof(prefix), "<%02d:%02d:%02d.%03d> ",
                                            local.tm_hour, local.tm_min, local.tm_sec, i % 1000);
                std::fwrite(prefix, 1, static_cast<size_t>(n), f);
                std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), f);
                std::fputc('\n', f);
                ns.push_back(nsBetween(a, Clock::now()));
            }
        }
        // Closing is inside the timed span, so buffered lines reach the file before the clock
        // stops.
        std::fclose(f);
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        state.SetIterationTime(s);
        seconds += s;
        // Deleting the file means the next iteration's append starts from an empty file.
        std::remove(path.constData());
    }
    setLatencyCounters(state, ns, seconds / state.iterations());
}
BENCHMARK(BM_FwriteOneThread)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
