// Drives the decoders of CByte2Val and CByte2Fep on arbitrary bytes.  A
// successful decode is encoded again; where the byte form is exact (numbers,
// raw strings) that encoding must equal the bytes consumed, and where texts
// are normalised on the way in (UTF-8 decoding, cut at a zero byte) a second
// decode and encode must reproduce the first encoding.

#include "byte2Fep.h"
#include "byte2Val.h"
#include "fuzz_oracle.h"
#include "fuzz_targets.h"

#include <cstring>
#include <string>
#include <vector>

using qndb::CByte2Fep;
using qndb::CByte2Val;
using fuzzoracle::isPrefix;

namespace {

// Yields 0.0f when fewer than four bytes remain at `off`, so short inputs give limits of zero
// instead of reading past the end.
float floatAt(const char* p, int len, int off)
{
    return off + 4 <= len ? CByte2Val::byte2Float(p + off) : 0.0f;
}

} // namespace

// The same bytes are decoded once into a std::string and once into a QString; both decoders must
// agree on how many bytes they consume.
void fuzzValStrings(const uint8_t* data, size_t size)
{
    const char* p = reinterpret_cast<const char*>(data);
    const int len = fuzzLen(size);

    std::string s;
    const int r = CByte2Val::byte2Str(p, len, s);
    // A failure returns 0. A success consumes two head bytes and the text, so a 5-byte text gives
    // r = 7.
    FUZZ_CHECK(r == 0 || (r >= 2 && r <= len && static_cast<int>(s.size()) == r - 2));
    if (r > 0) {
        QByteArray b;
        FUZZ_CHECK(CByte2Val::str2Byte(s, b) == r);
        FUZZ_CHECK(b.size() == r && isPrefix(b, p, len));
        // The raw-pointer encoder gets exactly r bytes of room. It must return the same count and
        // write the same bytes as the QByteArray form.
        std::vector<char> buf(static_cast<size_t>(r));
        FUZZ_CHECK(CByte2Val::str2Byte(s, buf.data()) == r);
        FUZZ_CHECK(std::memcmp(buf.data(), b.constData(), static_cast<size_t>(r)) == 0);
    }

    // The marker text shows whether a failed decode left the caller's string unchanged.
    QString q("untouched");
    const int rq = CByte2Val::byte2Str(p, len, q);
    FUZZ_CHECK(rq == r);
    if (rq == 0) {
        FUZZ_CHECK(q == QLatin1String("untouched"));
        return;
    }
    FUZZ_CHECK(!q.contains(QChar(0)));
    QByteArray b;
    const int w = CByte2Val::str2Byte(q, b);
    // The QString encoder bounds its output at MaxStrBytes + 2 bytes, and its two head bytes read
    // back as w - 2.
    FUZZ_CHECK(w == b.size() && w >= 2 && w <= CByte2Val::MaxStrBytes + 2);
    FUZZ_CHECK(static_cast<int>(CByte2Val::byte2UShort(b.constData())) == w - 2);
    QString q2;
    // The re-decode must consume exactly the encoding.
    FUZZ_CHECK(CByte2Val::byte2Str(b.constData(), b.size(), q2) == w);
    // Invalid UTF-8 decodes to replacement characters, which take 3 bytes
    // each on the way out: the text may then have been cut.
    if (q.toUtf8().size() <= CByte2Val::MaxStrBytes)
        FUZZ_CHECK(q2 == q);
    else
        FUZZ_CHECK(q.startsWith(q2));
}

