#ifndef QNDB_BYTE2FEP_H
#define QNDB_BYTE2FEP_H

// Records that configure a front-end processor node and their little-endian
// byte forms.  Texts travel as u16 length + UTF-8 bytes, lists as a u32 count
// followed by the records back to back.

#include "byte2Val.h"

#include <QByteArray>
#include <QString>

#include <vector>

namespace qndb {

struct NodeHead
{
    int id = 0;
    QString text1;
    QString text2;
    QString text3;
    QString text4;
    unsigned char flag1 = 0;
    int param1 = 0;
    unsigned char flag2 = 0;
    unsigned char flag3 = 0;
    unsigned char flag4 = 0;
    int param2 = 0;
    int param3 = 3;
    int param4 = 10;
    int param5 = 600;
    QString text5;
    QString text6;
};

struct CommItem
{
    int id = 0;
    QString text1;
    QString text2;
    unsigned char flag1 = 0;
    QString text3;
    unsigned char flag2 = 0;
    QString text4;
    int param1 = 0;
    unsigned char flag3 = 0;  // not carried by the byte form
    int param2 = 0;           // param2..param5 not carried
    int param3 = 0;
    int param4 = 0;
    int param5 = 0;
    QString text5;
};

struct YcItem
{
    unsigned char flag5 = 0;
    int id = 0;
    QString text1;
    QString text2;
    QString text3;
    QString text4;
    unsigned char flag1 = 0;
    int param1 = 0;
    int param2 = -1;
    unsigned char flag2 = 0;
    float fparam1 = 1.0f;
    float fparam2 = 0.0f;
    float fparam3 = 0.0f;
    float fparam4 = 0.0f;
    int param3 = 0;
    unsigned char flag3 = 0;
    unsigned char flag4 = 0;
    QString text5;
    float fparam5 = 0.0f;  // fparam5, param4, param5 not carried
    int param4 = 0;
    int param5 = 0;
};

struct YxItem
{
    int id = 0;
    QString text1;
    QString text2;
    QString text3;
    unsigned char flag1 = 0;
    int param1 = 0;
    int param2 = -1;
    unsigned char flag2 = 0;
    int param3 = 0;
    unsigned char flag3 = 0;
    unsigned char flag4 = 0;
    unsigned char flag5 = 0;
    unsigned char flag6 = 0;
    QString text4;
    unsigned char flag7 = 0;  // flag7, param4, param5 not carried
    int param4 = 0;
    int param5 = 0;
};

struct YdItem
{
    unsigned char flag7 = 0;
    int id = 0;
    QString text1;
    QString text2;
    QString text3;
    QString text4;
    unsigned char flag1 = 0;
    unsigned char flag2 = 0;
    int param1 = 0;
    int param2 = 0;
    unsigned char flag3 = 0;
    unsigned char flag4 = 0;
    unsigned char flag5 = 0;
    unsigned char flag6 = 0;
    float fparam1 = 0.0f;
    float fparam2 = 0.0f;
    int param3 = 0;
    float fparam3 = 0.0f;
    float fparam4 = 0.0f;
    int param4 = 0;
    int param5 = 0;
    QString text5;
};

struct YbItem
{
    int id = 0;
    QString text1;
    QString text2;
    QString text3;
    unsigned char flag1 = 0;
    int param1 = 0;
    int param2 = 0;
    unsigned char flag2 = 0;
    QString text4;
    int param3 = 0;  // param3..param5 not carried
    int param4 = 0;
    int param5 = 0;
};

// Stateless codecs of the records above.  Record decoders return the bytes
// consumed, 0 when the bytes end before the record does (members read before
// the shortage stay set, members the form does not carry are left alone).
// List decoders append to the vector and return false on any shortage; a count
// the bytes cannot possibly hold is refused at once with the vector unchanged.
class CByte2Fep : public CByte2Val
{
public:
    CByte2Fep() {}
    ~CByte2Fep() {}

    // Smallest byte form of each record (all texts empty).
    static constexpr int NodeHeadMinBytes = 40;
    static constexpr int CommItemMinBytes = 20;
    static constexpr int YcItemMinBytes = 47;
    static constexpr int YxItemMinBytes = 30;
    static constexpr int YdItemMinBytes = 57;
    static constexpr int YbItemMinBytes = 22;

    static void nodeHead2Byte(const NodeHead& r, QByteArray& out);
    static void commItem2Byte(const CommItem& r, QByteArray& out);
    static void ycItem2Byte(const YcItem& r, QByteArray& out);
    static void yxItem2Byte(const YxItem& r, QByteArray& out);
    static void ydItem2Byte(const YdItem& r, QByteArray& out);
    static void ybItem2Byte(const YbItem& r, QByteArray& out);

    static int byte2NodeHead(const char* p, int len, NodeHead& r);
    static int byte2CommItem(const char* p, int len, CommItem& r);
    static int byte2YcItem(const char* p, int len, YcItem& r);
    static int byte2YxItem(const char* p, int len, YxItem& r);
    static int byte2YdItem(const char* p, int len, YdItem& r);
    static int byte2YbItem(const char* p, int len, YbItem& r);

    static void nodeHeads2Byte(const std::vector<NodeHead>& v, QByteArray& out);
    static void commItems2Byte(const std::vector<CommItem>& v, QByteArray& out);
    static void ycItems2Byte(const std::vector<YcItem>& v, QByteArray& out);
    static void yxItems2Byte(const std::vector<YxItem>& v, QByteArray& out);
    static void ydItems2Byte(const std::vector<YdItem>& v, QByteArray& out);
    static void ybItems2Byte(const std::vector<YbItem>& v, QByteArray& out);

    static bool byte2NodeHeads(const char* p, int len, std::vector<NodeHead>& v);
    static bool byte2CommItems(const char* p, int len, std::vector<CommItem>& v);
    static bool byte2YcItems(const char* p, int len, std::vector<YcItem>& v);
    static bool byte2YxItems(const char* p, int len, std::vector<YxItem>& v);
    static bool byte2YdItems(const char* p, int len, std::vector<YdItem>& v);
    static bool byte2YbItems(const char* p, int len, std::vector<YbItem>& v);
};

} // namespace qndb

#endif // QNDB_BYTE2FEP_H
