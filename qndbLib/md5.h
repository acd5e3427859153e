// MD5 message digest (RFC 1321). Used by the C interface for its login
// tokens; internal to the library (not exported).
#ifndef QNDB_MD5_H
#define QNDB_MD5_H

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#if defined(__GNUC__)
#  define QNDB_MD5_LOCAL __attribute__((visibility("hidden")))
#else
#  define QNDB_MD5_LOCAL
#endif

class QNDB_MD5_LOCAL MD5 {
public:
    MD5();
    explicit MD5(const std::string& text);
    MD5(const void* input, size_t length);
    // The digest of the rest of the file; the stream is closed afterwards.
    explicit MD5(std::ifstream& in);

    // Add bytes to the message. The stream form reads blocks of 1024 bytes to
    // the end of the file and then closes it; a stream already in a failed or
    // bad state adds nothing. Bytes added after digest() are ignored.
    void update(const void* input, size_t length);
    void update(const std::string& text);
    void update(std::ifstream& in);

    // The 16 digest bytes; the first call finishes the computation (padding
    // and length), later calls return the same bytes.
    const uint8_t* digest();
    // The digest as 32 lowercase hexadecimal characters.
    std::string toString();
    // Two lowercase hexadecimal digits per byte, high half first.
    static std::string bytesToHexString(const uint8_t* input, size_t length);
    // Back to the empty message.
    void reset();

private:
    void transform(const uint8_t block[64]);
    void finish();

    uint32_t state_[4];
    uint64_t count_;      // message length in bits, modulo 2^64
    uint8_t buffer_[64];  // bytes of the incomplete block
    uint8_t digest_[16];
    bool finished_;

    static const uint8_t kPadding[64];
    static const char kHex[17];
};

#endif  // QNDB_MD5_H
