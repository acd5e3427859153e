/*
 * C interface of qndbLib: integer handles, C callbacks for pushed values,
 * blob descriptions and events, and readers that copy the server's answers
 * into fixed-layout C records. Plain C11; also usable from C++.
 *
 * Result codes: negative values are errors. -1 means "no such handle" for
 * every function that takes one; each function lists its other codes.
 * No C++ exception leaves a function, nor the event thread: a failed
 * allocation gives an error code (each function says which).
 * Arrays handed out through out-pointers are malloc'ed; the caller frees the
 * `datas`/`keys` blocks inside the records first, then the array.
 *
 * The records use natural alignment; their byte layouts are part of the
 * interface and never change.
 */
#ifndef QNDB_RDBC_H
#define QNDB_RDBC_H

#if defined(_WIN32)
#  if defined(qndbLib_EXPORTS)
#    define QNDB_CAPI __declspec(dllexport)
#  else
#    define QNDB_CAPI __declspec(dllimport)
#  endif
#elif defined(__GNUC__)
#  define QNDB_CAPI __attribute__((visibility("default")))
#else
#  define QNDB_CAPI
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- records of pushed data -------------------------------------------- */

/* A value of any numeric point; `type` 0 Float, 1 Double, 2 Bool, 3 Int.
 * 32 bytes. */
typedef struct stPointRealData {
    unsigned char type;
    int id;
    int tm;              /* seconds since 1970 */
    int ms;
    double val;
    int intVal;          /* `val` truncated toward zero, clamped to int */
    unsigned char flag;
    unsigned char quality;
} stPointRealData;

/* A blob value without its bytes. 20 bytes. */
typedef struct stBlobDataInfo {
    int id;
    int tm;
    int ms;
    int param1;
    unsigned char flag;
    unsigned char quality;
} stBlobDataInfo;

/* An event; the texts are zero-terminated (at most 511 bytes kept).
 * 1096 bytes. */
typedef struct stEventInfo {
    int param1;
    int param2;
    int param3;
    int param4;
    unsigned char flag1;
    char text1[512];
    unsigned char flag2;
    int param5;
    double dparam1;
    int param6;
    int param7;
    int param8;
    char text2[512];
    unsigned char flag3;
    int param9;
    int param10;
    int param11;
    int param12;
    int param13;
} stEventInfo;

/* ---- records of the readers --------------------------------------------- */

/* History or time-window query, filled by the caller. `tag` is not used.
 * 288 bytes. */
typedef struct stHisQuery {
    unsigned char type;  /* point type; read only by readPointHisData */
    int id;
    char tag[256];
    int beginTm;
    int beginMs;
    int endTm;
    int endMs;
    int mode;            /* fill flags, as HisQuery's in rdbData.h */
    int interval;        /* resampling step in ms, 0 none */
} stHisQuery;

/* 528 bytes. */
typedef struct stPointInfo {
    unsigned char type;
    int id;
    char tag[256];
    char text1[256];
    int param1;
    int param2;
} stPointInfo;

/* Float records hold `quality` before `flag`. 20 bytes. */
typedef struct stFloatRealData {
    int id;
    int tm;
    int ms;
    float val;
    unsigned char quality;
    unsigned char flag;
} stFloatRealData;

/* 16 bytes. */
typedef struct stBoolRealData {
    int id;
    int tm;
    int ms;
    unsigned char val;
    unsigned char quality;
} stBoolRealData;

/* 20 bytes. */
typedef struct stIntRealData {
    int id;
    int tm;
    int ms;
    int val;
    unsigned char flag;
    unsigned char quality;
} stIntRealData;

/* `datas` is a malloc'ed block of `size` bytes, null when `size` is 0.
 * 32 bytes. */
typedef struct stBlobRealData {
    int id;
    int tm;
    int ms;
    unsigned char* datas;
    unsigned int size;
    unsigned char flag;
    unsigned char quality;
} stBlobRealData;

/* 16 bytes. */
typedef struct stFloatData {
    int tm;
    int ms;
    float val;
    unsigned char quality;
    unsigned char flag;
} stFloatData;

/* 16 bytes. */
typedef struct stIntData {
    int tm;
    int ms;
    int val;
    unsigned char flag;
    unsigned char quality;
} stIntData;

/* 12 bytes. */
typedef struct stBoolData {
    int tm;
    int ms;
    unsigned char val;
    unsigned char quality;
} stBoolData;

/* A history sample of a point of any numeric kind. 24 bytes. */
typedef struct stPointData {
    int tm;
    int ms;
    double val;
    int intVal;
    unsigned char flag;
    unsigned char quality;
} stPointData;

