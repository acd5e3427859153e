// Waveform blobs: byte layout of the head, every sample form with and without
// zlib, worked values, leftovers, and blobs that must not decode.
#include <gtest/gtest.h>

#include <zlib.h>

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <random>
#include <vector>

#include "byte2Rdb.h"
#include "countingNew.h"

using namespace qndb;
using R = CByte2Rdb;
using testbytes::newBytes;
typedef std::vector<unsigned char> Bytes;

namespace {

static_assert(offsetof(BlobWaveHead, dataFormat) == 1, "");
static_assert(offsetof(BlobWaveHead, param1) == 4, "");
static_assert(offsetof(BlobWaveHead, param3) == 12, "");
static_assert(offsetof(BlobWaveHead, lparam1) == 16, "");
static_assert(offsetof(BlobWaveHead, lparam2) == 24, "");
static_assert(offsetof(BlobWaveHead, maxVal) == 32, "");
static_assert(offsetof(BlobWaveHead, minVal) == 40, "");
static_assert(offsetof(BlobWaveHead, dataCnt) == 48, "");
static_assert(offsetof(BlobWaveHead, keyCnt) == 52, "");
static_assert(offsetof(BlobWaveHead, text1) == 56, "");
static_assert(offsetof(BlobWaveData, head) == 4, "the head follows param1 directly");

uint32_t u32(const Bytes& b, size_t at)
{
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
double f64(const Bytes& b, size_t at)
{
    uint64_t u = 0;
    for (int i = 7; i >= 0; --i)
        u = u << 8 | b[at + size_t(i)];
    double d;
    std::memcpy(&d, &u, 8);
    return d;
}
void putU32(Bytes& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + size_t(i)] = uint8_t(v >> (8 * i));
}
void putF32(Bytes& b, size_t at, float f)
{
    uint32_t u;
    std::memcpy(&u, &f, 4);
    putU32(b, at, u);
}

// A copy on the heap with nothing behind it, so that the address sanitizer
// catches a read past the blob.
Bytes exact(const Bytes& b)
{
    Bytes e(b.begin(), b.end());
    e.shrink_to_fit();
    return e;
}

class Wave : public testing::Test {
protected:
    Bytes work = Bytes(8000000);
    Bytes zwork = Bytes(R::WaveZipLimit);

    int encode(BlobWaveHead& h, const std::vector<float>& s, const std::vector<int>& k, Bytes& blob)
    {
        return R::wave2Byte(h, s, k, work.data(), zwork.data(), blob);
    }
    int encode(BlobWaveHead& h, const std::vector<int>& s, const std::vector<int>& k, Bytes& blob)
    {
        return R::wave2Byte(h, s, k, work.data(), zwork.data(), blob);
    }
    int decode(const Bytes& blob, BlobWaveHead& h, std::vector<float>& d, std::vector<int>& k)
    {
        const Bytes e = exact(blob);
        return R::byte2Wave(e, zwork.data(), h, d, k);
    }
};

BlobWaveHead headWith(uint8_t format)
{
    BlobWaveHead h;
    h.dataFormat = format;
    return h;
}

}  // namespace

