// Regression tests for faults that the robustness suites found, each named after its bug.
#include "RobustTestUtil.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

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

// Store replaced the target and then reported failure when syncing the directory failed: the
// caller was told the old content stood while the new one was in place. A failure that Store
// reports must leave the target as it was, whatever step failed.
TEST(RegressionTest, StoreReportsFailureAfterTargetWasReplaced)
{
    const char OLD_TEXT[] = "old content\r\n";
    struct CALL {
        bool bExisting;
        OsCall eCall;
        const char* pszName;
    };
#ifdef _WIN32
    // What follows ReplaceFileA: the old file goes from its backup name. A new file's move is
    // the last step.
    const CALL CALLS[] = {{true, OSCALL_UNLINK, "unlink"}};
#else
    const CALL CALLS[] = {{true, OSCALL_OPEN, "open"},  {true, OSCALL_FSYNC, "fsync"},  {true, OSCALL_CLOSE, "close"},
                          {false, OSCALL_OPEN, "open"}, {false, OSCALL_FSYNC, "fsync"}, {false, OSCALL_CLOSE, "close"}};
#endif
    {
        for (CALL call : CALLS) {
            const bool bExisting = call.bExisting;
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
                // The first call of the kind after the first of the rename kind (a link counts as
                // one): in a Store, a step of putting the new file in place.
                testutil::CFaultInjector fault(eCall, 1, EIO);
                fault.After(OSCALL_RENAME, 1);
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
            EXPECT_EQ(SortedNames(dir.Path()),
                      bExisting ? std::vector<std::string>{"db.txt"} : std::vector<std::string>{});
            EXPECT_EQ(OpenFdCount(), nFds);
        }
    }
}

// A definition that counts one record more than it can select, so that Store gives up at the end.
class CShortDef : public robust::CTextRecDef {
public:
    CShortDef() : CTextRecDef({"ITEM", 1, 1, MEMODB_STRING})
    {
        for (int i = 0; i < 100; ++i)
            m_arrRecs.push_back({"value " + std::to_string(i)});
    }
    unsigned long NumRecs() override { return CTextRecDef::NumRecs() + 1; }
};

class CShortDb : public CTextDb {
protected:
    void Init() override
    {
        m_arrRecDefs.Add(&m_def);
        m_nRecTypes = 1;
        m_bKeyword = 1;
        m_pszSeps = ",";
        m_pszComment = nullptr;
    }

private:
    CShortDef m_def;
};

// In a directory that takes no new files a writable target is written in place, and it was
// emptied as soon as Store opened it: a Store that then gave up (result 0, "the target is left as
// it was") had already destroyed the old content.
TEST(RegressionTest, InPlaceStoreThatGivesUpEmptiesTarget)
{
#ifdef _WIN32
    ORV_SKIP_ON_WINDOWS("no folder that takes no new files, and no fork");
#else
    const char OLD_TEXT[] = "ITEM,\"old\",\r\n";
    CTempDir dir;
    ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
    const std::string strDir = dir.Path("ro");
    ASSERT_EQ(mkdir(strDir.c_str(), 0755), 0);
    const std::string strTarget = strDir + "/db.txt";
    WriteFile(strTarget, OLD_TEXT);
    ASSERT_EQ(chmod(strTarget.c_str(), 0666), 0);
    ASSERT_EQ(chmod(strDir.c_str(), 0555), 0);

    int nChild = robust::RunInChild(
        [&]() {
            CShortDb db;
            return db.Store(strTarget.c_str());
        },
        true);
    if (nChild == robust::CHILD_NO_PRIVDROP)
        GTEST_SKIP() << "running as root and cannot switch to uid 65534, so directory permissions bind nothing";
    EXPECT_EQ(nChild, 0);
    EXPECT_EQ(ReadFile(strTarget), OLD_TEXT);
#endif
}

}  // namespace
