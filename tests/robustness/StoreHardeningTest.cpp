// Store against the limits and neighbours of a real system: a file-size limit, other Stores of
// the same file at once, the kernel's rules for symlinks, and its peak memory on a big file.
#include "RobustTestUtil.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

using robust::CSchemaDb;
using testutil::CTempDir;
using testutil::ReadFile;
using testutil::RunInChild;
using testutil::WriteFile;

const int FILE_EXCEPTION = 2;
const std::string OLD_TEXT = ";V1\r\nITEM,\"old\",\"\",\"\",\r\n";

// Store's result, or FILE_EXCEPTION with the errno in *pnOsError.
int StoreCatching(CSchemaDb& db, const std::string& strPath, int* pnOsError = nullptr)
{
    try {
        return db.Store(strPath.c_str());
    } catch (CFileException* pErr) {
        if (pnOsError)
            *pnOsError = pErr->m_nOsError;
        pErr->Delete();
        return FILE_EXCEPTION;
    }
}

std::string StoredBytes(CSchemaDb& db)
{
    CTempDir dir;
    EXPECT_EQ(db.Store(dir.Path("expected.txt").c_str()), 1);
    return ReadFile(dir.Path("expected.txt"));
}

// Under RLIMIT_FSIZE a version too big for it fails with EFBIG on every way of writing, the
// host process lives on (SIGXFSZ would end it), and the target keeps its old content.
TEST(StoreHardeningTest, VersionBeyondTheFileSizeLimitFailsWithTheTargetWhole)
{
    CTempDir dir;
    std::unique_ptr<CSchemaDb> pDb = robust::MakeItemDb();
    robust::FillItems(*pDb, 4000, 3);
    ASSERT_GT(StoredBytes(*pDb).size(), 96u * 1024);
    struct CASE {
        const char* pszName;
        bool bExists;
        bool bHardLink;
    };
    const CASE CASES[] = {{"new file", false, false}, {"replaced file", true, false}, {"in place", true, true}};
    for (const CASE& c : CASES) {
        SCOPED_TRACE(c.pszName);
        const std::string strTarget = dir.Path("db.txt");
        unlink(strTarget.c_str());
        unlink(dir.Path("link.txt").c_str());
        if (c.bExists)
            WriteFile(strTarget, OLD_TEXT);
        if (c.bHardLink) {
            ASSERT_EQ(link(strTarget.c_str(), dir.Path("link.txt").c_str()), 0);
        }
        const int nResult = RunInChild(
            [&]() {
                struct rlimit rl = {64 * 1024, 64 * 1024};
                if (setrlimit(RLIMIT_FSIZE, &rl) != 0)
                    return 101;
                int nErr = 0;
                const int nStored = StoreCatching(*pDb, strTarget, &nErr);
                return nStored == FILE_EXCEPTION && nErr == EFBIG ? 0 : 100 + nStored;
            },
            false);
        EXPECT_EQ(nResult, 0) << "200: the child was killed";
        if (c.bExists) {
            EXPECT_EQ(ReadFile(strTarget), OLD_TEXT);
        } else {
            EXPECT_NE(access(strTarget.c_str(), F_OK), 0);
        }
        std::vector<std::string> arrNames = dir.List();
        EXPECT_EQ(arrNames.size(), c.bHardLink ? 2u : (c.bExists ? 1u : 0u)) << "a temporary stayed behind";
    }
}

// Writing in place holds a lock on the file for the whole write: another in-place Store waits
// for it, and no two versions ever mix.
TEST(StoreHardeningTest, InPlaceStoreWaitsForTheFilesLock)
{
    CTempDir dir;
    const std::string strTarget = dir.Path("db.txt");
    WriteFile(strTarget, OLD_TEXT);
    ASSERT_EQ(link(strTarget.c_str(), dir.Path("link.txt").c_str()), 0);
    std::unique_ptr<CSchemaDb> pDb = robust::MakeItemDb();
    robust::FillItems(*pDb, 100, 5);
    const std::string strNew = StoredBytes(*pDb);

    const int nLockFd = open(strTarget.c_str(), O_RDWR);
    ASSERT_GE(nLockFd, 0);
    struct flock lk {};
    lk.l_type = F_WRLCK;
    lk.l_whence = SEEK_SET;
    ASSERT_EQ(fcntl(nLockFd, F_OFD_SETLK, &lk), 0);
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        // The lock belongs to the open file, which the child would otherwise share.
        close(nLockFd);
        _exit(StoreCatching(*pDb, strTarget) == 1 ? 0 : 1);
    }
    ASSERT_GT(pid, 0);
    usleep(300 * 1000);
    int nStatus = 0;
    EXPECT_EQ(waitpid(pid, &nStatus, WNOHANG), 0) << "Store did not wait for the lock";
    EXPECT_EQ(ReadFile(strTarget), OLD_TEXT) << "Store wrote while another held the lock";
    close(nLockFd);
    ASSERT_EQ(waitpid(pid, &nStatus, 0), pid);
    EXPECT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0);
    EXPECT_TRUE(ReadFile(strTarget) == strNew);
}