TEST_F(Wave, HeadLayoutIsLittleEndianAtFixedOffsets)
{
    BlobWaveHead h;
    h.flag1 = 0xA1;
    h.dataFormat = 0;
    h.flag2 = 0xA2;
    h.flag3 = 0xA3;
    h.param1 = -2;
    h.param2 = 0x01020304;
    h.param3 = 7;
    h.lparam1 = 0x1122334455667788LL;
    h.lparam2 = -1;
    std::memcpy(h.text1, "waveform head text", 18);
    h.text1[39] = 'z';
    Bytes blob;
    ASSERT_EQ(encode(h, std::vector<float>{1, 2, 3}, {}, blob), 1);

    ASSERT_EQ(blob.size(), 96u + 12u);
    EXPECT_EQ(blob[0], 0xA1);
    EXPECT_EQ(blob[1], 0);
    EXPECT_EQ(blob[2], 0xA2);
    EXPECT_EQ(blob[3], 0xA3);
    EXPECT_EQ(u32(blob, 4), 0xFFFFFFFEu);
    EXPECT_EQ(u32(blob, 8), 0x01020304u);
    EXPECT_EQ(u32(blob, 12), 7u);
    EXPECT_EQ(u32(blob, 16), 0x55667788u);
    EXPECT_EQ(u32(blob, 20), 0x11223344u);
    EXPECT_EQ(u32(blob, 24), 0xFFFFFFFFu);
    EXPECT_EQ(f64(blob, 32), 3.0);
    EXPECT_EQ(f64(blob, 40), 1.0);
    EXPECT_EQ(u32(blob, 48), 3u);
    EXPECT_EQ(u32(blob, 52), 0u);
    EXPECT_EQ(0, std::memcmp(&blob[56], "waveform head text", 18));
    EXPECT_EQ(blob[95], 'z');
    float second;
    std::memcpy(&second, &blob[100], 4);
    EXPECT_EQ(second, 2.0f);

    // The encoder updated the caller's head, and the decoder gives it back.
    const double maxVal = h.maxVal, minVal = h.minVal;
    EXPECT_EQ(maxVal, 3.0);
    EXPECT_EQ(minVal, 1.0);
    EXPECT_EQ(h.dataCnt, 3u);
    BlobWaveHead back;
    std::vector<float> d;
    std::vector<int> k;
    ASSERT_EQ(decode(blob, back, d, k), 1);
    EXPECT_EQ(0, std::memcmp(&back, &h, sizeof h));
    EXPECT_EQ(d, (std::vector<float>{1, 2, 3}));
}

// Every form, with and without zlib, with keys: what the encoder wrote decodes
// to the samples (exactly for floats, within one code step for the 16-bit
// forms), the keys and the head.
TEST_F(Wave, EveryFormRoundTrips)
{
    std::vector<float> samples;
    std::vector<int> raw;
    for (int i = 0; i < 5000; ++i) {
        samples.push_back(float(100.0 * std::sin(i * 0.01) + (i % 7) * 0.25));
        raw.push_back(((i * 37) % 65536) - 32768);
    }
    const std::vector<int> keys = {5, -6, 0x7FFFFFFF};
    const struct {
        uint8_t format;
        bool ad;
    } cases[] = {{0, false}, {4, false}, {2, false}, {6, false}, {1, true}, {5, true}, {3, true}, {7, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "dataFormat " << int(c.format));
        BlobWaveHead h = headWith(c.format);
        h.maxVal = 0.5;
        h.minVal = -3.0;
        h.param2 = 42;
        Bytes blob;
        ASSERT_EQ(c.ad ? encode(h, raw, keys, blob) : encode(h, samples, keys, blob), 1);
        EXPECT_EQ(h.keyCnt, 3u);
        EXPECT_EQ(h.dataCnt, 5000u);
        EXPECT_EQ(h.dataFormat, c.format | (c.ad ? 1 : 0));
        const size_t block = (c.ad || (c.format & 2)) ? 10000 : 20000;
        if (c.format & 4) {
            // The block is the output of zlib's compress of the plain block.
            std::vector<unsigned char> plain(block + 1);
            uLongf n = plain.size();
            ASSERT_EQ(uncompress(plain.data(), &n, &blob[108], uLong(blob.size() - 108)), Z_OK);
            EXPECT_EQ(n, block);
        } else {
            EXPECT_EQ(blob.size(), 108 + block);
        }

        BlobWaveHead back;
        std::vector<float> d;
        std::vector<int> k;
        ASSERT_EQ(decode(blob, back, d, k), 1);
        EXPECT_EQ(0, std::memcmp(&back, &h, sizeof h));
        EXPECT_EQ(k, keys);
        ASSERT_EQ(d.size(), 5000u);
        if (c.ad) {
            for (size_t i = 0; i < d.size(); ++i)
                ASSERT_FLOAT_EQ(d[i], float(raw[i] * 0.5 - 3.0)) << i;
        } else if (c.format & 2) {
            const double maxVal = h.maxVal, minVal = h.minVal;
            const double step = (maxVal - minVal) / 65535;
            for (size_t i = 0; i < d.size(); ++i)
                ASSERT_NEAR(d[i], samples[i], step * 1.01 + 1e-4) << i;
        } else {
            EXPECT_EQ(d, samples);
        }
    }
}

