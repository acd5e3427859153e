#include "countingNew.h"

#include <cstdlib>
#include <new>

namespace testbytes {

std::atomic<uint64_t> newBytes{0};

} // namespace testbytes

void* operator new(size_t n)
{
    testbytes::newBytes += n;
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
