// The support library's calls, each cancelled at every cancellation point
// that it reaches (see sweep.h): the sockets, the request clients, the
// serial port on a pseudo-terminal and the file log.
#include <gtest/gtest.h>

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
#include "sweep.h"
#include "tcpApi.h"
#include "udpApi.h"
#include "waitUntil.h"

namespace {

using sweep::Row;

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
    ASSERT_TRUE(server.open("127.0.0.1", 0, 16));
    const int port = portOf(server);
    const int refused = qndbtest::closedPort();
    // A connected pair: `client` and the server's side `peer`.
    CTcpSocket client;
    ASSERT_EQ(client.connect("127.0.0.1", port, false), 1);
    std::unique_ptr<CTcpSocket> peer(server.accept());
    ASSERT_TRUE(peer);
    client.setRecvOverTm(2000);
    peer->setRecvOverTm(2000);
    char buf[64];
    // The bytes still on their way from a cancelled run are read first.
    const auto drain = [&](CTcpSocket& s) {
        while (s.isReadable(0) == 1 && s.recv(buf, sizeof buf) > 0) {
        }
    };
    const auto exchanges = [&] {
        drain(*peer);
        drain(client);
        return client.send("ping", 4) == 4 && peer->recv(buf, 4) == 4 && peer->send("pong", 4) == 4 &&
               client.recv(buf, 4) == 4;
    };
    // Accepts what a run connected (on loopback the connect is done when it
    // returns).
    const auto acceptWaiting = [&] {
        while (server.isReadable(0) == 1) {
            delete server.accept();
        }
    };
    std::unique_ptr<CTcpSocket> fresh;
    std::unique_ptr<CTcpSocket> accepted;
    const auto connects = [&] {
        CTcpSocket other;
        const bool ok = other.connect("127.0.0.1", port, false) == 1;
        acceptWaiting();
        return ok;
    };
    std::unique_ptr<CTcpServer> listener;
    const std::vector<Row> rows = {
        {"CTcpSocket::connect", [&] { fresh.reset(new CTcpSocket); }, [&] { fresh->connect("127.0.0.1", port, false); },
         [&] {
             fresh.reset();
             acceptWaiting();
         },
         connects},
        {"CTcpSocket::connect, refused", [&] { fresh.reset(new CTcpSocket); },
         [&] { fresh->connect("127.0.0.1", refused, false); }, [&] { fresh.reset(); }, connects},
        {"CTcpSocket::send", nullptr, [&] { client.send("data", 4); }, nullptr, exchanges},
        {"CTcpSocket::recv", [&] { peer->send("data", 4); }, [&] { client.recv(buf, 4); }, nullptr, exchanges},
        {"CTcpSocket::close", [&] { fresh.reset(new CTcpSocket); }, [&] { fresh->close(); }, [&] { fresh.reset(); },
         connects},
        {"CTcpServer::accept", [&] { fresh.reset(new CTcpSocket); fresh->connect("127.0.0.1", port, false); },
         [&] { accepted.reset(server.accept()); },
         [&] {
             accepted.reset();
             fresh.reset();
             acceptWaiting();
         },
         connects},
        {"CTcpServer::open", [&] { listener.reset(new CTcpServer); }, [&] { listener->open("127.0.0.1", 0, 5); },
         [&] { listener.reset(); }, [] { return CTcpServer().open("127.0.0.1", 0, 5); }},
        {"CTcpServer::open, bad address", [&] { listener.reset(new CTcpServer); },
         [&] { listener->open("not-an-address", 0, 5); }, [&] { listener.reset(); },
         [] { return CTcpServer().open("127.0.0.1", 0, 5); }},
        {"CQnSocket::select", nullptr,
         [&] {
             std::vector<TcpSocketStatus> list(1);
             list[0].socket = &client;
             CQnSocket::select(list, 0);
         },
         nullptr, exchanges},
    };
    sweep::sweepCalls(rows);
}

TEST(SupportSweep, UdpAndCanSockets)
{
    CUdpServer server;
    ASSERT_EQ(server.openP2P("127.0.0.1", 0), 1);
    const int port = portOf(server);
    server.setRecvOverTm(2000);
    CUdpClient client;
    ASSERT_EQ(client.connect("127.0.0.1", port, false), 1);
    client.setRecvOverTm(2000);
    char buf[64];
    const auto drain = [&] {
        while (server.isReadable(0) == 1 && server.recvfrom(buf, sizeof buf) > 0) {
        }
    };
    const auto exchanges = [&] {
        drain();
        std::string host;
        int from = 0;
        return client.send("ping", 4) == 4 && server.recvfrom(buf, sizeof buf, host, from) == 4 &&
               server.sendto("pong", 4, host, from) == 4 && client.recv(buf, sizeof buf) == 4;
    };
    std::unique_ptr<CUdpServer> fresh;
    std::unique_ptr<CUdpClient> freshClient;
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
        {"CUdpServer::recvfrom and sendto",
         [&] { client.send("data", 4); },
         [&] {
             std::string host;
             int from = 0;
             if (server.recvfrom(buf, sizeof buf, host, from) > 0) {
                 server.sendto("back", 4, host, from);
             }
         },
         [&] {
             while (client.isReadable(0) == 1 && client.recv(buf, sizeof buf) > 0) {
             }
         },
         exchanges},
        {"CSocketCan::open, no such interface", nullptr, [] { CSocketCan().open("qndbNoCan0", 0, 0, false); },
         nullptr, opens},
    };
    sweep::sweepCalls(rows);
}

