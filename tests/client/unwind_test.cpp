// A thread that ends inside the library (pthread_exit, or a cancellation,
// which unwinds the same way) ends only itself: the guards that keep
// exceptions in let that unwinding pass, and no destructor lets it start
// inside it. Each case runs in a child process (see threadEnd.h).
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "countingNew.h"
#include "evtServer.h"
#include "fakeRdb.h"
#include "iceRecords.h"
#include "nullCast.h"
#include "rdb.h"
#include "rdbC.h"
#include "rdbCCall.h"
#include "rdbOps.h"
#include "threadEnd.h"

namespace {

using qndbtest::FakeRdbServer;
using qndbtest::endsOnlyItsThread;

const size_t kLarge = 1 << 20;  // the answer Ice decodes is larger
const int kMany = 200000;       // records of that answer

// Ends the calling thread; typed so that it can stand for any result.
template <class T = int>
T endThread()
{
    pthread_exit(nullptr);
}

iqndb::FloatRealDatas manyFloats()
{
    iqndb::FloatRealDatas s;
    s.reserve(kMany);
    for (int i = 0; i < kMany; ++i) {
        s.push_back(qndbtest::iceFloat(i + 1, 1));
    }
    return s;
}

qndb::SecQuery secQuery()
{
    qndb::SecQuery q;
    q.type = 0;
    q.ids = {1};
    return q;
}

class GuardUnwind : public testing::Test {
protected:
    FakeRdbServer srv;
};

struct Case {
    const char* name;
    // Run in the child before the thread starts; gives the call the thread
    // makes.
    std::function<std::function<void()>(FakeRdbServer&)> prepare;
};

// A call that ignores the server.
std::function<std::function<void()>(FakeRdbServer&)> alone(std::function<void()> call)
{
    return [call](FakeRdbServer&) { return call; };
}

// A connected CRdb, kept alive by the call.
std::shared_ptr<qndb::CRdb> connected(FakeRdbServer& srv)
{
    std::shared_ptr<qndb::CRdb> rdb = std::make_shared<qndb::CRdb>();
    if (rdb->connect("127.0.0.1", srv.port()) != 1) {
        std::fprintf(stderr, "no connection\n");
        std::_Exit(2);
    }
    return rdb;
}

// An open handle of the C interface.
int handle(FakeRdbServer& srv)
{
    const int h = rdbConnect("127.0.0.1", srv.port());
    if (h < 1) {
        std::fprintf(stderr, "no handle\n");
        std::_Exit(2);
    }
    return h;
}

TEST_F(GuardUnwind, AThreadThatEndsInsideAGuardEndsOnlyItself)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    namespace ops = qndb::rdbops;
    const Case cases[] = {
        {"guardedOr", alone([] { ops::guardedOr(-7, [] { return endThread(); }); })},
        {"guarded", alone([] { ops::guarded([] { return endThread(); }); })},
        {"guarded, the thread cancelled", alone([] {
             ops::guarded([] {
                 pthread_cancel(pthread_self());
                 pthread_testcancel();
                 return 1;
             });
         })},
        {"takeList, converting the answer", alone([] {
             const std::vector<int> answer(3, 1);
             std::vector<int> out;
             ops::takeList(1, answer, out, ops::kEmptyEmpties, [](const int&, int&) { endThread<void>(); });
         })},
        {"sendList, converting the records", alone([] {
             const std::vector<int> recs(3, 1);
             ops::sendList<std::vector<int>>(
                 recs, [](const std::vector<int>&) { return 1; }, [](const int&, int&) { endThread<void>(); });
         })},
        {"onHandle, taking the arguments",
         [](FakeRdbServer& s) {
             const int h = handle(s);
             return std::function<void()>([h] {
                 qndb::ccall::onHandle(h, [] { return endThread<bool>(); }, [](qndb::CConnector&) { return 1; });
             });
         }},
        {"onHandle, the call",
         [](FakeRdbServer& s) {
             const int h = handle(s);
             return std::function<void()>([h] {
                 qndb::ccall::onHandle(h, [] { return true; }, [](qndb::CConnector&) { return endThread(); });
             });
         }},
        {"a remote call, while Ice decodes the answer",
         [](FakeRdbServer& s) {
             s.state().answer("readFloatSecDatas", 1, manyFloats());
             std::shared_ptr<qndb::CRdb> rdb = connected(s);
             return std::function<void()>([rdb] {
                 testbytes::ExitAtNthLarge ending(kLarge, 1);
                 std::vector<qndb::FloatRealData> v;
                 rdb->readFloatSecDatas(secQuery(), v);
             });
         }},
        {"the first connect, while Ice is set up",
         [](FakeRdbServer& s) {
             const int port = s.port();
             return std::function<void()>([port] {
                 qndb::CRdb rdb;
                 testbytes::ExitAtNthLarge ending(1, 1);
                 rdb.connect("127.0.0.1", port);
             });
         }},
        {"a second connect, while the proxy is made",
         [](FakeRdbServer& s) {
             std::shared_ptr<qndb::CRdb> rdb = connected(s);
             const int port = s.port();
             return std::function<void()>([rdb, port] {
                 testbytes::ExitAtNthLarge ending(1, 1);
                 rdb->connect("127.0.0.1", port);
             });
         }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EXIT(endsOnlyItsThread(k.prepare(srv)), testing::ExitedWithCode(0),
                    "the thread ended, the process lives");
    }
}

// The destructor of CRdb closes the request connection and waits for the
// event loop, both cancellation points: a thread cancelled meanwhile ends only
// once the object is gone, at its next cancellation point.
TEST_F(GuardUnwind, ACancellationInsideTheDestructorWaitsUntilTheObjectIsGone)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            // Made in the child, which ends with _Exit.
            qndbtest::EvtServer* evt = new qndbtest::EvtServer;
            qndbtest::NullCast* quiet = new qndbtest::NullCast;
            qndb::CRdb* rdb = new qndb::CRdb;
            if (!evt->ok() || rdb->connect("127.0.0.1", srv.port()) != 1 ||
                rdb->connectEvent("127.0.0.1", evt->port(), quiet) != 1 || !evt->waitAccepted(1)) {
                std::fprintf(stderr, "no event loop\n");
                std::_Exit(2);
            }
            // The loop leaves its receive promptly once told to stop.
            evt->setTicker(qndbtest::makeFrame(66, ""), 5);
            endsOnlyItsThread(qndbtest::destroyedWhileCancelled([rdb] { delete rdb; }));
        },
        testing::ExitedWithCode(0), "the thread ended, the process lives");
}

}  // namespace
