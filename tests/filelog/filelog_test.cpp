// File log: line format, local time prefix, empty and failed saves, the
// move aside to ".bak" after 30000 lines, deletion.
#include "qnFileLog.h"

#include "logUtil.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include <ctime>
#include <ostream>
#include <unistd.h>

using logtest::fileBytes;
using logtest::fileLines;
using logtest::TzGuard;
using qndb::CQnFileLog;

namespace {

// A POSIX TZ string: standard time one hour east of UTC, with summer time between the last Sundays
// of March and October. So kMarch5 shows as 15:03:07 and kJuly5 as 14:03:07.
const char* const kCet = "CET-1CEST,M3.5.0,M10.5.0/3";
const unsigned int kMarch5 = 1709647387;  // 2024-03-05 14:03:07 UTC
const unsigned int kJuly5 = 1720180987;   // 2024-07-05 12:03:07 UTC

// Gives each test its own temporary folder and the UTC0 zone. `bak` is the name the log's file
// must take when it is moved aside.
class FileLog : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath("plant.log");
        bak = path + ".bak";
    }

    // Queues `count` lines "<tag> <i>" and saves them in one call.
    static bool saveLines(CQnFileLog& log, int count, const char* tag)
    {
        // Every line carries the same time, so the count is all that differs. All lines go out in
        // one save, so any move aside is judged once, after all of them.
        for (int i = 0; i < count; ++i)
            log.info(QString("%1 %2").arg(tag).arg(i), kMarch5, 0);
        return log.save();
    }

    TzGuard tz{"UTC0"};
    QTemporaryDir dir;
    QString path;
    QString bak;
};

// `tz` is a TZ value, `tm` is seconds since the epoch, `ms` is the milliseconds passed to info(),
// and `line` is the exact content expected in the file.
struct PrefixCase {
    const char* tz;
    unsigned int tm;
    unsigned int ms;
    const char* line;
};

void PrintTo(const PrefixCase& c, std::ostream* os)
{
    *os << c.tz << " " << c.tm << "." << c.ms;
}

// Not derived from FileLog, because each case sets its own zone in place of UTC0.
class FileLogPrefix : public testing::TestWithParam<PrefixCase> {};

TEST_P(FileLogPrefix, LocalTimeOfDayAndMilliseconds)
{
    const PrefixCase c = GetParam();
    TzGuard tz(c.tz);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    CQnFileLog log;
    ASSERT_TRUE(log.init(dir.filePath("a.log")));
    log.info("pump 3 started", c.tm, c.ms);
    ASSERT_TRUE(log.save());
    EXPECT_EQ(QByteArray(c.line), fileBytes(dir.filePath("a.log")));
}

// The cases check milliseconds padded to three digits (5 becomes ".005"). CST-8 moves 14:03:07 UTC
// to 22:03:07. kCet adds one hour in March and two in July. Time 0 gives midnight.
INSTANTIATE_TEST_SUITE_P(
    Zones, FileLogPrefix,
    testing::Values(PrefixCase{"UTC0", kMarch5, 0, "<14:03:07.000> pump 3 started\n"},
                    PrefixCase{"UTC0", kMarch5, 250, "<14:03:07.250> pump 3 started\n"},
                    PrefixCase{"UTC0", kMarch5, 5, "<14:03:07.005> pump 3 started\n"},
                    PrefixCase{"CST-8", kMarch5, 999, "<22:03:07.999> pump 3 started\n"},
                    PrefixCase{kCet, kMarch5, 0, "<15:03:07.000> pump 3 started\n"},
                    PrefixCase{kCet, kJuly5, 1, "<14:03:07.001> pump 3 started\n"},
                    PrefixCase{"UTC0", 0, 0, "<00:00:00.000> pump 3 started\n"}));

// A zone set at run time (setenv without tzset, as a program may do) counts
// at the next save.
TEST_F(FileLog, ZoneSetAtRunTime)
{
    CQnFileLog log;
    ASSERT_TRUE(log.init(path));
    log.info("pump 3 started", kMarch5, 0);
    ASSERT_TRUE(log.save());
    // The first line was already written under UTC. Only the line saved after this carries the
    // eight-hour shift.
    setenv("TZ", "CST-8", 1);
    log.info("pump 3 stopped", kMarch5, 0);
    ASSERT_TRUE(log.save());
    EXPECT_EQ(QByteArray("<14:03:07.000> pump 3 started\n<22:03:07.000> pump 3 stopped\n"), fileBytes(path));
}

