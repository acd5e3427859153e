// Every C function, each call cancelled at every cancellation point that it
// reaches inside the libraries (see sweep.h). A reader's clean-up frees what
// its out-pointer holds, as a caller's clean-up handler would.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "connector.h"
#include "evtServer.h"
#include "fakeRdb.h"
#include "iceRecords.h"
#include "rdbC.h"
#include "sweep.h"
#include "waitUntil.h"

namespace {

using qndbtest::iceBool;
using qndbtest::iceFloat;
using qndbtest::iceInt;
using sweep::Row;

// The callbacks do nothing: the subscribe rows only need a function to register, and none of them
// counts pushes.
void onPoints(stPointRealData*, int) {}
void onBlobs(stBlobDataInfo*, int) {}
void onEvents(stEventInfo*, int) {}

// A blob answer whose bytes are all 7; a size of 0 gives a blob with no bytes, as the second
// readBlobRealDatasById answer uses.
iqndb::BlobRealData iceBlob(int id, size_t size)
{
    iqndb::BlobRealData r = iqndb::BlobRealData();
    r.id = id;
    r.tm = 1700000003;
    r.datas.assign(size, 7);
    return r;
}

// Zeroed first, so every field not set here (type among them) is 0; the readers' rows pass it with
// an interval of 2500.
stHisQuery query(int interval)
{
    stHisQuery q;
    std::memset(&q, 0, sizeof q);
    q.id = 5;
    q.beginTm = 1700000000;
    q.endTm = 1700000010;
    q.interval = interval;
    q.mode = 6;
    return q;
}

// The fake server, an event server that greets and ticks (so that a loop
// never waits long for its next receive) and a handle without an event
// connection.
class CSweep : public testing::Test {
protected:
    // The ticker is set before any handle connects to it, and ASSERT_GT stops the test when the
    // handle is not positive, so every row starts from a working handle.
    void SetUp() override
    {
        evt.setTicker(qndbtest::makeFrame(66, ""), 5);
        h = rdbConnect("127.0.0.1", srv.port());
        ASSERT_GT(h, 0);
    }
    // Only h is closed here; handles a test opens itself are closed by that test.
    void TearDown() override { rdbClose(h); }
    qndbtest::FakeState& st() { return srv.state(); }
    int connect() { return rdbConnect("127.0.0.1", srv.port()); }

