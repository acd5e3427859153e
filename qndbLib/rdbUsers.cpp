// CRdb members of users, login and models.
#include "rdb.h"

#include "encrypt.h"
#include "irdb.h"

namespace qndb {

// Each text is scrambled on its own copy, from the first table entry.
int CRdb::login(const std::string& name, const std::string& password)
{
    std::string n(name);
    std::string p(password);
    CEncrypt::str2ascii(n);
    CEncrypt::str2ascii(p);
    return conn->login(n, p);
}

}  // namespace qndb
