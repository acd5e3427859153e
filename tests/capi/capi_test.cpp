// The C functions of handles, connections and pushed callbacks, against the
// fake Ice server and the in-process event server.
#include <gtest/gtest.h>

#include <QByteArray>

#include <atomic>
#include <chrono>
#include <climits>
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

#include "byte2Rdb.h"
#include "connector.h"
#include "evtServer.h"
#include "evtThread.h"
#include "fakeRdb.h"
#include "rdbC.h"
#include "waitUntil.h"

#include <arpa/inet.h>
#include <pthread.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

// The C callbacks of c_exit_callbacks.c: each ends its thread.
extern "C" {
int c_exit_callback_calls(void);
void c_exit_on_points(stPointRealData* datas, int count);
void c_exit_on_blobs(stBlobDataInfo* infos, int count);
void c_exit_on_events(stEventInfo* infos, int count);
}

namespace {

using qndbtest::makeFrame;
using qndbtest::waitUntil;

// ---- what the C callbacks received --------------------------------------------

struct Received {
    std::mutex m;
    std::condition_variable cv;
    std::vector<stPointRealData> points;
    std::vector<stBlobDataInfo> blobs;
    std::vector<stEventInfo> events;
    int pointCalls = 0;
    int blobCalls = 0;
    int eventCalls = 0;
    int pointDone = 0;  // point callbacks that have finished, hook included
    std::vector<int> pointCounts;
    // Run inside the point callback after the records are stored.
    std::function<void()> onPoint;

    void reset()
    {
        std::lock_guard<std::mutex> g(m);
        points.clear();
        blobs.clear();
        events.clear();
        pointCalls = blobCalls = eventCalls = pointDone = 0;
        pointCounts.clear();
        onPoint = nullptr;
    }
    bool waitFor(const std::function<bool()>& pred, int timeoutMs = qndbtest::kWaitMs)
    {
        std::unique_lock<std::mutex> g(m);
        return cv.wait_for(g, std::chrono::milliseconds(timeoutMs), pred);
    }
};

Received& got()
{
    static Received r;
    return r;
}

void onPoints(stPointRealData* d, int n)
{
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> g(got().m);
        got().points.insert(got().points.end(), d, d + n);
        got().pointCounts.push_back(n);
        ++got().pointCalls;
        hook = got().onPoint;
    }
    if (hook) {
        hook();
    }
    // Notified under the lock, so that a test that saw the callback finish
    // also sees everything it did.
    std::lock_guard<std::mutex> g(got().m);
    ++got().pointDone;
    got().cv.notify_all();
}

void onBlobs(stBlobDataInfo* d, int n)
{
    {
        std::lock_guard<std::mutex> g(got().m);
        got().blobs.insert(got().blobs.end(), d, d + n);
        ++got().blobCalls;
        got().cv.notify_all();
    }
}

void onEvents(stEventInfo* d, int n)
{
    {
        std::lock_guard<std::mutex> g(got().m);
        got().events.insert(got().events.end(), d, d + n);
        ++got().eventCalls;
        got().cv.notify_all();
    }
}

// True while a socket of this process is connected to 127.0.0.1:port: the
// kernel's own view, at the moment of the call, of whether the client still
// holds its connection to the server on that port.
bool connectedTo(int port)
{
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) {
        ADD_FAILURE() << "cannot list the descriptors";
        return false;
    }
    bool found = false;
    while (const dirent* e = ::readdir(dir)) {
        const int fd = std::atoi(e->d_name);
        struct stat st;
        if (e->d_name[0] == '.' || fd == ::dirfd(dir) || ::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) {
            continue;
        }
        sockaddr_in peer{};
        socklen_t size = sizeof(peer);
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) == 0 && peer.sin_family == AF_INET &&
            ntohs(peer.sin_port) == port && peer.sin_addr.s_addr == htonl(INADDR_LOOPBACK)) {
            found = true;
        }
    }
    ::closedir(dir);
    return found;
}

// ---- pushed frames ----------------------------------------------------------

std::string bytes(const QByteArray& a) { return std::string(a.constData(), static_cast<size_t>(a.size())); }

std::string floatFrame(const std::vector<float>& vals, int firstId = 1)
{
    std::vector<qndb::FloatRealData> v(vals.size());
    for (size_t i = 0; i < vals.size(); ++i) {
        v[i].id = firstId + static_cast<int>(i);
        v[i].tm = 1700000000;
        v[i].ms = 250;
        v[i].val = vals[i];
        v[i].quality = 3;
        v[i].flag = 5;
    }
    QByteArray a;
    qndb::CByte2Rdb::floatRealDatas2Byte(v, a);
    return makeFrame(65, bytes(a));
}

std::string blobInfoFrame(int id)
{
    std::vector<qndb::BlobDataInfo> v(1);
    v[0].id = id;
    v[0].tm = 11;
    v[0].ms = 12;
    v[0].param1 = 13;
    v[0].flag = 14;
    v[0].quality = 15;
    QByteArray a;
    qndb::CByte2Rdb::blobDataInfos2Byte(v, a);
    return makeFrame(71, bytes(a));
}

std::string eventFrame(const std::string& text1, const std::string& text2)
{
    std::vector<qndb::EventInfo> v(1);
    v[0].param1 = 21;
    v[0].dparam1 = 2.5;
    v[0].param13 = 33;
    v[0].text1 = text1;
    v[0].text2 = text2;
    QByteArray a;
    qndb::CByte2Rdb::eventInfos2Byte(v, a);
    return makeFrame(248, bytes(a));
}

// A frame of a command the client ignores: wakes the event loop out of its
// receive so that it sends a recorded subscription or sees its stop flag.
const std::string kNudge = makeFrame(66, "");

// ---- fixture ----------------------------------------------------------------

