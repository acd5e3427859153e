// In-process event server for tests and benchmarks of the event channel:
// listens on 127.0.0.1 with a system-chosen port, greets each connection (or
// not, or with a chosen frame), records every frame the client sends, pushes
// scripted bytes (whole or split with pauses), closes a connection with FIN
// or reset, stops listening (connections are refused) and listens again on
// the same port. One connection at a time: a new one replaces the old.
#ifndef QNDB_TEST_EVTSERVER_H
#define QNDB_TEST_EVTSERVER_H

#include "framePeer.h"
#include "waitUntil.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qndbtest {

class EvtServer {
public:
    struct Rec {
        int conn;     // index of the connection that carried it (0, 1, ...)
        Frame frame;
    };

    EvtServer();
    ~EvtServer();
    EvtServer(const EvtServer&) = delete;
    EvtServer& operator=(const EvtServer&) = delete;

    bool ok() const { return port_ > 0; }
    int port() const { return port_; }

    // Greeting of the next connections: the int frame (cmd, value) (default
    // command 0, value 1); setGreetBytes sends the given bytes instead;
    // noGreeting accepts and stays silent.
    void setGreeting(int32_t value, int cmd = 0);
    void setGreetBytes(const std::string& bytes);
    void noGreeting();

    // Pushes to the current connection; false without one or on failure.
    bool push(const std::string& bytes);
    // Writes the bytes in pieces ending at the cut offsets, pausing gapMs
    // between pieces (the lock is not held during the pauses).
    bool pushSplit(const std::string& bytes, const std::vector<size_t>& cuts, int gapMs);
    // Pushes the bytes to the open connection every everyMs (0 stops it),
    // so that a receiving client never waits long.
    void setTicker(const std::string& bytes, int everyMs);
    void closeConn();  // orderly close (FIN)
    void resetConn();  // abortive close (RST)

    // Closes the listener: new connections are refused. The port stays
    // reserved meanwhile (another server, of this or another test process,
    // could otherwise take it and get this server's clients). listenAgain
    // binds the same port again.
    void stopListening();
    bool listenAgain();

    // The waits below return as soon as their condition holds; their default
    // bound is that of every wait of the tests.
    static constexpr int kWaitMs = qndbtest::kWaitMs;

    int accepted() const;     // connections accepted so far
    int current() const;      // index of the open connection, -1 none
    bool waitAccepted(int n, int timeoutMs = kWaitMs);
    // True when the client closed connection `conn` (end of stream or reset).
    bool clientClosed(int conn) const;
    bool waitClientClosed(int conn, int timeoutMs = kWaitMs);

    std::vector<Rec> frames() const;
    // Waits until at least n frames were recorded.
    bool waitFrames(size_t n, int timeoutMs = kWaitMs);
    // Frames with the command, in order.
    std::vector<Rec> framesOf(int cmd) const;
    bool waitFrameOf(int cmd, size_t n, int timeoutMs = kWaitMs);

private:
    void loop();
    bool openListener(int port);
    // A bound socket that does not listen: holds the port while connections
    // to it are refused. Under lock_.
    void reservePortLocked();
    void releasePortLocked();
    // Under lock_: records what the open connection carries and whether
    // the client closed it.
    void readConnLocked();
    void dropConn(bool reset);  // under lock_
    bool sendLocked(const std::string& bytes);
    bool waitFor(int timeoutMs, const std::function<bool()>& pred) const;

    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    int listenFd_;
    int reserveFd_;      // holds the port while not listening, -1 none
    int port_;
    int connFd_;
    int connIndex_;
    bool connOpen_;      // the client has not closed connection connIndex_
    int accepted_;
    std::vector<bool> closedByClient_;
    std::string greet_;  // bytes sent on accept ("" none)
    std::string inBuf_;
    std::string tick_;
    int tickMs_;
    std::vector<Rec> frames_;
    std::atomic<bool> stop_;
    std::thread thread_;
};

}  // namespace qndbtest

#endif  // QNDB_TEST_EVTSERVER_H
