// CString and the two arrays: formatting, searching, bytes beyond ASCII, null pointers.
#include <Platform/Array.h>
#include <Platform/String.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// Checks CString, CStringArray and CPtrArray through their public calls. Each test builds its own
// objects, so the tests share no state and can run in any order. Results are compared in two ways:
// EXPECT_STREQ sees a C string and stops at the first NUL, while this helper yields a std::string
// that keeps its length, which long texts and texts with a NUL inside need.
std::string Bytes(const CString& str) { return str.Str(); }

TEST(CStringTest, NullPointerGivesTheEmptyString)
{
    const char* pszNull = nullptr;
    CString strFromNull(pszNull);
    EXPECT_TRUE(strFromNull.IsEmpty());
    EXPECT_STREQ(strFromNull, "");

    // Starts with text, so an assignment that merely ignored the null pointer would leave four
    // characters and fail.
    CString str("text");
    str = pszNull;
    EXPECT_TRUE(str.IsEmpty());
    str += pszNull;
    EXPECT_EQ(str.GetLength(), 0);
    EXPECT_TRUE(str == pszNull);
    // The count of 5 must not lead to a read through the null pointer.
    EXPECT_TRUE(CString(pszNull, 5).IsEmpty());
}

TEST(CStringTest, FormatNeverReadsAnArgumentAsAFormat)
{
    struct CASE {
        const char* pszArg;
        const char* pszExpect;
    };
    // Text taken as a format a second time would show here: "%s%s%s%n" has no arguments behind it,
    // and "100%" ends in an incomplete conversion.
    const CASE CASES[] = {
        {"100%", "[100%] 7"},
        {"%s%s%s%n", "[%s%s%s%n] 7"},
        {"%d", "[%d] 7"},
        {"", "[] 7"},
    };
    for (const CASE& c : CASES) {
        SCOPED_TRACE(c.pszArg);
        CString str;
        str.Format("[%s] %d", c.pszArg, 7);
        EXPECT_STREQ(str, c.pszExpect);
    }
}

TEST(CStringTest, FormatOfLongTextAndOfItsOwnText)
{
    const std::string strLong(5000, 'q');
    CString str;
    str.Format("<%s>", strLong.c_str());
    EXPECT_EQ(Bytes(str), "<" + strLong + ">");

    // The argument is the string being formatted: its old text must be read whole first.
    str.Format("%s|%s", str.GetString(), str.GetString());
    // 5002 + 1 + 5002 characters, so the result outgrows the text that both arguments point into.
    EXPECT_EQ(Bytes(str), "<" + strLong + ">|<" + strLong + ">");

    CString strShort("ab");
    strShort.Format("%s%s", strShort.GetString(), "c");
    EXPECT_STREQ(strShort, "abc");
}

TEST(CStringTest, FindAndLeftAtTheirEdges)
{
    const CString str("abcabc");
    struct FIND_CASE {
        const char* pszSub;
        int nStart;
        int nExpect;
    };
    // An empty text is found at the start position itself, even at 6, the length. A start of 7 or
    // -1 gives -1, and "abc" from 4 fails because only "bc" is left.
    const FIND_CASE FINDS[] = {
        {"abc", 0, 0}, {"abc", 1, 3}, {"c", 5, 5},  {"abc", 4, -1}, {"x", 0, -1},
        {"", 0, 0},    {"", 6, 6},    {"a", 7, -1}, {"a", -1, -1},  {"abcabcd", 0, -1},
    };
    for (const FIND_CASE& c : FINDS) {
        SCOPED_TRACE(std::string(c.pszSub) + " from " + std::to_string(c.nStart));
        EXPECT_EQ(str.Find(c.pszSub, c.nStart), c.nExpect);
    }
    // A null text is not found, unlike the empty one, which matches at 0.
    EXPECT_EQ(str.Find(static_cast<const char*>(nullptr)), -1);
    EXPECT_EQ(str.Find('c'), 2);
    EXPECT_EQ(str.Find('c', 3), 5);
    EXPECT_EQ(str.Find('c', 6), -1);

    struct LEFT_CASE {
        int nCount;
        const char* pszExpect;
    };
    // Counts are clamped to the range 0 to 6.
    const LEFT_CASE LEFTS[] = {{-1, ""}, {0, ""}, {1, "a"}, {6, "abcabc"}, {100, "abcabc"}};
    for (const LEFT_CASE& c : LEFTS) {
        SCOPED_TRACE(c.nCount);
        EXPECT_STREQ(str.Left(c.nCount), c.pszExpect);
    }
}

