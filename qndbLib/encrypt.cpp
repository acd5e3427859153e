#include "encrypt.h"

#include <mutex>

namespace {

std::mutex& tableMutex()
{
    static std::mutex m;
    return m;
}

CEncrypt::Table& current()
{
    static CEncrypt::Table t = CEncrypt::kDefaultTable;
    return t;
}

}  // namespace

const CEncrypt::Table CEncrypt::kDefaultTable = {
    {7, 3, 12, 9, 1, 14, 6, 11, 2, 8, 13, 4, 10, 5, 15, 0, 9, 6, 3, 12, 7, 1, 14, 4, 11, 8, 2, 13, 5, 10}};

CEncrypt::Table CEncrypt::table()
{
    std::lock_guard<std::mutex> lock(tableMutex());
    return current();
}

void CEncrypt::setTable(const Table& table)
{
    std::lock_guard<std::mutex> lock(tableMutex());
    current() = table;
}

// Each call works on its own copy of the table, so a text is never
// scrambled with half of an old and half of a new one.
void CEncrypt::str2ascii(std::string& text)
{
    if (text.empty()) {
        return;
    }
    const Table t = table();
    for (size_t i = 0; i < text.size(); ++i) {
        const uint8_t b = static_cast<uint8_t>(text[i]);
        text[i] = static_cast<char>(static_cast<uint8_t>(b + t[i % kTableSize]));
    }
}

void CEncrypt::ascii2str(std::string& text)
{
    if (text.empty()) {
        return;
    }
    const Table t = table();
    for (size_t i = 0; i < text.size(); ++i) {
        const uint8_t b = static_cast<uint8_t>(text[i]);
        text[i] = static_cast<char>(static_cast<uint8_t>(b - t[i % kTableSize]));
    }
}
