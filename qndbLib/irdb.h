#ifndef QNDB_IRDB_H
#define QNDB_IRDB_H

// CQnrdb: the Ice connection to the database server's IRdb object and one
// wrapper per remote operation. A wrapper never lets an exception out: it
// returns the server's int result, or -1 when the call did not complete.
// Its out-parameters receive the server's values whenever the call
// completed, whatever the result, and are left as they were at -1.

#include <Ice/Ice.h>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "iqndb.h"
#include "qnUnwind.h"
#include "rdbData.h"

namespace qndb {

class CQnrdb;

#ifdef QNDB_TESTHOOKS
namespace testhooks {
// Seconds added to the wall clock that CQnrdb reads (tests move time with it).
void setClockOffset(int seconds);
// Invocation time-out that the next connect gives its proxy, in ms
// (15000 unless a test shortens it).
void setCallTimeoutMs(int ms);
int callTimeoutMs();
// Gives the proxy of a connected CQnrdb another invocation time-out for the
// calls from now on (a test bounds one call, not its connect): 1, or -1
// without a proxy.
int setProxyCallTimeoutMs(CQnrdb& c, int ms);
// Wave buffers allocated by CRdb objects since the process started.
long waveBufAllocations();
}  // namespace testhooks
#endif

class CQnrdb {
public:
    // Bound of one remote call, in milliseconds.
    static constexpr int kCallTimeoutMs = 15000;

    CQnrdb();
    ~CQnrdb();
    CQnrdb(const CQnrdb&) = delete;
    CQnrdb& operator=(const CQnrdb&) = delete;

    int init(const std::string& host, int port);
    int connect(const std::string& host, int port);
    void close();
    void destory();
    bool isConnValid() const;
    bool isConnected() const { return connected.load(); }

    // What the connection holds, for diagnostics and tests.
    uint32_t getLastTime() const { return lastTime.load(); }
    std::string getHost() const;
    int getPort() const;
    Ice::CommunicatorPtr getCommunicator() const;
    iqndb::IRdbPrx getProxy() const { return currentProxy(); }

    // Whole seconds since 1970, as every time stamp of this class.
    static uint32_t now();

    // Server state and messages.
    int systemState() { return call([&](P p) { return p->systemState(); }); }
    int systemTime() { return call([&](P p) { return p->systemTime(); }); }
    int sendMsg(const std::string& msg) { return call([&](P p) { return p->sendMsg(msg); }); }

