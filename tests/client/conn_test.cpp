// The Ice connection of the database client: connect, close, the validity
// window, the suspect state and concurrent use.
#include <gtest/gtest.h>

#include <QDateTime>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

#include "fakeRdb.h"
#include "irdb.h"
#include "rdb.h"
#include "waitUntil.h"

using qndb::CQnrdb;
using qndb::CRdb;
using qndbtest::FakeRdbServer;
using qndbtest::waitUntil;

namespace {

const char* kHost = "127.0.0.1";

const auto kBound = std::chrono::milliseconds(qndbtest::kWaitMs);

struct ClockOffset {
    explicit ClockOffset(int s) { qndb::testhooks::setClockOffset(s); }
    ~ClockOffset() { qndb::testhooks::setClockOffset(0); }
};

}  // namespace

TEST(Qnrdb, CallBeforeConnectFailsAndStampsTheAttempt)
{
    CQnrdb c;
    EXPECT_EQ(c.getLastTime(), 0u);
    EXPECT_EQ(c.systemTime(), -1);
    EXPECT_NE(c.getLastTime(), 0u);
    EXPECT_FALSE(c.isConnected());
    EXPECT_FALSE(c.isConnValid());
    EXPECT_FALSE(c.getCommunicator());
}

TEST(Qnrdb, ConnectCallsAndPassesTheServersResult)
{
    FakeRdbServer srv;
    srv.state().answer("systemTime", 1765000000);
    srv.state().answer("systemState", 42);
    srv.state().answer("sendMsg", 3);
    CRdb rdb;
    ASSERT_EQ(rdb.connect(kHost, srv.port()), 1);
    EXPECT_TRUE(rdb.isConnected());
    EXPECT_TRUE(rdb.isConnValid());
    EXPECT_EQ(rdb.systemTime(), 1765000000);
    EXPECT_EQ(rdb.systemState(), 42);
    EXPECT_EQ(rdb.sendMsg("hello plant"), 3);
    EXPECT_EQ(std::get<0>(srv.state().last<std::string>("sendMsg")), "hello plant");
    // A result other than 1 is the server's and leaves the connection alone.
    EXPECT_TRUE(rdb.isConnected());
}

TEST(Qnrdb, ValidityWindowIs3600Seconds)
{
    FakeRdbServer srv;
    CQnrdb c;
    ASSERT_EQ(c.connect(kHost, srv.port()), 1);
    const struct {
        int offset;
        bool valid;
    } cases[] = {{0, true}, {3600, true}, {3601, false}, {-5, true}};
    for (const auto& k : cases) {
        // The offset counts from the second the connect stamped, on the
        // library's clock; a check that the turn of a second overtook is made
        // again.
        bool valid = !k.valid;
        for (int tries = 0; tries < 5; ++tries) {
            const int64_t second = QDateTime::currentSecsSinceEpoch();
            ClockOffset off(k.offset - static_cast<int>(second - c.getLastTime()));
            valid = c.isConnValid();
            if (QDateTime::currentSecsSinceEpoch() == second) {
                break;
            }
        }
        EXPECT_EQ(valid, k.valid) << "offset " << k.offset;
    }
    // A call answered 3601 s later renews the window.
    {
        ClockOffset off(3601);
        EXPECT_EQ(c.systemState(), 1);
        EXPECT_TRUE(c.isConnValid());
    }
}

TEST(Qnrdb, OneFailedCallLeavesTheConnectionSuspect)
{
    FakeRdbServer srv;
    CQnrdb c;
    ASSERT_EQ(c.connect(kHost, srv.port()), 1);
    srv.state().raise("systemTime");
    EXPECT_EQ(c.systemTime(), -1);
    EXPECT_FALSE(c.isConnected());
    EXPECT_FALSE(c.isConnValid());
    srv.state().raise("systemTime", false);
    srv.state().answer("systemTime", 77);
    // The proxy is kept: calls succeed again, but only connect sets the flag.
    EXPECT_EQ(c.systemTime(), 77);
    EXPECT_FALSE(c.isConnected());
    ASSERT_EQ(c.connect(kHost, srv.port()), 1);
    EXPECT_TRUE(c.isConnected());
    EXPECT_TRUE(c.isConnValid());
}

