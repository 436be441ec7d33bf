// Tests of CTokString: the table of splitting cases, reuse between calls, the index range, and
// a round trip of lines made the way the writer makes them.
#include <testutil/TokCases.h>

#include <OrvSupport/TokSplit.h>
#include <OrvSupport/TokString.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using testutil::TOKCASE;

std::vector<std::string> Tokens(const CTokString& toks)
{
    std::vector<std::string> arr;
    for (int i = 0; i < toks.NumToks(); ++i)
        arr.emplace_back(toks.GetAt(i).GetString(), static_cast<size_t>(toks.GetAt(i).GetLength()));
    return arr;
}

class TokStringCaseTest : public ::testing::TestWithParam<TOKCASE> {};

TEST_P(TokStringCaseTest, SplitsAsExpected)
{
    const TOKCASE& c = GetParam();
    CTokString toks;
    toks.Set(c.pszText, c.pszSeps, c.chQuote);
    EXPECT_EQ(Tokens(toks), c.arrToks);
    std::vector<std::string> arrCopies;
    for (int i = 0; i < toks.NumToks(); ++i)
        arrCopies.emplace_back(toks[i]);
    EXPECT_EQ(arrCopies, c.arrToks) << "through operator[]";

    // The constructor with arguments splits the same way.
    CTokString built(c.pszText, c.pszSeps, c.chQuote);
    EXPECT_EQ(Tokens(built), c.arrToks);

    // So does an object that held a longer line before.
    CTokString reused("w,x,y,z,v,u,t,s,r,q,p,o,n,m,l,k,j,i,h,g,f,e,d,c,b,a,"
                      "a much longer token than any in the table of cases",
                      ",");
    reused.Set(c.pszText, c.pszSeps, c.chQuote);
    EXPECT_EQ(Tokens(reused), c.arrToks);
}

// The library's reader splits its lines in place; every case it can meet (the double quote, a
// text to split) must give the tokens Set gives, whichever accessor reads them.
class TokStringInPlaceTest : public ::testing::TestWithParam<TOKCASE> {};

std::vector<TOKCASE> InPlaceCases()
{
    std::vector<TOKCASE> arr;
    for (const TOKCASE& c : testutil::TokCases())
        if (c.pszText && c.chQuote == 0)  // the reader always has a text, and the double quote
            arr.push_back(c);
    return arr;
}

