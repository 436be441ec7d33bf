// A host that stores every value it is handed through CMemoDb::SetField: what Load leaves in its
// records must be, byte for byte, what the same calls give with a copy of each text, for string
// fields of every size around the lengths of their texts, and also when the definition reads a
// line of its own database before it stores a value.
#include "TestUtil.h"
#include "TextDbFixture.h"
#include <OrvTextDb/MemoDb.h>
#include <OrvTextDb/TextDb.h>

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// String fields of these sizes, then an int and a double, packed one after another.
const int g_arrSizes[] = {1, 2, 3, 4, 5, 8, 9, 15, 16, 17, 18, 24, 28, 32, 33, 34, 40, 48, 49, 64, 65, 66, 80};
const int STRING_FIELDS = static_cast<int>(sizeof g_arrSizes / sizeof g_arrSizes[0]);
const int FIELDS = STRING_FIELDS + 2;

std::vector<MEMODB_REC> MakeFields(int& nRecSize)
{
    static const char* const s_arrNames[] = {"f0",  "f1",  "f2",  "f3",  "f4",  "f5",  "f6",    "f7",  "f8",
                                             "f9",  "f10", "f11", "f12", "f13", "f14", "f15",   "f16", "f17",
                                             "f18", "f19", "f20", "f21", "f22", "int", "double"};
    static_assert(sizeof s_arrNames / sizeof s_arrNames[0] == FIELDS, "a name per field");
    std::vector<MEMODB_REC> arrFields;
    int nOffset = 0;
    for (int i = 0; i < STRING_FIELDS; ++i) {
        arrFields.push_back({s_arrNames[i], MEMODB_STRING, g_arrSizes[i], nOffset});
        nOffset += g_arrSizes[i];
    }
    arrFields.push_back({s_arrNames[STRING_FIELDS], MEMODB_INT, 4, nOffset});
    arrFields.push_back({s_arrNames[STRING_FIELDS + 1], MEMODB_DOUBLE, 8, nOffset + 4});
    nRecSize = nOffset + 12;
    return arrFields;
}

class CMemoCheckDef : public CRecDefIntf {
public:
    CMemoCheckDef()
    {
        const std::vector<MEMODB_REC> arrFields = MakeFields(m_nRecSize);
        m_fields.Init(arrFields.data(), static_cast<int>(arrFields.size()));
        m_strKeyword = "R";
        m_nFields = FIELDS;
        SetNumRqFields(1);
    }

    void Clean() override { m_work.assign(static_cast<size_t>(m_nRecSize), '\xAB'); }
    void SetField(int nField, const char* pszText) override
    {
        if (m_pReadFrom && nField == 1 && !m_bNested) {
            // A line of the database's own, read in the middle of this one.
            m_bNested = true;
            int nType;
            m_pReadFrom->ReadRecord(nType, 0);
            m_bNested = false;
        }
        // The text copied first, so that the reference call sees another pointer.
        const std::string strCopy(pszText);
        std::vector<char> arrExpected = m_work;
        EXPECT_EQ(m_fields.SetField(strCopy.c_str(), arrExpected.data(), nField), 1);
        EXPECT_EQ(m_fields.SetField(pszText, m_work.data(), nField), 1);
        if (m_work != arrExpected) {
            ADD_FAILURE() << "field " << nField << " of size " << m_fields.m_pRec[nField].nSize << " from \"" << strCopy
                          << "\" differs from the copy's";
            m_work = arrExpected;
        }
        ++m_nStored;
    }
    void AddRec() override { m_recs.push_back(m_work); }

    CMemoDb m_fields;
    int m_nRecSize = 0;
    std::vector<char> m_work;
    std::vector<std::vector<char>> m_recs;
    CTextDb* m_pReadFrom = nullptr;  // set: SetField of field 1 reads a line from it first
    bool m_bNested = false;
    int m_nStored = 0;
};

// Lines of texts of 0 to 70 characters, quoted or not, some with blanks inside, so that each
// field size meets texts shorter, as long as and longer than its room.
std::string MakeFile(unsigned nSeed, int nLines)
{
    std::mt19937 rng(nSeed);
    std::string strFile;
    for (int nLine = 0; nLine < nLines; ++nLine) {
        std::string strLine = "R,";
        for (int i = 0; i < STRING_FIELDS; ++i) {
            const size_t nLen = rng() % 71;
            std::string strText;
            for (size_t n = 0; n < nLen; ++n)
                strText += static_cast<char>(n % 9 == 4 && rng() % 2 ? ' ' : 'a' + rng() % 26);
            strLine += rng() % 2 ? "\"" + strText + "\"," : strText + ",";
        }
        strLine += std::to_string(static_cast<int>(rng() % 2000000) - 1000000) + ",";
        strLine += std::to_string(static_cast<double>(rng() % 100000) / 64.0) + ",\r\n";
        strFile += strLine;
    }
    return strFile;
}

// Plain, and with the definition reading the next line inside each value's store: then each
// outer line takes the next one with it, and half the lines are added.
TEST(MemoFieldLoadTest, LoadStoresWhatTheCallsGiveWithACopyOfEachText)
{
    const struct {
        const char* pszWhat;
        unsigned nSeed;
        int nLines;
        bool bNested;
        size_t nAdded;
    } cases[] = {
        {"plain", 31, 300, false, 300},
        {"after a nested read", 57, 200, true, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        testutil::CTempDir dir;
        const std::string strPath = dir.Path() + "/fields.txt";
        testutil::WriteFile(strPath, MakeFile(c.nSeed, c.nLines));
        CMemoCheckDef def;
        textdbtest::CTestDb db;
        db.Add(&def);
        if (c.bNested)
            def.m_pReadFrom = &db;
        ASSERT_EQ(db.Load(strPath.c_str()), 1);
        EXPECT_EQ(def.m_recs.size(), c.nAdded);
        EXPECT_EQ(def.m_nStored, c.nLines * FIELDS);
    }
}

}  // namespace