// The same bytes are read as lists of int, float, double and unsigned char, each after a four-byte
// head.
void fuzzValLists(const uint8_t* data, size_t size)
{
    const char* p = reinterpret_cast<const char*>(data);
    const int len = fuzzLen(size);

    std::vector<int> vi{1};
    const int ri = CByte2Val::byte2List(p, len, vi);
    // The seed element stays on failure, and decoded elements are appended after it. A head and
    // three ints give ri = 16 with vi.size() = 4.
    FUZZ_CHECK(ri == 0 ? vi.size() == 1 : (ri <= len && ri == 4 + 4 * static_cast<int>(vi.size() - 1)));
    if (ri > 0) {
        // Dropping the seed leaves only the decoded elements, whose encoding must be the consumed
        // bytes.
        vi.erase(vi.begin());
        QByteArray b;
        CByte2Val::list2Byte(vi, b);
        FUZZ_CHECK(b.size() == ri && isPrefix(b, p, len));
        std::vector<char> buf(static_cast<size_t>(ri));
        CByte2Val::list2Byte(vi, buf.data());
        FUZZ_CHECK(isPrefix(buf.data(), ri, p, len));
    }

    std::vector<float> vf;
    const int rf = CByte2Val::byte2List(p, len, vf);
    // Floats have the same four-byte element as ints, so the count consumed must match.
    FUZZ_CHECK(rf == ri);
    if (rf > 0) {
        std::vector<char> buf(static_cast<size_t>(rf));
        CByte2Val::list2Byte(vf, buf.data());
        FUZZ_CHECK(isPrefix(buf.data(), rf, p, len));  // NaN payloads kept bit for bit
    }

    std::vector<double> vd;
    const int rd = CByte2Val::byte2List(p, len, vd);
    // Doubles take 8 bytes each and unsigned chars 1 byte each, both after the four-byte head.
    FUZZ_CHECK(rd == 0 || (rd <= len && rd == 4 + 8 * static_cast<int>(vd.size())));
    if (rd > 0) {
        std::vector<char> buf(static_cast<size_t>(rd));
        CByte2Val::list2Byte(vd, buf.data());
        FUZZ_CHECK(isPrefix(buf.data(), rd, p, len));
    }

    std::vector<unsigned char> vb;
    const int rb = CByte2Val::byte2List(p, len, vb);
    FUZZ_CHECK(rb == 0 || (rb <= len && rb == 4 + static_cast<int>(vb.size())));
    if (rb > 0) {
        QByteArray b;
        CByte2Val::list2Byte(vb, b);
        FUZZ_CHECK(b.size() == rb && isPrefix(b, p, len));
    }
}

// Here the count comes from len, not from the bytes. With len = 10 there are 2 ints (8 bytes), 5
// shorts, 2 floats and 1 double.
void fuzzValBuffers(const uint8_t* data, size_t size)
{
    const char* p = reinterpret_cast<const char*>(data);
    const int len = fuzzLen(size);

    // Buffers: the caller guarantees the bytes, so counts come from len.
    std::vector<int> vi{5, 5};
    FUZZ_CHECK(CByte2Val::buffer2Ints(p, len / 4, vi) == 4 * (len / 4));
    // The decode replaces the two preset entries rather than appending to them.
    FUZZ_CHECK(static_cast<int>(vi.size()) == len / 4);
    // len + 8 bytes hold every encoding below, none of which exceeds len bytes.
    std::vector<char> buf(static_cast<size_t>(len) + 8);
    CByte2Val::ints2Buffer(vi, buf.data());
    FUZZ_CHECK(isPrefix(buf.data(), 4 * (len / 4), p, len));

    std::vector<int> vs;
    FUZZ_CHECK(CByte2Val::buffer2Shorts(p, len / 2, vs) == 2 * (len / 2));
    // Shorts read back as ints and encoded as unsigned shorts must still give the bytes back, so
    // only their low 16 bits matter.
    CByte2Val::ushorts2Buffer(vs, buf.data());
    FUZZ_CHECK(isPrefix(buf.data(), 2 * (len / 2), p, len));
    std::vector<int> vu;
    // The unsigned reading keeps each value in 0..65535, and its low 16 bits match the signed
    // reading of the same pair.
    FUZZ_CHECK(CByte2Val::buffer2UShorts(p, len / 2, vu) == 2 * (len / 2));
    for (size_t i = 0; i < vu.size(); ++i)
        FUZZ_CHECK(vu[i] >= 0 && vu[i] <= 65535 && (vu[i] & 0xFFFF) == (vs[i] & 0xFFFF));

    std::vector<float> vf;
    FUZZ_CHECK(CByte2Val::buffer2Floats(p, len / 4, vf) == 4 * (len / 4));
    CByte2Val::floats2Buffer(vf, buf.data());
    FUZZ_CHECK(isPrefix(buf.data(), 4 * (len / 4), p, len));
    std::vector<double> vd;
    FUZZ_CHECK(CByte2Val::buffer2Doubles(p, len / 8, vd) == 8 * (len / 8));
    CByte2Val::doubles2Buffer(vd, buf.data());
    FUZZ_CHECK(isPrefix(buf.data(), 8 * (len / 8), p, len));

    // Scaling with arbitrary limits and samples (NaN, inf, huge values):
    // must stay free of undefined behaviour.
    const float maxVal = floatAt(p, len, 0);
    const float minVal = floatAt(p, len, 4);
    std::vector<int> codes;
    // Only the output sizes are checked. The limits come from the input itself and may be NaN,
    // infinite or reversed.
    CByte2Val::float2Short(vf, maxVal, minVal, codes);
    FUZZ_CHECK(codes.size() == vf.size());
    std::vector<float> back;
    CByte2Val::short2float(vs, maxVal, minVal, back);
    FUZZ_CHECK(back.size() == vs.size());
    // The scale is the first eight bytes read as a double, or 1.0 when fewer are given.
    const double scale = len >= 8 ? CByte2Val::byte2Double(p) : 1.0;
    CByte2Val::ad2float(vi, scale, static_cast<double>(minVal), back);
    double mx = 0, mn = 0;
    CByte2Val::calcLimit(vf, mx, mn);

    // Checks and dumps over the same bytes.
    unsigned char hi = 1, lo = 2;
    // The checksum reports success only for a non-empty buffer.
    FUZZ_CHECK(CByte2Val::getCrc16(p, len, hi, lo) == (len > 0));
    (void)CByte2Val::getCs(p, len);
    const QByteArray all(p, len);
    // The comparison must hold for two separately built arrays of the same bytes.
    FUZZ_CHECK(CByte2Val::isGramEqual(all, QByteArray(p, len)));
    const QString dump = CByte2Val::buf2str(all);
    // The dump takes three characters per byte less one: 4 bytes give 11 characters, and no bytes
    // give an empty text.
    FUZZ_CHECK(dump.size() == (len ? 3 * len - 1 : 0));
}

