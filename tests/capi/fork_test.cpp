// Handles and fork, handles and exit: a child made by fork while handles are
// open (an event loop running, a call in flight) finds none of them, forgets
// them on rdbClose without waiting, and connects anew; a callback that calls
// the server once exit has begun gets -1 without touching the server library.
// Each child reports through its exit status; the parent runs the servers and
// waits for the child with a bound.
#include <gtest/gtest.h>

#include <QByteArray>

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "byte2Rdb.h"
#include "connector.h"
#include "evtServer.h"
#include "evtThread.h"
#include "fakeRdb.h"
#include "rdbC.h"
#include "waitUntil.h"


namespace {

using qndbtest::waitUntil;

std::string floatFrame(float val)
{
    std::vector<qndb::FloatRealData> v(1);
    v[0].id = 1;
    v[0].val = val;
    QByteArray a;
    qndb::CByte2Rdb::floatRealDatas2Byte(v, a);
    return qndbtest::makeFrame(65, std::string(a.constData(), static_cast<size_t>(a.size())));
}

// The child's exit status; -1 when it did not end within the bound (it is
// killed then).
int waitChild(pid_t pid)
{
    int status = 0;
    pid_t done = 0;
    const bool ended = waitUntil([&] {
        done = ::waitpid(pid, &status, WNOHANG);
        return done != 0;
    });
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return -1;
    }
    if (done != pid || !WIFEXITED(status)) {
        return -2;
    }
    return WEXITSTATUS(status);
}

std::atomic<int> g_pushes{0};
void onPoints(stPointRealData*, int) { g_pushes.fetch_add(1); }

// The checks of the child; a bit of the result for each that fails.
int childChecks(int h, int rdbPort, int evtPort)
{
    int failed = 0;
    if (rdbSystemTime(h) != 0) {
        failed |= 1;
    }
    if (evtConnect(h, evtPort) != -1) {
        failed |= 2;
    }
    if (subscribePointRealData(h, onPoints) != -1) {
        failed |= 4;
    }
    if (std::strcmp(rdbLogin(h, "u", "pw"), "") != 0) {
        failed |= 8;
    }
    const int ids[] = {5};
    stFloatRealData* out = nullptr;
    if (readFloatRealDatasById(h, ids, 1, &out) != -1) {
        failed |= 16;
    }
    rdbClose(h);  // forgets it, without waiting
    rdbClose(h);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizers' runtimes cannot start threads in a child of a process
    // that has threads (their own locks may be inherited taken).
    (void)rdbPort;
    return failed;
#endif
    const int fresh = rdbConnect("127.0.0.1", rdbPort);
    if (fresh <= h) {
        failed |= 32;
    }
    if (rdbSystemTime(fresh) != 1234) {
        failed |= 64;
    }
    rdbClose(fresh);
    if (rdbSystemTime(fresh) != 0) {
        failed |= 128;
    }
    return failed;
}

// A child made while the parent's handle has its event loop running and a
// call in flight: the inherited handle is unknown there (each function gives
// its unknown-handle answer), its close returns at once, and a new connection
// works (not checked under a sanitizer). The parent's handle is untouched.
TEST(CapiFork, HandlesDoNotCrossFork)
{
    qndb::testhooks::setEvtRetryPauseMs(20);
    qndbtest::FakeRdbServer rdb;
    qndbtest::EvtServer evt;
    ASSERT_TRUE(evt.ok());
    rdb.state().answer("systemTime", 1234);
    const int h = rdbConnect("127.0.0.1", rdb.port());
    ASSERT_GT(h, 0);
    ASSERT_EQ(evtConnect(h, evt.port()), 1);
    ASSERT_TRUE(evt.waitAccepted(1));
    ASSERT_EQ(subscribePointRealData(h, onPoints), 1);
    rdb.state().hold("login");
    std::thread inFlight([h] { rdbLogin(h, "u", "pw"); });
    ASSERT_TRUE(waitUntil([&] { return rdb.state().callCount("login") == 1; }));
    std::fflush(stdout);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const int failed = childChecks(h, rdb.port(), evt.port());
        std::fflush(stdout);
        ::_exit(failed);
    }
    EXPECT_EQ(waitChild(pid), 0) << "-1: the child hangs; else the bits of its failed checks";
    rdb.state().release("login");
    inFlight.join();
    EXPECT_EQ(rdbSystemTime(h), 1234);
    evt.stopListening();
    evt.closeConn();
    rdbClose(h);
    qndb::testhooks::setEvtRetryPauseMs(0);
}

// ---- exit ----------------------------------------------------------------------

std::atomic<int> g_exitHandle{0};
std::atomic<int> g_closedHandle{0};
std::atomic<bool> g_exitBegun{false};
std::atomic<bool> g_callbackCalled{false};
std::atomic<int> g_callbackResult{0};
std::atomic<bool> g_live{false};
std::atomic<bool> g_helperAfterExit{false};

void onPointsAtExit(stPointRealData*, int)
{
    if (!g_exitBegun.load()) {
        g_live = true;
        return;
    }
    if (!g_callbackCalled.load()) {
        g_callbackResult = rdbSystemTime(g_exitHandle.load());
        g_callbackCalled = true;
    }
}

