// The login token and the guard of writeCtrlDataById, against the fake Ice
// server; the login clock is frozen and stepped through its test seam.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cctype>
#include <climits>
#include <cstring>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "connector.h"
#include "fakeRdb.h"
#include "rdbC.h"
#include "rdbCLogin.h"
#include "waitUntil.h"

namespace {

const int64_t kT0 = 5000000;  // frozen clock at login, ms

bool isToken(const std::string& t)
{
    if (t.size() != 32) {
        return false;
    }
    for (char ch : t) {
        if (!std::isdigit(static_cast<unsigned char>(ch)) && !(ch >= 'a' && ch <= 'f')) {
            return false;
        }
    }
    return true;
}

stPointRealData ctrlRecord()
{
    stPointRealData d;
    std::memset(&d, 0, sizeof d);
    d.type = 3;
    d.id = 77;
    d.tm = 1700000123;
    d.ms = 456;
    d.val = -12.75;
    d.intVal = -12;
    d.flag = 6;
    d.quality = 201;
    return d;
}

class Login : public ::testing::Test {
protected:
    void SetUp() override
    {
        qndb::testhooks::setLoginClockMs(kT0);
        testing::internal::CaptureStdout();
        h = rdbConnect("127.0.0.1", rdb.port());
        h2 = rdbConnect("127.0.0.1", rdb.port());
        testing::internal::GetCapturedStdout();
        ASSERT_GT(h, 0);
        ASSERT_GT(h2, 0);
    }
    void TearDown() override
    {
        rdbClose(h);
        rdbClose(h2);
        qndb::testhooks::setLoginClockMs(-1);
    }
    // A login on `handle` (the fake server accepts every user unless told
    // otherwise).
    std::string login(int handle, const std::string& password = "secret")
    {
        return rdbLogin(handle, "operator", password.c_str());
    }
    int write(int handle, const char* token, const stPointRealData* d)
    {
        return writeCtrlDataById(handle, 10, 20, 30, token, d);
    }
    qndbtest::FakeState& st() { return rdb.state(); }

    qndbtest::FakeRdbServer rdb;
    int h = 0;
    int h2 = 0;
};

TEST_F(Login, TokenIs32HexDigitsAndNewAtEveryLogin)
{
    std::set<std::string> seen;
    for (const std::string& pw : {std::string(), std::string("a"), std::string(1000, 'x'), std::string("secret"),
                                  std::string("secret")}) {
        const std::string t = login(h, pw);
        EXPECT_TRUE(isToken(t)) << t;
        seen.insert(t);
    }
    // Salted: the same password gives another token each time, and none is
    // the bare digest of the password.
    EXPECT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen.count("d41d8cd98f00b204e9800998ecf8427e"), 0u);  // MD5("")
    EXPECT_EQ(seen.count("5ebe2294ecd0e0f08eab7690d2a6ee69"), 0u);  // MD5("secret")
}

