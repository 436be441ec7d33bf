// One table of whole-file cases (line ends, lines longer than the read buffer, zero bytes,
// comment markers, quotes, separators) read three ways that must agree with the table and so
// with each other: the public pieces (CStdioFile::ReadString, the comment cut as a substring
// search, CTokString::Set), the engine's line reader, which takes each line in place in the read
// buffer and splits it there, and the in-place line view against ReadString line by line.
#include "TestUtil.h"

#include <OrvSupport/TokSplit.h>
#include <OrvTextDb/TextDb.h>
#include <Platform/LineView.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

typedef std::vector<std::string> TOKLIST;
typedef std::pair<int, TOKLIST> READLINE;  // the line's index from 0, its tokens

const size_t BUF = 64 * 1024;  // the reader's buffer; some cases put a line across its edge

struct LINECASE {
    const char* pszName;
    std::string strBytes;  // the file
    const char* pszSeps;
    const char* pszComment;             // null: none
    std::vector<READLINE> arrExpected;  // the lines that give tokens
};

std::string Bytes(const char* pch, size_t nLen) { return std::string(pch, nLen); }

// Lines of 0 to 150 bytes, some with a marker at a place that moves, some ending in CR LF:
// their ends and marks fall at every place of the wide steps that look for them.
LINECASE LinesOfEveryLength()
{
    LINECASE c{"LinesOfEveryLength", "", ",", ";", {}};
    for (int n = 0; n <= 150; ++n) {
        std::string strLine(static_cast<size_t>(n), static_cast<char>('a' + n % 26));
        size_t nText = strLine.size();
        if (n % 3 == 1) {
            nText = static_cast<size_t>(n / 2);
            strLine.insert(nText, ";c");
        }
        c.strBytes += strLine + (n % 4 == 2 ? "\r\n" : "\n");
        if (nText > 0)
            c.arrExpected.push_back({n, {strLine.substr(0, nText)}});
    }
    return c;
}