TEST_P(TokStringInPlaceTest, SplitsAsSet)
{
    const TOKCASE& c = GetParam();
    std::string strLine(c.pszText);
    std::vector<char> arrLine(strLine.begin(), strLine.end());
    arrLine.push_back(0);
    CTokString toks("stale,tokens,of,an,earlier,line", ",");
    CTokStringInPlace::Set(toks, arrLine.data(), arrLine.data() + strLine.size(), c.pszSeps);
    ASSERT_EQ(static_cast<int>(c.arrToks.size()), toks.NumToks());
    std::vector<std::string> arrTexts;
    for (int i = 0; i < toks.NumToks(); ++i) {
        const char* psz = CTokStringInPlace::Text(toks, i);
        EXPECT_GE(psz, arrLine.data());
        EXPECT_LT(psz, arrLine.data() + arrLine.size()) << "token " << i << " stands in the line";
        EXPECT_EQ(std::strlen(psz), CTokStringInPlace::Length(toks, i));
        arrTexts.emplace_back(psz, CTokStringInPlace::Length(toks, i));
    }
    EXPECT_EQ(arrTexts, c.arrToks);
    EXPECT_EQ(Tokens(toks), c.arrToks) << "through GetAt";
    std::vector<std::string> arrCopies;
    for (int i = 0; i < toks.NumToks(); ++i)
        arrCopies.emplace_back(toks[i]);
    EXPECT_EQ(arrCopies, c.arrToks) << "through operator[]";
    EXPECT_STREQ("", CTokStringInPlace::Text(toks, toks.NumToks()));
    EXPECT_STREQ("", CTokStringInPlace::Text(toks, -1));

    // Detached, the tokens no longer need the line.
    CTokStringInPlace::Detach(toks);
    std::fill(arrLine.begin(), arrLine.end(), '#');
    EXPECT_EQ(Tokens(toks), c.arrToks) << "after Detach";
    arrTexts.clear();
    for (int i = 0; i < toks.NumToks(); ++i)
        arrTexts.emplace_back(CTokStringInPlace::Text(toks, i), CTokStringInPlace::Length(toks, i));
    EXPECT_EQ(arrTexts, c.arrToks) << "after Detach, through the accessor";

    // Kept after Detach, the texts live on with the kept storage, whatever the list splits next
    // (a short detached block must not have lived inside the list's own string object).
    {
        const CTokStringInPlace::CTexts texts = CTokStringInPlace::Texts(toks);
        const int nToks = toks.NumToks();
        CTokStringInPlace::CKeptSpans kept;
        CTokStringInPlace::Keep(toks, kept);
        std::string strOther = "zz,yy,xx";
        CTokStringInPlace::Set(toks, &strOther[0], &strOther[0] + strOther.size(), ",");
        CTokStringInPlace::Detach(toks);
        std::vector<std::string> arrKept;
        for (int i = 0; i < nToks; ++i)
            arrKept.emplace_back(texts[i]);
        std::vector<std::string> arrExpected;
        for (const std::string& str : c.arrToks)
            arrExpected.emplace_back(str.c_str());  // the texts are read up to their zero
        EXPECT_EQ(arrKept, arrExpected) << "after Keep";
    }

    // Set after the in-place tokens replaces them as usual.
    toks.Set("p,q", ",");
    EXPECT_EQ(Tokens(toks), (std::vector<std::string>{"p", "q"}));
}

std::string CaseName(const ::testing::TestParamInfo<TOKCASE>& param) { return param.param.pszName; }

INSTANTIATE_TEST_SUITE_P(Cases, TokStringCaseTest, ::testing::ValuesIn(testutil::TokCases()), CaseName);
INSTANTIATE_TEST_SUITE_P(Cases, TokStringInPlaceTest, ::testing::ValuesIn(InPlaceCases()), CaseName);

// Random lines of the characters that matter, at every length around the sixteen-byte pieces
// that the in-place scan reads: it must give exactly Set's tokens.
TEST(TokStringTest, InPlaceAgreesWithSetOnRandomLines)
{
    const char szAlphabet[] = "ab,;\" \t\"x,";
    const char* const arrSeps[] = {",", ";", ";,", " \t", "\t", " ,", "", "\"", "a"};
    std::mt19937 rng(1234);
    CTokString copied, inPlace;
    for (int nRound = 0; nRound < 20000; ++nRound) {
        const size_t nLen = rng() % 70;
        std::string strLine;
        for (size_t i = 0; i < nLen; ++i)
            strLine += szAlphabet[rng() % (sizeof szAlphabet - 1)];
        const char* pszSeps = arrSeps[rng() % (sizeof arrSeps / sizeof arrSeps[0])];
        copied.Set(strLine.c_str(), pszSeps, 0);
        std::vector<char> arrLine(strLine.begin(), strLine.end());
        arrLine.push_back(0);
        CTokStringInPlace::Set(inPlace, arrLine.data(), arrLine.data() + nLen, pszSeps);
        ASSERT_EQ(Tokens(copied), Tokens(inPlace)) << "line [" << strLine << "] separators [" << pszSeps << "]";
    }
}

