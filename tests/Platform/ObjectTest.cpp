// Run-time class records, the exceptions and the message-box handler.
#include <Platform/MessageBox.h>
#include <Platform/Object.h>

#include "TestUtil.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

using testutil::CMessageBoxRecorder;

// A class of a host's own, with a record that names CException as its base.
class CCountedException : public CException {
public:
    // Each object hands out the address of this one record, and the tests compare classes by such
    // addresses.
    static const CRuntimeClass classCCountedException;
    explicit CCountedException(BOOL bAutoDelete = TRUE) : CException(bAutoDelete) {}
    ~CCountedException() override { ++s_nDestroyed; }
    // Without this override the object would report the record it inherits, and its own class
    // would be missing from the chain that IsKindOf checks.
    const CRuntimeClass* GetRuntimeClass() const override { return &classCCountedException; }
    static int s_nDestroyed;
};
// The last field links this record to the one of CException. That link makes a counted object a
// CException, while CFileException, on another branch, stays no match.
const CRuntimeClass CCountedException::classCCountedException = {"CCountedException", sizeof(CCountedException), 0xFFFF,
                                                                 nullptr, &CException::classCException};
int CCountedException::s_nDestroyed = 0;

TEST(CObjectTest, RuntimeClassRecordsFormAChain)
{
    CFileException fileErr(EIO, "/x");
    CCountedException counted(FALSE);
    struct CASE {
        const CObject* pObject;
        const CRuntimeClass* pClass;
        bool bKind;
    };
    const CASE CASES[] = {
        {&fileErr, RUNTIME_CLASS(CFileException), true}, {&fileErr, RUNTIME_CLASS(CException), true},
        {&fileErr, RUNTIME_CLASS(CObject), true},        {&fileErr, RUNTIME_CLASS(CCountedException), false},
        {&counted, RUNTIME_CLASS(CException), true},     {&counted, RUNTIME_CLASS(CFileException), false},
    };
    for (const CASE& c : CASES) {
        SCOPED_TRACE(std::string(c.pObject->GetRuntimeClass()->m_pszClassName) + " as " + c.pClass->m_pszClassName);
        // The cast turns any nonzero BOOL into true, so the comparison does not depend on the
        // number that stands for yes.
        EXPECT_EQ(bool(c.pObject->IsKindOf(c.pClass)), c.bKind);
    }
    EXPECT_STREQ(fileErr.GetRuntimeClass()->m_pszClassName, "CFileException");
    // CObject ends the chain: a walk along m_pBaseClass stops at this null.
    EXPECT_EQ(RUNTIME_CLASS(CObject)->m_pBaseClass, nullptr);
    EXPECT_EQ(RUNTIME_CLASS(CFileException)->m_pBaseClass, RUNTIME_CLASS(CException));
}

TEST(CExceptionTest, DeleteFreesOnlyWhatWasMadeWithNew)
{
    // The counter is static and lives as long as the process. RuntimeClassRecordsFormAChain
    // destroys a counted object too, so without the reset a run of both tests would start here at
    // 1.
    CCountedException::s_nDestroyed = 0;
    CException* pHeap = new CCountedException();
    // Made with new and the default TRUE, the object is destroyed by Delete, so pHeap dangles from
    // here on.
    pHeap->Delete();
    EXPECT_EQ(CCountedException::s_nDestroyed, 1);

    {
        CCountedException onStack(FALSE);
        // With FALSE, Delete must leave the object alone: the count stays at 1 here and reaches 2
        // only when the scope ends.
        onStack.Delete();
        EXPECT_EQ(CCountedException::s_nDestroyed, 1) << "Delete destroyed an object it does not own";
    }
    EXPECT_EQ(CCountedException::s_nDestroyed, 2);
}

TEST(CExceptionTest, BaseHasNoMessageAndReportsAGenericOne)
{
    CException err(FALSE);
    char szBuf[16];
    // The filler proves that the failing call itself writes the empty string; an untouched buffer
    // would hold no terminator.
    std::memset(szBuf, 'x', sizeof szBuf);
    EXPECT_FALSE(err.GetErrorMessage(szBuf, sizeof szBuf));
    EXPECT_STREQ(szBuf, "");

    CMessageBoxRecorder boxes(42);
    // 42 is the answer given to the recorder, so getting it back shows that ReportError passes on
    // the result of the message box.
    EXPECT_EQ(err.ReportError(MB_ICONEXCLAMATION), 42);
    ASSERT_EQ(boxes.Calls().size(), 1u);
    EXPECT_FALSE(boxes.Calls()[0].strText.empty());
    EXPECT_EQ(boxes.Calls()[0].nType, MB_ICONEXCLAMATION);
}

