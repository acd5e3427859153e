// Runs the C program of c_client.c against the fake Ice server and the event
// server, which keeps pushing point values until the program is done.
#include <gtest/gtest.h>

#include <QByteArray>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "byte2Rdb.h"
#include "evtServer.h"
#include "evtThread.h"
#include "fakeRdb.h"

extern "C" int run_c_client(int rdbPort, int evtPort);

namespace {

TEST(CapiCClient, ConnectsSubscribesAndReceivesAPush)
{
    qndb::testhooks::setEvtRetryPauseMs(20);
    qndbtest::FakeRdbServer rdb;
    rdb.state().answer("systemTime", 1234);
    qndbtest::EvtServer evt;
    ASSERT_TRUE(evt.ok());

    std::vector<qndb::FloatRealData> v(2);
    v[0].id = 7;
    v[0].val = -2.5f;
    v[1].id = 8;
    v[1].val = 2.9f;
    QByteArray payload;
    qndb::CByte2Rdb::floatRealDatas2Byte(v, payload);
    const std::string frame =
        qndbtest::makeFrame(65, std::string(payload.constData(), static_cast<size_t>(payload.size())));

    std::atomic<bool> done(false);
    int result = -1;
    std::thread program([&] {
        result = run_c_client(rdb.port(), evt.port());
        done.store(true);
    });
    // Pushes also wake the event loop when the program closes its handle.
    while (!done.load()) {
        evt.push(frame);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    program.join();
    EXPECT_EQ(result, 0);
}

}  // namespace
