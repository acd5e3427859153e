#ifndef QNDB_RDB_H
#define QNDB_RDB_H

// qndb::CRdb: the class interface of the database client. One object per
// server connection; every operation returns an int result: 1 success, -1
// failed on the client side, any other value is the server's own result.

#include <string>

namespace qndb {

class CQnrdb;

class CRdb {
public:
    CRdb();
    ~CRdb();
    CRdb(const CRdb&) = delete;
    CRdb& operator=(const CRdb&) = delete;

    int connect(const std::string& host, int port);
    void close();
    bool isConnected() const;
    bool isConnValid() const;

    int systemState();
    int systemTime();
    int sendMsg(const std::string& msg);

private:
    CQnrdb* conn;
    char* waveBuf;
};

}  // namespace qndb

#endif
