#include "sweep.h"

#include <dirent.h>
#include <pthread.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "connector.h"
#include "threadEnd.h"
#include "threadHooks.h"
#include "waitUntil.h"

namespace sweep {

namespace {

// Whole calls counted before the sweep: a wait that polls reaches more or
// fewer points from run to run.
const int kCountRuns = 5;
// Runs made for a point until one meets it: a point that every whole call
// met, and one that only some did.
const int kSureTries = 20;
const int kTries = 5;
// How many points a call meets can rest on a race that the load decides
// (Ice writes a request from the calling thread or hands it to its own; the
// caller waits for a reply only when it has not come yet), and the load may
// change between the count and the armed runs. A point that every whole call
// met but no armed run did is tried again with whole calls and armed runs
// taking turns, up to this many of each, so that both meet the same load.
const int kTurns = 20;

// The run under way, named should the process end inside it (an unwinding
// that starts inside a destructor, say).
std::atomic<const char*> g_rowName{""};
std::atomic<cancelpoints::Run*> g_run{nullptr};

[[noreturn]] void onTerminate()
{
    cancelpoints::Run* run = g_run.load();
    std::fprintf(stderr, "cancellation sweep: the process ends in \"%s\", cancelled at point %d (%s)\n",
                 g_rowName.load(), run != nullptr ? run->k : 0,
                 run != nullptr && run->fired.load() ? run->where : "not reached");
    std::abort();
}

struct Armed {
    cancelpoints::Run* run;
    const std::function<void()>* call;
};

void* armedThread(void* arg)
{
    Armed* a = static_cast<Armed*>(arg);
    cancelpoints::arm(a->run);
    (*a->call)();
    cancelpoints::arm(nullptr);
    pthread_testcancel();  // a cancellation held until the call returned
    return nullptr;
}

// What one run met and how its thread ended.
struct Outcome {
    Outcome() = default;
    explicit Outcome(const cancelpoints::Run& run)
        : reached(run.reached.load()), fired(run.fired.load()), where(fired ? run.where : "")
    {
    }
    int reached = 0;
    bool fired = false;
    std::string where;
    bool cancelled = false;  // the thread ended by its cancellation
};

Outcome runArmed(int k, const std::function<void()>& call)
{
    cancelpoints::Run run(k);
    g_run.store(&run);
    Armed a{&run, &call};
    pthread_t t;
    if (pthread_create(&t, nullptr, armedThread, &a) != 0) {
        g_run.store(nullptr);
        ADD_FAILURE() << "no thread";
        return Outcome(run);
    }
    void* ret = nullptr;
    if (!qndbtest::joinWithinBound(t, &ret)) {
        // The thread still uses `run` and `call`: nothing sane is left to do.
        std::fprintf(stderr, "the armed thread does not end (k %d)\n", k);
        std::abort();
    }
    g_run.store(nullptr);
    Outcome o(run);
    o.cancelled = ret == PTHREAD_CANCELED;
    return o;
}

std::atomic<cancelpoints::Run*> g_startedRun{nullptr};

void armStarted() { cancelpoints::arm(g_startedRun.load()); }

// Runs the row on threads armed with k as `how` says; what they met.
using RunWith = std::function<Outcome(int k, const Row& row)>;

Outcome runOnNewThread(int k, const Row& row) { return runArmed(k, row.call); }

Outcome runOnStartedThreads(int k, const Row& row)
{
    cancelpoints::Run run(k);
    g_run.store(&run);
    g_startedRun.store(&run);
    row.call();
    g_startedRun.store(nullptr);
    g_run.store(nullptr);
    return Outcome(run);
}

// Calls `each` with the number of every open descriptor but the listing's
// own.
template <class Each>
void eachDescriptor(Each each)
{
    DIR* d = opendir("/proc/self/fd");
    if (d == nullptr) {
        return;
    }
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] != '.' && std::atoi(e->d_name) != dirfd(d)) {
            each(e->d_name);
        }
    }
    closedir(d);
}

// The open descriptors and what they are, for a failure message.
std::string descriptorList()
{
    std::string list;
    eachDescriptor([&](const char* fd) {
        char target[256];
        const std::string path = std::string("/proc/self/fd/") + fd;
        const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
        list += std::string(" ") + fd + "=" + (n > 0 ? std::string(target, static_cast<size_t>(n)) : "?");
    });
    return list;
}

// What every run must leave as it was.
struct Baseline {
    int fds;
    int connections;
    size_t blocks;
};

Baseline now() { return Baseline{openDescriptors(), qndb::testhooks::connectionsAlive(), cancelpoints::outstanding()}; }

// After a run and its clean-up: false (with the test failed) when it left
// anything behind. Descriptors and connections may take a moment: the
// peers' sides close, helper threads finish closing.
bool leftAsItWas(const Row& row, const Baseline& base, const std::string& what)
{
    bool ok = true;
    if (cancelpoints::outstanding() != base.blocks) {
        ADD_FAILURE() << what << ": " << cancelpoints::outstanding() - base.blocks
                      << " blocks of the libraries neither freed nor handed out";
        ok = false;
    }
    if (!row.works()) {
        ADD_FAILURE() << what << ": a later call of the same kind fails";
        ok = false;
    }
    if (!qndbtest::waitUntil([&] { return qndb::testhooks::connectionsAlive() == base.connections; })) {
        ADD_FAILURE() << what << ": connections alive " << qndb::testhooks::connectionsAlive() << ", before "
                      << base.connections;
        ok = false;
    }
    if (!qndbtest::waitUntil([&] { return openDescriptors() == base.fds; })) {
        ADD_FAILURE() << what << ": descriptors open " << openDescriptors() << ", before " << base.fds << ":"
                      << descriptorList();
        ok = false;
    }
    return ok;
}

