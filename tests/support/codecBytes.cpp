/*
 * Builds byte arrays for the codec tests from hex text and from integers, turns bytes back into
 * hex through the library's converter, makes exact-length heap copies, and checks that encoders
 * leave an already full raw-data array untouched.
 */
#include "codecBytes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "byte2Val.h"

namespace testbytes {

QByteArray hex(const std::string& text)
{
    std::istringstream in(text);
    QByteArray out;
    std::string h;
    // Each whitespace-separated token is read in base 16 and kept as one byte, so "07 00 C0 3F"
    // gives four bytes.
    while (in >> h)
        out.append(char(std::stoi(h, nullptr, 16)));
    return out;
}

std::string toHex(const QByteArray& b)
{
    return qndb::CByte2Val::buf2str(b).toStdString();
}

QByteArray le32(uint32_t v)
{
    QByteArray b(4, 0);
    // The host's own byte order is copied, so the bytes are little-endian where the host is.
    std::memcpy(b.data(), &v, 4);
    return b;
}

QByteArray le16(uint16_t v)
{
    QByteArray b(2, 0);
    std::memcpy(b.data(), &v, 2);
    return b;
}

// A keep of zero or less leaves the buffer empty and copies nothing.
Exact::Exact(const QByteArray& b, int keep) : buf(size_t(keep > 0 ? keep : 0))
{
    if (keep > 0)
        std::memcpy(buf.data(), b.constData(), size_t(keep));
}

void expectFullArrayKept(const std::vector<std::function<void(QByteArray&)>>& encoders,
                         std::initializer_list<int> sizes, const char* raw)
{
    for (int size : sizes) {
        for (size_t i = 0; i < encoders.size(); ++i) {
            QByteArray out = QByteArray::fromRawData(raw, size);
            encoders[i](out);
            EXPECT_EQ(out.size(), size) << i;
            EXPECT_EQ(out.constData(), raw) << i;
        }
    }
}

} // namespace testbytes
