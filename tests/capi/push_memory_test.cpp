// Memory that one hostile event frame costs the C interface: an 8 MiB frame
// of event records (59 bytes each on the wire, 1096 bytes as C records) is
// handed to the callback in calls of at most 16 MiB of records each, so the
// client's peak memory stays below 8 times the frame. The client runs in a
// child process forked before any thread exists, so that its peak is its own;
// the servers run in the parent.
#include <gtest/gtest.h>

#include <QByteArray>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "byte2Rdb.h"
#include "evtServer.h"
#include "evtThread.h"
#include "fakeRdb.h"
#include "rdbC.h"

namespace {

const size_t kFrameBytes = 8u * 1024 * 1024;
const size_t kMaxCallBytes = 16u * 1024 * 1024;

std::atomic<long> g_records{0};
std::atomic<long> g_calls{0};
std::atomic<long> g_maxCount{0};
std::atomic<long> g_firstParam{-1};
std::atomic<bool> g_inOrder{true};

void onEvents(stEventInfo* events, int count)
{
    // Records come in list order across the calls: param1 counts up.
    if (events[0].param1 != g_records.load() || events[count - 1].param1 != g_records.load() + count - 1)
        g_inOrder.store(false);
    g_records.fetch_add(count);
    g_calls.fetch_add(1);
    if (count > g_maxCount.load())
        g_maxCount.store(count);
}

// A line "Name:   123 kB" of /proc/self/status, in bytes; -1 when missing.
long long statusBytes(const char* name)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string key = std::string(name) + ":";
    while (std::getline(in, line)) {
        if (line.compare(0, key.size(), key) == 0)
            return std::atoll(line.c_str() + key.size()) * 1024;
    }
    return -1;
}

bool writeAll(int fd, const void* p, size_t n)
{
    const char* c = static_cast<const char*>(p);
    while (n > 0) {
        const ssize_t w = ::write(fd, c, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        c += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

bool readAll(int fd, void* p, size_t n, int timeoutMs)
{
    char* c = static_cast<char*>(p);
    while (n > 0) {
        pollfd pf{fd, POLLIN, 0};
        if (::poll(&pf, 1, timeoutMs) != 1)
            return false;
        const ssize_t r = ::read(fd, c, n);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        c += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

struct Ports {
    int rdb;
    int evt;
};

struct Report {
    long long peak = -1;  // peak resident bytes above the level before the push
    long records = 0;
    long calls = 0;
    long maxCount = 0;
    bool inOrder = false;
};

// The client: connects, subscribes, says ready, waits for every record.
[[noreturn]] void runClient(int fromParent, int toParent, long expected)
{
    Report rep;
    Ports ports{0, 0};
    if (readAll(fromParent, &ports, sizeof(ports), 30000)) {
        const int h = rdbConnect("127.0.0.1", ports.rdb);
        if (h > 0 && evtConnect(h, ports.evt) == 1 && subscribeEventInfo(h, onEvents) == 1) {
            const long long base = statusBytes("VmRSS");
            // Start the peak afresh from here (where the kernel allows it).
            std::FILE* f = std::fopen("/proc/self/clear_refs", "w");
            if (f != nullptr) {
                std::fputs("5", f);
                std::fclose(f);
            }
            const char ready = 1;
            writeAll(toParent, &ready, 1);
            for (int i = 0; i < 6000 && g_records.load() < expected; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            rep.peak = statusBytes("VmHWM") - base;
            rep.records = g_records.load();
            rep.calls = g_calls.load();
            rep.maxCount = g_maxCount.load();
            rep.inOrder = g_inOrder.load();
        }
    }
    writeAll(toParent, &rep, sizeof(rep));
    ::_exit(0);
}

}  // namespace

TEST(CapiPushMemory, AnEventFrameCostsLessThanEightTimesItsSize)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "resident memory is not meaningful under a sanitizer";
#endif
    // The frame: event records with empty texts, 59 bytes each.
    std::vector<qndb::EventInfo> v(1);
    QByteArray one;
    qndb::CByte2Rdb::eventInfos2Byte(v, one);
    const size_t recBytes = static_cast<size_t>(one.size()) - 4;
    ASSERT_EQ(59u, recBytes);
    v.resize(kFrameBytes / recBytes);
    for (size_t i = 0; i < v.size(); ++i)
        v[i].param1 = static_cast<int32_t>(i);
    const long expected = static_cast<long>(v.size());

    int down[2], up[2];
    ASSERT_EQ(0, ::pipe(down));
    ASSERT_EQ(0, ::pipe(up));
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(down[1]);
        ::close(up[0]);
        runClient(down[0], up[1], expected);
    }
    ::close(down[0]);
    ::close(up[1]);

    QByteArray payload;
    qndb::CByte2Rdb::eventInfos2Byte(v, payload);
    v.clear();
    const std::string frame =
        qndbtest::makeFrame(248, std::string(payload.constData(), static_cast<size_t>(payload.size())));
    payload = QByteArray();
    Report rep;
    {
        qndbtest::FakeRdbServer rdb;
        qndbtest::EvtServer evt;
        ASSERT_TRUE(evt.ok());
        const Ports ports{rdb.port(), evt.port()};
        ASSERT_TRUE(writeAll(down[1], &ports, sizeof(ports)));
        char ready = 0;
        ASSERT_TRUE(readAll(up[0], &ready, 1, 30000)) << "the client did not subscribe";
        // The subscription goes out once the connection is up and greeted.
        ASSERT_TRUE(evt.waitFrameOf(251, 1, 10000));
        ASSERT_TRUE(evt.push(frame));
        ASSERT_TRUE(readAll(up[0], &rep, sizeof(rep), 90000)) << "no report from the client";
    }
    ::waitpid(pid, nullptr, 0);
    ::close(down[1]);
    ::close(up[0]);

    EXPECT_EQ(expected, rep.records) << "every record reaches the callback";
    EXPECT_TRUE(rep.inOrder);
    EXPECT_LE(static_cast<size_t>(rep.maxCount) * sizeof(stEventInfo), kMaxCallBytes);
    EXPECT_GE(rep.calls, 2);
    ASSERT_GT(rep.peak, 0);
    EXPECT_LT(static_cast<size_t>(rep.peak), 8 * frame.size())
        << "peak " << rep.peak / (1024 * 1024) << " MiB for a frame of " << frame.size() / (1024 * 1024) << " MiB";
    std::printf("peak %.1f MiB for a frame of %.1f MiB, %ld calls\n", rep.peak / 1048576.0,
                frame.size() / 1048576.0, rep.calls);
}
