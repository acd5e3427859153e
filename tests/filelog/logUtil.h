// Helpers of the file log tests: a fixed time zone per test, a temporary
// folder, and the lines of a file.
#ifndef FILELOG_TEST_UTIL_H
#define FILELOG_TEST_UTIL_H

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>
#include <QTemporaryDir>

#include <cstdlib>
#include <ctime>
#include <string>

namespace logtest {

// Sets TZ for the life of the object (before any thread starts) and puts
// the previous value back afterwards.
class TzGuard {
public:
    explicit TzGuard(const char* tz)
    {
        const char* old = std::getenv("TZ");
        m_had = old != nullptr;
        if (m_had)
            m_old = old;
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    ~TzGuard()
    {
        if (m_had)
            ::setenv("TZ", m_old.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    bool m_had = false;
    std::string m_old;
};

// Raw bytes of a file; empty when it does not exist.
inline QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

// The lines of a file without their line ends ("\n" ends every line).
inline QList<QByteArray> fileLines(const QString& path)
{
    QList<QByteArray> lines = fileBytes(path).split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

}  // namespace logtest

#endif  // FILELOG_TEST_UTIL_H
