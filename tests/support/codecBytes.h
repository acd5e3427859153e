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

// The records sample(first) .. sample(first + n - 1).
template <class T>
std::vector<T> sampleList(T (*sample)(int), int first, int n)
{
    std::vector<T> v;
    for (int i = 0; i < n; ++i)
        v.push_back(sample(first + i));
    return v;
}

// The decoding side of a list codec case: decodes into a list that holds
// `held` records (sample(50) on), reports its size after the call and
// re-encodes it into `re`; gives the decoder's result.
template <class T>
std::function<int(const char*, int, int held, size_t& size, QByteArray& re)>
listDecodeCase(void (*enc)(const std::vector<T>&, QByteArray&), int (*dec)(const char*, int, std::vector<T>&),
               T (*sample)(int))
{
    return [enc, dec, sample](const char* p, int len, int held, size_t& size, QByteArray& re) {
        std::vector<T> v = sampleList(sample, 50, held);
        const int r = dec(p, len, v);
        size = v.size();
        enc(v, re);
        return r;
    };
}

} // namespace testbytes

#endif
