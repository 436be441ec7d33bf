// Faults on the writing side: every system call of Store failing in turn, a full disk (a file
// size limit, a device that is always full), a read-only directory, a target that is a directory,
// and hosts whose definitions fail or throw part way. After every failure the target holds what
// it held before, byte for byte, no temporary is left beside it and no descriptor stays open.
#include "RobustTestUtil.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using robust::CSchemaDb;
using robust::SortedNames;
using testutil::CFaultInjector;
using testutil::CProgramErrorRecorder;
using testutil::CTempDir;
using testutil::OpenFdCount;
using testutil::ReadFile;
using testutil::WriteFile;

namespace {

const char OLD_TEXT[] = "the old content, which must survive every failed Store\r\n";

// What Store did: 1 or 0 as it returned, or FILE_EXCEPTION when it threw CFileException.
const int FILE_EXCEPTION = 2;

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

// A database with enough records that Store writes in several blocks.
std::unique_ptr<CSchemaDb> MakeFilledDb(int nRecs = 3000)
{
    std::unique_ptr<CSchemaDb> pDb = robust::MakeItemDb();
    robust::FillItems(*pDb, nRecs, 1);
    return pDb;
}

// The bytes that Store writes for db, made in a directory of their own.
std::string StoredBytes(CSchemaDb& db)
{
    CTempDir dir;
    EXPECT_EQ(db.Store(dir.Path("expected.txt").c_str()), 1);
    return ReadFile(dir.Path("expected.txt"));
}

const char* CallName(OsCall eCall)
{
    static const char* const NAMES[] = {"open",  "read",   "write",    "fsync", "close", "rename", "stat",     "unlink",
                                        "chmod", "getcwd", "realpath", "chown", "xattr", "lock",   "writeback"};
    return eCall < OSCALL_COUNT ? NAMES[eCall] : "any";
}

// How the target stands before the Store.
// The last three are written in place (a second link), or replaced with what must be carried over
// to the new file (another owner, an extended attribute).
enum TargetKind {
    TARGET_FILE,
    TARGET_ABSENT,
    TARGET_SYMLINK,
    TARGET_DANGLING,
    TARGET_HARDLINK,
    TARGET_OTHER_OWNER,
    TARGET_XATTR
};

const char XATTR_NAME[] = "user.orvtest";
const char XATTR_VALUE[] = "kept";

std::string XattrOf(const std::string& strPath)
{
    char szValue[64] = {};
    const ssize_t nLen = getxattr(strPath.c_str(), XATTR_NAME, szValue, sizeof szValue - 1);
    return nLen < 0 ? "(none)" : std::string(szValue, static_cast<size_t>(nLen));
}

class StoreFaultTest : public ::testing::TestWithParam<TargetKind> {
protected:
    void SetUp() override
    {
        m_strTarget = m_dir.Path("db.txt");
        if (GetParam() == TARGET_FILE || GetParam() >= TARGET_HARDLINK) {
            WriteFile(m_strTarget, OLD_TEXT);
        } else if (IsLink()) {
            ASSERT_EQ(mkdir(m_dir.Path("real").c_str(), 0755), 0);
            if (GetParam() == TARGET_SYMLINK)
                WriteFile(m_dir.Path("real/db.txt"), OLD_TEXT);
            ASSERT_EQ(symlink("real/db.txt", m_strTarget.c_str()), 0);
        }
        if (GetParam() == TARGET_HARDLINK) {
            ASSERT_EQ(link(m_strTarget.c_str(), m_dir.Path("other.txt").c_str()), 0);
        } else if (GetParam() == TARGET_OTHER_OWNER) {
            if (geteuid() != 0)
                GTEST_SKIP() << "only root can give the target another owner";
            ASSERT_EQ(chown(m_strTarget.c_str(), robust::NOBODY_UID, robust::NOBODY_UID), 0);
            ASSERT_EQ(chmod(m_strTarget.c_str(), 0604), 0);
        } else if (GetParam() == TARGET_XATTR) {
            if (PlatformPortablePosix())
                GTEST_SKIP() << "POSIX alone has no extended attributes to carry over";
            if (setxattr(m_strTarget.c_str(), XATTR_NAME, XATTR_VALUE, std::strlen(XATTR_VALUE), 0) != 0)
                GTEST_SKIP() << "no user extended attributes here (" << std::strerror(errno) << ")";
        }
        struct stat st {};
        if (stat(m_strTarget.c_str(), &st) == 0)
            m_nIno = st.st_ino;
        m_arrNamesBefore = SortedNames(m_dir.Path());
    }

    // The target is still the same file: its other name, owner, mode and attribute.
    void ExpectIdentity(const std::string& strContent)
    {
        struct stat st {};
        if (GetParam() < TARGET_HARDLINK || stat(m_strTarget.c_str(), &st) != 0)
            return;
        if (GetParam() == TARGET_HARDLINK) {
            EXPECT_EQ(st.st_ino, m_nIno) << "the link was broken";
            EXPECT_TRUE(ReadFile(m_dir.Path("other.txt")) == strContent) << "the other name holds other content";
        } else if (GetParam() == TARGET_OTHER_OWNER) {
            EXPECT_EQ(st.st_uid, static_cast<uid_t>(robust::NOBODY_UID));
            EXPECT_EQ(st.st_gid, static_cast<gid_t>(robust::NOBODY_UID));
            EXPECT_EQ(st.st_mode & 07777, 0604u);
        } else {
            EXPECT_EQ(XattrOf(m_strTarget), XATTR_VALUE);
        }
    }

