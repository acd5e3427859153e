// Waiting in the tests on a condition that another thread or the kernel
// brings about.
#ifndef QNDB_TEST_WAITUNTIL_H
#define QNDB_TEST_WAITUNTIL_H

#include <chrono>
#include <functional>
#include <thread>

namespace qndbtest {

// The bound of the tests' waits: a wait returns as soon as its condition
// holds, so only a failing test reaches it; generous, so that a loaded
// machine under ThreadSanitizer does not fail a passing one.
constexpr int kWaitMs = 20000;

// Checks pred every 5 ms until it holds (true) or timeoutMs have passed
// (false).
inline bool waitUntil(const std::function<bool()>& pred, int timeoutMs = kWaitMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace qndbtest

#endif  // QNDB_TEST_WAITUNTIL_H
