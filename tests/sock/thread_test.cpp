// Thread object, recursive mutex, readers/writer lock, pauses.
#include "qnThread.h"
#include "threadHooks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <pthread.h>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
const auto kBound = std::chrono::seconds(10);

long long msSince(Clock::time_point t0)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

bool waitStopped(qndb::CThread& t)
{
    const auto t0 = Clock::now();
    while (t.isRunning()) {
        if (Clock::now() - t0 > kBound)
            return false;
        qndb::sleep(1);
    }
    return true;
}

// run() waits until released, counting its runs.
class GateThread : public qndb::CThread {
public:
    std::atomic<bool> release{false};
    std::atomic<bool> entered{false};
    std::atomic<int> runs{0};
    void run() override
    {
        entered = true;
        while (!release)
            qndb::sleep(1);
        ++runs;
    }
};

// run() never returns by itself. It pauses with cancellation held off and
// takes a cancellation at pthread_testcancel(): ThreadSanitizer loses track
// of a thread cancelled inside one of the calls it intercepts (the pause).
class EndlessThread : public qndb::CThread {
public:
    std::atomic<bool> entered{false};
    void run() override
    {
        entered = true;
        for (;;) {
            int old = 0;
            pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &old);
            qndb::sleep(2);
            pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, &old);
            pthread_testcancel();
        }
    }
};

TEST(Thread, StartRunAndRestart)
{
    GateThread t;
    EXPECT_FALSE(t.isRunning());
    EXPECT_EQ(0, t.id());
    for (int round = 1; round <= 2; ++round) {
        t.release = false;
        ASSERT_TRUE(t.start());
        EXPECT_TRUE(t.isRunning());  // run() cannot end before release
        t.release = true;
        ASSERT_TRUE(waitStopped(t));
        EXPECT_EQ(round, t.runs.load());
    }
    EXPECT_NE(0, t.id());
}

TEST(Thread, SecondStartWhileRunningIsRefused)
{
    GateThread t;
    ASSERT_TRUE(t.start());
    EXPECT_FALSE(t.start());
    t.release = true;
    ASSERT_TRUE(waitStopped(t));
    EXPECT_EQ(1, t.runs.load());
}

TEST(Thread, TerminateEndsRunningAndObjectMayBeFreed)
{
    auto* t = new EndlessThread;
    t->terminate();  // not running: nothing happens
    ASSERT_TRUE(t->start());
    while (!t->entered)
        qndb::sleep(1);
    t->terminate();
    ASSERT_TRUE(waitStopped(*t));
    t->terminate();  // the thread is gone: no second cancellation
    delete t;        // freed right after isRunning() turned false
}

TEST(Thread, FreedRightAfterRunReturns)
{
    for (int i = 0; i < 20; ++i) {
        auto* t = new GateThread;
        t->release = true;
        ASSERT_TRUE(t->start());
        ASSERT_TRUE(waitStopped(*t));
        delete t;
    }
}

TEST(Thread, StartsAgainAfterTerminate)
{
    EndlessThread t;
    ASSERT_TRUE(t.start());
    while (!t.entered)
        qndb::sleep(1);
    t.terminate();
    ASSERT_TRUE(waitStopped(t));
    t.entered = false;
    ASSERT_TRUE(t.start());
    while (!t.entered)
        qndb::sleep(1);
    t.terminate();
    ASSERT_TRUE(waitStopped(t));
}

// run() notes the id it reads and the id of the thread it runs on.
class IdThread : public qndb::CThread {
public:
    std::atomic<int> seen{-1};
    std::atomic<int> own{-1};
    std::atomic<bool> done{false};
    void run() override
    {
        seen = id();
        own = static_cast<int>(static_cast<uint32_t>(pthread_self()));
        done = true;
    }
};

std::atomic<IdThread*> g_idThread{nullptr};

// Holds start() back, right after the thread was created, until run() has
// read the id.
void waitForRun()
{
    const auto t0 = Clock::now();
    IdThread* t = g_idThread.load();
    while (t != nullptr && !t->done && Clock::now() - t0 < kBound)
        qndb::sleep(1);
}

