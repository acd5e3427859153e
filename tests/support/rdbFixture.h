#ifndef QNDB_TESTS_RDBFIXTURE_H
#define QNDB_TESTS_RDBFIXTURE_H

// A test with the fake server on loopback and a CRdb connected to it. A test
// area derives its own fixture from it (class Area : public RdbFixture {}).

#include <gtest/gtest.h>

#include "fakeRdb.h"
#include "rdb.h"

namespace qndbtest {

class RdbFixture : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(rdb.connect("127.0.0.1", srv.port()), 1); }
    FakeState& st() { return srv.state(); }

    FakeRdbServer srv;
    qndb::CRdb rdb;
};

}  // namespace qndbtest

#endif
