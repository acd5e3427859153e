// An event server that trickles its greeting (a byte now and then, the whole
// never complete) cannot hold the destructor of CRdb, rdbClose or a restarting
// connectEvent: each returns within a few receive gaps.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "evtServer.h"
#include "evtThread.h"
#include "fakeRdb.h"
#include "framePeer.h"
#include "nullCast.h"
#include "rdb.h"
#include "rdbC.h"

namespace {

using qndbtest::FramePeer;
using qndbtest::NullCast;
using qndbtest::PeerConn;
using Clock = std::chrono::steady_clock;

const char* kHost = "127.0.0.1";
// Each closer must return within this; the loop sees the stop at the next
// trickled byte (1 s apart at most), or at once for a refused greeting.
const int kBoundMs = 6000;

long long msSince(Clock::time_point t0)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

// How the server greets: `head` at once, then `rest` one byte every everyMs.
struct Trickle {
    const char* name;
    std::string head;
    std::string rest;
    int everyMs;
};

Trickle largeAnnounced()
{
    std::string head = qndbtest::makeFrame(0, qndbtest::le32(1)).substr(0, 10);
    head.replace(1, 4, qndbtest::le32(1000000));
    return {"LargeFrameAnnounced", head, std::string(100, '\0'), 300};
}

Trickle smallTrickled()
{
    return {"IntGreetingTrickled", "", qndbtest::intFrame(0, 1), 1000};
}

// The ways a program ends the event connection. Each starts the loop against
// the trickling server, waits until the greeting is under way, and returns
// the milliseconds that its close took.
struct Closer {
    const char* name;
    long long (*run)(int tricklePort, int rdbPort, int goodPort);
};

void greetingUnderWay(FramePeer& peer)
{
    for (int i = 0; i < 500 && peer.accepted() < 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
}

FramePeer* g_trickler = nullptr;

long long viaDestructor(int tricklePort, int, int)
{
    NullCast cast;
    Clock::time_point t0;
    {
        qndb::CRdb rdb;
        EXPECT_EQ(1, rdb.connectEvent(kHost, tricklePort, &cast));
        greetingUnderWay(*g_trickler);
        t0 = Clock::now();
    }
    return msSince(t0);
}

long long viaRdbClose(int tricklePort, int rdbPort, int)
{
    const int h = rdbConnect(kHost, rdbPort);
    EXPECT_GT(h, 0);
    EXPECT_EQ(1, evtConnect(h, tricklePort));
    greetingUnderWay(*g_trickler);
    const Clock::time_point t0 = Clock::now();
    rdbClose(h);
    const long long ms = msSince(t0);
    // Let the request server see its client go before it is itself shut down.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return ms;
}

long long viaRestart(int tricklePort, int, int goodPort)
{
    NullCast cast;
    qndb::CRdb rdb;
    EXPECT_EQ(1, rdb.connectEvent(kHost, tricklePort, &cast));
    greetingUnderWay(*g_trickler);
    const Clock::time_point t0 = Clock::now();
    EXPECT_EQ(1, rdb.connectEvent(kHost, goodPort, &cast));
    return msSince(t0);
}

const Closer kClosers[] = {
    {"CRdbDestructor", viaDestructor},
    {"RdbClose", viaRdbClose},
    {"ConnectEventRestart", viaRestart},
};

struct StalledCase {
    Trickle trickle;
    Closer closer;
};

void PrintTo(const StalledCase& c, std::ostream* os) { *os << c.trickle.name << "/" << c.closer.name; }

class TrickledGreeting : public testing::TestWithParam<StalledCase> {
protected:
    static void SetUpTestSuite() { qndb::testhooks::setEvtRetryPauseMs(50); }
    static void TearDownTestSuite() { qndb::testhooks::setEvtRetryPauseMs(0); }
};

TEST_P(TrickledGreeting, CloseReturnsWithinTheBound)
{
    const StalledCase c = GetParam();
    qndbtest::FakeRdbServer rdb;
    qndbtest::EvtServer good;
    ASSERT_TRUE(good.ok());
    // Frames of an ignored command keep the receives of a loop that reached
    // this server short, so that its end need not wait out a receive.
    good.setTicker(qndbtest::makeFrame(66, ""), 20);
    FramePeer trickler;
    ASSERT_TRUE(trickler.ok());
    const Trickle t = c.trickle;
    trickler.serve([t](PeerConn& conn, int) {
        if (!t.head.empty() && !conn.send(t.head))
            return;
        if (conn.trickle(t.rest, t.everyMs))
            conn.waitClosed(30000);
    });
    g_trickler = &trickler;
    const long long ms = c.closer.run(trickler.port(), rdb.port(), good.port());
    g_trickler = nullptr;
    EXPECT_LT(ms, kBoundMs) << c.trickle.name << " held " << c.closer.name;
    if (c.closer.run == viaRestart) {
        EXPECT_TRUE(good.waitAccepted(1)) << "the restarted loop reaches the new server";
    }
}

std::vector<StalledCase> allCases()
{
    std::vector<StalledCase> v;
    for (const Trickle& t : {largeAnnounced(), smallTrickled()})
        for (const Closer& c : kClosers)
            v.push_back({t, c});
    return v;
}

INSTANTIATE_TEST_SUITE_P(Servers, TrickledGreeting, testing::ValuesIn(allCases()),
                         [](const testing::TestParamInfo<StalledCase>& i) {
                             return std::string(i.param.trickle.name) + "_" + i.param.closer.name;
                         });

}  // namespace
