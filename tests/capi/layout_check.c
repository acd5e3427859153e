/* Byte layouts of the C records, checked by the C compiler. */
#include <stddef.h>

#include "rdbC.h"

/* A failed _Static_assert stops compilation, so a layout drift breaks the build rather than a test
   run. The message names the record and member through stringizing. */
#define AT(rec, member, off) _Static_assert(offsetof(rec, member) == (off), #rec "." #member)
#define SIZE(rec, n) _Static_assert(sizeof(rec) == (n), "sizeof " #rec)

/* val at 16 is the 8-byte member. flag and quality sit at 28 and 29, leaving 30..31 as the tail
   that convert_test expects to be zero. */
SIZE(stPointRealData, 32);
AT(stPointRealData, type, 0);
AT(stPointRealData, id, 4);
AT(stPointRealData, tm, 8);
AT(stPointRealData, ms, 12);
AT(stPointRealData, val, 16);
AT(stPointRealData, intVal, 24);
AT(stPointRealData, flag, 28);
AT(stPointRealData, quality, 29);

/* Size 20 with quality at 17 leaves bytes 18..19 as tail padding. */
SIZE(stBlobDataInfo, 20);
AT(stBlobDataInfo, id, 0);
AT(stBlobDataInfo, tm, 4);
AT(stBlobDataInfo, ms, 8);
AT(stBlobDataInfo, param1, 12);
AT(stBlobDataInfo, flag, 16);
AT(stBlobDataInfo, quality, 17);

/* text1 spans 17..528 and text2 spans 556..1067, 512 bytes each. dparam1 at 536 is 8-byte aligned,
   so 530..531 are padding after flag2. */
SIZE(stEventInfo, 1096);
AT(stEventInfo, param1, 0);
AT(stEventInfo, param2, 4);
AT(stEventInfo, param3, 8);
AT(stEventInfo, param4, 12);
AT(stEventInfo, flag1, 16);
AT(stEventInfo, text1, 17);
AT(stEventInfo, flag2, 529);
AT(stEventInfo, param5, 532);
AT(stEventInfo, dparam1, 536);
AT(stEventInfo, param6, 544);
AT(stEventInfo, param7, 548);
AT(stEventInfo, param8, 552);
AT(stEventInfo, text2, 556);
AT(stEventInfo, flag3, 1068);
AT(stEventInfo, param9, 1072);
AT(stEventInfo, param10, 1076);
AT(stEventInfo, param11, 1080);
AT(stEventInfo, param12, 1084);
AT(stEventInfo, param13, 1088);

/* tag spans 8..263, 256 bytes, before beginTm at 264. */
SIZE(stHisQuery, 288);
AT(stHisQuery, type, 0);
AT(stHisQuery, id, 4);
AT(stHisQuery, tag, 8);
AT(stHisQuery, beginTm, 264);
AT(stHisQuery, beginMs, 268);
AT(stHisQuery, endTm, 272);
AT(stHisQuery, endMs, 276);
AT(stHisQuery, mode, 280);
AT(stHisQuery, interval, 284);

/* tag and text1 are 256 bytes each, at 8 and 264. */
SIZE(stPointInfo, 528);
AT(stPointInfo, type, 0);
AT(stPointInfo, id, 4);
AT(stPointInfo, tag, 8);
AT(stPointInfo, text1, 264);
AT(stPointInfo, param1, 520);
AT(stPointInfo, param2, 524);

/* Here quality precedes flag, while stIntRealData has flag first; each record keeps its own order. */
SIZE(stFloatRealData, 20);
AT(stFloatRealData, id, 0);
AT(stFloatRealData, tm, 4);
AT(stFloatRealData, ms, 8);
AT(stFloatRealData, val, 12);
AT(stFloatRealData, quality, 16);
AT(stFloatRealData, flag, 17);

SIZE(stBoolRealData, 16);
AT(stBoolRealData, id, 0);
AT(stBoolRealData, tm, 4);
AT(stBoolRealData, ms, 8);
AT(stBoolRealData, val, 12);
AT(stBoolRealData, quality, 13);

SIZE(stIntRealData, 20);
AT(stIntRealData, id, 0);
AT(stIntRealData, tm, 4);
AT(stIntRealData, ms, 8);
AT(stIntRealData, val, 12);
AT(stIntRealData, flag, 16);
AT(stIntRealData, quality, 17);

/* Bytes 12..15 are padding before datas, which spans 16..23 up to size at 24. */
SIZE(stBlobRealData, 32);
AT(stBlobRealData, id, 0);
AT(stBlobRealData, tm, 4);
AT(stBlobRealData, ms, 8);
AT(stBlobRealData, datas, 16);
AT(stBlobRealData, size, 24);
AT(stBlobRealData, flag, 28);
AT(stBlobRealData, quality, 29);

SIZE(stFloatData, 16);
AT(stFloatData, tm, 0);
AT(stFloatData, ms, 4);
AT(stFloatData, val, 8);
AT(stFloatData, quality, 12);
AT(stFloatData, flag, 13);

SIZE(stIntData, 16);
AT(stIntData, tm, 0);
AT(stIntData, ms, 4);
AT(stIntData, val, 8);
AT(stIntData, flag, 12);
AT(stIntData, quality, 13);

SIZE(stBoolData, 12);
AT(stBoolData, tm, 0);
AT(stBoolData, ms, 4);
AT(stBoolData, val, 8);
AT(stBoolData, quality, 9);

