// Internal to the libraries: local days and clock readings, shared by the
// relative-time codes and the truncation of history times. The zone is read
// afresh on every conversion of an instant to local fields, so that a TZ set
// at run time counts; and no result depends on what was computed before in
// the process (mktime, whose choice of a repeated or skipped clock reading
// follows its earlier calls, is not used). They rely on no zone changing its
// offset from UTC and back within 32 hours (see localDay.cpp).
#ifndef QNLIB_LOCALDAY_H
#define QNLIB_LOCALDAY_H

#include <ctime>

namespace qndb {
namespace localday {

// t as local date and time, after tzset(); false when t has none. The
// functions below take the zone as last read: a call works from fields().
bool fields(time_t t, struct tm& out);

// The earliest instant of the local date given by the year, month and day of
// `date` (normalised: day 0 is the last of the month before, month 12 the
// January after; the other fields are ignored). Where midnight comes twice
// this is the first one; where the clocks skip midnight, the first instant
// after the skip.
time_t dayStart(const struct tm& date);

// The latest instant of that local date (its 23:59:59, the later one where
// that reading comes twice).
time_t dayEnd(const struct tm& date);

// The start of t's clock hour, `lt` being t's fields: the latest instant not
// after t at which the clock read hh:00:00 of t's date (in t's own offset
// when the offset holds from there to t); where the clocks skipped that
// reading, the first instant of the clock hour (the end of the skip).
time_t hourStart(time_t t, const struct tm& lt);

// The instant that reads the local date and time of `clock` (normalised,
// as above, down to the second), in the offset from UTC `offset` when that
// offset reads it; otherwise the earliest instant that reads it; when none
// does (the clocks skip it) the reading taken in the offset in force before
// the skip, i.e. moved on by the length of the skip.
time_t atClock(const struct tm& clock, long offset);

}  // namespace localday
}  // namespace qndb

#endif  // QNLIB_LOCALDAY_H
