// CTextDbException: its message, byte for byte, through both ways out, and its handling as a
// platform exception.
#include "TestUtil.h"
#include <OrvTextDb/TextDb.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace {

// The message as GetErrorMessage gives it, with a buffer big enough for anything here.
std::string MessageOf(CTextDbException& e)
{
    char szBuf[512];
    // The fill makes a buffer that was never written differ from one holding an empty message, and
    // the returned string ends where the call itself put a terminator.
    std::memset(szBuf, 'X', sizeof szBuf);
    EXPECT_TRUE(e.GetErrorMessage(szBuf, sizeof szBuf));
    return szBuf;
}

// The first four members are the constructor arguments in order; the last is the whole message
// they must give.
struct MESSAGE_CASE {
    int nError;
    const char* pszFile;
    int nLine;
    const char* pszText;
    const char* pszExpected;
};

// Only TDBERR_MISSING upper-cases the item text, so "Name" becomes NAME while "valve" under
// TDBERR_RECTYPE stays as given. TDBERR_NONE and the codes outside the named ones, 4 and -1 here,
// leave the item text out altogether.
const MESSAGE_CASE g_messageCases[] = {
    {TDBERR_NONE, "/data/plant.txt", 12, "XYZ", "FILE:\t/DATA/PLANT.TXT\nLINE:\t12\nERROR:\tNo error"},
    {TDBERR_RECTYPE, "/data/plant.txt", 12, "XYZ",
     "FILE:\t/DATA/PLANT.TXT\nLINE:\t12\nERROR:\tInvalid record type: XYZ"},
    {TDBERR_RECTYPE, "/data/plant.txt", 3, "valve",
     "FILE:\t/DATA/PLANT.TXT\nLINE:\t3\nERROR:\tInvalid record type: valve"},
    {TDBERR_EXCEEDING, "/data/plant.txt", 7, "0.5x", "FILE:\t/DATA/PLANT.TXT\nLINE:\t7\nERROR:\tExceeding field: 0.5x"},
    {TDBERR_MISSING, "/data/plant.txt", 1, "Name", "FILE:\t/DATA/PLANT.TXT\nLINE:\t1\nERROR:\tField missing: NAME"},
    {4, "/data/plant.txt", 12, "XYZ", "FILE:\t/DATA/PLANT.TXT\nLINE:\t12\nERROR:\tTextDb unknown error"},
    {-1, "/data/plant.txt", 12, "XYZ", "FILE:\t/DATA/PLANT.TXT\nLINE:\t12\nERROR:\tTextDb unknown error"},
    // Percent signs are data, never a format; upper-casing turns %s in the file name into %S.
    {TDBERR_RECTYPE, "/tmp/100%s.txt", 2, "%d%n%s",
     "FILE:\t/TMP/100%S.TXT\nLINE:\t2\nERROR:\tInvalid record type: %d%n%s"},
    {TDBERR_MISSING, "/tmp/a%%b", 2, "w%n", "FILE:\t/TMP/A%%B\nLINE:\t2\nERROR:\tField missing: W%N"},
    // Null strings are empty strings.
    {TDBERR_RECTYPE, nullptr, 3, nullptr, "FILE:\t\nLINE:\t3\nERROR:\tInvalid record type: "},
    {TDBERR_MISSING, nullptr, 0, nullptr, "FILE:\t\nLINE:\t0\nERROR:\tField missing: "},
    {TDBERR_EXCEEDING, "rel/Mixed.Case", -5, "", "FILE:\tREL/MIXED.CASE\nLINE:\t-5\nERROR:\tExceeding field: "},
};

TEST(TextDbExceptionTest, MessageIsTheSameThroughEveryWayOut)
{
    for (const MESSAGE_CASE& c : g_messageCases) {
        SCOPED_TRACE(c.pszExpected);
        CTextDbException e(c.nError, c.pszFile, c.nLine, c.pszText);

        CString strBuilt;
        // Old content proves that BuildMessage replaces the string rather than appending to it.
        strBuilt = "left over";
        e.BuildMessage(strBuilt);
        EXPECT_EQ(c.pszExpected, std::string(strBuilt));
        // The same exception object builds its message again here and once more in ReportError, so
        // a build that spoiled the stored texts for the next one would show.
        EXPECT_EQ(c.pszExpected, MessageOf(e));

        // A new recorder for each case keeps the count at one and makes call 0 the box of this
        // case.
        testutil::CMessageBoxRecorder boxes;
        e.ReportError();
        ASSERT_EQ(1u, boxes.Calls().size());
        EXPECT_EQ(c.pszExpected, boxes.Calls()[0].strText);
    }
}

