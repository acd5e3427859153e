// Serial port: line settings as a pure function, and open/send/recv/close
// through a pseudo-terminal reached by a temporary /dev/ttyS<N> link.
#include "ptyPort.h"
#include "qnSerial.h"
#include "threadEnd.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ostream>
#include <poll.h>
#include <sys/stat.h>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

using qndb::CSerial;
using qndbtest::PtyPort;

namespace {

using Clock = std::chrono::steady_clock;

// --------------------------------------------------------------- settings

// The port's settings before setPara: everything set that setPara may clear.
termios fullSettings()
{
    // The memset zeroes every field that is not set below, so the speeds and the other control
    // characters start at zero. Each flag that makeSettings may clear is set, so a test can see it
    // cleared. VTIME 3 and VMIN 7 are nonzero, so the tests can see them replaced by 150 and 0.
    termios tio;
    std::memset(&tio, 0, sizeof(tio));
    // IGNBRK and INLCR are not in the raw-mode clear list, so the raw-mode test expects these two,
    // and only these, to remain.
    tio.c_iflag = BRKINT | INPCK | ISTRIP | IGNCR | ICRNL | IXON | IXANY | IXOFF | IGNBRK | INLCR;
    // In raw mode OPOST must survive while ONLCR and OCRNL are cleared, so all three start set.
    tio.c_oflag = ONLCR | OCRNL | OPOST;
    // CS5 is a starting size that every data-bits case must replace. CSTOPB, PARENB and PARODD
    // start set so the stop-bit and parity tests see them cleared. HUPCL is a control flag no case
    // may touch.
    tio.c_cflag = CS5 | CSTOPB | PARENB | PARODD | HUPCL;
    tio.c_lflag = ICANON | ECHO | ECHOE | ISIG | IEXTEN;
    tio.c_cc[VTIME] = 3;
    tio.c_cc[VMIN] = 7;
    return tio;
}

// One requested rate and the speed_t constant that both the input and the output speed must read
// back.
struct SpeedCase {
    int baud;
    speed_t speed;
};

// Lets gtest name the parameter in failure messages as "baud N" instead of dumping the struct's
// bytes.
void PrintTo(const SpeedCase& c, std::ostream* os)
{
    *os << "baud " << c.baud;
}

class SerialSpeed : public testing::TestWithParam<SpeedCase> {};

// Both directions are checked. For example, 57600 is not in the table, so cfgetispeed and
// cfgetospeed must both read B9600.
TEST_P(SerialSpeed, BothDirections)
{
    termios tio = fullSettings();
    CSerial::makeSettings(tio, GetParam().baud, 8, 1, 0, 0);
    EXPECT_EQ(GetParam().speed, cfgetispeed(&tio));
    EXPECT_EQ(GetParam().speed, cfgetospeed(&tio));
}

// Rates outside the table fall back to 9600, as configurations expect.
INSTANTIATE_TEST_SUITE_P(Table, SerialSpeed,
                         testing::Values(SpeedCase{1200, B1200}, SpeedCase{2400, B2400},
                                         SpeedCase{4800, B4800}, SpeedCase{9600, B9600},
                                         SpeedCase{19200, B19200}, SpeedCase{38400, B38400},
                                         SpeedCase{115200, B115200}, SpeedCase{57600, B9600},
                                         SpeedCase{300, B9600}, SpeedCase{0, B9600},
                                         SpeedCase{-1, B9600}, SpeedCase{230400, B9600}));

// One requested data-bit count and the CSIZE value that must result.
struct SizeCase {
    int dataBits;
    tcflag_t size;
};

void PrintTo(const SizeCase& c, std::ostream* os)
{
    *os << "bits " << c.dataBits;
}

class SerialDataBits : public testing::TestWithParam<SizeCase> {};

TEST_P(SerialDataBits, CharacterSizeReplaced)
{
    termios tio = fullSettings();
    // For sizes below 8, a result still equal to CSIZE would show that the new size was ORed in
    // without masking out the old bits.
    tio.c_cflag |= CSIZE;  // every size bit set: the old size must go
    CSerial::makeSettings(tio, 9600, GetParam().dataBits, 1, 0, 0);
    EXPECT_EQ(GetParam().size, tio.c_cflag & CSIZE);
    // fullSettings sets neither CREAD nor CLOCAL, so makeSettings must add both.
    EXPECT_EQ(tcflag_t(CREAD | CLOCAL), tio.c_cflag & (CREAD | CLOCAL));
    EXPECT_TRUE(tio.c_cflag & HUPCL) << "other control flags stay";
}

// Counts outside 5..8 (9, 0 and -7) fall back to CS8.
INSTANTIATE_TEST_SUITE_P(Table, SerialDataBits,
                         testing::Values(SizeCase{5, CS5}, SizeCase{6, CS6}, SizeCase{7, CS7},
                                         SizeCase{8, CS8}, SizeCase{9, CS8}, SizeCase{0, CS8},
                                         SizeCase{-7, CS8}));

// Only 2 gives two stop bits; 0, 1 and 3 give one.
TEST(SerialSettings, StopBits)
{
    const struct {
        int stopBits;
        bool two;
    } cases[] = {{2, true}, {1, false}, {0, false}, {3, false}};
    for (const auto& c : cases) {
        // Each count is applied once from CSTOPB set and once from CSTOPB clear. The result must
        // therefore depend only on the argument, not on the flag it started with.
        termios tio = fullSettings();
        CSerial::makeSettings(tio, 9600, 8, c.stopBits, 0, 0);
        EXPECT_EQ(c.two, (tio.c_cflag & CSTOPB) != 0) << c.stopBits;
        // Clearing CSTOPB first proves the flag is actively set for 2, not merely left over.
        tio.c_cflag &= ~CSTOPB;
        CSerial::makeSettings(tio, 9600, 8, c.stopBits, 0, 0);
        EXPECT_EQ(c.two, (tio.c_cflag & CSTOPB) != 0) << c.stopBits;
    }
}

// Parity 1 is odd, 2 is even, and any other value means none.
TEST(SerialSettings, Parity)
{
    const struct {
        int parity;
        bool enabled;
        bool odd;
        bool inpck;  // from a port with INPCK set and mode 1 (input flags kept)
    } cases[] = {{1, true, true, true}, {2, true, false, true}, {0, false, false, false},
                 {3, false, false, false}, {-1, false, false, false}};
    for (const auto& c : cases) {
        // Each parity value is applied from both a no-parity and an odd-parity start, so stale
        // PARENB or PARODD bits cannot pass the check.
        for (const tcflag_t start : {tcflag_t(0), tcflag_t(PARENB | PARODD)}) {
            termios tio = fullSettings();
            tio.c_cflag = (tio.c_cflag & ~(PARENB | PARODD)) | start;
            // Mode 1 leaves the input flags alone, yet with parity off INPCK must end cleared. The
            // parity setting therefore owns INPCK even where the other input flags are kept.
            CSerial::makeSettings(tio, 9600, 8, 1, c.parity, 1);
            EXPECT_EQ(c.enabled, (tio.c_cflag & PARENB) != 0) << c.parity;
            // PARODD is only meaningful while PARENB is set, so it is checked only for the enabled
            // cases.
            if (c.enabled) {
                EXPECT_EQ(c.odd, (tio.c_cflag & PARODD) != 0) << c.parity;
            }
            EXPECT_EQ(c.inpck, (tio.c_iflag & INPCK) != 0) << c.parity;
        }
    }
}

// Mode 0 is the raw mode. It clears the listed input translations and ONLCR and OCRNL, and nothing
// else.
TEST(SerialSettings, RawModeClearsInputAndOutputTranslation)
{
    termios tio = fullSettings();
    // Parity 1 is requested, but INPCK must still end cleared. PARENB must remain set, so parity
    // is applied without being undone by the raw step.
    CSerial::makeSettings(tio, 9600, 8, 1, 1, 0);
    const tcflag_t rawIn = BRKINT | INPCK | ISTRIP | IGNCR | ICRNL | IXON | IXANY | IXOFF;
    EXPECT_EQ(0u, tio.c_iflag & rawIn);
    // This is an exact comparison, so any extra input flag that raw mode added would fail too.
    EXPECT_EQ(tcflag_t(IGNBRK | INLCR), tio.c_iflag) << "other input flags stay";
    EXPECT_EQ(tcflag_t(OPOST), tio.c_oflag) << "only ONLCR and OCRNL go";
    EXPECT_TRUE(tio.c_cflag & PARENB) << "parity is set after the raw flags";
}

TEST(SerialSettings, OtherModesKeepInputAndOutputFlags)
{
    // Any mode other than 0, including 2 and -1, leaves c_iflag and c_oflag exactly as they were.
    for (const int mode : {1, 2, -1}) {
        termios tio = fullSettings();
        const termios before = tio;
        CSerial::makeSettings(tio, 9600, 8, 1, 1, mode);
        EXPECT_EQ(before.c_iflag, tio.c_iflag) << mode;
        EXPECT_EQ(before.c_oflag, tio.c_oflag) << mode;
    }
}

TEST(SerialSettings, LocalFlagsAndTimingInEveryMode)
{
    // In both modes the local flags are cleared completely. VMIN 0 with VTIME 150 (in tenths of a
    // second) lets a read return as soon as any byte arrives or after 15 s.
    for (const int mode : {0, 1}) {
        termios tio = fullSettings();
        CSerial::makeSettings(tio, 9600, 8, 1, 0, mode);
        EXPECT_EQ(0u, tio.c_lflag) << mode;
        EXPECT_EQ(150, tio.c_cc[VTIME]) << mode;
        EXPECT_EQ(0, tio.c_cc[VMIN]) << mode;
    }
}

// --------------------------------------------------------------- closed port

TEST(SerialClosed, EveryOperationFailsWithoutTouchingADescriptor)
{
    // A never-opened object refuses every call, even zero-length ones. close may be called
    // repeatedly.
    CSerial s;
    char buf[4] = {1, 2, 3, 4};
    EXPECT_FALSE(s.isOpen());
    EXPECT_EQ(-1, s.recv(buf, sizeof(buf)));
    EXPECT_EQ(-1, s.send(buf, sizeof(buf)));
    // Zero length still gives -1 when closed, unlike the open port, where send(buf, 0) gives 0.
    EXPECT_EQ(-1, s.recv(buf, 0));
    EXPECT_EQ(-1, s.send(buf, 0));
    EXPECT_FALSE(s.setPara(9600, 8, 1, 0, 0));
    s.close();
    s.close();
    EXPECT_FALSE(s.isOpen());
}

TEST(SerialClosed, MissingDeviceFails)
{
    CSerial s;
    // -7 names no device, so open fails and the object stays closed. recv with a null buffer and
    // zero length then gives -1.
    EXPECT_FALSE(s.open(-7, 9600, 8, 1, 0, 0));
    EXPECT_FALSE(s.isOpen());
    EXPECT_EQ(-1, s.recv(nullptr, 0));
}

// --------------------------------------------------------------- pseudo-terminal

#define MAKE_PTY(pty)                          \
    PtyPort pty;                               \
    do {                                       \
        std::string why;                       \
        if (!pty.make(why))                    \
            GTEST_SKIP() << why;               \
    } while (0)

// recv until `want` bytes came or 10 s passed.
std::string recvAll(CSerial& s, size_t want)
{
    std::string got;
    const auto t0 = Clock::now();
    // recv gives -1 at once when nothing has arrived, so this loop polls, sleeping 2 ms after each
    // empty read. After 10 s it returns whatever came, which may be shorter than `want`.
    while (got.size() < want && Clock::now() - t0 < std::chrono::seconds(10)) {
        char buf[256];
        // Chunks of up to 256 bytes are appended in arrival order.
        const int n = s.recv(buf, sizeof(buf));
        if (n > 0)
            got.append(buf, static_cast<size_t>(n));
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return got;
}

TEST(SerialPty, OpenSendRecvClose)
{
    MAKE_PTY(pty);
    CSerial s;
    ASSERT_TRUE(s.open(pty.number(), 9600, 8, 1, 0, 0));
    EXPECT_TRUE(s.isOpen());

    // Nothing received: the read fails at once instead of waiting VTIME.
    char buf[16];
    // The 5 s bound is far below the 15 s VTIME, so a read that waited for VTIME would fail here.
    const auto t0 = Clock::now();
    EXPECT_EQ(-1, s.recv(buf, sizeof(buf)));
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(5));

    // The bytes include \n, \r, NUL and 0xff. With ONLCR cleared all 8 arrive unchanged; with it
    // set, the \n would reach the master as \r\n.
    const std::string out("ab\ncd\r\x00\xff", 8);
    EXPECT_EQ(8, s.send(out.data(), static_cast<int>(out.size())));
    EXPECT_EQ(out, pty.readMaster(out.size())) << "raw output: no CR added";

    // ICRNL is cleared, so the \r of "\r\n" written at the master side reaches recv as \r.
    const std::string in("xy\r\nz\x00\x7f", 7);
    ASSERT_EQ(static_cast<ssize_t>(in.size()), ::write(pty.master(), in.data(), in.size()));
    EXPECT_EQ(in, recvAll(s, in.size())) << "raw input: CR kept";

    // On an open port a zero-length send gives 0, while a null buffer with a length and a negative
    // receive length give -1.
    EXPECT_EQ(0, s.send(buf, 0));
    EXPECT_EQ(-1, s.send(nullptr, 3));
    EXPECT_EQ(-1, s.recv(buf, -1));

    // After close the object refuses calls just as one that was never opened.
    s.close();
    EXPECT_FALSE(s.isOpen());
    EXPECT_EQ(-1, s.send(out.data(), 2));
    EXPECT_EQ(-1, s.recv(buf, sizeof(buf)));
}

TEST(SerialPty, SettingsReachTheTerminal)
{
    MAKE_PTY(pty);
    CSerial s;
    // The settings applied by open are read back from the slave side of the pseudo-terminal.
    ASSERT_TRUE(s.open(pty.number(), 38400, 8, 1, 0, 0));
    termios tio;
    ASSERT_TRUE(pty.slaveSettings(tio));
    EXPECT_EQ(speed_t(B38400), cfgetospeed(&tio));
    EXPECT_EQ(0u, tio.c_lflag & (ICANON | ECHO | ISIG));
    EXPECT_EQ(150, tio.c_cc[VTIME]);
    EXPECT_EQ(0, tio.c_cc[VMIN]);
    EXPECT_EQ(0u, tio.c_iflag & ICRNL);
    EXPECT_EQ(0u, tio.c_oflag & ONLCR);

    // setPara again on the open port changes the speed.
    EXPECT_TRUE(s.setPara(115200, 8, 1, 0, 0));
    // The speed is read again to see the second setPara reach the terminal.
    ASSERT_TRUE(pty.slaveSettings(tio));
    EXPECT_EQ(speed_t(B115200), cfgetospeed(&tio));
}

TEST(SerialPty, NonRawModeKeepsOutputTranslation)
{
    MAKE_PTY(pty);
    CSerial s;
    // Mode 1 does not touch the output flags, so the pty's default ONLCR survives and "a\n"
    // arrives as "a\r\n".
    ASSERT_TRUE(s.open(pty.number(), 9600, 8, 1, 0, 1));
    termios tio;
    ASSERT_TRUE(pty.slaveSettings(tio));
    ASSERT_TRUE(tio.c_oflag & ONLCR) << "a fresh pty translates line ends";
    EXPECT_EQ(2, s.send("a\n", 2));
    EXPECT_EQ("a\r\n", pty.readMaster(3));
}

TEST(SerialPty, SecondOpenChangesNothing)
{
    MAKE_PTY(pty);
    CSerial s;
    // Once open, later open calls return true without applying their settings. Even -7, which
    // names no device, succeeds, and the speed stays B4800.
    ASSERT_TRUE(s.open(pty.number(), 4800, 8, 1, 0, 0));
    EXPECT_TRUE(s.open(pty.number(), 115200, 7, 2, 2, 1));
    EXPECT_TRUE(s.open(-7, 115200, 7, 2, 2, 1)) << "a held port is not reopened";
    termios tio;
    ASSERT_TRUE(pty.slaveSettings(tio));
    EXPECT_EQ(speed_t(B4800), cfgetospeed(&tio));
    EXPECT_EQ(1, s.send("q", 1));
    EXPECT_EQ("q", pty.readMaster(1));
}

TEST(SerialPty, NotATerminalThenTerminal)
{
    MAKE_PTY(pty);
    // mkstemp makes a regular file. retarget points the ttyS link at it, so open finds a file that
    // is not a terminal.
    char path[] = "/tmp/serial_test_XXXXXX";
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    ::close(fd);
    ASSERT_TRUE(pty.retarget(path));

    CSerial s;
    // The open must fail, the object must stay closed, and the file must stay empty.
    EXPECT_FALSE(s.open(pty.number(), 9600, 8, 1, 0, 0));
    EXPECT_FALSE(s.isOpen());
    EXPECT_EQ(-1, s.send("x", 1));
    struct stat st;
    ASSERT_EQ(0, ::stat(path, &st));
    EXPECT_EQ(0, st.st_size) << "nothing written to the file";
    ::unlink(path);

    // A later open tries again.
    ASSERT_TRUE(pty.retarget(pty.slave()));
    EXPECT_TRUE(s.open(pty.number(), 9600, 8, 1, 0, 0));
    EXPECT_TRUE(s.isOpen());
}

TEST(SerialPty, ReopenAfterClose)
{
    MAKE_PTY(pty);
    CSerial s;
    ASSERT_TRUE(s.open(pty.number(), 9600, 8, 1, 0, 0));
    s.close();
    // After close, open runs in full again, so the new rate B2400 reaches the terminal.
    ASSERT_TRUE(s.open(pty.number(), 2400, 8, 1, 0, 0));
    termios tio;
    ASSERT_TRUE(pty.slaveSettings(tio));
    EXPECT_EQ(speed_t(B2400), cfgetospeed(&tio));
    EXPECT_EQ(1, s.send("r", 1));
    EXPECT_EQ("r", pty.readMaster(1));
}

// The destructor closes the port, a cancellation point: a thread whose
// cancellation is requested ends only after it, never inside it (which would
// end the process). Checked in a child process forked here.
TEST(SerialPty, ACancelledThreadEndsOnlyAfterTheDestructor)
{
    MAKE_PTY(pty);
    // The "fast" death-test style forks the child directly, and the child inherits the pty made
    // above.
    GTEST_FLAG_SET(death_test_style, "fast");
    // The child exits with 2 when open fails, which keeps setup failure apart from the expected
    // exit code 0. The object is destroyed inside the cancelled thread.
    EXPECT_EXIT(
        {
            CSerial* s = new CSerial;
            if (!s->open(pty.number(), 9600, 8, 1, 0, 0))
                std::_Exit(2);
            qndbtest::endsOnlyItsThread(qndbtest::destroyedWhileCancelled([s] { delete s; }));
        },
        testing::ExitedWithCode(0), "the thread ended, the process lives");
}

// With standard input closed the port must not take descriptor 0, which
// callers treat as "no descriptor".
TEST(SerialPty, NeverOnDescriptorZero)
{
    MAKE_PTY(pty);
    // Standard input is saved and descriptor 0 closed, so 0 becomes the lowest free descriptor,
    // the one a plain open would get.
    const int savedIn = ::dup(0);
    ASSERT_GE(savedIn, 0);
    ::close(0);
    CSerial s;
    const bool opened = s.open(pty.number(), 9600, 8, 1, 0, 0);
    // F_GETFD on a closed descriptor gives -1, so zeroFree means the port did not take 0.
    const bool zeroFree = ::fcntl(0, F_GETFD) == -1;
    const int sent = s.send("z", 1);
    s.close();
    ::dup2(savedIn, 0);
    ::close(savedIn);
    // The checks run only after standard input is restored, so the process gets its descriptor 0
    // back whatever the results.
    EXPECT_TRUE(opened);
    EXPECT_TRUE(zeroFree);
    EXPECT_EQ(1, sent);
    EXPECT_EQ("z", pty.readMaster(1));
}

// The port's descriptors that point at the slave, found through /proc (the
// object keeps its descriptor to itself).
std::vector<int> descriptorsOf(const std::string& path)
{
    // Descriptors 0..4095 are scanned; any above that range are not seen.
    std::vector<int> fds;
    for (int fd = 0; fd < 4096; ++fd) {
        char link[64];
        char target[256];
        std::snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
        // readlink does not NUL-terminate, so its length n bounds the string.
        const ssize_t n = ::readlink(link, target, sizeof(target) - 1);
        if (n > 0 && path == std::string(target, static_cast<size_t>(n)))
            fds.push_back(fd);
    }
    return fds;
}

// A helper program that the application starts must not keep the port open:
// the descriptor is closed on exec, also when it was moved off descriptor 0.
TEST(SerialPty, ClosedOnExec)
{
    MAKE_PTY(pty);
    // The first pass has standard input open. The second closes it, so the new descriptor would
    // land on 0 and must be moved with close-on-exec kept.
    for (bool stdinClosed : {false, true}) {
        SCOPED_TRACE(stdinClosed ? "standard input closed" : "standard input open");
        const int savedIn = ::dup(0);
        ASSERT_GE(savedIn, 0);
        if (stdinClosed)
            ::close(0);
        CSerial s;
        const bool opened = s.open(pty.number(), 9600, 8, 1, 0, 0);
        const std::vector<int> fds = descriptorsOf(pty.slave());
        std::vector<int> inherited;
        for (int fd : fds) {
            const int flags = ::fcntl(fd, F_GETFD);
            // A descriptor whose flags cannot be read counts as inherited, so it cannot pass
            // unnoticed.
            if (flags == -1 || (flags & FD_CLOEXEC) == 0)
                inherited.push_back(fd);
        }
        // The port is closed and standard input restored before the assertions, because an ASSERT
        // would return early.
        s.close();
        ::dup2(savedIn, 0);
        ::close(savedIn);
        ASSERT_TRUE(opened);
        // Exactly one descriptor may point at the slave, so a move off 0 must not leave the old
        // copy open.
        EXPECT_EQ(1u, fds.size());
        EXPECT_TRUE(inherited.empty()) << "descriptor " << inherited.front() << " is inherited";
    }
}

}  // namespace