TEST_F(FileLog, InfoWithoutTimeTakesTheCurrentSecond)
{
    CQnFileLog log;
    ASSERT_TRUE(log.init(path));
    // A second may pass between these two reads, so the prefix of either one is accepted.
    const std::time_t before = std::time(nullptr);
    log.info("now");
    const std::time_t after = std::time(nullptr);
    ASSERT_TRUE(log.save());

    // Formats in UTC (the fixture's zone) with ".000", since info() without a time passes no
    // milliseconds.
    auto prefixOf = [](std::time_t t) {
        std::tm tm{};
        gmtime_r(&t, &tm);
        char buf[32];
        std::snprintf(buf, sizeof(buf), "<%02d:%02d:%02d.000> now\n", tm.tm_hour, tm.tm_min,
                      tm.tm_sec);
        return QByteArray(buf);
    };
    const QByteArray got = fileBytes(path);
    EXPECT_TRUE(got == prefixOf(before) || got == prefixOf(after)) << got.constData();
}

TEST_F(FileLog, WithoutPrefixTheLineIsTheTextAlone)
{
    // With the prefix off, a given time such as kMarch5.250 leaves no trace in the line.
    CQnFileLog log(false);
    ASSERT_TRUE(log.init(path));
    log.info("first");
    log.info("second", kMarch5, 250);
    ASSERT_TRUE(log.save());
    EXPECT_EQ(QByteArray("first\nsecond\n"), fileBytes(path));
}

// Writes existing content first, to show that save() appends rather than truncates. The empty
// info() below must still give its own "\n".
TEST_F(FileLog, LinesInQueueOrderAsUtf8AppendedToTheFile)
{
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("earlier\n");
    }
    CQnFileLog log(false);
    ASSERT_TRUE(log.init(path));
    log.info(QString::fromUtf8("温度过高 ℃"));
    log.info("");
    log.info("b");
    ASSERT_TRUE(log.save());
    log.info("c");
    ASSERT_TRUE(log.save());
    EXPECT_EQ(QByteArray("earlier\n") + QString::fromUtf8("温度过高 ℃").toUtf8() + "\n\nb\nc\n",
              fileBytes(path));
}

TEST_F(FileLog, EmptySaveLeavesTheFileAlone)
{
    CQnFileLog log;
    ASSERT_TRUE(log.init(path));
    // init() only records the name. An empty queue creates no file, and a repeated save adds
    // nothing.
    EXPECT_FALSE(QFileInfo::exists(path)) << "init creates nothing";
    EXPECT_TRUE(log.save());
    EXPECT_FALSE(QFileInfo::exists(path));

    log.info("x", kMarch5, 0);
    ASSERT_TRUE(log.save());
    const QByteArray once = fileBytes(path);
    EXPECT_TRUE(log.save());
    EXPECT_EQ(once, fileBytes(path));
}

// The folder does not exist yet, so the save fails. Its lines are dropped rather than kept, which
// is why the save after mkpath has nothing to write.
TEST_F(FileLog, FolderMissingFailsAndDropsTheLines)
{
    const QString sub = dir.filePath("later");
    CQnFileLog log(false);
    ASSERT_TRUE(log.init(sub + "/x.log"));
    log.info("lost");
    EXPECT_FALSE(log.save());

    ASSERT_TRUE(QDir().mkpath(sub));
    EXPECT_TRUE(log.save());
    EXPECT_FALSE(QFileInfo::exists(sub + "/x.log")) << "the failed lines are gone";
    log.info("kept");
    EXPECT_TRUE(log.save());
    EXPECT_EQ(QByteArray("kept\n"), fileBytes(sub + "/x.log"));
}

// Without init() the save fails but still takes the queue, so the next save has nothing to do and
// succeeds.
TEST_F(FileLog, SaveWithoutANameFails)
{
    CQnFileLog log;
    log.info("nowhere");
    EXPECT_FALSE(log.save());
    EXPECT_TRUE(log.save()) << "the queue was taken";
}