namespace {

// One record: decode, encode, decode again; the two encodings agree and the
// second decode consumes exactly the first encoding.
template <typename R>
void fepOne(const char* p, int len, int (*dec)(const char*, int, R&), void (*enc)(const R&, QByteArray&))
{
    R a;
    const int r = dec(p, len, a);
    // 0 means nothing was decoded. Any other result lies within the bytes given.
    FUZZ_CHECK(r >= 0 && r <= len);
    if (r == 0)
        return;
    QByteArray b;
    enc(a, b);
    fuzzoracle::decodesBackStably<R>(b, dec, enc, b.size());
    // A cut encoding never decodes.
    R e;
    FUZZ_CHECK(dec(b.constData(), b.size() - 1, e) == 0);
}

// Decodes a list of records. minBytes is the fewest bytes one record can take.
template <typename R>
void fepMany(const char* p, int len, bool (*dec)(const char*, int, std::vector<R>&),
             void (*enc)(const std::vector<R>&, QByteArray&), int minBytes)
{
    std::vector<R> a;
    const bool ok = dec(p, len, a);
    // Allocation never exceeds what the bytes can hold.
    FUZZ_CHECK(static_cast<long long>(a.size()) * minBytes <= static_cast<long long>(len));
    // On failure only the size bound is checked: with minBytes 8 and len 20, at most 2 records may
    // have been created.
    if (!ok)
        return;
    QByteArray b;
    enc(a, b);
    // The re-decoded list must hold as many records as the first decode.
    fuzzoracle::decodesBackStably<std::vector<R>>(b, dec, enc, true, [&](const std::vector<R>& c) {
        FUZZ_CHECK(c.size() == a.size());
    });
}

} // namespace

void fuzzFepRecords(const uint8_t* data, size_t size)
{
    if (size < 1)
        return;
    // The selector byte is skipped, so decoders see size - 1 bytes.
    const char* p = reinterpret_cast<const char*>(data) + 1;
    const int len = fuzzLen(size - 1);
    using F = CByte2Fep;
    switch (data[0] % 6) {
    case 0: fepOne(p, len, &F::byte2NodeHead, &F::nodeHead2Byte); break;
    case 1: fepOne(p, len, &F::byte2CommItem, &F::commItem2Byte); break;
    case 2: fepOne(p, len, &F::byte2YcItem, &F::ycItem2Byte); break;
    case 3: fepOne(p, len, &F::byte2YxItem, &F::yxItem2Byte); break;
    case 4: fepOne(p, len, &F::byte2YdItem, &F::ydItem2Byte); break;
    case 5: fepOne(p, len, &F::byte2YbItem, &F::ybItem2Byte); break;
    }
}

void fuzzFepLists(const uint8_t* data, size_t size)
{
    if (size < 1)
        return;
    const char* p = reinterpret_cast<const char*>(data) + 1;
    const int len = fuzzLen(size - 1);
    using F = CByte2Fep;
    // Six list decoders are selected the same way, each with its own record minimum for the
    // allocation bound.
    switch (data[0] % 6) {
    case 0: fepMany(p, len, &F::byte2NodeHeads, &F::nodeHeads2Byte, F::NodeHeadMinBytes); break;
    case 1: fepMany(p, len, &F::byte2CommItems, &F::commItems2Byte, F::CommItemMinBytes); break;
    case 2: fepMany(p, len, &F::byte2YcItems, &F::ycItems2Byte, F::YcItemMinBytes); break;
    case 3: fepMany(p, len, &F::byte2YxItems, &F::yxItems2Byte, F::YxItemMinBytes); break;
    case 4: fepMany(p, len, &F::byte2YdItems, &F::ydItems2Byte, F::YdItemMinBytes); break;
    case 5: fepMany(p, len, &F::byte2YbItems, &F::ybItems2Byte, F::YbItemMinBytes); break;
    }
}
