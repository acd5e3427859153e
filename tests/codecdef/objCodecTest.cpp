// Variant, property and object codecs in their byte and blob forms, the
// rendering of property values by blob2Object, and the list of stored blobs.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <limits>
#include <locale.h>
#include <string>
#include <vector>

#include "byte2Rdb.h"
#include "codecBytes.h"
#include "commaLocale.h"

using namespace qndb;
using namespace testbytes;
using R = CByte2Rdb;

namespace {

// Fills every payload member, so a case can show which one a kind's codec writes. Kind 101 below
// is given int 7, float 1, double 1 and "x", yet encodes to its kind byte alone.
Variant var(int type, int32_t i = 0, float f = 0, double d = 0, std::string s = std::string())
{
    Variant v;
    v.type = uint8_t(type);
    v.intVal = i;
    v.floatVal = f;
    v.doubleVal = d;
    v.strVal = std::move(s);
    return v;
}

PropertyData prop(int32_t id, const Variant& val, std::string format = std::string(),
                  std::string valText = std::string())
{
    PropertyData p;
    p.id = id;
    // Always id × 10, which is why the blob form of prop(7, …) carries 70 in its second word.
    p.param1 = id * 10;
    p.format = std::move(format);
    p.valText = std::move(valText);
    p.val = val;
    return p;
}

// A blob string field written out by hand: length, bytes, zeros to 258.
QByteArray field(const std::string& s)
{
    // A string of 256 bytes or more already reaches 258 and gets no padding. "f" gives 01 00 66
    // and then 255 zero bytes.
    QByteArray b = le16(uint16_t(s.size())) + QByteArray(s.data(), int(s.size()));
    if (b.size() < 258)
        b += QByteArray(258 - b.size(), '\0');
    return b;
}

// ---- variants ---------------------------------------------------------------------

struct VariantCase {
    const char* name;
    Variant v;
    std::string byteForm;
    std::string blobForm; // empty: the same as the byte form
};

std::vector<VariantCase> variantCases()
{
    // The byte forms are the kind byte and then the payload. Kinds 0 and 11 carry int32, kind 5 a
    // float, kind 6 a double, and kind 10 a 16-bit length with the text. The other listed kinds
    // carry nothing.
    std::vector<VariantCase> v = {
        {"int", var(0, -2), "00 FE FF FF FF", ""},
        {"time", var(11, 100), "0B 64 00 00 00", ""},
        {"float", var(5, 9, 1.5f), "05 00 00 C0 3F", ""},
        {"double", var(6, 9, 0, 2.5), "06 00 00 00 00 00 00 04 40", ""},
        {"text", var(10, 9, 0, 0, "abc"), "0A 03 00 61 62 63", ""},
        {"empty text", var(10), "0A 00 00", ""},
        {"server int carries nothing", var(101, 7, 1, 1, "x"), "65", ""},
        {"kind 1", var(1, 7), "01", ""},
        {"kind 4", var(4, 7), "04", ""},
        {"kind 7", var(7, 7), "07", ""},
        {"kind 9", var(9, 7), "09", ""},
        {"kind 12", var(12, 7), "0C", ""},
        {"kind 255", var(255, 7), "FF", ""},
    };
    for (VariantCase& c : v) {
        if (c.v.type == 10) {
            // In the blob form text lives in a fixed 258-byte field, so a short text variant takes
            // 1 + 258 = 259 bytes. The other kinds share their byte form.
            QByteArray b = QByteArray(1, '\x0A') + field(c.v.strVal);
            c.blobForm = toHex(b);
        } else {
            c.blobForm = c.byteForm;
        }
    }
    return v;
}

struct Form {
    const char* name;
    void (*enc)(const Variant&, QByteArray&);
    int (*dec)(const char*, int, Variant&);
    bool blob;
};

const Form kVariantForms[] = {
    {"byte", &R::variant2Byte, &R::byte2Variant, false},
    {"blob", &R::variant2Blob, &R::blob2Variant, true},
};

TEST(ObjCodecVariant, FormsRoundTripsAndEveryShortInput)
{
    for (const Form& f : kVariantForms) {
        for (const VariantCase& c : variantCases()) {
            SCOPED_TRACE(std::string(f.name) + " " + c.name);
            const QByteArray golden = f.blob ? hex(c.blobForm) : hex(c.byteForm);
            QByteArray out("\xEE", 1);
            f.enc(c.v, out);
            EXPECT_EQ(toHex(out), toHex(QByteArray("\xEE", 1) + golden));

            Exact whole(golden, golden.size());
            Variant d;
            // The decoder returns the number of bytes it consumed.
            EXPECT_EQ(f.dec(whole.p(), golden.size(), d), golden.size());
            QByteArray again;
            f.enc(d, again);
            EXPECT_EQ(toHex(again), toHex(golden));
            EXPECT_EQ(d.type, c.v.type);

            // Every cut from 1 byte to one short gives -1, while the kind byte already read stays
            // stored. ASSERT stops at the first failing length, which the streamed len names.
            for (int len = 1; len < golden.size(); ++len) {
                Exact part(golden, len);
                Variant s;
                ASSERT_EQ(f.dec(part.p(), len, s), -1) << len;
                EXPECT_EQ(s.type, c.v.type); // the kind stays stored
            }
            Variant e;
            // No bytes at all, or a negative length, gives -2 instead.
            EXPECT_EQ(f.dec("", 0, e), -2);
            EXPECT_EQ(f.dec("", -1, e), -2);
        }
    }
}

TEST(ObjCodecVariant, WorkedBytes)
{
    QByteArray b;
    R::variant2Byte(var(10, 0, 0, 0, "abc"), b);
    EXPECT_EQ(toHex(b), "0a 03 00 61 62 63");
    Variant v;
    EXPECT_EQ(R::byte2Variant(b.constData(), 6, v), 6);
    EXPECT_EQ(v.strVal, "abc");
    Variant w;
    // Five of the six bytes leave one text byte missing, giving -1.
    EXPECT_EQ(R::byte2Variant(b.constData(), 5, w), -1);

    Variant k;
    EXPECT_EQ(R::byte2Variant("\x65", 1, k), 1);
    EXPECT_EQ(k.type, 101);
    QByteArray one;
    R::variant2Blob(var(101, 5), one);
    EXPECT_EQ(toHex(one), "65");

    QByteArray empty;
    R::variant2Blob(var(10), empty);
    // An empty text still fills its whole 258-byte field behind the kind byte.
    ASSERT_EQ(empty.size(), 259);
    EXPECT_EQ(empty, QByteArray(1, '\x0A') + QByteArray(258, '\0'));

    // Text is appended to what the member held.
    Variant held;
    held.strVal = "x";
    // The decoded "abc" lands behind the held "x".
    EXPECT_EQ(R::byte2Variant(b.constData(), 6, held), 6);
    EXPECT_EQ(held.strVal, "xabc");
}

TEST(ObjCodecVariant, BlobTextFieldOver256BytesIsRefused)
{
    struct Case { size_t n; int size; int result; };
    // 255 and 256 characters fit the 258-byte field, giving 259 bytes that decode. 257 takes 2 +
    // 257 bytes, giving 260 in all, and 300 gives 303. The decoder refuses both with -1.
    const Case cases[] = {{255, 259, 259}, {256, 259, 259}, {257, 260, -1}, {300, 303, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        QByteArray b;
        R::variant2Blob(var(10, 0, 0, 0, std::string(c.n, 'q')), b);
        EXPECT_EQ(b.size(), c.size); // a longer text is written whole
        Exact x(b, b.size());
        Variant d;
        EXPECT_EQ(R::blob2Variant(x.p(), b.size(), d), c.result);
        if (c.result > 0) {
            EXPECT_EQ(d.strVal, std::string(c.n, 'q'));
        }
    }
    // A length that claims more than the bytes hold.
    QByteArray b = hex("0A FF FF") + QByteArray(300, 'a');
    Variant d;
    EXPECT_EQ(R::blob2Variant(b.constData(), b.size(), d), -1);
}

// ---- properties ----------------------------------------------------------------------

TEST(ObjCodecProperty, ByteFormAndItsResults)
{
    // The byte form is id, param1 (0x0A = 10), format as a length and bytes, valText the same,
    // then the variant. That is 4 + 4 + 3 + 4 + 5 = 20.
    const PropertyData p = prop(1, var(0, 3), "f", "vt");
    QByteArray b;
    R::property2Byte(p, b);
    EXPECT_EQ(toHex(b), toHex(hex("01 00 00 00 0A 00 00 00 01 00 66 02 00 76 74 00 03 00 00 00")));
    // Results by length: the fixed part, the two strings, the value.
    for (int len = -1; len <= b.size(); ++len) {
        SCOPED_TRACE(len);
        // 13 is the fewest bytes of any property: 4 + 4 + two empty lengths + a kind byte. The
        // strings end at 15, so 16 is needed once a kind byte follows them. 13 to 15 give -3, 16
        // to 19 miss value bytes and give -4, and 20 succeeds.
        const int expect = len < 13 ? -2 : len < 16 ? -3 : len < 20 ? -4 : 20;
        Exact x(b, len);
        PropertyData d;
        EXPECT_EQ(R::byte2Property(x.p(), len, d), expect);
        if (expect == 20) {
            EXPECT_EQ(d.id, 1);
            EXPECT_EQ(d.param1, 10);
            EXPECT_EQ(d.format, "f");
            EXPECT_EQ(d.valText, "vt");
            EXPECT_EQ(d.val.type, 0);
            EXPECT_EQ(d.val.intVal, 3);
        }
    }
    // Strings are appended to what the members held.
    PropertyData h;
    h.format = "<";
    h.valText = "[";
    // Both strings are appended to what the members held: "<" becomes "<f" and "[" becomes "[vt".
    EXPECT_EQ(R::byte2Property(b.constData(), b.size(), h), 20);
    EXPECT_EQ(h.format, "<f");
    EXPECT_EQ(h.valText, "[vt");
}

TEST(ObjCodecProperty, BlobFormAndItsResults)
{
    const PropertyData p = prop(7, var(0, 3), "f", "vt");
    QByteArray b;
    R::property2Blob(p, b);
    // 4 + 4 + two 258-byte fields + a kind byte and int32 = 529.
    const QByteArray expect = le32(7) + le32(70) + field("f") + field("vt") + hex("00 03 00 00 00");
    ASSERT_EQ(b.size(), 529);
    EXPECT_EQ(b, expect);
    Exact x(b, b.size());
    PropertyData d;
    EXPECT_EQ(R::blob2Property(x.p(), b.size(), d), 529);
    EXPECT_EQ(d.format, "f");
    EXPECT_EQ(d.valText, "vt");
    EXPECT_EQ(d.val.intVal, 3);

    struct Case { const char* what; QByteArray bytes; int result; };
    QByteArray longFormat = b;
    std::memcpy(longFormat.data() + 8, "\x01\x01", 2); // 257
    QByteArray longText = b;
    // The valText field's length starts at 8 + 258 = 266. 0x012C claims 300 bytes, over the 256
    // the decoder accepts.
    std::memcpy(longText.data() + 266, "\x2C\x01", 2); // 300
    const QByteArray textKind = le32(1) + le32(2) + field("") + field("") + QByteArray(1, '\x0A') + field("abc");
    const std::vector<Case> cases = {
        {"524 bytes", b.left(524), -2},
        {"525 bytes, value short", b.left(525), -4},
        {"528 bytes, value short", b.left(528), -4},
        {"format over 256", longFormat, -3},
        {"valText over 256", longText, -3},
        {"text value", textKind, 524 + 259},
        {"text value one byte short", textKind.left(524 + 258), -4},
        {"kind without value", le32(1) + le32(2) + field("") + field("") + hex("65"), 525},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Exact e(c.bytes, c.bytes.size());
        PropertyData q;
        EXPECT_EQ(R::blob2Property(e.p(), c.bytes.size(), q), c.result);
    }

    // A format over 256 bytes is written whole; its decoder refuses it.
    QByteArray w;
    R::property2Blob(prop(1, var(0), std::string(257, 'f')), w);
    // 8 + (2 + 257) + an empty 258-byte field + 5 value bytes. The written form is longer than a
    // field, and the decoder refuses it with -3.
    EXPECT_EQ(w.size(), 8 + 259 + 258 + 5);
    PropertyData q;
    EXPECT_EQ(R::blob2Property(w.constData(), w.size(), q), -3);
}

// ---- objects --------------------------------------------------------------------------

ObjectData sampleObject()
{
    ObjectData o;
    o.id = 1; o.param1 = 2; o.param2 = 3; o.param3 = 4;
    o.text1 = "a"; o.text3 = "bc";
    o.param4 = 44; o.param5 = 55;
    // One property, so the byte form is 48 bytes and the blob form 793 + 529.
    o.props = {prop(1, var(0, 3), "f", "vt")};
    return o;
}

TEST(ObjCodecObject, ByteFormAndItsResults)
{
    QByteArray b;
    R::object2Byte(sampleObject(), b);
    // A leading byte, then id and param1 to param3 (16). text1 "a" (3), an empty text2 (2) and
    // text3 "bc" (4) follow, then a 2-byte property count of 1, then the 20-byte property.
    const QByteArray expect = hex("00 01 00 00 00 02 00 00 00 03 00 00 00 04 00 00 00 01 00 61 00 00 02 00 62 63 01 00 "
                                  "01 00 00 00 0A 00 00 00 01 00 66 02 00 76 74 00 03 00 00 00");
    EXPECT_EQ(toHex(b), toHex(expect));
    for (int len = -1; len <= b.size(); ++len) {
        SCOPED_TRACE(len);
        // 25 = 1 + 16 + three empty lengths + the count is the fewest bytes. Here the strings add
        // 3, so 25 to 27 give -3. A cut property gives -4.
        const int result = len < 25 ? -2 : len < 28 ? -3 : len < 48 ? -4 : 48;
        Exact x(b, len);
        ObjectData d;
        EXPECT_EQ(R::byte2Object(x.p(), len, d), result);
    }
    // The leading byte is not looked at; param4 and param5 do not travel.
    QByteArray lead = b;
    lead[0] = '\x7F';
    ObjectData d;
    d.param4 = 9;
    d.param5 = 8;
    // param4 and param5 were preset to 9 and 8, and they survive because the bytes carry neither.
    ASSERT_EQ(R::byte2Object(lead.constData(), lead.size(), d), 48);
    EXPECT_EQ(d.param4, 9);
    EXPECT_EQ(d.param5, 8);
    EXPECT_EQ(d.text1, "a");
    EXPECT_EQ(d.text2, "");
    EXPECT_EQ(d.text3, "bc");
    ASSERT_EQ(d.props.size(), 1u);
    EXPECT_EQ(d.props[0].valText, "vt");
    QByteArray again;
    R::object2Byte(d, again);
    EXPECT_EQ(again, b);

    // Without properties: the head alone.
    ObjectData none;
    QByteArray n;
    R::object2Byte(none, n);
    EXPECT_EQ(n.size(), 25);
    ObjectData h;
    h.props = {prop(9, var(1))};
    // A count of 0 decodes nothing and leaves the held property in place.
    EXPECT_EQ(R::byte2Object(n.constData(), n.size(), h), 25);
    EXPECT_EQ(h.props.size(), 1u);
}

TEST(ObjCodecObject, FailingPropertyKeepsThoseBeforeIt)
{
    ObjectData o = sampleObject();
    // A second property with a double value. Cutting the last byte fails inside that value, after
    // the first property has decoded.
    o.props.push_back(prop(2, var(6, 0, 0, 1.25)));
    for (bool blob : {false, true}) {
        SCOPED_TRACE(blob);
        QByteArray b;
        (blob ? R::object2Blob : R::object2Byte)(o, b);
        ObjectData d;
        d.props = {prop(9, var(1))};
        Exact x(b, b.size() - 1);
        EXPECT_EQ((blob ? R::blob2Object : R::byte2Object)(x.p(), b.size() - 1, d), -4);
        // Decoded properties are appended behind the held one. The property decoded before the
        // failure stays in the list.
        ASSERT_EQ(d.props.size(), 2u); // the one held and the first decoded
        EXPECT_EQ(d.props[0].id, 9);
        EXPECT_EQ(d.props[1].id, 1);
    }
}

TEST(ObjCodecObject, HostilePropertyCountAllocatesNothing)
{
    // 65535 properties claimed, none present.
    for (bool blob : {false, true}) {
        SCOPED_TRACE(blob);
        QByteArray b;
        (blob ? R::object2Blob : R::object2Byte)(ObjectData(), b);
        // The last two bytes of an empty object's encoding are its property count. They become
        // 65535, followed by 600 zero bytes that cannot hold that many properties.
        b[b.size() - 2] = '\xFF';
        b[b.size() - 1] = '\xFF';
        b += QByteArray(600, '\0');
        ObjectData d;
        const uint64_t before = newBytes;
        EXPECT_EQ((blob ? R::blob2Object : R::byte2Object)(b.constData(), b.size(), d), -4);
        // The growth of newBytes stays under 64 KiB, so the claimed count is not reserved ahead.
        EXPECT_LT(newBytes - before, 64u * 1024u);
    }
}

TEST(ObjCodecObject, BlobFormAndItsResults)
{
    ObjectData o = sampleObject();
    o.props.clear();
    QByteArray b;
    R::object2Blob(o, b);
    ASSERT_EQ(b.size(), 793);
    // 1 + four int32 (16) + three 258-byte fields + the 2-byte count = 793.
    const QByteArray head = QByteArray(1, '\0') + le32(1) + le32(2) + le32(3) + le32(4) + field("a") + field("") +
                            field("bc") + le16(0);
    EXPECT_EQ(b, head);
    ObjectData d;
    d.props = {prop(9, var(1))};
    Exact x(b, b.size());
    EXPECT_EQ(R::blob2Object(x.p(), b.size(), d), 793);
    EXPECT_EQ(d.props.size(), 1u); // left as it was
    EXPECT_EQ(d.text3, "bc");

    struct Case { const char* what; QByteArray bytes; int result; };
    QByteArray long1 = b, long3 = b;
    // text1's length sits at offset 17 and text3's at 17 + 2 × 258 = 533. 0x0101 = 257 is refused
    // with -2 here, not the -3 a property gives.
    std::memcpy(long1.data() + 17, "\x01\x01", 2);
    std::memcpy(long3.data() + 533, "\x01\x01", 2);
    QByteArray withProp;
    R::object2Blob(sampleObject(), withProp);
    const std::vector<Case> cases = {
        {"792 bytes", b.left(792), -2},
        {"text1 over 256", long1, -2},
        {"text3 over 256", long3, -2},
        {"one property", withProp, 793 + 529},
        {"property short", withProp.left(793 + 528), -4},
        {"property head only", withProp.left(793 + 524), -4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Exact e(c.bytes, c.bytes.size());
        ObjectData q;
        EXPECT_EQ(R::blob2Object(e.p(), c.bytes.size(), q), c.result);
    }

    // A text over 256 bytes is written whole; the decoder refuses it.
    ObjectData big;
    big.text2.assign(300, 't');
    QByteArray w;
    R::object2Blob(big, w);
    // text2 takes 302 bytes in place of its 258-byte field, so 793 + 44.
    EXPECT_EQ(w.size(), 793 + 302 - 258);
    ObjectData q;
    EXPECT_EQ(R::blob2Object(w.constData(), w.size(), q), -2);
}

TEST(ObjCodecObject, RoundTripsOfEveryKind)
{
    ObjectData o = sampleObject();
    // 256 is the longest string the blob decoder accepts, so text2 and property 7's strings sit at
    // that limit.
    o.text2 = std::string(256, 'm');
    o.props = {prop(1, var(0, -5)), prop(2, var(5, 0, 0.25f)), prop(3, var(6, 0, 0, -1e10)),
               prop(4, var(10, 0, 0, 0, "text")), prop(5, var(11, 86400), "yyyy"), prop(6, var(101, 5)),
               prop(7, var(3), std::string(256, 'F'), std::string(256, 'V'))};
    // Byte form: every member back, the bytes again.
    QByteArray b;
    R::object2Byte(o, b);
    ObjectData d;
    ASSERT_EQ(R::byte2Object(b.constData(), b.size(), d), b.size());
    QByteArray again;
    R::object2Byte(d, again);
    EXPECT_EQ(again, b);

    // Blob form: every member back, the value texts rendered.
    QByteArray l;
    R::object2Blob(o, l);
    ObjectData e;
    // The blob decoder rewrites each valText from the value instead of keeping the text that was
    // written.
    ASSERT_EQ(R::blob2Object(l.constData(), l.size(), e), l.size());
    EXPECT_EQ(e.text2, o.text2);
    ASSERT_EQ(e.props.size(), o.props.size());
    for (size_t i = 0; i < o.props.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(e.props[i].id, o.props[i].id);
        EXPECT_EQ(e.props[i].param1, o.props[i].param1);
        EXPECT_EQ(e.props[i].format, o.props[i].format);
        EXPECT_EQ(e.props[i].val.type, o.props[i].val.type);
    }
    EXPECT_EQ(e.props[0].valText, "-5");
    EXPECT_EQ(e.props[1].valText, "0.250000");
    EXPECT_EQ(e.props[2].valText, "-10000000000.000000");
    EXPECT_EQ(e.props[3].valText, "text");
    // Kind 101 carries no value bytes, so intVal comes back 0 and renders as "0", although 5 was
    // encoded.
    EXPECT_EQ(e.props[5].valText, "0"); // kind 101 carries no value
    EXPECT_EQ(e.props[5].val.intVal, 0);
    // Kind 3 renders as empty text.
    EXPECT_EQ(e.props[6].valText, "");
    EXPECT_EQ(e.props[3].val.strVal, "text");
}

TEST(ObjCodecObject, AtMost65535PropertiesTravel)
{
    ObjectData o;
    o.props.assign(65536, prop(1, var(1)));
    o.props.back().id = 2;
    QByteArray b;
    R::object2Byte(o, b);
    // Only the first 65535 of the 65536 properties are written, each 13 bytes: 4 + 4 + two empty
    // lengths + kind 1 with no payload. The last property, with id 2, is dropped.
    EXPECT_EQ(b.size(), 25 + 65535 * 13);
    ObjectData d;
    EXPECT_EQ(R::byte2Object(b.constData(), b.size(), d), b.size());
    EXPECT_EQ(d.props.size(), 65535u);
    EXPECT_EQ(d.props.back().id, 1);
}

// ---- rendering of values --------------------------------------------------------------

// The valText that blob2Object gives a property.
std::string rendered(const PropertyData& p)
{
    ObjectData o;
    o.props = {p};
    QByteArray b;
    R::object2Blob(o, b);
    ObjectData d;
    EXPECT_EQ(R::blob2Object(b.constData(), b.size(), d), b.size());
    return d.props.empty() ? std::string("<none>") : d.props[0].valText;
}

std::string cFixed(double v)
{
    // The C locale is set for this thread only and the previous one restored, so the expected text
    // uses '.' whatever the process locale is. 400 bytes hold "%f" of the largest double, whose
    // integer part has 309 digits.
    static const locale_t c = newlocale(LC_ALL_MASK, "C", (locale_t)0);
    const locale_t old = uselocale(c);
    char buf[400];
    std::snprintf(buf, sizeof buf, "%f", v);
    uselocale(old);
    return buf;
}

TEST(ObjCodecRender, NumbersAndTexts)
{
    struct Case { const char* what; PropertyData p; std::string text; };
    const Case cases[] = {
        {"double 2.5", prop(1, var(6, 0, 0, 2.5)), "2.500000"},
        {"double -0", prop(1, var(6, 0, 0, -0.0)), "-0.000000"},
        {"double 1e20", prop(1, var(6, 0, 0, 1e20)), "100000000000000000000.000000"},
        {"double tie at the sixth decimal", prop(1, var(6, 0, 0, 0.0078125)), cFixed(0.0078125)},
        {"float 1.5", prop(1, var(5, 0, 1.5f)), "1.500000"},
        {"float 0.1 widened", prop(1, var(5, 0, 0.1f)), "0.100000"},
        {"int", prop(1, var(0, INT32_MIN)), "-2147483648"},
        {"server int", prop(1, var(101, 77)), "0"},
        {"text", prop(1, var(10, 0, 0, 0, "hello")), "hello"},
        {"kind 3", prop(1, var(3, 5), "", "old"), ""},
        {"kind 200", prop(1, var(200, 5), "", "old"), ""},
        {"valText replaced", prop(1, var(0, 12), "", "old"), "12"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(rendered(c.p), c.text);
    }
}

TEST(ObjCodecRender, FixedFormAsPrintfInTheCLocale)
{
    // Cases include inf, nan, negative nan, the smallest subnormal, the largest double and ties
    // near the sixth decimal, each expected to match "%f" in the C locale exactly.
    const double values[] = {0.0, 1.0 / 3, -2.675, 0.0000005, 0.0000015, 5e-7, 123456789.123456789, 1e-300,
                             4.9e-324, 1.7976931348623157e308, -1e308, 0.5, 2.5e-6, 1e15 + 0.3,
                             std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                             std::nan(""), -std::nan("")};
    for (double v : values) {
        SCOPED_TRACE(v);
        // Values over 256 characters render all the same (the text is only
        // read, never written back into a blob here).
        EXPECT_EQ(rendered(prop(1, var(6, 0, 0, v))), cFixed(v));
    }
}

// Local time of the process, set for a test and put back afterwards.
class ZoneScope {
public:
    // Keeps a copy of the old TZ value, because setenv may invalidate the pointer getenv returned.
    // tzset makes the C library read the new zone at once.
    explicit ZoneScope(const char* tz)
    {
        const char* old = std::getenv("TZ");
        had_ = old != nullptr;
        if (had_)
            old_ = old;
        setenv("TZ", tz, 1);
        tzset();
    }
    ~ZoneScope()
    {
        // Restores the earlier TZ or removes it, then calls tzset again so later tests see the
        // process's own zone.
        if (had_)
            setenv("TZ", old_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    bool had_ = false;
    std::string old_;
};

std::string strftimeLocal(time_t t, const char* fmt)
{
    struct tm lt;
    localtime_r(&t, &lt);
    char buf[64];
    std::strftime(buf, sizeof buf, fmt, &lt);
    return buf;
}

TEST(ObjCodecRender, TimesInLocalTime)
{
    // Whatever zone the machine has: the start of 1970 in local time.
    EXPECT_EQ(rendered(prop(1, var(11, 0))), strftimeLocal(0, "%Y-%m-%d %H:%M:%S"));

    // In POSIX TZ syntax "JST-9" is a zone named JST, 9 hours east of UTC, so 0 renders as 09:00.
    ZoneScope zone("JST-9");
    struct Case { const char* what; int32_t secs; std::string format; std::string text; };
    // The format uses yyyy, MM, dd, hh, mm, ss and t (the zone name). -1 read as unsigned is
    // 4294967295, which is 2106-02-07 06:28:15 UTC and 15:28:15 in this zone. 2147483647 is
    // 03:14:07 UTC, giving 12:14:07.
    const Case cases[] = {
        {"epoch", 0, "", "1970-01-01 09:00:00"},
        {"a day later", 86400 + 3661, "", "1970-01-02 10:01:01"},
        {"own format", 0, "dd.MM.yyyy", "01.01.1970"},
        {"format up to its first zero byte", 0, std::string("yyyy\0MM", 7), "1970"},
        {"seconds taken unsigned", -1, "", "2106-02-07 15:28:15"},
        {"2038 and after", int32_t(2147483647), "yyyy-MM-dd hh:mm:ss", "2038-01-19 12:14:07"},
        {"zone letter", 0, "hh:mm t", "09:00 JST"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(rendered(prop(1, var(11, c.secs), c.format)), c.text);
    }
}

// A zone set at run time (setenv without tzset, as a program may do) counts
// at once, with or without the zone letter.
TEST(ObjCodecRender, ZoneSetAtRunTime)
{
    ZoneScope zone("UTC0");
    EXPECT_EQ(rendered(prop(1, var(11, 0))), "1970-01-01 00:00:00");
    // TZ changes without a tzset call, and the next rendering already shows the new 9-hour offset.
    setenv("TZ", "JST-9", 1);
    EXPECT_EQ(rendered(prop(1, var(11, 0))), "1970-01-01 09:00:00");
    EXPECT_EQ(rendered(prop(1, var(11, 0), "yyyy-MM-dd hh:mm:ss t")), "1970-01-01 09:00:00 JST");
}

TEST(ObjCodecRender, ZoneLetterOfTheRepeatedHourFollowsTheInstant)
{
    // Central European time: the clocks go back from 03:00 CEST to 02:00 CET
    // on 2020-10-25, so 02:30 comes twice. The zone letter must name the
    // offset of the instant, not a guess from the wall clock.
    ZoneScope zone("CET-1CEST,M3.5.0,M10.5.0/3");
    struct Case { const char* what; int32_t secs; std::string text; };
    const Case cases[] = {
        {"first 02:30", 1603585800, "2020-10-25 02:30:00 CEST"},
        {"second 02:30", 1603589400, "2020-10-25 02:30:00 CET"},
        {"summer", 1593563400, "2020-07-01 02:30:00 CEST"},
        {"winter", 1577842200, "2020-01-01 02:30:00 CET"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(rendered(prop(1, var(11, c.secs), "yyyy-MM-dd hh:mm:ss t")), c.text);
        // Without the zone letter the wall clock alone.
        EXPECT_EQ(rendered(prop(1, var(11, c.secs))), c.text.substr(0, 19));
    }
}

TEST(ObjCodecRender, NumbersInTheCLocaleWhateverTheProcessLocale)
{
    [[maybe_unused]] LeakScope noLeakCheck;
    std::string name, scratch;
    if (!commaLocale(name, scratch))
        GTEST_SKIP() << "no locale with a decimal comma on this machine";
    // With a decimal-comma locale set for the whole process, rendering is expected to keep '.' and
    // no digit grouping.
    ASSERT_NE(std::setlocale(LC_ALL, name.c_str()), nullptr);
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    EXPECT_STREQ(probe, "1,5"); // the process really formats with a comma
    EXPECT_EQ(rendered(prop(1, var(6, 0, 0, 2.5))), "2.500000");
    EXPECT_EQ(rendered(prop(1, var(5, 0, -0.75f))), "-0.750000");
    EXPECT_EQ(rendered(prop(1, var(0, 1234567))), "1234567");
    // Restores the C locale before the scratch path, when commaLocale gave one, is removed.
    std::setlocale(LC_ALL, "C");
    if (!scratch.empty())
        (void)std::system(("rm -rf " + scratch).c_str());
}

// ---- blob lists -----------------------------------------------------------------------

QByteArray blobRecord(uint32_t tm, uint32_t ms, uint8_t flag, uint8_t quality, const QByteArray& datas)
{
    // Each record has a 14-byte head (tm, ms, flag, quality, 4-byte data length) before its data.
    // So r1 is 17 bytes, r2 14 and r3 18.
    return le32(tm) + le32(ms) + QByteArray(1, char(flag)) + QByteArray(1, char(quality)) +
           le32(uint32_t(datas.size())) + datas;
}

TEST(ObjCodecBlobList, Results)
{
    const QByteArray r1 = blobRecord(100, 250, 1, 201, "abc");
    const QByteArray r2 = blobRecord(0xFFFFFFFFu, 7, 2, 3, QByteArray());
    const QByteArray r3 = blobRecord(5, 6, 7, 8, "xyzw");
    QByteArray claims = r3;
    std::memcpy(claims.data() + 10, "\x05\x00\x00\x00", 4); // 5 bytes claimed, 4 there
    QByteArray claimsMax = r3;
    std::memcpy(claimsMax.data() + 10, "\xFF\xFF\xFF\xFF", 4);
    struct Case { const char* what; QByteArray bytes; int held; int result; size_t size; };
    const std::vector<Case> cases = {
        {"17 bytes", le32(1) + QByteArray(13, '\0'), 2, -1, 2},
        {"no bytes", QByteArray(), 2, -1, 2},
        {"count 0 in 18 bytes", le32(0) + QByteArray(14, '\0'), 3, 4, 0},
        {"count -5 in 18 bytes", le32(uint32_t(-5)) + QByteArray(14, '\0'), 3, 4, 0},
        {"one empty record", le32(1) + blobRecord(1, 2, 3, 4, QByteArray()), 0, 18, 1},
        {"three records", le32(3) + r1 + r2 + r3, 0, 4 + 17 + 14 + 18, 3},
        {"three records into five held", le32(3) + r1 + r2 + r3, 5, 4 + 17 + 14 + 18, 3},
        {"trailing bytes", le32(1) + r1 + "zz", 0, 4 + 17, 1},
        {"last record claims more", le32(3) + r1 + r2 + claims, 0, -1, 3},
        {"last record claims 4 GiB", le32(3) + r1 + r2 + claimsMax, 0, -1, 3},
        {"count 2, one record", le32(2) + r1 + QByteArray(3, '\0'), 2, -1, 2},
        {"count 2, one record and 11 bytes", le32(2) + r1 + QByteArray(11, '\0'), 0, -1, 2},
        {"count 0x7FFFFFFF", le32(0x7FFFFFFFu) + QByteArray(64, '\0'), 2, -1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<BlobData> v(size_t(c.held));
        for (BlobData& b : v)
            b.datas = {9, 9};
        Exact x(c.bytes, c.bytes.size());
        const uint64_t before = newBytes;
        EXPECT_EQ(R::blob2List(x.p(), c.bytes.size(), v), c.result);
        EXPECT_EQ(v.size(), c.size);
        // The growth of newBytes is bounded, so a claimed data length or count is not allocated
        // ahead.
        EXPECT_LT(newBytes - before, 64u * 1024u);
        if (c.result > 4 && c.size == 3) {
            EXPECT_EQ(v[0].tm, 100);
            EXPECT_EQ(v[0].ms, 250);
            EXPECT_EQ(v[0].flag, 1);
            EXPECT_EQ(v[0].quality, 201);
            EXPECT_EQ(v[0].datas, (std::vector<uint8_t>{'a', 'b', 'c'}));
            EXPECT_EQ(v[1].tm, -1);
            // The held {9, 9} is replaced, so a record with no data ends empty.
            EXPECT_TRUE(v[1].datas.empty()); // replaced, not appended to
            EXPECT_EQ(v[2].datas.size(), 4u);
            EXPECT_EQ(v[2].quality, 8);
        }
    }

    // A failing record: those before it stay, it has its head, no bytes.
    std::vector<BlobData> v;
    // r3's data length claims 5 with 4 present. The failing third record keeps its tm and quality
    // but gets no data.
    const QByteArray bad = le32(3) + r1 + r2 + claims;
    EXPECT_EQ(R::blob2List(bad.constData(), bad.size(), v), -1);
    ASSERT_EQ(v.size(), 3u);
    EXPECT_EQ(v[0].datas.size(), 3u);
    EXPECT_EQ(v[2].tm, 5);
    EXPECT_EQ(v[2].quality, 8);
    EXPECT_TRUE(v[2].datas.empty());
}

// ---- encoders ---------------------------------------------------------------------------

TEST(ObjCodecEncoders, BlobStringFields)
{
    struct Case { size_t n; int size; };
    // The length field carries at most 65535 bytes, and padding to 258 happens only for shorter
    // strings. 257 gives 2 + 257 = 259, and 70000 gives 2 + 65535 = 65537.
    const Case cases[] = {{0, 258}, {1, 258}, {256, 258}, {257, 259}, {300, 302}, {70000, 65537}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        QByteArray out("\x01", 1);
        R::str2Blob(std::string(c.n, 's'), out);
        ASSERT_EQ(out.size(), 1 + c.size);
        const size_t carried = std::min<size_t>(c.n, 65535);
        EXPECT_EQ(out.mid(1, 2), le16(uint16_t(carried)));
        EXPECT_EQ(out.mid(3, int(carried)), QByteArray(int(carried), 's'));
        // Whatever follows the carried bytes must be zero padding, and for long strings nothing
        // follows.
        EXPECT_EQ(out.mid(3 + int(carried)), QByteArray(c.size - 2 - int(carried), '\0'));
    }
}

TEST(ObjCodecEncoders, AppendNothingBeyondTheArrayLimit)
{
    static const char raw[8] = {};
    const std::vector<std::function<void(QByteArray&)>> encoders = {
        [](QByteArray& o) { R::variant2Byte(var(6), o); },
        [](QByteArray& o) { R::property2Byte(prop(1, var(0), "abcdefgh"), o); },
        [](QByteArray& o) { R::object2Byte(sampleObject(), o); },
        [](QByteArray& o) { R::str2Blob("x", o); },
        [](QByteArray& o) { R::variant2Blob(var(10), o); },
        [](QByteArray& o) { R::property2Blob(prop(1, var(0)), o); },
        [](QByteArray& o) { R::object2Blob(sampleObject(), o); },
    };
    // The same limit test as for the point definitions, starting at MaxArrayBytes minus 8 instead
    // of minus 10.
    expectFullArrayKept(encoders, {std::numeric_limits<int>::max() - 1, int(CByte2Val::MaxArrayBytes) - 8}, raw);
}

} // namespace
