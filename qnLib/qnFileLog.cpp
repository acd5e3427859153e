// Buffered text log file.
#include "qnFileLog.h"

#include "localDay.h"
#include "qnUnwind.h"

#include <QByteArray>
#include <QFileInfo>

#include <cstdio>
#include <ctime>

namespace qndb {

namespace {

// Bytes gathered before they are handed to the file in one write. The file
// is opened unbuffered: each chunk goes to the kernel in the write that hands
// it over, so nothing of a save is left in a buffer of QFile's for its close
// to write.
const int kChunkBytes = 64 * 1024;

bool writeAll(QFile& file, const QByteArray& bytes)
{
    return bytes.isEmpty() || file.write(bytes) == bytes.size();
}

}  // namespace

CQnFileLog::CQnFileLog(bool timePrefix) : m_timePrefix(timePrefix), m_lines(0) {}

CQnFileLog::~CQnFileLog() = default;

bool CQnFileLog::init(const QString& path)
{
    CMutexLocker locker(&m_fileLock);
    setFileName(QFileInfo(path).absoluteFilePath());
    m_lines = 0;
    return true;
}

void CQnFileLog::info(const QString& text)
{
    info(text, static_cast<unsigned int>(std::time(nullptr)), 0);
}

void CQnFileLog::info(const QString& text, unsigned int tm, unsigned int ms)
{
    LogData data;
    data.text = text;
    data.tm = tm;
    data.ms = ms;
    CMutexLocker locker(&m_queueLock);
    m_queue.append(data);
}

bool CQnFileLog::save()
{
    QList<LogData> list;
    {
        // Callers of info() wait only for this swap, never for the file.
        CMutexLocker locker(&m_queueLock);
        list.swap(m_queue);
    }
    if (list.isEmpty())
        return true;
    CMutexLocker locker(&m_fileLock);
    return saveDatas(list);
}

void CQnFileLog::clear()
{
    CMutexLocker locker(&m_fileLock);
    QFile::remove(fileName());
}

bool CQnFileLog::saveDatas(const QList<LogData>& list)
{
    if (list.isEmpty())
        return true;
    if (!open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text | QIODevice::Unbuffered))
        return false;

    bool ok = true;
    {
        // Closed however the writing ends (a cancellation inside a write
        // included), so that the next save opens the file again; the close
        // runs whole and writes nothing (there is no buffer), so a save
        // cancelled at a write ends there and the lines not yet written are
        // lost.
        struct CloseAtEnd {
            QFile& file;
            ~CloseAtEnd()
            {
                const CancelHold hold;
                file.close();
            }
        } closeAtEnd{*this};

        QByteArray chunk;
        chunk.reserve(kChunkBytes + 1024);
        // Lines of one second share their clock fields: one local-time
        // conversion per distinct second.
        bool haveClock = false;
        unsigned int clockTm = 0;
        std::tm clock{};
        for (const LogData& data : list) {
            ++m_lines;
            if (m_timePrefix) {
                if (!haveClock || data.tm != clockTm) {
                    const std::time_t t = static_cast<std::time_t>(data.tm);
                    std::tm local{};
                    if (!localday::fields(t, local))
                        local = std::tm{};
                    clock = local;
                    clockTm = data.tm;
                    haveClock = true;
                }
                char prefix[64];
                const int n = std::snprintf(prefix, sizeof(prefix), "<%02d:%02d:%02d.%03d> ",
                                            clock.tm_hour, clock.tm_min, clock.tm_sec,
                                            static_cast<int>(data.ms));
                chunk.append(prefix, n);
            }
            chunk.append(data.text.toUtf8());
            chunk.append('\n');
            if (chunk.size() >= kChunkBytes) {
                ok = writeAll(*this, chunk) && ok;
                chunk.resize(0);  // keeps the reserved room
            }
        }
        ok = writeAll(*this, chunk) && ok;
    }

    if (m_lines >= MaxLines) {
        // The moved file holds every line of this save; the next save
        // starts a new file under the same name. A file that could not be
        // moved aside stays with its count, so the next save tries again.
        const QString name = fileName();
        const QString bak = name + QStringLiteral(".bak");
        const bool bakGone = QFile::remove(bak) || !QFileInfo(bak).exists();
        if (!bakGone || !QFile::rename(name, bak))
            return false;
        m_lines = 0;
    }
    return ok;
}

}  // namespace qndb
