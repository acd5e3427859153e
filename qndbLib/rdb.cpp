#include "rdb.h"

#include "irdb.h"

namespace qndb {

CRdb::CRdb() : conn(new CQnrdb), waveBuf(nullptr) {}

CRdb::~CRdb()
{
    conn->close();
    delete conn;
    conn = nullptr;
    delete[] waveBuf;
    waveBuf = nullptr;
}

int CRdb::connect(const std::string& host, int port) { return conn->connect(host, port); }
void CRdb::close() { conn->close(); }
bool CRdb::isConnected() const { return conn->isConnected(); }
bool CRdb::isConnValid() const { return conn->isConnValid(); }
int CRdb::systemState() { return conn->systemState(); }
int CRdb::systemTime() { return conn->systemTime(); }
int CRdb::sendMsg(const std::string& msg) { return conn->sendMsg(msg); }

}  // namespace qndb
