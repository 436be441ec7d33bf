// Tests of CTextDbFile, the line reader: the tokenizer's cases read back from a file, the count
// of physical lines, comment cutting, line ends, long lines, the open and closed states and read
// errors passed on to the caller.
#include "TestUtil.h"
#include <testutil/TokCases.h>

#include <OrvTextDb/TextDb.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

namespace {

using testutil::TOKCASE;

typedef std::vector<std::string> TOKLIST;

// Copies the tokens of the current line out of the file object, since the next ReadLine replaces
// them. The length is passed explicitly, so a zero byte inside a token would show up in a
// comparison instead of cutting it short.
TOKLIST Tokens(CTextDbFile& file)
{
    TOKLIST arr;
    const CTokString& toks = *file.Tokens();
    for (int i = 0; i < toks.NumToks(); ++i)
        arr.emplace_back(toks.GetAt(i).GetString(), static_cast<size_t>(toks.GetAt(i).GetLength()));
    return arr;
}

// One line handed out by ReadLine: CurLine() and the tokens.
typedef std::pair<int, TOKLIST> READLINE;

// Reads to the end; afterwards ReadLine must keep giving 0.
std::vector<READLINE> ReadAll(CTextDbFile& file)
{
    std::vector<READLINE> arr;
    // CurLine() is taken together with the tokens of each line. It also counts the lines ReadLine
    // skipped, so the indexes collected here may have gaps.
    while (file.ReadLine())
        arr.emplace_back(file.CurLine(), Tokens(file));
    EXPECT_EQ(file.ReadLine(), 0) << "ReadLine at the end, a second time";
    return arr;
}

class CLineReaderTest : public ::testing::Test {
protected:
    // Returns the full path of the file written. Calls that keep the default name overwrite the
    // same file, so a test that opens a second file while the first is still open passes another
    // name.
    std::string Write(const std::string& strBytes, const char* pszName = "records.txt")
    {
        std::string strPath = m_dir.Path(pszName);
        testutil::WriteFile(strPath, strBytes);
        return strPath;
    }
    // Writes the bytes and opens them with the separators and the comment marker.
    void OpenBytes(const std::string& strBytes, const char* pszSeps, const char* pszComment)
    {
        // A failed ASSERT leaves only this function, not the test that called it.
        ASSERT_EQ(m_file.Open(Write(strBytes).c_str(), pszSeps, pszComment), 1);
        // -1 stands for no line read yet; the first physical line then gets index 0.
        ASSERT_EQ(m_file.CurLine(), -1);
    }

