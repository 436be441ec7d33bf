// ProgramError: the reason a report carries, seen by the handler in force and printed by the
// default handler; what a handler sees on other threads and after the report.
#include <OrvSupport/ProgramError.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

struct REPORT {
    std::string strFile;
    int nLine;
    std::string strReason;
};

std::vector<REPORT> g_reports;

void Record(const char* pszFile, int nLine) { g_reports.push_back({pszFile, nLine, ProgramErrorReason()}); }

class ProgramErrorTest : public testing::Test {
protected:
    ProgramErrorTest() : m_pfnOld(SetProgramErrorHandler(&Record)) { g_reports.clear(); }
    ~ProgramErrorTest() override { SetProgramErrorHandler(m_pfnOld); }

    PROGRAMERRORHANDLER m_pfnOld;
};

TEST_F(ProgramErrorTest, HandlerReadsTheReasonOfItsReportOnly)
{
    ProgramError("TextDb", 39, "no record definition registered (set m_nRecTypes in Init)");
    ProgramError("MemoDb", 7);
    ProgramError("MemoDb", 8, nullptr);
    ASSERT_EQ(g_reports.size(), 3u);
    EXPECT_EQ(g_reports[0].strFile, "TextDb");
    EXPECT_EQ(g_reports[0].nLine, 39);
    EXPECT_EQ(g_reports[0].strReason, "no record definition registered (set m_nRecTypes in Init)");
    EXPECT_EQ(g_reports[1].strReason, "");
    EXPECT_EQ(g_reports[2].strReason, "");
    EXPECT_STREQ(ProgramErrorReason(), "");
}

// A report made from inside a handler has its own reason and leaves the outer one in force.
void Nesting(const char* pszFile, int nLine)
{
    Record(pszFile, nLine);
    if (nLine == 1)
        ProgramError("inner", 2, "inner reason");
    Record(pszFile, -nLine);
}

TEST_F(ProgramErrorTest, NestedReportKeepsTheOuterReason)
{
    SetProgramErrorHandler(&Nesting);
    ProgramError("outer", 1, "outer reason");
    ASSERT_EQ(g_reports.size(), 4u);
    EXPECT_EQ(g_reports[0].strReason, "outer reason");
    EXPECT_EQ(g_reports[1].strReason, "inner reason");
    EXPECT_EQ(g_reports[2].strReason, "inner reason");
    EXPECT_EQ(g_reports[3].strReason, "outer reason");
    EXPECT_STREQ(ProgramErrorReason(), "");
}

void Throwing(const char*, int) { throw std::runtime_error(ProgramErrorReason()); }

TEST_F(ProgramErrorTest, ReasonEndsWithAThrowingHandler)
{
    SetProgramErrorHandler(&Throwing);
    EXPECT_THROW(ProgramError("TextDb", 1, "thrown"), std::runtime_error);
    EXPECT_STREQ(ProgramErrorReason(), "");
}

// The reason belongs to the thread that reports: another thread sees none meanwhile.
std::string g_strOtherThread;
void LookFromAnotherThread(const char*, int)
{
    std::thread([] { g_strOtherThread = ProgramErrorReason(); }).join();
}

TEST_F(ProgramErrorTest, ReasonIsPerThread)
{
    g_strOtherThread = "unset";
    SetProgramErrorHandler(&LookFromAnotherThread);
    ProgramError("TextDb", 1, "this thread's");
    EXPECT_EQ(g_strOtherThread, "");
}

TEST(ProgramErrorDefault, PrintsFileLineAndReason)
{
    const PROGRAMERRORHANDLER pfnOld = SetProgramErrorHandler(nullptr);
    testing::internal::CaptureStderr();
    ProgramError("TextDb", 39, "no record definition registered (set m_nRecTypes in Init)");
    ProgramError("MemoDb", 12);
    const std::string strOut = testing::internal::GetCapturedStderr();
    SetProgramErrorHandler(pfnOld);
    EXPECT_EQ(strOut, "Program error in TextDb, line 39: no record definition registered (set m_nRecTypes in Init)\n"
                      "Program error in MemoDb, line 12\n");
}

}  // namespace
