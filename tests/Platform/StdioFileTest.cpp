// CStdioFile: lines read from bytes, text written as CR LF, and every kind of I/O error.
#include <Platform/OsSeam.h>
#include <Platform/StdioFile.h>

#include "Child.h"
#include "TestUtil.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using testutil::CFaultInjector;
using testutil::CTempDir;
using testutil::OpenFdCount;
using testutil::ReadFile;
using testutil::WriteFile;

// The reader's buffer holds this many bytes; some cases put a line end right at its edge.
const size_t BUF = 64 * 1024;

// Collects lines until ReadString returns FALSE. The one CString is filled anew for each line, so
// the vector keeps copies. An exception from a read passes through to the caller, and the lines so
// far are lost.
std::vector<std::string> ReadAllLines(CStdioFile& file)
{
    std::vector<std::string> lines;
    CString strLine;
    while (file.ReadString(strLine))
        lines.push_back(strLine.Str());
    return lines;
}

// The working directory for the life of the object.
class CWorkingDir {
public:
    // The directory belongs to the whole process, so the old one is stored for the destructor,
    // with "/" as the fallback when it can't be determined. A failed change does not throw; the
    // caller has to ask Ok().
    explicit CWorkingDir(const std::string& strDir)
    {
        char szOld[PATH_MAX];
        m_strOld = getcwd(szOld, sizeof szOld) ? szOld : "/";
        m_bOk = chdir(strDir.c_str()) == 0;
    }
    ~CWorkingDir()
    {
        // A destructor has no way to report a failure here. The empty branch uses the result,
        // since some C libraries make the compiler warn when it is dropped.
        if (chdir(m_strOld.c_str()) != 0) {
        }
    }
    // A copy would switch the directory back at its own end, while the first object still counts
    // on the new one.
    CWorkingDir(const CWorkingDir&) = delete;
    CWorkingDir& operator=(const CWorkingDir&) = delete;
    bool Ok() const { return m_bOk; }

private:
    std::string m_strOld;
    bool m_bOk;
};

// Asks the system instead of reusing the path given to chdir: when the temporary directory is
// reached through a symlink, the two spell the same place differently.
std::string Cwd()
{
    char szDir[PATH_MAX];
    return getcwd(szDir, sizeof szDir) ? szDir : "";
}

struct READ_CASE {
    const char* pszName;
    std::string strBytes;
    std::vector<std::string> lines;
};

// gtest would otherwise print the struct's raw bytes, the unused part of a string's buffer among them.
void PrintTo(const READ_CASE& c, std::ostream* pOut) { *pOut << c.pszName; }

std::vector<READ_CASE> ReadCases()
{
    // One megabyte is 16 full buffers, so that line has to be put together from many reads.
    const std::string strMega(1 << 20, 'm');
    // At 65535 bytes the next byte is the last in the buffer. In one case that byte is the CR,
    // with its LF arriving only with the next read; in another it is the LF itself.
    const std::string strEdge(BUF - 1, 'e');
    const std::string strHuge(3 * BUF + 17, 'h');
    // Only one CR directly before an LF belongs to the line end. The case with NUL bytes gives its
    // length, 8, because a plain literal would stop at the first NUL; its lines have 3 and 2 bytes
    // for the same reason.
    return {
        {"Lf", "a\nbc\n", {"a", "bc"}},
        {"CrLf", "a\r\nbc\r\n", {"a", "bc"}},
        {"Mixed", "a\r\nb\nc\r\nd", {"a", "b", "c", "d"}},
        {"LastLineWithoutLineEnd", "one\ntwo", {"one", "two"}},
        {"EmptyFile", "", {}},
        {"EmptyLines", "\n\r\n\n", {"", "", ""}},
        {"LoneCrIsKept", "a\rb\nc\r", {"a\rb", "c\r"}},
        {"OnlyTheCrBeforeLfGoes", "x\r\r\n", {"x\r"}},
        {"NulInsideALine", std::string("a\0b\r\nc\0\n", 8), {std::string("a\0b", 3), std::string("c\0", 2)}},
        {"LineOfOneMegabyte", strMega + "\r\nafter\r\n", {strMega, "after"}},
        {"CrAtBufferEndLfInTheNext", strEdge + "\r\nnext\r\n", {strEdge, "next"}},
        {"LfAtBufferEnd", strEdge + "\nnext", {strEdge, "next"}},
        {"LongerThanTheBufferWithoutLineEnd", "first\n" + strHuge, {"first", strHuge}},
    };
}

