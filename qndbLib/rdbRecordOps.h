#ifndef QNDB_RDBRECORDOPS_H
#define QNDB_RDBRECORDOPS_H

// Call patterns shared by the CRdb members that read and write the server's
// configuration records (events, triggers, programs, users and models).
// Outputs converted from an answer are written only when the result is 1.

#include <cstdint>
#include <vector>

#include "irdb.h"

namespace qndb {
namespace recordops {

// The caller's list takes the answer's length (an empty answer empties it)
// and element i is converted from answer record i; an element the list
// already held keeps what the conversion does not write. Any other result
// leaves the list as it was.
template <class Seq, class Rec>
int replaceList(int r, const Seq& ans, std::vector<Rec>& out)
{
    if (r != 1) {
        return r;
    }
    out.resize(ans.size());
    for (size_t i = 0; i < ans.size(); ++i) {
        ice2rdb(ans[i], out[i]);
    }
    return 1;
}

// Every record of a kind.
template <class Seq, class Rec>
int readAll(CQnrdb* c, int (CQnrdb::*op)(Seq&), std::vector<Rec>& out)
{
    Seq ans;
    return replaceList((c->*op)(ans), ans, out);
}

// One record by id, received into a new contract record.
template <class IceRec, class Rec>
int readById(CQnrdb* c, int (CQnrdb::*op)(int, IceRec&), int32_t id, Rec& out)
{
    IceRec ans = IceRec();
    const int r = (c->*op)(id, ans);
    if (r == 1) {
        ice2rdb(ans, out);
    }
    return r;
}

// One record, converted into a new contract record.
template <class IceRec, class Rec>
int writeRecord(CQnrdb* c, int (CQnrdb::*op)(const IceRec&), const Rec& rec)
{
    IceRec d = IceRec();
    rdb2ice(rec, d);
    return (c->*op)(d);
}

// A list of records: an empty list returns 1 without a call and leaves
// `results` alone; otherwise `results` receives the server's per-record
// bytes whenever the call completes.
template <class Seq, class Rec>
int writeRecords(CQnrdb* c, int (CQnrdb::*op)(const Seq&, iqndb::Bytes&), const std::vector<Rec>& recs,
                 std::vector<uint8_t>& results)
{
    if (recs.empty()) {
        return 1;
    }
    Seq seq(recs.size());
    for (size_t i = 0; i < recs.size(); ++i) {
        rdb2ice(recs[i], seq[i]);
    }
    return (c->*op)(seq, results);
}

}  // namespace recordops
}  // namespace qndb

#endif
