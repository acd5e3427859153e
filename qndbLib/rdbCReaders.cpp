// The readers of the C interface: each looks its handle up, calls one CRdb
// operation (holding no lock of the connection across it) and copies the
// answer into malloc'ed C records that the caller frees.
//
// Every reader allocates everything it hands out before it writes anything
// to the caller: a failure frees what it allocated and leaves the caller's
// pointers and records as they were. Arrays are zero-filled, padding
// included. The record lines are written after the hand-out
// (readBlobRealDatasById: before it, see there).
#include "rdbCReaders.h"

#include <langinfo.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "connector.h"
#include "rdbC.h"
#include "rdbCCall.h"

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

namespace {

const char kDigitPairs[201] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

inline unsigned digitCount(uint32_t v)
{
    unsigned n = 1;
    for (;;) {
        if (v < 10) return n;
        if (v < 100) return n + 1;
        if (v < 1000) return n + 2;
        if (v < 10000) return n + 3;
        v /= 10000;
        n += 4;
    }
}

// The decimal digits of `v` at `out`; returns the end of the text.
inline char* putUnsigned(uint32_t v, char* out)
{
    char* const end = out + digitCount(v);
    char* p = end;
    while (v >= 100) {
        const uint32_t pair = v % 100;
        v /= 100;
        p -= 2;
        std::memcpy(p, kDigitPairs + 2 * pair, 2);
    }
    if (v >= 10) {
        std::memcpy(p - 2, kDigitPairs + 2 * v, 2);
    } else {
        p[-1] = static_cast<char>('0' + v);
    }
    return end;
}

inline char* putUnsigned64(uint64_t v, char* out)
{
    if (v <= UINT32_MAX) {
        return putUnsigned(static_cast<uint32_t>(v), out);
    }
    // At most 20 digits: the high part, then nine digits of the low part.
    char* p = putUnsigned64(v / 1000000000u, out);
    uint32_t low = static_cast<uint32_t>(v % 1000000000u);
    for (int i = 8; i >= 0; --i) {
        p[i] = static_cast<char>('0' + low % 10);
        low /= 10;
    }
    return p + 9;
}

inline char* putInt(int v, char* out)
{
    if (v < 0) {
        *out++ = '-';
        return putUnsigned(0u - static_cast<uint32_t>(v), out);
    }
    return putUnsigned(static_cast<uint32_t>(v), out);
}

// Whether the calling thread's locale writes numbers with a decimal point.
inline bool radixIsDot()
{
    const char* r = nl_langinfo(RADIXCHAR);
    return r[0] == '.' && r[1] == '\0';
}

// `dot`: radixIsDot() of the calling thread, taken once per reader.
inline char* putFixed2(double v, char* out, bool dot)
{
    // v × 100 is exact for every float (and for doubles with few enough
    // significant bits, which fma proves); nearbyint then rounds it as printf
    // rounds (by the current rounding mode, ties to even). Anything else,
    // NaN and the infinities included, takes printf itself, and so does every
    // value while the calling thread's locale writes another decimal mark
    // than '.'.
    const double scaled = v * 100.0;
    if (!(std::fabs(v) < 1e13) || std::fma(v, 100.0, -scaled) != 0.0 || !dot) {
        return out + std::snprintf(out, 320, "%.2f", v);
    }
    if (std::signbit(v)) {
        *out++ = '-';
    }
    const uint64_t q = static_cast<uint64_t>(std::fabs(std::nearbyint(scaled)));
    out = putUnsigned64(q / 100, out);
    *out++ = '.';
    std::memcpy(out, kDigitPairs + 2 * (q % 100), 2);
    return out + 2;
}

}  // namespace

size_t formatInt(int v, char* out) { return static_cast<size_t>(putInt(v, out) - out); }

size_t formatFixed2(double v, char* out) { return static_cast<size_t>(putFixed2(v, out, radixIsDot()) - out); }

#ifdef QNDB_TESTHOOKS
namespace testhooks {
void failReaderAllocAt(int n) { t_failAllocAt = n < 0 ? 0 : n; }
}  // namespace testhooks
#endif

}  // namespace qndb

