// UDP server and client sockets: point to point, broadcast, multicast.
#include "sockUtil.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <netinet/in.h>
#include <sstream>

using namespace socktest;

namespace {

// Waits for one datagram on the server and checks its text.
void expectDatagram(CUdpServer& server, const std::string& text)
{
    ASSERT_EQ(1, server.isReadable(5000));
    char buf[64] = {0};
    EXPECT_EQ(static_cast<int>(text.size()), server.recvfrom(buf, sizeof(buf)));
    EXPECT_EQ(text, std::string(buf, text.size()));
}

TEST(Udp, PointToPointBothWays)
{
    CUdpServer server;
    ASSERT_EQ(1, server.openP2P("127.0.0.1", 0));
    EXPECT_EQ("0.0.0.0", localHost(server));
    const int port = localPort(server);
    CUdpClient client;
    ASSERT_EQ(1, client.openP2P());
    EXPECT_TRUE(client.isOpen());
    EXPECT_EQ(5, client.sendto("hello", 5, "127.0.0.1", port));

    ASSERT_EQ(1, server.isReadable(5000));
    char buf[16] = {0};
    std::string host;
    int from = 0;
    EXPECT_EQ(5, server.recvfrom(buf, sizeof(buf), host, from));
    EXPECT_EQ(0, std::memcmp(buf, "hello", 5));
    EXPECT_EQ("127.0.0.1", host);
    EXPECT_EQ(localPort(client), from);

    EXPECT_EQ(3, server.sendto("ack", 3, host, from));
    ASSERT_EQ(1, client.isReadable(5000));
    EXPECT_EQ(3, client.recvfrom(buf, sizeof(buf)));
    EXPECT_EQ(0, std::memcmp(buf, "ack", 3));
}

TEST(Udp, RecvfromTimesOutAndEmptyDatagramIsZero)
{
    CUdpServer server;
    ASSERT_EQ(1, server.openP2P("", 0));
    ASSERT_EQ(1, server.setRecvOverTm(100));
    char buf[8];
    const auto t0 = Clock::now();
    EXPECT_EQ(0, server.recvfrom(buf, sizeof(buf)));
    EXPECT_GE(msSince(t0), 100) << "ended before its time-out";
    EXPECT_LT(msSince(t0), 10000);

    CUdpClient client;
    ASSERT_EQ(1, client.openP2P());
    EXPECT_EQ(0, client.sendto(buf, 0, "127.0.0.1", localPort(server)));
    ASSERT_EQ(1, server.isReadable(5000));
    EXPECT_EQ(0, server.recvfrom(buf, sizeof(buf)));
}

TEST(Udp, ConnectedClientSendsAndReceives)
{
    CUdpServer server;
    ASSERT_EQ(1, server.openP2P("127.0.0.1", 0));
    const int port = localPort(server);
    CUdpClient client;  // not open: connect opens it
    ASSERT_EQ(1, client.connect("127.0.0.1", port, false));
    std::string host;
    int peer = 0;
    ASSERT_EQ(1, client.getPeerName(host, peer));
    EXPECT_EQ("127.0.0.1", host);
    EXPECT_EQ(port, peer);
    EXPECT_EQ(1, client.isWritable(1000));
    EXPECT_EQ(4, client.send("ping", 4));

    char buf[16] = {0};
    int from = 0;
    ASSERT_EQ(1, server.isReadable(5000));
    ASSERT_EQ(4, server.recvfrom(buf, sizeof(buf), host, from));
    EXPECT_EQ(4, server.sendto("pong", 4, host, from));
    ASSERT_EQ(1, client.isReadable(5000));
    EXPECT_EQ(4, client.recv(buf, sizeof(buf)));
    EXPECT_EQ(0, std::memcmp(buf, "pong", 4));
    // An empty datagram on the connected client reads as -1.
    EXPECT_EQ(0, server.sendto(buf, 0, host, from));
    ASSERT_EQ(1, client.isReadable(5000));
    EXPECT_EQ(-1, client.recv(buf, sizeof(buf)));

    client.close();
    EXPECT_FALSE(client.isOpen());
    EXPECT_EQ(-1, client.send("x", 1));
    ASSERT_EQ(1, client.connect("127.0.0.1", port, true));  // opened anew, non-blocking
    char b;
    EXPECT_EQ(0, client.recv(&b, 1));  // nothing there
}

TEST(Udp, UnconnectedSocketIsNotWritablePeer)
{
    CUdpServer server;
    ASSERT_EQ(1, server.openP2P("127.0.0.1", 0));
    EXPECT_EQ(0, server.isWritable(1000));  // writable, but no peer address
    int r = -1, w = -1, e = -1;
    EXPECT_EQ(1, server.select(100, r, w, e));
    EXPECT_EQ(0, r);
    EXPECT_EQ(1, w);
}

TEST(Udp, OpenWithBadAddressLeavesSocketOpen)
{
    CUdpServer server;
    EXPECT_EQ(0, server.openP2P("bad", 0));
    EXPECT_TRUE(server.isOpen());
    EXPECT_EQ(1, server.bind("127.0.0.1", 0));
    server.close();
    EXPECT_FALSE(server.isOpen());
    server.close();  // nothing happens
}

TEST(Udp, BadDestinationIsRefused)
{
    CUdpClient client;
    ASSERT_EQ(1, client.openBroadcast());
    // An unreadable address must not turn into 255.255.255.255.
    EXPECT_EQ(-1, client.sendto("x", 1, "no-such-host", 5000));
    EXPECT_EQ(-1, client.sendto("x", 1, "127.0.0.1", 65536));
    EXPECT_EQ(-1, client.connect("bad", 5000, false));
}

TEST(Udp, BroadcastOnLoopback)
{
    CUdpServer server;
    ASSERT_EQ(1, server.openBroadcast("", 0));
    EXPECT_NE(0, intOption<int>(server, SOL_SOCKET, SO_BROADCAST));
    const int port = localPort(server);

    CUdpClient plain;
    ASSERT_EQ(1, plain.openP2P());
    EXPECT_EQ(-1, plain.sendto("no", 2, "127.255.255.255", port));  // needs SO_BROADCAST

    CUdpClient client;
    ASSERT_EQ(1, client.openBroadcast());
    EXPECT_EQ(5, client.sendto("bcast", 5, "127.255.255.255", port));
    expectDatagram(server, "bcast");
}

// Memberships of the loopback interface as /proc/net/igmp lists them.
bool loopbackJoined(const char* groupHex)
{
    std::ifstream in("/proc/net/igmp");
    std::string line;
    bool inLo = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] != '\t' && line[0] != ' ') {
            std::istringstream fields(line);
            std::string index, device;
            fields >> index >> device;
            inLo = device == "lo";
        }
        else if (inLo && line.find(groupHex) != std::string::npos)
            return true;
    }
    return false;
}

