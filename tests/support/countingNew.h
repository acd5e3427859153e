// An operator new that counts the bytes asked of it, for the test programs
// that link qndb_counting_new: a test can tell that a decoder did not
// allocate from a count it had not checked.
#ifndef QNDB_TEST_COUNTINGNEW_H
#define QNDB_TEST_COUNTINGNEW_H

#include <atomic>
#include <cstdint>

namespace testbytes {

// Bytes requested from operator new in this test program.
extern std::atomic<uint64_t> newBytes;

} // namespace testbytes

#endif
