#ifndef QNDB_BYTE2VAL_H
#define QNDB_BYTE2VAL_H

// Little-endian primitives under every byte format of the library: scalars,
// strings (u16 length + bytes), lists (u32 count + elements), count-less
// buffers, sample scaling, Modbus CRC-16, byte sum and hex dumps.
//
// Stateless: every member is static and may run on any thread.
// Encoders taking a QByteArray& append to it (and throw std::bad_alloc, as
// QByteArray does, when it cannot grow that far); encoders taking a char*
// write from that address on and rely on the caller for the room.  Decoders taking a
// length never read past it; the scalar and buffer decoders check nothing.

#include <QByteArray>
#include <QString>

#include <string>
#include <vector>

namespace qndb {

class CByte2Val
{
public:
    CByte2Val() {}
    ~CByte2Val() {}

    // The longest string the 16-bit length field can carry.
    static constexpr int MaxStrBytes = 65535;
    // The largest size a QByteArray can reach, with a margin for its header.
    static constexpr unsigned long long MaxArrayBytes = 2147483647ull - 256;

    // ---- helpers shared by the record codecs -----------------------------
    // Length of the UTF-8 prefix of at most max bytes that ends on a
    // character boundary.
    static int utf8Cut(const QByteArray& u, int max);
    // Makes room for n more bytes at the end of out and returns where they
    // start, or nullptr (out unchanged) when a QByteArray cannot grow that
    // far. `exact` reserves exactly the final size (one allocation for a
    // whole list); otherwise the array grows geometrically.
    static char* appendSpace(QByteArray& out, unsigned long long n, bool exact = false);

    // ---- scalar encoders -------------------------------------------------
    static void short2Byte(int v, QByteArray& out);
    static void short2Byte(unsigned int v, QByteArray& out);
    static void short2Byte(int v, char* p);
    static void short2Byte(unsigned int v, char* p);
    static void int2Byte(int v, QByteArray& out);
    static void int2Byte(unsigned int v, QByteArray& out);
    static void int2Byte(int v, char* p);
    static void int2Byte(unsigned int v, char* p);
    static void long2Byte(unsigned long long v, QByteArray& out);
    static void long2Byte(unsigned long long v, char* p);
    static void float2Byte(float v, QByteArray& out);
    static void float2Byte(float v, char* p);
    static void double2Byte(double v, QByteArray& out);
    static void double2Byte(double v, char* p);

    // ---- scalar decoders (fixed width, no checks) ------------------------
    static int byte2Short(const char* p);            // sign-extended 16 bits
    static unsigned int byte2UShort(const char* p);  // 0..65535
    static int byte2Int(const char* p);
    static unsigned int byte2UInt(const char* p);
    static long long byte2Long(const char* p);
    static unsigned long long byte2ULong(const char* p);
    static float byte2Float(const char* p);
    static double byte2Double(const char* p);
    static void byte2Double(const char* p, double& v);

    // ---- strings ---------------------------------------------------------
    // Write u16 length + bytes; a string over 65535 bytes is cut to its first
    // 65535 bytes (a QString at a UTF-8 character boundary).  Result: the
    // number of bytes written (length of the cut string + 2).
    static int str2Byte(const std::string& s, QByteArray& out);
    static int str2Byte(const std::string& s, char* p);
    static int str2Byte(const QString& s, QByteArray& out);
    static int str2Byte(const QString& s, char* p);
    // 0 when len cannot hold the length or the bytes; otherwise n + 2.
    // The std::string form appends to s; the QString form replaces s with the
    // UTF-8 text up to its first zero byte (s untouched on 0).
    static int byte2Str(const char* p, int len, std::string& s);
    static int byte2Str(const char* p, int len, QString& s);

    // ---- lists (u32 count + elements) ------------------------------------
    static void list2Byte(const std::vector<int>& v, QByteArray& out);
    static void list2Byte(const std::vector<int>& v, char* p);
    static void list2Byte(const std::vector<float>& v, char* p);
    static void list2Byte(const std::vector<double>& v, char* p);
    static void list2Byte(const std::vector<unsigned char>& v, QByteArray& out);
    // 0 when len is short (count checked against len first); otherwise the
    // elements are appended to v and the result is the bytes read.
    static int byte2List(const char* p, int len, std::vector<int>& v);
    static int byte2List(const char* p, int len, std::vector<float>& v);
    static int byte2List(const char* p, int len, std::vector<double>& v);
    static int byte2List(const char* p, int len, std::vector<unsigned char>& v);

    // ---- buffers without a count -----------------------------------------
    static void ushorts2Buffer(const std::vector<int>& v, char* p);
    static void ints2Buffer(const std::vector<int>& v, char* p);
    static void floats2Buffer(const std::vector<float>& v, char* p);
    static void doubles2Buffer(const std::vector<double>& v, char* p);
    // v is resized to count and filled; result: bytes read.  A count below 1
    // empties v and returns 0.
    static int buffer2Ints(const char* p, int count, std::vector<int>& v);
    static int buffer2UShorts(const char* p, int count, std::vector<int>& v);
    static int buffer2Shorts(const char* p, int count, std::vector<int>& v);
    static int buffer2Floats(const char* p, int count, std::vector<float>& v);
    static int buffer2Doubles(const char* p, int count, std::vector<double>& v);

    // ---- scaling of sample vectors ---------------------------------------
    // (x - minVal) / (maxVal - minVal) * 65535 truncated; NaN or out of the
    // int range gives -2147483648.  An empty input leaves out untouched.
    static void float2Short(const std::vector<float>& in, float maxVal, float minVal,
                            std::vector<int>& out);
    static void short2float(const std::vector<int>& in, float maxVal, float minVal,
                            std::vector<float>& out);
    static void ad2float(const std::vector<int>& in, double scale, double offset,
                         std::vector<float>& out);
    static void calcLimit(const std::vector<float>& in, double& maxVal, double& minVal);

    // ---- checks and dumps ------------------------------------------------
    // Modbus CRC-16 (poly 0xA001 reflected, init 0xFFFF).  hi/lo are the high
    // and low byte of the CRC; an RTU frame sends lo first.  False and the
    // outputs untouched when len < 1.
    static bool getCrc16(const char* p, int len, unsigned char& hi, unsigned char& lo);
    static unsigned char getCs(const char* p, int len);  // byte sum mod 256
    static bool isGramEqual(const QByteArray& a, const QByteArray& b);
    // "0a ff 10": two lowercase hex digits per byte, one blank between.
    static QString buf2str(const char* p, int len);
    static QString buf2str(const QByteArray& buf);

    // Lookup tables of the Modbus CRC-16 (as published with the protocol).
    static const unsigned char CrcHighTable[256];
    static const unsigned char CrcLowTable[256];
};

} // namespace qndb

#endif // QNDB_BYTE2VAL_H