TEST(StoreHardeningTest, ConcurrentInPlaceStoresNeverInterleave)
{
    CTempDir dir;
    const std::string strTarget = dir.Path("db.txt");
    WriteFile(strTarget, OLD_TEXT);
    ASSERT_EQ(link(strTarget.c_str(), dir.Path("link.txt").c_str()), 0);
    std::unique_ptr<CSchemaDb> pShort = robust::MakeItemDb();
    robust::FillItems(*pShort, 20, 1);
    std::unique_ptr<CSchemaDb> pLong = robust::MakeItemDb();
    robust::FillItems(*pLong, 3000, 2);
    const std::string strShort = StoredBytes(*pShort);
    const std::string strLong = StoredBytes(*pLong);
    for (int nRound = 0; nRound < 40; ++nRound) {
        SCOPED_TRACE(nRound);
        std::fflush(nullptr);
        pid_t arrPids[2];
        for (int i = 0; i < 2; ++i) {
            arrPids[i] = fork();
            if (arrPids[i] == 0)
                _exit(StoreCatching(i ? *pLong : *pShort, strTarget) == 1 ? 0 : 1);
        }
        for (pid_t pid : arrPids) {
            int nStatus = 0;
            ASSERT_EQ(waitpid(pid, &nStatus, 0), pid);
            EXPECT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0);
        }
        const std::string strNow = ReadFile(strTarget);
        ASSERT_TRUE(strNow == strShort || strNow == strLong) << "two versions mixed: " << strNow.size() << " bytes";
    }
}

// A symlink is followed by the kernel's own open, so a mount that follows none refuses Store as
// it refuses a plain write through the link; the file behind the link is untouched.
TEST(StoreHardeningTest, NosymfollowMountRefusesStoreThroughALink)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to mount a file system";
    CTempDir dir;
    const std::string strMount = dir.Path("m");
    ASSERT_EQ(mkdir(strMount.c_str(), 0755), 0);
    if (mount("none", strMount.c_str(), "tmpfs", MS_NOSYMFOLLOW, "size=1m") != 0)
        GTEST_SKIP() << "cannot mount a nosymfollow tmpfs here (" << std::strerror(errno) << ")";
    const std::string strVictim = dir.Path("victim.txt");
    WriteFile(strVictim, OLD_TEXT);
    const std::string strLink = strMount + "/db.txt";
    const bool bLinked = symlink(strVictim.c_str(), strLink.c_str()) == 0;
    std::unique_ptr<CSchemaDb> pDb = robust::MakeItemDb();
    robust::FillItems(*pDb, 10, 1);
    const int nResult = bLinked ? StoreCatching(*pDb, strLink) : -1;
    const int nPlainFd = open(strLink.c_str(), O_WRONLY);
    const int nPlainErr = errno;
    if (nPlainFd >= 0)
        close(nPlainFd);
    umount(strMount.c_str());
    ASSERT_TRUE(bLinked);
    EXPECT_LT(nPlainFd, 0);
    EXPECT_EQ(nPlainErr, ELOOP);
    EXPECT_EQ(nResult, 0);
    EXPECT_EQ(ReadFile(strVictim), OLD_TEXT);
}

