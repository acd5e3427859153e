// The C functions of the handle table: connect, close, server time, event
// connection and the three subscriptions.
#include "rdbC.h"

#include <pthread.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "connector.h"
#include "rdbCCall.h"

using qndb::CConnector;
using qndb::ccall::findOrReport;

namespace {

// A handle's place in the table. While an rdbClose of it is under way
// (`closing`) only rdbClose finds it, so that a second close can wait for
// the first one's callback. The slot keeps its reference until the
// connection's event loop has ended; then it is removed.
struct Slot {
    std::shared_ptr<CConnector> conn;
    bool closing = false;
    // The first close could not wait for the loop (it ran inside a
    // callback): a helper thread waits for it and removes the slot.
    bool needsHelper = false;
    bool claimed = false;  // a helper thread has taken it on
};
typedef std::map<int, Slot> ClientMap;

// The handle table. Made when the library is loaded and never freed, so that
// event threads and close helpers still running at exit never find it gone.
// g_clientLock guards the map, the last handle and the closing list, and is
// held only to look up, change, insert or remove (never while a connection is
// freed).
ClientMap* const g_clientMap = new ClientMap;
int g_handleMaxId = 0;  // last handle given out
std::mutex* const g_clientLock = new std::mutex;
// Connections whose last reference went inside a callback (their loops have
// ended), linked through nextClosing, waiting to be freed by a helper
// thread; and whether a helper thread could not be started.
CConnector* g_closing = nullptr;
bool g_closingStuck = false;

// One more in each child made by fork (see the fork handlers below).
std::atomic<unsigned> g_generation(0);
// Set by the exit handler: exit has begun.
std::atomic<bool> g_exiting(false);

bool inherited(const CConnector& c) { return c.generation != g_generation.load(std::memory_order_acquire); }

// Calls from a callback once exit has begun touch neither the connection nor
// the server library, whose globals exit is about to destroy.
bool refusedAtExit() { return g_exiting.load(std::memory_order_acquire) && CConnector::inAnyCallback(); }

#ifdef QNDB_TESTHOOKS
std::atomic<int> g_alive(0);
#endif

// Frees a connection (its loop has ended): the destructor closes the request
// connection.
void freeConnector(CConnector* c)
{
    delete c;
#ifdef QNDB_TESTHOOKS
    g_alive.fetch_sub(1);
#endif
}

void freeList(CConnector* head)
{
    while (head != nullptr) {
        CConnector* next = head->nextClosing;
        freeConnector(head);
        head = next;
    }
}

// The helper thread: waits for the loops of the connections whose close
// could not wait and removes their slots, then frees the connections released
// inside callbacks. No callback waits for this thread, so its waits hold up
// nobody.
void finishClosing()
{
    for (;;) {
        std::shared_ptr<CConnector> c;
        int handle = 0;
        {
            std::lock_guard<std::mutex> guard(*g_clientLock);
            for (ClientMap::value_type& kv : *g_clientMap) {
                Slot& s = kv.second;
                if (s.needsHelper && !s.claimed && !inherited(*s.conn)) {
                    s.claimed = true;
                    c = s.conn;
                    handle = kv.first;
                    break;
                }
            }
        }
        if (!c) {
            break;
        }
        // Closed: no loop starts any more; this waits for the last one.
        c->rdb.waitEvent();
        std::shared_ptr<CConnector> slotRef;
        {
            std::lock_guard<std::mutex> guard(*g_clientLock);
            ClientMap::iterator it = g_clientMap->find(handle);
            if (it != g_clientMap->end()) {
                slotRef = std::move(it->second.conn);
                g_clientMap->erase(it);
            }
        }
        slotRef.reset();
        c.reset();  // the last reference frees it here
    }
    CConnector* head = nullptr;
    {
        std::lock_guard<std::mutex> guard(*g_clientLock);
        head = g_closing;
        g_closing = nullptr;
    }
    freeList(head);
}

#ifdef QNDB_TESTHOOKS
std::atomic<int> g_failHelperStarts(0);
#endif

// Starts a helper thread; false, with the closing work marked stuck, when
// none could be started.
bool startHelper()
{
#ifdef QNDB_TESTHOOKS
    qndb::testhooks::pauseAt("helper.start");
    if (g_failHelperStarts.load() > 0 && g_failHelperStarts.fetch_sub(1) > 0) {
        std::lock_guard<std::mutex> guard(*g_clientLock);
        g_closingStuck = true;
        return false;
    }
#endif
    try {
        std::thread(finishClosing).detach();
        return true;
    } catch (const std::exception&) {
        std::lock_guard<std::mutex> guard(*g_clientLock);
        g_closingStuck = true;
        return false;
    }
}

// The first close of a handle, once its close() is over: removes the slot
// when close() waited for the loop (`ended`); otherwise a helper thread waits
// for the loop and then removes it.
void finishFirstClose(int handle, bool ended)
{
    std::shared_ptr<CConnector> slotRef;
    {
        std::lock_guard<std::mutex> guard(*g_clientLock);
        ClientMap::iterator it = g_clientMap->find(handle);
        if (it == g_clientMap->end()) {
            // Forgotten by a fork child's close: nothing to finish here.
        } else if (ended) {
            slotRef = std::move(it->second.conn);
            g_clientMap->erase(it);
        } else {
            it->second.needsHelper = true;
        }
    }
    if (!ended) {
        startHelper();
    }
}

// When no helper thread could be started before: tries again. Should none
// start now either, the connections released inside callbacks are freed here
// (their loops have ended, so nothing waits for one), outside a callback;
// loops that may still run are left to a later helper.
void retryStuck()
{
    {
        std::lock_guard<std::mutex> guard(*g_clientLock);
        if (!g_closingStuck) {
            return;
        }
        g_closingStuck = false;
    }
    if (startHelper() || CConnector::inAnyCallback()) {
        return;
    }
    CConnector* head = nullptr;
    {
        std::lock_guard<std::mutex> guard(*g_clientLock);
        head = g_closing;
        g_closing = nullptr;
    }
    freeList(head);
}

// Handles do not cross fork: the child bumps the generation, so that it finds
// none of the parent's connections (and never frees one). The table's lock
// and the wait graph's lock are held across fork, so that the child does not
// inherit them taken by a thread it does not have.
void forkPrepare()
{
    g_clientLock->lock();
    qndb::lockWaitGraph();
}

void forkParent()
{
    qndb::unlockWaitGraph();
    g_clientLock->unlock();
}

void forkChild()
{
    g_generation.fetch_add(1, std::memory_order_acq_rel);
    // The parent's helpers and their lists do not exist here.
    g_closing = nullptr;
    g_closingStuck = false;
    qndb::unlockWaitGraph();
    g_clientLock->unlock();
}

// Runs at exit before the server library's globals are destroyed (that
// library was loaded, and its globals made, before this one registered it).
void onExit()
{
    g_exiting.store(true, std::memory_order_release);
#ifdef QNDB_TESTHOOKS
    qndb::testhooks::pauseAt("exit");
#endif
}

// Registered when the library is loaded.
struct ProcessHandlers {
    ProcessHandlers()
    {
        pthread_atfork(forkPrepare, forkParent, forkChild);
        std::atexit(onExit);
    }
};
const ProcessHandlers g_processHandlers;

}  // namespace