    // Current values: single blobs, list reads by id and by tag, list writes
    // by id and by tag, control writes. The Double and Long kinds have their
    // wrappers although the class interface does not use them.
    int readBlobRealDataById(int id, iqndb::BlobRealData& data) { return call([&](P p, auto&... o) { return p->readBlobRealDataById(id, o...); }, data); }
    int readBlobRealDataByTag(const std::string& tag, iqndb::BlobRealData& data) { return call([&](P p, auto&... o) { return p->readBlobRealDataByTag(tag, o...); }, data); }
    int readFloatRealDatasById(const iqndb::Ints& ids, iqndb::FloatRealDatas& datas) { return call([&](P p, auto&... o) { return p->readFloatRealDatasById(ids, o...); }, datas); }
    int readDoubleRealDatasById(const iqndb::Ints& ids, iqndb::DoubleRealDatas& datas) { return call([&](P p, auto&... o) { return p->readDoubleRealDatasById(ids, o...); }, datas); }
    int readBoolRealDatasById(const iqndb::Ints& ids, iqndb::BoolRealDatas& datas) { return call([&](P p, auto&... o) { return p->readBoolRealDatasById(ids, o...); }, datas); }
    int readIntRealDatasById(const iqndb::Ints& ids, iqndb::IntRealDatas& datas) { return call([&](P p, auto&... o) { return p->readIntRealDatasById(ids, o...); }, datas); }
    int readLongRealDatasById(const iqndb::Ints& ids, iqndb::LongRealDatas& datas) { return call([&](P p, auto&... o) { return p->readLongRealDatasById(ids, o...); }, datas); }
    int readBlobRealDatasById(const iqndb::Ints& ids, iqndb::BlobRealDatas& datas) { return call([&](P p, auto&... o) { return p->readBlobRealDatasById(ids, o...); }, datas); }
    int readBlobRealInfosById(const iqndb::Ints& ids, iqndb::BlobDataInfos& infos) { return call([&](P p, auto&... o) { return p->readBlobRealInfosById(ids, o...); }, infos); }
    int readFloatRealDatasByTag(const iqndb::Strings& tags, iqndb::FloatRealDatas& datas) { return call([&](P p, auto&... o) { return p->readFloatRealDatasByTag(tags, o...); }, datas); }
    int readDoubleRealDatasByTag(const iqndb::Strings& tags, iqndb::DoubleRealDatas& datas) { return call([&](P p, auto&... o) { return p->readDoubleRealDatasByTag(tags, o...); }, datas); }
    int readBoolRealDatasByTag(const iqndb::Strings& tags, iqndb::BoolRealDatas& datas) { return call([&](P p, auto&... o) { return p->readBoolRealDatasByTag(tags, o...); }, datas); }
    int readIntRealDatasByTag(const iqndb::Strings& tags, iqndb::IntRealDatas& datas) { return call([&](P p, auto&... o) { return p->readIntRealDatasByTag(tags, o...); }, datas); }
    int readLongRealDatasByTag(const iqndb::Strings& tags, iqndb::LongRealDatas& datas) { return call([&](P p, auto&... o) { return p->readLongRealDatasByTag(tags, o...); }, datas); }
    int readBlobRealDatasByTag(const iqndb::Strings& tags, iqndb::BlobRealDatas& datas) { return call([&](P p, auto&... o) { return p->readBlobRealDatasByTag(tags, o...); }, datas); }
    int readBlobRealInfosByTag(const iqndb::Strings& tags, iqndb::BlobDataInfos& infos) { return call([&](P p, auto&... o) { return p->readBlobRealInfosByTag(tags, o...); }, infos); }
    int writeBlobRealDataById(const iqndb::BlobRealData& data) { return call([&](P p) { return p->writeBlobRealDataById(data); }); }
    int writeBlobRealDataByTag(const std::string& tag, const iqndb::BlobRealData& data) { return call([&](P p) { return p->writeBlobRealDataByTag(tag, data); }); }
    int writeFloatRealDatasById(const iqndb::FloatRealDatas& datas, iqndb::Bytes& results) { return call([&](P p, auto&... o) { return p->writeFloatRealDatasById(datas, o...); }, results); }
    int writeDoubleRealDatasById(const iqndb::DoubleRealDatas& datas, iqndb::Bytes& results) { return call([&](P p, auto&... o) { return p->writeDoubleRealDatasById(datas, o...); }, results); }
    int writeBoolRealDatasById(const iqndb::BoolRealDatas& datas, iqndb::Bytes& results) { return call([&](P p, auto&... o) { return p->writeBoolRealDatasById(datas, o...); }, results); }
    int writeIntRealDatasById(const iqndb::IntRealDatas& datas, iqndb::Bytes& results) { return call([&](P p, auto&... o) { return p->writeIntRealDatasById(datas, o...); }, results); }
    int writeLongRealDatasById(const iqndb::LongRealDatas& datas, iqndb::Bytes& results) { return call([&](P p, auto&... o) { return p->writeLongRealDatasById(datas, o...); }, results); }
    int writeBlobRealDatasById(const iqndb::BlobRealDatas& datas, iqndb::Bytes& results) { return call([&](P p, auto&... o) { return p->writeBlobRealDatasById(datas, o...); }, results); }
    int writeFloatRealDatasByTag(const iqndb::Strings& tags, const iqndb::FloatRealDatas& datas, iqndb::Bytes& results) { return call([&](P p, auto&... o) { return p->writeFloatRealDatasByTag(tags, datas, o...); }, results); }
    int writeDoubleRealDatasByTag(const iqndb::Strings& tags, const iqndb::DoubleRealDatas& datas, iqndb::Bytes& results) { return call([&](P p, auto&... o) { return p->writeDoubleRealDatasByTag(tags, datas, o...); }, results); }
    int writeBoolRealDatasByTag(const iqndb::Strings& tags, const iqndb::BoolRealDatas& datas, iqndb::Bytes& results) { return call([&](P p, auto&... o) { return p->writeBoolRealDatasByTag(tags, datas, o...); }, results); }
    int writeIntRealDatasByTag(const iqndb::Strings& tags, const iqndb::IntRealDatas& datas, iqndb::Bytes& results) { return call([&](P p, auto&... o) { return p->writeIntRealDatasByTag(tags, datas, o...); }, results); }
    int writeLongRealDatasByTag(const iqndb::Strings& tags, const iqndb::LongRealDatas& datas, iqndb::Bytes& results) { return call([&](P p, auto&... o) { return p->writeLongRealDatasByTag(tags, datas, o...); }, results); }
    int writeBlobRealDatasByTag(const iqndb::Strings& tags, const iqndb::BlobRealDatas& datas, iqndb::Bytes& results) { return call([&](P p, auto&... o) { return p->writeBlobRealDatasByTag(tags, datas, o...); }, results); }
    int writeCtrlDatasById(int param1, int param2, int param3, const iqndb::PointRealDatas& datas) { return call([&](P p) { return p->writeCtrlDatasById(param1, param2, param3, datas); }); }

