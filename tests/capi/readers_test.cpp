// The C readers against the fake Ice server: result codes, the records
// handed out, the lines printed, and what is freed or kept on each failure.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cfenv>
#include <climits>
#include <cstdio>
#include <limits>
#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <clocale>
#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "byte2Rdb.h"
#include "commaLocale.h"
#include "fakeRdb.h"
#include "iceRecords.h"
#include "rdbC.h"
#include "rdbCReaders.h"
#include "threadEnd.h"
#include "waitUntil.h"

namespace {

// Builds a server-side float record. Fields not set here are zero because the record is
// value-initialised. ms is fixed at 125 and tm defaults to 1700000000, the numbers the tests look
// for in copied records and printed lines.
iqndb::FloatRealData iceFloat(int id, float val, int quality, int flag, int tm = 1700000000)
{
    iqndb::FloatRealData r = iqndb::FloatRealData();
    r.id = id;
    r.tm = tm;
    r.ms = 125;
    r.val = val;
    // flag and quality are bytes on the Ice side; the tests pass values from 0 to 255 only.
    r.flag = static_cast<Ice::Byte>(flag);
    r.quality = static_cast<Ice::Byte>(quality);
    return r;
}

// Bool records carry no flag. tm 1700000001 and ms 7 are fixed so a copied bool record can be told
// apart from a float one.
iqndb::BoolRealData iceBool(int id, int val, int quality)
{
    iqndb::BoolRealData r = iqndb::BoolRealData();
    r.id = id;
    r.tm = 1700000001;
    r.ms = 7;
    r.val = static_cast<Ice::Byte>(val);
    r.quality = static_cast<Ice::Byte>(quality);
    return r;
}

// Note the argument order, flag before quality, unlike iceFloat: iceInt(3, -42, 5, 6) gives flag 5
// and quality 6.
iqndb::IntRealData iceInt(int id, int val, int flag, int quality)
{
    iqndb::IntRealData r = iqndb::IntRealData();
    r.id = id;
    r.tm = 1700000002;
    r.ms = 9;
    r.val = val;
    r.flag = static_cast<Ice::Byte>(flag);
    r.quality = static_cast<Ice::Byte>(quality);
    return r;
}

// Holds `size` bytes in the pattern (i*7+1) truncated to a byte. Byte 0 is 1, byte 4 is 29, and
// byte 99 is 182 (694 minus 512). flag 4 and quality 201 are fixed.
iqndb::BlobRealData iceBlob(int id, size_t size)
{
    iqndb::BlobRealData r = iqndb::BlobRealData();
    r.id = id;
    r.tm = 1700000003;
    r.ms = 11;
    for (size_t i = 0; i < size; ++i) {
        r.datas.push_back(static_cast<Ice::Byte>(i * 7 + 1));
    }
    r.flag = 4;
    r.quality = 201;
    return r;
}

// Leaves freed memory of `bytes` bytes full of 0xAA, so that a handed-out
// record that is not zero-filled shows it in its padding.
void dirtyHeap(size_t bytes)
{
    // Four rounds of malloc and free of one size make it likely that the reader's next allocation
    // of that size reuses a chunk left full of 0xAA, not fresh zeroed pages.
    for (int i = 0; i < 4; ++i) {
        void* p = std::malloc(bytes);
        std::memset(p, 0xAA, bytes);
        std::free(p);
    }
}

// Each test gets its own fake server and one open handle to it. st() reaches the server's scripted
// answers and its record of the calls it received.
class Readers : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Connecting prints a line, so stdout is captured and the text dropped to keep it out of
        // the tests' own captures; GetCapturedStdout must be called to end a capture.
        testing::internal::CaptureStdout();
        h = rdbConnect("127.0.0.1", rdb.port());
        testing::internal::GetCapturedStdout();
        // A handle of 0 or below means the connect failed. The tests use h as the known handle and
        // h+1000 as an unknown one.
        ASSERT_GT(h, 0);
    }
    void TearDown() override
    {
        // Sets the allocation-failure hook back to 0. The tests set it to 1, 2 or 3 to fail that
        // allocation of the next reader, and an unused setting must not reach a later test.
        qndb::testhooks::failReaderAllocAt(0);
        rdbClose(h);
    }
    qndbtest::FakeState& st() { return rdb.state(); }

    qndbtest::FakeRdbServer rdb;
    int h = 0;
};

// ---- current values --------------------------------------------------------

TEST_F(Readers, FloatReadGivesTheAnswersRecordsNotTheCallersCount)
{
    // Answer code 1 with two records for three asked ids. The reader returns 2, the length of the
    // answer, and id 6 simply gets no record.
    st().answer("readFloatRealDatasById", 1,
                 iqndb::FloatRealDatas{iceFloat(5, 2.345f, 201, 3), iceFloat(7, -3.9f, 0, 9, 1700000099)});
    // Dirties chunks of exactly the array's size, so the padding check below fails if the array is
    // not zero-filled.
    dirtyHeap(2 * sizeof(stFloatRealData));
    const int ids[] = {5, 6, 7};
    stFloatRealData* out = nullptr;
    testing::internal::CaptureStdout();
    // 2.345f widened to double is about 2.3450000286, so %.2f gives 2.35, while -3.9f gives -3.90.
    // tm comes from each record, 1700000099 for the second.
    ASSERT_EQ(readFloatRealDatasById(h, ids, 3, &out), 2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "id:5, val:2.35, tm:1700000000\nid:7, val:-3.90, tm:1700000099\n");
    // The server receives all three ids as asked, not only the ones it answers.
    EXPECT_EQ(std::get<0>(st().last<iqndb::Ints>("readFloatRealDatasById")), (iqndb::Ints{5, 6, 7}));
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out[0].id, 5);
    EXPECT_EQ(out[0].tm, 1700000000);
    EXPECT_EQ(out[0].ms, 125);
    EXPECT_FLOAT_EQ(out[0].val, 2.345f);
    EXPECT_EQ(out[0].quality, 201);
    EXPECT_EQ(out[0].flag, 3);
    EXPECT_EQ(out[1].id, 7);
    EXPECT_FLOAT_EQ(out[1].val, -3.9f);
    EXPECT_EQ(out[1].flag, 9);
    // Padding bytes are zero.
    for (int i = 0; i < 2; ++i) {
        // Bytes 18 and 19 of each record are read through the raw bytes of the array.
        const unsigned char* b = reinterpret_cast<const unsigned char*>(&out[i]);
        EXPECT_EQ(b[18], 0);
        EXPECT_EQ(b[19], 0);
    }
    std::free(out);
}

TEST_F(Readers, BoolAndIntReads)
{
    // Bool values print as 0 or 1; both records share tm 1700000001 from iceBool.
    st().answer("readBoolRealDatasById", 1, iqndb::BoolRealDatas{iceBool(1, 1, 201), iceBool(2, 0, 3)});
    st().answer("readIntRealDatasById", 1, iqndb::IntRealDatas{iceInt(3, -42, 5, 6)});
    const int ids[] = {1, 2};
    stBoolRealData* b = nullptr;
    testing::internal::CaptureStdout();
    ASSERT_EQ(readBoolRealDatasById(h, ids, 2, &b), 2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "id:1, val:1, tm:1700000001\nid:2, val:0, tm:1700000001\n");
    EXPECT_EQ(b[0].val, 1);
    EXPECT_EQ(b[0].quality, 201);
    EXPECT_EQ(b[0].ms, 7);
    EXPECT_EQ(b[1].id, 2);
    EXPECT_EQ(b[1].quality, 3);
    std::free(b);

    stIntRealData* i = nullptr;
    testing::internal::CaptureStdout();
    // With n of 1 only id 1 goes out, yet the answer holds id 3: the handed-out record is the
    // server's, whatever was asked.
    ASSERT_EQ(readIntRealDatasById(h, ids, 1, &i), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "id:3, val:-42, tm:1700000002\n");
    EXPECT_EQ(std::get<0>(st().last<iqndb::Ints>("readIntRealDatasById")), (iqndb::Ints{1}));
    EXPECT_EQ(i[0].val, -42);
    EXPECT_EQ(i[0].flag, 5);
    EXPECT_EQ(i[0].quality, 6);
    EXPECT_EQ(i[0].ms, 9);
    std::free(i);
}

// The four id-list readers, called with one kind of argument each.
struct IdReader {
    // name labels failures, op is the server operation the fake answers, and err is the prefix the
    // reader prints before a failing code.
    const char* name;
    const char* op;
    const char* err;
    std::function<int(int, const int*, int, bool)> call;  // bool: null out-pointer
};

// An array of fixed-size records is one block. The blob overload below also frees each record's
// data block.
template <class St>
void freeRecords(St* p, int) { std::free(p); }

// Must be given the count the reader returned. Records of size 0 hold a null datas, which free
// accepts.
void freeRecords(stBlobRealData* p, int n)
{
    for (int i = 0; i < n; ++i) {
        std::free(p[i].datas);
    }
    std::free(p);
}

// Calls the reader with an out-pointer holding a mark (or a null one): a
// failure must leave the mark, an empty answer stores null; a handed-out
// array is freed.
template <class St>
int callIdReader(int (*fn)(int, const int*, int, St**), int h, const int* ids, int n, bool nullOut)
{
    // 0x1 is never a value malloc returns, so finding it after the call proves the reader did not
    // store through the out-pointer.
    St* const mark = reinterpret_cast<St*>(0x1);
    St* p = mark;
    const int r = fn(h, ids, n, nullOut ? nullptr : &p);
    // With a null out-pointer only the result code is left to check.
    if (nullOut) {
        return r;
    }
    if (r > 0) {
        freeRecords(p, r);
    } else if (r < 0) {
        EXPECT_EQ(p, mark);
    } else {
        EXPECT_EQ(p, nullptr);
    }
    return r;
}

