// Crash safety of Store: children store a large file over an existing one and are killed with
// SIGKILL at random moments. After each kill the target holds either the complete old file or the
// complete new one. A killed writer cannot remove its temporary; those are cleared between runs.
#include "RobustTestUtil.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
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

TEST(CrashSafetyTest, KilledStoreLeavesOldOrNewFileWhole)
{
    CTempDir dir;
    const std::string strTarget = dir.Path("db.txt");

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

    // How long one whole Store takes here sets the range of the kill moments.
    WriteFile(strTarget, strOld);
    auto tStart = std::chrono::steady_clock::now();
    ASSERT_EQ(pNew->Store(strTarget.c_str()), 1);
    const long nStoreMicros = static_cast<long>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - tStart).count());

    std::mt19937 rng(12345);
    // Kills mostly while the Store runs, some after it has finished, a few at once.
    std::uniform_int_distribution<long> delay(0, nStoreMicros + nStoreMicros / 4 + 50);
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int nRuns = 0;
    int nReplaced = 0;
    bool bTargetNew = true;  // the target holds strNew after the timing run
    while (nRuns < 400 && std::chrono::steady_clock::now() < tEnd) {
        ++nRuns;
        // Alternate the direction, so that each run replaces the content the last one left.
        CSchemaDb& db = bTargetNew ? *pOld : *pNew;
        const std::string& strWrite = bTargetNew ? strOld : strNew;
        const std::string& strKeep = bTargetNew ? strNew : strOld;

        std::fflush(nullptr);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0)
            _exit(db.Store(strTarget.c_str()) == 1 ? 0 : 1);
        SleepMicros(delay(rng));
        kill(pid, SIGKILL);
        int nStatus = 0;
        ASSERT_EQ(waitpid(pid, &nStatus, 0), pid);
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
        // Whatever a killed writer left beside the target goes before the next run.
        for (const std::string& strName : dir.List())
            if (strName != "db.txt")
                unlink(dir.Path(strName).c_str());
    }
    RecordProperty("runs", nRuns);
    RecordProperty("replaced", nReplaced);
}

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
