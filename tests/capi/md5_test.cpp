// MD5 against the RFC 1321 test suite, the padding edges, Qt's own MD5 over
// every length up to three blocks split at every point, and the stream form.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QCryptographicHash>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>

#include "md5.h"

namespace {

TEST(Md5, Rfc1321Suite)
{
    const struct {
        const char* in;
        const char* hex;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases) {
        // Each input goes through both constructor forms, the std::string one and the
        // pointer-plus-length one, and both must give the same hex.
        EXPECT_EQ(MD5(std::string(c.in)).toString(), c.hex) << '"' << c.in << '"';
        EXPECT_EQ(MD5(c.in, std::strlen(c.in)).toString(), c.hex) << '"' << c.in << '"';
    }
}

TEST(Md5, PaddingEdges)
{
    // 55 bytes leave room for the length in the last block, 56 do not; 64
    // fill a block exactly.
    const struct {
        size_t n;
        const char* hex;
    } cases[] = {
        {55, "ef1772b6dff9a122358552954ad0df65"},  {56, "3b0c8ac703f828b04c6c197006d17218"},
        {57, "652b906d60af96844ebd21b674f35e93"},  {63, "b06521f39153d618550606be297466d5"},
        {64, "014842d480b571495a4a0363793f7367"},  {65, "c743a45e0d2e6a95cb859adae0248435"},
        {119, "8a7bd0732ed6a28ce75f6dabc90e1613"}, {120, "5f61c0ccad4cac44c75ff505e1f1e537"},
        {128, "e510683b3f5ffe4093d021808bc6ff70"},
    };
    for (const auto& c : cases) {
        // Each case hashes n copies of 'a'. At 56 bytes the 0x80 pad byte leaves 7 free bytes in
        // the block, fewer than the 8 of the length, so padding spills into a second block.
        // Likewise 119 bytes fit in two blocks and 120 need a third.
        EXPECT_EQ(MD5(std::string(c.n, 'a')).toString(), c.hex) << c.n;
    }
}

TEST(Md5, AgreesWithQtAtEveryLengthAndSplit)
{
    // The bytes i*37+11 are all distinct over these 200 values, since 37 is odd, so no short
    // repeating pattern can hide a block-order error.
    std::string msg;
    for (int i = 0; i < 200; ++i) {
        msg.push_back(static_cast<char>(i * 37 + 11));
    }
    // The reference is Qt's MD5 of the first n bytes, for every n from 0 to 200.
    for (size_t n = 0; n <= msg.size(); ++n) {
        const QByteArray want =
            QCryptographicHash::hash(QByteArray(msg.data(), static_cast<int>(n)), QCryptographicHash::Md5);
        const std::string hex(want.toHex().constData());
        // Split into three pieces at every pair of cut points of a few lengths.
        for (size_t a = 0; a <= n; a += (n > 70 ? 13 : 1)) {
            for (size_t b = a; b <= n; b += (n > 70 ? 29 : 7)) {
                // Each (a, b) cuts the message into [0,a), [a,b) and [b,n), some of them empty.
                // This covers empty updates and updates that cross a 64-byte boundary. Past 70
                // bytes the steps widen to 13 and 29 to bound the loop count.
                MD5 m;
                m.update(msg.data(), a);
                // The middle piece uses the std::string overload, the outer ones pointer and
                // length.
                m.update(msg.substr(a, b - a));
                m.update(msg.data() + b, n - b);
                // ASSERT stops at the first mismatch, so one broken split does not report
                // thousands of failures.
                ASSERT_EQ(m.toString(), hex) << n << " split " << a << "," << b;
            }
        }
    }
}

TEST(Md5, DigestIsStableAndResetStartsOver)
{
    MD5 m("abc");
    const std::string first = MD5::bytesToHexString(m.digest(), 16);
    EXPECT_EQ(first, "900150983cd24fb0d6963f7d28e17f72");
    m.update("more");  // after the digest: ignored
    // After finalization, toString and a second digest both give the first result.
    EXPECT_EQ(m.toString(), first);
    EXPECT_EQ(MD5::bytesToHexString(m.digest(), 16), first);
    m.reset();
    EXPECT_EQ(m.toString(), "d41d8cd98f00b204e9800998ecf8427e");
    // A reset right after a reset, then new input, shows the object can be reused from either
    // state.
    m.reset();
    m.update("a");
    EXPECT_EQ(m.toString(), "0cc175b9c0f1b6a831c399e269772661");
}

TEST(Md5, HexDigitsHighHalfFirst)
{
    const uint8_t bytes[] = {0x00, 0x0f, 0xf0, 0xab, 0xff};
    // Each byte becomes two lowercase digits, high half first: 0x0f gives "0f", 0xf0 gives "f0".
    EXPECT_EQ(MD5::bytesToHexString(bytes, sizeof bytes), "000ff0abff");
    EXPECT_EQ(MD5::bytesToHexString(bytes, 0), "");
}

TEST(Md5, StreamReadsTheRestOfTheFileAndClosesIt)
{
    char path[] = "/tmp/qndb_md5_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // Several 1024-byte blocks and a partial one.
    std::string content;
    // 3000 bytes are two full 1024-byte blocks plus 952 more.
    for (int i = 0; i < 3000; ++i) {
        content.push_back(static_cast<char>(i % 251));
    }
    ASSERT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    close(fd);

    std::ifstream whole(path, std::ios::binary);
    EXPECT_EQ(MD5(whole).toString(), MD5(content).toString());
    // Hashing a stream to its end closes the file.
    EXPECT_FALSE(whole.is_open());

    std::ifstream rest(path, std::ios::binary);
    // Hashing starts at the stream's current position, so the digest is that of the last 2000
    // bytes.
    rest.seekg(1000);
    MD5 m;
    m.update(rest);
    EXPECT_EQ(m.toString(), MD5(content.substr(1000)).toString());

    // A stream in a failed state adds nothing (and is left as it is).
    std::ifstream missing("/nonexistent/qndb_md5");
    // The missing path leaves the stream failed, so the digest is that of empty input.
    EXPECT_EQ(MD5(missing).toString(), "d41d8cd98f00b204e9800998ecf8427e");
    std::ifstream failed(path, std::ios::binary);
    failed.setstate(std::ios::failbit);
    EXPECT_EQ(MD5(failed).toString(), "d41d8cd98f00b204e9800998ecf8427e");
    // Unlike the stream read to its end, a failed stream is not closed.
    EXPECT_TRUE(failed.is_open());
    std::remove(path);
}

}  // namespace
