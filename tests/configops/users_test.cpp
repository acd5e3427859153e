// Login, user and model operations of CRdb against the loopback fake server.
// Names, passwords and scrambled texts are compared with EXPECT_TRUE(a == b)
// only, so that no failure message ever prints one.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "encrypt.h"
#include "opsCheck.h"

using qndb::CRdb;
using qndbtest::Row;
using qndbtest::checkReplacingRead;

namespace {

class Users : public qndbtest::RdbFixture {};

// The scrambled form worked out byte by byte from a table, independently of
// CEncrypt's own loop.
std::string scrambledWith(const std::string& plain, const CEncrypt::Table& t)
{
    // Starting from a copy keeps the length, so zero bytes and bytes above 127 stay in place and
    // are only shifted.
    std::string r(plain);
    for (size_t i = 0; i < r.size(); ++i) {
        // Byte i gets plain byte i plus table entry i % 30, wrapped to 8 bits by the outer cast.
        // With the table in LoginUsesTheInstalledTable (entry i is i + 100), byte 0 of "pw" is 'p'
        // (112) + 100 = 212. Name byte 0 (200) + 100 = 300 wraps to 44.
        r[i] = static_cast<char>(static_cast<uint8_t>(static_cast<uint8_t>(plain[i]) + t[i % 30]));
    }
    return r;
}

// A 40-byte name with a zero byte and bytes above 127.
std::string longName()
{
    std::string s;
    for (int i = 0; i < 40; ++i) {
        // Byte i is (i * 37 + 200) & 0xff, so byte 0 is 200, byte 1 is 237 and byte 2 is 274 &
        // 0xff = 18. Byte 3 is forced to 0, so a scramble that stopped at a zero byte would show
        // up. At 40 bytes the name runs past the 30 table entries and wraps once.
        s.push_back(static_cast<char>(i == 3 ? 0 : (i * 37 + 200) & 0xff));
    }
    return s;
}

// Builds the record as the server holds it, with name and password already scrambled, so a read
// must unscramble them to get the plain texts back.
iqndb::User iceUser(int id, const std::string& plainName, const std::string& plainPassword)
{
    iqndb::User u = iqndb::User();
    u.id = id;
    // param1 and param3 are id + 1 and id + 3, so user 1 must read back as 2 and 4 (see
    // GetUserAllUnscramblesAndKeepsParam2OfKeptElements).
    u.param1 = id + 1;
    u.name = plainName;
    u.password = plainPassword;
    CEncrypt::str2ascii(u.name);
    CEncrypt::str2ascii(u.password);
    // The server side sets 77 here, yet reads expect 0 or the caller's old value, because param2
    // does not travel.
    u.param2 = 77;
    u.param3 = id + 3;
    u.text1 = "desk";
    return u;
}

iqndb::PropertyData iceProp(int id, int kind, const std::string& val)
{
    iqndb::PropertyData p = iqndb::PropertyData();
    p.id = id;
    // param1 is id * 2, so property 1 reads back with param1 2 in PropertyDataValuesByKind.
    p.param1 = id * 2;
    p.format = "%d";
    // The kind sets how val is read back: 0 gives intVal, 10 gives strVal, 6 gives doubleVal, and
    // 101 gives neither, as PropertyDataValuesByKind expects.
    p.type = static_cast<Ice::Byte>(kind);
    p.val = val;
    p.valText = "shown";
    return p;
}

iqndb::ObjectModel iceObjectModel(int id, const std::string& ids)
{
    iqndb::ObjectModel m = iqndb::ObjectModel();
    m.id = id;
    m.text1 = "pump";
    m.ids = ids;
    return m;
}

iqndb::ObjectData iceObject(int id)
{
    iqndb::ObjectData o = iqndb::ObjectData();
    o.id = id;
    o.param1 = 1;
    o.param2 = 2;
    o.param3 = 3;
    o.text1 = "obj";
    // Two properties of kinds 0 and 10 let one object check both the int and the text value paths
    // (40 gives 12, 41 gives "on").
    o.props = {iceProp(40, 0, "12"), iceProp(41, 10, "on")};
    return o;
}

// Puts the built-in scramble table back when a test installed another.
struct TableGuard {
    // Runs even when an ASSERT leaves the test early, so a changed table never reaches later
    // tests.
    ~TableGuard() { CEncrypt::setTable(CEncrypt::kDefaultTable); }
};

}  // namespace