std::vector<LINECASE> LineCases()
{
    const std::string strLong(3 * BUF + 11, 'x');
    const std::string strEdge(BUF - 5, 'e');  // its line end, the next line's start, near the edge
    const std::string strFill(BUF, 'f');      // fills the buffer exactly
    return {
        // Line ends.
        {"LfCrLfAndMixed", "A,1,\r\nB,2,\nC,\r\n", ",", ";", {{0, {"A", "1"}}, {1, {"B", "2"}}, {2, {"C"}}}},
        {"LastLineWithoutLineEnd", "A,1,\nB,2", ",", ";", {{0, {"A", "1"}}, {1, {"B", "2"}}}},
        {"LastLineCrWithoutLf", "A,\nB,\r", ",", nullptr, {{0, {"A"}}, {1, {"B", "\r"}}}},
        {"LoneCrKept", "A\rB,C\r\r\n", ",", nullptr, {{0, {"A\rB", "C\r"}}}},
        {"EmptyAndBlankLinesCount", "\n\r\n \t\n,\nA,\n", ",", ";", {{3, {""}}, {4, {"A"}}}},
        {"BlankLinesWithBlankSeparators", "\n \t \r\n,\nA,\n", " \t", ";", {{2, {","}}, {3, {"A,"}}}},
        // Lines longer than the buffer, lines across its edge, a last line that fills it.
        {"LineLongerThanTheBuffer",
         "A,\"" + strLong + "\"," + strLong + ",\r\nB,\n",
         ",",
         ";",
         {{0, {"A", strLong, strLong}}, {1, {"B"}}}},
        {"LongLastLineWithoutLineEnd", "A,\n" + strLong, ",", ";", {{0, {"A"}}, {1, {strLong}}}},
        {"CrLfAcrossTheBufferEdge",
         strEdge + "\r\nK,\"q\",\r\nL,\n",
         ",",
         ";",
         {{0, {strEdge}}, {1, {"K", "q"}}, {2, {"L"}}}},
        {"LastLineFillsTheBuffer", strFill, ",", ";", {{0, {strFill}}}},
        {"LastLineFillsTheBufferAfterAnother",
         "A,\n" + strFill.substr(3),
         ",",
         ";",
         {{0, {"A"}}, {1, {strFill.substr(3)}}}},
        // Zero bytes end the text of a line; the line still counts.
        {"ZeroByteEndsTheText", Bytes("A,b\0c,d\nB,\n", 11), ",", ";", {{0, {"A", "b"}}, {1, {"B"}}}},
        {"ZeroByteFirst", Bytes("\0A,\nB,\n", 7), ",", ";", {{1, {"B"}}}},
        {"ZeroByteInsideQuotes", Bytes("A,\"x\0y\",z,\n", 11), ",", ";", {{0, {"A", "x"}}}},
        {"MarkerAfterAZeroByte", Bytes("A,b\0;c\r\n", 8), ",", ";", {{0, {"A", "b"}}}},
        {"ZeroByteAfterTheMarker", Bytes("A,b;\0c\r\n", 8), ",", ";", {{0, {"A", "b"}}}},
        {"ZeroByteBeforeCrLf", Bytes("A,b\0\r\n", 6), ",", ";", {{0, {"A", "b"}}}},
        // Comment markers.
        {"MarkerLongerThanTheLine", "A,#\n##\n", ",", "#####", {{0, {"A", "#"}}, {1, {"##"}}}},
        {"MarkerPartlyAtTheLineEnd", "A,/\r\nB,/,/\n", ",", "//", {{0, {"A", "/"}}, {1, {"B", "/", "/"}}}},
        {"MarkerAfterAFalseStart", "A,/b//c,\n", ",", "//", {{0, {"A", "/b"}}}},
        {"MarkerInsideQuotes", "A,\"x;y\",\nB,\"a//b\",\n", ",", ";", {{0, {"A", "x"}}, {1, {"B", "a//b"}}}},
        {"MarkerOfSeveralInsideQuotes", "A,\"a//b\",\n", ",", "//", {{0, {"A", "a"}}}},
        {"MarkerIsTheSeparator", "A,B,\n,C\n", ",", ",", {{0, {"A"}}}},
        {"MarkerIsCr", "A,\rB,\r\nC,\r\n", ",", "\r", {{0, {"A"}}, {1, {"C"}}}},
        {"MarkerStartingWithLfCutsNothing", "A;B,\n", ",", "\n;", {{0, {"A;B"}}}},
        {"HighByteMarker", "A,\xA7z\nB\xA7\n", ",", "\xA7", {{0, {"A"}}, {1, {"B"}}}},
        {"MarkerAtTheLineStart", ";V3\r\nA,\n", ",", ";", {{1, {"A"}}}},
        // Quotes.
        {"UnterminatedQuote", "A,\"abc,def  \r\nB,\"\n", ",", ";", {{0, {"A", "abc,def  "}}, {1, {"B", ""}}}},
        {"QuoteBeforeBlanksAndSeparator", "A, \"b c\" \t,d\n", ",", ";", {{0, {"A", "b c", "d"}}}},
        {"QuoteInsideAToken", "A,b\"c\",\"d\"e\",\n", ",", ";", {{0, {"A", "b\"c\"", "d\"e"}}}},
        // Separators of several characters, blank separators, none.
        {"SeveralSeparators", "A;b,c;;d|\n", ";,|", ";", {{0, {"A"}}}},
        {"SeveralSeparatorsNoComment", "A;b,c;;d|\n", ";,|", nullptr, {{0, {"A", "b", "c", "", "d"}}}},
        {"SeparatorsWithBlanks", "A ; \"b;c\" ;  d\n", "; ", nullptr, {{0, {"A", "b;c", "d"}}}},
        {"BlankSeparators", "A  b\tc \r\n\"x y\" z\n", " \t", ";", {{0, {"A", "b", "c"}}, {1, {"x y", "z"}}}},
        {"TabSeparator", "A b\tc\t\n", "\t", ";", {{0, {"A b", "c"}}}},
        {"EmptySeparators", " A, b \n", "", ";", {{0, {"A, b"}}}},
        {"SeparatorsOnlyLine", ",,\n", ",", ";", {{0, {"", ""}}}},
        LinesOfEveryLength(),
    };
}

void PrintTo(const LINECASE& c, std::ostream* pOut) { *pOut << c.pszName; }

class LineCaseTest : public ::testing::TestWithParam<LINECASE> {
protected:
    std::string WriteCase()
    {
        const std::string strPath = m_dir.Path("case.txt");
        testutil::WriteFile(strPath, GetParam().strBytes);
        return strPath;
    }
    testutil::CTempDir m_dir;
};

// The public pieces, each as hosts may use it.
TEST_P(LineCaseTest, PublicReadStringCommentCutAndTokString)
{
    const LINECASE& c = GetParam();
    CStdioFile file;
    ASSERT_TRUE(file.Open(WriteCase().c_str(), CStdioFile::modeRead));
    const CString strComment(c.pszComment);
    std::vector<READLINE> arrRead;
    CString strLine;
    CTokString toks;
    for (int nLine = 0; file.ReadString(strLine); ++nLine) {
        if (!strComment.IsEmpty() && strLine.Find(strComment) >= 0)
            strLine = strLine.Left(strLine.Find(strComment));
        toks.Set(strLine, c.pszSeps, 0);
        TOKLIST arrToks;
        for (int i = 0; i < toks.NumToks(); ++i)
            arrToks.emplace_back(toks[i]);
        if (!arrToks.empty())
            arrRead.emplace_back(nLine, arrToks);
    }
    EXPECT_TRUE(arrRead == c.arrExpected);
}