    // Point definitions: counts and ids, identities, the definitions of every
    // kind (the Double and Long kinds have their wrappers although the class
    // interface does not use them), removal, the point-type catalogue and
    // calculated points.
    int getPointCnt(int type) { return call([&](P p) { return p->getPointCnt(type); }); }
    int getPointIds(int type, const iqndb::Strings& tags, iqndb::Ints& ids) { return call([&](P p, auto&... o) { return p->getPointIds(type, tags, o...); }, ids); }
    int getPointIdAll(int type, int param, iqndb::Ints& ids) { return call([&](P p, auto&... o) { return p->getPointIdAll(type, param, o...); }, ids); }
    int getPointInfos(int type, const iqndb::Ints& ids, iqndb::PointInfos& infos) { return call([&](P p, auto&... o) { return p->getPointInfos(type, ids, o...); }, infos); }
    int getFloatPointById(int id, iqndb::FloatPoint& point) { return call([&](P p, auto&... o) { return p->getFloatPointById(id, o...); }, point); }
    int getDoublePointById(int id, iqndb::DoublePoint& point) { return call([&](P p, auto&... o) { return p->getDoublePointById(id, o...); }, point); }
    int getBoolPointById(int id, iqndb::BoolPoint& point) { return call([&](P p, auto&... o) { return p->getBoolPointById(id, o...); }, point); }
    int getIntPointById(int id, iqndb::IntPoint& point) { return call([&](P p, auto&... o) { return p->getIntPointById(id, o...); }, point); }
    int getLongPointById(int id, iqndb::LongPoint& point) { return call([&](P p, auto&... o) { return p->getLongPointById(id, o...); }, point); }
    int getBlobPointById(int id, iqndb::BlobPoint& point) { return call([&](P p, auto&... o) { return p->getBlobPointById(id, o...); }, point); }
    int getFloatPointsById(const iqndb::Ints& ids, iqndb::FloatPoints& points) { return call([&](P p, auto&... o) { return p->getFloatPointsById(ids, o...); }, points); }
    int getDoublePointsById(const iqndb::Ints& ids, iqndb::DoublePoints& points) { return call([&](P p, auto&... o) { return p->getDoublePointsById(ids, o...); }, points); }
    int getBoolPointsById(const iqndb::Ints& ids, iqndb::BoolPoints& points) { return call([&](P p, auto&... o) { return p->getBoolPointsById(ids, o...); }, points); }
    int getIntPointsById(const iqndb::Ints& ids, iqndb::IntPoints& points) { return call([&](P p, auto&... o) { return p->getIntPointsById(ids, o...); }, points); }
    int getLongPointsById(const iqndb::Ints& ids, iqndb::LongPoints& points) { return call([&](P p, auto&... o) { return p->getLongPointsById(ids, o...); }, points); }
    int getBlobPointsById(const iqndb::Ints& ids, iqndb::BlobPoints& points) { return call([&](P p, auto&... o) { return p->getBlobPointsById(ids, o...); }, points); }
    int appendFloatPoint(const iqndb::FloatPoint& point) { return call([&](P p) { return p->appendFloatPoint(point); }); }
    int appendDoublePoint(const iqndb::DoublePoint& point) { return call([&](P p) { return p->appendDoublePoint(point); }); }
    int appendBoolPoint(const iqndb::BoolPoint& point) { return call([&](P p) { return p->appendBoolPoint(point); }); }
    int appendIntPoint(const iqndb::IntPoint& point) { return call([&](P p) { return p->appendIntPoint(point); }); }
    int appendLongPoint(const iqndb::LongPoint& point) { return call([&](P p) { return p->appendLongPoint(point); }); }
    int appendBlobPoint(const iqndb::BlobPoint& point) { return call([&](P p) { return p->appendBlobPoint(point); }); }
    int appendFloatPoints(const iqndb::FloatPoints& points, iqndb::Ints& ids) { return call([&](P p, auto&... o) { return p->appendFloatPoints(points, o...); }, ids); }
    int appendDoublePoints(const iqndb::DoublePoints& points, iqndb::Ints& ids) { return call([&](P p, auto&... o) { return p->appendDoublePoints(points, o...); }, ids); }
    int appendBoolPoints(const iqndb::BoolPoints& points, iqndb::Ints& ids) { return call([&](P p, auto&... o) { return p->appendBoolPoints(points, o...); }, ids); }
    int appendIntPoints(const iqndb::IntPoints& points, iqndb::Ints& ids) { return call([&](P p, auto&... o) { return p->appendIntPoints(points, o...); }, ids); }
    int appendLongPoints(const iqndb::LongPoints& points, iqndb::Ints& ids) { return call([&](P p, auto&... o) { return p->appendLongPoints(points, o...); }, ids); }
    int appendBlobPoints(const iqndb::BlobPoints& points, iqndb::Ints& ids) { return call([&](P p, auto&... o) { return p->appendBlobPoints(points, o...); }, ids); }
    int updateFloatPoint(const iqndb::FloatPoint& point) { return call([&](P p) { return p->updateFloatPoint(point); }); }
    int updateDoublePoint(const iqndb::DoublePoint& point) { return call([&](P p) { return p->updateDoublePoint(point); }); }
    int updateBoolPoint(const iqndb::BoolPoint& point) { return call([&](P p) { return p->updateBoolPoint(point); }); }
    int updateIntPoint(const iqndb::IntPoint& point) { return call([&](P p) { return p->updateIntPoint(point); }); }
    int updateLongPoint(const iqndb::LongPoint& point) { return call([&](P p) { return p->updateLongPoint(point); }); }
    int updateBlobPoint(const iqndb::BlobPoint& point) { return call([&](P p) { return p->updateBlobPoint(point); }); }
    int updateFloatPoints(const iqndb::FloatPoints& points, iqndb::Bytes& results) { return call([&](P p, auto&... o) { return p->updateFloatPoints(points, o...); }, results); }
    int updateDoublePoints(const iqndb::DoublePoints& points, iqndb::Bytes& results) { return call([&](P p, auto&... o) { return p->updateDoublePoints(points, o...); }, results); }
    int updateBoolPoints(const iqndb::BoolPoints& points, iqndb::Bytes& results) { return call([&](P p, auto&... o) { return p->updateBoolPoints(points, o...); }, results); }
    int updateIntPoints(const iqndb::IntPoints& points, iqndb::Bytes& results) { return call([&](P p, auto&... o) { return p->updateIntPoints(points, o...); }, results); }
    int updateLongPoints(const iqndb::LongPoints& points, iqndb::Bytes& results) { return call([&](P p, auto&... o) { return p->updateLongPoints(points, o...); }, results); }
    int updateBlobPoints(const iqndb::BlobPoints& points, iqndb::Bytes& results) { return call([&](P p, auto&... o) { return p->updateBlobPoints(points, o...); }, results); }
    int removePointById(int type, int id) { return call([&](P p) { return p->removePointById(type, id); }); }
    int removePointsById(int type, const iqndb::Ints& ids, iqndb::Bytes& results) { return call([&](P p, auto&... o) { return p->removePointsById(type, ids, o...); }, results); }
    int removePointAll(int type) { return call([&](P p) { return p->removePointAll(type); }); }
    int getPointTypeAll(int param, iqndb::PointTypes& types) { return call([&](P p, auto&... o) { return p->getPointTypeAll(param, o...); }, types); }
    int setPointTypeAll(int param, const iqndb::PointTypes& types) { return call([&](P p) { return p->setPointTypeAll(param, types); }); }
    int getCalcPointById(int id, iqndb::CalcPoint& point) { return call([&](P p, auto&... o) { return p->getCalcPointById(id, o...); }, point); }
    // The ids are only read.
    int getCalcPointsById(iqndb::Ints& ids, iqndb::CalcPoints& points) { return call([&](P p, auto&... o) { return p->getCalcPointsById(ids, o...); }, points); }
    int appendCalcPoint(const iqndb::CalcPoint& point) { return call([&](P p) { return p->appendCalcPoint(point); }); }
    int updateCalcPoint(const iqndb::CalcPoint& point) { return call([&](P p) { return p->updateCalcPoint(point); }); }
    int appendCalcPoints(const iqndb::CalcPoints& points, iqndb::Ints& ids) { return call([&](P p, auto&... o) { return p->appendCalcPoints(points, o...); }, ids); }
    int updateCalcPoints(const iqndb::CalcPoints& points, iqndb::Bytes& results) { return call([&](P p, auto&... o) { return p->updateCalcPoints(points, o...); }, results); }
    // Users, login and models. Names and passwords come here already
    // scrambled.
    int login(const std::string& name, const std::string& password) { return call([&](P p) { return p->login(name, password); }); }
    int loginUser(int param1, int param2) { return call([&](P p) { return p->loginUser(param1, param2); }); }
    int getUserAll(iqndb::Users& users) { return call([&](P p, auto&... o) { return p->getUserAll(o...); }, users); }
    int appendUser(const iqndb::User& user) { return call([&](P p) { return p->appendUser(user); }); }
    int updateUser(const iqndb::User& user) { return call([&](P p) { return p->updateUser(user); }); }
    int getPropertyModelAll(iqndb::PropertyModels& models) { return call([&](P p, auto&... o) { return p->getPropertyModelAll(o...); }, models); }
    int appendPropertyModel(const iqndb::PropertyModel& model) { return call([&](P p) { return p->appendPropertyModel(model); }); }
    int updatePropertyModel(const iqndb::PropertyModel& model) { return call([&](P p) { return p->updatePropertyModel(model); }); }
    int getPropertyDataAll(iqndb::PropertyDatas& props) { return call([&](P p, auto&... o) { return p->getPropertyDataAll(o...); }, props); }
    int appendPropertyData(const iqndb::PropertyData& prop) { return call([&](P p) { return p->appendPropertyData(prop); }); }
    int updatePropertyData(const iqndb::PropertyData& prop) { return call([&](P p) { return p->updatePropertyData(prop); }); }
    int getObjectModelAll(iqndb::ObjectModels& models) { return call([&](P p, auto&... o) { return p->getObjectModelAll(o...); }, models); }
    int appendObjectModel(const iqndb::ObjectModel& model) { return call([&](P p) { return p->appendObjectModel(model); }); }
    int updateObjectModel(const iqndb::ObjectModel& model) { return call([&](P p) { return p->updateObjectModel(model); }); }
    int getObjectDataAll(iqndb::ObjectDatas& objs) { return call([&](P p, auto&... o) { return p->getObjectDataAll(o...); }, objs); }
    int getObjectData(int id, iqndb::ObjectData& obj) { return call([&](P p, auto&... o) { return p->getObjectData(id, o...); }, obj); }
    int appendObjectData(const iqndb::ObjectData& obj) { return call([&](P p) { return p->appendObjectData(obj); }); }
    int updateObjectData(const iqndb::ObjectData& obj) { return call([&](P p) { return p->updateObjectData(obj); }); }

