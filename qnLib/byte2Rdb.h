// Little-endian byte forms of the database records and back.
//
// Every codec is a stateless static member. Encoders append to a QByteArray;
// decoders take a pointer, the number of bytes available from there and the
// destination, never read beyond that number, and report through an int:
// one-record decoders give the number of bytes consumed (or a code <= 0),
// list decoders give 1 or a negative code.
#ifndef QNDB_BYTE2RDB_H
#define QNDB_BYTE2RDB_H

#include <QByteArray>
#include <vector>

#include "byte2Val.h"
#include "rdbData.h"

namespace qndb {

class CByte2Rdb : public CByte2Val
{
public:
    CByte2Rdb() {}
    ~CByte2Rdb() {}

    // Sizes of the fixed byte forms.
    enum {
        FloatRealDataSize = 18,
        IntRealDataSize = 18,
        BoolRealDataSize = 14,
        PointRealDataSize = 27,
        BlobDataInfoSize = 18,
        BlobRealDataHeadSize = 18,
        FloatDataSize = 14,
        IntDataSize = 14,
        BoolDataSize = 10,
        HisQuerySize = 28,
        OneSecQueryHeadSize = 20,
        EventInfoFixedSize = 55,
        EventInfoMinSize = 59,
        EventStateSize = 17
    };

    // ---- current values, one record ---------------------------------------
    static void floatRealData2Byte(const FloatRealData& v, QByteArray& out);
    static void intRealData2Byte(const IntRealData& v, QByteArray& out);
    static void boolRealData2Byte(const BoolRealData& v, QByteArray& out);
    static void pointRealData2Byte(const PointRealData& v, QByteArray& out);
    static void blobDataInfo2Byte(const BlobDataInfo& v, QByteArray& out);
    static void blobRealData2Byte(const BlobRealData& v, QByteArray& out);

    // Result: bytes consumed, -5 when the bytes are short.
    static int byte2FloatRealData(const char* p, int len, FloatRealData& v);
    static int byte2IntRealData(const char* p, int len, IntRealData& v);
    static int byte2BoolRealData(const char* p, int len, BoolRealData& v);
    static int byte2PointRealData(const char* p, int len, PointRealData& v);
    static int byte2BlobDataInfo(const char* p, int len, BlobDataInfo& v);
    // Replaces `datas`; may have set the header fields when it returns -5.
    static int byte2BlobRealData(const char* p, int len, BlobRealData& v);

    // ---- history samples, one record ---------------------------------------
    static void floatData2Byte(const FloatData& v, QByteArray& out);
    static void intData2Byte(const IntData& v, QByteArray& out);
    static void boolData2Byte(const BoolData& v, QByteArray& out);

    static int byte2FloatData(const char* p, int len, FloatData& v);
    static int byte2IntData(const char* p, int len, IntData& v);
    static int byte2BoolData(const char* p, int len, BoolData& v);

    // ---- queries -----------------------------------------------------------
    // 28 bytes: id, beginTm, beginMs, endTm, endMs, mode, interval.
    static void hisQuery2Byte(const HisQuery& v, QByteArray& out);
    static void oneSecQuery2Byte(const OneSecQuery& v, QByteArray& out);
    // 1 on success, -2 when fewer than 28 bytes.
    static int byte2HisQuery(const char* p, int len, HisQuery& v);
    // 22 + tag length on success, -2 when fewer than 22 bytes, 0 when the
    // tag does not fit. The tag is appended to what `tag` held.
    static int byte2OneSecQuery(const char* p, int len, OneSecQuery& v);

    // ---- lists of values and samples (32-bit count, records back to back) --
    static void floatRealDatas2Byte(const std::vector<FloatRealData>& v, QByteArray& out);
    static void intRealDatas2Byte(const std::vector<IntRealData>& v, QByteArray& out);
    static void boolRealDatas2Byte(const std::vector<BoolRealData>& v, QByteArray& out);
    static void pointRealDatas2Byte(const std::vector<PointRealData>& v, QByteArray& out);
    static void blobDataInfos2Byte(const std::vector<BlobDataInfo>& v, QByteArray& out);
    static void blobRealDatas2Byte(const std::vector<BlobRealData>& v, QByteArray& out);
    static void floatDatas2Byte(const std::vector<FloatData>& v, QByteArray& out);
    static void intDatas2Byte(const std::vector<IntData>& v, QByteArray& out);
    static void boolDatas2Byte(const std::vector<BoolData>& v, QByteArray& out);