class Capi : public ::testing::Test {
protected:
    static void SetUpTestSuite() { qndb::testhooks::setEvtRetryPauseMs(20); }

    void SetUp() override
    {
        got().reset();
        ASSERT_TRUE(evt.ok());
        rdb.state().answer("systemTime", 1234);
    }

    int connect(const char* host = "127.0.0.1")
    {
        const int h = rdbConnect(host, rdb.port());
        EXPECT_GT(h, 0);
        return h;
    }

    // Starts the event connection and waits until the server has it.
    void openEvents(int h)
    {
        const int before = evt.accepted();
        ASSERT_EQ(evtConnect(h, evt.port()), 1);
        ASSERT_TRUE(evt.waitAccepted(before + 1));
    }

    // The handle's event connection opened and the point callback subscribed,
    // its mask seen by the event server.
    void subscribePoints(int h)
    {
        openEvents(h);
        ASSERT_EQ(subscribePointRealData(h, onPoints), 1);
        ASSERT_TRUE(currentMaskIs(4));
    }

    // The masks of the subscribe frames, waiting (and waking the loop) until
    // there are n of them.
    std::vector<uint32_t> masks(size_t n)
    {
        waitUntil([&] {
            evt.push(kNudge);
            return evt.waitFrameOf(251, n, 50);
        });
        std::vector<uint32_t> r;
        for (const qndbtest::EvtServer::Rec& f : evt.framesOf(251)) {
            r.push_back(static_cast<uint32_t>(f.frame.i32(0)));
        }
        return r;
    }

    // Waits (waking the loop) until the last subscribe frame carries `want`;
    // the client is then past its greeting, so pushes reach the callbacks.
    bool lastMaskIs(uint32_t want)
    {
        return waitUntil([&] {
            std::vector<qndbtest::EvtServer::Rec> f = evt.framesOf(251);
            if (!f.empty() && static_cast<uint32_t>(f.back().frame.i32(0)) == want) {
                return true;
            }
            evt.push(kNudge);
            evt.waitFrameOf(251, f.size() + 1, 25);
            return false;
        });
    }

    // As lastMaskIs, for the subscribe frames of the open connection only
    // (a test that opens several handles in turn).
    bool currentMaskIs(uint32_t want)
    {
        return waitUntil([&] {
            const int conn = evt.current();
            std::vector<qndbtest::EvtServer::Rec> f = evt.framesOf(251);
            for (const qndbtest::EvtServer::Rec& r : f) {
                if (r.conn == conn && static_cast<uint32_t>(r.frame.i32(0)) == want) {
                    return true;
                }
            }
            evt.push(kNudge);
            evt.waitFrameOf(251, f.size() + 1, 25);
            return false;
        });
    }

    // Closes the handle without waiting out a receive: the server goes away
    // first, so the loop's connects are refused and it ends promptly.
    void closeFast(int h)
    {
        evt.stopListening();
        evt.closeConn();
        rdbClose(h);
    }

    qndbtest::FakeRdbServer rdb;
    qndbtest::EvtServer evt;
};

// ---- handles ----------------------------------------------------------------

TEST_F(Capi, HandlesCountUpAndAreNeverReused)
{
    const int h1 = connect();
    const int h2 = connect();
    EXPECT_EQ(h2, h1 + 1);
    rdbClose(h1);
    const int h3 = connect();
    EXPECT_EQ(h3, h2 + 1);

    testing::internal::CaptureStdout();
    EXPECT_EQ(evtConnect(h1, evt.port()), -1);
    EXPECT_EQ(rdbSystemTime(h1), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "handleErr:" + std::to_string(h1) + "\n");
    EXPECT_EQ(rdbSystemTime(h2), 1234);
    rdbClose(h2);
    rdbClose(h3);
}

TEST_F(Capi, ConnectPrintsItsHandle)
{
    testing::internal::CaptureStdout();
    const int h = rdbConnect("127.0.0.1", rdb.port());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "rdbConnectOk, handle:" + std::to_string(h) + "\n");
    rdbClose(h);
}

TEST_F(Capi, UnknownHandleAnswers)
{
    const int last = connect();
    rdbClose(last);
    const struct {
        const char* name;
        std::function<int(int)> call;
        int result;
        bool prints;
    } cases[] = {
        {"evtConnect", [&](int h) { return evtConnect(h, evt.port()); }, -1, true},
        {"subscribePointRealData", [](int h) { return subscribePointRealData(h, onPoints); }, -1, true},
        {"subscribeBlobRealData", [](int h) { return subscribeBlobRealData(h, onBlobs); }, -1, true},
        {"subscribeEventInfo", [](int h) { return subscribeEventInfo(h, onEvents); }, -1, true},
        {"rdbSystemTime", [](int h) { return rdbSystemTime(h); }, 0, false},
        {"rdbClose", [](int h) { rdbClose(h); return 0; }, 0, false},
    };
    for (int h : {last, last + 1000, 0, -3, INT_MAX}) {
        for (const auto& c : cases) {
            testing::internal::CaptureStdout();
            EXPECT_EQ(c.call(h), c.result) << c.name << " " << h;
            const std::string want = c.prints ? "handleErr:" + std::to_string(h) + "\n" : "";
            EXPECT_EQ(testing::internal::GetCapturedStdout(), want) << c.name << " " << h;
        }
    }
}

TEST_F(Capi, FailedConnectPrintsTwiceAndUsesNoHandle)
{
    const int before = connect();
    testing::internal::CaptureStdout();
    EXPECT_EQ(rdbConnect("127.0.0.1", qndbtest::closedPort()), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "rdbConnectErr:-1\nrdbConnectErr:-1\n");
    testing::internal::CaptureStdout();
    EXPECT_EQ(rdbConnect(nullptr, rdb.port()), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "rdbConnectErr:-1\n");
    const int after = connect();
    EXPECT_EQ(after, before + 1);
    rdbClose(before);
    rdbClose(after);
}