    // What the target holds now, named: "old", "new", "absent", or its size when it is neither.
    std::string Content(const std::string& strNew) const
    {
        if (access(m_strTarget.c_str(), F_OK) != 0)
            return "absent";
        const std::string strNow = ReadFile(m_strTarget);
        if (strNow == OLD_TEXT)
            return "old";
        if (strNow == strNew)
            return "new";
        return "other content of " + std::to_string(strNow.size()) + " bytes";
    }
    std::string OldContent() const
    {
        return GetParam() == TARGET_ABSENT || GetParam() == TARGET_DANGLING ? "absent" : "old";
    }
    bool IsLink() const { return GetParam() == TARGET_SYMLINK || GetParam() == TARGET_DANGLING; }

    // Back to the old content, and nothing else beside it, for the next round.
    void Reset()
    {
        if (GetParam() == TARGET_ABSENT)
            unlink(m_strTarget.c_str());
        else if (GetParam() == TARGET_DANGLING)
            unlink(m_dir.Path("real/db.txt").c_str());
        else
            WriteFile(m_strTarget, OLD_TEXT);
    }

    // Nothing beside the target and (for a symlink) the file it points to.
    void ExpectNoTemporaries(bool bStored)
    {
        std::vector<std::string> expect = m_arrNamesBefore;
        if (bStored && GetParam() == TARGET_ABSENT)
            expect = {"db.txt"};
        EXPECT_EQ(SortedNames(m_dir.Path()), expect);
        if (IsLink()) {
            const bool bReal = GetParam() == TARGET_SYMLINK || bStored;
            EXPECT_EQ(SortedNames(m_dir.Path("real")),
                      bReal ? std::vector<std::string>{"db.txt"} : std::vector<std::string>{});
            char szLink[64] = {};
            EXPECT_GT(readlink(m_strTarget.c_str(), szLink, sizeof szLink - 1), 0) << "the symlink was replaced";
            EXPECT_STREQ(szLink, "real/db.txt");
        }
    }

    // Failures and other results recorded so far by the running test.
    static int PartCount()
    {
        return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
    }

