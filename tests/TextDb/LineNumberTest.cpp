// Line numbers in the engine's messages near the end of the int range. The reader's counter is
// set through its internal hook, so these tests link the library's objects.
#include "TextDbFixture.h"

#include <climits>

namespace textdbtest {
namespace {

// A database that lets the test move its reader's line counter.
class CCounterDb : public CTestDb {
public:
    void SetCurLine(int nLine) { m_File.SetCurLine(nLine); }
    int CurLine() { return m_File.CurLine(); }
};

TEST_F(CTextDbTest, LineNumbersPastTheIntRangeStayAtIntMax)
{
    CRecordingDef def(m_log, "item", "ITEM", 1, 1);
    CCounterDb db;
    db.Add(&def);
    // Bad records and skipped lines, so that every read both counts and reports a line.
    ASSERT_EQ(1, db.Open(Write("big.txt", "BAD1,\n;c\nBAD2,\n\nBAD3,\nITEM,x,\n").c_str()));
    struct STEP {
        int nSetTo;  // counter before the read; INT_MIN: left as it is
        int nLine;   // the line in the message; 0: no exception, a record is read
        const char* pszText;
    };
    const STEP steps[] = {
        {INT_MAX - 3, INT_MAX - 1, "BAD1"},
        {INT_MIN, INT_MAX, "BAD2"},  // line INT_MAX + 1, after a comment
        {INT_MIN, INT_MAX, "BAD3"},  // further on, after an empty line
        {INT_MIN, 0, ""},
    };
    for (const STEP& step : steps) {
        SCOPED_TRACE(step.pszText);
        if (step.nSetTo != INT_MIN)
            db.SetCurLine(step.nSetTo);
        int nType = -5;
        if (step.nLine == 0) {
            EXPECT_EQ(1, db.ReadRecord(nType, 1));
            continue;
        }
        try {
            db.ReadRecord(nType, 1);
            ADD_FAILURE() << "no exception";
        } catch (CTextDbException* e) {
            EXPECT_EQ(TDBERR_RECTYPE, e->m_nError);
            EXPECT_EQ(step.nLine, e->m_nLine);
            EXPECT_EQ(step.pszText, std::string(e->m_strText));
            CString strMessage;
            e->BuildMessage(strMessage);
            EXPECT_NE(std::string::npos, strMessage.Str().find("LINE:\t" + std::to_string(step.nLine) + "\n"))
                << strMessage.Str();
            e->Delete();
        }
    }
    EXPECT_EQ(INT_MAX, db.CurLine());
    int nType = -5;
    EXPECT_EQ(0, db.ReadRecord(nType, 1));
    EXPECT_EQ(INT_MAX, db.CurLine());
    ASSERT_EQ(1u, def.m_rows.size());
    EXPECT_EQ(std::vector<std::string>{"x"}, def.m_rows[0]);
}

}  // namespace
}  // namespace textdbtest
