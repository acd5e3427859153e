/*
 * Builds an in-process Ice server for tests and the helpers around it. The constructor creates a
 * communicator with a growable server thread pool. It then creates the shared FakeState and one
 * typed servant, and calls serve to bind an object adapter on 127.0.0.1. The adapter's servant
 * locator sends each "qndbServer" request either to that typed servant or to a Blobject that
 * builds cut replies from raw bytes. serve records the port the system picked, so that restart can
 * bind the same port again. closedPort finds an unused loopback port, and RawClient holds a bare
 * proxy on a separate communicator.
 */
#include "fakeRdb.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "fakeServants.h"

namespace qndbtest {

namespace {

// Answers the operations whose reply is cut (FakeState::cutReply) from the
// raw bytes of their request.
class CutReplyServant : public Ice::Blobject {
public:
    explicit CutReplyServant(FakeState& s) : s_(s) {}
    bool ice_invoke(const std::vector<Ice::Byte>& in, std::vector<Ice::Byte>& out, const Ice::Current& cur) override
    {
        // handleCut logs the call and returns the whole reply encapsulation. Returning true makes
        // Ice send these bytes as a successful reply, not as a user exception.
        out = s_.handleCut(cur, in);
        return true;
    }

private:
    FakeState& s_;
};

// Hands each request for "qndbServer" to the typed servant, or to the raw
// one when the test cut the operation's reply.
class FakeLocator : public Ice::ServantLocator {
public:
    FakeLocator(FakeState& s, const Ice::ObjectPtr& typed) : s_(s), typed_(typed), cut_(new CutReplyServant(s)) {}
    Ice::ObjectPtr locate(const Ice::Current& cur, Ice::LocalObjectPtr&) override
    {
        // Returning null for any other identity makes Ice answer the client with
        // ObjectNotExistException.
        if (cur.id.name != "qndbServer") {
            return 0;
        }
        // isCut is read on every request, so a test's cutReply call affects the next call without
        // registering anything again.
        return s_.isCut(cur.operation) ? cut_ : typed_;
    }
    void finished(const Ice::Current&, const Ice::ObjectPtr&, const Ice::LocalObjectPtr&) override {}
    void deactivate(const std::string&) override {}

private:
    FakeState& s_;
    Ice::ObjectPtr typed_;
    Ice::ObjectPtr cut_;
};

}  // namespace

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
    // FakeState needs the communicator to build its streams, so it is created only after the
    // communicator exists.
    state_.reset(new FakeState(comm_));
    if (kind == Rdb) {
        servant_ = new FakeRdbServant(*state_);
    } else {
        servant_ = new FakeFepServant(*state_);
    }
    // Port 0 lets the system choose a free port; serve stores the chosen one in port_.
    serve(0);
}

void FakeRdbServer::serve(int port)
{
    adapter_ = comm_->createObjectAdapterWithEndpoints("FakeRdb", "tcp -h 127.0.0.1 -p " + std::to_string(port));
    // The locator is registered for the empty category, so it sees every identity that has no
    // category, including "qndbServer".
    adapter_->addServantLocator(new FakeLocator(*state_, servant_), "");
    adapter_->activate();
    Ice::EndpointSeq eps = adapter_->getEndpoints();
    // The adapter has one TCP endpoint, so the first endpoint's info casts to IP info, which
    // carries the bound port.
    Ice::IPEndpointInfoPtr info = Ice::IPEndpointInfoPtr::dynamicCast(eps.at(0)->getInfo());
    port_ = info->port;
}

void FakeRdbServer::restart()
{
    // destroy closes the connections and frees the port before serve binds it again, so existing
    // client proxies stay valid.
    adapter_->destroy();
    serve(port_);
}

FakeRdbServer::~FakeRdbServer()
{
    stop();
}

void FakeRdbServer::stop()
{
    if (comm_) {
        comm_->destroy();
        // Nulling comm_ makes a second stop, for example the one the destructor makes, do nothing.
        comm_ = 0;
        adapter_ = 0;
        servant_ = 0;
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
    // checkedCast calls the server, so the fake must already be serving. It gives a null proxy
    // when the object there is no IRdb.
    prx = iqndb::IRdbPrx::checkedCast(
        comm->stringToProxy("qndbServer:default -p " + std::to_string(port) + " -h 127.0.0.1"));
}

RawClient::~RawClient()
{
    comm->destroy();
}

}  // namespace qndbtest
