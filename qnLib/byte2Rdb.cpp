/*
 * Converts the database record structs to and from fixed little-endian byte layouts. Encoded forms
 * are appended to a QByteArray, and decoded forms are read from a char pointer bounded by a
 * length. Per-type put/get helpers copy each field to a fixed offset with memcpy. The
 * encodeOne/decodeOne and encodeList/decodeList templates add the size checks, and each public
 * CByte2Rdb member only picks a template and the record's size constant. Variable-size encoders
 * size the whole form first, through fits() or a single grow() call. Lists are a u32 count
 * followed by records back to back, and their decoders check the count against the input before
 * resizing the destination.
 */
#include "byte2Rdb.h"
#include "byte2Seq.h"

#include <algorithm>
#include <climits>
#include <cstring>

// Fields are copied with memcpy, which gives the little-endian form only on
// a little-endian host (x86-64, and every Windows target).
#if defined(__BYTE_ORDER__) && (__BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__)
#error "the byte codecs assume a little-endian host"
#endif

namespace qndb {

namespace {

// The put/get helpers copy exactly 4 bytes for a float and 8 for a double, so the wire layout
// depends on these sizes.
static_assert(sizeof(float) == 4 && sizeof(double) == 8, "IEEE 754 sizes expected");

// Upper bound for the size of any output array; fits() and the list encoders measure against it.
const uint64_t kMaxOut = CByte2Val::MaxArrayBytes;

// Longest string form: 16-bit length and at most 65535 bytes.
inline uint64_t strFormSize(const std::string& s)
{
    // Example: a 10-byte string gives 12, and a string longer than MaxStrBytes counts only the cut
    // length plus the 2 length bytes.
    const size_t cut = size_t(CByte2Val::MaxStrBytes);
    return 2 + (s.size() > cut ? cut : s.size());
}

inline void putI32(char* p, int32_t v) { std::memcpy(p, &v, 4); }
inline void putU32(char* p, uint32_t v) { std::memcpy(p, &v, 4); }
inline void putF32(char* p, float v) { std::memcpy(p, &v, 4); }
inline void putF64(char* p, double v) { std::memcpy(p, &v, 8); }
inline void putU8(char* p, uint8_t v) { std::memcpy(p, &v, 1); }

inline int32_t getI32(const char* p) { int32_t v; std::memcpy(&v, p, 4); return v; }
inline uint32_t getU32(const char* p) { uint32_t v; std::memcpy(&v, p, 4); return v; }
inline float getF32(const char* p) { float v; std::memcpy(&v, p, 4); return v; }
inline double getF64(const char* p) { double v; std::memcpy(&v, p, 8); return v; }
inline uint8_t getU8(const char* p) { return static_cast<uint8_t>(*p); }

// Whether n more bytes still fit into `out`.
inline bool fits(const QByteArray& out, uint64_t n)
{
    // The old <= kMaxOut test keeps the subtraction below from wrapping, and comparing n with the
    // remaining room avoids computing old + n. Example: with old 100, n = kMaxOut - 100 fits and
    // one byte more does not.
    const uint64_t old = uint64_t(out.size());
    return old <= kMaxOut && n <= kMaxOut - old;
}

inline char* grow(QByteArray& out, uint64_t n, bool exact)
{
    // Forwards `exact` unchanged: the list encoders pass true and the one-record encoders pass
    // false. A null result means nothing was appended.
    return CByte2Val::appendSpace(out, n, exact);
}

// ---- fixed forms -----------------------------------------------------------

inline void put(char* p, const FloatRealData& v)
{
    // Layout: id at 0, val at 4, tm at 8, ms at 12, flag at 16, quality at 17, which gives the 18
    // bytes of FloatRealDataSize without padding.
    putI32(p, v.id); putF32(p + 4, v.val); putI32(p + 8, v.tm); putI32(p + 12, v.ms);
    putU8(p + 16, v.flag); putU8(p + 17, v.quality);
}
inline void get(const char* p, FloatRealData& v)
{
    v.id = getI32(p); v.val = getF32(p + 4); v.tm = getI32(p + 8); v.ms = getI32(p + 12);
    v.flag = getU8(p + 16); v.quality = getU8(p + 17);
}

inline void put(char* p, const IntRealData& v)
{
    putI32(p, v.id); putI32(p + 4, v.val); putI32(p + 8, v.tm); putI32(p + 12, v.ms);
    putU8(p + 16, v.flag); putU8(p + 17, v.quality);
}
inline void get(const char* p, IntRealData& v)
{
    v.id = getI32(p); v.val = getI32(p + 4); v.tm = getI32(p + 8); v.ms = getI32(p + 12);
    v.flag = getU8(p + 16); v.quality = getU8(p + 17);
}

inline void put(char* p, const BoolRealData& v)
{
    // The bool value takes one byte and there is no flag, so tm and ms sit at odd offsets 5 and 9
    // and the form is 14 bytes.
    putI32(p, v.id); putU8(p + 4, v.val); putI32(p + 5, v.tm); putI32(p + 9, v.ms);
    putU8(p + 13, v.quality);
}
inline void get(const char* p, BoolRealData& v)
{
    v.id = getI32(p); v.val = getU8(p + 4); v.tm = getI32(p + 5); v.ms = getI32(p + 9);
    v.quality = getU8(p + 13);
}

inline void put(char* p, const PointRealData& v)
{
    // type (1), id (4), val as a double (8), intVal, tm, ms (4 each), flag and quality (1 each):
    // 27 bytes.
    putU8(p, v.type); putI32(p + 1, v.id); putF64(p + 5, v.val); putI32(p + 13, v.intVal);
    putI32(p + 17, v.tm); putI32(p + 21, v.ms); putU8(p + 25, v.flag); putU8(p + 26, v.quality);
}
inline void get(const char* p, PointRealData& v)
{
    v.type = getU8(p); v.id = getI32(p + 1); v.val = getF64(p + 5); v.intVal = getI32(p + 13);
    v.tm = getI32(p + 17); v.ms = getI32(p + 21); v.flag = getU8(p + 25); v.quality = getU8(p + 26);
}

inline void put(char* p, const BlobDataInfo& v)
{
    // Same 18-byte shape as FloatRealData, with param1 at offset 12 in place of the value.
    putI32(p, v.id); putI32(p + 4, v.tm); putI32(p + 8, v.ms); putI32(p + 12, v.param1);
    putU8(p + 16, v.flag); putU8(p + 17, v.quality);
}
inline void get(const char* p, BlobDataInfo& v)
{
    v.id = getI32(p); v.tm = getI32(p + 4); v.ms = getI32(p + 8); v.param1 = getI32(p + 12);
    v.flag = getU8(p + 16); v.quality = getU8(p + 17);
}

inline void put(char* p, const FloatData& v)
{
    // The history sample is the real-time form without the id: 14 bytes.
    putF32(p, v.val); putI32(p + 4, v.tm); putI32(p + 8, v.ms);
    putU8(p + 12, v.flag); putU8(p + 13, v.quality);
}
inline void get(const char* p, FloatData& v)
{
    v.val = getF32(p); v.tm = getI32(p + 4); v.ms = getI32(p + 8);
    v.flag = getU8(p + 12); v.quality = getU8(p + 13);
}

inline void put(char* p, const IntData& v)
{
    putI32(p, v.val); putI32(p + 4, v.tm); putI32(p + 8, v.ms);
    putU8(p + 12, v.flag); putU8(p + 13, v.quality);
}
inline void get(const char* p, IntData& v)
{
    v.val = getI32(p); v.tm = getI32(p + 4); v.ms = getI32(p + 8);
    v.flag = getU8(p + 12); v.quality = getU8(p + 13);
}

inline void put(char* p, const BoolData& v)
{
    // val 1, tm 4, ms 4, quality 1: 10 bytes, and no flag.
    putU8(p, v.val); putI32(p + 1, v.tm); putI32(p + 5, v.ms); putU8(p + 9, v.quality);
}
inline void get(const char* p, BoolData& v)
{
    v.val = getU8(p); v.tm = getI32(p + 1); v.ms = getI32(p + 5); v.quality = getU8(p + 9);
}

inline void put(char* p, const EventState& v)
{
    // A one-byte flag1 after param1 puts the three later ints at offsets 5, 9 and 13, for 17
    // bytes.
    putI32(p, v.param1); putU8(p + 4, v.flag1); putI32(p + 5, v.param2);
    putI32(p + 9, v.param3); putI32(p + 13, v.param4);
}
inline void get(const char* p, EventState& v)
{
    v.param1 = getI32(p); v.flag1 = getU8(p + 4); v.param2 = getI32(p + 5);
    v.param3 = getI32(p + 9); v.param4 = getI32(p + 13);
}

// The 55 fixed bytes of an EventInfo (param11 and param12 do not travel).
inline void putFixed(char* p, const EventInfo& v)
{
    // The final int param13 occupies bytes 51 to 54, which closes the 55-byte fixed part.
    putI32(p, v.param1); putI32(p + 4, v.param2); putI32(p + 8, v.param3); putI32(p + 12, v.param4);
    putU8(p + 16, v.flag1); putU8(p + 17, v.flag2); putI32(p + 18, v.param5); putF64(p + 22, v.dparam1);
    putI32(p + 30, v.param6); putI32(p + 34, v.param7); putI32(p + 38, v.param8);
    putI32(p + 42, v.param9); putI32(p + 46, v.param10); putU8(p + 50, v.flag3);
    putI32(p + 51, v.param13);
}
inline void getFixed(const char* p, EventInfo& v)
{
    v.param1 = getI32(p); v.param2 = getI32(p + 4); v.param3 = getI32(p + 8); v.param4 = getI32(p + 12);
    v.flag1 = getU8(p + 16); v.flag2 = getU8(p + 17); v.param5 = getI32(p + 18); v.dparam1 = getF64(p + 22);
    v.param6 = getI32(p + 30); v.param7 = getI32(p + 34); v.param8 = getI32(p + 38);
    v.param9 = getI32(p + 42); v.param10 = getI32(p + 46); v.flag3 = getU8(p + 50);
    v.param13 = getI32(p + 51);
}

// ---- generic fixed-size codecs -----------------------------------------------

template <class R, int N>
void encodeOne(const R& v, QByteArray& out)
{
    // When grow refuses the room, `out` stays as it was and the caller gets no signal.
    if (char* p = grow(out, N, false))
        put(p, v);
}

template <class R, int N>
int decodeOne(const char* p, int len, R& v)
{
    // On a short input `v` is left untouched and -5 is returned; otherwise exactly N bytes are
    // read.
    if (len < N)
        return -5;
    get(p, v);
    return N;
}

// Count, then the records; the whole size is reserved once.
template <class R, int N>
void encodeList(const std::vector<R>& v, QByteArray& out)
{
    // The count travels as u32, so a longer vector is not encoded at all.
    if (v.size() > UINT32_MAX)
        return;
    // The size is computed in 64 bits so a large count cannot wrap. Example: 3 IntData records
    // need 4 + 3*14 = 46 bytes.
    char* p = grow(out, 4 + uint64_t(v.size()) * N, true);
    if (!p)
        return;
    putU32(p, uint32_t(v.size()));
    p += 4;
    for (const R& r : v) {
        put(p, r);
        p += N;
    }
}

// Appends the decoded records to `v`: -5 (v unchanged) when len is below
// `minLen` or cannot hold the count's records, else 1.
template <class R, int N>
int decodeList(const char* p, int len, std::vector<R>& v, int minLen)
{
    // The len < 4 test keeps the count read in bounds even when minLen is 4.
    if (len < minLen || len < 4)
        return -5;
    const uint32_t n = getU32(p);
    // The 64-bit product stops a huge count from wrapping. Example: FloatRealData with len 40
    // allows n = 2 (4 + 36), while n = 3 needs 58 and gives -5.
    if (uint64_t(len) < 4 + uint64_t(n) * N)
        return -5;
    const size_t old = v.size();
    // Resizing happens only after the length check, so `v` gains nothing on -5; earlier elements
    // are kept.
    v.resize(old + n);
    R* d = v.data() + old;
    p += 4;
    for (uint32_t i = 0; i < n; ++i, p += N)
        get(p, d[i]);
    return 1;
}

} // namespace

// ---- current values, one record -------------------------------------------------

void CByte2Rdb::floatRealData2Byte(const FloatRealData& v, QByteArray& out) { encodeOne<FloatRealData, FloatRealDataSize>(v, out); }
void CByte2Rdb::intRealData2Byte(const IntRealData& v, QByteArray& out) { encodeOne<IntRealData, IntRealDataSize>(v, out); }
void CByte2Rdb::boolRealData2Byte(const BoolRealData& v, QByteArray& out) { encodeOne<BoolRealData, BoolRealDataSize>(v, out); }
void CByte2Rdb::pointRealData2Byte(const PointRealData& v, QByteArray& out) { encodeOne<PointRealData, PointRealDataSize>(v, out); }
void CByte2Rdb::blobDataInfo2Byte(const BlobDataInfo& v, QByteArray& out) { encodeOne<BlobDataInfo, BlobDataInfoSize>(v, out); }

int CByte2Rdb::byte2FloatRealData(const char* p, int len, FloatRealData& v) { return decodeOne<FloatRealData, FloatRealDataSize>(p, len, v); }
int CByte2Rdb::byte2IntRealData(const char* p, int len, IntRealData& v) { return decodeOne<IntRealData, IntRealDataSize>(p, len, v); }
int CByte2Rdb::byte2BoolRealData(const char* p, int len, BoolRealData& v) { return decodeOne<BoolRealData, BoolRealDataSize>(p, len, v); }
int CByte2Rdb::byte2PointRealData(const char* p, int len, PointRealData& v) { return decodeOne<PointRealData, PointRealDataSize>(p, len, v); }
int CByte2Rdb::byte2BlobDataInfo(const char* p, int len, BlobDataInfo& v) { return decodeOne<BlobDataInfo, BlobDataInfoSize>(p, len, v); }

namespace {

inline void putBlob(char* p, const BlobRealData& v)
{
    putI32(p, v.id); putI32(p + 4, v.tm); putI32(p + 8, v.ms);
    putU8(p + 12, v.flag); putU8(p + 13, v.quality);
    // The payload length is written at offset 14 as u32, and the payload bytes follow from offset
    // 18.
    putU32(p + 14, uint32_t(v.datas.size()));
    // memcpy must not be given the data() of an empty vector, which may be null, even for zero
    // bytes.
    if (!v.datas.empty())
        std::memcpy(p + 18, v.datas.data(), v.datas.size());
}

} // namespace

void CByte2Rdb::blobRealData2Byte(const BlobRealData& v, QByteArray& out)
{
    // The form cannot be larger than a QByteArray; grow() refuses it then.
    if (char* p = grow(out, BlobRealDataHeadSize + uint64_t(v.datas.size()), false))
        putBlob(p, v);
}

int CByte2Rdb::byte2BlobRealData(const char* p, int len, BlobRealData& v)
{
    // The header fields are filled in before the payload length is checked, so they can be set on
    // a -5 return.
    if (len < BlobRealDataHeadSize)
        return -5;
    v.id = getI32(p);
    v.tm = getI32(p + 4);
    v.ms = getI32(p + 8);
    v.flag = getU8(p + 12);
    v.quality = getU8(p + 13);
    const uint32_t n = getU32(p + 14);
    // The payload check is done in 64 bits. Since len is an int, a passing n keeps the returned 18
    // + n within int range.
    if (uint64_t(len) < BlobRealDataHeadSize + uint64_t(n))
        return -5;
    const uint8_t* b = reinterpret_cast<const uint8_t*>(p + BlobRealDataHeadSize);
    v.datas.assign(b, b + n);
    return BlobRealDataHeadSize + int(n);
}

// ---- history samples, one record ---------------------------------------------

void CByte2Rdb::floatData2Byte(const FloatData& v, QByteArray& out) { encodeOne<FloatData, FloatDataSize>(v, out); }
void CByte2Rdb::intData2Byte(const IntData& v, QByteArray& out) { encodeOne<IntData, IntDataSize>(v, out); }
void CByte2Rdb::boolData2Byte(const BoolData& v, QByteArray& out) { encodeOne<BoolData, BoolDataSize>(v, out); }

int CByte2Rdb::byte2FloatData(const char* p, int len, FloatData& v) { return decodeOne<FloatData, FloatDataSize>(p, len, v); }
int CByte2Rdb::byte2IntData(const char* p, int len, IntData& v) { return decodeOne<IntData, IntDataSize>(p, len, v); }
int CByte2Rdb::byte2BoolData(const char* p, int len, BoolData& v) { return decodeOne<BoolData, BoolDataSize>(p, len, v); }

// ---- queries -------------------------------------------------------------------

void CByte2Rdb::hisQuery2Byte(const HisQuery& v, QByteArray& out)
{
    // The query is a fixed run of seven ints: 28 bytes.
    char* p = grow(out, HisQuerySize, false);
    if (!p)
        return;
    putI32(p, v.id);
    putI32(p + 4, v.beginTm);
    putI32(p + 8, v.beginMs);
    putI32(p + 12, v.endTm);
    putI32(p + 16, v.endMs);
    putI32(p + 20, v.mode);
    putI32(p + 24, v.interval);
}

int CByte2Rdb::byte2HisQuery(const char* p, int len, HisQuery& v)
{
    // This decoder reports -2 for a short input and 1 for success, not the number of bytes
    // consumed.
    if (len < HisQuerySize)
        return -2;
    v.id = getI32(p);
    v.beginTm = getI32(p + 4);
    v.beginMs = getI32(p + 8);
    v.endTm = getI32(p + 12);
    v.endMs = getI32(p + 16);
    v.mode = getI32(p + 20);
    v.interval = getI32(p + 24);
    return 1;
}

void CByte2Rdb::oneSecQuery2Byte(const OneSecQuery& v, QByteArray& out)
{
    // The head and the tag's string form are checked together, so the head is not appended when
    // the tag would then not fit.
    if (!fits(out, OneSecQueryHeadSize + strFormSize(v.tag)))
        return;
    char* p = grow(out, OneSecQueryHeadSize, false);
    putI32(p, v.id);
    putI32(p + 4, v.beginTm);
    putI32(p + 8, v.beginMs);
    putI32(p + 12, v.endTm);
    putI32(p + 16, v.endMs);
    // The tag goes through the common string form (and its 65535-byte cut).
    str2Byte(v.tag, out);
}

int CByte2Rdb::byte2OneSecQuery(const char* p, int len, OneSecQuery& v)
{
    // The minimum is the 20-byte head plus the 2-byte length of an empty tag, which is 22.
    if (len < OneSecQueryHeadSize + 2)
        return -2;
    v.id = getI32(p);
    v.beginTm = getI32(p + 4);
    v.beginMs = getI32(p + 8);
    v.endTm = getI32(p + 12);
    v.endMs = getI32(p + 16);
    const int r = byte2Str(p + OneSecQueryHeadSize, len - OneSecQueryHeadSize, v.tag);
    // A tag that fails to decode gives 0, with the head fields already overwritten.
    if (r <= 0)
        return 0;
    return OneSecQueryHeadSize + r;
}

// ---- lists of values and samples ------------------------------------------------

void CByte2Rdb::floatRealDatas2Byte(const std::vector<FloatRealData>& v, QByteArray& out) { encodeList<FloatRealData, FloatRealDataSize>(v, out); }
void CByte2Rdb::intRealDatas2Byte(const std::vector<IntRealData>& v, QByteArray& out) { encodeList<IntRealData, IntRealDataSize>(v, out); }
void CByte2Rdb::boolRealDatas2Byte(const std::vector<BoolRealData>& v, QByteArray& out) { encodeList<BoolRealData, BoolRealDataSize>(v, out); }
void CByte2Rdb::pointRealDatas2Byte(const std::vector<PointRealData>& v, QByteArray& out) { encodeList<PointRealData, PointRealDataSize>(v, out); }
void CByte2Rdb::blobDataInfos2Byte(const std::vector<BlobDataInfo>& v, QByteArray& out) { encodeList<BlobDataInfo, BlobDataInfoSize>(v, out); }
void CByte2Rdb::floatDatas2Byte(const std::vector<FloatData>& v, QByteArray& out) { encodeList<FloatData, FloatDataSize>(v, out); }
void CByte2Rdb::intDatas2Byte(const std::vector<IntData>& v, QByteArray& out) { encodeList<IntData, IntDataSize>(v, out); }
void CByte2Rdb::boolDatas2Byte(const std::vector<BoolData>& v, QByteArray& out) { encodeList<BoolData, BoolDataSize>(v, out); }

// The smallest accepted input differs by record: the float, int and bool
// lists want room for one record even with a count of 0, as peers expect.
int CByte2Rdb::byte2FloatRealDatas(const char* p, int len, std::vector<FloatRealData>& v) { return decodeList<FloatRealData, FloatRealDataSize>(p, len, v, 4 + FloatRealDataSize); }
int CByte2Rdb::byte2IntRealDatas(const char* p, int len, std::vector<IntRealData>& v) { return decodeList<IntRealData, IntRealDataSize>(p, len, v, 4 + IntRealDataSize); }
int CByte2Rdb::byte2BoolRealDatas(const char* p, int len, std::vector<BoolRealData>& v) { return decodeList<BoolRealData, BoolRealDataSize>(p, len, v, 4 + BoolRealDataSize); }
int CByte2Rdb::byte2FloatDatas(const char* p, int len, std::vector<FloatData>& v) { return decodeList<FloatData, FloatDataSize>(p, len, v, 4 + FloatDataSize); }
int CByte2Rdb::byte2IntDatas(const char* p, int len, std::vector<IntData>& v) { return decodeList<IntData, IntDataSize>(p, len, v, 4 + IntDataSize); }
int CByte2Rdb::byte2BoolDatas(const char* p, int len, std::vector<BoolData>& v) { return decodeList<BoolData, BoolDataSize>(p, len, v, 4 + BoolDataSize); }
// The point and blob-info lists accept a bare 4-byte count. Example: byte2FloatRealDatas on 4
// bytes with count 0 gives -5 (it needs 22), while byte2PointRealDatas gives 1.
int CByte2Rdb::byte2PointRealDatas(const char* p, int len, std::vector<PointRealData>& v) { return decodeList<PointRealData, PointRealDataSize>(p, len, v, 4); }
int CByte2Rdb::byte2BlobDataInfos(const char* p, int len, std::vector<BlobDataInfo>& v) { return decodeList<BlobDataInfo, BlobDataInfoSize>(p, len, v, 4); }

void CByte2Rdb::blobRealDatas2Byte(const std::vector<BlobRealData>& v, QByteArray& out)
{
    if (v.size() > UINT32_MAX)
        return;
    // One reservation for the whole list; nothing is written when it could
    // not fit into a QByteArray.
    uint64_t total = 4;
    // The running total is checked after each record, so the loop stops as soon as the list could
    // no longer fit and the sum cannot grow without bound.
    for (const BlobRealData& r : v) {
        total += BlobRealDataHeadSize + uint64_t(r.datas.size());
        if (total > kMaxOut)
            return;
    }
    char* p = grow(out, total, true);
    if (!p)
        return;
    putU32(p, uint32_t(v.size()));
    p += 4;
    for (const BlobRealData& r : v) {
        putBlob(p, r);
        // The step matches what putBlob wrote: the 18-byte header plus the payload.
        p += BlobRealDataHeadSize + r.datas.size();
    }
}

int CByte2Rdb::byte2BlobRealDatas(const char* p, int len, std::vector<BlobRealData>& v)
{
    if (len < 4)
        return -5;
    const uint32_t n = getU32(p);
    // Every record needs at least its header: this bounds what is allocated.
    if (uint64_t(len) < 4 + uint64_t(n) * BlobRealDataHeadSize)
        return -5;
    const size_t old = v.size();
    v.resize(old + n);
    // The lambda decodes record i into the slot appended for it, v[old + i]. A false result gives
    // -3, and the appended records stay in `v`.
    if (!decodeEach(p + 4, len - 4, n,
                    [&](const char* q, int left, uint32_t i) { return byte2BlobRealData(q, left, v[old + i]); }))
        return -3;
    return 1;
}

// ---- events ----------------------------------------------------------------------

void CByte2Rdb::eventInfo2Byte(const EventInfo& v, QByteArray& out)
{
    // The whole record is checked before the fixed part is written, so it is appended whole or not
    // at all.
    if (!fits(out, EventInfoFixedSize + strFormSize(v.text1) + strFormSize(v.text2)))
        return;
    putFixed(grow(out, EventInfoFixedSize, false), v);
    str2Byte(v.text1, out);
    str2Byte(v.text2, out);
}

void CByte2Rdb::eventState2Byte(const EventState& v, QByteArray& out)
{
    encodeOne<EventState, EventStateSize>(v, out);
}

int CByte2Rdb::byte2EventInfo(const char* p, int len, EventInfo& v)
{
    // 59 is the 55 fixed bytes plus two 2-byte lengths of empty texts. Shorter input gives 0.
    if (len < EventInfoMinSize)
        return 0;
    getFixed(p, v);
    int pos = EventInfoFixedSize;
    const int r1 = byte2Str(p + pos, len - pos, v.text1);
    // Each text is read from where the previous part ended; on failure the fields read so far
    // remain set and 0 is returned.
    if (r1 <= 0)
        return 0;
    pos += r1;
    const int r2 = byte2Str(p + pos, len - pos, v.text2);
    if (r2 <= 0)
        return 0;
    return pos + r2;
}

int CByte2Rdb::byte2EventState(const char* p, int len, EventState& v)
{
    if (len < EventStateSize)
        return 0;
    get(p, v);
    return EventStateSize;
}

void CByte2Rdb::eventInfos2Byte(const std::vector<EventInfo>& v, QByteArray& out)
{
    if (v.size() > UINT32_MAX)
        return;
    uint64_t exact = 4;
    for (const EventInfo& e : v) {
        // Each event adds its fixed part and both string forms. The sum is checked per record so
        // it stops at the first overflow of kMaxOut.
        exact += EventInfoFixedSize + strFormSize(e.text1) + strFormSize(e.text2);
        if (exact > kMaxOut)
            return;
    }
    // The exact total must fit the remaining room, otherwise nothing (not even the count) is
    // appended.
    if (!fits(out, exact))
        return;
    const uint64_t old = uint64_t(out.size());
    // Room for 1024 bytes per record, as far as the array can take it.
    const uint64_t estimate = 4 + 1024 * uint64_t(v.size());
    // Reserves the larger of the estimate and the exact size when the estimate fits the room, else
    // the exact size. Example: 10 events into an empty array reserve 10244 bytes, even if their
    // exact size is 700.
    out.reserve(int(old + (estimate <= kMaxOut - old ? std::max(estimate, exact) : exact)));
    char c[4];
    putU32(c, uint32_t(v.size()));
    out.append(c, 4);
    // Each record goes through eventInfo2Byte, which checks fits once more before writing.
    for (const EventInfo& e : v)
        eventInfo2Byte(e, out);
}

void CByte2Rdb::eventStates2Byte(const std::vector<EventState>& v, QByteArray& out)
{
    encodeList<EventState, EventStateSize>(v, out);
}

int CByte2Rdb::byte2EventInfos(const char* p, int len, std::vector<EventInfo>& v)
{
    if (len < 4)
        return -2;
    const uint32_t n = getU32(p);
    v.clear();
    // len is at least 4 here, so len - 4 cannot wrap. Each record needs at least 59 bytes, which
    // bounds the resize below.
    if (uint64_t(len) - 4 < uint64_t(n) * EventInfoMinSize)
        return -3;
    // Fresh records: no text of an element held before survives.
    v.resize(n);
    if (!decodeEach(p + 4, len - 4, n,
                    [&](const char* q, int left, uint32_t i) { return byte2EventInfo(q, left, v[i]); })) {
        v.clear();
        return -3;
    }
    return 1;
}

int CByte2Rdb::byte2EventStates(const char* p, int len, std::vector<EventState>& v)
{
    if (len < 4)
        return -2;
    const uint32_t n = getU32(p);
    v.clear();
    // `v` was cleared before this test, so -3 leaves it empty. Example: len 38 holds a count of 2
    // (34 = 2 * 17), but not 3.
    if (uint64_t(len) - 4 < uint64_t(n) * EventStateSize)
        return -3;
    v.resize(n);
    p += 4;
    // Fixed 17-byte steps; the check above guarantees every record is in bounds.
    for (uint32_t i = 0; i < n; ++i, p += EventStateSize)
        get(p, v[i]);
    return 1;
}

} // namespace qndb
