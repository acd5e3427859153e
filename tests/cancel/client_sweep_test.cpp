// Each call shape of CRdb, the event loops and the thread class, cancelled
// at every cancellation point that they reach inside the libraries, Ice's
// included (see sweep.h); and a thread cancelled while Ice waits for a slow
// reply.
#include <gtest/gtest.h>

#include <pthread.h>

#include <QByteArray>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "byte2Rdb.h"
#include "connector.h"
#include "evtServer.h"
#include "evtThread.h"
#include "fakeRdb.h"
#include "iceRecords.h"
#include "nullCast.h"
#include "qnThread.h"
#include "rdb.h"
#include "rdbC.h"
#include "sweep.h"
#include "threadEnd.h"
#include "waitUntil.h"

namespace {

using qndbtest::waitUntil;
using sweep::Row;

std::string floatPush()
{
    std::vector<qndb::FloatRealData> v(2);
    v[0].id = 5;
    v[1].id = 6;
    QByteArray a;
    qndb::CByte2Rdb::floatRealDatas2Byte(v, a);
    return qndbtest::makeFrame(65, std::string(a.constData(), static_cast<size_t>(a.size())));
}

// Counts the float pushes it receives.
class Counting : public qndbtest::NullCast {
public:
    std::atomic<int> pushes{0};
    void procFloatRealDatas(const std::vector<qndb::FloatRealData>&) override { ++pushes; }
};

class ClientSweep : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(rdb.connect("127.0.0.1", srv.port()), 1); }
    qndbtest::FakeState& st() { return srv.state(); }

    qndbtest::FakeRdbServer srv;
    qndb::CRdb rdb;
};

// A call that succeeds again, for the rows whose calls answer 1.
std::function<bool()> answersOne(const std::function<int()>& call)
{
    return [call] { return call() == 1; };
}

