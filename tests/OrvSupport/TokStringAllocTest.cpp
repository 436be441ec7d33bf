// CTokString reuses its token strings: once it has held a line, lines of the same shape split
// without a heap allocation.
#include <testutil/AllocCount.h>

#include <OrvSupport/TokString.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using testutil::CAllocCount;

// Tokens long enough that no string keeps them without heap storage.
[[maybe_unused]] std::string Line(int nToks, size_t nTokLen, char chFill, const char* pszSep)
{
    std::string str;
    for (int i = 0; i < nToks; ++i) {
        if (i % 3 == 0)
            str += "\"" + std::string(nTokLen, chFill) + " text\"";
        else
            str += std::string(nTokLen, chFill);
        str += pszSep;
    }
    return str;
}

TEST(TokStringAllocTest, ReusedTokensAllocateNothing)
{
#ifdef ALLOCCOUNT_OFF
    GTEST_SKIP() << "allocation counting needs the plain allocator";
#else
    const std::string strFirst = Line(40, 64, 'a', ",");
    const std::string strSame = Line(40, 64, 'b', ",");
    const std::string strShorter = Line(40, 20, 'c', ",");
    const std::string strFewer = Line(7, 64, 'd', ",");
    const std::string strTabs = Line(40, 50, 'e', "\t");

    CTokString toks;
    {
        CAllocCount count;
        toks.Set(strFirst.c_str(), ",");
        // The first line must allocate, or this test could not see an allocation at all.
        EXPECT_GT(count.Allocs(), 0);
    }
    ASSERT_EQ(toks.NumToks(), 40);

    struct REUSE {
        const char* pszName;
        const std::string* pstrLine;
        const char* pszSeps;
        int nToks;
    };
    const REUSE arrCases[] = {
        {"same line again", &strFirst, ",", 40},    {"same shape", &strSame, ",", 40},
        {"shorter tokens", &strShorter, ",", 40},   {"fewer tokens", &strFewer, ",", 7},
        {"other separators", &strTabs, "\t", 40},   {"empty line", nullptr, ",", 0},
        {"back to the first", &strFirst, ";,", 40},
    };
    for (const REUSE& c : arrCases) {
        SCOPED_TRACE(c.pszName);
        long nAllocs;
        {
            CAllocCount count;
            toks.Set(c.pstrLine ? c.pstrLine->c_str() : "", c.pszSeps);
            nAllocs = count.Allocs();
        }
        EXPECT_EQ(nAllocs, 0);
        EXPECT_EQ(toks.NumToks(), c.nToks);
    }
    EXPECT_EQ(std::string(toks.GetAt(0)), std::string(64, 'a') + " text");
    EXPECT_EQ(std::string(toks.GetAt(1)), std::string(64, 'a'));
#endif
}

}  // namespace
