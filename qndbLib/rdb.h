#ifndef QNDB_RDB_H
#define QNDB_RDB_H

// qndb::CRdb: the class interface of the database client. One object per
// server connection; every operation returns an int result: 1 success, -1
// failed on the client side, any other value the server's own result or,
// where a member says so, a code of the library's own (0, -2, -11, -12).
//
// No exception leaves an operation. A failed allocation is a failure on the
// client side: -1, with every output of the caller as it was. Outputs
// converted from an answer are written only when the result is 1 (unless an
// operation says otherwise), and whole. Out-values that pass the server's
// answer through (new ids, per-record result bytes, the two ints of
// progIfExecute) receive it whenever the remote call returned, whatever its
// result, and stay as they were when it failed on the client side.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "rdbData.h"

namespace qndb {

class CQnrdb;
class CEvtThread;
class IEvtCast;  // evtTcp.h

class CRdb {
public:
    // Threads: several threads may call one object at once; each request
    // runs on its caller's thread, bounded by the call time-out (15 s).
    // connect and close may run while other calls are in flight: close makes
    // later calls return -1 at once and waits for the running ones. The
    // destructor must not overlap any other call on the object, nor run on
    // its event thread (inside an IEvtCast callback). Waveform reads take
    // turns on the object's one wave buffer (a lock; their remote calls run
    // outside it). An output argument must not be touched by another thread
    // during the call that fills it.
    CRdb();
    ~CRdb();
    CRdb(const CRdb&) = delete;
    CRdb& operator=(const CRdb&) = delete;

    int connect(const std::string& host, int port);
    // Drops the proxy at once (later calls return -1), then waits for the
    // calls already running on it (each bounded by the call time-out) before
    // it destroys the communicator.
    void close();
    bool isConnected() const;
    bool isConnValid() const;

    int systemState();
    int systemTime();
    int sendMsg(const std::string& msg);

    // ---- current values ----------------------------------------------------
    // List reads replace the caller's list with the answer, in the server's
    // order, but leave it alone when the server answers no record. Outputs are
    // written only when the result is 1.
    int readFloatRealDatasById(const std::vector<int32_t>& ids, std::vector<FloatRealData>& datas);
    int readBoolRealDatasById(const std::vector<int32_t>& ids, std::vector<BoolRealData>& datas);
    int readIntRealDatasById(const std::vector<int32_t>& ids, std::vector<IntRealData>& datas);
    int readBlobRealDatasById(const std::vector<int32_t>& ids, std::vector<BlobRealData>& datas);
    int readFloatRealDatasByTag(const std::vector<std::string>& tags, std::vector<FloatRealData>& datas);
    int readBoolRealDatasByTag(const std::vector<std::string>& tags, std::vector<BoolRealData>& datas);
    int readIntRealDatasByTag(const std::vector<std::string>& tags, std::vector<IntRealData>& datas);
    int readBlobRealDatasByTag(const std::vector<std::string>& tags, std::vector<BlobRealData>& datas);
    int readBlobRealInfosById(const std::vector<int32_t>& ids, std::vector<BlobDataInfo>& infos);
    int readBlobRealInfosByTag(const std::vector<std::string>& tags, std::vector<BlobDataInfo>& infos);

    // Single reads by id: 0 when the answer does not hold exactly one record.
    int readFloatRealDataById(int32_t id, FloatRealData& data);
    int readBoolRealDataById(int32_t id, BoolRealData& data);
    int readIntRealDataById(int32_t id, IntRealData& data);
    int readBlobRealDataById(int32_t id, BlobRealData& data);
    int readBlobRealDataByTag(const std::string& tag, BlobRealData& data);