TEST_F(Users, LoginSendsScrambledCopiesInOrder)
{
    const std::string name = longName();
    // The explicit length 7 keeps the embedded zero byte and what follows; bytes above 127 check
    // the unsigned wraparound.
    const std::string password = std::string("p\xe9ss\0w\xff", 7);
    // The copies are compared at the end to show that login scrambles its own copies and leaves
    // the caller's strings as they were.
    const std::string nameCopy = name;
    const std::string passwordCopy = password;

    st().answer("login", 1);
    ASSERT_EQ(rdb.login(name, password), 1);
    ASSERT_EQ(st().callCount("login"), 1u);
    auto sent = st().last<std::string, std::string>("login");
    const std::string& sentName = std::get<0>(sent);
    const std::string& sentPassword = std::get<1>(sent);

    const CEncrypt::Table t = CEncrypt::kDefaultTable;
    // Checked against the independent byte loop and then against CEncrypt itself, so a slip in
    // either one is caught.
    EXPECT_TRUE(sentName == scrambledWith(name, t));
    EXPECT_TRUE(sentPassword == scrambledWith(password, t));
    std::string viaLib = name;
    CEncrypt::str2ascii(viaLib);
    EXPECT_TRUE(sentName == viaLib);

    // Bytes 30 to 39 of the name start the table again at entry 0; the
    // password starts from entry 0 on its own.
    ASSERT_EQ(sentName.size(), 40u);
    for (size_t k = 0; k < 10; ++k) {
        SCOPED_TRACE(testing::Message() << "name byte " << 30 + k);
        // (30 + k) % 30 is k, so name byte 30 + k must use table entry k.
        EXPECT_TRUE(static_cast<uint8_t>(sentName[30 + k]) == static_cast<uint8_t>(name[30 + k] + t[k]));
    }
    ASSERT_EQ(sentPassword.size(), 7u);
    // The password's first byte uses entry 0 again, so the table position does not carry over from
    // the name.
    EXPECT_TRUE(static_cast<uint8_t>(sentPassword[0]) == static_cast<uint8_t>('p' + t[0]));

    // The caller's strings are not touched.
    EXPECT_TRUE(name == nameCopy);
    EXPECT_TRUE(password == passwordCopy);
}

TEST_F(Users, LoginUsesTheInstalledTable)
{
    // Declared before setTable, so the default table is back when the test ends on any path.
    TableGuard guard;
    CEncrypt::Table other;
    for (int i = 0; i < 30; ++i) {
        other[i] = static_cast<uint8_t>(i + 100);
    }
    CEncrypt::setTable(other);
    const std::string name = longName();
    // No answer is set, yet login returns 1, the fake server's result when none is given.
    ASSERT_EQ(rdb.login(name, "pw"), 1);
    auto sent = st().last<std::string, std::string>("login");
    EXPECT_TRUE(std::get<0>(sent) == scrambledWith(name, other));
    EXPECT_TRUE(std::get<1>(sent) == scrambledWith("pw", other));
}

TEST_F(Users, LoginPassesTheServersAnswer)
{
    const struct {
        int answer;
        bool raise;
        int expect;
    } cases[] = {{1, false, 1}, {0, false, 0}, {-5, false, -5}, {1, true, -1}};
    // Each case checks that login hands back the server's result unchanged, including 0 and -5,
    // and that a raised exception gives -1.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "answer " << c.answer << (c.raise ? ", raised" : ""));
        st().reset();
        // Reconnects so every case starts connected, whatever the last case or test left behind.
        ASSERT_EQ(rdb.connect("127.0.0.1", srv.port()), 1);
        st().answer("login", c.answer);
        st().raise("login", c.raise);
        EXPECT_EQ(rdb.login("operator", "secret"), c.expect);
        EXPECT_EQ(st().callCount("login"), 1u);
        // Only the raised case clears the connected flag; plain refusals keep the connection.
        EXPECT_EQ(rdb.isConnected(), !c.raise);
    }
}

