// CRdb members of users, login and models.
#include "rdb.h"

#include "encrypt.h"
#include "irdb.h"
#include "rdbOps.h"

namespace qndb {

using namespace rdbops;

// ---- login ------------------------------------------------------------------------

// Each text is scrambled on its own copy, from the first table entry.
int CRdb::login(const std::string& name, const std::string& password)
{
    // The copies leave the caller's name and password unchanged; only the scrambled copies reach
    // the server, and its result is returned as it is.
    return guarded([&] {
        std::string n(name);
        std::string p(password);
        CEncrypt::str2ascii(n);
        CEncrypt::str2ascii(p);
        return conn->login(n, p);
    });
}

// Unlike login, this is not wrapped in guarded and converts nothing: both numbers go to the server
// as given and its result comes back unchanged.
int CRdb::loginUser(int32_t param1, int32_t param2) { return conn->loginUser(param1, param2); }

// ---- users (scrambled and unscrambled by their converters) ---------------------------

int CRdb::getUserAll(std::vector<User>& users) { return readAll(conn, &CQnrdb::getUserAll, users); }
// writeRecord converts the User into a default-constructed Ice record, so a field the converter
// does not set goes out at its default; the server's result is returned unchanged.
int CRdb::appendUser(const User& user) { return writeRecord(conn, &CQnrdb::appendUser, user); }
int CRdb::updateUser(const User& user) { return writeRecord(conn, &CQnrdb::updateUser, user); }

// ---- property models and data ----------------------------------------------------------

int CRdb::getPropertyModelAll(std::vector<PropertyModel>& models)
{
    // readAll replaces the list only on result 1: an answer of three models turns a list of five
    // into three, an empty answer empties it, and any other result leaves it as it was.
    return readAll(conn, &CQnrdb::getPropertyModelAll, models);
}

int CRdb::appendPropertyModel(const PropertyModel& model)
{
    return writeRecord(conn, &CQnrdb::appendPropertyModel, model);
}

int CRdb::updatePropertyModel(const PropertyModel& model)
{
    return writeRecord(conn, &CQnrdb::updatePropertyModel, model);
}

int CRdb::getPropertyDataAll(std::vector<PropertyData>& props)
{
    return readAll(conn, &CQnrdb::getPropertyDataAll, props);
}

int CRdb::appendPropertyData(const PropertyData& prop) { return writeRecord(conn, &CQnrdb::appendPropertyData, prop); }
int CRdb::updatePropertyData(const PropertyData& prop) { return writeRecord(conn, &CQnrdb::updatePropertyData, prop); }

// ---- object models and data ---------------------------------------------------------------

int CRdb::getObjectModelAll(std::vector<ObjectModel>& models)
{
    return readAll(conn, &CQnrdb::getObjectModelAll, models);
}

int CRdb::appendObjectModel(const ObjectModel& model) { return writeRecord(conn, &CQnrdb::appendObjectModel, model); }
int CRdb::updateObjectModel(const ObjectModel& model) { return writeRecord(conn, &CQnrdb::updateObjectModel, model); }
int CRdb::getObjectDataAll(std::vector<ObjectData>& objs) { return readAll(conn, &CQnrdb::getObjectDataAll, objs); }
// Unlike the other readers here, this reads one record by id, through readRecord rather than
// readAll.
int CRdb::getObjectData(int32_t id, ObjectData& obj) { return readRecord(conn, &CQnrdb::getObjectData, id, obj); }
int CRdb::appendObjectData(const ObjectData& obj) { return writeRecord(conn, &CQnrdb::appendObjectData, obj); }
int CRdb::updateObjectData(const ObjectData& obj) { return writeRecord(conn, &CQnrdb::updateObjectData, obj); }

}  // namespace qndb
