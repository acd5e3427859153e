// Byte codecs of value, sample, query and event records: golden forms, round
// trips, short and malformed input, append-versus-replace rules.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "byte2Rdb.h"
#include "codecBytes.h"

using namespace qndb;
using namespace testbytes;
using R = CByte2Rdb;

namespace {

// Copies the 32-bit pattern into a float without any conversion, so a NaN payload reaches the
// encoder exactly as written.
float floatBits(uint32_t bits)
{
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

// ---- one record: golden form, round trip, short input -----------------------

struct OneCase {
    std::string name;
    std::string golden;
    int okResult;    // decoder result on the golden bytes
    int shortResult; // decoder result on one byte fewer
    int emptyResult; // decoder result on no bytes or a negative length
    // When true, a refused decode must leave the record as it was, so it re-encodes like the one
    // decoded from zero bytes. BlobRealData, OneSecQuery and EventInfo set it false.
    bool shortTouchesNothing;
    std::function<void(QByteArray&)> encode;
    // Decodes into a fresh record and re-encodes it into `out`.
    std::function<int(const char*, int, QByteArray& out)> decodeEncode;
};

// Wraps one record type's encoder and decoder in lambdas. The record is captured by value, so the
// case outlives the local it came from. emptyResult starts equal to shortResult and is overridden
// afterwards where empty input answers differently.
template <class T>
OneCase one(std::string name, const T& rec, std::string golden, int ok, int shortRes, bool untouched,
            void (*enc)(const T&, QByteArray&), int (*dec)(const char*, int, T&))
{
    OneCase c;
    c.name = std::move(name);
    c.golden = std::move(golden);
    c.okResult = ok;
    c.shortResult = shortRes;
    c.emptyResult = shortRes;
    c.shortTouchesNothing = untouched;
    c.encode = [rec, enc](QByteArray& out) { enc(rec, out); };
    // Every call decodes into a default-constructed T, so no result depends on an earlier call.
    // The record is re-encoded even after a refusal, which lets the test see what a refused decode
    // left behind.
    c.decodeEncode = [enc, dec](const char* p, int len, QByteArray& out) {
        T t;
        const int r = dec(p, len, t);
        enc(t, out);
        return r;
    };
    return c;
}

// Golden strings list the fields in wire order, little-endian. FloatRealData below is id 07000000,
// 1.5f as 0000C03F, tm 100, ms 250, flag 01 and quality C9, 18 bytes in all. okResult is that byte
// count for every record but HisQuery.
std::vector<OneCase> oneCases()
{
    std::vector<OneCase> v;
    {
        FloatRealData r; r.id = 7; r.val = 1.5f; r.tm = 100; r.ms = 250; r.flag = 1; r.quality = 201;
        v.push_back(one<FloatRealData>("FloatRealData", r,
            "07 00 00 00 00 00 C0 3F 64 00 00 00 FA 00 00 00 01 C9", 18, -5, true,
            &R::floatRealData2Byte, &R::byte2FloatRealData));
    }
    {
        IntRealData r; r.id = 1; r.val = -2; r.tm = 2; r.ms = 3; r.flag = 4; r.quality = 5;
        v.push_back(one<IntRealData>("IntRealData", r,
            "01 00 00 00 FE FF FF FF 02 00 00 00 03 00 00 00 04 05", 18, -5, true,
            &R::intRealData2Byte, &R::byte2IntRealData));
    }
    {
        BoolRealData r; r.id = 1; r.val = 1; r.tm = 2; r.ms = 3; r.quality = 201;
        v.push_back(one<BoolRealData>("BoolRealData", r,
            "01 00 00 00 01 02 00 00 00 03 00 00 00 C9", 14, -5, true,
            &R::boolRealData2Byte, &R::byte2BoolRealData));
    }
    {
        // Id 0x01020304 shows the byte order, travelling as 04 03 02 01 after the type byte. val
        // goes as an 8-byte double, giving 1+4+8+4+4+4+1+1 = 27 bytes.
        PointRealData r; r.type = 3; r.id = 0x01020304; r.val = 2.0; r.intVal = 2; r.tm = 5; r.ms = 6;
        r.flag = 7; r.quality = 8;
        v.push_back(one<PointRealData>("PointRealData", r,
            "03 04 03 02 01 00 00 00 00 00 00 00 40 02 00 00 00 05 00 00 00 06 00 00 00 07 08", 27, -5, true,
            &R::pointRealData2Byte, &R::byte2PointRealData));
    }
    {
        BlobDataInfo r; r.id = 1; r.tm = 2; r.ms = 3; r.param1 = -1; r.flag = 5; r.quality = 6;
        v.push_back(one<BlobDataInfo>("BlobDataInfo", r,
            "01 00 00 00 02 00 00 00 03 00 00 00 FF FF FF FF 05 06", 18, -5, true,
            &R::blobDataInfo2Byte, &R::byte2BlobDataInfo));
    }
    {
        // datas travels after flag and quality as a 4-byte count and then its bytes, 14 + 4 + 3 =
        // 21. The zero byte in the middle must survive the round trip.
        BlobRealData r; r.id = 1; r.tm = 2; r.ms = 3; r.datas = {0xAA, 0x00, 0xBB}; r.flag = 4; r.quality = 5;
        v.push_back(one<BlobRealData>("BlobRealData", r,
            "01 00 00 00 02 00 00 00 03 00 00 00 04 05 03 00 00 00 AA 00 BB", 21, -5, false,
            &R::blobRealData2Byte, &R::byte2BlobRealData));
    }
    {
        // Without an id the value comes first. Flag (01) precedes quality (C9) on the wire,
        // whatever order the fields are assigned in.
        FloatData r; r.tm = 100; r.ms = 250; r.val = 1.5f; r.quality = 201; r.flag = 1;
        v.push_back(one<FloatData>("FloatData", r,
            "00 00 C0 3F 64 00 00 00 FA 00 00 00 01 C9", 14, -5, true,
            &R::floatData2Byte, &R::byte2FloatData));
    }
    {
        // A signalling NaN keeps its payload: the value is copied bit for bit.
        FloatData r; r.val = floatBits(0x7FA00001u); r.tm = -1;
        // The payload goes out as 01 00 A0 7F and tm = -1 as FF FF FF FF. The unset ms, flag and
        // quality of a default FloatData are expected as zero bytes.
        v.push_back(one<FloatData>("FloatDataNaN", r,
            "01 00 A0 7F FF FF FF FF 00 00 00 00 00 00", 14, -5, true,
            &R::floatData2Byte, &R::byte2FloatData));
    }
    {
        // INT32_MIN checks the sign bit: it travels as 00 00 00 80.
        IntData r; r.tm = 1; r.ms = 2; r.val = INT32_MIN; r.flag = 4; r.quality = 5;
        v.push_back(one<IntData>("IntData", r,
            "00 00 00 80 01 00 00 00 02 00 00 00 04 05", 14, -5, true,
            &R::intData2Byte, &R::byte2IntData));
    }
    {
        // BoolData has no flag: val, tm, ms and quality make 1 + 4 + 4 + 1 = 10 bytes.
        BoolData r; r.tm = 1; r.ms = 2; r.val = 1; r.quality = 3;
        v.push_back(one<BoolData>("BoolData", r,
            "01 01 00 00 00 02 00 00 00 03", 10, -5, true,
            &R::boolData2Byte, &R::byte2BoolData));
    }
    {
        HisQuery r; r.type = 3; r.id = 1; r.tag = "x"; r.beginTm = 2; r.beginMs = 3; r.endTm = 4;
        r.endMs = 5; r.mode = 6; r.interval = 7; r.param1 = 9;
        // Only id, the begin and end times, mode and interval travel, 7 x 4 = 28 bytes. Type, tag
        // and param1 stay out of the golden form. This decoder answers 1 on success and -2 when
        // short, not a byte count.
        v.push_back(one<HisQuery>("HisQuery", r,
            "01 00 00 00 02 00 00 00 03 00 00 00 04 00 00 00 05 00 00 00 06 00 00 00 07 00 00 00", 1, -2, true,
            &R::hisQuery2Byte, &R::byte2HisQuery));
    }
    {
        OneSecQuery r; r.type = 2; r.id = 1; r.tag = "ab"; r.beginTm = 2; r.beginMs = 3; r.endTm = 4; r.endMs = 5;
        // After five 4-byte fields the tag travels as a 2-byte length and its bytes, 20 + 2 + 2 =
        // 24, while type does not travel. Cutting the last tag byte answers 0.
        v.push_back(one<OneSecQuery>("OneSecQuery", r,
            "01 00 00 00 02 00 00 00 03 00 00 00 04 00 00 00 05 00 00 00 02 00 61 62", 24, 0, false,
            &R::oneSecQuery2Byte, &R::byte2OneSecQuery));
        // With no bytes, as with the 21 bytes tried further down, the 2-byte tag length cannot be
        // read, and that answers -2 rather than 0.
        v.back().emptyResult = -2;
    }
    {
        // EventState is param1, a one-byte flag1, then three 4-byte params, 4 + 1 + 12 = 17.
        // param4 = -5 shows as FB FF FF FF.
        EventState r; r.param1 = 1; r.flag1 = 2; r.param2 = 3; r.param3 = 4; r.param4 = -5;
        v.push_back(one<EventState>("EventState", r,
            "01 00 00 00 02 03 00 00 00 04 00 00 00 FB FF FF FF", 17, 0, true,
            &R::eventState2Byte, &R::byte2EventState));
    }
    {
        EventInfo r;
        r.param1 = 1; r.param2 = 2; r.param3 = 3; r.param4 = 4; r.flag1 = 0xA1; r.text1 = "a"; r.flag2 = 0xA2;
        r.param5 = 5; r.dparam1 = 1.5; r.param6 = 6; r.param7 = 7; r.param8 = 8; r.text2 = "bc"; r.flag3 = 0xA3;
        r.param9 = 9; r.param10 = 10; r.param11 = 11; r.param12 = 12; r.param13 = 13;
        // The four params come first, then flag1 and flag2 (A1 A2), param5, the 8-byte dparam1,
        // params 6 to 10, flag3, param13, and the texts as length plus bytes: 55 + 3 + 4 = 62.
        // param11 and param12 are not on the wire.
        v.push_back(one<EventInfo>("EventInfo", r,
            "01 00 00 00 02 00 00 00 03 00 00 00 04 00 00 00 A1 A2 05 00 00 00 "
            "00 00 00 00 00 00 F8 3F 06 00 00 00 07 00 00 00 08 00 00 00 09 00 00 00 "
            "0A 00 00 00 A3 0D 00 00 00 01 00 61 02 00 62 63", 62, 0, false,
            &R::eventInfo2Byte, &R::byte2EventInfo));
    }
    return v;
}

TEST(CodecRdbOne, GoldenFormsRoundTripsAndShortInput)
{
    for (const OneCase& c : oneCases()) {
        SCOPED_TRACE(c.name);
        const QByteArray golden = hex(c.golden);

        // The encoder appends behind what the array held.
        QByteArray out("\xEE", 1);
        c.encode(out);
        EXPECT_EQ(toHex(out), toHex(QByteArray("\xEE", 1) + golden));

        // Decoding the exact bytes gives the record back.
        Exact whole(golden, golden.size());
        QByteArray again;
        // Matching the re-encoded bytes to the golden ones shows every travelling field was read
        // back.
        EXPECT_EQ(c.decodeEncode(whole.p(), golden.size(), again), c.okResult);
        EXPECT_EQ(toHex(again), toHex(golden));

        // One byte fewer (and no bytes, and a negative length) is refused.
        // A refused decode leaves a fresh record as it was: it encodes like
        // the record that decoding no bytes leaves behind.
        QByteArray fresh;
        // The result of this zero-length decode is ignored. Its re-encoding is the baseline that a
        // refused decode must reproduce.
        c.decodeEncode("", 0, fresh);
        // golden.size() - 1 is checked against shortResult, while 0 and -1 both take emptyResult.
        // Exact holds no bytes for those, so p() hands over an empty string.
        for (int len : {golden.size() - 1, 0, -1}) {
            SCOPED_TRACE(len);
            Exact part(golden, len);
            QByteArray re;
            EXPECT_EQ(c.decodeEncode(part.p(), len, re), len == golden.size() - 1 ? c.shortResult : c.emptyResult);
            if (c.shortTouchesNothing) {
                EXPECT_EQ(toHex(re), toHex(fresh));
            }
        }
    }
}

TEST(CodecRdbOne, DecodersLeaveMembersThatDoNotTravel)
{
    QByteArray b;
    HisQuery q; q.id = 5; q.interval = 60;
    R::hisQuery2Byte(q, b);
    ASSERT_EQ(b.size(), 28);
    HisQuery h; h.type = 3; h.tag = "keep"; h.param1 = 9;
    // h already holds a type, tag and param1 that are not in the 28 bytes, so the decode must
    // write only the travelling fields.
    EXPECT_EQ(R::byte2HisQuery(b.constData(), b.size(), h), 1);
    EXPECT_EQ(h.type, 3);
    EXPECT_EQ(h.tag, "keep");
    EXPECT_EQ(h.param1, 9);
    EXPECT_EQ(h.id, 5);
    EXPECT_EQ(h.interval, 60);

    b.clear();
    OneSecQuery o; o.type = 1; o.tag = "bc";
    R::oneSecQuery2Byte(o, b);
    OneSecQuery d; d.type = 2; d.tag = "a";
    // type stays 2 because it never travels.
    EXPECT_EQ(R::byte2OneSecQuery(b.constData(), b.size(), d), 24);
    EXPECT_EQ(d.type, 2);
    EXPECT_EQ(d.tag, "abc"); // appended to what the tag held
    // 21 bytes end one byte into the tag length, which answers -2 rather than the 0 given for a
    // cut tag.
    EXPECT_EQ(R::byte2OneSecQuery(b.constData(), 21, d), -2);

    b.clear();
    EventInfo e; e.param11 = 11; e.param12 = 12;
    R::eventInfo2Byte(e, b);
    // 55 fixed bytes plus two 2-byte lengths of empty texts.
    ASSERT_EQ(b.size(), 59);
    EventInfo f; f.param11 = 21; f.param12 = 22;
    EXPECT_EQ(R::byte2EventInfo(b.constData(), b.size(), f), 59);
    EXPECT_EQ(f.param11, 21);
    EXPECT_EQ(f.param12, 22);
}

TEST(CodecRdbOne, BlobRecordLengths)
{
    // n = 0: 18 bytes, the former bytes of datas are replaced.
    BlobRealData b;
    b.datas = {1, 2, 3};
    // Id 9, zero tm and ms, flag 01, quality 02 and a data count of 0: 14 + 4 = 18 bytes.
    QByteArray z = hex("09 00 00 00 00 00 00 00 00 00 00 00 01 02 00 00 00 00");
    EXPECT_EQ(R::byte2BlobRealData(z.constData(), z.size(), b), 18);
    EXPECT_TRUE(b.datas.empty());
    EXPECT_EQ(b.id, 9);

    // len 20 with n = 5: refused, header fields set, no bytes taken.
    QByteArray s = hex("07 00 00 00 01 00 00 00 02 00 00 00 03 04 05 00 00 00 AA BB");
    BlobRealData c;
    Exact e(s, s.size());
    // The 14 header bytes are read before the count of 5 is checked against the 2 bytes left. So
    // c.id and c.quality hold decoded values even though -5 comes back.
    EXPECT_EQ(R::byte2BlobRealData(e.p(), s.size(), c), -5);
    EXPECT_EQ(c.id, 7);
    EXPECT_EQ(c.quality, 4);
    EXPECT_TRUE(c.datas.empty());

    // n = 0xFFFFFFFF on 18 bytes: refused without allocating.
    QByteArray huge = hex("07 00 00 00 01 00 00 00 02 00 00 00 03 04 FF FF FF FF");
    EXPECT_EQ(R::byte2BlobRealData(huge.constData(), huge.size(), c), -5);
    EXPECT_TRUE(c.datas.empty());
}

TEST(CodecRdbOne, EventInfoStrings)
{
    QByteArray b;
    EventInfo e; e.text1 = "a"; e.text2 = "bc";
    R::eventInfo2Byte(e, b);
    ASSERT_EQ(b.size(), 62);

    struct Case { const char* name; int len; int patchAt; uint16_t patch; int result; };
    // Offsets follow the 55 fixed bytes: text1's length sits at 55, 'a' at 57 and text2's length
    // at 58. Writing 60 there claims more than the 5 bytes left, and 3 for text2 claims one more
    // than its 2. 59 bytes end inside text2's length. Each refusal answers 0.
    const Case cases[] = {
        {"whole", 62, -1, 0, 62},
        {"one byte fewer", 61, -1, 0, 0},
        {"text1 longer than the bytes", 62, 55, 60, 0},
        {"text2 longer than the bytes", 62, 58, 3, 0},
        {"text2 length cut off", 59, -1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray m = b;
        if (c.patchAt >= 0)
            std::memcpy(m.data() + c.patchAt, &c.patch, 2);
        Exact x(m, c.len);
        EventInfo d;
        EXPECT_EQ(R::byte2EventInfo(x.p(), c.len, d), c.result);
        if (c.result > 0) {
            EXPECT_EQ(d.text1, "a");
            EXPECT_EQ(d.text2, "bc");
        }
    }

    // Texts beyond 65535 bytes travel cut to 65535.
    EventInfo big; big.text1.assign(70000, 'x'); big.text2 = "y";
    QByteArray bb;
    R::eventInfo2Byte(big, bb);
    // 55 fixed bytes, then text1's length and 65535 bytes, then text2's length and its single
    // byte.
    ASSERT_EQ(bb.size(), 55 + 2 + 65535 + 2 + 1);
    EventInfo d;
    EXPECT_EQ(R::byte2EventInfo(bb.constData(), bb.size(), d), bb.size());
    EXPECT_EQ(d.text1, std::string(65535, 'x'));
    EXPECT_EQ(d.text2, "y");
}

// ---- lists ------------------------------------------------------------------

template <class T> T sample(int i);
// Every travelling field derives from i, so a run of samples from a given first index is
// predictable. BlobRealData holds i bytes of value i, so sample 0 carries no data bytes.
template <> FloatRealData sample(int i) { FloatRealData r; r.id = i; r.tm = 1000 + i; r.ms = i; r.val = 0.5f * i; r.quality = uint8_t(i); r.flag = uint8_t(100 + i); return r; }
template <> IntRealData sample(int i) { IntRealData r; r.id = i; r.tm = 1000 + i; r.ms = i; r.val = -i; r.flag = uint8_t(i); r.quality = uint8_t(100 + i); return r; }
template <> BoolRealData sample(int i) { BoolRealData r; r.id = i; r.tm = 1000 + i; r.ms = i; r.val = uint8_t(i & 1); r.quality = uint8_t(100 + i); return r; }
template <> PointRealData sample(int i) { PointRealData r; r.type = uint8_t(i % 4); r.id = i; r.tm = 1000 + i; r.ms = i; r.val = 0.25 * i; r.intVal = -i; r.flag = uint8_t(i); r.quality = uint8_t(100 + i); return r; }
template <> BlobDataInfo sample(int i) { BlobDataInfo r; r.id = i; r.tm = 1000 + i; r.ms = i; r.param1 = -i; r.flag = uint8_t(i); r.quality = uint8_t(100 + i); return r; }
template <> BlobRealData sample(int i) { BlobRealData r; r.id = i; r.tm = 1000 + i; r.ms = i; r.datas.assign(size_t(i), uint8_t(i)); r.flag = uint8_t(i); r.quality = uint8_t(100 + i); return r; }
template <> FloatData sample(int i) { FloatData r; r.tm = 1000 + i; r.ms = i; r.val = -0.5f * i; r.quality = uint8_t(i); r.flag = uint8_t(100 + i); return r; }
template <> IntData sample(int i) { IntData r; r.tm = 1000 + i; r.ms = i; r.val = i * 1000; r.flag = uint8_t(i); r.quality = uint8_t(100 + i); return r; }
template <> BoolData sample(int i) { BoolData r; r.tm = 1000 + i; r.ms = i; r.val = uint8_t(i & 1); r.quality = uint8_t(100 + i); return r; }
template <> EventState sample(int i) { EventState r; r.param1 = i; r.flag1 = uint8_t(i); r.param2 = 2 * i; r.param3 = 3 * i; r.param4 = -i; return r; }
template <> EventInfo sample(int i)
{
    EventInfo r;
    // text1 grows with i, so EventInfo samples differ in size. Sample 1 has text1 "t" and text2
    // "e1", as the replace test checks.
    r.param1 = i; r.param4 = 4 * i; r.flag1 = uint8_t(i); r.text1 = std::string(size_t(i), 't');
    r.dparam1 = i / 3.0; r.text2 = "e" + std::to_string(i); r.flag3 = 3; r.param13 = -i;
    return r;
}

struct ListCase {
    std::string name;
    int minRecord;       // fewest bytes of one record
    // When false, input of exactly 4 bytes holding count 0 is refused with -5 and the held records
    // are kept. The first six lists below take this path.
    bool countZeroAlone; // 4 bytes of count 0 accepted
    bool replaces;       // the decoder replaces the list (events) instead of appending
    // The event lists answer -3 for this and -2 for fewer than 4 bytes. The others answer -5 for
    // both.
    int shortCode;       // code for a count the bytes cannot hold
    int tinyCode;        // code for fewer than 4 bytes
    std::function<QByteArray(int first, int n)> encode;
    // Decodes into a list that holds `held` samples, reports its size after
    // the call and re-encodes it.
    std::function<int(const char*, int, int held, size_t& size, QByteArray& re)> decode;
};

template <class T>
ListCase list(std::string name, int minRecord, bool zeroAlone, bool replaces, int shortCode, int tinyCode,
              void (*enc)(const std::vector<T>&, QByteArray&), int (*dec)(const char*, int, std::vector<T>&))
{
    ListCase c{std::move(name), minRecord, zeroAlone, replaces, shortCode, tinyCode, {}, {}};
    // Encodes n consecutive samples starting at index first, so each call yields a fresh,
    // predictable list.
    c.encode = [enc](int first, int n) {
        QByteArray out;
        enc(sampleList<T>(&sample<T>, first, n), out);
        return out;
    };
    c.decode = listDecodeCase<T>(enc, dec, &sample<T>);
    return c;
}

// minRecord is each record's smallest encoded size, matching the golden forms: 18 for a blob with
// no bytes, 59 for an EventInfo with empty texts.
std::vector<ListCase> listCases()
{
    return {
        list<FloatRealData>("FloatRealDatas", 18, false, false, -5, -5, &R::floatRealDatas2Byte, &R::byte2FloatRealDatas),
        list<IntRealData>("IntRealDatas", 18, false, false, -5, -5, &R::intRealDatas2Byte, &R::byte2IntRealDatas),
        list<BoolRealData>("BoolRealDatas", 14, false, false, -5, -5, &R::boolRealDatas2Byte, &R::byte2BoolRealDatas),
        list<FloatData>("FloatDatas", 14, false, false, -5, -5, &R::floatDatas2Byte, &R::byte2FloatDatas),
        list<IntData>("IntDatas", 14, false, false, -5, -5, &R::intDatas2Byte, &R::byte2IntDatas),
        list<BoolData>("BoolDatas", 10, false, false, -5, -5, &R::boolDatas2Byte, &R::byte2BoolDatas),
        list<PointRealData>("PointRealDatas", 27, true, false, -5, -5, &R::pointRealDatas2Byte, &R::byte2PointRealDatas),
        list<BlobDataInfo>("BlobDataInfos", 18, true, false, -5, -5, &R::blobDataInfos2Byte, &R::byte2BlobDataInfos),
        list<BlobRealData>("BlobRealDatas", 18, true, false, -5, -5, &R::blobRealDatas2Byte, &R::byte2BlobRealDatas),
        list<EventInfo>("EventInfos", 59, true, true, -3, -2, &R::eventInfos2Byte, &R::byte2EventInfos),
        list<EventState>("EventStates", 17, true, true, -3, -2, &R::eventStates2Byte, &R::byte2EventStates),
    };
}

TEST(CodecRdbList, RoundTripAppendsOrReplaces)
{
    for (const ListCase& c : listCases()) {
        SCOPED_TRACE(c.name);
        const QByteArray three = c.encode(0, 3);
        // The count is a 4-byte little-endian prefix in front of the records.
        EXPECT_EQ(toHex(three.left(4)), "03 00 00 00");

        {
            // Re-encode through the decoder of an empty list: same bytes.
            size_t size = 0;
            QByteArray re;
            Exact x(three, three.size());
            // List decoders answer 1 on success, not a byte count.
            EXPECT_EQ(c.decode(x.p(), three.size(), 0, size, re), 1);
            EXPECT_EQ(size, 3u);
            EXPECT_EQ(toHex(re), toHex(three));
        }

        // Into a list that holds two records: appended after them, or the
        // list replaced (events).
        size_t size = 0;
        QByteArray re;
        Exact x(three, three.size());
        EXPECT_EQ(c.decode(x.p(), three.size(), 2, size, re), 1);
        if (c.replaces) {
            EXPECT_EQ(size, 3u);
            EXPECT_EQ(toHex(re), toHex(three));
        } else {
            EXPECT_EQ(size, 5u);
            // The expected size counts one prefix, two records the size of samples 50 and 51, and
            // the three decoded records (three minus its prefix).
            EXPECT_EQ(re.size(), c.encode(50, 2).size() + three.size() - 4);
            // The decoded records stand behind the two that were there.
            EXPECT_EQ(toHex(re.right(three.size() - 4)), toHex(three.mid(4)));
        }
    }
}

TEST(CodecRdbList, CountsAndShortInput)
{
    for (const ListCase& c : listCases()) {
        SCOPED_TRACE(c.name);
        const size_t held = 2;
        // What the list holds after a refused call: unchanged when appending,
        // emptied when replacing.
        const size_t refused = c.replaces ? 0 : held;
        // Only lists that accept a lone count of 0 may change the held records for it. A replacing
        // list empties itself, and the rest keep two.
        const int zeroAloneCode = c.countZeroAlone ? 1 : -5;

        struct Case { std::string what; QByteArray bytes; int result; size_t size; };
        QByteArray oneRec = c.encode(0, 1);
        // The count claims two records, but only one record's bytes follow.
        QByteArray countTwoOneRec = le32(2) + oneRec.mid(4);
        // Each case gives input bytes, the expected code and the list size afterwards. For the
        // wrapping case with minRecord 18 the count is ceil(2^32 / 18) = 238609295. Its byte size,
        // 238609295 x 18 = 4294967310, wraps to 14 in 32 bits, fewer than the 64 zero bytes
        // supplied, so only a 64-bit check refuses it.
        std::vector<Case> cases = {
            {"count 0 alone", le32(0), zeroAloneCode,
             zeroAloneCode == 1 ? (c.replaces ? 0 : held) : held},
            {"count 0 with room for a record", le32(0) + QByteArray(c.minRecord, '\0'), 1,
             c.replaces ? 0 : held},
            {"count 2, one record", countTwoOneRec, c.shortCode, refused},
            {"count 0xFFFFFFFF", le32(0xFFFFFFFFu) + QByteArray(64, '\0'), c.shortCode, refused},
            {"count 0x7FFFFFFF", le32(0x7FFFFFFFu) + QByteArray(64, '\0'), c.shortCode, refused},
            // A count whose byte size wraps to a few bytes in 32-bit arithmetic.
            {"count wrapping 32 bits", le32(uint32_t((0x100000000ull + c.minRecord - 1) / c.minRecord)) +
                 QByteArray(64, '\0'), c.shortCode, refused},
            {"three bytes", QByteArray(3, '\0'), c.tinyCode, held},
            {"no bytes", QByteArray(), c.tinyCode, held},
        };
        for (const Case& k : cases) {
            SCOPED_TRACE(k.what);
            // Starting at 99 makes a size that was never written stand out.
            size_t size = 99;
            QByteArray re;
            Exact x(k.bytes, k.bytes.size());
            // Only the span of this one decode is counted. A rise of 64 KiB or more would mean
            // allocation followed the claimed count rather than the bytes.
            const uint64_t before = newBytes;
            EXPECT_EQ(c.decode(x.p(), k.bytes.size(), int(held), size, re), k.result);
            EXPECT_EQ(size, k.size);
            // Nothing is allocated for records the bytes cannot hold.
            EXPECT_LT(newBytes - before, 64u * 1024u);
        }
        size_t size = 99;
        QByteArray re;
        // A negative length counts as too few bytes. It leaves the held records in place, even for
        // replacing lists.
        EXPECT_EQ(c.decode("", -1, int(held), size, re), c.tinyCode);
        EXPECT_EQ(size, held);
    }
}

TEST(CodecRdbList, ListEncodersAppendBehindExistingBytes)
{
    for (const ListCase& c : listCases()) {
        SCOPED_TRACE(c.name);
        // An empty list is its count alone.
        EXPECT_EQ(c.encode(0, 0), le32(0));
    }
    QByteArray out("xy");
    R::floatRealDatas2Byte({sample<FloatRealData>(1)}, out);
    R::blobRealDatas2Byte({sample<BlobRealData>(2)}, out);
    R::eventInfos2Byte({sample<EventInfo>(1)}, out);
    // expect is assembled from the one-record encoders, which pins each list form as count 1
    // followed by exactly the single-record bytes.
    QByteArray expect("xy");
    expect += le32(1);
    R::floatRealData2Byte(sample<FloatRealData>(1), expect);
    expect += le32(1);
    R::blobRealData2Byte(sample<BlobRealData>(2), expect);
    expect += le32(1);
    R::eventInfo2Byte(sample<EventInfo>(1), expect);
    EXPECT_EQ(toHex(out), toHex(expect));
}

TEST(CodecRdbList, FixedListEdges)
{
    // 22 bytes holding count 0: accepted, nothing appended; count 2: refused.
    std::vector<FloatRealData> f;
    // 22 bytes leave room for one 18-byte record, so count 0 is accepted here, while a lone 4-byte
    // count 0 is refused for this type.
    QByteArray z = le32(0) + QByteArray(18, '\0');
    EXPECT_EQ(R::byte2FloatRealDatas(z.constData(), 22, f), 1);
    EXPECT_TRUE(f.empty());
    QByteArray two = le32(2) + QByteArray(18, '\0');
    // Count 2 needs 4 + 2 x 18 = 40 bytes. With 22 the decoder answers -5 and appends nothing.
    EXPECT_EQ(R::byte2FloatRealDatas(two.constData(), 22, f), -5);
    EXPECT_TRUE(f.empty());

    // 14 bytes holding count 1 and one BoolData.
    QByteArray b = le32(1);
    BoolData bd; bd.val = 1; bd.tm = 77; bd.quality = 201;
    R::boolData2Byte(bd, b);
    // 4 bytes of count plus the 10-byte BoolData.
    ASSERT_EQ(b.size(), 14);
    std::vector<BoolData> bv;
    EXPECT_EQ(R::byte2BoolDatas(b.constData(), 14, bv), 1);
    ASSERT_EQ(bv.size(), 1u);
    EXPECT_EQ(bv[0].tm, 77);
    EXPECT_EQ(bv[0].quality, 201);
}

TEST(CodecRdbList, BlobListWithShortSecondRecord)
{
    // Second record claims 100 bytes but only 2 follow: -3; the first is
    // decoded, the second has its header and no bytes.
    QByteArray b = le32(2);
    R::blobRealData2Byte(sample<BlobRealData>(3), b);
    BlobRealData second = sample<BlobRealData>(0);
    second.id = 42;
    second.quality = 9;
    R::blobRealData2Byte(second, b);
    // Sample 0 carries no data bytes, so the last 4 bytes are the second record's datas count.
    // 0x64 = 100 replaces it.
    std::memcpy(b.data() + b.size() - 4, "\x64\x00\x00\x00", 4); // n = 100
    b.append("zz", 2);
    // v starts with one default record, so the decoded ones land at v[1] and v[2]. Blob lists
    // append, and the second record is kept with its header even though the decode fails.
    std::vector<BlobRealData> v(1);
    Exact x(b, b.size());
    EXPECT_EQ(R::byte2BlobRealDatas(x.p(), b.size(), v), -3);
    ASSERT_EQ(v.size(), 3u);
    EXPECT_EQ(v[1].id, 3);
    EXPECT_EQ(v[1].datas, std::vector<uint8_t>(3, 3));
    EXPECT_EQ(v[2].id, 42);
    EXPECT_EQ(v[2].quality, 9);
    EXPECT_TRUE(v[2].datas.empty());
}

TEST(CodecRdbList, EventListsReplaceWithoutStaleText)
{
    // Five event states, count 2: exactly the two decoded ones remain.
    QByteArray s;
    R::eventStates2Byte({sample<EventState>(1), sample<EventState>(2)}, s);
    // Five held states and a count of 2. The event decoder replaces the list, so st[1] is sample 2
    // with param2 = 4.
    std::vector<EventState> st(5, sample<EventState>(9));
    EXPECT_EQ(R::byte2EventStates(s.constData(), s.size(), st), 1);
    ASSERT_EQ(st.size(), 2u);
    EXPECT_EQ(st[1].param2, 4);

    // Elements held before carry no text into the decoded ones.
    QByteArray e;
    R::eventInfos2Byte({sample<EventInfo>(1)}, e);
    std::vector<EventInfo> ev(3, sample<EventInfo>(5));
    EXPECT_EQ(R::byte2EventInfos(e.constData(), e.size(), ev), 1);
    ASSERT_EQ(ev.size(), 1u);
    // Sample 5 held text1 of five 't'. The decoded record has just "t", so event text is not
    // appended as OneSecQuery's tag is.
    EXPECT_EQ(ev[0].text1, "t");
    EXPECT_EQ(ev[0].text2, "e1");
    EXPECT_EQ(ev[0].param11, 0);

    // Count 2 whose second record is cut short: -3 and an empty list.
    QByteArray two;
    R::eventInfos2Byte({sample<EventInfo>(1), sample<EventInfo>(2)}, two);
    ev.assign(2, sample<EventInfo>(5));
    // Dropping the last byte cuts into the second record's text2. The answer is -3, and the
    // replacing list is left empty.
    EXPECT_EQ(R::byte2EventInfos(two.constData(), two.size() - 1, ev), -3);
    EXPECT_TRUE(ev.empty());
}

TEST(CodecRdbList, EncodersAppendNothingBeyondTheArrayLimit)
{
    // A raw-data array that claims nearly 2 GiB: only its size is read. A form
    // that cannot fit into a QByteArray is not written at all.
    static const char raw[8] = {};
    const std::vector<std::function<void(QByteArray&)>> encoders = {
        [](QByteArray& o) { R::floatRealData2Byte(FloatRealData(), o); },
        [](QByteArray& o) { R::blobRealData2Byte(sample<BlobRealData>(3), o); },
        [](QByteArray& o) { R::hisQuery2Byte(HisQuery(), o); },
        [](QByteArray& o) { R::oneSecQuery2Byte(OneSecQuery(), o); },
        [](QByteArray& o) { R::eventInfo2Byte(sample<EventInfo>(2), o); },
        [](QByteArray& o) { R::intDatas2Byte({sample<IntData>(1)}, o); },
        [](QByteArray& o) { R::blobRealDatas2Byte({sample<BlobRealData>(1)}, o); },
        [](QByteArray& o) { R::eventInfos2Byte({sample<EventInfo>(1)}, o); },
    };
    // Each encoder, from the fixed 18-byte record through blob, query and string forms to the
    // lists, is tried against both claimed sizes just below the int maximum.
    expectFullArrayKept(encoders, {std::numeric_limits<int>::max() - 1, std::numeric_limits<int>::max() - 100}, raw);
}

} // namespace