TEST_F(Users, LoginWithEmptyTextsSendsEmptyTexts)
{
    // Empty texts must go out empty; scrambling adds no bytes.
    ASSERT_EQ(rdb.login("", ""), 1);
    auto sent = st().last<std::string, std::string>("login");
    EXPECT_TRUE(std::get<0>(sent).empty());
    EXPECT_TRUE(std::get<1>(sent).empty());
}

TEST(UsersOffline, LoginWithoutServerFails)
{
    CRdb rdb;
    // A CRdb that was never connected fails with -1 without any server.
    EXPECT_EQ(rdb.login("operator", "secret"), -1);
    // Connecting to a port with no listener also gives -1, and login stays at -1 afterwards.
    EXPECT_EQ(rdb.connect("127.0.0.1", qndbtest::closedPort()), -1);
    EXPECT_EQ(rdb.login("operator", "secret"), -1);
}

// ---- one table: remote operation and argument order of every member -------------------

namespace {


qndb::User libUser()
{
    qndb::User u;
    u.id = 31;
    u.param1 = 32;
    u.name = "ops";
    u.password = "pw";
    // This value is set only to show that it never reaches the server: expectUser requires 0.
    u.param2 = 9;
    u.param3 = 33;
    u.text1 = "t";
    return u;
}

qndb::PropertyModel libPropModel()
{
    qndb::PropertyModel m;
    m.id = 51;
    m.param1 = 52;
    m.type = 5;
    m.text1 = "a";
    m.text2 = "b";
    return m;
}

qndb::PropertyData libProp()
{
    qndb::PropertyData p;
    p.id = 61;
    p.param1 = 62;
    p.format = "f";
    p.valText = "v";
    p.val.type = 0;
    // With type 0, the int -7 must go out as the text "-7" in the server record (see expectProp).
    p.val.intVal = -7;
    return p;
}

qndb::ObjectModel libObjectModel()
{
    qndb::ObjectModel m;
    m.id = 71;
    m.param1 = 72;
    m.param2 = 73;
    // The id list travels as the comma-joined text "5,6".
    m.ids = {5, 6};
    return m;
}

qndb::ObjectData libObject()
{
    qndb::ObjectData o;
    o.id = 81;
    // Only id and param3 are checked on the way out, along with the single property.
    o.param3 = 83;
    o.props = {libProp()};
    o.param4 = 84;
    o.param5 = 85;
    return o;
}

void expectUser(qndbtest::FakeState& st, const char* op)
{
    iqndb::User u = std::get<0>(st.last<iqndb::User>(op));
    // param2 is expected as 0 although libUser set 9, because appendUser and updateUser do not
    // send it.
    EXPECT_EQ(std::make_tuple(u.id, u.param1, u.param2, u.param3, u.text1), std::make_tuple(31, 32, 0, 33, std::string("t")));
    std::string n = "ops", p = "pw";
    CEncrypt::str2ascii(n);
    CEncrypt::str2ascii(p);
    // Compared with EXPECT_TRUE so that a failure never prints a name or password.
    EXPECT_TRUE(u.name == n);
    EXPECT_TRUE(u.password == p);
}

void expectPropModel(qndbtest::FakeState& st, const char* op)
{
    iqndb::PropertyModel m = std::get<0>(st.last<iqndb::PropertyModel>(op));
    EXPECT_EQ(std::make_tuple(m.id, m.param1, int(m.type), m.text1, m.text2),
              std::make_tuple(51, 52, 5, std::string("a"), std::string("b")));
}

void expectProp(const iqndb::PropertyData& p)
{
    EXPECT_EQ(std::make_tuple(p.id, p.param1, p.format, int(p.type), p.val, p.valText),
              std::make_tuple(61, 62, std::string("f"), 0, std::string("-7"), std::string("v")));
}

void expectObjectModel(qndbtest::FakeState& st, const char* op)
{
    iqndb::ObjectModel m = std::get<0>(st.last<iqndb::ObjectModel>(op));
    EXPECT_EQ(std::make_tuple(m.id, m.param1, m.param2, m.ids), std::make_tuple(71, 72, 73, std::string("5,6")));
}

void expectObject(qndbtest::FakeState& st, const char* op)
{
    iqndb::ObjectData o = std::get<0>(st.last<iqndb::ObjectData>(op));
    EXPECT_EQ(std::make_tuple(o.id, o.param3), std::make_tuple(81, 83));
    ASSERT_EQ(o.props.size(), 1u);
    expectProp(o.props[0]);
}

}  // namespace

