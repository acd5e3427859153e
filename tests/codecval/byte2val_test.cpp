// Little-endian primitives: scalars, strings, lists, buffers, scaling,
// CRC-16, byte sum, comparison and hex dumps.

#include "byte2Val.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <vector>

using qndb::CByte2Val;

namespace {

// Each int is narrowed to one char, so values 0x80..0xFF land as the raw byte and the byte tables
// below can be written as plain numbers without char-sign trouble.
QByteArray bytes(std::initializer_list<int> l)
{
    QByteArray a;
    for (int b : l)
        a.append(static_cast<char>(b));
    return a;
}

// Copies the object representation so tests compare exact bits: == cannot tell -0.0 from 0.0 and
// never holds for NaN, so a bitwise check is the only way to prove sign and NaN payload survive a
// round trip.
uint32_t bitsOf(float f) { uint32_t u; std::memcpy(&u, &f, 4); return u; }
uint64_t bitsOf(double d) { uint64_t u; std::memcpy(&u, &d, 8); return u; }

const float fNaN = std::numeric_limits<float>::quiet_NaN();
const float fInf = std::numeric_limits<float>::infinity();
const double dNaN = std::numeric_limits<double>::quiet_NaN();
const double dInf = std::numeric_limits<double>::infinity();
// The scaling tests expect this value for every input that cannot be mapped into an int.
const int kIntMin = std::numeric_limits<int>::min();

// ---- scalars -------------------------------------------------------------

TEST(Byte2ValScalar, DecodersReadLittleEndianWithSignRules)
{
    // The same two bytes decode to -1 when signed and to 65535 when unsigned, so the two decoders
    // differ only in sign extension.
    const QByteArray ffff = bytes({0xFF, 0xFF});
    EXPECT_EQ(CByte2Val::byte2Short(ffff.constData()), -1);
    EXPECT_EQ(CByte2Val::byte2UShort(ffff.constData()), 65535u);
    // Little-endian: the first byte is the low one, so {0x00, 0x80} is 0x8000, which as a signed
    // 16-bit value is -32768.
    EXPECT_EQ(CByte2Val::byte2Short(bytes({0x00, 0x80}).constData()), -32768);
    EXPECT_EQ(CByte2Val::byte2Short(bytes({0xFF, 0x7F}).constData()), 32767);
    // Bytes 01 00 00 80 give 0x80000001; read as signed that is -2147483647, one above INT_MIN.
    EXPECT_EQ(CByte2Val::byte2Int(bytes({0x01, 0x00, 0x00, 0x80}).constData()), -2147483647);
    EXPECT_EQ(CByte2Val::byte2UInt(bytes({0x01, 0x00, 0x00, 0x80}).constData()), 0x80000001u);
    // Only the last byte has its top bit set (0x81), so the signed 64-bit read must come out
    // negative and equal to the unsigned bits reinterpreted.
    const QByteArray l8 = bytes({0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x81});
    EXPECT_EQ(CByte2Val::byte2ULong(l8.constData()), 0x8102030405060708ull);
    EXPECT_EQ(CByte2Val::byte2Long(l8.constData()), static_cast<long long>(0x8102030405060708ull));
    EXPECT_EQ(CByte2Val::byte2Float(bytes({0x00, 0x00, 0xC0, 0x3F}).constData()), 1.5f);
    const QByteArray d1 = bytes({0, 0, 0, 0, 0, 0, 0xF0, 0x3F});
    EXPECT_EQ(CByte2Val::byte2Double(d1.constData()), 1.0);
    // The two-argument form writes through the reference instead of returning, and must give the
    // same value.
    double d = 0;
    CByte2Val::byte2Double(d1.constData(), d);
    EXPECT_EQ(d, 1.0);
}

TEST(Byte2ValScalar, EncodersWriteGoldenBytesAndAppend)
{
    // Each case pairs the QByteArray form and the raw-pointer form of one encoder with the bytes
    // both must produce.
    struct Case { const char* name; void (*arr)(QByteArray&); void (*ptr)(char*); QByteArray want; };
    const Case cases[] = {
        {"short -2", [](QByteArray& o) { CByte2Val::short2Byte(-2, o); },
         [](char* p) { CByte2Val::short2Byte(-2, p); }, bytes({0xFE, 0xFF})},
        {"short u 0x12345", [](QByteArray& o) { CByte2Val::short2Byte(0x12345u, o); },
         [](char* p) { CByte2Val::short2Byte(0x12345u, p); }, bytes({0x45, 0x23})},
        {"int 0x01020304", [](QByteArray& o) { CByte2Val::int2Byte(0x01020304, o); },
         [](char* p) { CByte2Val::int2Byte(0x01020304, p); }, bytes({4, 3, 2, 1})},
        {"int u max", [](QByteArray& o) { CByte2Val::int2Byte(0xFFFFFFFEu, o); },
         [](char* p) { CByte2Val::int2Byte(0xFFFFFFFEu, p); }, bytes({0xFE, 0xFF, 0xFF, 0xFF})},
        {"int min", [](QByteArray& o) { CByte2Val::int2Byte(kIntMin, o); },
         [](char* p) { CByte2Val::int2Byte(kIntMin, p); }, bytes({0, 0, 0, 0x80})},
        {"long", [](QByteArray& o) { CByte2Val::long2Byte(0x0102030405060708ull, o); },
         [](char* p) { CByte2Val::long2Byte(0x0102030405060708ull, p); }, bytes({8, 7, 6, 5, 4, 3, 2, 1})},
        {"float 1.5", [](QByteArray& o) { CByte2Val::float2Byte(1.5f, o); },
         [](char* p) { CByte2Val::float2Byte(1.5f, p); }, bytes({0, 0, 0xC0, 0x3F})},
        {"float -0", [](QByteArray& o) { CByte2Val::float2Byte(-0.0f, o); },
         [](char* p) { CByte2Val::float2Byte(-0.0f, p); }, bytes({0, 0, 0, 0x80})},
        {"double 1", [](QByteArray& o) { CByte2Val::double2Byte(1.0, o); },
         [](char* p) { CByte2Val::double2Byte(1.0, p); }, bytes({0, 0, 0, 0, 0, 0, 0xF0, 0x3F})},
    };
    for (const Case& c : cases) {
        // The array starts with "x" so a replace instead of an append would show up as a missing
        // prefix.
        QByteArray out("x");
        c.arr(out);
        EXPECT_EQ(out, QByteArray("x") + c.want) << c.name;
        // Ten bytes hold one guard byte, at most eight value bytes and a trailing guard; 0x55
        // marks bytes the encoder must leave alone.
        char buf[10];
        std::memset(buf, 0x55, sizeof buf);
        c.ptr(buf + 1);
        EXPECT_EQ(QByteArray(buf + 1, c.want.size()), c.want) << c.name;
        EXPECT_EQ(buf[0], 0x55) << c.name;
        // The byte right after the value's width must still be 0x55; e.g. for "short -2" that is
        // buf[3].
        EXPECT_EQ(buf[1 + c.want.size()], 0x55) << c.name << " wrote past its width";
    }
}

TEST(Byte2ValScalar, IntegersRoundTrip)
{
    // short2Byte takes the full int and keeps only its low 16 bits: 65535 becomes FF FF, which
    // reads back as -1 signed and 65535 unsigned, matching the int16_t and uint16_t casts.
    for (int v : {0, 1, -1, 32767, -32768, 65535, kIntMin, std::numeric_limits<int>::max()}) {
        QByteArray a;
        CByte2Val::int2Byte(v, a);
        EXPECT_EQ(CByte2Val::byte2Int(a.constData()), v);
        QByteArray s;
        CByte2Val::short2Byte(v, s);
        EXPECT_EQ(CByte2Val::byte2Short(s.constData()), static_cast<int16_t>(v));
        EXPECT_EQ(CByte2Val::byte2UShort(s.constData()), static_cast<unsigned>(static_cast<uint16_t>(v)));
    }
    for (unsigned long long v : {0ull, 1ull, 0x7FFFFFFFFFFFFFFFull, 0x8000000000000000ull, ~0ull}) {
        QByteArray a;
        CByte2Val::long2Byte(v, a);
        EXPECT_EQ(CByte2Val::byte2ULong(a.constData()), v);
        EXPECT_EQ(CByte2Val::byte2Long(a.constData()), static_cast<long long>(v));
    }
}

TEST(Byte2ValScalar, FloatsAndDoublesRoundTripBitForBit)
{
    // -fNaN has the sign bit set, so the bitwise check also proves the sign of a NaN is carried;
    // the denormal and extreme values cover the exponent ends.
    const float fs[] = {0.0f, -0.0f, 1.5f, -3.25f, fNaN, -fNaN, fInf, -fInf,
                        std::numeric_limits<float>::denorm_min(), std::numeric_limits<float>::max(),
                        std::numeric_limits<float>::lowest()};
    for (float f : fs) {
        QByteArray a;
        CByte2Val::float2Byte(f, a);
        // ASSERT rather than EXPECT: reading four bytes from a shorter array would run past its
        // end.
        ASSERT_EQ(a.size(), 4);
        EXPECT_EQ(bitsOf(CByte2Val::byte2Float(a.constData())), bitsOf(f));
    }
    const double ds[] = {0.0, -0.0, 1.0 / 3, -1e300, dNaN, -dNaN, dInf, -dInf,
                         std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::max()};
    for (double d : ds) {
        QByteArray a;
        CByte2Val::double2Byte(d, a);
        ASSERT_EQ(a.size(), 8);
        EXPECT_EQ(bitsOf(CByte2Val::byte2Double(a.constData())), bitsOf(d));
        double back = 0;
        CByte2Val::byte2Double(a.constData(), back);
        EXPECT_EQ(bitsOf(back), bitsOf(d));
    }
}

// ---- strings -------------------------------------------------------------

TEST(Byte2ValString, EncodesLengthAndBytes)
{
    // The return is the total written: a 2-byte little-endian length plus the payload, so an empty
    // string still costs 2 bytes.
    QByteArray out;
    EXPECT_EQ(CByte2Val::str2Byte(std::string(), out), 2);
    EXPECT_EQ(out, bytes({0, 0}));
    out.clear();
    EXPECT_EQ(CByte2Val::str2Byte(std::string("abc"), out), 5);
    EXPECT_EQ(out, bytes({3, 0, 'a', 'b', 'c'}));

    char buf[8] = {};
    EXPECT_EQ(CByte2Val::str2Byte(std::string("abc"), buf), 5);
    EXPECT_EQ(QByteArray(buf, 5), bytes({3, 0, 'a', 'b', 'c'}));

    out.clear();
    // A QString is written as UTF-8: the two characters take 6 bytes, so the prefix is 6 and the
    // total 8.
    const QString zh = QString::fromUtf8("\xE4\xB8\xAD\xE6\x96\x87");  // two CJK characters
    EXPECT_EQ(CByte2Val::str2Byte(zh, out), 8);
    EXPECT_EQ(out, QByteArray("\x06\x00", 2) + zh.toUtf8());
    EXPECT_EQ(CByte2Val::str2Byte(zh, buf), 8);
    EXPECT_EQ(QByteArray(buf, 8), out);
}

TEST(Byte2ValString, DecodesWithLengthChecks)
{
    // The encoded record needs 2 + 3 = 5 bytes; any len below that must be refused with 0.
    const QByteArray abc = bytes({3, 0, 'a', 'b', 'c'});
    struct Case { int len; int want; const char* result; };
    // On success the std::string form appends ("x" becomes "xabc") while the QString form replaces
    // ("keep" becomes "abc"); on refusal both outputs stay as they were.
    const Case cases[] = {{5, 5, "xabc"}, {4, 0, "x"}, {2, 0, "x"}, {1, 0, "x"}, {0, 0, "x"}, {-1, 0, "x"}};
    for (const Case& c : cases) {
        std::string s = "x";
        EXPECT_EQ(CByte2Val::byte2Str(abc.constData(), c.len, s), c.want) << c.len;
        EXPECT_EQ(s, c.result) << c.len;
        QString q = "keep";
        EXPECT_EQ(CByte2Val::byte2Str(abc.constData(), c.len, q), c.want) << c.len;
        EXPECT_EQ(q, c.want ? QString("abc") : QString("keep")) << c.len;
    }
    // The QString form stops at the first zero byte and replaces its text.
    QString q = "old";
    // The return still counts the whole record, 5 bytes, even though the text stops after "a".
    EXPECT_EQ(CByte2Val::byte2Str(bytes({3, 0, 'a', 0, 'b'}).constData(), 5, q), 5);
    EXPECT_EQ(q, "a");
    // A zero length is valid: 2 bytes consumed and the QString cleared.
    EXPECT_EQ(CByte2Val::byte2Str(bytes({0, 0}).constData(), 2, q), 2);
    EXPECT_TRUE(q.isEmpty());
    // The std::string form keeps every byte.
    std::string s;
    EXPECT_EQ(CByte2Val::byte2Str(bytes({3, 0, 'a', 0, 'b'}).constData(), 5, s), 5);
    EXPECT_EQ(s, std::string("a\0b", 3));
}

TEST(Byte2ValString, LongStringsAreCutToWhatTheLengthCarries)
{
    // The length prefix is 16 bits, so at most 65535 payload bytes fit; the QString form must not
    // cut inside a multi-byte character.
    const QString zh = QString::fromUtf8("\xE4\xB8\xAD");  // 3 UTF-8 bytes
    // keptBytes is the payload left after the cut, e.g. 65533 ASCII bytes plus a 3-byte character
    // would need 65536, so the whole character is dropped and 65533 remain.
    struct Case { const char* name; QString text; int keptBytes; };
    const Case cases[] = {
        {"empty", QString(), 0},
        {"65535 ascii", QString(65535, 'a'), 65535},
        {"65536 ascii", QString(65536, 'a'), 65535},
        {"char ends at 65535", QString(65532, 'a') + zh, 65535},
        {"char straddles 65535 by 1", QString(65533, 'a') + zh, 65533},
        {"char straddles 65535 by 2", QString(65534, 'a') + zh, 65534},
        {"all multi-byte", QString(30000, zh[0]), 65535 - 65535 % 3},
    };
    for (const Case& c : cases) {
        QByteArray out;
        EXPECT_EQ(CByte2Val::str2Byte(c.text, out), c.keptBytes + 2) << c.name;
        ASSERT_EQ(out.size(), c.keptBytes + 2) << c.name;
        EXPECT_EQ(static_cast<int>(CByte2Val::byte2UShort(out.constData())), c.keptBytes) << c.name;
        // The buffer is exactly keptBytes + 2 long, so the pointer form is proven to write no more
        // than its return value.
        std::vector<char> buf(static_cast<size_t>(c.keptBytes) + 2);
        EXPECT_EQ(CByte2Val::str2Byte(c.text, buf.data()), c.keptBytes + 2) << c.name;
        EXPECT_EQ(QByteArray(buf.data(), static_cast<int>(buf.size())), out) << c.name;
        QString back;
        EXPECT_EQ(CByte2Val::byte2Str(out.constData(), out.size(), back), out.size()) << c.name;
        // Decoding must give the UTF-8 prefix that was kept, and no replacement character means no
        // half character slipped through.
        EXPECT_EQ(back, QString::fromUtf8(c.text.toUtf8().left(c.keptBytes))) << c.name;
        EXPECT_FALSE(back.contains(QChar::ReplacementCharacter)) << c.name;
    }
    // std::string: byte-wise cut.
    const std::string big(70000, 'b');
    QByteArray out;
    EXPECT_EQ(CByte2Val::str2Byte(big, out), 65537);
    std::vector<char> buf(65537);
    EXPECT_EQ(CByte2Val::str2Byte(big, buf.data()), 65537);
    EXPECT_EQ(QByteArray(buf.data(), 65537), out);
    std::string back;
    EXPECT_EQ(CByte2Val::byte2Str(out.constData(), out.size(), back), 65537);
    EXPECT_EQ(back, big.substr(0, 65535));
}

// ---- lists ---------------------------------------------------------------

TEST(Byte2ValList, EncodesCountThenElements)
{
    // A list is a 4-byte little-endian element count followed by each element at its native width;
    // the "x" prefix again proves appending.
    QByteArray out("x");
    CByte2Val::list2Byte(std::vector<int>{1, -1}, out);
    EXPECT_EQ(out, QByteArray("x") + bytes({2, 0, 0, 0, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));

    char buf[32];
    CByte2Val::list2Byte(std::vector<int>{1, -1}, buf);
    EXPECT_EQ(QByteArray(buf, 12), out.mid(1));
    CByte2Val::list2Byte(std::vector<float>{1.5f}, buf);
    EXPECT_EQ(QByteArray(buf, 8), bytes({1, 0, 0, 0, 0, 0, 0xC0, 0x3F}));
    // Two doubles make 4 + 2 × 8 = 20 bytes.
    CByte2Val::list2Byte(std::vector<double>{1.0, 2.0}, buf);
    EXPECT_EQ(QByteArray(buf, 20),
              bytes({2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F, 0, 0, 0, 0, 0, 0, 0, 0x40}));
    // byte2List appends after what the vector already holds and returns the bytes it consumed: 9.0
    // stays first.
    std::vector<double> d{9.0};
    EXPECT_EQ(CByte2Val::byte2List(buf, 20, d), 20);
    EXPECT_EQ(d, (std::vector<double>{9.0, 1.0, 2.0}));

    out.clear();
    // unsigned char elements take one byte each, so two of them follow the count as 7, 8.
    CByte2Val::list2Byte(std::vector<unsigned char>{7, 8}, out);
    EXPECT_EQ(out, bytes({2, 0, 0, 0, 7, 8}));
    out.clear();
    CByte2Val::list2Byte(std::vector<int>{}, out);
    EXPECT_EQ(out, bytes({0, 0, 0, 0}));
}

TEST(Byte2ValList, DecodersAppendAndRefuseShortOrHostileCounts)
{
    // Bytes: count, then up to 16 payload bytes.
    auto withCount = [](uint32_t n, int payload) {
        QByteArray a;
        CByte2Val::int2Byte(n, a);
        for (int i = 0; i < payload; ++i)
            a.append(static_cast<char>(i + 1));
        return a;
    };
    // The want columns are bytes consumed per element type (int 4, float 4, double 8, byte 1 each)
    // or 0 for refusal; e.g. count 2 in 8 bytes needs 12 for ints but only 6 for bytes.
    struct Case { const char* name; uint32_t count; int payload; int len; int wantI, wantF, wantD, wantB; };
    const Case cases[] = {
        {"count 0", 0, 0, 4, 4, 4, 4, 4},
        {"len < 4", 0, 0, 3, 0, 0, 0, 0},
        {"len negative", 0, 0, -4, 0, 0, 0, 0},
        {"count 2, 8 bytes", 2, 4, 8, 0, 0, 0, 6},
        {"count 2, 12 bytes", 2, 8, 12, 12, 12, 0, 6},
        {"count 2, 20 bytes", 2, 16, 20, 12, 12, 20, 6},
        {"count 0xFFFFFFFF", 0xFFFFFFFFu, 16, 20, 0, 0, 0, 0},
        {"4+4n wraps 32 bits", 0x40000000u, 16, 20, 0, 0, 0, 0},
        {"4+8n wraps 32 bits", 0x20000000u, 16, 20, 0, 0, 0, 0},
        {"count 0x80000000", 0x80000000u, 16, 20, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        const QByteArray a = withCount(c.count, c.payload);
        const char* p = a.constData();
        std::vector<int> vi{42};
        std::vector<float> vf{42.f};
        std::vector<double> vd{42.0};
        std::vector<unsigned char> vb{42};
        EXPECT_EQ(CByte2Val::byte2List(p, c.len, vi), c.wantI) << c.name;
        EXPECT_EQ(CByte2Val::byte2List(p, c.len, vf), c.wantF) << c.name;
        EXPECT_EQ(CByte2Val::byte2List(p, c.len, vd), c.wantD) << c.name;
        EXPECT_EQ(CByte2Val::byte2List(p, c.len, vb), c.wantB) << c.name;
        // On success exactly count elements are added after the seed 42; on refusal the vector
        // keeps its single element.
        const size_t n = c.count;
        EXPECT_EQ(vi.size(), c.wantI ? 1 + n : 1) << c.name;
        EXPECT_EQ(vf.size(), c.wantF ? 1 + n : 1) << c.name;
        EXPECT_EQ(vd.size(), c.wantD ? 1 + n : 1) << c.name;
        EXPECT_EQ(vb.size(), c.wantB ? 1 + n : 1) << c.name;
        // The seed staying first shows the decoders append, never replace.
        EXPECT_EQ(vi[0], 42) << c.name;
        EXPECT_EQ(vb[0], 42) << c.name;
    }
}

TEST(Byte2ValList, RoundTripsValues)
{
    // Four ints encode to 4 + 16 = 20 bytes; a larger len of 64 is allowed, and the return reports
    // the bytes consumed, not len.
    const std::vector<int> ints{0, -1, kIntMin, 123456};
    const std::vector<float> floats{0.5f, -0.0f, fInf, 3.0f};
    char buf[64];
    CByte2Val::list2Byte(ints, buf);
    std::vector<int> vi;
    EXPECT_EQ(CByte2Val::byte2List(buf, 64, vi), 20);
    EXPECT_EQ(vi, ints);
    CByte2Val::list2Byte(floats, buf);
    std::vector<float> vf;
    EXPECT_EQ(CByte2Val::byte2List(buf, 20, vf), 20);
    EXPECT_EQ(vf, floats);
    QByteArray out;
    const std::vector<unsigned char> raw{0, 255, 7};
    CByte2Val::list2Byte(raw, out);
    std::vector<unsigned char> vb;
    // Three bytes after the 4-byte count give 7 consumed.
    EXPECT_EQ(CByte2Val::byte2List(out.constData(), out.size(), vb), 7);
    EXPECT_EQ(vb, raw);
}

TEST(Byte2ValList, AppendBeyondTheArrayLimitThrowsAndLeavesTheArray)
{
    // A raw-data array that claims nearly 2 GiB: only its size is read, so the
    // encoders meet the size limit of a QByteArray without allocating.
    static const char raw[8] = {};
    struct Case { const char* name; void (*enc)(QByteArray&); };
    const Case cases[] = {
        {"int2Byte", [](QByteArray& o) { CByte2Val::int2Byte(1, o); }},
        {"double2Byte", [](QByteArray& o) { CByte2Val::double2Byte(1.0, o); }},
        {"str2Byte std", [](QByteArray& o) { CByte2Val::str2Byte(std::string("abc"), o); }},
        {"str2Byte QString", [](QByteArray& o) { CByte2Val::str2Byte(QString("abc"), o); }},
        {"list2Byte ints", [](QByteArray& o) { CByte2Val::list2Byte(std::vector<int>(64, 1), o); }},
        {"list2Byte bytes", [](QByteArray& o) { CByte2Val::list2Byte(std::vector<unsigned char>(64, 1), o); }},
    };
    // Both sizes sit near the top of the int range, so each append lands beyond what a QByteArray
    // can hold.
    for (int size : {std::numeric_limits<int>::max() - 1, std::numeric_limits<int>::max() - 100}) {
        for (const Case& c : cases) {
            QByteArray out = QByteArray::fromRawData(raw, size);
            EXPECT_THROW(c.enc(out), std::bad_alloc) << c.name << " " << size;
            // After the throw the array must be untouched: same size and still pointing at the raw
            // data, not a copy.
            EXPECT_EQ(out.size(), size) << c.name;
            EXPECT_EQ(out.constData(), raw) << c.name;
        }
    }
}

// ---- buffers -------------------------------------------------------------

TEST(Byte2ValBuffer, ShortsSignedAndUnsigned)
{
    // buffer2Shorts reads count 2-byte values, replaces the whole vector (1, 2, 3 become -2) and
    // returns the bytes read.
    const QByteArray fe = bytes({0xFE, 0xFF});
    std::vector<int> v{1, 2, 3};
    EXPECT_EQ(CByte2Val::buffer2Shorts(fe.constData(), 1, v), 2);
    EXPECT_EQ(v, std::vector<int>{-2});
    EXPECT_EQ(CByte2Val::buffer2UShorts(fe.constData(), 1, v), 2);
    EXPECT_EQ(v, std::vector<int>{65534});

    char buf[6];
    // Only the low 16 bits are written: 70000 is 0x11170, giving 0x1170 as 70 11, and -1 gives FF
    // FF.
    CByte2Val::ushorts2Buffer({70000, -1, 5}, buf);
    EXPECT_EQ(QByteArray(buf, 6), bytes({0x70, 0x11, 0xFF, 0xFF, 5, 0}));
    EXPECT_EQ(CByte2Val::buffer2UShorts(buf, 3, v), 6);
    // Read back unsigned, 70000 comes back as 70000 & 0xFFFF (4464) and -1 as 65535.
    EXPECT_EQ(v, (std::vector<int>{70000 & 0xFFFF, 65535, 5}));
}

TEST(Byte2ValBuffer, RoundTripsAndReplacesVector)
{
    const std::vector<int> ints{1, -2, kIntMin};
    const std::vector<float> floats{1.5f, fNaN};
    const std::vector<double> doubles{-2.5, dInf};
    char buf[32];
    // The buffer forms write elements with no count in front, so the first four bytes are the
    // value 1 itself.
    CByte2Val::ints2Buffer(ints, buf);
    EXPECT_EQ(QByteArray(buf, 4), bytes({1, 0, 0, 0}));
    std::vector<int> vi{9, 9, 9, 9, 9};
    // Three ints read from the buffer replace the five 9s; 3 × 4 = 12 bytes consumed.
    EXPECT_EQ(CByte2Val::buffer2Ints(buf, 3, vi), 12);
    EXPECT_EQ(vi, ints);
    CByte2Val::floats2Buffer(floats, buf);
    std::vector<float> vf{9};
    EXPECT_EQ(CByte2Val::buffer2Floats(buf, 2, vf), 8);
    ASSERT_EQ(vf.size(), 2u);
    EXPECT_EQ(vf[0], 1.5f);
    EXPECT_TRUE(std::isnan(vf[1]));
    CByte2Val::doubles2Buffer(doubles, buf);
    std::vector<double> vd;
    EXPECT_EQ(CByte2Val::buffer2Doubles(buf, 2, vd), 16);
    EXPECT_EQ(vd, doubles);

    // A count of 0 (or, defensively, below 0) empties the vector.
    for (int count : {0, -1}) {
        vi = {1};
        vf = {1};
        vd = {1};
        EXPECT_EQ(CByte2Val::buffer2Ints(buf, count, vi), 0);
        EXPECT_EQ(CByte2Val::buffer2Shorts(buf, count, vi), 0);
        EXPECT_EQ(CByte2Val::buffer2UShorts(buf, count, vi), 0);
        EXPECT_EQ(CByte2Val::buffer2Floats(buf, count, vf), 0);
        EXPECT_EQ(CByte2Val::buffer2Doubles(buf, count, vd), 0);
        EXPECT_TRUE(vi.empty() && vf.empty() && vd.empty()) << count;
    }
}

// ---- scaling -------------------------------------------------------------

TEST(Byte2ValScaling, Float2ShortIncludingNaNAndOutOfRange)
{
    // The expected values follow (v - minVal) / (maxVal - minVal) × 65535 truncated toward zero,
    // e.g. 5 in 0..10 gives 32767.5, stored as 32767.
    struct Case { const char* name; std::vector<float> in; float maxVal, minVal; std::vector<int> want; };
    const Case cases[] = {
        {"0..10", {0, 5, 10}, 10, 0, {0, 32767, 65535}},
        {"negative truncates toward zero", {-0.5f}, 1, 0, {-32767}},
        {"max == min", {1, 2}, 3, 3, {kIntMin, kIntMin}},
        {"NaN and inf", {fNaN, fInf, -fInf}, 1, 0, {kIntMin, kIntMin, kIntMin}},
        {"largest in range", {32768, -32768}, 1, 0, {2147450880, -2147450880}},
        {"just out of range", {32769, -32769}, 1, 0, {kIntMin, kIntMin}},
        {"huge", {1e30f}, 1, 0, {kIntMin}},
        {"NaN limit", {1}, fNaN, 0, {kIntMin}},
    };
    for (const Case& c : cases) {
        // The output starts with five 7s so each case proves it is replaced and sized to the
        // input.
        std::vector<int> out{7, 7, 7, 7, 7};
        CByte2Val::float2Short(c.in, c.maxVal, c.minVal, out);
        EXPECT_EQ(out, c.want) << c.name;
    }
    std::vector<int> keep{7};
    // An empty input leaves the output as it was.
    CByte2Val::float2Short({}, 1, 0, keep);
    EXPECT_EQ(keep, std::vector<int>{7});
}

TEST(Byte2ValScaling, Short2FloatAd2FloatCalcLimit)
{
    std::vector<float> out{9, 9, 9, 9};
    // short2float maps 0..65535 back onto minVal..maxVal; 32767 of 0..10 gives about 4.9999, hence
    // the tolerance.
    CByte2Val::short2float({0, 32767, 65535}, 10, 0, out);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_NEAR(out[1], 5.0f, 1e-3);
    EXPECT_EQ(out[2], 10.0f);
    // 65535 maps exactly to the top limit, 5, and the earlier three-element output is replaced by
    // one.
    CByte2Val::short2float({65535}, 5, -5, out);
    EXPECT_EQ(out, std::vector<float>{5.0f});
    out = {9};
    CByte2Val::short2float({}, 10, 0, out);
    EXPECT_EQ(out, std::vector<float>{9});

    // Each value becomes v × scale + offset: 1 gives 1.5, -2 gives 0, 0 gives 1.
    CByte2Val::ad2float({1, -2, 0}, 0.5, 1.0, out);
    EXPECT_EQ(out, (std::vector<float>{1.5f, 0.0f, 1.0f}));
    // The product is rounded to single precision before the offset is added.
    CByte2Val::ad2float({16777217}, 1.0, 0.25, out);
    EXPECT_EQ(out, std::vector<float>{16777216.0f});
    out = {9};
    CByte2Val::ad2float({}, 1.0, 0.0, out);
    EXPECT_EQ(out, std::vector<float>{9});

    // calcLimit replaces both limits with the largest and smallest input, skipping NaN and keeping
    // infinities; the 100/-100 seeds are overwritten, e.g. {4} gives 4 and 4.
    struct Case { std::vector<float> in; double wantMax, wantMin; };
    const Case cases[] = {
        {{3, -1, 7}, 7, -1},
        {{1, fNaN, 2}, 2, 1},
        {{-fInf, 0, fInf}, dInf, -dInf},
        {{4}, 4, 4},
    };
    for (const Case& c : cases) {
        double mx = 100, mn = -100;
        CByte2Val::calcLimit(c.in, mx, mn);
        EXPECT_EQ(mx, c.wantMax);
        EXPECT_EQ(mn, c.wantMin);
    }
    double mx = 100, mn = -100;
    // An empty input leaves both limits untouched.
    CByte2Val::calcLimit({}, mx, mn);
    EXPECT_EQ(mx, 100);
    EXPECT_EQ(mn, -100);
}

// ---- checks and dumps ----------------------------------------------------

// Bit-by-bit CRC-16/MODBUS as a reference for the table-driven one.
uint16_t crcRef(const QByteArray& a)
{
    // The register starts at 0xFFFF; each bit shifts right and, when the dropped bit was 1, XORs
    // the reflected polynomial 0xA001.
    uint16_t crc = 0xFFFF;
    for (char ch : a) {
        crc ^= static_cast<unsigned char>(ch);
        for (int k = 0; k < 8; ++k)
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
    }
    return crc;
}

TEST(Byte2ValCheck, Crc16KnownValues)
{
    struct Case { QByteArray in; unsigned char hi, lo; };
    const Case cases[] = {
        {QByteArray("123456789"), 0x4B, 0x37},
        {bytes({0x01, 0x03, 0x00, 0x00, 0x00, 0x01}), 0x0A, 0x84},
        {bytes({0x00}), 0x40, 0xBF},
    };
    for (const Case& c : cases) {
        unsigned char hi = 0, lo = 0;
        EXPECT_TRUE(CByte2Val::getCrc16(c.in.constData(), c.in.size(), hi, lo));
        EXPECT_EQ(hi, c.hi) << c.in.toHex().constData();
        EXPECT_EQ(lo, c.lo) << c.in.toHex().constData();
        EXPECT_EQ(crcRef(c.in), (c.hi << 8) | c.lo);
    }
    // A length of zero or below returns false and leaves hi and lo as they were.
    unsigned char hi = 0x11, lo = 0x22;
    EXPECT_FALSE(CByte2Val::getCrc16("a", 0, hi, lo));
    EXPECT_FALSE(CByte2Val::getCrc16("a", -1, hi, lo));
    EXPECT_EQ(hi, 0x11);
    EXPECT_EQ(lo, 0x22);
}

TEST(Byte2ValCheck, Crc16TablesMatchReferenceForEveryByte)
{
    for (int b = 0; b < 256; ++b) {
        // One byte after a register of 0x00FF... exercises every table index.
        QByteArray a;
        a.append(static_cast<char>(b));
        a.append(static_cast<char>(255 - b));
        unsigned char hi = 0, lo = 0;
        ASSERT_TRUE(CByte2Val::getCrc16(a.constData(), a.size(), hi, lo));
        ASSERT_EQ((hi << 8) | lo, crcRef(a)) << b;
        // The tables are the low and high bytes of the reflected 0xA001 table.
        uint16_t t = static_cast<uint16_t>(b);
        for (int k = 0; k < 8; ++k)
            t = (t & 1) ? static_cast<uint16_t>((t >> 1) ^ 0xA001) : static_cast<uint16_t>(t >> 1);
        EXPECT_EQ(CByte2Val::CrcHighTable[b], t & 0xFF) << b;
        EXPECT_EQ(CByte2Val::CrcLowTable[b], t >> 8) << b;
    }
}

TEST(Byte2ValCheck, ByteSumEqualityAndDump)
{
    // The byte sum wraps at 256: 0xFF + 0x02 = 0x101 leaves 0x01.
    EXPECT_EQ(CByte2Val::getCs(bytes({0xFF, 0x02}).constData(), 2), 0x01);
    EXPECT_EQ(CByte2Val::getCs("abc", 0), 0);
    EXPECT_EQ(CByte2Val::getCs("abc", -3), 0);

    struct Eq { QByteArray a, b; bool want; };
    const Eq eqs[] = {
        {QByteArray(), QByteArray(), true},
        {QByteArray(""), QByteArray(), true},
        {QByteArray("ab"), QByteArray("ab"), true},
        {QByteArray("ab"), QByteArray("ac"), false},
        {QByteArray("ab"), QByteArray("abc"), false},
        {bytes({0, 1}), bytes({0, 2}), false},
    };
    for (const Eq& e : eqs)
        EXPECT_EQ(CByte2Val::isGramEqual(e.a, e.b), e.want) << e.a.toHex().constData() << " " << e.b.toHex().constData();

    struct Dump { QByteArray in; const char* want; };
    const Dump dumps[] = {
        {bytes({0x0A, 0xFF, 0x10}), "0a ff 10"},
        {bytes({0x05}), "05"},
        {QByteArray(), ""},
        {bytes({0x00, 0xAB}), "00 ab"},
    };
    for (const Dump& d : dumps) {
        EXPECT_EQ(CByte2Val::buf2str(d.in), QString(d.want));
        EXPECT_EQ(CByte2Val::buf2str(d.in.constData(), d.in.size()), QString(d.want));
    }
    // The pointer form returns an empty string for a length of zero or below.
    EXPECT_TRUE(CByte2Val::buf2str("ab", 0).isEmpty());
    EXPECT_TRUE(CByte2Val::buf2str("ab", -1).isEmpty());
}

} // namespace
