// Record codecs against memcpy of the same number of bytes (the counters
// are those of codecBench.h).
#include <benchmark/benchmark.h>

#include <vector>

#include "byte2Rdb.h"
#include "codecBench.h"

using qndb::BlobRealData;
using qndb::CByte2Rdb;
using qndb::FloatRealData;
using qndbbench::decodeList;
using qndbbench::encodeList;

namespace {

// A million float records and ten thousand blob records of 1,024 bytes each, so the blob list
// carries 10,240,000 bytes of payload before any codec overhead.
const int kFloatCount = 1000000;
const int kBlobCount = 10000;
const int kBlobBytes = 1024;

const std::vector<FloatRealData>& floatRecords()
{
    // Built once, on the first call, and shared by the encode and decode benchmarks. The call runs
    // as an argument to encodeList or decodeList, so it is done before their timing loop starts.
    static const std::vector<FloatRealData> v = [] {
        std::vector<FloatRealData> r(kFloatCount);
        for (int i = 0; i < kFloatCount; ++i) {
            r[i].id = i;
            r[i].tm = 1700000000 + i;
            r[i].ms = i % 1000;
            r[i].val = 0.5f * float(i);
            // quality and flag keep the low byte of i and of i >> 8; for i = 1000, quality is 232
            // and flag is 3.
            r[i].quality = uint8_t(i);
            r[i].flag = uint8_t(i >> 8);
        }
        return r;
    }();
    return v;
}

const std::vector<BlobRealData>& blobRecords()
{
    static const std::vector<BlobRealData> v = [] {
        std::vector<BlobRealData> r(kBlobCount);
        for (int i = 0; i < kBlobCount; ++i) {
            r[i].id = i;
            r[i].tm = 1700000000 + i;
            // Every byte of a record's payload is the low byte of its index, so record 300 holds
            // 1,024 bytes of 44.
            r[i].datas.assign(kBlobBytes, uint8_t(i));
        }
        return r;
    }();
    return v;
}

void BM_FloatRealDatas_Encode(benchmark::State& state)
{
    encodeList(state, floatRecords(), &CByte2Rdb::floatRealDatas2Byte, kFloatCount, false);
}

void BM_FloatRealDatas_Decode(benchmark::State& state)
{
    // The encoder is passed as well because decodeList builds the form from these records first;
    // any decode that does not return 1 ends the run with an error.
    decodeList(state, floatRecords(), &CByte2Rdb::floatRealDatas2Byte, &CByte2Rdb::byte2FloatRealDatas, kFloatCount,
               false);
}

void BM_BlobRealDatas1K_Encode(benchmark::State& state)
{
    encodeList(state, blobRecords(), &CByte2Rdb::blobRealDatas2Byte, kBlobCount, false);
}

void BM_BlobRealDatas1K_Decode(benchmark::State& state)
{
    decodeList(state, blobRecords(), &CByte2Rdb::blobRealDatas2Byte, &CByte2Rdb::byte2BlobRealDatas, kBlobCount,
               false);
}

} // namespace

BENCHMARK(BM_FloatRealDatas_Encode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloatRealDatas_Decode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlobRealDatas1K_Encode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlobRealDatas1K_Decode)->Unit(benchmark::kMillisecond);