TEST_F(Users, EveryMemberCallsItsOperationWithItsArgumentsInOrder)
{
    std::vector<qndb::User> users;
    std::vector<qndb::PropertyModel> propModels;
    std::vector<qndb::PropertyData> props;
    std::vector<qndb::ObjectModel> objModels;
    std::vector<qndb::ObjectData> objs;
    qndb::ObjectData obj;
    const Row rows[] = {
        {"login", [](CRdb& r) { return r.login("ab", "cd"); },
         [](qndbtest::FakeState& st) {
             auto a = st.last<std::string, std::string>("login");
             // The expected texts are scrambled with the same library call, so this row holds
             // whichever table is installed.
             std::string n = "ab", p = "cd";
             CEncrypt::str2ascii(n);
             CEncrypt::str2ascii(p);
             EXPECT_TRUE(std::get<0>(a) == n);
             EXPECT_TRUE(std::get<1>(a) == p);
         }},
        {"loginUser", [](CRdb& r) { return r.loginUser(11, -22); },
         [](qndbtest::FakeState& st) { EXPECT_EQ((st.last<int, int>("loginUser")), std::make_tuple(11, -22)); }},
        {"getUserAll", [&](CRdb& r) { return r.getUserAll(users); }, nullptr},
        {"appendUser", [](CRdb& r) { return r.appendUser(libUser()); },
         [](qndbtest::FakeState& st) { expectUser(st, "appendUser"); }},
        {"updateUser", [](CRdb& r) { return r.updateUser(libUser()); },
         [](qndbtest::FakeState& st) { expectUser(st, "updateUser"); }},
        {"getPropertyModelAll", [&](CRdb& r) { return r.getPropertyModelAll(propModels); }, nullptr},
        {"appendPropertyModel", [](CRdb& r) { return r.appendPropertyModel(libPropModel()); },
         [](qndbtest::FakeState& st) { expectPropModel(st, "appendPropertyModel"); }},
        {"updatePropertyModel", [](CRdb& r) { return r.updatePropertyModel(libPropModel()); },
         [](qndbtest::FakeState& st) { expectPropModel(st, "updatePropertyModel"); }},
        {"getPropertyDataAll", [&](CRdb& r) { return r.getPropertyDataAll(props); }, nullptr},
        {"appendPropertyData", [](CRdb& r) { return r.appendPropertyData(libProp()); },
         [](qndbtest::FakeState& st) { expectProp(std::get<0>(st.last<iqndb::PropertyData>("appendPropertyData"))); }},
        {"updatePropertyData", [](CRdb& r) { return r.updatePropertyData(libProp()); },
         [](qndbtest::FakeState& st) { expectProp(std::get<0>(st.last<iqndb::PropertyData>("updatePropertyData"))); }},
        {"getObjectModelAll", [&](CRdb& r) { return r.getObjectModelAll(objModels); }, nullptr},
        {"appendObjectModel", [](CRdb& r) { return r.appendObjectModel(libObjectModel()); },
         [](qndbtest::FakeState& st) { expectObjectModel(st, "appendObjectModel"); }},
        {"updateObjectModel", [](CRdb& r) { return r.updateObjectModel(libObjectModel()); },
         [](qndbtest::FakeState& st) { expectObjectModel(st, "updateObjectModel"); }},
        {"getObjectDataAll", [&](CRdb& r) { return r.getObjectDataAll(objs); }, nullptr},
        {"getObjectData", [&](CRdb& r) { return r.getObjectData(-91, obj); },
         [](qndbtest::FakeState& st) { EXPECT_EQ(std::get<0>(st.last<int>("getObjectData")), -91); }},
        {"appendObjectData", [](CRdb& r) { return r.appendObjectData(libObject()); },
         [](qndbtest::FakeState& st) { expectObject(st, "appendObjectData"); }},
        {"updateObjectData", [](CRdb& r) { return r.updateObjectData(libObject()); },
         [](qndbtest::FakeState& st) { expectObject(st, "updateObjectData"); }},
    };
    // Guards the row count, so a removed row cannot go unnoticed while every other row still
    // passes.
    EXPECT_EQ(sizeof(rows) / sizeof(rows[0]), 18u);
    // runRows reconnects after each raised call, so every row starts on a live connection.
    runRows(rows, srv, rdb);
}

