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
const int kCountRuns = 3;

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
    explicit Outcome(const cancelpoints::Run& run)
        : reached(run.reached.load()), fired(run.fired.load()), where(fired ? run.where : "")
    {
    }
    int reached;
    bool fired;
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

void sweepWith(const std::vector<Row>& rows, const RunWith& runWith, bool newThread)
{
    std::set_terminate(onTerminate);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        g_rowName.store(row.name.c_str());
        const Baseline base = now();
        int most = 0;
        bool ok = true;
        for (int i = 0; i < kCountRuns && ok; ++i) {
            if (row.prepare) {
                row.prepare();
            }
            const Outcome o = runWith(0, row);
            if (newThread && o.cancelled) {
                ADD_FAILURE() << "a whole call ended its thread";
                ok = false;
            }
            if (row.settle) {
                row.settle();
            }
            ok = leftAsItWas(row, base, "a whole call") && ok;
            most = std::max(most, o.reached);
        }
        for (int k = 1; k <= most && ok; ++k) {
            if (row.prepare) {
                row.prepare();
            }
            const Outcome o = runWith(k, row);
            if (row.settle) {
                row.settle();
            }
            const std::string what =
                "cancelled at point " + std::to_string(k) + " of " + std::to_string(most) +
                (o.fired ? " (" + o.where + ")" : " (not reached)");
            ok = leftAsItWas(row, base, what);
        }
        std::printf("[ sweep    ] %s: %d points\n", row.name.c_str(), most);
    }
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

int startedThreadPoints()
{
    cancelpoints::Run* run = g_startedRun.load();
    return run != nullptr ? run->reached.load() : 0;
}

bool startedThreadFired()
{
    cancelpoints::Run* run = g_startedRun.load();
    return run != nullptr && run->fired.load();
}

}  // namespace sweep
