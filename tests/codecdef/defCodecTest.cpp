// Byte codecs of point identities and point definitions: golden forms, round
// trips, every short input, hostile counts, list append and emptying rules.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "byte2Rdb.h"
#include "codecBytes.h"

using namespace qndb;
using namespace testbytes;
using R = CByte2Rdb;

namespace {

// ---- one record ------------------------------------------------------------------

struct DefCase {
    // Used by SCOPED_TRACE, so a failure inside the loops over defCases names the record kind it
    // came from.
    std::string name;
    // The sample record encodes to exactly these bytes. Each row is one decode call's input in the
    // short-input test, cut to every shorter length.
    std::string golden;  // the form of the sample record
    // The size in bytes of T() encoded, which the decoder must also report for those bytes. For
    // PointInfo it is 4 (id) + 2 (empty tag length) + 4 (param1) + 2 (empty text1 length) + 4
    // (param2) = 16. type is not written.
    int defaultSize;     // the form of a record fresh from its constructor
    std::function<void(QByteArray&)> encodeSample;
    std::function<void(QByteArray&)> encodeDefault;
    // Decodes into a fresh record and re-encodes it into `out`.
    std::function<int(const char*, int, QByteArray& out)> decodeEncode;
    // Decodes into a record whose first string holds "x"; reports that string.
    std::function<int(const char*, int, std::string& first)> decodeIntoHeld;
};

// Wraps one record kind's encoder and decoder in type-erased lambdas, so every test can loop over
// the five kinds alike. first is the member pointer of the string used to check that decoding
// appends rather than replaces.
template <class T>
DefCase defCase(std::string name, const T& sample, std::string golden, int defaultSize,
                std::string T::*first, void (*enc)(const T&, QByteArray&), int (*dec)(const char*, int, T&))
{
    DefCase c;
    c.name = std::move(name);
    c.golden = std::move(golden);
    c.defaultSize = defaultSize;
    // sample is captured by value, so the lambda still holds the record after the local in
    // defCases is gone.
    c.encodeSample = [sample, enc](QByteArray& out) { enc(sample, out); };
    c.encodeDefault = [enc](QByteArray& out) { enc(T(), out); };
    // Returns the decoder's result unchanged. It encodes t even when decoding failed, so callers
    // compare the re-encoded bytes only where the result says the decode succeeded.
    c.decodeEncode = [enc, dec](const char* p, int len, QByteArray& out) {
        T t;
        const int r = dec(p, len, t);
        enc(t, out);
        return r;
    };
    c.decodeIntoHeld = [dec, first](const char* p, int len, std::string& s) {
        T t;
        // Preset to "x" so that after decoding the member shows whether the decoded text was
        // appended to it or replaced it.
        t.*first = "x";
        const int r = dec(p, len, t);
        s = t.*first;
        return r;
    };
    return c;
}

std::vector<DefCase> defCases()
{
    std::vector<DefCase> v;
    {
        // type is set but has no byte in the golden form. The golden bytes are id 0x01020304
        // little-endian, tag as length 2 then "ab", param1 -1, text1 as length 1 then "c", and
        // param2 5.
        PointInfo r; r.type = 3; r.id = 0x01020304; r.tag = "ab"; r.param1 = -1; r.text1 = "c"; r.param2 = 5;
        v.push_back(defCase<PointInfo>("PointInfo", r,
            "04 03 02 01  02 00 61 62  FF FF FF FF  01 00 63  05 00 00 00", 16,
            &PointInfo::tag, &R::pointInfo2Byte, &R::byte2PointInfo));
    }
    {
        FloatPoint r;
        // Golden is 87 bytes, the 84 of a fresh record plus the three one-character strings. Fresh
        // is 84 = five empty strings (10) + eight int32 (32) + ten floats (40) + two flag bytes.
        r.id = 1; r.tag = "T"; r.param1 = 2; r.text1 = "a"; r.text3 = "b"; r.param2 = 3; r.param3 = 4;
        r.param4 = 5; r.flag1 = 6; r.deviation = 1.5f; r.flag2 = 7; r.param5 = 8; r.param6 = 9;
        r.val0 = -2.0f; r.param7 = 10; r.val1 = 0.5f; r.val8 = 1.0f;
        v.push_back(defCase<FloatPoint>("FloatPoint", r,
            "01 00 00 00  01 00 54  02 00 00 00  01 00 61  00 00  01 00 62 "
            "03 00 00 00  04 00 00 00  05 00 00 00  00 00 "
            "06  00 00 C0 3F  07  08 00 00 00  09 00 00 00  00 00 00 C0  0A 00 00 00 "
            "00 00 00 3F  00 00 00 00  00 00 00 00  00 00 00 00  00 00 00 00  00 00 00 00 "
            "00 00 00 00  00 00 80 3F", 84,
            &FloatPoint::tag, &R::floatPoint2Byte, &R::byte2FloatPoint));
    }
    {
        IntPoint r;
        // The flags take one byte each (0xF3, 0xF1, 0xF2 in the golden). Fresh is 81 = five empty
        // strings (10) + eight int32 (32) + three flags + nine int32 values (36). Golden adds "x"
        // and "yz" for 84.
        r.id = 1; r.param1 = 2; r.text2 = "x"; r.param2 = 3; r.param3 = 4; r.flag3 = 0xF3; r.param4 = 5;
        r.text4 = "yz"; r.flag1 = 0xF1; r.flag2 = 0xF2; r.param5 = 6; r.param6 = 7; r.val0 = -1;
        r.param7 = 8; r.val1 = 9; r.val8 = -2;
        v.push_back(defCase<IntPoint>("IntPoint", r,
            "01 00 00 00  00 00  02 00 00 00  00 00  01 00 78  00 00 "
            "03 00 00 00  04 00 00 00  F3  05 00 00 00  02 00 79 7A "
            "F1 F2  06 00 00 00  07 00 00 00  FF FF FF FF  08 00 00 00 "
            "09 00 00 00  00 00 00 00  00 00 00 00  00 00 00 00  00 00 00 00  00 00 00 00 "
            "00 00 00 00  FE FF FF FF", 81,
            &IntPoint::tag, &R::intPoint2Byte, &R::byte2IntPoint));
    }
    {
        BoolPoint r;
        // Fresh is 39 = four empty strings (8) + seven int32 (28) + two flags + one byte for val0.
        // The golden form adds the single character of tag, giving 40.
        r.id = 1; r.tag = "a"; r.param1 = 2; r.param2 = 3; r.param3 = 4; r.param4 = 5; r.flag1 = 0;
        r.flag2 = 1; r.param5 = 6; r.param6 = 7; r.val0 = 1;
        v.push_back(defCase<BoolPoint>("BoolPoint", r,
            "01 00 00 00  01 00 61  02 00 00 00  00 00  00 00  03 00 00 00  04 00 00 00 "
            "05 00 00 00  00 00  00 01  06 00 00 00  07 00 00 00  01", 39,
            &BoolPoint::tag, &R::boolPoint2Byte, &R::byte2BoolPoint));
    }
    {
        BlobPoint r;
        // id -1 shows as FF FF FF FF. tag stays empty, so the first string at offset 4 has length
        // 00 00. Fresh is 40 = five empty strings + seven int32 + two flags, and "q" makes the
        // golden 41.
        r.id = -1; r.param1 = 2; r.param2 = 3; r.param3 = 4; r.param4 = 5; r.text4 = "q"; r.flag1 = 1;
        r.flag2 = 2; r.param5 = 6; r.param6 = 7;
        v.push_back(defCase<BlobPoint>("BlobPoint", r,
            "FF FF FF FF  00 00  02 00 00 00  00 00  00 00  00 00  03 00 00 00  04 00 00 00 "
            "05 00 00 00  01 00 71  01 02  06 00 00 00  07 00 00 00", 40,
            &BlobPoint::tag, &R::blobPoint2Byte, &R::byte2BlobPoint));
    }
    return v;
}

TEST(DefCodecOne, GoldenFormsAndRoundTrips)
{
    for (const DefCase& c : defCases()) {
        SCOPED_TRACE(c.name);
        const QByteArray golden = hex(c.golden);

        // Appended behind what the array held.
        QByteArray out("\xEE", 1);
        c.encodeSample(out);
        EXPECT_EQ(toHex(out), toHex(QByteArray("\xEE", 1) + golden));

        // The exact bytes decode to the same record (it encodes the same).
        Exact whole(golden, golden.size());
        QByteArray again;
        // The decoder's result is the number of bytes it consumed, so success on the golden bytes
        // returns golden.size().
        EXPECT_EQ(c.decodeEncode(whole.p(), golden.size(), again), golden.size());
        EXPECT_EQ(toHex(again), toHex(golden));

        // Trailing bytes are not consumed.
        QByteArray longer = golden + QByteArray(7, '\x55');
        QByteArray re;
        // Seven 0x55 bytes behind the record leave the result at golden.size(), so the decoder
        // stops at the record's end.
        EXPECT_EQ(c.decodeEncode(longer.constData(), longer.size(), re), golden.size());

        // A record fresh from its constructor: its fewest bytes.
        QByteArray def;
        c.encodeDefault(def);
        EXPECT_EQ(def.size(), c.defaultSize);
        Exact d(def, def.size());
        QByteArray defAgain;
        // The fewest-bytes form must also decode back to itself, with nothing read past its last
        // byte.
        EXPECT_EQ(c.decodeEncode(d.p(), def.size(), defAgain), c.defaultSize);
        EXPECT_EQ(defAgain, def);
    }
}

// A result of 0 means failure here. Every length from -1 up to one byte short of the golden form
// is expected to give 0.
TEST(DefCodecOne, EveryShortInputGivesZero)
{
    for (const DefCase& c : defCases()) {
        SCOPED_TRACE(c.name);
        const QByteArray golden = hex(c.golden);
        for (int len = -1; len < golden.size(); ++len) {
            SCOPED_TRACE(len);
            Exact part(golden, len);
            QByteArray re;
            EXPECT_EQ(c.decodeEncode(part.p(), len, re), 0);
        }
        // The fewest bytes, but the first string claims more than remains.
        QByteArray def;
        c.encodeDefault(def);
        QByteArray bad = def;
        // Offsets 4 and 5 hold the little-endian length of the string that follows the id in every
        // form. On a fresh record that string is empty. A claim of 16 then needs defaultSize + 16
        // bytes, for example 32 for PointInfo where only 16 exist.
        std::memcpy(bad.data() + 4, "\x10\x00", 2);
        Exact b(bad, bad.size());
        QByteArray re;
        EXPECT_EQ(c.decodeEncode(b.p(), bad.size(), re), 0);
        // A string length of 65535 near the end of the bytes.
        std::memcpy(bad.data() + 4, "\xFF\xFF", 2);
        Exact m(bad, bad.size());
        EXPECT_EQ(c.decodeEncode(m.p(), bad.size(), re), 0);
    }
}

TEST(DefCodecOne, StringsAreAppendedToWhatTheMembersHeld)
{
    for (const DefCase& c : defCases()) {
        SCOPED_TRACE(c.name);
        const QByteArray golden = hex(c.golden);
        std::string first;
        // The decoder still reports the full golden size when the member it fills already held
        // text.
        EXPECT_EQ(c.decodeIntoHeld(golden.constData(), golden.size(), first), golden.size());
        QByteArray sample;
        c.encodeSample(sample);
        // The first string of every form follows the 4-byte id.
        const int n = int(uint8_t(golden[4])) | (int(uint8_t(golden[5])) << 8);
        EXPECT_EQ(first, "x" + std::string(golden.constData() + 6, size_t(n)));
    }
}

TEST(DefCodecOne, FloatPointDefaultsAndTag)
{
    // Fresh: 84 bytes with flag1 1 and deviation 0.05 (3D4CCCCD).
    QByteArray b;
    R::floatPoint2Byte(FloatPoint(), b);
    ASSERT_EQ(b.size(), 84);
    // text4's empty length, flag1, deviation.
    EXPECT_EQ(toHex(b.mid(28, 7)), "00 00 01 cd cc 4c 3d");
    FloatPoint d;
    d.flag1 = 0;
    d.deviation = 0;
    // flag1 and deviation were zeroed beforehand, so getting 1 and 0.05 back shows the decoder
    // overwrites these members from the bytes.
    EXPECT_EQ(R::byte2FloatPoint(b.constData(), b.size(), d), 84);
    EXPECT_EQ(d.flag1, 1);
    EXPECT_EQ(d.deviation, 0.05f);

    FloatPoint t;
    t.tag = "AI01";
    QByteArray tb;
    R::floatPoint2Byte(t, tb);
    // The four characters of "AI01" grow the fresh 84 bytes to 88.
    EXPECT_EQ(tb.size(), 88);
    FloatPoint td;
    EXPECT_EQ(R::byte2FloatPoint(tb.constData(), tb.size(), td), 88);
    EXPECT_EQ(td.tag, "AI01");
}

TEST(DefCodecOne, IntPointEveryMemberBack)
{
    IntPoint r;
    // Extreme values are chosen so that sign, both ends of int32 and the full byte range of the
    // flags are checked after a round trip.
    r.id = -9; r.param1 = 11; r.param2 = 12; r.param3 = 13; r.flag3 = 0xAB; r.param4 = -14;
    r.flag1 = 0; r.flag2 = 0xFF; r.param5 = 15; r.param6 = 16; r.val0 = INT32_MIN; r.param7 = 17;
    r.val1 = 1; r.val2 = 2; r.val3 = 3; r.val4 = 4; r.val5 = 5; r.val6 = 6; r.val7 = 7; r.val8 = INT32_MAX;
    QByteArray b;
    R::intPoint2Byte(r, b);
    ASSERT_EQ(b.size(), 81);
    IntPoint d;
    ASSERT_EQ(R::byte2IntPoint(b.constData(), b.size(), d), 81);
    EXPECT_EQ(d.id, -9);
    EXPECT_EQ(d.param1, 11);
    EXPECT_EQ(d.param2, 12);
    EXPECT_EQ(d.param3, 13);
    EXPECT_EQ(d.flag3, 0xAB);
    EXPECT_EQ(d.param4, -14);
    EXPECT_EQ(d.flag1, 0);
    EXPECT_EQ(d.flag2, 0xFF);
    EXPECT_EQ(d.param5, 15);
    EXPECT_EQ(d.param6, 16);
    EXPECT_EQ(d.val0, INT32_MIN);
    EXPECT_EQ(d.param7, 17);
    // val1 to val7 were set to 1 to 7, so index i must hold i + 1.
    const int32_t vals[] = {d.val1, d.val2, d.val3, d.val4, d.val5, d.val6, d.val7};
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(vals[i], i + 1);
    EXPECT_EQ(d.val8, INT32_MAX);
}

TEST(DefCodecOne, PointInfoTypeDoesNotTravel)
{
    PointInfo r;
    r.type = 2;
    r.id = 5;
    QByteArray b;
    R::pointInfo2Byte(r, b);
    ASSERT_EQ(b.size(), 16);
    PointInfo d;
    // Preset to 3 while the encoded record had 2. It stays 3 after decoding, because the 16 bytes
    // carry no type.
    d.type = 3;
    EXPECT_EQ(R::byte2PointInfo(b.constData(), b.size(), d), 16);
    EXPECT_EQ(d.type, 3);
    EXPECT_EQ(d.id, 5);
}

TEST(DefCodecOne, LongStringsTravelCutTo65535Bytes)
{
    BlobPoint r;
    // The string length field has 16 bits, so only the first 65535 of the 70000 bytes are written.
    // The size is the fresh 40 + 65535 + 3 for "end".
    r.text2.assign(70000, 'z');
    r.text4 = "end";
    QByteArray b;
    R::blobPoint2Byte(r, b);
    ASSERT_EQ(b.size(), 40 + 65535 + 3);
    BlobPoint d;
    EXPECT_EQ(R::byte2BlobPoint(b.constData(), b.size(), d), b.size());
    EXPECT_EQ(d.text2, std::string(65535, 'z'));
    EXPECT_EQ(d.text4, "end");
}

// ---- lists -----------------------------------------------------------------------

template <class T> T sample(int i);
// Each sample<T>(i) differs with i in id, tag and one string of i characters, so records in a list
// have distinct bytes and growing sizes.
template <> PointInfo sample(int i)
{
    PointInfo r; r.id = i; r.tag = "P" + std::to_string(i); r.param1 = -i; r.text1 = std::string(size_t(i), 'i'); r.param2 = 2 * i;
    return r;
}
template <> FloatPoint sample(int i)
{
    FloatPoint r; r.id = i; r.tag = "F" + std::to_string(i); r.text2 = std::string(size_t(i), 'f'); r.deviation = 0.25f * i;
    r.val0 = float(i); r.val8 = -float(i); r.param7 = i;
    return r;
}
template <> IntPoint sample(int i)
{
    IntPoint r; r.id = i; r.tag = "I" + std::to_string(i); r.flag3 = uint8_t(i); r.text4 = std::string(size_t(i), 'n');
    r.val0 = -i; r.val8 = i;
    return r;
}
template <> BoolPoint sample(int i)
{
    BoolPoint r; r.id = i; r.tag = "B" + std::to_string(i); r.text1 = std::string(size_t(i), 'b'); r.val0 = uint8_t(i & 1);
    return r;
}
template <> BlobPoint sample(int i)
{
    BlobPoint r; r.id = i; r.tag = "L" + std::to_string(i); r.text3 = std::string(size_t(i), 'l'); r.param6 = i;
    return r;
}

struct ListCase {
    std::string name;
    // The size of a fresh record of the kind (16, 84, 81, 39, 40 as in defCases). The
    // hostile-count cases build their byte claims from it.
    int minRecord;
    int hint; // room reserved per record
    // Takes start by value and returns it with the encoded list of n samples, beginning at index
    // first, appended behind it.
    std::function<QByteArray(int first, int n, QByteArray start)> encode;
    // Decodes into a list that holds `held` samples; reports its size after
    // the call and re-encodes it.
    std::function<int(const char*, int, int held, size_t& size, QByteArray& re)> decode;
};

template <class T>
ListCase listCase(std::string name, int minRecord, int hint, void (*enc)(const std::vector<T>&, QByteArray&),
                  int (*dec)(const char*, int, std::vector<T>&))
{
    // The two functions are left empty here and filled in below.
    ListCase c{std::move(name), minRecord, hint, {}, {}};
    c.encode = [enc](int first, int n, QByteArray out) {
        enc(sampleList<T>(&sample<T>, first, n), out);
        return out;
    };
    c.decode = listDecodeCase<T>(enc, dec, &sample<T>);
    return c;
}

std::vector<ListCase> listCases()
{
    return {
        listCase<PointInfo>("PointInfos", 16, 1024, &R::pointInfos2Byte, &R::byte2PointInfos),
        listCase<FloatPoint>("FloatPoints", 84, 2048, &R::floatPoints2Byte, &R::byte2FloatPoints),
        listCase<IntPoint>("IntPoints", 81, 2048, &R::intPoints2Byte, &R::byte2IntPoints),
        listCase<BoolPoint>("BoolPoints", 39, 2048, &R::boolPoints2Byte, &R::byte2BoolPoints),
        listCase<BlobPoint>("BlobPoints", 40, 2048, &R::blobPoints2Byte, &R::byte2BlobPoints),
    };
}

// A list starts with a 4-byte little-endian record count, and a successful decode returns 1 rather
// than a byte count.
TEST(DefCodecList, RoundTripAppendsAfterHeldRecords)
{
    for (const ListCase& c : listCases()) {
        SCOPED_TRACE(c.name);
        const QByteArray three = c.encode(1, 3, QByteArray());
        EXPECT_EQ(toHex(three.left(4)), "03 00 00 00");
        {
            size_t size = 0;
            QByteArray re;
            Exact x(three, three.size());
            EXPECT_EQ(c.decode(x.p(), three.size(), 0, size, re), 1);
            EXPECT_EQ(size, 3u);
            EXPECT_EQ(toHex(re), toHex(three));
        }
        // Appended after the two records held.
        size_t size = 0;
        QByteArray re;
        Exact x(three, three.size());
        // With two records already held, the three decoded ones are appended, so the list reaches
        // five.
        EXPECT_EQ(c.decode(x.p(), three.size(), 2, size, re), 1);
        EXPECT_EQ(size, 5u);
        const QByteArray held = c.encode(50, 2, QByteArray());
        // The held records compare equal to encode(50, 2). Skipping the 4-byte count of each array
        // compares the held records' bytes first, then the three decoded records at the end.
        EXPECT_EQ(toHex(re.mid(4, held.size() - 4)), toHex(held.mid(4)));
        EXPECT_EQ(toHex(re.right(three.size() - 4)), toHex(three.mid(4)));
    }
}

// Fewer than 4 bytes give -2 and leave the held list as is. A count of 0 gives 1 and keeps it,
// ignoring bytes behind. Every failure after a count above 0 gives -3 with the list emptied.
TEST(DefCodecList, ShortInputAndHostileCounts)
{
    for (const ListCase& c : listCases()) {
        SCOPED_TRACE(c.name);
        const size_t held = 2;
        const QByteArray two = c.encode(1, 2, QByteArray());
        const QByteArray one = c.encode(1, 1, QByteArray());
        struct Case { std::string what; QByteArray bytes; int result; size_t size; };
        const std::vector<Case> cases = {
            {"no bytes", QByteArray(), -2, held},
            {"three bytes", QByteArray(3, '\0'), -2, held},
            {"count 0 alone", le32(0), 1, held},
            {"count 0 and more bytes", le32(0) + QByteArray(9, '\x01'), 1, held},
            {"count 2, second record cut short", two.left(two.size() - 1), -3, 0},
            {"count 2, one record", le32(2) + one.mid(4), -3, 0},
            {"count 1, no record", le32(1), -3, 0},
            {"count 1, fewest bytes but a string runs past", le32(1) + QByteArray(4, '\0') + le16(200) +
                 QByteArray(c.minRecord - 6, '\0'), -3, 0},
            {"count 0xFFFFFFFF", le32(0xFFFFFFFFu) + QByteArray(256, '\0'), -3, 0},
            {"count 0x7FFFFFFF", le32(0x7FFFFFFFu) + QByteArray(256, '\0'), -3, 0},
            // A count whose byte size wraps to a few bytes in 32 bits.
            {"count wrapping 32 bits", le32(uint32_t((0x100000000ull + c.minRecord - 1) / c.minRecord)) +
                 QByteArray(256, '\0'), -3, 0},
        };
        for (const Case& k : cases) {
            SCOPED_TRACE(k.what);
            // Preset to 99 so that a decode which reports no size at all would show.
            size_t size = 99;
            QByteArray re;
            Exact x(k.bytes, k.bytes.size());
            const uint64_t before = newBytes;
            EXPECT_EQ(c.decode(x.p(), k.bytes.size(), int(held), size, re), k.result);
            EXPECT_EQ(size, k.size);
            // Nothing is created for records the bytes cannot hold.
            EXPECT_LT(newBytes - before, 64u * 1024u);
        }
        size_t size = 99;
        QByteArray re;
        // A negative length is treated like too few bytes: -2, with the held records kept.
        EXPECT_EQ(c.decode("", -1, int(held), size, re), -2);
        EXPECT_EQ(size, held);
    }
}

TEST(DefCodecList, FloatPointsEmptiedWhenTheSecondIsCutShort)
{
    std::vector<FloatPoint> src = {sample<FloatPoint>(1), sample<FloatPoint>(2)};
    QByteArray b;
    R::floatPoints2Byte(src, b);
    std::vector<FloatPoint> v(1);
    Exact x(b, b.size() - 1);
    // One byte short inside the second record gives -3 and empties the list, including the record
    // it held before.
    EXPECT_EQ(R::byte2FloatPoints(x.p(), b.size() - 1, v), -3);
    EXPECT_TRUE(v.empty());
    // The whole bytes into the emptied list: fresh records, texts not mixed.
    EXPECT_EQ(R::byte2FloatPoints(b.constData(), b.size(), v), 1);
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v[1].tag, "F2");
    EXPECT_EQ(v[1].text2, "ff");
    EXPECT_EQ(v[1].deviation, 0.5f);
}

