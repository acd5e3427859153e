// Threads, locks and pauses of the support library (POSIX threads on Linux).
#ifndef QNTHREAD_H
#define QNTHREAD_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace qndb {

struct ThreadCell;

// A thread object: start() runs the virtual run() on a new detached thread.
// isRunning() is true from a successful start() until run() has returned
// (or the thread was cancelled by terminate()); only then may the owner
// destroy the object, since the destructor neither stops nor waits for it.
class CThread {
public:
    CThread();
    virtual ~CThread();
    virtual void run() = 0;

    // Starts a new thread calling run(); false when it could not be created
    // or when a thread of this object is still running.
    bool start();
    bool isRunning();
    // Asks the running thread to stop at its next cancellation point; the
    // object counts as not running once the thread has unwound.
    void terminate();
    // The id of the thread last started (the low 32 bits of its handle), 0
    // before the first start(); run() already reads its own thread's id.
    int id() const { return m_id.load(std::memory_order_relaxed); }

private:
    CThread(const CThread&) = delete;
    CThread& operator=(const CThread&) = delete;
    void setId(int id) { m_id.store(id, std::memory_order_relaxed); }
    void setExitState();
    friend void* start_thread(void* arg);
    friend void threadExit(void* arg);

    std::atomic<int> m_id;
    ThreadCell* m_cell;  // handle of the running thread and its state
};

// Recursive mutex: the holder may lock it again; free after as many unlocks.
class CMutex {
public:
    CMutex();
    ~CMutex();
    void lock();
    void unlock();

private:
    CMutex(const CMutex&) = delete;
    CMutex& operator=(const CMutex&) = delete;
    std::recursive_mutex m_mutex;
};

// Holds a CMutex (not null) locked for its own lifetime.
class CMutexLocker {
public:
    explicit CMutexLocker(CMutex* mutex) : m_mutex(mutex) { m_mutex->lock(); }
    ~CMutexLocker() { m_mutex->unlock(); }

private:
    CMutexLocker(const CMutexLocker&) = delete;
    CMutexLocker& operator=(const CMutexLocker&) = delete;
    CMutex* m_mutex;
};

// Many readers or one writer; readers are preferred (a waiting writer does
// not hold back new readers while others read). Read locks are counted, not
// owned: any thread may release one. The writer may take the write lock again
// and may take read locks while it writes. A thread that holds a read lock
// must not ask for the write lock (it would wait for itself).
class CReadWriteLock {
public:
    CReadWriteLock();
    ~CReadWriteLock();
    void lockForRead();
    void unlockForRead();
    void lockForWrite();
    void unlockForWrite();

private:
    CReadWriteLock(const CReadWriteLock&) = delete;
    CReadWriteLock& operator=(const CReadWriteLock&) = delete;
    int m_readers;  // threads holding it for reading
    int m_writeDepth;
    std::thread::id m_writer;
    std::mutex m_lock;
    std::condition_variable m_changed;
};

// Pauses the calling thread for ms milliseconds; below 1 only yields.
void sleep(int ms);
// Pauses for us microseconds; below 1 returns at once.
void usleep(int us);
// 64-bit value of a high and a low 32-bit half (the low half not sign-extended).
int64_t int2Int64(int high, int low);
uint64_t int2UInt64(unsigned int high, unsigned int low);

}  // namespace qndb

#endif  // QNTHREAD_H
