/*
 * Computes an MD5 digest incrementally. reset loads the starting chaining words and clears the
 * counters and buffers. update appends bytes to a 64-byte buffer and hands each full block to
 * transform, which mixes it into state_. finish pads the message and appends its bit length
 * through update itself, then writes state_ out as digest bytes and sets finished_; from then on
 * update does nothing until reset. digest triggers finish on its first call, and toString
 * hex-encodes the result.
 */
#include "md5.h"

#include <cstring>

namespace {

// The shift counts come from kShift and lie between 4 and 23, so neither shift reaches 32.
inline uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

inline uint32_t F(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); }
inline uint32_t G(uint32_t x, uint32_t y, uint32_t z) { return (x & z) | (y & ~z); }
inline uint32_t H(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
inline uint32_t I(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }

// Reads little-endian whatever the host order is: bytes 01 02 03 04 give 0x04030201.
inline uint32_t load32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

inline void store32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

// Per-step shift amounts and sine constants of the four rounds.
const int kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                        5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                        4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                        6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

const uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

}  // namespace

const uint8_t MD5::kPadding[64] = {0x80};
const char MD5::kHex[17] = "0123456789abcdef";

MD5::MD5() { reset(); }

MD5::MD5(const std::string& text)
{
    reset();
    update(text);
}

MD5::MD5(const void* input, size_t length)
{
    reset();
    update(input, length);
}

MD5::MD5(std::ifstream& in)
{
    reset();
    update(in);
}

void MD5::reset()
{
    state_[0] = 0x67452301;
    state_[1] = 0xefcdab89;
    state_[2] = 0x98badcfe;
    state_[3] = 0x10325476;
    count_ = 0;
    std::memset(buffer_, 0, sizeof buffer_);
    std::memset(digest_, 0, sizeof digest_);
    finished_ = false;
}

// Each of the 64 steps picks a round function and a message word index g. For example, step 17
// uses G with g = (5*17+1)%16 = 6. The four registers are rotated after every step and added into
// state_ at the end.
void MD5::transform(const uint8_t block[64])
{
    uint32_t m[16];
    for (int i = 0; i < 16; ++i) {
        m[i] = load32(block + 4 * i);
    }
    uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
    for (int i = 0; i < 64; ++i) {
        uint32_t f;
        int g;
        if (i < 16) {
            f = F(b, c, d);
            g = i;
        } else if (i < 32) {
            f = G(b, c, d);
            g = (5 * i + 1) % 16;
        } else if (i < 48) {
            f = H(b, c, d);
            g = (3 * i + 5) % 16;
        } else {
            f = I(b, c, d);
            g = (7 * i) % 16;
        }
        const uint32_t t = d;
        d = c;
        c = b;
        b = b + rotl(a + f + kSine[i] + m[g], kShift[i]);
        a = t;
    }
    state_[0] += a;
    state_[1] += b;
    state_[2] += c;
    state_[3] += d;
}

void MD5::update(const void* input, size_t length)
{
    // Returning early here leaves count_ unchanged, so null or empty input does not alter the
    // length that finish encodes.
    if (finished_ || length == 0 || input == nullptr) {
        return;
    }
    const uint8_t* in = static_cast<const uint8_t*>(input);
    // Bytes already buffered, from the bit count. With count_ = 80, used = 10 and room = 54.
    // Adding 100 bytes copies 54 and transforms the buffer. Then 54+64 > 100 stops the block loop,
    // and the last 46 bytes go to offset 0.
    size_t used = static_cast<size_t>((count_ >> 3) & 63);
    count_ += static_cast<uint64_t>(length) << 3;
    const size_t room = 64 - used;
    size_t i = 0;
    if (length >= room) {
        std::memcpy(buffer_ + used, in, room);
        transform(buffer_);
        for (i = room; i + 64 <= length; i += 64) {
            transform(in + i);
        }
        used = 0;
    }
    std::memcpy(buffer_ + used, in + i, length - i);
}

void MD5::update(const std::string& text) { update(text.data(), text.size()); }

void MD5::update(std::ifstream& in)
{
    if (in.fail()) {
        return;
    }
    char block[1024];
    // A short final read sets eof or fail, which ends the loop, but gcount still reports the
    // partial block, so it is hashed.
    while (in) {
        in.read(block, sizeof block);
        const std::streamsize got = in.gcount();
        if (got > 0) {
            update(block, static_cast<size_t>(got));
        }
    }
    in.close();
}

void MD5::finish()
{
    // The length is captured before padding, because the update calls below increase count_.
    uint8_t bits[8];
    for (int i = 0; i < 8; ++i) {
        bits[i] = static_cast<uint8_t>(count_ >> (8 * i));
    }
    // Pad to 56 bytes modulo 64, then the message length in bits.
    const size_t used = static_cast<size_t>((count_ >> 3) & 63);
    // At least one padding byte is always added: used 55 gives 1, used 56 gives 64, used 60 gives
    // 60 (to 120, which is 56 modulo 64). The 8 length bytes then complete the final block.
    const size_t padLen = used < 56 ? 56 - used : 120 - used;
    update(kPadding, padLen);
    update(bits, 8);
    for (int i = 0; i < 4; ++i) {
        store32(digest_ + 4 * i, state_[i]);
    }
    // Nothing of the message stays in the object.
    std::memset(buffer_, 0, sizeof buffer_);
    // Set only after the padding updates, since update ignores input once finished_ is true.
    finished_ = true;
}

const uint8_t* MD5::digest()
{
    if (!finished_) {
        finish();
    }
    return digest_;
}

std::string MD5::toString() { return bytesToHexString(digest(), 16); }

std::string MD5::bytesToHexString(const uint8_t* input, size_t length)
{
    std::string out;
    // A null input gives an empty string, as does a length of zero.
    if (input == nullptr) {
        return out;
    }
    out.resize(2 * length);
    for (size_t i = 0; i < length; ++i) {
        out[2 * i] = kHex[input[i] >> 4];
        out[2 * i + 1] = kHex[input[i] & 15];
    }
    return out;
}