TEST(DefCodecList, EncodersReserveTheirEstimateAndAppend)
{
    for (const ListCase& c : listCases()) {
        SCOPED_TRACE(c.name);
        // An empty list is its count alone, behind the bytes held.
        EXPECT_EQ(c.encode(0, 0, QByteArray("ab")), QByteArray("ab") + le32(0));
        const QByteArray out = c.encode(1, 3, QByteArray("ab"));
        // The capacity check shows the encoder reserved at least hint bytes per record beyond the
        // held two.
        EXPECT_GE(out.capacity(), 2 + 3 * c.hint);
        EXPECT_EQ(out.left(2), QByteArray("ab"));
        EXPECT_EQ(out.mid(2), c.encode(1, 3, QByteArray()));
    }
}

TEST(DefCodecList, EncodersAppendNothingBeyondTheArrayLimit)
{
    static const char raw[8] = {};
    const std::vector<std::function<void(QByteArray&)>> encoders = {
        [](QByteArray& o) { R::pointInfo2Byte(sample<PointInfo>(2), o); },
        [](QByteArray& o) { R::floatPoint2Byte(sample<FloatPoint>(2), o); },
        [](QByteArray& o) { R::intPoint2Byte(sample<IntPoint>(2), o); },
        [](QByteArray& o) { R::boolPoint2Byte(sample<BoolPoint>(2), o); },
        [](QByteArray& o) { R::blobPoint2Byte(sample<BlobPoint>(2), o); },
        [](QByteArray& o) { R::pointInfos2Byte({sample<PointInfo>(1)}, o); },
        [](QByteArray& o) { R::floatPoints2Byte({sample<FloatPoint>(1)}, o); },
        [](QByteArray& o) { R::intPoints2Byte({sample<IntPoint>(1)}, o); },
        [](QByteArray& o) { R::boolPoints2Byte({sample<BoolPoint>(1)}, o); },
        [](QByteArray& o) { R::blobPoints2Byte({sample<BlobPoint>(1)}, o); },
    };
    // The array holds as much as it can, or nearly: no form fits behind it.
    expectFullArrayKept(encoders, {std::numeric_limits<int>::max() - 1, int(CByte2Val::MaxArrayBytes) - 10}, raw);
}

} // namespace
