#include "evtThread.h"

#include "qnUnwind.h"

#include <atomic>

namespace qndb {

namespace {

std::atomic<int> g_retryPauseMs{CEvtThread::kRetryPauseMs};

// The event thread object whose loop runs on the calling thread, if any.
thread_local const CEvtThread* t_current = nullptr;

}  // namespace

#ifdef QNDB_TESTHOOKS
namespace testhooks {

void setEvtRetryPauseMs(int ms)
{
    g_retryPauseMs.store(ms > 0 ? ms : CEvtThread::kRetryPauseMs, std::memory_order_relaxed);
}

int evtRetryPauseMs() { return g_retryPauseMs.load(std::memory_order_relaxed); }

}  // namespace testhooks
#endif

CEvtThread::CEvtThread()
    : stopped(true), evtCast(nullptr), port(0), subChanged(false), subMask(0)
{
}

CEvtThread::~CEvtThread() {}

int CEvtThread::init(const std::string& h, int p, IEvtCast* cast)
{
    if (isRunning())
        return -1;  // one loop per object at a time; its settings stay
    std::string address(h);  // copied before anything changes
    {
        CMutexLocker guard(&lock);
        // Cleared before the thread exists: a stop that comes before the
        // loop's first turn is not lost.
        stopped = false;
        host.swap(address);
        port = p;
        evtCast = cast;
    }
    if (start())
        return 1;
    // No thread could be created: the object stays stopped.
    setStopped(true);
    return -1;
}

void CEvtThread::stop()
{
    setStopped(true);
}

void CEvtThread::setStopped(bool value)
{
    CMutexLocker guard(&lock);
    stopped = value;
}

bool CEvtThread::isStopped()
{
    CMutexLocker guard(&lock);
    return stopped;
}

int CEvtThread::subscribe(unsigned int mask)
{
    CMutexLocker guard(&lock);
    subMask = mask;
    subIds.clear();
    subChanged = true;
    return 1;
}

int CEvtThread::subscribe(unsigned int mask, const std::vector<int>& ids)
{
    std::vector<int> copy(ids);  // made before anything changes
    CMutexLocker guard(&lock);
    subMask = mask;
    subIds.swap(copy);
    subChanged = true;
    return 1;
}

int CEvtThread::unsubscribe()
{
    CMutexLocker guard(&lock);
    subMask = 0;
    subIds.clear();
    subChanged = true;
    return 1;
}

bool CEvtThread::isCurrentThread() const
{
    return t_current == this;
}

void CEvtThread::sendWish(CEvtTcp& tcp, unsigned int mask, const std::vector<int>& ids)
{
    if (mask == 0)
        tcp.sendUnsubscribe();
    else if (ids.empty())
        tcp.sendSubscribe(mask);
    else
        tcp.sendSubscribe(mask, ids);
}

// No exception leaves the loop: a frame whose records cannot be made or
// whose receiver throws is dropped (CEvtTcp::parseDatas); any other that
// stops a turn (no memory) gives up that turn's connection; one before the
// first turn (no memory for the connection object) ends the loop.
void CEvtThread::run()
{
    t_current = this;
    try {
        loop();
    } catch (...) {
        rethrowForcedUnwind();
    }
    t_current = nullptr;
}

void CEvtThread::loop()
{
    std::string peerHost;
    int peerPort = 0;
    IEvtCast* cast = nullptr;
    {
        CMutexLocker guard(&lock);
        peerHost = host;
        peerPort = port;
        cast = evtCast;
    }
    // A fresh connection object for every run of the loop. A stop takes
    // effect between the receives of a greeting, so a server that trickles
    // one cannot hold the loop.
    CEvtTcp tcp(cast);
    tcp.setStopCheck([this] { return isStopped(); });
    unsigned int mask = 0;
    std::vector<int> ids;

    for (;;) {
        bool stop = false;
        bool changed = false;
        {
            CMutexLocker guard(&lock);
            stop = stopped;
            changed = subChanged;
        }
        try {
            if (tcp.isConnected()) {
                if (changed) {
                    {
                        CMutexLocker guard(&lock);
                        mask = subMask;
                        ids = subIds;
                        subChanged = false;
                    }
                    // A failed send closes the connection; the wish recorded at
                    // the next connect goes out then.
                    sendWish(tcp, mask, ids);
                }
                if (tcp.isConnected())
                    tcp.running();  // one receive, dispatched on this thread
            } else {
                const int rc = tcp.connect(peerHost, peerPort);
                debugHeld("connEvt:", rc);
                if (rc == 1) {
                    {
                        CMutexLocker guard(&lock);
                        mask = subMask;
                        ids = subIds;
                        subChanged = false;
                    }
                    // A new connection starts without a subscription: nothing to
                    // send for mask 0.
                    if (mask != 0)
                        sendWish(tcp, mask, ids);
                } else if (!stop) {
                    // No pause when this turn ends the loop anyway.
                    qndb::sleep(g_retryPauseMs.load(std::memory_order_relaxed));
                }
            }
        } catch (...) {
            rethrowForcedUnwind();
            // A turn that failed (no memory) gives up its connection: the
            // next turn connects afresh and sends the recorded subscription
            // again. The pause keeps a lasting shortage from spinning.
            tcp.close();
            if (!stop)
                qndb::sleep(g_retryPauseMs.load(std::memory_order_relaxed));
        }
        if (stop)
            break;
    }
    tcp.close();
}

}  // namespace qndb
