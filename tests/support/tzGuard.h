#ifndef QNDB_TESTS_TZGUARD_H
#define QNDB_TESTS_TZGUARD_H

// Sets TZ for the life of the object (before any thread starts) and puts the
// previous value back afterwards.

#include <cstdlib>
#include <ctime>
#include <string>

namespace qndbtest {

class TzGuard {
public:
    explicit TzGuard(const char* tz)
    {
        const char* old = std::getenv("TZ");
        had_ = old != nullptr;
        if (had_) {
            old_ = old;
        }
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    ~TzGuard()
    {
        if (had_) {
            ::setenv("TZ", old_.c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }
    TzGuard(const TzGuard&) = delete;
    TzGuard& operator=(const TzGuard&) = delete;

private:
    bool had_ = false;
    std::string old_;
};

}  // namespace qndbtest

#endif
