#ifndef QNDB_TESTS_COMMALOCALE_H
#define QNDB_TESTS_COMMALOCALE_H

// A locale whose decimal mark is a comma, for the tests that check numbers
// are written and read in the C locale whatever the process's locale.

#include <cstdlib>
#include <locale.h>
#include <string>

#include <stdio.h>  // rename
#include <stdlib.h>
#include <sys/stat.h>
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

// True when `dir` holds a de_DE.UTF-8 locale that loads; LOCPATH then
// points there.
inline bool commaLocaleIn(const std::string& dir)
{
    struct stat st;
    if (::stat((dir + "/de_DE.UTF-8/LC_NUMERIC").c_str(), &st) != 0) {
        return false;  // not even asked for: glibc would remember the miss
    }
    setenv("LOCPATH", dir.c_str(), 1);
    locale_t l = newlocale(LC_ALL_MASK, "de_DE.UTF-8", (locale_t)0);
    if (l == (locale_t)0) {
        return false;
    }
    freelocale(l);
    return true;
}

// One of the machine's locales with a decimal comma, or one that localedef
// builds (LOCPATH set to where it is); false when there is none. A locale
// built is kept in a directory of this user's for the next tests (building
// it takes seconds); should that place hold something unusable, it is built
// into `scratch`, which the caller removes.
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
    name = "de_DE.UTF-8";
    const std::string kept = "/tmp/qndb-comma-locale-" + std::to_string(getuid());
    if (commaLocaleIn(kept)) {
        return true;
    }
    // Built aside and moved in whole, so that tests running at the same time
    // never see a half-written locale.
    char fresh[] = "/tmp/qndb-comma-locale-XXXXXX";
    if (mkdtemp(fresh) == nullptr) {
        return false;
    }
    const std::string cmd = std::string("localedef -i de_DE -f UTF-8 ") + fresh + "/de_DE.UTF-8 >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) {
        (void)std::system((std::string("rm -rf ") + fresh).c_str());
        return false;
    }
    if (::rename(fresh, kept.c_str()) == 0) {
        return commaLocaleIn(kept);
    }
    scratch = fresh;  // the place is taken (by another test, or by something unusable)
    return commaLocaleIn(scratch);
}

#endif