    CTempDir m_dir;
    CProgramErrorRecorder m_reports;
    std::string m_strTarget;
    std::vector<std::string> m_arrNamesBefore;
    ino_t m_nIno = 0;  // the target's inode before the first Store
};

// Fails call 1, 2, 3 ... of one kind (or of any kind) until a Store meets no fault. Each failed
// Store reports failure (0 or CFileException) with the target as before; a call whose failure the
// writer can work around (an EINTR, a lookup with a fallback) may instead end in the whole new
// file. The calls that make or place the new file cannot be worked around, so their failure
// must always be reported.
TEST_P(StoreFaultTest, FailureAtEachCallLeavesTargetAsItWas)
{
    std::unique_ptr<CSchemaDb> pDb = MakeFilledDb();
    const std::string strNew = StoredBytes(*pDb);
    const int nFds = OpenFdCount();

    const OsCall CALLS[] = {OSCALL_COUNT,  OSCALL_OPEN,   OSCALL_READ,  OSCALL_WRITE,    OSCALL_FSYNC,
                            OSCALL_CLOSE,  OSCALL_RENAME, OSCALL_STAT,  OSCALL_UNLINK,   OSCALL_CHMOD,
                            OSCALL_GETCWD, OSCALL_CHOWN,  OSCALL_XATTR, OSCALL_REALPATH, OSCALL_WRITEBACK};
    for (OsCall eCall : CALLS) {
        for (int nErrno : {EIO, ENOSPC}) {
            bool bFired = true;
            for (int nNth = 1; bFired && nNth < 10000; ++nNth) {
                SCOPED_TRACE(std::string(CallName(eCall)) + " call " + std::to_string(nNth) + ", errno " +
                             std::to_string(nErrno));
                const int nPartsBefore = PartCount();
                int nResult;
                bool bLastCall;
                {
                    CFaultInjector fault(eCall, nNth, nErrno);
                    nResult = StoreCatching(*pDb, m_strTarget);
                    bFired = fault.Fired();
                    bLastCall = fault.Calls() == nNth;
                }
                if (nResult == 1) {
                    EXPECT_EQ(Content(strNew), "new");
                    ExpectNoTemporaries(true);
                    ExpectIdentity(strNew);
                    // The last close releases the directory's handle, which holds no data.
                    const bool bMustFail = eCall == OSCALL_WRITE || eCall == OSCALL_FSYNC ||
                                           (eCall == OSCALL_CLOSE && !bLastCall) || eCall == OSCALL_RENAME;
                    EXPECT_FALSE(bFired && bMustFail) << "a failed " << CallName(eCall) << " went unreported";
                    Reset();
                } else {
                    EXPECT_TRUE(bFired) << "Store failed without a fault";
                    EXPECT_TRUE(nResult == 0 || nResult == FILE_EXCEPTION) << nResult;
                    EXPECT_EQ(Content(strNew), OldContent());
                    ExpectNoTemporaries(false);
                    ExpectIdentity(OLD_TEXT);
                }
                EXPECT_EQ(OpenFdCount(), nFds);
                // One report per kind of call is enough; the state may be off for the next round.
                if (PartCount() > nPartsBefore) {
                    for (const std::string& strName : SortedNames(m_dir.Path()))
                        if (std::find(m_arrNamesBefore.begin(), m_arrNamesBefore.end(), strName) ==
                            m_arrNamesBefore.end())
                            unlink(m_dir.Path(strName).c_str());
                    if (IsLink())
                        for (const std::string& strName : SortedNames(m_dir.Path("real")))
                            unlink(m_dir.Path("real/" + strName).c_str());
                    Reset();
                    bFired = false;
                    break;
                }
            }
            EXPECT_FALSE(bFired);
        }
    }
    EXPECT_EQ(m_reports.Count(), 0u);
}

std::string TargetName(const ::testing::TestParamInfo<TargetKind>& param)
{
    const char* const NAMES[] = {"ExistingFile",   "NoFile",         "Symlink",          "DanglingSymlink",
                                 "SecondHardLink", "OtherUsersFile", "ExtendedAttribute"};
    return NAMES[param.param];
}

INSTANTIATE_TEST_SUITE_P(Targets, StoreFaultTest,
                         ::testing::Values(TARGET_FILE, TARGET_ABSENT, TARGET_SYMLINK, TARGET_DANGLING, TARGET_HARDLINK,
                                           TARGET_OTHER_OWNER, TARGET_XATTR),
                         TargetName);

class FaultWriteTest : public ::testing::Test {
protected:
    CTempDir m_dir;
    CProgramErrorRecorder m_reports;
};

// A file size limit stands for a full disk: writes beyond it fail with EFBIG (SIGXFSZ ignored).
// The limit binds the whole process, so each Store runs in a child of its own.
TEST_F(FaultWriteTest, DiskFullLeavesTargetAsItWas)
{
    std::unique_ptr<CSchemaDb> pDb = MakeFilledDb();
    const std::string strNew = StoredBytes(*pDb);
    const std::string strTarget = m_dir.Path("db.txt");

    struct LIMIT_CASE {
        rlim_t nLimit;
        bool bFits;
    };
    const LIMIT_CASE CASES[] = {
        {0, false},
        {1, false},
        {4096, false},
        {strNew.size() / 2, false},
        {strNew.size() - 1, false},
        {strNew.size(), true},
    };
    for (const LIMIT_CASE& c : CASES) {
        SCOPED_TRACE("file size limit " + std::to_string(c.nLimit));
        WriteFile(strTarget, OLD_TEXT);
        int nChild = robust::RunInChild(
            [&]() {
                std::signal(SIGXFSZ, SIG_IGN);
                const rlimit lim = {c.nLimit, c.nLimit};
                if (setrlimit(RLIMIT_FSIZE, &lim) != 0)
                    return 150;
                const int nFds = OpenFdCount();
                int nOsError = 0;
                int nResult = StoreCatching(*pDb, strTarget, &nOsError);
                if (OpenFdCount() != nFds)
                    return 160;
                if (nResult == FILE_EXCEPTION)
                    return nOsError == EFBIG ? 10 : 11;
                return nResult;
            },
            false);
        if (c.bFits) {
            EXPECT_EQ(nChild, 1);
            EXPECT_TRUE(ReadFile(strTarget) == strNew) << "the target does not hold the new content";
        } else {
            EXPECT_EQ(nChild, 10) << "0: create refused, 1: stored, 11: another errno, 160: descriptor leak";
            EXPECT_EQ(ReadFile(strTarget), OLD_TEXT);
        }
        EXPECT_EQ(SortedNames(m_dir.Path()), std::vector<std::string>{"db.txt"});
    }
}

// A device that is always full (the node /dev/full is, made here): a target that is no regular
// file is written in place, so the failure shows at the first write that reaches the device.
TEST_F(FaultWriteTest, FullDeviceInPlaceReportsWriteError)
{
    const std::string strDevice = m_dir.Path("full");
    if (mknod(strDevice.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0)
        GTEST_SKIP() << "cannot make a /dev/full node here (" << std::strerror(errno) << ")";
    std::unique_ptr<CSchemaDb> pDb = MakeFilledDb();
    const int nFds = OpenFdCount();
    int nOsError = 0;
    EXPECT_EQ(StoreCatching(*pDb, strDevice, &nOsError), FILE_EXCEPTION);
    EXPECT_EQ(nOsError, ENOSPC);
    EXPECT_EQ(OpenFdCount(), nFds);
    // The device node is still there, and nothing was made beside it.
    struct stat st;
    ASSERT_EQ(stat(strDevice.c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(SortedNames(m_dir.Path()), std::vector<std::string>{"full"});
    // A small store fits in the writer's buffer and fails only when flushed: reported the same.
    std::unique_ptr<CSchemaDb> pSmall = robust::MakeItemDb();
    robust::FillItems(*pSmall, 1, 2);
    EXPECT_EQ(StoreCatching(*pSmall, strDevice, &nOsError), FILE_EXCEPTION);
    EXPECT_EQ(nOsError, ENOSPC);
    EXPECT_EQ(OpenFdCount(), nFds);
}

// A directory that takes no new files: no temporary can be made. A target that does not exist
// cannot be created; one that exists but may not be written stays as it was; one that may be
// written is written in place.
TEST_F(FaultWriteTest, ReadOnlyDirectory)
{
    ASSERT_EQ(chmod(m_dir.Path().c_str(), 0755), 0);
    const std::string strDir = m_dir.Path("ro");
    ASSERT_EQ(mkdir(strDir.c_str(), 0755), 0);
    WriteFile(strDir + "/locked.txt", OLD_TEXT);
    ASSERT_EQ(chmod((strDir + "/locked.txt").c_str(), 0444), 0);
    WriteFile(strDir + "/open.txt", OLD_TEXT);
    ASSERT_EQ(chmod((strDir + "/open.txt").c_str(), 0666), 0);
    ASSERT_EQ(chmod(strDir.c_str(), 0555), 0);

    std::unique_ptr<CSchemaDb> pDb = MakeFilledDb(50);
    const std::string strNew = StoredBytes(*pDb);
    struct RO_CASE {
        const char* pszName;
        int nExpect;
        const char* pszAfter;  // null: absent
    };
    const RO_CASE CASES[] = {
        {"new.txt", 0, nullptr},
        {"locked.txt", 0, OLD_TEXT},
        {"open.txt", 1, nullptr},
    };
    for (const RO_CASE& c : CASES) {
        SCOPED_TRACE(c.pszName);
        const std::string strTarget = strDir + "/" + c.pszName;
        int nChild = robust::RunInChild(
            [&]() {
                const int nFds = OpenFdCount();
                int nResult = StoreCatching(*pDb, strTarget);
                return OpenFdCount() == nFds ? nResult : 160;
            },
            true);
        if (nChild == robust::CHILD_NO_PRIVDROP)
            GTEST_SKIP() << "running as root and cannot switch to uid 65534, so directory permissions bind nothing";
        EXPECT_EQ(nChild, c.nExpect) << "2: CFileException, 160: descriptor leak";
        if (c.nExpect == 1)
            EXPECT_TRUE(ReadFile(strTarget) == strNew) << "the target does not hold the new content";
        else if (c.pszAfter)
            EXPECT_EQ(ReadFile(strTarget), c.pszAfter);
        else
            EXPECT_NE(access(strTarget.c_str(), F_OK), 0);
        EXPECT_EQ(SortedNames(strDir), (std::vector<std::string>{"locked.txt", "open.txt"}));
    }
}

// Targets that cannot be written at all: Store gives 0 and changes nothing.
TEST_F(FaultWriteTest, TargetThatCannotBeCreated)
{
    ASSERT_EQ(mkdir(m_dir.Path("sub").c_str(), 0755), 0);
    WriteFile(m_dir.Path("sub/inner.txt"), OLD_TEXT);
    WriteFile(m_dir.Path("plain.txt"), OLD_TEXT);
    ASSERT_EQ(symlink("sub", m_dir.Path("dirlink").c_str()), 0);
    const std::vector<std::string> before = SortedNames(m_dir.Path());

    std::unique_ptr<CSchemaDb> pDb = MakeFilledDb(50);
    const int nFds = OpenFdCount();
    std::string strLongPath = m_dir.Path();
    while (strLongPath.size() < 5000)
        strLongPath += "/" + std::string(100, 'd');
    const std::string NAMES[] = {
        "sub", "sub/", "dirlink", "plain.txt/child.txt", "missing/dir/db.txt", "", std::string(300, 'n')};
    for (const std::string& strName : NAMES) {
        SCOPED_TRACE(strName.substr(0, 40));
        const std::string strTarget = strName.empty() ? std::string() : m_dir.Path(strName);
        EXPECT_EQ(StoreCatching(*pDb, strTarget), 0);
        EXPECT_EQ(OpenFdCount(), nFds);
        EXPECT_EQ(SortedNames(m_dir.Path()), before);
        EXPECT_EQ(SortedNames(m_dir.Path("sub")), std::vector<std::string>{"inner.txt"});
        EXPECT_EQ(ReadFile(m_dir.Path("sub/inner.txt")), OLD_TEXT);
        EXPECT_EQ(ReadFile(m_dir.Path("plain.txt")), OLD_TEXT);
    }
    EXPECT_EQ(StoreCatching(*pDb, strLongPath), 0);
    EXPECT_EQ(OpenFdCount(), nFds);
    EXPECT_EQ(SortedNames(m_dir.Path()), before);
    EXPECT_TRUE(robust::IsDirectory(m_dir.Path("sub")));
}

// Definitions that let the writer down part way: one that cannot select a record it counted,
// one whose value holds a line end, and one that throws from GetField. The target stays as it
// was in each case.
class CFailingDef : public robust::CTextRecDef {
public:
    enum Mode { MODE_NOREC, MODE_LINEEND, MODE_THROW };
    CFailingDef(Mode eMode, int nAt) : CTextRecDef({"BAD", 1, 1, MEMODB_STRING}), m_eMode(eMode), m_nAt(nAt)
    {
        for (int i = 0; i < 2000; ++i)
            m_arrRecs.push_back({"value " + std::to_string(i)});
        if (eMode == MODE_LINEEND)
            m_arrRecs[static_cast<size_t>(nAt)][0] = "broken\nline";
    }
    unsigned long NumRecs() override { return CTextRecDef::NumRecs() + (m_eMode == MODE_NOREC ? 1 : 0); }
    CString GetField(int nField) override
    {
        if (m_eMode == MODE_THROW && m_nSel == m_nAt)
            throw std::runtime_error("host failure");
        return CTextRecDef::GetField(nField);
    }

private:
    Mode m_eMode;
    int m_nAt;
};

class CFailingDb : public CTextDb {
public:
    CFailingDb(CFailingDef::Mode eMode, int nAt) : m_good({"ITEM", 3, 1, MEMODB_STRING}), m_bad(eMode, nAt)
    {
        for (int i = 0; i < 1000; ++i)
            m_good.m_arrRecs.push_back({std::to_string(i), "x", "y"});
    }

protected:
    void Init() override
    {
        m_arrRecDefs.Add(&m_good);
        m_arrRecDefs.Add(&m_bad);
        m_nRecTypes = 2;
        m_bKeyword = 1;
        m_pszSeps = ",";
        m_pszComment = ";";
    }

private:
    robust::CTextRecDef m_good;
    CFailingDef m_bad;
};

TEST_F(FaultWriteTest, DefinitionFailingPartWayLeavesTargetAsItWas)
{
    const std::string strTarget = m_dir.Path("db.txt");
    struct DEF_CASE {
        const char* pszName;
        CFailingDef::Mode eMode;
        int nAt;
        size_t nReports;
    };
    const DEF_CASE CASES[] = {
        {"record count beyond the records", CFailingDef::MODE_NOREC, 0, 0},
        {"line end in a value", CFailingDef::MODE_LINEEND, 1500, 1},
        {"line end in the first value", CFailingDef::MODE_LINEEND, 0, 1},
        {"GetField throws", CFailingDef::MODE_THROW, 1999, 0},
    };
    for (const DEF_CASE& c : CASES) {
        SCOPED_TRACE(c.pszName);
        WriteFile(strTarget, OLD_TEXT);
        m_reports.Clear();
        const int nFds = OpenFdCount();
        CFailingDb db(c.eMode, c.nAt);
        if (c.eMode == CFailingDef::MODE_THROW)
            EXPECT_THROW(db.Store(strTarget.c_str()), std::runtime_error);
        else
            EXPECT_EQ(db.Store(strTarget.c_str()), 0);
        EXPECT_EQ(m_reports.Count(), c.nReports);
        EXPECT_EQ(ReadFile(strTarget), OLD_TEXT);
        EXPECT_EQ(SortedNames(m_dir.Path()), std::vector<std::string>{"db.txt"});
        EXPECT_EQ(OpenFdCount(), nFds);
    }
}

// ---------------------------------------------------------------------------------------------
// What Store promises beyond a whole file: it writes only what an open for writing would write,
// the file stays the same file, and it succeeds wherever that open would.

// A POSIX ACL in the form the kernel keeps in system.posix_acl_access: owner, one named user,
// group, mask and others, each with its permission bits.
std::string AclXattr(unsigned nOwner, unsigned nUser, unsigned nUserPerm, unsigned nGroup, unsigned nMask,
                     unsigned nOther)
{
    struct ENTRY {
        uint16_t nTag;
        uint16_t nPerm;
        uint32_t nId;
    };
    const uint32_t VERSION = 2;
    const uint32_t UNDEFINED_ID = 0xffffffffu;
    const ENTRY ENTRIES[] = {{0x01, static_cast<uint16_t>(nOwner), UNDEFINED_ID},
                             {0x02, static_cast<uint16_t>(nUserPerm), nUser},
                             {0x04, static_cast<uint16_t>(nGroup), UNDEFINED_ID},
                             {0x10, static_cast<uint16_t>(nMask), UNDEFINED_ID},
                             {0x20, static_cast<uint16_t>(nOther), UNDEFINED_ID}};
    std::string str(reinterpret_cast<const char*>(&VERSION), sizeof VERSION);
    str.append(reinterpret_cast<const char*>(ENTRIES), sizeof ENTRIES);
    return str;
}

const char ACL_NAME[] = "system.posix_acl_access";

std::string XattrValue(const std::string& strPath, const char* pszName)
{
    char szValue[256];
    const ssize_t nLen = getxattr(strPath.c_str(), pszName, szValue, sizeof szValue);
    return nLen < 0 ? "(none)" : std::string(szValue, static_cast<size_t>(nLen));
}

// Sets or clears the immutable flag; false where the file system has none.
bool SetImmutable(const std::string& strPath, bool bOn)
{
    const int nFd = open(strPath.c_str(), O_RDONLY | O_NONBLOCK);
    if (nFd < 0)
        return false;
    int nFlags = 0;
    bool bDone = ioctl(nFd, FS_IOC_GETFLAGS, &nFlags) == 0;
    if (bDone) {
        nFlags = bOn ? (nFlags | FS_IMMUTABLE_FL) : (nFlags & ~FS_IMMUTABLE_FL);
        bDone = ioctl(nFd, FS_IOC_SETFLAGS, &nFlags) == 0;
    }
    close(nFd);
    return bDone;
}

struct FILE_STATE {
    bool bExists;
    ino_t nIno;
    uid_t nUid;
    gid_t nGid;
    mode_t nMode;
};

FILE_STATE StateOf(const std::string& strPath)
{
    struct stat st {};
    if (stat(strPath.c_str(), &st) != 0)
        return {false, 0, 0, 0, 0};
    return {true, st.st_ino, st.st_uid, st.st_gid, st.st_mode & 07777};
}

class StorePromiseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Every user may pass through the test's directory to the cases below it.
        ASSERT_EQ(chmod(m_dir.Path().c_str(), 0755), 0);
        robust::FillItems(*m_pDb, 200, 7);
        m_strNew = StoredBytes(*m_pDb);
    }

    // Store into strTarget as user 65534 (root only; the test skips otherwise): the result, or
    // FILE_EXCEPTION, or 160 when a descriptor stayed open.
    int StoreAsNobody(const std::string& strTarget)
    {
        return robust::RunInChild(
            [&]() {
                const int nFds = OpenFdCount();
                const int nResult = StoreCatching(*m_pDb, strTarget);
                return OpenFdCount() == nFds ? nResult : 160;
            },
            true);
    }

    CTempDir m_dir;
    CProgramErrorRecorder m_reports;
    std::unique_ptr<CSchemaDb> m_pDb = robust::MakeItemDb();
    std::string m_strNew;
};

// Store writes only a file that the caller may open for writing, whatever the directory allows:
// the kernel's answer decides, ACLs and file flags included.
TEST_F(StorePromiseTest, WritesOnlyWhatThePlainOpenMayWrite)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give the files owners and flags";
    const std::string strDir = m_dir.Path("open");
    ASSERT_EQ(mkdir(strDir.c_str(), 0777), 0);
    ASSERT_EQ(chmod(strDir.c_str(), 0777), 0);
    struct CASE {
        const char* pszName;
        uid_t nOwner;
        mode_t nMode;
        bool bDenyAcl;    // an ACL entry that leaves user 65534 read access only
        bool bImmutable;  // the immutable flag set
        int nExpect;
    };
    const CASE CASES[] = {
        {"own read-only file", robust::NOBODY_UID, 0444, false, false, 0},
        {"another user's file", 0, 0644, false, false, 0},
        {"ACL denies the writer", 0, 0666, true, false, 0},
        {"immutable file", robust::NOBODY_UID, 0666, false, true, 0},
        {"own writable file", robust::NOBODY_UID, 0644, false, false, 1},
    };
    for (const CASE& c : CASES) {
        SCOPED_TRACE(c.pszName);
        const std::string strTarget = strDir + "/db.txt";
        WriteFile(strTarget, OLD_TEXT);
        ASSERT_EQ(chown(strTarget.c_str(), c.nOwner, c.nOwner), 0);
        ASSERT_EQ(chmod(strTarget.c_str(), c.nMode), 0);
        if (c.bDenyAcl) {
            const std::string strAcl = AclXattr(6, robust::NOBODY_UID, 4, 6, 6, 6);
            if (setxattr(strTarget.c_str(), ACL_NAME, strAcl.data(), strAcl.size(), 0) != 0) {
                std::printf("skipped \"%s\": no ACLs here (%s)\n", c.pszName, std::strerror(errno));
                continue;
            }
        }
        if (c.bImmutable && !SetImmutable(strTarget, true)) {
            std::printf("skipped \"%s\": no immutable flag here\n", c.pszName);
            continue;
        }
        const FILE_STATE before = StateOf(strTarget);
        const int nResult = StoreAsNobody(strTarget);
        if (c.bImmutable)
            SetImmutable(strTarget, false);
        ASSERT_NE(nResult, robust::CHILD_NO_PRIVDROP) << "cannot switch to uid 65534";
        EXPECT_EQ(nResult, c.nExpect) << "2: CFileException, 160: descriptor leak";
        if (c.nExpect == 0)
            EXPECT_EQ(ReadFile(strTarget), OLD_TEXT);
        else
            EXPECT_TRUE(ReadFile(strTarget) == m_strNew);
        EXPECT_EQ(StateOf(strTarget).nUid, before.nUid);
        EXPECT_EQ(SortedNames(strDir), std::vector<std::string>{"db.txt"});
        unlink(strTarget.c_str());
    }
}

// After a Store the target is the same file to everyone who knew it: its other names see the new
// content, and its owner, group, mode, attributes and ACL are those it had.
TEST_F(StorePromiseTest, TargetStaysTheSameFile)
{
    struct CASE {
        const char* pszName;
        bool bRoot;  // the case needs root to set up
        std::function<bool(const std::string&)> fnSetUp;
        std::function<void(const std::string&, const FILE_STATE&)> fnCheck;
    };
    const std::string strOther = m_dir.Path("other.txt");
    const CASE CASES[] = {
        {"second hard link", false,
         [&](const std::string& strTarget) { return link(strTarget.c_str(), strOther.c_str()) == 0; },
         [&](const std::string& strTarget, const FILE_STATE& before) {
             EXPECT_EQ(StateOf(strTarget).nIno, before.nIno) << "the link was broken";
             EXPECT_TRUE(ReadFile(strOther) == m_strNew) << "the other name kept the old text";
             unlink(strOther.c_str());
         }},
        {"another user's private file, stored by root", true,
         [&](const std::string& strTarget) {
             return chown(strTarget.c_str(), robust::NOBODY_UID, robust::NOBODY_UID) == 0 &&
                    chmod(strTarget.c_str(), 0600) == 0;
         },
         [&](const std::string& strTarget, const FILE_STATE&) {
             const FILE_STATE after = StateOf(strTarget);
             EXPECT_EQ(after.nUid, static_cast<uid_t>(robust::NOBODY_UID));
             EXPECT_EQ(after.nGid, static_cast<gid_t>(robust::NOBODY_UID));
             EXPECT_EQ(after.nMode, 0600u);
         }},
        {"set-id bits with another owner", true,
         [&](const std::string& strTarget) {
             return chown(strTarget.c_str(), robust::NOBODY_UID, robust::NOBODY_UID) == 0 &&
                    chmod(strTarget.c_str(), 06750) == 0;
         },
         [&](const std::string& strTarget, const FILE_STATE&) { EXPECT_EQ(StateOf(strTarget).nMode, 06750u); }},
        {"user attribute", false,
         [&](const std::string& strTarget) {
             return setxattr(strTarget.c_str(), XATTR_NAME, XATTR_VALUE, std::strlen(XATTR_VALUE), 0) == 0;
         },
         [&](const std::string& strTarget, const FILE_STATE&) { EXPECT_EQ(XattrOf(strTarget), XATTR_VALUE); }},
        {"ACL with a named user", false,
         [&](const std::string& strTarget) {
             const std::string strAcl = AclXattr(6, robust::NOBODY_UID, 6, 4, 4, 0);
             return setxattr(strTarget.c_str(), ACL_NAME, strAcl.data(), strAcl.size(), 0) == 0;
         },
         [&](const std::string& strTarget, const FILE_STATE& before) {
             EXPECT_EQ(XattrValue(strTarget, ACL_NAME), AclXattr(6, robust::NOBODY_UID, 6, 4, 4, 0));
             EXPECT_EQ(StateOf(strTarget).nMode, before.nMode) << "the group bits widened";
         }},
    };
    for (const CASE& c : CASES) {
        SCOPED_TRACE(c.pszName);
        if (c.bRoot && geteuid() != 0) {
            std::printf("skipped \"%s\": needs root\n", c.pszName);
            continue;
        }
        if (PlatformPortablePosix() && (std::strstr(c.pszName, "attribute") || std::strstr(c.pszName, "ACL"))) {
            std::printf("skipped \"%s\": POSIX alone has no extended attributes to carry over\n", c.pszName);
            continue;
        }
        const std::string strTarget = m_dir.Path("db.txt");
        WriteFile(strTarget, OLD_TEXT);
        ASSERT_EQ(chmod(strTarget.c_str(), 0640), 0);
        if (!c.fnSetUp(strTarget)) {
            std::printf("skipped \"%s\": not supported here (%s)\n", c.pszName, std::strerror(errno));
            unlink(strTarget.c_str());
            continue;
        }
        const FILE_STATE before = StateOf(strTarget);
        const int nFds = OpenFdCount();
        EXPECT_EQ(StoreCatching(*m_pDb, strTarget), 1);
        EXPECT_EQ(OpenFdCount(), nFds);
        EXPECT_TRUE(ReadFile(strTarget) == m_strNew);
        c.fnCheck(strTarget, before);
        EXPECT_EQ(SortedNames(m_dir.Path()), std::vector<std::string>{"db.txt"});
        unlink(strTarget.c_str());
    }
}

// Where the plain open for writing succeeds, so does Store, and it leaves nothing beside the file.
TEST_F(StorePromiseTest, SucceedsWhereThePlainOpenSucceeds)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to set up directories and files of other users";
    struct CASE {
        const char* pszName;
        mode_t nDirMode;
        uid_t nDirOwner;
        uid_t nFileOwner;
        mode_t nFileMode;
    };
    const CASE CASES[] = {
        // Owned by the directory's owner, so that fs.protected_regular does not refuse the open.
        {"another user's writable file in a sticky directory", 01777, 0, 0, 0666},
        {"directory without read permission", 0300, robust::NOBODY_UID, robust::NOBODY_UID, 0644},
        {"directory that takes no new files", 0555, robust::NOBODY_UID, robust::NOBODY_UID, 0644},
    };
    for (const CASE& c : CASES) {
        SCOPED_TRACE(c.pszName);
        const std::string strDir = m_dir.Path("case");
        ASSERT_EQ(mkdir(strDir.c_str(), 0755), 0);
        const std::string strTarget = strDir + "/db.txt";
        WriteFile(strTarget, OLD_TEXT);
        ASSERT_EQ(chown(strTarget.c_str(), c.nFileOwner, c.nFileOwner), 0);
        ASSERT_EQ(chmod(strTarget.c_str(), c.nFileMode), 0);
        ASSERT_EQ(chown(strDir.c_str(), c.nDirOwner, c.nDirOwner), 0);
        ASSERT_EQ(chmod(strDir.c_str(), c.nDirMode), 0);
        const FILE_STATE before = StateOf(strTarget);

        const int nResult = StoreAsNobody(strTarget);
        ASSERT_NE(nResult, robust::CHILD_NO_PRIVDROP) << "cannot switch to uid 65534";
        EXPECT_EQ(nResult, 1) << "0: refused, 2: CFileException, 160: descriptor leak";
        EXPECT_TRUE(ReadFile(strTarget) == m_strNew);
        const FILE_STATE after = StateOf(strTarget);
        EXPECT_EQ(after.nUid, before.nUid);
        EXPECT_EQ(after.nMode, before.nMode);
        EXPECT_EQ(SortedNames(strDir), std::vector<std::string>{"db.txt"}) << "a temporary or link stayed";
        ASSERT_EQ(chmod(strDir.c_str(), 0755), 0);
        ASSERT_EQ(system(("rm -rf '" + strDir + "'").c_str()), 0);
    }
}