TEST_F(Login, GuardTable)
{
    const stPointRealData d = ctrlRecord();
    const std::string good = login(h);
    std::string oneOff = good;
    oneOff[31] = oneOff[31] == '0' ? '1' : '0';
    std::string firstOff = good;
    firstOff[0] = firstOff[0] == '0' ? '1' : '0';
    const std::string prefix = good.substr(0, 31);
    const std::string longer = good + "0";
    // Differs from the token in case (a token of digits only: in its last).
    std::string upper = good;
    for (char& ch : upper) {
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    }
    if (upper == good) {
        upper = oneOff;
    }
    const struct {
        const char* name;
        int handle;  // 0: the logged-in handle, 1: a handle never logged in, 2: unknown
        const char* token;
        const stPointRealData* data;
        int64_t clock;  // ms after the login
        int result;
        const char* printed;
    } cases[] = {
        {"unknown handle", 2, good.c_str(), &d, 0, -1, "handleErr:%d\n"},
        {"unknown handle, null token", 2, nullptr, nullptr, 0, -1, "handleErr:%d\n"},
        {"null token", 0, nullptr, &d, 0, -2, ""},
        {"null token, never logged in", 1, nullptr, &d, 0, -2, ""},
        {"never logged in", 1, good.c_str(), &d, 0, -3, ""},
        {"never logged in, empty token", 1, "", &d, 0, -3, ""},
        {"last character differs", 0, oneOff.c_str(), &d, 0, -4, ""},
        {"first character differs", 0, firstOff.c_str(), &d, 0, -4, ""},
        {"empty token", 0, "", &d, 0, -4, ""},
        {"prefix", 0, prefix.c_str(), &d, 0, -4, ""},
        {"longer", 0, longer.c_str(), &d, 0, -4, ""},
        {"upper case", 0, upper.c_str(), &d, 0, -4, ""},
        {"wrong token beats expiry", 0, oneOff.c_str(), &d, 700000, -4, ""},
        {"at 600 s", 0, good.c_str(), &d, 600000, 1, ""},
        {"600 s and 1 ms", 0, good.c_str(), &d, 600001, -5, ""},
        {"at 601 s", 0, good.c_str(), &d, 601000, -5, ""},
        {"expired, null record", 0, good.c_str(), nullptr, 601000, -5, ""},
        {"null record", 0, good.c_str(), nullptr, 0, -6, ""},
        {"good", 0, good.c_str(), &d, 1, 1, ""},
    };
    const int unknown = h2 + 1000;
    for (const auto& c : cases) {
        const int handle = c.handle == 0 ? h : c.handle == 1 ? h2 : unknown;
        const char* token = c.token;
        qndb::testhooks::setLoginClockMs(kT0 + c.clock);
        const size_t calls = st().callCount("writeCtrlDatasById");
        testing::internal::CaptureStdout();
        EXPECT_EQ(write(handle, token, c.data), c.result) << c.name;
        char want[64];
        std::snprintf(want, sizeof want, c.printed, unknown);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), want) << c.name;
        // Only a write that passes every check reaches the server.
        EXPECT_EQ(st().callCount("writeCtrlDatasById"), calls + (c.result == 1 ? 1 : 0)) << c.name;
    }
}

TEST_F(Login, WriteSendsTheRecordAndTheThreeInts)
{
    const std::string t = login(h);
    const stPointRealData d = ctrlRecord();
    ASSERT_EQ(write(h, t.c_str(), &d), 1);
    int p1 = 0, p2 = 0, p3 = 0;
    iqndb::PointRealDatas sent;
    std::tie(p1, p2, p3, sent) = st().last<int, int, int, iqndb::PointRealDatas>("writeCtrlDatasById");
    EXPECT_EQ(p1, 10);
    EXPECT_EQ(p2, 20);
    EXPECT_EQ(p3, 30);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, 3);
    EXPECT_EQ(sent[0].id, 77);
    EXPECT_EQ(sent[0].tm, 1700000123);
    EXPECT_EQ(sent[0].ms, 456);
    EXPECT_EQ(sent[0].val, -12.75);
    EXPECT_EQ(sent[0].intVal, -12);
    EXPECT_EQ(sent[0].flag, 6);
    EXPECT_EQ(sent[0].quality, 201);
}

TEST_F(Login, FailedWriteGivesMinus8AndTheLoginStays)
{
    const std::string t = login(h);
    const stPointRealData d = ctrlRecord();
    st().answer("writeCtrlDatasById", 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(write(h, t.c_str(), &d), -8);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "writeCtrlErr::0\n");
    st().answer("writeCtrlDatasById", 1);
    st().raise("writeCtrlDatasById");
    testing::internal::CaptureStdout();
    EXPECT_EQ(write(h, t.c_str(), &d), -8);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "writeCtrlErr::-1\n");
    st().raise("writeCtrlDatasById", false);
    EXPECT_EQ(write(h, t.c_str(), &d), 1);
}

TEST_F(Login, ATokenServesOnlyTheHandleThatIssuedIt)
{
    const stPointRealData d = ctrlRecord();
    const std::string t1 = login(h, "same");
    EXPECT_EQ(write(h2, t1.c_str(), &d), -3);
    const std::string t2 = login(h2, "same");
    EXPECT_NE(t1, t2);
    EXPECT_EQ(write(h2, t1.c_str(), &d), -4);
    EXPECT_EQ(write(h, t2.c_str(), &d), -4);
    EXPECT_EQ(write(h, t1.c_str(), &d), 1);
    EXPECT_EQ(write(h2, t2.c_str(), &d), 1);
}

TEST_F(Login, ALaterLoginReplacesTokenAndRestartsTheAge)
{
    const stPointRealData d = ctrlRecord();
    const std::string first = login(h);
    qndb::testhooks::setLoginClockMs(kT0 + 500000);
    const std::string second = login(h);
    EXPECT_EQ(write(h, first.c_str(), &d), -4);
    qndb::testhooks::setLoginClockMs(kT0 + 1100000);  // 600 s after the second
    EXPECT_EQ(write(h, second.c_str(), &d), 1);
    qndb::testhooks::setLoginClockMs(kT0 + 1100001);
    EXPECT_EQ(write(h, second.c_str(), &d), -5);
}