// ---- list reads replace -------------------------------------------------------------------


TEST_F(Users, ListReadsReplaceTheCallersList)
{
    // IceRec is deduced from the last argument, so only the sequence and record types are named.
    checkReplacingRead<iqndb::Users, qndb::User>(
        st(), "getUserAll", rdb, [](CRdb& r, std::vector<qndb::User>& o) { return r.getUserAll(o); },
        iqndb::Users{iceUser(1, "a", "b"), iceUser(2, "c", "d")}, &qndb::User::id, &iqndb::User::id);
    iqndb::PropertyModel pm = iqndb::PropertyModel();
    pm.id = 3;
    // pm2 differs from pm only in id, which is the one member checkReplacingRead compares.
    iqndb::PropertyModel pm2 = pm;
    pm2.id = 4;
    checkReplacingRead<iqndb::PropertyModels, qndb::PropertyModel>(
        st(), "getPropertyModelAll", rdb,
        [](CRdb& r, std::vector<qndb::PropertyModel>& o) { return r.getPropertyModelAll(o); },
        iqndb::PropertyModels{pm, pm2}, &qndb::PropertyModel::id, &iqndb::PropertyModel::id);
    checkReplacingRead<iqndb::PropertyDatas, qndb::PropertyData>(
        st(), "getPropertyDataAll", rdb,
        [](CRdb& r, std::vector<qndb::PropertyData>& o) { return r.getPropertyDataAll(o); },
        iqndb::PropertyDatas{iceProp(5, 0, "1"), iceProp(6, 10, "x")}, &qndb::PropertyData::id, &iqndb::PropertyData::id);
    checkReplacingRead<iqndb::ObjectModels, qndb::ObjectModel>(
        st(), "getObjectModelAll", rdb,
        [](CRdb& r, std::vector<qndb::ObjectModel>& o) { return r.getObjectModelAll(o); },
        iqndb::ObjectModels{iceObjectModel(7, "1"), iceObjectModel(8, "")}, &qndb::ObjectModel::id, &iqndb::ObjectModel::id);
    checkReplacingRead<iqndb::ObjectDatas, qndb::ObjectData>(
        st(), "getObjectDataAll", rdb,
        [](CRdb& r, std::vector<qndb::ObjectData>& o) { return r.getObjectDataAll(o); },
        iqndb::ObjectDatas{iceObject(9), iceObject(10)}, &qndb::ObjectData::id, &iqndb::ObjectData::id);
}

// ---- users --------------------------------------------------------------------------------

TEST_F(Users, GetUserAllUnscramblesAndKeepsParam2OfKeptElements)
{
    const std::string name = longName();
    // Mixes a zero byte and bytes at both ends of the range to check that unscrambling inverts the
    // wraparound.
    const std::string password = std::string("\x01\xfe\0z", 4);
    st().answer("getUserAll", 1, iqndb::Users{iceUser(1, name, password), iceUser(2, "", "")});
    // One existing element is reused and one is added, so both sides of the param2 rule are seen.
    std::vector<qndb::User> users(1);
    users[0].param2 = 5;
    // The old name is longer than the new one; an exact comparison shows that no trailing old
    // bytes are left.
    users[0].name = "old name, longer than the new one";
    ASSERT_EQ(rdb.getUserAll(users), 1);
    ASSERT_EQ(users.size(), 2u);
    EXPECT_TRUE(users[0].name == name);
    EXPECT_TRUE(users[0].password == password);
    EXPECT_TRUE(users[1].name.empty());
    EXPECT_TRUE(users[1].password.empty());
    EXPECT_EQ(std::make_tuple(users[0].id, users[0].param1, users[0].param3, users[0].text1),
              std::make_tuple(1, 2, 4, std::string("desk")));
    // `param2` does not travel: the kept element keeps 5, the new one has 0.
    EXPECT_EQ(users[0].param2, 5);
    EXPECT_EQ(users[1].param2, 0);
}