#ifdef QNDB_TESTHOOKS
void qndb::testhooks::failHelperStarts(int n) { g_failHelperStarts.store(n); }
int qndb::testhooks::connectionsAlive() { return g_alive.load(); }
#endif

unsigned qndb::processGeneration() { return g_generation.load(std::memory_order_acquire); }

void qndb::destroyConnector(CConnector* c)
{
    // Inherited across fork: its threads and locks are the parent's.
    if (inherited(*c)) {
        return;
    }
    if (!CConnector::inAnyCallback()) {
        freeConnector(c);
        return;
    }
    {
        std::lock_guard<std::mutex> guard(*g_clientLock);
        c->nextClosing = g_closing;
        g_closing = c;
    }
    startHelper();
}

std::shared_ptr<CConnector> qndb::findConnector(int handle)
{
    if (refusedAtExit()) {
        return std::shared_ptr<CConnector>();
    }
    std::lock_guard<std::mutex> guard(*g_clientLock);
    ClientMap::const_iterator it = g_clientMap->find(handle);
    if (it == g_clientMap->end() || it->second.closing || inherited(*it->second.conn)) {
        return std::shared_ptr<CConnector>();
    }
    return it->second.conn;
}

int rdbConnect(const char* host, int port)
{
    if (host == nullptr || refusedAtExit()) {
        qndb::printHeld("rdbConnectErr:%d\n", -1);
        return -1;
    }
    retryStuck();
    std::shared_ptr<CConnector> c;
    int handle = -1;
    try {
        c.reset(new CConnector, qndb::destroyConnector);
#ifdef QNDB_TESTHOOKS
        g_alive.fetch_add(1);
#endif
        const int r = c->init(host, port);
        if (r != 1) {
            qndb::printHeld("rdbConnectErr:%d\n", r);
            return r < 0 ? r : -1;
        }
        std::lock_guard<std::mutex> guard(*g_clientLock);
        // Handles are never reused: once INT_MAX is given out, no more.
        if (g_handleMaxId < INT_MAX) {
            (*g_clientMap)[g_handleMaxId + 1].conn = c;
            handle = ++g_handleMaxId;
        }
    } catch (...) {
        qndb::rethrowForcedUnwind();
        handle = -1;
    }
    if (handle < 0) {
        qndb::printHeld("rdbConnectErr:%d\n", -1);
        return -1;
    }
    qndb::printHeld("rdbConnectOk, handle:%d\n", handle);
    return handle;
}

