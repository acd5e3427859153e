// Helpers shared by the socket tests (loopback only, system-chosen ports).
#ifndef SOCK_TEST_UTIL_H
#define SOCK_TEST_UTIL_H

#include "qnSocket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <sys/socket.h>

namespace socktest {

using Clock = std::chrono::steady_clock;

// A steady clock keeps the measured span free of wall-clock adjustments.
inline long long msSince(Clock::time_point t0)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

// The result is -1 when getSockName fails; the EXPECT records a non-fatal failure and the test
// goes on.
inline int localPort(CAbstractSocket& s)
{
    std::string host;
    int port = -1;
    EXPECT_EQ(1, s.getSockName(host, port));
    return port;
}

inline std::string localHost(CAbstractSocket& s)
{
    std::string host;
    int port = -1;
    EXPECT_EQ(1, s.getSockName(host, port));
    return host;
}

// This reads the option straight from the descriptor. T must match the option's own type (int,
// linger, timeval), because the kernel fills at most sizeof(T) bytes.
template <typename T>
T intOption(CAbstractSocket& s, int level, int name)
{
    T value{};
    socklen_t size = sizeof(value);
    EXPECT_EQ(0, ::getsockopt(s.owner()->fd, level, name, &value, &size));
    return value;
}

// A listening server on a system-chosen port with one accepted connection.
struct TcpPair {
    CTcpServer server;
    CTcpSocket client;
    std::unique_ptr<CTcpSocket> conn;
    int port = 0;

    // The steps must run in this order: the port is known only once the server is open, and accept
    // takes the connection the client's connect queued. Any failed step returns false.
    bool make()
    {
        if (!server.open("127.0.0.1", 0, 5))
            return false;
        port = localPort(server);
        if (client.connect("127.0.0.1", port, false) != 1)
            return false;
        conn.reset(server.accept());
        return conn != nullptr;
    }
};

}  // namespace socktest

#endif  // SOCK_TEST_UTIL_H