TEST_F(Users, AppendUserSendsScrambledTextsAndNoParam2)
{
    qndb::User u = libUser();
    u.name = longName();
    u.password = std::string("\x80\0\xff", 3);
    u.param2 = 9;
    // This copy is taken before the call to show that appendUser scrambles its own copy and leaves
    // u as it was.
    const qndb::User before = u;
    ASSERT_EQ(rdb.appendUser(u), 1);
    iqndb::User sent = std::get<0>(st().last<iqndb::User>("appendUser"));
    EXPECT_EQ(sent.param2, 0);
    std::string n = before.name, p = before.password;
    CEncrypt::str2ascii(n);
    CEncrypt::str2ascii(p);
    EXPECT_TRUE(sent.name == n);
    EXPECT_TRUE(sent.password == p);
    // Also checked against the independent byte loop with the default table, not only against
    // CEncrypt.
    EXPECT_TRUE(sent.name == scrambledWith(before.name, CEncrypt::kDefaultTable));
    // The caller's record is not touched.
    EXPECT_TRUE(u.name == before.name);
    EXPECT_TRUE(u.password == before.password);
    // param2 stays 9 in the caller's record even though 0 was sent.
    EXPECT_EQ(u.param2, 9);
}

// ---- property data ------------------------------------------------------------------------

TEST_F(Users, PropertyDataValuesByKind)
{
    // Kinds 0, 10, 101 and 6 cover the int, text, neither and double paths of a read.
    st().answer("getPropertyDataAll", 1,
                iqndb::PropertyDatas{iceProp(1, 0, "42"), iceProp(2, 10, "running"), iceProp(3, 101, "17"),
                                     iceProp(4, 6, "2.5e3")});
    std::vector<qndb::PropertyData> fresh;
    ASSERT_EQ(rdb.getPropertyDataAll(fresh), 1);
    ASSERT_EQ(fresh.size(), 4u);
    EXPECT_EQ(std::make_tuple(int(fresh[0].val.type), fresh[0].val.intVal, fresh[0].val.strVal),
              std::make_tuple(0, 42, std::string()));
    EXPECT_EQ(std::make_tuple(int(fresh[1].val.type), fresh[1].val.intVal, fresh[1].val.strVal),
              std::make_tuple(10, 0, std::string("running")));
    EXPECT_EQ(std::make_tuple(int(fresh[2].val.type), fresh[2].val.intVal, fresh[2].val.strVal),
              std::make_tuple(101, 0, std::string()));
    // The text "2.5e3" must be parsed as the double 2500.
    EXPECT_EQ(fresh[3].val.doubleVal, 2500.0);
    EXPECT_EQ(std::make_tuple(fresh[0].id, fresh[0].param1, fresh[0].format, fresh[0].valText),
              std::make_tuple(1, 2, std::string("%d"), std::string("shown")));

    // Kept elements keep the Variant members their new kind does not name.
    std::vector<qndb::PropertyData> kept(2);
    kept[0].val.strVal = "earlier";
    kept[0].val.doubleVal = 1.25;
    kept[1].val.intVal = 99;
    ASSERT_EQ(rdb.getPropertyDataAll(kept), 1);
    ASSERT_EQ(kept.size(), 4u);
    // Element 0 is now kind 0: intVal becomes 42 while the earlier strVal and doubleVal stay.
    EXPECT_EQ(std::make_tuple(kept[0].val.intVal, kept[0].val.strVal, kept[0].val.doubleVal),
              std::make_tuple(42, std::string("earlier"), 1.25));
    // Element 1 is now kind 10: strVal becomes "running" while intVal keeps 99.
    EXPECT_EQ(std::make_tuple(kept[1].val.intVal, kept[1].val.strVal), std::make_tuple(99, std::string("running")));
}

// ---- object models and data -------------------------------------------------------------------

