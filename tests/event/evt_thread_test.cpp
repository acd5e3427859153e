// The event thread and the event members of CRdb against the in-process
// event server, with shortened time-outs.
#include "evtFrames.h"
#include "evtServer.h"
#include "evtThread.h"
#include "rdb.h"
#include "recorder.h"
#include "waitUntil.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace qndbtest;
namespace hooks = qndb::testhooks;

namespace {

const char* kHost = "127.0.0.1";

// A gate that a callback waits at until the test opens it.
class Gate {
public:
    void open()
    {
        std::lock_guard<std::mutex> g(m_);
        open_ = true;
        cv_.notify_all();
    }
    void wait()
    {
        std::unique_lock<std::mutex> g(m_);
        cv_.wait_for(g, std::chrono::seconds(10), [&] { return open_; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool open_ = false;
};

std::string maskPayload(uint32_t mask, const std::vector<int32_t>& ids = {}, bool withIds = false)
{
    std::string s = le32(mask);
    if (withIds || !ids.empty())
        s += intsPayload(ids);
    return s;
}

// Payloads of the subscription frames (251, 252) in order.
std::vector<std::pair<int, std::string>> wishes(const EvtServer& s, int conn = -1)
{
    std::vector<std::pair<int, std::string>> out;
    for (const EvtServer::Rec& r : s.frames())
        if ((r.frame.cmd == 251 || r.frame.cmd == 252) && (conn < 0 || r.conn == conn))
            out.emplace_back(r.frame.cmd, r.frame.payload);
    return out;
}

// Records mask 1 and waits until it went out: the loop has then passed the
// greeting, and every later push reaches it.
bool subscribedOnce(qndb::CRdb& rdb, EvtServer& s)
{
    return rdb.subscribe(1) == 1 && s.waitFrameOf(251, 1);
}

class EvtThreadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(srv.ok());
        // Long enough that a quiet connection is not dropped while a test
        // runs, however busy the machine (the tests wake the loop with
        // pushes), short enough that a broken build does not hang; a failed
        // connect is retried after 50 ms.
        hooks::setEvtRecvTimeoutMs(EvtServer::kWaitMs);
        hooks::setEvtRetryPauseMs(50);
        // Frames of an ignored command keep every receive short, so a stop
        // takes effect within a few turns of about 20 ms.
        srv.setTicker(makeFrame(66, ""), 20);
    }
    void TearDown() override
    {
        hooks::setEvtRecvTimeoutMs(0);
        hooks::setEvtRetryPauseMs(0);
    }

    EvtServer srv;
};

}  // namespace

TEST_F(EvtThreadTest, WithoutAnEventThreadNothingIsRecorded)
{
    Recorder r;
    qndb::CRdb rdb;  // ends its loop before the receiver goes
    EXPECT_EQ(-1, rdb.subscribe(4));
    EXPECT_EQ(-1, rdb.subscribe(4, {1, 2}));
    EXPECT_EQ(-1, rdb.unsubscribe());
    EXPECT_EQ(1, rdb.closeEvent());
    // Nothing was recorded: a later connection sends no subscription.
    ASSERT_EQ(1, rdb.connectEvent(kHost, srv.port(), &r));
    ASSERT_TRUE(pushUntilCalled(srv, r, "hi", 1));
    EXPECT_TRUE(srv.frames().empty());
}

TEST_F(EvtThreadTest, EachWishGoesOutAsItsFrame)
{
    Recorder r;
    qndb::CRdb rdb;  // ends its loop before the receiver goes
    ASSERT_EQ(1, rdb.connectEvent(kHost, srv.port(), &r));
    ASSERT_TRUE(srv.waitAccepted(1));
    struct Case {
        const char* name;
        std::function<int()> call;
        int cmd;
        std::string payload;
    } cases[] = {
        {"mask", [&] { return rdb.subscribe(4); }, 251, maskPayload(4)},
        {"mask 0 unsubscribes", [&] { return rdb.subscribe(0); }, 252, le32(0)},
        {"mask with an empty id list", [&] { return rdb.subscribe(5, {}); }, 251, maskPayload(5)},
        {"mask with ids", [&] { return rdb.subscribe(0x80000006u, {10, -20}); }, 251,
         maskPayload(0x80000006u, {10, -20})},
        {"unsubscribe", [&] { return rdb.unsubscribe(); }, 252, le32(0)},
    };
    size_t n = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(1, k.call());
        ++n;
        ASSERT_TRUE(srv.waitFrames(n));
        const std::vector<EvtServer::Rec> got = srv.frames();
        ASSERT_EQ(n, got.size());
        EXPECT_EQ(k.cmd, got.back().frame.cmd);
        EXPECT_EQ(k.payload, got.back().frame.payload);
    }
    EXPECT_EQ(0u, r.calls());
}

