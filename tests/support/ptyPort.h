// A pseudo-terminal whose slave is reachable as the serial port
// /dev/ttyS<number> through a temporary link (the tests run as root), for
// the tests of the serial port.
#ifndef QNDB_TEST_PTYPORT_H
#define QNDB_TEST_PTYPORT_H

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

namespace qndbtest {

// A pseudo-terminal whose slave is reachable as /dev/ttyS<number> through a
// temporary link; the link goes when the object does.
class PtyPort {
public:
    ~PtyPort()
    {
        if (!m_link.empty())
            ::unlink(m_link.c_str());
        if (m_master >= 0)
            ::close(m_master);
    }

    // False (with the reason) when no pty or no link can be had here.
    bool make(std::string& why)
    {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0) {
            why = "no pseudo-terminal";
            return false;
        }
        const char* name = ::ptsname(m_master);
        if (name == nullptr) {
            why = "no pseudo-terminal name";
            return false;
        }
        m_slave = name;
        return link(m_slave, why);
    }

    // Points the link at another path (a regular file, say).
    bool retarget(const std::string& target)
    {
        return ::unlink(m_link.c_str()) == 0 && ::symlink(target.c_str(), m_link.c_str()) == 0;
    }

    int number() const { return m_number; }
    int master() const { return m_master; }
    const std::string& slave() const { return m_slave; }

    // Bytes the port sent, waiting up to 10 s for `want` of them.
    std::string readMaster(size_t want)
    {
        std::string got;
        const auto t0 = std::chrono::steady_clock::now();
        while (got.size() < want && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(10)) {
            pollfd p{m_master, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            char buf[256];
            const ssize_t n = ::read(m_master, buf, sizeof(buf));
            if (n > 0)
                got.append(buf, static_cast<size_t>(n));
        }
        return got;
    }

    // The slave's settings as the kernel holds them.
    bool slaveSettings(termios& tio) const
    {
        const int fd = ::open(m_slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd < 0)
            return false;
        const bool ok = ::tcgetattr(fd, &tio) == 0;
        ::close(fd);
        return ok;
    }

private:
    bool link(const std::string& target, std::string& why)
    {
        // Numbers far above real ports; another test process may hold one.
        for (int n = 4000 + (::getpid() % 500) * 8, tries = 0; tries < 200; ++n, ++tries) {
            const std::string path = "/dev/ttyS" + std::to_string(n);
            if (::symlink(target.c_str(), path.c_str()) == 0) {
                m_link = path;
                m_number = n;
                return true;
            }
            if (errno != EEXIST) {
                why = "cannot link " + path + ": " + std::strerror(errno);
                return false;
            }
        }
        why = "no free /dev/ttyS number";
        return false;
    }

    int m_master = -1;
    int m_number = -1;
    std::string m_slave;
    std::string m_link;
};

}  // namespace qndbtest

#endif  // QNDB_TEST_PTYPORT_H
