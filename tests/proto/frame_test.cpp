// Frame building, reassembly, frame check, error replies and payload parsers
// of the framed request protocol (no sockets).
#include "framePeer.h"
#include "tcpApi.h"
#include "udpApi.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sys/socket.h>
#include <sys/time.h>
#include <functional>
#include <random>
#include <string>
#include <vector>

using qndbtest::intsPayload;
using qndbtest::le16;
using qndbtest::le32;
using qndbtest::makeFrame;
using qndbtest::stringsPayload;

namespace {

// Opens the protected members of the protocol layer.
class Probe : public qndb::CTcpAPI {
public:
    using CSocketAPI::addHeader;
    using CSocketAPI::errorResult;
    using CSocketAPI::isRecvOk;
    using CSocketAPI::kMaxPayload;
    using CSocketAPI::parseBytes;
    using CSocketAPI::parseInt;
    using CSocketAPI::parseInts;
    using CSocketAPI::parseStrings;
    using CSocketAPI::recvData;
    using CSocketAPI::takeFrame;
    using CSocketAPI::clearFrame;
    // Frame status values returned by takeFrame. good() and the bad-frame outcomes write them as 1
    // and 0.
    static constexpr int Good = FrameGood;
    static constexpr int Bad = FrameBad;
    static constexpr int Error = FrameError;
    std::string frame() const { return std::string(frameBuf.constData(), frameBuf.size()); }
    // 0 until the header's length field is in. After that, the whole frame size: the payload plus
    // 13 bytes.
    int expected() const { return frameLen; }
    int seq() const { return seqNo; }
};

// Copies by size, so zero bytes inside a frame are kept.
std::string str(const QByteArray& a)
{
    return std::string(a.constData(), static_cast<size_t>(a.size()));
}

// What came out of a stream: one entry per completed frame.
struct Outcome {
    int status;  // Probe::Good / FrameBad / FrameError
    int cmd;
    std::string payload;
    int code;
    bool operator==(const Outcome& o) const
    {
        return status == o.status && cmd == o.cmd && payload == o.payload && code == o.code;
    }
};

std::ostream& operator<<(std::ostream& os, const Outcome& o)
{
    return os << "{status " << o.status << ", cmd " << o.cmd << ", " << o.payload.size()
              << " payload bytes, code " << o.code << "}";
}

// Status 1 must equal Probe::Good for the comparisons with what feed() collects.
Outcome good(int cmd, const std::string& payload)
{
    return Outcome{1, cmd, payload, 0};
}

// Feeds the stream in the given pieces the way a receive loop does and
// checks every completed frame.
std::vector<Outcome> feed(Probe& p, const std::string& stream, const std::vector<size_t>& pieces)
{
    // For each piece, recvData is called again with the same buffer and count while pos advances.
    // It returns true each time a frame completes, possibly several times in one piece. takeFrame
    // then classifies the frame. A good frame is read (cmd at offset 9, payload from offset 10)
    // and cleared, so the next frame starts on an empty buffer.
    std::vector<Outcome> out;
    size_t at = 0;
    for (size_t piece : pieces) {
        const int count = static_cast<int>(piece);
        int pos = 0;
        while (p.recvData(stream.data() + at, count, pos)) {
            int len = 0;
            int code = 0;
            const int st = p.takeFrame(len, code);
            Outcome o{st, -1, "", 0};
            if (st == Probe::Good) {
                const std::string f = p.frame();
                o.cmd = static_cast<unsigned char>(f[9]);
                o.payload = f.substr(10, static_cast<size_t>(len));
                p.clearFrame();
            } else if (st == Probe::Error) {
                o.code = code;
            }
            out.push_back(o);
            // The piece is used up. Any partial frame stays buffered for the next piece.
            if (pos >= count)
                break;
        }
        EXPECT_EQ(count, pos) << "every byte of a receive is consumed";
        at += piece;
    }
    return out;
}

std::vector<size_t> whole(const std::string& s)
{
    return {s.size()};
}

std::vector<size_t> bytewise(const std::string& s)
{
    return std::vector<size_t>(s.size(), 1);
}

// Sizes from 1 to 23, the last one cut down so that they sum exactly to the stream length. A fixed
// seed makes the split the same on every run.
std::vector<size_t> randomChunks(const std::string& s, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<size_t> dist(1, 23);
    std::vector<size_t> v;
    size_t left = s.size();
    while (left > 0) {
        const size_t n = std::min(left, dist(rng));
        v.push_back(n);
        left -= n;
    }
    return v;
}

// The same seed gives the same bytes, so expected payloads can be rebuilt by calling this again.
std::string payloadOf(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s)
        c = static_cast<char>(rng() & 0xFF);
    return s;
}

}  // namespace

