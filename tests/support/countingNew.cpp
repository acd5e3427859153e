/*
 * Replaces the global allocation and deallocation operators with ones built on malloc,
 * aligned_alloc and free that add each requested size to newBytes. While a test object holds a
 * size threshold, the plain throwing operator new fails large requests or ends the calling thread
 * instead of allocating. FailLarge sets a threshold seen by every thread. FailNthLarge and
 * ExitAtNthLarge set a per-thread threshold and countdown; each large request decrements the
 * countdown, and the request that brings it to zero also clears the threshold, so only one request
 * is affected.
 */
#include "countingNew.h"

#include <cstdlib>
#include <new>

#include <pthread.h>

namespace testbytes {

std::atomic<uint64_t> newBytes{0};

namespace {
// Atomic because one thread sets it while allocations on any thread read it.
std::atomic<size_t> g_failFrom(0);  // 0: every allocation succeeds
// On one thread only: the countdown-th allocation of tl_failNthFrom bytes or
// more fails (0: none).
thread_local size_t tl_failNthFrom = 0;
// Only requests of at least tl_failNthFrom bytes decrement it: with k = 2, the first such request
// passes and the second throws.
thread_local int tl_failCountdown = 0;
// The same for ending the thread.
thread_local size_t tl_exitNthFrom = 0;
thread_local int tl_exitCountdown = 0;
} // namespace

FailLarge::FailLarge(size_t bytes) { g_failFrom.store(bytes); }
FailLarge::~FailLarge() { g_failFrom.store(0); }

FailNthLarge::FailNthLarge(size_t bytes, int k)
{
    tl_failCountdown = k;
    tl_failNthFrom = bytes;
}
// Clearing the threshold is enough, since operator new tests it before touching the countdown.
FailNthLarge::~FailNthLarge() { tl_failNthFrom = 0; }

ExitAtNthLarge::ExitAtNthLarge(size_t bytes, int k)
{
    tl_exitCountdown = k;
    tl_exitNthFrom = bytes;
}
ExitAtNthLarge::~ExitAtNthLarge() { tl_exitNthFrom = 0; }

} // namespace testbytes

void* operator new(size_t n)
{
    // Counted before any failure check, so a refused request still adds its size.
    testbytes::newBytes += n;
    const size_t limit = testbytes::g_failFrom.load();
    if (limit != 0 && n >= limit)
        throw std::bad_alloc();
    if (testbytes::tl_failNthFrom != 0 && n >= testbytes::tl_failNthFrom && --testbytes::tl_failCountdown == 0) {
        testbytes::tl_failNthFrom = 0;
        throw std::bad_alloc();
    }
    if (testbytes::tl_exitNthFrom != 0 && n >= testbytes::tl_exitNthFrom && --testbytes::tl_exitCountdown == 0) {
        testbytes::tl_exitNthFrom = 0;
        pthread_exit(nullptr);
    }
    // A zero-byte request asks malloc for one byte, so that a non-null pointer comes back.
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
void* operator new[](size_t n) { return operator new(n); }
// The nothrow and aligned forms count, but never fail on request: the
// library's nothrow allocations (its large buffers) have their own answer
// to a null result.
void* operator new(size_t n, const std::nothrow_t&) noexcept
{
    testbytes::newBytes += n;
    return std::malloc(n ? n : 1);
}
void* operator new[](size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void* operator new(size_t n, std::align_val_t a)
{
    testbytes::newBytes += n;
    const size_t al = static_cast<size_t>(a);
    // Rounds the size up to a multiple of the alignment, which aligned_alloc expects: 20 bytes at
    // alignment 16 become 32.
    if (void* p = std::aligned_alloc(al, (n + al - 1) & ~(al - 1)))
        return p;
    throw std::bad_alloc();
}
void* operator new[](size_t n, std::align_val_t a) { return operator new(n, a); }
// Every delete form calls free, which matches the malloc and aligned_alloc used by the new forms
// above.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { std::free(p); }
