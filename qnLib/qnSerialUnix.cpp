// Linux implementation of the serial port (POSIX terminal interface).
#include "qnSerial.h"
#include "qnUnwind.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace qndb {

namespace {

speed_t speedOf(int baud)
{
    switch (baud) {
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 19200: return B19200;
    case 38400: return B38400;
    case 115200: return B115200;
    default: return B9600;  // 9600 and every rate not in this list
    }
}

tcflag_t sizeOf(int dataBits)
{
    switch (dataBits) {
    case 5: return CS5;
    case 6: return CS6;
    case 7: return CS7;
    default: return CS8;
    }
}

bool badBuffer(const void* buf, int len)
{
    return len < 0 || (buf == nullptr && len > 0);
}

// `io` (a read or write) again while a signal interrupts it: the byte count,
// or -1 on another failure.
template <class Io>
int unlessInterrupted(Io io)
{
    for (;;) {
        const ssize_t n = io();
        if (n >= 0)
            return static_cast<int>(n);
        if (errno != EINTR)
            return -1;
    }
}

}  // namespace

CSerial::CSerial() : m_open(false), m_fd(new int(-1)) {}

CSerial::~CSerial()
{
    if (m_open)
        close();
    delete m_fd;
    m_fd = nullptr;
}

bool CSerial::open(int port, int baud, int dataBits, int stopBits, int parity, int mode)
{
    if (*m_fd != -1)
        return true;  // already held: nothing is reopened or changed
    char name[32];
    std::snprintf(name, sizeof(name), "/dev/ttyS%d", port);
    debugHeld("openComm:", name);

    int fd = -1;
    do {
        // Closed on exec: a program started by the application must not keep
        // the port open.
        fd = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    } while (fd == -1 && errno == EINTR);
    if (fd == -1)
        return false;
    if (fd == 0) {
        // Descriptor 0 would be taken for standard input by callers that
        // test descriptors against 0; keep the port above it.
        const int moved = ::fcntl(0, F_DUPFD_CLOEXEC, 1);
        closeHeld(0);
        if (moved == -1)
            return false;
        fd = moved;
    }
    const int tty = ::isatty(fd);
    if (tty != 1) {
        debugHeld("isatty:", tty);
        closeHeld(fd);
        *m_fd = -1;
        return false;
    }
    *m_fd = fd;
    setPara(baud, dataBits, stopBits, parity, mode);  // the port opens even if refused
    m_open = true;
    debugHeld("openComm success");
    return true;
}

void CSerial::makeSettings(termios& tio, int baud, int dataBits, int stopBits, int parity,
                           int mode)
{
    const speed_t speed = speedOf(baud);
    ::cfsetispeed(&tio, speed);
    ::cfsetospeed(&tio, speed);

    tio.c_cflag &= ~CSIZE;
    tio.c_cflag |= sizeOf(dataBits);
    tio.c_cflag |= CREAD | CLOCAL;

    if (stopBits == 2)
        tio.c_cflag |= CSTOPB;
    else
        tio.c_cflag &= ~CSTOPB;

    if (parity == 1) {
        tio.c_cflag |= PARENB | PARODD;
    } else if (parity == 2) {
        tio.c_cflag |= PARENB;
        tio.c_cflag &= ~PARODD;
    } else {
        tio.c_cflag &= ~PARENB;
        tio.c_iflag &= ~INPCK;
    }

    if (mode == 0) {  // raw data in both directions
        tio.c_iflag &= ~(BRKINT | INPCK | ISTRIP | IGNCR | ICRNL | IXON | IXANY | IXOFF);
        tio.c_oflag &= ~(ONLCR | OCRNL);
    }

    tio.c_lflag = 0;  // non-canonical, no echo, no signals
    tio.c_cc[VTIME] = 150;
    tio.c_cc[VMIN] = 0;
}

bool CSerial::setPara(int baud, int dataBits, int stopBits, int parity, int mode)
{
    const int fd = *m_fd;
    if (fd < 1)
        return false;
    termios tio;
    if (::tcgetattr(fd, &tio) != 0)
        return false;  // no settings to start from
    makeSettings(tio, baud, dataBits, stopBits, parity, mode);
    ::tcflush(fd, TCIOFLUSH);
    return ::tcsetattr(fd, TCSANOW, &tio) == 0;
}

int CSerial::send(const char* buf, int len)
{
    const int fd = *m_fd;
    if (!m_open || fd < 1 || badBuffer(buf, len))
        return -1;
    return unlessInterrupted([&] { return ::write(fd, buf, static_cast<size_t>(len)); });
}

int CSerial::recv(char* buf, int len)
{
    const int fd = *m_fd;
    if (!m_open || fd < 1 || badBuffer(buf, len))
        return -1;
    return unlessInterrupted([&] { return ::read(fd, buf, static_cast<size_t>(len)); });
}

void CSerial::close()
{
    if (*m_fd == -1)
        return;
    closeHeld(*m_fd);
    *m_fd = -1;
    m_open = false;
}

}  // namespace qndb