// ---------------------------------------------------------------- building

TEST(ProtoFrame, EmptyPayloadFrameIsThirteenBytes)
{
    // A 10-byte header plus the 3 end bytes, with the command at offset 9.
    QByteArray f;
    qndb::CSocketAPI::addHeader(7, 0, 0, 0, 0, f);
    ASSERT_TRUE(qndb::CSocketAPI::addEnd(f));
    EXPECT_EQ(std::string("\x68\0\0\0\0\0\0\0\0\x07\0\0\x16", 13), str(f));
}

TEST(ProtoFrame, HeaderBytesSequenceAndLength)
{
    QByteArray f;
    // cmd, byte for offset 8, byte for offset 7, sequence (low 16 bits sent)
    qndb::CSocketAPI::addHeader(0x42, 0xB8, 0xB7, 0x12345, 99, f);
    // The payload is four bytes, low byte first, so the length field at offset 1 reads 4.
    qndb::CByte2Val::int2Byte(-2, f);
    ASSERT_TRUE(qndb::CSocketAPI::addEnd(f));
    // The sequence 0x12345 goes out as its low 16 bits, 0x45 then 0x23, at offsets 5 and 6.
    EXPECT_EQ(std::string("\x68\x04\0\0\0\x45\x23\xB7\xB8\x42\xFE\xFF\xFF\xFF\0\0\x16", 17), str(f));
    EXPECT_EQ(makeFrame(0x42, le32(0xFFFFFFFEu), 0x2345, 0xB7, 0xB8), str(f));
}

TEST(ProtoFrame, MemberHeaderCountsSequenceAndWraps)
{
    Probe p;
    for (unsigned i = 0; i < 3; ++i) {
        QByteArray f;
        // The member form takes the sequence from the object's counter and writes only the 10-byte
        // header, with no end bytes.
        p.addHeader(1, 0, 0, f);
        ASSERT_EQ(10, f.size());
        EXPECT_EQ(i, static_cast<unsigned char>(f[5]) | (static_cast<unsigned char>(f[6]) << 8));
    }
    QByteArray f;
    p.addHeader(1, 0, 0, 77, 0, f);  // the static form leaves the counter alone
    EXPECT_EQ(3, p.seq());
    // Frames 3 to 65535 use up the rest of the 16-bit range. The next frame wraps to sequence 0,
    // and the counter moves on to 1.
    for (int i = 3; i < 65536; ++i) {
        QByteArray g;
        p.addHeader(1, 0, 0, g);
    }
    QByteArray last;
    p.addHeader(1, 0, 0, last);  // the 65537th frame
    EXPECT_EQ(0, last[5]);
    EXPECT_EQ(0, last[6]);
    EXPECT_EQ(1, p.seq());
}

TEST(ProtoFrame, AddEndRefusesFramesShorterThanTheHeader)
{
    // Anything shorter than the 10-byte header is refused by both the TCP and the UDP form, and
    // the buffer is left byte for byte as it was.
    for (int n = 0; n < 10; ++n) {
        QByteArray f(n, '\x68');
        const QByteArray before = f;
        EXPECT_FALSE(qndb::CSocketAPI::addEnd(f)) << n;
        EXPECT_EQ(before, f) << n;
        QByteArray u(n, '\x68');
        EXPECT_FALSE(qndb::CUdpAPI::addEnd(u)) << n;
        EXPECT_EQ(before, u) << n;
    }
    QByteArray f(10, '\0');
    EXPECT_TRUE(qndb::CSocketAPI::addEnd(f));
    EXPECT_EQ(13, f.size());
}

