/*
 * Lets a test cancel the armed thread at its k-th cancellation point reached from the project's
 * libraries, and count heap blocks those libraries took and never gave back. The first arm()
 * builds a table of executable address ranges for the runtime libraries and the project libraries.
 * Every replaced blocking call runs point() before the real function; point() walks the stack from
 * the wrapper's caller past runtime frames, counts the call in run->reached when a project frame
 * is found, and cancels the thread when that count equals k, after describing the call in
 * run->where. The allocation wrappers record blocks that project code takes while a Run is armed
 * in a fixed table guarded by a spin lock, and outstanding() reports how many remain. t_run is
 * thread-local, so only the thread that called arm() is affected.
 */
#include "cancelPoints.h"
#include "realFunction.h"

#include <dlfcn.h>
#include <link.h>
#include <netdb.h>
#include <poll.h>
#include <pthread.h>
#include <sys/random.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <termios.h>
#include <unistd.h>
#include <unwind.h>

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>

extern "C" {
// These glibc entry points reach the real allocator directly, so the replaced malloc, calloc,
// realloc and free do not call themselves.
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
int __printf_chk(int, const char*, ...);
int __fprintf_chk(FILE*, int, const char*, ...);
int __vprintf_chk(int, const char*, va_list);
int __vfprintf_chk(FILE*, int, const char*, va_list);
}

namespace {

// ---- whose code a return address lies in -------------------------------------

enum Owner { kOther, kRuntime, kOurs };

// A half-open range [lo, hi) covering one executable segment, with the owner of the object it
// belongs to.
struct Range {
    uintptr_t lo;
    uintptr_t hi;
    Owner owner;
};

// Holds at most 512 segments; any beyond that are dropped, and their addresses classify as kOther.
Range g_ranges[512];
int g_rangeCount = 0;

bool startsWith(const char* s, const char* prefix)
{
    return std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}

// The C library, the C++ runtime and Qt: frames passed over on the way to the
// code that made the call.
Owner ownerOf(const char* path)
{
    // Only the file name is compared, and as a prefix, so a versioned name such as "libc.so.6"
    // matches "libc.so".
    const char* slash = std::strrchr(path, '/');
    const char* base = slash != nullptr ? slash + 1 : path;
    static const char* const runtime[] = {"libc.so",       "libm.so",     "ld-linux",      "libstdc++.so",
                                          "libgcc_s.so",   "libQt5Core.so", "libpthread.so", "libdl.so",
                                          "librt.so"};
    for (const char* r : runtime) {
        if (startsWith(base, r)) {
            return kRuntime;
        }
    }
    if (startsWith(base, "libqnLib") || startsWith(base, "libqndbLib")) {
        return kOurs;
    }
    return kOther;
}

// Callback for dl_iterate_phdr, which calls it once for each loaded object. It records every
// loadable executable segment (PT_LOAD with PF_X) at its run-time address, which is dlpi_addr plus
// p_vaddr. For example, dlpi_addr 0x7f0000000000, p_vaddr 0x1000 and p_memsz 0x2000 give
// [0x7f0000001000, 0x7f0000003000). Returning 0 lets the iteration go on.
int addRanges(dl_phdr_info* info, size_t, void*)
{
    // glibc reports the main program with an empty name, so the program's own code counts as
    // kOther and adds no ranges.
    const Owner owner = ownerOf(info->dlpi_name != nullptr ? info->dlpi_name : "");
    if (owner == kOther) {
        return 0;
    }
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type == PT_LOAD && (ph.p_flags & PF_X) != 0 &&
            g_rangeCount < static_cast<int>(sizeof g_ranges / sizeof g_ranges[0])) {
            const uintptr_t lo = info->dlpi_addr + ph.p_vaddr;
            g_ranges[g_rangeCount++] = Range{lo, lo + ph.p_memsz, owner};
        }
    }
    return 0;
}

// Returns a bool only so that arm() can run it once through a function-local static.
bool buildRanges()
{
    dl_iterate_phdr(addRanges, nullptr);
    return true;
}

// A linear search of the table; any address outside every range counts as kOther.
Owner classify(uintptr_t addr)
{
    for (int i = 0; i < g_rangeCount; ++i) {
        if (addr >= g_ranges[i].lo && addr < g_ranges[i].hi) {
            return g_ranges[i].owner;
        }
    }
    return kOther;
}

// ---- the armed thread ---------------------------------------------------------

thread_local cancelpoints::Run* t_run = nullptr;
// Inside this file's own work: calls made meanwhile are not points.
thread_local bool t_busy = false;