class StdioFileReadTest : public ::testing::TestWithParam<READ_CASE> {
protected:
    // gtest builds a new fixture for each test, so each one gets a directory of its own.
    CTempDir m_dir;
};

TEST_P(StdioFileReadTest, BytesGiveLines)
{
    const std::string strPath = m_dir.Path("in.txt");
    WriteFile(strPath, GetParam().strBytes);
    CStdioFile file;
    ASSERT_TRUE(file.Open(strPath.c_str(), CStdioFile::modeRead | CStdioFile::typeText));
    EXPECT_EQ(ReadAllLines(file), GetParam().lines);

    // The end stays the end.
    CString strLine("stale");
    // A failed read must also clear the caller's string, or old text could pass for a line. The
    // second call shows that asking again at the end changes nothing.
    EXPECT_FALSE(file.ReadString(strLine));
    EXPECT_TRUE(strLine.IsEmpty());
    EXPECT_FALSE(file.ReadString(strLine));
    file.Close();
}

// gtest wants unique names of letters and digits here, so the names in the table have no spaces or
// punctuation.
std::string ReadCaseName(const ::testing::TestParamInfo<READ_CASE>& param) { return param.param.pszName; }

INSTANTIATE_TEST_SUITE_P(Cases, StdioFileReadTest, ::testing::ValuesIn(ReadCases()), ReadCaseName);

class StdioFileTest : public ::testing::Test {
protected:
    CTempDir m_dir;
};

TEST_F(StdioFileTest, EndOfFileIsFinalEvenWhenTheFileGrows)
{
    const std::string strPath = m_dir.Path("grow.txt");
    WriteFile(strPath, "a\n");
    CStdioFile file;
    ASSERT_TRUE(file.Open(strPath.c_str(), 0));
    EXPECT_EQ(ReadAllLines(file), std::vector<std::string>{"a"});
    // The old two bytes stay the same and "b" follows at offset 2, just where another read would
    // go on. FALSE therefore means that the object remembers the end instead of asking the system
    // again.
    WriteFile(strPath, "a\nb\n");
    CString strLine;
    EXPECT_FALSE(file.ReadString(strLine));
}

TEST_F(StdioFileTest, LinesOfOneLengthReuseTheStringsStorage)
{
    const std::string strPath = m_dir.Path("same.txt");
    std::string strBytes;
    // Each line has 32 characters, too many for the usual small-string buffer inside a
    // std::string. With CR LF it takes 34 bytes, which does not divide 65536, so some lines cross
    // a buffer edge and must reuse the storage as well.
    for (int i = 0; i < 5000; ++i)
        strBytes += "0123456789abcdef0123456789abcdef\r\n";
    WriteFile(strPath, strBytes);
    CStdioFile file;
    ASSERT_TRUE(file.Open(strPath.c_str(), 0));
    CString strLine;
    ASSERT_TRUE(file.ReadString(strLine));
    // The address stays valid only while the string is not reallocated, which is just what the
    // loop checks.
    const char* pchStorage = strLine.Str().data();
    int nLines = 1;
    while (file.ReadString(strLine)) {
        ++nLines;
        ASSERT_EQ(strLine.Str().data(), pchStorage) << "line " << nLines << " got new storage";
    }
    EXPECT_EQ(nLines, 5000);
}