TEST_F(Capi, ConnectToAnObjectThatIsNotAnIRdbGivesAHandle)
{
    qndbtest::FakeRdbServer fep(qndbtest::FakeRdbServer::Fep);
    const int h = rdbConnect("127.0.0.1", fep.port());
    EXPECT_GT(h, 0);
    EXPECT_EQ(rdbSystemTime(h), -1);
    rdbClose(h);
}

TEST_F(Capi, SystemTimeIsTheServers)
{
    const int h = connect();
    EXPECT_EQ(rdbSystemTime(h), 1234);
    rdb.state().raise("systemTime");
    EXPECT_EQ(rdbSystemTime(h), -1);
    rdbClose(h);
}

TEST_F(Capi, CloseWhileACallIsInFlight)
{
    const int h = connect();
    rdb.state().hold("systemTime");  // answered once the handle is closed
    int inFlight = 0;
    std::thread caller([&] { inFlight = rdbSystemTime(h); });
    EXPECT_TRUE(waitUntil([&] { return rdb.state().callCount("systemTime") > 0; }));
    rdbClose(h);
    EXPECT_EQ(rdbSystemTime(h), 0);
    rdb.state().release("systemTime");
    caller.join();
    EXPECT_EQ(inFlight, 1234);  // the connection lived until the call returned
}

// ---- subscriptions ------------------------------------------------------------

TEST_F(Capi, SubscribeBeforeEvtConnectFailsButKeepsItsBits)
{
    const int h = connect();
    testing::internal::CaptureStdout();
    EXPECT_EQ(subscribePointRealData(h, onPoints), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "subcribeRealDataErr:-1\n");
    openEvents(h);
    EXPECT_EQ(subscribeEventInfo(h, onEvents), 1);
    EXPECT_EQ(masks(1), std::vector<uint32_t>({21}));
    closeFast(h);
}

TEST_F(Capi, SubscribeErrorLinesPerKind)
{
    const int h = connect();
    testing::internal::CaptureStdout();
    EXPECT_EQ(subscribeBlobRealData(h, onBlobs), -1);
    EXPECT_EQ(subscribeEventInfo(h, onEvents), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "subcribeRealDataErr:-1\nsubcribeEvtInfoErr:-1\n");
    rdbClose(h);
}

TEST_F(Capi, MasksAccumulate)
{
    const int h = connect();
    openEvents(h);
    EXPECT_EQ(subscribePointRealData(h, onPoints), 1);
    EXPECT_EQ(masks(1), std::vector<uint32_t>({4}));
    EXPECT_EQ(subscribeBlobRealData(h, onBlobs), 1);
    EXPECT_EQ(masks(2), std::vector<uint32_t>({4, 36}));
    closeFast(h);
}

TEST_F(Capi, ConcurrentSubscribesEndWithTheUnion)
{
    const int h = connect();
    openEvents(h);
    std::thread a([&] { subscribePointRealData(h, onPoints); });
    std::thread b([&] { subscribeBlobRealData(h, onBlobs); });
    std::thread c([&] { subscribeEventInfo(h, onEvents); });
    a.join();
    b.join();
    c.join();
    // Whatever went out before, the last recorded wish is the union.
    EXPECT_TRUE(lastMaskIs(53));
    closeFast(h);
}

// ---- pushed records -------------------------------------------------------------

TEST_F(Capi, PushedRecordsReachTheCallbacksConverted)
{
    const int h = connect();
    openEvents(h);
    ASSERT_EQ(subscribePointRealData(h, onPoints), 1);
    ASSERT_EQ(subscribeBlobRealData(h, onBlobs), 1);
    ASSERT_EQ(subscribeEventInfo(h, onEvents), 1);
    ASSERT_TRUE(lastMaskIs(53));

    ASSERT_TRUE(evt.push(floatFrame({2.7f, -2.7f, 1e10f}, 7)));
    ASSERT_TRUE(evt.push(blobInfoFrame(9)));
    ASSERT_TRUE(evt.push(eventFrame(std::string(600, 'e'), "short")));
    ASSERT_TRUE(got().waitFor([] { return got().pointCalls == 1 && got().blobCalls == 1 && got().eventCalls == 1; }));

    closeFast(h);
    std::lock_guard<std::mutex> g(got().m);
    ASSERT_EQ(got().pointCounts, std::vector<int>({3}));
    const int32_t intVals[] = {2, -2, INT_MAX};
    for (int i = 0; i < 3; ++i) {
        const stPointRealData& p = got().points[i];
        EXPECT_EQ(p.type, 0);
        EXPECT_EQ(p.id, 7 + i);
        EXPECT_EQ(p.tm, 1700000000);
        EXPECT_EQ(p.ms, 250);
        EXPECT_EQ(p.intVal, intVals[i]);
        EXPECT_EQ(p.flag, 5);
        EXPECT_EQ(p.quality, 3);
    }
    EXPECT_EQ(got().points[0].val, static_cast<double>(2.7f));
    const stBlobDataInfo& b = got().blobs.at(0);
    EXPECT_EQ(b.id, 9);
    EXPECT_EQ(b.tm, 11);
    EXPECT_EQ(b.ms, 12);
    EXPECT_EQ(b.param1, 13);
    EXPECT_EQ(b.flag, 14);
    EXPECT_EQ(b.quality, 15);
    const stEventInfo& e = got().events.at(0);
    EXPECT_EQ(std::string(e.text1), std::string(511, 'e'));
    EXPECT_STREQ(e.text2, "short");
    EXPECT_EQ(e.param1, 21);
    EXPECT_EQ(e.dparam1, 2.5);
    EXPECT_EQ(e.param13, 33);
}

