// Fuzz target for the reader: the input is written to a file as it is and loaded under three
// schemas (keywords on with a one-character comment marker, keywords off with a two-character
// one, keywords on with a definition of field count -1 and no comments). Bad data must come out
// as CTextDbException with a line inside the file, and reading must go on after it.
#include "FuzzSupport.h"
#include <testutil/SchemaHost.h>

#include <OrvTextDb/TextDb.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using robust::CSchemaDb;
using robust::DEF_DESC;

std::unique_ptr<CSchemaDb> MakeDb(int nSchema)
{
    switch (nSchema) {
    case 0:
        return std::make_unique<CSchemaDb>(
            true, ",", ";",
            std::vector<DEF_DESC>{{"A", 3, 1, MEMODB_STRING}, {"B", 0, 0, MEMODB_INT}, {"A", 1, 1, MEMODB_STRING}});
    case 1:
        return std::make_unique<CSchemaDb>(false, " \t", "//", std::vector<DEF_DESC>{{"", 4, 2, MEMODB_STRING}});
    default:
        return std::make_unique<CSchemaDb>(
            true, "|;", nullptr, std::vector<DEF_DESC>{{"X", -1, 0, MEMODB_STRING}, {"Y", 2, -3, MEMODB_DOUBLE}});
    }
}

// Reads the open file to its end, resuming after each bad line; returns the number of records
// read. Each exception must name a line after the one before it and inside the file.
int ReadAll(CSchemaDb& db, int nPhysLines)
{
    int nRecords = 0;
    int nLastBad = 0;
    for (;;) {
        try {
            int nType = 7;
            while (db.ReadRecord(nType, 1)) {
                FUZZ_CHECK(nType >= 0 && nType < db.RecTypes());
                ++nRecords;
            }
            FUZZ_CHECK(nType == -1);
            return nRecords;
        } catch (CTextDbException* pErr) {
            FUZZ_CHECK(pErr->m_nError >= TDBERR_RECTYPE && pErr->m_nError <= TDBERR_MISSING);
            FUZZ_CHECK(pErr->m_nLine > nLastBad && pErr->m_nLine <= nPhysLines);
            FUZZ_CHECK(std::strchr(pErr->m_strFile, testutil::CTempDir::SEP) != nullptr);
            nLastBad = pErr->m_nLine;
            char szShort[9];
            FUZZ_CHECK(pErr->GetErrorMessage(szShort, sizeof szShort) == TRUE);
            FUZZ_CHECK(std::strlen(szShort) < sizeof szShort);
            CString strMessage;
            pErr->BuildMessage(strMessage);
            FUZZ_CHECK(std::strncmp(strMessage, "FILE:\t", 6) == 0);
            pErr->Delete();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    testutil::CProgramErrorRecorder reports;
    const std::string strPath = fuzz::ScratchDir().Path("read.txt");
    const std::string strBytes(reinterpret_cast<const char*>(pData), nSize);
    testutil::WriteFile(strPath, strBytes);
    // Every physical line, a last one without a line end included.
    const int nPhysLines = static_cast<int>(std::count(strBytes.begin(), strBytes.end(), '\n')) + 1;

    for (int nSchema = 0; nSchema < 3; ++nSchema) {
        std::unique_ptr<CSchemaDb> pDb = MakeDb(nSchema);
        FUZZ_CHECK(pDb->Open(strPath.c_str()) == 1);
        int nRecords = ReadAll(*pDb, nPhysLines);
        pDb->Close();
        FUZZ_CHECK(nRecords <= nPhysLines);

        size_t nAdded = 0;
        for (size_t nDef = 0; nDef < pDb->NumDefs(); ++nDef) {
            robust::CTextRecDef& def = pDb->Def(nDef);
            FUZZ_CHECK(def.m_nBadSetField == 0);
            for (const robust::RECORD& rec : def.m_arrRecs) {
                FUZZ_CHECK(static_cast<int>(rec.size()) == def.NumFields());
                for (const std::string& strValue : rec)
                    FUZZ_CHECK(strValue.find('\n') == std::string::npos);
            }
            nAdded += def.m_arrRecs.size();
        }
        FUZZ_CHECK(nAdded <= static_cast<size_t>(nRecords));

        // Load gives the records that reading line by line gave, up to its first bad line.
        std::unique_ptr<CSchemaDb> pWhole = MakeDb(nSchema);
        try {
            FUZZ_CHECK(pWhole->Load(strPath.c_str()) == 1);
            for (size_t nDef = 0; nDef < pDb->NumDefs(); ++nDef)
                FUZZ_CHECK(pWhole->Def(nDef).m_arrRecs == pDb->Def(nDef).m_arrRecs);
        } catch (CTextDbException* pErr) {
            pWhole->Close();
            pErr->Delete();
        }
    }
    FUZZ_CHECK(reports.Take() == 0);

    // The version: atoi of what follows ";V" on the first line, clamped to the int range.
    std::string strFirst = strBytes.substr(0, strBytes.find('\n'));
    if (!strFirst.empty() && strFirst.back() == '\r' && strFirst.size() < strBytes.size())
        strFirst.pop_back();
    const char* psz = strFirst.c_str();
    long long nExpect = 0;
    if (psz[0] == ';' && psz[1] == 'V') {
        psz += 2;
        while (*psz == ' ' || (*psz >= '\t' && *psz <= '\r'))
            ++psz;
        const bool bNegative = *psz == '-';
        if (*psz == '+' || *psz == '-')
            ++psz;
        for (; *psz >= '0' && *psz <= '9' && nExpect <= INT_MAX + 1LL; ++psz)
            nExpect = nExpect * 10 + (*psz - '0');
        nExpect = bNegative ? -nExpect : nExpect;
        nExpect = nExpect > INT_MAX ? INT_MAX : nExpect < INT_MIN ? INT_MIN : nExpect;
    }
    FUZZ_CHECK(CTextDb::CheckVer(strPath.c_str()) == nExpect);
    return 0;
}
