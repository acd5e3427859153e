// The cancellation points of the C library, replaced in the test programs
// that link qndb_cancel_points: on a thread armed with k, the k-th call of
// one of them made inside a call of the libraries requests the thread's
// cancellation and acts on it there, as a cancellation requested earlier
// would. A call is made inside the libraries when a frame of libqnLib or
// libqndbLib lies on its stack: the libraries' own calls, and those that Qt,
// the C++ runtime (std::condition_variable waits) and Ice make for them on
// the calling thread (Ice's connects, name lookups and waits for a reply).
//
// The program's heap functions are replaced too: a block that the libraries
// take with malloc, calloc or realloc themselves on an armed thread (what the
// C interface hands out) is followed until it is freed.
//
// Other threads, and armed ones outside the libraries, reach the C library's
// own functions unchanged. Not for sanitizer builds, which replace the same
// functions.
#ifndef QNDB_TEST_CANCELPOINTS_H
#define QNDB_TEST_CANCELPOINTS_H

#include <atomic>
#include <cstddef>

namespace cancelpoints {

// What the threads armed with it met (read by the test while they run).
struct Run {
    explicit Run(int k_) : k(k_) {}
    const int k;                    // the point that cancels, from 1; 0 only counts
    std::atomic<int> reached{0};    // points of the libraries met so far
    std::atomic<bool> fired{false}; // the k-th was met: the cancellation was requested there
    char where[200] = {};           // that point: the function, and the nearest frame
                                    // outside the runtime that called it (written
                                    // before `fired`)
};

// Arms the calling thread with `run` (null: disarmed). `run` must outlive the
// thread or the next arm().
void arm(Run* run);

// Blocks that the libraries took on armed threads and that are not freed yet.
size_t outstanding();

}  // namespace cancelpoints

#endif  // QNDB_TEST_CANCELPOINTS_H
