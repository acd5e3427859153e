// The global operator new of the test programs that link qndb_counting_new:
// it counts the bytes asked of it, so that a test can tell that a decoder
// did not allocate from a count it had not checked, and it fails large
// allocations while a test asks for it, so that a test can see what the
// library does when memory runs out (or ends the thread in one, to see it let
// that unwinding pass).
#ifndef QNDB_TEST_COUNTINGNEW_H
#define QNDB_TEST_COUNTINGNEW_H

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace testbytes {

// Bytes requested from operator new in this test program.
extern std::atomic<uint64_t> newBytes;

// While it lives, every allocation of `bytes` or more fails, on every thread.
class FailLarge {
public:
    explicit FailLarge(size_t bytes);
    ~FailLarge();
    FailLarge(const FailLarge&) = delete;
    FailLarge& operator=(const FailLarge&) = delete;
};

// While it lives, the k-th allocation of `bytes` or more made on the thread
// that made it fails (k from 1); the others succeed.
class FailNthLarge {
public:
    FailNthLarge(size_t bytes, int k);
    ~FailNthLarge();
    FailNthLarge(const FailNthLarge&) = delete;
    FailNthLarge& operator=(const FailNthLarge&) = delete;
};

// While it lives, the k-th allocation of `bytes` or more made on the thread
// that made it ends that thread (pthread_exit) instead of returning (k from 1).
class ExitAtNthLarge {
public:
    ExitAtNthLarge(size_t bytes, int k);
    ~ExitAtNthLarge();
    ExitAtNthLarge(const ExitAtNthLarge&) = delete;
    ExitAtNthLarge& operator=(const ExitAtNthLarge&) = delete;
};

} // namespace testbytes

#endif
