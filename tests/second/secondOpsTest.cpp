// Per-second reads, blob reads, stored blobs and waveform reads of CRdb
// against the loopback fake server: what is sent, output rules, result codes.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <zlib.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <string>

#include "byte2Rdb.h"
#include "fakeRdb.h"
#include "iceRecords.h"
#include "irdb.h"
#include "rdb.h"
#include "rdbFixture.h"

using qndb::BlobWaveData;
using qndb::BlobWaveHead;
using qndb::CByte2Rdb;
using qndb::CRdb;
using qndbtest::FakeRdbServer;
using qndbtest::iceBool;
using qndbtest::iceFloat;
using qndbtest::iceInt;
// Byte buffer type used here for encoded waveform blobs and for raw blob payloads.
typedef std::vector<unsigned char> Bytes;

namespace {

// Fixture with nothing of its own; every TEST_F here uses the connected rdb, the fake server srv
// and its state st() that RdbFixture provides.
class Second : public qndbtest::RdbFixture {};

// Builds a server-side blob record whose tm is 1765000000 plus the id, so id 8 gives 1765000008;
// the fixed ms 253, flag 3 and quality 4 let the tests tell each field apart after conversion.
iqndb::BlobRealData iceBlob(int id, const Bytes& bytes)
{
    iqndb::BlobRealData r = iqndb::BlobRealData();
    r.id = id;
    r.tm = 1765000000 + id;
    r.ms = 253;
    r.datas = bytes;
    r.flag = 3;
    r.quality = 4;
    return r;
}
// Builds a stored-blob info record in the same way; param1 is ten times the id, so id 22 expects
// 220, and ms 254, flag 5 and quality 6 differ from the other fixed values here.
iqndb::BlobDataInfo iceInfo(int id)
{
    iqndb::BlobDataInfo r = iqndb::BlobDataInfo();
    r.id = id;
    r.tm = 1765000000 + id;
    r.ms = 254;
    r.param1 = id * 10;
    r.flag = 5;
    r.quality = 6;
    return r;
}

// The ids hold a duplicate and a negative value and the tags an empty string, so expectSent shows
// the query goes out unchanged, with nothing merged or dropped; type is the only member callers
// vary.
qndb::SecQuery secQuery(uint8_t type)
{
    qndb::SecQuery q;
    q.type = type;
    q.ids = {4, -7, 4};
    q.tags = {"plant.a", "", "plant.b"};
    q.param1 = 11;
    q.param2 = -12;
    q.param3 = 13;
    q.param4 = 14;
    return q;
}

// Compares the ids, tags and four params that reached the server with the query the client was
// given; type is left out because readPointSecData uses it to pick a reader.
void expectSent(const iqndb::SecQuery& s, const qndb::SecQuery& q)
{
    EXPECT_EQ(s.ids, q.ids);
    EXPECT_EQ(s.tags, q.tags);
    EXPECT_EQ(std::make_tuple(s.param1, s.param2, s.param3, s.param4),
              std::make_tuple(q.param1, q.param2, q.param3, q.param4));
}

// A single-waveform query whose time fields all differ, so the copy that was sent can be checked
// member by member; only the id varies between callers.
qndb::OneSecQuery oneQuery(int id)
{
    qndb::OneSecQuery q;
    q.type = 9;
    q.id = id;
    q.tag = "plant.wave";
    q.beginTm = 1765000001;
    q.beginMs = 2;
    q.endTm = 1765000003;
    q.endMs = 4;
    return q;
}

// A waveform blob as the encoder writes it.
Bytes waveBlob(uint8_t format, const std::vector<float>& samples, const std::vector<int>& keys, double maxVal = 0,
               double minVal = 0, const std::vector<int>* raw = nullptr)
{
    // Static, so the large work buffers are made once for the whole test binary and reused by
    // every call; zwork is sized to the encoder's zip limit.
    static Bytes work(8000000), zwork(CByte2Rdb::WaveZipLimit);
    BlobWaveHead h;
    h.dataFormat = format;
    h.maxVal = maxVal;
    h.minVal = minVal;
    // 77 marks the head, so the tests can see that the decoder took param1 from the blob and not
    // from the output record.
    h.param1 = 77;
    Bytes blob;
    // With raw given, the int overload encodes those values as AD samples and samples is ignored;
    // every caller relies on wave2Byte returning 1.
    const int r = raw ? CByte2Rdb::wave2Byte(h, *raw, keys, work.data(), zwork.data(), blob)
                      : CByte2Rdb::wave2Byte(h, samples, keys, work.data(), zwork.data(), blob);
    EXPECT_EQ(r, 1);
    return blob;
}

// One per-second list read: the answer replaces a longer and a shorter list,
// an empty answer empties it, another result or a failed call leaves it.
template <class Seq, class Rec>
void checkSecRead(qndbtest::FakeState& st, const std::string& op,
                  int (CRdb::*read)(const qndb::SecQuery&, std::vector<Rec>&), CRdb& rdb, const Seq& answer)
{
    SCOPED_TRACE(op);
    // Two answer records: fewer than the three stale elements of the first round and more than the
    // one of the second.
    ASSERT_EQ(answer.size(), 2u);
    const qndb::SecQuery q = secQuery(5);
    // Starting with 3 and then 1 stale elements shows that an answer of 1 both shrinks and grows
    // the list to exactly the answered size.
    for (size_t before : {3u, 1u}) {
        std::vector<Rec> out(before);
        for (Rec& r : out) {
            // 999 marks stale elements so that any leftover from the previous content shows up.
            r.id = 999;
        }
        st.answer(op, 1, answer);
        ASSERT_EQ((rdb.*read)(q, out), 1);
        ASSERT_EQ(out.size(), 2u);
        EXPECT_EQ(out[0].id, answer[0].id);
        EXPECT_EQ(out[1].id, answer[1].id);
        EXPECT_EQ(out[1].tm, answer[1].tm);
        expectSent(std::get<0>(st.last<iqndb::SecQuery>(op)), q);
    }

    std::vector<Rec> out(3);
    for (Rec& r : out) {
        r.id = 999;
    }
    // A result other than 1 is returned as it is and the list keeps its stale content, as it does
    // after a raised error, which gives -1.
    st.answer(op, 6, answer);
    EXPECT_EQ((rdb.*read)(q, out), 6);
    st.raise(op);
    EXPECT_EQ((rdb.*read)(q, out), -1);
    // Clears the raised error so that later calls on this op are answered again.
    st.raise(op, false);
    ASSERT_EQ(out.size(), 3u);
    for (const Rec& r : out) {
        EXPECT_EQ(r.id, 999);
    }
    // An empty answer with result 1 empties the list rather than leaving it as it was.
    st.answer(op, 1, Seq());
    EXPECT_EQ((rdb.*read)(q, out), 1);
    EXPECT_TRUE(out.empty());
}

}  // namespace

