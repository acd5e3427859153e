/*
 * Builds byte arrays from hex text and from integers, prints them back as hex, and keeps a copy of
 * a prefix on the heap. The global operator new is replaced so each heap request adds its size to
 * newBytes, letting a test compare the counter around one decode.
 */
#include "testBytes.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <sstream>

#include "byte2Val.h"

namespace testbytes {

std::atomic<uint64_t> newBytes{0};

QByteArray hex(const std::string& text)
{
    std::istringstream in(text);
    QByteArray out;
    std::string h;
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
    std::memcpy(b.data(), &v, 4);
    return b;
}

QByteArray le16(uint16_t v)
{
    QByteArray b(2, 0);
    std::memcpy(b.data(), &v, 2);
    return b;
}

Exact::Exact(const QByteArray& b, int keep) : buf(size_t(keep > 0 ? keep : 0))
{
    if (keep > 0)
        std::memcpy(buf.data(), b.constData(), size_t(keep));
}

} // namespace testbytes

void* operator new(size_t n)
{
    testbytes::newBytes += n;
    // A request for zero bytes still asks malloc for one, so a usable non-null pointer comes back.
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
