// Variants, properties and objects in their byte form (strings take their
// own length) and their blob form (strings in fixed 258-byte fields), and
// the read-only list of stored blobs.
#include "byte2Rdb.h"

#include "localDay.h"

#include <QDateTime>
#include <QString>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <ctime>

#if defined(__BYTE_ORDER__) && (__BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__)
#error "the byte codecs assume a little-endian host"
#endif

namespace qndb {

namespace {

using R = CByte2Rdb;

const uint64_t kMaxOut = CByte2Val::MaxArrayBytes;

// Value kinds of a Variant that carry a value.
enum Kind { KindInt = 0, KindFloat = 5, KindDouble = 6, KindStr = 10, KindTime = 11, KindServerInt = 101 };

inline size_t strBytes(const std::string& s)
{
    return std::min(s.size(), size_t(CByte2Val::MaxStrBytes));
}

inline bool fits(const QByteArray& out, uint64_t n)
{
    const uint64_t old = uint64_t(out.size());
    return old <= kMaxOut && n <= kMaxOut - old;
}

inline size_t propCount(const ObjectData& v)
{
    return std::min(v.props.size(), size_t(R::MaxProps));
}

inline int32_t getI32(const char* p) { int32_t v; std::memcpy(&v, p, 4); return v; }
inline uint32_t getU32(const char* p) { uint32_t v; std::memcpy(&v, p, 4); return v; }
inline uint16_t getU16(const char* p) { uint16_t v; std::memcpy(&v, p, 2); return v; }

// ---- sizes -------------------------------------------------------------------------

inline uint64_t strSize(const std::string& s) { return 2 + strBytes(s); }
// A blob field: 258 bytes, or the whole string form when it is longer.
inline uint64_t fieldSize(const std::string& s) { return std::max<uint64_t>(R::BlobStrField, strSize(s)); }

uint64_t variantSize(const Variant& v, bool blob)
{
    switch (v.type) {
    case KindInt:
    case KindTime:
    case KindFloat: return 5;
    case KindDouble: return 9;
    case KindStr: return 1 + (blob ? fieldSize(v.strVal) : strSize(v.strVal));
    default: return 1;
    }
}

uint64_t propertySize(const PropertyData& v, bool blob)
{
    return 8 + (blob ? fieldSize(v.format) + fieldSize(v.valText) : strSize(v.format) + strSize(v.valText)) +
           variantSize(v.val, blob);
}

uint64_t objectSize(const ObjectData& v, bool blob)
{
    uint64_t n = 1 + 16 + 2;
    n += blob ? fieldSize(v.text1) + fieldSize(v.text2) + fieldSize(v.text3)
              : strSize(v.text1) + strSize(v.text2) + strSize(v.text3);
    const size_t count = propCount(v);
    for (size_t i = 0; i < count && n <= kMaxOut; ++i)
        n += propertySize(v.props[i], blob);
    return n;
}

// ---- writing into room already made ------------------------------------------------

struct Writer {
    char* p;
    void i32(int32_t v) { std::memcpy(p, &v, 4); p += 4; }
    void u16(uint16_t v) { std::memcpy(p, &v, 2); p += 2; }
    void u8(uint8_t v) { *p++ = char(v); }
    void str(const std::string& s)
    {
        const uint16_t n = uint16_t(strBytes(s));
        u16(n);
        if (n)
            std::memcpy(p, s.data(), n);
        p += n;
    }
    // The string form, then zero bytes up to 258 in all.
    void field(const std::string& s)
    {
        char* start = p;
        str(s);
        const ptrdiff_t used = p - start;
        if (used < R::BlobStrField) {
            std::memset(p, 0, size_t(R::BlobStrField - used));
            p = start + R::BlobStrField;
        }
    }
    void variant(const Variant& v, bool blob)
    {
        u8(v.type);
        switch (v.type) {
        case KindInt:
        case KindTime: i32(v.intVal); break;
        case KindFloat: std::memcpy(p, &v.floatVal, 4); p += 4; break;
        case KindDouble: std::memcpy(p, &v.doubleVal, 8); p += 8; break;
        case KindStr: if (blob) field(v.strVal); else str(v.strVal); break;
        default: break;
        }
    }
    void property(const PropertyData& v, bool blob)
    {
        i32(v.id);
        i32(v.param1);
        if (blob) {
            field(v.format);
            field(v.valText);
        } else {
            str(v.format);
            str(v.valText);
        }
        variant(v.val, blob);
    }
    void object(const ObjectData& v, bool blob)
    {
        u8(0);
        i32(v.id);
        i32(v.param1);
        i32(v.param2);
        i32(v.param3);
        if (blob) {
            field(v.text1);
            field(v.text2);
            field(v.text3);
        } else {
            str(v.text1);
            str(v.text2);
            str(v.text3);
        }
        const size_t count = propCount(v);
        u16(uint16_t(count));
        for (size_t i = 0; i < count; ++i)
            property(v.props[i], blob);
    }
};

// Makes room for the whole form, or writes nothing when the array cannot
// take it.
inline char* room(QByteArray& out, uint64_t n)
{
    return fits(out, n) ? CByte2Val::appendSpace(out, n) : nullptr;
}

// ---- reading -----------------------------------------------------------------------

// A blob string field at p with `left` bytes from there: appended to s when
// its length fits into the bytes and is at most 256.
bool readField(const char* p, int left, std::string& s)
{
    if (left < 2)
        return false;
    const int n = getU16(p);
    if (left - 2 < n || n > R::BlobStrMax)
        return false;
    s.append(p + 2, size_t(n));
    return true;
}

int readVariant(const char* p, int len, Variant& v, bool blob)
{
    if (len < 1)
        return -2;
    v.type = uint8_t(p[0]);
    switch (v.type) {
    case KindInt:
    case KindTime:
        if (len < 5)
            return -1;
        v.intVal = getI32(p + 1);
        return 5;
    case KindFloat:
        if (len < 5)
            return -1;
        std::memcpy(&v.floatVal, p + 1, 4);
        return 5;
    case KindDouble:
        if (len < 9)
            return -1;
        std::memcpy(&v.doubleVal, p + 1, 8);
        return 9;
    case KindStr:
        if (blob) {
            if (len < 1 + R::BlobStrField || !readField(p + 1, len - 1, v.strVal))
                return -1;
            return 1 + R::BlobStrField;
        } else {
            if (len < 3)
                return -1;
            const int n = getU16(p + 1);
            if (len - 3 < n)
                return -1;
            v.strVal.append(p + 3, size_t(n));
            return 3 + n;
        }
    default:
        return 1;
    }
}

int readProperty(const char* p, int len, PropertyData& v)
{
    if (len < R::PropertyMinSize)
        return -2;
    v.id = getI32(p);
    v.param1 = getI32(p + 4);
    // Each length check also keeps room for the next length and the kind.
    const int l1 = getU16(p + 8);
    if (len < l1 + R::PropertyMinSize)
        return -3;
    v.format.append(p + 10, size_t(l1));
    const int l2 = getU16(p + 10 + l1);
    if (len < l1 + l2 + R::PropertyMinSize)
        return -3;
    v.valText.append(p + 12 + l1, size_t(l2));
    const int at = 12 + l1 + l2;
    const int r = readVariant(p + at, len - at, v.val, false);
    if (r < 1)
        return -4;
    return at + r;
}

int readObject(const char* p, int len, ObjectData& v)
{
    if (len < R::ObjectMinSize)
        return -2;
    // Byte 0 is not looked at.
    v.id = getI32(p + 1);
    v.param1 = getI32(p + 5);
    v.param2 = getI32(p + 9);
    v.param3 = getI32(p + 13);
    int at = 17;
    int texts = 0;
    for (std::string* s : {&v.text1, &v.text2, &v.text3}) {
        const int n = getU16(p + at);
        texts += n;
        // Room for this text, the lengths after it and the count.
        if (len < R::ObjectMinSize + texts)
            return -3;
        s->append(p + at + 2, size_t(n));
        at += 2 + n;
    }
    const int count = getU16(p + at);
    at += 2;
    if (count == 0)
        return at;
    // Reserve only for a count the bytes can hold.
    if (int64_t(count) * R::PropertyMinSize <= int64_t(len - at))
        v.props.reserve(v.props.size() + size_t(count));
    for (int i = 0; i < count; ++i) {
        // Decoded in place; a property that fails is taken off again.
        v.props.emplace_back();
        const int r = readProperty(p + at, len - at, v.props.back());
        if (r < 1) {
            v.props.pop_back();
            return -4;
        }
        at += r;
    }
    return at;
}

int readPropertyBlob(const char* p, int len, PropertyData& v)
{
    enum { Format = 8, ValText = Format + R::BlobStrField, Val = ValText + R::BlobStrField };
    if (len < R::PropertyBlobMinSize)
        return -2;
    v.id = getI32(p);
    v.param1 = getI32(p + 4);
    if (!readField(p + Format, len - Format, v.format))
        return -3;
    if (!readField(p + ValText, len - ValText, v.valText))
        return -3;
    const int r = readVariant(p + Val, len - Val, v.val, true);
    if (r < 1)
        return -4;
    return Val + r;
}

// ---- values as text ----------------------------------------------------------------

// "%d" and "%f" as printf writes them in the C locale; std::to_chars does
// not look at the process locale.
std::string intText(int32_t v)
{
    char buf[16];
    const std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, size_t(r.ptr - buf));
}

std::string fixedText(double v)
{
    // Up to 309 digits before the point, a sign, the point and six decimals.
    char buf[400];
    const std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 6);
    if (r.ec != std::errc())
        return std::string();
    return std::string(buf, size_t(r.ptr - buf));
}