// ---- per-second values -------------------------------------------------------------

TEST_F(Second, SecReadsOfEveryKind)
{
    // Each kind goes through the same template; in the blob kind the second record also has an
    // empty byte payload.
    checkSecRead(st(), "readFloatSecDatas", &CRdb::readFloatSecDatas, rdb,
                 iqndb::FloatRealDatas{iceFloat(4, 1.5f), iceFloat(-7, 2.5f)});
    checkSecRead(st(), "readBoolSecDatas", &CRdb::readBoolSecDatas, rdb,
                 iqndb::BoolRealDatas{iceBool(4, 1), iceBool(-7, 0)});
    checkSecRead(st(), "readIntSecDatas", &CRdb::readIntSecDatas, rdb,
                 iqndb::IntRealDatas{iceInt(4, 1), iceInt(-7, 2)});
    checkSecRead(st(), "readBlobSecDatas", &CRdb::readBlobSecDatas, rdb,
                 iqndb::BlobRealDatas{iceBlob(4, {1, 2}), iceBlob(-7, {})});
}

TEST_F(Second, SecReadsConvertEveryMember)
{
    // The expected tuple shows the third and fourth arguments landing in quality (201) and flag
    // (7); ms 250 is what a float record is expected to carry.
    st().answer("readFloatSecDatas", 1, iqndb::FloatRealDatas{iceFloat(4, 1.5f, 201, 7)});
    std::vector<qndb::FloatRealData> f;
    ASSERT_EQ(rdb.readFloatSecDatas(secQuery(0), f), 1);
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(std::make_tuple(f[0].id, f[0].tm, f[0].ms, f[0].val, int(f[0].quality), int(f[0].flag)),
              std::make_tuple(4, 1765000004, 250, 1.5f, 201, 7));

    // A reused blob element takes the answer's bytes, not its old ones.
    st().answer("readBlobSecDatas", 1, iqndb::BlobRealDatas{iceBlob(4, {5})});
    // Two stale elements, the first holding 100 marker bytes: afterwards the list has one element
    // whose datas are just the answered byte.
    std::vector<qndb::BlobRealData> b(2);
    b[0].datas.assign(100, 0xee);
    ASSERT_EQ(rdb.readBlobSecDatas(secQuery(0), b), 1);
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0].datas, (std::vector<uint8_t>{5}));
    EXPECT_EQ(std::make_tuple(b[0].id, b[0].ms, int(b[0].flag), int(b[0].quality)), std::make_tuple(4, 253, 3, 4));
}