TEST(CFileExceptionTest, MessageNamesPathAndErrorAndIsCutToTheBuffer)
{
    CFileException err(ENOSPC, "/data/plant.txt");
    const std::string strExpect = std::string("/data/plant.txt: ") + std::strerror(ENOSPC);
    char szBuf[256];
    EXPECT_TRUE(err.GetErrorMessage(szBuf, sizeof szBuf));
    EXPECT_EQ(szBuf, strExpect);

    // A size counts the terminator, so nMax leaves room for nMax - 1 characters: 1 gives "", 2
    // gives "/", 10 gives "/data/pla". The full length loses the last character, and one more byte
    // fits the whole message.
    for (unsigned int nMax :
         {1u, 2u, 10u, static_cast<unsigned int>(strExpect.size()), static_cast<unsigned int>(strExpect.size() + 1)}) {
        SCOPED_TRACE(nMax);
        std::memset(szBuf, 'x', sizeof szBuf);
        err.GetErrorMessage(szBuf, nMax);
        EXPECT_EQ(szBuf, strExpect.substr(0, nMax - 1));
        EXPECT_EQ(szBuf[nMax], 'x') << "wrote past the given size";
    }
    szBuf[0] = 'x';
    // With size 0 there is no room even for a terminator, so the buffer must stay as it was.
    err.GetErrorMessage(szBuf, 0);
    EXPECT_EQ(szBuf[0], 'x');

    CMessageBoxRecorder boxes;
    EXPECT_EQ(err.ReportError(), IDOK);
    ASSERT_EQ(boxes.Calls().size(), 1u);
    EXPECT_EQ(boxes.Calls()[0].strText, strExpect);
}

TEST(CFileExceptionTest, ThrownAsAPointerCatchableAsItsBases)
{
    try {
        CFileException::ThrowOsError(EACCES, "/etc/secret");
    } catch (CException* pErr) {
        // The static_cast below checks nothing at run time, so the kind has to be established
        // first.
        ASSERT_TRUE(pErr->IsKindOf(RUNTIME_CLASS(CFileException)));
        CFileException* pFileErr = static_cast<CFileException*>(pErr);
        EXPECT_EQ(pFileErr->m_nOsError, EACCES);
        EXPECT_STREQ(pFileErr->m_strFileName, "/etc/secret");
        // Whoever catches the pointer frees the exception, and only after the last look at its
        // members.
        pErr->Delete();
        return;
    }
    FAIL() << "nothing was thrown";
}

int g_nFirstCalls = 0;
int FirstHandler(const char*, unsigned int, unsigned int)
{
    ++g_nFirstCalls;
    return 7;
}
// The sum shows that both numbers reach the handler: 0x30 + 5 gives 0x35.
int SecondHandler(const char*, unsigned int nType, unsigned int nIDHelp) { return static_cast<int>(nType + nIDHelp); }

TEST(MessageBoxTest, HandlerReplacesAndRestoresTheDefault)
{
    // Setting a handler returns the one it replaces, and null selects the default. The old one is
    // kept so that the last line can put it back for the rest of the process.
    MESSAGEBOXHANDLER pfnBefore = AfxSetMessageBoxHandler(nullptr);
    EXPECT_EQ(AfxMessageBox("to stderr"), IDOK);

    g_nFirstCalls = 0;
    EXPECT_EQ(AfxSetMessageBoxHandler(&FirstHandler), nullptr) << "the default was in force";
    EXPECT_EQ(AfxMessageBox("a"), 7);
    EXPECT_EQ(AfxSetMessageBoxHandler(&SecondHandler), &FirstHandler);
    EXPECT_EQ(AfxMessageBox("b", 0x30u, 5u), 0x35);
    EXPECT_EQ(AfxSetMessageBoxHandler(nullptr), &SecondHandler);
    EXPECT_EQ(AfxMessageBox(nullptr), IDOK);
    // Still 1 after three more changes of handler or calls: a replaced handler is not called
    // again.
    EXPECT_EQ(g_nFirstCalls, 1);

    AfxSetMessageBoxHandler(pfnBefore);
}

}  // namespace
