// The event connection client, driven on the test thread against the
// in-process event server.
#include "evtServer.h"
#include "evtThread.h"
#include "evtFrames.h"
#include "recorder.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>
#include <thread>
#include <vector>

using namespace qndbtest;
namespace hooks = qndb::testhooks;

namespace {

const char* kHost = "127.0.0.1";

// Exposes protected parts of CEvtTcp to the tests: the socket's time-outs in ms, whether it is
// open, the bytes of an unfinished frame and the receive buffer size.
class Client : public qndb::CEvtTcp {
public:
    explicit Client(qndb::IEvtCast* cast) : CEvtTcp(cast) {}
    int socketMs(int option) const { return socketTimeoutMs(*tcpSocket, option); }
    bool socketOpen() const { return tcpSocket->isOpen(); }
    // The bytes of an incomplete frame kept between receives; 0 when none is pending.
    int partialBytes() const { return frameBuf.size(); }
    int bufferBytes() const { return recvBufSize; }
};

// A listener on 127.0.0.1 whose accept queue is already full (backlog 0,
// one connection never accepted): the kernel drops further SYNs, so a
// blocking connect to it waits until its own time-out or until the listener
// goes (the next retried SYN then draws a reset).
class FullListener {
public:
    // On any failure port_ stays 0, which the tests treat as a listener that could not be built.
    FullListener()
    {
        listenFd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        // sin_port stays 0 from the zero initialization, so bind picks a free port and getsockname
        // reads it back into sa.
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof(sa);
        if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&sa), size) != 0 ||
            ::listen(listenFd_, 0) != 0 || ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&sa), &size) != 0)
            return;
        port_ = ntohs(sa.sin_port);
        // This connection fills the single backlog slot and is never accepted; if it cannot be
        // made, port_ goes back to 0.
        fillerFd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fillerFd_ < 0 || ::connect(fillerFd_, reinterpret_cast<sockaddr*>(&sa), size) != 0)
            port_ = 0;
    }
    ~FullListener()
    {
        closeListener();
        if (fillerFd_ >= 0)
            ::close(fillerFd_);
    }
    int port() const { return port_; }
    // Sets the descriptor to -1 after closing, so the destructor's later call does not close it a
    // second time.
    void closeListener()
    {
        if (listenFd_ >= 0)
            ::close(listenFd_);
        listenFd_ = -1;
    }

private:
    int listenFd_ = -1;
    int fillerFd_ = -1;
    int port_ = 0;
};

class EvtTcpTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(srv.ok());
        // Every receive of these tests is answered; the bound only keeps a
        // broken build from hanging.
        hooks::setEvtRecvTimeoutMs(EvtServer::kWaitMs);
    }
    void TearDown() override
    {
        // Setting a hook to 0 brings back the default timing, as the defaults test shows.
        hooks::setEvtRecvTimeoutMs(0);
        hooks::setEvtPartialGapMs(0);
    }
    // Calls running() until the recorder holds n calls or a receive fails.
    int runUntil(Client& c, Recorder& r, size_t n, int maxTurns = 20)
    {
        // Returns 1 when n calls were recorded or the turns ran out, otherwise the first non-1
        // result of running().
        int rc = 1;
        for (int i = 0; i < maxTurns && r.calls() < n && rc == 1; ++i)
            rc = c.running();
        return rc;
    }
    // The frames the client sent back with command 255, the error reply.
    std::vector<Frame> errorReplies() const
    {
        std::vector<Frame> out;
        for (const EvtServer::Rec& r : srv.framesOf(255))
            out.push_back(r.frame);
        return out;
    }

    EvtServer srv;
};

}  // namespace

