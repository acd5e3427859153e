// Event channel tests that wait on the real default timings.
#include "evtFrames.h"
#include "evtServer.h"
#include "evtThread.h"
#include "rdb.h"
#include "recorder.h"

#include <gtest/gtest.h>

#include <QString>
#include <QtGlobal>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace qndbtest;
namespace hooks = qndb::testhooks;

namespace {

const char* kHost = "127.0.0.1";

class EvtSlowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(srv.ok());
        hooks::setEvtRecvTimeoutMs(0);
        hooks::setEvtPartialGapMs(0);
        hooks::setEvtRetryPauseMs(0);
    }
    int runUntil(qndb::CEvtTcp& c, Recorder& r, size_t n, int maxTurns = 20)
    {
        int rc = 1;
        for (int i = 0; i < maxTurns && r.calls() < n && rc == 1; ++i)
            rc = c.running();
        return rc;
    }

    EvtServer srv;
};

// Lines written to Qt's debug stream, with the time they came.
struct DebugLog {
    std::mutex m;
    std::vector<std::pair<std::string, std::chrono::steady_clock::time_point>> lines;
};
DebugLog* g_log = nullptr;

void captureDebug(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    if (g_log == nullptr || type != QtDebugMsg)
        return;
    std::lock_guard<std::mutex> g(g_log->m);
    g_log->lines.emplace_back(text.toStdString(), std::chrono::steady_clock::now());
}

}  // namespace

// The real 1300 ms gap: a pause of 300 ms inside a frame is bridged, one of
// 1500 ms drops the partial frame.
TEST_F(EvtSlowTest, APauseOverTheDefaultGapDropsThePartialFrame)
{
    Recorder r;
    qndb::CEvtTcp c(&r);
    ASSERT_EQ(1, c.connect(kHost, srv.port()));
    const std::string f = makeFrame(65, floatList({fr(2, 2.0f)}));
    struct Step {
        int pauseMs;
        size_t calls;
    } steps[] = {{300, 2}, {1500, 1}};  // calls expected after each pause
    for (const Step& st : steps) {
        SCOPED_TRACE(st.pauseMs);
        ASSERT_TRUE(srv.push(f.substr(0, 12)));
        EXPECT_EQ(1, c.running());
        std::this_thread::sleep_for(std::chrono::milliseconds(st.pauseMs));
        ASSERT_TRUE(srv.push(f.substr(12) + msgFrame("m")));
        EXPECT_EQ(1, runUntil(c, r, r.calls() + st.calls));
    }
    // Within the gap the float completes; after it only the message comes.
    const std::vector<std::string> expect = {"float", "message", "message"};
    EXPECT_EQ(expect, r.orderCopy());
}

// Only server silence counts towards the gap: time that the receiver's
// callback takes does not drop a push whose rest is already on its way.
TEST_F(EvtSlowTest, ASlowCallbackDoesNotDropAPushSplitAcrossReceives)
{
    struct Case {
        int callbackMs;  // the first message's callback takes this long
        int restMs;      // the rest of the split push comes this long after its start
    };
    std::vector<Case> cases;
    for (int cb : {0, 1000, 2000})
        for (int rest : {20, 2000})
            cases.push_back({cb, rest});
    for (const Case& k : cases) {
        SCOPED_TRACE("callback " + std::to_string(k.callbackMs) + " ms, rest after " +
                     std::to_string(k.restMs) + " ms");
        EvtServer s;
        ASSERT_TRUE(s.ok());
        Recorder r;
        r.hook = [&](const std::string& kind, size_t index) {
            if (kind == "message" && index == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(k.callbackMs));
        };
        qndb::CEvtTcp c(&r);
        ASSERT_EQ(1, c.connect(kHost, s.port()));
        const std::string f = makeFrame(65, floatList({fr(5, 5.0f)}));
        const size_t half = f.size() / 2;
        ASSERT_TRUE(s.push(msgFrame("one") + f.substr(0, half)));
        std::thread rest([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(k.restMs));
            s.push(f.substr(half) + msgFrame("after"));
        });
        // The connection goes on, and the message after the push arrives.
        const auto afterCame = [&] {
            const std::vector<std::string> m = r.messagesCopy();
            return !m.empty() && m.back() == "after";
        };
        int rc = 1;
        for (int i = 0; i < 20 && rc == 1 && !afterCame(); ++i)
            rc = c.running();
        rest.join();
        EXPECT_EQ(1, rc);
        EXPECT_TRUE(afterCame());
        if (k.restMs == 20) {
            const std::vector<std::string> expect = {"message", "float", "message"};
            EXPECT_EQ(expect, r.orderCopy());
        } else if (k.callbackMs == 0) {
            // The server itself was silent for longer than the gap.
            const std::vector<std::string> expect = {"message", "message"};
            EXPECT_EQ(expect, r.orderCopy());
        }
    }
}

// With the server down every attempt is written as "connEvt: -1", one after
// the other with the 1000 ms pause between them; once the server is back the
// thread connects ("connEvt: 1").
TEST_F(EvtSlowTest, ServerDownGivesOneConnEvtLineAboutEverySecond)
{
    DebugLog log;
    g_log = &log;
    const QtMessageHandler old = qInstallMessageHandler(captureDebug);
    srv.stopListening();
    srv.setTicker(makeFrame(66, ""), 20);  // a quick end once connected
    Recorder r;
    {
        qndb::CRdb rdb;
        ASSERT_EQ(1, rdb.connectEvent(kHost, srv.port(), &r));
        const auto count = [&] {
            std::lock_guard<std::mutex> g(log.m);
            return log.lines.size();
        };
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (count() < 3 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_TRUE(srv.listenAgain());
        ASSERT_TRUE(srv.waitAccepted(1, 5000));
        // Pushed until one arrives: bytes that come with the greeting are dropped.
        bool called = false;
        for (int i = 0; i < 100 && !called; ++i) {
            srv.push(msgFrame("up"));
            called = r.waitCalls(1, 50);
        }
        ASSERT_TRUE(called);
    }
    qInstallMessageHandler(old);
    g_log = nullptr;
    ASSERT_GE(log.lines.size(), 4u);
    for (size_t i = 0; i + 1 < log.lines.size(); ++i)
        EXPECT_EQ("connEvt: -1", log.lines[i].first) << i;
    EXPECT_EQ("connEvt: 1", log.lines.back().first);
    // Two pauses lie between the first and the third attempt.
    const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(log.lines[2].second -
                                                                            log.lines[0].second);
    EXPECT_GE(gap.count(), 1900);
}
