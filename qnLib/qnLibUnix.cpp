// POSIX implementation of the thread, lock and pause functions.
#include "qnThread.h"
#include "threadHooks.h"

#include <cerrno>
#include <ctime>
#include <pthread.h>
#include <sched.h>

namespace qndb {

// The running flag is set before the thread is created and cleared as the
// very last access of the thread to its object, so an owner that sees
// isRunning() false may destroy the object at once. `exiting` (under `lock`)
// tells terminate() that the thread is leaving and its handle must no longer
// be used; the handle is written under `lock` by start().
struct ThreadCell {
    pthread_t handle{};
    std::atomic<bool> running{false};
    bool exiting = false;
    std::mutex lock;
};

#ifdef QNDB_TESTHOOKS
namespace testhooks {
namespace {
std::atomic<void (*)()> g_threadCreated{nullptr};
std::atomic<void (*)()> g_threadStarted{nullptr};
}  // namespace

void setThreadCreatedHook(void (*hook)())
{
    g_threadCreated.store(hook);
}

void setThreadStartedHook(void (*hook)())
{
    g_threadStarted.store(hook);
}
}  // namespace testhooks
#endif

void threadExit(void* arg)
{
    int old = 0;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &old);
    static_cast<CThread*>(arg)->setExitState();
}

// The id of a thread: the low 32 bits of its handle.
static int threadId(pthread_t handle)
{
    return static_cast<int>(static_cast<uint32_t>(handle));
}

void* start_thread(void* arg)
{
#ifdef QNDB_TESTHOOKS
    if (void (*hook)() = testhooks::g_threadStarted.load())
        hook();
#endif
    CThread* thread = static_cast<CThread*>(arg);
    // run() may read id() at once: the thread stores it itself, as start()
    // may not have done so yet.
    thread->setId(threadId(pthread_self()));
    // The clean-up also runs when the thread is cancelled inside run().
    pthread_cleanup_push(threadExit, thread);
    thread->run();
    pthread_cleanup_pop(1);
    return nullptr;
}

CThread::CThread() : m_id(0), m_cell(new ThreadCell) {}

CThread::~CThread()
{
    delete m_cell;
    m_cell = nullptr;
}

bool CThread::start()
{
    std::lock_guard<std::mutex> guard(m_cell->lock);
    if (m_cell->running.load(std::memory_order_acquire))
        return false;  // one thread per object at a time
    m_cell->exiting = false;
    m_cell->running.store(true, std::memory_order_release);

    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) {
        m_cell->running.store(false, std::memory_order_release);
        return false;
    }
    pthread_attr_setinheritsched(&attr, PTHREAD_INHERIT_SCHED);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t handle{};
    // The new thread cannot finish before `lock` is released below.
    const int rc = pthread_create(&handle, &attr, start_thread, this);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        m_cell->running.store(false, std::memory_order_release);
        return false;
    }
#ifdef QNDB_TESTHOOKS
    if (void (*hook)() = testhooks::g_threadCreated.load())
        hook();
#endif
    // run() reads neither: the thread stored the same id itself before
    // run(), and the handle is used only under `lock`, held until here.
    m_cell->handle = handle;
    setId(threadId(handle));
    return true;
}

bool CThread::isRunning()
{
    return m_cell->running.load(std::memory_order_acquire);
}

void CThread::terminate()
{
    std::lock_guard<std::mutex> guard(m_cell->lock);
    // While running and not yet exiting the thread exists: its exit
    // clean-up has to take `lock` first.
    if (m_cell->running.load(std::memory_order_acquire) && !m_cell->exiting)
        pthread_cancel(m_cell->handle);
}

void CThread::setExitState()
{
    ThreadCell* cell = m_cell;
    {
        std::lock_guard<std::mutex> guard(cell->lock);
        cell->exiting = true;
    }
    cell->running.store(false, std::memory_order_release);  // last touch
}

CMutex::CMutex() = default;
CMutex::~CMutex() = default;
void CMutex::lock() { m_mutex.lock(); }
void CMutex::unlock() { m_mutex.unlock(); }

CReadWriteLock::CReadWriteLock() : m_readers(0), m_writeDepth(0) {}
CReadWriteLock::~CReadWriteLock() = default;

void CReadWriteLock::lockForRead()
{
    std::unique_lock<std::mutex> guard(m_lock);
    const std::thread::id self = std::this_thread::get_id();
    // Readers already inside let new readers in at once (readers preferred);
    // a writer of another thread keeps them out.
    m_changed.wait(guard, [&] { return m_writeDepth == 0 || m_writer == self; });
    ++m_readers;
}

void CReadWriteLock::unlockForRead()
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_readers > 0 && --m_readers == 0)
        m_changed.notify_all();
}

void CReadWriteLock::lockForWrite()
{
    std::unique_lock<std::mutex> guard(m_lock);
    const std::thread::id self = std::this_thread::get_id();
    if (m_writeDepth > 0 && m_writer == self) {
        ++m_writeDepth;
        return;
    }
    m_changed.wait(guard, [&] { return m_readers == 0 && m_writeDepth == 0; });
    m_writer = self;
    m_writeDepth = 1;
}

void CReadWriteLock::unlockForWrite()
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Only the writer releases its levels; a stray unlock changes nothing.
    if (m_writeDepth == 0 || m_writer != std::this_thread::get_id())
        return;
    if (--m_writeDepth == 0) {
        m_writer = std::thread::id();
        m_changed.notify_all();
    }
}

// One pause, resumed after signals until the whole time has passed.
static void pauseFor(time_t sec, long nsec)
{
    timespec req{sec, nsec};
    timespec rem{0, 0};
    while (nanosleep(&req, &rem) == -1 && errno == EINTR)
        req = rem;
}

void sleep(int ms)
{
    if (ms < 1) {
        sched_yield();
        return;
    }
    if (ms < 1000) {
        pauseFor(0, ms * 1000000L);
        return;
    }
    pauseFor(ms / 1000, 0);
    if (ms % 1000 != 0)
        pauseFor(0, (ms % 1000) * 1000000L);
}

void usleep(int us)
{
    if (us < 1)
        return;
    pauseFor(us / 1000000, (us % 1000000) * 1000L);
}

int64_t int2Int64(int high, int low)
{
    const uint64_t v = (static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32) |
                       static_cast<uint32_t>(low);
    return static_cast<int64_t>(v);
}

uint64_t int2UInt64(unsigned int high, unsigned int low)
{
    return (static_cast<uint64_t>(high) << 32) | low;
}

}  // namespace qndb
