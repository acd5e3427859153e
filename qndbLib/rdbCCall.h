// The shape of a call of the C interface on a handle: the handle looked up,
// the caller's arguments taken, the CRdb call (holding no lock of the
// connection across it) and what is handed out after it. No exception leaves
// it: one that stops a call (a failed allocation) gives the function's
// no-memory code instead. A thread's forced unwinding (pthread_exit,
// cancellation) passes.
#ifndef QNDB_RDBCCALL_H
#define QNDB_RDBCCALL_H

#include <memory>

#include "connector.h"
#include "rdbOps.h"

namespace qndb {
namespace ccall {

// The connection of `handle`; null, with "handleErr" printed, when it is not
// open.
inline std::shared_ptr<CConnector> findOrReport(int handle)
{
    std::shared_ptr<CConnector> c = findConnector(handle);
    if (!c) {
        qndb::printHeld("handleErr:%d\n", handle);
    }
    return c;
}

// -1 for an unknown handle, -2 when `take` refuses the caller's arguments,
// else what `body` makes of the connection; `noMemory` when an exception
// stops any of them.
template <class Take, class Body>
int onHandle(int handle, Take take, Body body, int noMemory = -1)
{
    return rdbops::guardedOr(noMemory, [&] {
        std::shared_ptr<CConnector> c = findOrReport(handle);
        if (!c) {
            return -1;
        }
        if (!take()) {
            return -2;
        }
        return body(*c);
    });
}

// The CRdb call `call`: a result other than 1 prints `errFmt` with it and
// gives `failCode`, or `noMemory` when the client's own work ran out of
// memory (a failed remote call stays `failCode`); on success what `handOut`
// gives.
template <class Call, class HandOut>
int callThen(CRdb& rdb, Call call, const char* errFmt, int failCode, HandOut handOut, int noMemory)
{
    rdbops::outOfMemory() = false;
    const int r = call(rdb);
    if (r != 1) {
        qndb::printHeld(errFmt, r);
        return rdbops::outOfMemory() ? noMemory : failCode;
    }
    return handOut();
}

// Both in one: the usual reader.
template <class Take, class Call, class HandOut>
int onHandleCall(int handle, Take take, Call call, const char* errFmt, int failCode, HandOut handOut,
                 int noMemory)
{
    return onHandle(
        handle, take, [&](CConnector& c) { return callThen(c.rdb, call, errFmt, failCode, handOut, noMemory); },
        noMemory);
}

}  // namespace ccall
}  // namespace qndb

#endif  // QNDB_RDBCCALL_H