    // List writes: an empty list returns 1 without a call; the server fills
    // `results` with one byte per record. By tag, lists of different lengths
    // return 0 without a call.
    int writeFloatRealDatasById(const std::vector<FloatRealData>& datas, std::vector<uint8_t>& results);
    int writeBoolRealDatasById(const std::vector<BoolRealData>& datas, std::vector<uint8_t>& results);
    int writeIntRealDatasById(const std::vector<IntRealData>& datas, std::vector<uint8_t>& results);
    int writeBlobRealDatasById(const std::vector<BlobRealData>& datas, std::vector<uint8_t>& results);
    int writeFloatRealDatasByTag(const std::vector<std::string>& tags, const std::vector<FloatRealData>& datas,
                                 std::vector<uint8_t>& results);
    int writeBoolRealDatasByTag(const std::vector<std::string>& tags, const std::vector<BoolRealData>& datas,
                                std::vector<uint8_t>& results);
    int writeIntRealDatasByTag(const std::vector<std::string>& tags, const std::vector<IntRealData>& datas,
                               std::vector<uint8_t>& results);
    int writeBlobRealDatasByTag(const std::vector<std::string>& tags, const std::vector<BlobRealData>& datas,
                                std::vector<uint8_t>& results);

    // Single writes of Float, Bool and Int return the server's result byte for
    // the record (0 when the server sent another number of bytes); the blob
    // writes return the call's result.
    int writeFloatRealDataById(const FloatRealData& data);
    int writeBoolRealDataById(const BoolRealData& data);
    int writeIntRealDataById(const IntRealData& data);
    int writeBlobRealDataById(const BlobRealData& data);
    int writeBlobRealDataByTag(const std::string& tag, const BlobRealData& data);

    // Control writes; the three ints go to the server unchanged.
    int writeCtrlDatasById(int32_t param1, int32_t param2, int32_t param3, const std::vector<PointRealData>& datas);
    int writeCtrlDataById(int32_t param1, int32_t param2, int32_t param3, const PointRealData& data);

    // Global ids: the id plus 100000000 (Double), 200000000 (Bool) or
    // 300000000 (Int) when it lies below that offset, otherwise the id.
    static uint32_t id2Global(uint8_t type, uint32_t id);
    // Reads points of mixed kinds by global id: above 300000000 an Int point,
    // above 200000000 a Bool point, any other a Float point. A failed read
    // empties the list (a failed allocation leaves it as it was).
    int readPointRealData(int32_t globalId, PointRealData& data);
    int readPointRealDatas(const std::vector<int32_t>& globalIds, std::vector<PointRealData>& datas);

