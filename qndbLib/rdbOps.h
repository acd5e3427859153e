#ifndef QNDB_RDBOPS_H
#define QNDB_RDBOPS_H

// Call patterns shared by the CRdb members of every family and by the
// converters: contract records and lists made from library ones, answers
// taken into the caller's outputs, and the calls that join the two. Outputs
// converted from an answer are written only when the result is 1. For the
// library's own sources; no member of CRdb's interface needs it.

#include <cstdint>
#include <utility>
#include <vector>

#include "irdb.h"

namespace qndb {
namespace rdbops {

// ---- conversions ------------------------------------------------------------------

// One element in either direction: ice2rdb or rdb2ice, picked by the
// argument types.
template <class S, class D>
auto conv(const S& s, D& d) -> decltype(ice2rdb(s, d))
{
    ice2rdb(s, d);
}

template <class S, class D>
auto conv(const S& s, D& d) -> decltype(rdb2ice(s, d))
{
    rdb2ice(s, d);
}

// `conv` as an object, to be handed to the templates below.
struct Conv {
    template <class S, class D>
    void operator()(const S& s, D& d) const
    {
        conv(s, d);
    }
};

// The destination list takes the source's length (surplus dropped from the
// end, new elements value-initialised), then element i is converted from
// source element i; elements it already held keep what the conversion does
// not write.
template <class S, class D, class Convert = Conv>
void convertList(const std::vector<S>& src, std::vector<D>& dst, Convert one = Convert())
{
    dst.resize(src.size());
    for (size_t i = 0; i < src.size(); ++i) {
        one(src[i], dst[i]);
    }
}

// A new contract record (value-initialised) converted from a library one.
template <class Ice, class Rec>
Ice toIce(const Rec& rec)
{
    Ice d = Ice();
    conv(rec, d);
    return d;
}

// A new contract list holding the one record.
template <class Seq, class Rec>
Seq listOf(const Rec& rec)
{
    Seq seq(1);
    conv(rec, seq[0]);
    return seq;
}

// ---- answers into the caller's outputs ------------------------------------------------

// What an empty list answer (result 1) does to the caller's list.
enum EmptyAnswer {
    kEmptyEmpties,  // the list becomes empty, as any answer replaces it
    kEmptyKeeps,    // the list stays as it was
};

// On result 1 the caller's list becomes the answer (convertList); any other
// result leaves it as it was. The result is returned.
template <class Seq, class Rec>
int takeList(int r, const Seq& ans, std::vector<Rec>& out, EmptyAnswer empty)
{
    if (r != 1 || (empty == kEmptyKeeps && ans.empty())) {
        return r;
    }
    convertList(ans, out);
    return 1;
}

// ---- reads --------------------------------------------------------------------------

// One record received into a new contract record by a key (id, tag or
// query), converted into the caller's record on result 1.
template <class Key, class IceRec, class Arg, class Rec>
int readRecord(CQnrdb* c, int (CQnrdb::*op)(Key, IceRec&), Arg&& key, Rec& out)
{
    IceRec ans = IceRec();
    const int r = (c->*op)(key, ans);
    if (r == 1) {
        conv(ans, out);
    }
    return r;
}

// Every record of a kind; an empty answer empties the list.
template <class Seq, class Rec>
int readAll(CQnrdb* c, int (CQnrdb::*op)(Seq&), std::vector<Rec>& out)
{
    Seq ans;
    return takeList((c->*op)(ans), ans, out, kEmptyEmpties);
}

// A list read by keys (ids, tags or a query), taken by takeList.
template <class Keys, class Seq, class Arg, class Rec>
int readList(CQnrdb* c, int (CQnrdb::*op)(Keys&, Seq&), Arg&& keys, std::vector<Rec>& out, EmptyAnswer empty)
{
    Seq ans;
    const int r = (c->*op)(keys, ans);
    return takeList(r, ans, out, empty);
}

// One id through the kind's list read: 0 unless exactly one record came,
// which `convert` writes into the caller's record.
template <class Seq, class Rec, class Convert = Conv>
int readOne(CQnrdb* c, int (CQnrdb::*op)(const iqndb::Ints&, Seq&), int32_t id, Rec& out,
            Convert convert = Convert())
{
    iqndb::Ints ids(1, id);
    Seq ans;
    const int r = (c->*op)(ids, ans);
    if (r != 1) {
        return r;
    }
    if (ans.size() != 1) {
        return 0;
    }
    convert(ans[0], out);
    return 1;
}

// ---- writes ---------------------------------------------------------------------------

// One record, converted into a new contract record.
template <class IceRec, class Rec>
int writeRecord(CQnrdb* c, int (CQnrdb::*op)(const IceRec&), const Rec& rec)
{
    return (c->*op)(toIce<IceRec>(rec));
}

// A list that goes to the server: an empty list returns 1 without a call;
// otherwise `call` receives a new contract list as long as the caller's,
// element i converted from record i by `one`, and its result is returned.
template <class Seq, class Rec, class Call, class Convert = Conv>
int sendList(const std::vector<Rec>& recs, Call call, Convert one = Convert())
{
    if (recs.empty()) {
        return 1;
    }
    Seq seq;
    convertList(recs, seq, one);
    return call(static_cast<const Seq&>(seq));
}

// A list write (sendList) whose `answer` (ids or per-record result bytes)
// receives what the server sends whenever the call completes.
template <class Seq, class Answer, class Rec>
int writeList(CQnrdb* c, int (CQnrdb::*op)(const Seq&, Answer&), const std::vector<Rec>& recs, Answer& answer)
{
    return sendList<Seq>(recs, [&](const Seq& seq) { return (c->*op)(seq, answer); });
}

// A list write by tag: an empty list returns 1 without a call, a tag list of
// another length 0 without a call.
template <class Seq, class Rec>
int writeListByTag(CQnrdb* c, int (CQnrdb::*op)(const iqndb::Strings&, const Seq&, iqndb::Bytes&),
                   const std::vector<std::string>& tags, const std::vector<Rec>& recs, std::vector<uint8_t>& results)
{
    if (recs.empty()) {
        return 1;
    }
    if (tags.size() != recs.size()) {
        return 0;
    }
    return sendList<Seq>(recs, [&](const Seq& seq) { return (c->*op)(tags, seq, results); });
}

// One record through the kind's list write; the server's result byte for it
// becomes the result (0 unless exactly one came).
template <class Seq, class Rec>
int writeOne(CQnrdb* c, int (CQnrdb::*op)(const Seq&, iqndb::Bytes&), const Rec& rec)
{
    iqndb::Bytes results;
    const int r = (c->*op)(listOf<Seq>(rec), results);
    if (r != 1) {
        return r;
    }
    return results.size() == 1 ? static_cast<int>(results[0]) : 0;
}

}  // namespace rdbops
}  // namespace qndb

#endif