// Built on each call, so each test gets fresh function objects. The order float, bool, int, blob
// is relied on where an index picks the int reader.
std::vector<IdReader> idReaders()
{
    return {
        {"float", "readFloatRealDatasById", "readFloatRealErr::",
         [](int h, const int* ids, int n, bool nullOut) {
             return callIdReader(readFloatRealDatasById, h, ids, n, nullOut);
         }},
        {"bool", "readBoolRealDatasById", "readBoolRealErr::",
         [](int h, const int* ids, int n, bool nullOut) {
             return callIdReader(readBoolRealDatasById, h, ids, n, nullOut);
         }},
        {"int", "readIntRealDatasById", "readIntRealErr::",
         [](int h, const int* ids, int n, bool nullOut) {
             return callIdReader(readIntRealDatasById, h, ids, n, nullOut);
         }},
        {"blob", "readBlobRealDatasById", "readBlobRealErr::",
         [](int h, const int* ids, int n, bool nullOut) {
             return callIdReader(readBlobRealDatasById, h, ids, n, nullOut);
         }},
    };
}

TEST_F(Readers, IdReadersRefuseBadCountsAndNullPointersWithoutACall)
{
    const int ids[] = {1};
    for (const IdReader& rd : idReaders()) {
        // INT_MIN checks that a negative count is refused before it is negated or turned into an
        // unsigned size.
        for (int n : {0, -3, INT_MIN}) {
            testing::internal::CaptureStdout();
            EXPECT_EQ(rd.call(h, ids, n, false), -2) << rd.name << " " << n;
            // A bad count prints pointCntErr: followed by the count as given, e.g.
            // "pointCntErr:-3".
            EXPECT_EQ(testing::internal::GetCapturedStdout(), "pointCntErr:" + std::to_string(n) + "\n")
                << rd.name;
        }
        testing::internal::CaptureStdout();
        // A null id list and a null out-pointer both give -2, like a bad count, but print nothing.
        EXPECT_EQ(rd.call(h, nullptr, 1, false), -2) << rd.name;
        EXPECT_EQ(rd.call(h, ids, 1, true), -2) << rd.name;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << rd.name;
        // callCount proves that none of the refused calls reached the server.
        EXPECT_EQ(st().callCount(rd.op), 0u) << rd.name;
    }
}

TEST_F(Readers, IdReadersOfAnUnknownHandle)
{
    const int ids[] = {1};
    for (const IdReader& rd : idReaders()) {
        // Handles 0 and -1 were never issued either, so like h+1000 they must give -1 and a
        // handleErr line naming them.
        for (int bad : {h + 1000, 0, -1}) {
            testing::internal::CaptureStdout();
            EXPECT_EQ(rd.call(bad, ids, 1, false), -1) << rd.name;
            EXPECT_EQ(testing::internal::GetCapturedStdout(), "handleErr:" + std::to_string(bad) + "\n");
        }
    }
    // totalCalls counts every operation, so this covers all four readers at once.
    EXPECT_EQ(st().totalCalls(), 0u);
}

TEST_F(Readers, IdReadersReportAFailedCallAndKeepTheOutPointer)
{
    const int ids[] = {1, 2};
    for (const IdReader& rd : idReaders()) {
        // The server's own code, then a call that fails on the client side.
        st().answer(rd.op, -7);
        testing::internal::CaptureStdout();
        EXPECT_EQ(rd.call(h, ids, 2, false), -3) << rd.name;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string(rd.err) + "-7\n");
        // Code 1 together with raise makes the fake throw instead of answering. The reader then
        // prints -1 in its line as the code of a call that failed on the client side.
        st().answer(rd.op, 1);
        st().raise(rd.op);
        testing::internal::CaptureStdout();
        EXPECT_EQ(rd.call(h, ids, 2, false), -3) << rd.name;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string(rd.err) + "-1\n");
        // Turns the throwing off, so the next reader in the loop and later calls see normal
        // answers.
        st().raise(rd.op, false);
    }
    // The handle survives: the next read reaches the server again.
    st().answer("readIntRealDatasById", 1, iqndb::IntRealDatas{iceInt(2, 1, 0, 0)});
    testing::internal::CaptureStdout();
    // Index 2 is the int reader. Returning 1 shows that a failed call did not close or spoil the
    // handle.
    EXPECT_EQ(idReaders()[2].call(h, ids, 2, false), 1);
    testing::internal::GetCapturedStdout();
}

TEST_F(Readers, EmptyAnswerGivesZeroAndNoArray)
{
    const int ids[] = {1, 2};
    for (const IdReader& rd : idReaders()) {
        // An empty answer returns 0 and prints no line, and callIdReader checks that null was
        // stored.
        st().answer(rd.op, 1);  // no out-parameters: an empty list
        testing::internal::CaptureStdout();
        EXPECT_EQ(rd.call(h, ids, 2, false), 0) << rd.name;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << rd.name;
    }
}

TEST_F(Readers, FailedArrayAllocationGivesMinus6)
{
    st().answer("readFloatRealDatasById", 1, iqndb::FloatRealDatas{iceFloat(5, 1, 0, 0)});
    st().answer("readBoolRealDatasById", 1, iqndb::BoolRealDatas{iceBool(5, 1, 0)});
    st().answer("readIntRealDatasById", 1, iqndb::IntRealDatas{iceInt(5, 1, 0, 0)});
    st().answer("readBlobRealDatasById", 1, iqndb::BlobRealDatas{iceBlob(5, 3)});
    const int ids[] = {5};
    for (const IdReader& rd : idReaders()) {
        // Armed again inside the loop because each reader's first allocation uses it up. 1 fails
        // the first allocation, the array itself.
        qndb::testhooks::failReaderAllocAt(1);
        testing::internal::CaptureStdout();
        EXPECT_EQ(rd.call(h, ids, 1, false), -6) << rd.name;
        // Nothing is printed, so the failure comes before any record line. -6 sets a failed array
        // apart from the -4 of a failed blob block.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << rd.name;
    }
}

TEST(ReaderAlloc, CountsThatOverflowAllocateNothing)
{
    // SIZE_MAX/20+1 records of 20 bytes would overflow size_t in the product, so the allocation is
    // refused instead of wrapping to a small block.
    EXPECT_EQ(qndb::allocRecords(SIZE_MAX / 20 + 1, 20), nullptr);
    // A count above INT_MAX is refused even at one byte per record, since the readers return the
    // count as int.
    EXPECT_EQ(qndb::allocRecords(static_cast<size_t>(INT_MAX) + 1, 1), nullptr);
    EXPECT_EQ(qndb::allocRecords(SIZE_MAX, 1), nullptr);
    // 3 records of 20 bytes make 60 bytes, all compared with a zero array.
    void* p = qndb::allocRecords(3, 20);
    ASSERT_NE(p, nullptr);
    const unsigned char zero[60] = {};
    EXPECT_EQ(std::memcmp(p, zero, 60), 0);
    std::free(p);
    // An empty array is still a pointer to free.
    p = qndb::allocRecords(0, sizeof(int));
    EXPECT_NE(p, nullptr);
    std::free(p);
}

// ---- blobs -------------------------------------------------------------------

TEST_F(Readers, BlobsComeInBlocksOfTheirSizeAndEmptyOnesAsNull)
{
    // Three records of 100 bytes, none and one byte cover a full block, the empty case and the
    // smallest block.
    st().answer("readBlobRealDatasById", 1, iqndb::BlobRealDatas{iceBlob(8, 100), iceBlob(9, 0), iceBlob(10, 1)});
    dirtyHeap(3 * sizeof(stBlobRealData));
    const int ids[] = {8, 9, 10};
    stBlobRealData* out = nullptr;
    testing::internal::CaptureStdout();
    // ids also holds three here, but the count handed back is the answer's.
    ASSERT_EQ(readBlobRealDatasById(h, ids, 3, &out), 3);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "id:8, size:100, tm:1700000003\nid:9, size:0, tm:1700000003\nid:10, size:1, tm:1700000003\n");
    EXPECT_EQ(out[0].size, 100u);
    ASSERT_NE(out[0].datas, nullptr);
    for (int i = 0; i < 100; ++i) {
        // Byte i is (i*7+1) mod 256, as iceBlob wrote it.
        ASSERT_EQ(out[0].datas[i], static_cast<unsigned char>(i * 7 + 1)) << i;
    }
    EXPECT_EQ(out[0].ms, 11);
    EXPECT_EQ(out[0].flag, 4);
    EXPECT_EQ(out[0].quality, 201);
    EXPECT_EQ(out[1].size, 0u);
    // A zero-size blob gets no block: datas is null, not a zero-length allocation.
    EXPECT_EQ(out[1].datas, nullptr);
    EXPECT_EQ(out[2].size, 1u);
    EXPECT_EQ(out[2].datas[0], 1);
    for (int i = 0; i < 3; ++i) {
        const unsigned char* b = reinterpret_cast<const unsigned char*>(&out[i]);
        // Bytes 12 to 15 and 30 to 31 of every record must be zero despite dirtyHeap.
        for (int pad : {12, 13, 14, 15, 30, 31}) {
            EXPECT_EQ(b[pad], 0) << i << " " << pad;
        }
        // Each data block is a separate allocation that the caller frees before the array.
        std::free(out[i].datas);
    }
    std::free(out);
}

