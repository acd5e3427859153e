// Drives the decoders of point definitions, variants, properties, objects
// and blob lists on arbitrary bytes. The first byte picks the decoder. A
// successful decode is encoded again: the byte forms must give back the bytes
// consumed, the blob forms a form of the same size that decodes the same.
#include <cstring>
#include <vector>

#include "byte2Rdb.h"
#include "fuzz_oracle.h"
#include "fuzz_targets.h"

using qndb::CByte2Rdb;
using fuzzoracle::isPrefix;

namespace {

using R = CByte2Rdb;

// Byte forms: the encoding is the bytes consumed (from `from` on; the
// object's leading byte is not looked at by its decoder).
template <class T>
void bytes(const char* p, int len, int (*dec)(const char*, int, T&), void (*enc)(const T&, QByteArray&),
           int from = 0)
{
    fuzzoracle::recordRoundTrip(p, len, dec, enc, 0, from);
}

// Lists of point definitions: fresh records appended, or the list emptied.
template <class T>
void defs(const char* p, int len, int (*dec)(const char*, int, std::vector<T>&),
          void (*enc)(const std::vector<T>&, QByteArray&))
{
    std::vector<T> a(1);
    const int r = dec(p, len, a);
    FUZZ_CHECK(r == 1 || r == -2 || r == -3);
    if (r == -2) {
        FUZZ_CHECK(len < 4 && a.size() == 1);
        return;
    }
    if (r == -3) {
        FUZZ_CHECK(a.empty());
        return;
    }
    a.erase(a.begin()); // the record held before the call
    fuzzoracle::listRoundTrip(p, len, a, dec, enc);
}

// Blob forms of a variant or a property: padding is not read back, so the
// encoding has the size consumed and is stable from there on.
template <class T>
void blob(const char* p, int len, int (*dec)(const char*, int, T&), void (*enc)(const T&, QByteArray&))
{
    fuzzoracle::recordRoundTrip(p, len, dec, enc, 0, fuzzoracle::kNotCompared);
}

// Blob form of an object: the value texts are rendered on decoding; a text
// rendered longer than a field holds makes the encoding undecodable (-4).
void blobObject(const char* p, int len)
{
    qndb::ObjectData a;
    const int r = R::blob2Object(p, len, a);
    FUZZ_CHECK(r == -2 || r == -4 || (r >= R::ObjectBlobHeadSize && r <= len));
    if (r <= 0)
        return;
    bool fitting = true;
    for (const qndb::PropertyData& d : a.props)
        fitting = fitting && d.valText.size() <= size_t(R::BlobStrMax);
    QByteArray b;
    R::object2Blob(a, b);
    qndb::ObjectData c;
    const int r2 = R::blob2Object(b.constData(), b.size(), c);
    if (!fitting) {
        FUZZ_CHECK(r2 == -4);
        return;
    }
    FUZZ_CHECK(b.size() == r);
    FUZZ_CHECK(r2 == r);
    FUZZ_CHECK(c.props.size() == a.props.size());
    for (size_t i = 0; i < a.props.size(); ++i)
        FUZZ_CHECK(c.props[i].valText == a.props[i].valText);
    QByteArray d;
    R::object2Blob(c, d);
    FUZZ_CHECK(d == b);
}

void blobList(const char* p, int len)
{
    std::vector<qndb::BlobData> v(2);
    const int r = R::blob2List(p, len, v);
    if (r == -1)
        return;
    FUZZ_CHECK(r >= 4 && r <= len);
    int32_t count;
    std::memcpy(&count, p, 4);
    if (count < 1) {
        FUZZ_CHECK(r == 4 && v.empty());
        return;
    }
    // The records written out again are the bytes consumed.
    FUZZ_CHECK(v.size() == size_t(count));
    QByteArray b(p, 4);
    for (const qndb::BlobData& d : v) {
        R::int2Byte(d.tm, b);
        R::int2Byte(d.ms, b);
        b.append(char(d.flag));
        b.append(char(d.quality));
        R::int2Byte(unsigned(d.datas.size()), b);
        b.append(reinterpret_cast<const char*>(d.datas.data()), int(d.datas.size()));
    }
    FUZZ_CHECK(b.size() == r);
    FUZZ_CHECK(isPrefix(b, p, len));
}

} // namespace

void fuzzRdbDefs(const uint8_t* data, size_t size)
{
    if (size < 1)
        return;
    const char* p = reinterpret_cast<const char*>(data) + 1;
    const int len = fuzzLen(size - 1);
    switch (data[0] % 17) {
    case 0: bytes(p, len, &R::byte2PointInfo, &R::pointInfo2Byte); break;
    case 1: bytes(p, len, &R::byte2FloatPoint, &R::floatPoint2Byte); break;
    case 2: bytes(p, len, &R::byte2IntPoint, &R::intPoint2Byte); break;
    case 3: bytes(p, len, &R::byte2BoolPoint, &R::boolPoint2Byte); break;
    case 4: bytes(p, len, &R::byte2BlobPoint, &R::blobPoint2Byte); break;
    case 5: defs(p, len, &R::byte2PointInfos, &R::pointInfos2Byte); break;
    case 6: defs(p, len, &R::byte2FloatPoints, &R::floatPoints2Byte); break;
    case 7: defs(p, len, &R::byte2IntPoints, &R::intPoints2Byte); break;
    case 8: defs(p, len, &R::byte2BoolPoints, &R::boolPoints2Byte); break;
    case 9: defs(p, len, &R::byte2BlobPoints, &R::blobPoints2Byte); break;
    case 10: bytes(p, len, &R::byte2Variant, &R::variant2Byte); break;
    case 11: bytes(p, len, &R::byte2Property, &R::property2Byte); break;
    case 12: bytes(p, len, &R::byte2Object, &R::object2Byte, 1); break;
    case 13: blob(p, len, &R::blob2Variant, &R::variant2Blob); break;
    case 14: blob(p, len, &R::blob2Property, &R::property2Blob); break;
    case 15: blobObject(p, len); break;
    case 16: blobList(p, len); break;
    }
}