TEST_F(Second, PointSecDataOfFloatPoints)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // In-range finite values match adding 0.5 and truncating toward zero: -2.5 gives -2.0, hence
    // -2, and -0.6 gives -0.1, hence 0; values beyond int32, NaN and infinity all give INT32_MIN,
    // while 2147483520 is exact in float and still in range.
    const struct {
        float val;
        int32_t intVal;
    } cases[] = {{2.5f, 3},          {-2.5f, -2},        {0.49f, 0},          {-0.6f, 0},
                 {-1.6f, -1},        {1e9f, 1000000000}, {3e9f, INT32_MIN},   {-3e9f, INT32_MIN},
                 {2147483520.0f, 2147483520}, {nan, INT32_MIN},
                 {std::numeric_limits<float>::infinity(), INT32_MIN}};
    iqndb::FloatRealDatas ans;
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        // Flag 9 and quality 200 go into every record, so their copy into the point is checked in
        // each case.
        ans.push_back(iceFloat(int(i) + 1, cases[i].val, 200, 9));
    }
    st().answer("readFloatSecDatas", 1, ans);
    // Two elements with a stale type: the answer replaces them, the list grows to eleven and each
    // type becomes the query's type 0.
    std::vector<qndb::PointRealData> out(2);
    out[0].type = 3;
    ASSERT_EQ(rdb.readPointSecData(secQuery(0), out), 1);
    ASSERT_EQ(out.size(), ans.size());
    for (size_t i = 0; i < out.size(); ++i) {
        SCOPED_TRACE(cases[i].val);
        EXPECT_EQ(out[i].type, 0);
        EXPECT_EQ(out[i].id, int(i) + 1);
        EXPECT_EQ(out[i].tm, 1765000000 + int(i) + 1);
        EXPECT_EQ(out[i].ms, 250);
        // NaN never compares equal, so it is checked with isnan.
        if (std::isnan(cases[i].val)) {
            EXPECT_TRUE(std::isnan(out[i].val));
        } else {
            // A float widens to double exactly, so exact equality holds.
            EXPECT_EQ(out[i].val, double(cases[i].val));
        }
        EXPECT_EQ(out[i].intVal, cases[i].intVal);
        EXPECT_EQ(int(out[i].flag), 9);
        EXPECT_EQ(int(out[i].quality), 200);
    }
    expectSent(std::get<0>(st().last<iqndb::SecQuery>("readFloatSecDatas")), secQuery(0));
}

TEST_F(Second, PointSecDataOfBoolAndIntPoints)
{
    // Query type 2 selects the bool reader; 1 and 0 become val 1.0 and 0.0 and intVal 1 and 0.
    st().answer("readBoolSecDatas", 1, iqndb::BoolRealDatas{iceBool(4, 1, 201), iceBool(-7, 0, 2)});
    std::vector<qndb::PointRealData> out(3);
    // Flag 77 and id 999 are preset on three elements to see what the conversion overwrites.
    for (qndb::PointRealData& p : out) {
        p.flag = 77;
        p.id = 999;
    }
    ASSERT_EQ(rdb.readPointSecData(secQuery(2), out), 1);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(std::make_tuple(int(out[0].type), out[0].id, out[0].val, out[0].intVal, int(out[0].quality)),
              std::make_tuple(2, 4, 1.0, 1, 201));
    EXPECT_EQ(std::make_tuple(int(out[1].type), out[1].id, out[1].val, out[1].intVal, int(out[1].quality)),
              std::make_tuple(2, -7, 0.0, 0, 2));
    // A Bool point has no flag: nothing of the reused element's stays.
    EXPECT_EQ(int(out[0].flag), 0);
    EXPECT_EQ(int(out[1].flag), 0);
    // 251 is the ms a bool record is expected to carry.
    EXPECT_EQ(out[1].ms, 251);
    // The whole query went to the one reader.
    expectSent(std::get<0>(st().last<iqndb::SecQuery>("readBoolSecDatas")), secQuery(2));

    // Type 3 selects the int reader; -123456 shows up as both intVal and val, with quality 3 and
    // flag 8 from the record's third and fourth arguments.
    st().answer("readIntSecDatas", 1, iqndb::IntRealDatas{iceInt(5, -123456, 3, 8)});
    ASSERT_EQ(rdb.readPointSecData(secQuery(3), out), 1);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(std::make_tuple(int(out[0].type), out[0].id, out[0].val, out[0].intVal, int(out[0].flag),
                              int(out[0].quality), out[0].ms),
              std::make_tuple(3, 5, -123456.0, -123456, 8, 3, 252));
    // Neither point read asked for floats, so only the reader matching the type was called.
    EXPECT_EQ(st().callCount("readFloatSecDatas"), 0u);
}

TEST_F(Second, PointSecDataOtherTypesAndFailures)
{
    std::vector<qndb::PointRealData> out(1);
    out[0].id = 999;
    // Types other than 0, 2 and 3 return 1 without any request and leave the list as it was.
    for (uint8_t type : {1, 4, 255}) {
        EXPECT_EQ(rdb.readPointSecData(secQuery(type), out), 1) << int(type);
    }
    EXPECT_EQ(st().totalCalls(), 0u);

    const struct {
        uint8_t type;
        const char* op;
    } kinds[] = {{0, "readFloatSecDatas"}, {2, "readBoolSecDatas"}, {3, "readIntSecDatas"}};
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.op);
        st().answer(k.op, 5);
        EXPECT_EQ(rdb.readPointSecData(secQuery(k.type), out), -2);
        st().raise(k.op);
        EXPECT_EQ(rdb.readPointSecData(secQuery(k.type), out), -2);
        st().raise(k.op, false);
    }
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].id, 999);

    // An empty answer of 1 empties the list.
    st().answer("readIntSecDatas", 1, iqndb::IntRealDatas());
    EXPECT_EQ(rdb.readPointSecData(secQuery(3), out), 1);
    EXPECT_TRUE(out.empty());
}

