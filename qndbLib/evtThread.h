// The event thread of a CRdb: keeps the event connection alive (connects,
// reconnects after every loss, pausing after a failed attempt), sends the
// subscription recorded by the application and hands pushed lists to the
// receiver on this thread.
#ifndef QNDB_EVTTHREAD_H
#define QNDB_EVTTHREAD_H

#include "evtTcp.h"
#include "qnThread.h"

#include <string>
#include <vector>

namespace qndb {

#ifdef QNDB_TESTHOOKS
namespace testhooks {
// Pause after a failed connect attempt in ms (1000 unless a test shortens
// it; a value below 1 restores the default).
void setEvtRetryPauseMs(int ms);
int evtRetryPauseMs();
// Timings of the event connection in milliseconds, read by each new
// CEvtTcp. Tests shorten them; a value below 1 restores the default.
void setEvtRecvTimeoutMs(int ms);  // receive time-out and greeting wait, 15000
void setEvtPartialGapMs(int ms);   // gap that drops a partial frame, 1300
int evtRecvTimeoutMs();
int evtPartialGapMs();
}  // namespace testhooks
#endif

class CEvtThread : public CThread {
public:
    static constexpr int kRetryPauseMs = 1000;

    CEvtThread();
    // Neither stops nor waits for the loop: destroy only once isRunning()
    // is false.
    ~CEvtThread() override;

    // Clears the stop flag, stores the address and the receiver and starts
    // the loop: 1, or -1 when the thread could not be started (or a loop of
    // this object still runs). The recorded subscription stays.
    int init(const std::string& host, int port, IEvtCast* cast);
    // Tells the loop to stop: it ends after the turn that reads the flag.
    void stop();
    void setStopped(bool value);
    bool isStopped();

    // Record a wish for the loop to send; 1. A mask of 0 means unsubscribed;
    // the mask alone (or with an empty id list) records no ids.
    int subscribe(unsigned int mask);
    int subscribe(unsigned int mask, const std::vector<int>& ids);
    int unsubscribe();

    // True on the thread that runs this object's loop (inside a callback).
    bool isCurrentThread() const;

    void run() override;

private:
    // The loop itself, until a turn reads the stop flag.
    void loop();
    // Sends a subscription (mask not 0) or an unsubscribe (mask 0).
    static void sendWish(CEvtTcp& tcp, unsigned int mask, const std::vector<int>& ids);

    bool stopped;                // stop flag
    IEvtCast* evtCast;           // receiver, not owned
    std::string host;            // event server address
    int port;                    // event port
    bool subChanged;             // a wish is recorded and not yet sent
    unsigned int subMask;        // recorded mask, 0 unsubscribed
    std::vector<int> subIds;     // recorded point ids
    CMutex lock;                 // guards every member above; never held
                                 // across I/O, a sleep or a callback
};

}  // namespace qndb

#endif  // QNDB_EVTTHREAD_H
