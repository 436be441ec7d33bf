// CAtomicFile on Windows: the target holds the old content or the whole new one, whatever fails
// on the way; what a plain open for writing refuses is refused; attributes and other names stay.
#include <Platform/OsSeam.h>
#include <Platform/StdioFile.h>

#include "TestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <ostream>
#include <string>
#include <vector>

namespace {

using testutil::CFaultInjector;
using testutil::CTempDir;
using testutil::OpenFdCount;
using testutil::ReadFile;
using testutil::WriteFile;

// Expected disk content is spelled with CRLF, so the comparisons cover line ends as well.
const char OLD_TEXT[] = "old content\r\n";
const char NEW_LINES[] = "new content\nsecond line\n";
// What NEW_LINES must look like on disk: each "\n" written through CAtomicFile arrives as "\r\n",
// so its 24 characters become 26 bytes.
const char NEW_TEXT[] = "new content\r\nsecond line\r\n";

// Takes a copy to sort, so that lists of two or more names can be compared whatever order the
// directory gives them in.
std::vector<std::string> Sorted(std::vector<std::string> names)
{
    std::sort(names.begin(), names.end());
    return names;
}

// For a path that does not exist this is INVALID_FILE_ATTRIBUTES, which has all bits set: a masked
// test would then find any attribute present. Compare with that value first where the file may be
// absent, as Content() does.
DWORD AttributesOf(const std::string& strPath) { return GetFileAttributesA(strPath.c_str()); }

// Writes strText through a CAtomicFile and commits: 0, or the errno that Open or a throw
// reported (-1: Open failed without one).
int WriteThrough(const std::string& strTarget, const std::string& strText, BOOL* pbInPlace = nullptr)
{
    // Local to this function, so it is destroyed before the caller goes on; the callers' checks of
    // the directory and of the handle count rely on that.
    CAtomicFile file;
    CFileException err;
    if (!file.Open(strTarget.c_str(), &err))
        return err.m_nOsError ? err.m_nOsError : -1;
    // Asked between Open and Commit, and left unset when Open fails. Callers preset the opposite
    // of what they expect, so an unset value fails their check.
    if (pbInPlace)
        *pbInPlace = file.InPlace();
    try {
        file.WriteString(strText.c_str());
        file.Commit();
    } catch (CFileException* pErr) {
        // Copied out first, since pErr must not be used after Delete().
        const int nErrno = pErr->m_nOsError;
        pErr->Delete();
        return nErrno;
    }
    return 0;
}

// The test framework builds a new fixture for each test, so each starts with its own directory.
// SetUp only forms the path; a test that needs an existing target writes it itself.
class AtomicFileWin32Test : public ::testing::Test {
protected:
    void SetUp() override { m_strTarget = m_dir.Path("db.txt"); }