// Inside the library's exit handler: lets a callback call the server now,
// while the server library is still whole, and ends the child with what the
// call answered.
void exitHook(const char* point)
{
    if (std::string(point) != "exit") {
        return;
    }
    g_exitBegun = true;
    const bool called = waitUntil([] { return g_callbackCalled.load(); }, qndbtest::kWaitMs / 4);
    ::_exit(!called ? 3 : g_callbackResult.load() == -1 ? 0 : 4);
}

// Before exit: closes the other handle from this callback while no helper
// thread can be started, so that its connection waits for the next rdbConnect
// or rdbClose to be freed. Once exit has begun: an rdbClose and an rdbConnect.
void onPointsWithClosingLeft(stPointRealData*, int)
{
    if (!g_exitBegun.load()) {
        if (!g_live.load()) {
            qndb::testhooks::failHelperStarts(1);
            rdbClose(g_closedHandle.load());
            g_live = true;
        }
        return;
    }
    if (!g_callbackCalled.load()) {
        rdbClose(g_exitHandle.load());
        g_callbackResult = rdbConnect("127.0.0.1", 1);
        g_callbackCalled = true;
    }
}

// As exitHook; also ends the child with 4 when a helper thread is started
// once exit has begun.
void exitHookWithClosingLeft(const char* point)
{
    const std::string p(point);
    if (p == "helper.start") {
        if (g_exitBegun.load()) {
            g_helperAfterExit = true;
        }
        return;
    }
    if (p != "exit") {
        return;
    }
    g_exitBegun = true;
    const bool called = waitUntil([] { return g_callbackCalled.load(); }, qndbtest::kWaitMs / 4);
    ::_exit(!called ? 3 : g_helperAfterExit.load() || g_callbackResult.load() != -1 ? 4 : 0);
}

bool readPorts(int fd, int (&ports)[2])
{
    size_t got = 0;
    char* p = reinterpret_cast<char*>(ports);
    while (got < sizeof ports) {
        const ssize_t r = ::read(fd, p + got, sizeof ports - got);
        if (r <= 0) {
            return false;
        }
        got += static_cast<size_t>(r);
    }
    return true;
}

// A child that exits with a handle open whose callback `cb` subscribed to
// pushed values, `hook` set as the library's pause hook once `cb` has seen a
// push (`g_live`); `withOther`: a second handle is opened first
// (g_closedHandle). The child is forked before any thread exists, the
// servers run here; gives the child's exit status (-1 when it hangs).
int exitingChild(PointRealDataCallback cb, void (*hook)(const char*), bool withOther)
{
    int down[2];
    if (::pipe(down) != 0) {
        return -3;
    }
    std::fflush(stdout);
    const pid_t pid = ::fork();
    if (pid < 0) {
        return -3;
    }
    if (pid == 0) {
        ::close(down[1]);
        int ports[2] = {0, 0};
        if (!readPorts(down[0], ports)) {
            ::_exit(1);
        }
        qndb::testhooks::setEvtRetryPauseMs(20);
        if (withOther) {
            g_closedHandle = rdbConnect("127.0.0.1", ports[0]);
        }
        const int h = rdbConnect("127.0.0.1", ports[0]);
        g_exitHandle = h;
        if (h <= 0 || (withOther && g_closedHandle.load() <= 0) || evtConnect(h, ports[1]) != 1 ||
            subscribePointRealData(h, cb) != 1 || rdbSystemTime(h) != 1234) {
            ::_exit(1);
        }
        if (!waitUntil([] { return g_live.load(); }, qndbtest::kWaitMs / 4)) {
            ::_exit(2);
        }
        qndb::testhooks::setPauseHook(hook);
        std::exit(5);  // the hook ends the child before this status
    }
    ::close(down[0]);
    int status = -3;
    {
        qndbtest::FakeRdbServer rdb;
        qndbtest::EvtServer evt;
        rdb.state().answer("systemTime", 1234);
        const int ports[2] = {rdb.port(), evt.port()};
        const bool sent =
            evt.ok() && ::write(down[1], ports, sizeof ports) == static_cast<ssize_t>(sizeof ports);
        ::close(down[1]);  // without the ports the child ends at once
        // Pushes to whichever connection the child holds, once it subscribed.
        if (sent && evt.waitFrameOf(251, 1)) {
            evt.setTicker(floatFrame(1.0f), 5);
        }
        status = waitChild(pid);
        evt.setTicker(std::string(), 0);
    }
    return status;
}

// A program exits with a handle open whose callback calls the server: once
// exit has begun, that call answers -1 without touching the server library
// (whose globals exit destroys next).
TEST(CapiExit, ACallFromACallbackOnceExitHasBegunAnswersMinusOne)
{
    EXPECT_EQ(exitingChild(onPointsAtExit, exitHook, false), 0)
        << "4: the callback's call reached the server after exit began";
}

// Once exit has begun, rdbClose and rdbConnect from a callback start no
// helper thread and free nothing, also when a connection released earlier
// inside a callback is still waiting to be freed; rdbConnect answers -1.
TEST(CapiExit, CloseAndConnectFromACallbackOnceExitHasBegunLeaveTheClosingWorkAlone)
{
    EXPECT_EQ(exitingChild(onPointsWithClosingLeft, exitHookWithClosingLeft, true), 0)
        << "4: a helper thread was started after exit began, or rdbConnect did not answer -1";
}

}  // namespace