TEST(ProtoFrame, UdpFramesArePaddedToSixtyOneBytes)
{
    // UDP pads the payload with zeros up to 51 bytes, and the length field carries the padded
    // length. For example, a payload of 4 gets 47 zero bytes, length 51, and a frame of 64 bytes;
    // a payload of 52 gets no padding, and the frame is 65.
    struct Case {
        int payload;
        int size;
        unsigned len;
    } cases[] = {{0, 64, 51}, {4, 64, 51}, {51, 64, 51}, {52, 65, 52}, {100, 113, 100}};
    for (const Case& c : cases) {
        QByteArray f;
        qndb::CSocketAPI::addHeader(5, 0, 0, 0, 0, f);
        f.append(QByteArray(c.payload, '\x5A'));
        ASSERT_TRUE(qndb::CUdpAPI::addEnd(f));
        ASSERT_EQ(c.size, f.size()) << c.payload;
        EXPECT_EQ(c.len, qndb::CByte2Val::byte2UInt(f.constData() + 1));
        const std::string s = str(f);
        EXPECT_EQ(std::string(static_cast<size_t>(c.payload), '\x5A'),
                  s.substr(10, static_cast<size_t>(c.payload)));
        EXPECT_EQ(std::string(c.len - static_cast<unsigned>(c.payload), '\0'),
                  s.substr(10 + static_cast<size_t>(c.payload), c.len - static_cast<unsigned>(c.payload)));
        EXPECT_EQ(std::string("\0\0\x16", 3), s.substr(s.size() - 3));
    }
}

// ---------------------------------------------------------------- reassembly

TEST(ProtoReassembly, EverySplitYieldsTheSameFrames)
{
    // A 0x68 in the payload, in the length (104 bytes) and in the sequence.
    const std::string withStart = std::string("ab\x68\x68", 4) + payloadOf(100, 1);
    // Four frames: one with a 0x68 inside, an empty one, and a 3000-byte one with sequence 65535.
    const std::string stream = makeFrame(2, le32(12345)) +
                               makeFrame(0x68, withStart, 0x6868) +
                               makeFrame(9, "") + makeFrame(3, payloadOf(3000, 2), 65535);
    const std::vector<Outcome> want = {good(2, le32(12345)), good(0x68, withStart), good(9, ""),
                                       good(3, payloadOf(3000, 2))};
    struct Split {
        const char* name;
        std::vector<size_t> pieces;
    } splits[] = {{"whole", whole(stream)},
                  {"byte by byte", bytewise(stream)},
                  {"random 1", randomChunks(stream, 1)},
                  {"random 2", randomChunks(stream, 2)},
                  {"random 3", randomChunks(stream, 3)}};
    // A fresh Probe for each split. Every split must give the same four frames and leave nothing
    // buffered.
    for (const Split& s : splits) {
        Probe p;
        EXPECT_EQ(want, feed(p, stream, s.pieces)) << s.name;
        EXPECT_TRUE(p.frame().empty()) << s.name;
    }
}

TEST(ProtoReassembly, TwoFramesAndAHalfInOneRead)
{
    const std::string a = makeFrame(1, le32(1));
    const std::string b = makeFrame(2, intsPayload({1, 2, 3}));
    const std::string c = makeFrame(3, payloadOf(40, 3));
    const std::string stream = a + b + c;
    // All of a and b, plus the first half of c, in a single receive.
    const size_t first = a.size() + b.size() + c.size() / 2;
    Probe p;
    std::vector<Outcome> got = feed(p, stream, {first});
    EXPECT_EQ((std::vector<Outcome>{good(1, le32(1)), good(2, intsPayload({1, 2, 3}))}), got);
    EXPECT_EQ(c.substr(0, c.size() / 2), p.frame()) << "the half frame waits";
    got = feed(p, stream.substr(first), {stream.size() - first});
    EXPECT_EQ(std::vector<Outcome>{good(3, payloadOf(40, 3))}, got);
}

