// Plain records of current values, queries, history samples, statistics,
// history tables and events, shared by qnLib (byte codecs) and qndbLib
// (class interface, event channel, C interface).
//
// Member order matters: the byte codecs and the C records follow it.
// FloatRealData and FloatData hold `quality` before `flag`; every other
// record holds `flag` first. Every numeric member starts at 0 unless its
// record says otherwise (the point definitions below); texts and lists start
// empty.
//
// Times: `tm` is seconds since 1970-01-01 00:00:00 UTC and `ms` the
// milliseconds within that second (0 to 999). Every other pair named
// ...Tm / ...Ms (beginTm/beginMs, maxTm/maxMs, ...) is the same, except that
// the library's own float statistics leave the number of samples in
// FloatStatData::maxMs. Intervals are milliseconds.
#ifndef QNDB_RDBDATA_H
#define QNDB_RDBDATA_H

#include <cstdint>
#include <string>
#include <vector>

namespace qndb {

// ---- current values -------------------------------------------------------

struct FloatRealData {
    int32_t id = 0;
    int32_t tm = 0;
    int32_t ms = 0;
    float val = 0.0f;
    uint8_t quality = 0;
    uint8_t flag = 0;
};

// Element type of IEvtCast::procDoubleRealDatas; members as in the contract.
struct DoubleRealData {
    int32_t id = 0;
    int32_t tm = 0;
    int32_t ms = 0;
    double val = 0.0;
    uint8_t flag = 0;
    uint8_t quality = 0;
};

struct BoolRealData {
    int32_t id = 0;
    int32_t tm = 0;
    int32_t ms = 0;
    uint8_t val = 0;
    uint8_t quality = 0;
};

struct IntRealData {
    int32_t id = 0;
    int32_t tm = 0;
    int32_t ms = 0;
    int32_t val = 0;
    uint8_t flag = 0;
    uint8_t quality = 0;
};

// Element type of IEvtCast::procLongRealDatas; members as in the contract
// (a 64-bit value and a single status byte).
struct LongRealData {
    int32_t id = 0;
    int32_t tm = 0;
    int32_t ms = 0;
    int64_t val = 0;
    uint8_t quality = 0;
};

struct BlobRealData {
    int32_t id = 0;
    int32_t tm = 0;
    int32_t ms = 0;
    std::vector<uint8_t> datas;
    uint8_t flag = 0;
    uint8_t quality = 0;
};

// A current or stored blob value without its bytes.
struct BlobDataInfo {
    int32_t id = 0;
    int32_t tm = 0;
    int32_t ms = 0;
    int32_t param1 = 0;
    uint8_t flag = 0;
    uint8_t quality = 0;
};

// A value of any numeric point: `type` 0 Float, 1 Double, 2 Bool, 3 Int;
// `val` the value as a double, `intVal` the same value as an int.
struct PointRealData {
    uint8_t type = 0;
    int32_t id = 0;
    int32_t tm = 0;
    int32_t ms = 0;
    double val = 0.0;
    int32_t intVal = 0;
    uint8_t flag = 0;
    uint8_t quality = 0;
};

// A control command pushed by the server on the event connection.
struct PointCtrlData {
    int32_t param1 = 0;
    int32_t param2 = 0;
    int32_t param3 = 0;
    std::vector<PointRealData> datas;
};

// ---- queries (sent to the server only) --------------------------------------

// History of point `id` (and `tag`) from beginTm/beginMs to endTm/endMs.
// `interval` is the resampling step in ms; 0 gives the stored samples as
// they are. `type` (0 Float, 2 Bool, 3 Int) chooses the kind that
// CRdb::readPointHisData reads; neither `type` nor `param1` is sent.
//
// `mode` says what the history reads make around the stored samples when
// `interval` is not 0 (the grid: begin, begin + interval, ... up to end):
//  - Float, bit flags: 2 make points before the first sample; 4 make points
//    after the last sample (without it the grid stops at the last sample);
//    1 such points carry the first or last sample's value instead of 0.
//    Those points have quality 201.
//  - Int and Bool, one whole value for the points before the first sample:
//    0 value 0, 2 the first sample's value (quality 2 both), any other value
//    none. The grid stops at the last sample. (readIntHisDatas returns its
//    tables as stored, without a grid.)
// A Bool read with `interval` 0: `mode` 512 drops invalid samples (quality
// 201) and every sample that repeats the value kept before it; any other
// `mode` appends, when the window ends in the future, a copy of the last
// sample stamped with the current second.
// The server receives `mode` and `interval` as well (the sample reads send
// `interval` 0).
struct HisQuery {
    uint8_t type = 0;
    int32_t id = 0;
    std::string tag;
    int32_t beginTm = 0;
    int32_t beginMs = 0;
    int32_t endTm = 0;
    int32_t endMs = 0;
    int32_t mode = 0;
    int32_t interval = 0;
    int32_t param1 = 0;
};

// One point's blob in the window beginTm/beginMs to endTm/endMs; `type` is
// not sent.
struct OneSecQuery {
    uint8_t type = 0;
    int32_t id = 0;
    std::string tag;
    int32_t beginTm = 0;
    int32_t beginMs = 0;
    int32_t endTm = 0;
    int32_t endMs = 0;
};

// Per-second values of the points `ids` (or `tags`); `type` (0 Float,
// 2 Bool, 3 Int) chooses the kind that CRdb::readPointSecData reads and is
// not sent; the four ints are the server's.
struct SecQuery {
    uint8_t type = 0;
    std::vector<int32_t> ids;
    std::vector<std::string> tags;
    int32_t param1 = 0;
    int32_t param2 = 0;
    int32_t param3 = 0;
    int32_t param4 = 0;
};

// ---- history ---------------------------------------------------------------

struct FloatData {
    int32_t tm = 0;
    int32_t ms = 0;
    float val = 0.0f;
    uint8_t quality = 0;
    uint8_t flag = 0;
};

struct BoolData {
    int32_t tm = 0;
    int32_t ms = 0;
    uint8_t val = 0;
    uint8_t quality = 0;
};

struct IntData {
    int32_t tm = 0;
    int32_t ms = 0;
    int32_t val = 0;
    uint8_t flag = 0;
    uint8_t quality = 0;
};

// One history sample of a point of any numeric kind.
struct PointData {
    int32_t tm = 0;
    int32_t ms = 0;
    double val = 0.0;
    int32_t intVal = 0;
    uint8_t flag = 0;
    uint8_t quality = 0;
};

struct FloatStatData {
    float maxVal = 0.0f;
    int32_t maxTm = 0;
    int32_t maxMs = 0;
    float minVal = 0.0f;
    int32_t minTm = 0;
    int32_t minMs = 0;
    float avgVal = 0.0f;
    float sumVal = 0.0f;
};

struct IntStatData {
    int32_t maxVal = 0;
    int32_t maxTm = 0;
    int32_t maxMs = 0;
    int32_t minVal = 0;
    int32_t minTm = 0;
    int32_t minMs = 0;
    int32_t avgVal = 0;
    int32_t sumVal = 0;
};

struct FloatTableData {
    int32_t id = 0;
    std::string tag;
    std::vector<FloatData> datas;
    FloatStatData stat;
};

struct IntTableData {
    int32_t id = 0;
    std::string tag;
    std::vector<IntData> datas;
    IntStatData stat;
};

struct BoolTableData {
    int32_t id = 0;
    std::string tag;
    std::vector<BoolData> datas;
};

// One stored blob with its time, as read by CByte2Rdb::blob2List (the
// support library's own record; the client library does not use it).
struct BlobData {
    int32_t tm = 0;
    int32_t ms = 0;
    std::vector<uint8_t> datas;
    uint8_t flag = 0;
    uint8_t quality = 0;
};

// ---- events ----------------------------------------------------------------

struct EventInfo {
    int32_t param1 = 0;
    int32_t param2 = 0;
    int32_t param3 = 0;
    int32_t param4 = 0;
    uint8_t flag1 = 0;
    std::string text1;
    uint8_t flag2 = 0;
    int32_t param5 = 0;
    double dparam1 = 0.0;
    int32_t param6 = 0;
    int32_t param7 = 0;
    int32_t param8 = 0;
    std::string text2;
    uint8_t flag3 = 0;
    int32_t param9 = 0;
    int32_t param10 = 0;
    int32_t param11 = 0;
    int32_t param12 = 0;
    int32_t param13 = 0;
};

struct EventState {
    int32_t param1 = 0;
    uint8_t flag1 = 0;
    int32_t param2 = 0;
    int32_t param3 = 0;
    int32_t param4 = 0;
};

// ---- point identities and definitions ----------------------------------------
// Shared with the support library's byte codecs, whose byte forms follow the
// member order below except PointInfo's (its form puts `param1` before
// `text1`). A point kind starts with `flag1` 1 and every
// other number 0; the library's FloatPoint asks for a `deviation` of 0.05
// (the contract's own default is 0.02).

// `type` (0 Float, 1 Double, 2 Bool, 3 Int) exists only here: getPointInfos
// stamps it with the asked type; no converter carries it.
struct PointInfo {
    uint8_t type = 0;
    int32_t id = 0;
    std::string tag;
    std::string text1;
    int32_t param1 = 0;
    int32_t param2 = 0;
};

struct FloatPoint {
    int32_t id = 0;
    std::string tag;
    int32_t param1 = 0;
    std::string text1;
    std::string text2;
    std::string text3;
    int32_t param2 = 0;
    int32_t param3 = 0;
    int32_t param4 = 0;
    std::string text4;
    uint8_t flag1 = 1;
    float deviation = 0.05f;
    uint8_t flag2 = 0;
    int32_t param5 = 0;
    int32_t param6 = 0;
    float val0 = 0.0f;
    int32_t param7 = 0;
    float val1 = 0.0f;
    float val2 = 0.0f;
    float val3 = 0.0f;
    float val4 = 0.0f;
    float val5 = 0.0f;
    float val6 = 0.0f;
    float val7 = 0.0f;
    float val8 = 0.0f;
};

struct BoolPoint {
    int32_t id = 0;
    std::string tag;
    int32_t param1 = 0;
    std::string text1;
    std::string text2;
    int32_t param2 = 0;
    int32_t param3 = 0;
    int32_t param4 = 0;
    std::string text4;
    uint8_t flag1 = 1;
    uint8_t flag2 = 0;
    int32_t param5 = 0;
    int32_t param6 = 0;
    uint8_t val0 = 0;
};

struct IntPoint {
    int32_t id = 0;
    std::string tag;
    int32_t param1 = 0;
    std::string text1;
    std::string text2;
    std::string text3;
    int32_t param2 = 0;
    int32_t param3 = 0;
    uint8_t flag3 = 0;
    int32_t param4 = 0;
    std::string text4;
    uint8_t flag1 = 1;
    uint8_t flag2 = 0;
    int32_t param5 = 0;
    int32_t param6 = 0;
    int32_t val0 = 0;
    int32_t param7 = 0;
    int32_t val1 = 0;
    int32_t val2 = 0;
    int32_t val3 = 0;
    int32_t val4 = 0;
    int32_t val5 = 0;
    int32_t val6 = 0;
    int32_t val7 = 0;
    int32_t val8 = 0;
};

struct BlobPoint {
    int32_t id = 0;
    std::string tag;
    int32_t param1 = 0;
    std::string text1;
    std::string text2;
    std::string text3;
    int32_t param2 = 0;
    int32_t param3 = 0;
    int32_t param4 = 0;
    std::string text4;
    uint8_t flag1 = 1;
    uint8_t flag2 = 0;
    int32_t param5 = 0;
    int32_t param6 = 0;
};

// One variable of a calculated point; (pointType, pointId) names a point.
struct CalcVar {
    uint8_t pointType = 0;
    int32_t pointId = 0;
    std::string text1;
    std::string text2;
    int32_t param1 = 0;
    uint8_t flag1 = 0;
};

struct CalcPoint {
    int32_t id = 0;
    std::string tag;
    int32_t param1 = 0;
    std::string text1;
    std::string text2;
    std::string text3;
    int32_t period = 1000;
    uint8_t flag4 = 0;
    int32_t param8 = 0;
    std::vector<CalcVar> vars;
};

// `param1` and `param2` are bytes here (ints in the contract): they keep the
// low byte of what the server sends and travel back widened with zeros.
struct PointValueTerm {
    std::string text1;
    uint8_t param1 = 0;
    uint8_t param2 = 0;
    uint8_t flag1 = 0;
    std::string text2;
};

struct PointType {
    int32_t id = 0;
    std::string text1;
    std::vector<PointValueTerm> terms;
};

// ---- triggers ------------------------------------------------------------------

struct TriggerDest {
    uint8_t pointType = 0;
    int32_t pointId = 0;
    uint8_t flag1 = 0;
    int32_t param1 = 0;
    double val = 0.0;
    int32_t param2 = 0;
    std::string text1;
};

struct Trigger {
    int32_t id = 0;
    std::string text1;
    std::string text2;
    uint8_t flag1 = 0;
    int32_t param1 = 0;
    int32_t param2 = 0;
    std::string text3;
    uint8_t flag2 = 0;
    int32_t param3 = 0;
    int32_t param4 = 0;
    std::vector<TriggerDest> dests;
};

// ---- programs --------------------------------------------------------------------
// ProgIf, ProgCalc and ProgVar order their members differently from the
// contract (the converters match them by name). The contract's `text3` of a
// ProgCalc and `text1` of a ProgVar have no place here: they travel empty.

struct ProgVar {
    uint8_t pointType = 0;
    int32_t pointId = 0;
    std::string text2;
    std::string text3;
    int32_t param1 = 0;
    uint8_t flag2 = 0;
    uint8_t flag1 = 0;
};

struct ProgCalc {
    std::string text1;
    std::string text2;
    uint8_t flag1 = 0;
    uint8_t flag2 = 0;
    int32_t param1 = 0;
    std::vector<ProgVar> vars;
};

struct ProgCtrl {
    uint8_t pointType = 0;
    int32_t pointId = 0;
    std::string text1;
    uint8_t flag1 = 0;
    uint8_t flag2 = 0;
    uint8_t flag3 = 0;
    uint8_t flag4 = 0;
    int32_t param1 = 0;
    int32_t param2 = 0;
    double val = 0.0;
    int32_t param3 = 0;
    int32_t param4 = 30;
    std::string text2;
};

// `period` starts at 0 here (the contract's new ProgIf has 1000).
struct ProgIf {
    int32_t id = 0;
    int32_t param1 = 0;
    std::string text1;
    std::string text2;
    int32_t param2 = 0;
    std::string text3;
    ProgCalc calc;
    uint8_t flag1 = 0;
    uint8_t flag2 = 0;
    int32_t period = 0;
    int32_t param4 = 0;
    std::vector<int32_t> ids1;
    std::vector<ProgCalc> calcs1;
    std::vector<ProgCtrl> ctrls1;
    int32_t param3 = 0;
    int32_t param6 = 0;
    std::vector<int32_t> ids2;
    std::vector<ProgCalc> calcs2;
    std::vector<ProgCtrl> ctrls2;
    int32_t param5 = 0;
};

// ---- users and models ------------------------------------------------------------

// `name` and `password` hold plain text here; they travel scrambled. `param2`
// is not carried by the converters in either direction.
struct User {
    int32_t id = 0;
    int32_t param1 = 0;
    std::string name;
    std::string password;
    int32_t param2 = 0;
    int32_t param3 = 0;
    std::string text1;
};

struct PropertyModel {
    int32_t id = 0;
    int32_t param1 = 0;
    uint8_t type = 0;
    std::string text1;
    std::string text2;
};

// A property value by kind `type`: 0 int (`intVal`), 5 float (`floatVal`),
// 6 double (`doubleVal`), 10 text (`strVal`), 11 a time in seconds since
// 1970 (`intVal`), 101 an int (`intVal`) that only travels towards the
// server (it comes back as an empty `strVal`). Other kinds carry nothing.
struct Variant {
    uint8_t type = 0;
    int32_t intVal = 0;
    float floatVal = 0.0f;
    double doubleVal = 0.0;
    std::string strVal;
};

// The contract carries the kind and the value as text; here both live in
// `val`.
struct PropertyData {
    int32_t id = 0;
    int32_t param1 = 0;
    std::string format;
    std::string valText;
    Variant val;
};

// `ids` travels as one comma-separated decimal text.
struct ObjectModel {
    int32_t id = 0;
    int32_t param1 = 0;
    int32_t param2 = 0;
    std::string text1;
    std::string text2;
    std::vector<int32_t> ids;
};

// `param4` and `param5` exist only here: no converter and no codec carries
// them; they keep what the application puts there.
struct ObjectData {
    int32_t id = 0;
    int32_t param1 = 0;
    int32_t param2 = 0;
    int32_t param3 = 0;
    std::string text1;
    std::string text2;
    std::string text3;
    std::vector<PropertyData> props;
    int32_t param4 = 0;
    int32_t param5 = 0;
};

// ---- waveforms ---------------------------------------------------------------

// Head of a waveform blob: its in-memory image is the blob's first 96 bytes.
// Packed to an alignment of 4 so that it can follow a 32-bit member directly;
// its 64-bit members may then sit on a 4-byte boundary, so copy them to
// locals instead of binding references or pointers to them.
#pragma pack(push, 4)
struct BlobWaveHead {
    uint8_t flag1 = 0;
    // Sample format flags: 1 16-bit AD samples (raw * maxVal + minVal),
    // 2 16-bit codes scaled between minVal and maxVal, 4 zlib-compressed
    // sample block; neither 1 nor 2: 32-bit float samples.
    uint8_t dataFormat = 0;
    uint8_t flag2 = 0;
    uint8_t flag3 = 0;
    int32_t param1 = 0;
    int32_t param2 = 0;
    int32_t param3 = 0;
    int64_t lparam1 = 0;
    int64_t lparam2 = 0;
    double maxVal = 0.0;   // largest sample; the scale in the AD form
    double minVal = 0.0;   // smallest sample; the offset in the AD form
    uint32_t dataCnt = 0;  // samples written by the encoder
    uint32_t keyCnt = 0;   // int keys after the head
    char text1[40] = {};
};
#pragma pack(pop)

static_assert(sizeof(BlobWaveHead) == 96, "a waveform head is 96 bytes");
static_assert(alignof(BlobWaveHead) <= 4, "a waveform head follows a 32-bit member directly");

// A decoded waveform.
struct BlobWaveData {
    int32_t param1 = 0;
    BlobWaveHead head;
    std::vector<float> datas;
    std::vector<int> keys;
};

} // namespace qndb

#endif // QNDB_RDBDATA_H
