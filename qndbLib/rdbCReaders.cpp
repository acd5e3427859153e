// The readers of the C interface: each looks its handle up, calls one CRdb
// operation (holding no lock of the connection across it) and copies the
// answer into malloc'ed C records that the caller frees.
//
// Every reader allocates everything it hands out before it writes anything
// to the caller: a failure frees what it allocated and leaves the caller's
// pointers and records as they were. Arrays are zero-filled, padding
// included.
#include "rdbCReaders.h"

#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "connector.h"
#include "rdbC.h"

namespace qndb {

namespace {
thread_local int t_failAllocAt = 0;

bool allocFails()
{
    if (t_failAllocAt > 0) {
        return --t_failAllocAt == 0;
    }
    return false;
}
}  // namespace

void* allocRecords(size_t count, size_t size)
{
    if (count > static_cast<size_t>(INT_MAX) || (size != 0 && count > SIZE_MAX / size)) {
        return nullptr;
    }
    if (allocFails()) {
        return nullptr;
    }
    // At least one byte, so that an empty array is a pointer the caller can
    // free like any other.
    return std::calloc(count == 0 ? 1 : count, size == 0 ? 1 : size);
}

void* allocBlock(size_t bytes)
{
    if (allocFails()) {
        return nullptr;
    }
    return std::malloc(bytes == 0 ? 1 : bytes);
}

namespace testhooks {
void failReaderAllocAt(int n) { t_failAllocAt = n < 0 ? 0 : n; }
}  // namespace testhooks

}  // namespace qndb

namespace {

using qndb::CConnector;

std::shared_ptr<CConnector> findOrReport(int handle)
{
    std::shared_ptr<CConnector> c = qndb::findConnector(handle);
    if (!c) {
        std::printf("handleErr:%d\n", handle);
    }
    return c;
}

// The lines a reader prints, gathered and written to stdout in large pieces
// (each piece whole lines).
class Lines {
public:
    Lines() : used(0) {}
    ~Lines() { flush(); }
    void add(const char* fmt, ...) __attribute__((format(printf, 2, 3)))
    {
        if (sizeof buf - used < kLineMax) {
            flush();
        }
        va_list ap;
        va_start(ap, fmt);
        const int n = std::vsnprintf(buf + used, sizeof buf - used, fmt, ap);
        va_end(ap);
        if (n > 0 && static_cast<size_t>(n) < sizeof buf - used) {
            used += static_cast<size_t>(n);
        } else if (n > 0) {
            // Longer than any line of ours: written on its own.
            flush();
            va_start(ap, fmt);
            std::vprintf(fmt, ap);
            va_end(ap);
        }
    }
    void flush()
    {
        if (used > 0) {
            std::fwrite(buf, 1, used, stdout);
            used = 0;
        }
    }

private:
    static const size_t kLineMax = 128;
    char buf[16384];
    size_t used;
    Lines(const Lines&) = delete;
    Lines& operator=(const Lines&) = delete;
};

// The ids of an id-list reader; false for a count below 1 (printed) or a null
// pointer.
bool takeIds(const int* ids, int count, const void* out, std::vector<int32_t>& list)
{
    if (count < 1) {
        std::printf("pointCntErr:%d\n", count);
        return false;
    }
    if (ids == nullptr || out == nullptr) {
        return false;
    }
    list.assign(ids, ids + count);
    return true;
}

template <class St>
St* newArray(size_t n)
{
    return static_cast<St*>(qndb::allocRecords(n, sizeof(St)));
}

// ---- copies into the C records -------------------------------------------------

inline void copy(const qndb::FloatRealData& in, stFloatRealData& out)
{
    out.id = in.id;
    out.tm = in.tm;
    out.ms = in.ms;
    out.val = in.val;
    out.quality = in.quality;
    out.flag = in.flag;
}

inline void copy(const qndb::BoolRealData& in, stBoolRealData& out)
{
    out.id = in.id;
    out.tm = in.tm;
    out.ms = in.ms;
    out.val = in.val;
    out.quality = in.quality;
}

inline void copy(const qndb::IntRealData& in, stIntRealData& out)
{
    out.id = in.id;
    out.tm = in.tm;
    out.ms = in.ms;
    out.val = in.val;
    out.flag = in.flag;
    out.quality = in.quality;
}

inline void print(Lines& lines, const stFloatRealData& r)
{
    lines.add("id:%d, val:%.2f, tm:%d\n", r.id, static_cast<double>(r.val), r.tm);
}

inline void print(Lines& lines, const stBoolRealData& r) { lines.add("id:%d, val:%d, tm:%d\n", r.id, r.val, r.tm); }

inline void print(Lines& lines, const stIntRealData& r) { lines.add("id:%d, val:%d, tm:%d\n", r.id, r.val, r.tm); }

// The blob members of a record; `datas` a new block of the bytes, null when
// there are none. False when the block cannot be had (or its size does not
// fit the record).
template <class St>
bool copyBlob(const qndb::BlobRealData& in, St& out)
{
    const size_t n = in.datas.size();
    unsigned char* block = nullptr;
    if (n > 0) {
        if (n > UINT_MAX) {
            return false;
        }
        block = static_cast<unsigned char*>(qndb::allocBlock(n));
        if (block == nullptr) {
            return false;
        }
        std::memcpy(block, in.datas.data(), n);
    }
    out.id = in.id;
    out.tm = in.tm;
    out.ms = in.ms;
    out.datas = block;
    out.size = static_cast<unsigned int>(n);
    out.flag = in.flag;
    out.quality = in.quality;
    return true;
}

void printBlob(Lines& lines, const stBlobRealData& r)
{
    lines.add("id:%d, size:%d, tm:%d\n", r.id, static_cast<int>(r.size), r.tm);
}

// ---- current values ----------------------------------------------------------

// The current-value readers of Float, Bool and Int: n records of the answer,
// 0 for an empty one (with a null array).
template <class Rec, class St>
int readRealById(int handle, const int* ids, int count, St** out,
                 int (qndb::CRdb::*op)(const std::vector<int32_t>&, std::vector<Rec>&), const char* errFmt)
{
    std::shared_ptr<CConnector> c = findOrReport(handle);
    if (!c) {
        return -1;
    }
    std::vector<int32_t> list;
    if (!takeIds(ids, count, out, list)) {
        return -2;
    }
    std::vector<Rec> ans;
    const int r = (c->rdb.*op)(list, ans);
    if (r != 1) {
        std::printf(errFmt, r);
        return -3;
    }
    const size_t n = ans.size();
    if (n == 0) {
        *out = nullptr;
        return 0;
    }
    St* arr = newArray<St>(n);
    if (arr == nullptr) {
        return -6;
    }
    Lines lines;
    for (size_t i = 0; i < n; ++i) {
        copy(ans[i], arr[i]);
        print(lines, arr[i]);
    }
    lines.flush();
    *out = arr;
    return static_cast<int>(n);
}

}  // namespace