// A receiver that throws ends only its own call: the event thread carries on
// with the frames after it, on the same connection.
TEST_F(EvtThreadTest, ReceiverThatThrowsEndsOnlyItsCall)
{
    Recorder r;
    r.hook = [](const std::string&, size_t index) {
        if (index == 0)
            throw std::runtime_error("the receiver failed");
    };
    qndb::CRdb rdb;  // ends its loop before the receiver goes
    ASSERT_EQ(1, rdb.connectEvent(kHost, srv.port(), &r));
    ASSERT_TRUE(pushUntilCalled(srv, r, "first", 1));
    bool second = false;
    for (int i = 0; i < 100 && !second; ++i) {
        ASSERT_TRUE(srv.push(msgFrame("second")));
        second = waitUntil(
            [&] {
                const std::vector<std::string> m = r.messagesCopy();
                return std::find(m.begin(), m.end(), "second") != m.end();
            },
            50);
    }
    EXPECT_TRUE(second);
    EXPECT_EQ(1, srv.accepted());
    EXPECT_EQ("first", r.messagesCopy().at(0));
}

namespace {

// Run in a child process (an abort would end the test program): the first
// receiver call ends the event thread with pthread_exit. Only that thread
// ends: its connection is closed, the loop counts as ended (waitEvent returns),
// connectEvent starts it again and the destructor returns. Exits 0 when all
// of that holds, else 1 with what failed.
[[noreturn]] void endThreadInReceiver(EvtServer& srv, const std::string& frame)
{
    Recorder r;
    r.hook = [](const std::string&, size_t index) {
        if (index == 0)
            pthread_exit(nullptr);
    };
    const char* fail = nullptr;
    {
        qndb::CRdb rdb;
        std::atomic<bool> waited{false};
        std::thread waiter;
        if (rdb.connectEvent(kHost, srv.port(), &r) != 1 || !subscribedOnce(rdb, srv))
            fail = "no subscription went out";
        else if (!srv.push(frame) || !r.waitCalls(1))
            fail = "the push reached no receiver";
        else if (!srv.waitClientClosed(0))
            fail = "the event connection stayed open";
        if (fail == nullptr) {
            waiter = std::thread([&] {
                rdb.waitEvent();
                waited = true;
            });
            if (!waitUntil([&] { return waited.load(); })) {
                std::fprintf(stderr, "waitEvent does not return\n");
                std::_Exit(1);
            }
            waiter.join();
            if (rdb.connectEvent(kHost, srv.port(), &r) != 1 || !srv.waitAccepted(2))
                fail = "connectEvent did not start the loop again";
            else if (!pushUntilCalled(srv, r, "again", 2))
                fail = "the loop started again delivers nothing";
        }
    }
    std::fprintf(stderr, "%s\n", fail != nullptr ? fail : "only the event thread ended");
    std::_Exit(fail != nullptr ? 1 : 0);
}

}  // namespace

// A receiver that ends its thread (pthread_exit, as a cancellation does) ends
// only the event thread, whichever kind of push it receives.
TEST_F(EvtThreadTest, ReceiverThatEndsItsThreadEndsOnlyTheEventThread)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct Case {
        const char* kind;
        std::string frame;
    } cases[] = {
        {"message", msgFrame("bye")},
        {"float values", makeFrame(65, floatList({fr(7, 7.0f)}))},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.kind);
        EXPECT_EXIT(endThreadInReceiver(srv, k.frame), testing::ExitedWithCode(0), "only the event thread ended");
    }
}

TEST_F(EvtThreadTest, TwoWishesBeforeTheNextTurnSendOneFrame)
{
    Recorder r;
    Gate gate;
    qndb::CRdb rdb;  // ends its loop before the receiver goes
    r.hook = [&](const std::string&, size_t index) {
        if (index == 0)
            gate.wait();
    };
    ASSERT_EQ(1, rdb.connectEvent(kHost, srv.port(), &r));
    ASSERT_TRUE(subscribedOnce(rdb, srv));
    ASSERT_TRUE(srv.push(msgFrame("hold")));
    ASSERT_TRUE(r.waitCalls(1));  // the loop now waits inside the callback
    EXPECT_EQ(1, rdb.subscribe(2));
    EXPECT_EQ(1, rdb.subscribe(3, {7}));
    gate.open();
    ASSERT_TRUE(srv.waitFrames(2));
    ASSERT_TRUE(srv.push(msgFrame("next")));
    ASSERT_TRUE(r.waitCalls(2));
    const std::vector<std::pair<int, std::string>> expect = {{251, maskPayload(1)}, {251, maskPayload(3, {7})}};
    EXPECT_EQ(expect, wishes(srv));
}