/* A waveform: its head, `dataCnt` float samples in `datas` and `keyCnt` int
 * keys in `keys` (each a malloc'ed block, null when its count is 0).
 * 112 bytes. */
typedef struct stBlobWaveData {
    unsigned char flag1;
    unsigned char dataFormat;
    unsigned char flag2;
    unsigned char flag3;
    int param1;
    int param2;
    int param3;
    long long lparam1;
    long long lparam2;
    double maxVal;
    double minVal;
    unsigned int dataCnt;
    unsigned int keyCnt;
    char text1[40];
    float* datas;
    int* keys;
} stBlobWaveData;

/* ---- callbacks ------------------------------------------------------------ */

/* Called on the handle's event thread with an array of `count` records that
 * lives only for the duration of the call (copy what you keep). A callback
 * may call the other functions, also on its own handle.
 * A pushed list whose records would take more than 16 MiB (16777216 bytes)
 * is handed over in consecutive calls of at most 16 MiB of records each, in
 * list order; normal pushes come in one call. A callback written in C++
 * that throws ends that push (the rest of its list is dropped); the
 * exception is caught on the event thread, which carries on. */
typedef void (*PointRealDataCallback)(stPointRealData* datas, int count);
typedef void (*BlobDataInfoCallback)(stBlobDataInfo* infos, int count);
typedef void (*EventInfoCallback)(stEventInfo* events, int count);

/* ---- connection and pushed data ------------------------------------------ */

/* Connects to the request server; returns a new handle (1, 2, ... never
 * reused) or a negative code (-1). Prints "rdbConnectOk, handle:%d" or
 * "rdbConnectErr:%d". */
QNDB_CAPI int rdbConnect(const char* host, int port);
/* Closes the handle. After it returns no callback of the handle runs, its
 * event connection is closed, none opens any more (an evtConnect that comes
 * too late answers -1) and the handle answers -1. It waits for a running
 * callback of the handle and for the event loop to end: up to one event
 * receive time-out (15 s) when the event server is quiet. Safe while other
 * calls on the handle are in flight: they complete on the connection they
 * started on, and the last of them to return finishes it without waiting
 * for the event loop.
 * From inside the handle's own callbacks it does not wait: the handle is
 * closed at once, and a helper thread finishes the connection once the
 * callback has returned and the loop has ended. A second rdbClose of a
 * handle whose close is under way (on another thread, or from its callback)
 * waits in the same way, so that it too returns only when no callback of the
 * handle runs; from the handle's own callback it returns at once.
 * Two callbacks that close each other's handle at the same moment: the later
 * close returns while the other callback (waiting for its own) still runs;
 * none follows it.
 * A thread cancelled while rdbClose waits still leaves the handle closed: a
 * helper thread finishes the connection once its loop has ended, and a later
 * rdbClose of the handle returns as a second one does.
 * Handles do not cross fork: in a child process every handle of the parent
 * is unknown (each function gives its unknown-handle answer), and the child
 * cannot close them: rdbClose forgets them without waiting or freeing
 * anything. rdbConnect in the child makes new ones. A child made while
 * handles are open must end with _exit (or replace itself by exec), never
 * exit: the server library's exit handlers may wait for a lock that a thread
 * of the parent held at the fork (one inside rdbConnect or rdbClose, say),
 * and the child would hang.
 * Close every handle before the program exits: an event thread still running
 * during exit may call the server library after exit destroyed it. Calls
 * made from a callback once exit has begun return -1 (rdbLogin an empty
 * string, rdbClose nothing) without touching the server library; a call
 * already under way when exit begins is not covered. */
QNDB_CAPI void rdbClose(int handle);
/* The server's time in seconds since 1970; 0 for an unknown handle, -1 when
 * the call failed (or was made from a callback once exit has begun). */
QNDB_CAPI int rdbSystemTime(int handle);
/* Logs the user in on the handle and returns a new token: 32 lowercase hex
 * characters, valid for control writes on this handle only, for 600 s, until
 * the next successful login on the handle replaces it. On failure (unknown
 * handle: prints "handleErr:%d"; refused login; null user or password; no
 * memory) returns an empty string and the handle's earlier login stays.
 * The text belongs to the handle's connection, one per thread that logged in
 * on it, and any thread may read it: it stays valid at least until the next
 * successful rdbLogin on the handle (by any thread) or rdbClose. While the
 * thread that received it runs, logins from other threads never free or
 * change it; that thread's own next successful rdbLogin on the handle
 * replaces it in place. The text of a thread that has ended is freed at the
 * next successful rdbLogin on the handle or at rdbClose: a handle keeps the
 * texts of the threads that logged in on it and still ran at its last
 * successful login, however many logins they made. A failed rdbLogin frees
 * nothing.
 * The thread that received the text also keeps it until its own next
 * successful rdbLogin (on any handle) or its end, even once the connection
 * is gone: a login that overlaps rdbClose of its handle (rdbClose does not
 * wait for logins) returns an empty string or a text that stays readable so
 * long. Copy the text if you keep it longer. */