TEST_F(ClientSweep, CallShapes)
{
    using namespace qndb;
    st().answer("readFloatHisData", 1,
                iqndb::FloatDatas{qndbtest::iceFloatSample(1700000000, 0, 1.0f),
                                  qndbtest::iceFloatSample(1700000010, 0, 2.0f)});
    st().answer("readBlobSecData", 1, qndbtest::iceZipWave(64));
    st().answer("readBoolHisDatas", 1, iqndb::BoolTableDatas(1, iqndb::BoolTableData()));
    const std::vector<int32_t> ids = {5, 6};
    const std::vector<int32_t> globalIds = {5, static_cast<int32_t>(CRdb::id2Global(2, 6)),
                                           static_cast<int32_t>(CRdb::id2Global(3, 7))};
    HisQuery hq;
    hq.id = 5;
    hq.beginTm = 1700000000;
    hq.endTm = 1700000010;
    hq.interval = 2500;
    hq.mode = 6;
    SecQuery sq;
    sq.ids = ids;
    OneSecQuery oq;
    oq.id = 5;
    std::vector<FloatRealData> floats(2);
    std::vector<FloatPoint> points(1);
    std::vector<EventInfo> events(1);

    const std::vector<std::pair<const char*, std::function<int()>>> calls = {
        {"connect", [&] { return rdb.connect("127.0.0.1", srv.port()); }},
        {"systemTime", [&] { return rdb.systemTime() > 0 ? 1 : rdb.systemTime(); }},
        {"sendMsg", [&] { return rdb.sendMsg("shift change"); }},
        {"readFloatRealDatasById", [&] {
             std::vector<FloatRealData> out;
             return rdb.readFloatRealDatasById(ids, out);
         }},
        {"readPointRealDatas", [&] {
             std::vector<PointRealData> out;
             return rdb.readPointRealDatas(globalIds, out);
         }},
        {"writeFloatRealDatasById", [&] {
             std::vector<uint8_t> results;
             return rdb.writeFloatRealDatasById(floats, results);
         }},
        {"writeCtrlDataById", [&] { return rdb.writeCtrlDataById(1, 0, 0, PointRealData()); }},
        {"getPointIdAll", [&] {
             std::vector<int32_t> out;
             return rdb.getPointIdAll(0, 0, out);
         }},
        {"getFloatPointsById", [&] {
             std::vector<FloatPoint> out;
             return rdb.getFloatPointsById(ids, out);
         }},
        {"appendFloatPoints", [&] {
             std::vector<int32_t> out;
             return rdb.appendFloatPoints(points, out);
         }},
        {"readFloatHisData, resampled", [&] {
             std::vector<FloatData> out;
             FloatStatData stat;
             return rdb.readFloatHisData(hq, out, stat);
         }},
        {"readBoolHisDatas", [&] {
             std::vector<BoolTableData> out;
             return rdb.readBoolHisDatas({hq}, out);
         }},
        {"readFloatSecDatas", [&] {
             std::vector<FloatRealData> out;
             return rdb.readFloatSecDatas(sq, out);
         }},
        {"readPointSecData", [&] {
             std::vector<PointRealData> out;
             return rdb.readPointSecData(sq, out);
         }},
        {"readBlobSecData", [&] {
             BlobRealData out;
             return rdb.readBlobSecData(oq, out);
         }},
        {"readWave", [&] {
             BlobWaveData out;
             return rdb.readWave(oq, out);
         }},
        {"getRealEvents", [&] {
             std::vector<EventInfo> out;
             return rdb.getRealEvents(out);
         }},
        {"updateEvents", [&] {
             std::vector<uint8_t> results;
             return rdb.updateEvents(events, results);
         }},
        {"getTriggerAll", [&] {
             std::vector<Trigger> out;
             return rdb.getTriggerAll(out);
         }},
        {"getProgIfAll", [&] {
             std::vector<ProgIf> out;
             return rdb.getProgIfAll(out);
         }},
        {"progIfExecute", [&] {
             int32_t a = 0, b = 0;
             std::string text;
             return rdb.progIfExecute(8, a, b, text);
         }},
        {"getUserAll", [&] {
             std::vector<User> out;
             return rdb.getUserAll(out);
         }},
        {"login", [&] { return rdb.login("operator", "secret"); }},
    };
    std::vector<Row> rows;
    for (const auto& c : calls) {
        const std::function<int()> call = c.second;
        rows.push_back(Row{c.first, nullptr, [call] { call(); }, nullptr, answersOne(call)});
    }
    // Ice opens a connection on the calling thread: the first connect of an
    // object, a connect and a call after the server restarted (the old
    // connection is gone), and a connect that is refused. The later call
    // gets an answer of its own.
    const auto ownTime = [&] {
        const int n = st().answerOnceFresh("systemTime");
        return rdb.systemTime() == n;
    };
    std::unique_ptr<CRdb> fresh;
    const int refused = qndbtest::closedPort();
    rows.push_back(Row{"connect, first of an object", [&] { fresh.reset(new CRdb); },
                       [&] { fresh->connect("127.0.0.1", srv.port()); }, [&] { fresh.reset(); },
                       [&] {
                           CRdb other;
                           return other.connect("127.0.0.1", srv.port()) == 1;
                       }});
    rows.push_back(Row{"connect, server restarted", [&] { srv.restart(); },
                       [&] { rdb.connect("127.0.0.1", srv.port()); }, nullptr, ownTime});
    rows.push_back(Row{"connect, refused", nullptr, [&] { rdb.connect("127.0.0.1", refused); }, nullptr, [&] {
                           return rdb.connect("127.0.0.1", srv.port()) == 1 && ownTime();
                       }});
    rows.push_back(Row{"systemTime, server restarted", [&] { srv.restart(); }, [&] { rdb.systemTime(); }, nullptr,
                       ownTime});
    // close, and the destructor of an object whose event loop runs.
    const auto connects = answersOne([&] { return rdb.connect("127.0.0.1", srv.port()); });
    rows.push_back(Row{"close", nullptr, [&] { rdb.close(); }, nullptr, connects});
    qndbtest::EvtServer evt;
    evt.setTicker(qndbtest::makeFrame(66, ""), 5);
    qndbtest::NullCast cast;
    CRdb* doomed = nullptr;
    const auto listening = [&](CRdb& r) {
        const int before = evt.accepted();
        return r.connectEvent("127.0.0.1", evt.port(), &cast) == 1 && evt.waitAccepted(before + 1);
    };
    rows.push_back(Row{"destructor, event loop running",
                       [&] {
                           doomed = new CRdb;
                           doomed->connect("127.0.0.1", srv.port());
                           listening(*doomed);
                       },
                       [&] { delete doomed; },
                       [&] {
                           doomed = nullptr;
                           evt.closeConn();  // the server's side of the loop's connection
                       },
                       [&] {
                           CRdb other;
                           const bool ok = other.connect("127.0.0.1", srv.port()) == 1 && listening(other);
                           other.closeEvent();
                           other.waitEvent();
                           evt.closeConn();
                           return ok;
                       }});
    sweep::sweepCalls(rows);
}

