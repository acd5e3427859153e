// Front-end records: defaults, golden byte forms, round trips, members that do
// not travel, short and malformed input, list decoding with hostile counts.

#include "byte2Fep.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

using namespace qndb;

namespace {

// Builds expected byte forms field by field, independently of the codecs.
struct B
{
    // Bytes collected so far; each helper appends in call order and returns the builder, so a
    // whole record reads as one chain ending in .a.
    QByteArray a;
    // Writes the lowest byte first; the cast to uint32_t keeps the shifts well defined for
    // negatives, so -7 becomes F9 FF FF FF.
    B& i32(int32_t v) { for (int k = 0; k < 4; ++k) a.append(static_cast<char>((static_cast<uint32_t>(v) >> (8 * k)) & 0xFF)); return *this; }
    // One byte, keeping only the low 8 bits of v, so 0xF1 becomes the single byte F1.
    B& u8(unsigned v) { a.append(static_cast<char>(v)); return *this; }
    // Copies the float's bit pattern unchanged and writes it like an int, so 1.25f (bits
    // 0x3FA00000) becomes 00 00 A0 3F and signs of zero and infinities are preserved.
    B& f32(float f) { uint32_t u; std::memcpy(&u, &f, 4); return i32(static_cast<int32_t>(u)); }
    B& str(const QString& s)
    {
        const QByteArray u = s.toUtf8();
        // A two-byte length, low byte first, counting UTF-8 bytes rather than characters, then the
        // bytes themselves: "n1" becomes 02 00 6E 31. Only the low 16 bits of the size are
        // written, so expected forms built here suit only short texts.
        a.append(static_cast<char>(u.size() & 0xFF)).append(static_cast<char>(u.size() >> 8)).append(u);
        return *this;
    }
};

// Gives every sample a text whose UTF-8 byte count differs from its character count, so a codec
// that wrote characters instead of bytes would fail the golden comparison.
const QString kZh = QString::fromUtf8("\xE5\x89\x8D\xE7\xBD\xAE\xE6\x9C\xBA");  // a Chinese name

// ---- one traits struct per record ----------------------------------------

struct NodeHeadT
{
    using R = NodeHead;
    // Printed in failure messages so a typed-test failure names the record.
    static constexpr const char* name = "NodeHead";
    // The id takes bytes 0..3, so text1's two length bytes start at 4; EveryShortInputGivesZero
    // overwrites them here.
    static constexpr int firstText = 4;  // offset of text1's length
    // DefaultsAndSmallestForm checks that a default record encodes to exactly this many bytes.
    static constexpr int minBytes = CByte2Fep::NodeHeadMinBytes;
    // These four wrappers give every record the same call shapes, so each typed test is written
    // once for all six codecs.
    static void enc(const R& r, QByteArray& o) { CByte2Fep::nodeHead2Byte(r, o); }
    static int dec(const char* p, int l, R& r) { return CByte2Fep::byte2NodeHead(p, l, r); }
    static void encs(const std::vector<R>& v, QByteArray& o) { CByte2Fep::nodeHeads2Byte(v, o); }
    static bool decs(const char* p, int l, std::vector<R>& v) { return CByte2Fep::byte2NodeHeads(p, l, v); }
    // Every member gets a distinct non-zero value, with a negative int, an empty text and flags
    // with the high bit set, so a swapped, missing or sign-mangled field changes the golden bytes.
    static R sample()
    {
        R r;
        r.id = -7; r.text1 = "n1"; r.text2 = kZh; r.text3 = ""; r.text4 = "n4"; r.flag1 = 0xF1; r.param1 = 0x21;
        r.flag2 = 0xF2; r.flag3 = 0xF3; r.flag4 = 0xF4; r.param2 = -2; r.param3 = 0x23; r.param4 = 0x24;
        r.param5 = 0x25; r.text5 = "n5"; r.text6 = "n6";
        return r;
    }
    static QByteArray golden(const R& r)
    {
        // Wire order differs from member order: param1 comes before the four flags, and
        // param2..param5 follow them.
        return B().i32(r.id).str(r.text1).str(r.text2).str(r.text3).str(r.text4).i32(r.param1).u8(r.flag1)
            .u8(r.flag2).u8(r.flag3).u8(r.flag4).i32(r.param2).i32(r.param3).i32(r.param4).i32(r.param5)
            .str(r.text5).str(r.text6).a;
    }
    // Every member of this record travels, so the not-carried check has nothing to compare.
    static R notCarried() { return R(); }
    static void expectNotCarried(const R&, const R&) {}
    static void setTexts(R& r, const QString& t) { r.text1 = r.text2 = r.text3 = r.text4 = r.text5 = r.text6 = t; }
    static void expectDefaults(const R& r)
    {
        EXPECT_EQ(r.id, 0); EXPECT_EQ(r.flag1, 0); EXPECT_EQ(r.param1, 0); EXPECT_EQ(r.flag2, 0);
        EXPECT_EQ(r.flag3, 0); EXPECT_EQ(r.flag4, 0); EXPECT_EQ(r.param2, 0);
        // The only record whose defaults are not all zero for these params; NodeHeadDefaultLayout
        // also reads 3, 10 and 600 back out of the encoded bytes.
        EXPECT_EQ(r.param3, 3); EXPECT_EQ(r.param4, 10); EXPECT_EQ(r.param5, 600);
        EXPECT_TRUE(r.text1.isEmpty() && r.text2.isEmpty() && r.text3.isEmpty() && r.text4.isEmpty()
                    && r.text5.isEmpty() && r.text6.isEmpty());
    }
};

struct CommItemT
{
    using R = CommItem;
    static constexpr const char* name = "CommItem";
    static constexpr int firstText = 4;  // offset of text1's length
    static constexpr int minBytes = CByte2Fep::CommItemMinBytes;
    static void enc(const R& r, QByteArray& o) { CByte2Fep::commItem2Byte(r, o); }
    static int dec(const char* p, int l, R& r) { return CByte2Fep::byte2CommItem(p, l, r); }
    static void encs(const std::vector<R>& v, QByteArray& o) { CByte2Fep::commItems2Byte(v, o); }
    static bool decs(const char* p, int l, std::vector<R>& v) { return CByte2Fep::byte2CommItems(p, l, v); }
    static R sample()
    {
        R r;
        r.id = 0x11; r.text1 = "c1"; r.text2 = kZh; r.flag1 = 0xF1; r.text3 = "c3"; r.flag2 = 0xF2; r.text4 = "";
        r.param1 = -0x21; r.flag3 = 0xF3; r.param2 = 0x22; r.param3 = 0x23; r.param4 = 0x24; r.param5 = 0x25;
        r.text5 = "c5";
        return r;
    }
    static QByteArray golden(const R& r)
    {
        // Both flags follow text3 and sit between texts; flag3 and param2..param5 are not written
        // at all.
        return B().i32(r.id).str(r.text1).str(r.text2).str(r.text3).u8(r.flag1).u8(r.flag2).str(r.text4)
            .i32(r.param1).str(r.text5).a;
    }
    static R notCarried()
    {
        R r;
        // Distinct values preset in the destination, so decoding can be shown to leave members
        // untouched that the bytes never carry.
        r.flag3 = 0x33; r.param2 = 102; r.param3 = 103; r.param4 = 104; r.param5 = 105;
        return r;
    }
    static void expectNotCarried(const R& got, const R& into)
    {
        EXPECT_EQ(got.flag3, into.flag3); EXPECT_EQ(got.param2, into.param2); EXPECT_EQ(got.param3, into.param3);
        EXPECT_EQ(got.param4, into.param4); EXPECT_EQ(got.param5, into.param5);
    }
    static void setTexts(R& r, const QString& t) { r.text1 = r.text2 = r.text3 = r.text4 = r.text5 = t; }
    static void expectDefaults(const R& r)
    {
        EXPECT_EQ(r.id, 0); EXPECT_EQ(r.flag1, 0); EXPECT_EQ(r.flag2, 0); EXPECT_EQ(r.param1, 0);
        EXPECT_EQ(r.flag3, 0); EXPECT_EQ(r.param2, 0); EXPECT_EQ(r.param3, 0); EXPECT_EQ(r.param4, 0);
        EXPECT_EQ(r.param5, 0);
        EXPECT_TRUE(r.text1.isEmpty() && r.text2.isEmpty() && r.text3.isEmpty() && r.text4.isEmpty()
                    && r.text5.isEmpty());
    }
};

struct YcItemT
{
    using R = YcItem;
    static constexpr const char* name = "YcItem";
    // One flag5 byte precedes the four-byte id, so text1's length begins at 5, not 4.
    static constexpr int firstText = 5;  // offset of text1's length
    static constexpr int minBytes = CByte2Fep::YcItemMinBytes;
    static void enc(const R& r, QByteArray& o) { CByte2Fep::ycItem2Byte(r, o); }
    static int dec(const char* p, int l, R& r) { return CByte2Fep::byte2YcItem(p, l, r); }
    static void encs(const std::vector<R>& v, QByteArray& o) { CByte2Fep::ycItems2Byte(v, o); }
    static bool decs(const char* p, int l, std::vector<R>& v) { return CByte2Fep::byte2YcItems(p, l, v); }
    static R sample()
    {
        R r;
        r.flag5 = 0xF5; r.id = 0x11; r.text1 = kZh; r.text2 = "y2"; r.text3 = "y3"; r.text4 = "y4"; r.flag1 = 0xF1;
        r.param1 = 0x21; r.param2 = -0x22; r.flag2 = 0xF2; r.fparam1 = 1.25f; r.fparam2 = -2.5f;
        // Infinity checks that the float's bit pattern is copied rather than converted or clamped.
        r.fparam3 = 3.75f; r.fparam4 = std::numeric_limits<float>::infinity(); r.param3 = 0x23; r.flag3 = 0xF3;
        r.flag4 = 0xF4; r.text5 = "y5"; r.fparam5 = 5.5f; r.param4 = 0x24; r.param5 = 0x25;
        return r;
    }
    static QByteArray golden(const R& r)
    {
        // Ends with text5; fparam5, param4 and param5 are not written even though sample sets
        // them.
        return B().u8(r.flag5).i32(r.id).str(r.text1).str(r.text2).str(r.text3).str(r.text4).u8(r.flag1)
            .i32(r.param1).i32(r.param2).u8(r.flag2).f32(r.fparam1).f32(r.fparam2).f32(r.fparam3)
            .f32(r.fparam4).i32(r.param3).u8(r.flag3).u8(r.flag4).str(r.text5).a;
    }
    static R notCarried() { return R(); }  // a fresh record keeps 0 whatever was sent
    static void expectNotCarried(const R& got, const R& into)
    {
        EXPECT_EQ(got.fparam5, into.fparam5); EXPECT_EQ(got.param4, into.param4); EXPECT_EQ(got.param5, into.param5);
    }
    static void setTexts(R& r, const QString& t) { r.text1 = r.text2 = r.text3 = r.text4 = r.text5 = t; }
    static void expectDefaults(const R& r)
    {
        EXPECT_EQ(r.flag5, 0); EXPECT_EQ(r.id, 0); EXPECT_EQ(r.flag1, 0); EXPECT_EQ(r.param1, 0);
        // param2 defaults to -1 and fparam1 to 1.0f here, unlike the other members, so a decoder
        // that zeroes instead of leaving defaults would be caught.
        EXPECT_EQ(r.param2, -1); EXPECT_EQ(r.flag2, 0); EXPECT_EQ(r.fparam1, 1.0f); EXPECT_EQ(r.fparam2, 0.0f);
        EXPECT_EQ(r.fparam3, 0.0f); EXPECT_EQ(r.fparam4, 0.0f); EXPECT_EQ(r.param3, 0); EXPECT_EQ(r.flag3, 0);
        EXPECT_EQ(r.flag4, 0); EXPECT_EQ(r.fparam5, 0.0f); EXPECT_EQ(r.param4, 0); EXPECT_EQ(r.param5, 0);
        EXPECT_TRUE(r.text1.isEmpty() && r.text2.isEmpty() && r.text3.isEmpty() && r.text4.isEmpty()
                    && r.text5.isEmpty());
    }
};

struct YxItemT
{
    using R = YxItem;
    static constexpr const char* name = "YxItem";
    static constexpr int firstText = 4;  // offset of text1's length
    static constexpr int minBytes = CByte2Fep::YxItemMinBytes;
    static void enc(const R& r, QByteArray& o) { CByte2Fep::yxItem2Byte(r, o); }
    static int dec(const char* p, int l, R& r) { return CByte2Fep::byte2YxItem(p, l, r); }
    static void encs(const std::vector<R>& v, QByteArray& o) { CByte2Fep::yxItems2Byte(v, o); }
    static bool decs(const char* p, int l, std::vector<R>& v) { return CByte2Fep::byte2YxItems(p, l, v); }
    static R sample()
    {
        R r;
        r.id = 0x11; r.text1 = "x1"; r.text2 = kZh; r.text3 = "x3"; r.flag1 = 0xF1; r.param1 = 0x21;
        r.param2 = 0x22; r.flag2 = 0xF2; r.param3 = -0x23; r.flag3 = 0xF3; r.flag4 = 0xF4; r.flag5 = 0xF5;
        r.flag6 = 0xF6; r.text4 = "x4"; r.flag7 = 0xF7; r.param4 = 0x24; r.param5 = 0x25;
        return r;
    }
    static QByteArray golden(const R& r)
    {
        // Ends at text4; flag7, param4 and param5 are absent from the wire.
        return B().i32(r.id).str(r.text1).str(r.text2).str(r.text3).u8(r.flag1).i32(r.param1).i32(r.param2)
            .u8(r.flag2).i32(r.param3).u8(r.flag3).u8(r.flag4).u8(r.flag5).u8(r.flag6).str(r.text4).a;
    }
    static R notCarried()
    {
        R r;
        r.flag7 = 0x77; r.param4 = 104; r.param5 = 105;
        return r;
    }
    static void expectNotCarried(const R& got, const R& into)
    {
        EXPECT_EQ(got.flag7, into.flag7); EXPECT_EQ(got.param4, into.param4); EXPECT_EQ(got.param5, into.param5);
    }
    static void setTexts(R& r, const QString& t) { r.text1 = r.text2 = r.text3 = r.text4 = t; }
    static void expectDefaults(const R& r)
    {
        // param2 defaults to -1, which PartialDecodeKeepsWhatWasRead relies on to show the fixed
        // group was not written.
        EXPECT_EQ(r.id, 0); EXPECT_EQ(r.flag1, 0); EXPECT_EQ(r.param1, 0); EXPECT_EQ(r.param2, -1);
        EXPECT_EQ(r.flag2, 0); EXPECT_EQ(r.param3, 0); EXPECT_EQ(r.flag3, 0); EXPECT_EQ(r.flag4, 0);
        EXPECT_EQ(r.flag5, 0); EXPECT_EQ(r.flag6, 0); EXPECT_EQ(r.flag7, 0); EXPECT_EQ(r.param4, 0);
        EXPECT_EQ(r.param5, 0);
        EXPECT_TRUE(r.text1.isEmpty() && r.text2.isEmpty() && r.text3.isEmpty() && r.text4.isEmpty());
    }
};

struct YdItemT
{
    using R = YdItem;
    static constexpr const char* name = "YdItem";
    // flag7 leads the record ahead of the id, so text1's length begins at offset 5.
    static constexpr int firstText = 5;  // offset of text1's length
    static constexpr int minBytes = CByte2Fep::YdItemMinBytes;
    static void enc(const R& r, QByteArray& o) { CByte2Fep::ydItem2Byte(r, o); }
    static int dec(const char* p, int l, R& r) { return CByte2Fep::byte2YdItem(p, l, r); }
    static void encs(const std::vector<R>& v, QByteArray& o) { CByte2Fep::ydItems2Byte(v, o); }
    static bool decs(const char* p, int l, std::vector<R>& v) { return CByte2Fep::byte2YdItems(p, l, v); }
    static R sample()
    {
        R r;
        r.flag7 = 0xF7; r.id = 0x11; r.text1 = "d1"; r.text2 = "d2"; r.text3 = kZh; r.text4 = "d4"; r.flag1 = 0xF1;
        r.flag2 = 0xF2; r.param1 = 0x21; r.param2 = -0x22; r.flag3 = 0xF3; r.flag4 = 0xF4; r.flag5 = 0xF5;
        r.flag6 = 0xF6; r.fparam1 = 1.25f; r.fparam2 = -2.5f; r.param3 = 0x23; r.fparam3 = 3.75f;
        // Negative zero compares equal to 0.0f under EXPECT_EQ, so only the byte comparison with
        // golden can see that its sign bit was carried.
        r.fparam4 = -0.0f; r.param4 = 0x24; r.param5 = 0x25; r.text5 = "d5";
        return r;
    }
    static QByteArray golden(const R& r)
    {
        // Every member travels, which is why notCarried and expectNotCarried below are empty.
        return B().u8(r.flag7).i32(r.id).str(r.text1).str(r.text2).str(r.text3).str(r.text4).u8(r.flag1)
            .u8(r.flag2).i32(r.param1).i32(r.param2).u8(r.flag3).u8(r.flag4).u8(r.flag5).u8(r.flag6)
            .f32(r.fparam1).f32(r.fparam2).i32(r.param3).f32(r.fparam3).f32(r.fparam4).i32(r.param4)
            .i32(r.param5).str(r.text5).a;
    }
    static R notCarried() { return R(); }
    static void expectNotCarried(const R&, const R&) {}
    static void setTexts(R& r, const QString& t) { r.text1 = r.text2 = r.text3 = r.text4 = r.text5 = t; }
    static void expectDefaults(const R& r)
    {
        EXPECT_EQ(r.flag7, 0); EXPECT_EQ(r.id, 0); EXPECT_EQ(r.flag1, 0); EXPECT_EQ(r.flag2, 0);
        EXPECT_EQ(r.param1, 0); EXPECT_EQ(r.param2, 0); EXPECT_EQ(r.flag3, 0); EXPECT_EQ(r.flag4, 0);
        EXPECT_EQ(r.flag5, 0); EXPECT_EQ(r.flag6, 0); EXPECT_EQ(r.fparam1, 0.0f); EXPECT_EQ(r.fparam2, 0.0f);
        EXPECT_EQ(r.param3, 0); EXPECT_EQ(r.fparam3, 0.0f); EXPECT_EQ(r.fparam4, 0.0f); EXPECT_EQ(r.param4, 0);
        EXPECT_EQ(r.param5, 0);
        EXPECT_TRUE(r.text1.isEmpty() && r.text2.isEmpty() && r.text3.isEmpty() && r.text4.isEmpty()
                    && r.text5.isEmpty());
    }
};

struct YbItemT
{
    using R = YbItem;
    static constexpr const char* name = "YbItem";
    static constexpr int firstText = 4;  // offset of text1's length
    static constexpr int minBytes = CByte2Fep::YbItemMinBytes;
    static void enc(const R& r, QByteArray& o) { CByte2Fep::ybItem2Byte(r, o); }
    static int dec(const char* p, int l, R& r) { return CByte2Fep::byte2YbItem(p, l, r); }
    static void encs(const std::vector<R>& v, QByteArray& o) { CByte2Fep::ybItems2Byte(v, o); }
    static bool decs(const char* p, int l, std::vector<R>& v) { return CByte2Fep::byte2YbItems(p, l, v); }
    static R sample()
    {
        R r;
        r.id = 0x11; r.text1 = "b1"; r.text2 = "b2"; r.text3 = "b3"; r.flag1 = 0xF1; r.param1 = 0x21;
        // param2 = -1 puts FF FF FF FF on the wire, and text4 carries the multibyte text as the
        // last field.
        r.param2 = -1; r.flag2 = 0xF2; r.text4 = kZh; r.param3 = 0x23; r.param4 = 0x24; r.param5 = 0x25;
        return r;
    }
    static QByteArray golden(const R& r)
    {
        // param3..param5 are not written; the record ends with text4.
        return B().i32(r.id).str(r.text1).str(r.text2).str(r.text3).u8(r.flag1).i32(r.param1).i32(r.param2)
            .u8(r.flag2).str(r.text4).a;
    }
    static R notCarried()
    {
        R r;
        r.param3 = 103; r.param4 = 104; r.param5 = 105;
        return r;
    }
    static void expectNotCarried(const R& got, const R& into)
    {
        EXPECT_EQ(got.param3, into.param3); EXPECT_EQ(got.param4, into.param4); EXPECT_EQ(got.param5, into.param5);
    }
    static void setTexts(R& r, const QString& t) { r.text1 = r.text2 = r.text3 = r.text4 = t; }
    static void expectDefaults(const R& r)
    {
        EXPECT_EQ(r.id, 0); EXPECT_EQ(r.flag1, 0); EXPECT_EQ(r.param1, 0); EXPECT_EQ(r.param2, 0);
        EXPECT_EQ(r.flag2, 0); EXPECT_EQ(r.param3, 0); EXPECT_EQ(r.param4, 0); EXPECT_EQ(r.param5, 0);
        EXPECT_TRUE(r.text1.isEmpty() && r.text2.isEmpty() && r.text3.isEmpty() && r.text4.isEmpty());
    }
};

template <typename T>
QByteArray encode(const typename T::R& r)
{
    // Starts empty, so the result holds exactly one record's bytes and nothing from any earlier
    // append.
    QByteArray a;
    T::enc(r, a);
    return a;
}

// Empty fixture; TYPED_TEST_SUITE instantiates each FepRecord test once per traits struct in
// Records.
template <typename T>
class FepRecord : public ::testing::Test {};

using Records = ::testing::Types<NodeHeadT, CommItemT, YcItemT, YxItemT, YdItemT, YbItemT>;
TYPED_TEST_SUITE(FepRecord, Records);

TYPED_TEST(FepRecord, DefaultsAndSmallestForm)
{
    using T = TypeParam;
    const typename T::R r;
    T::expectDefaults(r);
    const QByteArray a = encode<T>(r);
    // The default record is the smallest form, so its size defines minBytes for each record.
    EXPECT_EQ(a.size(), T::minBytes);
    EXPECT_EQ(a, T::golden(r));
    typename T::R back;
    // The decoder returns the number of bytes it consumed, here the whole smallest form.
    EXPECT_EQ(T::dec(a.constData(), a.size(), back), T::minBytes);
    T::expectDefaults(back);
}

TYPED_TEST(FepRecord, GoldenFormRoundTripAndMembersNotCarried)
{
    using T = TypeParam;
    const typename T::R s = T::sample();
    const QByteArray want = T::golden(s);
    QByteArray out("pre");
    // enc appends to what is already in out rather than replacing it, hence the "pre" prefix in
    // the expected bytes.
    T::enc(s, out);
    EXPECT_EQ(out, QByteArray("pre") + want) << T::name;

    // Decoding into a record prefilled with notCarried values; into keeps a copy for comparing
    // afterwards.
    typename T::R back = T::notCarried();
    const typename T::R into = back;
    EXPECT_EQ(T::dec(want.constData(), want.size(), back), want.size());
    // Re-encoding and comparing bytes checks every carried member at once, without per-field
    // assertions.
    EXPECT_EQ(encode<T>(back), want);  // every carried member came back
    T::expectNotCarried(back, into);
    // Trailing bytes are not consumed.
    const QByteArray more = want + QByteArray("zz");
    typename T::R again;
    // With two extra bytes the return value is still the record's own size, so callers can step
    // through records packed back to back.
    EXPECT_EQ(T::dec(more.constData(), more.size(), again), want.size());
}

TYPED_TEST(FepRecord, EveryShortInputGivesZero)
{
    using T = TypeParam;
    const QByteArray a = encode<T>(T::sample());
    // Every length from -1 up to one byte short of the full record must be refused with 0,
    // including a negative length.
    for (int len = -1; len < a.size(); ++len) {
        typename T::R r;
        EXPECT_EQ(T::dec(a.constData(), len, r), 0) << T::name << " len " << len;
    }
    // A text length that runs past the end: the same.
    QByteArray bad = a;
    const int firstText = T::firstText;
    // Claims text1 is 65535 bytes long, far beyond the bytes present, so the decoder must refuse
    // rather than read past the end.
    bad[firstText] = static_cast<char>(0xFF);
    bad[firstText + 1] = static_cast<char>(0xFF);
    typename T::R r;
    EXPECT_EQ(T::dec(bad.constData(), bad.size(), r), 0) << T::name;
}

TYPED_TEST(FepRecord, TextsZeroCutAndOverlongTexts)
{
    using T = TypeParam;
    typename T::R r;
    // A five-character text with a zero in the middle; after the round trip text1 comes back as
    // "ab", ending at the zero, while the byte count still matches.
    T::setTexts(r, QString::fromUtf8("ab\0cd", 5));
    const QByteArray a = encode<T>(r);
    typename T::R back;
    EXPECT_EQ(T::dec(a.constData(), a.size(), back), a.size());
    EXPECT_EQ(back.text1, "ab");

    typename T::R big;
    // 70000 characters exceed the two-byte length field; the decoded text is 65535 characters, the
    // largest the field can hold, and the decoder still consumes every byte the encoder wrote.
    T::setTexts(big, QString(70000, 'q'));
    const QByteArray b = encode<T>(big);
    typename T::R bigBack;
    ASSERT_EQ(T::dec(b.constData(), b.size(), bigBack), b.size());
    EXPECT_EQ(bigBack.text1, QString(65535, 'q'));
}

TYPED_TEST(FepRecord, ListRoundTripAppends)
{
    using T = TypeParam;
    std::vector<typename T::R> v{T::sample(), typename T::R(), T::sample()};
    T::setTexts(v[2], kZh + "!");
    QByteArray a("pre");
    // The list form is a four-byte count, then each record's own form back to back; like enc it
    // appends, so the "pre" prefix is removed before comparing.
    T::encs(v, a);
    a.remove(0, 3);
    QByteArray want = B().i32(3).a;
    for (const auto& r : v)
        want += encode<T>(r);
    EXPECT_EQ(a, want);

    // decs appends to the vector: the existing element with id 99 stays first and the three
    // decoded records follow it.
    std::vector<typename T::R> got(1);
    got[0].id = 99;
    EXPECT_TRUE(T::decs(a.constData(), a.size(), got));
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].id, 99);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(encode<T>(got[i + 1]), encode<T>(v[i])) << i;

    // Bytes after the last record are ignored.
    const QByteArray tail = a + QByteArray(7, 'x');
    std::vector<typename T::R> got2;
    // Seven bytes of junk after the last record still give success and exactly three records.
    EXPECT_TRUE(T::decs(tail.constData(), tail.size(), got2));
    EXPECT_EQ(got2.size(), 3u);

    QByteArray empty;
    T::encs({}, empty);
    // An empty list writes only the count, four zero bytes.
    EXPECT_EQ(empty, B().i32(0).a);
}

