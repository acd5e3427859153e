// Login on a handle of the C interface and the control write that the login
// guards.
//
// A successful login hands out a token: the MD5 digest (32 lowercase hex
// characters) of 16 fresh random bytes from the operating system followed by
// the password. It is new at every login and valid only on the handle that
// made it, for 600 s of the monotonic clock; a later successful login on the
// handle replaces it. The check compares in constant time.
#include "rdbCLogin.h"

#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "connector.h"
#include "md5.h"
#include "rdbC.h"
#include "rdbCCall.h"

namespace qndb {

struct LoginThreadMark {
    std::atomic<bool> ended{false};
};

namespace {

std::atomic<int64_t> g_frozenClockMs(-1);

// The library's answer of a failed login.
const char kNoToken[] = "";

// The calling thread's mark, made at its first login; the thread's end sets
// it. The connections that keep a text of the thread share the mark, so they
// see the end without touching the thread, and the mark lives until the last
// of them and the thread have let it go.
class ThreadTag {
public:
    ~ThreadTag()
    {
        if (mark) {
            mark->ended.store(true, std::memory_order_release);
        }
    }
    std::shared_ptr<LoginThreadMark> mark;
    // The text of the thread's last successful login, which may outlive its
    // connection.
    std::shared_ptr<const LoginTexts::Text> held;
};
thread_local ThreadTag t_tag;

// Fills `out` from the operating system's random source; false when it gives
// nothing.
bool randomBytes(unsigned char* out, size_t n)
{
    size_t got = 0;
    while (got < n) {
        const ssize_t r = getrandom(out + got, n - got, 0);
        if (r > 0) {
            got += static_cast<size_t>(r);
        } else if (r < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    if (got == n) {
        return true;
    }
    // Kernels without getrandom: the device, read whole (it never blocks) so
    // that a cancellation cannot leave it open.
    const CancelHold hold;
    FILE* f = std::fopen("/dev/urandom", "rbe");  // "e": close-on-exec
    if (f == nullptr) {
        return false;
    }
    const size_t r = std::fread(out, 1, n, f);
    std::fclose(f);
    return r == n;
}

// A new token for a login with `password`; empty when no random bytes could
// be had.
std::string makeToken(const std::string& password)
{
    unsigned char salt[16];
    if (!randomBytes(salt, sizeof salt)) {
        return std::string();
    }
    MD5 md5;
    md5.update(salt, sizeof salt);
    md5.update(password);
    std::string token = md5.toString();
    volatile unsigned char* wipe = salt;
    for (size_t i = 0; i < sizeof salt; ++i) {
        wipe[i] = 0;
    }
    return token;
}

// Whether `given` equals `mine`, in a time that depends only on their lengths.
bool sameToken(const std::string& mine, const char* given)
{
    const size_t n = strnlen(given, mine.size() + 1);
    unsigned diff = n != mine.size() ? 1u : 0u;
    for (size_t i = 0; i < mine.size(); ++i) {
        const unsigned char g = i < n ? static_cast<unsigned char>(given[i]) : 0;
        diff |= static_cast<unsigned>(g ^ static_cast<unsigned char>(mine[i]));
    }
    return diff == 0;
}

// After the server accepted the user: the new token and login time, and the
// caller's text. A failure (no random bytes, no memory for the text, the
// handle closed meanwhile) changes nothing.
const char* completeLogin(CConnector& c, const std::string& password)
{
    std::string token = makeToken(password);
    if (token.empty()) {
        return kNoToken;
    }
    CMutexLocker locker(&c.lock);
    if (c.isClosed()) {
        return kNoToken;
    }
    const char* text = c.loginTexts.keep(token);
    if (text == nullptr) {
        return kNoToken;
    }
    c.token.swap(token);
    c.loginTime = loginClockMs();
    c.loggedIn = true;
    return text;
}

}  // namespace

const char* LoginTexts::keep(const std::string& token)
{
    Entry* mine = nullptr;
    try {
        if (!t_tag.mark) {
            t_tag.mark = std::make_shared<LoginThreadMark>();
        }
        Entry& e = texts_[t_tag.mark.get()];
        if (!e.owner) {
            e.owner = t_tag.mark;
        }
        if (!e.text) {
            e.text = std::make_shared<Text>();
        }
        mine = &e;
    } catch (...) {
        rethrowForcedUnwind();
        return nullptr;
    }
    for (auto it = texts_.begin(); it != texts_.end();) {
        if (&it->second != mine && it->second.owner->ended.load(std::memory_order_acquire)) {
            it = texts_.erase(it);
        } else {
            ++it;
        }
    }
    Text& text = *mine->text;
    const size_t n = token.size() < text.size() - 1 ? token.size() : text.size() - 1;
    std::memcpy(text.data(), token.data(), n);
    text[n] = '\0';
    t_tag.held = mine->text;
    return text.data();
}

int64_t loginClockMs()
{
    const int64_t frozen = g_frozenClockMs.load(std::memory_order_relaxed);
    if (frozen >= 0) {
        return frozen;
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

#ifdef QNDB_TESTHOOKS
namespace testhooks {
void setLoginClockMs(int64_t ms) { g_frozenClockMs.store(ms < 0 ? -1 : ms); }

int loginTextCount(int handle)
{
    std::shared_ptr<CConnector> c = findConnector(handle);
    if (!c) {
        return -1;
    }
    CMutexLocker locker(&c->lock);
    return static_cast<int>(c->loginTexts.size());
}
}  // namespace testhooks
#endif

}  // namespace qndb

using qndb::CConnector;

const char* rdbLogin(int handle, const char* user, const char* password)
{
    // A failed allocation is a failed login.
    return qndb::rdbops::guardedOr(qndb::kNoToken, [&]() -> const char* {
        std::shared_ptr<CConnector> c = qndb::ccall::findOrReport(handle);
        if (!c || user == nullptr || password == nullptr) {
            return qndb::kNoToken;
        }
        const std::string pw(password);
        // The server call runs without the connection's lock.
        if (c->rdb.login(user, pw) != 1) {
            return qndb::kNoToken;
        }
        const char* text = qndb::completeLogin(*c, pw);
#ifdef QNDB_TESTHOOKS
        qndb::testhooks::pauseAt("login.done");
#endif
        // Dropping the reference may free the connection (closed meanwhile):
        // the text stays, held by this thread.
        return text;
    });
}

int writeCtrlDataById(int handle, int param1, int param2, int param3, const char* token,
                      const stPointRealData* data)
{
    return qndb::ccall::onHandle(handle, [&] { return token != nullptr; }, [&](CConnector& c) {
        {
            qndb::CMutexLocker locker(&c.lock);
            if (!c.loggedIn) {
                return -3;
            }
            if (!qndb::sameToken(c.token, token)) {
                return -4;
            }
            if (qndb::loginClockMs() - c.loginTime > qndb::kLoginValidMs) {
                return -5;
            }
        }
        if (data == nullptr) {
            return -6;
        }
        qndb::PointRealData rec;
        rec.type = data->type;
        rec.id = data->id;
        rec.tm = data->tm;
        rec.ms = data->ms;
        rec.val = data->val;
        rec.intVal = data->intVal;
        rec.flag = data->flag;
        rec.quality = data->quality;
        return qndb::ccall::callThen(
            c.rdb, [&](qndb::CRdb& rdb) { return rdb.writeCtrlDataById(param1, param2, param3, rec); },
            "writeCtrlErr::%d\n", -8, [] { return 1; }, -8);
    });
}
