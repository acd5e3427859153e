#ifndef QNDB_TESTS_FAKERDB_H
#define QNDB_TESTS_FAKERDB_H

// An in-process Ice server on 127.0.0.1 that serves a scriptable fake of the
// IRdb skeleton under the identity "qndbServer". Every operation answers what
// the test scripted (int result, out-parameters, delay, exception, or a
// reply cut short after its out-values) and logs its in-parameters in their
// Ice encoding, so a test can decode and assert what went over the wire.

#include <Ice/Ice.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "iqndb.h"

namespace qndbtest {

struct CallRecord {
    std::string op;
    Ice::OperationMode mode = Ice::Normal;
    std::vector<Ice::Byte> in;  // in-parameters, Ice-encoded in order
};

class FakeState {
public:
    explicit FakeState(const Ice::CommunicatorPtr& comm) : comm_(comm) {}

    // Scripts the answer of `op` (kept until changed): its int result and,
    // when given, its out-parameters in declaration order.
    template <class... Out>
    void answer(const std::string& op, int result, const Out&... outs)
    {
        Ice::OutputStream os(comm_);
        (os.write(outs), ...);
        std::lock_guard<std::mutex> lock(m_);
        Script& s = scripts_[op];
        s.result = result;
        s.hasOut = sizeof...(Out) > 0;
        os.finished(s.out);
    }
    // Scripts the answer of the next call of `op` only; answers scripted this
    // way are used one per call, in order, before the standing script.
    template <class... Out>
    void answerOnce(const std::string& op, int result, const Out&... outs)
    {
        Ice::OutputStream os(comm_);
        (os.write(outs), ...);
        Script s;
        s.result = result;
        s.hasOut = sizeof...(Out) > 0;
        os.finished(s.out);
        std::lock_guard<std::mutex> lock(m_);
        once_[op].push_back(s);
    }
    // Scripts an answer of `op`'s next call that no earlier call got (an int
    // result counting up from 1001) and returns it.
    int answerOnceFresh(const std::string& op)
    {
        int n;
        {
            std::lock_guard<std::mutex> lock(m_);
            n = ++fresh_;
        }
        answerOnce(op, n);
        return n;
    }
    // The reply of `op` waits this long first.
    void delay(const std::string& op, int ms)
    {
        std::lock_guard<std::mutex> lock(m_);
        scripts_[op].delayMs = ms;
    }
    // The replies of `op` wait until release(op) lets them go (bounded, so
    // that a test that fails before it releases them cannot hang).
    void hold(const std::string& op)
    {
        std::lock_guard<std::mutex> lock(m_);
        scripts_[op].held = true;
    }
    void release(const std::string& op)
    {
        std::lock_guard<std::mutex> lock(m_);
        scripts_[op].held = false;
        released_.notify_all();
    }
    // `op` raises a non-Ice exception (the client sees Ice::UnknownException).
    void raise(const std::string& op, bool on = true)
    {
        std::lock_guard<std::mutex> lock(m_);
        scripts_[op].raise = on;
    }
    // `op` answers with its scripted out-parameters alone, the int result cut
    // off, as a reply cut short (or forged) after its out-values would. The
    // client decodes the out-values and then fails for want of the result.
    void cutReply(const std::string& op, bool on = true)
    {
        std::lock_guard<std::mutex> lock(m_);
        scripts_[op].cut = on;
    }
    bool isCut(const std::string& op) const
    {
        std::lock_guard<std::mutex> lock(m_);
        auto it = scripts_.find(op);
        return it != scripts_.end() && it->second.cut;
    }
    void reset()
    {
        std::lock_guard<std::mutex> lock(m_);
        scripts_.clear();
        calls_.clear();
        once_.clear();
        served_.clear();
        released_.notify_all();
    }

    std::vector<CallRecord> calls(const std::string& op) const
    {
        std::lock_guard<std::mutex> lock(m_);
        std::vector<CallRecord> r;
        for (const CallRecord& c : calls_) {
            if (c.op == op) {
                r.push_back(c);
            }
        }
        return r;
    }
    size_t callCount(const std::string& op) const { return calls(op).size(); }
    // Calls of `op` whose dispatch is over (its delay and hold passed): the
    // reply goes out.
    size_t servedCount(const std::string& op) const
    {
        std::lock_guard<std::mutex> lock(m_);
        auto it = served_.find(op);
        return it == served_.end() ? 0 : it->second;
    }
    size_t totalCalls() const
    {
        std::lock_guard<std::mutex> lock(m_);
        return calls_.size();
    }