TEST_F(ClientSweep, EventConnectionCalls)
{
    qndbtest::EvtServer evt;
    evt.setTicker(qndbtest::makeFrame(66, ""), 5);
    qndbtest::NullCast cast;
    // The loop (re)starts and connects: the server accepts once more.
    const auto listening = [&] {
        const int before = evt.accepted();
        return rdb.connectEvent("127.0.0.1", evt.port(), &cast) == 1 && evt.waitAccepted(before + 1);
    };
    ASSERT_TRUE(listening());
    const std::vector<Row> rows = {
        {"connectEvent, loop running", nullptr, [&] { rdb.connectEvent("127.0.0.1", evt.port(), &cast); }, nullptr,
         listening},
        {"closeEvent and waitEvent", nullptr,
         [&] {
             rdb.closeEvent();
             rdb.waitEvent();
         },
         nullptr, listening},
        {"subscribe", nullptr, [&] { rdb.subscribe(4, {5, 6}); }, nullptr, [&] { return rdb.subscribe(4) == 1; }},
    };
    sweep::sweepCalls(rows);
    rdb.closeEvent();
    rdb.waitEvent();
}

// The loops that the thread class starts, armed from their start: a loop
// that connects, subscribes and receives pushes, one whose server refuses
// it, a C handle's loop that hands pushes to a C callback, and a plain
// thread of the thread class.
std::atomic<int> g_cPushes{0};
void onPoints(stPointRealData*, int) { ++g_cPushes; }