TEST_F(StdioFileTest, FailedOpenStillGivesTheAbsolutePathAskedFor)
{
    // Relative names now resolve in the temporary directory. This object is destroyed before the
    // fixture's m_dir, so the process has left the directory by then.
    CWorkingDir cwd(m_dir.Path());
    ASSERT_TRUE(cwd.Ok());
    // Taken after the change of directory, as the expected paths are built from it.
    const std::string strCwd = Cwd();
    ASSERT_EQ(mkdir("real", 0755), 0);

    struct CASE {
        std::string strName;
        std::string strPath;
    };
#ifdef _WIN32
    // No symlinks to leave alone; the full path has backslashes, as GetFullPathNameA gives it.
    const CASE CASES[] = {
        {"missing.txt", strCwd + "\\missing.txt"},
        {"real/../missing.txt", strCwd + "\\missing.txt"},
        {m_dir.Path("nodir/x.txt"), m_dir.Path("nodir\\x.txt")},
    };
#else
    // Resolving the link would give "/real/missing.txt" in place of "/link/missing.txt", so the
    // case tells the two apart.
    ASSERT_EQ(symlink("real", "link"), 0);
    const CASE CASES[] = {
        {"missing.txt", strCwd + "/missing.txt"},
        {"link/missing.txt", strCwd + "/link/missing.txt"},  // the link is not resolved
        {m_dir.Path("nodir/x.txt"), m_dir.Path("nodir/x.txt")},
    };
#endif
    for (const CASE& c : CASES) {
        SCOPED_TRACE(c.strName);
        CStdioFile file;
        CFileException err;
        EXPECT_FALSE(file.Open(c.strName.c_str(), CStdioFile::modeRead, &err));
        EXPECT_FALSE(file.IsOpen());
        // The path must be set even though nothing was opened, and the exception must carry the
        // same absolute form, not the name passed in.
        EXPECT_EQ(file.GetFilePath().Str(), c.strPath);
        EXPECT_EQ(err.m_nOsError, ENOENT);
        EXPECT_EQ(err.m_strFileName.Str(), c.strPath);
    }
}

TEST_F(StdioFileTest, DirectoryDoesNotOpenForReading)
{
    // On POSIX, open() for reading succeeds on a directory. The refusal then comes after a
    // descriptor exists, so the count checks that it is given back.
    const int nFds = OpenFdCount();
    CStdioFile file;
    CFileException err;
    EXPECT_FALSE(file.Open(m_dir.Path().c_str(), CStdioFile::modeRead, &err));
    EXPECT_EQ(err.m_nOsError, EISDIR);
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(OpenFdCount(), nFds);
    EXPECT_FALSE(file.Open(m_dir.Path().c_str(), CStdioFile::modeCreate | CStdioFile::modeWrite, &err));
    EXPECT_EQ(err.m_nOsError, EISDIR);
}

TEST_F(StdioFileTest, MeaninglessArgumentsFailTheOpen)
{
    struct CASE {
        const char* pszName;
        unsigned int nFlags;
        int nErrno;
    };
    const std::string strPath = m_dir.Path("f.txt");
    // The file at strPath is never created, so a plain open for reading would give ENOENT. EINVAL
    // for the last two rows shows that the flags are judged, not the missing file. A null name and
    // an empty one fail with different errors.
    const CASE CASES[] = {
        {nullptr, 0, EINVAL},
        {"", 0, ENOENT},
        {strPath.c_str(), CStdioFile::modeCreate, EINVAL},  // create without write
        {strPath.c_str(), 0x0002, EINVAL},
    };
    for (const CASE& c : CASES) {
        SCOPED_TRACE(c.pszName ? c.pszName : "(null)");
        CStdioFile file;
        CFileException err;
        EXPECT_FALSE(file.Open(c.pszName, c.nFlags, &err));
        EXPECT_EQ(err.m_nOsError, c.nErrno);
        EXPECT_FALSE(file.IsOpen());
    }
}

