// A first program: connects to the database server and asks for its time.
//   first_program host [port]        (port 10000 when not given)
// Exit status 0 when the server answered, 1 otherwise, 2 without a host.
#include "rdb.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s host [port]\n", argv[0]);
        return 2;
    }
    const char* host = argv[1];
    const int port = argc > 2 ? std::atoi(argv[2]) : 10000;

    qndb::CRdb rdb;
    if (rdb.connect(host, port) == 1) {
        int serverTime = rdb.systemTime();   // -1 when the call failed
        if (serverTime != -1) {
            std::printf("server time: %d\n", serverTime);
            return 0;
        }
    }
    std::printf("no answer from %s:%d\n", host, port);
    return 1;
}
