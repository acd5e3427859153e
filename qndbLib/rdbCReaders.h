// Helpers of the C interface's readers: allocation of the arrays and blocks
// they hand out, and its test seam.
#ifndef QNDB_RDBCREADERS_H
#define QNDB_RDBCREADERS_H

#include <cstddef>

namespace qndb {

// A malloc'ed, zero-filled array of `count` records of `size` bytes (padding
// included), freed by the caller with free; null when `count` is above
// INT_MAX, when count × size does not fit a size_t, or without memory.
void* allocRecords(size_t count, size_t size);
// A malloc'ed block of `bytes` bytes (above 0); null without memory.
void* allocBlock(size_t bytes);

// The text of printf's "%d" of `v` at `out` (room for 11 characters);
// returns its length.
size_t formatInt(int v, char* out);
// The text of printf's "%.2f" of `v` at `out` (room for 320 characters),
// rounded as printf rounds; returns its length.
size_t formatFixed2(double v, char* out);

#ifdef QNDB_TESTHOOKS
namespace testhooks {
// From now on the n-th allocation (1 the next) that the readers make on the
// calling thread fails; 0 lets every allocation through.
void failReaderAllocAt(int n);
}  // namespace testhooks
#endif

}  // namespace qndb

#endif  // QNDB_RDBCREADERS_H