    CTempDir m_dir;
    std::string m_strTarget;
};

TEST_F(AtomicFileWin32Test, ExistingFileIsReplacedWithItsAttributes)
{
    WriteFile(m_strTarget, OLD_TEXT);
    const DWORD dwKept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE;
    ASSERT_TRUE(SetFileAttributesA(m_strTarget.c_str(), dwKept));
    ASSERT_EQ(AttributesOf(m_strTarget) & dwKept, dwKept) << "this file system keeps no such attributes";
    // Counted after the setup and compared at the end, so a handle that the write leaves open
    // shows as a difference.
    const int nHandles = OpenFdCount();

    BOOL bInPlace = TRUE;
    EXPECT_EQ(WriteThrough(m_strTarget, NEW_LINES, &bInPlace), 0);
    EXPECT_FALSE(bInPlace);
    EXPECT_EQ(ReadFile(m_strTarget), NEW_TEXT);
    EXPECT_EQ(AttributesOf(m_strTarget) & dwKept, dwKept);
    EXPECT_EQ(m_dir.List(), std::vector<std::string>{"db.txt"}) << "a temporary or backup stayed";
    EXPECT_EQ(OpenFdCount(), nHandles);
}

TEST_F(AtomicFileWin32Test, NewFileIsMadeWithNothingBesideIt)
{
    BOOL bInPlace = TRUE;
    EXPECT_EQ(WriteThrough(m_strTarget, NEW_LINES, &bInPlace), 0);
    EXPECT_FALSE(bInPlace);
    EXPECT_EQ(ReadFile(m_strTarget), NEW_TEXT);
    EXPECT_EQ(AttributesOf(m_strTarget) & FILE_ATTRIBUTE_HIDDEN, 0u) << "the temporary's name made it hidden";
    EXPECT_EQ(m_dir.List(), std::vector<std::string>{"db.txt"});
}

TEST_F(AtomicFileWin32Test, WithoutCommitTheTargetStays)
{
    WriteFile(m_strTarget, OLD_TEXT);
    {
        // Leaving this block without Commit destroys the object, which has to drop the new content
        // and its temporary.
        CAtomicFile file;
        ASSERT_TRUE(file.Open(m_strTarget.c_str()));
        file.WriteString(NEW_LINES);
        // Pushes the text out of the buffer, so that what is abandoned is a temporary with content
        // and not just an unwritten buffer.
        file.Flush();
        EXPECT_EQ(m_dir.List().size(), 2u) << "the new content goes to a temporary beside the target";
    }
    EXPECT_EQ(ReadFile(m_strTarget), OLD_TEXT);
    EXPECT_EQ(m_dir.List(), std::vector<std::string>{"db.txt"});
}

// What a plain open for writing refuses, Open refuses, and nothing is made or changed.
TEST_F(AtomicFileWin32Test, ReadOnlyTargetIsRefusedUntouched)
{
    WriteFile(m_strTarget, OLD_TEXT);
    ASSERT_TRUE(SetFileAttributesA(m_strTarget.c_str(), FILE_ATTRIBUTE_READONLY));
    // The plain open supplies the errno to match. EACCES is checked separately below, so two equal
    // but wrong codes do not pass.
    CStdioFile plain;
    CFileException plainErr;
    ASSERT_FALSE(plain.Open(m_strTarget.c_str(), CStdioFile::modeWrite, &plainErr));

    CAtomicFile file;
    CFileException err;
    EXPECT_FALSE(file.Open(m_strTarget.c_str(), &err));
    EXPECT_EQ(err.m_nOsError, plainErr.m_nOsError);
    EXPECT_EQ(err.m_nOsError, EACCES);
    EXPECT_EQ(ReadFile(m_strTarget), OLD_TEXT);
    EXPECT_NE(AttributesOf(m_strTarget) & FILE_ATTRIBUTE_READONLY, 0u);
    EXPECT_EQ(m_dir.List(), std::vector<std::string>{"db.txt"});
}

// A handle that shares nothing stands for another program holding the file: at Open, and when
// it comes between Open and Commit.
TEST_F(AtomicFileWin32Test, TargetHeldWithoutSharingFailsUntouched)
{
    WriteFile(m_strTarget, OLD_TEXT);
    for (bool bBeforeOpen : {true, false}) {
        SCOPED_TRACE(bBeforeOpen ? "held before Open" : "held before Commit");
        CAtomicFile file;
        HANDLE hHeld = INVALID_HANDLE_VALUE;
        // ASSERT_NE inside the lambda leaves only the lambda; the failure is recorded, but the
        // test body runs on.
        auto fnHold = [&] {
            // Share mode 0 refuses other opens for reading, writing or deleting until the handle
            // is closed. It also needs the file to be free of such handles itself, so in the
            // second pass it succeeds only if CAtomicFile keeps none on the target after Open.
            hHeld = CreateFileA(m_strTarget.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
            ASSERT_NE(hHeld, INVALID_HANDLE_VALUE);
        };
        int nErrno = 0;
        if (bBeforeOpen)
            fnHold();
        CFileException err;
        // Either place may report the error: Open by returning false, or WriteString and Commit by
        // throwing. Both must give the same errno.
        if (!file.Open(m_strTarget.c_str(), &err)) {
            nErrno = err.m_nOsError;
        } else {
            if (!bBeforeOpen)
                fnHold();
            nErrno = testutil::ThrownFileErrno([&] {
                file.WriteString(NEW_LINES);
                file.Commit();
            });
        }
        // Must come before ReadFile, which could not open the target while this handle shares
        // nothing.
        CloseHandle(hHeld);
        EXPECT_EQ(nErrno, EACCES);
        EXPECT_EQ(ReadFile(m_strTarget), OLD_TEXT);
        // The CAtomicFile is still alive here, so the temporary must already be gone through the
        // failed call itself, not through the destructor.
        EXPECT_EQ(m_dir.List(), std::vector<std::string>{"db.txt"}) << "a temporary or backup stayed";
    }
}

// A second name would be parted from the file by a replacement: it is written in place.
TEST_F(AtomicFileWin32Test, FileOfTwoLinksIsWrittenInPlace)
{
    WriteFile(m_strTarget, OLD_TEXT);
    const std::string strOther = m_dir.Path("other.txt");
    ASSERT_TRUE(CreateHardLinkA(strOther.c_str(), m_strTarget.c_str(), nullptr));
    BOOL bInPlace = FALSE;
    EXPECT_EQ(WriteThrough(m_strTarget, NEW_LINES, &bInPlace), 0);
    EXPECT_TRUE(bInPlace);
    EXPECT_EQ(ReadFile(m_strTarget), NEW_TEXT);
    // Both names still lead to one file. Had db.txt been replaced, other.txt would have kept the
    // old text.
    EXPECT_EQ(ReadFile(strOther), NEW_TEXT);
    EXPECT_EQ(Sorted(m_dir.List()), (std::vector<std::string>{"db.txt", "other.txt"}));
}

// A file system that cannot replace a file says so with ERROR_INVALID_FUNCTION or the like
// (ENOSYS): the complete new content then goes over the old in place.
TEST_F(AtomicFileWin32Test, FileSystemWithoutTheReplaceIsWrittenInPlace)
{
    WriteFile(m_strTarget, OLD_TEXT);
    int nResult;
    {
        CFaultInjector fault(OSCALL_RENAME, 1, ENOSYS);
        nResult = WriteThrough(m_strTarget, NEW_LINES);
        // Without this the test could pass on an ordinary replacement that never met the fault.
        EXPECT_TRUE(fault.Fired());
    }
    EXPECT_EQ(nResult, 0);
    EXPECT_EQ(ReadFile(m_strTarget), NEW_TEXT);
    EXPECT_EQ(m_dir.List(), std::vector<std::string>{"db.txt"});
}

// Bytes of 0x80 and above name the file in the ANSI code page, both ways.
TEST_F(AtomicFileWin32Test, NameInTheAnsiCodePage)
{
    if (GetACP() == CP_UTF8)
        GTEST_SKIP() << "the ANSI code page is UTF-8 here";
    // A hex escape swallows every hex digit after it. Here "r", "t", "-" and "." end the escapes;
    // a letter from a to f in their place would change the byte.
    const std::string strName = "\xC4rger-\xE9t\xE9-\xFC.txt";
    // Each byte must be a character by itself. In a double-byte code page a lead byte alone does
    // not convert, and the test is skipped. The cast through unsigned char prints byte 0xE9 as
    // 233, where a signed char would give -23.
    for (char ch : strName) {
        WCHAR wch = 0;
        if (MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, &ch, 1, &wch, 1) != 1)
            GTEST_SKIP() << "the ANSI code page " << GetACP() << " has no character for byte "
                         << static_cast<int>(static_cast<unsigned char>(ch));
    }
    const std::string strPath = m_dir.Path(strName);
    // The first write makes the file and the second finds it there, so the name is used on both
    // paths. One listed name then shows that they met the same file.
    EXPECT_EQ(WriteThrough(strPath, NEW_LINES), 0);
    EXPECT_EQ(WriteThrough(strPath, "again\n"), 0);
    EXPECT_EQ(m_dir.List(), std::vector<std::string>{strName});

    CStdioFile file;
    ASSERT_TRUE(file.Open(strPath.c_str(), CStdioFile::modeRead));
    EXPECT_EQ(file.GetFilePath().Str(), strPath);
    CString strLine;
    ASSERT_TRUE(file.ReadString(strLine));
    EXPECT_EQ(strLine.Str(), "again");
}

// How the target stands before the write.
enum TargetKind { TARGET_FILE, TARGET_ABSENT, TARGET_HARDLINK, TARGET_ATTRIBUTES };

struct FAULT_CASE {
    // Also becomes the last part of the test's name, so it must be unique and made of letters,
    // digits or underscores.
    const char* pszName;
    TargetKind eKind;
};

// Found by argument-dependent lookup, so it must stay in the namespace of FAULT_CASE; without it a
// failure would show the struct as raw bytes.
void PrintTo(const FAULT_CASE& c, std::ostream* pOut) { *pOut << c.pszName; }

// The null device takes the content as it comes, as devices are streamed on POSIX.
TEST_F(AtomicFileWin32Test, NullDeviceIsStreamed)
{
    for (const char* pszName : {"NUL", "nul"}) {
        SCOPED_TRACE(pszName);
        BOOL bInPlace = FALSE;
        EXPECT_EQ(WriteThrough(pszName, NEW_LINES, &bInPlace), 0);
        EXPECT_TRUE(bInPlace);
    }
}

// Every target path that opens can be stored: a temporary's path is never longer than its
// target's, so targets of 250 to 259 characters (the longest a path may be) are stored too.
TEST_F(AtomicFileWin32Test, TargetsUpToThePathLimitAreStored)
{
    const std::string strDir = m_dir.Path("");
    for (size_t nLength = 240; nLength < MAX_PATH; ++nLength) {
        SCOPED_TRACE(nLength);
        if (nLength <= strDir.size() + 1)
            continue;
        const std::string strTarget = strDir + std::string(nLength - strDir.size(), 'a');
        ASSERT_EQ(strTarget.size(), nLength);
        for (bool bExists : {false, true}) {
            SCOPED_TRACE(bExists ? "existing" : "new");
            if (bExists)
                WriteFile(strTarget, "old\r\n");
            EXPECT_EQ(WriteThrough(strTarget, NEW_LINES), 0);
            EXPECT_EQ(ReadFile(strTarget), NEW_TEXT);
        }
        DeleteFileA(strTarget.c_str());
        EXPECT_EQ(m_dir.List(), std::vector<std::string>{});
    }
}

// A temporary that a killed Store left goes with the next Store of the same target; one that a
// live writer holds open stays, and so do the files of other names.
TEST_F(AtomicFileWin32Test, StaleTemporaryGoesWithTheNextStore)
{
    WriteFile(m_strTarget, OLD_TEXT);
    const std::string strStale = m_dir.Path(".db.txt.k1lled00");
    const std::string strHeld = m_dir.Path(".db.txt.a11ve000");
    const std::string strOther = m_dir.Path(".other.txt.k1lled00");
    for (const std::string& strPath : {strStale, strHeld, strOther})
        WriteFile(strPath, std::string(100000, 'x'));
    HANDLE hHeld = CreateFileA(strHeld.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(hHeld, INVALID_HANDLE_VALUE);
    EXPECT_EQ(WriteThrough(m_strTarget, NEW_LINES), 0);
    CloseHandle(hHeld);
    EXPECT_EQ(ReadFile(m_strTarget), NEW_TEXT);
    EXPECT_EQ(m_dir.List(), Sorted({".db.txt.a11ve000", ".other.txt.k1lled00", "db.txt"}));
}

// SetUp brings the target into the state of the parameter and records the directory's names. The
// test calls Reset() after each successful write, to start the next round from the same state.
class AtomicFileWin32FaultTest : public ::testing::TestWithParam<FAULT_CASE> {
protected:
    void SetUp() override
    {
        m_strTarget = m_dir.Path("db.txt");
        // Comes before the link is made, since CreateHardLinkA needs an existing file.
        Reset();
        if (GetParam().eKind == TARGET_HARDLINK) {
            ASSERT_TRUE(CreateHardLinkA(m_dir.Path("other.txt").c_str(), m_strTarget.c_str(), nullptr));
        }
        m_arrNames = Sorted(m_dir.List());
    }
    // Does not make the second link again: it relies on both names still being one file, so that
    // writing db.txt restores the old text under each. ExpectKept() would show it if they had
    // parted.
    void Reset()
    {
        if (GetParam().eKind == TARGET_ABSENT) {
            DeleteFileA(m_strTarget.c_str());
            return;
        }
        WriteFile(m_strTarget, OLD_TEXT);
        if (GetParam().eKind == TARGET_ATTRIBUTES)
            SetFileAttributesA(m_strTarget.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE);
    }
    std::string Content() const
    {
        if (AttributesOf(m_strTarget) == INVALID_FILE_ATTRIBUTES)
            return "absent";
        const std::string strNow = ReadFile(m_strTarget);
        // Anything else, such as half-written text, is returned with its content, so it matches
        // neither expected word and shows in the failure message.
        return strNow == OLD_TEXT ? "old" : strNow == NEW_TEXT ? "new" : "other: " + strNow;
    }
    void ExpectKept(const std::string& strContent)
    {
        if (GetParam().eKind == TARGET_HARDLINK) {
            // other.txt must follow the target: NEW_TEXT after "new", OLD_TEXT otherwise.
            EXPECT_EQ(ReadFile(m_dir.Path("other.txt")), strContent == "new" ? NEW_TEXT : OLD_TEXT);
        } else if (GetParam().eKind == TARGET_ATTRIBUTES) {
            EXPECT_NE(AttributesOf(m_strTarget) & FILE_ATTRIBUTE_HIDDEN, 0u);
        }
    }

    CTempDir m_dir;
    std::string m_strTarget;
    std::vector<std::string> m_arrNames;
};

// Fails call 1, 2, 3 ... of each kind (and of any kind) until a write meets no fault: a failed
// write is reported with the target as it was and nothing beside it; one that succeeds leaves
// the whole new content. The calls that write and place the new content must report a failure.
TEST_P(AtomicFileWin32FaultTest, FailureAtEachCallLeavesTargetAsItWas)
{
    const std::string strOld = GetParam().eKind == TARGET_ABSENT ? "absent" : "old";
    const int nHandles = OpenFdCount();
    // OSCALL_COUNT stands for a call of any kind, so that pass fails the first call of the whole
    // write, then the second, and so on.
    const OsCall CALLS[] = {OSCALL_COUNT,  OSCALL_OPEN, OSCALL_READ,   OSCALL_WRITE, OSCALL_FSYNC, OSCALL_CLOSE,
                            OSCALL_RENAME, OSCALL_STAT, OSCALL_UNLINK, OSCALL_CHMOD, OSCALL_GETCWD};
    for (OsCall eCall : CALLS) {
        bool bFired = true;
        // If a write makes two calls of a kind, rounds 1 and 2 fire and round 3 does not, which
        // ends the loop. A kind that is never called ends after round 1. The bound of 1000 stops a
        // count that never runs out.
        for (int nNth = 1; bFired && nNth < 1000; ++nNth) {
            SCOPED_TRACE("call kind " + std::to_string(eCall) + ", call " + std::to_string(nNth));
            int nResult;
            {
                // Lives only in this block, so the checks below do their own file work without the
                // fault.
                CFaultInjector fault(eCall, nNth, EIO);
                nResult = WriteThrough(m_strTarget, NEW_LINES);
                bFired = fault.Fired();
            }
            const std::string strNow = Content();
            if (nResult == 0) {
                EXPECT_EQ(strNow, "new");
                // A fault in another kind of call may be survived, as long as the new content is
                // complete. In the OSCALL_COUNT pass the failed call's kind is not known here, so
                // nothing is demanded.
                const bool bMustFail = eCall == OSCALL_WRITE || eCall == OSCALL_FSYNC || eCall == OSCALL_RENAME;
                EXPECT_FALSE(bFired && bMustFail) << "a failed call went unreported";
            } else {
                EXPECT_TRUE(bFired) << "failed without a fault: " << nResult;
                EXPECT_EQ(strNow, strOld);
            }
            ExpectKept(strNow);
            // m_arrNames is the listing from before any write, empty for TARGET_ABSENT; only a
            // successful write there adds a name.
            EXPECT_EQ(Sorted(m_dir.List()), nResult == 0 && GetParam().eKind == TARGET_ABSENT
                                                ? std::vector<std::string>{"db.txt"}
                                                : m_arrNames);
            EXPECT_EQ(OpenFdCount(), nHandles);
            // One failure ends the test: later rounds would start from a damaged state and repeat
            // the message many times.
            if (::testing::Test::HasFailure())
                return;
            // After a failed write there is no reset: the target was just checked to be unchanged,
            // and the next round starts from what the failure left.
            if (nResult == 0)
                Reset();
        }
        EXPECT_FALSE(bFired) << "still failing after many calls";
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, AtomicFileWin32FaultTest,
                         ::testing::Values(FAULT_CASE{"ExistingFile", TARGET_FILE}, FAULT_CASE{"NoFile", TARGET_ABSENT},
                                           FAULT_CASE{"SecondHardLink", TARGET_HARDLINK},
                                           FAULT_CASE{"HiddenFile", TARGET_ATTRIBUTES}),
                         [](const ::testing::TestParamInfo<FAULT_CASE>& c) { return c.param.pszName; });

}  // namespace
