// Login state of the C interface's handles: the clock that ages a login and
// the test seams that move it.
#ifndef QNDB_RDBCLOGIN_H
#define QNDB_RDBCLOGIN_H

#include <cstdint>

namespace qndb {

// A login is valid for this long on the handle that made it.
constexpr int64_t kLoginValidMs = 600 * 1000;

// Milliseconds of the monotonic clock that ages logins (not the wall clock:
// setting the date neither prolongs nor ends a login).
int64_t loginClockMs();

#ifdef QNDB_TESTHOOKS
namespace testhooks {
// Freezes the login clock at `ms` (tests step it); a negative value returns
// to the real monotonic clock.
void setLoginClockMs(int64_t ms);
}  // namespace testhooks
#endif

}  // namespace qndb

#endif  // QNDB_RDBCLOGIN_H