TEST(TextDbExceptionTest, ConstructorKeepsTheFieldsAndUpperCasesTheFileOnly)
{
    CTextDbException e(TDBERR_EXCEEDING, "/Data/Mixed.txt", 42, "MiXed");
    EXPECT_EQ(42, e.m_nLine);
    EXPECT_EQ(TDBERR_EXCEEDING, e.m_nError);
    EXPECT_STREQ("MiXed", e.m_strText);
    EXPECT_STREQ("/DATA/MIXED.TXT", e.m_strFile);
    // Called for its side effect alone: with TDBERR_EXCEEDING, building the message must leave the
    // case of the item text as it was, unlike TDBERR_MISSING.
    MessageOf(e);
    EXPECT_STREQ("MiXed", e.m_strText);
}

TEST(TextDbExceptionTest, MissingFieldTextStaysUpperCaseOnceBuilt)
{
    CTextDbException e(TDBERR_MISSING, "f", 1, "Name");
    // The constructor stores the text unchanged; it is the first build that upper-cases the member
    // itself, so code that needs the original spelling must read m_strText before asking for a
    // message.
    EXPECT_STREQ("Name", e.m_strText);
    CString strMessage;
    e.BuildMessage(strMessage);
    EXPECT_STREQ("NAME", e.m_strText);
    // Building again changes nothing more.
    CString strAgain;
    e.BuildMessage(strAgain);
    EXPECT_EQ(std::string(strMessage), std::string(strAgain));
}

TEST(TextDbExceptionTest, GetErrorMessageCutsToTheBufferAndKeepsTheHelpContext)
{
    CTextDbException e(TDBERR_RECTYPE, "/d/f.txt", 9, "BAD");
    const std::string strFull = "FILE:\t/D/F.TXT\nLINE:\t9\nERROR:\tInvalid record type: BAD";
    const unsigned int nFull = static_cast<unsigned int>(strFull.size());
    // The full text has 54 characters. Size 1 leaves room for the terminator only, 6 gives
    // "FILE:", 54 still loses the final D, and 55 is the first size that holds everything. The
    // largest, 104, stays within the 128 bytes of szBuf.
    for (unsigned int nSize : {1u, 2u, 6u, nFull - 1, nFull, nFull + 1, nFull + 50}) {
        SCOPED_TRACE(nSize);
        char szBuf[128];
        std::memset(szBuf, 'X', sizeof szBuf);
        unsigned int nHelp = 77;
        // The result is true even when the text was cut, so a caller cannot learn of the cut from
        // it.
        EXPECT_TRUE(e.GetErrorMessage(szBuf, nSize, &nHelp));
        size_t nExpected = std::min<size_t>(nSize - 1, strFull.size());
        EXPECT_EQ(strFull.substr(0, nExpected), std::string(szBuf));
        // Nothing is written past the terminator.
        EXPECT_EQ('X', szBuf[nExpected + 1]);
        EXPECT_EQ(77u, nHelp);
    }
}

TEST(TextDbExceptionTest, GetErrorMessageWithSizeZeroWritesNothing)
{
    CTextDbException e(TDBERR_MISSING, "/d/f.txt", 9, "Name");
    char szBuf[8];
    std::memset(szBuf, 'X', sizeof szBuf);
    // With size zero there is no room even for a terminator, so the buffer must stay untouched,
    // yet the call still succeeds.
    EXPECT_TRUE(e.GetErrorMessage(szBuf, 0, nullptr));
    for (char ch : szBuf)
        EXPECT_EQ('X', ch);
    // A null buffer is accepted as long as the size is zero.
    EXPECT_TRUE(e.GetErrorMessage(nullptr, 0, nullptr));
}

