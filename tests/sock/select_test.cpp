// Waiting on several sockets at once.
#include "sockUtil.h"

#include <vector>

using namespace socktest;

namespace {

// The 200 ms time-out must be slept through even with nothing to wait on; 190 leaves 10 ms of
// clock slack, and 10000 catches a wait that never ends.
TEST(QnSocketSelect, EmptyListPauses)
{
    std::vector<TcpSocketStatus> none;
    const auto t0 = Clock::now();
    EXPECT_EQ(0, CQnSocket::select(none, 200));
    EXPECT_GE(msSince(t0), 190);
    EXPECT_LT(msSince(t0), 10000);
}

TEST(QnSocketSelect, FlagsOfSeveralSockets)
{
    TcpPair tcp;
    ASSERT_TRUE(tcp.make());
    CTcpSocket pending;  // makes the listening socket readable
    ASSERT_EQ(1, pending.connect("127.0.0.1", tcp.port, false));

    CUdpServer quiet, busy;
    ASSERT_EQ(1, quiet.openP2P("127.0.0.1", 0));
    ASSERT_EQ(1, busy.openP2P("127.0.0.1", 0));
    CUdpClient sender;
    ASSERT_EQ(1, sender.openP2P());
    ASSERT_EQ(1, sender.sendto("d", 1, "127.0.0.1", localPort(busy)));
    // The datagram and the pending connection are awaited first, so both are already there when
    // select waits at most 1000 ms.
    ASSERT_EQ(1, busy.isReadable(5000));
    ASSERT_EQ(1, tcp.server.isReadable(5000));

    CUdpClient closed;  // no descriptor: never ready
    int tag = 7;
    struct Want {
        CAbstractSocket* socket;
        int readable, writable;
    };
    // The expected sum is 5: the connected client and the quiet UDP socket are only writable, busy
    // is both, and the listener with a queued connection is only readable.
    const std::vector<Want> want = {
        {&tcp.client, 0, 1}, {&quiet, 0, 1}, {&busy, 1, 1}, {&tcp.server, 1, 0},
        {&closed, 0, 0},     {nullptr, 0, 0},
    };
    std::vector<TcpSocketStatus> list;
    int expected = 0;
    for (const Want& w : want) {
        TcpSocketStatus st;
        st.socket = w.socket;
        // Starting every flag at 9 shows that select overwrites each one, including those of the
        // closed entry and the null entry, which must come back 0.
        st.readable = st.writable = st.error = 9;
        st.userData = &tag;
        list.push_back(st);
        expected += w.readable + w.writable;
    }
    EXPECT_EQ(expected, CQnSocket::select(list, 1000));
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(want[i].readable, list[i].readable);
        EXPECT_EQ(want[i].writable, list[i].writable);
        EXPECT_EQ(0, list[i].error);
        EXPECT_EQ(&tag, list[i].userData);
    }
}

TEST(QnSocketSelect, FailedWaitLeavesFlags)
{
    CUdpServer s;
    ASSERT_EQ(1, s.openP2P("127.0.0.1", 0));
    std::vector<TcpSocketStatus> list(1);
    list[0].socket = &s;
    list[0].readable = list[0].writable = list[0].error = 5;
    // A negative time-out fails with -1 and leaves the caller's flags untouched.
    EXPECT_EQ(-1, CQnSocket::select(list, -1));
    EXPECT_EQ(5, list[0].readable);
    EXPECT_EQ(5, list[0].writable);
    EXPECT_EQ(5, list[0].error);
}

}  // namespace