// Checks the constants, then that zeroed hooks read as those defaults, then that a live connection
// applies them to its socket.
TEST(EvtTcpDefaults, TimingsAndBuffersAreThoseOfTheProtocol)
{
    EXPECT_EQ(15000, qndb::CEvtTcp::kRecvOverTm);
    EXPECT_EQ(9000, qndb::CEvtTcp::kSendOverTm);
    EXPECT_EQ(1300, qndb::CEvtTcp::kPartialGapMs);
    EXPECT_EQ(6553500, qndb::CEvtTcp::kRecvBufBytes);
    EXPECT_EQ(10485760, qndb::CEvtTcp::kSockRecvBuf);
    EXPECT_EQ(1000, qndb::CEvtThread::kRetryPauseMs);
    hooks::setEvtRecvTimeoutMs(0);
    hooks::setEvtPartialGapMs(0);
    hooks::setEvtRetryPauseMs(0);
    EXPECT_EQ(15000, hooks::evtRecvTimeoutMs());
    EXPECT_EQ(1300, hooks::evtPartialGapMs());
    EXPECT_EQ(1000, hooks::evtRetryPauseMs());

    EvtServer srv;
    ASSERT_TRUE(srv.ok());
    // No receiver is needed, since nothing is pushed.
    Client c(nullptr);
    EXPECT_EQ(6553500, c.bufferBytes());
    ASSERT_EQ(1, c.connect(kHost, srv.port()));
    EXPECT_EQ(15000, c.socketMs(SO_RCVTIMEO));
    EXPECT_EQ(9000, c.socketMs(SO_SNDTIMEO));
}

// Only an int frame carrying a positive value greets, on any command; zero, negative, an error
// frame, a payload too short for an int or no greeting at all make connect return 0 and close the
// socket.
TEST_F(EvtTcpTest, ConnectNeedsAPositiveIntGreeting)
{
    struct Case {
        const char* name;
        std::string greeting;  // "" never greets
        int expect;
    } cases[] = {
        {"one", qndbtest::intFrame(0, 1), 1},
        {"seven on another command", qndbtest::intFrame(3, 7), 1},
        {"zero", qndbtest::intFrame(0, 0), 0},
        {"negative", qndbtest::intFrame(0, -3), 0},
        {"error reply with a positive code", qndbtest::errorFrame(5), 0},
        {"payload too short", makeFrame(0, "ab"), 0},
        {"silent", "", 0},
    };
    for (const Case& k : cases) {
        EvtServer s;
        ASSERT_TRUE(s.ok());
        if (k.greeting.empty())
            s.noGreeting();
        else
            s.setGreetBytes(k.greeting);
        // A short greeting wait only where no greeting comes: the others
        // must not fail on a slow machine.
        hooks::setEvtRecvTimeoutMs(k.greeting.empty() ? 300 : EvtServer::kWaitMs);
        Client c(nullptr);
        EXPECT_EQ(k.expect, c.connect(kHost, s.port())) << k.name;
        EXPECT_EQ(k.expect == 1, c.isConnected()) << k.name;
        EXPECT_EQ(k.expect == 1, c.socketOpen()) << k.name;
        std::string ip;
        int port = -1;
        // The local address and port are reported even after a rejected greeting, since the TCP
        // connection itself was made.
        c.getLocalIp(ip, port);
        EXPECT_EQ("127.0.0.1", ip) << k.name;
        EXPECT_GT(port, 0) << k.name;
        if (k.expect != 1) {
            EXPECT_TRUE(s.waitClientClosed(0)) << k.name;
        }
    }
}

TEST_F(EvtTcpTest, RefusedConnectReturnsMinusOne)
{
    // The port is taken before stopListening so the same one can be retried once the listener is
    // back.
    const int port = srv.port();
    srv.stopListening();
    Client c(nullptr);
    std::string ip;
    int lport = -1;
    // Before any connect the local address is empty and the port 0.
    c.getLocalIp(ip, lport);
    EXPECT_EQ("", ip);
    EXPECT_EQ(0, lport);
    // A refused connection gives -1, unlike the 0 of a greeting that fails.
    EXPECT_EQ(-1, c.connect(kHost, port));
    EXPECT_FALSE(c.isConnected());
    // The next attempt opens a new socket.
    ASSERT_TRUE(srv.listenAgain());
    EXPECT_EQ(1, c.connect(kHost, port));
    EXPECT_EQ(1, c.checkConnect());
    // Only the second attempt reached the server; the refused one was never accepted.
    EXPECT_EQ(1, srv.accepted());
}