// Names up to the file system's limit and paths up to the path limit, new and existing.
TEST_F(StorePromiseTest, LongNamesAndPathsAreStored)
{
    const long nNameMax = pathconf(m_dir.Path().c_str(), _PC_NAME_MAX);
    ASSERT_GT(nNameMax, 20);
    // Directories of long names until the path is within a few bytes of PATH_MAX.
    std::string strDeep = m_dir.Path();
    while (strDeep.size() + 200 + 1 < PATH_MAX - 20) {
        strDeep += "/" + std::string(200, 'd');
        ASSERT_EQ(mkdir(strDeep.c_str(), 0755), 0) << std::strerror(errno);
    }
    const std::string strNearLimit = strDeep + "/" + std::string(PATH_MAX - 1 - strDeep.size() - 1, 'p');
    ASSERT_EQ(strNearLimit.size(), static_cast<size_t>(PATH_MAX - 1));

    const std::string TARGETS[] = {
        m_dir.Path(std::string(246, 'n')),
        m_dir.Path(std::string(static_cast<size_t>(nNameMax), 'm')),
        strNearLimit,
    };
    for (const std::string& strTarget : TARGETS) {
        for (bool bExisting : {false, true}) {
            SCOPED_TRACE(std::to_string(strTarget.size()) + "-byte path, " + (bExisting ? "existing" : "new"));
            if (bExisting)
                WriteFile(strTarget, OLD_TEXT);
            const int nFds = OpenFdCount();
            EXPECT_EQ(StoreCatching(*m_pDb, strTarget), 1);
            EXPECT_EQ(OpenFdCount(), nFds);
            EXPECT_TRUE(ReadFile(strTarget) == m_strNew);
            const std::string strDir = strTarget.substr(0, strTarget.rfind('/'));
            std::vector<std::string> expect = {strTarget.substr(strDir.size() + 1)};
            if (strDir == m_dir.Path())
                expect.push_back(std::string(200, 'd'));
            std::sort(expect.begin(), expect.end());
            EXPECT_EQ(SortedNames(strDir), expect) << "a temporary stayed";
            unlink(strTarget.c_str());
        }
    }
    EXPECT_EQ(SortedNames(strDeep), std::vector<std::string>{});
    EXPECT_EQ(SortedNames(m_dir.Path()), std::vector<std::string>{std::string(200, 'd')});
}

