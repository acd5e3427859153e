// Helpers shared by the byte codec tests: bytes from hex text and back,
// little-endian integers, an exact-length heap copy, and the check that an
// encoder leaves an array that is already full as it is.
#ifndef QNDB_TEST_CODECBYTES_H
#define QNDB_TEST_CODECBYTES_H

#include <QByteArray>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "countingNew.h"

namespace testbytes {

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

// Each encoder, handed a raw-data array at `raw` that claims each of `sizes`
// bytes (only its size is read), leaves it as it is: size and data pointer.
void expectFullArrayKept(const std::vector<std::function<void(QByteArray&)>>& encoders,
                         std::initializer_list<int> sizes, const char* raw);

} // namespace testbytes

#endif