    // Decodes the in-parameters of a logged call.
    template <class... In>
    std::tuple<In...> decode(const CallRecord& c) const
    {
        std::tuple<In...> values{};
        Ice::InputStream is(comm_, c.in);
        std::apply([&](auto&... v) { (is.read(v), ...); }, values);
        return values;
    }
    // The in-parameters of the last call of `op` (fails the test's
    // expectations with an empty tuple when there was none).
    template <class... In>
    std::tuple<In...> last(const std::string& op) const
    {
        std::vector<CallRecord> cs = calls(op);
        if (cs.empty()) {
            return std::tuple<In...>{};
        }
        return decode<In...>(cs.back());
    }

    // Called by every servant operation.
    template <class InT, class OutT>
    int handle(const Ice::Current& cur, const InT& in, const OutT& out)
    {
        CallRecord rec;
        rec.op = cur.operation;
        rec.mode = cur.mode;
        {
            Ice::OutputStream os(comm_);
            std::apply([&](const auto&... v) { (os.write(v), ...); }, in);
            os.finished(rec.in);
        }
        const Script s = take(rec);
        if (s.delayMs > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(s.delayMs));
        }
        {
            std::unique_lock<std::mutex> lock(m_);
            released_.wait_for(lock, std::chrono::seconds(60), [&] {
                auto it = scripts_.find(rec.op);
                return it == scripts_.end() || !it->second.held;
            });
            ++served_[rec.op];
        }
        if (s.raise) {
            throw std::runtime_error("scripted failure of " + rec.op);
        }
        // Unscripted out-parameters are decoded from zero bytes: every
        // number 0, every text and sequence empty.
        static const std::vector<Ice::Byte> zeros(1 << 16, 0);
        Ice::InputStream is(comm_, s.hasOut ? s.out : zeros);
        std::apply([&](auto&... v) { (is.read(v), ...); }, out);
        return s.result;
    }

    // Called by the raw servant of the operations whose reply is cut: logs
    // the call and gives the reply's encapsulation, the scripted
    // out-parameters without the result.
    std::vector<Ice::Byte> handleCut(const Ice::Current& cur, const std::vector<Ice::Byte>& inEncaps)
    {
        CallRecord rec;
        rec.op = cur.operation;
        rec.mode = cur.mode;
        // The in-parameters follow the encapsulation's header (size, encoding).
        const size_t header = 6;
        if (inEncaps.size() > header) {
            rec.in.assign(inEncaps.begin() + header, inEncaps.end());
        }
        const Script s = take(rec);
        Ice::OutputStream os(comm_);
        os.startEncapsulation();
        os.writeBlob(s.out);
        os.endEncapsulation();
        std::vector<Ice::Byte> reply;
        os.finished(reply);
        return reply;
    }

private:
    struct Script {
        int result = 1;
        bool hasOut = false;
        std::vector<Ice::Byte> out;
        int delayMs = 0;
        bool raise = false;
        bool cut = false;
        bool held = false;
    };

    // Logs the call and gives the script of its answer.
    Script take(const CallRecord& rec)
    {
        Script s;
        std::lock_guard<std::mutex> lock(m_);
        calls_.push_back(rec);
        auto it = scripts_.find(rec.op);
        if (it != scripts_.end()) {
            s = it->second;
        }
        auto q = once_.find(rec.op);
        if (q != once_.end() && !q->second.empty()) {
            s = q->second.front();
            q->second.pop_front();
        }
        return s;
    }

    Ice::CommunicatorPtr comm_;
    mutable std::mutex m_;
    std::condition_variable released_;
    std::map<std::string, Script> scripts_;
    std::vector<CallRecord> calls_;
    std::map<std::string, std::deque<Script>> once_;
    std::map<std::string, size_t> served_;
    int fresh_ = 1000;
};

class FakeRdbServer {
public:
    enum Kind { Rdb, Fep };

    // Kind Fep serves an IFep object under "qndbServer" instead, so that a
    // checked cast to IRdb finds no IRdb there.
    explicit FakeRdbServer(Kind kind = Rdb);
    ~FakeRdbServer();
    FakeRdbServer(const FakeRdbServer&) = delete;
    FakeRdbServer& operator=(const FakeRdbServer&) = delete;

    int port() const { return port_; }
    FakeState& state() { return *state_; }
    Ice::CommunicatorPtr communicator() const { return comm_; }
    // Stops serving; the port is then closed.
    void stop();
    // Closes every connection and serves anew on the same port, as a server
    // that restarted: the client's next call opens a new connection.
    void restart();

private:
    void serve(int port);

    Ice::CommunicatorPtr comm_;
    Ice::ObjectAdapterPtr adapter_;
    Ice::ObjectPtr servant_;
    std::unique_ptr<FakeState> state_;
    int port_ = 0;
};

// A loopback port on which nothing listens (connections are refused).
int closedPort();

// A raw generated proxy of the fake server's IRdb on its own communicator,
// for comparing the library against a bare call.
struct RawClient {
    explicit RawClient(int port);
    ~RawClient();
    Ice::CommunicatorPtr comm;
    iqndb::IRdbPrx prx;
};

}  // namespace qndbtest

#endif
