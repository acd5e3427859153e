// Byte forms of point identities (PointInfo) and point definitions
// (FloatPoint, IntPoint, BoolPoint, BlobPoint), one record and lists.
//
// Each form is described once, as the walk over its fields in order; the
// same walk sizes, writes and reads the form, so encoder and decoder cannot
// drift apart.
#include "byte2Rdb.h"
#include "byte2Seq.h"

#include <algorithm>
#include <cstring>
#include <new>

#if defined(__BYTE_ORDER__) && (__BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__)
#error "the byte codecs assume a little-endian host"
#endif

namespace qndb {

namespace {

const uint64_t kMaxOut = CByte2Val::MaxArrayBytes;

// Bytes of a string that travel: at most 65535 (the 16-bit length).
inline size_t strBytes(const std::string& s)
{
    return std::min(s.size(), size_t(CByte2Val::MaxStrBytes));
}

inline bool fits(const QByteArray& out, uint64_t n)
{
    const uint64_t old = uint64_t(out.size());
    return old <= kMaxOut && n <= kMaxOut - old;
}

// Adds up the size of a form.
struct Sizer {
    uint64_t n = 0;
    void i32(int32_t) { n += 4; }
    void f32(float) { n += 4; }
    void u8(uint8_t) { n += 1; }
    void str(const std::string& s) { n += 2 + strBytes(s); }
};

// Writes a form into room already made for it.
struct Writer {
    char* p;
    void i32(int32_t v) { std::memcpy(p, &v, 4); p += 4; }
    void f32(float v) { std::memcpy(p, &v, 4); p += 4; }
    void u8(uint8_t v) { *p++ = char(v); }
    void str(const std::string& s)
    {
        const uint16_t n = uint16_t(strBytes(s));
        std::memcpy(p, &n, 2);
        if (n)
            std::memcpy(p + 2, s.data(), n);
        p += 2 + n;
    }
};

// Reads a form while its fields fit into the bytes left; at the first field
// that does not, `ok` turns false and nothing more is read.
struct Reader {
    const char* p;
    int left;
    bool ok;
    Reader(const char* b, int len) : p(b), left(len), ok(true) {}
    bool take(int n)
    {
        if (!ok || left < n) {
            ok = false;
            return false;
        }
        return true;
    }
    void i32(int32_t& v) { if (take(4)) { std::memcpy(&v, p, 4); p += 4; left -= 4; } }
    void f32(float& v) { if (take(4)) { std::memcpy(&v, p, 4); p += 4; left -= 4; } }
    void u8(uint8_t& v) { if (take(1)) { v = uint8_t(*p); p += 1; left -= 1; } }
    // Appended to what the string held.
    void str(std::string& s)
    {
        if (!take(2))
            return;
        uint16_t n;
        std::memcpy(&n, p, 2);
        if (left - 2 < int(n)) {
            ok = false;
            return;
        }
        s.append(p + 2, n);
        p += 2 + n;
        left -= 2 + n;
    }
};

// ---- the forms -----------------------------------------------------------------
// R is the record, const when sizing or writing. `minSize` is the form with
// every string empty, `hint` the room a list encoder reserves per record.

struct PointInfoForm {
    enum { minSize = CByte2Rdb::PointInfoMinSize, hint = 1024 };
    // `type` does not travel.
    template <class W, class R> static void walk(W& w, R& r)
    {
        w.i32(r.id); w.str(r.tag); w.i32(r.param1); w.str(r.text1); w.i32(r.param2);
    }
};

struct FloatPointForm {
    enum { minSize = CByte2Rdb::FloatPointMinSize, hint = 2048 };
    template <class W, class R> static void walk(W& w, R& r)
    {
        w.i32(r.id); w.str(r.tag); w.i32(r.param1); w.str(r.text1); w.str(r.text2); w.str(r.text3);
        w.i32(r.param2); w.i32(r.param3); w.i32(r.param4); w.str(r.text4);
        w.u8(r.flag1); w.f32(r.deviation); w.u8(r.flag2); w.i32(r.param5); w.i32(r.param6);
        w.f32(r.val0); w.i32(r.param7);
        w.f32(r.val1); w.f32(r.val2); w.f32(r.val3); w.f32(r.val4);
        w.f32(r.val5); w.f32(r.val6); w.f32(r.val7); w.f32(r.val8);
    }
};

struct IntPointForm {
    enum { minSize = CByte2Rdb::IntPointMinSize, hint = 2048 };
    // `flag3` travels between `param3` and `param4`.
    template <class W, class R> static void walk(W& w, R& r)
    {
        w.i32(r.id); w.str(r.tag); w.i32(r.param1); w.str(r.text1); w.str(r.text2); w.str(r.text3);
        w.i32(r.param2); w.i32(r.param3); w.u8(r.flag3); w.i32(r.param4); w.str(r.text4);
        w.u8(r.flag1); w.u8(r.flag2); w.i32(r.param5); w.i32(r.param6);
        w.i32(r.val0); w.i32(r.param7);
        w.i32(r.val1); w.i32(r.val2); w.i32(r.val3); w.i32(r.val4);
        w.i32(r.val5); w.i32(r.val6); w.i32(r.val7); w.i32(r.val8);
    }
};

struct BoolPointForm {
    enum { minSize = CByte2Rdb::BoolPointMinSize, hint = 2048 };
    template <class W, class R> static void walk(W& w, R& r)
    {
        w.i32(r.id); w.str(r.tag); w.i32(r.param1); w.str(r.text1); w.str(r.text2);
        w.i32(r.param2); w.i32(r.param3); w.i32(r.param4); w.str(r.text4);
        w.u8(r.flag1); w.u8(r.flag2); w.i32(r.param5); w.i32(r.param6); w.u8(r.val0);
    }
};

struct BlobPointForm {
    enum { minSize = CByte2Rdb::BlobPointMinSize, hint = 2048 };
    template <class W, class R> static void walk(W& w, R& r)
    {
        w.i32(r.id); w.str(r.tag); w.i32(r.param1); w.str(r.text1); w.str(r.text2); w.str(r.text3);
        w.i32(r.param2); w.i32(r.param3); w.i32(r.param4); w.str(r.text4);
        w.u8(r.flag1); w.u8(r.flag2); w.i32(r.param5); w.i32(r.param6);
    }
};

// ---- generic codecs ---------------------------------------------------------------

template <class F, class R>
uint64_t formSize(const R& v)
{
    Sizer s;
    F::walk(s, v);
    return s.n;
}

// Nothing is written when the form cannot fit into the array.
template <class F, class R>
void encodeOne(const R& v, QByteArray& out)
{
    const uint64_t n = formSize<F>(v);
    if (!fits(out, n))
        return;
    Writer w{CByte2Val::appendSpace(out, n)};
    F::walk(w, v);
}

template <class F, class R>
int decodeOne(const char* p, int len, R& v)
{
    if (len < int(F::minSize))
        return 0;
    Reader r(p, len);
    F::walk(r, v);
    return r.ok ? len - r.left : 0;
}

template <class F, class R>
void encodeList(const std::vector<R>& v, QByteArray& out)
{
    if (v.size() > UINT32_MAX)
        return;
    uint64_t exact = 4;
    for (const R& r : v) {
        exact += formSize<F>(r);
        if (exact > kMaxOut)
            return;
    }
    if (!fits(out, exact))
        return;
    // The estimated room (computed in 64 bits, capped at what the array can
    // hold), never less than the exact size. When the estimate cannot be had,
    // the exact size is enough.
    const uint64_t old = uint64_t(out.size());
    const uint64_t estimate = std::min(uint64_t(F::hint) * uint64_t(v.size()), kMaxOut - old);
    if (uint64_t(out.capacity()) < old + std::max(estimate, exact)) {
        try {
            out.reserve(int(old + std::max(estimate, exact)));
        } catch (const std::bad_alloc&) {
            out.reserve(int(old + exact));
        }
    }
    char* p = CByte2Val::appendSpace(out, exact);
    const uint32_t n = uint32_t(v.size());
    std::memcpy(p, &n, 4);
    Writer w{p + 4};
    for (const R& r : v)
        F::walk(w, r);
}

// Appends fresh records; on any failure the whole vector is emptied.
template <class F, class R>
int decodeList(const char* p, int len, std::vector<R>& v)
{
    if (len < 4)
        return -2;
    uint32_t n;
    std::memcpy(&n, p, 4);
    if (n == 0)
        return 1;
    // Every record needs its fewest bytes: this bounds what is created.
    if (uint64_t(len) - 4 < uint64_t(n) * uint64_t(F::minSize)) {
        v.clear();
        return -3;
    }
    const size_t old = v.size();
    v.resize(old + n);
    if (!decodeEach(p + 4, len - 4, n,
                    [&](const char* q, int left, uint32_t i) { return decodeOne<F>(q, left, v[old + i]); })) {
        v.clear();
        return -3;
    }
    return 1;
}

} // namespace

// ---- one record -------------------------------------------------------------------

void CByte2Rdb::pointInfo2Byte(const PointInfo& v, QByteArray& out) { encodeOne<PointInfoForm>(v, out); }
void CByte2Rdb::floatPoint2Byte(const FloatPoint& v, QByteArray& out) { encodeOne<FloatPointForm>(v, out); }
void CByte2Rdb::intPoint2Byte(const IntPoint& v, QByteArray& out) { encodeOne<IntPointForm>(v, out); }
void CByte2Rdb::boolPoint2Byte(const BoolPoint& v, QByteArray& out) { encodeOne<BoolPointForm>(v, out); }
void CByte2Rdb::blobPoint2Byte(const BlobPoint& v, QByteArray& out) { encodeOne<BlobPointForm>(v, out); }

int CByte2Rdb::byte2PointInfo(const char* p, int len, PointInfo& v) { return decodeOne<PointInfoForm>(p, len, v); }
int CByte2Rdb::byte2FloatPoint(const char* p, int len, FloatPoint& v) { return decodeOne<FloatPointForm>(p, len, v); }
int CByte2Rdb::byte2IntPoint(const char* p, int len, IntPoint& v) { return decodeOne<IntPointForm>(p, len, v); }
int CByte2Rdb::byte2BoolPoint(const char* p, int len, BoolPoint& v) { return decodeOne<BoolPointForm>(p, len, v); }
int CByte2Rdb::byte2BlobPoint(const char* p, int len, BlobPoint& v) { return decodeOne<BlobPointForm>(p, len, v); }

// ---- lists ------------------------------------------------------------------------

void CByte2Rdb::pointInfos2Byte(const std::vector<PointInfo>& v, QByteArray& out) { encodeList<PointInfoForm>(v, out); }
void CByte2Rdb::floatPoints2Byte(const std::vector<FloatPoint>& v, QByteArray& out) { encodeList<FloatPointForm>(v, out); }
void CByte2Rdb::intPoints2Byte(const std::vector<IntPoint>& v, QByteArray& out) { encodeList<IntPointForm>(v, out); }
void CByte2Rdb::boolPoints2Byte(const std::vector<BoolPoint>& v, QByteArray& out) { encodeList<BoolPointForm>(v, out); }
void CByte2Rdb::blobPoints2Byte(const std::vector<BlobPoint>& v, QByteArray& out) { encodeList<BlobPointForm>(v, out); }

int CByte2Rdb::byte2PointInfos(const char* p, int len, std::vector<PointInfo>& v) { return decodeList<PointInfoForm>(p, len, v); }
int CByte2Rdb::byte2FloatPoints(const char* p, int len, std::vector<FloatPoint>& v) { return decodeList<FloatPointForm>(p, len, v); }
int CByte2Rdb::byte2IntPoints(const char* p, int len, std::vector<IntPoint>& v) { return decodeList<IntPointForm>(p, len, v); }
int CByte2Rdb::byte2BoolPoints(const char* p, int len, std::vector<BoolPoint>& v) { return decodeList<BoolPointForm>(p, len, v); }
int CByte2Rdb::byte2BlobPoints(const char* p, int len, std::vector<BlobPoint>& v) { return decodeList<BlobPointForm>(p, len, v); }

} // namespace qndb
