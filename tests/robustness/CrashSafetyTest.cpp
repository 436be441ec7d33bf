// Crash safety of Store: children store a large file over an existing one and are killed with
// SIGKILL at random moments, for each way of replacing a file atomically. After each kill the
// target holds either the complete old file or the complete new one, with its identity, and at
// most one temporary beside it, which a killed writer cannot remove; those are cleared between
// runs.
#include "RobustTestUtil.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

using robust::CSchemaDb;
using testutil::CTempDir;
using testutil::ReadFile;
using testutil::WriteFile;

namespace {

// Sleeps for nMicros microseconds, resuming after signals.
void SleepMicros(long nMicros)
{
    timespec ts = {nMicros / 1000000, (nMicros % 1000000) * 1000};
    while (nanosleep(&ts, &ts) != 0) {
    }
}

// How the target of a kill case is made; each is replaced atomically, by a different route.
struct KILL_CASE {
    const char* pszName;
    const char* pszDir;   // the target's directory below the test's own, "" for that one
    std::string strFile;  // the target's name
    bool bRoot;           // the case needs root to set up
    bool bAsNobody;       // the writer runs as user 65534
    int nMaxRuns;
    int nSeconds;
};

void PrintTo(const KILL_CASE& c, std::ostream* pOut) { *pOut << c.pszName; }

const char XATTR_NAME[] = "user.orvtest";

class CrashSafetyKillTest : public ::testing::TestWithParam<KILL_CASE> {};

// After each kill the target is the complete old file or the complete new one, never anything
// else; it is still the same file to its owner (owner, group, attribute); and beside it is at
// most one temporary, which the killed writer could not remove.
TEST_P(CrashSafetyKillTest, KilledStoreLeavesOldOrNewFileWhole)
{
    const KILL_CASE& c = GetParam();
    if (c.bRoot && geteuid() != 0)
        GTEST_SKIP() << "needs root to set up";
    if (PlatformPortablePosix() && std::string(c.pszName).find("read permission") != std::string::npos)
        GTEST_SKIP() << "POSIX alone opens a folder by reading it: this file can only be written in place, which a "
                        "kill may leave partly new";
    CTempDir dir;
    ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
    const std::string strDir = *c.pszDir ? dir.Path(c.pszDir) : dir.Path();
    if (*c.pszDir) {
        ASSERT_EQ(mkdir(strDir.c_str(), 0755), 0);
    }
    const std::string strTarget = strDir + "/" + c.strFile;

    // Two contents that differ from their first bytes on, each of a few megabytes.
    std::unique_ptr<CSchemaDb> pOld = robust::MakeItemDb();
    robust::FillItems(*pOld, 40000, 1);
    std::unique_ptr<CSchemaDb> pNew = robust::MakeItemDb();
    robust::FillItems(*pNew, 40000, 2);
    ASSERT_EQ(pOld->Store(dir.Path("old.expected").c_str()), 1);
    ASSERT_EQ(pNew->Store(dir.Path("new.expected").c_str()), 1);
    const std::string strOld = ReadFile(dir.Path("old.expected"));
    const std::string strNew = ReadFile(dir.Path("new.expected"));
    ASSERT_NE(strOld, strNew);
    unlink(dir.Path("old.expected").c_str());
    unlink(dir.Path("new.expected").c_str());

    WriteFile(strTarget, strOld);
    const bool bXattr = std::string(c.pszName).find("attribute") != std::string::npos;
    if (bXattr && PlatformPortablePosix())
        GTEST_SKIP() << "POSIX alone has no extended attributes to carry over";
    if (bXattr && setxattr(strTarget.c_str(), XATTR_NAME, "kept", 4, 0) != 0)
        GTEST_SKIP() << "no user extended attributes here (" << std::strerror(errno) << ")";
    if (c.bAsNobody || std::string(c.pszName).find("owner") != std::string::npos) {
        ASSERT_EQ(chown(strTarget.c_str(), robust::NOBODY_UID, robust::NOBODY_UID), 0);
    }
    if (c.bAsNobody) {
        // The writer's own directory, which it may write and search but not list.
        ASSERT_EQ(chown(strDir.c_str(), robust::NOBODY_UID, robust::NOBODY_UID), 0);
        ASSERT_EQ(chmod(strDir.c_str(), 0300), 0);
    }
    struct stat stBefore {};
    ASSERT_EQ(stat(strTarget.c_str(), &stBefore), 0);

    // Runs one Store of db in a child, as user 65534 when the case says so; kills it after
    // nMicros unless negative.
    auto fnStore = [&](CSchemaDb& db, long nMicros) {
        std::fflush(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            if (c.bAsNobody &&
                (setgroups(0, nullptr) != 0 || setgid(robust::NOBODY_UID) != 0 || setuid(robust::NOBODY_UID) != 0))
                _exit(3);
            _exit(db.Store(strTarget.c_str()) == 1 ? 0 : 1);
        }
        if (pid > 0 && nMicros >= 0) {
            SleepMicros(nMicros);
            kill(pid, SIGKILL);
        }
        int nStatus = 0;
        waitpid(pid, &nStatus, 0);
        return nStatus;
    };

    // How long one whole Store takes here sets the range of the kill moments.
    auto tStart = std::chrono::steady_clock::now();
    const int nTiming = fnStore(*pNew, -1);
    ASSERT_TRUE(WIFEXITED(nTiming) && WEXITSTATUS(nTiming) == 0) << "the Store to time failed";
    const long nStoreMicros = static_cast<long>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - tStart).count());
    ASSERT_TRUE(ReadFile(strTarget) == strNew);

    std::mt19937 rng(12345);
    // Kills mostly while the Store runs, some after it has finished, a few at once.
    std::uniform_int_distribution<long> delay(0, nStoreMicros + nStoreMicros / 4 + 50);
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(c.nSeconds);
    int nRuns = 0;
    int nReplaced = 0;
    int nLeftovers = 0;
    bool bTargetNew = true;  // the target holds strNew after the timing run
    while (nRuns < c.nMaxRuns && std::chrono::steady_clock::now() < tEnd) {
        ++nRuns;
        // Alternate the direction, so that each run replaces the content the last one left.
        CSchemaDb& db = bTargetNew ? *pOld : *pNew;
        const std::string& strWrite = bTargetNew ? strOld : strNew;
        const std::string& strKeep = bTargetNew ? strNew : strOld;

        const int nStatus = fnStore(db, delay(rng));
        if (WIFEXITED(nStatus)) {
            ASSERT_EQ(WEXITSTATUS(nStatus), 0) << "a Store that ran to its end failed";
        }
        const std::string strNow = ReadFile(strTarget);
        if (strNow == strWrite) {
            bTargetNew = !bTargetNew;
            ++nReplaced;
        } else {
            ASSERT_EQ(strNow.size(), strKeep.size()) << "run " << nRuns << ": the target is neither old nor new";
            ASSERT_TRUE(strNow == strKeep) << "run " << nRuns << ": the target is neither old nor new";
        }
        struct stat st {};
        ASSERT_EQ(stat(strTarget.c_str(), &st), 0);
        ASSERT_EQ(st.st_uid, stBefore.st_uid) << "run " << nRuns;
        ASSERT_EQ(st.st_gid, stBefore.st_gid) << "run " << nRuns;
        ASSERT_EQ(st.st_mode, stBefore.st_mode) << "run " << nRuns;
        if (bXattr) {
            char szValue[16] = {};
            ASSERT_EQ(getxattr(strTarget.c_str(), XATTR_NAME, szValue, sizeof szValue), 4) << "run " << nRuns;
        }
        // Whatever a killed writer left beside the target goes before the next run.
        std::vector<std::string> arrOthers;
        for (const std::string& strName : CTempDir::ListDir(strDir))
            if (strName != c.strFile)
                arrOthers.push_back(strName);
        // POSIX alone keeps the old file under a second hidden name while the new one takes its
        // place: two can stand beside it for a moment.
        ASSERT_LE(arrOthers.size(), PlatformPortablePosix() ? 2u : 1u) << "run " << nRuns << ": too many temporaries";
        for (const std::string& strName : arrOthers) {
            ++nLeftovers;
            unlink((strDir + "/" + strName).c_str());
        }
    }
    RecordProperty("runs", nRuns);
    RecordProperty("replaced", nReplaced);
    RecordProperty("leftovers", nLeftovers);
}