TEST_F(EvtTcpTest, AReconnectToAHostThatDropsSynsEndsWithTheSendTimeOut)
{
    FullListener silent;
    ASSERT_GT(silent.port(), 0);
    Client c(nullptr);
    // The send time-out also bounds connect: a host that drops SYNs makes it return 0 after about
    // 300 ms.
    c.setSendOverTm(300);
    ASSERT_EQ(1, c.connect(kHost, srv.port()));
    c.close();  // the next connect runs on a new descriptor
    // 2 stands for an attempt still running; connect returns 1, 0 or -1.
    std::atomic<int> rc{2};
    std::thread attempt([&] { rc = c.connect(kHost, silent.port()); });
    waitUntil([&] { return rc.load() != 2; });
    silent.closeListener();  // ends an attempt that is still waiting
    attempt.join();
    EXPECT_EQ(0, rc.load());  // timed out, not refused after the listener went
    EXPECT_FALSE(c.isConnected());
    // The next attempt to a live server works again.
    EXPECT_EQ(1, c.connect(kHost, srv.port()));
    // The send time-out set before the failed attempt still applies to the socket of the next
    // connection.
    EXPECT_EQ(300, c.socketMs(SO_SNDTIMEO));
}

TEST_F(EvtTcpTest, CheckConnectReconnectsToTheStoredAddress)
{
    Client c(nullptr);
    ASSERT_EQ(1, c.connect(kHost, srv.port()));
    c.close();
    EXPECT_FALSE(c.isConnected());
    // The server must see the first connection close before checkConnect, so the later wait counts
    // a second accept.
    EXPECT_TRUE(srv.waitClientClosed(0));
    // checkConnect reuses the host and port given to the earlier connect.
    EXPECT_EQ(1, c.checkConnect());
    EXPECT_TRUE(c.isConnected());
    EXPECT_TRUE(srv.waitAccepted(2));
}

TEST_F(EvtTcpTest, BytesAfterTheGreetingInTheSameReceiveAreDropped)
{
    // The message frame rides in the same receive as the greeting and never reaches the recorder.
    srv.setGreetBytes(qndbtest::intFrame(0, 1) + msgFrame("early"));
    Recorder r;
    Client c(&r);
    ASSERT_EQ(1, c.connect(kHost, srv.port()));
    c.setRecvOverTm(300);  // shortened after the greeting
    // With the early message gone, the only thing left is silence, so running() times out, returns
    // 0 and disconnects.
    EXPECT_EQ(0, c.running());  // only silence follows
    EXPECT_EQ(0u, r.calls());
    EXPECT_FALSE(c.isConnected());
}

