#ifndef QNDB_RDBOPS_H
#define QNDB_RDBOPS_H

// Call patterns shared by the CRdb members of every family and by the
// converters: contract records and lists made from library ones, answers
// taken into the caller's outputs, and the calls that join the two. For the
// library's own sources; no member of CRdb's interface needs it.
//
// No exception leaves a call pattern: each runs under `guarded`, so that a
// failed allocation (or any other exception) gives -1. A thread's forced
// unwinding (pthread_exit, cancellation) passes and ends only that thread;
// the guards are not noexcept, which would end the process there. Outputs
// converted from an answer are written only when the result is 1, and whole
// or not at all (fillRecord, fillList): a failure leaves every output of the
// caller as it was. Pass-through out-values (new ids, per-record result
// bytes) are the wrapper's: they receive the server's values whenever the
// remote call returned, whatever its result, and stay as they were when it
// failed on the client side (CQnrdb::call).

#include <algorithm>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "irdb.h"
#include "qnUnwind.h"

namespace qndb {
namespace rdbops {

// Set on the calling thread when a failed allocation stopped a guarded
// piece of work; cleared by whoever wants to tell such a failure from
// another (the C readers answer their no-memory codes for it).
inline bool& outOfMemory() noexcept
{
    thread_local bool seen = false;
    return seen;
}

// What `f` gives, or `failed` when an exception (a failed allocation) stops
// it: none passes but a forced unwinding, which ends the thread.
template <class R, class F>
R guardedOr(R failed, F f)
{
    try {
        return f();
    } catch (const std::bad_alloc&) {
        outOfMemory() = true;
        return failed;
    } catch (...) {
        rethrowForcedUnwind();
        return failed;
    }
}

// One operation's work; any exception gives -1, a failure on the client side.
template <class F>
int guarded(F f)
{
    return guardedOr(-1, f);
}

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

// An argument as the wrapper takes it (Key): ids, tags and contract records
// pass unchanged, a library record is converted into a new contract one.
// Called inside the patterns, so that the conversion runs under their guard.
template <class Key, class Arg>
decltype(auto) sent(Arg&& arg)
{
    if constexpr (std::is_convertible<Arg&&, const Key&>::value) {
        return static_cast<Arg&&>(arg);
    } else {
        return toIce<Key>(arg);
    }
}

// ---- writing the caller's outputs whole ---------------------------------------------

// A working copy of a list with n elements: the first ones copied from
// `list`, new ones value-initialised.
template <class T>
std::vector<T> workingCopy(const std::vector<T>& list, size_t n)
{
    std::vector<T> v;
    v.reserve(n);
    v.assign(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(std::min(n, list.size())));
    v.resize(n);
    return v;
}

// `fill` writes the caller's record, whole or not at all. A record that owns
// no memory is written in place (its conversion cannot fail); any other is
// filled in a copy that replaces it once complete, so that what the
// conversion does not write keeps its value and a failed allocation leaves
// the record as it was.
template <class Rec, class Fill>
void fillRecord(Rec& out, Fill fill)
{
    if constexpr (std::is_trivially_copyable<Rec>::value) {
        fill(out);
    } else {
        Rec copy(out);
        fill(copy);
        using std::swap;
        swap(out, copy);
    }
}

// The same for a list that takes n elements: `fill` is given the list n
// long, elements it already held first. Records that own no memory are
// resized in place (a resize that fails changes nothing); others go through
// a working copy that is swapped in once complete.
template <class Rec, class Fill>
void fillList(std::vector<Rec>& out, size_t n, Fill fill)
{
    if constexpr (std::is_trivially_copyable<Rec>::value) {
        out.resize(n);
        fill(out);
    } else {
        std::vector<Rec> v = workingCopy(out, n);
        fill(v);
        out.swap(v);
    }
}

// ---- answers into the caller's outputs ------------------------------------------------

// What an empty list answer (result 1) does to the caller's list.
enum EmptyAnswer {
    kEmptyEmpties,  // the list becomes empty, as any answer replaces it
    kEmptyKeeps,    // the list stays as it was
};

// On result 1 the caller's list becomes the answer (as convertList, by
// `one`, whole or not at all); any other result leaves it as it was. The
// result is returned; -1 when the answer cannot be taken.
template <class Seq, class Rec, class Convert = Conv>
int takeList(int r, const Seq& ans, std::vector<Rec>& out, EmptyAnswer empty, Convert one = Convert())
{
    if (r != 1 || (empty == kEmptyKeeps && ans.empty())) {
        return r;
    }
    return guarded([&] {
        fillList(out, ans.size(), [&](std::vector<Rec>& v) { convertList(ans, v, one); });
        return 1;
    });
}

// ---- reads --------------------------------------------------------------------------

// One record received into a new contract record by a key (id, tag or
// query), converted into the caller's record on result 1.
template <class Key, class IceRec, class Arg, class Rec>
int readRecord(CQnrdb* c, int (CQnrdb::*op)(Key, IceRec&), Arg&& key, Rec& out)
{
    return guarded([&] {
        IceRec ans = IceRec();
        const int r = (c->*op)(sent<std::decay_t<Key>>(static_cast<Arg&&>(key)), ans);
        if (r == 1) {
            fillRecord(out, [&](Rec& o) { conv(ans, o); });
        }
        return r;
    });
}

// Every record of a kind; an empty answer empties the list.
template <class Seq, class Rec>
int readAll(CQnrdb* c, int (CQnrdb::*op)(Seq&), std::vector<Rec>& out)
{
    return guarded([&] {
        Seq ans;
        return takeList((c->*op)(ans), ans, out, kEmptyEmpties);
    });
}

// A list read by keys (ids, tags or a query), taken by takeList.
template <class Keys, class Seq, class Arg, class Rec>
int readList(CQnrdb* c, int (CQnrdb::*op)(Keys&, Seq&), Arg&& keys, std::vector<Rec>& out, EmptyAnswer empty)
{
    return guarded([&] {
        Seq ans;
        const int r = (c->*op)(sent<std::decay_t<Keys>>(static_cast<Arg&&>(keys)), ans);
        return takeList(r, ans, out, empty);
    });
}

// One id through the kind's list read: 0 unless exactly one record came,
// which `convert` writes into the caller's record.
template <class Seq, class Rec, class Convert = Conv>
int readOne(CQnrdb* c, int (CQnrdb::*op)(const iqndb::Ints&, Seq&), int32_t id, Rec& out,
            Convert convert = Convert())
{
    return guarded([&] {
        iqndb::Ints ids(1, id);
        Seq ans;
        const int r = (c->*op)(ids, ans);
        if (r != 1) {
            return r;
        }
        if (ans.size() != 1) {
            return 0;
        }
        fillRecord(out, [&](Rec& o) { convert(ans[0], o); });
        return 1;
    });
}

// ---- writes ---------------------------------------------------------------------------

// One record, converted into a new contract record.
template <class IceRec, class Rec>
int writeRecord(CQnrdb* c, int (CQnrdb::*op)(const IceRec&), const Rec& rec)
{
    return guarded([&] { return (c->*op)(toIce<IceRec>(rec)); });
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
    return guarded([&] {
        Seq seq;
        convertList(recs, seq, one);
        return call(static_cast<const Seq&>(seq));
    });
}

// A list write (sendList) whose `answer` (ids or per-record result bytes)
// receives what the server sends whenever the call completes; it stays as
// it was when the call failed on the client side.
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
    return guarded([&] {
        iqndb::Bytes results;
        const int r = (c->*op)(listOf<Seq>(rec), results);
        if (r != 1) {
            return r;
        }
        return results.size() == 1 ? static_cast<int>(results[0]) : 0;
    });
}

}  // namespace rdbops
}  // namespace qndb

#endif