// A callback written in C++ that throws ends only its own push: the event
// thread carries on, and the next push reaches the callback.
TEST_F(Capi, CallbackThatThrowsEndsOnlyItsPush)
{
    static std::atomic<int> calls{0};
    calls = 0;
    got().onPoint = [] {
        if (calls.fetch_add(1) == 0) {
            throw std::runtime_error("the callback failed");
        }
    };
    const int h = connect();
    openEvents(h);
    ASSERT_EQ(subscribePointRealData(h, onPoints), 1);
    ASSERT_TRUE(lastMaskIs(4));
    // The throwing call notifies no waiter; the second one does.
    ASSERT_TRUE(evt.push(floatFrame({1.0f})));
    ASSERT_TRUE(evt.push(floatFrame({2.0f})));
    ASSERT_TRUE(got().waitFor([] { return got().pointCalls == 2 && got().pointDone == 1; }));
    EXPECT_EQ(evt.accepted(), 1);
    closeFast(h);
    std::lock_guard<std::mutex> g(got().m);
    EXPECT_EQ(got().points.at(1).val, 2.0);
}

// A callback (written in C, c_exit_callbacks.c) that ends its thread
// (pthread_exit, as a cancellation does) ends only the event thread of its
// handle, whichever kind it receives: checked in a child process, where an
// abort would show. The event connection is closed, the handle still serves
// requests, evtConnect starts the loop again and rdbClose returns.
TEST_F(Capi, CallbackThatEndsItsThreadEndsOnlyTheEventThread)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct Case {
        const char* kind;
        std::function<int(int)> subscribe;
        uint32_t mask;
        std::string frame;
    } cases[] = {
        {"point values", [](int h) { return subscribePointRealData(h, c_exit_on_points); }, 4, floatFrame({1.0f})},
        {"blob infos", [](int h) { return subscribeBlobRealData(h, c_exit_on_blobs); }, 32, blobInfoFrame(1)},
        {"event infos", [](int h) { return subscribeEventInfo(h, c_exit_on_events); }, 17, eventFrame("a", "b")},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.kind);
        EXPECT_EXIT(
            {
                const char* fail = nullptr;
                const int h = rdbConnect("127.0.0.1", rdb.port());
                if (h < 1 || evtConnect(h, evt.port()) != 1 || !evt.waitAccepted(1) || k.subscribe(h) != 1 ||
                    !lastMaskIs(k.mask)) {
                    fail = "no subscription went out";
                } else if (!evt.push(k.frame) || !waitUntil([] { return c_exit_callback_calls() == 1; })) {
                    fail = "the push reached no callback";
                } else if (!evt.waitClientClosed(0)) {
                    fail = "the event connection stayed open";
                } else if (rdbSystemTime(h) != 1234) {
                    fail = "the handle serves no request";
                } else if (evtConnect(h, evt.port()) != 1 || !evt.waitAccepted(2)) {
                    fail = "evtConnect did not start the loop again";
                } else {
                    // The server goes away first, so that the loop started
                    // again ends without waiting out a receive.
                    evt.stopListening();
                    evt.closeConn();
                    std::atomic<bool> closed{false};
                    std::thread closer([&] {
                        rdbClose(h);
                        closed = true;
                    });
                    if (!waitUntil([&] { return closed.load(); })) {
                        std::fprintf(stderr, "rdbClose does not return\n");
                        std::_Exit(1);
                    }
                    closer.join();
                }
                std::fprintf(stderr, "%s\n", fail != nullptr ? fail : "only the event thread ended");
                std::_Exit(fail != nullptr ? 1 : 0);
            },
            testing::ExitedWithCode(0), "only the event thread ended");
    }
}

TEST_F(Capi, BlobInfoOnlyWithItsOwnCallback)
{
    const int h = connect();
    openEvents(h);
    ASSERT_EQ(subscribePointRealData(h, onPoints), 1);
    ASSERT_EQ(subscribeBlobRealData(h, nullptr), 1);
    ASSERT_TRUE(lastMaskIs(36));
    // Frames are handled in order: once the float push arrived, the blob push
    // before it has been dropped.
    ASSERT_TRUE(evt.push(blobInfoFrame(1)));
    ASSERT_TRUE(evt.push(floatFrame({1.0f})));
    ASSERT_TRUE(got().waitFor([] { return got().pointCalls == 1 && got().blobCalls == 0; }));

    ASSERT_EQ(subscribeBlobRealData(h, onBlobs), 1);
    ASSERT_TRUE(evt.push(blobInfoFrame(2)));
    ASSERT_TRUE(got().waitFor([] { return got().blobCalls == 1 && got().blobs.at(0).id == 2; }));
    closeFast(h);
}

TEST_F(Capi, HostNameIsResolvedForTheEventConnection)
{
    const int h = connect("localhost");
    openEvents(h);
    ASSERT_EQ(subscribePointRealData(h, onPoints), 1);
    ASSERT_TRUE(lastMaskIs(4));
    ASSERT_TRUE(evt.push(floatFrame({4.5f})));
    ASSERT_TRUE(got().waitFor([] { return got().pointCalls == 1 && got().points.at(0).intVal == 4; }));
    closeFast(h);
}

// Waits until every connection is freed: a connection closed from its
// callback is finished by a helper thread, which must not still run when the
// test program exits.
bool allFreed()
{
    return waitUntil([] { return qndb::testhooks::connectionsAlive() == 0; });
}

// ---- closing ---------------------------------------------------------------------