    // Events, triggers and programs. setTriggerState calls the server's
    // setTriggerDisable with the same two ints.
    int appendEvent(const iqndb::EventInfo& event) { return call([&](P p) { return p->appendEvent(event); }); }
    int updateEvent(const iqndb::EventInfo& event) { return call([&](P p) { return p->updateEvent(event); }); }
    int updateEvents(const iqndb::EventInfos& events, iqndb::Bytes& results) { return call([&](P p, auto&... o) { return p->updateEvents(events, o...); }, results); }
    int setEventState(const iqndb::EventState& state) { return call([&](P p) { return p->setEventState(state); }); }
    int setEventsState(const iqndb::EventStates& states, iqndb::Bytes& results) { return call([&](P p, auto&... o) { return p->setEventsState(states, o...); }, results); }
    int getRealEvents(iqndb::EventInfos& events) { return call([&](P p, auto&... o) { return p->getRealEvents(o...); }, events); }
    int queryEvents(int param1, int param2, int param3, int param4, iqndb::EventInfos& events) { return call([&](P p, auto&... o) { return p->queryEvents(param1, param2, param3, param4, o...); }, events); }
    int getTriggerAll(iqndb::Triggers& triggers) { return call([&](P p, auto&... o) { return p->getTriggerAll(o...); }, triggers); }
    int getTriggerById(int id, iqndb::Trigger& trigger) { return call([&](P p, auto&... o) { return p->getTriggerById(id, o...); }, trigger); }
    int appendTrigger(const iqndb::Trigger& trigger) { return call([&](P p) { return p->appendTrigger(trigger); }); }
    int updateTrigger(const iqndb::Trigger& trigger) { return call([&](P p) { return p->updateTrigger(trigger); }); }
    int setTriggerState(int param1, int param2) { return call([&](P p) { return p->setTriggerDisable(param1, param2); }); }
    int getProgIfAll(iqndb::ProgIfs& progs) { return call([&](P p, auto&... o) { return p->getProgIfAll(o...); }, progs); }
    int getProgIfById(int id, iqndb::ProgIf& prog) { return call([&](P p, auto&... o) { return p->getProgIfById(id, o...); }, prog); }
    int appendProgIf(const iqndb::ProgIf& prog) { return call([&](P p) { return p->appendProgIf(prog); }); }
    int updateProgIf(const iqndb::ProgIf& prog) { return call([&](P p) { return p->updateProgIf(prog); }); }
    int progIfExecute(int id, int& result1, int& result2, std::string& text) { return call([&](P p, auto&... o) { return p->progIfExecute(id, o...); }, result1, result2, text); }
    // Per-second values (the Double and Long kinds have their wrappers
    // although the class interface does not use them), the blob of one point
    // in a window, and stored blobs with their descriptions.
    int readBlobSecData(const iqndb::OneSecQuery& query, iqndb::BlobRealData& data) { return call([&](P p, auto&... o) { return p->readBlobSecData(query, o...); }, data); }
    int readFloatSecDatas(const iqndb::SecQuery& query, iqndb::FloatRealDatas& datas) { return call([&](P p, auto&... o) { return p->readFloatSecDatas(query, o...); }, datas); }
    int readDoubleSecDatas(const iqndb::SecQuery& query, iqndb::DoubleRealDatas& datas) { return call([&](P p, auto&... o) { return p->readDoubleSecDatas(query, o...); }, datas); }
    int readBoolSecDatas(const iqndb::SecQuery& query, iqndb::BoolRealDatas& datas) { return call([&](P p, auto&... o) { return p->readBoolSecDatas(query, o...); }, datas); }
    int readIntSecDatas(const iqndb::SecQuery& query, iqndb::IntRealDatas& datas) { return call([&](P p, auto&... o) { return p->readIntSecDatas(query, o...); }, datas); }
    int readLongSecDatas(const iqndb::SecQuery& query, iqndb::LongRealDatas& datas) { return call([&](P p, auto&... o) { return p->readLongSecDatas(query, o...); }, datas); }
    int readBlobSecDatas(const iqndb::SecQuery& query, iqndb::BlobRealDatas& datas) { return call([&](P p, auto&... o) { return p->readBlobSecDatas(query, o...); }, datas); }
    int readBlobHisInfo(const iqndb::HisQuery& query, iqndb::BlobDataInfos& infos) { return call([&](P p, auto&... o) { return p->readBlobHisInfo(query, o...); }, infos); }
    int readBlobHisData(const iqndb::BlobDataInfos& infos, iqndb::BlobRealDatas& datas) { return call([&](P p, auto&... o) { return p->readBlobHisData(infos, o...); }, datas); }
    // History: sample reads of one point and of many, statistics, sample and
    // table writes, blob history writes. Double and Long have their wrappers
    // although the class interface does not use them.
    int readFloatHisData(const iqndb::HisQuery& query, iqndb::FloatDatas& datas) { return call([&](P p, auto&... o) { return p->readFloatHisData(query, o...); }, datas); }
    int readDoubleHisData(const iqndb::HisQuery& query, iqndb::DoubleDatas& datas) { return call([&](P p, auto&... o) { return p->readDoubleHisData(query, o...); }, datas); }
    int readBoolHisData(const iqndb::HisQuery& query, iqndb::BoolDatas& datas) { return call([&](P p, auto&... o) { return p->readBoolHisData(query, o...); }, datas); }
    int readIntHisData(const iqndb::HisQuery& query, iqndb::IntDatas& datas) { return call([&](P p, auto&... o) { return p->readIntHisData(query, o...); }, datas); }
    int readLongHisData(const iqndb::HisQuery& query, iqndb::LongDatas& datas) { return call([&](P p, auto&... o) { return p->readLongHisData(query, o...); }, datas); }
    int readFloatHisStat(const iqndb::HisQuery& query, iqndb::FloatStatData& stat) { return call([&](P p, auto&... o) { return p->readFloatHisStat(query, o...); }, stat); }
    int readDoubleHisStat(const iqndb::HisQuery& query, iqndb::DoubleStatData& stat) { return call([&](P p, auto&... o) { return p->readDoubleHisStat(query, o...); }, stat); }
    int readFloatHisDatas(const iqndb::HisQueries& queries, iqndb::FloatTableDatas& tables) { return call([&](P p, auto&... o) { return p->readFloatHisDatas(queries, o...); }, tables); }
    int readDoubleHisDatas(const iqndb::HisQueries& queries, iqndb::DoubleTableDatas& tables) { return call([&](P p, auto&... o) { return p->readDoubleHisDatas(queries, o...); }, tables); }
    int readBoolHisDatas(const iqndb::HisQueries& queries, iqndb::BoolTableDatas& tables) { return call([&](P p, auto&... o) { return p->readBoolHisDatas(queries, o...); }, tables); }
    int readIntHisDatas(const iqndb::HisQueries& queries, iqndb::IntTableDatas& tables) { return call([&](P p, auto&... o) { return p->readIntHisDatas(queries, o...); }, tables); }
    int readLongHisDatas(const iqndb::HisQueries& queries, iqndb::LongTableDatas& tables) { return call([&](P p, auto&... o) { return p->readLongHisDatas(queries, o...); }, tables); }
    int readFloatHisStats(const iqndb::HisQueries& queries, iqndb::FloatStatDatas& stats) { return call([&](P p, auto&... o) { return p->readFloatHisStats(queries, o...); }, stats); }
    int readDoubleHisStats(const iqndb::HisQueries& queries, iqndb::DoubleStatDatas& stats) { return call([&](P p, auto&... o) { return p->readDoubleHisStats(queries, o...); }, stats); }
    int writeBlobHisDataById(const iqndb::BlobRealData& data) { return call([&](P p) { return p->writeBlobHisDataById(data); }); }
    int writeBlobHisDatasById(const iqndb::BlobRealDatas& datas) { return call([&](P p) { return p->writeBlobHisDatasById(datas); }); }
    int writeFloatHisDataById(int id, const iqndb::FloatDatas& datas) { return call([&](P p) { return p->writeFloatHisDataById(id, datas); }); }
    int writeDoubleHisDataById(int id, const iqndb::DoubleDatas& datas) { return call([&](P p) { return p->writeDoubleHisDataById(id, datas); }); }
    int writeBoolHisDataById(int id, const iqndb::BoolDatas& datas) { return call([&](P p) { return p->writeBoolHisDataById(id, datas); }); }
    int writeIntHisDataById(int id, const iqndb::IntDatas& datas) { return call([&](P p) { return p->writeIntHisDataById(id, datas); }); }
    int writeLongHisDataById(int id, const iqndb::LongDatas& datas) { return call([&](P p) { return p->writeLongHisDataById(id, datas); }); }
    int writeFloatHisDatasById(const iqndb::FloatTableDatas& tables) { return call([&](P p) { return p->writeFloatHisDatasById(tables); }); }
    int writeDoubleHisDatasById(const iqndb::DoubleTableDatas& tables) { return call([&](P p) { return p->writeDoubleHisDatasById(tables); }); }
    int writeBoolHisDatasById(const iqndb::BoolTableDatas& tables) { return call([&](P p) { return p->writeBoolHisDatasById(tables); }); }
    int writeIntHisDatasById(const iqndb::IntTableDatas& tables) { return call([&](P p) { return p->writeIntHisDatasById(tables); }); }
    int writeLongHisDatasById(const iqndb::LongTableDatas& tables) { return call([&](P p) { return p->writeLongHisDatasById(tables); }); }

private:
#ifdef QNDB_TESTHOOKS
    friend int testhooks::setProxyCallTimeoutMs(CQnrdb& c, int ms);
#endif
    typedef const iqndb::IRdbPrx& P;