    // ---- point definitions -------------------------------------------------------
    // Counting, listing and removing hand their out-lists to the server, which
    // fills them whenever the call completes, whatever its result (a call that
    // fails on the client side leaves them as they were). Reads of one
    // record and list reads write their outputs only when the result is 1; a
    // list read replaces the caller's list (an empty answer empties it), except
    // getFloatPointsById, which leaves the list alone on an empty answer, and
    // getPointInfos, which appends the answer stamped with the asked type. List
    // writes given an empty list return 1 without a call; otherwise the server
    // fills `ids` (appends) or `results` (updates) with its per-record answer.
    int getPointCnt(unsigned char type);
    int getPointIds(unsigned char type, const std::vector<std::string>& tags, std::vector<int32_t>& ids);
    int getPointIdAll(unsigned char type, int param, std::vector<int32_t>& ids);
    int removePointById(int type, int32_t id);
    int removePointsById(int type, const std::vector<int32_t>& ids, std::vector<uint8_t>& results);
    int removePointAll(int type);
    int getPointInfos(unsigned char type, const std::vector<int32_t>& ids, std::vector<PointInfo>& infos);
    int getFloatPointById(int32_t id, FloatPoint& point);
    int getBoolPointById(int32_t id, BoolPoint& point);
    int getIntPointById(int32_t id, IntPoint& point);
    int getBlobPointById(int32_t id, BlobPoint& point);
    int getFloatPointsById(const std::vector<int32_t>& ids, std::vector<FloatPoint>& points);
    int getBoolPointsById(const std::vector<int32_t>& ids, std::vector<BoolPoint>& points);
    int getIntPointsById(const std::vector<int32_t>& ids, std::vector<IntPoint>& points);
    int getBlobPointsById(const std::vector<int32_t>& ids, std::vector<BlobPoint>& points);
    int appendFloatPoint(const FloatPoint& point);
    int appendBoolPoint(const BoolPoint& point);
    int appendIntPoint(const IntPoint& point);
    int appendBlobPoint(const BlobPoint& point);
    int updateFloatPoint(const FloatPoint& point);
    int updateBoolPoint(const BoolPoint& point);
    int updateIntPoint(const IntPoint& point);
    int updateBlobPoint(const BlobPoint& point);
    int appendFloatPoints(const std::vector<FloatPoint>& points, std::vector<int32_t>& ids);
    int appendBoolPoints(const std::vector<BoolPoint>& points, std::vector<int32_t>& ids);
    int appendIntPoints(const std::vector<IntPoint>& points, std::vector<int32_t>& ids);
    int appendBlobPoints(const std::vector<BlobPoint>& points, std::vector<int32_t>& ids);
    int updateFloatPoints(const std::vector<FloatPoint>& points, std::vector<uint8_t>& results);
    int updateBoolPoints(const std::vector<BoolPoint>& points, std::vector<uint8_t>& results);
    int updateIntPoints(const std::vector<IntPoint>& points, std::vector<uint8_t>& results);
    int updateBlobPoints(const std::vector<BlobPoint>& points, std::vector<uint8_t>& results);
    int getPointTypeAll(int param, std::vector<PointType>& types);
    int setPointTypeAll(int param, const std::vector<PointType>& types);
    int getCalcPointById(int32_t id, CalcPoint& point);
    // `ids` is only read.
    int getCalcPointsById(std::vector<int32_t>& ids, std::vector<CalcPoint>& points);
    int appendCalcPoint(const CalcPoint& point);
    int updateCalcPoint(const CalcPoint& point);
    int appendCalcPoints(const std::vector<CalcPoint>& points, std::vector<int32_t>& ids);
    int updateCalcPoints(const std::vector<CalcPoint>& points, std::vector<uint8_t>& results);
    // ---- history -------------------------------------------------------------
    // Sample reads ask the server for the stored samples (interval 0 on the
    // wire) and resample them here to the query's `interval` and `mode`,
    // appending after what the vector holds; `interval` 0 replaces the vector
    // with the stored samples. The float read also fills the statistics over
    // the whole vector. A result other than 1 leaves every output as it was
    // (-1 also for a refused window or a failed allocation).
    int readFloatHisData(const HisQuery& query, std::vector<FloatData>& datas, FloatStatData& stat);
    int readIntHisData(const HisQuery& query, std::vector<IntData>& datas);
    int readBoolHisData(const HisQuery& query, std::vector<BoolData>& datas);
    // The query's `type` chooses the kind (0 Float, 2 Bool, 3 Int; any other
    // returns 1 and leaves the vector alone); -2 when that read fails.
    int readPointHisData(const HisQuery& query, std::vector<PointData>& datas);
    // Statistics computed by the server; the queries go out unchanged.
    int readFloatHisStat(const HisQuery& query, FloatStatData& stat);
    int readFloatHisStats(const std::vector<HisQuery>& queries, std::vector<FloatStatData>& stats);
    // One table per query, each resampled as its query says (int tables as
    // stored, their `stat` kept); -2 when the server answers another number
    // of tables than queries.
    int readFloatHisDatas(const std::vector<HisQuery>& queries, std::vector<FloatTableData>& tables);
    int readBoolHisDatas(const std::vector<HisQuery>& queries, std::vector<BoolTableData>& tables);
    int readIntHisDatas(const std::vector<HisQuery>& queries, std::vector<IntTableData>& tables);
    // Writes; an empty list returns 1 without a call. Tables go out with
    // their id and samples (statistics as zeros, no tag).
    int writeFloatHisDataById(int32_t id, const std::vector<FloatData>& datas);
    int writeBoolHisDataById(int32_t id, const std::vector<BoolData>& datas);
    int writeIntHisDataById(int32_t id, const std::vector<IntData>& datas);
    int writeFloatHisDatasById(const std::vector<FloatTableData>& tables);
    int writeBoolHisDatasById(const std::vector<BoolTableData>& tables);
    int writeIntHisDatasById(const std::vector<IntTableData>& tables);
    int writeBlobHisDataById(const BlobRealData& data);
    int writeBlobHisDatasById(const std::vector<BlobRealData>& datas);
    // Blob history of a window: the stored blob descriptions, then the blobs.
    int readBlobHisDatas(const HisQuery& query, std::vector<BlobRealData>& datas);

