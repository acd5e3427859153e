// The compiled contract over loopback: type ids, dispatch by name and mode,
// empty sequences, byte values, and the wire form of default structures.
#include <gtest/gtest.h>

#include <cstring>

#include "fakeRdb.h"

using qndbtest::FakeRdbServer;
using qndbtest::RawClient;

namespace {

// Encodes one value with a throwaway communicator and returns the raw bytes, with no encapsulation
// header. The stream is declared after the holder, so it is destroyed before the communicator it
// uses.
template <class T>
std::vector<Ice::Byte> wire(const T& v)
{
    Ice::CommunicatorHolder ich(Ice::initialize());
    Ice::OutputStream os(ich.communicator());
    os.write(v);
    std::vector<Ice::Byte> b;
    os.finished(b);
    return b;
}

// Sends `op` with an empty parameter block in the given mode.
bool invokeRaw(const Ice::ObjectPrx& prx, const std::string& op, Ice::OperationMode mode)
{
    // ice_invoke returns true only when the server reports success; a local or dispatch failure is
    // thrown instead, which the tests below expect.
    std::vector<Ice::Byte> in, out;
    return prx->ice_invoke(op, mode, in, out);
}

}  // namespace

// The object must name exactly these two type ids, and a checked cast to either other interface
// must give a null proxy.
TEST(Contract, TypeIdsOfTheIRdbObject)
{
    FakeRdbServer srv;
    RawClient raw(srv.port());
    ASSERT_TRUE(raw.prx);
    std::vector<std::string> ids = raw.prx->ice_ids();
    EXPECT_EQ(ids, (std::vector<std::string>{"::Ice::Object", "::iqndb::IRdb"}));
    EXPECT_EQ(raw.prx->ice_id(), "::iqndb::IRdb");
    EXPECT_TRUE(raw.prx->ice_isA("::iqndb::IRdb"));
    EXPECT_FALSE(raw.prx->ice_isA("::iqndb::IFep"));
    EXPECT_FALSE(iqndb::IFepPrx::checkedCast(raw.prx));
    EXPECT_FALSE(iqndb::IKeeperTransPrx::checkedCast(raw.prx));
}

// Dispatch matches the operation name exactly, so each wrongly cased spelling is refused as an
// unknown operation.
TEST(Contract, OperationNamesAreCaseSensitive)
{
    FakeRdbServer srv;
    RawClient raw(srv.port());
    EXPECT_THROW(invokeRaw(raw.prx, "SystemTime", Ice::Idempotent), Ice::OperationNotExistException);
    EXPECT_THROW(invokeRaw(raw.prx, "systemtime", Ice::Idempotent), Ice::OperationNotExistException);
    EXPECT_TRUE(invokeRaw(raw.prx, "systemTime", Ice::Idempotent));
}

// Each operation is declared with a mode, and a request in the other mode is refused at the
// server; the client sees that as UnknownLocalException. The table shows systemState is idempotent
// on the IRdb object but normal on the Fep object.
TEST(Contract, ModesAreCheckedAtTheServer)
{
    FakeRdbServer rdb;
    FakeRdbServer fep(FakeRdbServer::Fep);
    RawClient raw(rdb.port());
    // A proxy to the object named qndbServer on the Fep server's port, built through the raw
    // client's communicator.
    Ice::ObjectPrx fepPrx =
        raw.comm->stringToProxy("qndbServer:default -p " + std::to_string(fep.port()) + " -h 127.0.0.1");

    const struct {
        bool onFep;
        const char* op;
        Ice::OperationMode mode;
        bool accepted;
    } cases[] = {
        {false, "systemState", Ice::Idempotent, true},
        {false, "systemTime", Ice::Idempotent, true},
        {false, "systemState", Ice::Normal, false},
        {false, "systemTime", Ice::Normal, false},
        {false, "getTriggerAll", Ice::Normal, true},
        {false, "getTriggerAll", Ice::Idempotent, false},
        {true, "systemState", Ice::Normal, true},
        {true, "systemState", Ice::Idempotent, false},
        {true, "systemTime", Ice::Idempotent, false},
    };
    for (const auto& k : cases) {
        // The raw proxy is converted to the base proxy type so that both arms of the conditional
        // have the same type.
        Ice::ObjectPrx p = k.onFep ? fepPrx : Ice::ObjectPrx(raw.prx);
        if (k.accepted) {
            EXPECT_NO_THROW(invokeRaw(p, k.op, k.mode)) << k.op;
        } else {
            EXPECT_THROW(invokeRaw(p, k.op, k.mode), Ice::UnknownLocalException) << k.op;
        }
    }
    // setSystemTime takes an int: sent idempotent with its int it still fails.
    Ice::OutputStream os(raw.comm);
    os.startEncapsulation();
    os.write(Ice::Int(5));
    os.endEncapsulation();
    std::vector<Ice::Byte> in, out;
    os.finished(in);
    EXPECT_THROW(raw.prx->ice_invoke("setSystemTime", Ice::Idempotent, in, out), Ice::UnknownLocalException);
    EXPECT_NO_THROW(raw.prx->ice_invoke("setSystemTime", Ice::Normal, in, out));
}

