// A recording receiver of pushed lists for the event channel tests: keeps a
// copy of every list, the order of the calls, and can act inside a callback
// (the hook runs on the event thread after the call was recorded, without
// the recorder's lock).
#ifndef QNDB_TEST_EVENT_RECORDER_H
#define QNDB_TEST_EVENT_RECORDER_H

#include "evtFrames.h"
#include "evtServer.h"
#include "evtTcp.h"
#include "waitUntil.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace qndbtest {

class Recorder : public qndb::IEvtCast {
public:
    std::vector<std::string> order;  // "evtInfo", "float", ... one per call
    std::vector<std::vector<qndb::EventInfo>> evtInfos;
    std::vector<std::vector<qndb::EventState>> evtStates;
    std::vector<std::vector<qndb::FloatRealData>> floats;
    std::vector<std::vector<qndb::BoolRealData>> bools;
    std::vector<std::vector<qndb::BlobRealData>> blobs;
    std::vector<std::vector<qndb::BlobDataInfo>> blobInfos;
    std::vector<qndb::PointCtrlData> ctrls;
    std::vector<std::string> messages;
    int others = 0;  // calls of the int, long and double receivers

    // Runs inside every callback, after it was recorded and waiters were
    // woken: (kind, call index).
    std::function<void(const std::string&, size_t)> hook;

    size_t calls() const
    {
        std::lock_guard<std::mutex> g(m_);
        return order.size();
    }
    bool waitCalls(size_t n, int timeoutMs = EvtServer::kWaitMs) const
    {
        std::unique_lock<std::mutex> g(m_);
        return cv_.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return order.size() >= n; });
    }
    // Copies taken under the lock.
    std::vector<std::string> orderCopy() const
    {
        std::lock_guard<std::mutex> g(m_);
        return order;
    }
    std::vector<std::string> messagesCopy() const
    {
        std::lock_guard<std::mutex> g(m_);
        return messages;
    }

    void procEvtInfo(const std::vector<qndb::EventInfo>& v) override { add("evtInfo", evtInfos, v); }
    void procEvtState(const std::vector<qndb::EventState>& v) override { add("evtState", evtStates, v); }
    void procFloatRealDatas(const std::vector<qndb::FloatRealData>& v) override { add("float", floats, v); }
    void procBoolRealDatas(const std::vector<qndb::BoolRealData>& v) override { add("bool", bools, v); }
    void procIntRealDatas(const std::vector<qndb::IntRealData>&) override { other("int"); }
    void procLongRealDatas(const std::vector<qndb::LongRealData>&) override { other("long"); }
    void procDoubleRealDatas(const std::vector<qndb::DoubleRealData>&) override { other("double"); }
    void procBlobRealDatas(const std::vector<qndb::BlobRealData>& v) override { add("blob", blobs, v); }
    void procBlobDataInfos(const std::vector<qndb::BlobDataInfo>& v) override { add("blobInfo", blobInfos, v); }
    void procCtrlData(const qndb::PointCtrlData& v) override { add("ctrl", ctrls, v); }
    void procMessage(const std::string& v) override { add("message", messages, v); }

private:
    template <class T>
    void add(const char* kind, std::vector<T>& where, const T& v)
    {
        size_t index = 0;
        {
            std::lock_guard<std::mutex> g(m_);
            where.push_back(v);
            order.push_back(kind);
            index = order.size() - 1;
        }
        cv_.notify_all();
        if (hook)
            hook(kind, index);
    }
    void other(const char* kind)
    {
        {
            std::lock_guard<std::mutex> g(m_);
            ++others;
            order.push_back(kind);
        }
        cv_.notify_all();
    }

    mutable std::mutex m_;
    mutable std::condition_variable cv_;
};

// Pushes the message until the receiver has n calls: bytes that reach the
// client together with its greeting are dropped, so a single push right
// after the accept could be lost (and a push finds no connection while the
// client reconnects).
inline bool pushUntilCalled(EvtServer& s, Recorder& r, const std::string& text, size_t n)
{
    return waitUntil([&] {
        s.push(msgFrame(text));
        return r.waitCalls(n, 50);
    });
}

}  // namespace qndbtest

#endif  // QNDB_TEST_EVENT_RECORDER_H