// Seconds since 1970 as local date and time, in the given QDateTime pattern
// ("yyyy-MM-dd hh:mm:ss" when the format is empty; otherwise its bytes up to
// the first zero byte, one character per byte); the text in UTF-8.
std::string timeText(uint32_t secs, const std::string& format)
{
    const time_t t = time_t(secs);
    struct tm lt;
    if (!localday::fields(t, lt))
        return std::string();
    QString pattern;
    if (format.empty()) {
        pattern = QStringLiteral("yyyy-MM-dd hh:mm:ss");
    } else {
        const void* z = std::memchr(format.data(), 0, format.size());
        const size_t n = z ? size_t(static_cast<const char*>(z) - format.data()) : format.size();
        pattern = QString::fromLatin1(format.data(), int(n));
    }
    // The fields are already local and are formatted as they stand. Only
    // the zone letter 't' needs a QDateTime that knows it is local time
    // (costly): it is made from the instant itself, since a wall clock of the
    // hour repeated when summer time ends names two instants of different
    // zones. A leap second (60) has no QTime: it shows as the second before it.
    const QDate date(lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday);
    const QTime time(lt.tm_hour, lt.tm_min, std::min(lt.tm_sec, 59));
    const QDateTime dt = pattern.contains(QLatin1Char('t'))
                             ? QDateTime::fromSecsSinceEpoch(qint64(secs), Qt::LocalTime)
                             : QDateTime(date, time, Qt::UTC);
    const QByteArray u = dt.toString(pattern).toUtf8();
    return std::string(u.constData(), size_t(u.size()));
}

