// The cancellation sweep: each call of a table runs on a thread that is
// cancelled at its k-th cancellation point inside the libraries (Ice's, on
// the calling thread, included), for every k up to the most points that a
// few whole calls reached. A point that not every whole call meets is tried
// again until a run meets it, and may stay out of reach; one that every
// whole call met must be met: while armed runs miss it, whole calls and
// armed runs take turns (the load decides how many points some calls meet),
// and the sweep fails only if the whole calls beside them all still meet it.
// After every cancelled run the process must live on, the thread must have
// ended by its cancellation (it looks for one once the call has returned),
// the descriptors and the C interface's connections must be back where they
// were, every block that the libraries took must be freed or in the caller's
// hands (the row's clean-up frees those, as a caller's clean-up handler
// would), and a later call of the same kind must succeed.
#ifndef QNDB_TEST_SWEEP_H
#define QNDB_TEST_SWEEP_H

#include <functional>
#include <string>
#include <vector>

#include "cancelPoints.h"

namespace sweep {

struct Row {
    std::string name;
    // Before each run, on the test's thread (may be empty).
    std::function<void()> prepare;
    // The call (see sweepCalls and sweepStartedThreads).
    std::function<void()> call;
    // After the run, on the test's thread: what the caller does with what
    // the call handed out, returned or left (may be empty).
    std::function<void()> settle;
    // A later call of the same kind, unarmed: true when it succeeds. It
    // leaves nothing behind.
    std::function<bool()> works;
};

// Open descriptors of this process.
int openDescriptors();

// Sweeps rows whose call runs on a new thread armed with k; once the call
// returns, a cancellation still pending is acted on.
void sweepCalls(const std::vector<Row>& rows);

// Sweeps rows whose points lie on the threads that the thread class starts
// (event loops, say), each armed with k from its start: `call` runs unarmed
// on the test's thread and returns only once the work of those threads is
// over.
void sweepStartedThreads(const std::vector<Row>& rows);

// While a row runs: the points that its armed threads met so far, and
// whether one of them has met the k-th (its cancellation was requested
// there). For a row's helpers that wait on the armed call.
int pointsMet();
bool pointFired();

}  // namespace sweep

#endif  // QNDB_TEST_SWEEP_H