TEST_F(Readers, FailedBlobBlockFreesEverythingAndKeepsTheOutPointer)
{
    // The answer carries three records although one id is asked. Record 1 is empty, so it makes no
    // block.
    st().answer("readBlobRealDatasById", 1, iqndb::BlobRealDatas{iceBlob(8, 10), iceBlob(9, 0), iceBlob(10, 20)});
    const int ids[] = {8};
    // Allocations: the array, the block of record 0, the block of record 2.
    for (int failAt : {2, 3}) {
        qndb::testhooks::failReaderAllocAt(failAt);
        stBlobRealData* out = reinterpret_cast<stBlobRealData*>(0x1);
        testing::internal::CaptureStdout();
        // -4 is the code of a failed data block, unlike the -6 of a failed array.
        EXPECT_EQ(readBlobRealDatasById(h, ids, 1, &out), -4) << failAt;
        // Printed alone; no record line (leak checks catch what is not freed).
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "newBlobRealErr\n") << failAt;
        // The out-pointer keeps its mark, so nothing partly built is handed out.
        EXPECT_EQ(out, reinterpret_cast<stBlobRealData*>(0x1));
    }
}

}  // namespace

namespace {

// ---- the printed numbers --------------------------------------------------------

std::string viaPrintf(const char* fmt, double v)
{
    // 400 bytes hold the longest %.2f text tested: -1e300 gives a sign, 301 digits and ".00", 305
    // characters in all.
    char b[400];
    std::snprintf(b, sizeof b, fmt, v);
    return b;
}

// formatFixed2 writes into b without a terminator and returns the length, so the string is built
// from both.
std::string fixed2(double v)
{
    char b[400];
    return std::string(b, qndb::formatFixed2(v, b));
}

TEST(ReaderLines, IntsAsPrintfPrintsThem)
{
    // Covers every change in digit count, both ends of int, and INT_MIN+1 next to INT_MIN, whose
    // negation does not fit in int.
    std::vector<int> vals = {0, 1, -1, 9, 10, 99, 100, 101, 999, 1000, 9999, 10000, 123456789, 1700000000,
                             INT_MAX, INT_MIN, INT_MIN + 1, -10, -100};
    // Each power of ten below 1e9, the value just under it and its negative. p*10 stops before it
    // passes INT_MAX.
    for (int p = 1; p < 1000000000; p *= 10) {
        vals.push_back(p);
        vals.push_back(p - 1);
        vals.push_back(-p);
    }
    uint32_t x = 12345;
    for (int i = 0; i < 100000; ++i) {
        // A linear congruential sequence gives 100000 reproducible values over the whole 32-bit
        // range, negatives included once converted to int.
        x = x * 1664525u + 1013904223u;
        vals.push_back(static_cast<int>(x));
    }
    for (int v : vals) {
        // 16 bytes hold the longest int text, "-2147483648", which is 11 characters.
        char b[16];
        char want[16];
        std::snprintf(want, sizeof want, "%d", v);
        ASSERT_EQ(std::string(b, qndb::formatInt(v, b)), want) << v;
    }
}

TEST(ReaderLines, FixedTwoAsPrintfPrintsIt)
{
    // Values such as 0.005, 2.675 and 0.045 are near a rounding tie but stored as doubles just
    // above or below it. printf rounds the exact binary value, and the formatter must agree.
    std::vector<double> vals = {0.0, -0.0, 0.005, 0.015, 0.125, 0.375, -0.125, 2.345, -3.9, 1e-45, -1e-45,
                                0.004999, -0.004999, 1e12, 9.99999e12, 1e13, 1e15, -1e300, 1e300, 123.455,
                                std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                                std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN(),
                                0.1, 0.7, 1.0 / 3.0, 2.675, 1e-300, 4503599627370495.5, 0.045};
    // Floats widened (as the Float readers print them): ties, small, large
    // and random bit patterns.
    for (int i = -2000; i <= 2000; ++i) {
        // i/8 gives exact binary ties such as 0.125 and 0.375, where round-half-even decides:
        // 0.125 prints 0.12.
        vals.push_back(static_cast<float>(i) / 8.0f);
        vals.push_back(static_cast<float>(i) * 0.005f);
    }
    uint32_t x = 987654321;
    for (int i = 0; i < 300000; ++i) {
        x = x * 1664525u + 1013904223u;
        float f;
        // Reinterpreting random bits as a float reaches NaNs, infinities, subnormals and huge
        // values.
        std::memcpy(&f, &x, sizeof f);
        vals.push_back(f);
        // Doubles with many significant bits take the other road.
        vals.push_back(static_cast<double>(x) / 977.0);
    }
    for (double v : vals) {
        // ASSERT stops at the first mismatch, so one bad case does not flood the output with
        // hundreds of thousands of failures.
        ASSERT_EQ(fixed2(v), viaPrintf("%.2f", v)) << v;
    }
    // printf follows the rounding mode; so do the lines.
    for (int mode : {FE_DOWNWARD, FE_UPWARD, FE_TOWARDZERO}) {
        // Under FE_UPWARD, 0.125 gives 0.13 and -0.125 gives -0.12; under FE_DOWNWARD, 0.12 and
        // -0.13. The formatter must follow the same mode.
        std::fesetround(mode);
        for (double v : {0.125, -0.125, 2.345, -3.9, 0.015, static_cast<double>(1.005f)}) {
            EXPECT_EQ(fixed2(v), viaPrintf("%.2f", v)) << v << " mode " << mode;
        }
        // The default mode is restored inside the loop, so later values and tests run as usual.
        std::fesetround(FE_TONEAREST);
    }
}

// A program that switched to a locale with a decimal comma gets from the
// readers the text that printf gives it: the comma, for every value.
TEST_F(Readers, FloatLinesFollowTheProcessLocaleAsPrintfDoes)
{
    LeakScope noLeakCheck;
    std::string name, scratch;
    // commaLocale fills name with a locale that uses a decimal comma, and scratch with a directory
    // it may have made for it. false means no such locale is available.
    if (!commaLocale(name, scratch)) {
        GTEST_SKIP() << "no locale with a decimal comma on this machine";
    }
    ASSERT_NE(std::setlocale(LC_ALL, name.c_str()), nullptr);
    // 3e20 checks a value with many integer digits before the comma.
    for (double v : {2.345, -3.9, 0.0, -0.004, 1e12, 3e20, static_cast<double>(2.345f)}) {
        EXPECT_EQ(fixed2(v), viaPrintf("%.2f", v)) << v;
    }
    st().answer("readFloatRealDatasById", 1, iqndb::FloatRealDatas{iceFloat(5, 2.5f, 0, 0), iceFloat(6, 3e20f, 0, 0)});
    const int ids[] = {5, 6};
    stFloatRealData* out = nullptr;
    testing::internal::CaptureStdout();
    const int n = readFloatRealDatasById(h, ids, 2, &out);
    const std::string printed = testing::internal::GetCapturedStdout();
    char want[200];
    std::snprintf(want, sizeof want, "id:5, val:%.2f, tm:1700000000\nid:6, val:%.2f, tm:1700000000\n", 2.5,
                  static_cast<double>(3e20f));
    // The locale goes back to C and scratch is removed before any ASSERT. A failing ASSERT returns
    // at once and would otherwise leave the switched locale to later tests.
    std::setlocale(LC_ALL, "C");
    if (!scratch.empty()) {
        (void)std::system(("rm -rf " + scratch).c_str());
    }
    ASSERT_EQ(n, 2);
    std::free(out);
    EXPECT_EQ(printed, want);
    // 2.5 gives "2,50" under a decimal comma, which proves the switch took effect.
    EXPECT_NE(printed.find("val:2,50"), std::string::npos);
}

}  // namespace