// The engine's reader, its tokens read the ways the engine and hosts may read them.
TEST_P(LineCaseTest, InPlaceLineReader)
{
    const LINECASE& c = GetParam();
    CTextDbFile file;
    ASSERT_EQ(1, file.Open(WriteCase().c_str(), c.pszSeps, c.pszComment));
    std::vector<READLINE> arrRead;
    while (file.ReadLine()) {
        const CTokString& toks = *file.Tokens();
        TOKLIST arrToks, arrCopies, arrRefs;
        for (int i = 0; i < toks.NumToks(); ++i) {
            arrToks.emplace_back(CTokStringInPlace::Text(toks, i), CTokStringInPlace::Length(toks, i));
            EXPECT_EQ(arrToks.back().size(), std::strlen(CTokStringInPlace::Text(toks, i))) << "zero-terminated";
            arrCopies.emplace_back(toks[i]);
            arrRefs.emplace_back(toks.GetAt(i).Str());
        }
        EXPECT_TRUE(arrCopies == arrToks);
        EXPECT_TRUE(arrRefs == arrToks);
        arrRead.emplace_back(file.CurLine(), arrToks);
    }
    EXPECT_TRUE(arrRead == c.arrExpected);
    EXPECT_EQ(0, file.ReadLine());

    // The tokens of the last line read outlive the buffer that Close releases.
    TOKLIST arrBefore, arrAfter;
    for (int i = 0; i < file.Tokens()->NumToks(); ++i)
        arrBefore.emplace_back(CTokStringInPlace::Text(*file.Tokens(), i));
    file.Close();
    for (int i = 0; i < file.Tokens()->NumToks(); ++i)
        arrAfter.emplace_back(CTokStringInPlace::Text(*file.Tokens(), i));
    EXPECT_TRUE(arrAfter == arrBefore);
}

// The in-place line view gives the lines ReadString gives, each followed by a zero, with the
// first mark found in the same pass.
TEST_P(LineCaseTest, LineViewGivesReadStringsLines)
{
    const LINECASE& c = GetParam();
    const std::string strPath = WriteCase();
    CStdioFile fileCopy, fileView;
    ASSERT_TRUE(fileCopy.Open(strPath.c_str(), CStdioFile::modeRead));
    ASSERT_TRUE(fileView.Open(strPath.c_str(), CStdioFile::modeRead));
    const char chMark = c.pszComment && *c.pszComment ? c.pszComment[0] : '\n';
    CString strLine;
    int nLine = 0;
    for (;; ++nLine) {
        SCOPED_TRACE("line " + std::to_string(nLine));
        const BOOL bCopy = fileCopy.ReadString(strLine);
        char* pLine = nullptr;
        size_t nLen = 0, nMark = 0;
        const BOOL bView = CStdioLineView::Next(fileView, chMark, pLine, nLen, nMark);
        ASSERT_EQ(bCopy, bView);
        if (!bView)
            break;
        EXPECT_TRUE(std::string(pLine, nLen) == strLine.Str());
        EXPECT_EQ(0, pLine[nLen]);
        const size_t nFound = chMark == '\n' ? std::string::npos : strLine.Str().find(chMark);
        EXPECT_EQ(nFound == std::string::npos ? nLen : nFound, nMark);
    }
    char* pLine = nullptr;
    size_t nLen = 0, nMark = 0;
    EXPECT_FALSE(CStdioLineView::Next(fileView, chMark, pLine, nLen, nMark)) << "the end stays the end";
}

// Taking the view's buffer after every line changes none of the lines it gives next, and every
// line taken stays where it was, as it was, until its buffer is freed.
TEST_P(LineCaseTest, LineViewReadsOnAfterItsBufferIsTaken)
{
    const std::string strPath = WriteCase();
    CStdioFile fileCopy, fileView;
    ASSERT_TRUE(fileCopy.Open(strPath.c_str(), CStdioFile::modeRead));
    ASSERT_TRUE(fileView.Open(strPath.c_str(), CStdioFile::modeRead));
    std::vector<std::unique_ptr<char[]>> arrTaken;
    std::vector<std::pair<const char*, std::string>> arrLines;  // where each line stood, and what it was
    CString strLine;
    for (;;) {
        SCOPED_TRACE("line " + std::to_string(arrLines.size()));
        const BOOL bCopy = fileCopy.ReadString(strLine);
        char* pLine = nullptr;
        size_t nLen = 0, nMark = 0;
        const BOOL bView = CStdioLineView::Next(fileView, '\n', pLine, nLen, nMark);
        ASSERT_EQ(bCopy, bView);
        if (!bView)
            break;
        EXPECT_TRUE(std::string(pLine, nLen) == strLine.Str());
        arrLines.emplace_back(pLine, strLine.Str());
        arrTaken.emplace_back(CStdioLineView::TakeBuffer(fileView));
        ASSERT_TRUE(arrTaken.back()) << "the line stood in no buffer";
    }
    for (size_t i = 0; i < arrLines.size(); ++i)
        EXPECT_TRUE(std::string(arrLines[i].first, arrLines[i].second.size()) == arrLines[i].second) << "line " << i;
}

std::string CaseName(const ::testing::TestParamInfo<LINECASE>& param) { return param.param.pszName; }

INSTANTIATE_TEST_SUITE_P(Cases, LineCaseTest, ::testing::ValuesIn(LineCases()), CaseName);

}  // namespace
