// Raw CAN socket: frame layout, length check, send/recv through a stand-in
// descriptor, and the opens where the platform offers SocketCAN.
#include "sockUtil.h"

#include <cstring>
#include <linux/can.h>
#include <linux/can/raw.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

using namespace socktest;

namespace {

bool canSocketsAvailable()
{
    // Creating a raw PF_CAN socket succeeds only where the kernel offers SocketCAN. The socket is
    // closed at once and only the answer is kept, which decides which open tests run and which
    // skip.
    const int s = ::socket(PF_CAN, SOCK_RAW, CAN_RAW);
    if (s < 0)
        return false;
    ::close(s);
    return true;
}

// Data length, identifier, and the expected packFrame result: 16 for a frame, or -1.
struct PackCase {
    const char* name;
    int len;
    unsigned int id;
    int result;
};

class CanPack : public testing::TestWithParam<PackCase> {};

TEST_P(CanPack, FrameLayout)
{
    const PackCase c = GetParam();
    const char data[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    unsigned char frame[CSocketCan::FrameSize];
    // The frame is pre-filled with 0xAA so any byte packFrame wrote stands out. A refused length
    // must leave all 16 untouched.
    std::memset(frame, 0xAA, sizeof(frame));
    ASSERT_EQ(c.result, CSocketCan::packFrame(data, c.len, c.id, frame));
    if (c.result < 0) {
        for (unsigned char b : frame)
            EXPECT_EQ(0xAA, b);  // untouched
        return;
    }
    uint32_t id = 0;
    // The layout is a 4-byte identifier in host order, the length at byte 4, zeros at 5..7, and
    // data at 8..15 padded with zeros. For example, len 3 with id 0x123 gives frame[4] = 3,
    // frame[8..10] = 1,2,3 and frame[11..15] = 0.
    std::memcpy(&id, frame, 4);
    EXPECT_EQ(c.id, id);
    EXPECT_EQ(c.len, frame[4]);
    EXPECT_EQ(0, frame[5]);
    EXPECT_EQ(0, frame[6]);
    EXPECT_EQ(0, frame[7]);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(i < c.len ? data[i] : 0, frame[8 + i]) << i;
}

// Lengths 0..8 give 16, including an identifier with its top bit set. Lengths 9 and -1 give -1.
INSTANTIATE_TEST_SUITE_P(Lengths, CanPack,
                         testing::Values(PackCase{"Empty", 0, 0x7FF, 16}, PackCase{"Three", 3, 0x123, 16},
                                         PackCase{"Eight", 8, 0x80000001u, 16},
                                         PackCase{"Nine", 9, 0x123, -1}, PackCase{"Negative", -1, 0x123, -1}),
                         [](const testing::TestParamInfo<PackCase>& i) { return i.param.name; });

// The length byte stored in the frame, the caller's buffer length, and the expected count.
struct UnpackCase {
    const char* name;
    unsigned char dlc;
    int len;
    int result;
};

class CanUnpack : public testing::TestWithParam<UnpackCase> {};

TEST_P(CanUnpack, CopiesAtMostEightAndLen)
{
    const UnpackCase c = GetParam();
    // Bytes 0..3 hold the identifier, byte 4 holds the length under test, and the data bytes
    // 10..17 make the copied positions easy to check.
    unsigned char frame[16] = {0x23, 0x01, 0, 0, c.dlc, 0, 0, 0, 10, 11, 12, 13, 14, 15, 16, 17};
    char buf[16];
    std::memset(buf, 0x55, sizeof(buf));
    // The result is the smallest of the length byte, 8 and len: 5 and 16 give 5, 15 and 16 give 8,
    // 5 and 2 give 2, and 5 and 0 give 0. Bytes past it keep 0x55.
    ASSERT_EQ(c.result, CSocketCan::unpackFrame(frame, buf, c.len));
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(i < c.result ? 10 + i : 0x55, buf[i]) << i;
}

INSTANTIATE_TEST_SUITE_P(Cases, CanUnpack,
                         testing::Values(UnpackCase{"Five", 5, 16, 5}, UnpackCase{"None", 0, 16, 0},
                                         UnpackCase{"ShortBuffer", 5, 2, 2},
                                         UnpackCase{"LengthAboveEight", 15, 16, 8},
                                         UnpackCase{"ZeroBuffer", 5, 0, 0}),
                         [](const testing::TestParamInfo<UnpackCase>& i) { return i.param.name; });

// A datagram socket pair stands in for the CAN descriptor: each write is one
// 16-byte record, as on a raw CAN socket.
class CanThroughPair : public testing::Test {
protected:
    void SetUp() override
    {
        // SOCK_SEQPACKET keeps record boundaries, so one write is read back as one record, as with
        // a raw CAN socket.
        ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv));
        // sv[0] is handed to the object, which closes it. The test keeps sv[1] and closes it in
        // TearDown.
        can.owner()->fd = sv[0];  // closed by the object
    }
    void TearDown() override { ::close(sv[1]); }

