// CAtomicFile: the target holds the old content or the whole new one, whatever fails on the way.
#include <Platform/OsSeam.h>
#include <Platform/StdioFile.h>

#include "Child.h"
#include "TestUtil.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/vfs.h>
#include <sys/xattr.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using testutil::CTempDir;
using testutil::OpenFdCount;
using testutil::ReadFile;
using testutil::WriteFile;

const char OLD_TEXT[] = "old content\r\n";

std::vector<std::string> Sorted(std::vector<std::string> names)
{
    std::sort(names.begin(), names.end());
    return names;
}

bool IsSymlink(const std::string& strPath)
{
    struct stat st {};
    return lstat(strPath.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

ino_t InodeOf(const std::string& strPath)
{
    struct stat st {};
    return stat(strPath.c_str(), &st) == 0 ? st.st_ino : 0;
}

mode_t ModeOf(const std::string& strPath)
{
    struct stat st {};
    return stat(strPath.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// The folder is on tmpfs or ramfs, whose files never reach a disk.
bool InMemoryFs(const std::string& strDir)
{
#ifdef __linux__
    struct statfs st {};
    if (statfs(strDir.c_str(), &st) != 0)
        return false;
    // f_type is a signed int on 32-bit systems: ramfs's magic number reads as a negative one.
    const unsigned long nType = static_cast<unsigned long>(st.f_type);
    return nType == 0x01021994 || nType == 0x858458F6;
#else
    (void)strDir;
    return false;
#endif
}

// Writes strText through a CAtomicFile and commits: 0, or the errno that Open or a throw
// reported (-1: Open failed without one). A thrown error names the target as given.
int WriteThrough(const std::string& strTarget, const std::string& strText)
{
    CAtomicFile file;
    CFileException err;
    if (!file.Open(strTarget.c_str(), &err))
        return err.m_nOsError ? err.m_nOsError : -1;
    try {
        file.WriteString(strText.c_str());
        file.Commit();
    } catch (CFileException* pErr) {
        const int nErrno = pErr->m_nOsError;
        EXPECT_EQ(pErr->m_strFileName.Str(), strTarget);
        pErr->Delete();
        return nErrno;
    }
    return 0;
}

class AtomicFileTest : public ::testing::Test {
protected:
    int Replace(const std::string& strTarget, const std::string& strText) { return WriteThrough(strTarget, strText); }

    CTempDir m_dir;
};

TEST_F(AtomicFileTest, CommitReplacesTheContentAndOnlyThen)
{
    const std::string strTarget = m_dir.Path("db.txt");
    WriteFile(strTarget, OLD_TEXT);
    const ino_t nOldIno = InodeOf(strTarget);
    CAtomicFile file;
    ASSERT_TRUE(file.Open(strTarget.c_str()));
    EXPECT_FALSE(file.InPlace());
    EXPECT_EQ(file.GetFilePath().Str(), strTarget);
    file.WriteString("new\n");
    file.Flush();
    EXPECT_EQ(ReadFile(strTarget), OLD_TEXT) << "the target changed before Commit";
    // The new content lives in an unnamed file: nothing shows beside the target meanwhile (POSIX
    // alone has no unnamed files: there a hidden temporary stands beside it).
    if (!PlatformPortablePosix()) {
        EXPECT_EQ(m_dir.List(), std::vector<std::string>{"db.txt"});
    }

    file.Commit();
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(ReadFile(strTarget), "new\r\n");
    EXPECT_NE(InodeOf(strTarget), nOldIno) << "a file of one link was not replaced";
    EXPECT_EQ(m_dir.List(), std::vector<std::string>{"db.txt"});
}

// Swaps the folder a for a new one holding a planted db.txt, from inside the system-call seam,
// just before the call numbered g_nSwapAt: any moment of Open or Commit.
std::string g_strSwapRoot;
int g_nSwapAt = 0;
int SwapFolderHook(OsCall)
{
    if (--g_nSwapAt == 0) {
        const std::string strDir = g_strSwapRoot + "/a";
        rename(strDir.c_str(), (g_strSwapRoot + "/moved").c_str());
        mkdir(strDir.c_str(), 0755);
        WriteFile(strDir + "/db.txt", "planted\n");
        chmod((strDir + "/db.txt").c_str(), 0666);
    }
    return 0;
}

// Whatever moment the target's folder is swapped, the file that gets the new content is one
// that a plain open would have written, with its own mode; the other is left alone.
TEST_F(AtomicFileTest, FolderSwappedAtAnyMomentLendsNoModeAndGetsNoStrayWrite)
{
    bool bSwapped = true;
    for (int nAt = 1; bSwapped; ++nAt) {
        SCOPED_TRACE("swapped before call " + std::to_string(nAt));
        CTempDir root;
        const std::string strDir = root.Path("a");
        ASSERT_EQ(mkdir(strDir.c_str(), 0755), 0);
        WriteFile(strDir + "/db.txt", OLD_TEXT);
        ASSERT_EQ(chmod((strDir + "/db.txt").c_str(), 0640), 0);
        g_strSwapRoot = root.Path();
        g_nSwapAt = nAt;
        OSFAULTHOOK pfnOld = PlatformSetFaultHook(&SwapFolderHook);
        bool bDone = false;
        try {
            CAtomicFile file;
            if (file.Open((strDir + "/db.txt").c_str())) {
                file.WriteString("new\n");
                file.Commit();
                bDone = true;
            }
        } catch (CFileException* pException) {
            pException->Delete();
        }
        PlatformSetFaultHook(pfnOld);
        bSwapped = g_nSwapAt <= 0;
        const std::string strMoved = root.Path("moved/db.txt");
        const std::string strPlanted = strDir + "/db.txt";
        if (!bSwapped) {
            EXPECT_TRUE(bDone);
            EXPECT_EQ(ReadFile(strPlanted), "new\r\n");
            break;
        }
        const std::string strInMoved = ReadFile(strMoved), strInPlanted = ReadFile(strPlanted);
        EXPECT_TRUE(strInMoved == OLD_TEXT || strInMoved == "new\r\n") << strInMoved;
        EXPECT_TRUE(strInPlanted == "planted\n" || strInPlanted == "new\r\n") << strInPlanted;
        EXPECT_FALSE(strInMoved == "new\r\n" && strInPlanted == "new\r\n");
        EXPECT_EQ(ModeOf(strMoved), 0640u) << "the moved file took another mode";
        EXPECT_EQ(ModeOf(strPlanted), 0666u) << "the planted file took another mode";
        EXPECT_EQ(bDone, strInMoved == "new\r\n" || strInPlanted == "new\r\n");
    }
}

// Two writers of one name, existing or not yet (two build steps making one file): the one that
// commits last takes the name, finding the file the other made meanwhile, as a rename would.
TEST_F(AtomicFileTest, TwoWritersOfOneTargetLeaveTheLastCommitted)
{
    for (bool bExists : {true, false}) {
        SCOPED_TRACE(bExists ? "existing file" : "new file");
        const std::string strTarget = m_dir.Path("db.txt");
        unlink(strTarget.c_str());
        if (bExists)
            WriteFile(strTarget, OLD_TEXT);
        CAtomicFile first, second;
        ASSERT_TRUE(first.Open(strTarget.c_str()));
        ASSERT_TRUE(second.Open(strTarget.c_str()));
        first.WriteString("first\n");
        second.WriteString("second\n");
        first.Commit();
        EXPECT_EQ(ReadFile(strTarget), "first\r\n");
        second.Commit();
        EXPECT_EQ(ReadFile(strTarget), "second\r\n");
        EXPECT_EQ(m_dir.List(), std::vector<std::string>{"db.txt"});
    }
}

TEST_F(AtomicFileTest, AbortDestructorAndReopenRemoveTheTemporary)
{
    const std::string strTarget = m_dir.Path("db.txt");
    WriteFile(strTarget, OLD_TEXT);
    const int nFds = OpenFdCount();
    {
        CAtomicFile file;
        ASSERT_TRUE(file.Open(strTarget.c_str()));
        file.WriteString("dropped\n");
        file.Abort();
        EXPECT_FALSE(file.IsOpen());
        EXPECT_EQ(m_dir.List(), std::vector<std::string>{"db.txt"});
        EXPECT_EQ(OpenFdCount(), nFds);

        ASSERT_TRUE(file.Open(strTarget.c_str()));
        file.WriteString("dropped too\n");
        ASSERT_TRUE(file.Open(strTarget.c_str()));
        file.WriteString("dropped as well\n");
    }
    EXPECT_EQ(ReadFile(strTarget), OLD_TEXT);
    EXPECT_EQ(m_dir.List(), std::vector<std::string>{"db.txt"});
    EXPECT_EQ(OpenFdCount(), nFds);
}

TEST_F(AtomicFileTest, CommitWithoutAnOpenFileThrows)
{
    CAtomicFile file;
    EXPECT_EQ(testutil::ThrownFileErrno([&] { file.Commit(); }), EBADF)
        << "Commit succeeded with nothing open (-1) or failed otherwise";
}

TEST_F(AtomicFileTest, PermissionsOfTheReplacedFileAreKept)
{
    const std::string strTarget = m_dir.Path("db.txt");
    for (mode_t nMode : {0600, 0640, 0604, 0755}) {
        SCOPED_TRACE(nMode);
        WriteFile(strTarget, OLD_TEXT);
        ASSERT_EQ(chmod(strTarget.c_str(), nMode), 0);
        EXPECT_EQ(Replace(strTarget, "new\n"), 0);
        EXPECT_EQ(ModeOf(strTarget), nMode);
    }
}

TEST_F(AtomicFileTest, NewFileGetsTheUsualModeUnderTheUmask)
{
    for (mode_t nMask : {022, 077, 002}) {
        SCOPED_TRACE(nMask);
        const std::string strTarget = m_dir.Path("new" + std::to_string(nMask) + ".txt");
        const mode_t nOld = umask(nMask);
        const int nErrno = Replace(strTarget, "x\n");
        umask(nOld);
        EXPECT_EQ(nErrno, 0);
        EXPECT_EQ(ModeOf(strTarget), 0666 & ~nMask);
    }
}

TEST_F(AtomicFileTest, SymlinkIsFollowedAndStays)
{
    ASSERT_EQ(mkdir(m_dir.Path("real").c_str(), 0755), 0);
    WriteFile(m_dir.Path("real/db.txt"), OLD_TEXT);
    // A relative link text counts from the link's directory, not from the working directory.
    ASSERT_EQ(symlink("real/db.txt", m_dir.Path("link1").c_str()), 0);
    ASSERT_EQ(symlink("link1", m_dir.Path("link2").c_str()), 0);
    ASSERT_EQ(symlink("real/absent.txt", m_dir.Path("dangling").c_str()), 0);

    struct CASE {
        const char* pszLink;
        const char* pszFile;
    };
    const CASE CASES[] = {{"link1", "real/db.txt"}, {"link2", "real/db.txt"}, {"dangling", "real/absent.txt"}};
    for (const CASE& c : CASES) {
        SCOPED_TRACE(c.pszLink);
        const std::string strText = std::string("through ") + c.pszLink + "\n";
        EXPECT_EQ(Replace(m_dir.Path(c.pszLink), strText), 0);
        EXPECT_TRUE(IsSymlink(m_dir.Path(c.pszLink))) << "the link was replaced";
        EXPECT_EQ(ReadFile(m_dir.Path(c.pszFile)), std::string("through ") + c.pszLink + "\r\n");
    }
    EXPECT_EQ(Sorted(testutil::CTempDir::ListDir(m_dir.Path("real"))),
              (std::vector<std::string>{"absent.txt", "db.txt"}));
}

TEST_F(AtomicFileTest, RelativeNameCountsFromTheWorkingDirectory)
{
    char szOld[4096];
    ASSERT_NE(getcwd(szOld, sizeof szOld), nullptr);
    ASSERT_EQ(chdir(m_dir.Path().c_str()), 0);
    char szHere[4096];
    const bool bHere = getcwd(szHere, sizeof szHere) != nullptr;
    CAtomicFile file;
    const BOOL bOpen = file.Open("rel.txt");
    if (bOpen) {
        file.WriteString("r\n");
        file.Commit();
    }
    ASSERT_EQ(chdir(szOld), 0);
    ASSERT_TRUE(bOpen);
    ASSERT_TRUE(bHere);
    EXPECT_EQ(file.GetFilePath().Str(), std::string(szHere) + "/rel.txt");
    EXPECT_EQ(ReadFile(m_dir.Path("rel.txt")), "r\r\n");
}

TEST_F(AtomicFileTest, TargetsThatCannotBeWrittenFailTheOpen)
{
    ASSERT_EQ(mkdir(m_dir.Path("sub").c_str(), 0755), 0);
    struct CASE {
        const char* pszName;
        std::string strTarget;
        int nErrno;
    };
    const CASE CASES[] = {
        {"a directory", m_dir.Path("sub"), EISDIR},
        {"in a missing directory", m_dir.Path("nodir/db.txt"), ENOENT},
        {"empty name", "", ENOENT},
    };
    const int nFds = OpenFdCount();
    for (const CASE& c : CASES) {
        SCOPED_TRACE(c.pszName);
        CAtomicFile file;
        CFileException err;
        EXPECT_FALSE(file.Open(c.strTarget.c_str(), &err));
        EXPECT_EQ(err.m_nOsError, c.nErrno);
        EXPECT_FALSE(file.IsOpen());
    }
    EXPECT_EQ(OpenFdCount(), nFds);
    EXPECT_EQ(Sorted(m_dir.List()), std::vector<std::string>{"sub"});
}

TEST_F(AtomicFileTest, DevicesAreWrittenInPlace)
{
    {
        CAtomicFile file;
        ASSERT_TRUE(file.Open("/dev/null"));
        EXPECT_TRUE(file.InPlace());
        file.WriteString("into nothing\n");
        file.Commit();
    }
    struct stat st {};
    ASSERT_EQ(lstat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode)) << "/dev/null was replaced";

    if (access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "/dev/full is not available";
    EXPECT_EQ(Replace("/dev/full", "no room\n"), ENOSPC);
}

TEST_F(AtomicFileTest, FifoIsWrittenInPlace)
{
    const std::string strFifo = m_dir.Path("pipe");
    ASSERT_EQ(mkfifo(strFifo.c_str(), 0600), 0);
    std::string strReceived;
    std::thread reader([&] {
        int nFd = open(strFifo.c_str(), O_RDONLY);
        if (nFd < 0)
            return;
        char szBuf[256];
        ssize_t nGot;
        while ((nGot = read(nFd, szBuf, sizeof szBuf)) > 0)
            strReceived.append(szBuf, static_cast<size_t>(nGot));
        close(nFd);
    });
    int nErrno = -1;
    {
        CAtomicFile file;
        if (file.Open(strFifo.c_str())) {
            EXPECT_TRUE(file.InPlace());
            nErrno = 0;
            file.WriteString("through the pipe\n");
            file.Commit();
        } else {
            // Let the reader go.
            int nFd = open(strFifo.c_str(), O_WRONLY);
            if (nFd >= 0)
                close(nFd);
        }
    }
    reader.join();
    EXPECT_EQ(nErrno, 0);
    EXPECT_EQ(strReceived, "through the pipe\r\n");
    struct stat st {};
    ASSERT_EQ(lstat(strFifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(AtomicFileTest, ReadOnlyDirectoryFallsBackToWritingInPlace)
{
    // Root writes into read-only directories anyway: as root the checks run in a child that
    // has become user 65534.
    const bool bAsRoot = geteuid() == 0;
    const uid_t nUser = bAsRoot ? 65534 : geteuid();
    ASSERT_EQ(chmod(m_dir.Path().c_str(), 0755), 0);
    const std::string strDir = m_dir.Path("ro");
    ASSERT_EQ(mkdir(strDir.c_str(), 0755), 0);
    const std::string strWritable = strDir + "/writable.txt";
    const std::string strLocked = strDir + "/locked.txt";
    WriteFile(strWritable, OLD_TEXT);
    WriteFile(strLocked, OLD_TEXT);
    ASSERT_EQ(chown(strWritable.c_str(), nUser, nUser), 0);
    ASSERT_EQ(chown(strLocked.c_str(), nUser, nUser), 0);
    ASSERT_EQ(chmod(strLocked.c_str(), 0444), 0);
    ASSERT_EQ(chmod(strDir.c_str(), 0555), 0);

    auto fnChecks = [&]() {
        // Nothing reaches the file before Commit, however much is written.
        const std::string strBig(300 * 1024, 'b');
        CAtomicFile file;
        ASSERT_TRUE(file.Open(strWritable.c_str()));
        EXPECT_TRUE(file.InPlace());
        file.WriteString(strBig.c_str());
        file.Flush();
        file.Abort();
        EXPECT_EQ(ReadFile(strWritable), OLD_TEXT);

        ASSERT_TRUE(file.Open(strWritable.c_str()));
        EXPECT_TRUE(file.InPlace());
        file.WriteString(strBig.c_str());
        EXPECT_EQ(ReadFile(strWritable), OLD_TEXT);
        file.WriteString("\nin place\n");
        file.Commit();
        EXPECT_EQ(ReadFile(strWritable), strBig + "\r\nin place\r\n");

        // A failed write in Commit puts the old content back.
        WriteFile(strWritable, OLD_TEXT);
        ASSERT_TRUE(file.Open(strWritable.c_str()));
        file.WriteString("never\n");
        {
            testutil::CFaultInjector fault(OSCALL_WRITE, 1, EIO);
            EXPECT_EQ(testutil::ThrownFileErrno([&] { file.Commit(); }), EIO)
                << "the failed write went unreported (-1) or changed its errno";
        }
        EXPECT_FALSE(file.IsOpen());
        EXPECT_EQ(ReadFile(strWritable), OLD_TEXT);

        CFileException err;
        EXPECT_FALSE(file.Open(strLocked.c_str(), &err));
        EXPECT_EQ(err.m_nOsError, EACCES);
        EXPECT_EQ(ReadFile(strLocked), OLD_TEXT);
        EXPECT_FALSE(file.Open((strDir + "/new.txt").c_str(), &err)) << "a new file appeared in a read-only directory";
    };
    if (bAsRoot) {
        // The child's verdict ends its output, not its exit status, which valgrind claims for its own.
        const std::string strPassed = "\nchild passed\n";
        std::string strOut;
        const int nChild = testutil::RunInChild(
            [&]() {
                fnChecks();
                std::printf("%s", ::testing::Test::HasFailure() ? "\nchild failed\n" : strPassed.c_str());
                return 0;
            },
            true, &strOut);
        if (nChild == testutil::CHILD_NO_PRIVDROP)
            GTEST_SKIP() << "running as root and cannot switch to uid 65534";
        const bool bPassed = strOut.size() >= strPassed.size() &&
                             strOut.compare(strOut.size() - strPassed.size(), strPassed.size(), strPassed) == 0;
        EXPECT_TRUE(bPassed) << "the unprivileged child (exit " << nChild << ") said:\n" << strOut;
    } else {
        fnChecks();
    }

    ASSERT_EQ(chmod(strDir.c_str(), 0755), 0);
    EXPECT_EQ(Sorted(CTempDir::ListDir(strDir)), (std::vector<std::string>{"locked.txt", "writable.txt"}));
}

// Nothing else shows that the data reach the disk before the name is switched to them, and
// the switch itself after.
TEST_F(AtomicFileTest, NewFileIsSyncedBeforeItTakesTheNameAndTheDirectoryAfter)
{
    for (bool bExisting : {false, true}) {
        SCOPED_TRACE(bExisting ? "existing target" : "new target");
        const std::string strTarget = m_dir.Path(bExisting ? "old.txt" : "new.txt");
        if (bExisting)
            WriteFile(strTarget, OLD_TEXT);
        std::vector<OsCall> calls;
        {
            testutil::CFaultInjector log(OSCALL_COUNT, 0, 0);
            EXPECT_EQ(Replace(strTarget, "new\n"), 0);
            calls = log.Log();
        }
        auto itRename = std::find(calls.begin(), calls.end(), OSCALL_RENAME);
        ASSERT_NE(itRename, calls.end());
        EXPECT_NE(std::find(calls.begin(), itRename, OSCALL_FSYNC), itRename) << "no fsync before the name";
        EXPECT_NE(std::find(itRename, calls.end(), OSCALL_FSYNC), calls.end()) << "no fsync of the directory";
    }
}

// The disk's writeback started while a temporary is written is advice only: refused once, refused
// every time or missing, Commit still succeeds with all of the content, and the file's own sync
// still comes before its name. Nothing is asked of a spill file, whose content is read back at
// Commit, nor of a temporary that Open knows to be in memory.
TEST_F(AtomicFileTest, EarlyWritebackIsOnlyAdvice)
{
    enum Target { NEW_FILE, EXISTING_FILE, EXISTING_IN_MEMORY, SECOND_LINK };
    struct CASE {
        const char* pszName;
        Target eTarget;
        int nErrno;  // what the writeback calls fail with; 0: they succeed
        bool bStaysBroken;
    };
    const CASE CASES[] = {
        {"new file", NEW_FILE, 0, false},
        {"refused once", NEW_FILE, EIO, false},
        {"refused every time", NEW_FILE, EIO, true},
        {"missing call", NEW_FILE, ENOSYS, false},
        {"existing file, refused every time", EXISTING_FILE, ENOSPC, true},
        {"existing file in memory", EXISTING_IN_MEMORY, 0, false},
        {"second link, written in place", SECOND_LINK, 0, false},
    };
    // A few writeback steps' worth, in the pieces Store hands over.
    const std::string strPiece(256 * 1024, 'w');
    const int PIECES = 48;
    CTempDir memDir(true);
    const int nFds = OpenFdCount();
    for (const CASE& c : CASES) {
        SCOPED_TRACE(c.pszName);
        CTempDir& dir = c.eTarget == EXISTING_IN_MEMORY ? memDir : m_dir;
        const std::string strTarget = dir.Path("big.txt");
        std::vector<std::string> names = {"big.txt"};
        if (c.eTarget != NEW_FILE)
            WriteFile(strTarget, OLD_TEXT);
        if (c.eTarget == SECOND_LINK) {
            ASSERT_EQ(link(strTarget.c_str(), dir.Path("other.txt").c_str()), 0);
            names.push_back("other.txt");
        }
        std::vector<OsCall> calls;
        {
            testutil::CFaultInjector fault(OSCALL_WRITEBACK, c.nErrno ? 1 : 0, c.nErrno);
            if (c.bStaysBroken)
                fault.StaysBroken();
            CAtomicFile file;
            ASSERT_TRUE(file.Open(strTarget.c_str()));
            EXPECT_EQ(file.InPlace(), c.eTarget == SECOND_LINK);
            try {
                for (int i = 0; i < PIECES; ++i)
                    file.Write(strPiece.data(), strPiece.size());
                file.Commit();
            } catch (CFileException* pErr) {
                ADD_FAILURE() << "the Commit failed with errno " << pErr->m_nOsError;
                pErr->Delete();
            }
            calls = fault.Log();
        }
        const std::string strGot = ReadFile(strTarget);
        EXPECT_TRUE(strGot.size() == PIECES * strPiece.size() && strGot.find_first_not_of('w') == std::string::npos)
            << "the target holds " << strGot.size() << " bytes";
        EXPECT_EQ(Sorted(dir.List()), names);
        EXPECT_EQ(OpenFdCount(), nFds);

        const bool bAsked =
            !PlatformPortablePosix() && c.eTarget != SECOND_LINK && !(c.eTarget != NEW_FILE && InMemoryFs(dir.Path()));
        const auto nAsked = std::count(calls.begin(), calls.end(), OSCALL_WRITEBACK);
        if (!bAsked)
            EXPECT_EQ(nAsked, 0);
        else if (c.nErrno == ENOSYS)
            EXPECT_EQ(nAsked, 1) << "a missing call was asked again";
        else
            EXPECT_GE(nAsked, 2) << "the writeback was not started while the file was written";
        // Every writeback call comes before the file's sync, which comes before its name.
        const auto itSync = std::find(calls.begin(), calls.end(), OSCALL_FSYNC);
        const auto itName = std::find(itSync, calls.end(), OSCALL_RENAME);
        EXPECT_EQ(std::find(itSync, calls.end(), OSCALL_WRITEBACK), calls.end());
        if (c.eTarget != SECOND_LINK) {
            EXPECT_NE(itName, calls.end()) << "no sync before the name";
        } else {
            EXPECT_NE(itSync, calls.end()) << "no sync of the file written in place";
        }
        unlink(strTarget.c_str());
        unlink(dir.Path("other.txt").c_str());
    }
}

// A file of two names is written in place. A failure while its new content goes in puts the old
// content back and is reported as a plain CFileException; only when the old content cannot go
// back either is it a CFileDamagedException, whose message says so.
TEST_F(AtomicFileTest, InPlaceFailurePutsTheOldContentBack)
{
    const std::string strTarget = m_dir.Path("db.txt");
    const std::string strOther = m_dir.Path("other.txt");
    const std::string strNew(200 * 1024, 'n');
    struct CASE {
        const char* pszName;
        OsCall eCall;
        int nNth;
        bool bStaysBroken;
        bool bDamaged;
    };
    const CASE CASES[] = {
        {"the write", OSCALL_WRITE, 1, false, false},
        {"truncation to the new length", OSCALL_WRITE, 2, false, false},
        {"sync", OSCALL_FSYNC, 1, false, false},
        // The copy of the old content is read through a descriptor of its own, closed first,
        // except on POSIX alone, where the target's own descriptor reads it.
        {"close", OSCALL_CLOSE, PlatformPortablePosix() ? 1 : 2, false, false},
        {"reading the old content", OSCALL_READ, 1, false, false},
        {"every write from the second on", OSCALL_WRITE, 2, true, true},
    };
    const int nFds = OpenFdCount();
    for (const CASE& c : CASES) {
        SCOPED_TRACE(c.pszName);
        WriteFile(strTarget, OLD_TEXT);
        ASSERT_EQ(link(strTarget.c_str(), strOther.c_str()), 0);
        CAtomicFile file;
        ASSERT_TRUE(file.Open(strTarget.c_str()));
        EXPECT_TRUE(file.InPlace());
        file.WriteString(strNew.c_str());
        file.Flush();
        EXPECT_EQ(ReadFile(strTarget), OLD_TEXT) << "the target changed before Commit";
        CFileException* pCaught = nullptr;
        auto fnCommit = [&] {
            try {
                file.Commit();
            } catch (CFileException* pErr) {
                pCaught = pErr;
            }
        };
        {
            testutil::CFaultInjector fault(c.eCall, c.nNth, EIO);
            if (c.bStaysBroken)
                fault.StaysBroken();
            fnCommit();
        }
        ASSERT_NE(pCaught, nullptr) << "the failure went unreported";
        EXPECT_EQ(pCaught->m_nOsError, EIO);
        char szMessage[512];
        pCaught->GetErrorMessage(szMessage, sizeof szMessage);
        const bool bDamaged = dynamic_cast<CFileDamagedException*>(pCaught) != nullptr;
        pCaught->Delete();
        EXPECT_EQ(bDamaged, c.bDamaged);
        EXPECT_EQ(std::string(szMessage).find("could not be put back") != std::string::npos, c.bDamaged) << szMessage;
        if (!c.bDamaged) {
            EXPECT_EQ(ReadFile(strOther), OLD_TEXT);
        }
        EXPECT_FALSE(file.IsOpen());
        EXPECT_EQ(OpenFdCount(), nFds);
        EXPECT_EQ(Sorted(m_dir.List()), (std::vector<std::string>{"db.txt", "other.txt"}));
        unlink(strOther.c_str());
    }
}

// Where the target's name cannot be exchanged with the new file's (a sticky directory, a mount
// point, another file system, a file system without the call), the new content is written in
// place: the same file, the new content, nothing left beside it.
// The way is chosen once, at Open: an exchange refused at Commit is a failure, with the target
// as it was, not a second choice of writing in place.
TEST_F(AtomicFileTest, RefusedExchangeAtCommitFailsWithTheTargetAlone)
{
    const std::string strTarget = m_dir.Path("db.txt");
    for (int nErrno : {EPERM, EXDEV, EBUSY, EINVAL, ENOSYS}) {
        SCOPED_TRACE(nErrno);
        WriteFile(strTarget, OLD_TEXT);
        const ino_t nIno = InodeOf(strTarget);
        CAtomicFile file;
        ASSERT_TRUE(file.Open(strTarget.c_str()));
        EXPECT_FALSE(file.InPlace());
        file.WriteString("new\n");
        int nGot = 0;
        {
            // The first rename-kind call links the new file in; the second is the exchange.
            testutil::CFaultInjector fault(OSCALL_RENAME, 2, nErrno);
            try {
                file.Commit();
            } catch (CFileException* pException) {
                nGot = pException->m_nOsError;
                pException->Delete();
            }
            EXPECT_TRUE(fault.Fired());
        }
        EXPECT_EQ(nGot, nErrno);
        EXPECT_EQ(ReadFile(strTarget), OLD_TEXT);
        EXPECT_EQ(InodeOf(strTarget), nIno);
        EXPECT_EQ(m_dir.List(), std::vector<std::string>{"db.txt"});
    }
}

// After the exchange, a failed directory sync swaps the names back; where even that fails, the
// new content stays and the old one is kept under the hidden name, and Commit says so.
TEST_F(AtomicFileTest, ExchangeThatCannotBeUndoneKeepsTheOldContentBesideIt)
{
    const std::string strTarget = m_dir.Path("db.txt");
    WriteFile(strTarget, OLD_TEXT);
    CAtomicFile file;
    ASSERT_TRUE(file.Open(strTarget.c_str()));
    ASSERT_FALSE(file.InPlace());
    file.WriteString("new\n");
    CFileException* pCaught = nullptr;
    {
        // The second sync is the directory's; the next rename-kind call is the swap back.
        testutil::CFaultInjector fault(OSCALL_RENAME, 1, EIO);
        fault.After(OSCALL_FSYNC, 2, EIO);
        try {
            file.Commit();
        } catch (CFileException* pErr) {
            pCaught = pErr;
        }
        EXPECT_TRUE(fault.Fired());
    }
    ASSERT_NE(pCaught, nullptr) << "the failure went unreported";
    EXPECT_NE(dynamic_cast<CFileDamagedException*>(pCaught), nullptr);
    EXPECT_EQ(pCaught->m_nOsError, EIO);
    pCaught->Delete();
    EXPECT_EQ(ReadFile(strTarget), "new\r\n");
    const std::vector<std::string> arrNames = m_dir.List();
    ASSERT_EQ(arrNames.size(), 2u);
    const std::string strKept = arrNames[0] == "db.txt" ? arrNames[1] : arrNames[0];
    EXPECT_EQ(ReadFile(m_dir.Path(strKept)), OLD_TEXT);
}

// An unnamed file is named through /proc at Commit; where /proc does not show it, Open takes a
// hidden temporary instead, so that a new file can still be made by an unprivileged writer.
TEST_F(AtomicFileTest, UnnamedFileThatCannotBeNamedGivesWayToAHiddenTemporary)
{
    if (PlatformPortablePosix())
        GTEST_SKIP() << "POSIX calls alone make no unnamed files";
    const std::string strTarget = m_dir.Path("db.txt");
    int nStats = 0;
    {
        // The look at /proc is the last stat-kind call of an Open that creates a file.
        testutil::CFaultInjector count(OSCALL_STAT, 1000, 0);
        CAtomicFile file;
        ASSERT_TRUE(file.Open(strTarget.c_str()));
        nStats = count.Calls();
    }
    ASSERT_GT(nStats, 0);
    CAtomicFile file;
    {
        testutil::CFaultInjector fault(OSCALL_STAT, nStats, ENOENT);
        ASSERT_TRUE(file.Open(strTarget.c_str()));
        EXPECT_TRUE(fault.Fired());
    }
    EXPECT_EQ(m_dir.List().size(), 1u);  // the hidden temporary, and no target yet
    file.WriteString("new\n");
    file.Commit();
    EXPECT_EQ(ReadFile(strTarget), "new\r\n");
    EXPECT_EQ(m_dir.List(), std::vector<std::string>{"db.txt"});
}

enum TargetKind { TARGET_FILE, TARGET_ABSENT, TARGET_SYMLINK, TARGET_DANGLING };

// Fails call 1, 2, 3 ... of each kind until a run meets no fault. Every failure is reported and
// leaves the target as it was, those after the rename (the directory sync, dropping the old
// file's second name) included; no temporary and no descriptor is left.
class AtomicFileFaultTest : public ::testing::TestWithParam<TargetKind> {
protected:
    void SetUp() override
    {
        m_strTarget = m_dir.Path("db.txt");
        m_strFile = m_strTarget;
        if (GetParam() == TARGET_SYMLINK || GetParam() == TARGET_DANGLING) {
            ASSERT_EQ(mkdir(m_dir.Path("real").c_str(), 0755), 0);
            m_strFile = m_dir.Path("real/db.txt");
            ASSERT_EQ(symlink("real/db.txt", m_strTarget.c_str()), 0);
        }
        if (GetParam() == TARGET_FILE || GetParam() == TARGET_SYMLINK) {
            WriteFile(m_strFile, OLD_TEXT);
            ASSERT_EQ(chmod(m_strFile.c_str(), 0640), 0);
        }
        m_namesBefore = AllNames();
        // Several buffers' worth, so that there are several writes to fail.
        for (int i = 0; i < 20000; ++i)
            m_strNew += "record " + std::to_string(i) + "\n";
    }

    std::string Content() const { return access(m_strFile.c_str(), F_OK) == 0 ? ReadFile(m_strFile) : "(absent)"; }
    std::string OldContent() const
    {
        return GetParam() == TARGET_FILE || GetParam() == TARGET_SYMLINK ? OLD_TEXT : "(absent)";
    }
    std::string NewContent() const
    {
        std::string strOut;
        for (char ch : m_strNew) {
            if (ch == '\n')
                strOut += '\r';
            strOut += ch;
        }
        return strOut;
    }
    std::vector<std::string> AllNames() const
    {
        std::vector<std::string> names = m_dir.List();
        for (const std::string& strName : CTempDir::ListDir(m_dir.Path("real")))
            names.push_back("real/" + strName);
        return Sorted(names);
    }
    std::vector<std::string> NamesWithNewFile() const
    {
        std::vector<std::string> names = m_namesBefore;
        const std::string strName = m_strFile.substr(m_dir.Path().size() + 1);
        if (std::find(names.begin(), names.end(), strName) == names.end())
            names.push_back(strName);
        return Sorted(names);
    }

    int Run() { return WriteThrough(m_strTarget, m_strNew); }

    void Restore()
    {
        if (OldContent() == "(absent)") {
            unlink(m_strFile.c_str());
        } else {
            WriteFile(m_strFile, OLD_TEXT);
            chmod(m_strFile.c_str(), 0640);
        }
    }

    CTempDir m_dir;
    std::string m_strTarget;  // the name written to
    std::string m_strFile;    // the file that holds the content (a symlink's target)
    std::string m_strNew;
    std::vector<std::string> m_namesBefore;
};

TEST_P(AtomicFileFaultTest, EachFailedCallLeavesNoTrace)
{
    const int nFds = OpenFdCount();
    const OsCall CALLS[] = {OSCALL_COUNT,  OSCALL_OPEN,   OSCALL_READ, OSCALL_WRITE, OSCALL_FSYNC,
                            OSCALL_CLOSE,  OSCALL_RENAME, OSCALL_STAT, OSCALL_CHMOD, OSCALL_REALPATH,
                            OSCALL_UNLINK, OSCALL_CHOWN,  OSCALL_XATTR};
    for (OsCall eCall : CALLS) {
        for (int nErrno : {EIO, ENOSPC}) {
            bool bFired = true;
            for (int nNth = 1; bFired; ++nNth) {
                SCOPED_TRACE("call kind " + std::to_string(eCall) + ", call " + std::to_string(nNth) + ", errno " +
                             std::to_string(nErrno));
                int nResult;
                bool bHarmless;
                {
                    testutil::CFaultInjector fault(eCall, nNth, nErrno);
                    nResult = Run();
                    bFired = fault.Fired();
                    bHarmless = fault.FiredAtFinalClose();
                }
                if (!bFired || (bHarmless && nResult == 0)) {
                    EXPECT_EQ(nResult, 0);
                    EXPECT_EQ(Content(), NewContent());
                } else {
                    EXPECT_EQ(nResult, nErrno) << "the failure went unreported or changed its errno";
                    EXPECT_EQ(Content(), OldContent());
                }
                if (Content() == NewContent()) {
                    EXPECT_EQ(AllNames(), NamesWithNewFile());
                    if (OldContent() != "(absent)") {
                        EXPECT_EQ(ModeOf(m_strFile), 0640u);
                    }
                } else {
                    EXPECT_EQ(AllNames(), m_namesBefore) << "a temporary stayed behind";
                }
                if (GetParam() == TARGET_SYMLINK || GetParam() == TARGET_DANGLING) {
                    EXPECT_TRUE(IsSymlink(m_strTarget));
                }
                EXPECT_EQ(OpenFdCount(), nFds);
                if (::testing::Test::HasFailure())
                    return;
                Restore();
            }
        }
    }
}

std::string TargetName(const ::testing::TestParamInfo<TargetKind>& param)
{
    const char* const NAMES[] = {"ExistingFile", "NoFile", "Symlink", "DanglingSymlink"};
    return NAMES[param.param];
}

INSTANTIATE_TEST_SUITE_P(Targets, AtomicFileFaultTest,
                         ::testing::Values(TARGET_FILE, TARGET_ABSENT, TARGET_SYMLINK, TARGET_DANGLING), TargetName);

// ---------------------------------------------------------------------------------------------
// Changes made to the target by others while a version is written.

#ifdef __linux__
const char TAG_NAME[] = "user.orvtest.tag";

std::string XattrOf(const std::string& strPath, const char* pszName)
{
    char szValue[256];
    const ssize_t nLen = getxattr(strPath.c_str(), pszName, szValue, sizeof szValue);
    return nLen < 0 ? "(none)" : std::string(szValue, static_cast<size_t>(nLen));
}

uid_t OwnerOf(const std::string& strPath)
{
    struct stat st {};
    return stat(strPath.c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
}

// The change a case makes to the target, and whether the stored file shows it.
struct IDENTITY_CHANGE {
    const char* pszName;
    bool bRoot;  // needs root to make
    std::function<bool(const std::string&)> fnChange;
    std::function<bool(const std::string&)> fnKept;
};

const IDENTITY_CHANGE IDENTITY_CHANGES[] = {
    {"chmod 600", false, [](const std::string& p) { return chmod(p.c_str(), 0600) == 0; },
     [](const std::string& p) { return ModeOf(p) == 0600; }},
    {"chown to 65534", true, [](const std::string& p) { return chown(p.c_str(), 65534, 65534) == 0; },
     [](const std::string& p) { return OwnerOf(p) == 65534 && ModeOf(p) == 0644; }},
    {"attribute set", false, [](const std::string& p) { return setxattr(p.c_str(), TAG_NAME, "late", 4, 0) == 0; },
     [](const std::string& p) { return XattrOf(p, TAG_NAME) == "late"; }},
};

// The change the hook makes, once, on the first rename-kind call: after Commit has looked at the
// target's identity for the last time and before the new file takes its name.
const IDENTITY_CHANGE* g_pChange = nullptr;
std::string g_strChanged;
int ChangeAtRenameHook(OsCall eCall)
{
    if (eCall == OSCALL_RENAME && g_pChange) {
        const IDENTITY_CHANGE* pChange = g_pChange;
        g_pChange = nullptr;
        pChange->fnChange(g_strChanged);
    }
    return 0;
}

// A chmod, chown or attribute change made between Open and Commit, or during Commit's exchange,
// is what the stored file has, as a plain open for writing would have kept it. POSIX calls alone
// cannot give a new file an attribute: there the change before Commit makes it write in place,
// and one during the rename fails the Commit with the old file back, the attribute on it.
TEST_F(AtomicFileTest, PermissionChangeMadeDuringStoreIsKept)
{
    const std::string strTarget = m_dir.Path("db.txt");
    for (const IDENTITY_CHANGE& c : IDENTITY_CHANGES) {
        for (bool bDuringExchange : {false, true}) {
            SCOPED_TRACE(std::string(c.pszName) + (bDuringExchange ? ", during the exchange" : ", before Commit"));
            if (c.bRoot && geteuid() != 0)
                continue;
            unlink(strTarget.c_str());
            WriteFile(strTarget, OLD_TEXT);
            ASSERT_EQ(chmod(strTarget.c_str(), 0644), 0);
            CAtomicFile file;
            ASSERT_TRUE(file.Open(strTarget.c_str()));
            ASSERT_FALSE(file.InPlace());
            file.WriteString("new\n");
            int nErrno = 0;
            if (bDuringExchange) {
                g_pChange = &c;
                g_strChanged = strTarget;
                OSFAULTHOOK pfnOld = PlatformSetFaultHook(&ChangeAtRenameHook);
                nErrno = testutil::ThrownFileErrno([&] { file.Commit(); });
                PlatformSetFaultHook(pfnOld);
                EXPECT_EQ(g_pChange, nullptr) << "Commit made no rename-kind call";
            } else {
                if (!c.fnChange(strTarget)) {
                    std::printf("skipped \"%s\": %s\n", c.pszName, std::strerror(errno));
                    continue;
                }
                nErrno = testutil::ThrownFileErrno([&] { file.Commit(); });
            }
            if (PlatformPortablePosix() && bDuringExchange && std::string(c.pszName) == "attribute set") {
                EXPECT_TRUE(nErrno == -1 || ReadFile(strTarget) == OLD_TEXT) << nErrno;
            } else {
                EXPECT_EQ(nErrno, -1) << "Commit failed";
                EXPECT_EQ(ReadFile(strTarget), "new\r\n");
            }
            EXPECT_TRUE(c.fnKept(strTarget)) << "mode " << std::oct << ModeOf(strTarget) << std::dec << ", owner "
                                             << OwnerOf(strTarget) << ", tag " << XattrOf(strTarget, TAG_NAME);
            EXPECT_EQ(m_dir.List(), std::vector<std::string>{"db.txt"});
        }
    }
}

// An owner given since Open that the new file cannot take: Commit writes the target in place, so
// it keeps that owner, rather than fail or hand the new content to the old owner.
TEST_F(AtomicFileTest, OwnerThatCannotBeGivenAtCommitIsKeptInPlace)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give the target away";
    const std::string strTarget = m_dir.Path("db.txt");
    WriteFile(strTarget, OLD_TEXT);
    const ino_t nOldIno = InodeOf(strTarget);
    CAtomicFile file;
    ASSERT_TRUE(file.Open(strTarget.c_str()));
    ASSERT_FALSE(file.InPlace());
    file.WriteString("new\n");
    ASSERT_EQ(chown(strTarget.c_str(), 65534, 65534), 0);
    {
        testutil::CFaultInjector refuse(OSCALL_CHOWN, 1, EPERM);
        refuse.StaysBroken();
        file.Commit();
        EXPECT_TRUE(refuse.Fired()) << "the new owner was never asked for";
    }
    EXPECT_EQ(ReadFile(strTarget), "new\r\n");
    EXPECT_EQ(InodeOf(strTarget), nOldIno) << "not written in place";
    EXPECT_EQ(OwnerOf(strTarget), 65534u);
    EXPECT_EQ(m_dir.List(), std::vector<std::string>{"db.txt"});
}

// A POSIX ACL in the form the kernel keeps in system.posix_acl_access: owner rw, user 65534
// nothing, group r, mask r, others r: a deny entry that the mode bits cannot express.
std::string DenyAcl()
{
    struct ENTRY {
        uint16_t nTag;
        uint16_t nPerm;
        uint32_t nId;
    };
    const uint32_t VERSION = 2;
    const uint32_t UNDEFINED_ID = 0xffffffffu;
    const ENTRY ENTRIES[] = {{0x01, 6, UNDEFINED_ID},
                             {0x02, 0, 65534},
                             {0x04, 4, UNDEFINED_ID},
                             {0x10, 4, UNDEFINED_ID},
                             {0x20, 4, UNDEFINED_ID}};
    std::string str(reinterpret_cast<const char*>(&VERSION), sizeof VERSION);
    str.append(reinterpret_cast<const char*>(ENTRIES), sizeof ENTRIES);
    return str;
}

const char ACL_NAME[] = "system.posix_acl_access";

// An ACL on the target, there at Open or set before Commit, is there after Commit: carried to the
// new file where the layer can copy it, else by writing the target in place.
TEST_F(AtomicFileTest, DenyAclIsNeverDropped)
{
    const std::string strTarget = m_dir.Path("db.txt");
    const std::string strAcl = DenyAcl();
    for (bool bAtOpen : {true, false}) {
        SCOPED_TRACE(bAtOpen ? "ACL there at Open" : "ACL set before Commit");
        unlink(strTarget.c_str());
        WriteFile(strTarget, OLD_TEXT);
        const ino_t nOldIno = InodeOf(strTarget);
        if (bAtOpen && setxattr(strTarget.c_str(), ACL_NAME, strAcl.data(), strAcl.size(), 0) != 0)
            GTEST_SKIP() << "no ACLs here: " << std::strerror(errno);
        CAtomicFile file;
        ASSERT_TRUE(file.Open(strTarget.c_str()));
        if (bAtOpen && PlatformPortablePosix()) {
            EXPECT_TRUE(file.InPlace()) << "POSIX calls alone cannot carry an ACL to a new file";
        }
        file.WriteString("new\n");
        if (!bAtOpen) {
            ASSERT_EQ(setxattr(strTarget.c_str(), ACL_NAME, strAcl.data(), strAcl.size(), 0), 0);
        }
        file.Commit();
        EXPECT_EQ(ReadFile(strTarget), "new\r\n");
        EXPECT_EQ(XattrOf(strTarget, ACL_NAME), strAcl) << "the ACL was dropped";
        if (PlatformPortablePosix()) {
            EXPECT_EQ(InodeOf(strTarget), nOldIno);
        }
        EXPECT_EQ(m_dir.List(), std::vector<std::string>{"db.txt"});
    }
}
#endif

// Two processes, or threads, replacing one file over and over: every Store succeeds, as two
// renames would, and the file is always one writer's whole content.
TEST_F(AtomicFileTest, TwoReplacingWritersAtOnceBothSucceed)
{
    const std::string strTarget = m_dir.Path("db.txt");
    WriteFile(strTarget, OLD_TEXT);
    const int STORES = 1500;
    std::atomic<int> nFailures{0}, nLastErrno{0};
    auto fnWriter = [&](const char* pszText) {
        for (int i = 0; i < STORES; ++i) {
            if (int nErr = WriteThrough(strTarget, pszText)) {
                ++nFailures;
                nLastErrno = nErr;
            }
        }
    };
    std::thread first(fnWriter, "first writer\n"), second(fnWriter, "second writer\n");
    first.join();
    second.join();
    EXPECT_EQ(nFailures.load(), 0) << "last errno " << nLastErrno.load();
    const std::string strNow = ReadFile(strTarget);
    EXPECT_TRUE(strNow == "first writer\r\n" || strNow == "second writer\r\n") << strNow;
    EXPECT_EQ(m_dir.List(), std::vector<std::string>{"db.txt"});
}

#ifdef __linux__
// The paths of this process's open files that have no name any more, from /proc.
std::vector<std::string> UnnamedOpenFiles()
{
    std::vector<std::string> arrPaths;
    for (int nFd = 0; nFd < 1024; ++nFd) {
        char szLink[4096];
        const ssize_t nLen = readlink(("/proc/self/fd/" + std::to_string(nFd)).c_str(), szLink, sizeof szLink - 1);
        if (nLen <= 0)
            continue;
        const std::string strLink(szLink, static_cast<size_t>(nLen));
        if (strLink.find(" (deleted)") != std::string::npos)
            arrPaths.push_back(strLink);
    }
    return arrPaths;
}

// A file of two links is written in place; its new content waits in a spill file on the file's
// own file system, beside it, and not in TMPDIR, which may be another one and lack the room.
TEST_F(AtomicFileTest, HardLinkedTargetSpillsBesideItNotInTmpdir)
{
    const std::string strTarget = m_dir.Path("db.txt");
    WriteFile(strTarget, OLD_TEXT);
    ASSERT_EQ(link(strTarget.c_str(), m_dir.Path("other.txt").c_str()), 0);
    CTempDir tmp;
    const char* pszOldTmp = std::getenv("TMPDIR");
    const std::string strOldTmp = pszOldTmp ? pszOldTmp : "";
    setenv("TMPDIR", tmp.Path("").c_str(), 1);
    CAtomicFile file;
    const BOOL bOpened = file.Open(strTarget.c_str());
    if (pszOldTmp)
        setenv("TMPDIR", strOldTmp.c_str(), 1);
    else
        unsetenv("TMPDIR");
    ASSERT_TRUE(bOpened);
    EXPECT_TRUE(file.InPlace());
    const std::vector<std::string> arrUnnamed = UnnamedOpenFiles();
    const std::string strDir = m_dir.Path("");
    EXPECT_TRUE(std::any_of(arrUnnamed.begin(), arrUnnamed.end(), [&](const std::string& p) {
        return p.compare(0, strDir.size(), strDir) == 0;
    })) << "no spill file beside the target";
    for (const std::string& strPath : arrUnnamed)
        EXPECT_NE(strPath.compare(0, tmp.Path("").size(), tmp.Path("")), 0) << strPath;
    file.WriteString("new\n");
    file.Commit();
    EXPECT_EQ(ReadFile(m_dir.Path("other.txt")), "new\r\n");
    EXPECT_EQ(Sorted(m_dir.List()), Sorted({"db.txt", "other.txt"}));
}
#endif

#ifdef __linux__
// Opens file for the existing strTarget with its temporary named from the start, as without
// /proc (and as POSIX calls alone always do): the look at /proc, the stat-kind call just before
// the last one (which sees what the temporary has been given), is made to find nothing.
bool OpenWithNamedTemporary(CAtomicFile& file, const std::string& strTarget)
{
    if (PlatformPortablePosix())
        return file.Open(strTarget.c_str()) != FALSE;
    int nStats = 0;
    {
        testutil::CFaultInjector count(OSCALL_STAT, 1000, 0);
        CAtomicFile probe;
        if (!probe.Open(strTarget.c_str()))
            return false;
        nStats = count.Calls();
    }
    testutil::CFaultInjector fault(OSCALL_STAT, nStats - 1, ENOENT);
    return file.Open(strTarget.c_str()) && fault.Fired();
}

// A Store killed while its temporary bears a name leaves that temporary, with all it had written;
// the next Store of the same target removes it, and leaves alone one that a live writer holds.
TEST_F(AtomicFileTest, StaleTemporaryOfAKilledStoreGoesWithTheNextStore)
{
    const std::string strTarget = m_dir.Path("db.txt");
    WriteFile(strTarget, OLD_TEXT);
    CAtomicFile live;
    ASSERT_TRUE(OpenWithNamedTemporary(live, strTarget));
    live.WriteString("live\n");
    const std::vector<std::string> arrWithLive = m_dir.List();
    ASSERT_EQ(arrWithLive.size(), 2u) << "the live writer's temporary has no name: nothing to test";

    const std::string strBig(100000, 'x');
    const int nChild = testutil::RunInChild(
        [&]() {
            CAtomicFile file;
            if (!OpenWithNamedTemporary(file, strTarget))
                return 1;
            file.WriteString(strBig.c_str());
            file.Flush();
            raise(SIGKILL);
            return 2;
        },
        false);
    ASSERT_EQ(nChild, testutil::CHILD_CRASHED);
    std::vector<std::string> arrNames = m_dir.List();
    ASSERT_EQ(arrNames.size(), 3u) << "the killed Store left no named temporary: nothing to test";
    for (const std::string& strName : arrNames) {
        if (std::count(arrWithLive.begin(), arrWithLive.end(), strName) == 0) {
            EXPECT_EQ(ReadFile(m_dir.Path(strName)).size(), strBig.size());
        }
    }

    EXPECT_EQ(WriteThrough(strTarget, "other\n"), 0);
    EXPECT_EQ(ReadFile(strTarget), "other\r\n");
    EXPECT_EQ(Sorted(m_dir.List()), Sorted(arrWithLive)) << "the stale temporary stayed, or the live one went";
    live.Commit();
    EXPECT_EQ(ReadFile(strTarget), "live\r\n");
    EXPECT_EQ(m_dir.List(), std::vector<std::string>{"db.txt"});
}
#endif

}  // namespace
