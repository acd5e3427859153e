// Forced unwinding through the libraries' catch-all handlers and
// destructors. pthread_exit and thread cancellation end a thread by
// unwinding its stack with an exception of glibc (abi::__forced_unwind); a
// handler that catches it must rethrow it, and a destructor must not let it
// start inside it, or the process aborts. Internal to the libraries (not
// installed).
#ifndef QNUNWIND_H
#define QNUNWIND_H

#include <cxxabi.h>
#include <pthread.h>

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

// Holds off the calling thread's cancellation while it lives. Made first in
// every destructor that reaches a cancellation point (closing a descriptor,
// a sleep, a wait): an unwinding that starts inside a destructor ends the
// process, so a cancellation requested meanwhile is acted on at the thread's
// next cancellation point after the destructor instead.
class CancelHold {
public:
    CancelHold() { pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &old_); }
    ~CancelHold() { pthread_setcancelstate(old_, nullptr); }

private:
    int old_;
    CancelHold(const CancelHold&) = delete;
    CancelHold& operator=(const CancelHold&) = delete;
};

}  // namespace qndb

#endif  // QNUNWIND_H