TEST_F(Second, BlobSecData)
{
    // The answered record is copied whole: the ten stale bytes give way to the three answered
    // ones.
    st().answer("readBlobSecData", 1, iceBlob(8, {0, 255, 1}));
    qndb::BlobRealData b;
    b.datas.assign(10, 1);
    ASSERT_EQ(rdb.readBlobSecData(oneQuery(8), b), 1);
    EXPECT_EQ(std::make_tuple(b.id, b.tm, b.ms, int(b.flag), int(b.quality)),
              std::make_tuple(8, 1765000008, 253, 3, 4));
    EXPECT_EQ(b.datas, (std::vector<uint8_t>{0, 255, 1}));
    // The sent query must carry every field of oneQuery(8) unchanged.
    const iqndb::OneSecQuery s = std::get<0>(st().last<iqndb::OneSecQuery>("readBlobSecData"));
    EXPECT_EQ(std::make_tuple(s.id, s.tag, s.beginTm, s.beginMs, s.endTm, s.endMs),
              std::make_tuple(8, std::string("plant.wave"), 1765000001, 2, 1765000003, 4));

    // A result of 3 is passed back and a raised error gives -1; in both cases b keeps what the
    // first read put there.
    st().answer("readBlobSecData", 3, iceBlob(1, {1}));
    EXPECT_EQ(rdb.readBlobSecData(oneQuery(1), b), 3);
    st().raise("readBlobSecData");
    EXPECT_EQ(rdb.readBlobSecData(oneQuery(1), b), -1);
    EXPECT_EQ(b.id, 8);
    EXPECT_EQ(b.datas, (std::vector<uint8_t>{0, 255, 1}));
}

// ---- waveforms ----------------------------------------------------------------------

// Blobs of every form answered by the server read back as byte2Wave decodes
// them, with the head, the keys and the samples.
TEST_F(Second, WaveOfEveryForm)
{
    // 3000 samples: a cosine plus a small step pattern for the float forms, and AD values spread
    // from -20000 to 19999 for the raw forms.
    std::vector<float> samples;
    std::vector<int> raw;
    for (int i = 0; i < 3000; ++i) {
        samples.push_back(float(50.0 * std::cos(i * 0.02) + (i % 5)));
        raw.push_back((i * 53) % 40000 - 20000);
    }
    const std::vector<int> keys = {1, -2, 3, 4};
    const struct {
        uint8_t format;
        bool ad;
    } cases[] = {{0, false}, {4, false}, {2, false}, {6, false}, {1, true}, {5, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "dataFormat " << int(c.format));
        // For the AD forms, maxVal 0.25 and minVal -1.0 act as scale and offset, as the AD check
        // below shows.
        const Bytes blob = waveBlob(c.format, samples, keys, 0.25, -1.0, c.ad ? &raw : nullptr);
        st().answer("readBlobSecData", 1, iceBlob(3, blob));

        BlobWaveData w;
        // The record's own param1 is not in the blob, so readWave must leave it.
        w.param1 = 1234;
        ASSERT_EQ(rdb.readWave(oneQuery(3), w), 1);
        EXPECT_EQ(w.param1, 1234);
        EXPECT_EQ(w.head.param1, 77);
        EXPECT_EQ(w.head.dataFormat, c.format);
        EXPECT_EQ(w.head.dataCnt, 3000u);
        EXPECT_EQ(w.keys, keys);
        ASSERT_EQ(w.datas.size(), 3000u);
        if (c.ad) {
            for (size_t i = 0; i < raw.size(); ++i) {
                // Each AD value times maxVal plus minVal: a raw 100 would give 24.0.
                ASSERT_EQ(w.datas[i], float(raw[i] * 0.25 - 1.0)) << i;
            }
        } else if (c.format & 2) {
            // Forms with the 2 bit are quantized: each sample may be off by one step of the range
            // the decoded head reports over 65535, with a 1% and 1e-4 margin.
            const double maxVal = w.head.maxVal, minVal = w.head.minVal;
            for (size_t i = 0; i < samples.size(); ++i) {
                ASSERT_NEAR(w.datas[i], samples[i], (maxVal - minVal) / 65535 * 1.01 + 1e-4) << i;
            }
        } else {
            // Forms with neither bit give back the exact floats, compressed (4) or not (0).
            EXPECT_EQ(w.datas, samples);
        }
        const iqndb::OneSecQuery s = std::get<0>(st().last<iqndb::OneSecQuery>("readBlobSecData"));
        EXPECT_EQ(std::make_tuple(s.id, s.tag, s.endMs), std::make_tuple(3, std::string("plant.wave"), 4));
    }
}

TEST_F(Second, WaveWorkedValues)
{
    const std::vector<int> ad = {100, -100};
    // AD values 100 and -100 with maxVal 0.5 and minVal 1.0 decode as 100*0.5+1 = 51 and
    // -100*0.5+1 = -49.
    st().answer("readBlobSecData", 1, iceBlob(1, waveBlob(0, {}, {}, 0.5, 1.0, &ad)));
    BlobWaveData w;
    ASSERT_EQ(rdb.readWave(oneQuery(1), w), 1);
    EXPECT_EQ(w.datas, (std::vector<float>{51, -49}));
    EXPECT_EQ(w.head.dataFormat & 1, 1);

    // The expected -25536 is 40000 - 65536, so each AD value is kept in 16 signed bits before
    // scale 1 and offset 0 apply.
    const std::vector<int> big = {40000};
    st().answer("readBlobSecData", 1, iceBlob(1, waveBlob(4, {}, {}, 1.0, 0.0, &big)));
    ASSERT_EQ(rdb.readWave(oneQuery(1), w), 1);
    EXPECT_EQ(w.datas, (std::vector<float>{-25536}));
}

