// CRdb members of events, triggers and programs.
#include "rdb.h"

#include "irdb.h"
#include "rdbOps.h"

namespace qndb {

using namespace rdbops;

// ---- events ----------------------------------------------------------------------------

int CRdb::appendEvent(const EventInfo& event) { return writeRecord(conn, &CQnrdb::appendEvent, event); }
int CRdb::updateEvent(const EventInfo& event) { return writeRecord(conn, &CQnrdb::updateEvent, event); }

// The server's per-record result bytes land in `results` whenever the remote call completes,
// whatever its result; an empty `events` returns 1 without a call (sendList).
int CRdb::updateEvents(const std::vector<EventInfo>& events, std::vector<uint8_t>& results)
{
    return writeList(conn, &CQnrdb::updateEvents, events, results);
}

// The state is converted to a contract record under the guard, so a failed allocation gives -1 and
// nothing is sent.
int CRdb::setEventState(const EventState& state) { return writeRecord(conn, &CQnrdb::setEventState, state); }

int CRdb::setEventsState(const std::vector<EventState>& states, std::vector<uint8_t>& results)
{
    return writeList(conn, &CQnrdb::setEventsState, states, results);
}

// Result 1 replaces `events` whole, with an empty answer emptying it; any other result or a failed
// conversion leaves it as it was.
int CRdb::getRealEvents(std::vector<EventInfo>& events) { return readAll(conn, &CQnrdb::getRealEvents, events); }

int CRdb::queryEvents(int32_t param1, int32_t param2, int32_t param3, int32_t param4, std::vector<EventInfo>& events)
{
    iqndb::EventInfos ans;
    // As readAll, but with the query's four ints: on 1 the answer replaces `events`, even when it
    // is empty.
    return takeList(conn->queryEvents(param1, param2, param3, param4, ans), ans, events, kEmptyEmpties);
}

// ---- triggers --------------------------------------------------------------------------

int CRdb::getTriggerAll(std::vector<Trigger>& triggers) { return readAll(conn, &CQnrdb::getTriggerAll, triggers); }

int CRdb::getTriggerById(int32_t id, Trigger& trigger)
{
    // The id passes unchanged; `trigger` is filled only when the call returns 1, whole or not at
    // all.
    return readRecord(conn, &CQnrdb::getTriggerById, id, trigger);
}

int CRdb::appendTrigger(const Trigger& trigger) { return writeRecord(conn, &CQnrdb::appendTrigger, trigger); }
int CRdb::updateTrigger(const Trigger& trigger) { return writeRecord(conn, &CQnrdb::updateTrigger, trigger); }
// No conversion here: the wrapper's result is returned as it is.
int CRdb::setTriggerState(int32_t param1, int32_t param2) { return conn->setTriggerState(param1, param2); }

// ---- programs --------------------------------------------------------------------------

int CRdb::getProgIfAll(std::vector<ProgIf>& progs) { return readAll(conn, &CQnrdb::getProgIfAll, progs); }
int CRdb::getProgIfById(int32_t id, ProgIf& prog) { return readRecord(conn, &CQnrdb::getProgIfById, id, prog); }
int CRdb::appendProgIf(const ProgIf& prog) { return writeRecord(conn, &CQnrdb::appendProgIf, prog); }
int CRdb::updateProgIf(const ProgIf& prog) { return writeRecord(conn, &CQnrdb::updateProgIf, prog); }

// The two ints go straight to the call; the text only on success.
int CRdb::progIfExecute(int32_t id, int32_t& result1, int32_t& result2, std::string& text)
{
    std::string answer;
    const int r = conn->progIfExecute(id, result1, result2, answer);
    // Only result 1 hands over the text, by swap rather than copy; any other result leaves `text`
    // as it was.
    if (r == 1) {
        text.swap(answer);
    }
    return r;
}

}  // namespace qndb