int readFloatRealDatasById(int handle, const int* ids, int count, stFloatRealData** datas)
{
    return readRealById(handle, ids, count, datas, &qndb::CRdb::readFloatRealDatasById, "readFloatRealErr::%d\n");
}

int readBoolRealDatasById(int handle, const int* ids, int count, stBoolRealData** datas)
{
    return readRealById(handle, ids, count, datas, &qndb::CRdb::readBoolRealDatasById, "readBoolRealErr::%d\n");
}

int readIntRealDatasById(int handle, const int* ids, int count, stIntRealData** datas)
{
    return readRealById(handle, ids, count, datas, &qndb::CRdb::readIntRealDatasById, "readIntRealErr::%d\n");
}

int readBlobRealDatasById(int handle, const int* ids, int count, stBlobRealData** datas)
{
    std::shared_ptr<CConnector> c = findOrReport(handle);
    if (!c) {
        return -1;
    }
    std::vector<int32_t> list;
    if (!takeIds(ids, count, datas, list)) {
        return -2;
    }
    std::vector<qndb::BlobRealData> ans;
    const int r = c->rdb.readBlobRealDatasById(list, ans);
    if (r != 1) {
        std::printf("readBlobRealErr::%d\n", r);
        return -3;
    }
    const size_t n = ans.size();
    if (n == 0) {
        *datas = nullptr;
        return 0;
    }
    stBlobRealData* arr = newArray<stBlobRealData>(n);
    if (arr == nullptr) {
        return -6;
    }
    for (size_t i = 0; i < n; ++i) {
        if (!copyBlob(ans[i], arr[i])) {
            std::puts("newBlobRealErr");
            for (size_t j = 0; j < i; ++j) {
                std::free(arr[j].datas);
            }
            std::free(arr);
            return -4;
        }
    }
    Lines lines;
    for (size_t i = 0; i < n; ++i) {
        printBlob(lines, arr[i]);
    }
    lines.flush();
    *datas = arr;
    return static_cast<int>(n);
}
