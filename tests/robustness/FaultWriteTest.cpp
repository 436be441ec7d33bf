// Faults on the writing side: every system call of Store failing in turn, a full disk (a file
// size limit, a device that is always full), a read-only directory, a target that is a directory,
// and hosts whose definitions fail or throw part way. After every failure the target holds what
// it held before, byte for byte, no temporary is left beside it and no descriptor stays open.
#include "RobustTestUtil.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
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
    static const char* const NAMES[] = {"open",  "read",   "write",    "fsync", "close", "rename", "stat",
                                        "unlink", "chmod", "getcwd", "realpath", "chown", "xattr"};
    return eCall < OSCALL_COUNT ? NAMES[eCall] : "any";
}

// How the target stands before the Store.
enum TargetKind { TARGET_FILE, TARGET_ABSENT, TARGET_SYMLINK, TARGET_DANGLING };

class StoreFaultTest : public ::testing::TestWithParam<TargetKind> {
protected:
    void SetUp() override
    {
        m_strTarget = m_dir.Path("db.txt");
        if (GetParam() == TARGET_FILE) {
            WriteFile(m_strTarget, OLD_TEXT);
        } else if (IsLink()) {
            ASSERT_EQ(mkdir(m_dir.Path("real").c_str(), 0755), 0);
            if (GetParam() == TARGET_SYMLINK)
                WriteFile(m_dir.Path("real/db.txt"), OLD_TEXT);
            ASSERT_EQ(symlink("real/db.txt", m_strTarget.c_str()), 0);
        }
        m_arrNamesBefore = SortedNames(m_dir.Path());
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
        return GetParam() == TARGET_FILE || GetParam() == TARGET_SYMLINK ? "old" : "absent";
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

    const OsCall CALLS[] = {OSCALL_COUNT,  OSCALL_OPEN,  OSCALL_READ,   OSCALL_WRITE,    OSCALL_FSYNC,
                            OSCALL_CLOSE,  OSCALL_RENAME, OSCALL_STAT,   OSCALL_UNLINK,   OSCALL_CHMOD,
                            OSCALL_GETCWD, OSCALL_CHOWN, OSCALL_XATTR, OSCALL_REALPATH};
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
    const char* const NAMES[] = {"ExistingFile", "NoFile", "Symlink", "DanglingSymlink"};
    return NAMES[param.param];
}

INSTANTIATE_TEST_SUITE_P(Targets, StoreFaultTest,
                         ::testing::Values(TARGET_FILE, TARGET_ABSENT, TARGET_SYMLINK, TARGET_DANGLING), TargetName);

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

}  // namespace