TEST(Qnrdb, ReconnectToASecondHostKeepsTheFirstAddress)
{
    FakeRdbServer a, b;
    a.state().answer("systemTime", 1);
    b.state().answer("systemTime", 2);
    CQnrdb c;
    ASSERT_EQ(c.connect(kHost, a.port()), 1);
    Ice::CommunicatorPtr comm = c.getCommunicator();
    ASSERT_EQ(c.connect(kHost, b.port()), 1);
    EXPECT_EQ(c.systemTime(), 2);
    EXPECT_EQ(c.getPort(), a.port());
    EXPECT_EQ(c.getHost(), kHost);
    EXPECT_EQ(c.getCommunicator(), comm);
}

TEST(Qnrdb, FailedReconnectDropsTheProxyAndTheNextConnectReusesTheCommunicator)
{
    FakeRdbServer a, b;
    CQnrdb c;
    ASSERT_EQ(c.connect(kHost, a.port()), 1);
    Ice::CommunicatorPtr comm = c.getCommunicator();
    const int refused = qndbtest::closedPort();
    EXPECT_EQ(c.connect(kHost, refused), -1);
    EXPECT_FALSE(c.getProxy());
    EXPECT_FALSE(c.isConnected());
    EXPECT_EQ(c.systemTime(), -1);
    // No proxy: the next connect stores its address and runs init again on
    // the communicator it finds.
    ASSERT_EQ(c.connect(kHost, b.port()), 1);
    EXPECT_EQ(c.getPort(), b.port());
    EXPECT_EQ(c.getCommunicator(), comm);
}

TEST(Qnrdb, ConnectionRefusedOnFirstConnect)
{
    CRdb rdb;
    EXPECT_EQ(rdb.connect(kHost, qndbtest::closedPort()), -1);
    EXPECT_FALSE(rdb.isConnected());
    EXPECT_EQ(rdb.systemTime(), -1);
}

TEST(Qnrdb, CloseClearsEverythingAndTheNextConnectCreatesANewCommunicator)
{
    FakeRdbServer srv;
    CQnrdb c;
    c.close();  // never connected: nothing to clear
    ASSERT_EQ(c.connect(kHost, srv.port()), 1);
    Ice::CommunicatorPtr first = c.getCommunicator();
    c.close();
    c.close();
    EXPECT_FALSE(c.getCommunicator());
    EXPECT_FALSE(c.getProxy());
    EXPECT_EQ(c.getHost(), "");
    EXPECT_EQ(c.getPort(), 0);
    EXPECT_EQ(c.getLastTime(), 0u);
    EXPECT_FALSE(c.isConnected());
    EXPECT_EQ(c.systemTime(), -1);

    ASSERT_EQ(c.connect(kHost, srv.port()), 1);
    Ice::CommunicatorPtr second = c.getCommunicator();
    ASSERT_TRUE(second);
    EXPECT_NE(second, first);
    Ice::PropertyDict props = second->getProperties()->getPropertiesForPrefix("");
    Ice::PropertyDict expected = {
        {"Ice.Override.Timeout", "15000"},
        {"Ice.Override.ConnectTimeout", "12000"},
        {"Ice.MessageSizeMax", "1024000000"},
        {"Ice.ThreadPool.Client.Size", "2"},
        {"Ice.ThreadPool.Client.SizeMax", "64"},
    };
    EXPECT_EQ(props, expected);
}

TEST(Qnrdb, ObjectThatIsNotAnIRdbConnectsEmptyHanded)
{
    FakeRdbServer fep(FakeRdbServer::Fep);
    CRdb rdb;
    EXPECT_EQ(rdb.connect(kHost, fep.port()), 1);
    EXPECT_TRUE(rdb.isConnected());
    EXPECT_EQ(rdb.systemTime(), -1);
    EXPECT_FALSE(rdb.isConnected());
    EXPECT_EQ(fep.state().totalCalls(), 0u);
}

TEST(Qnrdb, ACallIsBoundedByTheInvocationTimeout)
{
    FakeRdbServer srv;
    srv.state().hold("systemTime");  // answered only after the call gave up
    CQnrdb c;
    // Shortened for the call under test only: the connect keeps its own
    // bound, which a slow machine may need.
    ASSERT_EQ(c.connect(kHost, srv.port()), 1);
    ASSERT_EQ(qndb::testhooks::setProxyCallTimeoutMs(c, 400), 1);
    EXPECT_EQ(c.getProxy()->ice_getInvocationTimeout(), 400);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(c.systemTime(), -1);
    auto waited = std::chrono::steady_clock::now() - t0;
    srv.state().release("systemTime");
    // Far beyond the time-out, and well below the server's own bound.
    EXPECT_LT(waited, kBound);
    EXPECT_FALSE(c.isConnected());
}

