#ifndef QNDB_IRDB_H
#define QNDB_IRDB_H

// CQnrdb: the Ice connection to the database server's IRdb object and one
// wrapper per remote operation. A wrapper never lets an exception out: it
// returns the server's int result, or -1 when the call did not complete.

#include <Ice/Ice.h>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "iqndb.h"

namespace qndb {

namespace testhooks {
// Seconds added to the wall clock that CQnrdb reads (tests move time with it).
void setClockOffset(int seconds);
// Invocation time-out that the next connect gives its proxy, in ms
// (15000 unless a test shortens it).
void setCallTimeoutMs(int ms);
int callTimeoutMs();
}  // namespace testhooks

class CQnrdb {
public:
    // Bound of one remote call, in milliseconds.
    static constexpr int kCallTimeoutMs = 15000;

    CQnrdb();
    ~CQnrdb();
    CQnrdb(const CQnrdb&) = delete;
    CQnrdb& operator=(const CQnrdb&) = delete;

    int init(const std::string& host, int port);
    int connect(const std::string& host, int port);
    void close();
    void destory();
    bool isConnValid() const;
    bool isConnected() const { return connected.load(); }

    // What the connection holds, for diagnostics and tests.
    uint32_t getLastTime() const { return lastTime.load(); }
    std::string getHost() const;
    int getPort() const;
    Ice::CommunicatorPtr getCommunicator() const;
    iqndb::IRdbPrx getProxy() const { return currentProxy(); }

    // Whole seconds since 1970, as every time stamp of this class.
    static uint32_t now();

    // Server state and messages.
    int systemState() { return call([&](P p) { return p->systemState(); }); }
    int systemTime() { return call([&](P p) { return p->systemTime(); }); }
    int sendMsg(const std::string& msg) { return call([&](P p) { return p->sendMsg(msg); }); }

private:
    typedef const iqndb::IRdbPrx& P;

    // Stamps the attempt, copies the proxy handle under the lock and runs the
    // call on that copy; every exception clears `connected` and gives -1.
    template <class F>
    int call(F&& f)
    {
        lastTime.store(now());
        try {
            iqndb::IRdbPrx p = currentProxy();
            if (!p) {
                throw IceUtil::NullHandleException(__FILE__, __LINE__);
            }
            return f(p);
        } catch (...) {
            connected.store(false);
            return -1;
        }
    }

    iqndb::IRdbPrx currentProxy() const;
    // Resolves and checks the proxy text for host and port (may throw).
    iqndb::IRdbPrx resolve(const Ice::CommunicatorPtr& comm, const std::string& host, int port) const;
    void dropProxy();

    Ice::CommunicatorPtr communicator;
    iqndb::IRdbPrx proxy;
    std::atomic<bool> connected;
    std::string host;
    int port;
    std::atomic<uint32_t> lastTime;

    // Guards `communicator` and `proxy` while they are copied or replaced.
    mutable std::mutex handleMutex;
    // Keeps init/connect/close/destory of one object from overlapping.
    std::recursive_mutex lifeMutex;
};

}  // namespace qndb

#endif