// A line of over 1 MiB keeps its tokens in the compact form: every accessor, Detach and Keep
// must still give Set's tokens, whatever the separators, quotes and blanks do at its end.
TEST(TokStringTest, LongLineInPlaceAgreesWithSet)
{
    const char szAlphabet[] = "ab,;\" \t\"x,1";
    const char* const arrSeps[] = {",", " \t", ";,", ""};
    std::mt19937 rng(99);
    for (const char* pszSeps : arrSeps) {
        SCOPED_TRACE(std::string("separators [") + pszSeps + "]");
        std::string strLine;
        while (strLine.size() < (1u << 20) + 100)
            strLine += szAlphabet[rng() % (sizeof szAlphabet - 1)];
        CTokString copied(strLine.c_str(), pszSeps);
        const std::vector<std::string> arrExpected = Tokens(copied);
        std::vector<char> arrLine(strLine.begin(), strLine.end());
        arrLine.push_back(0);
        CTokString toks("stale,tokens", ",");
        CTokStringInPlace::Set(toks, arrLine.data(), arrLine.data() + strLine.size(), pszSeps);
        ASSERT_EQ(Tokens(toks), arrExpected);
        const CTokStringInPlace::CTexts texts = CTokStringInPlace::Texts(toks);
        for (int i = 0; i < toks.NumToks(); ++i) {
            ASSERT_EQ(std::string(texts[i]), arrExpected[static_cast<size_t>(i)]) << "token " << i;
            ASSERT_EQ(CTokStringInPlace::Length(toks, i), arrExpected[static_cast<size_t>(i)].size());
        }
        CTokStringInPlace::Detach(toks);
        std::fill(arrLine.begin(), arrLine.end(), '#');
        ASSERT_EQ(Tokens(toks), arrExpected) << "after Detach";
        const CTokStringInPlace::CTexts detached = CTokStringInPlace::Texts(toks);
        CTokStringInPlace::CKeptSpans kept;
        CTokStringInPlace::Keep(toks, kept);
        std::string strOther = "zz,yy";
        CTokStringInPlace::Set(toks, &strOther[0], &strOther[0] + strOther.size(), ",");
        for (int i = 0; i < static_cast<int>(arrExpected.size()); ++i)
            ASSERT_EQ(std::string(detached[i]), arrExpected[static_cast<size_t>(i)]) << "kept token " << i;
        EXPECT_EQ(Tokens(toks), (std::vector<std::string>{"zz", "yy"}));
    }
}

// Longer lines for the single separator, whose in-place scan reads sixteen bytes at a time: runs
// of blanks, letters and quotes that cross the pieces' edges, lines ending anywhere in their last
// piece, and a zero inside the line now and then, where both must stop.
TEST(TokStringTest, InPlaceAgreesWithSetOnLongSingleSeparatorLines)
{
    const char* const arrRuns[] = {"a", "bcdefghijklmnopqrstu", " ", "\t \t   ", "\"", "\" ", "x\"y", ",", ";", ",,"};
    const char* const arrSeps[] = {",", ";", "\""};
    std::mt19937 rng(4321);
    CTokString copied, inPlace;
    for (int nRound = 0; nRound < 20000; ++nRound) {
        const size_t nMax = 16 + rng() % 260;
        std::string strLine;
        while (strLine.size() < nMax)
            strLine += arrRuns[rng() % (sizeof arrRuns / sizeof arrRuns[0])];
        strLine.resize(nMax);
        if (rng() % 8 == 0)
            strLine[rng() % nMax] = '\0';
        const char* pszSeps = arrSeps[rng() % (sizeof arrSeps / sizeof arrSeps[0])];
        copied.Set(strLine.c_str(), pszSeps, 0);
        std::vector<char> arrLine(strLine.begin(), strLine.end());
        arrLine.push_back(0);
        CTokStringInPlace::Set(inPlace, arrLine.data(), arrLine.data() + strLine.size(), pszSeps);
        ASSERT_EQ(Tokens(copied), Tokens(inPlace)) << "line [" << strLine << "] separators [" << pszSeps << "]";
    }
}