SIZE(stPointData, 24);
AT(stPointData, tm, 0);
AT(stPointData, ms, 4);
AT(stPointData, val, 8);
AT(stPointData, intVal, 16);
AT(stPointData, flag, 20);
AT(stPointData, quality, 21);

/* Four one-byte fields fill 0..3. text1 spans 56..95, 40 bytes, before datas at 96. */
SIZE(stBlobWaveData, 112);
AT(stBlobWaveData, flag1, 0);
AT(stBlobWaveData, dataFormat, 1);
AT(stBlobWaveData, flag2, 2);
AT(stBlobWaveData, flag3, 3);
AT(stBlobWaveData, param1, 4);
AT(stBlobWaveData, param2, 8);
AT(stBlobWaveData, param3, 12);
AT(stBlobWaveData, lparam1, 16);
AT(stBlobWaveData, lparam2, 24);
AT(stBlobWaveData, maxVal, 32);
AT(stBlobWaveData, minVal, 40);
AT(stBlobWaveData, dataCnt, 48);
AT(stBlobWaveData, keyCnt, 52);
AT(stBlobWaveData, text1, 56);
AT(stBlobWaveData, datas, 96);
AT(stBlobWaveData, keys, 104);

/* The prototype of each of the 23 functions, as the C compiler sees it
 * (_Generic does not evaluate its operand, so nothing is referenced). */
#define PROTO(fn, type) _Static_assert(_Generic(&fn, type: 1, default: 0), "prototype of " #fn)
/* _Generic matches only the exact type, so any difference in a parameter fails the assert, such as
   int* in place of const int*, or a changed return type. */
PROTO(rdbConnect, int (*)(const char*, int));
PROTO(rdbClose, void (*)(int));
PROTO(rdbSystemTime, int (*)(int));
PROTO(rdbLogin, const char* (*)(int, const char*, const char*));
PROTO(evtConnect, int (*)(int, int));
PROTO(subscribePointRealData, int (*)(int, PointRealDataCallback));
PROTO(subscribeBlobRealData, int (*)(int, BlobDataInfoCallback));
PROTO(subscribeEventInfo, int (*)(int, EventInfoCallback));
PROTO(getPointIdAll, int (*)(int, int, int**));
PROTO(getPointInfos, int (*)(int, int, const int*, int, stPointInfo**));
PROTO(readFloatRealDatasById, int (*)(int, const int*, int, stFloatRealData**));
PROTO(readBoolRealDatasById, int (*)(int, const int*, int, stBoolRealData**));
PROTO(readIntRealDatasById, int (*)(int, const int*, int, stIntRealData**));
PROTO(readBlobRealDatasById, int (*)(int, const int*, int, stBlobRealData**));
PROTO(readBlobSecData, int (*)(int, const stHisQuery*, stBlobRealData*));
PROTO(readBlobHisData, int (*)(int, const stBlobDataInfo*, stBlobRealData*));
PROTO(readBlobHisInfo, int (*)(int, const stHisQuery*, stBlobDataInfo**));
PROTO(readFloatHisData, int (*)(int, const stHisQuery*, stFloatData**));
PROTO(readIntHisData, int (*)(int, const stHisQuery*, stIntData**));
PROTO(readBoolHisData, int (*)(int, const stHisQuery*, stBoolData**));
PROTO(readPointHisData, int (*)(int, const stHisQuery*, stPointData**));
PROTO(readWaveData, int (*)(int, const stHisQuery*, stBlobWaveData*));
PROTO(writeCtrlDataById, int (*)(int, int, int, int, const char*, const stPointRealData*));
/* Each callback typedef must be a function taking a pointer to its record and an int count,
   returning void. */
_Static_assert(_Generic((PointRealDataCallback)0, void (*)(stPointRealData*, int): 1, default: 0), "callback");
_Static_assert(_Generic((BlobDataInfoCallback)0, void (*)(stBlobDataInfo*, int): 1, default: 0), "callback");
_Static_assert(_Generic((EventInfoCallback)0, void (*)(stEventInfo*, int): 1, default: 0), "callback");

/* Every C function of the interface, taken by address with the C compiler's
 * view of its type (the table is never called). */
typedef void (*AnyFn)(void);
/* Casting every function to one function-pointer type lets them share a single array. Taking each
   address still needs the prototype as the C compiler declares it. */
const AnyFn capiFunctions[] = {
    (AnyFn)rdbConnect, (AnyFn)rdbClose, (AnyFn)rdbSystemTime, (AnyFn)evtConnect,
    (AnyFn)subscribePointRealData, (AnyFn)subscribeBlobRealData, (AnyFn)subscribeEventInfo,
    (AnyFn)readFloatRealDatasById, (AnyFn)readBoolRealDatasById, (AnyFn)readIntRealDatasById,
    (AnyFn)readBlobRealDatasById, (AnyFn)writeCtrlDataById,
    (AnyFn)readFloatHisData, (AnyFn)readIntHisData, (AnyFn)readBoolHisData, (AnyFn)readPointHisData,
    (AnyFn)readBlobSecData, (AnyFn)readBlobHisData, (AnyFn)readBlobHisInfo, (AnyFn)readWaveData,
    (AnyFn)getPointIdAll, (AnyFn)getPointInfos, (AnyFn)rdbLogin,
};
/* Counted from the table itself, so an added or removed entry changes this count. The CapiLayout
   test then fails unless its expected 23 changes too. */
const int capiFunctionCount = (int)(sizeof capiFunctions / sizeof capiFunctions[0]);
