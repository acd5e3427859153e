// Push payloads written byte by byte for the event channel tests.
#ifndef QNDB_TEST_EVENT_EVTFRAMES_H
#define QNDB_TEST_EVENT_EVTFRAMES_H

#include "framePeer.h"
#include "rdbData.h"

#include <QByteArray>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace qndbtest {

inline std::string str(const QByteArray& b)
{
    // Uses the array's full size instead of stopping at a zero byte, so binary payloads keep every
    // byte.
    return std::string(b.constData(), static_cast<size_t>(b.size()));
}

inline std::string f32(float v)
{
    // The float's raw bits, written little-endian through le32 like the integer fields around it.
    uint32_t u = 0;
    std::memcpy(&u, &v, 4);
    return le32(u);
}

// A FloatRealData list written here byte by byte: id, value, seconds,
// milliseconds, flag, quality.
inline std::string floatList(const std::vector<qndb::FloatRealData>& v)
{
    // The record count comes first; flag and quality then take one byte each after the four 32-bit
    // fields.
    std::string s = le32(static_cast<uint32_t>(v.size()));
    for (const qndb::FloatRealData& r : v) {
        s += le32(static_cast<uint32_t>(r.id)) + f32(r.val) + le32(static_cast<uint32_t>(r.tm)) +
             le32(static_cast<uint32_t>(r.ms));
        s += static_cast<char>(r.flag);
        s += static_cast<char>(r.quality);
    }
    return s;
}

// The defaults give every record a nonzero time, milliseconds, quality and flag, so a field lost
// in decoding shows up.
inline qndb::FloatRealData fr(int id, float val, int tm = 1700000000, int ms = 5, int quality = 3, int flag = 9)
{
    qndb::FloatRealData r;
    r.id = id;
    r.val = val;
    r.tm = tm;
    r.ms = ms;
    r.quality = static_cast<uint8_t>(quality);
    r.flag = static_cast<uint8_t>(flag);
    return r;
}

inline std::string msgPayload(const std::string& text)
{
    // Four fixed bytes, a 16-bit text length, then the text itself.
    return std::string("\x01\x02\x03\x04", 4) + le16(static_cast<uint16_t>(text.size())) + text;
}

inline std::string msgFrame(const std::string& text)
{
    // Command 254 is the one the recorder reports as a message.
    return makeFrame(254, msgPayload(text));
}

}  // namespace qndbtest

#endif  // QNDB_TEST_EVENT_EVTFRAMES_H
