// File log saves whose thread is cancelled while it waits in its write to a
// FIFO whose reader has stopped reading: the thread ends at that write, the
// close of the cancelled save writes nothing, and the log works again.
#include "qnFileLog.h"

#include "logUtil.h"
#include "threadEnd.h"
#include "waitUntil.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>

using logtest::fileBytes;
using logtest::TzGuard;
using qndb::CQnFileLog;

namespace {

// Lines of about 100 bytes each.
QString lineOf(const char* tag, int i)
{
    return QString("%1 %2 ").arg(tag).arg(i).leftJustified(99, '.');
}

// A FIFO whose only reader (opened here, not blocking) reads only when the
// test drains it, and a log (without time prefix) set on it.
class FileLogCancel : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath("fifo.log");
        ASSERT_EQ(0, ::mkfifo(path.toLocal8Bit().constData(), 0600));
        reader = ::open(path.toLocal8Bit().constData(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);
        ASSERT_TRUE(log.init(path));
    }
    void TearDown() override
    {
        if (reader >= 0) {
            ::close(reader);
        }
    }

    // Fills the pipe to its last byte from a writer of the test's own; the
    // bytes written.
    int fill()
    {
        const int w = ::open(path.toLocal8Bit().constData(), O_WRONLY | O_NONBLOCK);
        if (w < 0) {
            ADD_FAILURE() << "no second writer: " << errno;
            return 0;
        }
        const std::string page(4096, 'x');
        int total = 0;
        ssize_t n;
        while ((n = ::write(w, page.data(), page.size())) > 0) {
            total += static_cast<int>(n);
        }
        while (::write(w, "x", 1) == 1) {
            ++total;
        }
        EXPECT_EQ(EAGAIN, errno);
        ::close(w);
        return total;
    }

    // Reads at most `most` bytes that the pipe holds now (all when -1).
    QByteArray drain(int most = -1)
    {
        QByteArray got;
        char buf[4096];
        while (most < 0 || got.size() < most) {
            const size_t want = most < 0 ? sizeof buf : std::min(sizeof buf, size_t(most - got.size()));
            const ssize_t n = ::read(reader, buf, want);
            if (n <= 0) {
                break;
            }
            got.append(buf, static_cast<int>(n));
        }
        return got;
    }

    // Runs log.save() on a new thread.
    void startSave() { ASSERT_EQ(0, pthread_create(&saver, nullptr, runSave, this)); }

    // Whether the save's thread waits in a write to the FIFO now.
    bool writingToFifo() const
    {
        const pid_t t = tid.load();
        if (t == 0) {
            return false;
        }
        unsigned long long fdArg = 0;
        if (qndbtest::threadSyscall(t, &fdArg) != SYS_write) {
            return false;
        }
        const std::string fd = std::to_string(fdArg);
        struct stat written;
        struct stat fifo;
        return ::stat(("/proc/self/fd/" + fd).c_str(), &written) == 0 &&
               ::stat(path.toLocal8Bit().constData(), &fifo) == 0 && written.st_dev == fifo.st_dev &&
               written.st_ino == fifo.st_ino;
    }

    // Cancels the save's thread once it waits in its write to the FIFO: true
    // when the thread then ends by its cancellation within the tests' bound.
    // A thread that goes on waiting is let go by draining the FIFO (into
    // `late`) until it ends, so that it never outlives the test.
    bool cancelInItsWrite()
    {
        const bool blocked = qndbtest::waitUntil([&] { return writingToFifo(); });
        EXPECT_TRUE(blocked) << "the save never waited in its write";
        if (blocked) {
            pthread_cancel(saver);
        }
        void* ret = nullptr;
        if (blocked && qndbtest::joinWithinBound(saver, &ret)) {
            EXPECT_EQ(PTHREAD_CANCELED, ret) << "the save returned";
            return ret == PTHREAD_CANCELED;
        }
        ADD_FAILURE() << "the thread of the save does not end";
        const bool ended = qndbtest::waitUntil([&] {
            late += drain();
            return pthread_tryjoin_np(saver, nullptr) == 0;
        });
        if (!ended) {
            std::fprintf(stderr, "the thread of the save does not end even once drained\n");
            std::abort();
        }
        return false;
    }

    TzGuard tz{"UTC0"};
    QTemporaryDir dir;
    QString path;
    int reader = -1;
    CQnFileLog log{false};
    pthread_t saver{};
    std::atomic<pid_t> tid{0};
    QByteArray late;  // drained while a thread that should have ended waited

private:
    static void* runSave(void* arg)
    {
        FileLogCancel* self = static_cast<FileLogCancel*>(arg);
        self->tid = qndbtest::threadId();
        self->log.save();
        return nullptr;
    }
};

struct StoppedReader {
    const char* name;
    int roomBytes;  // bytes the pipe has room for when the save begins
    int lines;      // lines of about 100 bytes in the save
};

void PrintTo(const StoppedReader& c, std::ostream* os)
{
    *os << c.name;
}

class FileLogCancelStopped : public FileLogCancel, public testing::WithParamInterface<StoppedReader> {};

// The thread ends at the write it waits in, however much of the save the pipe
// took; a later save to the same FIFO, once drained, and one to a file work.
TEST_P(FileLogCancelStopped, ASaveCancelledInItsWriteEndsAndTheLogWorksAgain)
{
    const StoppedReader c = GetParam();
    fill();
    ASSERT_EQ(c.roomBytes, drain(c.roomBytes).size());
    for (int i = 0; i < c.lines; ++i) {
        log.info(lineOf("cancelled", i));
    }
    startSave();
    EXPECT_TRUE(cancelInItsWrite());

    drain();
    log.info("after the cancelled save");
    EXPECT_TRUE(log.save());
    EXPECT_EQ(QByteArray("after the cancelled save\n"), drain());

    const QString file = dir.filePath("plain.log");
    ASSERT_TRUE(log.init(file));
    log.info("into a file");
    EXPECT_TRUE(log.save());
    EXPECT_EQ(QByteArray("into a file\n"), fileBytes(file));
}

INSTANTIATE_TEST_SUITE_P(
    Pipes, FileLogCancelStopped,
    testing::Values(StoppedReader{"fullBeforeTheSave", 0, 10},
                    StoppedReader{"roomForPartOfTheSave", 4096, 100}),
    [](const testing::TestParamInfo<StoppedReader>& info) { return info.param.name; });

// A save of a few lines cancelled at its write to a full pipe: none of its
// lines reaches the FIFO, the close of the cancelled save included.
TEST_F(FileLogCancel, ASmallSaveCancelledAtItsWriteWritesNoneOfItsLines)
{
    const int filled = fill();
    for (int i = 0; i < 10; ++i) {
        log.info(lineOf("cancelled", i));
    }
    startSave();
    EXPECT_TRUE(cancelInItsWrite());

    const QByteArray got = late + drain();
    EXPECT_EQ(0, got.count("cancelled")) << "lines of the cancelled save reached the FIFO";
    EXPECT_EQ(QByteArray(filled, 'x'), got.left(filled));
    EXPECT_EQ(filled, got.size());
}

}  // namespace
