// Login, user and model operations of CRdb against the loopback fake server.
// Names, passwords and scrambled texts are compared with EXPECT_TRUE(a == b)
// only, so that no failure message ever prints one.
#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "encrypt.h"
#include "fakeRdb.h"
#include "rdb.h"

using qndb::CRdb;
using qndbtest::FakeRdbServer;

namespace {

class Users : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(rdb.connect("127.0.0.1", srv.port()), 1); }
    qndbtest::FakeState& st() { return srv.state(); }

    FakeRdbServer srv;
    CRdb rdb;
};

// The scrambled form worked out byte by byte from a table, independently of
// CEncrypt's own loop.
std::string scrambledWith(const std::string& plain, const CEncrypt::Table& t)
{
    std::string r(plain);
    for (size_t i = 0; i < r.size(); ++i) {
        r[i] = static_cast<char>(static_cast<uint8_t>(static_cast<uint8_t>(plain[i]) + t[i % 30]));
    }
    return r;
}

// A 40-byte name with a zero byte and bytes above 127.
std::string longName()
{
    std::string s;
    for (int i = 0; i < 40; ++i) {
        s.push_back(static_cast<char>(i == 3 ? 0 : (i * 37 + 200) & 0xff));
    }
    return s;
}

// Puts the built-in scramble table back when a test installed another.
struct TableGuard {
    ~TableGuard() { CEncrypt::setTable(CEncrypt::kDefaultTable); }
};

}  // namespace

TEST_F(Users, LoginSendsScrambledCopiesInOrder)
{
    const std::string name = longName();
    const std::string password = std::string("p\xe9ss\0w\xff", 7);
    const std::string nameCopy = name;
    const std::string passwordCopy = password;

    st().answer("login", 1);
    ASSERT_EQ(rdb.login(name, password), 1);
    ASSERT_EQ(st().callCount("login"), 1u);
    auto sent = st().last<std::string, std::string>("login");
    const std::string& sentName = std::get<0>(sent);
    const std::string& sentPassword = std::get<1>(sent);

    const CEncrypt::Table t = CEncrypt::kDefaultTable;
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
        EXPECT_TRUE(static_cast<uint8_t>(sentName[30 + k]) == static_cast<uint8_t>(name[30 + k] + t[k]));
    }
    ASSERT_EQ(sentPassword.size(), 7u);
    EXPECT_TRUE(static_cast<uint8_t>(sentPassword[0]) == static_cast<uint8_t>('p' + t[0]));

    // The caller's strings are not touched.
    EXPECT_TRUE(name == nameCopy);
    EXPECT_TRUE(password == passwordCopy);
}

TEST_F(Users, LoginUsesTheInstalledTable)
{
    TableGuard guard;
    CEncrypt::Table other;
    for (int i = 0; i < 30; ++i) {
        other[i] = static_cast<uint8_t>(i + 100);
    }
    CEncrypt::setTable(other);
    const std::string name = longName();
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
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "answer " << c.answer << (c.raise ? ", raised" : ""));
        st().reset();
        ASSERT_EQ(rdb.connect("127.0.0.1", srv.port()), 1);
        st().answer("login", c.answer);
        st().raise("login", c.raise);
        EXPECT_EQ(rdb.login("operator", "secret"), c.expect);
        EXPECT_EQ(st().callCount("login"), 1u);
        EXPECT_EQ(rdb.isConnected(), !c.raise);
    }
}

TEST_F(Users, LoginWithEmptyTextsSendsEmptyTexts)
{
    ASSERT_EQ(rdb.login("", ""), 1);
    auto sent = st().last<std::string, std::string>("login");
    EXPECT_TRUE(std::get<0>(sent).empty());
    EXPECT_TRUE(std::get<1>(sent).empty());
}

TEST(UsersOffline, LoginWithoutServerFails)
{
    CRdb rdb;
    EXPECT_EQ(rdb.login("operator", "secret"), -1);
    EXPECT_EQ(rdb.connect("127.0.0.1", qndbtest::closedPort()), -1);
    EXPECT_EQ(rdb.login("operator", "secret"), -1);
}