void rdbClose(int handle)
{
    if (refusedAtExit()) {
        return;
    }
    retryStuck();
    std::shared_ptr<CConnector> c;
    std::shared_ptr<CConnector> forgotten;
    bool first = false;
    {
        std::lock_guard<std::mutex> guard(*g_clientLock);
        ClientMap::iterator it = g_clientMap->find(handle);
        if (it == g_clientMap->end()) {
            return;
        }
        if (inherited(*it->second.conn)) {
            // In a child made by fork: forgotten without waiting, never freed.
            forgotten = std::move(it->second.conn);
            g_clientMap->erase(it);
        } else {
            first = !it->second.closing;
            it->second.closing = true;
            c = it->second.conn;
        }
    }
    if (!c) {
        return;
    }
    // Waits for a running callback (not for the one calling us, from one of
    // the handle's own callbacks) and for the event loop; then no callback of
    // the handle runs. A second close of the handle waits in the same way.
    bool ended = false;
    try {
        ended = c->close();
    } catch (...) {
        // The thread ends inside the wait (cancellation, pthread_exit); the
        // connection is marked closed and its loop told to stop before any
        // wait. The first close still finishes the handle, as one that could
        // not wait does.
        if (first) {
            finishFirstClose(handle, false);
        }
        throw;
    }
    if (first) {
        finishFirstClose(handle, ended);
    }
    // The last reference frees the connection (its loop has ended): the
    // destructor closes the request connection. With calls still in flight,
    // the last of them to return does that; inside a callback a helper thread
    // does it.
}

int rdbSystemTime(int handle)
{
    if (refusedAtExit()) {
        return -1;
    }
    std::shared_ptr<CConnector> c = qndb::findConnector(handle);
    return c ? c->rdb.systemTime() : 0;
}

int evtConnect(int handle, int port)
{
    // Resolving the host allocates: no memory gives -1.
    return qndb::rdbops::guardedOr(-1, [&] {
        std::shared_ptr<CConnector> c = findOrReport(handle);
        return c ? c->connectEvent(port) : -1;
    });
}

int subscribePointRealData(int handle, PointRealDataCallback callback)
{
    std::shared_ptr<CConnector> c = findOrReport(handle);
    if (!c) {
        return -1;
    }
    const int r = c->subscribePointRealData(callback);
    if (r != 1) {
        qndb::printHeld("subcribeRealDataErr:%d\n", r);
    }
    return r;
}

int subscribeBlobRealData(int handle, BlobDataInfoCallback callback)
{
    std::shared_ptr<CConnector> c = findOrReport(handle);
    if (!c) {
        return -1;
    }
    const int r = c->subscribeBlobRealData(callback);
    if (r != 1) {
        qndb::printHeld("subcribeRealDataErr:%d\n", r);
    }
    return r;
}

int subscribeEventInfo(int handle, EventInfoCallback callback)
{
    std::shared_ptr<CConnector> c = findOrReport(handle);
    if (!c) {
        return -1;
    }
    const int r = c->subscribeEventInfo(callback);
    if (r != 1) {
        qndb::printHeld("subcribeEvtInfoErr:%d\n", r);
    }
    return r;
}