    qndbtest::FakeRdbServer srv;
    qndbtest::EvtServer evt;
    int h = -1;
};

TEST_F(CSweep, HandlesLoginAndControlWrite)
{
    int got = -1;
    int alive = 0;
    // Closes the handle a row's call made only when it is positive, since a refused or host-less
    // connect hands back none to close, and resets got for the next point.
    const auto closeGot = [&] {
        if (got > 0) {
            rdbClose(got);
        }
        got = -1;
    };
    // The later call: a new connect still succeeds after the cancelled one, and is closed at once.
    const auto connects = [&] {
        const int other = connect();
        rdbClose(other);
        return other > 0;
    };
    // A port nobody listens on, so the refused row's connect fails.
    const int refused = qndbtest::closedPort();
    // The server's time as a later call: an answer of its own each time.
    const auto ownTime = [&] {
        // answerOnceFresh gives the value the server answers next; getting exactly it shows the
        // call got its own reply rather than one left over from the cancelled call.
        const int n = st().answerOnceFresh("systemTime");
        return rdbSystemTime(h) == n;
    };
    st().answer("login", 1);
    st().answer("writeCtrlDatasById", 1);
    stPointRealData value;
    std::memset(&value, 0, sizeof value);
    value.id = 17;
    std::string token;
    // The token is copied into a std::string, so the writeCtrlDataById rows still have its text
    // after later logins.
    const auto logIn = [&] {
        const char* t = rdbLogin(h, "operator", "secret");
        token = t;
        return !token.empty();
    };
    // Logging in before the sweep gives the token that the write rows need.
    ASSERT_TRUE(logIn());
    // Each row holds a name, a step run before the call (or nullptr), the call that is cancelled,
    // a clean-up (or nullptr) and a later call that must still succeed.
    const std::vector<Row> rows = {
        {"rdbConnect", nullptr, [&] { got = connect(); }, closeGot, connects},
        {"rdbConnect, refused", nullptr, [&] { got = rdbConnect("127.0.0.1", refused); }, closeGot, connects},
        {"rdbConnect, no host", nullptr, [&] { got = rdbConnect(nullptr, 1); }, closeGot, connects},
        {"rdbClose, event loop running", [&] {
             // The count of live connections before this row's handle is made, so the clean-up can
             // wait until the closed handle's connection is gone again.
             alive = qndb::testhooks::connectionsAlive();
             got = connect();
             const int before = evt.accepted();
             evtConnect(got, evt.port());
             // Waiting for the accept ensures the event loop is running when the close is
             // cancelled.
             evt.waitAccepted(before + 1);
         },
         [&] { rdbClose(got); },
         [&] {
             // The handle was closed by the call itself, so only the server's side is left to end.
             got = -1;
             // The server's side of the closed connection, once its loop has
             // ended (a helper thread finishes a close cancelled in its wait).
             qndbtest::waitUntil([&] { return qndb::testhooks::connectionsAlive() == alive; });
             evt.closeConn();
         },
         connects},
        {"rdbClose, unknown handle", nullptr, [&] { rdbClose(h + 1000); }, nullptr, connects},
        {"rdbSystemTime", nullptr, [&] { rdbSystemTime(h); }, nullptr, ownTime},
        {"rdbSystemTime, server restarted", [&] { srv.restart(); }, [&] { rdbSystemTime(h); }, nullptr, ownTime},
        {"rdbLogin", nullptr, [&] { rdbLogin(h, "operator", "secret"); }, nullptr, logIn},
        {"rdbLogin, unknown handle", nullptr, [&] { rdbLogin(h + 1000, "operator", "secret"); }, nullptr, logIn},
        {"writeCtrlDataById", nullptr, [&] { writeCtrlDataById(h, 1, 0, 0, token.c_str(), &value); }, nullptr,
         [&] { return writeCtrlDataById(h, 1, 0, 0, token.c_str(), &value) == 1; }},
        {"writeCtrlDataById, failed write", [&] { st().answer("writeCtrlDatasById", -7); },
         [&] { writeCtrlDataById(h, 1, 0, 0, token.c_str(), &value); }, [&] { st().answer("writeCtrlDatasById", 1); },
         [&] { return writeCtrlDataById(h, 1, 0, 0, token.c_str(), &value) == 1; }},
    };
    sweep::sweepCalls(rows);
}

TEST_F(CSweep, EventConnectionAndSubscribes)
{
    // An event server replaces its connection by a new one: each handle with
    // an event loop has a server of its own. `named` was connected by host
    // name, which its event connection resolves.
    qndbtest::EvtServer evtNamed, evtFresh;
    evtNamed.setTicker(qndbtest::makeFrame(66, ""), 5);
    evtFresh.setTicker(qndbtest::makeFrame(66, ""), 5);
    const int named = rdbConnect("localhost", srv.port());
    ASSERT_GT(named, 0);
    int fresh = -1;
    const auto closeFresh = [&] {
        rdbClose(fresh);
        fresh = -1;
        evtFresh.closeConn();  // the server's side of the closed connection
    };
    // The handle's loop (re)starts and connects: its server accepts once more.
    const auto connects = [&](int handle, qndbtest::EvtServer& server) {
        const int before = server.accepted();
        return evtConnect(handle, server.port()) == 1 && server.waitAccepted(before + 1);
    };
    // Both handles get a running loop before the sweep, so the again and by-host-name rows replace
    // a loop that runs.
    ASSERT_TRUE(connects(h, evt));
    ASSERT_TRUE(connects(named, evtNamed));
    const auto subscribes = [&] { return subscribePointRealData(h, onPoints) == 1; };
    const std::vector<Row> rows = {
        {"evtConnect, first", [&] { fresh = connect(); }, [&] { evtConnect(fresh, evtFresh.port()); }, closeFresh,
         [&] {
             // A handle of its own, so the check does not touch fresh, which the clean-up has
             // closed.
             const int other = connect();
             const bool ok = connects(other, evtFresh);
             rdbClose(other);
             evtFresh.closeConn();
             return ok;
         }},
        {"evtConnect, again", nullptr, [&] { evtConnect(h, evt.port()); }, nullptr, [&] { return connects(h, evt); }},
        {"evtConnect, by host name", nullptr, [&] { evtConnect(named, evtNamed.port()); }, nullptr,
         [&] { return connects(named, evtNamed); }},
        {"evtConnect, unknown handle", nullptr, [&] { evtConnect(h + 1000, evt.port()); }, nullptr,
         [&] { return connects(h, evt); }},
        {"subscribePointRealData", nullptr, [&] { subscribePointRealData(h, onPoints); }, nullptr, subscribes},
        {"subscribeBlobRealData", nullptr, [&] { subscribeBlobRealData(h, onBlobs); }, nullptr, subscribes},
        {"subscribeEventInfo", nullptr, [&] { subscribeEventInfo(h, onEvents); }, nullptr, subscribes},
        {"subscribes before evtConnect", [&] { fresh = connect(); },
         [&] {
             // With no event connection yet, the three subscribes are cancelled before any loop
             // exists; the later call checks that subscribing on h still works.
             subscribePointRealData(fresh, onPoints);
             subscribeBlobRealData(fresh, onBlobs);
             subscribeEventInfo(fresh, onEvents);
         },
         closeFresh, subscribes},
    };
    sweep::sweepCalls(rows);
    // TearDown closes only h, so named is closed here.
    rdbClose(named);
}

// What the readers hand out, freed by the rows' clean-up as a caller's
// clean-up handler would free it.
struct HandedOut {
    int* ids = nullptr;
    stPointInfo* infos = nullptr;
    stFloatRealData* floats = nullptr;
    stBoolRealData* bools = nullptr;
    stIntRealData* ints = nullptr;
    stBlobRealData* blobs = nullptr;
    // The count readBlobRealDatasById returned, needed because each blob owns its own datas.
    int blobCount = 0;
    stBlobRealData blob;
    stBlobDataInfo* blobInfos = nullptr;
    stFloatData* floatSamples = nullptr;
    stIntData* intSamples = nullptr;
    stBoolData* boolSamples = nullptr;
    stPointData* pointSamples = nullptr;
    stBlobWaveData wave;