TEST_F(Login, FailedLoginAnswersEmptyAndKeepsTheEarlierLogin)
{
    const stPointRealData d = ctrlRecord();
    const std::string first = login(h);
    ASSERT_TRUE(isToken(first));
    qndb::testhooks::setLoginClockMs(kT0 + 300000);
    // Refused by the server, failed call, null arguments: nothing changes,
    // not even the login time.
    st().answer("login", 0);
    EXPECT_STREQ(rdbLogin(h, "operator", "secret"), "");
    st().answer("login", 1);
    st().raise("login");
    EXPECT_STREQ(rdbLogin(h, "operator", "secret"), "");
    st().raise("login", false);
    const size_t calls = st().callCount("login");
    testing::internal::CaptureStdout();
    EXPECT_STREQ(rdbLogin(h, nullptr, "secret"), "");
    EXPECT_STREQ(rdbLogin(h, "operator", nullptr), "");
    EXPECT_STREQ(rdbLogin(h2 + 1000, "operator", "secret"), "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "handleErr:" + std::to_string(h2 + 1000) + "\n");
    EXPECT_EQ(st().callCount("login"), calls);
    qndb::testhooks::setLoginClockMs(kT0 + 600000);
    EXPECT_EQ(write(h, first.c_str(), &d), 1);
    qndb::testhooks::setLoginClockMs(kT0 + 600001);
    EXPECT_EQ(write(h, first.c_str(), &d), -5);
    // A handle whose logins all failed never accepts a token.
    st().answer("login", -1);
    EXPECT_STREQ(rdbLogin(h2, "operator", "secret"), "");
    EXPECT_EQ(write(h2, first.c_str(), &d), -3);
}

TEST_F(Login, ReturnedTextIsTheCallersPerThreadAndHandle)
{
    const char* mine = rdbLogin(h, "u", "pw");
    const std::string kept(mine);
    const char* other = rdbLogin(h2, "u", "pw");
    // A login on another thread, same handle: the text of this thread stays.
    std::string theirs;
    std::thread([&] { theirs = rdbLogin(h, "u", "pw"); }).join();
    EXPECT_EQ(std::string(mine), kept);
    EXPECT_NE(theirs, kept);
    // This thread's next login on the handle reuses its buffer; the other
    // handle's text is untouched.
    const std::string otherKept(other);
    const char* again = rdbLogin(h, "u", "pw");
    EXPECT_EQ(again, mine);
    EXPECT_EQ(std::string(other), otherKept);
}

TEST_F(Login, LoginsAndWritesFromManyThreads)
{
    // Logins and guarded writes on one handle at once; every write sees a
    // whole token (its own or a newer one, then -4), never a torn one.
    qndb::testhooks::setLoginClockMs(-1);
    const stPointRealData d = ctrlRecord();
    std::atomic<int> bad(0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                const std::string tok = rdbLogin(h, "u", "pw");
                const int r = writeCtrlDataById(h, 1, 2, 3, tok.c_str(), &d);
                if (r != 1 && r != -4) {
                    ++bad;
                }
            }
        });
    }
    for (std::thread& th : threads) {
        th.join();
    }
    EXPECT_EQ(bad.load(), 0);
}

}  // namespace