    // ---- event connection ----------------------------------------------------
    // The destructor stops the event thread and waits until its loop has
    // returned, so it must not run on the event thread (inside a callback).
    //
    // Starts the event thread that connects to host:port, keeps the
    // connection alive and hands pushed lists to `cast` on its own thread. A
    // thread started before is stopped and waited for (up to the end of its
    // current turn and one more), then started again with the new address;
    // the recorded subscription stays and is sent after the next connect.
    // 1 started, -1 the thread could not be started, -2 called on the event
    // thread itself (from inside a callback), which cannot wait for its own
    // loop.
    // `cast` is not owned and must live until the loop that calls it has
    // ended: until waitEvent() has returned after closeEvent(), until a
    // later connectEvent() has returned, or until the destructor has. (An
    // object that owns its CRdb and is its receiver ends the loop first, or
    // declares the CRdb after every member its callbacks use.)
    int connectEvent(const std::string& host, int port, IEvtCast* cast);
    // Tells the event thread to stop and returns at once (1, also without an
    // event thread); pushes of the turn in progress and of the next turn
    // (a receive of up to 15 s each) still arrive.
    int closeEvent();
    // Waits until the event loop has returned (after closeEvent): 1, also
    // without an event thread; -2 at once on the event thread itself.
    int waitEvent();
    // Record the subscription for the event thread to send (mask 0 means
    // unsubscribed): 1, or -1 before the first connectEvent (nothing is
    // recorded). Callable from any thread, callbacks included.
    int subscribe(unsigned int mask);
    int subscribe(unsigned int mask, const std::vector<int>& ids);
    int unsubscribe();

    // ---- users, login and models ------------------------------------------------
    // User names and passwords leave scrambled (CEncrypt) and come back
    // unscrambled; the library never prints or logs them.
    //
    // Sends scrambled copies of `name` and `password` (the caller's strings
    // stay as they are) and returns the server's answer; the library keeps no
    // login state of its own.
    int login(const std::string& name, const std::string& password);
    // Both ints go to the server unchanged.
    int loginUser(int32_t param1, int32_t param2);

    // List reads replace the caller's list with the answer (an empty answer
    // empties it); elements the list already held keep what the conversion
    // does not write (a User's `param2`, an ObjectData's `param4` and
    // `param5`, the Variant members a property's kind does not name).
    // Single reads and list reads leave their output alone unless the result
    // is 1. A User's `param2` never travels.
    int getUserAll(std::vector<User>& users);
    int appendUser(const User& user);
    int updateUser(const User& user);
    int getPropertyModelAll(std::vector<PropertyModel>& models);
    int appendPropertyModel(const PropertyModel& model);
    int updatePropertyModel(const PropertyModel& model);
    int getPropertyDataAll(std::vector<PropertyData>& props);
    int appendPropertyData(const PropertyData& prop);
    int updatePropertyData(const PropertyData& prop);
    int getObjectModelAll(std::vector<ObjectModel>& models);
    int appendObjectModel(const ObjectModel& model);
    int updateObjectModel(const ObjectModel& model);
    int getObjectDataAll(std::vector<ObjectData>& objs);
    int getObjectData(int32_t id, ObjectData& obj);
    int appendObjectData(const ObjectData& obj);
    int updateObjectData(const ObjectData& obj);

