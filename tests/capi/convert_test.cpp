// Pushed library records turned into the C records of the C interface.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "connector.h"

// Defined in layout_check.c as the number of entries in its table of interface functions. A
// file-scope const has external linkage in C, so this unmangled declaration links to it only when
// that file is built as C.
extern "C" const int capiFunctionCount;  // layout_check.c

namespace {

// Makes unique_ptr<T[]> release the converted arrays with std::free instead of delete[].
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <class T>
using CArray = std::unique_ptr<T[], FreeDeleter>;

// Checks the half-open byte range [from, to) of a record, so an empty range gives true. The tests
// use it on padding, e.g. bytes 1..3 of stPointRealData, which lie between type at 0 and id at 4.
bool zeroBytes(const void* rec, size_t from, size_t to)
{
    const unsigned char* p = static_cast<const unsigned char*>(rec);
    for (size_t i = from; i < to; ++i) {
        if (p[i] != 0) {
            return false;
        }
    }
    return true;
}

// Compares the C compiler's results with the C++ compiler's. The function count comes from the C
// table, and the two sizes must match the SIZE asserts in layout_check.c.
TEST(CapiLayout, CompiledAsCAndLinkedWithCLinkage)
{
    EXPECT_EQ(capiFunctionCount, 23);
    EXPECT_EQ(sizeof(stPointRealData), 32u);
    EXPECT_EQ(sizeof(stEventInfo), 1096u);
}

// Expected rule: truncate toward zero, saturate at INT_MAX or INT_MIN, and give 0 for NaN. For
// example, 2147483647.9 truncates past INT_MAX and so stays at INT_MAX, and -0.5 becomes 0.
TEST(CapiConvert, TruncToInt)
{
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double in;
        int32_t out;
    } cases[] = {
        {2.7, 2},
        {-2.7, -2},
        {-0.5, 0},
        {0.0, 0},
        {2147483520.0, 2147483520},  // largest float below 2^31
        {2147483647.0, INT_MAX},
        {2147483647.9, INT_MAX},
        {2147483648.0, INT_MAX},
        {3e9, INT_MAX},
        {-2147483648.0, INT_MIN},
        {-2147483648.9, INT_MIN},
        {-3e9, INT_MIN},
        {inf, INT_MAX},
        {-inf, INT_MIN},
        {std::nan(""), 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(qndb::truncToInt(c.in), c.out) << c.in;
    }
}

// Each record should get type 0 and the float widened to a double in val. intVal should be the
// truncToInt of the value, so NaN gives 0 and -infinity gives INT_MIN.
TEST(CapiConvert, FloatValuesBecomePointRecords)
{
    std::vector<qndb::FloatRealData> in(4);
    const float vals[] = {2.7f, -2.7f, std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::infinity()};
    for (int i = 0; i < 4; ++i) {
        in[i].id = 10 + i;
        in[i].tm = 1000 + i;
        in[i].ms = 500 + i;
        in[i].val = vals[i];
        in[i].quality = 9;
        in[i].flag = 7;
    }
    CArray<stPointRealData> out(qndb::toStArray(in));
    ASSERT_TRUE(out);
    const int32_t intVals[] = {2, -2, 0, INT_MIN};
    for (int i = 0; i < 4; ++i) {
        const stPointRealData& r = out[i];
        EXPECT_EQ(r.type, 0);
        EXPECT_EQ(r.id, 10 + i);
        EXPECT_EQ(r.tm, 1000 + i);
        EXPECT_EQ(r.ms, 500 + i);
        // NaN never compares equal to itself, so only the two finite values are compared here; the
        // NaN record is checked with isnan at the end.
        if (i < 2) {
            EXPECT_EQ(r.val, static_cast<double>(vals[i]));
        }
        EXPECT_EQ(r.intVal, intVals[i]) << i;
        EXPECT_EQ(r.flag, 7);
        EXPECT_EQ(r.quality, 9);
        // Bytes 1..3 are padding before id; bytes 30..31 are the tail after quality at 29, up to
        // the size of 32.
        EXPECT_TRUE(zeroBytes(&r, 1, 4));
        EXPECT_TRUE(zeroBytes(&r, 30, 32));
    }
    EXPECT_TRUE(std::isnan(out[2].val));
}

// Only in[1] gets values. out[0] must come out all zero, padding included.
TEST(CapiConvert, BlobInfosCopied)
{
    std::vector<qndb::BlobDataInfo> in(2);
    in[1].id = 5;
    in[1].tm = 6;
    in[1].ms = 7;
    in[1].param1 = -8;
    in[1].flag = 9;
    in[1].quality = 201;
    CArray<stBlobDataInfo> out(qndb::toStArray(in));
    ASSERT_TRUE(out);
    const stBlobDataInfo& r = out[1];
    EXPECT_EQ(r.id, 5);
    EXPECT_EQ(r.tm, 6);
    EXPECT_EQ(r.ms, 7);
    EXPECT_EQ(r.param1, -8);
    EXPECT_EQ(r.flag, 9);
    EXPECT_EQ(r.quality, 201);
    // Tail padding after quality at 17, up to the size of 20.
    EXPECT_TRUE(zeroBytes(&r, 18, 20));
    EXPECT_TRUE(zeroBytes(&out[0], 0, sizeof(stBlobDataInfo)));
}

// Each text field spans 512 bytes (text1 runs from 17 to flag2 at 529), so at most 511 characters
// are kept, leaving room for the terminator. For example, 600 characters keeps 511, and byte 511
// is 0.
TEST(CapiConvert, EventTextsCutAt511)
{
    const struct {
        size_t len;
        size_t kept;
    } cases[] = {{0, 0}, {1, 1}, {511, 511}, {512, 511}, {600, 511}};
    for (const auto& c : cases) {
        qndb::EventInfo e;
        e.text1 = std::string(c.len, 'a');
        e.text2 = std::string(c.len, 'b');
        stEventInfo r;
        // Filling the record with 0x55 first makes any byte that toStRecord leaves unwritten show
        // up as nonzero in the zero checks.
        std::memset(&r, 0x55, sizeof r);
        qndb::toStRecord(e, r);
        EXPECT_EQ(std::strlen(r.text1), c.kept) << c.len;
        EXPECT_EQ(std::strlen(r.text2), c.kept) << c.len;
        EXPECT_EQ(std::string(r.text1), std::string(c.kept, 'a'));
        EXPECT_TRUE(zeroBytes(r.text1, c.kept, 512));
        EXPECT_TRUE(zeroBytes(r.text2, c.kept, 512));
    }
}

// Every member gets a distinct value, so a copy into the wrong member, or members taken in the
// wrong order, is caught.
TEST(CapiConvert, EventMembersInOrder)
{
    qndb::EventInfo e;
    e.param1 = 1;
    e.param2 = 2;
    e.param3 = 3;
    e.param4 = 4;
    e.flag1 = 5;
    e.text1 = "first";
    e.flag2 = 6;
    e.param5 = 7;
    e.dparam1 = 8.5;
    e.param6 = 9;
    e.param7 = 10;
    e.param8 = 11;
    e.text2 = "second";
    e.flag3 = 12;
    e.param9 = 13;
    e.param10 = 14;
    e.param11 = 15;
    e.param12 = 16;
    e.param13 = 17;
    std::vector<qndb::EventInfo> in(1, e);
    CArray<stEventInfo> out(qndb::toStArray(in));
    ASSERT_TRUE(out);
    const stEventInfo& r = out[0];
    // Listed in the C record's order, which interleaves the flags and texts; want holds the
    // matching input values.
    const int ints[] = {r.param1, r.param2, r.param3, r.param4, r.param5, r.param6, r.param7, r.param8,
                        r.param9, r.param10, r.param11, r.param12, r.param13};
    const int want[] = {1, 2, 3, 4, 7, 9, 10, 11, 13, 14, 15, 16, 17};
    for (int i = 0; i < 13; ++i) {
        EXPECT_EQ(ints[i], want[i]) << i;
    }
    EXPECT_EQ(r.flag1, 5);
    EXPECT_EQ(r.flag2, 6);
    EXPECT_EQ(r.flag3, 12);
    EXPECT_EQ(r.dparam1, 8.5);
    EXPECT_STREQ(r.text1, "first");
    EXPECT_STREQ(r.text2, "second");
    // The padding checks are 530..531 between flag2 at 529 and param5 at 532, 1069..1071 between
    // flag3 and param9 at 1072, and the tail from 1092 (param13 at 1088 plus 4) to the size of
    // 1096.
    EXPECT_TRUE(zeroBytes(&r, 530, 532));
    EXPECT_TRUE(zeroBytes(&r, 1069, 1072));
    EXPECT_TRUE(zeroBytes(&r, 1092, 1096));
}

// An empty input yields nullptr rather than a zero-length allocation, for all three record kinds.
TEST(CapiConvert, EmptyListGivesNoArray)
{
    EXPECT_EQ(qndb::toStArray(std::vector<qndb::FloatRealData>()), nullptr);
    EXPECT_EQ(qndb::toStArray(std::vector<qndb::BlobDataInfo>()), nullptr);
    EXPECT_EQ(qndb::toStArray(std::vector<qndb::EventInfo>()), nullptr);
}

}  // namespace