// State for one stack walk. Frames are ignored until the walk reaches from, which skips the frames
// of point() and of the wrapper.
struct Walk {
    uintptr_t from;  // the return address into the replaced function's caller
    bool started;
    bool ours;     // a frame of the libraries lies on the stack
    uintptr_t at;  // the nearest frame outside the runtime: who made the call
};

// _Unwind_Backtrace calls this once per frame, innermost first. After from, the first frame that
// is not runtime code is kept in at. The walk stops with ours set at the first project frame;
// returning _URC_END_OF_STACK ends it early.
_Unwind_Reason_Code step(_Unwind_Context* ctx, void* arg)
{
    Walk* w = static_cast<Walk*>(arg);
    const uintptr_t ip = _Unwind_GetIP(ctx);
    if (ip == 0) {
        return _URC_END_OF_STACK;
    }
    if (!w->started) {
        if (ip != w->from) {
            return _URC_NO_REASON;
        }
        w->started = true;
    }
    // A return address points just past the call instruction and can lie one byte beyond the end
    // of a segment, so ip - 1, which lies inside the call, is classified instead.
    const Owner o = classify(ip - 1);
    if (o != kRuntime && w->at == 0) {
        w->at = ip;
    }
    if (o != kOurs) {
        return _URC_NO_REASON;
    }
    w->ours = true;
    return _URC_END_OF_STACK;
}

// dladdr on at - 1 names the function that contains the call, or "?" when no symbol is found.
// snprintf cuts the text to fit in where.
void describe(cancelpoints::Run& r, const char* fn, uintptr_t at)
{
    Dl_info info;
    const char* sym = "?";
    if (dladdr(reinterpret_cast<void*>(at - 1), &info) != 0 && info.dli_sname != nullptr) {
        sym = info.dli_sname;
    }
    std::snprintf(r.where, sizeof r.where, "%s from %s", fn, sym);
}

// Called first in every replaced cancellation point with its caller's return
// address.
__attribute__((noinline)) void point(const char* fn, void* caller)
{
    cancelpoints::Run* r = t_run;
    // t_busy keeps the stack walk and describe() from re-entering point() through any replaced
    // function they call.
    if (r == nullptr || t_busy) {
        return;
    }
    t_busy = true;
    Walk w{reinterpret_cast<uintptr_t>(caller), false, false, 0};
    _Unwind_Backtrace(step, &w);
    bool fire = false;
    // Only calls with a project frame on the stack are counted. fetch_add returns the count before
    // this call, so adding 1 gives this point's 1-based number; with k = 3, the third counted
    // point fires.
    if (w.ours && r->reached.fetch_add(1) + 1 == r->k) {
        describe(*r, fn, w.at);
        r->fired.store(true);
        fire = true;
    }
    // The flag is cleared before cancelling, because a cancellation that acts unwinds out of
    // point() and skips any later lines. A thread that holds cancellation off returns from here
    // and carries on with the flag already clear.
    t_busy = false;
    if (fire) {
        // pthread_cancel only makes the request. If cancellation is held off, the request waits
        // for the next point where the thread allows it.
        pthread_cancel(pthread_self());
        pthread_testcancel();  // acts here unless the cancellation is held
    }
}

// Passes the wrapper's own return address, which lies in the wrapper's caller; step() begins
// counting frames there.
#define POINT(fn) point(fn, __builtin_return_address(0))

// ---- blocks the libraries hand out ---------------------------------------------

const int kTracked = 4096;
// A static table, so that tracking a block never asks the allocator for memory.
void* g_blocks[kTracked];
std::atomic<int> g_blockCount{0};
std::atomic<bool> g_overflow{false};
// A spin lock built only on atomics, so taking it calls none of the replaced functions.
std::atomic_flag g_blockLock = ATOMIC_FLAG_INIT;

struct BlockLock {
    BlockLock()
    {
        while (g_blockLock.test_and_set(std::memory_order_acquire)) {
        }
    }
    ~BlockLock() { g_blockLock.clear(std::memory_order_release); }
};

// Only the direct caller of the allocator is checked. A block that project code requests through a
// runtime function such as operator new has a runtime caller and is not tracked.
bool takenByLibraries(void* caller)
{
    return t_run != nullptr && !t_busy && classify(reinterpret_cast<uintptr_t>(caller) - 1) == kOurs;
}