// /dev/stdout is written through the descriptor it names, whatever that is; a file behind it
// stays the same file, so that the process's later output still reaches it.
TEST_F(StorePromiseTest, StandardOutputIsWrittenNeverReplaced)
{
    // On a pipe: the parent reads what the child stored.
    std::string strPiped;
    const int nPiped = robust::RunInChild([&]() { return StoreCatching(*m_pDb, "/dev/stdout"); }, false, &strPiped);
    EXPECT_EQ(nPiped, 1) << "on a pipe";
    EXPECT_TRUE(strPiped == m_strNew) << "on a pipe";

    // Redirected to a file: written over from its start, and what the process writes to its
    // output afterwards lands in that same file.
    const std::string strOut = m_dir.Path("out.txt");
    WriteFile(strOut, OLD_TEXT);
    const FILE_STATE before = StateOf(strOut);
    int nChild = robust::RunInChild(
        [&]() {
            const int nFd = open(strOut.c_str(), O_WRONLY | O_TRUNC);
            if (nFd < 0 || dup2(nFd, 1) < 0)
                return 150;
            close(nFd);
            const int nResult = StoreCatching(*m_pDb, "/dev/stdout");
            lseek(1, 0, SEEK_END);
            return write(1, "later\n", 6) == 6 ? nResult : 151;
        },
        false);
    EXPECT_EQ(nChild, 1) << "redirected to a file";
    EXPECT_EQ(StateOf(strOut).nIno, before.nIno) << "the file behind /dev/stdout was replaced";
    EXPECT_TRUE(ReadFile(strOut) == m_strNew + "later\n") << "redirected to a file";
    EXPECT_EQ(SortedNames(m_dir.Path()), std::vector<std::string>{"out.txt"});
}

