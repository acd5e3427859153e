// libFuzzer entry: the first byte picks the codec family, the rest is input.

#include "fuzz_targets.h"

namespace {

using Target = void (*)(const uint8_t*, size_t);

// Order fixes the selector of each family; the seed corpus relies on it.
const Target kTargets[] = {
    fuzzValStrings,  // 0
    fuzzValLists,    // 1
    fuzzValBuffers,  // 2
    fuzzFepRecords,  // 3
    fuzzFepLists,    // 4
    fuzzRdb,         // 5
    fuzzWave,        // 6
    fuzzRdbDefs,     // 7
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const size_t n = sizeof(kTargets) / sizeof(kTargets[0]);
    kTargets[data[0] % n](data + 1, size - 1);
    return 0;
}