    // Stamps the attempt, copies the proxy handle under the lock and runs the
    // call on that copy; every exception clears `connected` and gives -1.
    // The call runs with the calling thread's cancellation held: Ice is not
    // made to be unwound in the middle of its work (opening a connection,
    // as any call may after a server restart), so a cancellation is acted on
    // at the thread's next cancellation point after the call, which its
    // invocation time-out bounds.
    // The call is counted while it runs: the communicator is destroyed only
    // once no call is in flight on it (an invocation caught by the destroy
    // could otherwise wait for ever, its time-out timer gone).
    //
    // `outs` are the wrapper's out-parameters, in order. The proxy writes
    // them as it decodes the reply, before it has read the result, so it
    // is given value-initialised locals instead; they are moved into
    // `outs` only once the call returned. A reply that fails after its
    // out-values (cut short, undecodable, no memory) thus leaves the
    // caller's variables as they were.
    template <class F, class... Out>
    int call(F&& f, Out&... outs)
    {
        static_assert((std::is_nothrow_move_assignable<Out>::value && ...),
                      "out-values are handed over by moves that cannot fail");
        const CancelHold hold;
        lastTime.store(now());
        iqndb::IRdbPrx p = enterCall();
        if (!p) {
            connected.store(false);
            return -1;
        }
        struct Leave {
            CQnrdb* c;
            ~Leave() { c->leaveCall(); }
        } leave{this};
        try {
            std::tuple<Out...> got;  // value-initialised
            const int r = std::apply([&](Out&... o) { return f(p, o...); }, got);
            std::apply([&](Out&... o) { ((outs = std::move(o)), ...); }, got);
            return r;
        } catch (...) {
            rethrowForcedUnwind();
            connected.store(false);
            return -1;
        }
    }

