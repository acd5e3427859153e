// Forced unwinding through the libraries' catch-all handlers and
// destructors. pthread_exit and thread cancellation end a thread by
// unwinding its stack with an exception of glibc (abi::__forced_unwind); a
// handler that catches it must rethrow it, and a destructor must not let it
// start inside it, or the process aborts. Internal to the libraries (not
// installed).
//
// The libraries' own cancellation points are their waits (receives, sends,
// connects, accepts, polls, sleeps, the file log's file work) and the writes
// of the C readers' record lines, which leave nothing half done. What would
// be left half done by a cancellation acted on anywhere else runs with the
// cancellation held: the other diagnostic lines (a write inside a QDebug or
// printf that unwinds can end the process, or leave a result neither
// handed out nor freed) and the closing of descriptors (glibc acts on a
// cancellation at close() before the descriptor is closed).
#ifndef QNUNWIND_H
#define QNUNWIND_H

#include <cxxabi.h>
#include <pthread.h>
#include <unistd.h>

#include <QDebug>

#include <cstdarg>
#include <cstdio>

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

// Writes a diagnostic line (printf's format) to standard output while the
// calling thread's cancellation is held: the thread is cancelled at its next
// cancellation point after it.
__attribute__((format(printf, 1, 2))) inline void printHeld(const char* format, ...)
{
    const CancelHold hold;
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
}

// Writes a line to Qt's debug stream (`parts` joined as qDebug() << ... joins
// them) while the calling thread's cancellation is held: the line is written
// in QDebug's destructor.
template <class... Parts>
void debugHeld(const Parts&... parts)
{
    const CancelHold hold;
    QDebug line = qDebug();
    (line << ... << parts);
}

// Closes a descriptor whole: a cancellation requested meanwhile is acted on
// at the thread's next cancellation point, once the descriptor is closed.
inline int closeHeld(int fd)
{
    const CancelHold hold;
    return ::close(fd);
}

}  // namespace qndb

#endif  // QNUNWIND_H