TEST_F(EvtThreadTest, TheSubscriptionIsSentAgainAfterEveryReconnect)
{
    enum How { Fin, Reset, Restart };
    struct Case {
        const char* name;
        How how;
    } cases[] = {{"FIN mid-push", Fin}, {"reset mid-push", Reset}, {"server restarted mid-push", Restart}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        EvtServer s;
        ASSERT_TRUE(s.ok());
        s.setTicker(makeFrame(66, ""), 20);
        Recorder r;
        {
            qndb::CRdb rdb;
            ASSERT_EQ(1, rdb.connectEvent(kHost, s.port(), &r));
            EXPECT_EQ(1, rdb.subscribe(3, {1, 2}));
            ASSERT_TRUE(s.waitFrameOf(251, 1));
            const std::string push = makeFrame(65, floatList({fr(7, 7.0f), fr(8, 8.0f)}));
            // No tick while the push is half sent: its bytes would be taken
            // as the rest of the frame, whose failed check would make the
            // client drop this connection itself, before the server does.
            s.setTicker(std::string(), 0);
            ASSERT_TRUE(s.push(push.substr(0, 25)));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));  // half received
            ASSERT_EQ(1, s.accepted());
            ASSERT_FALSE(s.clientClosed(0)) << "the half push is held, the connection kept";
            if (k.how == Fin) {
                s.closeConn();
            } else if (k.how == Reset) {
                s.resetConn();
            } else {
                s.stopListening();
                s.resetConn();
            }
            s.setTicker(makeFrame(66, ""), 20);  // ticks reach the next connection only
            if (k.how == Restart) {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));  // refused attempts
                ASSERT_TRUE(s.listenAgain());
            }
            ASSERT_TRUE(s.waitAccepted(2));
            ASSERT_TRUE(s.waitFrameOf(251, 2));
            const std::vector<std::pair<int, std::string>> expect = {{251, maskPayload(3, {1, 2})}};
            EXPECT_EQ(expect, wishes(s, 0));
            EXPECT_EQ(expect, wishes(s, 1));
            ASSERT_TRUE(s.push(push));
            ASSERT_TRUE(r.waitCalls(1));
        }
        EXPECT_EQ(std::vector<std::string>{"float"}, r.orderCopy());
        ASSERT_EQ(1u, r.floats.size());
        ASSERT_EQ(2u, r.floats[0].size());
        EXPECT_EQ(8, r.floats[0][1].id);
        EXPECT_TRUE(s.framesOf(255).empty());
    }
}

TEST_F(EvtThreadTest, AnUnsubscribeRecordedWhileDownIsNotSent)
{
    Recorder r;
    qndb::CRdb rdb;  // ends its loop before the receiver goes
    ASSERT_EQ(1, rdb.connectEvent(kHost, srv.port(), &r));
    EXPECT_EQ(1, rdb.subscribe(6));
    ASSERT_TRUE(srv.waitFrameOf(251, 1));
    srv.stopListening();
    srv.resetConn();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(1, rdb.unsubscribe());
    ASSERT_TRUE(srv.listenAgain());
    ASSERT_TRUE(srv.waitAccepted(2));
    ASSERT_TRUE(pushUntilCalled(srv, r, "up", 1));
    const std::vector<std::pair<int, std::string>> expect = {{251, maskPayload(6)}};
    EXPECT_EQ(expect, wishes(srv));
}

TEST_F(EvtThreadTest, AHostileLengthMakesTheThreadReconnect)
{
    Recorder r;
    qndb::CRdb rdb;  // ends its loop before the receiver goes
    ASSERT_EQ(1, rdb.connectEvent(kHost, srv.port(), &r));
    EXPECT_EQ(1, rdb.subscribe(2));
    ASSERT_TRUE(srv.waitFrameOf(251, 1));
    ASSERT_TRUE(srv.push(std::string("\x68\xFF\xFF\xFF\x7F\x00\x00\x00\x00\x41", 10) + std::string(64, '\x01')));
    ASSERT_TRUE(srv.waitClientClosed(0));
    ASSERT_TRUE(srv.waitFrameOf(251, 2));
    ASSERT_TRUE(srv.push(msgFrame("after")));
    ASSERT_TRUE(r.waitCalls(1));
    EXPECT_EQ(std::vector<std::string>{"after"}, r.messagesCopy());
}

