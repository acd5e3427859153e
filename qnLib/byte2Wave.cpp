// Waveform blobs: a 96-byte head, int keys and a block of samples, the block
// optionally zlib-compressed.
#include "byte2Rdb.h"

#include <zlib.h>

#include <climits>
#include <cstring>

namespace qndb {

namespace {

// These are bit flags and can be combined. When no sample bit is set, the block holds 4-byte
// floats. The decoder tests FormatAd before FormatScaled, so a head with both bits set is read as
// AD samples.
enum {
    FormatAd = 1,      // 16-bit signed AD samples, raw * maxVal + minVal
    FormatScaled = 2,  // 16-bit codes between minVal and maxVal
    FormatZip = 4      // the sample block is a zlib stream
};

// The head's members are read and written one by one (never through a
// reference: the packed head may leave its 64-bit members misaligned).
void head2Byte(const BlobWaveHead& h, char* p)
{
    // The field layout is four flag bytes, three ints at 4 to 15, two 64-bit values at 16 to 31,
    // maxVal at 32, minVal at 40, dataCnt at 48, keyCnt at 52, and text1 from 56. byte2Head reads
    // the same offsets, so any change must be made in both functions.
    p[0] = static_cast<char>(h.flag1);
    p[1] = static_cast<char>(h.dataFormat);
    p[2] = static_cast<char>(h.flag2);
    p[3] = static_cast<char>(h.flag3);
    CByte2Val::int2Byte(static_cast<int>(h.param1), p + 4);
    CByte2Val::int2Byte(static_cast<int>(h.param2), p + 8);
    CByte2Val::int2Byte(static_cast<int>(h.param3), p + 12);
    CByte2Val::long2Byte(static_cast<unsigned long long>(h.lparam1), p + 16);
    CByte2Val::long2Byte(static_cast<unsigned long long>(h.lparam2), p + 24);
    const double maxVal = h.maxVal;
    const double minVal = h.minVal;
    CByte2Val::double2Byte(maxVal, p + 32);
    CByte2Val::double2Byte(minVal, p + 40);
    CByte2Val::int2Byte(static_cast<unsigned int>(h.dataCnt), p + 48);
    CByte2Val::int2Byte(static_cast<unsigned int>(h.keyCnt), p + 52);
    std::memcpy(p + 56, h.text1, sizeof h.text1);
}

void byte2Head(const char* p, BlobWaveHead& h)
{
    h.flag1 = static_cast<uint8_t>(p[0]);
    h.dataFormat = static_cast<uint8_t>(p[1]);
    h.flag2 = static_cast<uint8_t>(p[2]);
    h.flag3 = static_cast<uint8_t>(p[3]);
    h.param1 = CByte2Val::byte2Int(p + 4);
    h.param2 = CByte2Val::byte2Int(p + 8);
    h.param3 = CByte2Val::byte2Int(p + 12);
    h.lparam1 = CByte2Val::byte2Long(p + 16);
    h.lparam2 = CByte2Val::byte2Long(p + 24);
    h.maxVal = CByte2Val::byte2Double(p + 32);
    h.minVal = CByte2Val::byte2Double(p + 40);
    h.dataCnt = CByte2Val::byte2UInt(p + 48);
    h.keyCnt = CByte2Val::byte2UInt(p + 52);
    std::memcpy(h.text1, p + 56, sizeof h.text1);
}

// Steps shared by both encoders once the uncompressed block is in `work`:
// compress it when the format asks for it, then lay out head, keys, block.
int finishWave(BlobWaveHead& head, const std::vector<int>& keys, const unsigned char* work, size_t blockLen,
               unsigned char* zwork, std::vector<unsigned char>& blob)
{
    const unsigned char* block = work;
    if (head.dataFormat & FormatZip) {
        // zlen starts as the capacity of zwork. compress fails when the compressed block does not
        // fit, and the encoder then returns -1 with blob left unchanged.
        uLongf zlen = CByte2Rdb::WaveZipLimit;
        if (compress(zwork, &zlen, work, static_cast<uLong>(blockLen)) != Z_OK) {
            return -1;
        }
        block = zwork;
        blockLen = zlen;
    }
    // keyCnt always comes from keys, whatever the caller put in the head.
    head.keyCnt = static_cast<uint32_t>(keys.size());
    const size_t keyBytes = 4 * keys.size();
    // For example, 3 keys and 100 uncompressed floats give WaveHeadSize + 12 + 400 bytes.
    blob.resize(CByte2Rdb::WaveHeadSize + keyBytes + blockLen);
    char* p = reinterpret_cast<char*>(blob.data());
    head2Byte(head, p);
    CByte2Val::ints2Buffer(keys, p + CByte2Rdb::WaveHeadSize);
    if (blockLen) {
        std::memcpy(p + CByte2Rdb::WaveHeadSize + keyBytes, block, blockLen);
    }
    return 1;
}

}  // namespace

// dataCnt records the sample count before compression. Of the sample bits, only FormatScaled is
// tested here; any other format writes 4-byte floats.
int CByte2Rdb::wave2Byte(BlobWaveHead& head, const std::vector<float>& samples, const std::vector<int>& keys,
                         unsigned char* work, unsigned char* zwork, std::vector<unsigned char>& blob)
{
    const unsigned char format = head.dataFormat;
    head.dataCnt = static_cast<uint32_t>(samples.size());
    double maxVal = head.maxVal;
    double minVal = head.minVal;
    // calcLimit starts from the head's limits and may change them. The limits stored in the head
    // are the ones used for scaling, so the decoder rescales with the same bounds.
    calcLimit(samples, maxVal, minVal);
    head.maxVal = maxVal;
    head.minVal = minVal;

    char* w = reinterpret_cast<char*>(work);
    size_t blockLen;
    if (format & FormatScaled) {
        std::vector<int> codes;
        float2Short(samples, static_cast<float>(maxVal), static_cast<float>(minVal), codes);
        ushorts2Buffer(codes, w);
        // Each code takes two bytes, so 50 samples make a 100-byte block.
        blockLen = 2 * samples.size();
    } else {
        floats2Buffer(samples, w);
        blockLen = 4 * samples.size();
    }
    return finishWave(head, keys, work, blockLen, zwork, blob);
}

int CByte2Rdb::wave2Byte(BlobWaveHead& head, const std::vector<int>& samples, const std::vector<int>& keys,
                         unsigned char* work, unsigned char* zwork, std::vector<unsigned char>& blob)
{
    // Every other bit of dataFormat is kept, FormatZip included, so AD samples can also be
    // compressed.
    head.dataFormat = static_cast<uint8_t>(head.dataFormat | FormatAd);
    head.dataCnt = static_cast<uint32_t>(samples.size());
    ushorts2Buffer(samples, reinterpret_cast<char*>(work));
    return finishWave(head, keys, work, 2 * samples.size(), zwork, blob);
}

int CByte2Rdb::byte2Wave(const std::vector<unsigned char>& blob, unsigned char* zwork, BlobWaveHead& head,
                         std::vector<float>& datas, std::vector<int>& keys)
{
    // The function returns 0 for a blob that is too short or inconsistent, and 1 on success. The
    // head is already filled in when a later step fails.
    if (blob.size() < WaveHeadSize) {
        return 0;
    }
    const char* p = reinterpret_cast<const char*>(blob.data());
    byte2Head(p, head);
    p += WaveHeadSize;
    size_t r = blob.size() - WaveHeadSize;

    // The count is checked against the bytes present before anything is
    // allocated for it; 4 * keyCnt is formed in 64 bits.
    const uint32_t keyCnt = head.keyCnt;
    if (keyCnt != 0) {
        const unsigned long long keyBytes = 4ull * keyCnt;
        // For example, keyCnt 10 needs 40 bytes, so with r = 30 the blob is rejected before
        // anything is allocated for the keys.
        if (r < keyBytes || keyCnt > static_cast<uint32_t>(INT_MAX)) {
            return 0;
        }
        buffer2Ints(p, static_cast<int>(keyCnt), keys);
        p += keyBytes;
        r -= static_cast<size_t>(keyBytes);
    }

    const unsigned char format = head.dataFormat;
    if (format & FormatZip) {
        // The decompressed block must fit within WaveZipLimit bytes, or uncompress fails and the
        // call returns 0.
        uLongf out = WaveZipLimit;
        if (uncompress(zwork, &out, reinterpret_cast<const Bytef*>(p), static_cast<uLong>(r)) != Z_OK) {
            return 0;
        }
        p = reinterpret_cast<const char*>(zwork);
        r = out;
    }

    const double maxVal = head.maxVal;
    const double minVal = head.minVal;
    // The sample count comes from the remaining bytes, not from dataCnt. A trailing odd byte is
    // dropped, so r = 7 gives 3 samples.
    if (format & (FormatAd | FormatScaled)) {
        const size_t n = r / 2;
        if (n > static_cast<size_t>(INT_MAX)) {
            return 0;
        }
        std::vector<int> raw;
        if (format & FormatAd) {
            // AD samples are read as signed shorts and converted by ad2float using the stored
            // limits. Scaled codes are read as unsigned shorts and mapped back by short2float.
            buffer2Shorts(p, static_cast<int>(n), raw);
            ad2float(raw, maxVal, minVal, datas);
        } else {
            buffer2UShorts(p, static_cast<int>(n), raw);
            short2float(raw, static_cast<float>(maxVal), static_cast<float>(minVal), datas);
        }
    } else {
        // Float blocks take 4 bytes per sample, so any 1 to 3 trailing bytes are ignored.
        const size_t n = r / 4;
        if (n > static_cast<size_t>(INT_MAX)) {
            return 0;
        }
        buffer2Floats(p, static_cast<int>(n), datas);
    }
    return 1;
}

}  // namespace qndb
