#ifndef QNDB_FUZZ_ORACLE_H
#define QNDB_FUZZ_ORACLE_H

// The round-trip checks the codec fuzz targets share: a decoded value is
// encoded again, compared with the bytes it came from, and that encoding must
// decode to a value that encodes to it once more.

#include <QByteArray>

#include <cstring>
#include <vector>

#include "fuzz_targets.h"

namespace fuzzoracle {

// Whether `b` is the start of the `len` bytes at `p`, compared from byte
// `from` on.
inline bool isPrefix(const QByteArray& b, const char* p, int len, int from = 0)
{
    return b.size() <= len && std::memcmp(b.constData() + from, p + from, size_t(b.size() - from)) == 0;
}

inline bool isPrefix(const char* b, int n, const char* p, int len)
{
    return n <= len && (n == 0 || std::memcmp(b, p, static_cast<size_t>(n)) == 0);
}

struct NoMore {
    template <class T>
    void operator()(const T&) const
    {
    }
};

// The encoding `b` decodes (with result `expected`) into a fresh value, which
// `also` checks and which encodes to `b` again.
template <class T, class Dec, class Enc, class Res, class Also = NoMore>
void decodesBackStably(const QByteArray& b, Dec dec, Enc enc, Res expected, Also also = Also())
{
    T c;
    FUZZ_CHECK(dec(b.constData(), b.size(), c) == expected);
    also(c);
    QByteArray d;
    enc(c, d);
    FUZZ_CHECK(d == b);
}

// For `from` of recordRoundTrip: the encoding is not compared with the bytes.
const int kNotCompared = -1;

// One record: a successful decode (result r > 0) consumed at most `len`
// bytes; its encoding has `consumed` bytes (r when 0), equals the bytes read
// from byte `from` on (unless kNotCompared), and decodes back stably with r.
template <class T>
void recordRoundTrip(const char* p, int len, int (*dec)(const char*, int, T&), void (*enc)(const T&, QByteArray&),
                     int consumed = 0, int from = 0)
{
    T a;
    const int r = dec(p, len, a);
    if (r <= 0)
        return;
    FUZZ_CHECK(r <= len);
    QByteArray b;
    enc(a, b);
    FUZZ_CHECK(b.size() == (consumed ? consumed : r));
    if (from != kNotCompared)
        FUZZ_CHECK(isPrefix(b, p, len, from));
    decodesBackStably<T>(b, dec, enc, r);
}

// A list decoded (result 1) from the bytes at p: its encoding is the start of
// those bytes and decodes back stably, to a list of as many records.
template <class T>
void listRoundTrip(const char* p, int len, const std::vector<T>& a,
                   int (*dec)(const char*, int, std::vector<T>&), void (*enc)(const std::vector<T>&, QByteArray&))
{
    QByteArray b;
    enc(a, b);
    FUZZ_CHECK(isPrefix(b, p, len));
    decodesBackStably<std::vector<T>>(b, dec, enc, 1,
                                      [&](const std::vector<T>& c) { FUZZ_CHECK(c.size() == a.size()); });
}

} // namespace fuzzoracle

#endif // QNDB_FUZZ_ORACLE_H