// A reused record holds only the new waveform: no keys or samples of the
// previous one survive when the new one has none.
TEST_F(Second, WaveReplacesWhatAReusedRecordHeld)
{
    // First fills w with three samples and two keys from an ordinary blob.
    st().answer("readBlobSecData", 1, iceBlob(1, waveBlob(0, {1, 2, 3}, {7, 8})));
    BlobWaveData w;
    ASSERT_EQ(rdb.readWave(oneQuery(1), w), 1);
    EXPECT_EQ(w.keys, (std::vector<int>{7, 8}));

    for (uint8_t format : {0, 2, 1}) {
        SCOPED_TRACE(int(format));
        // A bare 96-byte head with only the format byte set, which decodes to no samples and no
        // keys, tried for a plain, a quantized and an AD form.
        Bytes bare(96, 0);
        bare[1] = format;
        st().answer("readBlobSecData", 1, iceBlob(1, bare));
        // Stale samples and keys placed just before each read must be gone afterwards.
        w.datas = {9, 9};
        w.keys = {9};
        ASSERT_EQ(rdb.readWave(oneQuery(1), w), 1);
        EXPECT_TRUE(w.datas.empty());
        EXPECT_TRUE(w.keys.empty());
    }
}

TEST_F(Second, WaveThatDoesNotDecode)
{
    // Values 0 to 16 repeating compress well, leaving a zlib stream long enough to damage in its
    // middle.
    std::vector<float> samples(500);
    for (size_t i = 0; i < samples.size(); ++i) {
        samples[i] = float(i % 17);
    }
    // A compressed (format 4) blob with one key, the base for the damaged copies.
    const Bytes good = waveBlob(4, samples, {1});

    Bytes corrupt = good;
    // Flips every bit of the byte halfway between offset 100 and the end.
    corrupt.at(100 + (good.size() - 100) / 2) ^= 0xFF;  // inside the stream
    Bytes lyingKeys = good;
    lyingKeys.at(52) = 0xFF;  // keyCnt far above what the blob holds
    lyingKeys.at(53) = 0xFF;
    Bytes lyingCount = waveBlob(0, samples, {1});
    lyingCount.at(49) = 0x02;  // dataCnt 500 + 512
    // Dropping the last 4 bytes cuts one float off the sample block.
    Bytes cut = waveBlob(0, samples, {1});
    cut.resize(cut.size() - 4);
    // A head of format 4 followed by a zlib stream of WaveZipLimit + 4 zero bytes, 4 more than the
    // decoder may inflate.
    Bytes tooBig(96, 0);
    tooBig.at(1) = 4;
    {
        std::vector<unsigned char> plain(CByte2Rdb::WaveZipLimit + 4, 0);
        std::vector<unsigned char> z(compressBound(uLong(plain.size())));
        uLongf zlen = z.size();
        ASSERT_EQ(compress(z.data(), &zlen, plain.data(), uLong(plain.size())), Z_OK);
        tooBig.insert(tooBig.end(), z.begin(), z.begin() + std::ptrdiff_t(zlen));
    }
    const struct {
        const char* what;
        Bytes blob;
    } cases[] = {{"corrupted zlib stream", corrupt}, {"lying key count", lyingKeys},
                 {"lying sample count", lyingCount}, {"cut float block", cut},
                 {"95 bytes", Bytes(good.begin(), good.begin() + 95)}, {"empty", Bytes()},
                 {"inflates beyond the limit", tooBig}};
    // Every case must give -12 and leave the record's own param1.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        st().answer("readBlobSecData", 1, iceBlob(2, c.blob));
        BlobWaveData w;
        w.param1 = 5;
        EXPECT_EQ(rdb.readWave(oneQuery(2), w), -12);
        EXPECT_EQ(w.param1, 5);
    }
    // The object still reads good waveforms afterwards.
    st().answer("readBlobSecData", 1, iceBlob(2, good));
    BlobWaveData w;
    ASSERT_EQ(rdb.readWave(oneQuery(2), w), 1);
    // Exact floats again, so the failed decodes left nothing behind in the object.
    EXPECT_EQ(w.datas, samples);
}

// The wave buffer is made by the first readWave whose blob read succeeded,
// once per object, and never by a read whose blob request failed.
TEST_F(Second, WaveBufferIsMadeOnceAfterTheFirstBlob)
{
    // The counter is process-wide, so only the difference from this start value counts.
    const long before = qndb::testhooks::waveBufAllocations();
    BlobWaveData w;
    w.datas = {4};
    w.keys = {5};
    w.head.param2 = 6;
    // A result of 7 with a valid blob: readWave passes 7 back, makes no buffer, and w keeps its
    // datas, keys and head.
    st().answer("readBlobSecData", 7, iceBlob(1, waveBlob(0, {1}, {})));
    EXPECT_EQ(rdb.readWave(oneQuery(1), w), 7);
    st().raise("readBlobSecData");
    EXPECT_EQ(rdb.readWave(oneQuery(1), w), -1);
    st().raise("readBlobSecData", false);
    EXPECT_EQ(qndb::testhooks::waveBufAllocations(), before);
    EXPECT_EQ(w.datas, std::vector<float>{4});
    EXPECT_EQ(w.keys, std::vector<int>{5});
    EXPECT_EQ(w.head.param2, 6);

    // Five successful reads on one object add exactly one allocation.
    st().answer("readBlobSecData", 1, iceBlob(1, waveBlob(4, {1, 2}, {})));
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(rdb.readWave(oneQuery(1), w), 1);
    }
    EXPECT_EQ(qndb::testhooks::waveBufAllocations(), before + 1);

    // A second object has its own buffer.
    CRdb other;
    ASSERT_EQ(other.connect("127.0.0.1", srv.port()), 1);
    ASSERT_EQ(other.readWave(oneQuery(1), w), 1);
    EXPECT_EQ(qndb::testhooks::waveBufAllocations(), before + 2);
}

