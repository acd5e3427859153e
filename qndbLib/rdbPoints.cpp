// Point definition operations of CRdb: counts, ids and identities, the
// definitions of the Float, Bool, Int and Blob kinds, removal, the point-type
// catalogue and calculated points.
#include "irdb.h"
#include "rdb.h"

namespace qndb {

namespace {

typedef std::vector<int32_t> IdList;
typedef std::vector<uint8_t> ResultList;

// One record: a new contract record goes to the server; the caller's record
// is written only when the result is 1.
template <class Ans, class Rec>
int readDef(CQnrdb* c, int (CQnrdb::*op)(int, Ans&), int32_t id, Rec& out)
{
    Ans ans = Ans();
    const int r = (c->*op)(id, ans);
    if (r == 1) {
        ice2rdb(ans, out);
    }
    return r;
}

// A list read: only when the result is 1 does the caller's list take the
// answer's length (surplus dropped, new elements default-made) and element i
// the answer's record i. With `keepOnEmpty` an empty answer leaves the
// caller's list as it was.
template <class Ids, class Seq, class Rec>
int readDefs(CQnrdb* c, int (CQnrdb::*op)(Ids&, Seq&), Ids& ids, std::vector<Rec>& out, bool keepOnEmpty)
{
    Seq ans;
    const int r = (c->*op)(ids, ans);
    if (r != 1 || (keepOnEmpty && ans.empty())) {
        return r;
    }
    out.resize(ans.size());
    for (size_t i = 0; i < ans.size(); ++i) {
        ice2rdb(ans[i], out[i]);
    }
    return 1;
}

template <class Ice, class Rec>
int writeDef(CQnrdb* c, int (CQnrdb::*op)(const Ice&), const Rec& rec)
{
    Ice d = Ice();
    rdb2ice(rec, d);
    return (c->*op)(d);
}

// A new contract list as long as the caller's, record i converted into
// element i (every element value-made first).
template <class Rec, class Seq>
void toIce(const std::vector<Rec>& in, Seq& seq)
{
    seq.resize(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        rdb2ice(in[i], seq[i]);
    }
}

// A list write: an empty list returns 1 without a call; otherwise `answer`
// receives what the server sends with its result.
template <class Rec, class Seq, class Answer>
int writeDefs(CQnrdb* c, int (CQnrdb::*op)(const Seq&, Answer&), const std::vector<Rec>& recs, Answer& answer)
{
    if (recs.empty()) {
        return 1;
    }
    Seq seq;
    toIce(recs, seq);
    return (c->*op)(seq, answer);
}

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
// list. An error or an empty answer leaves the list as it was.
int CRdb::getPointInfos(unsigned char type, const IdList& ids, std::vector<PointInfo>& infos)
{
    iqndb::PointInfos ans;
    const int r = conn->getPointInfos(type, ids, ans);
    if (r != 1 || ans.empty()) {
        return r;
    }
    const size_t first = infos.size();
    infos.resize(first + ans.size());
    for (size_t i = 0; i < ans.size(); ++i) {
        PointInfo& rec = infos[first + i];
        rec.type = type;
        ice2rdb(ans[i], rec);
    }
    return r;
}

// ---- definitions of the four kinds ------------------------------------------------

int CRdb::getFloatPointById(int32_t id, FloatPoint& point)
{
    return readDef(conn, &CQnrdb::getFloatPointById, id, point);
}

int CRdb::getBoolPointById(int32_t id, BoolPoint& point)
{
    return readDef(conn, &CQnrdb::getBoolPointById, id, point);
}

int CRdb::getIntPointById(int32_t id, IntPoint& point)
{
    return readDef(conn, &CQnrdb::getIntPointById, id, point);
}

int CRdb::getBlobPointById(int32_t id, BlobPoint& point)
{
    return readDef(conn, &CQnrdb::getBlobPointById, id, point);
}

// An empty answer leaves the caller's list as it was (the other kinds empty it).
int CRdb::getFloatPointsById(const IdList& ids, std::vector<FloatPoint>& points)
{
    return readDefs(conn, &CQnrdb::getFloatPointsById, ids, points, true);
}

int CRdb::getBoolPointsById(const IdList& ids, std::vector<BoolPoint>& points)
{
    return readDefs(conn, &CQnrdb::getBoolPointsById, ids, points, false);
}

int CRdb::getIntPointsById(const IdList& ids, std::vector<IntPoint>& points)
{
    return readDefs(conn, &CQnrdb::getIntPointsById, ids, points, false);
}

int CRdb::getBlobPointsById(const IdList& ids, std::vector<BlobPoint>& points)
{
    return readDefs(conn, &CQnrdb::getBlobPointsById, ids, points, false);
}

int CRdb::appendFloatPoint(const FloatPoint& point)
{
    return writeDef(conn, &CQnrdb::appendFloatPoint, point);
}

int CRdb::appendBoolPoint(const BoolPoint& point)
{
    return writeDef(conn, &CQnrdb::appendBoolPoint, point);
}

int CRdb::appendIntPoint(const IntPoint& point)
{
    return writeDef(conn, &CQnrdb::appendIntPoint, point);
}

int CRdb::appendBlobPoint(const BlobPoint& point)
{
    return writeDef(conn, &CQnrdb::appendBlobPoint, point);
}

int CRdb::updateFloatPoint(const FloatPoint& point)
{
    return writeDef(conn, &CQnrdb::updateFloatPoint, point);
}

int CRdb::updateBoolPoint(const BoolPoint& point)
{
    return writeDef(conn, &CQnrdb::updateBoolPoint, point);
}

int CRdb::updateIntPoint(const IntPoint& point)
{
    return writeDef(conn, &CQnrdb::updateIntPoint, point);
}

int CRdb::updateBlobPoint(const BlobPoint& point)
{
    return writeDef(conn, &CQnrdb::updateBlobPoint, point);
}

int CRdb::appendFloatPoints(const std::vector<FloatPoint>& points, IdList& ids)
{
    return writeDefs(conn, &CQnrdb::appendFloatPoints, points, ids);
}

int CRdb::appendBoolPoints(const std::vector<BoolPoint>& points, IdList& ids)
{
    return writeDefs(conn, &CQnrdb::appendBoolPoints, points, ids);
}

int CRdb::appendIntPoints(const std::vector<IntPoint>& points, IdList& ids)
{
    return writeDefs(conn, &CQnrdb::appendIntPoints, points, ids);
}

int CRdb::appendBlobPoints(const std::vector<BlobPoint>& points, IdList& ids)
{
    return writeDefs(conn, &CQnrdb::appendBlobPoints, points, ids);
}

int CRdb::updateFloatPoints(const std::vector<FloatPoint>& points, ResultList& results)
{
    return writeDefs(conn, &CQnrdb::updateFloatPoints, points, results);
}

int CRdb::updateBoolPoints(const std::vector<BoolPoint>& points, ResultList& results)
{
    return writeDefs(conn, &CQnrdb::updateBoolPoints, points, results);
}

int CRdb::updateIntPoints(const std::vector<IntPoint>& points, ResultList& results)
{
    return writeDefs(conn, &CQnrdb::updateIntPoints, points, results);
}

int CRdb::updateBlobPoints(const std::vector<BlobPoint>& points, ResultList& results)
{
    return writeDefs(conn, &CQnrdb::updateBlobPoints, points, results);
}

// ---- point-type catalogue ---------------------------------------------------------

int CRdb::getPointTypeAll(int param, std::vector<PointType>& types)
{
    iqndb::PointTypes ans;
    const int r = conn->getPointTypeAll(param, ans);
    if (r != 1) {
        return r;
    }
    types.resize(ans.size());
    for (size_t i = 0; i < ans.size(); ++i) {
        ice2rdb(ans[i], types[i]);
    }
    return r;
}

int CRdb::setPointTypeAll(int param, const std::vector<PointType>& types)
{
    if (types.empty()) {
        return 1;
    }
    iqndb::PointTypes seq;
    toIce(types, seq);
    return conn->setPointTypeAll(param, seq);
}

// ---- calculated points -------------------------------------------------------------

int CRdb::getCalcPointById(int32_t id, CalcPoint& point)
{
    return readDef(conn, &CQnrdb::getCalcPointById, id, point);
}

int CRdb::getCalcPointsById(IdList& ids, std::vector<CalcPoint>& points)
{
    return readDefs(conn, &CQnrdb::getCalcPointsById, ids, points, false);
}

int CRdb::appendCalcPoint(const CalcPoint& point) { return writeDef(conn, &CQnrdb::appendCalcPoint, point); }
int CRdb::updateCalcPoint(const CalcPoint& point) { return writeDef(conn, &CQnrdb::updateCalcPoint, point); }

int CRdb::appendCalcPoints(const std::vector<CalcPoint>& points, IdList& ids)
{
    return writeDefs(conn, &CQnrdb::appendCalcPoints, points, ids);
}

int CRdb::updateCalcPoints(const std::vector<CalcPoint>& points, ResultList& results)
{
    return writeDefs(conn, &CQnrdb::updateCalcPoints, points, results);
}

}  // namespace qndb