const KILL_CASE g_killCases[] = {
    {"plain file", "", "db.txt", false, false, 400, 20},
    {"name at the length limit", "", std::string(255, 'n'), false, false, 150, 8},
    {"another owner, stored by root", "", "db.txt", true, false, 150, 8},
    {"extended attribute", "", "db.txt", false, false, 150, 8},
    {"directory without read permission", "unlisted", "db.txt", true, true, 150, 8},
};

std::string KillCaseName(const ::testing::TestParamInfo<KILL_CASE>& info)
{
    return testutil::CaseName(info.param.pszName);
}

INSTANTIATE_TEST_SUITE_P(Cases, CrashSafetyKillTest, ::testing::ValuesIn(g_killCases), KillCaseName);

// A reader that opens the file while another process keeps storing over it reads one whole
// version: the records of the old content or of the new, never a mixture or a cut file.
TEST(CrashSafetyTest, ReaderDuringRepeatedStoresSeesOneWholeVersion)
{
    CTempDir dir;
    const std::string strTarget = dir.Path("db.txt");
    std::unique_ptr<CSchemaDb> pA = robust::MakeItemDb();
    robust::FillItems(*pA, 5000, 1);
    std::unique_ptr<CSchemaDb> pB = robust::MakeItemDb();
    robust::FillItems(*pB, 7000, 2);
    ASSERT_EQ(pA->Store(strTarget.c_str()), 1);

    std::fflush(nullptr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        for (int i = 0;; ++i)
            if ((i % 2 ? pA : pB)->Store(strTarget.c_str()) != 1)
                _exit(1);
    }
    int nSeenA = 0;
    int nSeenB = 0;
    for (int nLoad = 0; nLoad < 200; ++nLoad) {
        std::unique_ptr<CSchemaDb> pDb = robust::MakeItemDb();
        ASSERT_EQ(pDb->Load(strTarget.c_str()), 1);
        const bool bA = pDb->Def(0).m_arrRecs == pA->Def(0).m_arrRecs && pDb->Def(1).m_arrRecs == pA->Def(1).m_arrRecs;
        const bool bB = pDb->Def(0).m_arrRecs == pB->Def(0).m_arrRecs && pDb->Def(1).m_arrRecs == pB->Def(1).m_arrRecs;
        ASSERT_TRUE(bA || bB) << "load " << nLoad << " read " << pDb->Def(0).m_arrRecs.size() << " items";
        ++(bA ? nSeenA : nSeenB);
    }
    kill(pid, SIGKILL);
    int nStatus = 0;
    ASSERT_EQ(waitpid(pid, &nStatus, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(nStatus)) << "the writer stopped on its own: a Store failed";
    RecordProperty("old", nSeenA);
    RecordProperty("new", nSeenB);
}

}  // namespace
