// CEncrypt's table may be installed while other threads scramble: each text
// is scrambled wholly with one table, old or new, never a mix.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "encrypt.h"

TEST(EncryptThreads, EachTextUsesOneWholeTable)
{
    // Entry i differs between the tables (i against 100 + i), so the two scrambles of one text
    // differ.
    CEncrypt::Table a, b;
    for (int i = 0; i < CEncrypt::kTableSize; ++i) {
        a[i] = static_cast<uint8_t>(i);
        b[i] = static_cast<uint8_t>(100 + i);
    }
    const std::string plain(60, 'x');
    // The two reference results are made on one thread before any table changes.
    std::string withA = plain, withB = plain;
    CEncrypt::setTable(a);
    CEncrypt::str2ascii(withA);
    CEncrypt::setTable(b);
    CEncrypt::str2ascii(withB);

    std::atomic<bool> stop{false};
    // The setter alternates tables 2000 times, then stops the scrambling threads.
    std::thread setter([&] {
        for (int n = 0; n < 2000; ++n) {
            CEncrypt::setTable(n % 2 ? a : b);
        }
        stop = true;
    });
    std::vector<std::thread> users;
    std::atomic<int> mixed{0};
    for (int t = 0; t < 2; ++t) {
        users.emplace_back([&] {
            while (!stop) {
                std::string s = plain;
                CEncrypt::str2ascii(s);
                // A result equal to neither reference was scrambled with entries from both tables.
                if (s != withA && s != withB) {
                    ++mixed;
                }
            }
        });
    }
    setter.join();
    for (std::thread& u : users) {
        u.join();
    }
    EXPECT_EQ(mixed.load(), 0);
    // The default table is put back for later tests.
    CEncrypt::setTable(CEncrypt::kDefaultTable);
}