TEST_F(Wave, WorkedValues)
{
    // {100, -100} as AD samples with scale 0.5 and offset 1.0.
    BlobWaveHead h;
    h.maxVal = 0.5;
    h.minVal = 1.0;
    Bytes blob;
    ASSERT_EQ(encode(h, std::vector<int>{100, -100}, {}, blob), 1);
    EXPECT_EQ(blob[1] & 1, 1);
    BlobWaveHead back;
    std::vector<float> d;
    std::vector<int> k;
    ASSERT_EQ(decode(blob, back, d, k), 1);
    EXPECT_EQ(d, (std::vector<float>{51, -49}));

    // 40000 travels as its low 16 bits and reads as -25536 before scaling.
    h = BlobWaveHead();
    h.maxVal = 1.0;
    ASSERT_EQ(encode(h, std::vector<int>{40000}, {}, blob), 1);
    ASSERT_EQ(blob.size(), 98u);
    EXPECT_EQ(blob[96], 0x40);
    EXPECT_EQ(blob[97], 0x9C);
    ASSERT_EQ(decode(blob, back, d, k), 1);
    EXPECT_EQ(d, (std::vector<float>{-25536}));

    // {0, 10} scaled: codes 0 and 65535, read back as 0 and 10.
    h = headWith(2);
    ASSERT_EQ(encode(h, std::vector<float>{0, 10}, {}, blob), 1);
    ASSERT_EQ(blob.size(), 100u);
    EXPECT_EQ(blob[96] | blob[97] << 8, 0);
    EXPECT_EQ(blob[98] | blob[99] << 8, 65535);
    ASSERT_EQ(decode(blob, back, d, k), 1);
    EXPECT_EQ(d, (std::vector<float>{0, 10}));

    // Equal samples, scaled: code 0 each, read back as that value.
    h = headWith(2);
    ASSERT_EQ(encode(h, std::vector<float>{7.25f, 7.25f, 7.25f}, {}, blob), 1);
    ASSERT_EQ(blob.size(), 102u);
    for (size_t i = 96; i < 102; ++i)
        EXPECT_EQ(blob[i], 0) << i;
    ASSERT_EQ(decode(blob, back, d, k), 1);
    EXPECT_EQ(d, (std::vector<float>{7.25f, 7.25f, 7.25f}));
}

TEST_F(Wave, FloatEncoderWithoutSamplesKeepsTheLimits)
{
    BlobWaveHead h;
    h.maxVal = 9.0;
    h.minVal = -9.0;
    h.dataCnt = 77;
    Bytes blob(3, 0xEE);
    ASSERT_EQ(encode(h, std::vector<float>{}, {1}, blob), 1);
    const double maxVal = h.maxVal, minVal = h.minVal;
    EXPECT_EQ(maxVal, 9.0);
    EXPECT_EQ(minVal, -9.0);
    EXPECT_EQ(h.dataCnt, 0u);
    EXPECT_EQ(blob.size(), 100u);  // head and one key
}