TEST_F(EvtThreadTest, CloseEventReturnsAtOnceAndTheNextTurnStillDelivers)
{
    Recorder r;
    Gate gate;
    qndb::CRdb rdb;  // ends its loop before the receiver goes
    r.hook = [&](const std::string&, size_t index) {
        if (index == 0)
            gate.wait();
    };
    ASSERT_EQ(1, rdb.connectEvent(kHost, srv.port(), &r));
    ASSERT_TRUE(subscribedOnce(rdb, srv));
    ASSERT_TRUE(srv.push(msgFrame("current")));
    ASSERT_TRUE(r.waitCalls(1));
    // The loop is held inside the callback: closeEvent does not wait for it.
    EXPECT_EQ(1, rdb.closeEvent());
    ASSERT_TRUE(srv.push(msgFrame("next")));
    gate.open();
    ASSERT_TRUE(srv.waitClientClosed(0));
    const std::vector<std::string> expect = {"current", "next"};
    EXPECT_EQ(expect, r.messagesCopy());
    // The loop has ended: no reconnect.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(1, srv.accepted());
}

TEST_F(EvtThreadTest, CloseEventRightAfterConnectEventEndsTheLoopAfterItsFirstTurn)
{
    Recorder r;
    qndb::CRdb rdb;  // ends its loop before the receiver goes
    ASSERT_EQ(1, rdb.connectEvent(kHost, srv.port(), &r));
    EXPECT_EQ(1, rdb.closeEvent());
    ASSERT_TRUE(srv.waitAccepted(1));
    ASSERT_TRUE(srv.waitClientClosed(0));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(1, srv.accepted());
    // The object starts again; the recorded wish goes out on the new run.
    EXPECT_EQ(1, rdb.subscribe(12));
    ASSERT_EQ(1, rdb.connectEvent(kHost, srv.port(), &r));
    ASSERT_TRUE(srv.waitFrameOf(251, 1));
    EXPECT_EQ(1, srv.framesOf(251)[0].conn);
    EXPECT_EQ(maskPayload(12), srv.framesOf(251)[0].frame.payload);
}

TEST_F(EvtThreadTest, ConnectEventToASecondServerMovesTheSubscription)
{
    EvtServer second;
    ASSERT_TRUE(second.ok());
    second.setTicker(makeFrame(66, ""), 20);
    Recorder r;
    qndb::CRdb rdb;  // ends its loop before the receiver goes
    ASSERT_EQ(1, rdb.connectEvent(kHost, srv.port(), &r));
    EXPECT_EQ(1, rdb.subscribe(4, {40}));
    ASSERT_TRUE(srv.waitFrameOf(251, 1));
    ASSERT_EQ(1, rdb.connectEvent(kHost, second.port(), &r));
    EXPECT_TRUE(srv.waitClientClosed(0));
    ASSERT_TRUE(second.waitFrameOf(251, 1));
    EXPECT_EQ(maskPayload(4, {40}), second.framesOf(251)[0].frame.payload);
    ASSERT_TRUE(second.push(msgFrame("two")));
    ASSERT_TRUE(r.waitCalls(1));
    EXPECT_EQ(1, srv.accepted());
}