TEST_F(Second, WavesStopAtTheFirstFailure)
{
    // The first query succeeds, the second gets result 8 and the third must never be sent.
    const Bytes first = waveBlob(0, {1, 2}, {10});
    st().answerOnce("readBlobSecData", 1, iceBlob(1, first));
    st().answerOnce("readBlobSecData", 8, iceBlob(1, first));
    st().answer("readBlobSecData", 1, iceBlob(1, waveBlob(0, {3}, {30})));
    std::vector<BlobWaveData> waves(1);
    waves[0].param1 = 99;
    // waves starts with one element and ends with one per query; the failed and unsent ones stay
    // empty with dataCnt 0, and the first keeps its param1 99.
    ASSERT_EQ(rdb.readWaves({oneQuery(1), oneQuery(2), oneQuery(3)}, waves), 8);
    ASSERT_EQ(waves.size(), 3u);
    EXPECT_EQ(waves[0].datas, (std::vector<float>{1, 2}));
    EXPECT_EQ(waves[0].keys, (std::vector<int>{10}));
    EXPECT_EQ(waves[0].param1, 99);
    EXPECT_TRUE(waves[1].datas.empty());
    EXPECT_TRUE(waves[2].datas.empty());
    EXPECT_EQ(waves[2].head.dataCnt, 0u);
    EXPECT_EQ(st().callCount("readBlobSecData"), 2u);
    auto calls = st().calls("readBlobSecData");
    // The second request carried the second query's id 2.
    EXPECT_EQ(std::get<0>(st().decode<iqndb::OneSecQuery>(calls[1])).id, 2);

    // A waveform that does not decode ends the list as well.
    st().reset();
    st().answerOnce("readBlobSecData", 1, iceBlob(1, first));
    // A 95-byte blob is shorter than the 96-byte head, so the second read gives -12 and the third
    // is never sent.
    st().answerOnce("readBlobSecData", 1, iceBlob(1, Bytes(95)));
    EXPECT_EQ(rdb.readWaves({oneQuery(1), oneQuery(2), oneQuery(3)}, waves), -12);
    EXPECT_EQ(st().callCount("readBlobSecData"), 2u);

    // All succeed; an empty list succeeds without a call and empties waves.
    st().reset();
    st().answer("readBlobSecData", 1, iceBlob(1, waveBlob(0, {3}, {30})));
    ASSERT_EQ(rdb.readWaves({oneQuery(1), oneQuery(2)}, waves), 1);
    ASSERT_EQ(waves.size(), 2u);
    EXPECT_EQ(waves[1].datas, std::vector<float>{3});
    EXPECT_EQ(rdb.readWaves({}, waves), 1);
    EXPECT_TRUE(waves.empty());
    // The count is still 2 after the empty list, so that call sent nothing.
    EXPECT_EQ(st().callCount("readBlobSecData"), 2u);
}

// ---- stored blobs ----------------------------------------------------------------

TEST_F(Second, BlobHisInfo)
{
    // All fields differ so the copy that was sent can be checked member by member; type and param1
    // are not compared below.
    qndb::HisQuery q;
    q.type = 3;
    q.id = 21;
    q.tag = "plant.blob";
    q.beginTm = 1;
    q.beginMs = 2;
    q.endTm = 3;
    q.endMs = 4;
    q.mode = 5;
    q.interval = 6000;
    q.param1 = 9;
    st().answer("readBlobHisInfo", 1, iqndb::BlobDataInfos{iceInfo(21), iceInfo(22)});
    // Five stale entries shrink to the two answered.
    std::vector<qndb::BlobDataInfo> infos(5);
    ASSERT_EQ(rdb.readBlobHisInfo(q, infos), 1);
    ASSERT_EQ(infos.size(), 2u);
    EXPECT_EQ(std::make_tuple(infos[1].id, infos[1].tm, infos[1].ms, infos[1].param1, int(infos[1].flag),
                              int(infos[1].quality)),
              std::make_tuple(22, 1765000022, 254, 220, 5, 6));
    const iqndb::HisQuery s = std::get<0>(st().last<iqndb::HisQuery>("readBlobHisInfo"));
    EXPECT_EQ(std::make_tuple(s.id, s.tag, s.beginTm, s.beginMs, s.endTm, s.endMs, s.mode, s.interval),
              std::make_tuple(21, std::string("plant.blob"), 1, 2, 3, 4, 5, 6000));

    // Result 4 passes back and a raised error gives -1; both leave the two infos of the first
    // read.
    st().answer("readBlobHisInfo", 4, iqndb::BlobDataInfos{iceInfo(1)});
    EXPECT_EQ(rdb.readBlobHisInfo(q, infos), 4);
    st().raise("readBlobHisInfo");
    EXPECT_EQ(rdb.readBlobHisInfo(q, infos), -1);
    st().raise("readBlobHisInfo", false);
    ASSERT_EQ(infos.size(), 2u);
    EXPECT_EQ(infos[0].id, 21);
    st().answer("readBlobHisInfo", 1, iqndb::BlobDataInfos());
    EXPECT_EQ(rdb.readBlobHisInfo(q, infos), 1);
    EXPECT_TRUE(infos.empty());
}

