// Relative-time codes: small integers naming moments such as the start of
// yesterday, the end of hour 5 today or the start of March last year.
#ifndef QNTOOLS_H
#define QNTOOLS_H

#include <QString>

namespace qndb {

class CQnTools {
public:
    CQnTools();
    ~CQnTools();

    // The time (seconds since 1970) that `code` names relative to `t`, with
    // day, hour, month and year boundaries in local time; 0 for the codes
    // that name no time and for results outside the int range.
    static int calcRelTime(int code, int t);
    // The display label of `code`; its fixed texts pass through
    // QObject::tr so that a program can translate them.
    static QString relTime2Str(int code);
};

}  // namespace qndb

#endif  // QNTOOLS_H