TEST_F(StdioFileTest, WrittenTextReadsBackWithCrLf)
{
    const std::string strPath = m_dir.Path("out.txt");
    {
        CStdioFile file;
        ASSERT_TRUE(file.Open(strPath.c_str(), CStdioFile::modeCreate | CStdioFile::modeWrite | CStdioFile::typeText));
        file.WriteString("head\n");
        file.WriteString("a,b,");
        file.WriteString("\n\nno end");
        // Write passes its bytes through unchanged, whereas WriteString puts a CR before each LF.
        // The 5 bytes therefore arrive as they are, right behind "no end".
        file.Write("\nraw\n", 5);
        file.Close();
    }
    // Text from separate calls simply joins up: the first LF of the third call ends the line
    // "a,b,", and the second one makes an empty line.
    EXPECT_EQ(ReadFile(strPath), "head\r\na,b,\r\n\r\nno end\nraw\n");

    CStdioFile file;
    ASSERT_TRUE(file.Open(strPath.c_str(), 0));
    // The file now mixes both line ends, and the reader takes either.
    EXPECT_EQ(ReadAllLines(file), (std::vector<std::string>{"head", "a,b,", "", "no end", "raw"}));
}

TEST_F(StdioFileTest, WritesOfAnySizeArriveWholeAndInOrder)
{
    const std::string strPath = m_dir.Path("big.txt");
    std::string strExpect;
    {
        CStdioFile file;
        ASSERT_TRUE(file.Open(strPath.c_str(), 0x1001));
        // The first two pieces fill the buffer to exactly 65536 bytes. After that come a few
        // bytes, a piece as large as the buffer, one larger than two buffers, an empty one and a
        // short tail: 262252 bytes in all.
        const size_t SIZES[] = {1, BUF - 1, 3, BUF, 2 * BUF + 5, 0, 100};
        char chFill = 'a';
        for (size_t nSize : SIZES) {
            // Each piece has its own letter, so a lost, doubled or swapped piece shows in the
            // comparison.
            const std::string strPiece(nSize, chFill++);
            file.Write(strPiece.data(), strPiece.size());
            strExpect += strPiece;
        }
        file.Close();
    }
    EXPECT_EQ(ReadFile(strPath), strExpect);
}

