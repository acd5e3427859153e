// A thread that ends inside the libraries (pthread_exit, or a cancellation,
// which unwinds the same way) must end only itself. Checked in a death test's
// child process, where an abort shows instead of ending the test program: the
// call is made on a new thread, which must end inside it (the call never
// returns) while the process lives on and joins it.
#ifndef QNDB_TEST_THREADEND_H
#define QNDB_TEST_THREADEND_H

#include <pthread.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

#include "waitUntil.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace qndbtest {

// Joins thread `t` (its result into `ret` when given) within the tests'
// bound; false when it has not ended by then.
inline bool joinWithinBound(pthread_t t, void** ret = nullptr)
{
    timespec bound;
    clock_gettime(CLOCK_REALTIME, &bound);
    bound.tv_sec += kWaitMs / 1000;
    int r;
    while ((r = pthread_timedjoin_np(t, ret, &bound)) == EINTR) {
    }
    return r == 0;
}

// The calling thread's id, as /proc names it.
inline pid_t threadId()
{
    return static_cast<pid_t>(::syscall(SYS_gettid));
}

// The system call that thread `tid` of this process waits in now (-1 when
// it runs or cannot be read), and its first argument, as /proc shows it.
inline long threadSyscall(pid_t tid, unsigned long long* arg0 = nullptr)
{
    std::ifstream f("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long nr = -1;
    std::string first;
    if (!(f >> std::dec >> nr))
        return -1;
    if (arg0 != nullptr) {
        f >> first;
        *arg0 = std::strtoull(first.c_str(), nullptr, 16);
    }
    return nr;
}

// AddressSanitizer leaves the redzones of the frames that a cancellation
// unwinds poisoned, and its own clean-up at the thread's end (sigaltstack)
// runs on that stretch of stack and stops there (as does
// __asan_handle_no_return, which calls sigaltstack too). Made in the
// outermost frame of a thread that may be cancelled, this clears the stack
// below it, and the rest of that frame, as the unwinding leaves it (and at
// its ordinary end, which does no harm).
struct UnwoundStackClear {
    UnwoundStackClear() = default;
    UnwoundStackClear(const UnwoundStackClear&) = delete;
    UnwoundStackClear& operator=(const UnwoundStackClear&) = delete;
    ~UnwoundStackClear()
    {
#if defined(__SANITIZE_ADDRESS__)
        const size_t below = 64 * 1024;  // far more than the frames a cancelled call leaves
        const size_t above = 4 * 1024;   // the rest of the outermost frame
        __asan_unpoison_memory_region(reinterpret_cast<char*>(this) - below, below + above);
#endif
    }
};

namespace detail {
struct ThreadRun {
    std::function<void()> call;
    std::atomic<bool> returned{false};
};

inline void* runThreadCall(void* arg)
{
    ThreadRun* run = static_cast<ThreadRun*>(arg);
    run->call();
    run->returned = true;
    return nullptr;
}
}  // namespace detail

// Runs `call` on a new thread, then `meanwhile` (when given) on this one
// with the new thread's id, joins it and ends the process: status 0 with
// "the thread ended, the process lives" on standard error when the thread
// ended inside the call, 1 when the call returned, 2 without a thread, 4
// when the thread does not end within the tests' bound.
[[noreturn]] inline void endsOnlyItsThread(const std::function<void()>& call,
                                           const std::function<void(pthread_t)>& meanwhile = nullptr)
{
    detail::ThreadRun run;
    run.call = call;
    pthread_t t;
    if (pthread_create(&t, nullptr, detail::runThreadCall, &run) != 0) {
        std::fprintf(stderr, "no thread\n");
        std::_Exit(2);
    }
    if (meanwhile) {
        meanwhile(t);
    }
    if (!joinWithinBound(t)) {
        std::fprintf(stderr, "the thread does not end\n");
        std::_Exit(4);
    }
    const bool ended = !run.returned.load();
    std::fprintf(stderr, "%s\n", ended ? "the thread ended, the process lives" : "the call returned");
    std::_Exit(ended ? 0 : 1);
}

// A call for endsOnlyItsThread: `destroy` runs on a thread whose
// cancellation is already requested, so that the first cancellation point
// inside a destructor would act there (and abort the process); the thread
// ends at its next cancellation point after the destructors.
inline std::function<void()> destroyedWhileCancelled(const std::function<void()>& destroy)
{
    return [destroy] {
        pthread_cancel(pthread_self());
        destroy();
        pthread_testcancel();
    };
}

}  // namespace qndbtest

#endif  // QNDB_TEST_THREADEND_H
