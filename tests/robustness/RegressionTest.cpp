// Regression tests for faults that the robustness suites found, each named after its bug.
#include "RobustTestUtil.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

using robust::CSchemaDb;
using robust::SortedNames;
using testutil::CTempDir;
using testutil::OpenFdCount;
using testutil::ReadFile;
using testutil::WriteFile;

namespace {

// Fails the first call of one kind that comes after the first rename, and nothing else.
class CAfterRenameFault {
public:
    explicit CAfterRenameFault(OsCall eCall) : m_pfnOld(PlatformSetFaultHook(&Hook)) { State() = {eCall, false, false}; }
    ~CAfterRenameFault() { PlatformSetFaultHook(m_pfnOld); }
    CAfterRenameFault(const CAfterRenameFault&) = delete;
    CAfterRenameFault& operator=(const CAfterRenameFault&) = delete;
    bool Fired() const { return State().bFired; }

private:
    struct STATE {
        OsCall eCall;
        bool bRenamed;
        bool bFired;
    };
    static STATE& State()
    {
        static STATE s_state{OSCALL_COUNT, false, false};
        return s_state;
    }
    static int Hook(OsCall eCall)
    {
        STATE& s = State();
        if (eCall == OSCALL_RENAME && !s.bRenamed) {
            s.bRenamed = true;
            return 0;
        }
        if (s.bRenamed && !s.bFired && eCall == s.eCall) {
            s.bFired = true;
            return EIO;
        }
        return 0;
    }
    OSFAULTHOOK m_pfnOld;
};

// Store replaced the target and then reported failure when syncing the directory failed: the
// caller was told the old content stood while the new one was in place. A failure that Store
// reports must leave the target as it was, whatever step failed.
TEST(RegressionTest, StoreReportsFailureAfterTargetWasReplaced)
{
    const char OLD_TEXT[] = "old content\r\n";
    struct CALL {
        OsCall eCall;
        const char* pszName;
    };
    for (bool bExisting : {true, false}) {
        for (CALL call : {CALL{OSCALL_OPEN, "open"}, CALL{OSCALL_FSYNC, "fsync"}, CALL{OSCALL_CLOSE, "close"}}) {
            const OsCall eCall = call.eCall;
            SCOPED_TRACE(std::string(bExisting ? "existing target" : "new target") + ", first " + call.pszName +
                         " after the rename");
            CTempDir dir;
            const std::string strTarget = dir.Path("db.txt");
            if (bExisting)
                WriteFile(strTarget, OLD_TEXT);
            std::unique_ptr<CSchemaDb> pDb = robust::MakeItemDb();
            robust::FillItems(*pDb, 10, 1);
            const int nFds = OpenFdCount();

            int nResult = -1;
            bool bFired;
            {
                CAfterRenameFault fault(eCall);
                try {
                    nResult = pDb->Store(strTarget.c_str());
                } catch (CFileException* pErr) {
                    EXPECT_EQ(pErr->m_nOsError, EIO);
                    pErr->Delete();
                    nResult = 2;
                }
                bFired = fault.Fired();
            }
            ASSERT_TRUE(bFired) << "no such call after the rename";
            EXPECT_NE(nResult, 1) << "a failed step went unreported";
            if (bExisting)
                EXPECT_EQ(ReadFile(strTarget), OLD_TEXT);
            else
                EXPECT_NE(access(strTarget.c_str(), F_OK), 0) << "the new file stayed";
            EXPECT_EQ(SortedNames(dir.Path()), bExisting ? std::vector<std::string>{"db.txt"} : std::vector<std::string>{});
            EXPECT_EQ(OpenFdCount(), nFds);
        }
    }
}

}  // namespace