TEST(CStringTest, BytesBeyondAsciiAndNulAreKept)
{
    // The literal is split because "\xFFb" would be read as one hex escape.
    const char BYTES[] = "a\xE4\xF6\xFF"
                         "b";
    CString str(BYTES);
    EXPECT_EQ(str.GetLength(), 5);
    EXPECT_EQ(str.Find("\xF6"), 2);
    // Where char is signed the byte reads as -1, hence the cast.
    EXPECT_EQ(static_cast<unsigned char>(str[3]), 0xFFu);

    // Upper-casing knows no code page: only a to z change.
    str.MakeUpper();
    EXPECT_EQ(Bytes(str), "A\xE4\xF6\xFF"
                          "B");
    str.MakeLower();
    EXPECT_EQ(Bytes(str), BYTES);

    // The count carries the text past its NUL; without it the length would be 1.
    CString strNul("x\0y", 3);
    EXPECT_EQ(strNul.GetLength(), 3);
    EXPECT_EQ(Bytes(strNul), std::string("x\0y", 3));
}

TEST(CStringTest, ComparisonIsExactAndConcatenationWorksBothWays)
{
    EXPECT_TRUE(CString("abc") == "abc");
    EXPECT_TRUE(CString("abc") != "ABC");
    EXPECT_TRUE("abc" != CString("abcd"));
    // These bytes are one letter in two cases in Latin-1, yet they must differ.
    EXPECT_TRUE(CString("a\xE4") != CString("a\xC4"));
    EXPECT_STREQ("x" + CString("y") + "z", "xyz");
    CString str("ab");
    str += 'c';
    EXPECT_STREQ(str + CString("d"), "abcd");
}

TEST(CArrayTest, StringArrayGrowsShrinksAndEmpties)
{
    CStringArray arr;
    EXPECT_EQ(arr.Add("one"), 0);
    EXPECT_EQ(arr.Add(CString("two")), 1);
    EXPECT_STREQ(arr[1], "two");
    arr[0] = "uno";
    EXPECT_STREQ(arr.GetAt(0), "uno");
    // Growing from 2 to 4 fills the new places with empty strings.
    arr.SetSize(4);
    ASSERT_EQ(arr.GetSize(), 4);
    EXPECT_TRUE(arr[3].IsEmpty());
    arr.SetSize(1);
    ASSERT_EQ(arr.GetSize(), 1);
    EXPECT_STREQ(arr[0], "uno");
    // A negative size empties the array just as 0 does.
    arr.SetSize(-3);
    EXPECT_EQ(arr.GetSize(), 0);
    arr.Add("x");
    arr.RemoveAll();
    EXPECT_TRUE(arr.IsEmpty());
}

TEST(CArrayTest, PointerArrayKeepsPointersNotCopies)
{
    int nA = 1, nB = 2;
    CPtrArray arr;
    EXPECT_EQ(arr.Add(&nA), 0);
    EXPECT_EQ(arr.Add(&nB), 1);
    EXPECT_EQ(arr[1], &nB);
    arr.SetSize(3);
    EXPECT_EQ(arr.GetAt(2), nullptr);
    arr[2] = &nA;
    EXPECT_EQ(arr.GetAt(2), &nA);
    // Dropping the pointers leaves the integers they point to untouched.
    arr.SetSize(0);
    EXPECT_EQ(arr.GetSize(), 0);
    EXPECT_EQ(nA, 1);
}

}  // namespace