TEST_F(Wave, HandBuiltBlobs)
{
    // 95 bytes: too short for the head.
    BlobWaveHead h;
    std::vector<float> d = {9};
    std::vector<int> k = {8};
    EXPECT_EQ(decode(Bytes(95), h, d, k), 0);

    // The bare head: no samples, keys left as they were.
    Bytes blob(96);
    d.clear();
    EXPECT_EQ(decode(blob, h, d, k), 1);
    EXPECT_TRUE(d.empty());
    EXPECT_EQ(k, std::vector<int>{8});

    // keyCnt 3 and an 8-byte float block: 116 bytes in all.
    blob.assign(116, 0);
    putU32(blob, 52, 3);
    putU32(blob, 96, 11);
    putU32(blob, 100, uint32_t(-12));
    putU32(blob, 104, 13);
    putF32(blob, 108, 1.5f);
    putF32(blob, 112, -2.5f);
    ASSERT_EQ(decode(blob, h, d, k), 1);
    EXPECT_EQ(k, (std::vector<int>{11, -12, 13}));
    EXPECT_EQ(d, (std::vector<float>{1.5f, -2.5f}));

    // Up to 3 leftover bytes of a float block are ignored.
    for (int extra = 1; extra <= 3; ++extra) {
        Bytes b = blob;
        b.resize(116 + size_t(extra), 0xFF);
        ASSERT_EQ(decode(b, h, d, k), 1);
        EXPECT_EQ(d, (std::vector<float>{1.5f, -2.5f}));
    }

    // Both flags 1 and 2: AD samples. An odd byte of a 16-bit block is
    // ignored.
    blob.assign(96 + 5, 0);
    blob[1] = 3;
    const double scale = 2.0, offset = 0.5;
    std::memcpy(&blob[32], &scale, 8);
    std::memcpy(&blob[40], &offset, 8);
    blob[96] = 0xFE;  // -2
    blob[97] = 0xFF;
    blob[98] = 0x03;
    blob[99] = 0x00;
    blob[100] = 0x77;
    ASSERT_EQ(decode(blob, h, d, k), 1);
    EXPECT_EQ(d, (std::vector<float>{-3.5f, 6.5f}));
    EXPECT_EQ(k, (std::vector<int>{11, -12, 13}));  // keyCnt 0 leaves them

    // An empty 16-bit block leaves the samples as they were.
    blob.resize(97);
    ASSERT_EQ(decode(blob, h, d, k), 1);
    EXPECT_EQ(d, (std::vector<float>{-3.5f, 6.5f}));
}

