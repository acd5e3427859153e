// Login state of the C interface's handles: the clock that ages a login, the
// texts rdbLogin hands out, and the test seams.
#ifndef QNDB_RDBCLOGIN_H
#define QNDB_RDBCLOGIN_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace qndb {

// A login is valid for this long on the handle that made it.
constexpr int64_t kLoginValidMs = 600 * 1000;

// Milliseconds of the monotonic clock that ages logins (not the wall clock:
// setting the date neither prolongs nor ends a login).
int64_t loginClockMs();

// Set when a thread that logged in ends (rdbCLogin.cpp).
struct LoginThreadMark;

// The texts rdbLogin handed out on one connection: one per thread that logged
// in on it, kept by the connection (under its lock) so that a text outlives
// the thread that received it. A thread's next successful login replaces its
// text in place; the texts of threads that have ended are freed at the next
// successful login on the connection (by any thread) or with the connection.
// A thread's end is seen through a mark the thread shares with the entry, so
// no thread ever touches another's entry or a freed connection.
//
// The thread that received a text also holds it, until its next successful
// login (on any connection) or its end: a close that overlaps the login and
// frees the connection before rdbLogin returns leaves the text readable.
class LoginTexts {
public:
    typedef std::array<char, 33> Text;
    // The calling thread's text set to `token` (at most 32 characters) and
    // held by the thread; the texts of ended threads freed. Null, with
    // nothing changed, when the memory cannot be had.
    const char* keep(const std::string& token);
    // Texts held.
    size_t size() const { return texts_.size(); }

private:
    struct Entry {
        std::shared_ptr<const LoginThreadMark> owner;  // keeps the key's address
        std::shared_ptr<Text> text;
    };
    std::map<const LoginThreadMark*, Entry> texts_;
};

#ifdef QNDB_TESTHOOKS
namespace testhooks {
// Freezes the login clock at `ms` (tests step it); a negative value returns
// to the real monotonic clock.
void setLoginClockMs(int64_t ms);
// The number of login texts the handle's connection holds; -1 when the
// handle is not open.
int loginTextCount(int handle);
}  // namespace testhooks
#endif

}  // namespace qndb

#endif  // QNDB_RDBCLOGIN_H