TYPED_TEST(FepRecord, ListShortAndHostileInput)
{
    using T = TypeParam;
    const QByteArray one = encode<T>(T::sample());
    // count is written as the four-byte prefix, body follows it, len is what the decoder is told,
    // ok is the expected result and grown is how many records must be appended after the existing
    // one.
    struct Case { const char* name; uint32_t count; QByteArray body; int len; bool ok; size_t grown; };
    typename T::R bigRec;
    T::setTexts(bigRec, QString(100, 'w'));
    const QByteArray big = encode<T>(bigRec);
    // The sample body is too short to hold two records, so that case is refused with nothing
    // appended; the 100-character body is long enough that decoding starts, the first record
    // succeeds, the second fails, and two records stay appended. Counts 0xFFFFFFFF and 0x80000000
    // read as -1 and INT_MIN as int32 and must be refused before anything is appended.
    const Case cases[] = {
        {"count 0", 0, QByteArray(), 4, true, 0},
        {"len 3", 0, QByteArray(), 3, false, 0},
        {"len -1", 0, QByteArray(), -1, false, 0},
        {"count 2, one record (refused at once)", 2, one, 4 + one.size(), false, 0},
        {"count 0xFFFFFFFF", 0xFFFFFFFFu, big, 4 + big.size(), false, 0},
        {"count 0x80000000", 0x80000000u, big, 4 + big.size(), false, 0},
        {"count 2, one big record", 2, big, 4 + big.size(), false, 2},
        {"count 1, record cut", 1, big, 4 + big.size() - 1, false, 1},
    };
    for (const Case& c : cases) {
        const QByteArray a = B().i32(static_cast<int32_t>(c.count)).a + c.body;
        // The pre-existing element with id 5 must survive every case unchanged, whether decoding
        // succeeds or fails.
        std::vector<typename T::R> v(1);
        v[0].id = 5;
        EXPECT_EQ(T::decs(a.constData(), c.len, v), c.ok) << T::name << ": " << c.name;
        ASSERT_EQ(v.size(), 1 + c.grown) << T::name << ": " << c.name;
        EXPECT_EQ(v[0].id, 5);
    }
    // After a failure in the second record the first is decoded and the
    // second keeps the defaults.
    const QByteArray a = B().i32(2).a + big;
    std::vector<typename T::R> v;
    EXPECT_FALSE(T::decs(a.constData(), a.size(), v));
    ASSERT_EQ(v.size(), 2u);
    // The first appended record is fully decoded; the second stays default-constructed, as the
    // comparison with a fresh record's bytes shows.
    EXPECT_EQ(encode<T>(v[0]), big);
    EXPECT_EQ(encode<T>(v[1]), encode<T>(typename T::R()));
}