void follow(void* p)
{
    BlockLock lock;
    const int n = g_blockCount.load(std::memory_order_relaxed);
    // When the table is full the block goes unrecorded and the overflow flag is set, so
    // outstanding() cannot report a count that is too low.
    if (n == kTracked) {
        g_overflow.store(true);
        return;
    }
    g_blocks[n] = p;
    g_blockCount.store(n + 1, std::memory_order_release);
}

void forget(void* p)
{
    // An unlocked early exit for the common case in which nothing is tracked; a null pointer is
    // never in the table.
    if (p == nullptr || g_blockCount.load(std::memory_order_acquire) == 0) {
        return;
    }
    BlockLock lock;
    const int n = g_blockCount.load(std::memory_order_relaxed);
    for (int i = 0; i < n; ++i) {
        if (g_blocks[i] == p) {
            // Removes the entry by moving the last entry into its place, so the order is not kept.
            // A pointer that is not in the table is ignored.
            g_blocks[i] = g_blocks[n - 1];
            g_blockCount.store(n - 1, std::memory_order_release);
            return;
        }
    }
}

}  // namespace

namespace cancelpoints {

void arm(Run* run)
{
    // Runs once, on the first arm(), because function-local static initialization happens only
    // once; libraries loaded later are not in the table.
    static const bool built = buildRanges();
    (void)built;
    // A null run disarms the calling thread.
    t_run = run;
}

size_t outstanding()
{
    if (g_overflow.load()) {
        // size_t(-1) means the table overflowed, so the real count is unknown.
        return static_cast<size_t>(-1);
    }
    return static_cast<size_t>(g_blockCount.load());
}

}  // namespace cancelpoints

// ---- the replaced functions --------------------------------------------------------