TEST_F(Second, BlobHisData)
{
    qndb::BlobDataInfo info;
    info.id = 31;
    info.tm = 1765000031;
    info.ms = 5;
    info.param1 = -6;
    info.flag = 7;
    info.quality = 8;
    qndb::BlobRealData blob;
    blob.id = 999;
    blob.datas = {1};

    // An empty answer: -1, the blob untouched.
    st().answer("readBlobHisData", 1, iqndb::BlobRealDatas());
    // An answer of 1 with no records still gives -1 and leaves blob; the single info goes out as a
    // one-element list.
    EXPECT_EQ(rdb.readBlobHisData(info, blob), -1);
    EXPECT_EQ(blob.id, 999);
    const iqndb::BlobDataInfos sent = std::get<0>(st().last<iqndb::BlobDataInfos>("readBlobHisData"));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(std::make_tuple(sent[0].id, sent[0].tm, sent[0].ms, sent[0].param1, int(sent[0].flag),
                              int(sent[0].quality)),
              std::make_tuple(31, 1765000031, 5, -6, 7, 8));

    // Result 6 passes back and a raised error gives -1; both leave blob as it was.
    st().answer("readBlobHisData", 6, iqndb::BlobRealDatas{iceBlob(31, {2})});
    EXPECT_EQ(rdb.readBlobHisData(info, blob), 6);
    st().raise("readBlobHisData");
    EXPECT_EQ(rdb.readBlobHisData(info, blob), -1);
    st().raise("readBlobHisData", false);
    EXPECT_EQ(blob.id, 999);
    EXPECT_EQ(blob.datas, std::vector<uint8_t>{1});

    // The first answered blob is taken, further ones are ignored.
    st().answer("readBlobHisData", 1, iqndb::BlobRealDatas{iceBlob(31, {2, 3}), iceBlob(32, {4})});
    ASSERT_EQ(rdb.readBlobHisData(info, blob), 1);
    EXPECT_EQ(std::make_tuple(blob.id, blob.ms, int(blob.flag), int(blob.quality)), std::make_tuple(31, 253, 3, 4));
    EXPECT_EQ(blob.datas, (std::vector<uint8_t>{2, 3}));
}

TEST_F(Second, BlobHisDatas)
{
    std::vector<qndb::BlobRealData> blobs(1);
    blobs[0].id = 999;
    // An empty info list returns 1 without a request and, unlike the other reads here, leaves
    // blobs untouched.
    EXPECT_EQ(rdb.readBlobHisDatas(std::vector<qndb::BlobDataInfo>(), blobs), 1);
    EXPECT_EQ(st().totalCalls(), 0u);
    ASSERT_EQ(blobs.size(), 1u);
    EXPECT_EQ(blobs[0].id, 999);

    std::vector<qndb::BlobDataInfo> infos(3);
    for (size_t i = 0; i < infos.size(); ++i) {
        infos[i].id = int(i) + 40;
        infos[i].param1 = int(i);
        infos[i].quality = 201;
    }
    // A result other than 1 and a raised error both leave the single stale element.
    st().answer("readBlobHisData", 5, iqndb::BlobRealDatas{iceBlob(40, {1})});
    EXPECT_EQ(rdb.readBlobHisDatas(infos, blobs), 5);
    st().raise("readBlobHisData");
    EXPECT_EQ(rdb.readBlobHisDatas(infos, blobs), -1);
    st().raise("readBlobHisData", false);
    ASSERT_EQ(blobs.size(), 1u);
    EXPECT_EQ(blobs[0].id, 999);

    // All three infos go out in one request; the two answered records replace the list, so its
    // size follows the answer, not the request.
    st().answer("readBlobHisData", 1, iqndb::BlobRealDatas{iceBlob(40, {1}), iceBlob(42, {})});
    ASSERT_EQ(rdb.readBlobHisDatas(infos, blobs), 1);
    ASSERT_EQ(blobs.size(), 2u);
    EXPECT_EQ(blobs[0].datas, std::vector<uint8_t>{1});
    EXPECT_EQ(blobs[1].id, 42);
    const iqndb::BlobDataInfos sent = std::get<0>(st().last<iqndb::BlobDataInfos>("readBlobHisData"));
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(std::make_tuple(sent[2].id, sent[2].param1, int(sent[2].quality)), std::make_tuple(42, 2, 201));

    st().answer("readBlobHisData", 1, iqndb::BlobRealDatas());
    ASSERT_EQ(rdb.readBlobHisDatas(infos, blobs), 1);
    EXPECT_TRUE(blobs.empty());
}