// With fs.protected_symlinks, a link planted by another user in a sticky world-writable folder
// is not followed, by Store no more than by a plain open.
TEST(StoreHardeningTest, ProtectedSymlinksHoldForStore)
{
    std::ifstream in("/proc/sys/fs/protected_symlinks");
    int nProtected = 0;
    if (!(in >> nProtected) || nProtected == 0)
        GTEST_SKIP() << "fs.protected_symlinks is off here";
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to plant a link as another user";
    CTempDir dir;
    ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
    const std::string strSticky = dir.Path("tmp");
    ASSERT_EQ(mkdir(strSticky.c_str(), 0777), 0);
    ASSERT_EQ(chmod(strSticky.c_str(), 01777), 0);
    const std::string strVictim = dir.Path("victim.txt");
    WriteFile(strVictim, OLD_TEXT);
    const std::string strLink = strSticky + "/db.txt";
    ASSERT_EQ(symlink(strVictim.c_str(), strLink.c_str()), 0);
    ASSERT_EQ(lchown(strLink.c_str(), testutil::NOBODY_UID, testutil::NOBODY_UID), 0);
    std::unique_ptr<CSchemaDb> pDb = robust::MakeItemDb();
    robust::FillItems(*pDb, 10, 1);
    EXPECT_EQ(StoreCatching(*pDb, strLink), 0);
    EXPECT_EQ(ReadFile(strVictim), OLD_TEXT);
}

// The peak memory of a Store, measured in a child: Store of a host that makes its records as it
// is asked for them, so that what grows is Store's own.
class CMadeUpDef : public CRecDefIntf {
public:
    explicit CMadeUpDef(unsigned long nRecs) : m_nRecs(nRecs)
    {
        m_strKeyword = "ROW";
        m_nFields = 4;
        SetNumRqFields(4);
    }
    int SetRec(int nRec) override
    {
        m_nSel = nRec;
        return 1;
    }
    MemoDbType FieldType(int nField) override { return nField == 1 ? MEMODB_STRING : MEMODB_INT; }
    CString GetField(int nField) override
    {
        char szText[96];
        if (nField == 1)
            std::snprintf(szText, sizeof szText, "name of row %d, made up for the memory test", m_nSel);
        else
            std::snprintf(szText, sizeof szText, "%d", m_nSel * (nField + 1));
        return CString(szText);
    }
    unsigned long NumRecs() override { return m_nRecs; }

private:
    unsigned long m_nRecs;
    int m_nSel = 0;
};

class CMadeUpDb : public CTextDb {
public:
    explicit CMadeUpDb(unsigned long nRecs) : m_def(nRecs) {}

protected:
    void Init() override
    {
        m_arrRecDefs.Add(&m_def);
        m_nRecTypes = 1;
        m_bKeyword = 1;
        m_pszSeps = ",";
        m_pszComment = ";";
    }

private:
    CMadeUpDef m_def;
};

long PeakRssKiB()
{
    struct rusage ru {};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

// The rise of the peak over a Store of about 200 MB, in MiB (the child's result), for a new file
// and for a hard-linked one written in place (old content of about the same size).
TEST(StoreHardeningTest, PeakMemoryDoesNotGrowWithTheFile)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer keeps freed memory in quarantine, so the peak says nothing";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    GTEST_SKIP() << "AddressSanitizer keeps freed memory in quarantine, so the peak says nothing";
#endif
#endif
    CTempDir dir;
    const unsigned long nRecs = 2500000;  // about 200 MB of lines
    for (bool bInPlace : {false, true}) {
        SCOPED_TRACE(bInPlace ? "in place" : "replaced");
        const std::string strTarget = dir.Path("big.txt");
        unlink(strTarget.c_str());
        unlink(dir.Path("link.txt").c_str());
        if (bInPlace) {
            CMadeUpDb db(nRecs);
            ASSERT_EQ(db.Store(strTarget.c_str()), 1);
            ASSERT_EQ(link(strTarget.c_str(), dir.Path("link.txt").c_str()), 0);
        }
        const int nRiseMiB = RunInChild(
            [&]() {
                CMadeUpDb db(nRecs);
                const long nBefore = PeakRssKiB();
                if (db.Store(strTarget.c_str()) != 1)
                    return 199;
                return static_cast<int>(std::min<long>((PeakRssKiB() - nBefore) / 1024, 198));
            },
            false);
        EXPECT_LT(nRiseMiB, 16) << "peak memory rose by " << nRiseMiB << " MiB (199: Store failed)";
        struct stat st {};
        ASSERT_EQ(stat(strTarget.c_str(), &st), 0);
        EXPECT_GT(st.st_size, 150 * 1000 * 1000);
    }
}

}  // namespace
