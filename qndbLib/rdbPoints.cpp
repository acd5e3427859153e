// Point definition operations of CRdb: counts, ids and identities, the
// definitions of the Float, Bool, Int and Blob kinds, removal, the point-type
// catalogue and calculated points.
#include <iterator>

#include "irdb.h"
#include "rdb.h"
#include "rdbOps.h"

namespace qndb {

using namespace rdbops;

namespace {

typedef std::vector<int32_t> IdList;
typedef std::vector<uint8_t> ResultList;

}  // namespace

// ---- counts, ids and removal: the server's lists go straight to the caller -----

int CRdb::getPointCnt(unsigned char type) { return conn->getPointCnt(type); }

int CRdb::getPointIds(unsigned char type, const std::vector<std::string>& tags, IdList& ids)
{
    return conn->getPointIds(type, tags, ids);
}

int CRdb::getPointIdAll(unsigned char type, int param, IdList& ids) { return conn->getPointIdAll(type, param, ids); }
int CRdb::removePointById(int type, int32_t id) { return conn->removePointById(type, id); }

int CRdb::removePointsById(int type, const IdList& ids, ResultList& results)
{
    return conn->removePointsById(type, ids, results);
}

int CRdb::removePointAll(int type) { return conn->removePointAll(type); }

// ---- point identities -------------------------------------------------------------

// Appends the answer after what the caller's list holds, each new record
// stamped with the asked type, so that calls for several types collect one
// list. An error or an empty answer leaves the list as it was, and so does a
// failed allocation: the new records are made aside and moved in once the
// list has room for them.
int CRdb::getPointInfos(unsigned char type, const IdList& ids, std::vector<PointInfo>& infos)
{
    return guarded([&] {
        iqndb::PointInfos ans;
        const int r = conn->getPointInfos(type, ids, ans);
        if (r != 1 || ans.empty()) {
            return r;
        }
        std::vector<PointInfo> added(ans.size());
        for (size_t i = 0; i < ans.size(); ++i) {
            added[i].type = type;
            ice2rdb(ans[i], added[i]);
        }
        infos.reserve(infos.size() + added.size());
        infos.insert(infos.end(), std::make_move_iterator(added.begin()), std::make_move_iterator(added.end()));
        return r;
    });
}

// ---- definitions of the four kinds ------------------------------------------------

int CRdb::getFloatPointById(int32_t id, FloatPoint& point)
{
    return readRecord(conn, &CQnrdb::getFloatPointById, id, point);
}

int CRdb::getBoolPointById(int32_t id, BoolPoint& point)
{
    return readRecord(conn, &CQnrdb::getBoolPointById, id, point);
}

int CRdb::getIntPointById(int32_t id, IntPoint& point)
{
    return readRecord(conn, &CQnrdb::getIntPointById, id, point);
}

int CRdb::getBlobPointById(int32_t id, BlobPoint& point)
{
    return readRecord(conn, &CQnrdb::getBlobPointById, id, point);
}

// An empty answer leaves the caller's list as it was (the other kinds empty it).
int CRdb::getFloatPointsById(const IdList& ids, std::vector<FloatPoint>& points)
{
    return readList(conn, &CQnrdb::getFloatPointsById, ids, points, kEmptyKeeps);
}

int CRdb::getBoolPointsById(const IdList& ids, std::vector<BoolPoint>& points)
{
    return readList(conn, &CQnrdb::getBoolPointsById, ids, points, kEmptyEmpties);
}

int CRdb::getIntPointsById(const IdList& ids, std::vector<IntPoint>& points)
{
    return readList(conn, &CQnrdb::getIntPointsById, ids, points, kEmptyEmpties);
}

int CRdb::getBlobPointsById(const IdList& ids, std::vector<BlobPoint>& points)
{
    return readList(conn, &CQnrdb::getBlobPointsById, ids, points, kEmptyEmpties);
}

int CRdb::appendFloatPoint(const FloatPoint& point)
{
    return writeRecord(conn, &CQnrdb::appendFloatPoint, point);
}

int CRdb::appendBoolPoint(const BoolPoint& point)
{
    return writeRecord(conn, &CQnrdb::appendBoolPoint, point);
}

int CRdb::appendIntPoint(const IntPoint& point)
{
    return writeRecord(conn, &CQnrdb::appendIntPoint, point);
}

int CRdb::appendBlobPoint(const BlobPoint& point)
{
    return writeRecord(conn, &CQnrdb::appendBlobPoint, point);
}

int CRdb::updateFloatPoint(const FloatPoint& point)
{
    return writeRecord(conn, &CQnrdb::updateFloatPoint, point);
}

int CRdb::updateBoolPoint(const BoolPoint& point)
{
    return writeRecord(conn, &CQnrdb::updateBoolPoint, point);
}

int CRdb::updateIntPoint(const IntPoint& point)
{
    return writeRecord(conn, &CQnrdb::updateIntPoint, point);
}

int CRdb::updateBlobPoint(const BlobPoint& point)
{
    return writeRecord(conn, &CQnrdb::updateBlobPoint, point);
}

int CRdb::appendFloatPoints(const std::vector<FloatPoint>& points, IdList& ids)
{
    return writeList(conn, &CQnrdb::appendFloatPoints, points, ids);
}

int CRdb::appendBoolPoints(const std::vector<BoolPoint>& points, IdList& ids)
{
    return writeList(conn, &CQnrdb::appendBoolPoints, points, ids);
}

int CRdb::appendIntPoints(const std::vector<IntPoint>& points, IdList& ids)
{
    return writeList(conn, &CQnrdb::appendIntPoints, points, ids);
}

int CRdb::appendBlobPoints(const std::vector<BlobPoint>& points, IdList& ids)
{
    return writeList(conn, &CQnrdb::appendBlobPoints, points, ids);
}

int CRdb::updateFloatPoints(const std::vector<FloatPoint>& points, ResultList& results)
{
    return writeList(conn, &CQnrdb::updateFloatPoints, points, results);
}

int CRdb::updateBoolPoints(const std::vector<BoolPoint>& points, ResultList& results)
{
    return writeList(conn, &CQnrdb::updateBoolPoints, points, results);
}

int CRdb::updateIntPoints(const std::vector<IntPoint>& points, ResultList& results)
{
    return writeList(conn, &CQnrdb::updateIntPoints, points, results);
}

int CRdb::updateBlobPoints(const std::vector<BlobPoint>& points, ResultList& results)
{
    return writeList(conn, &CQnrdb::updateBlobPoints, points, results);
}

// ---- point-type catalogue ---------------------------------------------------------

int CRdb::getPointTypeAll(int param, std::vector<PointType>& types)
{
    iqndb::PointTypes ans;
    return takeList(conn->getPointTypeAll(param, ans), ans, types, kEmptyEmpties);
}

int CRdb::setPointTypeAll(int param, const std::vector<PointType>& types)
{
    return sendList<iqndb::PointTypes>(types, [&](const iqndb::PointTypes& seq) {
        return conn->setPointTypeAll(param, seq);
    });
}

// ---- calculated points -------------------------------------------------------------

int CRdb::getCalcPointById(int32_t id, CalcPoint& point)
{
    return readRecord(conn, &CQnrdb::getCalcPointById, id, point);
}

int CRdb::getCalcPointsById(IdList& ids, std::vector<CalcPoint>& points)
{
    return readList(conn, &CQnrdb::getCalcPointsById, ids, points, kEmptyEmpties);
}

int CRdb::appendCalcPoint(const CalcPoint& point) { return writeRecord(conn, &CQnrdb::appendCalcPoint, point); }
int CRdb::updateCalcPoint(const CalcPoint& point) { return writeRecord(conn, &CQnrdb::updateCalcPoint, point); }

int CRdb::appendCalcPoints(const std::vector<CalcPoint>& points, IdList& ids)
{
    return writeList(conn, &CQnrdb::appendCalcPoints, points, ids);
}

int CRdb::updateCalcPoints(const std::vector<CalcPoint>& points, ResultList& results)
{
    return writeList(conn, &CQnrdb::updateCalcPoints, points, results);
}

}  // namespace qndb