namespace {

using qndb::CConnector;
using qndb::copyText;
using qndb::ccall::callThen;
using qndb::ccall::onHandle;
using qndb::ccall::onHandleCall;

// What a reader gives when memory runs out: -6 when its array of records
// cannot be had, -4 when a block of bytes, samples or keys inside a record
// cannot. An exception that stops a reader on its own side (a failed
// allocation of its working lists) gives the same codes: -4 in the readers
// that fill one record of the caller, -6 in the others; so does a failed
// allocation inside CRdb (its -1 then printed on the reader's failure line).
// A remote call that fails, also for want of memory to decode the answer, is
// the reader's failed call.
const int kNoArray = -6;
const int kNoBlock = -4;

// The record lines a reader prints, gathered and written to stdout in large
// pieces (each piece whole lines). They are formatted here rather than by
// printf, which would cost several times the rest of the reader; the text is
// the same. The reader writes what is left with flush(); the destructor
// writes nothing. A piece is written with the thread's cancellation as it
// is: a cancellation acted on at one of its writes ends the thread there,
// with the records already handed out (readBlobRealDatasById frees its own
// instead).
class Lines {
public:
    Lines() : used(0), dot(qndb::radixIsDot()) {}
    // "id:%d, <name>:%d, tm:%d\n"; `name` a literal of the caller.
    template <size_t N>
    void intLine(int id, const char (&name)[N], int val, int tm)
    {
        room();
        char* p = buf + used;
        p = lit(p, "id:");
        p = qndb::putInt(id, p);
        p = lit(p, ", ");
        p = lit(p, name);
        p = lit(p, ":");
        p = qndb::putInt(val, p);
        p = lit(p, ", tm:");
        p = qndb::putInt(tm, p);
        *p++ = '\n';
        used = static_cast<size_t>(p - buf);
    }
    // "id:%d, val:%.2f, tm:%d\n"
    void floatLine(int id, double val, int tm)
    {
        room();
        char* p = buf + used;
        p = lit(p, "id:");
        p = qndb::putInt(id, p);
        p = lit(p, ", val:");
        p = qndb::putFixed2(val, p, dot);
        p = lit(p, ", tm:");
        p = qndb::putInt(tm, p);
        *p++ = '\n';
        used = static_cast<size_t>(p - buf);
    }
    void flush()
    {
        if (used > 0) {
            std::fwrite(buf, 1, used, stdout);
            used = 0;
        }
    }

private:
    // Room for the longest line: three ints, the longest "%.2f" of a double
    // and the literals.
    static const size_t kLineMax = 400;

    void room()
    {
        if (sizeof buf - used < kLineMax) {
            flush();
        }
    }
    template <size_t N>
    static char* lit(char* p, const char (&s)[N])
    {
        std::memcpy(p, s, N - 1);
        return p + N - 1;
    }

