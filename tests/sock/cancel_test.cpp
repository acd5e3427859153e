// The socket classes close their descriptor in their destructor, and closing
// is a cancellation point: a thread whose cancellation is requested ends only
// after the destructor, at its next cancellation point, never inside it
// (which would end the process). Each case runs in a child process.
#include "sockUtil.h"
#include "threadEnd.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

namespace {

// The call that destroys `s` on a cancelled thread; the child ends with
// status 3 when its descriptor is still open afterwards.
std::function<void()> destroy(CAbstractSocket* s)
{
    const int fd = s->owner()->fd;
    return qndbtest::destroyedWhileCancelled([s, fd] {
        delete s;
        if (::fcntl(fd, F_GETFD) != -1) {
            std::_Exit(3);
        }
    });
}

TEST(SocketDestructors, ACancelledThreadEndsOnlyOnceTheDescriptorIsClosed)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct {
        const char* name;
        // Run in the child: the socket's call.
        std::function<std::function<void()>()> prepare;
    } cases[] = {
        {"CTcpSocket, connected",
         [] {
             CTcpServer* server = new CTcpServer;  // the child ends with _Exit
             CTcpSocket* client = new CTcpSocket;
             if (!server->open("127.0.0.1", 0, 5) ||
                 client->connect("127.0.0.1", socktest::localPort(*server), false) != 1) {
                 std::_Exit(2);
             }
             return destroy(client);
         }},
        {"CTcpServer, listening",
         [] {
             CTcpServer* server = new CTcpServer;
             if (!server->open("127.0.0.1", 0, 5)) {
                 std::_Exit(2);
             }
             return destroy(server);
         }},
        {"CUdpServer, bound",
         [] {
             CUdpServer* server = new CUdpServer;
             if (server->openP2P("127.0.0.1", 0) != 1) {
                 std::_Exit(2);
             }
             return destroy(server);
         }},
        {"CUdpClient, open",
         [] {
             CUdpClient* client = new CUdpClient;
             if (client->openP2P() != 1) {
                 std::_Exit(2);
             }
             return destroy(client);
         }},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EXIT(qndbtest::endsOnlyItsThread(k.prepare()), testing::ExitedWithCode(0),
                    "the thread ended, the process lives");
    }
}

}  // namespace