    // Append the decoded records to `v`. 1 on success; -5 when the bytes are
    // short (v unchanged); byte2BlobRealDatas -3 when a record fails (the
    // appended records stay, the caller discards the list).
    static int byte2FloatRealDatas(const char* p, int len, std::vector<FloatRealData>& v);
    static int byte2IntRealDatas(const char* p, int len, std::vector<IntRealData>& v);
    static int byte2BoolRealDatas(const char* p, int len, std::vector<BoolRealData>& v);
    static int byte2PointRealDatas(const char* p, int len, std::vector<PointRealData>& v);
    static int byte2BlobDataInfos(const char* p, int len, std::vector<BlobDataInfo>& v);
    static int byte2BlobRealDatas(const char* p, int len, std::vector<BlobRealData>& v);
    static int byte2FloatDatas(const char* p, int len, std::vector<FloatData>& v);
    static int byte2IntDatas(const char* p, int len, std::vector<IntData>& v);
    static int byte2BoolDatas(const char* p, int len, std::vector<BoolData>& v);

    // ---- events ------------------------------------------------------------
    static void eventInfo2Byte(const EventInfo& v, QByteArray& out);
    static void eventState2Byte(const EventState& v, QByteArray& out);
    // Bytes consumed, 0 when the bytes do not hold a whole record.
    static int byte2EventInfo(const char* p, int len, EventInfo& v);
    static int byte2EventState(const char* p, int len, EventState& v);

    static void eventInfos2Byte(const std::vector<EventInfo>& v, QByteArray& out);
    static void eventStates2Byte(const std::vector<EventState>& v, QByteArray& out);
    // Replace `v` with the decoded list: 1 on success, -2 when fewer than 4
    // bytes (v unchanged), -3 when a record fails or the count cannot fit
    // (v emptied).
    static int byte2EventInfos(const char* p, int len, std::vector<EventInfo>& v);
    static int byte2EventStates(const char* p, int len, std::vector<EventState>& v);

    // ---- point definitions, variants, objects and waveforms follow here ----

    // ---- waveform blobs ----------------------------------------------------
    // A blob is the 96-byte head, keyCnt keys (i32 each), then the sample
    // block: 4-byte floats, or 2-byte values (dataFormat flag 1 AD samples,
    // flag 2 scaled codes), zlib-compressed as a whole when flag 4 is set.
    enum {
        WaveHeadSize = 96,
        // Output limit of compress and uncompress for a sample block.
        WaveZipLimit = 5000000
    };
    // Build a blob from float samples: dataCnt, maxVal/minVal (largest and
    // smallest sample) and keyCnt of head are updated. `work` takes the
    // uncompressed block (4 bytes per sample, 2 with flag 2), `zwork` the
    // compressed one (WaveZipLimit bytes) when flag 4 is set.
    // 1, or -1 when compression fails (head updated, blob untouched).
    static int wave2Byte(BlobWaveHead& head, const std::vector<float>& samples, const std::vector<int>& keys,
                         unsigned char* work, unsigned char* zwork, std::vector<unsigned char>& blob);
    // Build a blob from raw AD samples (their low 16 bits): sets flag 1 of
    // dataFormat, dataCnt and keyCnt; maxVal (scale) and minVal (offset) are
    // the caller's. `work` takes 2 bytes per sample. 1 or -1.
    static int wave2Byte(BlobWaveHead& head, const std::vector<int>& samples, const std::vector<int>& keys,
                         unsigned char* work, unsigned char* zwork, std::vector<unsigned char>& blob);
    // Decode a blob: head receives the first 96 bytes, keys the keys (left as
    // they were when keyCnt is 0), datas the samples (left as they were for an
    // empty 16-bit block). `zwork` (WaveZipLimit bytes) takes the inflated
    // block when flag 4 is set. 1, or 0 when the blob is shorter than its
    // head, its keys do not fit or its block does not inflate within
    // WaveZipLimit bytes; head may then be overwritten already.
    static int byte2Wave(const std::vector<unsigned char>& blob, unsigned char* zwork, BlobWaveHead& head,
                         std::vector<float>& datas, std::vector<int>& keys);

    // ---- point identities and definitions ------------------------------------
    // Fewest bytes of each form (every string empty); each string adds its
    // length.
    enum {
        PointInfoMinSize = 16,
        FloatPointMinSize = 84,
        IntPointMinSize = 81,
        BoolPointMinSize = 39,
        BlobPointMinSize = 40
    };
    static void pointInfo2Byte(const PointInfo& v, QByteArray& out);
    static void floatPoint2Byte(const FloatPoint& v, QByteArray& out);
    static void intPoint2Byte(const IntPoint& v, QByteArray& out);
    static void boolPoint2Byte(const BoolPoint& v, QByteArray& out);
    static void blobPoint2Byte(const BlobPoint& v, QByteArray& out);
    // Bytes consumed, 0 when the bytes do not hold a whole record (members
    // read before the shortage may be set). Strings are appended to what the
    // members held: decode into fresh records.
    static int byte2PointInfo(const char* p, int len, PointInfo& v);
    static int byte2FloatPoint(const char* p, int len, FloatPoint& v);
    static int byte2IntPoint(const char* p, int len, IntPoint& v);
    static int byte2BoolPoint(const char* p, int len, BoolPoint& v);
    static int byte2BlobPoint(const char* p, int len, BlobPoint& v);