TYPED_TEST(FepRecord, AppendBeyondTheArrayLimitThrows)
{
    // A raw-data array that claims nearly 2 GiB: only its size is read.
    using T = TypeParam;
    // Only eight real bytes; fromRawData lets out claim a far larger size without any allocation.
    static const char raw[8] = {};
    for (int size : {std::numeric_limits<int>::max() - 1, std::numeric_limits<int>::max() - 100}) {
        QByteArray out = QByteArray::fromRawData(raw, size);
        // Both sizes leave too little room for a sample record, and enc must throw std::bad_alloc
        // instead of wrapping the size.
        EXPECT_THROW(T::enc(T::sample(), out), std::bad_alloc) << size;
        EXPECT_EQ(out.size(), size);
        // Same size and same data pointer show the failed append left out untouched: no partial
        // write and no detach.
        EXPECT_EQ(out.constData(), raw);
    }
}

// ---- record-specific facts -----------------------------------------------

TEST(FepFacts, NodeHeadDefaultLayout)
{
    const QByteArray a = encode<NodeHeadT>(NodeHead());
    // 40 = id 4 + four empty text lengths 8 + param1 4 + four flags 4 + param2..param5 16 + two
    // empty text lengths 4; so param1 sits at 12, the flags at 16..19, and param2 at 20.
    ASSERT_EQ(a.size(), 40);
    // id, four empty texts, param1, four flags, then param2..param5.
    EXPECT_EQ(CByte2Val::byte2Int(a.constData() + 12), 0);      // param1
    EXPECT_EQ(CByte2Val::byte2Int(a.constData() + 20), 0);      // param2
    EXPECT_EQ(CByte2Val::byte2Int(a.constData() + 24), 3);      // param3
    EXPECT_EQ(CByte2Val::byte2Int(a.constData() + 28), 10);     // param4
    EXPECT_EQ(CByte2Val::byte2Int(a.constData() + 32), 600);    // param5
}