TEST(ClientSweepThreads, StartedThreads)
{
    // The loops need no request connection (and a request connection left
    // idle would be closed by Ice after a minute, changing the descriptors).
    qndbtest::FakeRdbServer srv;
    qndb::CRdb rdb;
    qndbtest::EvtServer evt;
    evt.setTicker(floatPush(), 5);
    Counting counting;
    // Runs a loop until it has delivered two pushes more, or met its k-th
    // point, and ends it (the server's side too).
    const auto loopRuns = [&] {
        const int before = counting.pushes.load();
        const bool started = rdb.connectEvent("127.0.0.1", evt.port(), &counting) == 1 && rdb.subscribe(4) == 1;
        const bool pushed =
            waitUntil([&] { return counting.pushes.load() >= before + 2 || sweep::pointFired(); });
        rdb.closeEvent();
        rdb.waitEvent();
        evt.closeConn();
        return started && pushed && counting.pushes.load() >= before + 2;
    };

    qndbtest::EvtServer refusing;
    refusing.setTicker(qndbtest::makeFrame(66, ""), 5);
    refusing.stopListening();
    qndb::testhooks::setEvtRetryPauseMs(5);
    qndbtest::NullCast cast;
    // A loop whose connects are refused: a few turns.
    const auto refusedTurns = [&] {
        rdb.connectEvent("127.0.0.1", refusing.port(), &cast);
        waitUntil([&] { return sweep::pointsMet() >= 8 || sweep::pointFired(); });
        rdb.closeEvent();
        rdb.waitEvent();
    };
    // Such a loop goes on trying: it connects once the server listens.
    const auto connectsOnceListening = [&] {
        const int before = refusing.accepted();
        bool ok = rdb.connectEvent("127.0.0.1", refusing.port(), &cast) == 1 && refusing.listenAgain() &&
                  refusing.waitAccepted(before + 1);
        rdb.closeEvent();
        rdb.waitEvent();
        refusing.closeConn();
        refusing.stopListening();
        return ok;
    };

    const auto handleLoopRuns = [&] {
        const int before = g_cPushes.load();
        const int alive = qndb::testhooks::connectionsAlive();
        const int handle = rdbConnect("127.0.0.1", srv.port());
        const bool started = handle > 0 && evtConnect(handle, evt.port()) == 1 &&
                             subscribePointRealData(handle, onPoints) == 1;
        const bool pushed = waitUntil([&] { return g_cPushes.load() >= before + 2 || sweep::pointFired(); });
        rdbClose(handle);
        waitUntil([&] { return qndb::testhooks::connectionsAlive() == alive; });
        evt.closeConn();
        return started && pushed && g_cPushes.load() >= before + 2;
    };

    // A thread of the thread class that pauses and waits for a lock held by
    // a reader.
    struct Worker : qndb::CThread {
        qndb::CReadWriteLock lock;
        std::atomic<int> done{0};
        void run() override
        {
            qndb::sleep(1);
            lock.lockForWrite();
            lock.unlockForWrite();
            qndb::usleep(100);
            ++done;
        }
    } worker;
    const auto workerRuns = [&] {
        const int before = worker.done.load();
        worker.lock.lockForRead();
        const bool started = worker.start();
        // Until the thread waits for the lock (its second point), or has met
        // its k-th.
        waitUntil([&] { return sweep::pointsMet() >= 2 || sweep::pointFired(); });
        worker.lock.unlockForRead();
        return started && waitUntil([&] { return !worker.isRunning(); }) && worker.done.load() == before + 1;
    };

    const std::vector<Row> rows = {
        {"event loop", nullptr, [&] { loopRuns(); }, nullptr, loopRuns},
        {"event loop, connects refused", nullptr, refusedTurns, nullptr, connectsOnceListening},
        {"event loop of a handle, C callback", nullptr, [&] { handleLoopRuns(); }, nullptr, handleLoopRuns},
        {"thread class", nullptr, [&] { workerRuns(); }, nullptr, [&] {
             // Unarmed: the thread may meet the lock before or after it is let go.
             worker.lock.lockForRead();
             const bool started = worker.start();
             worker.lock.unlockForRead();
             return started && waitUntil([&] { return !worker.isRunning(); });
         }},
    };
    sweep::sweepStartedThreads(rows);
    qndb::testhooks::setEvtRetryPauseMs(0);
}

// What a call cancelled while Ice waits for its reply did: the result it
// returned before its thread ended (-99 when the thread went on past its
// next cancellation point), and whether the thread ended by its cancellation.
struct CancelledCall {
    int result = 0;
    bool cancelled = false;
};