    // The proxy to call, counted as in flight (null, and not counted, when
    // there is none); leaveCall ends the count.
    iqndb::IRdbPrx enterCall();
    void leaveCall();
    iqndb::IRdbPrx currentProxy() const;
    // Resolves and checks the proxy text for host and port (may throw).
    iqndb::IRdbPrx resolve(const Ice::CommunicatorPtr& comm, const std::string& host, int port) const;
    void dropProxy();

    Ice::CommunicatorPtr communicator;
    iqndb::IRdbPrx proxy;
    std::atomic<bool> connected;
    std::string host;
    int port;
    std::atomic<uint32_t> lastTime;

    // Guards `communicator`, `proxy` and `inFlight` while they are copied or
    // replaced.
    mutable std::mutex handleMutex;
    // Calls running on a copy of the proxy; `idle` is told when it drops to 0.
    int inFlight = 0;
    std::condition_variable idle;
    // Keeps init/connect/close/destory of one object from overlapping.
    std::recursive_mutex lifeMutex;
};

// Converters between the contract's structures (iqndb) and the library's
// records (qndb). Members are copied to their namesakes; the source comes by
// const reference, the destination is written in place.

// Current values.
void ice2rdb(const iqndb::FloatRealData& src, FloatRealData& dst);
void rdb2ice(const FloatRealData& src, iqndb::FloatRealData& dst);
void ice2rdb(const iqndb::BoolRealData& src, BoolRealData& dst);
void rdb2ice(const BoolRealData& src, iqndb::BoolRealData& dst);
void ice2rdb(const iqndb::IntRealData& src, IntRealData& dst);
void rdb2ice(const IntRealData& src, iqndb::IntRealData& dst);
void ice2rdb(const iqndb::BlobRealData& src, BlobRealData& dst);
void rdb2ice(const BlobRealData& src, iqndb::BlobRealData& dst);
void ice2rdb(const iqndb::BlobDataInfo& src, BlobDataInfo& dst);
void rdb2ice(const BlobDataInfo& src, iqndb::BlobDataInfo& dst);
void ice2rdb(const iqndb::PointRealData& src, PointRealData& dst);
void rdb2ice(const PointRealData& src, iqndb::PointRealData& dst);

// History samples, one and a list (the destination list takes the source's
// length).
void ice2rdb(const iqndb::FloatData& src, FloatData& dst);
void rdb2ice(const FloatData& src, iqndb::FloatData& dst);
void ice2rdb(const iqndb::BoolData& src, BoolData& dst);
void rdb2ice(const BoolData& src, iqndb::BoolData& dst);
void ice2rdb(const iqndb::IntData& src, IntData& dst);
void rdb2ice(const IntData& src, iqndb::IntData& dst);
void ice2rdb(const iqndb::FloatDatas& src, std::vector<FloatData>& dst);
void rdb2ice(const std::vector<FloatData>& src, iqndb::FloatDatas& dst);
void ice2rdb(const iqndb::BoolDatas& src, std::vector<BoolData>& dst);
void rdb2ice(const std::vector<BoolData>& src, iqndb::BoolDatas& dst);
void ice2rdb(const iqndb::IntDatas& src, std::vector<IntData>& dst);
void rdb2ice(const std::vector<IntData>& src, iqndb::IntDatas& dst);

// Queries travel towards the server only; the library-only members (`type`,
// `param1` of HisQuery) are not sent.
void rdb2ice(const HisQuery& src, iqndb::HisQuery& dst);
void rdb2ice(const OneSecQuery& src, iqndb::OneSecQuery& dst);
void rdb2ice(const SecQuery& src, iqndb::SecQuery& dst);

// Statistics. Towards the contract the first seven members are copied and the
// destination's `sumVal` is left as it is.
void ice2rdb(const iqndb::FloatStatData& src, FloatStatData& dst);
void rdb2ice(const FloatStatData& src, iqndb::FloatStatData& dst);
void ice2rdb(const iqndb::IntStatData& src, IntStatData& dst);
void rdb2ice(const IntStatData& src, iqndb::IntStatData& dst);

// ---- point definitions, events, triggers, programs, users and models -------
// Each conversion writes into the destination it is given: members it writes
// are overwritten, every other member keeps its value. Every member of the
// destination's structure that has a namesake on the other side is written
// (the contract's C++ structures leave members without a declared default
// uninitialised).
//
// Kept as the server exchange has them:
// - PointInfo: the library's `type` is neither read nor written.
// - PointValueTerm: `param1` and `param2` keep the low byte of the server's
//   ints (300 becomes 44) and travel back widened with zeros.
// - CalcPoint `vars` and Trigger `dests` are rebuilt (emptied, then one
//   element appended per source element); PointType `terms`, ProgCalc
//   `vars`, ProgIf `calcs1`/`calcs2`/`ctrls1`/`ctrls2`, ObjectData `props`
//   and PropertyData lists are resized to the source and converted element
//   by element.
// - ProgIf, ProgCalc and ProgVar are matched by member name; the contract's
//   ProgCalc `text3` and ProgVar `text1` are never touched (they travel
//   empty from new records).
// - User: `param2` is neither read nor written (a user sent from a new
//   contract record carries 0); `name` and `password` are scrambled with
//   CEncrypt on the way to the server and unscrambled on the way back.
// - PropertyData: the contract carries the value as text in `val`, read and
//   written in the C locale whatever the process locale: kind 0 "%d" (read
//   in the manner of strtol, low 32 bits kept), 5 and 6 "%f" (read in the
//   manner of strtod; a float beyond its range becomes an infinity), 10 the
//   text itself; 101 travels as "%d" but comes back as an empty `strVal`;
//   kind 11 and unknown kinds travel with an empty text and come back as an
//   empty `strVal`.
// - ObjectModel: `ids` travel as decimal numbers joined by "," (an empty
//   list is an empty text). Read back, the text up to its first zero byte
//   is split at ","; a part counts only when it is a whole decimal number
//   (blanks around it and a leading "+" allowed) from 1 to 2147483647, so
//   "", "x", "12abc", "0", "-2" and overflowing parts are dropped.
// - ObjectData: the library's `param4` and `param5` are neither read nor
//   written.
void ice2rdb(const iqndb::PointInfo& src, PointInfo& dst);
void rdb2ice(const PointInfo& src, iqndb::PointInfo& dst);
void ice2rdb(const iqndb::FloatPoint& src, FloatPoint& dst);
void rdb2ice(const FloatPoint& src, iqndb::FloatPoint& dst);
void ice2rdb(const iqndb::BoolPoint& src, BoolPoint& dst);
void rdb2ice(const BoolPoint& src, iqndb::BoolPoint& dst);
void ice2rdb(const iqndb::IntPoint& src, IntPoint& dst);
void rdb2ice(const IntPoint& src, iqndb::IntPoint& dst);
void ice2rdb(const iqndb::BlobPoint& src, BlobPoint& dst);
void rdb2ice(const BlobPoint& src, iqndb::BlobPoint& dst);
void ice2rdb(const iqndb::CalcVar& src, CalcVar& dst);
void rdb2ice(const CalcVar& src, iqndb::CalcVar& dst);
void ice2rdb(const iqndb::CalcPoint& src, CalcPoint& dst);
void rdb2ice(const CalcPoint& src, iqndb::CalcPoint& dst);
void ice2rdb(const iqndb::PointValueTerm& src, PointValueTerm& dst);
void rdb2ice(const PointValueTerm& src, iqndb::PointValueTerm& dst);
void ice2rdb(const iqndb::PointType& src, PointType& dst);
void rdb2ice(const PointType& src, iqndb::PointType& dst);
void ice2rdb(const iqndb::EventInfo& src, EventInfo& dst);
void rdb2ice(const EventInfo& src, iqndb::EventInfo& dst);
void ice2rdb(const iqndb::EventState& src, EventState& dst);
void rdb2ice(const EventState& src, iqndb::EventState& dst);
void ice2rdb(const iqndb::TriggerDest& src, TriggerDest& dst);
void rdb2ice(const TriggerDest& src, iqndb::TriggerDest& dst);
void ice2rdb(const iqndb::Trigger& src, Trigger& dst);
void rdb2ice(const Trigger& src, iqndb::Trigger& dst);
void ice2rdb(const iqndb::ProgVar& src, ProgVar& dst);
void rdb2ice(const ProgVar& src, iqndb::ProgVar& dst);
void ice2rdb(const iqndb::ProgCalc& src, ProgCalc& dst);
void rdb2ice(const ProgCalc& src, iqndb::ProgCalc& dst);
void ice2rdb(const iqndb::ProgCtrl& src, ProgCtrl& dst);
void rdb2ice(const ProgCtrl& src, iqndb::ProgCtrl& dst);
void ice2rdb(const iqndb::ProgIf& src, ProgIf& dst);
void rdb2ice(const ProgIf& src, iqndb::ProgIf& dst);
void ice2rdb(const iqndb::User& src, User& dst);
void rdb2ice(const User& src, iqndb::User& dst);
void ice2rdb(const iqndb::PropertyModel& src, PropertyModel& dst);
void rdb2ice(const PropertyModel& src, iqndb::PropertyModel& dst);
void ice2rdb(const iqndb::PropertyData& src, PropertyData& dst);
void rdb2ice(const PropertyData& src, iqndb::PropertyData& dst);
void ice2rdb(const iqndb::PropertyDatas& src, std::vector<PropertyData>& dst);
void rdb2ice(const std::vector<PropertyData>& src, iqndb::PropertyDatas& dst);
void ice2rdb(const iqndb::ObjectModel& src, ObjectModel& dst);
void rdb2ice(const ObjectModel& src, iqndb::ObjectModel& dst);
void ice2rdb(const iqndb::ObjectData& src, ObjectData& dst);
void rdb2ice(const ObjectData& src, iqndb::ObjectData& dst);

}  // namespace qndb
class QString;
namespace qndb {

// Text lists for applications (the library itself does not use them): `to`
// takes the length of `from`; towards Qt each text is read as UTF-8 up to
// its first zero byte, towards the contract each becomes its UTF-8 bytes.
void ice2qt(const std::vector<std::string>& from, std::vector<QString>& to);
void qt2ice(const std::vector<QString>& from, std::vector<std::string>& to);
// History as the caller asked for it: the server's stored samples converted
// and, when the query's `interval` is not 0, resampled onto its grid
// (appended after what the vector holds). Float and int fill the statistics
// over the whole vector. 1, or the resampling's refusal (-1); std::bad_alloc
// may pass, the vector then as it was. Bool with `interval` 0: `mode` 512
// drops invalid samples and repeated values, any other mode extends the last
// sample to the present when the window ends in the future.
int ice2rdb(const iqndb::FloatDatas& src, const HisQuery& query, std::vector<FloatData>& dst, FloatStatData& stat);
int ice2rdb(const iqndb::IntDatas& src, const HisQuery& query, std::vector<IntData>& dst, IntStatData& stat);
int ice2rdb(const iqndb::BoolDatas& src, const HisQuery& query, std::vector<BoolData>& dst);

}  // namespace qndb

#endif