// The wrappers of the kinds that the class interface does not use.
TEST_F(Second, DoubleAndLongSecWrappers)
{
    // The double and long reads of CQnrdb pass the server's lists and results straight through.
    qndb::CQnrdb c;
    ASSERT_EQ(c.connect("127.0.0.1", srv.port()), 1);
    iqndb::SecQuery q = iqndb::SecQuery();
    q.ids = {1, 2};
    iqndb::DoubleRealData d = iqndb::DoubleRealData();
    d.id = 1;
    d.val = 2.5;
    iqndb::LongRealData l = iqndb::LongRealData();
    l.id = 2;
    // 2^40 does not fit 32 bits, so any narrowing on the way would show.
    l.val = 1LL << 40;
    st().answer("readDoubleSecDatas", 1, iqndb::DoubleRealDatas{d});
    st().answer("readLongSecDatas", 3, iqndb::LongRealDatas{l});
    iqndb::DoubleRealDatas ds;
    iqndb::LongRealDatas ls;
    EXPECT_EQ(c.readDoubleSecDatas(q, ds), 1);
    ASSERT_EQ(ds.size(), 1u);
    EXPECT_EQ(ds[0].val, 2.5);
    EXPECT_EQ(c.readLongSecDatas(q, ls), 3);
    ASSERT_EQ(ls.size(), 1u);
    EXPECT_EQ(ls[0].val, 1LL << 40);
    EXPECT_EQ(std::get<0>(st().last<iqndb::SecQuery>("readLongSecDatas")).ids, (iqndb::Ints{1, 2}));
    // A raised error gives -1 and the wrapper no longer reports a connection.
    st().raise("readDoubleSecDatas");
    EXPECT_EQ(c.readDoubleSecDatas(q, ds), -1);
    EXPECT_FALSE(c.isConnected());
}

// ---- a wave buffer that cannot be allocated ------------------------------------------

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QNDB_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// Clang reports sanitizers through __has_feature instead of the GCC macros.
#define QNDB_TEST_SANITIZED 1
#endif
#endif

#ifndef QNDB_TEST_SANITIZED
namespace {

// Returns VmSize in kB from /proc/self/status; atol skips the spaces after the label and stops at
// " kB". Gives -1 if no such line exists.
long vmSizeKb()
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, 7, "VmSize:") == 0) {
            return std::atol(line.c_str() + 7);
        }
    }
    return -1;
}

// Runs in a child process: reads a waveform with the address space limited
// to far less than the wave buffer, then with the limit lifted.
[[noreturn]] void readWaveWithoutRoom()
{
    // Its own server and client, since this runs in a child process without the fixture.
    FakeRdbServer srv;
    CRdb rdb;
    if (rdb.connect("127.0.0.1", srv.port()) != 1) {
        std::fprintf(stderr, "connect failed\n");
        std::_Exit(2);
    }
    srv.state().answer("readBlobSecData", 1, iceBlob(1, waveBlob(4, {1, 2, 3}, {5})));
    // Warm the call path up, so that the limited call needs no new threads.
    qndb::BlobRealData warm;
    rdb.readBlobSecData(oneQuery(1), warm);

    rlimit old{};
    getrlimit(RLIMIT_AS, &old);
    const long vm = vmSizeKb();
    rlimit low = old;
    // VmSize is in kB: adding 40*1024 kB and multiplying by 1024 gives a byte limit 40 MB above
    // the current size.
    low.rlim_cur = rlim_t(vm + 40 * 1024) * 1024;  // 40 MB of room
    // Exit code 3 tells a system that cannot apply the limit apart from a failed check (1) or a
    // failed connect (2).
    if (vm <= 0 || setrlimit(RLIMIT_AS, &low) != 0) {
        std::fprintf(stderr, "cannot limit the address space\n");
        std::_Exit(3);
    }
    const long before = qndb::testhooks::waveBufAllocations();
    BlobWaveData w;
    w.keys = {9};
    // Both reads are expected to fail with -11; the second shows a failed allocation is tried
    // again each time, and keys must stay {9}.
    const int r1 = rdb.readWave(oneQuery(1), w);
    const int r2 = rdb.readWave(oneQuery(1), w);
    const bool untouched = w.keys == std::vector<int>{9};
    // The limit is restored before the third read, which must allocate once and decode.
    setrlimit(RLIMIT_AS, &old);
    const int r3 = rdb.readWave(oneQuery(1), w);
    const long allocs = qndb::testhooks::waveBufAllocations() - before;
    // Printed for the parent, which matches this text against the expected summary.
    std::fprintf(stderr, "results %d %d %d, untouched %d, allocations %ld\n", r1, r2, r3, int(untouched), allocs);
    const bool ok = r1 == -11 && r2 == -11 && untouched && r3 == 1 && allocs == 1 &&
                    w.datas == std::vector<float>{1, 2, 3} && w.keys == std::vector<int>{5};
    // _Exit ends the child at once without destructors or atexit handlers, so only the exit code
    // carries the result.
    std::_Exit(ok ? 0 : 1);
}

}  // namespace
#endif

TEST(SecondWaveBuffer, FailedAllocationGivesMinus11AndIsTriedAgain)
{
#ifdef QNDB_TEST_SANITIZED
    GTEST_SKIP() << "the sanitizers reserve address space of their own";
#else
    // The threadsafe style starts the child by re-running the test binary for this test alone,
    // instead of forking the current process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Passes only when the child exits with 0 and its stderr contains the expected summary.
    EXPECT_EXIT(readWaveWithoutRoom(), testing::ExitedWithCode(0), "results -11 -11 1, untouched 1, allocations 1");
#endif
}