    // Reads the test's end without blocking and gives -1 when nothing is waiting.
    int pending()
    {
        unsigned char buf[64];
        return static_cast<int>(::recv(sv[1], buf, sizeof(buf), MSG_DONTWAIT));
    }

    CSocketCan can;
    int sv[2] = {-1, -1};
};

TEST_F(CanThroughPair, SendWritesOneFrame)
{
    // send gives 16, the frame size, not the 3 data bytes. The record read back must equal
    // packFrame's frame.
    EXPECT_EQ(16, can.send("abc", 3, 0x321));
    unsigned char frame[32];
    ASSERT_EQ(16, ::recv(sv[1], frame, sizeof(frame), MSG_DONTWAIT));
    unsigned char want[16];
    ASSERT_EQ(16, CSocketCan::packFrame("abc", 3, 0x321, want));
    EXPECT_EQ(0, std::memcmp(want, frame, 16));
    EXPECT_EQ(3, frame[4]);
}

TEST_F(CanThroughPair, NineBytesRefusedNothingWritten)
{
    // The refused length is rejected before any write, so the other end has nothing to read.
    EXPECT_EQ(-1, can.send("123456789", 9, 0x1));
    EXPECT_EQ(-1, pending());
}

TEST_F(CanThroughPair, RecvGivesDataNotIdentifier)
{
    unsigned char frame[16];
    ASSERT_EQ(16, CSocketCan::packFrame("\x01\x02\x03\x04\x05", 5, 0x55, frame));
    ASSERT_EQ(16, ::send(sv[1], frame, 16, 0));
    char buf[8] = {0};
    // Only the 5 data bytes are copied out, and the return value is the data length.
    EXPECT_EQ(5, can.recv(buf, sizeof(buf)));
    EXPECT_EQ(0, std::memcmp(buf, "\x01\x02\x03\x04\x05", 5));

    // A 3-byte record is not a whole frame, so recv gives 0.
    ASSERT_EQ(3, ::send(sv[1], frame, 3, 0));  // not a whole frame
    EXPECT_EQ(0, can.recv(buf, sizeof(buf)));
}

TEST_F(CanThroughPair, TimeOutSettersPrint)
{
    testing::internal::CaptureStdout();
    // With a descriptor both setters return 1, and together the two calls print a single "ret:0"
    // line.
    EXPECT_EQ(1, can.setRecvOverTm(1500));
    EXPECT_EQ(1, can.setSendOverTm(300));
    EXPECT_EQ("ret:0\n", testing::internal::GetCapturedStdout());
    // 1500 ms becomes 1 s plus 500000 µs, and 300 ms becomes 0 s plus 300000 µs.
    const timeval r = intOption<timeval>(can, SOL_SOCKET, SO_RCVTIMEO);
    EXPECT_EQ(1, r.tv_sec);
    EXPECT_EQ(500000, r.tv_usec);
    const timeval s = intOption<timeval>(can, SOL_SOCKET, SO_SNDTIMEO);
    EXPECT_EQ(0, s.tv_sec);
    EXPECT_EQ(300000, s.tv_usec);
}

