/*
 * Builds outgoing frames and reassembles incoming ones from the chunks of a byte stream. To send,
 * call addHeader, append the payload, then call addEnd, which fills in the length and appends the
 * trailer. On receive, chunks go to recvData, which gathers one frame in frameBuf and tracks its
 * expected size in frameLen. The caller then checks the frame with takeFrame or isRecvOk, reads
 * it, and calls clearFrame before the next frame can start. The parse helpers decode
 * count-prefixed arrays from a payload, and the object owns recvBuf and frees it with delete[].
 */
#include "socketApi.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace qndb {

namespace {

// Frame length of a frame whose header announced too much payload.
const int kFrameRefused = -1;
// Capacity the frame buffer keeps between frames; a larger one (left by a
// big frame) is given back when the frame is cleared.
const int kKeepCapacity = 4 * 1024 * 1024 + 64;
// Capacity reserved up front for a frame; bigger frames grow geometrically.
const int kInitialCapacity = 256;

// Decodes four bytes as a little-endian unsigned value, the byte order used by the header's length
// field.
inline uint32_t readU32(const char* p)
{
    const unsigned char* b = reinterpret_cast<const unsigned char*>(p);
    return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
           (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

}  // namespace

CSocketAPI::CSocketAPI()
    : port(0),
      connected(false),
      recvBuf(nullptr),
      recvBufSize(0),
      frameLen(0),
      seqNo(0),
      recvOverTm(kDefaultOverTm),
      sendOverTm(kDefaultOverTm),
      recvPos(0),
      recvEnd(0),
      payloadLimit(kMaxPayload),
      replyOwed(false)
{
    // Reserving space up front lets small frames be gathered without repeated reallocation.
    frameBuf.reserve(kInitialCapacity);
}

CSocketAPI::~CSocketAPI()
{
    delete[] recvBuf;
    recvBuf = nullptr;
}

void CSocketAPI::setRecvOverTm(int ms)
{
    recvOverTm = ms;
}

void CSocketAPI::setSendOverTm(int ms)
{
    sendOverTm = ms;
}

// ---------------------------------------------------------------- building

void CSocketAPI::addHeader(int cmd, int byte8, int byte7, int seq, int /*extra*/, QByteArray& out)
{
    // Header layout: start byte, four bytes of little-endian payload length, the low 16 bits of
    // seq in little-endian order, then byte7, byte8 and cmd; the extra argument is ignored.
    char h[kHeaderBytes];
    h[0] = static_cast<char>(kStartByte);
    h[1] = h[2] = h[3] = h[4] = 0;  // length, filled in by addEnd
    h[5] = static_cast<char>(seq & 0xFF);
    h[6] = static_cast<char>((seq >> 8) & 0xFF);
    h[7] = static_cast<char>(byte7);
    h[8] = static_cast<char>(byte8);
    h[9] = static_cast<char>(cmd);
    out.append(h, kHeaderBytes);
}

void CSocketAPI::addHeader(int cmd, int byte8, int byte7, QByteArray& out)
{
    // Each frame built this way takes the next sequence number, which wraps from 0xFFFF back to 0.
    addHeader(cmd, byte8, byte7, seqNo, 0, out);
    seqNo = (seqNo + 1) & 0xFFFF;
}

bool CSocketAPI::addEnd(QByteArray& frame)
{
    // Call this once, after the last payload byte: the length is everything after the header at
    // the time of the call.
    if (frame.size() < kHeaderBytes)
        return false;
    const unsigned int len = static_cast<unsigned int>(frame.size() - kHeaderBytes);
    char* d = frame.data();
    d[1] = static_cast<char>(len & 0xFF);
    d[2] = static_cast<char>((len >> 8) & 0xFF);
    d[3] = static_cast<char>((len >> 16) & 0xFF);
    d[4] = static_cast<char>((len >> 24) & 0xFF);
    const char tail[kTrailerBytes] = {0, 0, static_cast<char>(kEndByte)};
    frame.append(tail, kTrailerBytes);
    return true;
}

// ---------------------------------------------------------------- reassembly

bool CSocketAPI::recvData(const char* data, int count, int& pos)
{
    // A refused frame stays at frameLen -1 with its header bytes kept, and every call returns true
    // without consuming input until clearFrame runs.
    if (frameLen == kFrameRefused && !frameBuf.isEmpty())
        return true;  // still waiting for the caller to drop it
    if (pos < 0)
        pos = 0;
    int avail = (data != nullptr && count > pos) ? count - pos : 0;

    if (frameBuf.isEmpty()) {
        if (avail == 0)
            return false;
        // Bytes before the start byte are skipped to resynchronise; a chunk with no start byte is
        // consumed whole.
        const void* start = std::memchr(data + pos, kStartByte, static_cast<size_t>(avail));
        if (start == nullptr) {
            pos = count;
            return false;
        }
        const int at = static_cast<int>(static_cast<const char*>(start) - data);
        avail = count - at;
        // Common case: the whole frame lies in this receive; take it at once.
        if (avail >= kHeaderBytes) {
            const uint64_t payload = readU32(data + at + 1);
            const uint64_t whole = payload + kHeaderBytes + kTrailerBytes;
            // Fast path for a frame that lies whole in this chunk. For example, a payload of 5
            // needs 5 + kHeaderBytes + kTrailerBytes bytes from the start byte. An oversized or
            // partial frame falls through to the byte-by-byte path, which refuses it once its
            // header is complete.
            if (payload <= static_cast<uint64_t>(payloadLimit) && whole <= static_cast<uint64_t>(avail)) {
                frameBuf.append(data + at, static_cast<int>(whole));
                frameLen = static_cast<int>(whole);
                pos = at + frameLen;
                return true;
            }
        }
        frameBuf.append(static_cast<char>(kStartByte));
        frameLen = 0;
        pos = at + 1;
        avail = count - pos;
        if (avail == 0)
            return false;
    }

    if (frameLen == 0) {
        // Completes the header first, since its length field decides how much more to collect.
        const int take = std::min(kHeaderBytes - frameBuf.size(), avail);
        if (take > 0) {
            frameBuf.append(data + pos, take);
            pos += take;
            avail -= take;
        }
        if (frameBuf.size() < kHeaderBytes)
            return false;
        const uint64_t payload = readU32(frameBuf.constData() + 1);
        if (payload > static_cast<uint64_t>(payloadLimit)) {
            frameLen = kFrameRefused;
            return true;
        }
        frameLen = static_cast<int>(payload + kHeaderBytes + kTrailerBytes);
        if (frameBuf.capacity() < frameLen)
            frameBuf.reserve(std::min(frameLen, kKeepCapacity));
        if (avail == 0)
            return false;
    }

    const int take = std::min(frameLen - frameBuf.size(), avail);
    if (take > 0) {
        frameBuf.append(data + pos, take);
        pos += take;
    }
    // Whatever is left in the chunk past this frame stays for the next call, with pos pointing at
    // it.
    return frameBuf.size() >= frameLen;
}

bool CSocketAPI::isRecvOk(int& len)
{
    const int have = frameBuf.size();
    if (have <= 9)
        return false;
    // A refused frame (frameLen -1) and an incomplete one both fail here.
    if (frameLen < 11 || frameLen > have)
        return false;
    const uint64_t payload = readU32(frameBuf.constData() + 1);
    // len is set before the trailer checks, so it is written even when the result is false.
    len = payload > static_cast<uint64_t>(kMaxPayload) ? -1 : static_cast<int>(payload);
    if (payload + kHeaderBytes + kTrailerBytes > static_cast<uint64_t>(frameLen))
        return false;
    return static_cast<unsigned char>(frameBuf.at(frameLen - 1)) == kEndByte;
}

int CSocketAPI::takeFrame(int& len, int& code)
{
    // Bad and error frames are cleared here, but a good frame stays in frameBuf; the caller must
    // clear it after reading.
    if (!isRecvOk(len)) {
        clearFrame();
        return FrameBad;
    }
    if (frameCommand() == kErrorCmd) {
        // An error frame shorter than four payload bytes gives code -2.
        code = len >= 4 ? CByte2Val::byte2Int(framePayload()) : -2;
        clearFrame();
        return FrameError;
    }
    return FrameGood;
}

void CSocketAPI::clearFrame()
{
    // A buffer enlarged past kKeepCapacity by a big frame is released instead of kept.
    if (frameBuf.capacity() > kKeepCapacity) {
        frameBuf = QByteArray();
        frameBuf.reserve(kInitialCapacity);
    } else {
        frameBuf.truncate(0);  // keeps the reserved capacity
    }
    frameLen = 0;
}

void CSocketAPI::resetRecv()
{
    clearFrame();
    recvPos = 0;
    recvEnd = 0;
}

bool CSocketAPI::allocRecvBuf(int bytes)
{
    // An existing buffer is kept whatever size is asked for.
    if (recvBuf != nullptr)
        return true;
    if (bytes < 1)
        return false;
    recvBuf = new (std::nothrow) char[bytes];
    if (recvBuf == nullptr)
        return false;
    recvBufSize = bytes;
    recvPos = recvEnd = 0;
    return true;
}

void CSocketAPI::adoptRecvBuf(char* buf, int bytes)
{
    // Takes ownership: the buffer is later freed with delete[], so it must come from new[].
    // Passing the current buffer again keeps it.
    if (buf != recvBuf)
        delete[] recvBuf;
    recvBuf = buf;
    recvBufSize = buf != nullptr && bytes > 0 ? bytes : 0;
    recvPos = recvEnd = 0;
}

// ---------------------------------------------------------------- parsers

int CSocketAPI::parseInt(const char* p, int len, int& v)
{
    if (p == nullptr || len < 4)
        return -5;
    v = CByte2Val::byte2Int(p);
    return 1;
}

int CSocketAPI::parseInts(const char* p, int len, std::vector<int>& v)
{
    if (p == nullptr || len < 4)
        return -5;
    const uint64_t n = CByte2Val::byte2UInt(p);
    // The 64-bit arithmetic keeps 4n + 4 from overflowing for any count.
    if (4 * n + 4 > static_cast<uint64_t>(len))
        return -5;
    if (n == 0)
        return 1;
    const size_t old = v.size();
    // Results are appended after what v already holds.
    v.resize(old + n);
    for (uint64_t i = 0; i < n; ++i)
        v[old + i] = CByte2Val::byte2Int(p + 4 + 4 * i);
    return 1;
}

int CSocketAPI::parseBytes(const char* p, int len, std::vector<unsigned char>& v)
{
    if (p == nullptr || len < 4)
        return -5;
    const uint64_t n = CByte2Val::byte2UInt(p);
    if (n + 4 > static_cast<uint64_t>(len))
        return -5;
    if (n == 0)
        return 1;
    const unsigned char* b = reinterpret_cast<const unsigned char*>(p + 4);
    v.insert(v.end(), b, b + n);
    return 1;
}

int CSocketAPI::parseStrings(const char* p, int len, QStringList& v)
{
    if (p == nullptr || len < 4)
        return -5;
    const uint64_t n = CByte2Val::byte2UInt(p);
    // Each element takes at least its 2-byte length, so 2n + 4 is the smallest payload that can
    // hold n elements.
    if (2 * n + 4 > static_cast<uint64_t>(len))
        return -5;
    // Each element: u16 length + bytes, the library's string form. The
    // running total starts at the minimum (2 bytes per element) and grows by
    // each element's length as it is read.
    uint64_t total = 2 * n + 4;
    int at = 4;
    for (uint64_t i = 0; i < n; ++i) {
        const unsigned int elemLen = CByte2Val::byte2UShort(p + at);
        total += elemLen;
        // For example, with len 10 and n 2, the running total starts at 8; an element of length 1
        // brings it to 9, and one of length 2 would reach 11 and return 0. Strings already read
        // stay in v.
        if (total > static_cast<uint64_t>(len))
            return 0;  // this element overruns the payload
        QString s;
        CByte2Val::byte2Str(p + at, static_cast<int>(elemLen) + 2, s);
        v.append(s);
        at += static_cast<int>(elemLen) + 2;
    }
    return 1;
}

}  // namespace qndb
