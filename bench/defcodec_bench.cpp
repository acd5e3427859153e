// Codecs of point definitions and objects against memcpy of the same bytes
// (the counters are those of codecBench.h, per point or object, and
// form_bytes, the size of the form).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "byte2Rdb.h"
#include "codecBench.h"

using qndb::CByte2Rdb;
using qndb::FloatPoint;
using qndb::ObjectData;
using qndb::PropertyData;
using qndbbench::decodeList;
using qndbbench::encodeList;

namespace {

// Each object carries kPropsPerObject properties, so the object benchmarks handle 200,000
// properties per iteration.
const int kPointCount = 100000;
const int kObjectCount = 10000;
const int kPropsPerObject = 20;

const std::vector<FloatPoint>& points()
{
    static const std::vector<FloatPoint> v = [] {
        std::vector<FloatPoint> r(kPointCount);
        for (int i = 0; i < kPointCount; ++i) {
            FloatPoint& p = r[i];
            p.id = i;
            // Tags run from AI100000 to AI199999, so every tag has the same eight characters;
            // text1 repeats with period 50.
            p.tag = "AI" + std::to_string(100000 + i);
            p.param1 = i % 7;
            p.text1 = "Boiler feed pump " + std::to_string(i % 50) + " outlet pressure";
            p.text2 = "MPa";
            p.param2 = 1;
            p.val0 = 0.5f * float(i);
            p.val1 = 10.0f;
            p.val2 = -10.0f;
        }
        return r;
    }();
    return v;
}

// Twenty properties of the usual kinds: int, float, double, text, time.
const std::vector<ObjectData>& objects()
{
    static const std::vector<ObjectData> v = [] {
        std::vector<ObjectData> r(kObjectCount);
        for (int i = 0; i < kObjectCount; ++i) {
            ObjectData& o = r[i];
            o.id = i;
            o.param1 = 1;
            o.text1 = "Unit " + std::to_string(i % 4) + " pump " + std::to_string(i);
            o.text2 = "pumps";
            o.props.resize(kPropsPerObject);
            for (int k = 0; k < kPropsPerObject; ++k) {
                PropertyData& p = o.props[k];
                p.id = k + 1;
                p.param1 = k;
                p.valText = "value " + std::to_string(k);
                // The type cycles through the five kinds by k, and every value field below is
                // filled whatever the type.
                static const uint8_t kinds[] = {0, 5, 6, 10, 11};
                p.val.type = kinds[k % 5];
                p.val.intVal = 1700000000 + i;
                p.val.floatVal = 0.25f * float(k);
                p.val.doubleVal = 1234.5 + i;
                // Only type 10 gets a string value, at k = 3, 8, 13 and 18: four properties per
                // object.
                if (p.val.type == 10)
                    p.val.strVal = "manufacturer " + std::to_string(k);
            }
        }
        return r;
    }();
    return v;
}

void BM_FloatPoints_Encode(benchmark::State& state)
{
    // The true argument adds form_bytes, the size of the whole encoded list.
    encodeList(state, points(), &CByte2Rdb::floatPoints2Byte, kPointCount, true);
}

void BM_FloatPoints_Decode(benchmark::State& state)
{
    decodeList(state, points(), &CByte2Rdb::floatPoints2Byte, &CByte2Rdb::byte2FloatPoints, kPointCount, true);
}

// Objects one after the other in one array, in the byte or the blob form.
template <bool Blob>
void BM_Objects_Encode(benchmark::State& state)
{
    const auto& v = objects();
    QByteArray out;
    // One encoding before the loop gives the form that the memcpy twin copies, the same size as
    // each timed encoding.
    for (const ObjectData& o : v)
        Blob ? CByte2Rdb::object2Blob(o, out) : CByte2Rdb::object2Byte(o, out);
    qndbbench::timeAgainstMemcpy(
        state, out, kObjectCount, true, [&] { out.resize(0); },
        [&] {
            for (const ObjectData& o : v)
                Blob ? CByte2Rdb::object2Blob(o, out) : CByte2Rdb::object2Byte(o, out);
            benchmark::DoNotOptimize(out.constData());
        });
}

template <bool Blob>
void BM_Objects_Decode(benchmark::State& state)
{
    QByteArray form;
    for (const ObjectData& o : objects())
        Blob ? CByte2Rdb::object2Blob(o, form) : CByte2Rdb::object2Byte(o, form);
    std::vector<ObjectData> v(kObjectCount);
    qndbbench::timeAgainstMemcpy(
        state, form, kObjectCount, true,
        [&] {
            // Each object is replaced by a fresh one, so every timed decode starts from empty
            // objects rather than from the last iteration's results.
            for (ObjectData& o : v)
                o = ObjectData();
        },
        [&] {
            const char* p = form.constData();
            int left = form.size();
            for (ObjectData& o : v) {
                // The decoder returns the number of bytes it used. A result below 1 ends the pass
                // with an error and leaves the remaining objects empty.
                const int r = Blob ? CByte2Rdb::blob2Object(p, left, o) : CByte2Rdb::byte2Object(p, left, o);
                if (r < 1) {
                    state.SkipWithError("decode failed");
                    break;
                }
                // Moves past the decoded object. If one used 600 bytes, p advances 600 and left
                // shrinks by 600, so the next decode starts at the next object.
                p += r;
                left -= r;
            }
            benchmark::DoNotOptimize(v.data());
        });
}

} // namespace

BENCHMARK(BM_FloatPoints_Encode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloatPoints_Decode)->Unit(benchmark::kMillisecond);
// Name gives each instantiation a plain name; the true instantiations report as the blob forms.
BENCHMARK_TEMPLATE(BM_Objects_Encode, false)->Name("BM_Objects_Encode")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Objects_Decode, false)->Name("BM_Objects_Decode")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Objects_Encode, true)->Name("BM_ObjectsBlob_Encode")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Objects_Decode, true)->Name("BM_ObjectsBlob_Decode")->Unit(benchmark::kMillisecond);
