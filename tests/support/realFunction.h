// The C library's own functions, for test programs that replace some of
// them (a replacement calls on to the function it stands in for).
#ifndef QNDB_TEST_REALFUNCTION_H
#define QNDB_TEST_REALFUNCTION_H

#include <dlfcn.h>

#include <cstdlib>

namespace qndbtest {

// The C library's own `name` (of symbol version `version` when given).
template <class F>
F nextFunction(const char* name, const char* version = nullptr)
{
    void* p = version != nullptr ? dlvsym(RTLD_NEXT, name, version) : dlsym(RTLD_NEXT, name);
    if (p == nullptr) {
        std::abort();
    }
    return reinterpret_cast<F>(p);
}

}  // namespace qndbtest

// `real`: the C library's function that the one being defined replaces.
#define REAL(fn) static const auto real = qndbtest::nextFunction<decltype(&::fn)>(#fn)

#endif  // QNDB_TEST_REALFUNCTION_H