// A file bind-mounted over another name: no file in its directory can take its place.
TEST_F(StorePromiseTest, BindMountedFileIsWrittenInPlace)
{
    if (PlatformPortablePosix())
        GTEST_SKIP() << "POSIX alone cannot tell a file bind-mounted from its own file system";
    const std::string strSource = m_dir.Path("source.txt");
    const std::string strTarget = m_dir.Path("mounted.txt");
    WriteFile(strSource, OLD_TEXT);
    WriteFile(strTarget, "covered\n");
    if (mount(strSource.c_str(), strTarget.c_str(), "none", MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "cannot bind-mount here (" << std::strerror(errno) << ")";
    const int nResult = StoreCatching(*m_pDb, strTarget);
    const std::string strSeen = ReadFile(strTarget);
    umount(strTarget.c_str());
    EXPECT_EQ(nResult, 1);
    EXPECT_TRUE(strSeen == m_strNew);
    EXPECT_TRUE(ReadFile(strSource) == m_strNew) << "the mounted file did not get the content";
    EXPECT_EQ(ReadFile(strTarget), "covered\n");
    EXPECT_EQ(SortedNames(m_dir.Path()), (std::vector<std::string>{"mounted.txt", "source.txt"}));
}

// Store unlinked the target when the old file could not be kept under a second name (link
// refused with EPERM) and the step after the rename failed: old and new content were both gone.
// Whatever is refused and whatever breaks after it, a failure means the old content, and a
// success the new.
TEST_F(StorePromiseTest, RefusedLinkFollowedByAFailureKeepsTheTarget)
{
    if (PlatformPortablePosix())
        GTEST_SKIP() << "without an exchange of names, a refused second name leaves a late failure that cannot be "
                        "undone (reported as CFileDamagedException)";
    const std::string strTarget = m_dir.Path("db.txt");
    for (int nRename : {1, 2}) {
        for (int nRefusal : {EPERM, EXDEV, EBUSY, EINVAL}) {
            for (OsCall eThen : {OSCALL_OPEN, OSCALL_WRITE, OSCALL_FSYNC, OSCALL_CLOSE, OSCALL_UNLINK}) {
                SCOPED_TRACE("rename call " + std::to_string(nRename) + " refused with errno " +
                             std::to_string(nRefusal) + ", then " + CallName(eThen) + " fails");
                WriteFile(strTarget, OLD_TEXT);
                const int nFds = OpenFdCount();
                int nResult;
                bool bRefused;
                {
                    // The rename-kind call refused, then the first call of eThen after it breaks.
                    CFaultInjector fault(eThen, 1, EIO);
                    fault.After(OSCALL_RENAME, nRename, nRefusal);
                    nResult = StoreCatching(*m_pDb, strTarget);
                    bRefused = fault.Started();
                }
                EXPECT_TRUE(bRefused);
                ASSERT_EQ(access(strTarget.c_str(), F_OK), 0) << "the target is gone";
                if (nResult == 1)
                    EXPECT_TRUE(ReadFile(strTarget) == m_strNew);
                else
                    EXPECT_EQ(ReadFile(strTarget), OLD_TEXT);
                EXPECT_EQ(SortedNames(m_dir.Path()), std::vector<std::string>{"db.txt"});
                EXPECT_EQ(OpenFdCount(), nFds);
            }
        }
    }
}

}  // namespace
