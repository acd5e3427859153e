// Drives the record decoders of CByte2Rdb on arbitrary bytes. The first byte
// picks the decoder; a successful decode is re-encoded, which must give back
// the bytes consumed, and decoding that encoding must give the same again.
#include <cstring>
#include <vector>

#include "byte2Rdb.h"
#include "fuzz_oracle.h"
#include "fuzz_targets.h"

using qndb::CByte2Rdb;

namespace {

// One record: `consumed` is the size of the form when the decoder's success
// result is not a byte count (byte2HisQuery answers 1).
template <class T>
void one(const char* p, int len, int (*dec)(const char*, int, T&),
         void (*enc)(const T&, QByteArray&), int consumed = 0)
{
    fuzzoracle::recordRoundTrip(p, len, dec, enc, consumed);
}

template <class T>
void many(const char* p, int len, int (*dec)(const char*, int, std::vector<T>&),
          void (*enc)(const std::vector<T>&, QByteArray&))
{
    std::vector<T> a;
    const int r = dec(p, len, a);
    if (r != 1 || a.empty()) // some lists refuse their own empty form
        return;
    fuzzoracle::listRoundTrip(p, len, a, dec, enc);
}

} // namespace

void fuzzRdb(const uint8_t* data, size_t size)
{
    if (size < 1)
        return;
    const char* p = reinterpret_cast<const char*>(data) + 1;
    const int len = fuzzLen(size - 1);
    using R = CByte2Rdb;
    switch (data[0] % 24) {
    case 0: one(p, len, &R::byte2FloatRealData, &R::floatRealData2Byte); break;
    case 1: one(p, len, &R::byte2IntRealData, &R::intRealData2Byte); break;
    case 2: one(p, len, &R::byte2BoolRealData, &R::boolRealData2Byte); break;
    case 3: one(p, len, &R::byte2PointRealData, &R::pointRealData2Byte); break;
    case 4: one(p, len, &R::byte2BlobDataInfo, &R::blobDataInfo2Byte); break;
    case 5: one(p, len, &R::byte2BlobRealData, &R::blobRealData2Byte); break;
    case 6: one(p, len, &R::byte2FloatData, &R::floatData2Byte); break;
    case 7: one(p, len, &R::byte2IntData, &R::intData2Byte); break;
    case 8: one(p, len, &R::byte2BoolData, &R::boolData2Byte); break;
    case 9: one(p, len, &R::byte2HisQuery, &R::hisQuery2Byte, int(R::HisQuerySize)); break;
    case 10: one(p, len, &R::byte2OneSecQuery, &R::oneSecQuery2Byte); break;
    case 11: one(p, len, &R::byte2EventInfo, &R::eventInfo2Byte); break;
    case 12: one(p, len, &R::byte2EventState, &R::eventState2Byte); break;
    case 13: many(p, len, &R::byte2FloatRealDatas, &R::floatRealDatas2Byte); break;
    case 14: many(p, len, &R::byte2IntRealDatas, &R::intRealDatas2Byte); break;
    case 15: many(p, len, &R::byte2BoolRealDatas, &R::boolRealDatas2Byte); break;
    case 16: many(p, len, &R::byte2PointRealDatas, &R::pointRealDatas2Byte); break;
    case 17: many(p, len, &R::byte2BlobDataInfos, &R::blobDataInfos2Byte); break;
    case 18: many(p, len, &R::byte2BlobRealDatas, &R::blobRealDatas2Byte); break;
    case 19: many(p, len, &R::byte2FloatDatas, &R::floatDatas2Byte); break;
    case 20: many(p, len, &R::byte2IntDatas, &R::intDatas2Byte); break;
    case 21: many(p, len, &R::byte2BoolDatas, &R::boolDatas2Byte); break;
    case 22: many(p, len, &R::byte2EventInfos, &R::eventInfos2Byte); break;
    case 23: many(p, len, &R::byte2EventStates, &R::eventStates2Byte); break;
    }
}