// Heads that claim more keys than the blob holds: 0, without reading past
// the blob and without allocating from the claimed count.
TEST_F(Wave, LyingKeyCountIsRefused)
{
    for (uint32_t cnt : {1u, 2u, 0x40000000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(cnt);
        Bytes blob(96 + 4 * size_t(cnt < 2 ? cnt : 2) - 1, 0);
        putU32(blob, 52, cnt);
        const Bytes e = exact(blob);
        BlobWaveHead h;
        std::vector<float> d = {1};
        std::vector<int> k = {2};
        const uint64_t before = newBytes.load();
        EXPECT_EQ(R::byte2Wave(e, zwork.data(), h, d, k), 0);
        EXPECT_EQ(newBytes.load(), before);
        EXPECT_EQ(h.keyCnt, cnt);  // the head was overwritten already
        EXPECT_EQ(k, std::vector<int>{2});
        EXPECT_EQ(d, std::vector<float>{1});
    }
}

TEST_F(Wave, CompressedBlocksThatDoNotInflate)
{
    std::vector<float> samples(1000);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = float(i % 50);
    BlobWaveHead h = headWith(4);
    Bytes good;
    ASSERT_EQ(encode(h, samples, {1, 2}, good), 1);
    BlobWaveHead back;
    std::vector<float> d;
    std::vector<int> k;
    ASSERT_EQ(decode(good, back, d, k), 1);
    ASSERT_EQ(d, samples);

    // Any single corrupted byte of the stream fails (the Adler-32 trailer
    // catches what the inflater lets through), and so does a cut stream.
    for (size_t at = 104; at < good.size(); ++at) {
        Bytes bad = good;
        bad[at] ^= 0x55;
        std::vector<int> kk;
        ASSERT_EQ(decode(bad, back, d, kk), 0) << at;
        EXPECT_EQ(kk, (std::vector<int>{1, 2}));  // keys were read before
    }
    for (size_t len : {size_t(104), size_t(105), good.size() - 1}) {
        Bytes cut(good.begin(), good.begin() + std::ptrdiff_t(len));
        EXPECT_EQ(decode(cut, back, d, k), 0) << len;
    }
}

// The inflated block may reach 5,000,000 bytes and no further.
TEST_F(Wave, InflatedSizeIsLimited)
{
    for (size_t size : {size_t(R::WaveZipLimit), size_t(R::WaveZipLimit) + 1, size_t(50000000)}) {
        SCOPED_TRACE(size);
        Bytes plain(size, 0);
        std::vector<unsigned char> z(compressBound(uLong(size)));
        uLongf zlen = z.size();
        ASSERT_EQ(compress(z.data(), &zlen, plain.data(), uLong(size)), Z_OK);
        Bytes blob(96, 0);
        blob[1] = 4;
        blob.insert(blob.end(), z.begin(), z.begin() + std::ptrdiff_t(zlen));
        BlobWaveHead h;
        std::vector<float> d;
        std::vector<int> k;
        const uint64_t before = newBytes.load();
        const int r = decode(blob, h, d, k);
        if (size <= size_t(R::WaveZipLimit)) {
            EXPECT_EQ(r, 1);
            EXPECT_EQ(d.size(), size / 4);
        } else {
            EXPECT_EQ(r, 0);
            EXPECT_TRUE(d.empty());
            EXPECT_LT(newBytes.load() - before, uint64_t(2 * blob.size()) + 1024);
        }
    }
}

// Incompressible samples whose stream would exceed the limit: -1, the head
// updated, the blob untouched.
TEST_F(Wave, CompressionBeyondTheLimitFails)
{
    std::mt19937 gen(12345);
    std::vector<float> samples(1300000);
    for (float& f : samples) {
        const uint32_t bits = gen();
        std::memcpy(&f, &bits, 4);
    }
    BlobWaveHead h = headWith(4);
    Bytes blob(5, 0xAB);
    EXPECT_EQ(encode(h, samples, {}, blob), -1);
    EXPECT_EQ(blob, Bytes(5, 0xAB));
    EXPECT_EQ(h.dataCnt, 1300000u);

    std::vector<int> raw(2600000);
    for (int& v : raw)
        v = int(gen() & 0xFFFF);
    h = headWith(4);
    EXPECT_EQ(encode(h, raw, {}, blob), -1);
    EXPECT_EQ(blob, Bytes(5, 0xAB));
    EXPECT_EQ(h.dataFormat, 5);
}

// The decoder's 16-bit conversions give, for every code and a range of
// limits, exactly what CByte2Val::short2float and ad2float give.
TEST_F(Wave, SixteenBitFormsMatchTheScalingPrimitivesForEveryCode)
{
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double maxVal, minVal;
    } limits[] = {{10, 0},       {0, 10},          {1, -1},        {3.7, 3.7},     {1e30, -1e30},
                  {0.001, -2e-7}, {65535, 0},      {123456.789, -0.5}, {inf, 0},  {1e300, 1},
                  {-7.25, -7.5},  {std::nan(""), 1}};
    Bytes blob(96 + 2 * 65536, 0);
    std::vector<int> codes(65536), shorts(65536);
    for (int c = 0; c < 65536; ++c) {
        blob[96 + 2 * size_t(c)] = uint8_t(c);
        blob[97 + 2 * size_t(c)] = uint8_t(c >> 8);
        codes[size_t(c)] = c;
        shorts[size_t(c)] = int(int16_t(uint16_t(c)));
    }
    for (const auto& l : limits) {
        SCOPED_TRACE(testing::Message() << l.maxVal << " " << l.minVal);
        std::memcpy(&blob[32], &l.maxVal, 8);
        std::memcpy(&blob[40], &l.minVal, 8);
        for (uint8_t format : {2, 1}) {
            blob[1] = format;
            std::vector<float> want, got;
            if (format == 2)
                CByte2Val::short2float(codes, float(l.maxVal), float(l.minVal), want);
            else
                CByte2Val::ad2float(shorts, l.maxVal, l.minVal, want);
            BlobWaveHead h;
            std::vector<int> k;
            ASSERT_EQ(decode(blob, h, got, k), 1);
            ASSERT_EQ(got.size(), want.size());
            for (size_t i = 0; i < got.size(); ++i) {
                if (std::isnan(want[i]))
                    ASSERT_TRUE(std::isnan(got[i])) << "format " << int(format) << " code " << i;
                else
                    ASSERT_EQ(0, std::memcmp(&got[i], &want[i], 4)) << "format " << int(format) << " code " << i;
            }
        }
    }
}
