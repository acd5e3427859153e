// Drives the waveform codec. Arbitrary bytes are decoded as a blob: a
// success must account for every key and sample the blob can hold. The same
// bytes are also taken as samples, encoded in the form the first byte picks
// and decoded again, which must give back the keys and the samples.
#include <cstring>
#include <vector>

#include "byte2Rdb.h"
#include "fuzz_targets.h"

using qndb::BlobWaveHead;
using qndb::CByte2Rdb;

namespace {

// Scratch buffers shared by every call: byte2Wave takes g_zwork, and wave2Byte takes both.
unsigned char g_zwork[CByte2Rdb::WaveZipLimit];
unsigned char g_work[CByte2Rdb::WaveZipLimit];

void decodeBlob(const uint8_t* data, size_t size)
{
    const std::vector<unsigned char> blob(data, data + size);
    BlobWaveHead h;
    std::vector<float> d;
    std::vector<int> k;
    if (CByte2Rdb::byte2Wave(blob, g_zwork, h, d, k) != 1)
        return;
    FUZZ_CHECK(size >= CByte2Rdb::WaveHeadSize);
    const size_t keyCnt = h.keyCnt;
    FUZZ_CHECK(k.size() == keyCnt);
    // What follows the head and the 4-byte keys is samples. A head, 2 keys and 10 more bytes in
    // 2-byte units give 5 samples.
    const size_t r = size - CByte2Rdb::WaveHeadSize - 4 * keyCnt;
    // Either of the low two format bits means 2-byte samples. With bit value 4 set, the sample
    // count is bounded by WaveZipLimit bytes instead of by the blob size.
    const size_t unit = (h.dataFormat & 3) ? 2 : 4;
    if (!(h.dataFormat & 4))
        FUZZ_CHECK(d.size() == r / unit);
    else
        FUZZ_CHECK(d.size() * unit <= size_t(CByte2Rdb::WaveZipLimit));
}

void roundTrip(const uint8_t* data, size_t size)
{
    if (size < 2)
        return;
    // Format is the low three bits of byte 0. Up to 7 keys follow, each taken only while four
    // bytes remain.
    const unsigned char format = data[0] & 7;
    const size_t nkeys = data[1] % 8;
    data += 2;
    size -= 2;
    std::vector<int> keys;
    for (size_t i = 0; i < nkeys && size >= 4; ++i, data += 4, size -= 4) {
        int v;
        std::memcpy(&v, data, 4);
        keys.push_back(v);
    }
    BlobWaveHead h;
    h.dataFormat = format;
    std::vector<unsigned char> blob;
    std::vector<float> fs;
    std::vector<int> raw;
    // Samples are 16-bit little-endian codes encoded with the fixed limits 0.25 and -1.5.
    if (format & 1) {
        for (size_t i = 0; i + 2 <= size; i += 2)
            raw.push_back(int(data[i]) | int(data[i + 1]) << 8);
        h.maxVal = 0.25;
        h.minVal = -1.5;
        if (CByte2Rdb::wave2Byte(h, raw, keys, g_work, g_zwork, blob) != 1)
            return;
    } else {
        for (size_t i = 0; i + 4 <= size; i += 4) {
            float f;
            std::memcpy(&f, data + i, 4);
            fs.push_back(f);
        }
        if (CByte2Rdb::wave2Byte(h, fs, keys, g_work, g_zwork, blob) != 1)
            return;
    }
    BlobWaveHead back;
    std::vector<float> d;
    std::vector<int> k;
    FUZZ_CHECK(CByte2Rdb::byte2Wave(blob, g_zwork, back, d, k) == 1);
    // The header must read back byte for byte.
    FUZZ_CHECK(std::memcmp(&back, &h, sizeof h) == 0);
    FUZZ_CHECK(k == keys);
    if (format & 1) {
        FUZZ_CHECK(d.size() == raw.size());
        for (size_t i = 0; i < d.size(); ++i) {
            const int s = int(short(raw[i]));
            // A code of 0xFFFE is read as -2, and -2 * 0.25 - 1.5 = -2.0, computed in the order
            // shown.
            FUZZ_CHECK(d[i] == float(double(float(s * 0.25)) + -1.5));
        }
    } else if (format & 2) {
        FUZZ_CHECK(d.size() == fs.size());
    } else {
        FUZZ_CHECK(d.size() == fs.size());
        FUZZ_CHECK(d.empty() || std::memcmp(d.data(), fs.data(), 4 * d.size()) == 0);
    }
}

} // namespace

void fuzzWave(const uint8_t* data, size_t size)
{
    // Each input is used both as a blob to decode and as samples to encode.
    decodeBlob(data, size);
    roundTrip(data, size);
}