// Lines shaped like record lines, of 10 to 80 bytes around the sizes that the in-place split
// reads from masks: words, empty values, quoted values holding quotes, blanks and separators,
// a blank or tab now and then where the rules would skip or trim it, and now and then a zero.
// Each token must be Set's and end with a zero at its length.
TEST(TokStringTest, InPlaceAgreesWithSetOnRecordLikeLines)
{
    const char* const arrSeps[] = {",", ";", "|"};
    const char* const arrInside[] = {"ab", "c d", "\"", "\"x", "Q", " ", "\t", "12.5"};
    std::mt19937 rng(777);
    CTokString copied, inPlace;
    size_t nFast = 0;
    for (int nRound = 0; nRound < 40000; ++nRound) {
        const char chSep = arrSeps[rng() % 3][0];
        const size_t nWant = 10 + rng() % 71;
        std::string strLine;
        while (strLine.size() < nWant) {
            if (rng() % 16 == 0)
                strLine += rng() % 2 ? ' ' : '\t';
            switch (rng() % 6) {
            case 0:
                break;  // an empty value
            case 1:
            case 2: {
                strLine += '"';
                for (unsigned n = rng() % 4; n > 0; --n) {
                    const unsigned nPick = static_cast<unsigned>(rng() % 10);
                    strLine += nPick < 8 ? std::string(arrInside[nPick]) : std::string(1, chSep);
                }
                strLine += '"';
                break;
            }
            default:
                strLine += "val" + std::to_string(rng() % 1000);
                if (rng() % 4 == 0)
                    strLine += " x";
            }
            if (rng() % 16 == 0)
                strLine += rng() % 2 ? ' ' : '\t';
            strLine += chSep;
        }
        if (rng() % 3 == 0)
            strLine.pop_back();  // no separator after the last value
        if (rng() % 20 == 0)
            strLine[rng() % strLine.size()] = '\0';
        const char szSeps[2] = {chSep, 0};
        copied.Set(strLine.c_str(), szSeps, 0);
        std::vector<char> arrLine(strLine.begin(), strLine.end());
        arrLine.push_back(0);
        CTokStringInPlace::Set(inPlace, arrLine.data(), arrLine.data() + strLine.size(), szSeps);
        ASSERT_EQ(Tokens(copied), Tokens(inPlace)) << "line [" << strLine << "]";
        for (int i = 0; i < inPlace.NumToks(); ++i)
            ASSERT_EQ(std::strlen(CTokStringInPlace::Text(inPlace, i)), CTokStringInPlace::Length(inPlace, i))
                << "line [" << strLine << "] token " << i;
        nFast += strLine.size() >= 16 && strLine.size() <= 64;
    }
    // Most lines must be of the sizes the mask split takes, or the test misses its aim.
    EXPECT_GT(nFast, 20000u);
}

TEST(TokStringTest, EmptyObjectHasNoTokens)
{
    CTokString toks;
    EXPECT_EQ(toks.NumToks(), 0);
    EXPECT_TRUE(toks.GetAt(0).IsEmpty());
    EXPECT_TRUE(toks[0].IsEmpty());
}

TEST(TokStringTest, LaterSetReplacesEarlierTokens)
{
    CTokString toks("alpha,beta,gamma,delta", ",");
    ASSERT_EQ(toks.NumToks(), 4);

    toks.Set("x,y", ",");
    EXPECT_EQ(Tokens(toks), (std::vector<std::string>{"x", "y"}));
    // The places of the longer line are kept for reuse but no longer reachable.
    EXPECT_TRUE(toks.GetAt(2).IsEmpty());
    EXPECT_TRUE(toks[3].IsEmpty());

    toks.Set(nullptr, ",");
    EXPECT_EQ(toks.NumToks(), 0);
    EXPECT_TRUE(toks.GetAt(0).IsEmpty());

    toks.Set("gamma,,", ",");
    EXPECT_EQ(Tokens(toks), (std::vector<std::string>{"gamma", ""}));
}