TEST(Thread, IdIsSetBeforeRunBegins)
{
    IdThread t;
    g_idThread = &t;
    qndb::testhooks::setThreadCreatedHook(waitForRun);
    for (int round = 1; round <= 2; ++round) {
        t.done = false;
        ASSERT_TRUE(t.start());
        ASSERT_TRUE(waitStopped(t));
        EXPECT_TRUE(t.done.load());
        EXPECT_NE(0, t.own.load());
        EXPECT_EQ(t.own.load(), t.seen.load()) << "round " << round;
        EXPECT_EQ(t.own.load(), t.id()) << "round " << round;
    }
    qndb::testhooks::setThreadCreatedHook(nullptr);
    g_idThread = nullptr;
}

// Starts a thread that takes the mutex, and reports when it has it.
std::future<void> takeLater(qndb::CMutex& m, std::atomic<bool>& got)
{
    return std::async(std::launch::async, [&m, &got] {
        qndb::CMutexLocker lock(&m);
        got = true;
    });
}

TEST(Mutex, RecursiveNeedsOneUnlockPerLock)
{
    qndb::CMutex m;
    std::atomic<bool> got{false};
    m.lock();
    m.lock();  // would hang without recursion
    auto other = takeLater(m, got);
    m.unlock();
    qndb::sleep(50);
    EXPECT_FALSE(got.load());
    m.unlock();
    ASSERT_EQ(std::future_status::ready, other.wait_for(kBound));
    EXPECT_TRUE(got.load());
}

TEST(Mutex, LockerHoldsForItsScope)
{
    qndb::CMutex m;
    std::atomic<bool> got{false};
    std::future<void> other;
    {
        qndb::CMutexLocker lock(&m);
        other = takeLater(m, got);
        qndb::sleep(50);
        EXPECT_FALSE(got.load());
    }
    ASSERT_EQ(std::future_status::ready, other.wait_for(kBound));
    EXPECT_TRUE(got.load());
}

std::future<void> runAsync(std::function<void()> f)
{
    return std::async(std::launch::async, std::move(f));
}