std::string valueText(const PropertyData& d)
{
    const Variant& v = d.val;
    switch (v.type) {
    case KindTime: return timeText(uint32_t(v.intVal), d.format);
    case KindDouble: return fixedText(v.doubleVal);
    case KindFloat: return fixedText(double(v.floatVal));
    case KindInt:
    case KindServerInt: return intText(v.intVal);
    case KindStr: return v.strVal;
    default: return std::string();
    }
}

} // namespace

// ---- byte form ------------------------------------------------------------------------

void CByte2Rdb::variant2Byte(const Variant& v, QByteArray& out)
{
    if (char* p = room(out, variantSize(v, false)))
        Writer{p}.variant(v, false);
}

void CByte2Rdb::property2Byte(const PropertyData& v, QByteArray& out)
{
    if (char* p = room(out, propertySize(v, false)))
        Writer{p}.property(v, false);
}

void CByte2Rdb::object2Byte(const ObjectData& v, QByteArray& out)
{
    if (char* p = room(out, objectSize(v, false)))
        Writer{p}.object(v, false);
}

int CByte2Rdb::byte2Variant(const char* p, int len, Variant& v)
{
    return readVariant(p, len, v, false);
}

int CByte2Rdb::byte2Property(const char* p, int len, PropertyData& v)
{
    return readProperty(p, len, v);
}

