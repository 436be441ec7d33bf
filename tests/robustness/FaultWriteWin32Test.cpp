// Store on Windows under injected faults: every failure that Store reports leaves the target as
// it was (its other name and attributes too) and nothing beside it; a Store that succeeds
// leaves the whole new content.
#include "RobustTestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

using robust::CSchemaDb;
using robust::SortedNames;
using testutil::CFaultInjector;
using testutil::CProgramErrorRecorder;
using testutil::CTempDir;
using testutil::OpenFdCount;
using testutil::ReadFile;
using testutil::WriteFile;

// Content() knows an untouched target by equality with this text, so it must differ from whatever
// Store writes for the test's items.
const char OLD_TEXT[] = "the old content, which must survive every failed Store\r\n";

// What Store did: 1 or 0 as it returned, or FILE_EXCEPTION when it threw CFileException.
const int FILE_EXCEPTION = 2;

// Folds both ways of failing into one int, so a test can compare a returned 0 and a thrown
// exception in the same expectation.
int StoreCatching(CSchemaDb& db, const std::string& strPath)
{
    try {
        return db.Store(strPath.c_str());
    } catch (CFileException* pErr) {
        // MFC throws exceptions by pointer and the handler owns the object; without Delete() each
        // thrown fault would leak one.
        pErr->Delete();
        return FILE_EXCEPTION;
    }
}

// The last two kinds catch a Store that swaps in a new file: that would cut the link to the other
// name or drop the hidden attribute, though the content looked right.
enum TargetKind { TARGET_FILE, TARGET_ABSENT, TARGET_HARDLINK, TARGET_HIDDEN };

