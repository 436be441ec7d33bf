// Faults on the reading side: files that cannot be opened (missing, a directory, unreadable),
// files that change under an open reader, and system calls that fail part way through a read.
#include "RobustTestUtil.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using robust::CSchemaDb;
using robust::ItemFileText;
using robust::ItemRecords;
using robust::RECORD;
using testutil::CFaultInjector;
using testutil::CProgramErrorRecorder;
using testutil::CTempDir;
using testutil::OpenFdCount;
using testutil::ReadFile;
using testutil::WriteFile;

namespace {

class FaultReadTest : public ::testing::Test {
protected:
    struct LOADED {
        int nResult = -1;      // what Load gave; -1: it threw
        bool bThrown = false;  // a CFileException, with this errno and file name
        int nErrno = 0;
        std::string strFile;
        bool bFired = false;  // the fault struck
        std::vector<RECORD> recs;
        int nFds = 0;  // descriptors open once Load is done, the database still there
    };
    // One Load of strPath with call nNth of kind eCall failing with nErrno.
    static LOADED LoadUnderFault(const std::string& strPath, OsCall eCall, int nNth, int nErrno)
    {
        LOADED out;
        std::unique_ptr<CSchemaDb> pDb = robust::MakeItemDb();
        CFaultInjector fault(eCall, nNth, nErrno);
        try {
            out.nResult = pDb->Load(strPath.c_str());
        } catch (CFileException* pErr) {
            out.bThrown = true;
            out.nErrno = pErr->m_nOsError;
            out.strFile = pErr->m_strFileName.GetString();
            pErr->Delete();
            pDb->Close();
        }
        out.bFired = fault.Fired();
        out.recs = std::move(pDb->Def(0).m_arrRecs);
        out.nFds = OpenFdCount();
        return out;
    }