int CByte2Rdb::byte2Object(const char* p, int len, ObjectData& v)
{
    return readObject(p, len, v);
}

// ---- blob form -------------------------------------------------------------------------

void CByte2Rdb::str2Blob(const std::string& s, QByteArray& out)
{
    if (char* p = room(out, fieldSize(s)))
        Writer{p}.field(s);
}

void CByte2Rdb::variant2Blob(const Variant& v, QByteArray& out)
{
    if (char* p = room(out, variantSize(v, true)))
        Writer{p}.variant(v, true);
}

void CByte2Rdb::property2Blob(const PropertyData& v, QByteArray& out)
{
    if (char* p = room(out, propertySize(v, true)))
        Writer{p}.property(v, true);
}

void CByte2Rdb::object2Blob(const ObjectData& v, QByteArray& out)
{
    if (char* p = room(out, objectSize(v, true)))
        Writer{p}.object(v, true);
}

int CByte2Rdb::blob2Variant(const char* p, int len, Variant& v)
{
    return readVariant(p, len, v, true);
}

int CByte2Rdb::blob2Property(const char* p, int len, PropertyData& v)
{
    return readPropertyBlob(p, len, v);
}

int CByte2Rdb::blob2Object(const char* p, int len, ObjectData& v)
{
    enum { Text1 = 17, Text2 = Text1 + BlobStrField, Text3 = Text2 + BlobStrField, Count = Text3 + BlobStrField };
    static_assert(Count + 2 == ObjectBlobHeadSize, "object blob head");
    if (len < ObjectBlobHeadSize)
        return -2;
    v.id = getI32(p + 1);
    v.param1 = getI32(p + 5);
    v.param2 = getI32(p + 9);
    v.param3 = getI32(p + 13);
    if (!readField(p + Text1, len - Text1, v.text1) || !readField(p + Text2, len - Text2, v.text2) ||
        !readField(p + Text3, len - Text3, v.text3))
        return -2;
    const int count = getU16(p + Count);
    int at = ObjectBlobHeadSize;
    if (count == 0)
        return at;
    if (int64_t(count) * PropertyBlobMinSize <= int64_t(len - at))
        v.props.reserve(v.props.size() + size_t(count));
    for (int i = 0; i < count; ++i) {
        v.props.emplace_back();
        PropertyData& d = v.props.back();
        const int r = readPropertyBlob(p + at, len - at, d);
        if (r < 1) {
            v.props.pop_back();
            return -4;
        }
        d.valText = valueText(d);
        at += r;
    }
    return at;
}

// ---- list of stored blobs --------------------------------------------------------------

int CByte2Rdb::blob2List(const char* p, int len, std::vector<BlobData>& v)
{
    if (len < BlobListMinSize)
        return -1;
    const int32_t count = getI32(p);
    if (count < 1) {
        v.clear();
        return 4;
    }
    // Every record needs its 14 header bytes: this bounds what is created.
    if (int64_t(len) - 4 < int64_t(count) * BlobDataHeadSize)
        return -1;
    v.resize(size_t(count));
    int at = 4;
    for (int32_t i = 0; i < count; ++i) {
        const int left = len - at;
        if (left < BlobDataHeadSize)
            return -1;
        BlobData& b = v[size_t(i)];
        const char* q = p + at;
        b.tm = int32_t(getU32(q));
        b.ms = int32_t(getU32(q + 4));
        b.flag = uint8_t(q[8]);
        b.quality = uint8_t(q[9]);
        const uint32_t n = getU32(q + 10);
        if (n > uint32_t(left - BlobDataHeadSize))
            return -1;
        const uint8_t* d = reinterpret_cast<const uint8_t*>(q + BlobDataHeadSize);
        b.datas.assign(d, d + n);
        at += BlobDataHeadSize + int(n);
    }
    return at;
}

} // namespace qndb
