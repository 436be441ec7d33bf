// Fuzz target for Load, Store and Load again. The front of the input chooses a schema (keyword
// mode, separators, a comment marker of up to two characters, up to three definitions of text
// fields); the rest is the file. Whenever the first Load succeeds, Store must write a file that
// loads to exactly the same records, unless a value holds what the format cannot carry: a line
// end (Store must then refuse and leave the target alone), a quote that a separator follows, or
// the comment marker.
#include "FuzzSupport.h"
#include <testutil/SchemaHost.h>

#include <OrvTextDb/TextDb.h>

#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using robust::CSchemaDb;
using robust::DEF_DESC;

// No letter among them: a separator inside a keyword would split it.
const char SEP_CHOICES[] = {',', ';', '|', '\t', ' ', ':', '#', '=', '/', '\x7f', '\xa7', '-'};
const char* const KEYWORDS[] = {"A", "BB", "c"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    fuzz::CFuzzInput in(pData, nSize);
    const bool bKeyword = in.Bool();
    std::string strSeps;
    for (int n = in.Range(1, 3); n > 0; --n)
        strSeps += SEP_CHOICES[in.Range(0, sizeof SEP_CHOICES - 1)];
    std::string strComment;
    for (int n = in.Range(0, 2); n > 0; --n) {
        char ch = static_cast<char>(in.Byte());
        strComment += ch ? ch : ';';
    }
    const bool bNullComment = strComment.empty() && in.Bool();
    std::vector<DEF_DESC> defs;
    for (int n = in.Range(1, 3), i = 0; i < n; ++i) {
        int nFields = in.Range(-1, 4);
        int nRq = in.Range(-1, nFields < 0 ? 0 : nFields);
        defs.push_back({KEYWORDS[i], nFields, nRq, MEMODB_STRING});
    }
    const std::string strFile = in.Rest();

    const testutil::CTempDir& dir = fuzz::ScratchDir();
    const std::string strFirst = dir.Path("first.txt");
    const std::string strSecond = dir.Path("second.txt");
    testutil::WriteFile(strFirst, strFile);
    unlink(strSecond.c_str());

    testutil::CProgramErrorRecorder reports;
    CSchemaDb db1(bKeyword, strSeps, bNullComment ? nullptr : strComment.c_str(), defs);
    try {
        if (db1.Load(strFirst.c_str()) != 1)
            std::abort();
    } catch (CTextDbException* pErr) {
        pErr->Delete();
        return 0;
    }

    bool bLineEnd = false;
    bool bUnsafe = false;
    for (size_t nDef = 0; nDef < db1.NumDefs(); ++nDef)
        for (const robust::RECORD& rec : db1.Def(nDef).m_arrRecs)
            for (const std::string& strValue : rec) {
                if (strValue.find_first_of("\r\n") != std::string::npos)
                    bLineEnd = true;
                if (fuzz::QuoteEndsEarly(strValue, strSeps, '"') ||
                    (!strComment.empty() && strValue.find(strComment) != std::string::npos))
                    bUnsafe = true;
            }

    const int nStored = db1.Store(strSecond.c_str());
    std::string strWritten;
    const bool bWritten = testutil::TryReadFile(strSecond, strWritten);
    if (bLineEnd) {
        FUZZ_CHECK(nStored == 0);
        FUZZ_CHECK(!bWritten);
        FUZZ_CHECK(reports.Take() > 0);
        return 0;
    }
    FUZZ_CHECK(nStored == 1);
    FUZZ_CHECK(bWritten);
    FUZZ_CHECK(reports.Take() == 0);
    // A marker that the written text itself forms (across a quote and a separator, say) cuts
    // lines that the first file did not have.
    if (bUnsafe || (!strComment.empty() && strWritten.find(strComment) != std::string::npos))
        return 0;

    CSchemaDb db2(bKeyword, strSeps, bNullComment ? nullptr : strComment.c_str(), defs);
    try {
        FUZZ_CHECK(db2.Load(strSecond.c_str()) == 1);
    } catch (CTextDbException* pErr) {
        char szMessage[512];
        pErr->GetErrorMessage(szMessage, sizeof szMessage);
        std::fprintf(stderr, "the stored file does not load:\n%s\n", szMessage);
        std::abort();
    }
    for (size_t nDef = 0; nDef < db1.NumDefs(); ++nDef)
        FUZZ_CHECK(db2.Def(nDef).m_arrRecs == db1.Def(nDef).m_arrRecs);
    FUZZ_CHECK(reports.Take() == 0);
    return 0;
}
