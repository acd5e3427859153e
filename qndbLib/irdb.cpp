#include "irdb.h"

#include <QDateTime>
#include <cstdio>

namespace qndb {

namespace {
std::atomic<int> g_clockOffset(0);
std::atomic<int> g_callTimeoutMs(CQnrdb::kCallTimeoutMs);
}  // namespace

#ifdef QNDB_TESTHOOKS
namespace testhooks {
void setClockOffset(int seconds) { g_clockOffset.store(seconds); }
void setCallTimeoutMs(int ms) { g_callTimeoutMs.store(ms); }
int callTimeoutMs() { return g_callTimeoutMs.load(); }

int setProxyCallTimeoutMs(CQnrdb& c, int ms)
{
    std::lock_guard<std::mutex> lock(c.handleMutex);
    if (!c.proxy) {
        return -1;
    }
    c.proxy = c.proxy->ice_invocationTimeout(ms);
    return 1;
}
}  // namespace testhooks
#endif

CQnrdb::CQnrdb() : connected(false), port(0), lastTime(0) {}

CQnrdb::~CQnrdb()
{
    destory();
}

uint32_t CQnrdb::now()
{
    return static_cast<uint32_t>(QDateTime::currentSecsSinceEpoch() + g_clockOffset.load());
}

iqndb::IRdbPrx CQnrdb::currentProxy() const
{
    std::lock_guard<std::mutex> lock(handleMutex);
    return proxy;
}

iqndb::IRdbPrx CQnrdb::enterCall()
{
    std::lock_guard<std::mutex> lock(handleMutex);
    if (proxy) {
        ++inFlight;
    }
    return proxy;
}

void CQnrdb::leaveCall()
{
    std::lock_guard<std::mutex> lock(handleMutex);
    if (--inFlight == 0) {
        idle.notify_all();
    }
}

iqndb::IRdbPrx CQnrdb::resolve(const Ice::CommunicatorPtr& comm, const std::string& h, int p) const
{
    // The host goes into the text unchanged; snprintf sizes the buffer so a
    // host of any length is formatted whole.
    const char* fmt = "qndbServer:default -p %d -h %s";
    int n = std::snprintf(nullptr, 0, fmt, p, h.c_str());
    std::string text(static_cast<size_t>(n > 0 ? n : 0) + 1, '\0');
    std::snprintf(&text[0], text.size(), fmt, p, h.c_str());
    text.resize(text.size() - 1);

    Ice::ObjectPrx base = comm->stringToProxy(text);
    // The five properties alone do not bound an invocation: give the proxy
    // an invocation time-out so that a silent server cannot hold a caller.
    base = base->ice_invocationTimeout(g_callTimeoutMs.load());
    return iqndb::IRdbPrx::checkedCast(base);
}

std::string CQnrdb::getHost() const
{
    std::lock_guard<std::mutex> lock(handleMutex);
    return host;
}

int CQnrdb::getPort() const
{
    std::lock_guard<std::mutex> lock(handleMutex);
    return port;
}

Ice::CommunicatorPtr CQnrdb::getCommunicator() const
{
    std::lock_guard<std::mutex> lock(handleMutex);
    return communicator;
}

void CQnrdb::dropProxy()
{
    std::lock_guard<std::mutex> lock(handleMutex);
    proxy = 0;
}

// init and connect run with the calling thread's cancellation held, as every
// call into Ice does (see call): a thread cancelled while Ice starts up or
// opens a connection ends at its next cancellation point after them.
int CQnrdb::init(const std::string& h, int p)
{
    const CancelHold hold;
    std::lock_guard<std::recursive_mutex> life(lifeMutex);
    try {
        Ice::CommunicatorPtr comm;
        {
            std::lock_guard<std::mutex> lock(handleMutex);
            comm = communicator;
        }
        if (!comm) {
            Ice::PropertiesPtr props = Ice::createProperties();
            props->setProperty("Ice.Override.Timeout", "15000");
            props->setProperty("Ice.Override.ConnectTimeout", "12000");
            props->setProperty("Ice.MessageSizeMax", "1024000000");
            props->setProperty("Ice.ThreadPool.Client.Size", "2");
            props->setProperty("Ice.ThreadPool.Client.SizeMax", "64");
            Ice::InitializationData data;
            data.properties = props;
            comm = Ice::initialize(data);
            std::lock_guard<std::mutex> lock(handleMutex);
            communicator = comm;
        }
        iqndb::IRdbPrx prx = resolve(comm, h, p);
        {
            std::lock_guard<std::mutex> lock(handleMutex);
            proxy = prx;
        }
        connected.store(true);
        lastTime.store(now());
        return 1;
    } catch (...) {
        // Ice's own failures, and a failed allocation: nothing leaves here
        // but a forced unwinding.
        rethrowForcedUnwind();
        connected.store(false);
        dropProxy();
        return -1;
    }
}

int CQnrdb::connect(const std::string& h, int p)
{
    const CancelHold hold;
    std::lock_guard<std::recursive_mutex> life(lifeMutex);
    Ice::CommunicatorPtr comm;
    {
        std::lock_guard<std::mutex> lock(handleMutex);
        if (proxy) {
            comm = communicator;
        }
    }
    try {
        if (!comm) {
            {
                std::lock_guard<std::mutex> lock(handleMutex);
                host = h;
                port = p;
            }
            return init(h, p);
        }
        iqndb::IRdbPrx prx = resolve(comm, h, p);
        {
            std::lock_guard<std::mutex> lock(handleMutex);
            proxy = prx;
        }
        lastTime.store(now());
        connected.store(true);
        return 1;
    } catch (...) {
        rethrowForcedUnwind();
        connected.store(false);
        dropProxy();
        return -1;
    }
}

void CQnrdb::close()
{
    std::lock_guard<std::recursive_mutex> life(lifeMutex);
    {
        std::lock_guard<std::mutex> lock(handleMutex);
        host.clear();
        port = 0;
    }
    connected.store(false);
    lastTime.store(0);
    destory();
}

// Runs whole: a cancellation of the calling thread waits until it has
// returned, so that no communicator is left without its destroy (it also
// runs inside the destructor).
void CQnrdb::destory()
{
    const CancelHold hold;
    std::lock_guard<std::recursive_mutex> life(lifeMutex);
    Ice::CommunicatorPtr comm;
    {
        // No new call finds a proxy from here on; the calls already running
        // end within their invocation time-out.
        std::unique_lock<std::mutex> lock(handleMutex);
        proxy = 0;
        comm = communicator;
        communicator = 0;
        idle.wait(lock, [this] { return inFlight == 0; });
    }
    if (comm) {
        try {
            comm->destroy();
        } catch (...) {
            rethrowForcedUnwind();
            // Nothing to report: the communicator is gone either way.
        }
    }
}

bool CQnrdb::isConnValid() const
{
    if (!connected.load()) {
        return false;
    }
    int32_t age = static_cast<int32_t>(now() - lastTime.load());
    return age <= 3600;
}

}  // namespace qndb