// Runs the row once unarmed (prepare, the whole call, the row's clean-up) and
// checks what it left: the points it met, or -1 when the row's sweep cannot
// go on.
int wholeCall(const Row& row, const RunWith& runWith, bool newThread, const Baseline& base)
{
    if (row.prepare) {
        row.prepare();
    }
    const Outcome o = runWith(0, row);
    bool ok = true;
    if (newThread && o.cancelled) {
        ADD_FAILURE() << "a whole call ended its thread";
        ok = false;
    }
    if (row.settle) {
        row.settle();
    }
    ok = leftAsItWas(row, base, "a whole call") && ok;
    return ok ? o.reached : -1;
}

// Runs point k of a row (prepare, the armed call, the row's clean-up) and
// checks what it left; false when the row's sweep cannot go on.
bool runPoint(const Row& row, const RunWith& runWith, bool newThread, int k, int most, const Baseline& base,
              Outcome& o)
{
    if (row.prepare) {
        row.prepare();
    }
    o = runWith(k, row);
    if (row.settle) {
        row.settle();
    }
    const std::string what = "cancelled at point " + std::to_string(k) + " of " + std::to_string(most) +
                             (o.fired ? " (" + o.where + ")" : " (not reached)");
    bool ok = true;
    // The cancellation requested at the point must end the thread, at the
    // latest where the thread looks for one after the call.
    if (newThread && o.fired != o.cancelled) {
        ADD_FAILURE() << what << ": "
                      << (o.fired ? "the thread did not end by its cancellation"
                                  : "the thread ended by a cancellation never requested");
        ok = false;
    }
    return leftAsItWas(row, base, what) && ok;
}

void sweepWith(const std::vector<Row>& rows, const RunWith& runWith, bool newThread)
{
    std::set_terminate(onTerminate);
    int pointsOfAll = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        g_rowName.store(row.name.c_str());
        const Baseline base = now();
        // The most points a whole call met, and the fewest that every whole
        // call but the first met (some work is done once per process: Qt
        // reads its logging settings at its first line).
        int most = 0;
        int least = -1;
        bool ok = true;
        for (int i = 0; i < kCountRuns && ok; ++i) {
            const int reached = wholeCall(row, runWith, newThread, base);
            ok = reached >= 0;
            most = std::max(most, reached);
            if (i > 0) {
                least = least < 0 ? reached : std::min(least, reached);
            }
        }
        int unreached = 0;
        int metInTurns = 0;
        for (int k = 1; k <= most && ok; ++k) {
            // A run may meet fewer points than another (a wait that polls,
            // Ice sending from the calling thread or from its own): each
            // point is tried until a run meets it. One that every whole call
            // met must be met; the others may stay out of reach.
            const int tries = k <= least ? kSureTries : kTries;
            Outcome o;
            int armed = 0;
            for (; armed < tries && ok && !o.fired; ++armed) {
                ok = runPoint(row, runWith, newThread, k, most, base, o);
            }
            // Every whole call so far met it: whole calls and armed runs take
            // turns until a whole call does not (the point is then one that
            // only some calls meet, as are those after it) or a run meets it.
            int whole = kCountRuns - 1;
            for (int turn = 0; turn < kTurns && ok && !o.fired && k <= least; ++turn) {
                const int reached = wholeCall(row, runWith, newThread, base);
                ok = reached >= 0;
                least = std::min(least, reached);
                if (ok && k <= least) {
                    ++whole;
                    ++armed;
                    ok = runPoint(row, runWith, newThread, k, most, base, o);
                    metInTurns += o.fired ? 1 : 0;
                }
            }
            if (ok && !o.fired) {
                if (k <= least) {
                    ADD_FAILURE() << "point " << k << ", met by every whole call (" << whole << " of them), not met in "
                                  << armed << " armed runs";
                    ok = false;
                } else {
                    ++unreached;
                }
            }
        }
        pointsOfAll += most;
        std::printf("[ sweep    ] %s: %d points", row.name.c_str(), most);
        if (unreached > 0) {
            std::printf(" (%d of them met by some whole calls only, not met again by an armed run)", unreached);
        }
        if (metInTurns > 0) {
            std::printf(" (%d of them met once whole calls and armed runs took turns)", metInTurns);
        }
        std::printf("\n");
    }
    // Every table has calls that meet points: none met means that the
    // calls ran unarmed or that the points went uncounted.
    EXPECT_GT(pointsOfAll, 0) << "no call of the table met a cancellation point";
}

}  // namespace

int openDescriptors()
{
    int n = 0;
    eachDescriptor([&](const char*) { ++n; });
    return n;
}

void sweepCalls(const std::vector<Row>& rows) { sweepWith(rows, runOnNewThread, true); }

void sweepStartedThreads(const std::vector<Row>& rows)
{
    qndb::testhooks::setThreadStartedHook(armStarted);
    sweepWith(rows, runOnStartedThreads, false);
    qndb::testhooks::setThreadStartedHook(nullptr);
}

int pointsMet()
{
    cancelpoints::Run* run = g_run.load();
    return run != nullptr ? run->reached.load() : 0;
}

bool pointFired()
{
    cancelpoints::Run* run = g_run.load();
    return run != nullptr && run->fired.load();
}

}  // namespace sweep