namespace {

// ---- history ---------------------------------------------------------------------

const int T0 = 1765000000;

// Fills every field so each can be checked as sent. memset first zeroes the padding and any field
// not set. The defaults give a 10-second window from T0, with begin ms 5 and end ms 6.
stHisQuery cQuery(int type, int interval, int mode = 0, int begin = T0, int end = T0 + 10)
{
    stHisQuery q;
    std::memset(&q, 0, sizeof q);
    q.type = static_cast<unsigned char>(type);
    q.id = 42;
    // Never read: not even terminated.
    std::memset(q.tag, 'x', sizeof q.tag);
    q.beginTm = begin;
    q.beginMs = 5;
    q.endTm = end;
    q.endMs = 6;
    q.mode = mode;
    q.interval = interval;
    return q;
}

// Samples at ms 3 (Float), 4 (Int), 5 (Bool).
iqndb::FloatData iceF(int tm, float v, int q = 0, int flag = 0) { return qndbtest::iceFloatSample(tm, 3, v, q, flag); }
iqndb::IntData iceI(int tm, int v, int q = 0, int flag = 0) { return qndbtest::iceIntSample(tm, 4, v, q, flag); }
iqndb::BoolData iceB(int tm, int v, int q = 0) { return qndbtest::iceBoolSample(tm, 5, v, q); }

// What the server was asked: id, tag, window, mode, interval.
auto sentQuery(qndbtest::FakeState& st, const char* op)
{
    // Flattened into a tuple, so one EXPECT_EQ compares all fields and prints them all on a
    // mismatch.
    const iqndb::HisQuery q = std::get<0>(st.last<iqndb::HisQuery>(op));
    return std::make_tuple(q.id, q.tag, q.beginTm, q.beginMs, q.endTm, q.endMs, q.mode, q.interval);
}

TEST_F(Readers, HistoryAsksForStoredSamplesAndResamplesHere)
{
    // Two stored samples 10 seconds apart, 4 and 8, both at ms 0 so they line up with the window's
    // edges.
    iqndb::FloatDatas stored{iceF(T0, 4.0f, 0, 3), iceF(T0 + 10, 8.0f)};
    stored[0].ms = 0;
    stored[1].ms = 0;
    st().answer("readFloatHisData", 1, stored);
    // An interval of 1000 ms over T0 to T0+10 gives 11 points, T0 through T0+10 inclusive.
    stHisQuery q = cQuery(3, 1000, 0);  // the reader's own kind, whatever the type byte says
    q.beginMs = 0;
    q.endMs = 0;
    stFloatData* out = nullptr;
    testing::internal::CaptureStdout();
    const int n = readFloatHisData(h, &q, &out);
    // The float history reader prints its count line, here 11 for the resampled points, not the 2
    // stored.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "readFloatHisCnt::11\n");
    ASSERT_EQ(n, 11);
    // The server gets interval 0, so it returns stored samples. The tag goes out empty although
    // q.tag is full of 'x'.
    EXPECT_EQ(sentQuery(st(), "readFloatHisData"), std::make_tuple(42, std::string(), T0, 0, T0 + 10, 0, 0, 0));
    EXPECT_EQ(out[0].tm, T0);
    EXPECT_EQ(out[0].val, 4.0f);
    EXPECT_EQ(out[5].tm, T0 + 5);
    // out[5], at T0+5, lies midway between 4 and 8 and is expected to be 6, with quality 1 rather
    // than the stored quality 0.
    EXPECT_EQ(out[5].val, 6.0f);
    EXPECT_EQ(out[5].quality, 1);
    EXPECT_EQ(out[10].val, 8.0f);
    std::free(out);

    // The Bool and Int readers too ask for stored samples.
    stBoolData* b = nullptr;
    stIntData* i = nullptr;
    testing::internal::CaptureStdout();
    // No answer is scripted for these two, so they return 0; only the interval they sent is
    // checked.
    EXPECT_EQ(readBoolHisData(h, &q, &b), 0);
    EXPECT_EQ(readIntHisData(h, &q, &i), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(std::get<7>(sentQuery(st(), "readBoolHisData")), 0);
    EXPECT_EQ(std::get<7>(sentQuery(st(), "readIntHisData")), 0);
    // The window and fill flags go out as given.
    const stHisQuery other = cQuery(0, 0, 6);
    testing::internal::CaptureStdout();
    EXPECT_EQ(readIntHisData(h, &other, &i), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(sentQuery(st(), "readIntHisData"), std::make_tuple(42, std::string(), T0, 5, T0 + 10, 6, 6, 0));
}

TEST_F(Readers, HistoryRecordsAndCountLines)
{
    // iceI takes quality before flag, so the first sample has quality 7 and flag 9.
    st().answer("readIntHisData", 1, iqndb::IntDatas{iceI(T0 + 1, -5, 7, 9), iceI(T0 + 2, 6)});
    st().answer("readBoolHisData", 1, iqndb::BoolDatas{iceB(T0 + 1, 1, 3)});
    const stHisQuery q = cQuery(0, 0);
    dirtyHeap(2 * sizeof(stIntData));
    stIntData* i = nullptr;
    testing::internal::CaptureStdout();
    ASSERT_EQ(readIntHisData(h, &q, &i), 2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "readIntHisCnt::2\n");
    EXPECT_EQ(i[0].tm, T0 + 1);
    // ms 4 is what iceI sets, so the sample's own ms is copied.
    EXPECT_EQ(i[0].ms, 4);
    EXPECT_EQ(i[0].val, -5);
    EXPECT_EQ(i[0].flag, 9);
    EXPECT_EQ(i[0].quality, 7);
    const unsigned char* raw = reinterpret_cast<const unsigned char*>(i);
    // Bytes 14 and 15 of the first record must be zero after dirtyHeap.
    EXPECT_EQ(raw[14], 0);
    EXPECT_EQ(raw[15], 0);
    std::free(i);

    stBoolData* b = nullptr;
    testing::internal::CaptureStdout();
    ASSERT_EQ(readBoolHisData(h, &q, &b), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "readBoolHisCnt::1\n");
    EXPECT_EQ(b[0].val, 1);
    EXPECT_EQ(b[0].quality, 3);
    EXPECT_EQ(b[0].ms, 5);
    std::free(b);
}

TEST_F(Readers, EmptyHistoryPrintsOnlyTheIntCount)
{
    const stHisQuery q = cQuery(0, 0);
    // The marks show that each empty answer replaces the out-pointer with null.
    stFloatData* f = reinterpret_cast<stFloatData*>(0x1);
    stIntData* i = reinterpret_cast<stIntData*>(0x1);
    stBoolData* b = reinterpret_cast<stBoolData*>(0x1);
    stPointData* p = reinterpret_cast<stPointData*>(0x1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(readFloatHisData(h, &q, &f), 0);
    EXPECT_EQ(readIntHisData(h, &q, &i), 0);
    EXPECT_EQ(readBoolHisData(h, &q, &b), 0);
    // Types 0, 2 and 3 send readPointHisData to the float, bool and int server operations, all
    // answering empty.
    for (int type : {0, 2, 3}) {
        const stHisQuery pq = cQuery(type, 0);
        EXPECT_EQ(readPointHisData(h, &pq, &p), 0) << type;
    }
    // Of all these calls, only readIntHisData prints its count line for an empty answer. The
    // float, bool and point readers print nothing for 0.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "readIntHisCnt::0\n");
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(i, nullptr);
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(p, nullptr);
}

TEST_F(Readers, HistoryFailuresPrintTheKindsLine)
{
    // Each case calls one reader with a marked out-pointer and checks that the mark survives. type
    // picks the server operation readPointHisData uses.
    const struct {
        const char* name;
        const char* op;
        std::function<int(const stHisQuery*)> call;
        int type;  // of the query, for readPointHisData
        const char* err;
    } cases[] = {
        {"float", "readFloatHisData",
         [this](const stHisQuery* q) { stFloatData* o = reinterpret_cast<stFloatData*>(0x1); int r = readFloatHisData(h, q, &o); EXPECT_EQ(o, reinterpret_cast<stFloatData*>(0x1)); return r; },
         0, "readFloatHisErr::"},
        {"int", "readIntHisData",
         [this](const stHisQuery* q) { stIntData* o = reinterpret_cast<stIntData*>(0x1); int r = readIntHisData(h, q, &o); EXPECT_EQ(o, reinterpret_cast<stIntData*>(0x1)); return r; },
         0, "readIntHisErr::"},
        {"bool", "readBoolHisData",
         [this](const stHisQuery* q) { stBoolData* o = reinterpret_cast<stBoolData*>(0x1); int r = readBoolHisData(h, q, &o); EXPECT_EQ(o, reinterpret_cast<stBoolData*>(0x1)); return r; },
         0, "readBoolHisErr::"},
        {"point float", "readFloatHisData",
         [this](const stHisQuery* q) { stPointData* o = reinterpret_cast<stPointData*>(0x1); int r = readPointHisData(h, q, &o); EXPECT_EQ(o, reinterpret_cast<stPointData*>(0x1)); return r; },
         0, "readFloatHisErr::"},
        {"point bool", "readBoolHisData",
         [this](const stHisQuery* q) { stPointData* o = reinterpret_cast<stPointData*>(0x1); int r = readPointHisData(h, q, &o); EXPECT_EQ(o, reinterpret_cast<stPointData*>(0x1)); return r; },
         2, "readBoolHisErr::"},
        {"point int", "readIntHisData",
         [this](const stHisQuery* q) { stPointData* o = reinterpret_cast<stPointData*>(0x1); int r = readPointHisData(h, q, &o); EXPECT_EQ(o, reinterpret_cast<stPointData*>(0x1)); return r; },
         3, "readIntHisErr::"},
    };
    for (const auto& c : cases) {
        const stHisQuery q = cQuery(c.type, 0);
        // As with the id readers: the server's code goes in the err line, a throwing call shows
        // -1, and both return -3.
        st().answer(c.op, -9);
        testing::internal::CaptureStdout();
        EXPECT_EQ(c.call(&q), -3) << c.name;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string(c.err) + "-9\n") << c.name;
        st().answer(c.op, 1);
        st().raise(c.op);
        testing::internal::CaptureStdout();
        EXPECT_EQ(c.call(&q), -3) << c.name;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string(c.err) + "-1\n") << c.name;
        st().raise(c.op, false);
        // Null query: -2 without a call.
        const size_t calls = st().callCount(c.op);
        EXPECT_EQ(c.call(nullptr), -2) << c.name;
        EXPECT_EQ(st().callCount(c.op), calls) << c.name;
    }
    const stHisQuery q = cQuery(0, 0);
    // A null out-pointer is refused with -2 when the handle is known.
    EXPECT_EQ(readFloatHisData(h, &q, nullptr), -2);
    EXPECT_EQ(readPointHisData(h, &q, nullptr), -2);
    testing::internal::CaptureStdout();
    // With an unknown handle and a null out-pointer the result is -1 and a handleErr line, so the
    // handle is checked before the out-pointer.
    EXPECT_EQ(readPointHisData(h + 1000, &q, nullptr), -1);
    EXPECT_EQ(readIntHisData(h + 1000, &q, nullptr), -1);
    const std::string bad = "handleErr:" + std::to_string(h + 1000) + "\n";
    EXPECT_EQ(testing::internal::GetCapturedStdout(), bad + bad);
}

TEST_F(Readers, PointHistoryOfEachKind)
{
    // One answer per server operation; each point query below uses exactly one of them.
    st().answer("readFloatHisData", 1, iqndb::FloatDatas{iceF(T0, -3.9f, 201, 8), iceF(T0 + 1, 2.7f)});
    st().answer("readBoolHisData", 1, iqndb::BoolDatas{iceB(T0, 0, 3), iceB(T0 + 1, 1)});
    st().answer("readIntHisData", 1, iqndb::IntDatas{iceI(T0, -7, 5, 6)});
    stPointData* p = nullptr;

    stHisQuery q = cQuery(0, 0);
    dirtyHeap(2 * sizeof(stPointData));
    testing::internal::CaptureStdout();
    ASSERT_EQ(readPointHisData(h, &q, &p), 2);
    // The float path of the point reader prints no count line.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // A float widens to double exactly, so comparing with (double)-3.9f is exact.
    EXPECT_EQ(p[0].val, static_cast<double>(-3.9f));
    // intVal keeps the integer part toward zero: -3.9 gives -3 and 2.7 gives 2.
    EXPECT_EQ(p[0].intVal, -3);
    EXPECT_EQ(p[0].flag, 8);
    EXPECT_EQ(p[0].quality, 201);
    EXPECT_EQ(p[0].ms, 3);
    EXPECT_EQ(p[1].intVal, 2);
    const unsigned char* raw = reinterpret_cast<const unsigned char*>(p);
    EXPECT_EQ(raw[22], 0);
    EXPECT_EQ(raw[23], 0);
    std::free(p);

    q = cQuery(2, 0);
    testing::internal::CaptureStdout();
    ASSERT_EQ(readPointHisData(h, &q, &p), 2);
    // The bool path prints the bool count line, and flag is 0 because bool samples carry none.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "readBoolHisCnt::2\n");
    EXPECT_EQ(p[0].val, 0.0);
    EXPECT_EQ(p[0].intVal, 0);
    EXPECT_EQ(p[0].quality, 3);
    EXPECT_EQ(p[1].val, 1.0);
    EXPECT_EQ(p[1].intVal, 1);
    EXPECT_EQ(p[0].flag, 0);
    EXPECT_EQ(p[1].flag, 0);
    // A single call shows the point reader went to the bool operation once and to no other.
    EXPECT_EQ(st().callCount("readBoolHisData"), 1u);
    std::free(p);

    q = cQuery(3, 0);
    testing::internal::CaptureStdout();
    ASSERT_EQ(readPointHisData(h, &q, &p), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // The int sample gives val -7.0 and intVal -7; iceI(T0, -7, 5, 6) set quality 5 and flag 6.
    EXPECT_EQ(p[0].val, -7.0);
    EXPECT_EQ(p[0].intVal, -7);
    EXPECT_EQ(p[0].flag, 6);
    EXPECT_EQ(p[0].quality, 5);
    EXPECT_EQ(st().callCount("readIntHisData"), 1u);
    std::free(p);
}

TEST_F(Readers, PointHistoryOfAnotherTypeIsRefusedSilently)
{
    // Only types 0, 2 and 3 are point kinds. Any other type gives -5, prints nothing, leaves the
    // mark and makes no server call.
    for (int type : {1, 4, 255}) {
        const stHisQuery q = cQuery(type, 0);
        stPointData* p = reinterpret_cast<stPointData*>(0x1);
        testing::internal::CaptureStdout();
        EXPECT_EQ(readPointHisData(h, &q, &p), -5) << type;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << type;
        EXPECT_EQ(p, reinterpret_cast<stPointData*>(0x1));
    }
    EXPECT_EQ(st().totalCalls(), 0u);
}

TEST_F(Readers, HistoryArrayThatCannotBeHadGivesMinus6)
{
    // Type 3 makes readPointHisData use the int operation, so both readers meet this answer.
    st().answer("readIntHisData", 1, iqndb::IntDatas{iceI(T0, 1)});
    const stHisQuery q = cQuery(3, 0);
    stIntData* i = reinterpret_cast<stIntData*>(0x1);
    stPointData* p = reinterpret_cast<stPointData*>(0x1);
    // Armed again before the second call because the first reader's failure used it up.
    qndb::testhooks::failReaderAllocAt(1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(readIntHisData(h, &q, &i), -6);
    qndb::testhooks::failReaderAllocAt(1);
    EXPECT_EQ(readPointHisData(h, &q, &p), -6);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(i, reinterpret_cast<stIntData*>(0x1));
    EXPECT_EQ(p, reinterpret_cast<stPointData*>(0x1));
}

}  // namespace

namespace {

// ---- per-second blobs, stored blobs, waveforms ---------------------------------------

// A record full of a mark, to see that a failed reader leaves it alone.
template <class St>
St marked()
{
    // Filled with 0x5A, padding included, so isMarked can compare raw bytes.
    St r;
    std::memset(&r, 0x5A, sizeof r);
    return r;
}

template <class St>
bool isMarked(const St& r)
{
    const St m = marked<St>();
    return std::memcmp(&r, &m, sizeof r) == 0;
}

TEST_F(Readers, BlobOfAWindowAsTheQueryAsks)
{
    // readBlobSecData does not send type 7, interval 500 or mode 3; only the id and the window are
    // checked below.
    const stHisQuery q = cQuery(7, 500, 3);
    for (size_t size : {100u, 0u}) {
        // readBlobSecData's answer is a single blob, not a list.
        st().answer("readBlobSecData", 1, iceBlob(12, size));
        stBlobRealData rec = marked<stBlobRealData>();
        testing::internal::CaptureStdout();
        ASSERT_EQ(readBlobSecData(h, &q, &rec), 1) << size;
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "id:12, size:" + std::to_string(size) + ", tm:1700000003\n");
        EXPECT_EQ(rec.id, 12);
        EXPECT_EQ(rec.ms, 11);
        EXPECT_EQ(rec.flag, 4);
        EXPECT_EQ(rec.quality, 201);
        EXPECT_EQ(rec.size, size);
        if (size == 0) {
            EXPECT_EQ(rec.datas, nullptr);
        } else {
            ASSERT_NE(rec.datas, nullptr);
            // Byte 99 of iceBlob's pattern.
            EXPECT_EQ(rec.datas[99], static_cast<unsigned char>(99 * 7 + 1));
        }
        const unsigned char* b = reinterpret_cast<const unsigned char*>(&rec);
        for (int pad : {12, 13, 14, 15, 30, 31}) {
            EXPECT_EQ(b[pad], 0) << pad;
        }
        // The caller owns datas; free accepts the null left by the empty blob.
        std::free(rec.datas);
    }
    const iqndb::OneSecQuery sent = std::get<0>(st().last<iqndb::OneSecQuery>("readBlobSecData"));
    EXPECT_EQ(std::make_tuple(sent.id, sent.tag, sent.beginTm, sent.beginMs, sent.endTm, sent.endMs),
              std::make_tuple(42, std::string(), T0, 5, T0 + 10, 6));
}

TEST_F(Readers, StoredBlobNamedByItsDescription)
{
    st().answer("readBlobHisData", 1, iqndb::BlobRealDatas{iceBlob(13, 5)});
    // Zeroed first so the description's padding is defined. Each field then gets a distinct value
    // to find in what is sent.
    stBlobDataInfo info;
    std::memset(&info, 0, sizeof info);
    info.id = 13;
    info.tm = 21;
    info.ms = 22;
    info.param1 = 23;
    info.flag = 24;
    info.quality = 25;
    stBlobRealData rec = marked<stBlobRealData>();
    testing::internal::CaptureStdout();
    ASSERT_EQ(readBlobHisData(h, &info, &rec), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "id:13, size:5, tm:1700000003\n");
    EXPECT_EQ(rec.size, 5u);
    // 29 is byte 4 of iceBlob's pattern, 4*7+1.
    EXPECT_EQ(rec.datas[4], 29);
    std::free(rec.datas);
    // The description goes out as a list of one.
    const iqndb::BlobDataInfos sent = std::get<0>(st().last<iqndb::BlobDataInfos>("readBlobHisData"));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(std::make_tuple(sent[0].id, sent[0].tm, sent[0].ms, sent[0].param1, int(sent[0].flag),
                              int(sent[0].quality)),
              std::make_tuple(13, 21, 22, 23, 24, 25));

    // No blob in the answer: a failed read.
    st().answer("readBlobHisData", 1, iqndb::BlobRealDatas());
    rec = marked<stBlobRealData>();
    testing::internal::CaptureStdout();
    EXPECT_EQ(readBlobHisData(h, &info, &rec), -3);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "readBlobHisErr::-1\n");
    EXPECT_TRUE(isMarked(rec));
}

TEST_F(Readers, BlobRecordFailuresLeaveTheRecord)
{
    const stHisQuery q = cQuery(0, 0);
    stBlobDataInfo info;
    std::memset(&info, 0, sizeof info);
    // The two record readers share their failure behaviour: server code, failed block and null
    // record.
    const struct {
        const char* name;
        const char* op;
        std::function<int(stBlobRealData*)> call;
        const char* err;
    } cases[] = {
        {"second", "readBlobSecData", [&](stBlobRealData* r) { return readBlobSecData(h, &q, r); }, "readBlobSecErr::"},
        {"stored", "readBlobHisData", [&](stBlobRealData* r) { return readBlobHisData(h, &info, r); },
         "readBlobHisErr::"},
    };
    for (const auto& c : cases) {
        stBlobRealData rec = marked<stBlobRealData>();
        st().answer(c.op, -5);
        testing::internal::CaptureStdout();
        EXPECT_EQ(c.call(&rec), -3) << c.name;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string(c.err) + "-5\n") << c.name;
        EXPECT_TRUE(isMarked(rec)) << c.name;

        // The block cannot be had.
        if (std::string(c.op) == "readBlobSecData") {
            st().answer(c.op, 1, iceBlob(1, 10));
        } else {
            st().answer(c.op, 1, iqndb::BlobRealDatas{iceBlob(1, 10)});
        }
        qndb::testhooks::failReaderAllocAt(1);
        testing::internal::CaptureStdout();
        EXPECT_EQ(c.call(&rec), -4) << c.name;
        // Both readers print newBlobSecErr for a failed block, the stored reader included.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "newBlobSecErr\n") << c.name;
        EXPECT_TRUE(isMarked(rec)) << c.name;

        const size_t calls = st().callCount(c.op);
        EXPECT_EQ(c.call(nullptr), -2) << c.name;
        EXPECT_EQ(st().callCount(c.op), calls) << c.name;
    }
    // A null query with a null record gives -2 and prints nothing.
    EXPECT_EQ(readBlobSecData(h, nullptr, nullptr), -2);
    stBlobRealData rec = marked<stBlobRealData>();
    // A null description with a valid record gives -2 and leaves the record marked.
    EXPECT_EQ(readBlobHisData(h, nullptr, &rec), -2);
    testing::internal::CaptureStdout();
    EXPECT_EQ(readBlobHisData(h + 1000, &info, &rec), -1);
    EXPECT_EQ(readBlobSecData(h + 1000, &q, &rec), -1);
    const std::string bad = "handleErr:" + std::to_string(h + 1000) + "\n";
    EXPECT_EQ(testing::internal::GetCapturedStdout(), bad + bad);
    EXPECT_TRUE(isMarked(rec));
}

// Whether thread `tid` of this process waits for the lock of standard
// output (a futex wait on it).
bool waitingForStdout(pid_t tid)
{
    // threadSyscall gives the number of the system call the thread is blocked in and stores one of
    // its arguments in addr. For a futex wait, that is the word waited on.
    unsigned long long addr = 0;
    // stdout->_lock is the stream's lock in the C library, so a futex wait on it means the thread
    // is blocked taking that lock.
    return qndbtest::threadSyscall(tid, &addr) == SYS_futex && addr == reinterpret_cast<uintptr_t>(stdout->_lock);
}

// Runs `call` on a thread and cancels it once `waits` holds for the thread's
// id (`never` is printed, status 2, when that does not happen); `then` runs
// after the cancellation was requested. Ends the process as
// endsOnlyItsThread does.
[[noreturn]] void cancelledOnceItWaits(const std::function<void()>& call, bool (*waits)(pid_t), const char* never,
                                       const std::function<void()>& then = nullptr)
{
    // Written by the reader's thread and read by the watching one; 0 means the thread has not
    // started yet.
    std::atomic<pid_t> tid{0};
    qndbtest::endsOnlyItsThread(
        [&] {
            tid = qndbtest::threadId();
            call();
        },
        [&](pthread_t t) {
            // waitUntil polls the condition. If it never holds, the process exits with status 2
            // and the `never` message.
            if (!qndbtest::waitUntil([&] { return tid.load() != 0 && waits(tid.load()); })) {
                std::fprintf(stderr, "%s\n", never);
                std::_Exit(2);
            }
            // This only requests the cancellation; it acts when the thread reaches a cancellation
            // point.
            pthread_cancel(t);
            if (then) {
                then();
            }
        });
}

// Runs `call` on a thread and cancels it just before its first write to
// standard output (unbuffered): this thread holds the stream's lock until
// the other waits for it, requests the cancellation, then lets it go, so
// that the cancellation is acted on as the write begins. Ends the process as
// endsOnlyItsThread does.
[[noreturn]] void cancelledAtItsWrite(const std::function<void()>& call)
{
    // Flushing before the redirect sends pending output to the old target.
    std::fflush(stdout);
    const int null = ::open("/dev/null", O_WRONLY);
    // Unbuffered, each printf of the reader goes straight to write, so its first line is its first
    // write. /dev/null accepts all the output.
    if (null < 0 || ::dup2(null, STDOUT_FILENO) != STDOUT_FILENO || std::setvbuf(stdout, nullptr, _IONBF, 0) != 0) {
        std::_Exit(2);
    }
    // Holding the stream's lock here makes the reader's first output block on it, where
    // waitingForStdout sees it.
    flockfile(stdout);
    // After the cancel request, funlockfile lets the reader take the lock and enter write, a
    // cancellation point, where the pending cancellation acts.
    cancelledOnceItWaits(call, waitingForStdout, "the reader never wrote", [] { funlockfile(stdout); });
}

// What a reader whose thread ends inside it has handed out, for its clean-up
// handler.
struct HandedOut {
    // Every pointer starts null, so a clean-up handler finds null when the reader handed nothing
    // out.
    stFloatRealData* floats = nullptr;
    stBoolRealData* bools = nullptr;
    stIntRealData* ints = nullptr;
    stBlobRealData* blobs = nullptr;
    stBlobRealData blob;