TEST_F(Users, ObjectModelIdsTravelAsText)
{
    qndb::ObjectModel m = libObjectModel();
    ASSERT_EQ(rdb.appendObjectModel(m), 1);
    EXPECT_EQ(std::get<0>(st().last<iqndb::ObjectModel>("appendObjectModel")).ids, "5,6");
    // An empty id list must go out as an empty text, not as a lone separator.
    m.ids.clear();
    ASSERT_EQ(rdb.updateObjectModel(m), 1);
    EXPECT_EQ(std::get<0>(st().last<iqndb::ObjectModel>("updateObjectModel")).ids, "");

    // "5,,-1,7" reads back as {5, 7}: the empty field and -1 are both dropped.
    st().answer("getObjectModelAll", 1, iqndb::ObjectModels{iceObjectModel(1, "5,,-1,7"), iceObjectModel(2, "")});
    std::vector<qndb::ObjectModel> models(1);
    // The old three ids must be replaced, not extended.
    models[0].ids = {100, 200, 300};
    ASSERT_EQ(rdb.getObjectModelAll(models), 1);
    ASSERT_EQ(models.size(), 2u);
    EXPECT_EQ(models[0].ids, (std::vector<int32_t>{5, 7}));
    EXPECT_TRUE(models[1].ids.empty());
    EXPECT_EQ(models[0].text1, "pump");
}

TEST_F(Users, GetObjectDataWritesOnlyOnSuccessAndKeepsParam4And5)
{
    qndb::ObjectData obj = libObject();
    obj.text2 = "mine";
    const struct {
        int answer;
        bool raise;
    } refusals[] = {{0, false}, {2, false}, {-1, false}, {1, true}};
    for (const auto& c : refusals) {
        SCOPED_TRACE(testing::Message() << "answer " << c.answer << (c.raise ? ", raised" : ""));
        st().answer("getObjectData", c.answer, iceObject(5));
        st().raise("getObjectData", c.raise);
        // The result is the server's own value, even 2 or -1; only a raised exception maps to -1.
        EXPECT_EQ(rdb.getObjectData(5, obj), c.raise ? -1 : c.answer);
        EXPECT_EQ(std::make_tuple(obj.id, obj.text2, obj.props.size()), std::make_tuple(81, std::string("mine"), size_t(1)));
        EXPECT_EQ(obj.props[0].id, 61);
    }
    // The raised case cleared the connected flag, so the raise is turned off and the test
    // reconnects before the successful read.
    st().raise("getObjectData", false);
    ASSERT_EQ(rdb.connect("127.0.0.1", srv.port()), 1);

    st().answer("getObjectData", 1, iceObject(5));
    ASSERT_EQ(rdb.getObjectData(5, obj), 1);
    // On success text2 goes from "mine" to empty, because the received record replaces it.
    EXPECT_EQ(std::make_tuple(obj.id, obj.param1, obj.param2, obj.param3, obj.text1, obj.text2),
              std::make_tuple(5, 1, 2, 3, std::string("obj"), std::string()));
    ASSERT_EQ(obj.props.size(), 2u);
    EXPECT_EQ(std::make_tuple(obj.props[0].id, obj.props[0].val.intVal), std::make_tuple(40, 12));
    EXPECT_EQ(std::make_tuple(obj.props[1].id, obj.props[1].val.strVal), std::make_tuple(41, std::string("on")));
    // param4 and param5 are not in the received record, so they keep 84 and 85 from libObject.
    EXPECT_EQ(std::make_tuple(obj.param4, obj.param5), std::make_tuple(84, 85));

    // The same for the elements a list read keeps; new elements start at 0.
    st().answer("getObjectDataAll", 1, iqndb::ObjectDatas{iceObject(6), iceObject(7)});
    // The kept element carries param4 84 and param5 85 from the read above.
    std::vector<qndb::ObjectData> objs(1, obj);
    ASSERT_EQ(rdb.getObjectDataAll(objs), 1);
    ASSERT_EQ(objs.size(), 2u);
    EXPECT_EQ(std::make_tuple(objs[0].id, objs[0].param4, objs[0].param5), std::make_tuple(6, 84, 85));
    // The element added by the read starts with param4 and param5 at 0.
    EXPECT_EQ(std::make_tuple(objs[1].id, objs[1].param4, objs[1].param5), std::make_tuple(7, 0, 0));
}
