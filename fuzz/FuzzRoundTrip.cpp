// Fuzz target for Load, Store and Load again. The front of the input chooses a schema (keyword
// mode, separators, a comment marker of up to two characters, among them one that is or begins
// with a separator, up to three definitions of text or other fields of -1 to 4 fields); the rest
// is the file. Whenever the first Load succeeds, Store either writes a
// file that loads to the same records (texts exactly, other values up to blanks at their ends and
// one pair of quotes around them), or refuses with a reason and leaves the old target as it was.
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
    // A marker that is, or begins with, one of the separators is a layout of its own: the writer
    // must keep a value from reading as the start of a comment.
    const int nMarkerKind = in.Range(0, 2);
    if (nMarkerKind > 0)
        strComment += strSeps[static_cast<size_t>(in.Range(0, static_cast<int>(strSeps.size()) - 1))];
    for (int n = in.Range(0, nMarkerKind == 1 ? 0 : 2 - nMarkerKind); n > 0; --n) {
        char ch = static_cast<char>(in.Byte());
        strComment += ch ? ch : ';';
    }
    const bool bNullComment = strComment.empty() && in.Bool();
    std::vector<DEF_DESC> defs;
    // Without keywords every line is read as the first type's: one type only.
    for (int n = bKeyword ? in.Range(1, 3) : 1, i = 0; i < n; ++i) {
        int nFields = in.Range(-1, 4);
        int nRq = in.Range(-1, nFields < 0 ? 0 : nFields);
        defs.push_back({KEYWORDS[i], nFields, nRq, in.Bool() ? MEMODB_STRING : MEMODB_INT});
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

    const std::string strOld = "old target\n";
    testutil::WriteFile(strSecond, strOld);
    const int nStored = db1.Store(strSecond.c_str());
    std::string strWritten;
    FUZZ_CHECK(testutil::TryReadFile(strSecond, strWritten));
    if (nStored == 0) {
        FUZZ_CHECK(strWritten == strOld);
        FUZZ_CHECK(reports.Take() > 0);
        return 0;
    }
    FUZZ_CHECK(nStored == 1);
    FUZZ_CHECK(reports.Take() == 0);

    CSchemaDb db2(bKeyword, strSeps, bNullComment ? nullptr : strComment.c_str(), defs);
    try {
        FUZZ_CHECK(db2.Load(strSecond.c_str()) == 1);
    } catch (CTextDbException* pErr) {
        char szMessage[512];
        pErr->GetErrorMessage(szMessage, sizeof szMessage);
        std::fprintf(stderr, "the stored file does not load:\n%s\n", szMessage);
        std::abort();
    }
    for (size_t nDef = 0; nDef < db1.NumDefs(); ++nDef) {
        const std::vector<robust::RECORD>& arrWas = db1.Def(nDef).m_arrRecs;
        const std::vector<robust::RECORD>& arrNow = db2.Def(nDef).m_arrRecs;
        if (arrNow.size() != arrWas.size())
            std::fprintf(stderr, "first file:\n%s\nstored:\n%s\n", strFile.c_str(), strWritten.c_str());
        FUZZ_CHECK(arrNow.size() == arrWas.size());
        const bool bText = defs[nDef].nType == MEMODB_STRING;
        for (size_t nRec = 0; nRec < arrWas.size(); ++nRec) {
            FUZZ_CHECK(arrNow[nRec].size() == arrWas[nRec].size());
            for (size_t nField = 0; nField < arrWas[nRec].size(); ++nField)
                FUZZ_CHECK(testutil::ReadsBackAs(arrWas[nRec][nField], arrNow[nRec][nField], bText));
        }
    }
    FUZZ_CHECK(reports.Take() == 0);
    return 0;
}