TEST(ProtoReassembly, FrameSplitInsideHeaderAndPayload)
{
    const std::string f = makeFrame(4, "hello world");
    Probe p;
    int pos = 0;
    // Six bytes do not complete the header, so the length is not known yet.
    EXPECT_FALSE(p.recvData(f.data(), 6, pos));
    EXPECT_EQ(6, pos);
    EXPECT_EQ(0, p.expected());
    pos = 0;
    // By byte 16 the header is in: the expected size is the 11-byte payload plus 13, which is the
    // whole frame.
    EXPECT_FALSE(p.recvData(f.data() + 6, 10, pos));
    EXPECT_EQ(static_cast<int>(f.size()), p.expected());
    pos = 0;
    EXPECT_TRUE(p.recvData(f.data() + 16, static_cast<int>(f.size()) - 16, pos));
    int len = 0;
    EXPECT_TRUE(p.isRecvOk(len));
    EXPECT_EQ(11, len);
    EXPECT_EQ(f, p.frame());
}

TEST(ProtoReassembly, GarbageBeforeTheStartByteIsSkipped)
{
    // The garbage holds no 0x68. Bytes in front of a start byte are dropped.
    const std::string garbage("\x00\x16\xFF\x01\x02", 5);
    const std::string f = makeFrame(6, le32(77));
    Probe p;
    EXPECT_EQ(std::vector<Outcome>{good(6, le32(77))}, feed(p, garbage + f, {garbage.size() + f.size()}));

    // A receive without any 0x68 leaves nothing behind.
    Probe q;
    int pos = 0;
    EXPECT_FALSE(q.recvData(garbage.data(), static_cast<int>(garbage.size()), pos));
    EXPECT_EQ(static_cast<int>(garbage.size()), pos);
    EXPECT_TRUE(q.frame().empty());
    pos = 0;
    // A count of zero, or a null buffer, yields no frame.
    EXPECT_FALSE(q.recvData(garbage.data(), 0, pos));
    EXPECT_FALSE(q.recvData(nullptr, 10, pos));
}

TEST(ProtoReassembly, BadEndByteFailsTheCheckAndTheNextFrameIsFound)
{
    // A wrong end byte makes the frame bad (status 0). The two bytes in front of the end byte are
    // not checked, so the altered second frame is still good.
    std::string bad = makeFrame(1, le32(5));
    bad.back() = '\x17';
    std::string zeros = makeFrame(2, le32(6));
    zeros[zeros.size() - 3] = '\x55';  // the two zero bytes are not checked
    zeros[zeros.size() - 2] = '\x66';
    const std::string stream = bad + zeros;
    for (const auto& pieces : {whole(stream), bytewise(stream)}) {
        Probe p;
        EXPECT_EQ((std::vector<Outcome>{Outcome{0, -1, "", 0}, good(2, le32(6))}),
                  feed(p, stream, pieces));
    }
}

TEST(ProtoReassembly, HostileLengthIsRefusedAsSoonAsTheHeaderIsIn)
{
    // Lengths just above the limit, at the sign bit, and all ones. Each must be refused from the
    // header alone, without waiting for the claimed payload.
    const uint64_t limit = static_cast<uint64_t>(Probe::kMaxPayload);
    const uint32_t lengths[] = {static_cast<uint32_t>(limit + 1), 0x80000000u, 0xFFFFFFFFu};
    for (uint32_t len : lengths) {
        std::string head = std::string("\x68", 1) + le32(len) + std::string("\0\0\0\0\x02", 5);
        const std::string tail(50, 'z');  // no start byte inside
        const std::string stream = head + tail + makeFrame(2, le32(9));
        Probe p;
        int pos = 0;
        ASSERT_FALSE(p.recvData(stream.data(), 9, pos)) << len;
        pos = 0;
        // The tenth byte completes the header. recvData reports at once, having consumed only that
        // byte.
        EXPECT_TRUE(p.recvData(stream.data() + 9, 1, pos)) << len;
        EXPECT_EQ(1, pos) << "refused on its tenth byte";
        int l = 0;
        int code = 0;
        EXPECT_EQ(Probe::Bad, p.takeFrame(l, code)) << len;
        EXPECT_TRUE(p.frame().empty());
        // A later well-formed frame is found again.
        Probe q;
        // The 50 filler bytes hold no start byte, so the scan after the bad header reaches the
        // good frame at the end.
        const std::vector<Outcome> got = feed(q, stream, whole(stream));
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(0, got.front().status);
        EXPECT_EQ(good(2, le32(9)), got.back());
    }
    // Exactly the limit is accepted: the frame waits for its payload.
    const std::string head =
        std::string("\x68", 1) + le32(static_cast<uint32_t>(limit)) + std::string("\0\0\0\0\x02", 5);
    Probe p;
    int pos = 0;
    EXPECT_FALSE(p.recvData(head.data(), 10, pos));
    // At the limit, the frame is kept open for its payload plus 13 bytes.
    EXPECT_EQ(static_cast<int64_t>(limit + 13), p.expected());
}

