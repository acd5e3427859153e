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
#include "rdbCCall.h"

using qndb::CConnector;
using qndb::ccall::findOrReport;

namespace {

typedef std::map<int, std::shared_ptr<CConnector>> ClientMap;

// The handle table. Made when the library is loaded and never freed, so that
// event threads and close helpers still running at exit never find it gone.
// g_clientLock guards the map, the last handle and the closing list, and is
// held only to look up, insert or remove.
ClientMap* const g_clientMap = new ClientMap;
int g_handleMaxId = 0;  // last handle given out
std::mutex* const g_clientLock = new std::mutex;
// Connections released inside a callback, linked through nextClosing,
// waiting to be freed on a thread other than an event thread, and whether a
// helper thread could not be started for them.
CConnector* g_closing = nullptr;
bool g_closingStuck = false;

// Frees the connections in the closing list. Their destructors wait for their
// event loops to end, so this never runs inside a callback. `onlyStuck`:
// only when no helper thread took care of them.
void releaseClosing(bool onlyStuck)
{
    if (CConnector::inAnyCallback()) {
        return;
    }
    CConnector* head = nullptr;
    {
        std::lock_guard<std::mutex> guard(*g_clientLock);
        if (onlyStuck && !g_closingStuck) {
            return;
        }
        head = g_closing;
        g_closing = nullptr;
        g_closingStuck = false;
    }
    while (head != nullptr) {
        CConnector* next = head->nextClosing;
        delete head;
        head = next;
    }
}


}  // namespace

// Released inside a callback (rdbClose of its own handle or of another, or
// the last reference of a call made from a callback): the destructor would
// wait on this event thread for a loop, maybe its own. A helper thread frees
// it; should no thread be available, the next rdbConnect or rdbClose on an
// ordinary thread does.
void qndb::destroyConnector(CConnector* c)
{
    if (!CConnector::inAnyCallback()) {
        delete c;
        return;
    }
    {
        std::lock_guard<std::mutex> guard(*g_clientLock);
        c->nextClosing = g_closing;
        g_closing = c;
    }
    try {
        std::thread(releaseClosing, false).detach();
    } catch (...) {
        rethrowForcedUnwind();
        std::lock_guard<std::mutex> guard(*g_clientLock);
        g_closingStuck = true;
    }
}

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
        c.reset(new CConnector, qndb::destroyConnector);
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
        qndb::rethrowForcedUnwind();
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
    // Waits for a running callback (not for the one calling us, from one of
    // the handle's own callbacks); then no callback of the handle runs.
    c->close();
    // The last reference frees the connection: its destructor waits for the
    // event loop to end and closes the request connection. With calls still
    // in flight, the last of them to return does that; inside a callback a
    // helper thread does it.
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
