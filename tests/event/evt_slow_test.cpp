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
#include <cstddef>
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
    // Calls running() until the last message is `text` (any message when
    // empty) or a receive fails.
    int runUntilMessage(qndb::CEvtTcp& c, Recorder& r, const std::string& text, int maxTurns = 20)
    {
        const auto came = [&] {
            const std::vector<std::string> m = r.messagesCopy();
            return !m.empty() && (text.empty() || m.back() == text);
        };
        int rc = 1;
        for (int i = 0; i < maxTurns && rc == 1 && !came(); ++i)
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

// Whether a gap between two receives drops the partial frame depends on how
// long the gap was, which the scheduler stretches at will; a step therefore
// proves something only when the times that the test saw around it bound the
// gap below or above the real 1300 ms (with a few ms for the rounding to
// whole ms and the two clocks). Steps that a busy machine left in between
// are tried again.
using Clock = std::chrono::steady_clock;
const long long kGapMs = qndb::CEvtTcp::kPartialGapMs;
const long long kClockSlackMs = 20;
const int kAttempts = 10;

long long msBetween(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(b - a).count();
}

// What the gap must have done, from its bounds: the partial frame must have
// been kept when even the longest gap possible was within the real one, and
// dropped when even the shortest was beyond it.
enum class Verdict { Kept, Dropped, Unknown };

Verdict verdict(long long longestGapMs, long long shortestGapMs)
{
    if (longestGapMs + kClockSlackMs <= kGapMs)
        return Verdict::Kept;
    if (shortestGapMs - kClockSlackMs > kGapMs)
        return Verdict::Dropped;
    return Verdict::Unknown;
}

// The real 1300 ms gap: a pause of 300 ms inside a frame is bridged, one of
// 1500 ms drops the partial frame.
TEST_F(EvtSlowTest, APauseOverTheDefaultGapDropsThePartialFrame)
{
    Recorder r;
    qndb::CEvtTcp c(&r);
    ASSERT_EQ(1, c.connect(kHost, srv.port()));
    const std::string f = makeFrame(65, floatList({fr(2, 2.0f)}));
    const struct {
        int pauseMs;
        Verdict expected;
    } steps[] = {{300, Verdict::Kept}, {1500, Verdict::Dropped}};
    int sent = 0;
    for (const auto& st : steps) {
        SCOPED_TRACE(st.pauseMs);
        Verdict seen = Verdict::Unknown;
        for (int attempt = 0; attempt < kAttempts && seen != st.expected; ++attempt) {
            const std::string m = "m" + std::to_string(sent++);
            const size_t callsBefore = r.calls();
            // The receive of the partial frame ends between t0 and t1, that
            // of its rest between t2 and t3.
            const Clock::time_point t0 = Clock::now();
            ASSERT_TRUE(srv.push(f.substr(0, 12)));
            ASSERT_EQ(1, c.running());
            const Clock::time_point t1 = Clock::now();
            std::this_thread::sleep_for(std::chrono::milliseconds(st.pauseMs));
            const Clock::time_point t2 = Clock::now();
            ASSERT_TRUE(srv.push(f.substr(12) + msgFrame(m)));
            EXPECT_EQ(1, runUntilMessage(c, r, m));
            seen = verdict(msBetween(t0, Clock::now()), msBetween(t1, t2));
            if (seen != Verdict::Unknown) {
                // Within the gap the float completes; after it only the message comes.
                const std::vector<std::string> order = r.orderCopy();
                const std::vector<std::string> added(order.begin() + static_cast<std::ptrdiff_t>(callsBefore),
                                                     order.end());
                const std::vector<std::string> expect =
                    seen == Verdict::Kept ? std::vector<std::string>{"float", "message"}
                                          : std::vector<std::string>{"message"};
                EXPECT_EQ(expect, added);
            }
        }
        EXPECT_EQ(st.expected, seen) << "every attempt was stretched beyond what it could show";
    }
}

// Only server silence counts towards the gap: time that the receiver's
// callback takes does not drop a push whose rest is already on its way.
TEST_F(EvtSlowTest, ASlowCallbackDoesNotDropAPushSplitAcrossReceives)
{
    const struct {
        int callbackMs;  // the first message's callback takes this long
        int restMs;      // the rest of the split push comes this long after its start
        Verdict expected;
    } cases[] = {
        {0, 20, Verdict::Kept},
        {0, 2000, Verdict::Dropped},  // the server itself was silent beyond the gap
        {2000, 20, Verdict::Kept},    // the rest came while the callback ran
    };
    for (const auto& k : cases) {
        SCOPED_TRACE("callback " + std::to_string(k.callbackMs) + " ms, rest after " +
                     std::to_string(k.restMs) + " ms");
        Verdict seen = Verdict::Unknown;
        for (int attempt = 0; attempt < kAttempts && seen != k.expected; ++attempt) {
            EvtServer s;
            ASSERT_TRUE(s.ok());
            Recorder r;
            // The callbacks run on this thread, inside c.running().
            Clock::time_point callbackEnd;
            r.hook = [&](const std::string& kind, size_t index) {
                if (kind == "message" && index == 0) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(k.callbackMs));
                    callbackEnd = Clock::now();
                }
            };
            qndb::CEvtTcp c(&r);
            ASSERT_EQ(1, c.connect(kHost, s.port()));
            const std::string f = makeFrame(65, floatList({fr(5, 5.0f)}));
            const size_t half = f.size() / 2;
            ASSERT_TRUE(s.push(msgFrame("one") + f.substr(0, half)));
            Clock::time_point restSent;
            std::thread rest([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(k.restMs));
                restSent = Clock::now();
                s.push(f.substr(half) + msgFrame("after"));
            });
            // The connection goes on, and the message after the push arrives.
            // The receive that carried the first half ends after the callback
            // and before firstDone, that of the rest after restSent.
            const int first = runUntilMessage(c, r, "");
            const Clock::time_point firstDone = Clock::now();
            const int rc = first == 1 ? runUntilMessage(c, r, "after") : first;
            const Clock::time_point afterDone = Clock::now();
            rest.join();
            EXPECT_EQ(1, rc);
            const std::vector<std::string> m = r.messagesCopy();
            ASSERT_FALSE(m.empty());
            EXPECT_EQ("after", m.back());
            seen = verdict(msBetween(callbackEnd, afterDone), msBetween(firstDone, restSent));
            if (seen == Verdict::Kept) {
                const std::vector<std::string> expect = {"message", "float", "message"};
                EXPECT_EQ(expect, r.orderCopy());
            } else if (seen == Verdict::Dropped) {
                const std::vector<std::string> expect = {"message", "message"};
                EXPECT_EQ(expect, r.orderCopy());
            }
        }
        EXPECT_EQ(k.expected, seen) << "every attempt was stretched beyond what it could show";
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
        waitUntil([&] { return count() >= 3; });
        ASSERT_TRUE(srv.listenAgain());
        ASSERT_TRUE(srv.waitAccepted(1));
        ASSERT_TRUE(pushUntilCalled(srv, r, "up", 1));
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