TEST(Qnrdb, DefaultCallTimeoutIs15Seconds)
{
    EXPECT_EQ(CQnrdb::kCallTimeoutMs, 15000);
    EXPECT_EQ(qndb::testhooks::callTimeoutMs(), 15000);
    FakeRdbServer srv;
    CQnrdb c;
    ASSERT_EQ(c.connect(kHost, srv.port()), 1);
    ASSERT_TRUE(c.getProxy());
    EXPECT_EQ(c.getProxy()->ice_getInvocationTimeout(), 15000);
}

TEST(Rdb, NeverConnectedObject)
{
    CRdb rdb;
    EXPECT_FALSE(rdb.isConnected());
    EXPECT_FALSE(rdb.isConnValid());
    EXPECT_EQ(rdb.systemTime(), -1);
    EXPECT_EQ(rdb.systemState(), -1);
    EXPECT_EQ(rdb.sendMsg("x"), -1);
}

TEST(Rdb, CloseThenConnectToAnotherServer)
{
    FakeRdbServer a, b;
    b.state().answer("systemTime", 5);
    CRdb rdb;
    ASSERT_EQ(rdb.connect(kHost, a.port()), 1);
    rdb.close();
    EXPECT_FALSE(rdb.isConnected());
    ASSERT_EQ(rdb.connect(kHost, b.port()), 1);
    EXPECT_EQ(rdb.systemTime(), 5);
}

// close() lets a call already running on the old communicator finish before
// it destroys that communicator: the call gets the server's answer, and no
// invocation is left waiting on a destroyed communicator. The server holds
// the reply until the test lets it go, so close() cannot return before that.
TEST(Rdb, CloseWaitsForACallInFlight)
{
    FakeRdbServer srv;
    srv.state().answer("systemTime", 4242);
    srv.state().hold("systemTime");
    CRdb rdb;
    ASSERT_EQ(rdb.connect(kHost, srv.port()), 1);
    std::promise<int> result;
    std::future<int> call = result.get_future();
    std::thread caller([&] { result.set_value(rdb.systemTime()); });
    if (!waitUntil([&] { return srv.state().callCount("systemTime") > 0; })) {
        srv.state().release("systemTime");
        caller.join();
        FAIL() << "the call never reached the server";
    }
    std::atomic<bool> released(false);
    std::promise<bool> closeResult;
    std::future<bool> closed = closeResult.get_future();
    std::thread closer([&] {
        rdb.close();
        closeResult.set_value(released.load());  // was the reply let go?
    });
    // Gives close() time to reach its wait; no verdict depends on how long.
    closed.wait_for(std::chrono::milliseconds(200));
    released.store(true);
    srv.state().release("systemTime");
    const bool bothEnded = closed.wait_for(kBound) == std::future_status::ready &&
                           call.wait_for(kBound) == std::future_status::ready;
    if (!bothEnded) {
        ADD_FAILURE() << "close or the call in flight hangs";
        std::fflush(nullptr);
        std::_Exit(1);  // a thread is stuck: no orderly end possible
    }
    caller.join();
    closer.join();
    EXPECT_TRUE(closed.get()) << "close returned before the call had its answer";
    EXPECT_EQ(call.get(), 4242);
    EXPECT_EQ(rdb.systemTime(), -1);  // nothing to call after close
}

TEST(Rdb, ConcurrentCallsWhileAnotherThreadClosesAndConnects)
{
    FakeRdbServer srv;
    srv.state().answer("systemTime", 1);
    CRdb rdb;
    ASSERT_EQ(rdb.connect(kHost, srv.port()), 1);
    std::atomic<bool> stop(false);
    std::atomic<int> bad(0), ok(0);
    std::vector<std::thread> callers;
    for (int i = 0; i < 4; ++i) {
        callers.emplace_back([&] {
            while (!stop.load()) {
                int r = rdb.systemTime();
                if (r == 1) {
                    ++ok;
                } else if (r != -1) {
                    ++bad;
                }
            }
        });
    }
    // At least 20 rounds, and on until some call got through.
    const auto end = std::chrono::steady_clock::now() + kBound;
    for (int i = 0; i < 20 || (ok.load() == 0 && std::chrono::steady_clock::now() < end); ++i) {
        rdb.close();
        EXPECT_EQ(rdb.connect(kHost, srv.port()), 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    stop.store(true);
    for (auto& t : callers) {
        t.join();
    }
    EXPECT_EQ(bad.load(), 0);
    EXPECT_GT(ok.load(), 0);
}