    CTempDir m_dir;
    CProgramErrorRecorder m_reports;
};

struct OPEN_CASE {
    const char* pszName;
    // Prepares the directory and gives the path to read.
    std::string (*pfnSetup)(const CTempDir& dir);
};

const OPEN_CASE OPEN_CASES[] = {
    {"missing file", [](const CTempDir& dir) { return dir.Path("absent.txt"); }},
    {"removed before the open",
     [](const CTempDir& dir) {
         WriteFile(dir.Path("gone.txt"), ItemFileText(3));
         unlink(dir.Path("gone.txt").c_str());
         return dir.Path("gone.txt");
     }},
    {"directory",
     [](const CTempDir& dir) {
         mkdir(dir.Path("sub").c_str(), 0755);
         WriteFile(dir.Path("sub/inner.txt"), ItemFileText(2));
         return dir.Path("sub");
     }},
    {"dangling symlink",
     [](const CTempDir& dir) {
         symlink(dir.Path("nowhere.txt").c_str(), dir.Path("link.txt").c_str());
         return dir.Path("link.txt");
     }},
    {"symlink to a directory",
     [](const CTempDir& dir) {
         mkdir(dir.Path("target").c_str(), 0755);
         symlink(dir.Path("target").c_str(), dir.Path("dirlink").c_str());
         return dir.Path("dirlink");
     }},
    {"path through a regular file",
     [](const CTempDir& dir) {
         WriteFile(dir.Path("plain.txt"), ItemFileText(1));
         return dir.Path("plain.txt/child.txt");
     }},
    {"missing directory on the way", [](const CTempDir& dir) { return dir.Path("no/such/dir/file.txt"); }},
    {"name longer than a file name may be", [](const CTempDir& dir) { return dir.Path(std::string(300, 'n')); }},
    {"path longer than a path may be",
     [](const CTempDir& dir) {
         std::string strPath = dir.Path();
         while (strPath.size() < 5000)
             strPath += "/" + std::string(100, 'd');
         return strPath;
     }},
};

TEST_F(FaultReadTest, FileThatCannotBeOpenedIsReportedAndLeaksNothing)
{
    for (const OPEN_CASE& c : OPEN_CASES) {
        SCOPED_TRACE(c.pszName);
        std::string strPath = c.pfnSetup(m_dir);
        const int nFds = OpenFdCount();
        {
            std::unique_ptr<CSchemaDb> pDb = robust::MakeItemDb();
            EXPECT_EQ(pDb->Load(strPath.c_str()), 0);
            EXPECT_EQ(pDb->Open(strPath.c_str()), 0);
            // The path asked for is kept, completed to a full one, even though nothing opened.
            EXPECT_TRUE(testutil::IsFullPath(pDb->FileName())) << pDb->FileName();
            // (A path too long for Windows to complete stays as it was given.)
            EXPECT_NE(
                testutil::NativePath(pDb->FileName()).find(testutil::NativePath(strPath.substr(m_dir.Path().size()))),
                std::string::npos)
                << pDb->FileName();
            int nType = 5;
            EXPECT_EQ(pDb->ReadRecord(nType, 1), 0);
            EXPECT_EQ(nType, -1);
            pDb->Close();
            EXPECT_TRUE(pDb->Def(0).m_arrRecs.empty());
            EXPECT_EQ(CTextDb::CheckVer(strPath.c_str()), -1);
        }
        EXPECT_EQ(OpenFdCount(), nFds);
    }
    EXPECT_EQ(m_reports.Count(), 0u);
    // Nothing was created or removed on the way.
    EXPECT_TRUE(robust::IsDirectory(m_dir.Path("sub")));
    EXPECT_EQ(ReadFile(m_dir.Path("sub/inner.txt")), ItemFileText(2));
}

// Read permission taken away: as root that binds nobody, so the reads run in a child that has
// given up root.
TEST_F(FaultReadTest, UnreadableFileIsReportedAsNotOpened)
{
#ifdef _WIN32
    ORV_SKIP_ON_WINDOWS("no unreadable mode bits, and no fork");
#else
    ASSERT_EQ(chmod(m_dir.Path().c_str(), 0755), 0);
    const std::string strPath = m_dir.Path("secret.txt");
    WriteFile(strPath, ";V4\r\n" + ItemFileText(5));
    ASSERT_EQ(chmod(strPath.c_str(), 0), 0);

    int nResult = robust::RunInChild(
        [&]() {
            const int nFds = OpenFdCount();
            std::unique_ptr<CSchemaDb> pDb = robust::MakeItemDb();
            if (pDb->Load(strPath.c_str()) != 0)
                return 1;
            if (CTextDb::CheckVer(strPath.c_str()) != -1)
                return 2;
            if (!pDb->Def(0).m_arrRecs.empty())
                return 3;
            return OpenFdCount() == nFds ? 0 : 4;
        },
        true);
    if (nResult == robust::CHILD_NO_PRIVDROP)
        GTEST_SKIP() << "running as root and cannot switch to uid 65534, so file permissions bind nothing";
    EXPECT_EQ(nResult, 0) << "1: Load read it, 2: CheckVer opened it, 3: records added, 4: descriptor leaked";
    // The file itself is untouched.
    ASSERT_EQ(chmod(strPath.c_str(), 0644), 0);
    EXPECT_EQ(ReadFile(strPath), ";V4\r\n" + ItemFileText(5));
#endif
}

// What happens to a file after the reader has opened it: POSIX keeps the open file readable, so
// every record of the file as it was opened is still read, and nothing breaks.
struct CHANGE_CASE {
    const char* pszName;
    void (*pfnChange)(const CTempDir& dir, const std::string& strPath);
};

const CHANGE_CASE CHANGE_CASES[] = {
    {"removed", [](const CTempDir&, const std::string& strPath) { unlink(strPath.c_str()); }},
    {"replaced by a rename",
     [](const CTempDir& dir, const std::string& strPath) {
         WriteFile(dir.Path("other.txt"), "NOTE,\"replacement\",\r\n");
         rename(dir.Path("other.txt").c_str(), strPath.c_str());
     }},
    {"its directory renamed",
     [](const CTempDir& dir, const std::string&) { rename(dir.Path("data").c_str(), dir.Path("moved").c_str()); }},
};

TEST_F(FaultReadTest, FileThatDisappearsWhileOpenIsReadToItsEnd)
{
    const int nRecs = 20000;  // far more than one read's worth
    for (const CHANGE_CASE& c : CHANGE_CASES) {
        SCOPED_TRACE(c.pszName);
        CTempDir dir;
        ASSERT_EQ(mkdir(dir.Path("data").c_str(), 0755), 0);
        const std::string strPath = dir.Path("data/items.txt");
        WriteFile(strPath, ItemFileText(nRecs));
        const int nFds = OpenFdCount();
        {
            std::unique_ptr<CSchemaDb> pDb = robust::MakeItemDb();
            ASSERT_EQ(pDb->Open(strPath.c_str()), 1);
            int nType = -1;
            ASSERT_EQ(pDb->ReadRecord(nType, 1), 1);
            c.pfnChange(dir, strPath);
            while (pDb->ReadRecord(nType, 1)) {
            }
            pDb->Close();
            EXPECT_EQ(pDb->Def(0).m_arrRecs, ItemRecords(nRecs));
            EXPECT_TRUE(pDb->Def(1).m_arrRecs.empty());
        }
        EXPECT_EQ(OpenFdCount(), nFds);
    }
}

// A file cut short under the reader: it reads whatever the system still hands out, never more
// than the file held, and every record it gives is a whole one of the original.
TEST_F(FaultReadTest, FileTruncatedWhileOpenGivesWholeRecordsOnly)
{
    const int nRecs = 20000;
    const std::string strPath = m_dir.Path("items.txt");
    const std::string strText = ItemFileText(nRecs);
    for (size_t nKeep : {size_t(0), size_t(1), strText.size() / 2, strText.size() / 2 + 7}) {
        SCOPED_TRACE("truncated to " + std::to_string(nKeep));
        WriteFile(strPath, strText);
        std::unique_ptr<CSchemaDb> pDb = robust::MakeItemDb();
        ASSERT_EQ(pDb->Open(strPath.c_str()), 1);
        int nType = -1;
        ASSERT_EQ(pDb->ReadRecord(nType, 1), 1);
        ASSERT_EQ(truncate(strPath.c_str(), static_cast<off_t>(nKeep)), 0);
        // A line cut in the middle may lose its closing quote and separator, or its last fields.
        try {
            while (pDb->ReadRecord(nType, 1)) {
            }
        } catch (CTextDbException* pErr) {
            pErr->Delete();
        }
        pDb->Close();
        const std::vector<RECORD>& recs = pDb->Def(0).m_arrRecs;
        const std::vector<RECORD> all = ItemRecords(nRecs);
        ASSERT_GE(recs.size(), 1u);
        ASSERT_LE(recs.size(), all.size());
        // The last record read may be the cut line: every one before it is exactly the original.
        for (size_t i = 0; i + 1 < recs.size(); ++i)
            ASSERT_EQ(recs[i], all[i]) << "record " << i;
    }
}

// EIO from read at each read call in turn: the reader throws CFileException naming the errno and
// the file, the records before the fault stay a prefix of the file's, and Close releases the file.
TEST_F(FaultReadTest, ReadErrorAtEachReadCallThrowsFileException)
{
    const int nRecs = 30000;
    const std::string strPath = m_dir.Path("items.txt");
    WriteFile(strPath, ItemFileText(nRecs));
    const std::vector<RECORD> all = ItemRecords(nRecs);
    const int nFds = OpenFdCount();

    bool bFired = true;
    int nFaults = 0;
    for (int nNth = 1; bFired && nNth < 100000; ++nNth) {
        SCOPED_TRACE("read call " + std::to_string(nNth));
        const LOADED run = LoadUnderFault(strPath, OSCALL_READ, nNth, EIO);
        bFired = run.bFired;
        if (run.bThrown) {
            EXPECT_EQ(run.nErrno, EIO);
            EXPECT_NE(run.strFile.find("items.txt"), std::string::npos) << run.strFile;
        }
        if (bFired) {
            ++nFaults;
            EXPECT_EQ(run.nResult, -1) << "a failed read went unreported";
            // A fault on the read that would have found the end comes after the last record.
            ASSERT_LE(run.recs.size(), all.size());
            EXPECT_TRUE(std::equal(run.recs.begin(), run.recs.end(), all.begin()));
        } else {
            EXPECT_EQ(run.nResult, 1);
            EXPECT_EQ(run.recs, all);
        }
        EXPECT_EQ(run.nFds, nFds);
    }
    EXPECT_FALSE(bFired) << "the file never got read to its end";
    // A file of this size takes more than one read call, so faults struck in the middle too.
    EXPECT_GT(nFaults, 1);
}

// Every system call of a Load in turn fails: whichever it is, the outcome is one of "not opened"
// (0, nothing read), a CFileException, or the whole file; never a partial result reported as
// success, and never a descriptor left open.
TEST_F(FaultReadTest, FaultInAnyCallOfLoadIsReportedOrHarmless)
{
    const int nRecs = 30000;
    const std::string strPath = m_dir.Path("items.txt");
    WriteFile(strPath, ";V2\r\n" + ItemFileText(nRecs));
    const std::vector<RECORD> all = ItemRecords(nRecs);
    const int nFds = OpenFdCount();

    for (int nErrno : {EIO, EINTR, ENOMEM, EACCES}) {
        bool bFired = true;
        for (int nNth = 1; bFired && nNth < 100000; ++nNth) {
            SCOPED_TRACE("errno " + std::to_string(nErrno) + ", call " + std::to_string(nNth));
            const LOADED run = LoadUnderFault(strPath, OSCALL_COUNT, nNth, nErrno);
            bFired = run.bFired;
            const std::vector<RECORD>& recs = run.recs;
            if (run.bThrown) {
                EXPECT_NE(run.nErrno, 0);
            }
            if (run.nResult == 1)
                EXPECT_EQ(recs, all);
            else if (run.nResult == 0)
                EXPECT_TRUE(recs.empty());
            else
                EXPECT_TRUE(bFired);
            ASSERT_LE(recs.size(), all.size());
            EXPECT_TRUE(std::equal(recs.begin(), recs.end(), all.begin()));
            EXPECT_TRUE(run.nResult == 1 || bFired);
            EXPECT_EQ(run.nFds, nFds);
        }
        EXPECT_FALSE(bFired);
    }
}

TEST_F(FaultReadTest, FaultInAnyCallOfCheckVerGivesMinusOneOrTheVersion)
{
    const std::string strPath = m_dir.Path("versioned.txt");
    WriteFile(strPath, ";V17\r\n" + ItemFileText(3));
    const int nFds = OpenFdCount();
    bool bFired = true;
    for (int nNth = 1; bFired && nNth < 1000; ++nNth) {
        SCOPED_TRACE("call " + std::to_string(nNth));
        CFaultInjector fault(OSCALL_COUNT, nNth, EIO);
        int nVersion = -2;
        try {
            nVersion = CTextDb::CheckVer(strPath.c_str());
        } catch (CFileException* pErr) {
            // A failure while the line is read passes to the caller.
            pErr->Delete();
            nVersion = -3;
        }
        bFired = fault.Fired();
        EXPECT_TRUE(nVersion == 17 || (bFired && (nVersion == -1 || nVersion == -3))) << nVersion;
        EXPECT_EQ(OpenFdCount(), nFds);
    }
    EXPECT_FALSE(bFired);
}

// A close that fails: through Close it is reported as a CFileException, from the destructor of a
// database still holding the file it is dropped; the descriptor is released either way.
TEST_F(FaultReadTest, FailingCloseIsReportedByCloseAndDroppedByTheDestructor)
{
    const std::string strPath = m_dir.Path("items.txt");
    WriteFile(strPath, ItemFileText(10));
    const int nFds = OpenFdCount();
    for (bool bExplicit : {true, false}) {
        SCOPED_TRACE(bExplicit ? "Close" : "destructor");
        std::unique_ptr<CSchemaDb> pDb = robust::MakeItemDb();
        ASSERT_EQ(pDb->Open(strPath.c_str()), 1);
        int nType = -1;
        ASSERT_EQ(pDb->ReadRecord(nType, 1), 1);
        CFaultInjector fault(OSCALL_CLOSE, 1, EIO);
        if (bExplicit) {
            int nOsError = 0;
            try {
                pDb->Close();
            } catch (CFileException* pErr) {
                nOsError = pErr->m_nOsError;
                pErr->Delete();
            }
            EXPECT_EQ(nOsError, EIO);
            // Closed all the same: reading gives nothing more, and a second Close is harmless.
            EXPECT_EQ(pDb->ReadRecord(nType, 1), 0);
            EXPECT_NO_THROW(pDb->Close());
        } else {
            EXPECT_NO_THROW(pDb.reset());
        }
        EXPECT_TRUE(fault.Fired());
        EXPECT_EQ(OpenFdCount(), nFds);
    }
}

}  // namespace