TEST(ProtoReassembly, CheckRulesOnTheFrameBuffer)
{
    Probe p;
    int len = -7;
    EXPECT_FALSE(p.isRecvOk(len)) << "empty buffer";
    const std::string f = makeFrame(1, "abcd");
    int pos = 0;
    // 12 of the 17 bytes in the frame (4 payload plus 13).
    ASSERT_FALSE(p.recvData(f.data(), 12, pos));
    EXPECT_FALSE(p.isRecvOk(len)) << "incomplete frame";
    pos = 0;
    ASSERT_TRUE(p.recvData(f.data() + 12, static_cast<int>(f.size()) - 12, pos));
    EXPECT_TRUE(p.isRecvOk(len));
    EXPECT_EQ(4, len);
}

// ---------------------------------------------------------------- error replies

TEST(ProtoErrorReply, CodeOrMinusTwo)
{
    // A command 0xFF frame is an error reply. Its code is the first four payload bytes as an int,
    // or -2 when fewer than four are present, and further bytes are ignored. errorResult passes
    // the code on, except that it turns 1 into -2.
    struct Case {
        std::string payload;
        int code;
        int result;
    } cases[] = {
        {le32(17), 17, 17},
        {std::string("\xFE\xFF\xFF\xFF", 4), -2, -2},
        {std::string("\x01\x02", 2), -2, -2},
        {"", -2, -2},
        {le32(1), 1, -2},  // a code of 1 would read as success
        {le32(0) + "extra", 0, 0},
    };
    for (const Case& c : cases) {
        const std::string f = makeFrame(0xFF, c.payload);
        Probe p;
        const std::vector<Outcome> got = feed(p, f, whole(f));
        ASSERT_EQ(1u, got.size());
        EXPECT_EQ(Probe::Error, got[0].status);
        EXPECT_EQ(c.code, got[0].code);
        EXPECT_EQ(c.result, Probe::errorResult(got[0].code));
        EXPECT_TRUE(p.frame().empty()) << "an error reply is not left for a parser";
    }
}

// ---------------------------------------------------------------- parsers

TEST(ProtoParse, Int)
{
    int v = 5;
    const std::string b = le32(0xFFFFFF85u);
    // Three bytes are too few: the result is -5 and v is left at 5. Four bytes give 1 and v =
    // -123.
    EXPECT_EQ(-5, Probe::parseInt(b.data(), 3, v));
    EXPECT_EQ(5, v);
    EXPECT_EQ(1, Probe::parseInt(b.data(), 4, v));
    EXPECT_EQ(-123, v);
}

TEST(ProtoParse, Ints)
{
    struct Case {
        std::string payload;
        int len;  // -1: the whole payload
        int result;
        std::vector<int> appended;
    } cases[] = {
        {intsPayload({1, -2, 3}), -1, 1, {1, -2, 3}},
        {intsPayload({1, -2, 3}), 15, -5, {}},  // count 3 with 11 bytes after it
        {intsPayload({}), -1, 1, {}},
        {le32(0), 3, -5, {}},
        {le32(0xFFFFFFFFu) + le32(1), -1, -5, {}},
        {le32(0x40000000u) + le32(1), -1, -5, {}},  // 4n wraps in 32 bits
    };
    for (const Case& c : cases) {
        // v starts with 9, so appending is told apart from replacing. Every failure appends
        // nothing.
        std::vector<int> v = {9};
        const int len = c.len < 0 ? static_cast<int>(c.payload.size()) : c.len;
        EXPECT_EQ(c.result, Probe::parseInts(c.payload.data(), len, v));
        std::vector<int> want = {9};
        want.insert(want.end(), c.appended.begin(), c.appended.end());
        EXPECT_EQ(want, v);
    }
}