    // Declared before m_file, so it is destroyed after it: the reader is gone before its directory
    // is removed.
    testutil::CTempDir m_dir;
    CTextDbFile m_file;
};

// The cases the reader can meet: its quote is always the double quote, and a line holds no line
// end and is never absent.
std::vector<TOKCASE> ReaderCases()
{
    std::vector<TOKCASE> arr;
    for (const TOKCASE& c : testutil::TokCases()) {
        // A std::string must not be built from a null pointer, so a null text becomes empty here
        // and is dropped by the test of pszText below.
        const std::string str = c.pszText ? c.pszText : "";
        // A chQuote of 0 selects the default, the double quote. A text with CR or LF would be
        // split into several lines or lose its end when read from a file.
        if (c.pszText && c.chQuote == 0 && str.find_first_of("\r\n") == std::string::npos)
            arr.push_back(c);
    }
    return arr;
}

// Takes the parameter from WithParamInterface because TestWithParam would bring in a second
// ::testing::Test base beside the fixture's.
class LineReaderCaseTest : public CLineReaderTest, public ::testing::WithParamInterface<TOKCASE> {};

TEST_P(LineReaderCaseTest, ReadsTheTokenizerCase)
{
    const TOKCASE& c = GetParam();
    const std::string strText = c.pszText;
    struct LAYOUT {
        const char* pszName;
        std::string strBytes;  // the file
        int nTextLine;         // the line that holds the case's text
        int nOtherLine;        // the line that holds "other"
    };
    // The third layout puts the text last, where the end of the file ends it instead of a line
    // end. The "other" line shows that the reader goes on correctly after the text, or arrives
    // correctly at it.
    const LAYOUT arrLayouts[] = {
        {"LF", strText + "\nother\n", 0, 1},
        {"CR LF", strText + "\r\nother\r\n", 0, 1},
        {"last, without line end", "other\r\n" + strText, 1, 0},
    };
    for (const LAYOUT& layout : arrLayouts) {
        SCOPED_TRACE(layout.pszName);
        OpenBytes(layout.strBytes, c.pszSeps, nullptr);
        // A case without tokens adds no entry, because ReadLine skips such a line. The line still
        // counts: in the first two layouts "other" keeps index 1.
        std::vector<READLINE> arrExpected;
        if (!c.arrToks.empty())
            arrExpected.emplace_back(layout.nTextLine, c.arrToks);
        arrExpected.insert(layout.nOtherLine == 0 ? arrExpected.begin() : arrExpected.end(),
                           READLINE(layout.nOtherLine, TOKLIST{"other"}));
        EXPECT_EQ(ReadAll(m_file), arrExpected);
        m_file.Close();
    }
}

std::string CaseName(const ::testing::TestParamInfo<TOKCASE>& param) { return param.param.pszName; }

INSTANTIATE_TEST_SUITE_P(Cases, LineReaderCaseTest, ::testing::ValuesIn(ReaderCases()), CaseName);

TEST_F(CLineReaderTest, CountsEveryPhysicalLine)
{
    OpenBytes("# heading\n"
              "\n"
              " \t \t\n"
              "A 1\n"
              "#\n"
              "\r\n"
              "B 2 # a remark\n"
              "   # after blanks\n"
              "C\n",
              " \t", "#");
    const std::vector<READLINE> arrExpected = {
        {3, {"A", "1"}},
        {6, {"B", "2"}},
        {8, {"C"}},
    };
    EXPECT_EQ(ReadAll(m_file), arrExpected);
    EXPECT_EQ(m_file.CurLine(), 8);
}

TEST_F(CLineReaderTest, FirstRecordAfterACommentIsLineOne)
{
    OpenBytes(";comment\nrecord,1,\n", ",", ";");
    EXPECT_EQ(m_file.CurLine(), -1);
    ASSERT_EQ(m_file.ReadLine(), 1);
    EXPECT_EQ(m_file.CurLine(), 1);
    EXPECT_EQ(Tokens(m_file), (TOKLIST{"record", "1"}));
}

TEST_F(CLineReaderTest, SkippedLinesAtTheEndStillCount)
{
    OpenBytes("A,\n\n;x\n\n", ",", ";");
    ASSERT_EQ(m_file.ReadLine(), 1);
    EXPECT_EQ(m_file.CurLine(), 0);
    EXPECT_EQ(m_file.ReadLine(), 0);
    EXPECT_EQ(m_file.CurLine(), 3);
    EXPECT_EQ(m_file.ReadLine(), 0);
    EXPECT_EQ(m_file.CurLine(), 3);
    EXPECT_EQ(Tokens(m_file), TOKLIST());
}

TEST_F(CLineReaderTest, EmptyFileGivesNothing)
{
    OpenBytes("", ",", ";");
    EXPECT_EQ(m_file.ReadLine(), 0);
    EXPECT_EQ(m_file.ReadLine(), 0);
    EXPECT_EQ(m_file.CurLine(), -1);
}

struct COMMENTCASE {
    const char* pszName;
    const char* pszComment;  // null: no marker
    const char* pszLine;
    TOKLIST arrToks;  // empty: the line is skipped
};

TEST_F(CLineReaderTest, CutsCommentsAtTheFirstMarker)
{
    // The marker is searched in the raw line before it is split, so quotes don't protect it:
    // A,"a;b", is cut to A,"a and the open quote then gives the token a. An open quote also keeps
    // trailing blanks ("x "), while a bare token loses them ("1"). In A///B the match starts at
    // the first slash, which leaves A and not A/.
    const COMMENTCASE arrCases[] = {
        {"one character", ";", "A,1,;rest", {"A", "1"}},
        {"whole line", ";", ";V3", {}},
        {"first of several", "#", "A#B#C", {"A"}},
        {"two characters apart do not cut", "//", "A,1/2,/x/", {"A", "1/2", "/x/"}},
        {"two characters together cut", "//", "A,1 // note", {"A", "1"}},
        {"two characters split by a separator", "//", "A/,/B", {"A/", "/B"}},
        {"overlapping start", "//", "A///B", {"A"}},
        {"word marker", "REM", "A,B REM c,d", {"A", "B"}},
        {"word marker inside a token", "REM", "A,REMARK,B", {"A"}},
        {"inside quotes one character", ";", "A,\"a;b\",", {"A", "a"}},
        {"inside quotes two characters", "--", "A,\"x -- y\",2,", {"A", "x "}},
        {"marker longer than the line", "#####", "A,#", {"A", "#"}},
        {"empty marker", "", "A;B,#C,//", {"A;B", "#C", "//"}},
        {"null marker", nullptr, "A,;,//,", {"A", ";", "//"}},
    };
    for (const COMMENTCASE& c : arrCases) {
        SCOPED_TRACE(c.pszName);
        OpenBytes(std::string(c.pszLine) + "\r\nZ,\r\n", ",", c.pszComment);
        std::vector<READLINE> arrExpected;
        if (!c.arrToks.empty())
            arrExpected.emplace_back(0, c.arrToks);
        arrExpected.emplace_back(1, TOKLIST{"Z"});
        EXPECT_EQ(ReadAll(m_file), arrExpected);
        m_file.Close();
    }
}

TEST_F(CLineReaderTest, SetCommentAppliesToTheLinesAfter)
{
    OpenBytes("A;1\nB;2\nC;3\n", ",", ";");
    ASSERT_EQ(m_file.ReadLine(), 1);
    EXPECT_EQ(Tokens(m_file), TOKLIST{"A"});
    m_file.SetComment(nullptr);
    ASSERT_EQ(m_file.ReadLine(), 1);
    EXPECT_EQ(Tokens(m_file), TOKLIST{"B;2"});
    m_file.SetComment("2");
    ASSERT_EQ(m_file.ReadLine(), 1);
    // The line holds no 2 and comes back whole; with the first marker still in force it would have
    // been cut to C.
    EXPECT_EQ(Tokens(m_file), TOKLIST{"C;3"});
}

TEST_F(CLineReaderTest, ReopenTakesTheNewComment)
{
    OpenBytes("A;1#2\n", ",", ";");
    ASSERT_EQ(m_file.ReadLine(), 1);
    EXPECT_EQ(Tokens(m_file), TOKLIST{"A"});
    // The same text under another name, as the first file is still open. Cut at # it gives A;1,
    // where the old marker would give A.
    ASSERT_EQ(m_file.Open(Write("A;1#2\n", "second.txt").c_str(), ",", "#"), 1);
    ASSERT_EQ(m_file.ReadLine(), 1);
    EXPECT_EQ(Tokens(m_file), TOKLIST{"A;1"});
}

TEST_F(CLineReaderTest, AcceptsEveryLineEnd)
{
    OpenBytes("A,1,\r\nB,2,\nC,3,\r\n\r\n\nD,4,", ",", ";");
    const std::vector<READLINE> arrExpected = {
        {0, {"A", "1"}},
        {1, {"B", "2"}},
        {2, {"C", "3"}},
        {5, {"D", "4"}},
    };
    EXPECT_EQ(ReadAll(m_file), arrExpected);
}

TEST_F(CLineReaderTest, ReadsLinesOfAMegabyte)
{
    const std::string strText(512 * 1024, 'x');
    // Doubled quotes are not reduced to one: a quote ends the item only when a separator follows.
    // Of the three quotes at the end, the first two are therefore text and the third closes the
    // item, and the comma inside stays in the token.
    std::string strLine = "BIG,\"" + strText + ", \"\"quoted\"\"\",";
    TOKLIST arrToks = {"BIG", strText + ", \"\"quoted\"\""};
    // One token fills the first half megabyte and tens of thousands of short ones the rest, so the
    // line is long both in bytes and in tokens.
    for (int i = 0; static_cast<int>(strLine.size()) < 1024 * 1024; ++i) {
        arrToks.push_back(std::to_string(i * 7919));
        strLine += arrToks.back() + ",";
    }
    const std::string strSingle(1024 * 1024 + 3, 'y');
    OpenBytes(strLine + "\r\n;c\r\n" + strSingle + "\nA,\n", ",", ";");
    const std::vector<READLINE> arrExpected = {
        {0, arrToks},
        {2, {strSingle}},
        {3, {"A"}},
    };
    const std::vector<READLINE> arrRead = ReadAll(m_file);
    // The loop below indexes both lists, so a difference in size has to end the test here.
    ASSERT_EQ(arrRead.size(), arrExpected.size());
    for (size_t i = 0; i < arrRead.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(arrRead[i].first, arrExpected[i].first);
        // Compared whole, but without printing a megabyte when they differ.
        EXPECT_EQ(arrRead[i].second.size(), arrExpected[i].second.size());
        EXPECT_TRUE(arrRead[i].second == arrExpected[i].second);
    }
}

// Before any Open, Tokens() already points to an empty list, and ReadLine gives 0 instead of
// failing.
TEST_F(CLineReaderTest, NoFileOpen)
{
    EXPECT_EQ(m_file.ReadLine(), 0);
    EXPECT_EQ(m_file.Tokens()->NumToks(), 0);
    m_file.Close();
    m_file.Close();
    EXPECT_EQ(m_file.ReadLine(), 0);
}

TEST_F(CLineReaderTest, CloseEndsReadingAndIsHarmlessTwice)
{
    // Counted before the file is opened: Close must bring the number of descriptors back to this,
    // and a second Close must not change it.
    const int nFds = testutil::OpenFdCount();
    OpenBytes("A,\nB,\n", ",", nullptr);
    ASSERT_EQ(m_file.ReadLine(), 1);
    m_file.Close();
    EXPECT_EQ(testutil::OpenFdCount(), nFds);
    EXPECT_EQ(m_file.ReadLine(), 0);
    m_file.Close();
    EXPECT_EQ(m_file.ReadLine(), 0);
    EXPECT_EQ(testutil::OpenFdCount(), nFds);
}

TEST_F(CLineReaderTest, FailedOpenKeepsWhatWasRead)
{
    OpenBytes(";x\nA,1,\nB,\n", ",", ";");
    ASSERT_EQ(m_file.ReadLine(), 1);
    ASSERT_EQ(m_file.CurLine(), 1);

    const std::string strMissing = m_dir.Path("missing.txt");
    // The second name is a directory, which must be refused like a missing file.
    const char* const arrBad[] = {strMissing.c_str(), m_dir.Path().c_str(), "", nullptr};
    for (const char* pszBad : arrBad) {
        SCOPED_TRACE(pszBad ? pszBad : "null name");
        // The first pass fails while a file is open, the later ones after a Close. In each of them
        // the line index and the tokens of the last line read remain, still split by the old
        // separators, but reading on is over.
        EXPECT_EQ(m_file.Open(pszBad, "|", "#"), 0);
        EXPECT_EQ(m_file.CurLine(), 1);
        EXPECT_EQ(Tokens(m_file), (TOKLIST{"A", "1"}));
        EXPECT_EQ(m_file.ReadLine(), 0) << "no file is open after a failed Open";
        if (pszBad && *pszBad) {
            EXPECT_EQ(std::string(m_file.GetFilePath()), pszBad);
        }
        m_file.Close();
    }
}

TEST_F(CLineReaderTest, OpenWhileOpenStartsTheNewFile)
{
    const int nFds = testutil::OpenFdCount();
    OpenBytes("A,\nB,\nC,\n", ",", nullptr);
    ASSERT_EQ(m_file.ReadLine(), 1);
    ASSERT_EQ(m_file.ReadLine(), 1);
    ASSERT_EQ(m_file.Open(Write("X Y\n", "other.txt").c_str(), " ", nullptr), 1);
    EXPECT_EQ(m_file.CurLine(), -1);
    // Exactly one more than at the start: opening the second file has released the first one's
    // descriptor.
    EXPECT_EQ(testutil::OpenFdCount(), nFds + 1);
    const std::vector<READLINE> arrExpected = {{0, {"X", "Y"}}};
    EXPECT_EQ(ReadAll(m_file), arrExpected);
    m_file.Close();
    EXPECT_EQ(testutil::OpenFdCount(), nFds);
}

// Fails read 1, 2, 3 ... of a file that takes several reads, until a run meets no fault. Every
// failure reaches the caller as a CFileException* naming the file, the lines handed out before it
// are right, and the file can still be closed.
TEST_F(CLineReaderTest, ReadErrorsPassToTheCaller)
{
    std::string strBytes;
    std::vector<READLINE> arrAll;
    for (int i = 0; i < 20000; ++i) {
        // Remark lines give no record but count as lines, so the expected indexes jump from 2 to
        // 4, from 12 to 14 and so on.
        if (i % 10 == 3) {
            strBytes += "; remark " + std::to_string(i) + "\r\n";
            continue;
        }
        const std::string strNum = std::to_string(i);
        strBytes +=
            "R" + strNum + ",\"text " + strNum + "\"," + std::string(static_cast<size_t>(i % 50), 'v') + ",\r\n";
        // When i is a multiple of 50 the third field is empty, and an empty token is expected for
        // it.
        arrAll.emplace_back(i, TOKLIST{"R" + strNum, "text " + strNum, std::string(static_cast<size_t>(i % 50), 'v')});
    }
    const std::string strPath = Write(strBytes);
    const int nFds = testutil::OpenFdCount();

    bool bFaultless = false;
    int nFaults = 0;
    // Each pass reads the file from the start with a later read failing. Once nNth exceeds the
    // number of reads the file takes, nothing fires and the loop ends.
    for (int nNth = 1; !bFaultless; ++nNth) {
        SCOPED_TRACE("failing read " + std::to_string(nNth));
        ASSERT_EQ(m_file.Open(strPath.c_str(), ",", ";"), 1);
        std::vector<READLINE> arrRead;
        bool bThrown = false;
        {
            // The injector exists only while lines are read; Open and Close stay outside its
            // scope.
            testutil::CFaultInjector fault(OSCALL_READ, nNth, EIO);
            try {
                while (m_file.ReadLine())
                    arrRead.emplace_back(m_file.CurLine(), Tokens(m_file));
            } catch (CFileException* pEx) {
                bThrown = true;
                EXPECT_EQ(pEx->m_nOsError, EIO);
                EXPECT_EQ(std::string(pEx->m_strFileName), strPath);
                // The exception is thrown by pointer, so the catcher has to release it. The checks
                // above are EXPECTs, which don't return, so this line is reached even when they
                // fail.
                pEx->Delete();
            }
            // Holds both ways: a fault that fired must not be swallowed, and no exception may come
            // without one.
            EXPECT_EQ(bThrown, fault.Fired());
            bFaultless = !fault.Fired();
        }
        m_file.Close();
        EXPECT_EQ(testutil::OpenFdCount(), nFds);

        // After a failure the lines read may be fewer than all but must match the beginning of the
        // list; the size check also keeps the index below in range.
        ASSERT_LE(arrRead.size(), arrAll.size());
        for (size_t i = 0; i < arrRead.size(); ++i)
            ASSERT_EQ(arrRead[i], arrAll[i]) << "line handed out " << i;
        if (bThrown)
            ++nFaults;
        else
            EXPECT_EQ(arrRead.size(), arrAll.size());
    }
    // With two or more faults, at least one struck after the first read had succeeded.
    EXPECT_GE(nFaults, 2) << "the file should take more than one read";
}

}  // namespace
