#ifndef QNDB_ENCRYPT_H
#define QNDB_ENCRYPT_H

// CEncrypt: the reversible scrambling of user names and passwords on their
// way to and from the database server. It is NOT encryption: anyone who
// knows the table (or sees a few scrambled texts) reads the plain text.
//
// Byte i of a text becomes (byte i + table[i mod 30]) mod 256; unscrambling
// subtracts the same entries. The length never changes and any byte value
// may result, zero included.
//
// The table must be the one with which the application's server scrambles
// and unscrambles these texts. A default table is built in (kDefaultTable);
// an application whose server uses another calls setTable once, before it
// connects.

#include <array>
#include <cstdint>
#include <string>

class CEncrypt {
public:
    static const int kTableSize = 30;
    typedef std::array<uint8_t, kTableSize> Table;

    // The built-in table: 7, 3, 12, 9, 1, 14, 6, 11, 2, 8, 13, 4, 10, 5, 15,
    // 0, 9, 6, 3, 12, 7, 1, 14, 4, 11, 8, 2, 13, 5, 10.
    static const Table kDefaultTable;

    CEncrypt() {}
    ~CEncrypt() {}

    // Scrambles `text` in place.
    static void str2ascii(std::string& text);
    // Undoes str2ascii in place.
    static void ascii2str(std::string& text);

    // Installs the server's table for every later call (thread-safe; meant
    // to be called once, before connecting).
    static void setTable(const Table& table);
    // The table in use.
    static Table table();
};

#endif