// One push of every kind arrives in a single stream and is dispatched in order: 65 float, 67 bool,
// 70 blob, 71 blobInfo, 151 ctrl, 248 evtInfo, 249 evtState, 254 message.
TEST_F(EvtTcpTest, EveryPushReachesItsCallbackWithItsRecords)
{
    Recorder r;
    Client c(&r);
    ASSERT_EQ(1, c.connect(kHost, srv.port()));

    // The second record uses a negative id, a negative value and quality 201 to check signed and
    // high byte values.
    const std::vector<qndb::FloatRealData> floats = {fr(1, 1.5f), fr(-7, -2.25f, 17, 999, 201, 0)};

    std::vector<qndb::BoolRealData> bools(2);
    bools[0].id = 11; bools[0].tm = 100; bools[0].ms = 1; bools[0].val = 1; bools[0].quality = 2;
    bools[1].id = 12; bools[1].tm = 200; bools[1].ms = 2; bools[1].val = 0; bools[1].quality = 201;
    QByteArray boolBytes;
    qndb::CByte2Rdb::boolRealDatas2Byte(bools, boolBytes);

    std::vector<qndb::BlobRealData> blobs(2);
    blobs[0].id = 21; blobs[0].tm = 5; blobs[0].datas = {1, 2, 3, 0x68, 0x16};
    blobs[1].id = 22; blobs[1].flag = 4; blobs[1].quality = 5;
    QByteArray blobBytes;
    qndb::CByte2Rdb::blobRealDatas2Byte(blobs, blobBytes);

    std::vector<qndb::BlobDataInfo> infos(1);
    infos[0].id = 31; infos[0].tm = 6; infos[0].ms = 7; infos[0].param1 = 4096; infos[0].flag = 1;
    QByteArray infoBytes;
    qndb::CByte2Rdb::blobDataInfos2Byte(infos, infoBytes);

    std::vector<qndb::PointRealData> points(2);
    points[0].type = 3; points[0].id = 41; points[0].val = 2.5; points[0].intVal = 2;
    points[1].type = 0; points[1].id = 42; points[1].tm = 9; points[1].quality = 1;
    QByteArray pointBytes;
    qndb::CByte2Rdb::pointRealDatas2Byte(points, pointBytes);
    // Traced by the checks below, le32(0xFFFFFFFE) comes back as param1 -2, and the next two bytes
    // come back as param2 200 and param3 7, before the point list.
    const std::string ctrl = le32(0xFFFFFFFEu) + std::string("\xC8\x07", 2) + str(pointBytes);

    std::vector<qndb::EventInfo> events(2);
    events[0].param1 = 51; events[0].text1 = "over limit"; events[0].dparam1 = 3.75; events[0].text2 = "pump";
    events[1].param1 = 52; events[1].param13 = -1;
    QByteArray eventBytes;
    qndb::CByte2Rdb::eventInfos2Byte(events, eventBytes);

    std::vector<qndb::EventState> states(1);
    states[0].param1 = 61; states[0].flag1 = 2; states[0].param4 = 8;
    QByteArray stateBytes;
    qndb::CByte2Rdb::eventStates2Byte(states, stateBytes);

    const std::string all = makeFrame(65, floatList(floats)) + makeFrame(67, str(boolBytes)) +
                            makeFrame(70, str(blobBytes)) + makeFrame(71, str(infoBytes)) +
                            makeFrame(151, ctrl) + makeFrame(248, str(eventBytes)) +
                            makeFrame(249, str(stateBytes)) + msgFrame("hello");
    ASSERT_TRUE(srv.push(all));
    // Eight frames give eight calls, one callback each.
    EXPECT_EQ(1, runUntil(c, r, 8));

    const std::vector<std::string> order = {"float", "bool", "blob", "blobInfo",
                                            "ctrl", "evtInfo", "evtState", "message"};
    EXPECT_EQ(order, r.orderCopy());
    ASSERT_EQ(1u, r.floats.size());
    ASSERT_EQ(2u, r.floats[0].size());
    for (size_t i = 0; i < 2; ++i) {
        const qndb::FloatRealData& a = r.floats[0][i];
        EXPECT_EQ(floats[i].id, a.id);
        EXPECT_EQ(floats[i].val, a.val);
        EXPECT_EQ(floats[i].tm, a.tm);
        EXPECT_EQ(floats[i].ms, a.ms);
        EXPECT_EQ(floats[i].quality, a.quality);
        EXPECT_EQ(floats[i].flag, a.flag);
    }
    ASSERT_EQ(1u, r.bools.size());
    ASSERT_EQ(2u, r.bools[0].size());
    EXPECT_EQ(12, r.bools[0][1].id);
    EXPECT_EQ(201, r.bools[0][1].quality);
    EXPECT_EQ(1, r.bools[0][0].val);
    ASSERT_EQ(1u, r.blobs.size());
    ASSERT_EQ(2u, r.blobs[0].size());
    EXPECT_EQ(blobs[0].datas, r.blobs[0][0].datas);
    EXPECT_EQ(22, r.blobs[0][1].id);
    EXPECT_EQ(5, r.blobs[0][1].quality);
    ASSERT_EQ(1u, r.blobInfos.size());
    ASSERT_EQ(1u, r.blobInfos[0].size());
    EXPECT_EQ(4096, r.blobInfos[0][0].param1);
    ASSERT_EQ(1u, r.ctrls.size());
    EXPECT_EQ(-2, r.ctrls[0].param1);
    EXPECT_EQ(200, r.ctrls[0].param2);
    EXPECT_EQ(7, r.ctrls[0].param3);
    ASSERT_EQ(2u, r.ctrls[0].datas.size());
    EXPECT_EQ(3, r.ctrls[0].datas[0].type);
    EXPECT_EQ(41, r.ctrls[0].datas[0].id);
    EXPECT_EQ(2.5, r.ctrls[0].datas[0].val);
    EXPECT_EQ(9, r.ctrls[0].datas[1].tm);
    ASSERT_EQ(1u, r.evtInfos.size());
    ASSERT_EQ(2u, r.evtInfos[0].size());
    EXPECT_EQ("over limit", r.evtInfos[0][0].text1);
    EXPECT_EQ("pump", r.evtInfos[0][0].text2);
    EXPECT_EQ(3.75, r.evtInfos[0][0].dparam1);
    EXPECT_EQ(-1, r.evtInfos[0][1].param13);
    ASSERT_EQ(1u, r.evtStates.size());
    ASSERT_EQ(1u, r.evtStates[0].size());
    EXPECT_EQ(61, r.evtStates[0][0].param1);
    EXPECT_EQ(8, r.evtStates[0][0].param4);
    EXPECT_EQ(std::vector<std::string>{"hello"}, r.messages);
    // No frame went to the callback for unknown commands.
    EXPECT_EQ(0, r.others);
    EXPECT_TRUE(errorReplies().empty());
    EXPECT_TRUE(c.isConnected());
}

