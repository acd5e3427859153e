#ifndef QNDB_TESTS_COMMALOCALE_H
#define QNDB_TESTS_COMMALOCALE_H

// A locale whose decimal mark is a comma, for the tests that check numbers
// are written and read in the C locale whatever the process's locale.

#include <cstdlib>
#include <locale.h>
#include <string>

#include <stdlib.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
// glibc keeps a few bytes of the LOCPATH search list for good when a locale
// is loaded from there; that is the C library's, not ours.
struct LeakScope {
    LeakScope() { __lsan_disable(); }
    ~LeakScope() { __lsan_enable(); }
};
#else
struct LeakScope {
    LeakScope() {}  // nothing to switch off
};
#endif

// One of the machine's locales with a decimal comma, or one built for the
// test into a scratch directory (`scratch`, LOCPATH set to it) when
// localedef can; false when there is none.
inline bool commaLocale(std::string& name, std::string& scratch)
{
    for (const char* n : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "ru_RU.UTF-8"}) {
        locale_t l = newlocale(LC_ALL_MASK, n, (locale_t)0);
        if (l != (locale_t)0) {
            freelocale(l);
            name = n;
            return true;
        }
    }
    char dir[] = "/tmp/qndb-locale-XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        return false;
    }
    const std::string cmd = std::string("localedef -i de_DE -f UTF-8 ") + dir + "/de_DE.UTF-8 >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) {
        return false;
    }
    scratch = dir;
    setenv("LOCPATH", dir, 1);
    locale_t l = newlocale(LC_ALL_MASK, "de_DE.UTF-8", (locale_t)0);
    if (l == (locale_t)0) {
        return false;
    }
    freelocale(l);
    name = "de_DE.UTF-8";
    return true;
}

#endif