    // Zeroing blob leaves datas null and size 0, so freeBlob frees nothing when the reader gave
    // nothing.
    HandedOut() { std::memset(&blob, 0, sizeof blob); }
};

// The readers that print a line for each record they hand out: `read` calls
// one into `out`; `cleanUp`, run as the caller's clean-up handler once the
// reader's thread has ended at a write of its lines, frees what it finds
// handed out and tells whether that is what the reader gives then: its
// records, or nothing from readBlobRealDatasById (which frees them itself,
// as the handler could not know how many records hold blocks).
struct PrintingReader {
    const char* name;
    std::function<void(int h, HandedOut& out)> read;
    std::function<bool(HandedOut& out)> cleanUp;
};

// The records that the fake server answers to each printing reader: many for
// the list readers (more lines than a pipe holds), one blob for the others.
const int kManyRecords = 5000;

std::vector<PrintingReader> printingReaders(qndbtest::FakeState& st)
{
    // Each list answer holds kManyRecords copies of one record, so the last record's field shows
    // whether the whole array was filled.
    st.answer("readFloatRealDatasById", 1, iqndb::FloatRealDatas(kManyRecords, iceFloat(5, 1.5f, 0, 0)));
    st.answer("readBoolRealDatasById", 1, iqndb::BoolRealDatas(kManyRecords, iceBool(6, 1, 0)));
    st.answer("readIntRealDatasById", 1, iqndb::IntRealDatas(kManyRecords, iceInt(7, -3, 0, 0)));
    st.answer("readBlobRealDatasById", 1, iqndb::BlobRealDatas(kManyRecords, iceBlob(8, 4)));
    st.answer("readBlobSecData", 1, iceBlob(12, 4));
    st.answer("readBlobHisData", 1, iqndb::BlobRealDatas{iceBlob(12, 4)});
    // Static, so the lambdas below can use it without capturing anything.
    static const int ids[] = {5};
    // Checks that the blob has size 4 and starts with byte 1, iceBlob's first byte. It frees the
    // block either way.
    const auto freeBlob = [](stBlobRealData& b) {
        const bool there = b.size == 4 && b.datas != nullptr && b.datas[0] == 1;
        std::free(b.datas);
        return there;
    };
    // The blob-record readers write into out.blob, a single record. The readBlobRealDatasById
    // entry accepts only a null array.
    return {
        {"readFloatRealDatasById", [](int h, HandedOut& o) { readFloatRealDatasById(h, ids, 1, &o.floats); },
         [](HandedOut& o) {
             // Checks the last record, so a partly filled array is not taken for a whole one.
             const bool there = o.floats != nullptr && o.floats[kManyRecords - 1].id == 5;
             std::free(o.floats);
             return there;
         }},
        {"readBoolRealDatasById", [](int h, HandedOut& o) { readBoolRealDatasById(h, ids, 1, &o.bools); },
         [](HandedOut& o) {
             const bool there = o.bools != nullptr && o.bools[kManyRecords - 1].id == 6;
             std::free(o.bools);
             return there;
         }},
        {"readIntRealDatasById", [](int h, HandedOut& o) { readIntRealDatasById(h, ids, 1, &o.ints); },
         [](HandedOut& o) {
             const bool there = o.ints != nullptr && o.ints[kManyRecords - 1].val == -3;
             std::free(o.ints);
             return there;
         }},
        {"readBlobRealDatasById", [](int h, HandedOut& o) { readBlobRealDatasById(h, ids, 1, &o.blobs); },
         [](HandedOut& o) { return o.blobs == nullptr; }},
        {"readBlobSecData",
         [](int h, HandedOut& o) {
             const stHisQuery q = cQuery(0, 0);
             readBlobSecData(h, &q, &o.blob);
         },
         [freeBlob](HandedOut& o) { return freeBlob(o.blob); }},
        {"readBlobHisData",
         [](int h, HandedOut& o) {
             // The stored-blob reader is given a zeroed description.
             stBlobDataInfo info;
             std::memset(&info, 0, sizeof info);
             readBlobHisData(h, &info, &o.blob);
         },
         [freeBlob](HandedOut& o) { return freeBlob(o.blob); }},
    };
}

// Passed to the clean-up handler through its void pointer. It lives on the reader thread's stack
// until the unwinding runs the handler.
struct CancelledRead {
    const PrintingReader* reader;
    HandedOut out;
};

// The clean-up handler of a reader's thread: ends the process with status 3
// when the reader has not handed out what it should have.
void onReaderEnded(void* arg)
{
    CancelledRead* read = static_cast<CancelledRead*>(arg);
    // cleanUp frees whatever it finds before answering, so nothing handed out is left behind
    // either way.
    if (!read->reader->cleanUp(read->out)) {
        std::fprintf(stderr, "not what the reader hands out when it ends at a write of its lines\n");
        std::_Exit(3);
    }
}

// Runs the reader with onReaderEnded as the thread's clean-up handler; the
// reader's thread must end inside it.
void readWithCleanUp(const PrintingReader& reader, int h)
{
    // pthread_cleanup_push and pthread_cleanup_pop are macros that must pair in one block. pop(0)
    // drops the handler without running it if the reader returns normally.
    CancelledRead read{&reader, HandedOut()};
    pthread_cleanup_push(onReaderEnded, &read);
    reader.read(h, read.out);
    pthread_cleanup_pop(0);
}

// Whether thread `tid` of this process waits in a write to standard output.
bool writingToStdout(pid_t tid)
{
    // For write, the argument is the file descriptor, compared here with standard output's.
    unsigned long long fd = 0;
    return qndbtest::threadSyscall(tid, &fd) == SYS_write && fd == STDOUT_FILENO;
}

// Runs `call` on a thread whose standard output (unbuffered) is a full pipe
// that nobody reads, and cancels it once it waits in a write there. Ends the
// process as endsOnlyItsThread does.
[[noreturn]] void cancelledWhileItsWriteWaits(const std::function<void()>& call)
{
    std::fflush(stdout);
    int p[2];
    // Nonblocking only while filling, so filling stops when the pipe is full instead of blocking
    // this thread.
    if (::pipe(p) != 0 || ::fcntl(p[1], F_SETFL, O_NONBLOCK) != 0) {
        std::_Exit(2);
    }
    const std::string page(4096, 'x');
    // Whole pages first, then single bytes, so no room is left even for a short write.
    while (::write(p[1], page.data(), page.size()) > 0) {
    }
    while (::write(p[1], "x", 1) == 1) {
    }
    // Made blocking again, so the reader's write waits instead of failing with EAGAIN. p[0] is
    // never closed, so the write blocks rather than raising SIGPIPE.
    if (::fcntl(p[1], F_SETFL, 0) != 0 || ::dup2(p[1], STDOUT_FILENO) != STDOUT_FILENO ||
        std::setvbuf(stdout, nullptr, _IONBF, 0) != 0) {
        std::_Exit(2);
    }
    cancelledOnceItWaits(call, writingToStdout, "the reader never waited in a write");
}

// A reader whose thread is cancelled while it writes its lines ends there,
// inside the reader (status 1 when the reader returns, 4 when its thread
// does not end), with its records already handed out (status 3 when its
// clean-up handler does not find them; readBlobRealDatasById: with nothing
// handed out), and only that thread ends: cancelled as its write begins, and
// while its write waits on a standard output that nobody reads.
TEST_F(Readers, AReaderCancelledWhileItPrintsEndsOnlyItsThread)
{
#ifdef __SANITIZE_ADDRESS__
    // The unwinding leaves the redzones of the reader's large frames poisoned
    // below the catch-all handlers it passes, and AddressSanitizer's own
    // clean-up at the rethrow (sigaltstack on that stack) stops on them.
    GTEST_SKIP() << "AddressSanitizer stops on the stack a cancellation unwound";
#endif
    // The threadsafe style re-runs the test binary for each child, since the child creates
    // threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct {
        const char* name;
        void (*cancelled)(const std::function<void()>&);
    } ways[] = {{"as its write begins", cancelledAtItsWrite},
                {"while its write waits on a full pipe", cancelledWhileItsWriteWaits}};
    for (const auto& way : ways) {
        // printingReaders scripts the answers again for each way. Each of the six readers runs in
        // its own child process.
        for (const PrintingReader& reader : printingReaders(st())) {
            SCOPED_TRACE(std::string(reader.name) + ", " + way.name);
            // Exit code 0 means none of the failures with status 1 to 4 happened in the child.
            EXPECT_EXIT(way.cancelled([&] { readWithCleanUp(reader, h); }), testing::ExitedWithCode(0),
                        "the thread ended, the process lives");
        }
    }
}