// Empty float or bool lists are rejected with an error reply, but empty blob, blob info, event and
// event-state lists still reach their callback. Control data needs at least 20 bytes and must hold
// every record it counts. A message needs 4 bytes, and text cut short gives an empty text.
// Commands 66 and 255 from the server are ignored without a reply.
TEST_F(EvtTcpTest, BodiesThatDoNotDecodeDrawAnErrorReplyAndTheConnectionStays)
{
    // Counts one blob record but carries only 10 bytes, too few for it.
    std::string shortBlob = le32(1) + std::string(10, '\x01');
    struct Case {
        const char* name;
        int cmd;
        std::string payload;
        bool errorReply;
        const char* call;  // "" none
    } cases[] = {
        {"empty float list", 65, le32(0), true, ""},
        {"empty bool list", 67, le32(0), true, ""},
        {"float count beyond the bytes", 65, floatList({fr(1, 1.0f)}).replace(0, 4, le32(2)), true, ""},
        {"empty blob list", 70, le32(0), false, "blob"},
        {"truncated blob", 70, shortBlob, true, ""},
        {"empty blob info list", 71, le32(0), false, "blobInfo"},
        {"empty event list", 248, le32(0), false, "evtInfo"},
        {"empty event state list", 249, le32(0), false, "evtState"},
        {"event list of 3 bytes", 248, std::string(3, '\0'), true, ""},
        {"control data of 19 bytes", 151, std::string(19, '\0'), true, ""},
        {"control data of 20 bytes, one record", 151, le32(1) + "\x01\x02" + le32(1) + std::string(10, '\0'),
         true, ""},
        {"control data, empty list", 151, le32(1) + "\x01\x02" + le32(0) + std::string(10, '\0'), false, "ctrl"},
        {"message of 3 bytes", 254, "abc", true, ""},
        {"message of 4 bytes", 254, "abcd", false, "message"},
        {"message text cut short", 254, std::string("abcd") + le16(5) + "hel", false, "message"},
        {"unknown command 66", 66, le32(0), false, ""},
        {"error reply from the server", 255, le32(7), false, ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        EvtServer s;
        ASSERT_TRUE(s.ok());
        Recorder r;
        Client c(&r);
        ASSERT_EQ(1, c.connect(kHost, s.port()));
        // The case, then a message that shows the connection still works.
        ASSERT_TRUE(s.push(makeFrame(k.cmd, k.payload) + msgFrame("after")));
        // A case that makes a callback adds one call before the closing message.
        const size_t want = std::string(k.call).empty() ? 1 : 2;
        EXPECT_EQ(1, runUntil(c, r, want));
        std::vector<std::string> expect;
        if (!std::string(k.call).empty())
            expect.push_back(k.call);
        expect.push_back("message");
        EXPECT_EQ(expect, r.orderCopy());
        EXPECT_EQ("after", r.messagesCopy().back());
        EXPECT_TRUE(c.isConnected());
        if (std::string(k.call) == "message") {
            // The 4-byte message and the one whose text is cut short both come through with empty
            // text.
            EXPECT_EQ("", r.messages[0]);
        }
        if (std::string(k.call) == "ctrl") {
            // The empty control list still carries its header values: 1 from le32(1) and 1 and 2
            // from the two bytes after it.
            EXPECT_EQ(1, r.ctrls[0].param1);
            EXPECT_EQ(1, r.ctrls[0].param2);
            EXPECT_EQ(2, r.ctrls[0].param3);
            EXPECT_TRUE(r.ctrls[0].datas.empty());
        }
        if (k.errorReply) {
            ASSERT_TRUE(s.waitFrameOf(255, 1));
            const std::vector<EvtServer::Rec> errs = s.framesOf(255);
            ASSERT_EQ(1u, errs.size());
            // The error reply carries le32(-2) as its payload and takes 17 bytes in all.
            EXPECT_EQ(le32(static_cast<uint32_t>(-2)), errs[0].frame.payload);
            EXPECT_EQ(17u, errs[0].frame.raw.size());
        } else {
            // Nothing at all was sent back.
            c.sendUnsubscribe();
            ASSERT_TRUE(s.waitFrames(1));
            EXPECT_EQ(252, s.frames()[0].frame.cmd);
        }
    }
}

// Without a receiver the valid float frame is decoded and dropped silently, while the empty float
// list still draws an error reply; that reply is the only frame the server gets.
TEST_F(EvtTcpTest, ARejectedBodyWithoutReceiverStillDrawsTheReply)
{
    Client c(nullptr);
    ASSERT_EQ(1, c.connect(kHost, srv.port()));
    ASSERT_TRUE(srv.push(makeFrame(65, floatList({fr(1, 2.0f)})) + makeFrame(65, le32(0))));
    EXPECT_EQ(1, c.running());
    ASSERT_TRUE(srv.waitFrameOf(255, 1));
    EXPECT_EQ(1u, srv.frames().size());
    EXPECT_TRUE(c.isConnected());
}

// The frame after "first" has a wrong last byte: the connection closes, running() returns 0, and
// "never", already in the same receive, is not delivered.
TEST_F(EvtTcpTest, ABadEndByteClosesTheConnection)
{
    Recorder r;
    Client c(&r);
    ASSERT_EQ(1, c.connect(kHost, srv.port()));
    std::string bad = msgFrame("bad");
    bad.back() = '\x17';
    ASSERT_TRUE(srv.push(msgFrame("first") + bad + msgFrame("never")));
    int rc = 1;
    for (int i = 0; i < 5 && rc == 1; ++i)
        rc = c.running();
    EXPECT_EQ(0, rc);
    EXPECT_FALSE(c.isConnected());
    EXPECT_FALSE(c.socketOpen());
    EXPECT_EQ(std::vector<std::string>{"first"}, r.messagesCopy());
    EXPECT_TRUE(srv.waitClientClosed(0));
}

// A header announcing more than kMaxPayload closes the connection at once, without waiting for or
// buffering the payload.
TEST_F(EvtTcpTest, AHostileLengthClosesTheConnectionAtOnce)
{
    struct Case {
        const char* name;
        uint32_t len;
    } cases[] = {
        {"64 MiB + 1", static_cast<uint32_t>(qndb::CSocketAPI::kMaxPayload + 1)},
        {"4 GiB - 16", 0xFFFFFFF0u},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        EvtServer s;
        ASSERT_TRUE(s.ok());
        Recorder r;
        Client c(&r);
        ASSERT_EQ(1, c.connect(kHost, s.port()));
        // A header with the length under test, followed by 100 bytes that never make up that
        // length.
        const std::string head = std::string("\x68", 1) + le32(k.len) + std::string("\0\0\0\0", 4) + '\x41';
        ASSERT_TRUE(s.push(head + std::string(100, '\x01')));
        int rc = 1;
        for (int i = 0; i < 5 && rc == 1; ++i)
            rc = c.running();
        EXPECT_EQ(0, rc);
        EXPECT_FALSE(c.isConnected());
        // Nothing of the oversized frame stays buffered.
        EXPECT_EQ(0, c.partialBytes());
        EXPECT_TRUE(s.waitClientClosed(0));
        // A new connection works normally.
        ASSERT_EQ(1, c.connect(kHost, s.port()));
        ASSERT_TRUE(s.push(msgFrame("fine")));
        EXPECT_EQ(1, runUntil(c, r, 1));
        EXPECT_EQ(std::vector<std::string>{"fine"}, r.messagesCopy());
    }
}

TEST_F(EvtTcpTest, TwoFramesAndAHalfInOneReceive)
{
    struct Case {
        const char* name;
        int pauseMs;    // before the rest of the third frame
        bool thirdArrives;
    } cases[] = {
        {"rest within the gap", 0, true},
        {"rest after the gap", 600, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // A gap that no pause of a busy machine reaches, or one well below
        // the pause.
        hooks::setEvtPartialGapMs(k.thirdArrives ? EvtServer::kWaitMs : 200);
        EvtServer s;
        ASSERT_TRUE(s.ok());
        Recorder r;
        Client c(&r);
        ASSERT_EQ(1, c.connect(kHost, s.port()));
        const std::string third = makeFrame(65, floatList({fr(3, 3.0f), fr(4, 4.0f)}));
        const size_t half = third.size() / 2;
        ASSERT_EQ(std::string::npos, third.find('\x68', half));  // the rest holds no start byte
        ASSERT_TRUE(s.push(msgFrame("one") + msgFrame("two") + third.substr(0, half)));
        EXPECT_EQ(1, runUntil(c, r, 2));
        EXPECT_EQ(2u, r.calls());
        // After the two complete messages, half of the float frame stays buffered.
        EXPECT_GT(c.partialBytes(), 0);
        if (k.pauseMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(k.pauseMs));
        ASSERT_TRUE(s.push(third.substr(half) + msgFrame("four")));
        // Once the gap has passed, the half frame is dropped and the rest of its bytes are
        // discarded, so only "four" follows the first two messages.
        EXPECT_EQ(1, runUntil(c, r, k.thirdArrives ? 4 : 3));
        const std::vector<std::string> expect =
            k.thirdArrives ? std::vector<std::string>{"message", "message", "float", "message"}
                           : std::vector<std::string>{"message", "message", "message"};
        EXPECT_EQ(expect, r.orderCopy());
        if (k.thirdArrives) {
            ASSERT_EQ(1u, r.floats.size());
            ASSERT_EQ(2u, r.floats[0].size());
            EXPECT_EQ(4, r.floats[0][1].id);
        }
        EXPECT_EQ("four", r.messagesCopy().back());
        EXPECT_TRUE(c.isConnected());
        // Dropping a partial frame draws no error reply.
        EXPECT_TRUE(s.framesOf(255).empty());
    }
}

TEST_F(EvtTcpTest, AFrameSplitInsideItsHeaderAndPayloadIsCompleted)
{
    Recorder r;
    Client c(&r);
    ASSERT_EQ(1, c.connect(kHost, srv.port()));
    const std::string f = makeFrame(65, floatList({fr(8, 8.5f)}));
    // The frame comes in pieces cut at offsets 1, 6 and 15, so the breaks fall inside its header
    // and its payload.
    ASSERT_TRUE(srv.pushSplit(f, {1, 6, 15}, 30));
    EXPECT_EQ(1, runUntil(c, r, 1));
    ASSERT_EQ(1u, r.floats.size());
    EXPECT_EQ(8.5f, r.floats[0][0].val);
}

// Sending a subscription while a frame is half received leaves the 20 buffered bytes alone, and
// the rest completes the frame.
TEST_F(EvtTcpTest, ASubscriptionSentMidFrameKeepsTheHalfReceivedPush)
{
    Recorder r;
    Client c(&r);
    ASSERT_EQ(1, c.connect(kHost, srv.port()));
    const std::string f = makeFrame(65, floatList({fr(5, 5.0f)}));
    ASSERT_TRUE(srv.push(f.substr(0, 20)));
    EXPECT_EQ(1, c.running());
    EXPECT_EQ(20, c.partialBytes());
    EXPECT_EQ(1, c.sendSubscribe(4));
    EXPECT_EQ(20, c.partialBytes());
    ASSERT_TRUE(srv.push(f.substr(20)));
    EXPECT_EQ(1, runUntil(c, r, 1));
    ASSERT_EQ(1u, r.floats.size());
    EXPECT_EQ(5, r.floats[0][0].id);
    // The subscription (command 251) reached the server as well.
    EXPECT_TRUE(srv.waitFrameOf(251, 1));
}

// Five sends, each checked against the raw bytes the server received, in send order.
TEST_F(EvtTcpTest, SubscriptionFramesByteForByte)
{
    Client c(nullptr);
    ASSERT_EQ(1, c.connect(kHost, srv.port()));
    EXPECT_EQ(1, c.sendSubscribe(4));
    // An id with its high bit set and a list holding -1 check unsigned and negative encoding.
    EXPECT_EQ(1, c.sendSubscribe(0x80000001u, {7, -1}));
    EXPECT_EQ(1, c.sendUnsubscribe());
    EXPECT_EQ(1, c.sendSubscribe(9, {}));
    EXPECT_EQ(1, c.sendInts(9, {1, 2}));
    ASSERT_TRUE(srv.waitFrames(5));
    const std::vector<EvtServer::Rec> got = srv.frames();
    const std::string expect[] = {
        std::string("\x68\x04\x00\x00\x00\x00\x00\x00\x00\xFB\x04\x00\x00\x00\x00\x00\x16", 17),
        std::string("\x68\x10\x00\x00\x00\x01\x00\x00\x00\xFB\x01\x00\x00\x80\x02\x00\x00\x00"
                    "\x07\x00\x00\x00\xFF\xFF\xFF\xFF\x00\x00\x16",
                    29),
        std::string("\x68\x04\x00\x00\x00\x02\x00\x00\x00\xFC\x00\x00\x00\x00\x00\x00\x16", 17),
        std::string("\x68\x08\x00\x00\x00\x03\x00\x00\x00\xFB\x09\x00\x00\x00\x00\x00\x00\x00\x00\x00\x16", 21),
        std::string("\x68\x0C\x00\x00\x00\x04\x00\x00\x00\x09\x02\x00\x00\x00\x01\x00\x00\x00\x02\x00\x00\x00"
                    "\x00\x00\x16",
                    25),
    };
    ASSERT_EQ(5u, got.size());
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ(expect[i], got[i].frame.raw) << i;
}

TEST_F(EvtTcpTest, SilenceClosesTheConnection)
{
    Client c(nullptr);
    ASSERT_EQ(1, c.connect(kHost, srv.port()));
    // A receive time-out set after connecting goes straight to the open socket, as the next line
    // reads back.
    c.setRecvOverTm(300);  // shortened after the greeting
    EXPECT_EQ(300, c.socketMs(SO_RCVTIMEO));
    // Silence ends in 0 and a closed socket, not -1.
    EXPECT_EQ(0, c.running());
    EXPECT_FALSE(c.isConnected());
    EXPECT_FALSE(c.socketOpen());
    EXPECT_TRUE(srv.waitClientClosed(0));
}

// A FIN or a reset in the middle of a frame makes running() return -1 and clears the buffered
// bytes, so the whole frame sent on the next connection decodes cleanly and draws no error reply.
TEST_F(EvtTcpTest, AConnectionLostMidFrameLeavesNothingForTheNextOne)
{
    struct Case {
        const char* name;
        bool reset;
    } cases[] = {{"FIN", false}, {"reset", true}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        EvtServer s;
        ASSERT_TRUE(s.ok());
        Recorder r;
        Client c(&r);
        ASSERT_EQ(1, c.connect(kHost, s.port()));
        const std::string f = makeFrame(65, floatList({fr(6, 6.0f)}));
        ASSERT_TRUE(s.push(f.substr(0, 15)));
        EXPECT_EQ(1, c.running());
        EXPECT_EQ(15, c.partialBytes());
        if (k.reset)
            s.resetConn();
        else
            s.closeConn();
        int rc = 1;
        for (int i = 0; i < 5 && rc == 1; ++i)
            rc = c.running();
        EXPECT_EQ(-1, rc);
        EXPECT_FALSE(c.isConnected());
        EXPECT_EQ(0, c.partialBytes());
        ASSERT_EQ(1, c.connect(kHost, s.port()));
        ASSERT_TRUE(s.push(f));
        EXPECT_EQ(1, runUntil(c, r, 1));
        ASSERT_EQ(1u, r.floats.size());
        EXPECT_EQ(6, r.floats[0][0].id);
        EXPECT_TRUE(s.framesOf(255).empty());
    }
}

TEST_F(EvtTcpTest, AFailedSendClosesTheConnection)
{
    Client c(nullptr);
    ASSERT_EQ(1, c.connect(kHost, srv.port()));
    c.close();
    // A send on the closed socket fails with -1, and running() afterwards gives -1 too.
    EXPECT_EQ(-1, c.sendSubscribe(1));
    EXPECT_FALSE(c.isConnected());
    EXPECT_EQ(-1, c.running());
}