TEST(TextDbExceptionTest, ReportErrorPassesTheTypeAndReturnsTheAnswer)
{
    CTextDbException e(TDBERR_RECTYPE, "/d/f.txt", 4, "X");
    // The recorder answers 7 to each box, which ReportError must hand back unchanged.
    testutil::CMessageBoxRecorder boxes(7);
    EXPECT_EQ(7, e.ReportError(MB_ICONEXCLAMATION, 999));
    ASSERT_EQ(1u, boxes.Calls().size());
    EXPECT_EQ(MB_ICONEXCLAMATION, boxes.Calls()[0].nType);
    // The help id 999 given above does not reach the box, which is shown with 0.
    EXPECT_EQ(0u, boxes.Calls()[0].nIDHelp);
    EXPECT_EQ("FILE:\t/D/F.TXT\nLINE:\t4\nERROR:\tInvalid record type: X", boxes.Calls()[0].strText);

    EXPECT_EQ(7, e.ReportError());
    ASSERT_EQ(2u, boxes.Calls().size());
    // Without arguments the box type is MB_OK. The recorder appends, so this second box is at
    // index 1.
    EXPECT_EQ(MB_OK, boxes.Calls()[1].nType);
}

TEST(TextDbExceptionTest, RuntimeClassRecord)
{
    const CRuntimeClass* pClass = RUNTIME_CLASS(CTextDbException);
    EXPECT_STREQ("CTextDbException", pClass->m_pszClassName);
    EXPECT_EQ(RUNTIME_CLASS(CException), pClass->m_pBaseClass);
    // Schema 0xFFFF and a null creation function mark a class that has run-time type information
    // only: it can be neither serialized nor created through its CRuntimeClass.
    EXPECT_EQ(0xFFFFu, pClass->m_nSchema);
    EXPECT_EQ(nullptr, pClass->m_pfnCreateObject);
    EXPECT_EQ(static_cast<int>(sizeof(CTextDbException)), pClass->m_nObjectSize);

    CTextDbException e(TDBERR_NONE, nullptr, 0, nullptr);
    EXPECT_EQ(pClass, e.GetRuntimeClass());
    EXPECT_TRUE(e.IsKindOf(RUNTIME_CLASS(CTextDbException)));
    EXPECT_TRUE(e.IsKindOf(RUNTIME_CLASS(CException)));
    EXPECT_TRUE(e.IsKindOf(RUNTIME_CLASS(CObject)));
    // CFileException is a sibling under CException, so a match here would mean that IsKindOf
    // accepts more than the class and its bases.
    EXPECT_FALSE(e.IsKindOf(RUNTIME_CLASS(CFileException)));
}

// Throws a pointer to a heap object, as the platform's exceptions are thrown, so whoever catches
// it must call Delete exactly once.
void ThrowBadLine() { throw new CTextDbException(TDBERR_RECTYPE, "/d/f", 5, "Q"); }

TEST(TextDbExceptionTest, CaughtAsEachBaseAndDeleted)
{
    // A leak here shows under the leak checker of the sanitizer build.
    try {
        ThrowBadLine();
        ADD_FAILURE() << "nothing thrown";
    } catch (CTextDbException* e) {
        EXPECT_EQ(5, e->m_nLine);
        e->Delete();
    }
    try {
        ThrowBadLine();
        ADD_FAILURE() << "nothing thrown";
    } catch (CException* e) {
        char szBuf[128];
        EXPECT_TRUE(e->GetErrorMessage(szBuf, sizeof szBuf));
        EXPECT_STREQ("FILE:\t/D/F\nLINE:\t5\nERROR:\tInvalid record type: Q", szBuf);
        e->Delete();
    }
    try {
        ThrowBadLine();
        ADD_FAILURE() << "nothing thrown";
    } catch (CObject* p) {
        EXPECT_TRUE(p->IsKindOf(RUNTIME_CLASS(CTextDbException)));
        // CObject has no Delete, so the pointer must be brought back to CException before the
        // object can be released.
        CException* e = dynamic_cast<CException*>(p);
        ASSERT_NE(nullptr, e);
        e->Delete();
    }
}

}  // namespace