    // ---- events, triggers and programs --------------------------------------------
    // Same output rules as the users and models: list reads replace the
    // caller's list (an empty answer empties it), reads write only on 1. List
    // writes given an empty list return 1 without a call; otherwise
    // `results` receives the server's per-record bytes whenever the call
    // completes (whatever its result).
    int appendEvent(const EventInfo& event);
    int updateEvent(const EventInfo& event);
    int updateEvents(const std::vector<EventInfo>& events, std::vector<uint8_t>& results);
    int setEventState(const EventState& state);
    int setEventsState(const std::vector<EventState>& states, std::vector<uint8_t>& results);
    int getRealEvents(std::vector<EventInfo>& events);
    // The four ints go to the server unchanged.
    int queryEvents(int32_t param1, int32_t param2, int32_t param3, int32_t param4, std::vector<EventInfo>& events);
    int getTriggerAll(std::vector<Trigger>& triggers);
    int getTriggerById(int32_t id, Trigger& trigger);
    int appendTrigger(const Trigger& trigger);
    int updateTrigger(const Trigger& trigger);
    // Sends the server's setTriggerDisable with both ints in this order.
    int setTriggerState(int32_t param1, int32_t param2);
    int getProgIfAll(std::vector<ProgIf>& progs);
    int getProgIfById(int32_t id, ProgIf& prog);
    int appendProgIf(const ProgIf& prog);
    int updateProgIf(const ProgIf& prog);
    // Runs program `id`: `result1` and `result2` receive the server's two
    // values whenever the call completes, whatever its result; `text` is
    // written only when the result is 1.
    int progIfExecute(int32_t id, int32_t& result1, int32_t& result2, std::string& text);
    // ---- per-second values, blobs and waveforms ------------------------------
    // Per-second reads of one kind: on 1 the caller's list becomes the answer
    // (also when it is empty); otherwise it is left untouched.
    int readFloatSecDatas(const SecQuery& query, std::vector<FloatRealData>& datas);
    int readBoolSecDatas(const SecQuery& query, std::vector<BoolRealData>& datas);
    int readIntSecDatas(const SecQuery& query, std::vector<IntRealData>& datas);
    int readBlobSecDatas(const SecQuery& query, std::vector<BlobRealData>& datas);
    // All points of the query read as the kind its `type` names (0 Float,
    // 2 Bool, 3 Int); another type returns 1 and leaves the list alone, a
    // failed read gives -2.
    int readPointSecData(const SecQuery& query, std::vector<PointRealData>& datas);
    int readBlobSecData(const OneSecQuery& query, BlobRealData& data);
    // The blob of the query's window decoded as a waveform (head, samples,
    // keys; `param1` is not written): 1, the blob read's own result, -11
    // when the wave buffer cannot be allocated, -12 when the blob does not
    // decode. Waveform reads of one object take turns on its wave buffer.
    int readWave(const OneSecQuery& query, BlobWaveData& wave);
    // One readWave per query into the entry of the same index; the first
    // result other than 1 ends the list and is returned (the entries before
    // it hold their waveforms). A failed allocation leaves the list as it
    // was.
    int readWaves(const std::vector<OneSecQuery>& queries, std::vector<BlobWaveData>& waves);
    int readBlobHisInfo(const HisQuery& query, std::vector<BlobDataInfo>& infos);
    // The first stored blob that the description names; -1 when the server
    // answers none.
    int readBlobHisData(const BlobDataInfo& info, BlobRealData& blob);
    // An empty list returns 1 without a call.
    int readBlobHisDatas(const std::vector<BlobDataInfo>& infos, std::vector<BlobRealData>& blobs);

    // Size of the wave buffer that the first successful readWave allocates.
    static constexpr size_t kWaveBufBytes = 100000000;

private:
    CQnrdb* conn;
    // Null until the first connectEvent; freed only by the destructor, after
    // its loop has returned. Read without evtConnLock by subscribe,
    // unsubscribe and closeEvent.
    std::atomic<CEvtThread*> evtThread;
    char* waveBuf;
    std::mutex waveLock;  // guards waveBuf: its allocation and every decode into it
    std::mutex evtConnLock;  // serialises connectEvent callers
};

}  // namespace qndb

#endif