namespace {

// A reader waiting for the server holds no lock of the connection: a login
// and a guarded write on the same handle go through meanwhile, and the handle
// can be closed under it.
TEST_F(Login, AReaderInFlightBlocksNeitherLoginNorWriteNorClose)
{
    qndb::testhooks::setLoginClockMs(-1);
    st().delay("readFloatRealDatasById", 1500);
    iqndb::FloatRealDatas ans(1, iqndb::FloatRealData());
    ans[0].id = 5;
    st().answer("readFloatRealDatasById", 1, ans);
    std::atomic<bool> done(false);
    int result = 0;
    const int ids[] = {5};
    std::thread reader([&] {
        stFloatRealData* out = nullptr;
        result = readFloatRealDatasById(h, ids, 1, &out);
        if (result > 0) {
            std::free(out);
        }
        done.store(true);
    });
    for (int i = 0; i < 1000 && st().callCount("readFloatRealDatasById") == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(st().callCount("readFloatRealDatasById"), 1u);
    const std::string t = login(h);
    ASSERT_TRUE(isToken(t));
    const stPointRealData d = ctrlRecord();
    EXPECT_EQ(write(h, t.c_str(), &d), 1);
    EXPECT_FALSE(done.load());  // the login and the write did not wait for it
    rdbClose(h);
    EXPECT_EQ(write(h, t.c_str(), &d), -1);
    reader.join();
    // The call in flight completes on the connection it started on.
    EXPECT_EQ(result, 1);
}

}  // namespace

namespace {

// A thread that logged in on `handle` and stays alive until released: its
// token and the text rdbLogin returned it.
class LiveLogin {
public:
    explicit LiveLogin(int handle)
        : thread_([this, handle] {
              text = rdbLogin(handle, "u", "pw");
              token = text;
              in_.set_value();
              out_.get_future().wait();
          })
    {
        in_.get_future().wait();
    }
    ~LiveLogin() { end(); }
    void end()
    {
        if (thread_.joinable()) {
            out_.set_value();
            thread_.join();
        }
    }
    const char* text = nullptr;
    std::string token;

private:
    std::promise<void> in_;
    std::promise<void> out_;
    std::thread thread_;
};

// A thread logs in, hands its text to this one and ends: the text belongs to
// the connection, so it stays readable (and writes with it pass) until the
// next successful login on the handle; a failed login frees nothing.
TEST_F(Login, TheTextOfAThreadThatEndedStaysUntilTheNextLogin)
{
    const char* handed = nullptr;
    std::string token;
    std::thread([&] {
        handed = rdbLogin(h, "u", "pw");
        token = handed;
    }).join();
    ASSERT_TRUE(isToken(token));
    EXPECT_EQ(std::string(handed), token);
    const stPointRealData d = ctrlRecord();
    EXPECT_EQ(write(h, handed, &d), 1);
    st().answer("login", 0);
    EXPECT_STREQ(rdbLogin(h, "u", "pw"), "");
    EXPECT_EQ(qndb::testhooks::loginTextCount(h), 1);
    EXPECT_EQ(std::string(handed), token);
    EXPECT_EQ(write(h, handed, &d), 1);
}

// Memory follows the threads that logged in, not the logins: each thread's
// next login reuses its text, and the texts of ended threads go at the next
// successful login on the handle, whoever makes it.
TEST_F(Login, TextsAreBoundedByTheThreadsThatLoggedIn)
{
    EXPECT_EQ(qndb::testhooks::loginTextCount(h), 0);
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(isToken(rdbLogin(h, "u", "pw")));
    }
    EXPECT_EQ(qndb::testhooks::loginTextCount(h), 1);
    for (int i = 0; i < 30; ++i) {
        std::thread([&] {
            for (int j = 0; j < 3; ++j) {
                rdbLogin(h, "u", "pw");
            }
        }).join();
        // This thread's and the one that just ended; the one before it was
        // freed by that thread's login.
        ASSERT_EQ(qndb::testhooks::loginTextCount(h), 2) << i;
    }
    EXPECT_EQ(qndb::testhooks::loginTextCount(h2), 0);
    rdbLogin(h2, "u", "pw");
    EXPECT_EQ(qndb::testhooks::loginTextCount(h), 2);  // another handle frees nothing here
    rdbLogin(h, "u", "pw");
    EXPECT_EQ(qndb::testhooks::loginTextCount(h), 1);
    EXPECT_EQ(qndb::testhooks::loginTextCount(h2 + 1000), -1);
}

// A login frees the texts of ended threads only: the text of a thread that
// still runs keeps its place and its token whoever logs in after it, until
// that thread's own next login replaces it (in the same place).
TEST_F(Login, ALoginFreesOnlyTheTextsOfEndedThreads)
{
    const char* mine = rdbLogin(h, "u", "pw");
    const std::string myToken(mine);
    LiveLogin live(h);
    ASSERT_TRUE(isToken(live.token));
    std::string endedToken;
    std::thread([&] { endedToken = rdbLogin(h, "u", "pw"); }).join();
    EXPECT_EQ(qndb::testhooks::loginTextCount(h), 3);
    const char* again = rdbLogin(h, "u", "pw");
    EXPECT_EQ(again, mine);
    EXPECT_EQ(qndb::testhooks::loginTextCount(h), 2);
    EXPECT_EQ(std::string(live.text), live.token);
    LiveLogin other(h);
    EXPECT_EQ(std::string(live.text), live.token);
    EXPECT_EQ(std::string(mine), std::string(again));
    EXPECT_EQ(qndb::testhooks::loginTextCount(h), 3);
    // Ended, but nobody logged in since: its text is still there.
    other.end();
    EXPECT_EQ(qndb::testhooks::loginTextCount(h), 3);
    EXPECT_EQ(std::string(other.text), other.token);
    rdbLogin(h, "u", "pw");
    EXPECT_EQ(qndb::testhooks::loginTextCount(h), 2);
    EXPECT_EQ(std::string(live.text), live.token);
}

// A login still waiting for the server when its handle is closed hands out
// no text: the connection, and every text in it, goes once the call returns.
TEST_F(Login, ALoginThatOutlivesItsHandleReturnsEmpty)
{
    qndb::testhooks::setLoginClockMs(-1);
    st().delay("login", 1000);
    std::string got = "unset";
    std::thread caller([&] { got = rdbLogin(h, "u", "pw"); });
    for (int i = 0; i < 1000 && st().callCount("login") == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(st().callCount("login"), 1u);
    rdbClose(h);
    caller.join();
    EXPECT_EQ(got, "");
}

// Threads end while others log in and while the handle closes: a thread's
// end touches only its own mark, never a connection, so nothing freed is
// read and nothing races (run under ThreadSanitizer too). Texts still held
// by live threads go with the connection.
TEST_F(Login, ThreadsEndWhileOthersLogInAndTheHandleCloses)
{
    std::vector<std::unique_ptr<LiveLogin>> live;
    for (int i = 0; i < 4; ++i) {
        live.emplace_back(new LiveLogin(i % 2 == 0 ? h : h2));
    }
    std::atomic<bool> go(false);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            while (!go.load()) {
                std::this_thread::yield();
            }
            for (int i = 0; i < 20; ++i) {
                std::thread([&] { rdbLogin(t % 2 == 0 ? h : h2, "u", "pw"); }).join();
                rdbLogin(h, "u", "pw");
            }
        });
    }
    testing::internal::CaptureStdout();  // "handleErr" of the logins after the close
    go.store(true);
    for (int i = 0; i < 2; ++i) {
        live[i]->end();
    }
    rdbClose(h);
    for (size_t i = 2; i < live.size(); ++i) {
        live[i]->end();
    }
    for (std::thread& th : threads) {
        th.join();
    }
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(qndb::testhooks::loginTextCount(h), -1);
    // At most the last login's thread and one that ran beside it, besides the
    // two that were kept alive.
    EXPECT_LE(qndb::testhooks::loginTextCount(h2), 4);
    rdbLogin(h2, "u", "pw");
    EXPECT_EQ(qndb::testhooks::loginTextCount(h2), 1);
}

}  // namespace

