// Forced unwinding through the libraries' catch-all handlers. pthread_exit
// and thread cancellation end a thread by unwinding its stack with an
// exception of glibc (abi::__forced_unwind); a handler that catches it must
// rethrow it, or the process aborts. Internal to the libraries (not
// installed).
#ifndef QNUNWIND_H
#define QNUNWIND_H

#include <cxxabi.h>

namespace qndb {

// Called first inside every `catch (...)`: rethrows the exception being
// handled when it is a thread's forced unwinding, so that the thread goes on
// ending (and only it); returns for any other exception, which stays the
// handler's. The forced unwinding carries no C++ object: the reference of its
// handler is bound to none and never used, which UndefinedBehaviorSanitizer's
// null check would report.
__attribute__((no_sanitize("null"))) inline void rethrowForcedUnwind()
{
    try {
        throw;
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
    }
}

}  // namespace qndb

#endif  // QNUNWIND_H
