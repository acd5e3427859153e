// Helpers shared by the definition and object codec tests.
#ifndef QNDB_TEST_CODECDEF_BYTES_H
#define QNDB_TEST_CODECDEF_BYTES_H

#include <QByteArray>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace testbytes {

// Bytes requested from operator new in this test program, so that a test
// can tell that a decoder did not allocate from a count it had not checked.
extern std::atomic<uint64_t> newBytes;

// "07 00 C0 3F" -> bytes.
QByteArray hex(const std::string& text);
std::string toHex(const QByteArray& b);
QByteArray le32(uint32_t v);
QByteArray le16(uint16_t v);

// The first `keep` bytes on the heap with nothing behind them, so that the
// address sanitizer catches any read past the length handed to a decoder.
struct Exact {
    Exact(const QByteArray& b, int keep);
    const char* p() const { return buf.empty() ? "" : buf.data(); }
    std::vector<char> buf;
};

} // namespace testbytes

#endif
