#ifndef QNDB_IRDB_H
#define QNDB_IRDB_H

// CQnrdb: the Ice connection to the database server's IRdb object and one
// wrapper per remote operation. A wrapper never lets an exception out: it
// returns the server's int result, or -1 when the call did not complete.

#include <Ice/Ice.h>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "iqndb.h"
#include "rdbData.h"

namespace qndb {

class CQnrdb;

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
}  // namespace testhooks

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
    int readBlobRealDataById(int id, iqndb::BlobRealData& data) { return call([&](P p) { return p->readBlobRealDataById(id, data); }); }
    int readBlobRealDataByTag(const std::string& tag, iqndb::BlobRealData& data) { return call([&](P p) { return p->readBlobRealDataByTag(tag, data); }); }
    int readFloatRealDatasById(const iqndb::Ints& ids, iqndb::FloatRealDatas& datas) { return call([&](P p) { return p->readFloatRealDatasById(ids, datas); }); }
    int readDoubleRealDatasById(const iqndb::Ints& ids, iqndb::DoubleRealDatas& datas) { return call([&](P p) { return p->readDoubleRealDatasById(ids, datas); }); }
    int readBoolRealDatasById(const iqndb::Ints& ids, iqndb::BoolRealDatas& datas) { return call([&](P p) { return p->readBoolRealDatasById(ids, datas); }); }
    int readIntRealDatasById(const iqndb::Ints& ids, iqndb::IntRealDatas& datas) { return call([&](P p) { return p->readIntRealDatasById(ids, datas); }); }
    int readLongRealDatasById(const iqndb::Ints& ids, iqndb::LongRealDatas& datas) { return call([&](P p) { return p->readLongRealDatasById(ids, datas); }); }
    int readBlobRealDatasById(const iqndb::Ints& ids, iqndb::BlobRealDatas& datas) { return call([&](P p) { return p->readBlobRealDatasById(ids, datas); }); }
    int readBlobRealInfosById(const iqndb::Ints& ids, iqndb::BlobDataInfos& infos) { return call([&](P p) { return p->readBlobRealInfosById(ids, infos); }); }
    int readFloatRealDatasByTag(const iqndb::Strings& tags, iqndb::FloatRealDatas& datas) { return call([&](P p) { return p->readFloatRealDatasByTag(tags, datas); }); }
    int readDoubleRealDatasByTag(const iqndb::Strings& tags, iqndb::DoubleRealDatas& datas) { return call([&](P p) { return p->readDoubleRealDatasByTag(tags, datas); }); }
    int readBoolRealDatasByTag(const iqndb::Strings& tags, iqndb::BoolRealDatas& datas) { return call([&](P p) { return p->readBoolRealDatasByTag(tags, datas); }); }
    int readIntRealDatasByTag(const iqndb::Strings& tags, iqndb::IntRealDatas& datas) { return call([&](P p) { return p->readIntRealDatasByTag(tags, datas); }); }
    int readLongRealDatasByTag(const iqndb::Strings& tags, iqndb::LongRealDatas& datas) { return call([&](P p) { return p->readLongRealDatasByTag(tags, datas); }); }
    int readBlobRealDatasByTag(const iqndb::Strings& tags, iqndb::BlobRealDatas& datas) { return call([&](P p) { return p->readBlobRealDatasByTag(tags, datas); }); }
    int readBlobRealInfosByTag(const iqndb::Strings& tags, iqndb::BlobDataInfos& infos) { return call([&](P p) { return p->readBlobRealInfosByTag(tags, infos); }); }
    int writeBlobRealDataById(const iqndb::BlobRealData& data) { return call([&](P p) { return p->writeBlobRealDataById(data); }); }
    int writeBlobRealDataByTag(const std::string& tag, const iqndb::BlobRealData& data) { return call([&](P p) { return p->writeBlobRealDataByTag(tag, data); }); }
    int writeFloatRealDatasById(const iqndb::FloatRealDatas& datas, iqndb::Bytes& results) { return call([&](P p) { return p->writeFloatRealDatasById(datas, results); }); }
    int writeDoubleRealDatasById(const iqndb::DoubleRealDatas& datas, iqndb::Bytes& results) { return call([&](P p) { return p->writeDoubleRealDatasById(datas, results); }); }
    int writeBoolRealDatasById(const iqndb::BoolRealDatas& datas, iqndb::Bytes& results) { return call([&](P p) { return p->writeBoolRealDatasById(datas, results); }); }
    int writeIntRealDatasById(const iqndb::IntRealDatas& datas, iqndb::Bytes& results) { return call([&](P p) { return p->writeIntRealDatasById(datas, results); }); }
    int writeLongRealDatasById(const iqndb::LongRealDatas& datas, iqndb::Bytes& results) { return call([&](P p) { return p->writeLongRealDatasById(datas, results); }); }
    int writeBlobRealDatasById(const iqndb::BlobRealDatas& datas, iqndb::Bytes& results) { return call([&](P p) { return p->writeBlobRealDatasById(datas, results); }); }
    int writeFloatRealDatasByTag(const iqndb::Strings& tags, const iqndb::FloatRealDatas& datas, iqndb::Bytes& results) { return call([&](P p) { return p->writeFloatRealDatasByTag(tags, datas, results); }); }
    int writeDoubleRealDatasByTag(const iqndb::Strings& tags, const iqndb::DoubleRealDatas& datas, iqndb::Bytes& results) { return call([&](P p) { return p->writeDoubleRealDatasByTag(tags, datas, results); }); }
    int writeBoolRealDatasByTag(const iqndb::Strings& tags, const iqndb::BoolRealDatas& datas, iqndb::Bytes& results) { return call([&](P p) { return p->writeBoolRealDatasByTag(tags, datas, results); }); }
    int writeIntRealDatasByTag(const iqndb::Strings& tags, const iqndb::IntRealDatas& datas, iqndb::Bytes& results) { return call([&](P p) { return p->writeIntRealDatasByTag(tags, datas, results); }); }
    int writeLongRealDatasByTag(const iqndb::Strings& tags, const iqndb::LongRealDatas& datas, iqndb::Bytes& results) { return call([&](P p) { return p->writeLongRealDatasByTag(tags, datas, results); }); }
    int writeBlobRealDatasByTag(const iqndb::Strings& tags, const iqndb::BlobRealDatas& datas, iqndb::Bytes& results) { return call([&](P p) { return p->writeBlobRealDatasByTag(tags, datas, results); }); }
    int writeCtrlDatasById(int param1, int param2, int param3, const iqndb::PointRealDatas& datas) { return call([&](P p) { return p->writeCtrlDatasById(param1, param2, param3, datas); }); }

private:
    friend int testhooks::setProxyCallTimeoutMs(CQnrdb& c, int ms);
    typedef const iqndb::IRdbPrx& P;

    // Stamps the attempt, copies the proxy handle under the lock and runs the
    // call on that copy; every exception clears `connected` and gives -1.
    template <class F>
    int call(F&& f)
    {
        lastTime.store(now());
        try {
            iqndb::IRdbPrx p = currentProxy();
            if (!p) {
                throw IceUtil::NullHandleException(__FILE__, __LINE__);
            }
            return f(p);
        } catch (...) {
            connected.store(false);
            return -1;
        }
    }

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

    // Guards `communicator` and `proxy` while they are copied or replaced.
    mutable std::mutex handleMutex;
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

}  // namespace qndb

#endif
