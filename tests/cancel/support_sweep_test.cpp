// The support library's calls, each cancelled at every cancellation point
// that it reaches (see sweep.h): the sockets, the request clients, a sleep
// and a lock, the serial port on a pseudo-terminal and the file log.
#include <gtest/gtest.h>

#include <sys/ioctl.h>

#include <QDir>
#include <QTemporaryDir>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fakeRdb.h"
#include "framePeer.h"
#include "ptyPort.h"
#include "qnFileLog.h"
#include "qnSerial.h"
#include "qnSocket.h"
#include "qnThread.h"
#include "sweep.h"
#include "tcpApi.h"
#include "udpApi.h"
#include "waitUntil.h"

namespace {

using sweep::Row;

// Returns the local port of a bound socket, which is how the tests learn the port that a bind to
// port 0 got; it stays -1 if getSockName leaves it unset.
int portOf(CAbstractSocket& s)
{
    std::string host;
    int port = -1;
    s.getSockName(host, port);
    return port;
}

TEST(SupportSweep, TcpSockets)
{
    CTcpServer server;
    // Port 0 lets the system choose a free port, read back just below.
    ASSERT_TRUE(server.open("127.0.0.1", 0, 16));
    const int port = portOf(server);
    const int refused = qndbtest::closedPort();
    // A connected pair: `client` and the server's side `peer`.
    CTcpSocket client;
    // connect gives 1 on success; `peer` is then the server's end of this same connection.
    ASSERT_EQ(client.connect("127.0.0.1", port, false), 1);
    std::unique_ptr<CTcpSocket> peer(server.accept());
    ASSERT_TRUE(peer);
    // A long receive time-out lets the checks wait for their bytes; the time-out rows drop it to
    // 20 and put 2000 back afterwards.
    client.setRecvOverTm(2000);
    peer->setRecvOverTm(2000);
    char buf[64];
    // The bytes still on their way from a cancelled run are read first.
    const auto drain = [&](CTcpSocket& s) {
        // isReadable(0) polls without waiting, so the loop reads until nothing is pending or recv
        // gives 0 or less.
        while (s.isReadable(0) == 1 && s.recv(buf, sizeof buf) > 0) {
        }
    };
    // Both ends are drained first, so that bytes a cancelled send or recv left behind are not
    // taken for the ping or pong; then one 4-byte round trip must succeed each way.
    const auto exchanges = [&] {
        drain(*peer);
        drain(client);
        return client.send("ping", 4) == 4 && peer->recv(buf, 4) == 4 && peer->send("pong", 4) == 4 &&
               client.recv(buf, 4) == 4;
    };
    // Accepts what a run connected (on loopback the connect is done when it
    // returns).
    const auto acceptWaiting = [&] {
        // Each pending connection is taken and deleted at once, so that those left by runs do not
        // pile up in the listen queue of 16.
        while (server.isReadable(0) == 1) {
            delete server.accept();
        }
    };
    std::unique_ptr<CTcpSocket> fresh;
    std::unique_ptr<CTcpSocket> accepted;
    // The check that the server still takes connections: a new socket connects and the server side
    // is accepted and dropped right away.
    const auto connects = [&] {
        CTcpSocket other;
        const bool ok = other.connect("127.0.0.1", port, false) == 1;
        acceptWaiting();
        return ok;
    };
    std::unique_ptr<CTcpServer> listener;
    // Each row gives the call's name, a step before it, the call that the sweep cancels, a step
    // after it and a check that the objects still work; nullptr means no step.
    const std::vector<Row> rows = {
        {"CTcpSocket::connect", [&] { fresh.reset(new CTcpSocket); }, [&] { fresh->connect("127.0.0.1", port, false); },
         [&] {
             // The socket is destroyed first, then whatever it left queued at the server is
             // accepted.
             fresh.reset();
             acceptWaiting();
         },
         connects},
        {"CTcpSocket::connect, refused", [&] { fresh.reset(new CTcpSocket); },
         [&] { fresh->connect("127.0.0.1", refused, false); }, [&] { fresh.reset(); }, connects},
        {"CTcpSocket::send", nullptr, [&] { client.send("data", 4); }, nullptr, exchanges},
        {"CTcpSocket::recv", [&] { peer->send("data", 4); }, [&] { client.recv(buf, 4); }, nullptr, exchanges},
        // Nothing comes: the receive ends at its (short) time-out.
        {"CTcpSocket::recv, time-out", [&] { client.setRecvOverTm(20); }, [&] { client.recv(buf, 4); },
         [&] { client.setRecvOverTm(2000); }, exchanges},
        {"CTcpSocket::close", [&] { fresh.reset(new CTcpSocket); }, [&] { fresh->close(); }, [&] { fresh.reset(); },
         connects},
        {"CTcpServer::accept", [&] { fresh.reset(new CTcpSocket); fresh->connect("127.0.0.1", port, false); },
         [&] { accepted.reset(server.accept()); },
         [&] {
             // Both ends of the accepted pair are freed before any connection that a cancelled
             // accept left queued is taken.
             accepted.reset();
             fresh.reset();
             acceptWaiting();
         },
         connects},
        {"CTcpServer::accept, time-out", [&] { server.setRecvOverTm(20); }, [&] { delete server.accept(); },
         [&] { server.setRecvOverTm(0); }, connects},
        {"CTcpServer::open", [&] { listener.reset(new CTcpServer); }, [&] { listener->open("127.0.0.1", 0, 5); },
         [&] { listener.reset(); }, [] { return CTcpServer().open("127.0.0.1", 0, 5); }},
        {"CTcpServer::open, bad address", [&] { listener.reset(new CTcpServer); },
         [&] { listener->open("not-an-address", 0, 5); }, [&] { listener.reset(); },
         [] { return CTcpServer().open("127.0.0.1", 0, 5); }},
        {"CQnSocket::select", nullptr,
         [&] {
             // A single status entry for `client`, polled with a time-out of 0.
             std::vector<TcpSocketStatus> list(1);
             list[0].socket = &client;
             CQnSocket::select(list, 0);
         },
         nullptr, exchanges},
        {"CTcpSocket::isWritable", nullptr, [&] { client.isWritable(0); }, nullptr, exchanges},
        {"CTcpSocket::select", nullptr,
         [&] {
             // r, w and e are filled in by select; the row only needs the call to run.
             int r = 0, w = 0, e = 0;
             client.select(0, r, w, e);
         },
         nullptr, exchanges},
        {"CTcpSocket::isReadable", nullptr, [&] { client.isReadable(0); }, nullptr, exchanges},
    };
    // The sweep runs every row; the objects above are shared by all of them, which is why each
    // check drains or resets first.
    sweep::sweepCalls(rows);
}

TEST(SupportSweep, UdpAndCanSockets)
{
    CUdpServer server;
    // openP2P on port 0 gives 1 on success; the chosen port is read back for the client.
    ASSERT_EQ(server.openP2P("127.0.0.1", 0), 1);
    const int port = portOf(server);
    server.setRecvOverTm(2000);
    CUdpClient client;
    ASSERT_EQ(client.connect("127.0.0.1", port, false), 1);
    client.setRecvOverTm(2000);
    char buf[64];
    // Empties the server side, the same way the client side is emptied below.
    const auto drain = [&] {
        while (server.isReadable(0) == 1 && server.recvfrom(buf, sizeof buf) > 0) {
        }
    };
    // What a cancelled run left on its way to the client is read off.
    const auto drainClient = [&] {
        while (client.isReadable(0) == 1 && client.recv(buf, sizeof buf) > 0) {
        }
    };
    // Leftovers on both sides go first; the server then replies to the address the ping came from,
    // so the check also covers recvfrom reporting the sender.
    const auto exchanges = [&] {
        drain();
        drainClient();
        std::string host;
        int from = 0;
        return client.send("ping", 4) == 4 && server.recvfrom(buf, sizeof buf, host, from) == 4 &&
               server.sendto("pong", 4, host, from) == 4 && client.recv(buf, sizeof buf) == 4;
    };
    std::unique_ptr<CUdpServer> fresh;
    std::unique_ptr<CUdpClient> freshClient;
    // The check for the open rows: after a run a client and a server still both open.
    const auto opens = [] { return CUdpClient().openP2P() == 1 && CUdpServer().openP2P("127.0.0.1", 0) == 1; };
    const std::vector<Row> rows = {
        {"CUdpServer::openP2P", [&] { fresh.reset(new CUdpServer); }, [&] { fresh->openP2P("127.0.0.1", 0); },
         [&] { fresh.reset(); }, opens},
        {"CUdpServer::openBroadcast", [&] { fresh.reset(new CUdpServer); },
         [&] { fresh->openBroadcast("127.0.0.1", 0); }, [&] { fresh.reset(); }, opens},
        {"CUdpServer::openMulticast", [&] { fresh.reset(new CUdpServer); },
         [&] { fresh->openMulticast("239.255.7.7", 0, ""); }, [&] { fresh.reset(); }, opens},
        {"CUdpServer::openMulticast, bad group", [&] { fresh.reset(new CUdpServer); },
         [&] { fresh->openMulticast("not-an-address", 0, ""); }, [&] { fresh.reset(); }, opens},
        {"CUdpClient::openP2P", [&] { freshClient.reset(new CUdpClient); }, [&] { freshClient->openP2P(); },
         [&] { freshClient.reset(); }, opens},
        {"CUdpClient::openBroadcast", [&] { freshClient.reset(new CUdpClient); },
         [&] { freshClient->openBroadcast(); }, [&] { freshClient.reset(); }, opens},
        {"CUdpClient::openMulticast", [&] { freshClient.reset(new CUdpClient); },
         [&] { freshClient->openMulticast(""); }, [&] { freshClient.reset(); }, opens},
        {"CUdpClient::openMulticast, bad interface", [&] { freshClient.reset(new CUdpClient); },
         [&] { freshClient->openMulticast("not-an-address"); }, [&] { freshClient.reset(); }, opens},
        {"CUdpClient::connect", [&] { freshClient.reset(new CUdpClient); },
         [&] { freshClient->connect("127.0.0.1", port, false); }, [&] { freshClient.reset(); }, opens},
        {"CUdpClient::send", nullptr, [&] { client.send("data", 4); }, nullptr, exchanges},
        {"CUdpClient::recv", [&] { server.sendto("data", 4, "127.0.0.1", portOf(client)); },
         [&] { client.recv(buf, sizeof buf); }, nullptr, exchanges},
        {"CUdpClient::recvfrom", [&] { server.sendto("data", 4, "127.0.0.1", portOf(client)); },
         [&] { client.recvfrom(buf, sizeof buf); }, drainClient, exchanges},
        {"CUdpClient::sendto", nullptr, [&] { client.sendto("data", 4, "127.0.0.1", port); }, nullptr, exchanges},
        {"CUdpServer::recvfrom", [&] { client.send("data", 4); }, [&] { server.recvfrom(buf, sizeof buf); }, nullptr,
         exchanges},
        {"CUdpServer::recvfrom, time-out", [&] { server.setRecvOverTm(20); },
         [&] { server.recvfrom(buf, sizeof buf); }, [&] { server.setRecvOverTm(2000); }, exchanges},
        {"CUdpServer::select", nullptr,
         [&] {
             // r, w and e are only outputs here.
             int r = 0, w = 0, e = 0;
             server.select(0, r, w, e);
         },
         nullptr, exchanges},
        {"CUdpServer::recvfrom and sendto",
         [&] { client.send("data", 4); },
         [&] {
             std::string host;
             int from = 0;
             // A cancelled run may have read nothing, so the reply is sent only when a datagram
             // came; drainClient then removes any "back" that reached the client.
             if (server.recvfrom(buf, sizeof buf, host, from) > 0) {
                 server.sendto("back", 4, host, from);
             }
         },
         drainClient, exchanges},
        {"CSocketCan::open, no such interface", nullptr, [] { CSocketCan().open("qndbNoCan0", 0, 0, false); },
         nullptr, opens},
    };
    // Every UDP row and the CAN row share `server` and `client`.
    sweep::sweepCalls(rows);
}

// The answer that the peers give a request: its command and first int, so
// that each request has an answer of its own and a late one cannot pass for
// the one a later request waits for.
int32_t answerTo(const qndbtest::Frame& f)
{
    // The command goes above the int: setState(101) is command 6 and gets 600000101, while a late
    // answer to a cancelled setState(3) is 600000003 and fails the check.
    return f.cmd * 100000000 + f.i32() % 100000000;
}

// A command of the peers' own: the TCP peer answers it and closes the
// connection, the UDP peer leaves it unanswered.
const int kLastCmd = 9;

// The request clients with their protected request form open.
struct TcpClient : qndb::CTcpAPI {
    using CTcpAPI::requestInt;
    // The peer's end of stream has arrived: readable with nothing to read.
    bool peerClosed()
    {
        int n = 0;
        // Readable with nothing to read means end of stream: FIONREAD on the socket's descriptor
        // reports 0 pending bytes.
        return tcpSocket->isReadable(0) == 1 && ::ioctl(tcpSocket->owner()->fd, FIONREAD, &n) == 0 && n == 0;
    }
};
// Opens requestInt on the UDP client, as TcpClient does for TCP.
struct UdpClient : qndb::CUdpAPI {
    using CUdpAPI::requestInt;
};

TEST(SupportSweep, RequestClients)
{
    // A peer that greets every connection and answers each request.
    qndbtest::FramePeer tcpPeer;
    ASSERT_TRUE(tcpPeer.ok());
    // Each connection gets greet(1), then an answer per frame until a read times out, a send
    // fails, or kLastCmd has been answered, which ends the handler.
    tcpPeer.serve([](qndbtest::PeerConn& conn, int) {
        conn.greet(1);
        qndbtest::Frame f;
        while (conn.readFrame(f, 10000) && conn.sendInt(f.cmd, answerTo(f)) && f.cmd != kLastCmd) {
        }
    });
    qndbtest::UdpPeer udpPeer;
    ASSERT_TRUE(udpPeer.ok());
    std::atomic<bool> stop{false};
    // A 50 ms read lets the thread see `stop` soon; a kLastCmd frame gets no reply.
    std::thread udpReplies([&] {
        while (!stop.load()) {
            qndbtest::Frame f;
            if (udpPeer.readFrame(f, nullptr, 50) && f.cmd != kLastCmd) {
                udpPeer.reply(qndbtest::intFrame(f.cmd, answerTo(f)));
            }
        }
    });

    // A later request checks that it gets its own answer.
    int state = 100;
    // The peer answers one connection at a time: each run has a connection
    // of its own, closed once it is over.
    std::unique_ptr<TcpClient> tcp;
    // A client that is not yet connected, used by the connect row.
    const auto fresh = [&] { tcp.reset(new TcpClient); };
    // A new client connected to the peer, for the rows whose call is a request.
    const auto connected = [&] {
        fresh();
        tcp->connect("127.0.0.1", tcpPeer.port());
    };
    // The same client answers the next request, then goes.
    const auto answers = [&] {
        // `state` grows by one per check, so every check expects a value no earlier request asked
        // for.
        const int v = ++state;
        const bool ok = tcp->setState(v) == 600000000 + v;
        // Dropping the client closes its connection, which ends the peer's handler so the next
        // run's connection is served.
        tcp.reset();
        return ok;
    };
    UdpClient udp;
    ASSERT_EQ(udp.connect("127.0.0.1", udpPeer.port()), 1);
    std::unique_ptr<qndb::CUdpAPI> freshUdp;
    // All UDP rows share one client, so a late reply to a cancelled request may still arrive; the
    // fresh value is what tells it apart.
    const auto udpAnswers = [&] {
        const int v = ++state;
        return udp.setState(v) == 600000000 + v;
    };
    // Rows with `connected` as their before step open a connection per run; the peer serves one at
    // a time.
    const std::vector<Row> rows = {
        {"CTcpAPI::connect", fresh, [&] { tcp->connect("127.0.0.1", tcpPeer.port()); }, nullptr, answers},
        {"CTcpAPI::systemState", connected, [&] { tcp->systemState(); }, nullptr, answers},
        {"CTcpAPI::systemTime", connected, [&] { tcp->systemTime(); }, nullptr, answers},
        {"CTcpAPI::clear", connected, [&] { tcp->clear(); }, nullptr, answers},
        {"CTcpAPI::setTime", connected, [&] { tcp->setTime(7, 8); }, nullptr, answers},
        {"CTcpAPI::setState", connected, [&] { tcp->setState(3); }, nullptr, answers},
        // The connection found closed before the request goes out: a new one.
        {"CTcpAPI::setState, the peer closed the connection",
         [&] {
             // The peer answers kLastCmd and then closes, and the wait lasts until that close is
             // seen, so the row's setState always starts on a closed connection.
             connected();
             tcp->requestInt(kLastCmd, 0);
             qndbtest::waitUntil([&] { return tcp->peerClosed(); });
         },
         [&] { tcp->setState(3); }, nullptr, answers},
        {"CUdpAPI::connect", [&] { freshUdp.reset(new qndb::CUdpAPI); },
         [&] { freshUdp->connect("127.0.0.1", udpPeer.port()); }, [&] { freshUdp.reset(); },
         [&] { return qndb::CUdpAPI().connect("127.0.0.1", udpPeer.port()) == 1; }},
        {"CUdpAPI::systemTime", nullptr, [&] { udp.systemTime(); }, nullptr, udpAnswers},
        {"CUdpAPI::setState", nullptr, [&] { udp.setState(3); }, nullptr, udpAnswers},
        {"CUdpAPI::setTime", nullptr, [&] { udp.setTime(7, 8); }, nullptr, udpAnswers},
        // A request left unanswered: the next one goes out from a new socket.
        {"CUdpAPI::setState, after a request left unanswered",
         [&] {
             // The peer never answers kLastCmd, so a time-out of 1 makes requestInt give up
             // quickly; the default is put back before the row's call.
             udp.setRecvOverTm(1);
             udp.requestInt(kLastCmd, 0);
             udp.setRecvOverTm(qndb::CUdpAPI::kDefaultRecvOverTm);
         },
         [&] { udp.setState(3); }, nullptr, udpAnswers},
    };
    sweep::sweepCalls(rows);
    // The reply thread sees `stop` within one 50 ms read and can then be joined.
    stop = true;
    udpReplies.join();
}

// A thread of the library that sleeps, and one that waits for a lock held
// by a writer (another thread, which lets it go once the reader waits).
TEST(SupportSweep, SleepAndLock)
{
    qndb::CReadWriteLock lock;
    std::thread writer;
    std::atomic<bool> held{false};
    std::atomic<bool> over{false};  // the run is over: the reader waits no more
    // Runs before each run of the lock row: the writer takes the lock and holds it until the sweep
    // reports a point met or the run is over; waiting for `held` makes the reader's call always
    // meet a held lock.
    const auto holdForWrite = [&] {
        held = false;
        over = false;
        writer = std::thread([&] {
            lock.lockForWrite();
            held = true;
            // Letting go once the reader has met a point lets an uncancelled reader get the lock
            // and finish.
            qndbtest::waitUntil([&] { return sweep::pointsMet() >= 1 || over.load(); });
            lock.unlockForWrite();
        });
        qndbtest::waitUntil([&] { return held.load(); });
    };
    // `over` frees a writer whose reader met no point; the join must come before the next
    // holdForWrite assigns `writer`, since assigning over a joinable std::thread terminates the
    // program.
    const auto letGo = [&] {
        over = true;
        writer.join();
    };
    // A read lock left held by a cancelled run would make lockForWrite wait for ever, so the check
    // either returns true or hangs.
    const auto lockWorks = [&] {
        lock.lockForWrite();
        lock.unlockForWrite();
        lock.lockForRead();
        lock.unlockForRead();
        return true;
    };
    const std::vector<Row> rows = {
        {"qndb::sleep", nullptr, [] { qndb::sleep(1); }, nullptr, [] {
             // The sleep check passes as long as a new sleep still returns.
             qndb::sleep(1);
             return true;
         }},
        {"CReadWriteLock::lockForRead, a writer inside", holdForWrite,
         [&] {
             lock.lockForRead();
             lock.unlockForRead();
         },
         letGo, lockWorks},
    };
    sweep::sweepCalls(rows);
}

TEST(SupportSweep, SerialPort)
{
    // Two pseudo-terminals: `pty` is the working port, `notTty` is pointed at a plain file below
    // so that its number opens something that is not a terminal.
    qndbtest::PtyPort pty, notTty;
    std::string why;
    // Without pseudo-terminals the test is skipped with the reason given.
    if (!pty.make(why) || !notTty.make(why)) {
        GTEST_SKIP() << why;
    }
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string plain = QDir(dir.path()).filePath("plain").toStdString();
    // An empty file is created, for notTty to be retargeted to.
    FILE* f = std::fopen(plain.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    ASSERT_TRUE(notTty.retarget(plain));

    qndb::CSerial port;
    ASSERT_TRUE(port.open(pty.number(), 9600, 8, 1, 0, 0));
    std::unique_ptr<qndb::CSerial> fresh;
    // The check for the open and close rows: a second CSerial still opens the same
    // pseudo-terminal.
    const auto opens = [&] {
        qndb::CSerial other;
        return other.open(pty.number(), 9600, 8, 1, 0, 0);
    };
    char buf[64];
    // What the port sent in a cancelled run is read off first.
    const auto drainMaster = [&] {
        // Polls the master with a time-out of 0 and reads until nothing is left.
        pollfd p{pty.master(), POLLIN, 0};
        while (::poll(&p, 1, 0) == 1 && ::read(pty.master(), buf, sizeof buf) > 0) {
        }
    };
    // Bytes must pass both ways: two from the port to the master, read back in full, then two from
    // the master to the port, where recv is retried until it gets something.
    const auto talks = [&] {
        drainMaster();
        if (port.send("ab", 2) != 2 || pty.readMaster(2).size() != 2) {
            return false;
        }
        return ::write(pty.master(), "cd", 2) == 2 &&
               qndbtest::waitUntil([&] { return port.recv(buf, sizeof buf) > 0; });
    };
    const std::vector<Row> rows = {
        {"CSerial::open", [&] { fresh.reset(new qndb::CSerial); },
         [&] { fresh->open(pty.number(), 9600, 8, 1, 0, 0); }, [&] { fresh.reset(); }, opens},
        {"CSerial::open, no such port", [&] { fresh.reset(new qndb::CSerial); },
         [&] { fresh->open(97, 9600, 8, 1, 0, 0); }, [&] { fresh.reset(); }, opens},
        {"CSerial::open, not a terminal", [&] { fresh.reset(new qndb::CSerial); },
         [&] { fresh->open(notTty.number(), 9600, 8, 1, 0, 0); }, [&] { fresh.reset(); }, opens},
        {"CSerial::send", nullptr, [&] { port.send("data", 4); }, drainMaster, talks},
        {"CSerial::recv", [&] { (void)!::write(pty.master(), "data", 4); }, [&] { port.recv(buf, sizeof buf); },
         [&] {
             // The data written for a cancelled recv may be unread, so the port is read until
             // empty.
             while (port.recv(buf, sizeof buf) > 0) {
             }
         },
         talks},
        {"CSerial::close", [&] {
             // The close row needs an open port to close.
             fresh.reset(new qndb::CSerial);
             fresh->open(pty.number(), 9600, 8, 1, 0, 0);
         },
         [&] { fresh->close(); }, [&] { fresh.reset(); }, opens},
    };
    sweep::sweepCalls(rows);
}

TEST(SupportSweep, FileLog)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    qndb::CQnFileLog log;
    // The log goes to a file in the temporary directory, removed with it.
    ASSERT_TRUE(log.init(QDir(dir.path()).filePath("sweep.log")));
    // Enough lines for several writes to the file.
    const auto queue = [&] {
        // 3000 lines queue enough for the save row's call to make several writes.
        for (int i = 0; i < 3000; ++i) {
            log.info(QStringLiteral("line %1 of the sweep, long enough to fill the buffers quickly").arg(i));
        }
    };
    // The check queues one more line and needs save to report success.
    const auto saves = [&] {
        log.info(QStringLiteral("after the run"));
        return log.save();
    };
    // Never given a file by init, which is what the row without a file name needs.
    qndb::CQnFileLog unnamed;
    const std::vector<Row> rows = {
        {"CQnFileLog::save", queue, [&] { log.save(); }, nullptr, saves},
        {"CQnFileLog::save, no file name", [&] { unnamed.info(QStringLiteral("line")); }, [&] { unnamed.save(); },
         nullptr, saves},
    };
    // Both rows share `log`'s check, so it must still save after either run.
    sweep::sweepCalls(rows);
}

}  // namespace