TEST_F(CanThroughPair, CloseStoresZero)
{
    // close stores 0, not -1, as the descriptor. The peer's send then fails, and MSG_NOSIGNAL
    // keeps that failure from raising SIGPIPE.
    can.close();
    EXPECT_EQ(0, can.owner()->fd);
    EXPECT_EQ(-1, ::send(sv[1], "x", 1, MSG_NOSIGNAL));  // the other end is gone
}

TEST(Can, WithoutDescriptor)
{
    // Without a descriptor the setters return 0 and print nothing, send gives -1, recv gives 0,
    // and close keeps the stored 0.
    CSocketCan can;
    char buf[8];
    testing::internal::CaptureStdout();
    EXPECT_EQ(0, can.setRecvOverTm(1500));
    EXPECT_EQ(0, can.setSendOverTm(1500));
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
    EXPECT_EQ(-1, can.send("abc", 3, 1));  // never descriptor 0
    EXPECT_EQ(0, can.recv(buf, sizeof(buf)));
    can.close();
    EXPECT_EQ(0, can.owner()->fd);
}

TEST(Can, OpenWithoutCanSupportFails)
{
    // This runs only where CAN sockets cannot be created, and there open gives -1 and prints "can
    // error".
    if (canSocketsAvailable())
        GTEST_SKIP() << "CAN sockets available";
    CSocketCan can;
    testing::internal::CaptureStdout();
    EXPECT_EQ(-1, can.open("can0", 1, 2, false));
    EXPECT_EQ("can error\n", testing::internal::GetCapturedStdout());
    EXPECT_FALSE(can.isOpen());
}

struct CanOpenFailCase {
    const char* name;
    const char* iface;
};

class CanOpenFails : public testing::TestWithParam<CanOpenFailCase> {};

// Both names fail at the interface-index lookup, and the printed line is checked to start the
// captured output.
TEST_P(CanOpenFails, UnknownOrTooLongName)
{
    if (!canSocketsAvailable())
        GTEST_SKIP() << "no CAN sockets on this machine";
    CSocketCan can;
    testing::internal::CaptureStdout();
    EXPECT_EQ(-1, can.open(GetParam().iface, 1, 2, false));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(0u, out.find("Can't get interface index for can0, code= -1")) << out;
    EXPECT_FALSE(can.isOpen());
    EXPECT_FALSE(can.isValid());
}

// The second name has 20 characters, more than an interface name can hold (IFNAMSIZ is 16 with the
// terminator).
INSTANTIATE_TEST_SUITE_P(Names, CanOpenFails,
                         testing::Values(CanOpenFailCase{"Unknown", "nosuchcan9"},
                                         CanOpenFailCase{"TooLong", "vcan0123456789abcdef"}),
                         [](const testing::TestParamInfo<CanOpenFailCase>& i) { return i.param.name; });

TEST(Can, OpenVirtualInterface)
{
    if (!canSocketsAvailable())
        GTEST_SKIP() << "no CAN sockets on this machine";
    CSocketCan can;
    testing::internal::CaptureStdout();
    // The last argument is true here, and afterwards the receive time-out reads 1 s and
    // CAN_RAW_RECV_OWN_MSGS reads 0.
    const int r = can.open("vcan0", 1, 2, true);
    const std::string out = testing::internal::GetCapturedStdout();
    // A machine with SocketCAN but no vcan0 interface skips rather than fails.
    if (r == -1 && out.find("Can't get interface index") == 0)
        GTEST_SKIP() << "no vcan0 interface";
    ASSERT_EQ(1, r) << out;
    EXPECT_NE(std::string::npos, out.find("vcan0 can_ifindex = "));
    EXPECT_NE(std::string::npos, out.find("can ret:0"));
    const timeval tv = intOption<timeval>(can, SOL_SOCKET, SO_RCVTIMEO);
    EXPECT_EQ(1, tv.tv_sec);
    EXPECT_EQ(0, intOption<int>(can, SOL_CAN_RAW, CAN_RAW_RECV_OWN_MSGS));
    // send gives the full 16-byte frame size on a real interface too.
    EXPECT_EQ(16, can.send("abc", 3, 0x123));
    char buf[8];
    EXPECT_EQ(0, can.recv(buf, sizeof(buf)));  // own frames are not received
}

}  // namespace