TEST(Udp, MulticastThroughLoopbackInterface)
{
    const char* group = "239.255.43.21";
    const char* groupHex = "152BFFEF";  // as /proc/net/igmp prints it
    CUdpServer server;
    ASSERT_EQ(1, server.openMulticast(group, 0, "127.0.0.1"));
    EXPECT_TRUE(server.isOpen());
    EXPECT_TRUE(loopbackJoined(groupHex));
    const int port = localPort(server);

    CUdpClient client;
    ASSERT_EQ(1, client.openMulticast("127.0.0.1"));
    EXPECT_EQ(0, intOption<unsigned char>(client, IPPROTO_IP, IP_MULTICAST_LOOP));
    EXPECT_EQ(5, client.sendto("mcast", 5, group, port));
    expectDatagram(server, "mcast");

    server.close();
    EXPECT_FALSE(server.isOpen());
    EXPECT_FALSE(loopbackJoined(groupHex));
    server.close();
}

struct McastFailCase {
    const char* name;
    const char* group;
    const char* iface;
    int result;
};

class UdpMulticastFails : public testing::TestWithParam<McastFailCase> {};

TEST_P(UdpMulticastFails, CodesAndNoSocket)
{
    const McastFailCase c = GetParam();
    CUdpServer server;
    EXPECT_EQ(c.result, server.openMulticast(c.group, c.result == -1 ? 5000 : 0, c.iface));
    EXPECT_FALSE(server.isOpen());
    EXPECT_FALSE(server.isValid());
}

INSTANTIATE_TEST_SUITE_P(Cases, UdpMulticastFails,
                         testing::Values(McastFailCase{"EmptyGroup", "", "", -1},
                                         McastFailCase{"NotAGroup", "127.0.0.1", "127.0.0.1", -5},
                                         McastFailCase{"BadGroupText", "group", "", -5},
                                         McastFailCase{"BadInterface", "239.255.43.22", "lo", -5}),
                         [](const testing::TestParamInfo<McastFailCase>& i) { return i.param.name; });

TEST(Udp, MulticastClientWithBadInterface)
{
    CUdpClient client;
    EXPECT_EQ(-2, client.openMulticast("not-an-address"));
    EXPECT_FALSE(client.isOpen());
    EXPECT_EQ(1, client.openMulticast(""));
    EXPECT_TRUE(client.isOpen());
}

}  // namespace
