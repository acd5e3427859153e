// The default receive time-outs, waited for in real time (9 s over TCP,
// 3 s over UDP).
#include "framePeer.h"
#include "tcpApi.h"
#include "udpApi.h"

#include <gtest/gtest.h>

#include <thread>

using qndbtest::Frame;
using qndbtest::FramePeer;
using qndbtest::PeerConn;
using qndbtest::UdpPeer;

// The peer stays silent on its first connection. The client's call returns 0 after the default 9 s
// receive time-out and leaves it disconnected. The next call makes a second connection, which is
// answered with 42.
TEST(ProtoDefaultTimeOut, SilentTcpPeerThenReconnect)
{
    FramePeer peer;
    ASSERT_TRUE(peer.ok());
    bool closed = false;
    peer.serve([&](PeerConn& c, int index) {
        c.greet(1);
        Frame f;
        // index counts the connections accepted by the peer: 0 is the first one.
        if (index == 0) {
            c.readFrame(f);
            closed = c.waitClosed(30000);  // silent until the client gives up
            return;
        }
        while (c.readFrame(f))
            c.sendInt(f.cmd, 42);
    });
    qndb::CTcpAPI cl;
    ASSERT_EQ(1, cl.connect("127.0.0.1", peer.port()));
    // Waits out the default time-out in real time.
    EXPECT_EQ(0, cl.systemTime());
    EXPECT_FALSE(cl.isConnected());
    // The member connects again by itself; the second connection answers.
    EXPECT_EQ(42, cl.systemTime());
    EXPECT_TRUE(cl.isConnected());
    peer.stop();
    EXPECT_TRUE(closed);
}

// The peer never answers. setTime returns 0 after the 3 s UDP time-out, yet the client still
// reports itself connected.
TEST(ProtoDefaultTimeOut, SilentUdpPeer)
{
    UdpPeer peer;
    ASSERT_TRUE(peer.ok());
    qndb::CUdpAPI cl;
    ASSERT_EQ(1, cl.connect("127.0.0.1", peer.port()));
    EXPECT_EQ(0, cl.setTime(7, 8));
    EXPECT_TRUE(cl.isConnected());
}