TEST(TokStringTest, IndexOutsideGivesEmptyString)
{
    CTokString toks("a,b,c", ",");
    ASSERT_EQ(toks.NumToks(), 3);
    for (int nIndex : {-1, 3, 4, INT_MAX, INT_MIN}) {
        SCOPED_TRACE(nIndex);
        EXPECT_TRUE(toks.GetAt(nIndex).IsEmpty());
        EXPECT_TRUE(toks[nIndex].IsEmpty());
    }
    EXPECT_EQ(toks.GetAt(2), "c");
}

// Lines built the way the writer builds them: each item followed by the first separator, text
// values between double quotes, nothing escaped. They must split back into the items exactly.
class CWriterLine {
public:
    explicit CWriterLine(char chSep) : m_chSep(chSep) {}

    void AddValue(const std::string& str) { Add(str, str); }
    void AddText(const std::string& str) { Add("\"" + str + "\"", str); }
    const std::string& Line() const { return m_strLine; }
    const std::vector<std::string>& Items() const { return m_arrItems; }

private:
    void Add(const std::string& strWritten, const std::string& strItem)
    {
        m_strLine += strWritten;
        m_strLine += m_chSep;
        m_arrItems.push_back(strItem);
    }
    char m_chSep;
    std::string m_strLine;
    std::vector<std::string> m_arrItems;
};

// A quoted text cannot come back whole when a quote in it stands before a separator, with only
// blanks that are no separators between.
bool TextRoundTrips(const std::string& str, const std::string& strSeps)
{
    auto isSep = [&](char ch) { return strSeps.find(ch) != std::string::npos; };
    auto isBlank = [&](char ch) { return (ch == ' ' || ch == '\t') && !isSep(ch); };
    for (size_t i = 0; i < str.size(); ++i) {
        if (str[i] != '"')
            continue;
        size_t j = i + 1;
        while (j < str.size() && isBlank(str[j]))
            ++j;
        if (j < str.size() && isSep(str[j]))
            return false;
    }
    return true;
}

TEST(TokStringTest, WriterLinesSplitBackIntoTheirItems)
{
    std::mt19937 rng(20240613u);
    const char* const arrSeps[] = {",", ";,", "\t", "|; "};
    const std::string strAlphabet = "ab ,;|\t\"x";
    for (const char* pszSeps : arrSeps) {
        SCOPED_TRACE(std::string("separators [") + pszSeps + "]");
        const char chSep = pszSeps[0];
        const bool bBlankSep = chSep == ' ' || chSep == '\t';
        CTokString toks;
        for (int nLine = 0; nLine < 500; ++nLine) {
            CWriterLine line(chSep);
            line.AddValue("REC");
            const int nFields = static_cast<int>(rng() % 8);
            for (int f = 0; f < nFields; ++f) {
                switch (rng() % 4) {
                case 0:
                    line.AddValue(std::to_string(static_cast<long long>(rng()) - 2147483648LL));
                    break;
                case 1: {
                    char szNum[32];
                    std::snprintf(szNum, sizeof szNum, "%.12g", static_cast<double>(rng()) / 7.0 - 1e8);
                    line.AddValue(szNum);
                    break;
                }
                case 2:
                    // An empty value cannot keep its place between blank separators.
                    if (!bBlankSep)
                        line.AddValue("");
                    break;
                default: {
                    std::string str;
                    const size_t nLen = rng() % 12;
                    for (size_t i = 0; i < nLen; ++i)
                        str += strAlphabet[rng() % strAlphabet.size()];
                    if (TextRoundTrips(str, pszSeps))
                        line.AddText(str);
                    break;
                }
                }
            }
            toks.Set(line.Line().c_str(), pszSeps);
            ASSERT_EQ(Tokens(toks), line.Items()) << "line [" << line.Line() << "]";
        }
    }
}

}  // namespace