TEST(ProtoParse, Bytes)
{
    struct Case {
        std::string payload;
        int result;
        std::vector<unsigned char> appended;
    } cases[] = {
        {le32(3) + "\x01\x02\xFF", 1, {1, 2, 0xFF}},
        {le32(3) + "\x01\x02", -5, {}},
        {le32(0), 1, {}},
        {"\x01\x00", -5, {}},
        {le32(0xFFFFFFFFu) + "\x01", -5, {}},
    };
    for (const Case& c : cases) {
        std::vector<unsigned char> v = {7};
        // A count, then that many bytes. Any shortfall, or a payload shorter than the four-byte
        // count, gives -5 and appends nothing.
        EXPECT_EQ(c.result, Probe::parseBytes(c.payload.data(), static_cast<int>(c.payload.size()), v));
        std::vector<unsigned char> want = {7};
        want.insert(want.end(), c.appended.begin(), c.appended.end());
        EXPECT_EQ(want, v);
    }
}

TEST(ProtoParse, Strings)
{
    // Decoded as UTF-8, so the expected QString is built with fromUtf8.
    const std::string utf8 = "h\xC3\xA9llo";  // "héllo"
    struct Case {
        std::string payload;
        int result;
        // Each string is a 16-bit length followed by its bytes, after a 32-bit count. A count that
        // cannot fit two length bytes per element gives -5; for example, 3 elements with 2 bytes
        // left. An overrun during parsing gives 0 and keeps the strings already read.
        QStringList appended;
    } cases[] = {
        {stringsPayload({"abc", "", utf8}), 1, {"abc", "", QString::fromUtf8(utf8.c_str())}},
        {stringsPayload({}), 1, {}},
        {le32(2) + le16(3) + "abc" + le16(4) + "xy", 0, {"abc"}},  // second overruns
        // Two elements need at least 2 length bytes each: the first one's
        // 5 bytes leave no room for the second's length.
        {le32(2) + le16(5) + "abcde", 0, {}},
        {le32(3) + le16(0), -5, {}},
        {le32(0xFFFFFFFFu) + le16(0), -5, {}},
        {"\x01", -5, {}},
        {le32(1) + le16(3) + std::string("a\0b", 3), 1, {"a"}},  // text up to a zero byte
    };
    for (const Case& c : cases) {
        // v starts with "old": parsed strings are appended after it.
        QStringList v = {"old"};
        EXPECT_EQ(c.result, Probe::parseStrings(c.payload.data(), static_cast<int>(c.payload.size()), v));
        QStringList want = {"old"};
        want.append(c.appended);
        EXPECT_EQ(want, v);
    }
}

TEST(ProtoDefaults, TimeOutsWhenBuilt)
{
    struct Tcp : qndb::CTcpAPI {
        int r() const { return recvOverTm; }
        int s() const { return sendOverTm; }
        // Reads the receive time-out set on the socket itself, so the 9000 ms is shown to be
        // applied at construction, not only stored.
        int socketRecvMs() const { return qndbtest::socketTimeoutMs(*tcpSocket, SO_RCVTIMEO); }
    } tcp;
    struct Udp : qndb::CUdpAPI {
        int r() const { return recvOverTm; }
        int s() const { return sendOverTm; }
    } udp;
    EXPECT_EQ(9000, tcp.r());
    EXPECT_EQ(9000, tcp.s());
    EXPECT_EQ(9000, tcp.socketRecvMs());
    // UDP waits 3000 ms for a reply but keeps 9000 ms for sending.
    EXPECT_EQ(3000, udp.r());
    EXPECT_EQ(9000, udp.s());
    EXPECT_FALSE(tcp.isConnected());
    EXPECT_FALSE(udp.isConnected());
}
