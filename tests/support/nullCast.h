// A receiver of pushed events that keeps nothing, for tests that need an
// event loop but not what it delivers.
#ifndef QNDB_TEST_NULLCAST_H
#define QNDB_TEST_NULLCAST_H

#include <string>
#include <vector>

#include "evtTcp.h"

namespace qndbtest {

class NullCast : public qndb::IEvtCast {
public:
    void procEvtInfo(const std::vector<qndb::EventInfo>&) override {}
    void procEvtState(const std::vector<qndb::EventState>&) override {}
    void procFloatRealDatas(const std::vector<qndb::FloatRealData>&) override {}
    void procBoolRealDatas(const std::vector<qndb::BoolRealData>&) override {}
    void procIntRealDatas(const std::vector<qndb::IntRealData>&) override {}
    void procLongRealDatas(const std::vector<qndb::LongRealData>&) override {}
    void procDoubleRealDatas(const std::vector<qndb::DoubleRealData>&) override {}
    void procBlobRealDatas(const std::vector<qndb::BlobRealData>&) override {}
    void procBlobDataInfos(const std::vector<qndb::BlobDataInfo>&) override {}
    void procCtrlData(const qndb::PointCtrlData&) override {}
    void procMessage(const std::string&) override {}
};

}  // namespace qndbtest

#endif  // QNDB_TEST_NULLCAST_H