bool done(std::future<void>& f)
{
    return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

bool finishes(std::future<void>& f)
{
    return f.wait_for(kBound) == std::future_status::ready;
}

TEST(ReadWriteLock, TwoReadersAtOnce)
{
    qndb::CReadWriteLock rw;
    rw.lockForRead();
    auto second = runAsync([&] { rw.lockForRead(); rw.unlockForRead(); });
    EXPECT_TRUE(finishes(second));
    rw.unlockForRead();
}

// Two readers (main thread and thread A); the writer enters only after both
// read locks are released, whichever threads release them.
struct ReleaseCase {
    const char* name;
    bool firstByA;   // who releases the first read lock
    bool secondByA;  // who releases the second
};

class ReadersRelease : public testing::TestWithParam<ReleaseCase> {};

TEST_P(ReadersRelease, WriterEntersAfterBoth)
{
    const ReleaseCase c = GetParam();
    qndb::CReadWriteLock rw;
    std::atomic<bool> wrote{false};
    rw.lockForRead();
    runAsync([&] { rw.lockForRead(); }).get();  // reader A
    auto writer = runAsync([&] { rw.lockForWrite(); wrote = true; rw.unlockForWrite(); });
    auto release = [&](bool byA) {
        if (byA)
            runAsync([&] { rw.unlockForRead(); }).get();
        else
            rw.unlockForRead();
    };
    release(c.firstByA);
    qndb::sleep(50);
    EXPECT_FALSE(wrote.load());
    release(c.secondByA);
    ASSERT_TRUE(finishes(writer));
    EXPECT_TRUE(wrote.load());
}

INSTANTIATE_TEST_SUITE_P(Orders, ReadersRelease,
                         testing::Values(ReleaseCase{"MainThenA", false, true},
                                         ReleaseCase{"AThenMain", true, false},
                                         ReleaseCase{"BothByMain", false, false},
                                         ReleaseCase{"BothByA", true, true}),
                         [](const testing::TestParamInfo<ReleaseCase>& i) { return i.param.name; });

TEST(ReadWriteLock, WaitingWriterDoesNotHoldBackReaders)
{
    qndb::CReadWriteLock rw;
    rw.lockForRead();
    std::atomic<bool> wrote{false};
    auto writer = runAsync([&] { rw.lockForWrite(); wrote = true; rw.unlockForWrite(); });
    qndb::sleep(50);  // let the writer queue up
    auto reader = runAsync([&] { rw.lockForRead(); });
    EXPECT_TRUE(finishes(reader));
    EXPECT_FALSE(wrote.load());
    rw.unlockForRead();
    qndb::sleep(50);
    EXPECT_FALSE(wrote.load());  // the second reader still holds it
    rw.unlockForRead();
    EXPECT_TRUE(finishes(writer));
}

TEST(ReadWriteLock, WriterKeepsReadersAndWritersOut)
{
    qndb::CReadWriteLock rw;
    rw.lockForWrite();
    auto reader = runAsync([&] { rw.lockForRead(); rw.unlockForRead(); });
    auto writer = runAsync([&] { rw.lockForWrite(); rw.unlockForWrite(); });
    qndb::sleep(50);
    EXPECT_FALSE(done(reader));
    EXPECT_FALSE(done(writer));
    rw.unlockForWrite();
    EXPECT_TRUE(finishes(reader));
    EXPECT_TRUE(finishes(writer));
}

TEST(ReadWriteLock, WriterMayLockAgainAndRead)
{
    qndb::CReadWriteLock rw;
    rw.lockForWrite();
    rw.lockForWrite();
    rw.lockForRead();
    rw.unlockForRead();
    auto other = runAsync([&] { rw.lockForWrite(); rw.unlockForWrite(); });
    rw.unlockForWrite();
    qndb::sleep(50);
    EXPECT_FALSE(done(other));  // one level still held
    rw.unlockForWrite();
    EXPECT_TRUE(finishes(other));
}

TEST(ReadWriteLock, ExtraReadUnlockDoesNotGoBelowZero)
{
    qndb::CReadWriteLock rw;
    rw.unlockForRead();
    rw.lockForRead();
    auto writer = runAsync([&] { rw.lockForWrite(); rw.unlockForWrite(); });
    qndb::sleep(50);
    EXPECT_FALSE(done(writer));
    rw.unlockForRead();
    EXPECT_TRUE(finishes(writer));
}

TEST(ReadWriteLock, StrayWriteUnlockIsIgnored)
{
    qndb::CReadWriteLock rw;
    rw.lockForWrite();
    runAsync([&] { rw.unlockForWrite(); }).get();  // not the writer
    auto reader = runAsync([&] { rw.lockForRead(); rw.unlockForRead(); });
    qndb::sleep(50);
    EXPECT_FALSE(done(reader));
    rw.unlockForWrite();
    EXPECT_TRUE(finishes(reader));
}

struct PauseCase {
    int value;
    long long atLeastMs;
};

class Sleep : public testing::TestWithParam<PauseCase> {};

TEST_P(Sleep, PausesAtLeastTheTime)
{
    const auto t0 = Clock::now();
    qndb::sleep(GetParam().value);
    const long long ms = msSince(t0);
    EXPECT_GE(ms, GetParam().atLeastMs);
    EXPECT_LT(ms, 10000);
}

INSTANTIATE_TEST_SUITE_P(Values, Sleep,
                         testing::Values(PauseCase{0, 0}, PauseCase{-5, 0}, PauseCase{1, 1},
                                         PauseCase{999, 999}, PauseCase{1500, 1500}));

class Usleep : public testing::TestWithParam<PauseCase> {};

TEST_P(Usleep, PausesAtLeastTheTime)
{
    const auto t0 = Clock::now();
    qndb::usleep(GetParam().value);
    const long long ms = msSince(t0);
    EXPECT_GE(ms, GetParam().atLeastMs);
    EXPECT_LT(ms, 10000);
}

INSTANTIATE_TEST_SUITE_P(Values, Usleep,
                         testing::Values(PauseCase{0, 0}, PauseCase{-1, 0}, PauseCase{20000, 20},
                                         PauseCase{1200000, 1200}));

TEST(Int64, Halves)
{
    EXPECT_EQ(8589934591LL, qndb::int2Int64(1, -1));
    EXPECT_EQ(-4294967296LL, qndb::int2Int64(-1, 0));
    EXPECT_EQ(-1LL, qndb::int2Int64(-1, -1));
    EXPECT_EQ(0x7FFFFFFF80000000LL, qndb::int2Int64(0x7FFFFFFF, INT32_MIN));
    EXPECT_EQ(8589934591ULL, qndb::int2UInt64(1, 4294967295u));
    EXPECT_EQ(0xFFFFFFFF00000001ULL, qndb::int2UInt64(4294967295u, 1));
}

}  // namespace