// Pushes float frames until stopped.
class Pusher {
public:
    explicit Pusher(qndbtest::EvtServer& evt) : stop_(false)
    {
        thread_ = std::thread([this, &evt] {
            const std::string f = floatFrame({1.5f, 2.5f});
            while (!stop_.load()) {
                evt.push(f);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    ~Pusher() { stop(); }
    void stop()
    {
        stop_.store(true);
        if (thread_.joinable()) {
            thread_.join();
        }
    }

private:
    std::atomic<bool> stop_;
    std::thread thread_;
};

std::atomic<bool> g_inCallback{false};

TEST_F(Capi, NoCallbackAfterClose)
{
    // Without and with a call in flight: with one, that call holds the
    // connection object beyond rdbClose, but not its event loop. The callbacks take a
    // while, so that rdbClose likely comes while one runs.
    for (bool callInFlight : {false, true}) {
        SCOPED_TRACE(callInFlight);
        got().reset();
        got().onPoint = [] {
            g_inCallback = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            g_inCallback = false;
        };
        const int h = connect();
        openEvents(h);
        const int conn = evt.accepted() - 1;
        ASSERT_EQ(subscribePointRealData(h, onPoints), 1);
        Pusher pusher(evt);
        ASSERT_TRUE(got().waitFor([] { return got().pointCalls >= 3; }));
        std::thread caller;
        if (callInFlight) {
            rdb.state().hold("systemTime");  // answered once the checks are done
            caller = std::thread([h] { rdbSystemTime(h); });
            EXPECT_TRUE(waitUntil([&] { return rdb.state().callCount("systemTime") > 0; }));
        }
        rdbClose(h);
        EXPECT_FALSE(g_inCallback.load());
        int atClose;
        {
            std::lock_guard<std::mutex> g(got().m);
            atClose = got().pointCalls;
        }
        // The loop has ended and closed its connection when rdbClose
        // returned, although the call in flight still holds the object.
        EXPECT_FALSE(connectedTo(evt.port()));
        EXPECT_TRUE(evt.waitClientClosed(conn));
        rdb.state().release("systemTime");
        if (caller.joinable()) {
            caller.join();  // the last reference: the object is freed now
        }
        pusher.stop();
        std::lock_guard<std::mutex> g(got().m);
        EXPECT_EQ(got().pointCalls, atClose);
    }
}

TEST_F(Capi, CloseEndsTheEventLoopWhileACallHoldsTheConnection)
{
    // The event server stays silent, so the loop sits in a receive until its
    // (shortened) time-out; a call in flight holds the connection object.
    struct RecvTimeout {
        RecvTimeout() { qndb::testhooks::setEvtRecvTimeoutMs(800); }
        ~RecvTimeout() { qndb::testhooks::setEvtRecvTimeoutMs(0); }
    } shortened;
    const int h = connect();
    openEvents(h);
    const int conn = evt.accepted() - 1;
    rdb.state().hold("systemTime");  // answered once the checks are done
    std::thread caller([h] { rdbSystemTime(h); });
    EXPECT_TRUE(waitUntil([&] { return rdb.state().callCount("systemTime") > 0; }));
    evt.stopListening();
    rdbClose(h);
    // rdbClose returned only after the loop ended and closed its socket.
    EXPECT_FALSE(connectedTo(evt.port()));
    EXPECT_TRUE(evt.waitClientClosed(conn));
    EXPECT_EQ(rdbSystemTime(h), 0);
    rdb.state().release("systemTime");
    caller.join();
}

int g_handle = 0;
std::vector<int> g_readerResults;  // guarded by got().m

TEST_F(Capi, CallbackReadsItsHandleWhileAnotherThreadClosesIt)
{
    g_handle = connect();
    g_readerResults.clear();
    got().onPoint = [] {
        const int t = rdbSystemTime(g_handle);
        std::lock_guard<std::mutex> g(got().m);
        g_readerResults.push_back(t);
    };
    openEvents(g_handle);
    ASSERT_EQ(subscribePointRealData(g_handle, onPoints), 1);
    Pusher pusher(evt);
    ASSERT_TRUE(got().waitFor([] { return g_readerResults.size() >= 5; }));
    std::thread closer([] { rdbClose(g_handle); });
    closer.join();
    pusher.stop();
    std::lock_guard<std::mutex> g(got().m);
    for (int t : g_readerResults) {
        EXPECT_TRUE(t == 1234 || t == 0) << t;  // 0 once the handle was removed
    }
    EXPECT_EQ(g_readerResults.front(), 1234);
}

std::atomic<int> g_closeReturned{0};

TEST_F(Capi, CloseFromItsOwnCallbackReturns)
{
    g_handle = connect();
    g_closeReturned = 0;
    got().onPoint = [] {
        rdbClose(g_handle);
        g_closeReturned.fetch_add(1);
    };
    openEvents(g_handle);
    ASSERT_EQ(subscribePointRealData(g_handle, onPoints), 1);
    ASSERT_TRUE(lastMaskIs(4));
    const int conn = evt.current();
    ASSERT_TRUE(evt.push(floatFrame({1.0f})));
    ASSERT_TRUE(got().waitFor([] { return got().pointDone == 1; }));
    EXPECT_EQ(g_closeReturned.load(), 1);
    EXPECT_EQ(rdbSystemTime(g_handle), 0);
    // A later push reaches no callback; it also wakes the loop, which sees
    // its stop flag and ends, closing the connection.
    evt.push(floatFrame({2.0f}));
    EXPECT_TRUE(evt.waitClientClosed(conn));
    EXPECT_TRUE(allFreed());
    std::lock_guard<std::mutex> g(got().m);
    EXPECT_EQ(got().pointCalls, 1);
}

std::atomic<int> g_evtConnectResult{0};

TEST_F(Capi, EvtConnectFromItsOwnCallbackIsRefused)
{
    g_handle = connect();
    g_evtConnectResult = 0;
    static int port;
    port = evt.port();
    got().onPoint = [] { g_evtConnectResult = evtConnect(g_handle, port); };
    openEvents(g_handle);
    ASSERT_EQ(subscribePointRealData(g_handle, onPoints), 1);
    ASSERT_TRUE(lastMaskIs(4));
    ASSERT_TRUE(evt.push(floatFrame({1.0f})));
    ASSERT_TRUE(got().waitFor([] { return got().pointDone == 1; }));
    EXPECT_EQ(g_evtConnectResult.load(), -2);
    closeFast(g_handle);
}

// Two handles whose callbacks act on each other's handle at the same moment:
// each callback waits for the other's (rdbClose) or for its loop
// (evtConnect). Neither may hang; an evtConnect that would wait for a
// callback waiting for its own is refused with -2.
enum CrossAct { kClose, kEvtConnect };
struct Cross {
    CrossAct act[2];
    int handle[2];
    int evtPort[2];
    std::atomic<int> entered{0};
    std::atomic<int> done{0};
    std::atomic<int> result[2];
    std::atomic<bool> fired[2];
};
Cross g_cross;

void crossAct(int me)
{
    if (g_cross.fired[me].exchange(true)) {
        return;
    }
    g_cross.entered.fetch_add(1);
    for (int i = 0; i < 5000 && g_cross.entered.load() < 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (me == 1) {
        // Lets the other side start waiting first (either order must work).
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    const int other = 1 - me;
    if (g_cross.act[me] == kClose) {
        rdbClose(g_cross.handle[other]);
        g_cross.result[me] = 1;
    } else {
        g_cross.result[me] = evtConnect(g_cross.handle[other], g_cross.evtPort[other]);
    }
    g_cross.done.fetch_add(1);
}
void crossCb0(stPointRealData*, int) { crossAct(0); }
void crossCb1(stPointRealData*, int) { crossAct(1); }

TEST_F(Capi, CallbacksActingOnEachOthersHandleDoNotHang)
{
    const struct {
        CrossAct a0, a1;
    } rows[] = {{kClose, kClose}, {kEvtConnect, kEvtConnect}, {kClose, kEvtConnect}, {kEvtConnect, kClose}};
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.a0) + "," + std::to_string(row.a1));
        qndbtest::EvtServer evt2;
        ASSERT_TRUE(evt2.ok());
        qndbtest::EvtServer* servers[2] = {&evt, &evt2};
        g_cross.act[0] = row.a0;
        g_cross.act[1] = row.a1;
        g_cross.entered = 0;
        g_cross.done = 0;
        for (int i = 0; i < 2; ++i) {
            g_cross.result[i] = 0;
            g_cross.fired[i] = false;
            g_cross.handle[i] = connect();
            g_cross.evtPort[i] = servers[i]->port();
            const int before = servers[i]->accepted();
            ASSERT_EQ(evtConnect(g_cross.handle[i], servers[i]->port()), 1);
            ASSERT_TRUE(servers[i]->waitAccepted(before + 1));
        }
        ASSERT_EQ(subscribePointRealData(g_cross.handle[0], crossCb0), 1);
        ASSERT_EQ(subscribePointRealData(g_cross.handle[1], crossCb1), 1);
        // Keeps both loops turning (and their callbacks coming until they fire).
        const std::string f = floatFrame({1.0f});
        evt.setTicker(f, 5);
        evt2.setTicker(f, 5);
        bool finished = false;
        for (int i = 0; i < 1000 && !finished; ++i) {
            finished = g_cross.done.load() == 2;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!finished) {
            ADD_FAILURE() << "callbacks hang";
            std::fflush(nullptr);
            std::_Exit(1);  // threads are stuck: no orderly end possible
        }
        if (row.a0 == kEvtConnect && row.a1 == kEvtConnect) {
            // The later one would wait for a callback that waits for it.
            EXPECT_EQ(g_cross.result[0] + g_cross.result[1], 1 + -2);
        } else {
            for (int i = 0; i < 2; ++i) {
                if (g_cross.act[i] == kClose) {
                    EXPECT_EQ(rdbSystemTime(g_cross.handle[1 - i]), 0);
                }
            }
        }
        // With the tickers still on, the loops end promptly.
        rdbClose(g_cross.handle[0]);
        rdbClose(g_cross.handle[1]);
        evt.setTicker(std::string(), 0);
        evt2.setTicker(std::string(), 0);
    }
}

// ---- who finishes a connection ------------------------------------------------

// What the library's pause hook saw: closes about to wait (for an evtConnect
// or close under way, or for a running callback), and what an evtConnect
// does where it is about to start its loop.
struct PauseLog {
    std::atomic<int> closeBlocked{0};
    std::atomic<bool> startReached{false};
    void (*atStart)() = nullptr;  // set before the thread that reaches it starts
};
PauseLog g_pause;

void pauseHook(const char* point)
{
    const std::string p(point);
    if (p == "close.evtLock" || p == "close.callback") {
        g_pause.closeBlocked.fetch_add(1);
    } else if (p == "evtConnect.start") {
        g_pause.startReached = true;
        if (g_pause.atStart != nullptr) {
            g_pause.atStart();
        }
    }
}

class PauseHook {
public:
    PauseHook()
    {
        g_pause.closeBlocked = 0;
        g_pause.startReached = false;
        g_pause.atStart = nullptr;
        qndb::testhooks::setPauseHook(pauseHook);
    }
    ~PauseHook() { qndb::testhooks::setPauseHook(nullptr); }
};

std::atomic<bool> g_callReturned{false};
std::atomic<bool> g_closedInCallback{false};
std::atomic<bool> g_sawCallReturn{false};

// A callback closes its own handle while another thread's call on it waits
// for the server. That call's reference may be the last one; it must return
// as soon as its answer comes and never wait for the handle's event loop,
// whose callback here waits for the call.
TEST_F(Capi, ACallInFlightOnAHandleItsCallbackClosedReturnsAtOnce)
{
    const struct {
        const char* op;
        void (*call)(int);
    } cases[] = {
        {"systemTime", [](int h) { rdbSystemTime(h); }},
        {"readFloatRealDatasById",
         [](int h) {
             const int ids[] = {5};
             stFloatRealData* out = nullptr;
             if (readFloatRealDatasById(h, ids, 1, &out) > 0) {
                 std::free(out);
             }
         }},
        {"login", [](int h) { rdbLogin(h, "u", "pw"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.op);
        got().reset();
        g_callReturned = false;
        g_closedInCallback = false;
        g_sawCallReturn = false;
        got().onPoint = [] {
            if (g_closedInCallback.load()) {
                return;
            }
            rdbClose(g_handle);
            g_closedInCallback = true;
            g_sawCallReturn = waitUntil([] { return g_callReturned.load(); });
        };
        g_handle = connect();
        ASSERT_NO_FATAL_FAILURE(subscribePoints(g_handle));
        const size_t before = rdb.state().callCount(c.op);
        rdb.state().hold(c.op);
        std::thread caller([&c] {
            c.call(g_handle);
            g_callReturned = true;
        });
        EXPECT_TRUE(waitUntil([&] { return rdb.state().callCount(c.op) > before; }));
        ASSERT_TRUE(evt.push(floatFrame({1.0f})));
        EXPECT_TRUE(waitUntil([] { return g_closedInCallback.load(); }));
        rdb.state().release(c.op);
        EXPECT_TRUE(got().waitFor([] { return got().pointDone == 1; }));
        EXPECT_TRUE(g_sawCallReturn.load());
        // The loop ends after the callback; wake it out of its receive.
        evt.push(kNudge);
        caller.join();
        EXPECT_EQ(rdbSystemTime(g_handle), 0);
        EXPECT_TRUE(allFreed());
    }
}

std::atomic<bool> g_releaseCallback{false};
std::atomic<bool> g_callbackRunning{false};
std::atomic<bool> g_callbackFired{false};
std::atomic<bool> g_firstCloseInCallback{false};

// A second rdbClose of a handle whose close is under way (on another thread,
// or from the handle's own callback) returns only once no callback of the
// handle runs: a program may free what its callback uses right after it.
TEST_F(Capi, ASecondCloseReturnsOnlyWhenNoCallbackRuns)
{
    PauseHook hook;
    for (bool firstInCallback : {false, true}) {
        SCOPED_TRACE(firstInCallback ? "first close from the callback" : "first close on another thread");
        got().reset();
        g_pause.closeBlocked = 0;
        g_releaseCallback = false;
        g_callbackRunning = false;
        g_callbackFired = false;
        g_firstCloseInCallback = firstInCallback;
        got().onPoint = [] {
            if (g_callbackFired.exchange(true)) {
                return;
            }
            if (g_firstCloseInCallback.load()) {
                rdbClose(g_handle);
            }
            g_callbackRunning = true;
            waitUntil([] { return g_releaseCallback.load(); });
            g_callbackRunning = false;
        };
        g_handle = connect();
        ASSERT_NO_FATAL_FAILURE(subscribePoints(g_handle));
        ASSERT_TRUE(evt.push(floatFrame({1.0f})));
        ASSERT_TRUE(waitUntil([] { return g_callbackRunning.load(); }));
        evt.setTicker(kNudge, 5);  // the loop leaves its receive promptly
        std::thread first;
        int blocked = 0;
        if (!firstInCallback) {
            first = std::thread([] { rdbClose(g_handle); });
            EXPECT_TRUE(waitUntil([] { return g_pause.closeBlocked.load() == 1; }));
            blocked = 1;
        }
        std::atomic<bool> returned(false);
        std::atomic<bool> runningAtReturn(false);
        std::thread second([&] {
            rdbClose(g_handle);
            runningAtReturn = g_callbackRunning.load();
            returned = true;
        });
        // Either it returned (wrongly, while the callback runs) or it waits.
        EXPECT_TRUE(waitUntil([&] { return returned.load() || g_pause.closeBlocked.load() > blocked; }));
        g_releaseCallback = true;
        second.join();
        if (first.joinable()) {
            first.join();
        }
        EXPECT_FALSE(runningAtReturn.load());
        EXPECT_EQ(rdbSystemTime(g_handle), 0);
        EXPECT_TRUE(allFreed());
        evt.setTicker(std::string(), 0);
    }
}

std::atomic<bool> g_connectReturned{false};

// No helper thread can be started for a handle its callback closed: the next
// rdbConnect on an ordinary thread tries again and never waits for that
// handle's loop, whose callback here waits for the rdbConnect.
TEST_F(Capi, WithoutAHelperThreadTheNextConnectDoesNotWaitForALoop)
{
    got().reset();
    g_connectReturned = false;
    g_closedInCallback = false;
    g_sawCallReturn = false;
    got().onPoint = [] {
        if (g_closedInCallback.load()) {
            return;
        }
        qndb::testhooks::failHelperStarts(1);
        rdbClose(g_handle);
        g_closedInCallback = true;
        g_sawCallReturn = waitUntil([] { return g_connectReturned.load(); });
    };
    g_handle = connect();
    ASSERT_NO_FATAL_FAILURE(subscribePoints(g_handle));
    ASSERT_TRUE(evt.push(floatFrame({1.0f})));
    ASSERT_TRUE(waitUntil([] { return g_closedInCallback.load(); }));
    const int other = connect();
    g_connectReturned = true;
    EXPECT_TRUE(got().waitFor([] { return got().pointDone == 1; }));
    EXPECT_TRUE(g_sawCallReturn.load());
    evt.push(kNudge);  // the loop leaves its receive
    rdbClose(other);
    qndb::testhooks::failHelperStarts(0);
    EXPECT_TRUE(allFreed());
}

// How a closing thread ends inside rdbClose's wait for the loop.
enum class EndInClose {
    exitAtWait,       // pthread_exit where the wait begins
    cancelAtWait,     // cancelled there
    cancelledBefore,  // its cancellation requested before rdbClose: acted on
                      // at the close's first cancellation point
};

thread_local EndInClose t_endInClose = EndInClose::cancelledBefore;
thread_local bool t_endsInClose = false;

void endInCloseHook(const char* point)
{
    if (!t_endsInClose || std::string(point) != "close.wait") {
        return;
    }
    if (t_endInClose == EndInClose::exitAtWait) {
        pthread_exit(nullptr);
    }
    if (t_endInClose == EndInClose::cancelAtWait) {
        pthread_cancel(pthread_self());
        pthread_testcancel();
    }
}

// Closes `handle` on a new thread that ends inside the close as `how` says.
// True when it ended there (the close never returned).
bool closeOnAThreadThatEnds(int handle, EndInClose how)
{
    struct Run {
        int handle;
        EndInClose how;
        bool returned;
    } run{handle, how, false};
    pthread_t t;
    void* (*body)(void*) = [](void* arg) -> void* {
        Run* r = static_cast<Run*>(arg);
        t_endInClose = r->how;
        t_endsInClose = true;
        if (r->how == EndInClose::cancelledBefore) {
            pthread_cancel(pthread_self());
        }
        rdbClose(r->handle);
        r->returned = true;
        return nullptr;
    };
    if (pthread_create(&t, nullptr, body, &run) != 0) {
        return false;
    }
    pthread_join(t, nullptr);
    return !run.returned;
}

// A thread that ends inside its rdbClose's wait for the loop still finishes
// the handle: the connection is freed once its loop ends, and a later
// rdbClose of the handle returns.
TEST_F(Capi, ACloseWhoseThreadEndsInsideItsWaitStillFinishesTheHandle)
{
    const struct {
        const char* name;
        EndInClose how;
    } cases[] = {
        {"pthread_exit", EndInClose::exitAtWait},
        {"cancelled in the wait", EndInClose::cancelAtWait},
#ifndef __SANITIZE_THREAD__
        // Acted on inside nanosleep, which ThreadSanitizer intercepts: its
        // runtime then loses the unlocks that the unwinding makes.
        {"cancelled before", EndInClose::cancelledBefore},
#endif
    };
    qndb::testhooks::setPauseHook(endInCloseHook);
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        ASSERT_TRUE(evt.listenAgain());
        const int h = connect();
        openEvents(h);  // the event server is silent: the loop waits in its receive
        EXPECT_TRUE(closeOnAThreadThatEnds(h, k.how));
        EXPECT_EQ(rdbSystemTime(h), 0);
        // The loop ends once the server has gone; a later close returns then.
        std::shared_ptr<std::atomic<bool>> again = std::make_shared<std::atomic<bool>>(false);
        std::thread second([h, again] {
            rdbClose(h);
            *again = true;
        });
        evt.stopListening();
        evt.closeConn();
        const bool returned = waitUntil([&] { return again->load(); });
        EXPECT_TRUE(returned) << "a later rdbClose does not return";
        if (returned) {
            second.join();
        } else {
            second.detach();
        }
        EXPECT_TRUE(allFreed()) << "the connection is never freed";
    }
    qndb::testhooks::setPauseHook(nullptr);
}

std::shared_ptr<qndb::CConnector> g_observed;
std::atomic<bool> g_closedAtStart{false};

// evtConnect restarts the loop of a handle that another thread closes: once
// rdbClose has returned, no event connection of the handle exists or opens,
// and an evtConnect that finds the handle closed before it starts the new
// loop answers -1. Here the restart holds at the start until the close has
// marked the handle or waits for the restart.
TEST_F(Capi, AnEvtConnectRestartingTheLoopNeverOutlivesAClose)
{
    PauseHook hook;
    const int h = connect();
    ASSERT_NO_FATAL_FAILURE(subscribePoints(h));
    g_observed = qndb::findConnector(h);
    ASSERT_TRUE(g_observed);
    g_closedAtStart = false;
    g_pause.atStart = [] {
        waitUntil([] { return g_observed->isClosed() || g_pause.closeBlocked.load() > 0; });
        g_closedAtStart = g_observed->isClosed();
    };
    evt.setTicker(kNudge, 5);  // the old loop leaves its receive promptly
    g_pause.startReached = false;  // the first evtConnect passed there too
    int result = 0;
    std::thread restarter([&] { result = evtConnect(h, evt.port()); });
    ASSERT_TRUE(waitUntil([] { return g_pause.startReached.load(); }));
    rdbClose(h);
    EXPECT_FALSE(connectedTo(evt.port()));
    const int accepted = evt.accepted();
    restarter.join();
    if (g_closedAtStart.load()) {
        EXPECT_EQ(result, -1) << "a loop started on a closed handle";
    }
    for (int i = 0; i < accepted; ++i) {
        EXPECT_TRUE(evt.waitClientClosed(i)) << i;
    }
    EXPECT_FALSE(connectedTo(evt.port()));
    g_observed.reset();
    EXPECT_TRUE(allFreed());
}

TEST(CapiResolve, IPv4OfNamesAndAddresses)
{
    EXPECT_EQ(qndb::resolveIPv4("127.0.0.1"), "127.0.0.1");
    EXPECT_EQ(qndb::resolveIPv4("localhost"), "127.0.0.1");
    EXPECT_EQ(qndb::resolveIPv4(""), "");
}

}  // namespace
