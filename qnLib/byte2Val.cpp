/*
 * Implements the static CByte2Val codec, which turns numbers, strings and vectors into
 * little-endian bytes and back. Appending encoders get room through grow or growList, which check
 * the final size before resizing and throw std::bad_alloc past MaxArrayBytes; pointer encoders
 * write in place. Every byte goes through the put/get helpers, or through one memcpy per array
 * when the host is itself little-endian. Length-taking decoders check counts against len before
 * allocating. Nothing is shared between calls except the two constant CRC tables.
 */
#include "byte2Val.h"

#include <QtEndian>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>

namespace qndb {

namespace {

// Floats travel as their raw bit patterns through memcpy, so they must be exactly 4 and 8 bytes in
// IEEE form for the bytes to mean the same value on every host.
static_assert(sizeof(float) == 4 && std::numeric_limits<float>::is_iec559, "IEEE 754 float needed");
static_assert(sizeof(double) == 8 && std::numeric_limits<double>::is_iec559, "IEEE 754 double needed");

#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
// The wire format is little-endian, so on a little-endian host the memory image of an array
// already matches it and can be copied whole.
constexpr bool kHostLE = true;
#else
constexpr bool kHostLE = false;
#endif

// Each helper fixes the byte order whatever the host, e.g. put32(p, 0x11223344) writes 44 33 22
// 11; Qt's forms carry no alignment requirement on p.
inline void put16(char* p, quint16 v) { qToLittleEndian<quint16>(v, p); }
inline void put32(char* p, quint32 v) { qToLittleEndian<quint32>(v, p); }
inline void put64(char* p, quint64 v) { qToLittleEndian<quint64>(v, p); }
inline quint16 get16(const char* p) { return qFromLittleEndian<quint16>(p); }
inline quint32 get32(const char* p) { return qFromLittleEndian<quint32>(p); }
inline quint64 get64(const char* p) { return qFromLittleEndian<quint64>(p); }

// memcpy reinterprets the bits without breaking strict aliasing, which a pointer cast would.
inline quint32 floatBits(float f) { quint32 u; std::memcpy(&u, &f, 4); return u; }
inline quint64 doubleBits(double d) { quint64 u; std::memcpy(&u, &d, 8); return u; }
inline float bitsFloat(quint32 u) { float f; std::memcpy(&f, &u, 4); return f; }
inline double bitsDouble(quint64 u) { double d; std::memcpy(&d, &u, 8); return d; }

// Grows out by n bytes (amortised growth) and returns where they start.  An
// array that cannot grow that far fails as QByteArray itself does, instead of
// letting the int size wrap.
inline char* grow(QByteArray& out, int n)
{
    const int old = out.size();
    // The sum is taken in long long so it cannot wrap int: with old = 2147483000 and n = 500 it
    // gives 2147483500, which exceeds MaxArrayBytes (2147483391), so the call throws and out keeps
    // its size.
    if (static_cast<long long>(old) + n > static_cast<long long>(CByte2Val::MaxArrayBytes))
        throw std::bad_alloc();
    out.resize(old + n);
    return out.data() + old;
}

// Room for a whole list in one step (amortised growth, so that many lists
// appended to one array do not reallocate each time).
inline char* growList(QByteArray& out, unsigned long long n)
{
    // appendSpace signals a size that is too large by returning nullptr; converting that to
    // std::bad_alloc gives the list encoders the same failure as the scalar ones.
    char* p = CByte2Val::appendSpace(out, n);
    if (!p)
        throw std::bad_alloc();
    return p;
}

// Writes n elements of 4 or 8 bytes, little-endian, from src to dst.
template <typename T, typename U, U (*Bits)(T), void (*Put)(char*, U)>
inline void storeArray(char* dst, const T* src, size_t n)
{
    // The n check keeps memcpy from being handed the data() of an empty vector, which may be null;
    // memcpy with a null pointer is undefined even for zero bytes.
    if (kHostLE) {
        if (n)
            std::memcpy(dst, src, n * sizeof(T));
    } else {
        for (size_t i = 0; i < n; ++i)
            Put(dst + i * sizeof(T), Bits(src[i]));
    }
}

// These wrappers give each conversion the exact U(*)(T) signature the template parameter needs;
// int to quint32 is modular, so -1 becomes 0xFFFFFFFF.
inline quint32 intBits(int v) { return static_cast<quint32>(v); }
inline quint32 fltBits(float v) { return floatBits(v); }
inline quint64 dblBits(double v) { return doubleBits(v); }

inline void storeInts(char* dst, const int* src, size_t n) { storeArray<int, quint32, intBits, put32>(dst, src, n); }
inline void storeFloats(char* dst, const float* src, size_t n) { storeArray<float, quint32, fltBits, put32>(dst, src, n); }
inline void storeDoubles(char* dst, const double* src, size_t n) { storeArray<double, quint64, dblBits, put64>(dst, src, n); }

// The load helpers are the mirror of storeArray: one memcpy on little-endian hosts, otherwise a
// byte swap per element.
inline void loadInts(int* dst, const char* src, size_t n)
{
    if (kHostLE) {
        if (n)
            std::memcpy(dst, src, n * 4);
    } else {
        for (size_t i = 0; i < n; ++i)
            dst[i] = static_cast<int>(get32(src + i * 4));
    }
}
inline void loadFloats(float* dst, const char* src, size_t n)
{
    if (kHostLE) {
        if (n)
            std::memcpy(dst, src, n * 4);
    } else {
        for (size_t i = 0; i < n; ++i)
            dst[i] = bitsFloat(get32(src + i * 4));
    }
}
inline void loadDoubles(double* dst, const char* src, size_t n)
{
    if (kHostLE) {
        if (n)
            std::memcpy(dst, src, n * 8);
    } else {
        for (size_t i = 0; i < n; ++i)
            dst[i] = bitsDouble(get64(src + i * 8));
    }
}

// Decodes a u32 count followed by count elements of elemSize bytes each.
// Returns the bytes read, 0 when len cannot hold them; the count is checked
// against len in 64-bit arithmetic before anything is allocated.
template <typename T, void (*Load)(T*, const char*, size_t)>
int decodeList(const char* p, int len, std::vector<T>& v, unsigned elemSize)
{
    if (len < 4)
        return 0;
    // The count is held in 64 bits so 4 + n * elemSize cannot overflow: at most (2^32 - 1) * 8 +
    // 4. For len = 10, a count of 2 and elemSize 4, need is 12, so the result is 0 and v is
    // untouched.
    const quint64 n = get32(p);
    const quint64 need = 4 + n * elemSize;
    if (need > static_cast<quint64>(len))
        return 0;
    // Elements are appended after what v already holds, so several lists can be gathered into one
    // vector; need fits int because it is at most len.
    const size_t old = v.size();
    v.resize(old + static_cast<size_t>(n));
    Load(v.data() + old, p + 4, static_cast<size_t>(n));
    return static_cast<int>(need);
}

// The unsigned form zero-extends and the signed one sign-extends: bytes FF FF give 65535 here and
// -1 in loadShorts.
inline void loadUShorts(int* dst, const char* src, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        dst[i] = get16(src + 2 * i);
}
inline void loadShorts(int* dst, const char* src, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        dst[i] = static_cast<qint16>(get16(src + 2 * i));
}

// Decodes count elements of elemSize bytes each, without a count in front
// (the caller provides the bytes). A count below 1 empties v and reads
// nothing. Returns the bytes read.
template <typename T, void (*Load)(T*, const char*, size_t)>
int decodeBuffer(const char* p, int count, std::vector<T>& v, int elemSize)
{
    // No length is checked, so the caller must supply count * elemSize readable bytes. Unlike
    // decodeList, v is replaced rather than appended to. Three doubles, for example, read and
    // return 24 bytes.
    if (count < 1) {
        v.clear();
        return 0;
    }
    v.resize(static_cast<size_t>(count));
    Load(v.data(), p, v.size());
    return elemSize * count;
}

// Indexed by a 4-bit nibble to give one lowercase hex digit.
const char kHex[] = "0123456789abcdef";

} // namespace

// The cut works backwards from max only when u is too long. For u = 61 C3 A9 and max = 2, u[2] is
// the continuation byte A9, so n drops to 1 and the two-byte character is left out. A run of
// continuation bytes reaching index 0 gives 0.
int CByte2Val::utf8Cut(const QByteArray& u, int max)
{
    if (u.size() <= max)
        return u.size();
    int n = max;
    // u[n] is the first byte left out: while it continues a character, the
    // character straddles the cut and is left out whole.
    while (n > 0 && (static_cast<unsigned char>(u.at(n)) & 0xC0) == 0x80)
        --n;
    return n;
}

#if defined(_MSC_VER)
// Picks the compiler's own spelling of the no-inline attribute.
#define QNDB_NOINLINE __declspec(noinline)
#else
#define QNDB_NOINLINE __attribute__((noinline))
#endif

// Kept out of line: inlined, GCC traces out.data() back to Qt's static empty
// array and warns of writes beyond it (-Wstringop-overflow).
QNDB_NOINLINE char* CByte2Val::appendSpace(QByteArray& out, unsigned long long n, bool exact)
{
    // old is tested first so that MaxArrayBytes - old cannot wrap as unsigned. For old = 100 and n
    // = 2^40 the second test fails, nullptr comes back and out is not resized.
    const unsigned long long old = static_cast<unsigned long long>(out.size());
    if (old > MaxArrayBytes || n > MaxArrayBytes - old)
        return nullptr;
    // Reserving exactly old + n first means the resize that follows finds enough capacity and
    // allocates nothing beyond the final size.
    if (exact)
        out.reserve(static_cast<int>(old + n));
    out.resize(static_cast<int>(old + n));
    return out.data() + old;
}

// ---- scalar encoders -----------------------------------------------------

void CByte2Val::short2Byte(int v, QByteArray& out) { put16(grow(out, 2), static_cast<quint16>(v)); }
// Short encoders keep only the low 16 bits: 70000 is written as 4464 (70 11), and -1 as FF FF.
// Appending forms throw through grow; pointer forms rely on the caller for 2 bytes.
void CByte2Val::short2Byte(unsigned int v, QByteArray& out) { put16(grow(out, 2), static_cast<quint16>(v)); }
void CByte2Val::short2Byte(int v, char* p) { put16(p, static_cast<quint16>(v)); }
void CByte2Val::short2Byte(unsigned int v, char* p) { put16(p, static_cast<quint16>(v)); }
void CByte2Val::int2Byte(int v, QByteArray& out) { put32(grow(out, 4), static_cast<quint32>(v)); }
void CByte2Val::int2Byte(unsigned int v, QByteArray& out) { put32(grow(out, 4), v); }
void CByte2Val::int2Byte(int v, char* p) { put32(p, static_cast<quint32>(v)); }
void CByte2Val::int2Byte(unsigned int v, char* p) { put32(p, v); }
void CByte2Val::long2Byte(unsigned long long v, QByteArray& out) { put64(grow(out, 8), v); }
void CByte2Val::long2Byte(unsigned long long v, char* p) { put64(p, v); }
void CByte2Val::float2Byte(float v, QByteArray& out) { put32(grow(out, 4), floatBits(v)); }
void CByte2Val::float2Byte(float v, char* p) { put32(p, floatBits(v)); }
void CByte2Val::double2Byte(double v, QByteArray& out) { put64(grow(out, 8), doubleBits(v)); }
void CByte2Val::double2Byte(double v, char* p) { put64(p, doubleBits(v)); }

// ---- scalar decoders -----------------------------------------------------

int CByte2Val::byte2Short(const char* p) { return static_cast<qint16>(get16(p)); }
unsigned int CByte2Val::byte2UShort(const char* p) { return get16(p); }
// The same four bytes FF FF FF FF decode to -1 here and to 4294967295 in byte2UInt.
int CByte2Val::byte2Int(const char* p) { return static_cast<int>(get32(p)); }
unsigned int CByte2Val::byte2UInt(const char* p) { return get32(p); }
long long CByte2Val::byte2Long(const char* p) { return static_cast<long long>(get64(p)); }
unsigned long long CByte2Val::byte2ULong(const char* p) { return get64(p); }
float CByte2Val::byte2Float(const char* p) { return bitsFloat(get32(p)); }
double CByte2Val::byte2Double(const char* p) { return bitsDouble(get64(p)); }
void CByte2Val::byte2Double(const char* p, double& v) { v = bitsDouble(get64(p)); }

// ---- strings -------------------------------------------------------------

int CByte2Val::str2Byte(const std::string& s, QByteArray& out)
{
    // The raw std::string is cut at byte 65535 regardless of content, so a multi-byte character
    // may be split. A 70000-byte string writes the header FF FF and 65537 bytes in all.
    const int n = s.size() > size_t(MaxStrBytes) ? MaxStrBytes : static_cast<int>(s.size());
    char* p = grow(out, n + 2);
    put16(p, static_cast<quint16>(n));
    if (n)
        std::memcpy(p + 2, s.data(), n);
    return n + 2;
}

// The caller must provide room for the cut length + 2 bytes at p.
int CByte2Val::str2Byte(const std::string& s, char* p)
{
    const int n = s.size() > size_t(MaxStrBytes) ? MaxStrBytes : static_cast<int>(s.size());
    put16(p, static_cast<quint16>(n));
    if (n)
        std::memcpy(p + 2, s.data(), n);
    return n + 2;
}

int CByte2Val::str2Byte(const QString& s, QByteArray& out)
{
    // Unlike the std::string forms, the UTF-8 bytes are cut at a character boundary through
    // utf8Cut, so the field holds whole characters only.
    const QByteArray u = s.toUtf8();
    const int n = utf8Cut(u, MaxStrBytes);
    char* p = grow(out, n + 2);
    put16(p, static_cast<quint16>(n));
    if (n)
        std::memcpy(p + 2, u.constData(), n);
    return n + 2;
}

int CByte2Val::str2Byte(const QString& s, char* p)
{
    const QByteArray u = s.toUtf8();
    const int n = utf8Cut(u, MaxStrBytes);
    put16(p, static_cast<quint16>(n));
    if (n)
        std::memcpy(p + 2, u.constData(), n);
    return n + 2;
}

// For len = 5 and a stored length of 4, only 3 bytes follow the header, so the result is 0 and s
// is untouched. Zero bytes inside the field are appended as they stand.
int CByte2Val::byte2Str(const char* p, int len, std::string& s)
{
    if (len < 2)
        return 0;
    const int n = get16(p);
    if (len - 2 < n)
        return 0;
    s.append(p + 2, static_cast<size_t>(n));
    return n + 2;
}

int CByte2Val::byte2Str(const char* p, int len, QString& s)
{
    if (len < 2)
        return 0;
    const int n = get16(p);
    if (len - 2 < n)
        return 0;
    const char* b = p + 2;
    // Text ends at the first zero byte, but the result is still n + 2, so the caller skips the
    // whole field. For bytes "ab", 0, "c" with n = 4, s becomes "ab" and 6 is returned. An empty
    // field skips memchr altogether.
    const void* z = n ? std::memchr(b, 0, static_cast<size_t>(n)) : nullptr;
    const int textLen = z ? static_cast<int>(static_cast<const char*>(z) - b) : n;
    s = QString::fromUtf8(b, textLen);
    return n + 2;
}

// ---- lists ---------------------------------------------------------------

void CByte2Val::list2Byte(const std::vector<int>& v, QByteArray& out)
{
    // The total 4 + 4n is formed in 64 bits, so a vector too large for a QByteArray fails in
    // growList instead of wrapping to a small size.
    const size_t n = v.size();
    char* p = growList(out, 4 + 4 * static_cast<unsigned long long>(n));
    put32(p, static_cast<quint32>(n));
    storeInts(p + 4, v.data(), n);
}

void CByte2Val::list2Byte(const std::vector<int>& v, char* p)
{
    // The pointer forms need 4 + element size × v.size() bytes of room at p; the count is written
    // first, then the elements.
    put32(p, static_cast<quint32>(v.size()));
    storeInts(p + 4, v.data(), v.size());
}

void CByte2Val::list2Byte(const std::vector<float>& v, char* p)
{
    put32(p, static_cast<quint32>(v.size()));
    storeFloats(p + 4, v.data(), v.size());
}

void CByte2Val::list2Byte(const std::vector<double>& v, char* p)
{
    put32(p, static_cast<quint32>(v.size()));
    storeDoubles(p + 4, v.data(), v.size());
}

void CByte2Val::list2Byte(const std::vector<unsigned char>& v, QByteArray& out)
{
    const size_t n = v.size();
    char* p = growList(out, 4 + static_cast<unsigned long long>(n));
    put32(p, static_cast<quint32>(n));
    if (n)
        std::memcpy(p + 4, v.data(), n);
}

int CByte2Val::byte2List(const char* p, int len, std::vector<int>& v)
{
    return decodeList<int, loadInts>(p, len, v, 4);
}

int CByte2Val::byte2List(const char* p, int len, std::vector<float>& v)
{
    return decodeList<float, loadFloats>(p, len, v, 4);
}

int CByte2Val::byte2List(const char* p, int len, std::vector<double>& v)
{
    return decodeList<double, loadDoubles>(p, len, v, 8);
}

int CByte2Val::byte2List(const char* p, int len, std::vector<unsigned char>& v)
{
    // 4 + n is taken in 64 bits so a count near 2^32 cannot wrap past the len check; the bytes are
    // appended to v.
    if (len < 4)
        return 0;
    const quint64 n = get32(p);
    if (4 + n > static_cast<quint64>(len))
        return 0;
    v.insert(v.end(), reinterpret_cast<const unsigned char*>(p + 4),
             reinterpret_cast<const unsigned char*>(p + 4 + n));
    return static_cast<int>(4 + n);
}

// ---- buffers -------------------------------------------------------------

void CByte2Val::ushorts2Buffer(const std::vector<int>& v, char* p)
{
    // Each value keeps its low 16 bits with no count in front; buffer2UShorts or buffer2Shorts
    // reads them back depending on whether the sign is wanted.
    const size_t n = v.size();
    for (size_t i = 0; i < n; ++i)
        put16(p + 2 * i, static_cast<quint16>(v[i]));
}

// Count-less counterparts of list2Byte: only the elements are written.
void CByte2Val::ints2Buffer(const std::vector<int>& v, char* p) { storeInts(p, v.data(), v.size()); }
void CByte2Val::floats2Buffer(const std::vector<float>& v, char* p) { storeFloats(p, v.data(), v.size()); }
void CByte2Val::doubles2Buffer(const std::vector<double>& v, char* p) { storeDoubles(p, v.data(), v.size()); }

// The count must come from elsewhere in the record, since the buffer does not carry one.
int CByte2Val::buffer2Ints(const char* p, int count, std::vector<int>& v)
{
    return decodeBuffer<int, loadInts>(p, count, v, 4);
}

int CByte2Val::buffer2UShorts(const char* p, int count, std::vector<int>& v)
{
    return decodeBuffer<int, loadUShorts>(p, count, v, 2);
}

int CByte2Val::buffer2Shorts(const char* p, int count, std::vector<int>& v)
{
    return decodeBuffer<int, loadShorts>(p, count, v, 2);
}

int CByte2Val::buffer2Floats(const char* p, int count, std::vector<float>& v)
{
    return decodeBuffer<float, loadFloats>(p, count, v, 4);
}

int CByte2Val::buffer2Doubles(const char* p, int count, std::vector<double>& v)
{
    return decodeBuffer<double, loadDoubles>(p, count, v, 8);
}

// ---- scaling -------------------------------------------------------------

void CByte2Val::float2Short(const std::vector<float>& in, float maxVal, float minVal,
                            std::vector<int>& out)
{
    // An empty input returns before out is resized. With minVal 0 and maxVal 10, an input of 5
    // gives 32767.5 and truncates to 32767. The result is not clamped to 0..65535: 20 gives
    // 131070.
    if (in.empty())
        return;
    const size_t n = in.size();
    out.resize(n);
    // When maxVal equals minVal the division gives an infinity or NaN, and every element then
    // becomes the int minimum.
    const float range = maxVal - minVal;
    for (size_t i = 0; i < n; ++i) {
        const float x = (in[i] - minVal) / range * 65535.0f;
        // Only [-2^31, 2^31) truncates to an int; the next float below -2^31
        // is already out of range, so this test is exact.  NaN fails it.
        if (x >= -2147483648.0f && x < 2147483648.0f)
            out[i] = static_cast<int>(x);
        else
            out[i] = std::numeric_limits<int>::min();  // NaN, inf, out of range
    }
}

// Inverse of float2Short: 32767 with minVal 0 and maxVal 10 gives about 4.99992. The quotient is
// formed in double, then rounded to float before scaling.
void CByte2Val::short2float(const std::vector<int>& in, float maxVal, float minVal,
                            std::vector<float>& out)
{
    if (in.empty())
        return;
    const size_t n = in.size();
    out.resize(n);
    const float range = maxVal - minVal;
    for (size_t i = 0; i < n; ++i) {
        const float q = static_cast<float>(static_cast<double>(in[i]) / 65535.0);
        const float scaled = q * range;
        out[i] = scaled + minVal;
    }
}

// The product is rounded to float before the offset is added in double and rounded again. For in =
// 1000, scale 0.001 and offset 2, the product is 1.0f and the result is 3.0.
void CByte2Val::ad2float(const std::vector<int>& in, double scale, double offset,
                         std::vector<float>& out)
{
    if (in.empty())
        return;
    const size_t n = in.size();
    out.resize(n);
    for (size_t i = 0; i < n; ++i) {
        const float s = static_cast<float>(static_cast<double>(in[i]) * scale);
        out[i] = static_cast<float>(static_cast<double>(s) + offset);
    }
}

// An empty input leaves both outputs untouched. Both limits start at the first element, and NaN
// fails every comparison, so a NaN can only be a limit when it is first.
void CByte2Val::calcLimit(const std::vector<float>& in, double& maxVal, double& minVal)
{
    if (in.empty())
        return;
    maxVal = in[0];
    minVal = in[0];
    const size_t n = in.size();
    for (size_t i = 1; i < n; ++i) {
        const double x = in[i];
        if (x > maxVal)
            maxVal = x;
        if (minVal > x)
            minVal = x;
    }
}

// ---- checks and dumps ----------------------------------------------------

bool CByte2Val::getCrc16(const char* p, int len, unsigned char& hi, unsigned char& lo)
{
    // A len below 1 leaves hi and lo untouched. Both bytes start at 0xFF. Each input byte is XORed
    // into the low byte to index both tables: the new low byte is the old high byte XOR
    // CrcHighTable, and the new high byte is CrcLowTable's entry.
    if (len < 1)
        return false;
    unsigned char h = 0xFF;
    unsigned char l = 0xFF;
    const unsigned char* b = reinterpret_cast<const unsigned char*>(p);
    for (int k = 0; k < len; ++k) {
        const unsigned char i = l ^ b[k];
        l = h ^ CrcHighTable[i];
        h = CrcLowTable[i];
    }
    hi = h;
    lo = l;
    return true;
}

// The sum wraps modulo 256 (0xFF + 0x02 gives 0x01); a len below 1 gives 0.
unsigned char CByte2Val::getCs(const char* p, int len)
{
    unsigned char sum = 0;
    const unsigned char* b = reinterpret_cast<const unsigned char*>(p);
    for (int k = 0; k < len; ++k)
        sum = static_cast<unsigned char>(sum + b[k]);
    return sum;
}

// Sizes are compared first, so memcmp runs only on equal, non-empty lengths; two empty arrays are
// equal.
bool CByte2Val::isGramEqual(const QByteArray& a, const QByteArray& b)
{
    if (a.size() != b.size())
        return false;
    return a.isEmpty() || std::memcmp(a.constData(), b.constData(), static_cast<size_t>(a.size())) == 0;
}

// A null pointer or a len below 1 gives an empty string, not an error.
QString CByte2Val::buf2str(const char* p, int len)
{
    if (len < 1 || !p)
        return QString();
    // A QString holds at most about 2^30 characters; a longer dump is cut.
    const int maxBytes = (1 << 26);
    if (len > maxBytes)
        len = maxBytes;
    // A blank goes only between bytes, so the length is exactly 3 * len - 1: 3 bytes give the 8
    // characters "0a ff 10". Every slot is written, so the uninitialized start is never read.
    QString s(3 * len - 1, Qt::Uninitialized);
    QChar* d = s.data();
    const unsigned char* b = reinterpret_cast<const unsigned char*>(p);
    for (int k = 0; k < len; ++k) {
        if (k)
            *d++ = QLatin1Char(' ');
        *d++ = QLatin1Char(kHex[b[k] >> 4]);
        *d++ = QLatin1Char(kHex[b[k] & 0x0F]);
    }
    return s;
}

// The QByteArray form delegates, so an empty array likewise gives an empty string.
QString CByte2Val::buf2str(const QByteArray& buf)
{
    return buf2str(buf.constData(), buf.size());
}

// ---- Modbus CRC-16 tables ------------------------------------------------

const unsigned char CByte2Val::CrcHighTable[256] = {
    0x00, 0xC1, 0x81, 0x40, 0x01, 0xC0, 0x80, 0x41, 0x01, 0xC0, 0x80, 0x41,
    0x00, 0xC1, 0x81, 0x40, 0x01, 0xC0, 0x80, 0x41, 0x00, 0xC1, 0x81, 0x40,
    0x00, 0xC1, 0x81, 0x40, 0x01, 0xC0, 0x80, 0x41, 0x01, 0xC0, 0x80, 0x41,
    0x00, 0xC1, 0x81, 0x40, 0x00, 0xC1, 0x81, 0x40, 0x01, 0xC0, 0x80, 0x41,
    0x00, 0xC1, 0x81, 0x40, 0x01, 0xC0, 0x80, 0x41, 0x01, 0xC0, 0x80, 0x41,
    0x00, 0xC1, 0x81, 0x40, 0x01, 0xC0, 0x80, 0x41, 0x00, 0xC1, 0x81, 0x40,
    0x00, 0xC1, 0x81, 0x40, 0x01, 0xC0, 0x80, 0x41, 0x00, 0xC1, 0x81, 0x40,
    0x01, 0xC0, 0x80, 0x41, 0x01, 0xC0, 0x80, 0x41, 0x00, 0xC1, 0x81, 0x40,
    0x00, 0xC1, 0x81, 0x40, 0x01, 0xC0, 0x80, 0x41, 0x01, 0xC0, 0x80, 0x41,
    0x00, 0xC1, 0x81, 0x40, 0x01, 0xC0, 0x80, 0x41, 0x00, 0xC1, 0x81, 0x40,
    0x00, 0xC1, 0x81, 0x40, 0x01, 0xC0, 0x80, 0x41, 0x01, 0xC0, 0x80, 0x41,
    0x00, 0xC1, 0x81, 0x40, 0x00, 0xC1, 0x81, 0x40, 0x01, 0xC0, 0x80, 0x41,
    0x00, 0xC1, 0x81, 0x40, 0x01, 0xC0, 0x80, 0x41, 0x01, 0xC0, 0x80, 0x41,
    0x00, 0xC1, 0x81, 0x40, 0x00, 0xC1, 0x81, 0x40, 0x01, 0xC0, 0x80, 0x41,
    0x01, 0xC0, 0x80, 0x41, 0x00, 0xC1, 0x81, 0x40, 0x01, 0xC0, 0x80, 0x41,
    0x00, 0xC1, 0x81, 0x40, 0x00, 0xC1, 0x81, 0x40, 0x01, 0xC0, 0x80, 0x41,
    0x00, 0xC1, 0x81, 0x40, 0x01, 0xC0, 0x80, 0x41, 0x01, 0xC0, 0x80, 0x41,
    0x00, 0xC1, 0x81, 0x40, 0x01, 0xC0, 0x80, 0x41, 0x00, 0xC1, 0x81, 0x40,
    0x00, 0xC1, 0x81, 0x40, 0x01, 0xC0, 0x80, 0x41, 0x01, 0xC0, 0x80, 0x41,
    0x00, 0xC1, 0x81, 0x40, 0x00, 0xC1, 0x81, 0x40, 0x01, 0xC0, 0x80, 0x41,
    0x00, 0xC1, 0x81, 0x40, 0x01, 0xC0, 0x80, 0x41, 0x01, 0xC0, 0x80, 0x41,
    0x00, 0xC1, 0x81, 0x40
};

// getCrc16 indexes this table with the same byte as CrcHighTable, and its entry becomes the next
// high byte of the CRC.
const unsigned char CByte2Val::CrcLowTable[256] = {
    0x00, 0xC0, 0xC1, 0x01, 0xC3, 0x03, 0x02, 0xC2, 0xC6, 0x06, 0x07, 0xC7,
    0x05, 0xC5, 0xC4, 0x04, 0xCC, 0x0C, 0x0D, 0xCD, 0x0F, 0xCF, 0xCE, 0x0E,
    0x0A, 0xCA, 0xCB, 0x0B, 0xC9, 0x09, 0x08, 0xC8, 0xD8, 0x18, 0x19, 0xD9,
    0x1B, 0xDB, 0xDA, 0x1A, 0x1E, 0xDE, 0xDF, 0x1F, 0xDD, 0x1D, 0x1C, 0xDC,
    0x14, 0xD4, 0xD5, 0x15, 0xD7, 0x17, 0x16, 0xD6, 0xD2, 0x12, 0x13, 0xD3,
    0x11, 0xD1, 0xD0, 0x10, 0xF0, 0x30, 0x31, 0xF1, 0x33, 0xF3, 0xF2, 0x32,
    0x36, 0xF6, 0xF7, 0x37, 0xF5, 0x35, 0x34, 0xF4, 0x3C, 0xFC, 0xFD, 0x3D,
    0xFF, 0x3F, 0x3E, 0xFE, 0xFA, 0x3A, 0x3B, 0xFB, 0x39, 0xF9, 0xF8, 0x38,
    0x28, 0xE8, 0xE9, 0x29, 0xEB, 0x2B, 0x2A, 0xEA, 0xEE, 0x2E, 0x2F, 0xEF,
    0x2D, 0xED, 0xEC, 0x2C, 0xE4, 0x24, 0x25, 0xE5, 0x27, 0xE7, 0xE6, 0x26,
    0x22, 0xE2, 0xE3, 0x23, 0xE1, 0x21, 0x20, 0xE0, 0xA0, 0x60, 0x61, 0xA1,
    0x63, 0xA3, 0xA2, 0x62, 0x66, 0xA6, 0xA7, 0x67, 0xA5, 0x65, 0x64, 0xA4,
    0x6C, 0xAC, 0xAD, 0x6D, 0xAF, 0x6F, 0x6E, 0xAE, 0xAA, 0x6A, 0x6B, 0xAB,
    0x69, 0xA9, 0xA8, 0x68, 0x78, 0xB8, 0xB9, 0x79, 0xBB, 0x7B, 0x7A, 0xBA,
    0xBE, 0x7E, 0x7F, 0xBF, 0x7D, 0xBD, 0xBC, 0x7C, 0xB4, 0x74, 0x75, 0xB5,
    0x77, 0xB7, 0xB6, 0x76, 0x72, 0xB2, 0xB3, 0x73, 0xB1, 0x71, 0x70, 0xB0,
    0x50, 0x90, 0x91, 0x51, 0x93, 0x53, 0x52, 0x92, 0x96, 0x56, 0x57, 0x97,
    0x55, 0x95, 0x94, 0x54, 0x9C, 0x5C, 0x5D, 0x9D, 0x5F, 0x9F, 0x9E, 0x5E,
    0x5A, 0x9A, 0x9B, 0x5B, 0x99, 0x59, 0x58, 0x98, 0x88, 0x48, 0x49, 0x89,
    0x4B, 0x8B, 0x8A, 0x4A, 0x4E, 0x8E, 0x8F, 0x4F, 0x8D, 0x4D, 0x4C, 0x8C,
    0x44, 0x84, 0x85, 0x45, 0x87, 0x47, 0x46, 0x86, 0x82, 0x42, 0x43, 0x83,
    0x41, 0x81, 0x80, 0x40
};

} // namespace qndb
