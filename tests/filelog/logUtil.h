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

#include "tzGuard.h"

namespace logtest {

using qndbtest::TzGuard;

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