    // Reserve room for 1024 bytes per PointInfo, 2048 per point definition
    // (capped at what a QByteArray can hold), then append the count and the
    // records.
    static void pointInfos2Byte(const std::vector<PointInfo>& v, QByteArray& out);
    static void floatPoints2Byte(const std::vector<FloatPoint>& v, QByteArray& out);
    static void intPoints2Byte(const std::vector<IntPoint>& v, QByteArray& out);
    static void boolPoints2Byte(const std::vector<BoolPoint>& v, QByteArray& out);
    static void blobPoints2Byte(const std::vector<BlobPoint>& v, QByteArray& out);
    // Append the decoded records (fresh ones) to `v`: 1 on success (count 0:
    // v unchanged), -2 when fewer than 4 bytes (v unchanged), -3 when a
    // record fails or the bytes cannot hold the count's records: then `v` is
    // emptied, the elements it held before included.
    static int byte2PointInfos(const char* p, int len, std::vector<PointInfo>& v);
    static int byte2FloatPoints(const char* p, int len, std::vector<FloatPoint>& v);
    static int byte2IntPoints(const char* p, int len, std::vector<IntPoint>& v);
    static int byte2BoolPoints(const char* p, int len, std::vector<BoolPoint>& v);
    static int byte2BlobPoints(const char* p, int len, std::vector<BlobPoint>& v);

    // ---- variants, properties and objects ------------------------------------
    // Byte form: strings take their own length. Blob form: every string sits
    // in a field of BlobStrField bytes (u16 length, bytes, zero padding), so
    // each string starts at a fixed offset; a string over BlobStrMax bytes is
    // written whole (the field grows) and the blob decoders refuse it.
    // An object carries at most MaxProps properties (16-bit count): the
    // encoders write the first MaxProps of a longer list.
    enum {
        BlobStrField = 258,
        BlobStrMax = 256,
        PropertyMinSize = 13,
        ObjectMinSize = 25,
        PropertyBlobMinSize = 525,
        ObjectBlobHeadSize = 793,
        BlobDataHeadSize = 14,
        BlobListMinSize = 18,
        MaxProps = 65535
    };
    static void variant2Byte(const Variant& v, QByteArray& out);
    static void property2Byte(const PropertyData& v, QByteArray& out);
    static void object2Byte(const ObjectData& v, QByteArray& out);
    // Bytes consumed, or: -2 when `len` < 1; -1 when the value does not fit
    // (`type` stays stored).
    static int byte2Variant(const char* p, int len, Variant& v);
    // Bytes consumed, or: -2 when `len` < 13; -3 when a string does not fit;
    // -4 when the value fails.
    static int byte2Property(const char* p, int len, PropertyData& v);
    // Bytes consumed, or: -2 when `len` < 25; -3 when a string does not fit;
    // -4 when a property fails (the properties appended before it stay).
    static int byte2Object(const char* p, int len, ObjectData& v);

    // One blob string field.
    static void str2Blob(const std::string& s, QByteArray& out);
    static void variant2Blob(const Variant& v, QByteArray& out);
    static void property2Blob(const PropertyData& v, QByteArray& out);
    static void object2Blob(const ObjectData& v, QByteArray& out);
    // As byte2Variant; kind 10 takes 259 bytes (-1 when short or when the
    // field holds more than 256 bytes).
    static int blob2Variant(const char* p, int len, Variant& v);
    // 524 + the value's size, or: -2 when `len` < 525; -3 when a string
    // field does not decode; -4 when the value fails.
    static int blob2Property(const char* p, int len, PropertyData& v);
    // 793 + the sizes of the properties, or: -2 when `len` < 793 or a text
    // field does not decode; -4 when a property fails (those appended before
    // stay). Each property's `valText` is replaced by its value as text:
    // kind 11 the local time ("yyyy-MM-dd hh:mm:ss" or the property's
    // `format`), 5 and 6 "%f", 0 and 101 "%d", 10 the text, else empty;
    // numbers in the C locale.
    static int blob2Object(const char* p, int len, ObjectData& v);
    // A list of blobs: count i32, then per record tm, ms, flag, quality, n
    // and n bytes. Bytes consumed (4 for a count below 1, `v` emptied), or -1
    // when `len` < 18, a record does not fit or the bytes cannot hold the
    // count's records (then `v` unchanged). `v` is resized to the count; on
    // -1 the records read before stay and the rest keep their defaults.
    static int blob2List(const char* p, int len, std::vector<BlobData>& v);
};

} // namespace qndb

#endif // QNDB_BYTE2RDB_H
