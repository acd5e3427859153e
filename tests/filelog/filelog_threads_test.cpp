// File log under concurrent info() and save() from several threads, and
// info() going on while a save waits on the file.
#include "qnFileLog.h"

#include "logUtil.h"

#include <gtest/gtest.h>

#include <QFileInfo>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <future>
#include <set>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using logtest::fileLines;
using logtest::TzGuard;
using qndb::CQnFileLog;

namespace {

const auto kBound = std::chrono::seconds(60);

// The text after the time prefix "<hh:mm:ss.mmm> ".
QByteArray textOf(const QByteArray& line)
{
    const int at = line.indexOf("> ");
    return at < 0 ? QByteArray() : line.mid(at + 2);
}

// Lines of the moved file followed by those of the current one.
QList<QByteArray> allTexts(const QString& path)
{
    QList<QByteArray> texts;
    for (const QByteArray& line : fileLines(path + ".bak") + fileLines(path))
        texts.append(textOf(line));
    return texts;
}

struct Load {
    int producers;
    int linesEach;
    int savers;
};

// Producers queue "p<k> <i>", savers save in a loop until the producers are
// done; one final save takes the rest.
void runConcurrently(CQnFileLog& log, const Load& load)
{
    std::atomic<int> producing{load.producers};
    std::vector<std::thread> threads;
    for (int s = 0; s < load.savers; ++s) {
        threads.emplace_back([&] {
            while (producing.load() > 0)
                log.save();
            log.save();
        });
    }
    for (int p = 0; p < load.producers; ++p) {
        threads.emplace_back([&, p] {
            for (int i = 0; i < load.linesEach; ++i)
                log.info(QString("p%1 %2").arg(p).arg(i), 1709647387u + i / 1000, i % 1000);
            producing.fetch_sub(1);
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_TRUE(log.save());
}

TEST(FileLogThreads, EveryLineOnceAcrossTheMove)
{
    TzGuard tz("CET-1CEST,M3.5.0,M10.5.0/3");
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("t.log");
    CQnFileLog log;
    ASSERT_TRUE(log.init(path));
    const Load load{4, 9000, 3};
    runConcurrently(log, load);

    const QList<QByteArray> texts = allTexts(path);
    ASSERT_EQ(load.producers * load.linesEach, texts.size());
    std::set<QByteArray> seen(texts.begin(), texts.end());
    EXPECT_EQ(size_t(texts.size()), seen.size()) << "no line twice";
    for (int p = 0; p < load.producers; ++p)
        for (int i = 0; i < load.linesEach; i += 997)
            EXPECT_EQ(1u, seen.count(QString("p%1 %2").arg(p).arg(i).toUtf8()));
    EXPECT_GE(fileLines(path + ".bak").size(), 30000) << "moved aside once";
    EXPECT_LT(fileLines(path).size(), 30000);
}

TEST(FileLogThreads, OneSaverKeepsEachThreadsOrder)
{
    TzGuard tz("UTC0");
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("t.log");
    CQnFileLog log;
    ASSERT_TRUE(log.init(path));
    const Load load{4, 5000, 1};
    runConcurrently(log, load);

    const QList<QByteArray> lines = fileLines(path);
    ASSERT_EQ(load.producers * load.linesEach, lines.size());
    std::vector<int> next(load.producers, 0);
    for (const QByteArray& line : lines) {
        const QList<QByteArray> parts = textOf(line).split(' ');
        ASSERT_EQ(2, parts.size()) << line.constData();
        const int p = parts[0].mid(1).toInt();
        const int i = parts[1].toInt();
        ASSERT_EQ(next[p], i) << line.constData();
        ++next[p];
        char prefix[32];
        std::snprintf(prefix, sizeof(prefix), "<14:%02d:%02d.%03d> ", 3 + (7 + i / 1000) / 60,
                      (7 + i / 1000) % 60, i % 1000);
        ASSERT_TRUE(line.startsWith(prefix)) << line.constData();
    }
}

// A save blocked on the file (a FIFO without reader) holds only the file's
// lock: info() from other threads goes on.
TEST(FileLogThreads, InfoDoesNotWaitForTheFile)
{
    TzGuard tz("UTC0");
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("fifo.log");
    ASSERT_EQ(0, ::mkfifo(path.toLocal8Bit().constData(), 0600));
    CQnFileLog log(false);
    ASSERT_TRUE(log.init(path));
    log.info("first");
    auto blocked = std::async(std::launch::async, [&] { return log.save(); });
    // Give the save time to reach the file; the check below holds either way.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

    auto producer = std::async(std::launch::async, [&] {
        for (int i = 0; i < 1000; ++i)
            log.info(QString("more %1").arg(i));
    });
    EXPECT_EQ(std::future_status::ready, producer.wait_for(kBound))
        << "info waited for the file";

    // Opening the reader releases the save (and so any waiting producer).
    const int reader = ::open(path.toLocal8Bit().constData(), O_RDONLY);
    ASSERT_GE(reader, 0);
    QByteArray got;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(reader, buf, sizeof(buf))) > 0)
        got.append(buf, static_cast<int>(n));
    ASSERT_EQ(std::future_status::ready, blocked.wait_for(kBound));
    EXPECT_TRUE(blocked.get());
    ::close(reader);
    EXPECT_TRUE(got.startsWith("first\n")) << got.left(100).constData();
}

}  // namespace