namespace {

// 1: a login has its text and still holds its connection; 2: the close
// that lands then has returned.
std::atomic<int> g_loginPhase(0);

void holdLoginAtItsEnd(const char* point)
{
    if (std::string(point) == "login.done" && g_loginPhase.load() == 0) {
        g_loginPhase = 1;
        qndbtest::waitUntil([] { return g_loginPhase.load() == 2; });
    }
}

// A close that lands after the login's last check and returns before the
// login does: the login's reference is then the last one and frees the
// connection as it returns. The text it hands out stays readable (this
// thread holds it until its next successful login).
TEST_F(Login, ACloseThatOverlapsTheEndOfALoginLeavesItsTextReadable)
{
    g_loginPhase = 0;
    qndb::testhooks::setPauseHook(holdLoginAtItsEnd);
    std::string read;
    std::thread caller([&] {
        const char* text = rdbLogin(h, "u", "pw");
        read = text;  // read after the connection went
        // Still readable for this thread until its next login.
        read += std::string("|") + text;
    });
    EXPECT_TRUE(qndbtest::waitUntil([] { return g_loginPhase.load() == 1; }));
    rdbClose(h);
    g_loginPhase = 2;
    caller.join();
    qndb::testhooks::setPauseHook(nullptr);
    ASSERT_EQ(read.size(), 65u) << read;
    EXPECT_TRUE(isToken(read.substr(0, 32))) << read;
    EXPECT_EQ(read.substr(33), read.substr(0, 32));
    EXPECT_EQ(qndb::testhooks::loginTextCount(h), -1);
}

}  // namespace