extern "C" {

void* malloc(size_t n)
{
    void* p = __libc_malloc(n);
    if (p != nullptr && takenByLibraries(__builtin_return_address(0))) {
        follow(p);
    }
    return p;
}

void* calloc(size_t n, size_t size)
{
    void* p = __libc_calloc(n, size);
    if (p != nullptr && takenByLibraries(__builtin_return_address(0))) {
        follow(p);
    }
    return p;
}

void* realloc(void* old, size_t n)
{
    void* p = __libc_realloc(old, n);
    // The old block is forgotten when the call succeeded, or when n == 0 released it. If the call
    // fails with n > 0, the old block stays valid and stays tracked. The new block is tracked only
    // when project code made the call.
    if (p != nullptr || n == 0) {
        forget(old);
    }
    if (p != nullptr && takenByLibraries(__builtin_return_address(0))) {
        follow(p);
    }
    return p;
}

void free(void* p)
{
    // Forgetting before the real free matters: if the order were reversed, another thread could
    // receive the same address from malloc and record it, and this forget would then remove that
    // new record.
    forget(p);
    __libc_free(p);
}

// point() runs before the real call, here and in every wrapper below, so a cancellation that acts
// there leaves the operation unstarted.
ssize_t read(int fd, void* buf, size_t n)
{
    REAL(read);
    POINT("read");
    return real(fd, buf, n);
}

ssize_t readv(int fd, const iovec* iov, int count)
{
    REAL(readv);
    POINT("readv");
    return real(fd, iov, count);
}

ssize_t pread(int fd, void* buf, size_t n, off_t at)
{
    REAL(pread);
    POINT("pread");
    return real(fd, buf, n, at);
}

ssize_t write(int fd, const void* buf, size_t n)
{
    REAL(write);
    POINT("write");
    return real(fd, buf, n);
}

ssize_t writev(int fd, const iovec* iov, int count)
{
    REAL(writev);
    POINT("writev");
    return real(fd, iov, count);
}

ssize_t pwrite(int fd, const void* buf, size_t n, off_t at)
{
    REAL(pwrite);
    POINT("pwrite");
    return real(fd, buf, n, at);
}

ssize_t getrandom(void* buf, size_t n, unsigned int flags)
{
    REAL(getrandom);
    POINT("getrandom");
    return real(buf, n, flags);
}

size_t fread(void* buf, size_t size, size_t n, FILE* f)
{
    REAL(fread);
    POINT("fread");
    return real(buf, size, n, f);
}

ssize_t send(int fd, const void* buf, size_t n, int flags)
{
    REAL(send);
    POINT("send");
    return real(fd, buf, n, flags);
}

ssize_t sendto(int fd, const void* buf, size_t n, int flags, const sockaddr* to, socklen_t len)
{
    REAL(sendto);
    POINT("sendto");
    return real(fd, buf, n, flags, to, len);
}

ssize_t sendmsg(int fd, const msghdr* msg, int flags)
{
    REAL(sendmsg);
    POINT("sendmsg");
    return real(fd, msg, flags);
}

ssize_t recv(int fd, void* buf, size_t n, int flags)
{
    REAL(recv);
    POINT("recv");
    return real(fd, buf, n, flags);
}

ssize_t recvfrom(int fd, void* buf, size_t n, int flags, sockaddr* from, socklen_t* len)
{
    REAL(recvfrom);
    POINT("recvfrom");
    return real(fd, buf, n, flags, from, len);
}

ssize_t recvmsg(int fd, msghdr* msg, int flags)
{
    REAL(recvmsg);
    POINT("recvmsg");
    return real(fd, msg, flags);
}

int poll(pollfd* fds, nfds_t n, int ms)
{
    REAL(poll);
    POINT("poll");
    return real(fds, n, ms);
}

int ppoll(pollfd* fds, nfds_t n, const timespec* t, const sigset_t* mask)
{
    REAL(ppoll);
    POINT("ppoll");
    return real(fds, n, t, mask);
}

int select(int n, fd_set* r, fd_set* w, fd_set* e, timeval* t)
{
    REAL(select);
    POINT("select");
    return real(n, r, w, e, t);
}

int pselect(int n, fd_set* r, fd_set* w, fd_set* e, const timespec* t, const sigset_t* mask)
{
    REAL(pselect);
    POINT("pselect");
    return real(n, r, w, e, t, mask);
}

int connect(int fd, const sockaddr* to, socklen_t len)
{
    REAL(connect);
    POINT("connect");
    return real(fd, to, len);
}

int accept(int fd, sockaddr* from, socklen_t* len)
{
    REAL(accept);
    POINT("accept");
    return real(fd, from, len);
}

int accept4(int fd, sockaddr* from, socklen_t* len, int flags)
{
    REAL(accept4);
    POINT("accept4");
    return real(fd, from, len, flags);
}

int close(int fd)
{
    REAL(close);
    POINT("close");
    return real(fd);
}

int nanosleep(const timespec* t, timespec* rest)
{
    REAL(nanosleep);
    POINT("nanosleep");
    return real(t, rest);
}

int clock_nanosleep(clockid_t clock, int flags, const timespec* t, timespec* rest)
{
    REAL(clock_nanosleep);
    POINT("clock_nanosleep");
    return real(clock, flags, t, rest);
}

unsigned int sleep(unsigned int s)
{
    REAL(sleep);
    POINT("sleep");
    return real(s);
}

int usleep(useconds_t us)
{
    REAL(usleep);
    POINT("usleep");
    return real(us);
}

// open and its twins take a mode only when they create.
#define OPEN_MODE(flags)                                \
    mode_t mode = 0;                                    \
    if ((flags) & (O_CREAT | O_TMPFILE)) {              \
        va_list ap;                                     \
        va_start(ap, flags);                            \
        mode = static_cast<mode_t>(va_arg(ap, int));    \
        va_end(ap);                                     \
    }

// The mode is read from the variable arguments only with O_CREAT or O_TMPFILE, because in other
// cases no mode was passed and reading one would be undefined; the value 0 goes to the real call
// instead.
int open(const char* path, int flags, ...)
{
    REAL(open);
    OPEN_MODE(flags);
    POINT("open");
    return real(path, flags, mode);
}

int open64(const char* path, int flags, ...)
{
    REAL(open64);
    OPEN_MODE(flags);
    POINT("open64");
    return real(path, flags, mode);
}

int openat(int dir, const char* path, int flags, ...)
{
    REAL(openat);
    OPEN_MODE(flags);
    POINT("openat");
    return real(dir, path, flags, mode);
}

int openat64(int dir, const char* path, int flags, ...)
{
    REAL(openat64);
    OPEN_MODE(flags);
    POINT("openat64");
    return real(dir, path, flags, mode);
}

int creat(const char* path, mode_t mode)
{
    REAL(creat);
    POINT("creat");
    return real(path, mode);
}

FILE* fopen(const char* path, const char* how)
{
    REAL(fopen);
    POINT("fopen");
    return real(path, how);
}

FILE* fopen64(const char* path, const char* how)
{
    REAL(fopen64);
    POINT("fopen64");
    return real(path, how);
}

int fclose(FILE* f)
{
    REAL(fclose);
    POINT("fclose");
    return real(f);
}

// A variadic function cannot pass its arguments on, so the call goes to the real vprintf with a
// va_list. The point is still named "printf" in the description.
int printf(const char* fmt, ...)
{
    REAL(vprintf);
    POINT("printf");
    va_list ap;
    va_start(ap, fmt);
    const int n = real(fmt, ap);
    va_end(ap);
    return n;
}

int vprintf(const char* fmt, va_list ap)
{
    REAL(vprintf);
    POINT("vprintf");
    return real(fmt, ap);
}

int fprintf(FILE* f, const char* fmt, ...)
{
    REAL(vfprintf);
    POINT("fprintf");
    va_list ap;
    va_start(ap, fmt);
    const int n = real(f, fmt, ap);
    va_end(ap);
    return n;
}

int vfprintf(FILE* f, const char* fmt, va_list ap)
{
    REAL(vfprintf);
    POINT("vfprintf");
    return real(f, fmt, ap);
}

int dprintf(int fd, const char* fmt, ...)
{
    REAL(vdprintf);
    POINT("dprintf");
    va_list ap;
    va_start(ap, fmt);
    const int n = real(fd, fmt, ap);
    va_end(ap);
    return n;
}

// These are the checking forms that fortified builds call in place of printf and fprintf; without
// them such calls would go past the points.
int __printf_chk(int flag, const char* fmt, ...)
{
    REAL(__vprintf_chk);
    POINT("__printf_chk");
    va_list ap;
    va_start(ap, fmt);
    const int n = real(flag, fmt, ap);
    va_end(ap);
    return n;
}

int __fprintf_chk(FILE* f, int flag, const char* fmt, ...)
{
    REAL(__vfprintf_chk);
    POINT("__fprintf_chk");
    va_list ap;
    va_start(ap, fmt);
    const int n = real(f, flag, fmt, ap);
    va_end(ap);
    return n;
}

int __vprintf_chk(int flag, const char* fmt, va_list ap)
{
    REAL(__vprintf_chk);
    POINT("__vprintf_chk");
    return real(flag, fmt, ap);
}

int __vfprintf_chk(FILE* f, int flag, const char* fmt, va_list ap)
{
    REAL(__vfprintf_chk);
    POINT("__vfprintf_chk");
    return real(f, flag, fmt, ap);
}

int puts(const char* s)
{
    REAL(puts);
    POINT("puts");
    return real(s);
}

int fputs(const char* s, FILE* f)
{
    REAL(fputs);
    POINT("fputs");
    return real(s, f);
}

int putchar(int c)
{
    REAL(putchar);
    POINT("putchar");
    return real(c);
}

int fputc(int c, FILE* f)
{
    REAL(fputc);
    POINT("fputc");
    return real(c, f);
}

int putc(int c, FILE* f)
{
    REAL(putc);
    POINT("putc");
    return real(c, f);
}

size_t fwrite(const void* buf, size_t size, size_t n, FILE* f)
{
    REAL(fwrite);
    POINT("fwrite");
    return real(buf, size, n, f);
}

int fflush(FILE* f)
{
    REAL(fflush);
    POINT("fflush");
    return real(f);
}

int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** res)
{
    REAL(getaddrinfo);
    POINT("getaddrinfo");
    return real(node, service, hints, res);
}

