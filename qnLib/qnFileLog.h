// Buffered text log file: any thread queues lines with info(), save()
// appends everything queued, each line optionally prefixed with its local
// time of day. After 30000 lines written by the object the file is moved
// aside to "<name>.bak" and the next save starts a new file.
#ifndef QNFILELOG_H
#define QNFILELOG_H

#include "qnThread.h"

#include <QFile>
#include <QList>
#include <QString>

namespace qndb {

class CQnFileLog : public QFile {
public:
    struct LogData {
        QString text;         // the line without its line end
        unsigned int tm = 0;  // seconds since 1970
        unsigned int ms = 0;  // milliseconds
    };

    enum { MaxLines = 30000 };

    // timePrefix: start each line with "<hh:mm:ss.mmm> " (local time).
    explicit CQnFileLog(bool timePrefix = true);
    // Lines still queued are dropped.
    ~CQnFileLog() override;

    // Names the log file (a relative path is taken from the current
    // directory) and restarts the line count; the file is not created here.
    bool init(const QString& path);
    // Queues a line stamped with the current second (milliseconds 0).
    void info(const QString& text);
    // Queues a line with the time given.
    void info(const QString& text, unsigned int tm, unsigned int ms);
    // Appends every queued line to the file. True when nothing was queued or
    // every line was written; false when the file does not open or a write
    // fails (the lines taken for this call are dropped either way), and
    // false when the full file could not be moved aside (a "<name>.bak"
    // that cannot be replaced): its lines stay in it, and each later save
    // that writes tries the move again.
    bool save();
    // Deletes the log file (a ".bak" file stays).
    void clear();

protected:
    // The writing step of save(); called with the file's lock held.
    bool saveDatas(const QList<LogData>& list);

private:
    CQnFileLog(const CQnFileLog&) = delete;
    CQnFileLog& operator=(const CQnFileLog&) = delete;

    bool m_timePrefix;
    int m_lines;  // lines written since init or the last move aside
    QList<LogData> m_queue;
    CMutex m_queueLock;  // guards m_queue only
    CMutex m_fileLock;   // guards the file, its name and m_lines
};

}  // namespace qndb

#endif  // QNFILELOG_H
