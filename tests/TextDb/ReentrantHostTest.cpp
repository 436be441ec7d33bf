// Hosts whose definitions call back into their own database from Clean or SetField (Close, Open,
// Load, ReadRecord): the rest of the line being read arrives intact, its errors name its own file
// and line, and reading goes on from the state the nested calls left.
#include "TextDbFixture.h"

#include <utility>

namespace textdbtest {
namespace {

enum ACTION {
    ACT_NONE,
    ACT_CLOSE,
    ACT_OPEN_OTHER,
    ACT_OPEN_MISSING,  // Open of a file that is not there
    ACT_LOAD_OTHER,
    ACT_READ_RECORD,
};

const int AT_CLEAN = -1;  // the action runs in Clean, before the working record is reset

// A recording definition that, on the first line it is handed, runs one call into the database
// from Clean or from SetField of one field. In SetField the call comes first and the text is
// stored after it, so each stored text was read after the call returned.
class CReenteringDef : public CRecordingDef {
public:
    using CRecordingDef::CRecordingDef;

    void Clean() override
    {
        if (m_nAt == AT_CLEAN)
            Act();
        CRecordingDef::Clean();
    }
    void SetField(int nField, const char* pszText) override
    {
        if (nField == m_nAt)
            Act();
        CRecordingDef::SetField(nField, pszText);
    }

    CTextDb* m_pDb = nullptr;
    ACTION m_eAction = ACT_NONE;
    int m_nAt = AT_CLEAN;
    std::string m_strOther;    // the file that Open and Load name
    std::string m_strMissing;  // a file that does not exist
    int m_nNestedResult = -9;  // what the nested Open, Load or ReadRecord returned

private:
    void Act()
    {
        const ACTION eAction = std::exchange(m_eAction, ACT_NONE);  // once
        // Lines read by the nested call may come to this definition too: its own working
        // record is kept aside, as a host that re-enters does.
        const std::vector<std::string> work = m_work;
        int nType = -9;
        switch (eAction) {
        case ACT_NONE:
            break;
        case ACT_CLOSE:
            m_pDb->Close();
            break;
        case ACT_OPEN_OTHER:
            m_nNestedResult = m_pDb->Open(m_strOther.c_str());
            break;
        case ACT_OPEN_MISSING:
            m_nNestedResult = m_pDb->Open(m_strMissing.c_str());
            break;
        case ACT_LOAD_OTHER:
            m_nNestedResult = m_pDb->Load(m_strOther.c_str());
            break;
        case ACT_READ_RECORD:
            m_nNestedResult = m_pDb->ReadRecord(nType, 1);
            break;
        }
        m_work = work;
    }
};

typedef std::vector<std::string> ROW;

std::string WideLine(const std::string& strPrefix, ROW& rRow)
{
    std::string strLine = "WIDE,";
    rRow.clear();
    for (int i = 0; i < 30; ++i) {
        rRow.push_back(strPrefix + "-value-" + std::to_string(i));
        strLine += "\"" + rRow.back() + "\",";
    }
    return strLine + "\n";
}

// ROW lines of five fields (three required) and WIDE lines of thirty, so that a line read by a
// nested call has more tokens than the line it interrupts.
class CReentrantHostTest : public CTextDbTest {
protected:
    CReentrantHostTest()
        : m_rowDef(m_log, "row", "ROW", 5, 3), m_wideDef(m_log, "wide", "WIDE", 30, 0),
          m_row1{"Alpha, with a comma", "12.5", "", "tail value with blanks  ", "last"}, m_row3{"third", "3", "x"}
    {
        m_rowDef.m_names = {"Name", "Amount", "Note", "Tail", "Last"};
        WriteMain(0);
        m_strOther = Write("other.txt", WideLine("other-a", m_otherA) + WideLine("other-b", m_otherB));
        m_strMissing = Path("missing.txt");
        for (CReenteringDef* pDef : {&m_rowDef, &m_wideDef}) {
            pDef->m_pDb = &m_db;
            pDef->m_strOther = m_strOther;
            pDef->m_strMissing = m_strMissing;
            m_db.Add(pDef);
        }
    }

    // The main file, its first line made longer by nPad bytes of its fourth value: past 1 MiB
    // the reader keeps a line's tokens in another form.
    void WriteMain(size_t nPad)
    {
        m_row1[3] = "tail value" + std::string(nPad, 't') + " with blanks  ";
        const std::string strWide = WideLine("main-wide", m_wide);
        m_strMain = Write("main.txt", "; read by a host that re-enters its database\n"
                                      "ROW,\"Alpha, with a comma\",  12.5 ,,\"" +
                                          m_row1[3] + "\",last,\r\n" + strWide + "ROW,third,3,x,\n");
    }