// Runs `call` on a new thread and cancels that thread once the server has
// the call of `op`, whose reply it holds back 1.5 s.
CancelledCall cancelledWhileItsReplyIsLate(qndbtest::FakeState& st, const std::string& op,
                                          const std::function<int()>& call)
{
    struct Run {
        std::function<int()> call;
        int result = 0;
    } run{call};
    st.delay(op, 1500);
    pthread_t t;
    if (pthread_create(
            &t, nullptr,
            [](void* arg) -> void* {
                Run* r = static_cast<Run*>(arg);
                r->result = r->call();
                pthread_testcancel();
                r->result = -99;  // never: the thread ends above
                return nullptr;
            },
            &run) != 0) {
        ADD_FAILURE() << "no thread";
        return CancelledCall();
    }
    const bool waits = waitUntil([&] { return st.callCount(op) == 1; });
    st.delay(op, 0);
    pthread_cancel(t);
    void* ret = nullptr;
    if (!qndbtest::joinWithinBound(t, &ret)) {
        std::fprintf(stderr, "the cancelled thread does not end\n");
        std::abort();
    }
    EXPECT_TRUE(waits) << op << " never reached the server";
    return CancelledCall{run.result, ret == PTHREAD_CANCELED};
}

// A thread cancelled while Ice waits for the reply of its call: rdbSystemTime
// waiting for a reply that comes 1.5 s late. The call runs on to its reply
// (Ice is not unwound in the middle of its work), then the thread ends at its
// next cancellation point; the handle keeps working and, once closed, leaves
// nothing behind.
TEST(IceWait, AThreadCancelledWhileACallWaitsForItsReplyEndsOnceTheCallReturned)
{
    qndbtest::FakeRdbServer srv;
    const int fds = sweep::openDescriptors();
    const int alive = qndb::testhooks::connectionsAlive();
    const int h = rdbConnect("127.0.0.1", srv.port());
    ASSERT_GT(h, 0);
    srv.state().answer("systemTime", 4242);
    const CancelledCall call =
        cancelledWhileItsReplyIsLate(srv.state(), "systemTime", [h] { return rdbSystemTime(h); });
    EXPECT_TRUE(call.cancelled);
    EXPECT_EQ(4242, call.result) << "the call returned its own reply before the thread ended";
    EXPECT_EQ(1u, srv.state().servedCount("systemTime"));
    srv.state().answer("systemTime", 4343);
    EXPECT_EQ(4343, rdbSystemTime(h));
    rdbClose(h);
    EXPECT_TRUE(waitUntil([&] { return qndb::testhooks::connectionsAlive() == alive; }));
    EXPECT_TRUE(waitUntil([&] { return sweep::openDescriptors() == fds; }))
        << sweep::openDescriptors() << " descriptors open, " << fds << " before";
}

// A member that makes several remote calls (one per point kind here) and
// whose thread is cancelled while its first call waits makes the others too,
// and the thread ends once the member has returned.
TEST(IceWait, AMemberCancelledInItsFirstRemoteCallMakesTheOthersBeforeItsThreadEnds)
{
    qndbtest::FakeRdbServer srv;
    qndb::CRdb rdb;
    ASSERT_EQ(rdb.connect("127.0.0.1", srv.port()), 1);
    srv.state().answer("readFloatRealDatasById", 1, iqndb::FloatRealDatas{qndbtest::iceFloat(5, 1.5f)});
    srv.state().answer("readBoolRealDatasById", 1, iqndb::BoolRealDatas{qndbtest::iceBool(3, 1)});
    srv.state().answer("readIntRealDatasById", 1, iqndb::IntRealDatas{qndbtest::iceInt(7, -70)});
    std::vector<qndb::PointRealData> out;
    const CancelledCall call = cancelledWhileItsReplyIsLate(
        srv.state(), "readFloatRealDatasById", [&] { return rdb.readPointRealDatas({5, 200000003, 300000007}, out); });
    EXPECT_TRUE(call.cancelled);
    EXPECT_EQ(1, call.result) << "the member returned before the thread ended";
    EXPECT_EQ(1u, srv.state().servedCount("readBoolRealDatasById"));
    EXPECT_EQ(1u, srv.state().servedCount("readIntRealDatasById"));
    ASSERT_EQ(3u, out.size());
    EXPECT_EQ(-70, out[2].intVal);
}

}  // namespace
