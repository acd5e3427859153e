// Every descriptor that the socket classes open is closed on exec, so a
// helper program started by the application does not keep the connections.
#include "sockUtil.h"

#include <fcntl.h>
#include <functional>
#include <unistd.h>

using namespace socktest;

namespace {

bool closeOnExec(const CAbstractSocket& s)
{
    if (!s.isValid())
        return false;
    const int flags = ::fcntl(s.owner()->fd, F_GETFD);
    return flags != -1 && (flags & FD_CLOEXEC) != 0;
}

struct OpenCase {
    const char* name;
    // Opens a socket of one kind and checks its descriptor.
    std::function<void()> check;
};

void checkTcpSocket()
{
    CTcpSocket s;
    EXPECT_TRUE(closeOnExec(s));
}

void checkTcpReopened()
{
    CTcpServer server;
    ASSERT_TRUE(server.open("127.0.0.1", 0, 5));
    CTcpSocket s;
    s.close();
    ASSERT_EQ(1, s.connect("127.0.0.1", localPort(server), false));
    EXPECT_TRUE(closeOnExec(s));
}

void checkTcpServerAndAccepted()
{
    CTcpServer server;
    ASSERT_TRUE(server.open("127.0.0.1", 0, 5));
    EXPECT_TRUE(closeOnExec(server));
    CTcpSocket client;
    ASSERT_EQ(1, client.connect("127.0.0.1", localPort(server), false));
    std::unique_ptr<CTcpSocket> conn(server.accept());
    ASSERT_TRUE(conn != nullptr);
    EXPECT_TRUE(closeOnExec(*conn));
}

void checkUdpServer()
{
    CUdpServer p2p, bcast, mcast;
    ASSERT_EQ(1, p2p.openP2P("127.0.0.1", 0));
    EXPECT_TRUE(closeOnExec(p2p));
    ASSERT_EQ(1, bcast.openBroadcast("127.0.0.1", 0));
    EXPECT_TRUE(closeOnExec(bcast));
    // Joining a group needs a multicast route; without one nothing is open.
    if (mcast.openMulticast("239.255.10.10", 0, "127.0.0.1") == 1) {
        EXPECT_TRUE(closeOnExec(mcast));
    }
}

void checkUdpClient()
{
    CUdpClient p2p, bcast, mcast, connected;
    ASSERT_EQ(1, p2p.openP2P());
    EXPECT_TRUE(closeOnExec(p2p));
    ASSERT_EQ(1, bcast.openBroadcast());
    EXPECT_TRUE(closeOnExec(bcast));
    ASSERT_EQ(1, mcast.openMulticast(""));
    EXPECT_TRUE(closeOnExec(mcast));
    ASSERT_EQ(1, connected.connect("127.0.0.1", 9, false));
    EXPECT_TRUE(closeOnExec(connected));
}

// Descriptor 0 closed: the new socket lands on 0 and is moved up.
void checkMovedFromZero()
{
    const int saved = ::dup(0);
    ASSERT_GE(saved, 0);
    ::close(0);
    {
        CTcpSocket s;
        EXPECT_GT(s.owner()->fd, 0);
        EXPECT_TRUE(closeOnExec(s));
    }
    ::dup2(saved, 0);
    ::close(saved);
}

const OpenCase kOpenCases[] = {
    {"TcpSocket", checkTcpSocket},
    {"TcpSocketOpenedAgain", checkTcpReopened},
    {"TcpServerAndAccepted", checkTcpServerAndAccepted},
    {"UdpServer", checkUdpServer},
    {"UdpClient", checkUdpClient},
    {"MovedFromDescriptorZero", checkMovedFromZero},
};

void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.name; }

class CloseOnExec : public testing::TestWithParam<OpenCase> {};

TEST_P(CloseOnExec, DescriptorIsNotInherited)
{
    GetParam().check();
}

INSTANTIATE_TEST_SUITE_P(Sockets, CloseOnExec, testing::ValuesIn(kOpenCases),
                         [](const testing::TestParamInfo<OpenCase>& i) { return i.param.name; });

}  // namespace