TEST_F(Readers, StoredBlobDescriptionsOfAWindow)
{
    // Two descriptions with every field zero except the ones set, so each checked value is known.
    iqndb::BlobDataInfos infos(2, iqndb::BlobDataInfo());
    infos[0].id = 3;
    infos[0].param1 = 9;
    infos[0].quality = 201;
    infos[1].id = 4;
    infos[1].ms = 8;
    infos[1].flag = 2;
    st().answer("readBlobHisInfo", 1, infos);
    // Interval 2500 and mode 7 go out as given, unlike the history readers, which send interval 0.
    const stHisQuery q = cQuery(0, 2500, 7);
    stBlobDataInfo* out = nullptr;
    dirtyHeap(2 * sizeof(stBlobDataInfo));
    testing::internal::CaptureStdout();
    ASSERT_EQ(readBlobHisInfo(h, &q, &out), 2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "readBlobHisInfoCnt::2\n");
    EXPECT_EQ(out[0].id, 3);
    EXPECT_EQ(out[0].param1, 9);
    EXPECT_EQ(out[0].quality, 201);
    EXPECT_EQ(out[1].ms, 8);
    EXPECT_EQ(out[1].flag, 2);
    const unsigned char* b = reinterpret_cast<const unsigned char*>(out);
    // Bytes 18 and 19 of the first description must be zero after dirtyHeap.
    EXPECT_EQ(b[18], 0);
    EXPECT_EQ(b[19], 0);
    std::free(out);
    EXPECT_EQ(sentQuery(st(), "readBlobHisInfo"), std::make_tuple(42, std::string(), T0, 5, T0 + 10, 6, 7, 2500));

    // An empty answer gives 0 and null and prints no count line: the only text captured over both
    // calls is the err line.
    st().answer("readBlobHisInfo", 1);
    out = reinterpret_cast<stBlobDataInfo*>(0x1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(readBlobHisInfo(h, &q, &out), 0);
    EXPECT_EQ(out, nullptr);
    st().answer("readBlobHisInfo", -4);
    out = reinterpret_cast<stBlobDataInfo*>(0x1);
    EXPECT_EQ(readBlobHisInfo(h, &q, &out), -3);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "readBlobHisInfoErr::-4\n");
    EXPECT_EQ(out, reinterpret_cast<stBlobDataInfo*>(0x1));
    st().answer("readBlobHisInfo", 1, infos);
    // failAt 1 fails the array; the result is -6 and the mark stays.
    qndb::testhooks::failReaderAllocAt(1);
    EXPECT_EQ(readBlobHisInfo(h, &q, &out), -6);
    EXPECT_EQ(out, reinterpret_cast<stBlobDataInfo*>(0x1));
    // A null query or a null out-pointer gives -2 and prints nothing, so no capture is needed.
    EXPECT_EQ(readBlobHisInfo(h, nullptr, &out), -2);
    EXPECT_EQ(readBlobHisInfo(h, &q, nullptr), -2);
}