QNDB_CAPI const char* rdbLogin(int handle, const char* user, const char* password);

/* Starts (or restarts) the event connection to the request server's host on
 * `port` (a host name is resolved to its IPv4 address). 1 on success; -1
 * unknown handle (prints "handleErr:%d"), the handle closed meanwhile, no
 * event thread could be started or no memory;
 * -2 when called from a callback of the same handle, or from a callback for
 * which the handle's running callback waits (refused: a restart waits for
 * that very loop); -3 when the host has no IPv4 address. */
QNDB_CAPI int evtConnect(int handle, int port);
/* Store the callback (also a null one) and add the kind to the handle's
 * subscription: point values 4, blob descriptions 32, events 17. 1 on
 * success, -1 unknown handle or no event connection yet. */
QNDB_CAPI int subscribePointRealData(int handle, PointRealDataCallback callback);
QNDB_CAPI int subscribeBlobRealData(int handle, BlobDataInfoCallback callback);
QNDB_CAPI int subscribeEventInfo(int handle, EventInfoCallback callback);

/* ---- readers -------------------------------------------------------------- */

/* Each returns the number of records of the server's answer (not the number
 * asked for) and stores a malloc'ed array of them through its out-pointer;
 * with 0 records it stores a null array (getPointIdAll: an empty array to
 * free). Common codes: -1 unknown handle ("handleErr:%d"), -2 a count below
 * 1 ("pointCntErr:%d") or a null pointer argument, -3 the server call failed
 * (the client's result printed; also when there was no memory to decode the
 * server's answer), -4 a `datas`/`keys` block could not be allocated, -6 the
 * array could not be allocated (or the answer is too large for one). Memory
 * that runs out anywhere else in the client's work (the reader's own lists,
 * the client's conversions, a waveform's samples) gives the reader's
 * allocation code, its failure line printed with -1: -4 for
 * readBlobSecData, readBlobHisData and readWaveData, -6 for the others. On
 * any failure nothing is handed out: the out-pointer, and the record a
 * reader fills, keep what they held. */

QNDB_CAPI int getPointIdAll(int handle, int type, int** ids);
QNDB_CAPI int getPointInfos(int handle, int type, const int* ids, int count, stPointInfo** infos);
QNDB_CAPI int readFloatRealDatasById(int handle, const int* ids, int count, stFloatRealData** datas);
QNDB_CAPI int readBoolRealDatasById(int handle, const int* ids, int count, stBoolRealData** datas);
QNDB_CAPI int readIntRealDatasById(int handle, const int* ids, int count, stIntRealData** datas);
QNDB_CAPI int readBlobRealDatasById(int handle, const int* ids, int count, stBlobRealData** datas);
QNDB_CAPI int readBlobSecData(int handle, const stHisQuery* query, stBlobRealData* data);
QNDB_CAPI int readBlobHisData(int handle, const stBlobDataInfo* info, stBlobRealData* data);
QNDB_CAPI int readBlobHisInfo(int handle, const stHisQuery* query, stBlobDataInfo** infos);
QNDB_CAPI int readFloatHisData(int handle, const stHisQuery* query, stFloatData** datas);
QNDB_CAPI int readIntHisData(int handle, const stHisQuery* query, stIntData** datas);
QNDB_CAPI int readBoolHisData(int handle, const stHisQuery* query, stBoolData** datas);
QNDB_CAPI int readPointHisData(int handle, const stHisQuery* query, stPointData** datas);
QNDB_CAPI int readWaveData(int handle, const stHisQuery* query, stBlobWaveData* wave);

/* ---- control write -------------------------------------------------------- */

/* Writes one control value; needs the token of the last login on this
 * handle, made within the last 600 s. Checked in this order: -1 unknown
 * handle (prints "handleErr:%d"), -2 null token, -3 no login on the handle
 * yet, -4 not the handle's token, -5 the login is older than 600 s, -6 null
 * record; then -8 when the server write fails (prints "writeCtrlErr::%d"
 * with the client's result), 1 on success. */
QNDB_CAPI int writeCtrlDataById(int handle, int param1, int param2, int param3, const char* token,
                                const stPointRealData* data);

#ifdef __cplusplus
}
#endif

#endif /* QNDB_RDBC_H */