// On Linux /dev/full opens, but every write to it fails, so the failure shows only at the write.
TEST_F(FileLog, WriteFailureIsReported)
{
    if (!QFileInfo::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    CQnFileLog log;
    ASSERT_TRUE(log.init("/dev/full"));
    log.info("disk full");
    EXPECT_FALSE(log.save());
}

// The name is made absolute and "logs/.." is folded at init(), against the folder current at that
// moment. "logs" never exists, and the restored folder does not matter later.
TEST_F(FileLog, RelativePathFromTheCurrentFolder)
{
    const QString cwd = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    CQnFileLog log(false);
    EXPECT_TRUE(log.init("logs/../rel.log"));
    ASSERT_TRUE(QDir::setCurrent(cwd));

    EXPECT_EQ(QDir(dir.path()).absoluteFilePath("rel.log"), log.fileName());
    log.info("here");
    ASSERT_TRUE(log.save());
    EXPECT_EQ(QByteArray("here\n"), fileBytes(dir.filePath("rel.log")));
}

// Line counts of successive saves and what each file holds afterwards.
struct RotationCase {
    const char* name;
    std::vector<int> saves;
    int fileLines;  // lines in the log file after the last save (0: none)
    int bakLines;   // lines in the ".bak" file (-1: the old one untouched)
};

void PrintTo(const RotationCase& c, std::ostream* os)
{
    *os << c.name;
}

class FileLogRotation : public FileLog, public testing::WithParamInterface<RotationCase> {};

TEST_P(FileLogRotation, MovedAsideAfterThirtyThousandLines)
{
    const RotationCase c = GetParam();
    {
        // An old ".bak" is written first: cases that never move keep "old\n", and a move replaces
        // it.
        QFile old(bak);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old\n");
    }
    CQnFileLog log(false);
    ASSERT_TRUE(log.init(path));
    for (size_t i = 0; i < c.saves.size(); ++i)
        ASSERT_TRUE(saveLines(log, c.saves[i], ("s" + std::to_string(i)).c_str()));
    EXPECT_EQ(c.fileLines, fileLines(path).size());
    EXPECT_EQ(c.fileLines > 0, QFileInfo::exists(path));
    if (c.bakLines < 0)
        EXPECT_EQ(QByteArray("old\n"), fileBytes(bak));
    else
        EXPECT_EQ(c.bakLines, fileLines(bak).size());
}

// The file moves once a save ends with at least 30000 lines written since init() or the last move.
// For example, "beyond" writes 29999 then 2 lines: the second save ends at 30001, so all 30001
// lines go to ".bak" and no log file remains. "secondMove" reaches 29999 + 3 = 30002 after its
// first move and replaces the ".bak".
INSTANTIATE_TEST_SUITE_P(
    Counts, FileLogRotation,
    testing::Values(RotationCase{"below", {29999}, 29999, -1},
                    RotationCase{"exactly", {30000}, 0, 30000},
                    RotationCase{"twoSaves", {29999, 1}, 0, 30000},
                    RotationCase{"beyond", {29999, 2}, 0, 30001},
                    RotationCase{"nextStartsNew", {29999, 2, 1}, 1, 30001},
                    RotationCase{"countRestarts", {30000, 29999}, 29999, 30000},
                    RotationCase{"secondMove", {30000, 29999, 3}, 0, 30002}),
    [](const testing::TestParamInfo<RotationCase>& info) { return info.param.name; });

// 29998 + 5 crosses 30000 inside the second save, yet all five "b" lines end up in ".bak". The
// move waits for the whole save.
TEST_F(FileLog, MovedFileHoldsEveryLineOfTheLastSave)
{
    CQnFileLog log(false);
    ASSERT_TRUE(log.init(path));
    ASSERT_TRUE(saveLines(log, 29998, "a"));
    ASSERT_TRUE(saveLines(log, 5, "b"));
    const QList<QByteArray> moved = fileLines(bak);
    ASSERT_EQ(30003, moved.size());
    EXPECT_EQ(QByteArray("a 0"), moved.first());
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(QByteArray("b ") + QByteArray::number(i), moved[29998 + i]);
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_EQ(path, log.fileName()) << "the log keeps its own name";

    log.info("next");
    ASSERT_TRUE(log.save());
    EXPECT_EQ(QByteArray("next\n"), fileBytes(path));
    EXPECT_EQ(30003, fileLines(bak).size());
}

// A ".bak" that cannot be replaced keeps the full file where it is: save()
// reports it, the count is kept, and each later save tries the move again
// until it succeeds.
TEST_F(FileLog, FailedMoveAsideIsReportedAndTriedAgain)
{
    // A folder named like ".bak" blocks the move, whether or not it holds a file.
    for (bool empty : {false, true}) {
        QFile::remove(bak);
        QFile::remove(path);
        ASSERT_TRUE(QDir().mkpath(bak));
        if (!empty) {
            QFile inside(QDir(bak).filePath("keep"));
            ASSERT_TRUE(inside.open(QIODevice::WriteOnly));
        }
        CQnFileLog log(false);
        ASSERT_TRUE(log.init(path));
        EXPECT_FALSE(saveLines(log, 30000, "a")) << "empty " << empty;
        EXPECT_EQ(30000, fileLines(path).size());
        // The count was kept: 30001 lines, so the move is tried again and fails again.
        EXPECT_FALSE(saveLines(log, 1, "b")) << "empty " << empty << ": still in the way";
        EXPECT_EQ(30001, fileLines(path).size());
        EXPECT_TRUE(QFileInfo(bak).isDir());

        ASSERT_TRUE(QDir(bak).removeRecursively());
        // With the folder gone, this save ends at 30002 lines and moves them all. The count is
        // back at zero, so the 29999 "d" lines stay in place.
        EXPECT_TRUE(saveLines(log, 1, "c")) << "empty " << empty;
        EXPECT_EQ(30002, fileLines(bak).size());
        EXPECT_FALSE(QFileInfo::exists(path));
        EXPECT_TRUE(saveLines(log, 29999, "d")) << "the count starts again";
        EXPECT_EQ(29999, fileLines(path).size());
        EXPECT_EQ(30002, fileLines(bak).size());
    }
}

// The second object starts counting at zero even though the file already holds 29999 lines. Its
// 29999 keep the file in place.
TEST_F(FileLog, CountIsPerObjectAndRestartsWithInit)
{
    {
        CQnFileLog first(false);
        ASSERT_TRUE(first.init(path));
        ASSERT_TRUE(saveLines(first, 29999, "a"));
    }
    CQnFileLog log(false);
    ASSERT_TRUE(log.init(path));
    ASSERT_TRUE(saveLines(log, 29999, "b"));  // the file holds 59998 lines now
    EXPECT_FALSE(QFileInfo::exists(bak));
    // A new init() resets the count, so one more line does not move the 59999-line file.
    ASSERT_TRUE(log.init(path));
    ASSERT_TRUE(saveLines(log, 1, "c"));
    EXPECT_FALSE(QFileInfo::exists(bak));
    EXPECT_EQ(59999, fileLines(path).size());
}

TEST_F(FileLog, ClearDeletesTheLogButNotTheBak)
{
    CQnFileLog log(false);
    ASSERT_TRUE(log.init(path));
    ASSERT_TRUE(saveLines(log, 30000, "a"));
    ASSERT_TRUE(saveLines(log, 2, "b"));
    ASSERT_TRUE(QFileInfo::exists(path));
    // Deletes only the current file; the ".bak" from the move keeps its 30000 lines.
    log.clear();
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_EQ(30000, fileLines(bak).size());
    log.clear();  // nothing to delete
    ASSERT_TRUE(saveLines(log, 1, "c"));
    EXPECT_EQ(QByteArray("c 0\n"), fileBytes(path));
}

// Queued lines are not written when the log is destroyed; only save() writes them.
TEST_F(FileLog, DestroyedWithQueuedLinesWritesNothing)
{
    {
        CQnFileLog log;
        ASSERT_TRUE(log.init(path));
        log.info("never");
    }
    EXPECT_FALSE(QFileInfo::exists(path));
}

}  // namespace
