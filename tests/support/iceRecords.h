#ifndef QNDB_TESTS_ICERECORDS_H
#define QNDB_TESTS_ICERECORDS_H

// Contract records the tests script as server answers, and the Ice encoding
// of contract structures for comparing them.

#include <Ice/Ice.h>

#include <vector>

#include "byte2Rdb.h"
#include "iqndb.h"

namespace qndbtest {

// Current values of point `id`: time stamp 1765000000 + id, ms 250 (Float),
// 251 (Bool), 252 (Int).
inline iqndb::FloatRealData iceFloat(int id, float val, int q = 0, int flag = 0)
{
    iqndb::FloatRealData r = iqndb::FloatRealData();
    r.id = id;
    r.tm = 1765000000 + id;
    r.ms = 250;
    r.val = val;
    r.quality = static_cast<Ice::Byte>(q);
    r.flag = static_cast<Ice::Byte>(flag);
    return r;
}

inline iqndb::BoolRealData iceBool(int id, int val, int q = 0)
{
    iqndb::BoolRealData r = iqndb::BoolRealData();
    r.id = id;
    r.tm = 1765000000 + id;
    r.ms = 251;
    r.val = static_cast<Ice::Byte>(val);
    r.quality = static_cast<Ice::Byte>(q);
    return r;
}

inline iqndb::IntRealData iceInt(int id, int val, int q = 0, int flag = 0)
{
    iqndb::IntRealData r = iqndb::IntRealData();
    r.id = id;
    r.tm = 1765000000 + id;
    r.ms = 252;
    r.val = val;
    r.quality = static_cast<Ice::Byte>(q);
    r.flag = static_cast<Ice::Byte>(flag);
    return r;
}

// The Ice encoding of a contract structure (Ice declares no == for those
// with floating-point members).
template <class C>
std::vector<Ice::Byte> encoded(const C& v)
{
    Ice::OutputStream os;
    os.write(v);
    std::vector<Ice::Byte> bytes;
    os.finished(bytes);
    return bytes;
}

// History samples at `tm` and `ms`.
inline iqndb::FloatData iceFloatSample(int tm, int ms, float val, int q = 0, int flag = 0)
{
    iqndb::FloatData d = iqndb::FloatData();
    d.tm = tm;
    d.ms = ms;
    d.val = val;
    d.quality = static_cast<Ice::Byte>(q);
    d.flag = static_cast<Ice::Byte>(flag);
    return d;
}

inline iqndb::IntData iceIntSample(int tm, int ms, int val, int q = 0, int flag = 0)
{
    iqndb::IntData d = iqndb::IntData();
    d.tm = tm;
    d.ms = ms;
    d.val = val;
    d.quality = static_cast<Ice::Byte>(q);
    d.flag = static_cast<Ice::Byte>(flag);
    return d;
}

inline iqndb::BoolData iceBoolSample(int tm, int ms, int val, int q = 0)
{
    iqndb::BoolData d = iqndb::BoolData();
    d.tm = tm;
    d.ms = ms;
    d.val = static_cast<Ice::Byte>(val);
    d.quality = static_cast<Ice::Byte>(q);
    return d;
}

// A blob of point 1 holding a zlib waveform of `samples` equal float
// samples: a few kB that inflate to 4 bytes per sample.
inline iqndb::BlobRealData iceZipWave(size_t samples)
{
    const std::vector<float> values(samples, 2.5f);
    std::vector<unsigned char> work(samples * 4), zwork(qndb::CByte2Rdb::WaveZipLimit), bytes;
    qndb::BlobWaveHead head;
    head.dataFormat = 4;
    qndb::CByte2Rdb::wave2Byte(head, values, {}, work.data(), zwork.data(), bytes);
    iqndb::BlobRealData b = iqndb::BlobRealData();
    b.id = 1;
    b.datas.assign(bytes.begin(), bytes.end());
    return b;
}

}  // namespace qndbtest

#endif