// A waveform blob as the encoder writes it.
iqndb::BlobRealData waveBlob(int format, const std::vector<float>& samples, const std::vector<int>& keys)
{
    // Static, so the 8 MB work buffer and the zip buffer are made once for all calls; wave2Byte
    // uses them as scratch.
    static std::vector<unsigned char> work(8000000), zwork(qndb::CByte2Rdb::WaveZipLimit);
    qndb::BlobWaveHead hd;
    hd.dataFormat = static_cast<uint8_t>(format);
    hd.flag1 = 1;
    hd.flag2 = 2;
    hd.flag3 = 3;
    hd.param1 = 77;
    hd.param2 = -78;
    hd.param3 = 79;
    hd.lparam1 = 0x123456789abLL;
    hd.lparam2 = -5;
    for (int i = 0; i < 40; ++i) {
        // The letters cycle A to Z then A to N; the test compares all 40 bytes as a string.
        hd.text1[i] = static_cast<char>('A' + i % 26);  // all 40 bytes, no terminator
    }
    std::vector<unsigned char> blob;
    // wave2Byte returns 1 when it has produced the blob.
    EXPECT_EQ(qndb::CByte2Rdb::wave2Byte(hd, samples, keys, work.data(), zwork.data(), blob), 1);
    iqndb::BlobRealData r = iqndb::BlobRealData();
    r.id = 42;
    r.datas.assign(blob.begin(), blob.end());
    return r;
}

std::vector<float> samples(size_t n)
{
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i) {
        // Sample i is i*0.5-100, so 1000 samples run from -100 to 399.5, the minVal and maxVal
        // checked later. Every value is exact in float.
        v[i] = static_cast<float>(i) * 0.5f - 100.0f;
    }
    return v;
}

TEST_F(Readers, WaveformsWithAndWithoutKeysAndCompression)
{
    const stHisQuery q = cQuery(0, 0);
    const std::vector<float> s = samples(1000);
    const std::vector<int> someKeys = {5, -6, 700};
    // Format 0 stores the samples as they are and format 4 stores them compressed, as the case
    // names say. The key list is either empty or holds three values, one of them negative.
    const struct {
        const char* name;
        int format;
        std::vector<int> keys;
    } cases[] = {
        {"plain, no keys", 0, {}},
        {"plain, keys", 0, someKeys},
        {"zlib, no keys", 4, {}},
        {"zlib, keys", 4, someKeys},
    };
    for (const auto& c : cases) {
        st().answer("readBlobSecData", 1, waveBlob(c.format, s, c.keys));
        // A marked record shows which fields the reader overwrote.
        stBlobWaveData w = marked<stBlobWaveData>();
        testing::internal::CaptureStdout();
        ASSERT_EQ(readWaveData(h, &q, &w), 1) << c.name;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "id:42, dataCnt:1000\n") << c.name;
        EXPECT_EQ(w.dataCnt, 1000u);
        ASSERT_NE(w.datas, nullptr);
        // The samples come back bit for bit, through compression too.
        EXPECT_TRUE(std::equal(s.begin(), s.end(), w.datas)) << c.name;
        EXPECT_EQ(w.keyCnt, c.keys.size()) << c.name;
        if (c.keys.empty()) {
            // With no keys, keys stays null and keyCnt is 0.
            EXPECT_EQ(w.keys, nullptr) << c.name;
        } else {
            ASSERT_NE(w.keys, nullptr);
            EXPECT_TRUE(std::equal(c.keys.begin(), c.keys.end(), w.keys)) << c.name;
        }
        EXPECT_EQ(w.dataFormat, c.format);
        EXPECT_EQ(std::make_tuple(int(w.flag1), int(w.flag2), int(w.flag3), w.param1, w.param2, w.param3),
                  std::make_tuple(1, 2, 3, 77, -78, 79));
        EXPECT_EQ(w.lparam1, 0x123456789abLL);
        EXPECT_EQ(w.lparam2, -5);
        EXPECT_EQ(w.maxVal, 399.5);
        EXPECT_EQ(w.minVal, -100.0);
        // text1 comes back as all 40 bytes; no terminator is involved.
        EXPECT_EQ(std::string(w.text1, 40), std::string("ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMN"));
        std::free(w.datas);
        std::free(w.keys);
    }
    // readWaveData fetches through readBlobSecData and sends the window unchanged.
    const iqndb::OneSecQuery sent = std::get<0>(st().last<iqndb::OneSecQuery>("readBlobSecData"));
    EXPECT_EQ(std::make_tuple(sent.id, sent.tag, sent.beginTm, sent.beginMs, sent.endTm, sent.endMs),
              std::make_tuple(42, std::string(), T0, 5, T0 + 10, 6));
}