TEST(SupportSweep, RequestClients)
{
    // A peer that greets every connection and answers each request with
    // its command's int frame.
    qndbtest::FramePeer tcpPeer;
    ASSERT_TRUE(tcpPeer.ok());
    tcpPeer.serve([](qndbtest::PeerConn& conn, int) {
        conn.greet(1);
        qndbtest::Frame f;
        while (conn.readFrame(f, 10000)) {
            conn.sendInt(f.cmd, 1700000000);
        }
    });
    qndbtest::UdpPeer udpPeer;
    ASSERT_TRUE(udpPeer.ok());
    std::atomic<bool> stop{false};
    std::thread udpReplies([&] {
        while (!stop.load()) {
            qndbtest::Frame f;
            if (udpPeer.readFrame(f, nullptr, 50)) {
                udpPeer.reply(qndbtest::intFrame(f.cmd, 1700000000));
            }
        }
    });

    // The peer answers one connection at a time: each run has a connection
    // of its own, closed once it is over.
    std::unique_ptr<qndb::CTcpAPI> tcp;
    const auto fresh = [&] { tcp.reset(new qndb::CTcpAPI); };
    const auto connected = [&] {
        fresh();
        tcp->connect("127.0.0.1", tcpPeer.port());
    };
    // The same client answers the next request, then goes.
    const auto answers = [&] {
        const bool ok = tcp->systemTime() == 1700000000;
        tcp.reset();
        return ok;
    };
    qndb::CUdpAPI udp;
    ASSERT_EQ(udp.connect("127.0.0.1", udpPeer.port()), 1);
    std::unique_ptr<qndb::CUdpAPI> freshUdp;
    // A reply that comes after its request was cancelled is dropped before
    // the next request goes out, or taken as its reply: the same int here.
    const auto udpAnswers = [&] { return udp.systemTime() == 1700000000; };
    const std::vector<Row> rows = {
        {"CTcpAPI::connect", fresh, [&] { tcp->connect("127.0.0.1", tcpPeer.port()); }, nullptr, answers},
        {"CTcpAPI::systemTime", connected, [&] { tcp->systemTime(); }, nullptr, answers},
        {"CTcpAPI::setState", connected, [&] { tcp->setState(3); }, nullptr, answers},
        {"CUdpAPI::connect", [&] { freshUdp.reset(new qndb::CUdpAPI); },
         [&] { freshUdp->connect("127.0.0.1", udpPeer.port()); }, [&] { freshUdp.reset(); },
         [&] { return qndb::CUdpAPI().connect("127.0.0.1", udpPeer.port()) == 1; }},
        {"CUdpAPI::systemTime", nullptr, [&] { udp.systemTime(); }, nullptr, udpAnswers},
    };
    sweep::sweepCalls(rows);
    stop = true;
    udpReplies.join();
}

TEST(SupportSweep, SerialPort)
{
    qndbtest::PtyPort pty, notTty;
    std::string why;
    if (!pty.make(why) || !notTty.make(why)) {
        GTEST_SKIP() << why;
    }
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string plain = QDir(dir.path()).filePath("plain").toStdString();
    FILE* f = std::fopen(plain.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    ASSERT_TRUE(notTty.retarget(plain));

    qndb::CSerial port;
    ASSERT_TRUE(port.open(pty.number(), 9600, 8, 1, 0, 0));
    std::unique_ptr<qndb::CSerial> fresh;
    const auto opens = [&] {
        qndb::CSerial other;
        return other.open(pty.number(), 9600, 8, 1, 0, 0);
    };
    char buf[64];
    // What the port sent in a cancelled run is read off first.
    const auto drainMaster = [&] {
        pollfd p{pty.master(), POLLIN, 0};
        while (::poll(&p, 1, 0) == 1 && ::read(pty.master(), buf, sizeof buf) > 0) {
        }
    };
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
             while (port.recv(buf, sizeof buf) > 0) {
             }
         },
         talks},
        {"CSerial::close", [&] {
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
    ASSERT_TRUE(log.init(QDir(dir.path()).filePath("sweep.log")));
    // Enough lines for several writes to the file.
    const auto queue = [&] {
        for (int i = 0; i < 3000; ++i) {
            log.info(QStringLiteral("line %1 of the sweep, long enough to fill the buffers quickly").arg(i));
        }
    };
    const auto saves = [&] {
        log.info(QStringLiteral("after the run"));
        return log.save();
    };
    qndb::CQnFileLog unnamed;
    const std::vector<Row> rows = {
        {"CQnFileLog::save", queue, [&] { log.save(); }, nullptr, saves},
        {"CQnFileLog::save, no file name", [&] { unnamed.info(QStringLiteral("line")); }, [&] { unnamed.save(); },
         nullptr, saves},
    };
    sweep::sweepCalls(rows);
}

}  // namespace
