#ifndef QNDB_TESTS_OPSCHECK_H
#define QNDB_TESTS_OPSCHECK_H

// Checks shared by the tests of the configuration-record operations of CRdb
// (users and models; events, triggers and programs) against the fake server.
// Nothing here prints a compared value that could be a name or password.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fakeRdb.h"
#include "rdb.h"
#include "rdbFixture.h"

namespace qndbtest {

// One member in the table of operations.
struct Row {
    const char* op;                           // the remote operation it must call
    std::function<int(qndb::CRdb&)> call;     // calls the member
    std::function<void(FakeState&)> sent;     // checks the decoded request (null: none)
};

// Every row: the server's own result (37) comes back unchanged after exactly
// one request, of the named operation, carrying the expected arguments; an
// exception in the call gives -1 and clears the connected flag.
template <size_t N>
void runRows(const Row (&rows)[N], FakeRdbServer& srv, qndb::CRdb& rdb)
{
    FakeState& st = srv.state();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.op);
        st.reset();
        st.answer(row.op, 37);
        EXPECT_EQ(row.call(rdb), 37);
        EXPECT_EQ(st.callCount(row.op), 1u);
        EXPECT_EQ(st.totalCalls(), 1u);
        if (row.sent) {
            row.sent(st);
        }
        st.raise(row.op);
        EXPECT_EQ(row.call(rdb), -1);
        EXPECT_FALSE(rdb.isConnected());
        st.raise(row.op, false);
        ASSERT_EQ(rdb.connect("127.0.0.1", srv.port()), 1);
    }
}

// A list read answered 1 with two records replaces a longer, a shorter and
// an empty list; answered 1 with none it empties the list; any other result,
// and a failed call, leave the list as it was. `key` names an int member of
// the record on both sides.
template <class Seq, class Rec, class IceRec>
void checkReplacingRead(FakeState& st, const std::string& op, qndb::CRdb& rdb,
                        const std::function<int(qndb::CRdb&, std::vector<Rec>&)>& read, const Seq& answer,
                        int32_t Rec::*key, int IceRec::*iceKey)
{
    SCOPED_TRACE(op);
    ASSERT_EQ(answer.size(), 2u);
    for (size_t before : {5u, 1u, 0u}) {
        std::vector<Rec> out(before);
        st.answer(op, 1, answer);
        ASSERT_EQ(read(rdb, out), 1);
        ASSERT_EQ(out.size(), 2u);
        EXPECT_EQ(out[0].*key, answer[0].*iceKey);
        EXPECT_EQ(out[1].*key, answer[1].*iceKey);
    }
    std::vector<Rec> out(3);
    for (Rec& r : out) {
        r.*key = 999;
    }
    st.answer(op, 6, answer);
    EXPECT_EQ(read(rdb, out), 6);
    st.raise(op);
    EXPECT_EQ(read(rdb, out), -1);
    st.raise(op, false);
    ASSERT_EQ(out.size(), 3u);
    for (const Rec& r : out) {
        EXPECT_EQ(r.*key, 999);
    }
    st.answer(op, 1, Seq());
    EXPECT_EQ(read(rdb, out), 1);
    EXPECT_TRUE(out.empty());
}

}  // namespace qndbtest

#endif
