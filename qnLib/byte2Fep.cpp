/*
 * Encodes six record types into a growing QByteArray and decodes them back, one record at a time
 * or as a counted list. Each encoder first takes the UTF-8 form of every text, adds up the fixed
 * bytes and the prefixed text sizes, makes that room once with grow, and fills it through Writer
 * in wire order. Each decoder walks the bytes with Reader, checks each run of fixed fields
 * together with the length of the text after it before reading, and returns the bytes it used. The
 * list functions put a u32 count in front, and decodeList moves forward by each record's returned
 * size.
 */
#include "byte2Fep.h"

#include <cstring>
#include <new>

namespace qndb {

namespace {

// UTF-8 image of one text, cut to what the u16 length can carry (at a
// character boundary), ready to be written through a pointer.
struct Utf8
{
    // n is computed from bytes, so bytes must stay declared before n; the members are initialised
    // in declaration order, not in the order of this list.
    explicit Utf8(const QString& s) : bytes(s.toUtf8()), n(CByte2Val::utf8Cut(bytes, CByte2Val::MaxStrBytes)) {}
    // The encoded size of the text: a 2-byte length plus the n bytes that were kept, so an empty
    // text takes 2.
    int size() const { return 2 + n; }
    QByteArray bytes;
    int n;
};

// Writes fields one after the other from p.
class Writer
{
public:
    explicit Writer(char* p) : m_p(p) {}
    void i32(int v) { CByte2Val::int2Byte(v, m_p); m_p += 4; }
    void u8(unsigned char v) { *m_p++ = static_cast<char>(v); }
    void f32(float v) { CByte2Val::float2Byte(v, m_p); m_p += 4; }
    void str(const Utf8& t)
    {
        // The length written is the cut length n, not bytes.size(), so the prefix always matches
        // the bytes copied after it.
        CByte2Val::short2Byte(static_cast<unsigned int>(t.n), m_p);
        if (t.n)
            std::memcpy(m_p + 2, t.bytes.constData(), static_cast<size_t>(t.n));
        m_p += 2 + t.n;
    }

private:
    char* m_p;
};

// Grows out by n bytes (amortised) and returns where they start; an array
// that cannot grow that far fails as QByteArray itself does.
inline char* grow(QByteArray& out, int n)
{
    char* p = CByte2Val::appendSpace(out, static_cast<unsigned long long>(n));
    if (!p)
        throw std::bad_alloc();
    return p;
}

// Reads fields from the bytes that remain.  group() checks that a run of
// fixed-width fields and the length of the text after it are present before
// any of them is read; text() reads one text or fails.
class Reader
{
public:
    // A negative len is treated as no bytes at all, so the first group check fails and the decoder
    // returns 0.
    Reader(const char* p, int len) : m_p(p), m_left(len < 0 ? 0 : len), m_used(0) {}
    // The +2 is the u16 length of the text that follows the run. For example, group(24) in
    // byte2NodeHead needs 26 bytes: param1, four flags and param2..param5 make 24.
    bool group(int fixedBytes) const { return m_left >= fixedBytes + 2; }
    int i32() { const int v = CByte2Val::byte2Int(m_p); skip(4); return v; }
    unsigned char u8() { const unsigned char v = static_cast<unsigned char>(*m_p); skip(1); return v; }
    float f32() { const float v = CByte2Val::byte2Float(m_p); skip(4); return v; }
    bool text(QString& s)
    {
        const int r = CByte2Val::byte2Str(m_p, m_left, s);
        if (r <= 0)
            return false;
        skip(r);
        return true;
    }
    // The total consumed since construction; each decoder returns it, so decodeList can step to
    // the next record.
    int used() const { return m_used; }

private:
    void skip(int n) { m_p += n; m_left -= n; m_used += n; }
    const char* m_p;
    int m_left;
    int m_used;
};

// Decodes a u32 count and that many records.  A count the bytes cannot hold
// (each record needs at least minBytes) is refused before anything is
// allocated, leaving v unchanged.  Otherwise n default records are appended
// and decoded in turn; a record that fails ends with false, the added records
// staying in v.
template <typename R, int (*Decode)(const char*, int, R&)>
bool decodeList(const char* p, int len, std::vector<R>& v, int minBytes)
{
    if (len < 4)
        return false;
    // The count is widened to 64 bits, and minBytes is a small constant, so the product below
    // cannot overflow. len - 4 cannot be negative because of the check above.
    const quint64 n = CByte2Val::byte2UInt(p);
    // For example, with len 100 and NodeHeadMinBytes 40, a count of 3 needs 120 > 96 and is
    // refused, while a count of 2 needs 80 and is decoded.
    if (n * static_cast<quint64>(minBytes) > static_cast<quint64>(len - 4))
        return false;
    const size_t first = v.size();
    v.resize(first + static_cast<size_t>(n));
    int off = 4;
    for (size_t i = 0; i < n; ++i) {
        // Each record is decoded into the default-constructed element at its slot. Members the
        // byte form does not carry keep their defaults.
        const int r = Decode(p + off, len - off, v[first + i]);
        if (r <= 0)
            return false;
        off += r;
    }
    return true;
}

template <typename R, void (*Encode)(const R&, QByteArray&)>
void encodeList(const std::vector<R>& v, QByteArray& out, int minBytes)
{
    // One capacity hint for the whole list (texts typically short); the
    // records then grow the array with amortised steps.
    const qint64 hint = qint64(out.size()) + 4 + qint64(v.size()) * (minBytes + 32);
    // No reserve is made past 2^30 bytes or below the current capacity; the appends then grow the
    // array on their own.
    if (hint > out.capacity() && hint < (qint64(1) << 30))
        out.reserve(static_cast<int>(hint));
    // The count goes first as 4 bytes, which is where decodeList reads it back.
    CByte2Val::int2Byte(static_cast<unsigned int>(v.size()), out);
    for (const R& r : v)
        Encode(r, out);
}

} // namespace

// ---- record encoders -----------------------------------------------------

void CByte2Fep::nodeHead2Byte(const NodeHead& r, QByteArray& out)
{
    const Utf8 t1(r.text1), t2(r.text2), t3(r.text3), t4(r.text4), t5(r.text5), t6(r.text6);
    // 28 fixed bytes: id 4, param1 4, four flags 4, param2..param5 16. With all six texts empty
    // this gives 28 + 12 = 40, which is NodeHeadMinBytes.
    Writer w(grow(out, 28 + t1.size() + t2.size() + t3.size() + t4.size() + t5.size() + t6.size()));
    w.i32(r.id);
    w.str(t1);
    w.str(t2);
    w.str(t3);
    w.str(t4);
    w.i32(r.param1);  // param1 travels before flag1
    w.u8(r.flag1);
    w.u8(r.flag2);
    w.u8(r.flag3);
    w.u8(r.flag4);
    w.i32(r.param2);
    w.i32(r.param3);
    w.i32(r.param4);
    w.i32(r.param5);
    w.str(t5);
    w.str(t6);
}

void CByte2Fep::commItem2Byte(const CommItem& r, QByteArray& out)
{
    const Utf8 t1(r.text1), t2(r.text2), t3(r.text3), t4(r.text4), t5(r.text5);
    // 10 fixed bytes: id 4, two flags 2, param1 4. Five empty texts add 10, so the minimum is 20.
    Writer w(grow(out, 10 + t1.size() + t2.size() + t3.size() + t4.size() + t5.size()));
    w.i32(r.id);
    w.str(t1);
    w.str(t2);
    // On the wire text3 comes before flag1, unlike the struct order, and byte2CommItem reads it in
    // this same order. flag3 and param2..param5 are not written.
    w.str(t3);
    w.u8(r.flag1);
    w.u8(r.flag2);
    w.str(t4);
    w.i32(r.param1);
    w.str(t5);
}

void CByte2Fep::ycItem2Byte(const YcItem& r, QByteArray& out)
{
    const Utf8 t1(r.text1), t2(r.text2), t3(r.text3), t4(r.text4), t5(r.text5);
    // 37 fixed bytes: flag5 1, id 4, flag1 1, param1 and param2 8, flag2 1, four floats 16, param3
    // 4, flag3 and flag4 2. Five empty texts bring this to 47.
    Writer w(grow(out, 37 + t1.size() + t2.size() + t3.size() + t4.size() + t5.size()));
    w.u8(r.flag5);
    w.i32(r.id);
    w.str(t1);
    w.str(t2);
    w.str(t3);
    w.str(t4);
    w.u8(r.flag1);
    w.i32(r.param1);
    w.i32(r.param2);
    w.u8(r.flag2);
    w.f32(r.fparam1);
    w.f32(r.fparam2);
    w.f32(r.fparam3);
    w.f32(r.fparam4);
    w.i32(r.param3);
    w.u8(r.flag3);
    w.u8(r.flag4);
    w.str(t5);
}

void CByte2Fep::yxItem2Byte(const YxItem& r, QByteArray& out)
{
    const Utf8 t1(r.text1), t2(r.text2), t3(r.text3), t4(r.text4);
    // 22 fixed bytes: id 4, flag1 1, param1 and param2 8, flag2 1, param3 4, flag3..flag6 4. Four
    // empty texts bring this to 30.
    Writer w(grow(out, 22 + t1.size() + t2.size() + t3.size() + t4.size()));
    w.i32(r.id);
    w.str(t1);
    w.str(t2);
    w.str(t3);
    w.u8(r.flag1);
    w.i32(r.param1);
    w.i32(r.param2);
    w.u8(r.flag2);
    w.i32(r.param3);
    w.u8(r.flag3);
    w.u8(r.flag4);
    w.u8(r.flag5);
    w.u8(r.flag6);
    w.str(t4);
}

void CByte2Fep::ydItem2Byte(const YdItem& r, QByteArray& out)
{
    const Utf8 t1(r.text1), t2(r.text2), t3(r.text3), t4(r.text4), t5(r.text5);
    // 47 fixed bytes: flag7 1, id 4, two flags 2, param1 and param2 8, four flags 4, fparam1 and
    // fparam2 8, param3 4, fparam3 and fparam4 8, param4 and param5 8. The minimum is 57.
    Writer w(grow(out, 47 + t1.size() + t2.size() + t3.size() + t4.size() + t5.size()));
    w.u8(r.flag7);
    w.i32(r.id);
    w.str(t1);
    w.str(t2);
    w.str(t3);
    w.str(t4);
    w.u8(r.flag1);
    w.u8(r.flag2);
    w.i32(r.param1);
    w.i32(r.param2);
    w.u8(r.flag3);
    w.u8(r.flag4);
    w.u8(r.flag5);
    w.u8(r.flag6);
    w.f32(r.fparam1);
    w.f32(r.fparam2);
    w.i32(r.param3);
    w.f32(r.fparam3);
    w.f32(r.fparam4);
    w.i32(r.param4);
    w.i32(r.param5);
    w.str(t5);
}

void CByte2Fep::ybItem2Byte(const YbItem& r, QByteArray& out)
{
    const Utf8 t1(r.text1), t2(r.text2), t3(r.text3), t4(r.text4);
    // 14 fixed bytes: id 4, flag1 1, param1 and param2 8, flag2 1. Four empty texts bring this to
    // 22.
    Writer w(grow(out, 14 + t1.size() + t2.size() + t3.size() + t4.size()));
    w.i32(r.id);
    w.str(t1);
    w.str(t2);
    w.str(t3);
    w.u8(r.flag1);
    w.i32(r.param1);
    w.i32(r.param2);
    w.u8(r.flag2);
    w.str(t4);
}

// ---- record decoders -----------------------------------------------------

int CByte2Fep::byte2NodeHead(const char* p, int len, NodeHead& r)
{
    Reader in(p, len);
    // Checks the 4-byte id and the length of text1. The text() calls then check each later length
    // on their own.
    if (!in.group(4))
        return 0;
    r.id = in.i32();
    if (!in.text(r.text1) || !in.text(r.text2) || !in.text(r.text3) || !in.text(r.text4))
        return 0;
    // 24 is the fixed run from param1 to param5, which is the same count as in the encoder.
    if (!in.group(24))
        return 0;
    r.param1 = in.i32();
    r.flag1 = in.u8();
    r.flag2 = in.u8();
    r.flag3 = in.u8();
    r.flag4 = in.u8();
    r.param2 = in.i32();
    r.param3 = in.i32();
    r.param4 = in.i32();
    r.param5 = in.i32();
    if (!in.text(r.text5) || !in.text(r.text6))
        return 0;
    // A return of 0 from any step means the record is incomplete. Members read before that point
    // keep their new values.
    return in.used();
}

int CByte2Fep::byte2CommItem(const char* p, int len, CommItem& r)
{
    Reader in(p, len);
    if (!in.group(4))
        return 0;
    r.id = in.i32();
    if (!in.text(r.text1) || !in.text(r.text2) || !in.text(r.text3))
        return 0;
    // Each fixed run between texts gets its own check: here the two flags, then the length of
    // text4.
    if (!in.group(2))
        return 0;
    r.flag1 = in.u8();
    r.flag2 = in.u8();
    if (!in.text(r.text4))
        return 0;
    if (!in.group(4))
        return 0;
    r.param1 = in.i32();
    if (!in.text(r.text5))
        return 0;
    return in.used();
}

int CByte2Fep::byte2YcItem(const char* p, int len, YcItem& r)
{
    Reader in(p, len);
    // 5 is flag5 plus the id, which come before the first text in this form.
    if (!in.group(5))
        return 0;
    r.flag5 = in.u8();
    r.id = in.i32();
    if (!in.text(r.text1) || !in.text(r.text2) || !in.text(r.text3) || !in.text(r.text4))
        return 0;
    // 32 matches the encoder's run from flag1 to flag4.
    if (!in.group(32))
        return 0;
    r.flag1 = in.u8();
    r.param1 = in.i32();
    r.param2 = in.i32();
    r.flag2 = in.u8();
    r.fparam1 = in.f32();
    r.fparam2 = in.f32();
    r.fparam3 = in.f32();
    r.fparam4 = in.f32();
    r.param3 = in.i32();
    r.flag3 = in.u8();
    r.flag4 = in.u8();
    if (!in.text(r.text5))
        return 0;
    return in.used();
}

int CByte2Fep::byte2YxItem(const char* p, int len, YxItem& r)
{
    Reader in(p, len);
    if (!in.group(4))
        return 0;
    r.id = in.i32();
    if (!in.text(r.text1) || !in.text(r.text2) || !in.text(r.text3))
        return 0;
    // 18 covers flag1 through flag6, the fixed run before text4.
    if (!in.group(18))
        return 0;
    r.flag1 = in.u8();
    r.param1 = in.i32();
    r.param2 = in.i32();
    r.flag2 = in.u8();
    r.param3 = in.i32();
    r.flag3 = in.u8();
    r.flag4 = in.u8();
    r.flag5 = in.u8();
    r.flag6 = in.u8();
    if (!in.text(r.text4))
        return 0;
    return in.used();
}

int CByte2Fep::byte2YdItem(const char* p, int len, YdItem& r)
{
    Reader in(p, len);
    if (!in.group(5))
        return 0;
    r.flag7 = in.u8();
    r.id = in.i32();
    if (!in.text(r.text1) || !in.text(r.text2) || !in.text(r.text3) || !in.text(r.text4))
        return 0;
    // 42 covers flag1 through param5, the fixed run before text5.
    if (!in.group(42))
        return 0;
    r.flag1 = in.u8();
    r.flag2 = in.u8();
    r.param1 = in.i32();
    r.param2 = in.i32();
    r.flag3 = in.u8();
    r.flag4 = in.u8();
    r.flag5 = in.u8();
    r.flag6 = in.u8();
    r.fparam1 = in.f32();
    r.fparam2 = in.f32();
    r.param3 = in.i32();
    r.fparam3 = in.f32();
    r.fparam4 = in.f32();
    r.param4 = in.i32();
    r.param5 = in.i32();
    if (!in.text(r.text5))
        return 0;
    return in.used();
}

int CByte2Fep::byte2YbItem(const char* p, int len, YbItem& r)
{
    Reader in(p, len);
    if (!in.group(4))
        return 0;
    r.id = in.i32();
    if (!in.text(r.text1) || !in.text(r.text2) || !in.text(r.text3))
        return 0;
    // 10 covers flag1, param1, param2 and flag2.
    if (!in.group(10))
        return 0;
    r.flag1 = in.u8();
    r.param1 = in.i32();
    r.param2 = in.i32();
    r.flag2 = in.u8();
    if (!in.text(r.text4))
        return 0;
    return in.used();
}

// ---- lists ---------------------------------------------------------------

void CByte2Fep::nodeHeads2Byte(const std::vector<NodeHead>& v, QByteArray& out)
{
    // The minimum size only tunes the capacity hint here; each record still grows the array as it
    // is written.
    encodeList<NodeHead, nodeHead2Byte>(v, out, NodeHeadMinBytes);
}

void CByte2Fep::commItems2Byte(const std::vector<CommItem>& v, QByteArray& out)
{
    encodeList<CommItem, commItem2Byte>(v, out, CommItemMinBytes);
}

void CByte2Fep::ycItems2Byte(const std::vector<YcItem>& v, QByteArray& out)
{
    encodeList<YcItem, ycItem2Byte>(v, out, YcItemMinBytes);
}

void CByte2Fep::yxItems2Byte(const std::vector<YxItem>& v, QByteArray& out)
{
    encodeList<YxItem, yxItem2Byte>(v, out, YxItemMinBytes);
}

void CByte2Fep::ydItems2Byte(const std::vector<YdItem>& v, QByteArray& out)
{
    encodeList<YdItem, ydItem2Byte>(v, out, YdItemMinBytes);
}

void CByte2Fep::ybItems2Byte(const std::vector<YbItem>& v, QByteArray& out)
{
    encodeList<YbItem, ybItem2Byte>(v, out, YbItemMinBytes);
}

bool CByte2Fep::byte2NodeHeads(const char* p, int len, std::vector<NodeHead>& v)
{
    // Here the minimum size bounds the count: no more records are created than the bytes could
    // hold.
    return decodeList<NodeHead, byte2NodeHead>(p, len, v, NodeHeadMinBytes);
}

bool CByte2Fep::byte2CommItems(const char* p, int len, std::vector<CommItem>& v)
{
    return decodeList<CommItem, byte2CommItem>(p, len, v, CommItemMinBytes);
}

bool CByte2Fep::byte2YcItems(const char* p, int len, std::vector<YcItem>& v)
{
    return decodeList<YcItem, byte2YcItem>(p, len, v, YcItemMinBytes);
}

bool CByte2Fep::byte2YxItems(const char* p, int len, std::vector<YxItem>& v)
{
    return decodeList<YxItem, byte2YxItem>(p, len, v, YxItemMinBytes);
}

bool CByte2Fep::byte2YdItems(const char* p, int len, std::vector<YdItem>& v)
{
    return decodeList<YdItem, byte2YdItem>(p, len, v, YdItemMinBytes);
}

bool CByte2Fep::byte2YbItems(const char* p, int len, std::vector<YbItem>& v)
{
    // With YbItemMinBytes 22, a 100-byte buffer allows a count of at most 4, because 96 / 22 is
    // 4.36.
    return decodeList<YbItem, byte2YbItem>(p, len, v, YbItemMinBytes);
}

} // namespace qndb
