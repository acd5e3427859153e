#ifndef QNDB_FUZZ_TARGETS_H
#define QNDB_FUZZ_TARGETS_H

// Entry points of the codec fuzzer.  fuzz_codecs.cpp takes the first input
// byte as a selector (modulo the number of targets) and hands the remaining
// bytes to one of these.  Each decodes arbitrary bytes and, where a decode
// succeeds, encodes the result and decodes it again to compare.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

// Aborts the run (a finding for libFuzzer) when a property does not hold.
#define FUZZ_CHECK(cond)      \
    do {                      \
        if (!(cond))          \
            std::abort();     \
    } while (0)

// Primitives (selector 0-2).
void fuzzValStrings(const uint8_t* data, size_t size);
void fuzzValLists(const uint8_t* data, size_t size);
void fuzzValBuffers(const uint8_t* data, size_t size);
// Front-end records (selector 3-4).
void fuzzFepRecords(const uint8_t* data, size_t size);
void fuzzFepLists(const uint8_t* data, size_t size);
// Database records (selector 5).
void fuzzRdb(const uint8_t* data, size_t size);
// Waveform blobs (selector 6).
void fuzzWave(const uint8_t* data, size_t size);
// Point definitions, variants, properties, objects, blob lists (selector 7).
void fuzzRdbDefs(const uint8_t* data, size_t size);

// Bytes handed to a decoder as (const char*, int).
inline int fuzzLen(size_t size) { return size > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(size); }

#endif // QNDB_FUZZ_TARGETS_H