int pthread_join(pthread_t t, void** ret)
{
    REAL(pthread_join);
    POINT("pthread_join");
    return real(t, ret);
}

// The condition waits of the current glibc symbol version (the C++ runtime
// links these).
int pthread_cond_wait(pthread_cond_t* c, pthread_mutex_t* m)
{
    // The lookup happens once, on the first call, through the static; it asks for this symbol
    // version explicitly instead of whatever an unversioned lookup would find.
    static const auto real =
        qndbtest::nextFunction<decltype(&::pthread_cond_wait)>("pthread_cond_wait", "GLIBC_2.3.2");
    POINT("pthread_cond_wait");
    return real(c, m);
}

int pthread_cond_timedwait(pthread_cond_t* c, pthread_mutex_t* m, const timespec* t)
{
    static const auto real =
        qndbtest::nextFunction<decltype(&::pthread_cond_timedwait)>("pthread_cond_timedwait", "GLIBC_2.3.2");
    POINT("pthread_cond_timedwait");
    return real(c, m, t);
}

int pthread_cond_clockwait(pthread_cond_t* c, pthread_mutex_t* m, clockid_t clock, const timespec* t)
{
    REAL(pthread_cond_clockwait);
    POINT("pthread_cond_clockwait");
    return real(c, m, clock, t);
}

int tcdrain(int fd)
{
    REAL(tcdrain);
    POINT("tcdrain");
    return real(fd);
}

}  // extern "C"