    HandedOut()
    {
        // Zeroing the inline records makes their pointers null, so freeAll can free them before
        // any reader has filled them.
        std::memset(&blob, 0, sizeof blob);
        std::memset(&wave, 0, sizeof wave);
    }
    void freeAll()
    {
        std::free(ids);
        std::free(infos);
        std::free(floats);
        std::free(bools);
        std::free(ints);
        // Each blob's datas is freed before the array; blobCount bounds the loop, and a null array
        // frees nothing.
        for (int i = 0; blobs != nullptr && i < blobCount; ++i) {
            std::free(blobs[i].datas);
        }
        std::free(blobs);
        std::free(blob.datas);
        std::free(blobInfos);
        std::free(floatSamples);
        std::free(intSamples);
        std::free(boolSamples);
        std::free(pointSamples);
        std::free(wave.datas);
        std::free(wave.keys);
        *this = HandedOut();
    }
};

TEST_F(CSweep, Readers)
{
    HandedOut out;
    const auto freeAll = [&] { out.freeAll(); };
    const int ids[] = {5, 6, 7};
    // Two infos for three ids: the answer may be shorter than the request.
    iqndb::PointInfos infos(2, iqndb::PointInfo());
    infos[0].id = 5;
    infos[0].tag = "TI101";
    infos[1].id = 6;
    st().answer("getPointIdAll", 1, iqndb::Ints{5, 6, 7});
    st().answer("getPointInfos", 1, infos);
    st().answer("readFloatRealDatasById", 1, iqndb::FloatRealDatas{iceFloat(5, 1.5f), iceFloat(6, 2.5f)});
    st().answer("readBoolRealDatasById", 1, iqndb::BoolRealDatas{iceBool(5, 1), iceBool(6, 0)});
    st().answer("readIntRealDatasById", 1, iqndb::IntRealDatas{iceInt(5, 3), iceInt(6, 4)});
    // Sizes 16, 0 and 32, so one blob hands out no bytes.
    st().answer("readBlobRealDatasById", 1, iqndb::BlobRealDatas{iceBlob(5, 16), iceBlob(6, 0), iceBlob(7, 32)});
    iqndb::BlobDataInfos blobInfos(2, iqndb::BlobDataInfo());
    blobInfos[0].id = 5;
    blobInfos[1].id = 6;
    st().answer("readBlobHisInfo", 1, blobInfos);
    st().answer("readBlobHisData", 1, iqndb::BlobRealDatas{iceBlob(5, 24)});
    st().answer("readFloatHisData", 1,
                iqndb::FloatDatas{qndbtest::iceFloatSample(1700000000, 0, 1.0f),
                                  qndbtest::iceFloatSample(1700000010, 0, 2.0f)});
    st().answer("readIntHisData", 1,
                iqndb::IntDatas{qndbtest::iceIntSample(1700000000, 0, 1), qndbtest::iceIntSample(1700000010, 0, 2)});
    st().answer("readBoolHisData", 1,
                iqndb::BoolDatas{qndbtest::iceBoolSample(1700000000, 0, 1),
                                 qndbtest::iceBoolSample(1700000010, 0, 0)});
    // The two answers for the readBlobSecData name, each set by its row's own before step, since
    // the readBlobSecData and readWaveData rows are both answered under that name.
    const iqndb::BlobRealData blobAnswer = iceBlob(5, 40);
    const iqndb::BlobRealData waveAnswer = qndbtest::iceZipWave(64);
    const stHisQuery resampled = query(2500);
    // Same as resampled but with type 2, for the readPointHisData row.
    stHisQuery boolQuery = query(2500);
    boolQuery.type = 2;
    stBlobDataInfo which;
    std::memset(&which, 0, sizeof which);
    which.id = 5;

    // The reader as a later call: it hands out what it read (freed here).
    const auto reads = [&](const std::function<int()>& reader) {
        // reader is captured by copy because the function it refers to is a temporary that ends
        // with the reads call; the result is freed at once and any count above 0 passes.
        return [&, reader] {
            const int n = reader();
            out.freeAll();
            return n > 0;
        };
    };
    const auto readFloats = [&] { return readFloatRealDatasById(h, ids, 3, &out.floats); };
    // The count goes into blobCount so that freeAll can free each blob's bytes.
    const auto readBlobs = [&] { return out.blobCount = readBlobRealDatasById(h, ids, 3, &out.blobs); };
    const auto readSec = [&] { return readBlobSecData(h, &resampled, &out.blob); };
    const auto readWave = [&] { return readWaveData(h, &resampled, &out.wave); };
    const auto secBlob = [&] { st().answer("readBlobSecData", 1, blobAnswer); };
    const auto waveBlob = [&] { st().answer("readBlobSecData", 1, waveAnswer); };
    // The failing answer is set before the call; the clean-up frees what was handed out and
    // restores the two-record answer for the later call.
    const auto failFloats = [&] { st().answer("readFloatRealDatasById", -4); };
    const auto answerFloats = [&] {
        out.freeAll();
        st().answer("readFloatRealDatasById", 1, iqndb::FloatRealDatas{iceFloat(5, 1.5f), iceFloat(6, 2.5f)});
    };

    // The last three rows cancel a reader on its error paths: a failed server call, an unknown
    // handle and an id count of 0.
    const std::vector<Row> rows = {
        {"getPointIdAll", nullptr, [&] { getPointIdAll(h, 0, &out.ids); }, freeAll,
         reads([&] { return getPointIdAll(h, 0, &out.ids); })},
        {"getPointInfos", nullptr, [&] { getPointInfos(h, 0, ids, 3, &out.infos); }, freeAll,
         reads([&] { return getPointInfos(h, 0, ids, 3, &out.infos); })},
        {"readFloatRealDatasById", nullptr, [&] { readFloats(); }, freeAll, reads(readFloats)},
        {"readBoolRealDatasById", nullptr, [&] { readBoolRealDatasById(h, ids, 3, &out.bools); }, freeAll,
         reads([&] { return readBoolRealDatasById(h, ids, 3, &out.bools); })},
        {"readIntRealDatasById", nullptr, [&] { readIntRealDatasById(h, ids, 3, &out.ints); }, freeAll,
         reads([&] { return readIntRealDatasById(h, ids, 3, &out.ints); })},
        {"readBlobRealDatasById", nullptr, [&] { readBlobs(); }, freeAll, reads(readBlobs)},
        {"readBlobSecData", secBlob, [&] { readSec(); }, freeAll, reads(readSec)},
        {"readBlobHisData", nullptr, [&] { readBlobHisData(h, &which, &out.blob); }, freeAll,
         reads([&] { return readBlobHisData(h, &which, &out.blob); })},
        {"readBlobHisInfo", nullptr, [&] { readBlobHisInfo(h, &resampled, &out.blobInfos); }, freeAll,
         reads([&] { return readBlobHisInfo(h, &resampled, &out.blobInfos); })},
        {"readFloatHisData", nullptr, [&] { readFloatHisData(h, &resampled, &out.floatSamples); }, freeAll,
         reads([&] { return readFloatHisData(h, &resampled, &out.floatSamples); })},
        {"readIntHisData", nullptr, [&] { readIntHisData(h, &resampled, &out.intSamples); }, freeAll,
         reads([&] { return readIntHisData(h, &resampled, &out.intSamples); })},
        {"readBoolHisData", nullptr, [&] { readBoolHisData(h, &resampled, &out.boolSamples); }, freeAll,
         reads([&] { return readBoolHisData(h, &resampled, &out.boolSamples); })},
        {"readPointHisData", nullptr, [&] { readPointHisData(h, &boolQuery, &out.pointSamples); }, freeAll,
         reads([&] { return readPointHisData(h, &boolQuery, &out.pointSamples); })},
        {"readWaveData", waveBlob, [&] { readWave(); }, freeAll, reads(readWave)},
        {"a reader whose server call fails", failFloats, [&] { readFloats(); }, answerFloats, reads(readFloats)},
        {"a reader of an unknown handle", nullptr,
         [&] { readFloatRealDatasById(h + 1000, ids, 3, &out.floats); }, freeAll, reads(readFloats)},
        {"a reader given no id", nullptr, [&] { readFloatRealDatasById(h, ids, 0, &out.floats); }, freeAll,
         reads(readFloats)},
    };
    // Every reader row frees through freeAll, so a cancelled call leaves nothing handed out
    // between points.
    sweep::sweepCalls(rows);
}

}  // namespace
