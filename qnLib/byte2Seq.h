// Internal to the byte codecs: the walk over a sequence of records of
// variable size.
#ifndef QNLIB_BYTE2SEQ_H
#define QNLIB_BYTE2SEQ_H

#include <cstdint>

namespace qndb {

// Decodes `n` records one after the other from the `left` bytes at `q`:
// `one(q, left, i)` decodes record i and gives the bytes it took (below 1 for
// a failure). False at the first failure, which ends the walk.
template <class One>
bool decodeEach(const char* q, int left, uint32_t n, One one)
{
    for (uint32_t i = 0; i < n; ++i) {
        const int r = one(q, left, i);
        if (r < 1)
            return false;
        q += r;
        left -= r;
    }
    return true;
}

} // namespace qndb

#endif // QNLIB_BYTE2SEQ_H