TEST_F(Readers, WaveFailuresLeaveTheRecord)
{
    const stHisQuery q = cQuery(0, 0);
    // A blob shorter than a wave head.
    iqndb::BlobRealData shortBlob = iceBlob(42, 95);
    st().answer("readBlobSecData", 1, shortBlob);
    stBlobWaveData w = marked<stBlobWaveData>();
    testing::internal::CaptureStdout();
    EXPECT_EQ(readWaveData(h, &q, &w), -3);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "readWaveErr::-12\n");
    EXPECT_TRUE(isMarked(w));

    st().raise("readBlobSecData");
    testing::internal::CaptureStdout();
    EXPECT_EQ(readWaveData(h, &q, &w), -3);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "readWaveErr::-1\n");
    st().raise("readBlobSecData", false);

    // Allocations: the sample block, then the key block.
    st().answer("readBlobSecData", 1, waveBlob(0, samples(10), {1, 2}));
    // failAt 1 fails the sample block and prints newWaveErr. failAt 2 fails the key block after
    // the samples were made and prints newWaveKeyErr. Both give -4 and leave the record.
    qndb::testhooks::failReaderAllocAt(1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(readWaveData(h, &q, &w), -4);
    qndb::testhooks::failReaderAllocAt(2);
    EXPECT_EQ(readWaveData(h, &q, &w), -4);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "newWaveErr\nnewWaveKeyErr\n");
    EXPECT_TRUE(isMarked(w));

    EXPECT_EQ(readWaveData(h, nullptr, &w), -2);
    EXPECT_EQ(readWaveData(h, &q, nullptr), -2);
    testing::internal::CaptureStdout();
    // The unknown handle also leaves the record marked.
    EXPECT_EQ(readWaveData(h + 1000, &q, &w), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "handleErr:" + std::to_string(h + 1000) + "\n");
    EXPECT_TRUE(isMarked(w));
}

}  // namespace

namespace {

// ---- point ids and identities --------------------------------------------------------

iqndb::PointInfo iceInfo(int id, const std::string& tag, const std::string& text1)
{
    // Value-initialised, so unset fields are zero. param1 = id*10 and param2 = -id give 50 and -5
    // for id 5.
    iqndb::PointInfo p = iqndb::PointInfo();
    p.id = id;
    p.tag = tag;
    p.text1 = text1;
    p.param1 = id * 10;
    p.param2 = -id;
    return p;
}

TEST_F(Readers, PointIdsOfAType)
{
    st().answer("getPointIdAll", 1, iqndb::Ints{4, 9, -2});
    int* ids = nullptr;
    testing::internal::CaptureStdout();
    // 258 sent as a byte becomes 2 (258 minus 256), and the server sees (2, 0).
    ASSERT_EQ(getPointIdAll(h, 258, &ids), 3);  // the type goes out as a byte
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(std::vector<int>(ids, ids + 3), (std::vector<int>{4, 9, -2}));
    std::free(ids);
    // The extra parentheses stop the comma in the template arguments from splitting the macro's
    // arguments.
    EXPECT_EQ((st().last<int, int>("getPointIdAll")), std::make_tuple(2, 0));

    // No id: an empty array all the same.
    st().answer("getPointIdAll", 1);
    ids = nullptr;
    // With no ids, this reader still hands out a non-null array, unlike the other readers' null
    // for an empty answer.
    ASSERT_EQ(getPointIdAll(h, 0, &ids), 0);
    EXPECT_NE(ids, nullptr);
    std::free(ids);

    int* mark = reinterpret_cast<int*>(0x1);
    ids = mark;
    st().answer("getPointIdAll", -4);
    testing::internal::CaptureStdout();
    // getPointIdAll reports both a server code and a throwing call with -2, not the -3 of the
    // record readers, and prints its line with a single colon.
    EXPECT_EQ(getPointIdAll(h, 0, &ids), -2);
    st().answer("getPointIdAll", 1);
    st().raise("getPointIdAll");
    EXPECT_EQ(getPointIdAll(h, 0, &ids), -2);
    st().raise("getPointIdAll", false);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "getPointIdAllErr:-4\ngetPointIdAllErr:-1\n");
    st().answer("getPointIdAll", 1, iqndb::Ints{1});
    qndb::testhooks::failReaderAllocAt(1);
    testing::internal::CaptureStdout();
    // A failed array gives -6, prints nothing and leaves the mark.
    EXPECT_EQ(getPointIdAll(h, 0, &ids), -6);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(ids, mark);

    const size_t calls0 = st().callCount("getPointIdAll");
    EXPECT_EQ(getPointIdAll(h, 0, nullptr), -2);
    EXPECT_EQ(st().callCount("getPointIdAll"), calls0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(getPointIdAll(h + 1000, 0, &ids), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "handleErr:" + std::to_string(h + 1000) + "\n");
}

TEST_F(Readers, PointInfosCutLongTextsAndCarryTheAskedType)
{
    // A 300-character tag and a 256-character text are longer than the record holds; both come
    // back cut to 255 characters and terminated.
    const std::string tag300(300, 't');
    const std::string text255(255, 'u');
    const std::string text256 = std::string(255, 'v') + "w";
    st().answer("getPointInfos", 1,
                iqndb::PointInfos{iceInfo(5, tag300, text255), iceInfo(7, "short", text256)});
    dirtyHeap(2 * sizeof(stPointInfo));
    const int ids[] = {5, 6, 7};
    stPointInfo* out = nullptr;
    testing::internal::CaptureStdout();
    // The asked type 3 goes out with all three ids and is written into each handed-out record.
    ASSERT_EQ(getPointInfos(h, 3, ids, 3, &out), 2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    int type = 0;
    iqndb::Ints sentIds;
    // std::tie unpacks the type and id list the server recorded for the last call.
    std::tie(type, sentIds) = st().last<int, iqndb::Ints>("getPointInfos");
    EXPECT_EQ(type, 3);
    EXPECT_EQ(sentIds, (iqndb::Ints{5, 6, 7}));
    EXPECT_EQ(out[0].type, 3);
    EXPECT_EQ(out[0].id, 5);
    EXPECT_EQ(std::string(out[0].tag), std::string(255, 't'));
    EXPECT_EQ(std::string(out[0].text1), text255);
    EXPECT_EQ(out[0].param1, 50);
    EXPECT_EQ(out[0].param2, -5);
    EXPECT_EQ(out[1].type, 3);
    EXPECT_STREQ(out[1].tag, "short");
    // The 'w' is the 256th character of text256, the one that is dropped.
    EXPECT_EQ(std::string(out[1].text1), std::string(255, 'v'));
    // The rest of each text array and the padding are zero.
    const unsigned char* b = reinterpret_cast<const unsigned char*>(&out[1]);
    // In the second record, bytes 1 to 3 must be zero.
    for (size_t i = 1; i < 4; ++i) {
        EXPECT_EQ(b[i], 0) << i;
    }
    // Bytes 13 to 263 of the second record follow the five bytes of "short" and must all be zero,
    // with no trace of dirtyHeap.
    for (size_t i = 8 + 5; i < 264; ++i) {
        ASSERT_EQ(b[i], 0) << i;
    }
    std::free(out);

    stPointInfo* mark = reinterpret_cast<stPointInfo*>(0x1);
    out = mark;
    st().answer("getPointInfos", -3);
    testing::internal::CaptureStdout();
    // A server code gives -2 and a getPointInfosErr line carrying that code.
    EXPECT_EQ(getPointInfos(h, 0, ids, 3, &out), -2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "getPointInfosErr:-3\n");
    st().answer("getPointInfos", 1, iqndb::PointInfos{iceInfo(5, "a", "b")});
    qndb::testhooks::failReaderAllocAt(1);
    EXPECT_EQ(getPointInfos(h, 0, ids, 3, &out), -6);
    EXPECT_EQ(out, mark);
    const size_t calls = st().callCount("getPointInfos");
    testing::internal::CaptureStdout();
    // Counts 0 and -3 print pointCntErr. A null id list or a null out-pointer gives -2 silently.
    // None of these reaches the server.
    EXPECT_EQ(getPointInfos(h, 0, ids, 0, &out), -2);
    EXPECT_EQ(getPointInfos(h, 0, ids, -3, &out), -2);
    EXPECT_EQ(getPointInfos(h, 0, nullptr, 3, &out), -2);
    EXPECT_EQ(getPointInfos(h, 0, ids, 3, nullptr), -2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "pointCntErr:0\npointCntErr:-3\n");
    EXPECT_EQ(st().callCount("getPointInfos"), calls);
    EXPECT_EQ(out, mark);

    // An empty answer gives 0 and stores null.
    st().answer("getPointInfos", 1);
    EXPECT_EQ(getPointInfos(h, 0, ids, 3, &out), 0);
    EXPECT_EQ(out, nullptr);
}

}  // namespace