    // The record types that the rest of the file gives after the first record, read to the end.
    std::vector<int> TypesAfter()
    {
        std::vector<int> types;
        int nType = -9;
        while (m_db.ReadRecord(nType, 1))
            types.push_back(nType);
        EXPECT_EQ(-1, nType);
        return types;
    }

    CReenteringDef m_rowDef;
    CReenteringDef m_wideDef;
    CTestDb m_db;
    ROW m_row1, m_row3, m_wide, m_otherA, m_otherB;  // the texts each line gives
    std::string m_strMain, m_strOther, m_strMissing;
};

enum VIA { VIA_READ_RECORD, VIA_LOAD };

struct REENTRY {
    const char* pszName;
    ACTION eRowAction;  // run by the first ROW line
    int nRowAt;
    ACTION eWideAction;  // run by the first WIDE line (one read inside the ROW line: two deep)
    int nWideAt;
    int nNested;                  // what the ROW line's nested call returned (-9: none)
    std::vector<int> typesAfter;  // what ReadRecord gives after the first record
    const char* pszRows;          // the ROW collection at the end: 1, 3 for m_row1, m_row3
    const char* pszWides;         // the WIDE collection: w main, a and b other
    bool bEndsInOther;            // FileName() is the other file at the end (else main's)
};

// Every value of the interrupted line arrives intact, whatever the call and wherever it is made,
// and reading goes on from where the nested calls left the reader: after Close or Load it is at
// its end, after Open at the start of the new file, after ReadRecord past the line that one read.
TEST_F(CReentrantHostTest, NestedCallLeavesTheLineIntactAndReadingGoesOnFromItsState)
{
    const std::vector<REENTRY> cases = {
        {"close in Clean", ACT_CLOSE, AT_CLEAN, ACT_NONE, 0, -9, {}, "1", "", false},
        {"close at the first field", ACT_CLOSE, 0, ACT_NONE, 0, -9, {}, "1", "", false},
        {"close at the last field", ACT_CLOSE, 4, ACT_NONE, 0, -9, {}, "1", "", false},
        {"open another file in Clean", ACT_OPEN_OTHER, AT_CLEAN, ACT_NONE, 0, 1, {1, 1}, "1", "ab", true},
        {"open another file at a field", ACT_OPEN_OTHER, 2, ACT_NONE, 0, 1, {1, 1}, "1", "ab", true},
        {"open a missing file at a field", ACT_OPEN_MISSING, 1, ACT_NONE, 0, 0, {}, "1", "", false},
        {"load another file in Clean", ACT_LOAD_OTHER, AT_CLEAN, ACT_NONE, 0, 1, {}, "1", "ab", true},
        {"load another file at a field", ACT_LOAD_OTHER, 1, ACT_NONE, 0, 1, {}, "1", "ab", true},
        {"load another file at the last field", ACT_LOAD_OTHER, 4, ACT_NONE, 0, 1, {}, "1", "ab", true},
        {"read a record in Clean", ACT_READ_RECORD, AT_CLEAN, ACT_NONE, 0, 1, {0}, "13", "w", false},
        {"read a record at a field", ACT_READ_RECORD, 3, ACT_NONE, 0, 1, {0}, "13", "w", false},
        {"read a record that closes", ACT_READ_RECORD, 1, ACT_CLOSE, 10, 1, {}, "1", "w", false},
        {"read a record that loads", ACT_READ_RECORD, AT_CLEAN, ACT_LOAD_OTHER, 29, 1, {}, "1", "abw", true},
    };
    for (size_t nPad : {size_t(0), size_t(1) << 20})
        for (const REENTRY& c : cases) {
            WriteMain(nPad);
            for (VIA eVia : {VIA_READ_RECORD, VIA_LOAD}) {
                SCOPED_TRACE(std::string(c.pszName) + (eVia == VIA_LOAD ? ", through Load" : ", through ReadRecord") +
                             (nPad ? ", a long first line" : ""));
                m_rowDef.m_eAction = c.eRowAction;
                m_rowDef.m_nAt = c.nRowAt;
                m_rowDef.m_nNestedResult = -9;
                m_wideDef.m_eAction = c.eWideAction;
                m_wideDef.m_nAt = c.nWideAt;
                m_rowDef.m_rows.clear();
                m_wideDef.m_rows.clear();

                if (eVia == VIA_LOAD) {
                    EXPECT_EQ(1, m_db.Load(m_strMain.c_str()));
                } else {
                    ASSERT_EQ(1, m_db.Open(m_strMain.c_str()));
                    int nType = -9;
                    ASSERT_EQ(1, m_db.ReadRecord(nType, 1));
                    EXPECT_EQ(0, nType);
                    EXPECT_EQ(c.typesAfter, TypesAfter());
                    m_db.Close();
                }
                EXPECT_EQ(c.nNested, m_rowDef.m_nNestedResult);

                std::vector<ROW> rows, wides;
                for (const char* p = c.pszRows; *p; ++p)
                    rows.push_back(*p == '1' ? m_row1 : m_row3);
                for (const char* p = c.pszWides; *p; ++p)
                    wides.push_back(*p == 'a' ? m_otherA : *p == 'b' ? m_otherB : m_wide);
                EXPECT_EQ(rows, m_rowDef.m_rows);
                EXPECT_EQ(wides, m_wideDef.m_rows);
                const std::string strEnd = c.bEndsInOther                     ? m_strOther
                                           : c.eRowAction == ACT_OPEN_MISSING ? m_strMissing
                                                                              : m_strMain;
                EXPECT_EQ(strEnd, m_db.FileName());
            }
        }
}

// The count checks come after Clean: a line with too few or too many values still names its
// own file, line and item when Clean opened, loaded, closed or read on.
TEST_F(CReentrantHostTest, ErrorAfterCleanNamesTheLineItsNestedCallLeft)
{
    const std::string strMissing =
        Write("missing-value.txt",
              "; three lines before the record\n\n;\nROW,\"only one\",two,\n" + WideLine("next", m_wide));
    const std::string strExceeding =
        Write("extra-value.txt", ";\n\n;\nROW,a,b,c,d,e,\"sixth, extra\",\n" + WideLine("next", m_wide));
    struct BAD {
        const char* pszName;
        ACTION eAction;
        std::vector<int> typesAfter;  // what ReadRecord gives after the error
    };
    const std::vector<BAD> cases = {
        {"close", ACT_CLOSE, {}},
        {"open another file", ACT_OPEN_OTHER, {1, 1}},
        {"load another file", ACT_LOAD_OTHER, {}},
        {"read a record", ACT_READ_RECORD, {}},  // the line after, read by the nested call
    };
    for (const BAD& c : cases) {
        for (bool bTooMany : {false, true}) {
            SCOPED_TRACE(std::string(c.pszName) + (bTooMany ? ", a value too many" : ", a value missing"));
            const std::string& strPath = bTooMany ? strExceeding : strMissing;
            m_rowDef.m_eAction = c.eAction;
            m_rowDef.m_nAt = AT_CLEAN;
            ASSERT_EQ(1, m_db.Open(strPath.c_str()));
            int nType = -9;
            const THROWN t = ThrownTextDb([&] { m_db.ReadRecord(nType, 1); });
            EXPECT_EQ(bTooMany ? TDBERR_EXCEEDING : TDBERR_MISSING, t.nError);
            EXPECT_EQ(Upper(strPath), t.strFile);
            EXPECT_EQ(4, t.nLine);
            EXPECT_EQ(bTooMany ? "sixth, extra" : "Note", t.strText);
            EXPECT_EQ(0, nType);
            EXPECT_EQ(c.typesAfter, TypesAfter());
            m_db.Close();
        }
    }
}

// A nested ReadRecord whose line is bad throws through the line it interrupted; the reader then
// stands after the bad line, and the next line's values arrive as they are.
TEST_F(CReentrantHostTest, ExceptionOfANestedReadPassesThroughTheInterruptedLine)
{
    const std::string strPath = Write("bad-second.txt", "ROW,one,two,three,\nBOGUS,1,\nROW,third,3,x,\n");
    m_rowDef.m_eAction = ACT_READ_RECORD;
    m_rowDef.m_nAt = 1;
    ASSERT_EQ(1, m_db.Open(strPath.c_str()));
    int nType = -9;
    const THROWN t = ThrownTextDb([&] { m_db.ReadRecord(nType, 1); });
    EXPECT_EQ(TDBERR_RECTYPE, t.nError);
    EXPECT_EQ(2, t.nLine);
    EXPECT_EQ("BOGUS", t.strText);
    EXPECT_EQ(0, nType);
    EXPECT_EQ(std::vector<int>{0}, TypesAfter());
    EXPECT_EQ(std::vector<ROW>{m_row3}, m_rowDef.m_rows);
    m_db.Close();
    // The database reads on as any other once the interrupted calls are gone.
    m_rowDef.m_rows.clear();
    EXPECT_EQ(1, m_db.Load(m_strMain.c_str()));
    EXPECT_EQ((std::vector<ROW>{m_row1, m_row3}), m_rowDef.m_rows);
}

}  // namespace
}  // namespace textdbtest