TEST(Contract, EmptySequencesTravelAndTheResultFollowsThem)
{
    FakeRdbServer srv;
    RawClient raw(srv.port());
    // The server answers 7 with an empty sequence. Because out starts with three records, an empty
    // out after the call shows the decoded reply replaced them.
    srv.state().answer("readFloatRealDatasById", 7, iqndb::FloatRealDatas());
    iqndb::FloatRealDatas out(3);
    EXPECT_EQ(raw.prx->readFloatRealDatasById(iqndb::Ints(), out), 7);
    EXPECT_TRUE(out.empty());
    ASSERT_EQ(srv.state().callCount("readFloatRealDatasById"), 1u);
    EXPECT_TRUE(std::get<0>(srv.state().last<iqndb::Ints>("readFloatRealDatasById")).empty());
}

TEST(Contract, BoolBytesArriveAsSent)
{
    FakeRdbServer srv;
    RawClient raw(srv.port());
    // The values 2 and 255 lie outside a bool's 0 and 1, yet the byte field carries them unchanged
    // in both directions.
    for (Ice::Byte v : {Ice::Byte(0), Ice::Byte(1), Ice::Byte(2), Ice::Byte(255)}) {
        iqndb::BoolRealData d = iqndb::BoolRealData();
        d.id = 9;
        d.val = v;
        d.quality = 201;
        srv.state().answer("readBoolRealDatasById", 1, iqndb::BoolRealDatas(1, d));
        iqndb::BoolRealDatas got;
        ASSERT_EQ(raw.prx->readBoolRealDatasById(iqndb::Ints(1, 9), got), 1);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].val, v);

        iqndb::Bytes results;
        raw.prx->writeBoolRealDatasById(iqndb::BoolRealDatas(1, d), results);
        auto sent = std::get<0>(srv.state().last<iqndb::BoolRealDatas>("writeBoolRealDatasById"));
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].val, v);
        EXPECT_EQ(sent[0].quality, 201);
    }
}

TEST(Contract, WireFormOfDefaultStructures)
{
    // Structures without declared defaults, value-initialised: all zero.
    EXPECT_EQ(wire(iqndb::FloatRealData()), std::vector<Ice::Byte>(18, 0));
    EXPECT_EQ(wire(iqndb::DoubleRealData()), std::vector<Ice::Byte>(22, 0));
    EXPECT_EQ(wire(iqndb::BoolRealData()), std::vector<Ice::Byte>(14, 0));
    EXPECT_EQ(wire(iqndb::LongRealData()), std::vector<Ice::Byte>(21, 0));
    EXPECT_EQ(wire(iqndb::BlobRealData()), std::vector<Ice::Byte>(15, 0));
    EXPECT_EQ(wire(iqndb::PointRealData()), std::vector<Ice::Byte>(27, 0));

    // A blob of 255 bytes: its count takes five bytes.
    iqndb::BlobRealData blob = iqndb::BlobRealData();
    blob.datas.assign(255, 0xAB);
    // Ice writes a count below 255 in one byte and 255 or more as 0xFF followed by a 4-byte int,
    // so the size is 15 - 1 + 5 + 255 = 274.
    EXPECT_EQ(wire(blob).size(), 274u);

    // FloatRealData: flag before quality on the wire.
    iqndb::FloatRealData f = iqndb::FloatRealData();
    f.id = 7;
    f.val = 1.5f;
    f.flag = 1;
    f.quality = 201;
    std::vector<Ice::Byte> fb = wire(f);
    ASSERT_EQ(fb.size(), 18u);
    // Bytes 16 and 17 are the last two of the 18.
    EXPECT_EQ(fb[16], 1);
    EXPECT_EQ(fb[17], 201);

    // FloatPoint carries its declared defaults: flag1 1, deviation 0.02f.
    std::vector<Ice::Byte> pb = wire(iqndb::FloatPoint());
    ASSERT_EQ(pb.size(), 79u);
    EXPECT_EQ(pb[25], 1);  // flag1, after id, tag, param1, three texts, three ints, text4
    float dev;
    // Ice writes floats little-endian, so copying bytes 26 to 29 gives back the float on a
    // little-endian host.
    std::memcpy(&dev, &pb[26], 4);
    EXPECT_EQ(dev, 0.02f);
    // Everything after the deviation, bytes 30 to 78, holds the remaining fields at zero.
    for (size_t i = 30; i < pb.size(); ++i) {
        EXPECT_EQ(pb[i], 0) << "byte " << i;
    }
    std::vector<Ice::Byte> dpb = wire(iqndb::DoublePoint());
    double ddev;
    // DoublePoint keeps its deviation at the same offset 26, but as an 8-byte double.
    std::memcpy(&ddev, &dpb[26], 8);
    EXPECT_EQ(ddev, 0.05);
}