    char buf[32768];
    size_t used;
    bool dot;  // the locale writes a decimal point
    Lines(const Lines&) = delete;
    Lines& operator=(const Lines&) = delete;
};

// The ids of an id-list reader; false for a count below 1 (printed) or a null
// pointer.
bool takeIds(const int* ids, int count, const void* out, std::vector<int32_t>& list)
{
    if (count < 1) {
        qndb::printHeld("pointCntErr:%d\n", count);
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

// The answer as a new array through `out`: n, 0 with a null array for an
// empty answer, -6 when the array cannot be had. `fill(arr, n)` writes the
// records and gives 0, or its own failure code once it has freed what it
// allocated itself (the array is freed here).
template <class St, class Rec, class Fill>
int handOutArray(const std::vector<Rec>& ans, St** out, Fill fill)
{
    const size_t n = ans.size();
    if (n == 0) {
        *out = nullptr;
        return 0;
    }
    St* arr = newArray<St>(n);
    if (arr == nullptr) {
        return kNoArray;
    }
    const int r = fill(arr, n);
    if (r != 0) {
        std::free(arr);
        return r;
    }
    *out = arr;
    return static_cast<int>(n);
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

inline void print(Lines& lines, const stFloatRealData& r) { lines.floatLine(r.id, r.val, r.tm); }
inline void print(Lines& lines, const stBoolRealData& r) { lines.intLine(r.id, "val", r.val, r.tm); }
inline void print(Lines& lines, const stIntRealData& r) { lines.intLine(r.id, "val", r.val, r.tm); }
inline void print(Lines& lines, const stBlobRealData& r)
{
    lines.intLine(r.id, "size", static_cast<int>(r.size), r.tm);
}

// The lines of `n` records that the reader has handed out at `recs`.
template <class St>
void printRecords(const St* recs, int n)
{
    Lines lines;
    for (int i = 0; i < n; ++i) {
        print(lines, recs[i]);
    }
    lines.flush();
}

// A new block of the list's elements; null for an empty list (with `ok`
// true), null with `ok` false when it cannot be had or its size does not fit
// the record's 32-bit count.
template <class T>
T* blockOf(const std::vector<T>& v, bool& ok)
{
    ok = true;
    if (v.empty()) {
        return nullptr;
    }
    if (v.size() > UINT_MAX || v.size() > SIZE_MAX / sizeof(T)) {
        ok = false;
        return nullptr;
    }
    T* block = static_cast<T*>(qndb::allocBlock(v.size() * sizeof(T)));
    if (block == nullptr) {
        ok = false;
        return nullptr;
    }
    std::memcpy(block, v.data(), v.size() * sizeof(T));
    return block;
}

// The blob members of a record; `datas` a new block of the bytes, null when
// there are none. False when the block cannot be had (or its size does not
// fit the record).
template <class St>
bool copyBlob(const qndb::BlobRealData& in, St& out)
{
    const size_t n = in.datas.size();
    bool ok = true;
    unsigned char* block = blockOf(in.datas, ok);
    if (!ok) {
        return false;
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

// ---- current values ----------------------------------------------------------

// The current-value readers of Float, Bool and Int: n records of the answer,
// 0 for an empty one (with a null array).
template <class Rec, class St>
int readRealById(int handle, const int* ids, int count, St** out,
                 int (qndb::CRdb::*op)(const std::vector<int32_t>&, std::vector<Rec>&), const char* errFmt)
{
    std::vector<int32_t> list;
    std::vector<Rec> ans;
    return onHandleCall(
        handle, [&] { return takeIds(ids, count, out, list); },
        [&](qndb::CRdb& rdb) { return (rdb.*op)(list, ans); }, errFmt, -3,
        [&] {
            const int n = handOutArray(ans, out, [&](St* arr, size_t m) {
                for (size_t i = 0; i < m; ++i) {
                    copy(ans[i], arr[i]);
                }
                return 0;
            });
            if (n > 0) {
                printRecords(*out, n);
            }
            return n;
        }, kNoArray);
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
    std::vector<int32_t> list;
    std::vector<qndb::BlobRealData> ans;
    return onHandleCall(
        handle, [&] { return takeIds(ids, count, datas, list); },
        [&](qndb::CRdb& rdb) { return rdb.readBlobRealDatasById(list, ans); }, "readBlobRealErr::%d\n", -3,
        [&] {
            return handOutArray(ans, datas, [&](stBlobRealData* arr, size_t n) {
                for (size_t i = 0; i < n; ++i) {
                    if (!copyBlob(ans[i], arr[i])) {
                        qndb::printHeld("newBlobRealErr\n");
                        for (size_t j = 0; j < i; ++j) {
                            std::free(arr[j].datas);
                        }
                        return kNoBlock;
                    }
                }
                // The one reader whose lines come before its hand-out: a
                // clean-up handler of the caller's could not free the blocks
                // inside the records, as it cannot know how many there are.
                // A cancellation acted on at one of the lines' writes frees
                // them all here instead, and nothing is handed out.
                struct FreeIfUnwound {
                    stBlobRealData* arr;
                    size_t n;
                    bool printed;
                    ~FreeIfUnwound()
                    {
                        if (!printed) {
                            for (size_t i = 0; i < n; ++i) {
                                std::free(arr[i].datas);
                            }
                            std::free(arr);
                        }
                    }
                } records{arr, n, false};
                printRecords(arr, static_cast<int>(n));
                records.printed = true;
                return 0;
            });
        }, kNoArray);
}

// ---- history -------------------------------------------------------------------

namespace {

// The library query of a C query: the time window, fill flags and interval,
// the reader's point type, no tag (the C record's tag is never read).
qndb::HisQuery toHisQuery(const stHisQuery& in, uint8_t type)
{
    qndb::HisQuery q;
    q.type = type;
    q.id = in.id;
    q.beginTm = in.beginTm;
    q.beginMs = in.beginMs;
    q.endTm = in.endTm;
    q.endMs = in.endMs;
    q.mode = in.mode;
    q.interval = in.interval;
    q.param1 = 0;
    return q;
}

inline void copy(const qndb::FloatData& in, stFloatData& out)
{
    out.tm = in.tm;
    out.ms = in.ms;
    out.val = in.val;
    out.quality = in.quality;
    out.flag = in.flag;
}

inline void copy(const qndb::IntData& in, stIntData& out)
{
    out.tm = in.tm;
    out.ms = in.ms;
    out.val = in.val;
    out.flag = in.flag;
    out.quality = in.quality;
}

inline void copy(const qndb::BoolData& in, stBoolData& out)
{
    out.tm = in.tm;
    out.ms = in.ms;
    out.val = in.val;
    out.quality = in.quality;
}

// History samples as a sample of any kind: the value as a double and
// truncated toward zero; bool samples carry no flag.
inline void copy(const qndb::FloatData& in, stPointData& out)
{
    out.tm = in.tm;
    out.ms = in.ms;
    out.val = in.val;
    out.intVal = qndb::truncToInt(in.val);
    out.flag = in.flag;
    out.quality = in.quality;
}

inline void copy(const qndb::BoolData& in, stPointData& out)
{
    out.tm = in.tm;
    out.ms = in.ms;
    out.val = in.val;
    out.intVal = in.val;
    out.flag = 0;
    out.quality = in.quality;
}

inline void copy(const qndb::IntData& in, stPointData& out)
{
    out.tm = in.tm;
    out.ms = in.ms;
    out.val = in.val;
    out.intVal = in.val;
    out.flag = in.flag;
    out.quality = in.quality;
}

// The answer as a new array through `out`: n, 0 with a null array for an
// empty answer, -6 when the array cannot be had.
template <class St, class Rec>
int handOut(const std::vector<Rec>& ans, St** out)
{
    return handOutArray(ans, out, [&](St* arr, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            copy(ans[i], arr[i]);
        }
        return 0;
    });
}

// The three sample reads of CRdb, in one shape: the float read's statistics
// are not handed out.
int readSamples(qndb::CRdb& rdb, const qndb::HisQuery& q, std::vector<qndb::FloatData>& datas)
{
    qndb::FloatStatData stat;
    return rdb.readFloatHisData(q, datas, stat);
}

int readSamples(qndb::CRdb& rdb, const qndb::HisQuery& q, std::vector<qndb::IntData>& datas)
{
    return rdb.readIntHisData(q, datas);
}

int readSamples(qndb::CRdb& rdb, const qndb::HisQuery& q, std::vector<qndb::BoolData>& datas)
{
    return rdb.readBoolHisData(q, datas);
}

// One history read into C records of type St: the kind's failure line and -3
// when the read fails; on success the count line (`cntFmt`, null for none;
// `zeroToo`: also for an empty answer).
template <class Rec, class St>
int readHistory(qndb::CRdb& rdb, const stHisQuery& query, uint8_t type, St** out, const char* errFmt,
                const char* cntFmt, bool zeroToo)
{
    std::vector<Rec> ans;
    return callThen(
        rdb, [&](qndb::CRdb& r) { return readSamples(r, toHisQuery(query, type), ans); }, errFmt, -3,
        [&] {
            const int n = handOut(ans, out);
            if (cntFmt != nullptr && (n > 0 || (n == 0 && zeroToo))) {
                qndb::printHeld(cntFmt, n);
            }
            return n;
        }, kNoArray);
}

template <class Rec, class St>
int readHistoryOf(int handle, const stHisQuery* query, uint8_t type, St** out, const char* errFmt,
                  const char* cntFmt, bool zeroToo)
{
    return onHandle(
        handle, [&] { return query != nullptr && out != nullptr; },
        [&](CConnector& c) { return readHistory<Rec>(c.rdb, *query, type, out, errFmt, cntFmt, zeroToo); }, kNoArray);
}

}  // namespace

int readFloatHisData(int handle, const stHisQuery* query, stFloatData** datas)
{
    return readHistoryOf<qndb::FloatData>(handle, query, 0, datas, "readFloatHisErr::%d\n", "readFloatHisCnt::%d\n",
                                          false);
}

int readIntHisData(int handle, const stHisQuery* query, stIntData** datas)
{
    return readHistoryOf<qndb::IntData>(handle, query, 3, datas, "readIntHisErr::%d\n", "readIntHisCnt::%d\n", true);
}

int readBoolHisData(int handle, const stHisQuery* query, stBoolData** datas)
{
    return readHistoryOf<qndb::BoolData>(handle, query, 2, datas, "readBoolHisErr::%d\n", "readBoolHisCnt::%d\n",
                                         false);
}

int readPointHisData(int handle, const stHisQuery* query, stPointData** datas)
{
    return onHandle(handle, [&] { return query != nullptr && datas != nullptr; }, [&](CConnector& c) {
        switch (query->type) {
        case 0:
            return readHistory<qndb::FloatData>(c.rdb, *query, 0, datas, "readFloatHisErr::%d\n", nullptr, false);
        case 2:
            return readHistory<qndb::BoolData>(c.rdb, *query, 2, datas, "readBoolHisErr::%d\n",
                                               "readBoolHisCnt::%d\n", false);
        case 3:
            return readHistory<qndb::IntData>(c.rdb, *query, 3, datas, "readIntHisErr::%d\n", nullptr, false);
        default:
            return -5;
        }
    }, kNoArray);
}

// ---- per-second blobs, stored blobs and waveforms ----------------------------------

namespace {

// The library query of a C query for one point in a window: the id and the
// four time members, type 0, no tag.
qndb::OneSecQuery toOneSecQuery(const stHisQuery& in)
{
    qndb::OneSecQuery q;
    q.type = 0;
    q.id = in.id;
    q.beginTm = in.beginTm;
    q.beginMs = in.beginMs;
    q.endTm = in.endTm;
    q.endMs = in.endMs;
    return q;
}

// Fills the caller's blob record from `blob` (its bytes in a new block),
// then prints its line: 1, or -4 with `noMemory` printed when the block
// cannot be had; the record is written only on success, whole, padding zero.
int handOutBlob(const qndb::BlobRealData& blob, stBlobRealData* data, const char* noMemory)
{
    stBlobRealData rec;
    std::memset(&rec, 0, sizeof rec);
    if (!copyBlob(blob, rec)) {
        qndb::printHeld("%s\n", noMemory);
        return kNoBlock;
    }
    std::memcpy(data, &rec, sizeof rec);
    printRecords(&rec, 1);
    return 1;
}

}  // namespace

int readBlobSecData(int handle, const stHisQuery* query, stBlobRealData* data)
{
    qndb::BlobRealData blob;
    return onHandleCall(
        handle, [&] { return query != nullptr && data != nullptr; },
        [&](qndb::CRdb& rdb) { return rdb.readBlobSecData(toOneSecQuery(*query), blob); }, "readBlobSecErr::%d\n",
        -3, [&] { return handOutBlob(blob, data, "newBlobSecErr"); }, kNoBlock);
}

int readBlobHisData(int handle, const stBlobDataInfo* info, stBlobRealData* data)
{
    qndb::BlobRealData blob;
    return onHandleCall(
        handle, [&] { return info != nullptr && data != nullptr; },
        [&](qndb::CRdb& rdb) {
            qndb::BlobDataInfo which;
            which.id = info->id;
            which.tm = info->tm;
            which.ms = info->ms;
            which.param1 = info->param1;
            which.flag = info->flag;
            which.quality = info->quality;
            return rdb.readBlobHisData(which, blob);
        },
        "readBlobHisErr::%d\n", -3, [&] { return handOutBlob(blob, data, "newBlobSecErr"); }, kNoBlock);
}

int readBlobHisInfo(int handle, const stHisQuery* query, stBlobDataInfo** infos)
{
    std::vector<qndb::BlobDataInfo> ans;
    return onHandleCall(
        handle, [&] { return query != nullptr && infos != nullptr; },
        [&](qndb::CRdb& rdb) { return rdb.readBlobHisInfo(toHisQuery(*query, 0), ans); },
        "readBlobHisInfoErr::%d\n", -3, [&] {
            return handOutArray(ans, infos, [&](stBlobDataInfo* arr, size_t n) {
                for (size_t i = 0; i < n; ++i) {
                    qndb::toStRecord(ans[i], arr[i]);
                }
                qndb::printHeld("readBlobHisInfoCnt::%d\n", static_cast<int>(n));
                return 0;
            });
        }, kNoArray);
}

namespace {

// The decoded waveform into the caller's record (its lists in new blocks):
// 1, or -4 with the list's failure line when a block cannot be had; the
// record is written only on success, whole, padding zero.
int handOutWave(const qndb::BlobWaveData& w, int id, stBlobWaveData* wave)
{
    bool ok = true;
    float* datas = blockOf(w.datas, ok);
    if (!ok) {
        qndb::printHeld("newWaveErr\n");
        return kNoBlock;
    }
    int* keys = blockOf(w.keys, ok);
    if (!ok) {
        qndb::printHeld("newWaveKeyErr\n");
        std::free(datas);
        return kNoBlock;
    }
    // The head's members one by one (it is packed; its own counts are not
    // handed out: the counts are those of the decoded lists).
    const qndb::BlobWaveHead& hd = w.head;
    stBlobWaveData rec;
    std::memset(&rec, 0, sizeof rec);
    rec.flag1 = hd.flag1;
    rec.dataFormat = hd.dataFormat;
    rec.flag2 = hd.flag2;
    rec.flag3 = hd.flag3;
    rec.param1 = hd.param1;
    rec.param2 = hd.param2;
    rec.param3 = hd.param3;
    rec.lparam1 = hd.lparam1;
    rec.lparam2 = hd.lparam2;
    rec.maxVal = hd.maxVal;
    rec.minVal = hd.minVal;
    rec.dataCnt = static_cast<unsigned int>(w.datas.size());
    rec.keyCnt = static_cast<unsigned int>(w.keys.size());
    std::memcpy(rec.text1, hd.text1, sizeof rec.text1);
    rec.datas = datas;
    rec.keys = keys;
    std::memcpy(wave, &rec, sizeof rec);
    qndb::printHeld("id:%d, dataCnt:%d\n", id, static_cast<int>(rec.dataCnt));
    return 1;
}

}  // namespace

int readWaveData(int handle, const stHisQuery* query, stBlobWaveData* wave)
{
    qndb::BlobWaveData w;
    return onHandleCall(
        handle, [&] { return query != nullptr && wave != nullptr; },
        [&](qndb::CRdb& rdb) { return rdb.readWave(toOneSecQuery(*query), w); }, "readWaveErr::%d\n", -3,
        [&] { return handOutWave(w, query->id, wave); }, kNoBlock);
}

// ---- point ids and identities ---------------------------------------------------------


int getPointIdAll(int handle, int type, int** ids)
{
    std::vector<int32_t> ans;
    return onHandleCall(
        handle, [&] { return ids != nullptr; },
        [&](qndb::CRdb& rdb) { return rdb.getPointIdAll(static_cast<unsigned char>(type), 0, ans); },
        "getPointIdAllErr:%d\n", -2, [&] {
            // Also for no id: an empty array that the caller frees like any other.
            int* arr = newArray<int>(ans.size());
            if (arr == nullptr) {
                return kNoArray;
            }
            if (!ans.empty()) {
                std::memcpy(arr, ans.data(), ans.size() * sizeof(int));
            }
            *ids = arr;
            return static_cast<int>(ans.size());
        }, kNoArray);
}

int getPointInfos(int handle, int type, const int* ids, int count, stPointInfo** infos)
{
    std::vector<int32_t> list;
    std::vector<qndb::PointInfo> ans;
    return onHandleCall(
        handle, [&] { return takeIds(ids, count, infos, list); },
        [&](qndb::CRdb& rdb) { return rdb.getPointInfos(static_cast<unsigned char>(type), list, ans); },
        "getPointInfosErr:%d\n", -2, [&] {
            return handOutArray(ans, infos, [&](stPointInfo* arr, size_t n) {
                for (size_t i = 0; i < n; ++i) {
                    stPointInfo& out = arr[i];
                    out.type = static_cast<unsigned char>(type);
                    out.id = ans[i].id;
                    copyText(ans[i].tag, out.tag);
                    copyText(ans[i].text1, out.text1);
                    out.param1 = ans[i].param1;
                    out.param2 = ans[i].param2;
                }
                return 0;
            });
        }, kNoArray);
}
