// The C functions of the handle table: connect, close, server time, event
// connection and the three subscriptions.
#include "rdbC.h"

#include <climits>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "connector.h"

using qndb::CConnector;

namespace {

typedef std::map<int, std::shared_ptr<CConnector>> ClientMap;

// The handle table. Made when the library is loaded and never freed, so that
// event threads and close helpers still running at exit never find it gone.
// g_clientLock guards the map, the last handle and the closing list, and is
// held only to look up, insert or remove.
ClientMap* const g_clientMap = new ClientMap;
int g_handleMaxId = 0;  // last handle given out
std::mutex* const g_clientLock = new std::mutex;
// Connections closed from their own callbacks, linked through nextClosing,
// waiting to be freed on a thread other than their event thread, and whether a
// helper thread could not be started for them.
std::shared_ptr<CConnector>* const g_closing = new std::shared_ptr<CConnector>;
bool g_closingStuck = false;

// Frees the connections in the closing list. Their destructors wait for their
// event loops to end, so this never runs inside a callback. `onlyStuck`:
// only when no helper thread took care of them.
void releaseClosing(bool onlyStuck)
{
    if (CConnector::inAnyCallback()) {
        return;
    }
    std::shared_ptr<CConnector> head;
    {
        std::lock_guard<std::mutex> guard(*g_clientLock);
        if (onlyStuck && !g_closingStuck) {
            return;
        }
        head.swap(*g_closing);
        g_closingStuck = false;
    }
    while (head) {
        std::shared_ptr<CConnector> next = std::move(head->nextClosing);
        head = std::move(next);  // frees it when no call holds it any more
    }
}

// rdbClose from a callback of the handle itself: the event thread cannot wait
// for its own loop, nor may the connection be destroyed on it. A helper thread
// drops the reference; the destructor then waits for the loop, which ends
// after the callback has returned. Should no thread be available, the next
// rdbConnect or rdbClose on an ordinary thread does it.
void releaseLater(std::shared_ptr<CConnector> c)
{
    {
        std::lock_guard<std::mutex> guard(*g_clientLock);
        c->nextClosing = std::move(*g_closing);
        *g_closing = std::move(c);
    }
    try {
        std::thread(releaseClosing, false).detach();
    } catch (...) {
        std::lock_guard<std::mutex> guard(*g_clientLock);
        g_closingStuck = true;
    }
}

std::shared_ptr<CConnector> findOrReport(int handle)
{
    std::shared_ptr<CConnector> c = qndb::findConnector(handle);
    if (!c) {
        std::printf("handleErr:%d\n", handle);
    }
    return c;
}

}  // namespace

std::shared_ptr<CConnector> qndb::findConnector(int handle)
{
    std::lock_guard<std::mutex> guard(*g_clientLock);
    ClientMap::const_iterator it = g_clientMap->find(handle);
    return it == g_clientMap->end() ? std::shared_ptr<CConnector>() : it->second;
}

int rdbConnect(const char* host, int port)
{
    releaseClosing(true);
    if (host == nullptr) {
        std::printf("rdbConnectErr:%d\n", -1);
        return -1;
    }
    std::shared_ptr<CConnector> c;
    int handle = -1;
    try {
        c = std::make_shared<CConnector>();
        const int r = c->init(host, port);
        if (r != 1) {
            std::printf("rdbConnectErr:%d\n", r);
            return r < 0 ? r : -1;
        }
        std::lock_guard<std::mutex> guard(*g_clientLock);
        // Handles are never reused: once INT_MAX is given out, no more.
        if (g_handleMaxId < INT_MAX) {
            (*g_clientMap)[g_handleMaxId + 1] = c;
            handle = ++g_handleMaxId;
        }
    } catch (...) {
        handle = -1;
    }
    if (handle < 0) {
        std::printf("rdbConnectErr:%d\n", -1);
        return -1;
    }
    std::printf("rdbConnectOk, handle:%d\n", handle);
    return handle;
}

void rdbClose(int handle)
{
    std::shared_ptr<CConnector> c;
    {
        std::lock_guard<std::mutex> guard(*g_clientLock);
        ClientMap::iterator it = g_clientMap->find(handle);
        if (it == g_clientMap->end()) {
            return;
        }
        c = std::move(it->second);
        g_clientMap->erase(it);
    }
    if (c->inOwnCallback()) {
        // From one of the handle's own callbacks: no further callback runs
        // once this one returns; the loop is told to stop and the connection
        // is finished on another thread.
        c->close();
        releaseLater(std::move(c));
        return;
    }
    // Waits for a running callback; then no callback of the handle runs.
    c->close();
    // The last reference frees the connection: its destructor waits for the
    // event loop to end and closes the request connection. With calls still
    // in flight, the last of them to return does that.
    c.reset();
    releaseClosing(true);
}

int rdbSystemTime(int handle)
{
    std::shared_ptr<CConnector> c = qndb::findConnector(handle);
    return c ? c->rdb.systemTime() : 0;
}

int evtConnect(int handle, int port)
{
    std::shared_ptr<CConnector> c = findOrReport(handle);
    return c ? c->connectEvent(port) : -1;
}

int subscribePointRealData(int handle, PointRealDataCallback callback)
{
    std::shared_ptr<CConnector> c = findOrReport(handle);
    if (!c) {
        return -1;
    }
    const int r = c->subscribePointRealData(callback);
    if (r != 1) {
        std::printf("subcribeRealDataErr:%d\n", r);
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
        std::printf("subcribeRealDataErr:%d\n", r);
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
        std::printf("subcribeEvtInfoErr:%d\n", r);
    }
    return r;
}