struct TARGET_CASE {
    const char* pszName;
    TargetKind eKind;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of its raw
// bytes.
void PrintTo(const TARGET_CASE& c, std::ostream* pOut) { *pOut << c.pszName; }

class StoreFaultWin32Test : public ::testing::TestWithParam<TARGET_CASE> {
protected:
    // The order matters: a hard link needs an existing file, so Reset() comes first, and the names
    // are listed last so that other.txt belongs to the baseline.
    void SetUp() override
    {
        m_strTarget = m_dir.Path("db.txt");
        Reset();
        if (GetParam().eKind == TARGET_HARDLINK) {
            ASSERT_TRUE(CreateHardLinkA(m_dir.Path("other.txt").c_str(), m_strTarget.c_str(), nullptr));
        }
        m_arrNames = SortedNames(m_dir.Path());
    }
    void Reset()
    {
        if (GetParam().eKind == TARGET_ABSENT) {
            DeleteFileA(m_strTarget.c_str());
            return;
        }
        WriteFile(m_strTarget, OLD_TEXT);
        if (GetParam().eKind == TARGET_HIDDEN)
            SetFileAttributesA(m_strTarget.c_str(), FILE_ATTRIBUTE_HIDDEN);
    }
    // "old", "new", "absent", or the size of other content.
    std::string Content(const std::string& strNew) const
    {
        // Asking for attributes tells a missing file from an empty one, which reading the content
        // might not.
        if (GetFileAttributesA(m_strTarget.c_str()) == INVALID_FILE_ATTRIBUTES)
            return "absent";
        const std::string strNow = ReadFile(m_strTarget);
        if (strNow == OLD_TEXT)
            return "old";
        return strNow == strNew ? "new" : "other content of " + std::to_string(strNow.size()) + " bytes";
    }
    // Reading through other.txt shows whether both names still mean one file: had a new file been
    // renamed over db.txt, other.txt would keep the old text. The plain and absent kinds have
    // nothing to check here.
    void ExpectIdentity(const std::string& strContent)
    {
        if (GetParam().eKind == TARGET_HARDLINK) {
            EXPECT_EQ(ReadFile(m_dir.Path("other.txt")), strContent) << "the other name holds other content";
        } else if (GetParam().eKind == TARGET_HIDDEN) {
            EXPECT_NE(GetFileAttributesA(m_strTarget.c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u) << "no longer hidden";
        }
    }

    CTempDir m_dir;
    // Lives as long as the fixture, so the zero count expected at the end of the test covers every
    // faulted Store.
    CProgramErrorRecorder m_reports;
    std::string m_strTarget;
    std::vector<std::string> m_arrNames;
};

// Fails call 1, 2, 3 ... of each kind (and of any kind) until a Store meets no fault.
TEST_P(StoreFaultWin32Test, FailureAtEachCallLeavesTargetAsItWas)
{
    std::unique_ptr<CSchemaDb> pDb = robust::MakeItemDb();
    robust::FillItems(*pDb, 3000, 1);  // several buffers' worth
    std::string strNew;
    {
        // A Store without faults gives the reference content. It goes to a directory of its own,
        // so expected.txt never shows up in the listings of m_dir.
        CTempDir dir;
        ASSERT_EQ(pDb->Store(dir.Path("expected.txt").c_str()), 1);
        strNew = ReadFile(dir.Path("expected.txt"));
    }
    const std::string strOld = GetParam().eKind == TARGET_ABSENT ? "absent" : "old";
    const int nFds = OpenFdCount();
    const OsCall CALLS[] = {OSCALL_COUNT,  OSCALL_OPEN, OSCALL_READ,   OSCALL_WRITE, OSCALL_FSYNC, OSCALL_CLOSE,
                            OSCALL_RENAME, OSCALL_STAT, OSCALL_UNLINK, OSCALL_CHMOD, OSCALL_GETCWD};
    for (OsCall eCall : CALLS) {
        for (int nErrno : {EIO, ENOSPC}) {
            bool bFired = true;
            // If Store makes four calls of a kind, passes 1 to 4 each fail one of them; pass 5
            // meets no fault, so Store must return 1 and the loop ends. The bound stops a Store
            // that never runs out of calls to fail.
            for (int nNth = 1; bFired && nNth < 10000; ++nNth) {
                SCOPED_TRACE("call kind " + std::to_string(eCall) + ", call " + std::to_string(nNth) + ", errno " +
                             std::to_string(nErrno));
                int nResult;
                {
                    // The inner scope ends the injector before the checks below do their own file
                    // work; Fired() has to be read while it still exists.
                    CFaultInjector fault(eCall, nNth, nErrno);
                    nResult = StoreCatching(*pDb, m_strTarget);
                    bFired = fault.Fired();
                }
                const std::string strNow = Content(strNew);
                if (nResult == 1) {
                    EXPECT_EQ(strNow, "new");
                    // A failed write, flush or rename puts the new content in doubt, so Store must
                    // report it. For the other kinds it may carry on, provided the content is
                    // right.
                    const bool bMustFail = eCall == OSCALL_WRITE || eCall == OSCALL_FSYNC || eCall == OSCALL_RENAME;
                    EXPECT_FALSE(bFired && bMustFail) << "a failed call went unreported";
                    ExpectIdentity(strNew);
                } else {
                    EXPECT_TRUE(bFired) << "Store failed without a fault";
                    EXPECT_TRUE(nResult == 0 || nResult == FILE_EXCEPTION) << nResult;
                    EXPECT_EQ(strNow, strOld);
                    if (strOld == "old")
                        ExpectIdentity(OLD_TEXT);
                }
                // Only a successful Store to an absent target may change the listing, by adding
                // db.txt.
                EXPECT_EQ(SortedNames(m_dir.Path()), nResult == 1 && GetParam().eKind == TARGET_ABSENT
                                                         ? std::vector<std::string>{"db.txt"}
                                                         : m_arrNames)
                    << "a temporary or backup stayed";
                EXPECT_EQ(OpenFdCount(), nFds);
                // Stops at the first failure, since later passes would start from a target in an
                // unknown state.
                if (::testing::Test::HasFailure())
                    return;
                // A failed Store needs no reset, because the checks above have just shown the
                // target unchanged.
                if (nResult == 1)
                    Reset();
            }
            EXPECT_FALSE(bFired) << "still failing after many calls";
        }
    }
    EXPECT_EQ(m_reports.Count(), 0u);
}

// The generator's names become part of the test names, where GoogleTest takes only letters, digits
// and underscores, hence no spaces.
INSTANTIATE_TEST_SUITE_P(Targets, StoreFaultWin32Test,
                         ::testing::Values(TARGET_CASE{"ExistingFile", TARGET_FILE},
                                           TARGET_CASE{"NoFile", TARGET_ABSENT},
                                           TARGET_CASE{"SecondHardLink", TARGET_HARDLINK},
                                           TARGET_CASE{"HiddenFile", TARGET_HIDDEN}),
                         [](const ::testing::TestParamInfo<TARGET_CASE>& c) { return c.param.pszName; });

// A Store that cannot write its target returns 0 with errno saying why, as on POSIX, so that a
// host (and textdb -o) can tell a locked file from a missing folder; the target is untouched.
TEST(StoreErrnoWin32Test, RefusedStoreSetsErrnoFromTheSystemError)
{
    CTempDir dir;
    std::unique_ptr<CSchemaDb> pDb = robust::MakeItemDb();
    robust::FillItems(*pDb, 3, 1);
    struct CASE {
        const char* pszName;
        std::function<std::string()> fnSetUp;  // the path to store to
        int nErrno;
    };
    // Declared before CASES because the lambda that takes the lock captures it by reference.
    HANDLE hLocked = INVALID_HANDLE_VALUE;
    const CASE CASES[] = {
        {"read-only file",
         [&] {
             WriteFile(dir.Path("ro.txt"), OLD_TEXT);
             SetFileAttributesA(dir.Path("ro.txt").c_str(), FILE_ATTRIBUTE_READONLY);
             return dir.Path("ro.txt");
         },
         EACCES},
        {"file another handle holds without sharing",
         [&] {
             WriteFile(dir.Path("locked.txt"), OLD_TEXT);
             // Share mode 0 makes Windows refuse every other open of the file until this handle is
             // closed.
             hLocked = CreateFileA(dir.Path("locked.txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
             return dir.Path("locked.txt");
         },
         EACCES},
        {"directory",
         [&] {
             // Windows answers an attempt to open a folder as a file with access denied, as for a
             // read-only file, so that error alone does not lead to EISDIR.
             CreateDirectoryA(dir.Path("folder").c_str(), nullptr);
             return dir.Path("folder");
         },
         EISDIR},
        {"missing folder", [&] { return dir.Path("missing") + "\\db.txt"; }, ENOENT},
    };
    for (const CASE& c : CASES) {
        SCOPED_TRACE(c.pszName);
        const std::string strPath = c.fnSetUp();
        const std::string strBefore = ReadFile(strPath);
        // Cleared so that a value left by the case before cannot pass: the first two both expect
        // EACCES.
        errno = 0;
        EXPECT_EQ(StoreCatching(*pDb, strPath), 0);
        EXPECT_EQ(errno, c.nErrno);
        EXPECT_EQ(ReadFile(strPath), strBefore);
        // Only the locked-file case sets the handle. An open handle would also keep the file from
        // being deleted with its directory.
        if (hLocked != INVALID_HANDLE_VALUE) {
            CloseHandle(hLocked);
            hLocked = INVALID_HANDLE_VALUE;
        }
    }
    // Windows will not delete a read-only file, so the attribute must go before dir is cleaned up.
    SetFileAttributesA(dir.Path("ro.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
}

}  // namespace