TEST(FepFacts, YbItemExactBytes)
{
    YbItem r;
    r.id = 1; r.text1 = "a"; r.flag1 = 2; r.param1 = 3; r.param2 = -1; r.flag2 = 4;
    r.param3 = 9;  // does not travel
    // 23 bytes: id 4, text1 as 01 00 'a', two empty texts 4, flag1 1, param1 4, param2 FF FF FF
    // FF, flag2 1, empty text4 2; param3 appears nowhere.
    const QByteArray want("\x01\x00\x00\x00" "\x01\x00" "a" "\x00\x00" "\x00\x00" "\x02" "\x03\x00\x00\x00"
                          "\xFF\xFF\xFF\xFF" "\x04" "\x00\x00", 23);
    EXPECT_EQ(encode<YbItemT>(r), want);
}

TEST(FepFacts, YcItemDecodedIntoFreshRecordKeepsZeroes)
{
    // The sender's values for the members that do not travel are non-zero; a fresh receiver must
    // still read 0 for them.
    const QByteArray a = encode<YcItemT>(YcItemT::sample());  // sender's fparam5/param4/param5 set
    YcItem r;
    ASSERT_EQ(CByte2Fep::byte2YcItem(a.constData(), a.size(), r), a.size());
    EXPECT_EQ(r.fparam5, 0.0f);
    EXPECT_EQ(r.param4, 0);
    EXPECT_EQ(r.param5, 0);
    EXPECT_EQ(r.text1, kZh);
}

TEST(FepFacts, PartialDecodeKeepsWhatWasRead)
{
    YxItem s = YxItemT::sample();
    const QByteArray a = encode<YxItemT>(s);
    // Cut inside the fixed group after the three texts: id and texts are set,
    // the group is not.
    const int textsEnd = 4 + 2 + 2 + 2 + s.text1.toUtf8().size() + s.text2.toUtf8().size() + s.text3.toUtf8().size();
    YxItem r;
    // Decoding fails with 0, yet the id and texts read before the cut stay set.
    EXPECT_EQ(CByte2Fep::byte2YxItem(a.constData(), textsEnd + 10, r), 0);
    EXPECT_EQ(r.id, s.id);
    EXPECT_EQ(r.text3, s.text3);
    // param1's and param2's bytes lie inside the given length, yet both keep their defaults (0 and
    // -1), so the fixed group after the texts is written only when all of it fits.
    EXPECT_EQ(r.param1, 0);
    EXPECT_EQ(r.param2, -1);
}

} // namespace