TEST_F(StdioFileTest, CreateEmptiesAnExistingFileAndGivesTheUsualMode)
{
    const std::string strPath = m_dir.Path("old.txt");
    WriteFile(strPath, "a long old content\n");
    // The mask belongs to the process and differs between users. Fixed at 022 it makes the result
    // predictable, 0666 less 022 being 0644; the old mask is put back below.
    const mode_t nOldMask = umask(022);
    {
        CStdioFile file;
        ASSERT_TRUE(file.Open(strPath.c_str(), 0x1001));
        // No Close follows, so the end of the block has to get the text into the file.
        file.WriteString("new");
    }
    CStdioFile fresh;
    ASSERT_TRUE(fresh.Open(m_dir.Path("fresh.txt").c_str(), 0x1001));
    fresh.Close();
    umask(nOldMask);
    // The new text is shorter than the old, so anything left of the old content would show behind
    // it.
    EXPECT_EQ(ReadFile(strPath), "new") << "the destructor closes and flushes";
    ORV_SKIP_ON_WINDOWS("no permission bits for a new file to get");
    struct stat st {};
    ASSERT_EQ(stat(m_dir.Path("fresh.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(StdioFileTest, OpenWhileOpenClosesTheFirstFile)
{
    const std::string strFirst = m_dir.Path("first.txt");
    const std::string strSecond = m_dir.Path("second.txt");
    WriteFile(strSecond, "2\n");
    const int nFds = OpenFdCount();
    CStdioFile file;
    ASSERT_TRUE(file.Open(strFirst.c_str(), 0x1001));
    file.WriteString("1\n");
    ASSERT_TRUE(file.Open(strSecond.c_str(), 0));
    // The first file was never closed by the test. Its buffered text has to be written out by the
    // second Open, before the object takes on the other file.
    EXPECT_EQ(ReadFile(strFirst), "1\r\n");
    EXPECT_EQ(file.GetFilePath().Str(), strSecond);
    EXPECT_EQ(ReadAllLines(file), std::vector<std::string>{"2"});
    file.Close();
    // A count above the starting one would mean that the second Open forgot the first descriptor.
    EXPECT_EQ(OpenFdCount(), nFds);
}

TEST_F(StdioFileTest, MisuseThrowsOrDoesNothing)
{
    const std::string strPath = m_dir.Path("f.txt");
    WriteFile(strPath, "line\n");
    CStdioFile file;
    CString strLine("x");
    EXPECT_FALSE(file.ReadString(strLine)) << "nothing is open";
    EXPECT_TRUE(strLine.IsEmpty());
    // With nothing open these three have nothing to do, and an exception from any of them would
    // fail the test.
    file.Close();
    file.Abort();
    file.Flush();

    ASSERT_TRUE(file.Open(strPath.c_str(), 0));
    EXPECT_EQ(testutil::ThrownFileErrno([&] { file.WriteString("x"); }), EBADF)
        << "writing to a file open for reading succeeded (-1) or failed otherwise";
    file.Close();
    EXPECT_EQ(ReadFile(strPath), "line\n");
}

// Reads the file of nBuffers full buffers with the nth read failing; returns the lines read
// before the exception and fills *pnErrno and *pstrPath from it (0 and "" when nothing threw).
std::vector<std::string> ReadWithFailure(const std::string& strPath, int nNth, int* pnErrno, std::string* pstrPath)
{
    *pnErrno = 0;
    // Both results are reset first, so values from an earlier call can't be taken for a new error.
    pstrPath->clear();
    std::vector<std::string> lines;
    CStdioFile file;
    if (!file.Open(strPath.c_str(), 0))
        return lines;
    // Set up after Open, so the count applies to the reads that ReadString makes.
    CFaultInjector fault(OSCALL_READ, nNth, EIO);
    try {
        CString strLine;
        while (file.ReadString(strLine))
            lines.push_back(strLine.Str());
    } catch (CFileException* pErr) {
        *pnErrno = pErr->m_nOsError;
        *pstrPath = pErr->m_strFileName.Str();
        pErr->Delete();
    }
    // Runs after a failed read as well; the caller then checks that no descriptor is left.
    file.Close();
    return lines;
}

TEST_F(StdioFileTest, ReadErrorThrowsWithErrnoAndPath)
{
    const std::string strPath = m_dir.Path("lines.txt");
    // With its LF a line takes 1024 bytes, so 64 lines fill one buffer and none crosses an edge. A
    // failing read thus costs whole buffers of lines, never part of one.
    const std::string strLine(1023, 'r');
    std::string strBytes;
    const int nLines = 3 * static_cast<int>(BUF / 1024);  // three buffers of whole lines
    for (int i = 0; i < nLines; ++i)
        strBytes += strLine + "\n";
    WriteFile(strPath, strBytes);
    const int nFds = OpenFdCount();

    struct CASE {
        int nNth;
        // Lines from earlier reads must still be delivered: a failure of read 1 leaves 0 lines, of
        // read 2 leaves 64, of read 3 leaves 128 and of read 4 all 192.
        size_t nLinesBefore;
    };
    // The fourth read is the one that would find the end.
    const CASE CASES[] = {{1, 0}, {2, BUF / 1024}, {3, 2 * BUF / 1024}, {4, 3 * BUF / 1024}};
    for (const CASE& c : CASES) {
        SCOPED_TRACE("read " + std::to_string(c.nNth));
        int nErrno = 0;
        std::string strErrPath;
        std::vector<std::string> lines = ReadWithFailure(strPath, c.nNth, &nErrno, &strErrPath);
        EXPECT_EQ(nErrno, EIO);
        EXPECT_EQ(strErrPath, strPath);
        EXPECT_EQ(lines.size(), c.nLinesBefore);
        EXPECT_EQ(OpenFdCount(), nFds);
    }
}

// Writes a little text and then fails it through the seam; the exception's errno, or 0 when
// nothing threw.
int WriteWithFailure(const std::string& strPath, OsCall eCall, int nErrno, bool bFlushFirst)
{
    CStdioFile file;
    if (!file.Open(strPath.c_str(), 0x1001))
        return -1;
    CFaultInjector fault(eCall, 1, nErrno);
    int nCaught = 0;
    // Tells which call threw. If Flush throws, this is still false and the file must be open; once
    // Close was reached it is true and the file must be closed. So IsOpen() has to differ from it,
    // and equal values are the error.
    bool bClosing = false;
    try {
        // These few characters only go into the buffer, so the injected write error comes up
        // later, in Flush or Close.
        file.WriteString("some text\n");
        if (bFlushFirst)
            file.Flush();
        bClosing = true;
        file.Close();
    } catch (CFileException* pErr) {
        nCaught = pErr->m_nOsError;
        pErr->Delete();
    }
    // A failed Flush leaves the file open; a failed Close never does.
    if (file.IsOpen() == bClosing)
        return -2;
    return nCaught;
}

TEST_F(StdioFileTest, WriteAndCloseErrorsAreReported)
{
    struct CASE {
        const char* pszName;
        OsCall eCall;
        int nErrno;
        bool bFlushFirst;
    };
    // With a flush first, the text is already out when close fails, and that late error must still
    // reach the caller.
    const CASE CASES[] = {
        {"write at Flush", OSCALL_WRITE, EIO, true},         {"write at Close", OSCALL_WRITE, ENOSPC, false},
        {"file too big", OSCALL_WRITE, EFBIG, false},        {"close itself", OSCALL_CLOSE, EIO, false},
        {"close after a flush", OSCALL_CLOSE, ENOSPC, true},
    };
    const int nFds = OpenFdCount();
    for (const CASE& c : CASES) {
        SCOPED_TRACE(c.pszName);
        EXPECT_EQ(WriteWithFailure(m_dir.Path("w.txt"), c.eCall, c.nErrno, c.bFlushFirst), c.nErrno);
        // Holds for each case, also where close itself reports the error: the object must not keep
        // the descriptor.
        EXPECT_EQ(OpenFdCount(), nFds) << "the descriptor was not released";
    }
}

TEST_F(StdioFileTest, AbortAndDestructorSwallowErrorsAndReleaseTheFile)
{
    const int nFds = OpenFdCount();
    {
        CStdioFile file;
        ASSERT_TRUE(file.Open(m_dir.Path("a.txt").c_str(), 0x1001));
        file.WriteString("dropped");
        CFaultInjector fault(OSCALL_CLOSE, 1, EIO);
        // Abort drops the buffered text and must not throw, even though the close beneath it
        // fails.
        file.Abort();
        EXPECT_FALSE(file.IsOpen());
    }
    // The file exists because Open created it, but the buffered "dropped" must not have reached
    // it.
    EXPECT_EQ(ReadFile(m_dir.Path("a.txt")), "") << "Abort flushed";
    {
        // Declared before the file, so it is destroyed after it and the fault is still in place
        // when the file's destructor writes. An exception leaving that destructor would end the
        // whole program.
        CFaultInjector fault(OSCALL_WRITE, 1, ENOSPC);
        CStdioFile file;
        ASSERT_TRUE(file.Open(m_dir.Path("b.txt").c_str(), 0x1001));
        file.WriteString("lost");
    }
    EXPECT_EQ(OpenFdCount(), nFds);
}

// EINTR from any call is retried, so it changes nothing in what is written or read.
TEST_F(StdioFileTest, InterruptedCallsAreRetried)
{
    const std::string strPath = m_dir.Path("eintr.txt");
    // Each run creates the file anew, so runs don't affect each other. One injector spans both the
    // writing and the reading object; where fewer than nNth calls are made, the run simply passes
    // without a fault.
    for (OsCall eCall : {OSCALL_OPEN, OSCALL_STAT, OSCALL_WRITE, OSCALL_CLOSE, OSCALL_READ}) {
        for (int nNth = 1; nNth <= 3; ++nNth) {
            SCOPED_TRACE(std::to_string(eCall) + " call " + std::to_string(nNth));
            CFaultInjector fault(eCall, nNth, EINTR);
            std::vector<std::string> lines;
            try {
                CStdioFile out;
                ASSERT_TRUE(out.Open(strPath.c_str(), 0x1001));
                out.WriteString("x\ny\n");
                out.Close();
                CStdioFile in;
                ASSERT_TRUE(in.Open(strPath.c_str(), 0));
                lines = ReadAllLines(in);
                in.Close();
            } catch (CFileException* pErr) {
                // Records the failure but goes on, so the exception is still freed.
                ADD_FAILURE() << "errno " << pErr->m_nOsError;
                pErr->Delete();
            }
            EXPECT_EQ(lines, (std::vector<std::string>{"x", "y"}));
        }
    }
}

TEST_F(StdioFileTest, FullDeviceFailsAtFlushOrClose)
{
    // This Linux device refuses each write with ENOSPC, which gives a real error without the
    // injector. Elsewhere it may not exist.
    if (access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "/dev/full is not available";
    for (bool bFlush : {true, false}) {
        SCOPED_TRACE(bFlush ? "Flush" : "Close");
        CStdioFile file;
        ASSERT_TRUE(file.Open("/dev/full", 0x1001));
        file.WriteString("will not fit\n");
        int nErrno = 0;
        try {
            if (bFlush)
                file.Flush();
            file.Close();
        } catch (CFileException* pErr) {
            nErrno = pErr->m_nOsError;
            EXPECT_STREQ(pErr->m_strFileName, "/dev/full");
            pErr->Delete();
        }
        EXPECT_EQ(nErrno, ENOSPC);
        // When Flush threw, the Close inside the try was skipped and the file is still open. This
        // one stands outside the try, so it must not throw again although the device is still
        // full. After a failed Close it has nothing to do.
        file.Close();
    }
}

// The limit binds the whole process, so the write runs in a child, which prints the errno the
// write threw (0: nothing thrown). Its exit status is left alone: under valgrind it carries the
// checker's verdict instead. Writes reaching past the limit are cut short first, then refused, so
// the file holds exactly the limit.
TEST_F(StdioFileTest, FileSizeLimitThrowsFileTooBig)
{
#ifdef _WIN32
    ORV_SKIP_ON_WINDOWS("no file size limit and no fork");
#else
    const std::string strPath = m_dir.Path("limited.txt");
    const rlim_t LIMIT = 10000;
    std::string strOut;
    const int nExit = testutil::RunInChild(
        [&] {
            // By default this signal kills the process that writes past the limit. Ignored, it
            // lets the write fail with EFBIG, which the class can then report.
            signal(SIGXFSZ, SIG_IGN);
            struct rlimit lim {};
            getrlimit(RLIMIT_FSIZE, &lim);
            // Only the soft limit is lowered; the hard one keeps the value just read.
            lim.rlim_cur = LIMIT;
            if (setrlimit(RLIMIT_FSIZE, &lim) != 0) {
                std::printf("setrlimit failed");
                return 0;
            }
            const int nErrno = testutil::ThrownFileErrno([&] {
                CStdioFile file;
                if (!file.Open(strPath.c_str(), 0x1001))
                    throw std::runtime_error("cannot open");
                // 196608 bytes are far more than both the buffer and the limit of 10000.
                const std::string strText(3 * BUF, 'z');
                file.WriteString(strText.c_str());
                file.Close();
            });
            // ThrownFileErrno gives -1 when nothing was thrown, printed here as 0. The parent
            // reads the number from the child's output.
            std::printf("%d", nErrno < 0 ? 0 : nErrno);
            return 0;
        },
        false, &strOut);
    ASSERT_NE(nExit, testutil::CHILD_CRASHED) << "the child died: " << strOut;
    EXPECT_EQ(strOut, std::to_string(EFBIG));
    // The write that meets the limit still stores what fits, so exactly 10000 bytes remain.
    EXPECT_EQ(ReadFile(strPath).size(), LIMIT);
#endif
}

}  // namespace