TEST_F(EvtThreadTest, DestroyingDuringAReceiveWaitsForTheLoop)
{
    Recorder r;
    Gate gate;
    std::atomic<bool> inCallback{false};
    std::atomic<int> connRc{0};
    std::unique_ptr<qndb::CRdb> rdb(new qndb::CRdb);
    qndb::CRdb* const raw = rdb.get();
    r.hook = [&](const std::string&, size_t index) {
        inCallback = true;
        if (index == 0) {
            gate.wait();
            // The destructor is waiting for this loop: a restart from here
            // is refused, not a new thread that would outlive the object.
            connRc = raw->connectEvent(kHost, srv.port(), &r);
        }
        inCallback = false;
    };
    ASSERT_EQ(1, rdb->connectEvent(kHost, srv.port(), &r));
    ASSERT_TRUE(subscribedOnce(*rdb, srv));
    ASSERT_TRUE(srv.push(msgFrame("one")));
    ASSERT_TRUE(r.waitCalls(1));
    std::atomic<bool> destroyed{false};
    std::thread killer([&] {
        rdb.reset();
        destroyed = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(destroyed.load());  // held by the callback in progress
    ASSERT_TRUE(srv.push(msgFrame("two")));
    gate.open();
    killer.join();
    EXPECT_FALSE(inCallback.load());
    EXPECT_EQ(-2, connRc.load());
    EXPECT_EQ(1, srv.accepted());
    // The turn after the stop still delivered; nothing comes afterwards.
    const size_t calls = r.calls();
    EXPECT_EQ(2u, calls);
    EXPECT_TRUE(srv.waitClientClosed(0));
    srv.push(msgFrame("late"));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(calls, r.calls());
}

TEST_F(EvtThreadTest, ACallbackMaySubscribeButNotReconnect)
{
    Recorder r;
    std::atomic<int> subRc{0};
    std::atomic<int> connRc{0};
    qndb::CRdb rdb;  // ends its loop before the receiver goes
    r.hook = [&](const std::string&, size_t index) {
        if (index == 0) {
            subRc = rdb.subscribe(9, {90});
            connRc = rdb.connectEvent(kHost, srv.port(), &r);
        }
    };
    ASSERT_EQ(1, rdb.connectEvent(kHost, srv.port(), &r));
    ASSERT_TRUE(subscribedOnce(rdb, srv));
    ASSERT_TRUE(srv.push(msgFrame("go")));
    ASSERT_TRUE(srv.waitFrameOf(251, 2));
    EXPECT_EQ(1, subRc.load());
    EXPECT_EQ(-2, connRc.load());
    EXPECT_EQ(maskPayload(9, {90}), srv.framesOf(251)[1].frame.payload);
    EXPECT_EQ(1, srv.accepted());
}

TEST_F(EvtThreadTest, InitWhileTheLoopRunsIsRefused)
{
    hooks::setEvtRecvTimeoutMs(100);
    qndb::CEvtThread t;
    EXPECT_TRUE(t.isStopped());
    ASSERT_EQ(1, t.init(kHost, srv.port(), nullptr));
    EXPECT_FALSE(t.isStopped());
    EXPECT_EQ(-1, t.init(kHost, srv.port(), nullptr));
    EXPECT_FALSE(t.isStopped());  // the running loop was left alone
    t.stop();
    EXPECT_TRUE(t.isStopped());
    ASSERT_TRUE(waitUntil([&] { return !t.isRunning(); }));
    ASSERT_EQ(1, t.init(kHost, srv.port(), nullptr));
    t.stop();
    ASSERT_TRUE(waitUntil([&] { return !t.isRunning(); }));
}

TEST_F(EvtThreadTest, ConcurrentConnectAndSubscribeFromSeveralThreads)
{
    hooks::setEvtRecvTimeoutMs(100);
    Recorder r;
    qndb::CRdb rdb;  // ends its loop before the receiver goes
    std::atomic<bool> pushing{true};
    std::thread pusher([&] {
        while (pushing) {
            srv.push(msgFrame("tick"));
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    std::atomic<int> bad{0};
    std::vector<std::thread> callers;
    for (int i = 0; i < 4; ++i) {
        callers.emplace_back([&, i] {
            for (int j = 0; j < 3; ++j) {
                if (rdb.connectEvent(kHost, srv.port(), &r) != 1)
                    ++bad;
                for (int k = 0; k < 20; ++k) {
                    const int rc = (k % 3 == 0)   ? rdb.subscribe(static_cast<unsigned>(i + 1))
                                   : (k % 3 == 1) ? rdb.subscribe(static_cast<unsigned>(i + 1), {i, j, k})
                                                  : rdb.unsubscribe();
                    if (rc != 1)
                        ++bad;
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                if (j == 1 && rdb.closeEvent() != 1)
                    ++bad;
            }
        });
    }
    for (std::thread& t : callers)
        t.join();
    EXPECT_EQ(0, bad.load());
    ASSERT_EQ(1, rdb.connectEvent(kHost, srv.port(), &r));
    EXPECT_EQ(1, rdb.subscribe(77));
    EXPECT_TRUE(waitUntil([&] {
        const std::vector<std::pair<int, std::string>> w = wishes(srv);
        return !w.empty() && w.back() == std::make_pair(251, maskPayload(77));
    }));
    pushing = false;
    pusher.join();
    // Ticks may all have been lost to the churn (dropped with a greeting, or
    // sent to a loop told to stop or a connection closed meanwhile): the
    // surviving loop must deliver what comes now.
    EXPECT_TRUE(pushUntilCalled(srv, r, "tick", 1));
}
