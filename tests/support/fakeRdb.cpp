#include "fakeRdb.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "fakeServants.h"

namespace qndbtest {

FakeRdbServer::FakeRdbServer(Kind kind)
{
    Ice::InitializationData data;
    data.properties = Ice::createProperties();
    // Enough dispatch threads that a delayed reply does not hold the others.
    data.properties->setProperty("Ice.ThreadPool.Server.Size", "4");
    data.properties->setProperty("Ice.ThreadPool.Server.SizeMax", "32");
    data.properties->setProperty("Ice.MessageSizeMax", "1024000000");
    data.properties->setProperty("Ice.Warn.Dispatch", "0");
    data.properties->setProperty("Ice.Warn.Connections", "0");
    comm_ = Ice::initialize(data);
    state_.reset(new FakeState(comm_));
    adapter_ = comm_->createObjectAdapterWithEndpoints("FakeRdb", "tcp -h 127.0.0.1 -p 0");
    Ice::ObjectPtr servant;
    if (kind == Rdb) {
        servant = new FakeRdbServant(*state_);
    } else {
        servant = new FakeFepServant(*state_);
    }
    adapter_->add(servant, Ice::stringToIdentity("qndbServer"));
    adapter_->activate();
    Ice::EndpointSeq eps = adapter_->getEndpoints();
    Ice::IPEndpointInfoPtr info = Ice::IPEndpointInfoPtr::dynamicCast(eps.at(0)->getInfo());
    port_ = info->port;
}

FakeRdbServer::~FakeRdbServer()
{
    stop();
}

void FakeRdbServer::stop()
{
    if (comm_) {
        comm_->destroy();
        comm_ = 0;
        adapter_ = 0;
    }
}

int closedPort()
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    socklen_t len = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

RawClient::RawClient(int port)
{
    // Same message bound as the library, so large answers compare fairly.
    Ice::InitializationData data;
    data.properties = Ice::createProperties();
    data.properties->setProperty("Ice.MessageSizeMax", "1024000000");
    comm = Ice::initialize(data);
    prx = iqndb::IRdbPrx::checkedCast(
        comm->stringToProxy("qndbServer:default -p " + std::to_string(port) + " -h 127.0.0.1"));
}

RawClient::~RawClient()
{
    comm->destroy();
}

}  // namespace qndbtest
