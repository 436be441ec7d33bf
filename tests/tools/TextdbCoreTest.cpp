// The textdb tool's own pieces, tested in-process: value checks, schema escapes, JSON strings,
// UTF-8 recognition and option parsing.
#include "DataDb.h"
#include "ExtSort.h"
#include "Io.h"
#include "Registry.h"
#include "Schema.h"
#include "SortKeys.h"
#include "Store.h"
#include "Table.h"
#include "TestUtil.h"
#include "Text.h"
#include "Tool.h"
#include "Values.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <OrvTextDb/MemoDb.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace textdb;

// The texts are read by C's base-0 rules: 0x1F is hexadecimal and 017 octal, so 08 is no integer,
// because 8 is no octal digit. Blanks, tabs and line ends may stand around the digits, but
// anything else left over, as in "42abc" or "1 2", spoils the whole text.
TEST(TextdbValues, IntegerTextsAreCheckedAsTheFieldReadsThem)
{
    struct CASE {
        const char* pszText;
        ValueIssue nIssue;
    };
    // Form and range are separate verdicts. 2147483647 and -2147483648 are the ends of a 32-bit
    // int, and one step past either end is VALUE_INT_RANGE, since the text is still an integer.
    // The last text is too long even for 64 bits and must come out the same way instead of
    // wrapping into range.
    const CASE arrCases[] = {
        {"42", VALUE_OK},
        {"-12", VALUE_OK},
        {"+7", VALUE_OK},
        {"0x1F", VALUE_OK},
        {"017", VALUE_OK},
        {"  42  ", VALUE_OK},
        {"2147483647", VALUE_OK},
        {"-2147483648", VALUE_OK},
        {"0", VALUE_OK},
        {"", VALUE_NOT_INT},
        {"   ", VALUE_NOT_INT},
        {"abc", VALUE_NOT_INT},
        {"42abc", VALUE_NOT_INT},
        {"2.9", VALUE_NOT_INT},
        {"08", VALUE_NOT_INT},
        {"0x", VALUE_NOT_INT},
        {"1 2", VALUE_NOT_INT},
        {"\n5\r", VALUE_OK},
        {"2147483648", VALUE_INT_RANGE},
        {"-2147483649", VALUE_INT_RANGE},
        {"99999999999999999999999", VALUE_INT_RANGE},
    };
    for (const CASE& c : arrCases) {
        // The quotes around the text keep the empty and the all-blank cases visible in a failure
        // message.
        SCOPED_TRACE(std::string("'") + c.pszText + "'");
        EXPECT_EQ(CheckInt(c.pszText), c.nIssue);
    }
}

// The two ends of the range are judged differently. 1e-400 is smaller than any double but is good,
// as it comes to 0, while 1e400 would become infinity and is VALUE_NUMBER_RANGE. The point may
// lead or end the digits, but a lone point, or an exponent without digits, is no number.
TEST(TextdbValues, NumberTextsAreCheckedAsTheFieldReadsThem)
{
    struct CASE {
        const char* pszText;
        ValueIssue nIssue;
    };
    // The text 2.5O ends in the letter O, not in a zero: it is a typing slip that must be found
    // instead of being read as 2.5.
    const CASE arrCases[] = {
        {"2.5", VALUE_OK},
        {"-0.5e-3", VALUE_OK},
        {"1e308", VALUE_OK},
        {" 7 ", VALUE_OK},
        {"1e-400", VALUE_OK},
        {".5", VALUE_OK},
        {"5.", VALUE_OK},
        {"+3E+2", VALUE_OK},
        // Not decimal, though strtod reads them: they would reach a sort as NaN or infinity.
        {"inf", VALUE_NOT_NUMBER},
        {"-Infinity", VALUE_NOT_NUMBER},
        {"nan", VALUE_NOT_NUMBER},
        {"NAN(1)", VALUE_NOT_NUMBER},
        {"0x1p4", VALUE_NOT_NUMBER},
        {"0x10", VALUE_NOT_NUMBER},
        {".", VALUE_NOT_NUMBER},
        {"1e+", VALUE_NOT_NUMBER},
        {"1.2.3", VALUE_NOT_NUMBER},
        {"", VALUE_NOT_NUMBER},
        {"abc", VALUE_NOT_NUMBER},
        {"1,5", VALUE_NOT_NUMBER},
        {"2.5O", VALUE_NOT_NUMBER},
        {"1e", VALUE_NOT_NUMBER},
        {"-", VALUE_NOT_NUMBER},
        {"1e400", VALUE_NUMBER_RANGE},
        {"-1e400", VALUE_NUMBER_RANGE},
    };
    for (const CASE& c : arrCases) {
        SCOPED_TRACE(std::string("'") + c.pszText + "'");
        EXPECT_EQ(CheckDouble(c.pszText), c.nIssue);
    }
}

// The tool calls a number bad exactly when the library, storing the text into a typed field as a
// host's record gets it, would read another number than the text says; a good one shows as the
// library stores it.
TEST(TextdbValues, AwkwardNumbersAreJudgedAsTheLibraryReadsThem)
{
    struct CASE {
        const char* pszText;
        ValueIssue nInt;
        int nLibraryInt;  // what the library stores, good text or not
        ValueIssue nDouble;
        double dLibraryDouble;
    };
    // Each row pairs both verdicts with what is stored. "010" shows the types parting: the int
    // field reads octal 8, the double field 10. "1e400" stores 1 in an int, where reading stops at
    // the e, and 4294967296 is held to 2147483647. The lowest int is spelled as -2147483647 - 1
    // because C++ applies the minus to a literal that would not fit an int.
    const CASE arrCases[] = {
        {" \t42\t ", VALUE_OK, 42, VALUE_OK, 42.0},
        {"\v7\f", VALUE_OK, 7, VALUE_OK, 7.0},
        {"+5", VALUE_OK, 5, VALUE_OK, 5.0},
        {"+ 5", VALUE_NOT_INT, 0, VALUE_NOT_NUMBER, 0.0},
        {"007", VALUE_OK, 7, VALUE_OK, 7.0},
        {"010", VALUE_OK, 8, VALUE_OK, 10.0},
        {"0x1A", VALUE_OK, 26, VALUE_NOT_NUMBER, 0.0},
        {"0x", VALUE_NOT_INT, 0, VALUE_NOT_NUMBER, 0.0},
        {"1e400", VALUE_NOT_INT, 1, VALUE_NUMBER_RANGE, HUGE_VAL},
        {"4294967296", VALUE_INT_RANGE, 2147483647, VALUE_OK, 4294967296.0},
        {"-0x80000001", VALUE_INT_RANGE, -2147483647 - 1, VALUE_NOT_NUMBER, -0.0},
        {".5", VALUE_NOT_INT, 0, VALUE_OK, 0.5},
        {"5.", VALUE_NOT_INT, 5, VALUE_OK, 5.0},
        {"inf", VALUE_NOT_INT, 0, VALUE_NOT_NUMBER, 0.0},
        {"nan", VALUE_NOT_INT, 0, VALUE_NOT_NUMBER, 0.0},
        {"", VALUE_NOT_INT, 0, VALUE_NOT_NUMBER, 0.0},
        {" \t ", VALUE_NOT_INT, 0, VALUE_NOT_NUMBER, 0.0},
        {"5 x", VALUE_NOT_INT, 5, VALUE_NOT_NUMBER, 5.0},
    };
    // One record holds both fields: the int at offset 0 and the double at offset 8, where its
    // alignment lets it start. That makes the 16 bytes of the buffer in the loop.
    const MEMODB_REC arrFields[] = {{"I", MEMODB_INT, 0, 0}, {"D", MEMODB_DOUBLE, 0, 8}};
    const CMemoDb memo(arrFields, 2);
    for (const CASE& c : arrCases) {
        SCOPED_TRACE(std::string("'") + c.pszText + "'");
        // A fresh zeroed buffer for each case keeps a value of the case before from passing as the
        // result of this one. The alignment is what the double in the record needs.
        alignas(8) unsigned char arrRec[16] = {};
        memo.SetField(c.pszText, arrRec, 0);
        memo.SetField(c.pszText, arrRec, 1);
        EXPECT_EQ(memo.GetInt(arrRec, 0), c.nLibraryInt);
        // The sign of a zero is not compared here, since -0.0 == 0.0: the row for -0x80000001
        // would pass with either zero.
        EXPECT_EQ(memo.GetDouble(arrRec, 1), c.dLibraryDouble);
        EXPECT_EQ(CheckInt(c.pszText), c.nInt);
        EXPECT_EQ(CheckDouble(c.pszText), c.nDouble);
        // The tool's value and text are held against the library's for good texts. For a bad one
        // the library still stores something, such as 5 for "5 x", which the tool reports instead
        // of showing.
        if (c.nInt == VALUE_OK) {
            // NumericValue gives a double for both types. Comparing it with an int is exact,
            // because every 32-bit int has an exact double.
            EXPECT_EQ(NumericValue(MEMODB_INT, c.pszText), memo.GetInt(arrRec, 0));
            EXPECT_EQ(CanonicalValue(MEMODB_INT, c.pszText), memo.GetString(arrRec, 0).GetString());
        }
        if (c.nDouble == VALUE_OK) {
            EXPECT_EQ(NumericValue(MEMODB_DOUBLE, c.pszText), memo.GetDouble(arrRec, 1));
            EXPECT_EQ(CanonicalValue(MEMODB_DOUBLE, c.pszText), memo.GetString(arrRec, 1).GetString());
        }
    }
}

// The size of a field counts the closing zero byte: "abc" needs 4 and fits, "abcd" needs 5 and
// does not. A field of size 0 therefore cannot hold even the empty text.
TEST(TextdbValues, TextsLongerThanTheirFieldAreFound)
{
    EXPECT_EQ(CheckString("", 1), VALUE_OK);
    EXPECT_EQ(CheckString("a", 1), VALUE_TOO_LONG);
    EXPECT_EQ(CheckString("abc", 4), VALUE_OK);
    EXPECT_EQ(CheckString("abcd", 4), VALUE_TOO_LONG);
    EXPECT_EQ(CheckString("", 0), VALUE_TOO_LONG);
}

// A carriage return is found anywhere in a value, not just at its end, while a tab passes.
// Canonical numbers are decimal without blanks, so " 017 " becomes 1 * 8 + 7 = 15, and strings
// come back unchanged, blanks included.
TEST(TextdbValues, CarriageReturnsAndCanonicalTexts)
{
    EXPECT_EQ(CheckLineEnd("a\rb"), VALUE_CR);
    EXPECT_EQ(CheckLineEnd("\r"), VALUE_CR);
    EXPECT_EQ(CheckLineEnd("a\tb"), VALUE_OK);
    EXPECT_EQ(CanonicalValue(MEMODB_INT, "0x1F"), "31");
    EXPECT_EQ(CanonicalValue(MEMODB_INT, " 017 "), "15");
    EXPECT_EQ(CanonicalValue(MEMODB_INT, ""), "");  // an empty number is no 0
    EXPECT_EQ(CanonicalValue(MEMODB_DOUBLE, "4.50"), "4.5");
    EXPECT_EQ(CanonicalValue(MEMODB_DOUBLE, "-1e300"), "-1e+300");
    EXPECT_EQ(CanonicalValue(MEMODB_DOUBLE, ""), "");
    EXPECT_EQ(CanonicalValue(MEMODB_STRING, " as is "), " as is ");
    EXPECT_EQ(NumericValue(MEMODB_INT, "0x10"), 16.0);
    EXPECT_EQ(NumericValue(MEMODB_DOUBLE, "-2.5"), -2.5);
    // The plural s goes on the end of the whole phrase, and 0 takes the plural like 2 does.
    EXPECT_EQ(Plural(0, "line"), "0 lines");
    EXPECT_EQ(Plural(1, "line"), "1 line");
    EXPECT_EQ(Plural(2, "bad line"), "2 bad lines");
}

// ExactDouble gives a short text that reads back to the same double, while the written form keeps
// 12 significant digits. The test holds both against the same texts, so that a value which the
// written form loses is both shown in full and reported as rounded.
TEST(TextdbValues, DoublesShownExactlyAndRoundingFound)
{
    struct CASE {
        const char* pszText;
        const char* pszExact;  // what dump shows: a whole number with ".0", read as a float
        bool bRounds;          // whether the written form ("%.12g") loses it
    };
    // 123456789012 has 12 digits and survives "%.12g", but 1234567890123 becomes 1.23456789012e+12
    // and loses its last digit. Digit count alone does not decide: 5e-324 is written as
    // 4.94065645841e-324, which looks different but reads back to the same smallest double, so it
    // does not round.
    const CASE arrCases[] = {
        {"1.5707963267948966", "1.5707963267948966", true},
        {"0.33333333333333331", "0.3333333333333333", true},
        {"0.1", "0.1", false},
        {"123456789012", "123456789012.0", false},
        {"1234567890123", "1234567890123.0", true},
        {"807.000000", "807.0", false},
        {" 4.50 ", "4.5", false},
        {"-0", "-0.0", false},
        {"1e-400", "0.0", false},  // underflows to 0, which is what the text means
        {"1e22", "1e+22", false},
        {"5e-324", "5e-324", false},
        {"1.7976931348623157e308", "1.7976931348623157e+308", true},
        {"0.30000000000000004", "0.30000000000000004", true},
    };
    for (const CASE& c : arrCases) {
        SCOPED_TRACE(c.pszText);
        EXPECT_EQ(ExactDouble(c.pszText), c.pszExact);
        EXPECT_EQ(RoundsWhenWritten(c.pszText), c.bRounds);
    }
}

// The check of a value as the reader hands it over judges the usual forms in one pass of its own:
// it must give every verdict that the general checks give, rounding included, whatever the text.
class ValueCheckAgreement : public testing::Test {
protected:
    // The size matters to the string checks alone: ExpectAgreement hands it to CheckString and to
    // no other general check, so numeric fields can take the default.
    static SCHEMA_FIELD Field(MemoDbType nType, int nSize = 8)
    {
        SCHEMA_FIELD field;
        field.strName = "F";
        field.nType = nType;
        field.nSize = nSize;
        field.nOffset = 0;
        return field;
    }
    // Compares the one-pass check of strText with the general ones.
    static void ExpectAgreement(const SCHEMA_FIELD& field, const std::string& strText)
    {
        SCOPED_TRACE("'" + strText + "' as " + std::to_string(field.nType) + " of " + std::to_string(field.nSize));
        ValueIssue nExpected = VALUE_OK;
        bool bExpectedRounds = false;
        if (field.nType == MEMODB_INT) {
            nExpected = CheckInt(strText.c_str());
        } else if (field.nType == MEMODB_DOUBLE) {
            double dValue = 0.0;
            // This overload also hands back the value read, so rounding is judged on the same
            // double as the verdict. The && keeps a bad text from being called rounded, since its
            // value means nothing.
            nExpected = CheckDouble(strText.c_str(), dValue);
            bExpectedRounds = nExpected == VALUE_OK && RoundsWhenWritten(dValue);
        } else {
            nExpected = CheckString(strText.c_str(), field.nSize);
        }
        bool bRounds = !bExpectedRounds;  // must be set either way
        EXPECT_EQ(CheckValue(field, strText.c_str(), bRounds), nExpected);
        // Integers and strings expect false here, so for them bRounds went in as true and
        // CheckValue has to clear it. A caller may thus reuse one flag from value to value without
        // resetting it.
        EXPECT_EQ(bRounds, bExpectedRounds);
    }
};

// Each text is tried as every type and at several string sizes, so a number text is also judged as
// a string and a word as a number. The expected verdict is not in the table: it comes from the
// general checks.
TEST_F(ValueCheckAgreement, AwkwardTextsOfEveryType)
{
    // Integers, plain or not, at and past the ends of the range.
    std::vector<std::string> arrAll = {"0", "-0", "+0", "00", "-00", "07", "08", "0x1F", "1", "-1", "+7", "123456789"};
    // Nine digits always fit a 32-bit int, ten may not: 1234567890 and 2147483647 are good,
    // 2147483648 is one too many. A quick pass that trusts the digit count has to stop at nine.
    arrAll.insert(arrAll.end(), {"-123456789", "999999999", "1234567890", "2147483647", "-2147483648", "2147483648"});
    arrAll.insert(arrAll.end(), {"-", "+", "--5", " 5", "5 ", "\t5", "5x", ""});
    // Decimals: zeros, points, exponents, words, and the digit counts where the written form
    // begins to round.
    arrAll.insert(arrAll.end(), {"0.0", "-0.0", "-0.000", "0.", ".5", "5.", "1.5", "-1.5", "+1.5", "1.5.2"});
    // 9007199254740993 is 2^53 + 1, the first whole number that a double cannot hold: it is read
    // as ...992, so a pass that gathers digits in an integer must not treat its value as exact.
    arrAll.insert(arrAll.end(), {"1e5", "1E5", "1.5e-3", "inf", "nan", "0x1p3", "9007199254740993", "1e400"});
    // The first and third texts have 12 significant digits and do not round, the second and fourth
    // have 13 and do. The point itself must not be counted as a digit.
    arrAll.insert(arrAll.end(), {"123456789012", "1234567890123", "12345678901.2", "123456789012.5"});
    // Zeros right after the point are not significant: 0.000000000001234 has four significant
    // digits, although it has more than twelve decimals, and loses nothing when written.
    arrAll.insert(arrAll.end(), {"0.123456789012", "0.1234567890123", "0.000000000001234", "0.0000000000000000001"});
    // Leading zeros add length but no value. 12345678901234567890 fits an unsigned 64-bit integer
    // but not a signed one, and the whole part of the nines in the next group fits neither, so
    // digits gathered in an integer would overflow.
    arrAll.insert(arrAll.end(), {"00000000000000000001.5", "000000000000000000001.5", "12345678901234567890"});
    // Both texts of 1 followed by zeros mean exactly 1 and do not round, though the longer has 13
    // digits. Trailing zeros have to be left out of the count that decides.
    arrAll.insert(arrAll.end(), {"99999999999999999999.9", "1.00000000000", "1.000000000000", "0.30000000000000004"});
    arrAll.insert(arrAll.end(), {"1.7976931348623157e308"});
    // Texts about the length measured in line.
    arrAll.insert(arrAll.end(), {"abcdefghijklmno", "abcdefghijklmnop", "abcdefghijklmnopq", "\xC3\xA9t\xC3\xA9"});
    // Beyond the range of a normal double, both ways, and at its end.
    arrAll.push_back("0." + std::string(330, '0') + "1");
    // This is -5e-401, which underflows to zero: a good number, although all its digits that
    // matter come after 400 zeros.
    arrAll.push_back("-0." + std::string(400, '0') + "5");
    // 1e310 without an exponent: the length of the text alone takes it out of range. The next one
    // has 309 digits before the point but is about 1e308, still below the largest double of about
    // 1.8e308, so it must stay good.
    arrAll.push_back("1" + std::string(310, '0'));
    arrAll.push_back("1" + std::string(308, '0') + ".5");
    // The string sizes 16 and 17 lie around the 15, 16 and 17 letter texts: with the closing zero
    // byte, 15 letters fit size 16, 16 letters need size 17, and 17 letters fit neither. Size 1
    // holds the empty text and nothing else.
    for (const std::string& strText : arrAll)
        for (const SCHEMA_FIELD& field :
             {Field(MEMODB_INT), Field(MEMODB_DOUBLE), Field(MEMODB_STRING, 1), Field(MEMODB_STRING, 5),
              Field(MEMODB_STRING, 16), Field(MEMODB_STRING, 17), Field(MEMODB_STRING, 1024)})
            ExpectAgreement(field, strText);
}

// Both sides of the comparison see the same random text, so no expected result has to be known.
// What this finds is a text that the one-pass check and the general checks judge differently.
TEST_F(ValueCheckAgreement, RandomTextsOfNumberLikeBytes)
{
    // The fixed seed makes a failing text come again on the next run with the same standard
    // library. Another library may draw other texts, since the standard fixes the generator but
    // not how the distributions use it.
    std::mt19937 rng(20270103);
    // Texts near the forms judged in one pass, and a few bytes that break them anywhere.
    const char szBytes[] = "0123456789000000.-+e x";
    // The bound is inclusive and sizeof counts the closing zero byte, hence minus 2: 22 characters
    // give indexes 0 to 21, the last being the x. The extra zeros in the list give '0' seven
    // chances in 22, so that leading and trailing zeros are common.
    std::uniform_int_distribution<size_t> pickByte(0, sizeof szBytes - 2);
    std::uniform_int_distribution<int> pickLength(0, 24);
    // Sizes 1 to 24 against lengths 0 to 24 give both fitting and too long strings. A text of 24
    // bytes never fits, as it would need size 25.
    std::uniform_int_distribution<int> pickSize(1, 24);
    for (int n = 0; n < 200000; ++n) {
        std::string strText;
        const int nLength = pickLength(rng);
        for (int i = 0; i < nLength; ++i)
            strText += szBytes[pickByte(rng)];
        ExpectAgreement(Field(MEMODB_INT), strText);
        ExpectAgreement(Field(MEMODB_DOUBLE), strText);
        ExpectAgreement(Field(MEMODB_STRING, pickSize(rng)), strText);
        // One bad text is enough to work from. Going on would bury it under the failures of the
        // remaining rounds.
        if (HasFailure())
            return;
    }
}

// Texts of random bytes are mostly bad numbers. These are nearly all good ones, so the rounding
// verdict and the values themselves are put to the test.
TEST_F(ValueCheckAgreement, RandomDecimalsOfEveryLength)
{
    std::mt19937 rng(7);
    // Up to 22 digits, so that the counts pass the 12 digits of the written form as well as the 19
    // or 20 that a 64-bit integer can hold.
    std::uniform_int_distribution<int> pickDigits(1, 22);
    std::uniform_int_distribution<int> pickDigit(0, 9);
    std::uniform_int_distribution<int> pickZeros(0, 4);
    for (int n = 0; n < 200000; ++n) {
        // Leading zeros, a point anywhere or none, trailing zeros: the digit counts that decide.
        std::string strDigits(static_cast<size_t>(pickZeros(rng)), '0');
        const int nDigits = pickDigits(rng);
        for (int i = 0; i < nDigits; ++i)
            strDigits += static_cast<char>('0' + pickDigit(rng));
        strDigits.append(static_cast<size_t>(pickZeros(rng)), '0');
        // The bound includes the length itself, which stands for no point at all, while 0 puts the
        // point first. With the digits 0075, a draw of 2 gives "00.75", 0 gives ".0075" and 4
        // gives "0075".
        std::uniform_int_distribution<size_t> pickPoint(0, strDigits.size());
        const size_t nPoint = pickPoint(rng);
        std::string strText = n % 3 == 0 ? "-" : "";
        strText += strDigits.substr(0, nPoint);
        if (nPoint < strDigits.size())
            strText += "." + strDigits.substr(nPoint);
        // Many of these texts have a point and are no integers. They are still tried as one,
        // because the integer pass has to refuse them just as CheckInt does.
        ExpectAgreement(Field(MEMODB_INT), strText);
        ExpectAgreement(Field(MEMODB_DOUBLE), strText);
        if (HasFailure())
            return;
    }
}

// Damage names what the file now holds, not only the system's reason.
TEST(TextdbIo, DamageIsReportedWithItsWholeMessage)
{
    // The error number is passed in explicitly and errno plays no part, so the test needs no full
    // disk: it looks at the message alone. Both the library's sentence and the system's reason
    // have to be in it.
    CFileDamagedException damaged(ENOSPC, "/data/out.txt");
    const std::string strDamaged = ExceptionText(&damaged);
    EXPECT_NE(strDamaged.find("the old content could not be put back"), std::string::npos) << strDamaged;
    EXPECT_NE(strDamaged.find(std::strerror(ENOSPC)), std::string::npos) << strDamaged;
    // An ordinary file exception gives the system's reason and nothing else, not even the path:
    // the whole message is kept for damage. OutputReportsDamageWithTheLibrarysMessage shows the
    // tool putting the path in front itself.
    CFileException plain(ENOSPC, "/data/out.txt");
    EXPECT_EQ(ExceptionText(&plain), std::strerror(ENOSPC));
}

// Every -o goes through the library's writer: a file of two names is written in place, and when
// its old content cannot be put back the tool says so with the library's whole message.
TEST(TextdbIo, OutputReportsDamageWithTheLibrarysMessage)
{
    testutil::CTempDir dir;
    const std::string strTarget = dir.Path("out.txt");
    // The first pass lets the old content be put back, the second does not. Everything else is the
    // same, so the difference in the message comes from the damage alone.
    for (bool bDamage : {false, true}) {
        SCOPED_TRACE(bDamage);
        testutil::WriteFile(strTarget, "old\n");
        // The hard link is what makes it a file of two names. Renaming a new file over one name
        // would leave the other with the old content, so the writer has to write into the file
        // itself, which is the path under test.
        ASSERT_EQ(link(strTarget.c_str(), dir.Path(bDamage ? "b.txt" : "a.txt").c_str()), 0);
        COutput output;
        ASSERT_TRUE(output.Open(strTarget));
        output.Write(std::string(100 * 1024, 'n'));
        // The capture has to begin before Commit, which is where the message is printed. Its text
        // is fetched after the fault is gone, so no fault meets the reading of it.
        testing::internal::CaptureStderr();
        // Declared outside the block so that the result outlives the fault injector. The block
        // ends the fault before the test reads the target back.
        bool bCommitted;
        {
            // Past the file's lock the first write sets the old content aside; the second is the
            // first over the target itself.
            testutil::CFaultInjector fault(OSCALL_WRITE, 2, EIO);
            fault.After(OSCALL_LOCK, 1);
            // A single failed write still lets the writer restore the file. When the fault
            // persists, the write that puts the old content back fails too, and that is the damage
            // the message must report.
            if (bDamage)
                fault.StaysBroken();
            bCommitted = output.Commit();
        }
        const std::string strErr = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(bCommitted);
        // rfind with position 0 can match only at the start, so this says that the message begins
        // with the tool's name and the path of the target.
        EXPECT_EQ(strErr.rfind("textdb: " + strTarget + ": ", 0), 0u) << strErr;
        EXPECT_EQ(strErr.find("the old content could not be put back") != std::string::npos, bDamage) << strErr;
        // The content is checked only where it was put back. After damage the file may hold some
        // of each content, so nothing is said about it.
        if (!bDamage) {
            EXPECT_EQ(testutil::ReadFile(strTarget), "old\n");
        }
        // Takes away this pass's second name, so that the next pass makes its own link and starts
        // from a file of one name.
        unlink(dir.Path(bDamage ? "b.txt" : "a.txt").c_str());
    }
}

// Every pass of fmt and sort reads the file opened first; one saved over it or written into it
// meanwhile is found.
TEST(TextdbIo, HeldInputIsReadAsOpenedAndChangesAreFound)
{
#ifdef _WIN32
    GTEST_SKIP() << "Windows renames no file over one that is open";
#endif
    testutil::CTempDir dir;
    const std::string strFile = dir.Path("data.txt");
    // 0 replaces the file by a rename, 1 appends to it, and 2 leaves it alone. The last is the
    // control: without it, an InputChanged that found a change every time would pass.
    for (int nChange = 0; nChange < 3; ++nChange) {
        SCOPED_TRACE(nChange);
        testutil::WriteFile(strFile, "T,1,\n");
        textdb::INPUT input;
        ASSERT_TRUE(OpenInput(strFile, input));
        // Holding comes before the change, since it fixes which file is read from then on. The
        // check that follows shows that holding does not itself count as a change.
        ASSERT_TRUE(HoldInput(input));
        EXPECT_FALSE(InputChanged(input));
        if (nChange == 0) {
            // An editor's save: a new file renamed over the name.
            testutil::WriteFile(dir.Path("new.txt"), "T,2,\nT,3,\n");
            ASSERT_EQ(std::rename(dir.Path("new.txt").c_str(), strFile.c_str()), 0);
            // The name in strFile now leads to the new file, yet input.strPath still gives the old
            // line. After HoldInput it must therefore be used for every further read, and strFile
            // must not.
            EXPECT_EQ(testutil::ReadFile(input.strPath), "T,1,\n");
        } else if (nChange == 1) {
            // Appending keeps the same file and changes its content, so holding it does not shield
            // the reader. Such a change can be found but not hidden, which is why the content is
            // not compared here.
            std::FILE* pFile = std::fopen(strFile.c_str(), "ab");
            ASSERT_NE(pFile, nullptr);
            std::fputs("T,4,\n", pFile);
            std::fclose(pFile);
        }
        EXPECT_EQ(InputChanged(input), nChange != 2);
    }
    textdb::INPUT missing;
    // Opening a name that leads to no file succeeds; it is HoldInput that reports the failure. A
    // caller has to test both results.
    ASSERT_TRUE(OpenInput(dir.Path("none.txt"), missing));
    EXPECT_FALSE(HoldInput(missing));
}

// Each command's help is its own and names every option that the command takes; the tool's help
// lists every command.
TEST(TextdbRegistry, HelpsAgreeWithTheOptionsTaken)
{
    const std::vector<std::string> arrLongs = OptionNames();
    ASSERT_FALSE(arrLongs.empty());
    const std::string strTool = HelpText("");
    for (const COMMAND_DEF& def : Commands()) {
        SCOPED_TRACE(def.pszName);
        const std::string strHelp = def.pszHelp;
        // The blank after the command's name keeps a longer name from passing as this one.
        EXPECT_EQ(strHelp.rfind(std::string("Usage: textdb ") + def.pszName + " ", 0), 0u);
        EXPECT_EQ(HelpText(def.pszName), def.pszHelp);
        // The newline and the two blanks in front mean that the usage has to begin a line of its
        // own in the tool's help, not merely turn up inside a sentence.
        EXPECT_NE(strTool.find(std::string("\n  ") + def.pszUsage), std::string::npos);
        for (const std::string& strLong : arrLongs) {
            const char* pszLong = strLong.c_str();
            SCOPED_TRACE(pszLong);
            const bool bTakes = TakesOption(def, pszLong);
            // An option counts as named only when a blank, a line end, a bracket or a bar follows
            // it. Without that, a name which begins another option's name would be found in the
            // longer one. The comparison runs both ways: an option that is taken but not named
            // fails, and so does one that is named but not taken.
            EXPECT_EQ(strHelp.find(std::string("--") + pszLong + " ") != std::string::npos ||
                          strHelp.find(std::string("--") + pszLong + "\n") != std::string::npos ||
                          strHelp.find(std::string("--") + pszLong + "]") != std::string::npos ||
                          strHelp.find(std::string("--") + pszLong + "|") != std::string::npos,
                      bTakes);
            OPTIONS options;
            std::string strError;
            // The value is given to every option, flags too. A flag then fails because it takes no
            // value, which is a different error: only a message that begins with "unknown option"
            // says that the command does not know it, so the result of ParseOptions is left aside.
            const std::vector<std::string> arrArgs = {std::string("--") + pszLong + "=x"};
            ParseOptions(def.pszName, arrArgs, options, strError);
            EXPECT_EQ(strError.rfind("unknown option", 0) == 0, !bTakes) << strError;
        }
    }
    EXPECT_EQ(FindCommand("nosuch"), nullptr);
}

// The list the docs check and the CI stages loop over: every command once or once per CI run, in
// registry order, and each run one that the command's own option parser takes.
TEST(TextdbRegistry, CommandListGivesEveryCommandAndRunsItsOptionsTake)
{
    std::vector<std::string> arrNames;
    std::vector<std::vector<std::string>> arrRuns;
    const std::string strList = CommandList();
    ASSERT_FALSE(strList.empty());
    // This has to stop the test, because the loop needs a line end after every line. Without the
    // last one, find would give npos, npos + 1 wraps to 0, and the loop would begin again without
    // end.
    ASSERT_EQ(strList.back(), '\n');
    for (size_t nPos = 0; nPos < strList.size();) {
        const size_t nEnd = strList.find('\n', nPos);
        std::vector<std::string> arrWords;
        for (size_t n = nPos; n < nEnd;) {
            // The next blank may lie on a later line or be absent, so the word is cut at the line
            // end at the latest. For "fmt\nsort -s" the first word ends at position 3, although
            // the first blank is at 8.
            const size_t nBlank = std::min(strList.find(' ', n), nEnd);
            arrWords.push_back(strList.substr(n, nBlank - n));
            n = nBlank + 1;
        }
        ASSERT_FALSE(arrWords.empty());
        // Neighbouring lines of one command are its several runs and count once. A name that comes
        // back after another command is added again, and the comparison with the registry then
        // fails.
        if (arrNames.empty() || arrNames.back() != arrWords[0])
            arrNames.push_back(arrWords[0]);
        // A line of the name alone lists a command without a run, so there are no options to try.
        if (arrWords.size() > 1)
            arrRuns.push_back(arrWords);
        nPos = nEnd + 1;
    }
    std::vector<std::string> arrRegistered;
    for (const COMMAND_DEF& def : Commands())
        arrRegistered.push_back(def.pszName);
    EXPECT_EQ(arrNames, arrRegistered);
    EXPECT_FALSE(arrRuns.empty());
    for (const std::vector<std::string>& arrRun : arrRuns) {
        SCOPED_TRACE(arrRun[0] + " " + arrRun[1]);
        OPTIONS options;
        std::string strError;
        // The first word is the command itself and is passed apart from its arguments. FILE and
        // SCHEMA are placeholder words here: parsing accepts them as they stand, without opening a
        // file.
        EXPECT_TRUE(
            ParseOptions(arrRun[0], std::vector<std::string>(arrRun.begin() + 1, arrRun.end()), options, strError))
            << strError;
        // A run reads an example: its file, or its schema.
        EXPECT_TRUE(
            std::count(arrRun.begin(), arrRun.end(), "FILE") + std::count(arrRun.begin(), arrRun.end(), "SCHEMA") > 0);
    }
}

// A number already in its written form is handed on as it stands, and anything else is formatted:
// either way the result is what formatting the value gives. The table holds the edges of each
// layout of "%.12g" (plain from 1e-4 to below 1e12, at most 12 digits, no trailing zero, a two- or
// three-digit exponent) and of the normal range; the random texts, laid out every way a file may
// hold a number, are held against formatting their value.
TEST(TextdbValues, NumbersInTheirWrittenFormAreTakenAsTheyStand)
{
    struct CASE {
        MemoDbType nType;
        const char* pszText;
        bool bAsItStands;
    };
    // An int stands as it is with at most nine digits, no plus sign and no leading zero. -0 is
    // refused for an int, whose value is plain 0, but accepted for a double, which keeps the sign.
    // 1e+12 stands while 1e+05 does not, because "%.12g" writes the latter as 100000.
    const CASE arrCases[] = {
        {MEMODB_INT, "0", true},
        {MEMODB_INT, "-7", true},
        {MEMODB_INT, "123456789", true},
        {MEMODB_INT, "-0", false},
        {MEMODB_INT, "007", false},
        {MEMODB_INT, "+5", false},
        {MEMODB_INT, " 5", false},
        {MEMODB_INT, "0x1F", false},
        {MEMODB_INT, "2147483647", false},  // ten digits: formatted, though it is written so
        {MEMODB_INT, "-", false},
        {MEMODB_DOUBLE, "0", true},
        {MEMODB_DOUBLE, "-0", true},
        {MEMODB_DOUBLE, "26.0722854743", true},
        {MEMODB_DOUBLE, "-0.0001", true},
        {MEMODB_DOUBLE, "0.000123456789012", true},
        {MEMODB_DOUBLE, "100000000000", true},
        {MEMODB_DOUBLE, "999999999999", true},
        {MEMODB_DOUBLE, "1e+12", true},
        {MEMODB_DOUBLE, "1.5e-05", true},
        {MEMODB_DOUBLE, "1.23456789012e+100", true},
        {MEMODB_DOUBLE, "1e-307", true},
        {MEMODB_DOUBLE, "9.99999999999e+307", true},
        {MEMODB_DOUBLE, "0.0", false},
        {MEMODB_DOUBLE, "-0.0", false},
        {MEMODB_DOUBLE, "1.50", false},
        {MEMODB_DOUBLE, "1.", false},
        {MEMODB_DOUBLE, ".5", false},
        {MEMODB_DOUBLE, "+1", false},
        {MEMODB_DOUBLE, "01", false},
        {MEMODB_DOUBLE, "0.00001", false},
        {MEMODB_DOUBLE, "1000000000000", false},
        {MEMODB_DOUBLE, "1234567890123", false},
        {MEMODB_DOUBLE, "0.1234567890123", false},
        {MEMODB_DOUBLE, "1e+05", false},
        {MEMODB_DOUBLE, "1e-04", false},
        {MEMODB_DOUBLE, "1E+12", false},
        {MEMODB_DOUBLE, "1e12", false},
        {MEMODB_DOUBLE, "1e+012", false},
        {MEMODB_DOUBLE, "1e+5", false},
        {MEMODB_DOUBLE, "15e+12", false},
        {MEMODB_DOUBLE, "1.0e+12", false},
        {MEMODB_DOUBLE, "1e-308", false},  // subnormal or near it: left to formatting
        {MEMODB_DOUBLE, "1e+308", false},
        {MEMODB_DOUBLE, "5e-324", false},
        {MEMODB_DOUBLE, "1e+99999999999", false},
        {MEMODB_DOUBLE, " 4.5", false},
        {MEMODB_DOUBLE, "4.5 ", false},
    };
    // Formatted numbers need somewhere to live when the text itself cannot be handed on. The one
    // buffer serves every call, so each result is used up before the next call may overwrite it.
    char szRoom[WRITTEN_NUMBER_ROOM];
    for (const CASE& c : arrCases) {
        SCOPED_TRACE(c.pszText);
        size_t nLen = 0;
        const char* pch = WrittenNumber(c.nType, c.pszText, std::strlen(c.pszText), szRoom, nLen);
        // Pointers are compared here, not characters: the question is whether the text itself was
        // returned. 2147483647 gives the same characters back but from another place, and the
        // table says false for it.
        EXPECT_EQ(pch == c.pszText, c.bAsItStands);
        EXPECT_EQ(std::string(pch, nLen), CanonicalValue(c.nType, c.pszText));
        // A bad text such as "-" is still compared with CanonicalValue, but not with the library,
        // which would store some number for it.
        const bool bGood = c.nType == MEMODB_INT ? CheckInt(c.pszText) == VALUE_OK : CheckDouble(c.pszText) == VALUE_OK;
        if (bGood) {
            // What a host's typed field gives back of the value: the library's own "%d" and "%.12g".
            const MEMODB_REC field = {"N", c.nType, 0, 0};
            const CMemoDb memo(&field, 1);
            alignas(8) unsigned char arrRec[8] = {};
            memo.SetField(c.pszText, arrRec, 0);
            EXPECT_EQ(std::string(pch, nLen), memo.GetString(arrRec, 0).GetString());
        }
    }

    // The generator's numbers are fixed by the C++ standard, and Pick takes a plain remainder
    // instead of a distribution, so the same texts come up with every library. Pick(n) gives 0 to
    // n - 1 and needs n above 0.
    std::mt19937_64 random(28);
    const auto Pick = [&](int nCount) { return static_cast<int>(random() % static_cast<unsigned>(nCount)); };
    const MEMODB_REC arrFields[] = {{"I", MEMODB_INT, 0, 0}, {"D", MEMODB_DOUBLE, 0, 8}};
    const CMemoDb memo(arrFields, 2);
    int nAsItStands = 0;
    for (int nRun = 0; nRun < 200000; ++nRun) {
        // 1 to 17 digits, perhaps with zeros around them, a point anywhere and an exponent.
        std::string strText = Pick(4) == 0 ? "-" : Pick(20) == 0 ? "+" : "";
        // One text in five starts with "0." or "0.000". It then has its point already, and the
        // digit loop adds no second one.
        if (Pick(5) == 0)
            strText += Pick(2) ? "0." : "0.000";
        // Two texts in three have 1 to 12 digits, which the written form can hold; the others have
        // 1 to 17, which is as many as a double may need.
        const int nDigits = 1 + Pick(Pick(3) ? 12 : 17);
        // The loop reaches positions 0 to nDigits - 1, so the two highest draws give a text
        // without a point. For three digits the draw is 0 to 4, and 3 and 4 leave it whole.
        const int nPoint = Pick(nDigits + 2);
        for (int n = 0; n < nDigits; ++n) {
            if (n == nPoint && strText.find('.') == std::string::npos)
                strText += '.';
            // A quarter of the digits are zeros outright and a tenth of the rest by chance, so
            // trailing zeros, which the written form does not have, come up often.
            strText += static_cast<char>('0' + (Pick(4) == 0 ? 0 : Pick(10)));
        }
        if (Pick(3) == 0) {
            // Most exponents are -20 to 19, around the places where "%.12g" changes its layout.
            // One in four is -330 to 329, which passes both ends of the range of a double.
            const int nExp = Pick(4) ? Pick(40) - 20 : Pick(660) - 330;
            strText += Pick(8) ? "e" : "E";
            strText += nExp < 0 ? "-" : Pick(4) ? "+" : "";
            const int nAbs = nExp < 0 ? -nExp : nExp;
            // Half of the one-digit exponents get a leading zero, as the written form has it:
            // 1.5e-05 may stand, 1.5e-5 must be formatted.
            strText += (nAbs < 10 && Pick(2) ? "0" : "") + std::to_string(nAbs);
        }
        // A point or an exponent makes the text a double. A plain run of digits is tried as either
        // type, by a coin's toss.
        const bool bDouble = strText.find_first_of(".eE") != std::string::npos || Pick(2);
        const MemoDbType nType = bDouble ? MEMODB_DOUBLE : MEMODB_INT;
        // Texts that the checks refuse are passed over, for example 08 as an int or 1e320 as a
        // double, since the library's text for them would not say what was written.
        if ((bDouble ? CheckDouble(strText.c_str()) : CheckInt(strText.c_str())) != VALUE_OK)
            continue;
        size_t nLen = 0;
        const char* pch = WrittenNumber(nType, strText.c_str(), strText.size(), szRoom, nLen);
        alignas(8) unsigned char arrRec[16] = {};
        memo.SetField(strText.c_str(), arrRec, bDouble ? 1 : 0);
        const std::string strWritten = memo.GetString(arrRec, bDouble ? 1 : 0).GetString();
        ASSERT_EQ(std::string(pch, nLen), strWritten) << strText;
        if (pch == strText.c_str())
            ++nAsItStands;
        // The written form of a value of the normal range is itself taken as it stands.
        const double dAbs = std::fabs(memo.GetDouble(arrRec, 1));
        // For an int the double field was not stored and dAbs is 0, so the type is asked first.
        // Doubles close to the ends of the range are left out, because WrittenNumber formats those
        // even when they are in written form already.
        if (!bDouble || (dAbs >= 1e-307 && dAbs < 1e307) || dAbs == 0.0) {
            const char* pAgain = WrittenNumber(nType, strWritten.c_str(), strWritten.size(), szRoom, nLen);
            // Ints of more than nine characters are excused: WrittenNumber formats ten digits even
            // when nothing changes. The size counts the minus sign, so -123456789 may take either
            // way.
            EXPECT_TRUE(pAgain == strWritten.c_str() || (!bDouble && strWritten.size() > 9)) << strWritten;
        }
    }
    // Formatting every number would satisfy all the comparisons above. This makes sure that the
    // short way was really taken, and often.
    EXPECT_GT(nAsItStands, 10000);
}

TEST(TextdbValues, CountsAreDecimalDigitsWithinBounds)
{
    struct CASE {
        const char* pszText;
        bool bOk;
        int nValue;
    };
    // The bounds 0 and 100 both count as inside. Nothing but digits is allowed, so a sign, a blank
    // in front or a hexadecimal form is refused even where the value would fit, and 99999999999,
    // too big for an int, must not wrap into range.
    const CASE arrCases[] = {
        {"0", true, 0},     {"12", true, 12}, {"100", true, 100},        {"101", false, 0},
        {"", false, 0},     {"-1", false, 0}, {"+1", false, 0},          {"1x", false, 0},
        {"0x10", false, 0}, {" 1", false, 0}, {"99999999999", false, 0},
    };
    for (const CASE& c : arrCases) {
        SCOPED_TRACE(c.pszText);
        // -7 lies outside the bounds and could not be a result. Finding it unchanged after a
        // failure shows that ParseCount writes the value only on success, so a caller's default
        // survives a bad text.
        int nValue = -7;
        EXPECT_EQ(ParseCount(c.pszText, 0, 100, nValue), c.bOk);
        EXPECT_EQ(nValue, c.bOk ? c.nValue : -7);
    }
}

TEST(TextdbSchemaEscapes, DecodeOrNameTheBadEscape)
{
    struct CASE {
        std::string strText;
        bool bOk;
        std::string strOut;
    };
    // A quote has to be given as \x22, since \" is refused as an escape. Hexadecimal digits may be
    // of either case, but there must be two. \x00 gives a real zero byte, which is why the
    // expected texts are std::string with a length and not C strings.
    const CASE arrCases[] = {
        {"plain", true, "plain"},
        {"a\\nb", true, "a\nb"},
        {"\\t\\r\\\\\\x22", true, "\t\r\\\""},
        {"\\\"", false, ""},
        {"\\x23 \\x3B\\x3b", true, "# ;;"},
        {"\\x00", true, std::string(1, '\0')},
        {"\\xff", true, "\xff"},
        {"\\", false, ""},
        {"a\\q", false, ""},
        {"\\x4", false, ""},
        {"\\xg0", false, ""},
    };
    for (const CASE& c : arrCases) {
        SCOPED_TRACE(c.strText);
        std::string strOut, strError;
        EXPECT_EQ(DecodeEscapes(c.strText, strOut, strError), c.bOk);
        if (c.bOk) {
            EXPECT_EQ(strOut, c.strOut);
        } else {
            // The message has to contain the whole text that was given, so that the user can find
            // the place in the schema.
            EXPECT_NE(strError.find(c.strText), std::string::npos) << strError;
        }
    }
}

TEST(TextdbText, Utf8SequencesAreRecognisedStrictly)
{
    struct CASE {
        std::string strBytes;
        size_t nLen;
    };
    // A length of 0 means that the bytes at the start are no valid character. Overlong forms are
    // refused because one character would then have several spellings: C0 AF would be a second way
    // to write the slash. Surrogates and values beyond U+10FFFF are no characters in UTF-8 at all.
    const CASE arrCases[] = {
        {"a", 1},
        {"\xc3\xa9", 2},
        {"\xe2\x82\xac", 3},
        {"\xf0\x9f\x98\x80", 4},
        {"\xf4\x8f\xbf\xbf", 4},  // U+10FFFF
        {"\xc3", 0},              // cut short
        {"\xe2\x82", 0},
        {"\x80", 0},              // a continuation byte alone
        {"\xc0\xaf", 0},          // overlong
        {"\xe0\x80\xaf", 0},      // overlong
        {"\xed\xa0\x80", 0},      // a surrogate
        {"\xf4\x90\x80\x80", 0},  // beyond U+10FFFF
        {"\xff", 0},
        {"\xc3\x28", 0},  // no continuation
    };
    for (const CASE& c : arrCases) {
        SCOPED_TRACE(testing::PrintToString(c.strBytes));
        // The number of bytes left is passed along, so that a sequence cut short is found from the
        // count, without reading past the end.
        EXPECT_EQ(Utf8SequenceLength(reinterpret_cast<const unsigned char*>(c.strBytes.data()), c.strBytes.size()),
                  c.nLen);
    }
}

TEST(TextdbText, JsonStringsEscapeEveryByteThatNeedsIt)
{
    struct CASE {
        std::string strBytes;
        std::string strJson;
    };
    const CASE arrCases[] = {
        {"", "\"\""},
        {"Valve", "\"Valve\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"a\\b", "\"a\\\\b\""},
        {"\n\r\t", "\"\\n\\r\\t\""},
        {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\\u007f\""},
        {std::string("a\0b", 3), "\"a\\u0000b\""},
        {"caf\xc3\xa9 \xe2\x82\xac", "\"caf\xc3\xa9 \xe2\x82\xac\""},
        // A byte that is no UTF-8 is a lone low surrogate, which no well-formed UTF-8 gives:
        // the Latin-1 byte E9 and the character U+00E9 stay apart.
        {"\xe9t\xe9", "\"\\udce9t\\udce9\""},
        {"\xc3\xa9\xc3", "\"\xc3\xa9\\udcc3\""},        // cut at the end
        {"\xc0\xaf", "\"\\udcc0\\udcaf\""},             // overlong
        {"\xed\xa0\x80", "\"\\udced\\udca0\\udc80\""},  // a surrogate
        {"\xed\xb3\xa9", "\"\\udced\\udcb3\\udca9\""},  // U+DCE9 itself, as 3 bytes
        {"\xff\xfe", "\"\\udcff\\udcfe\""},
        {"/", "\"/\""},
    };
    for (const CASE& c : arrCases) {
        SCOPED_TRACE(testing::PrintToString(c.strBytes));
        // Starting from "x" shows that the function appends and leaves what the caller has
        // gathered so far in place.
        std::string strOut = "x";
        AppendJsonString(strOut, c.strBytes);
        EXPECT_EQ(strOut, "x" + c.strJson);
    }
}

// The code points a JSON reader takes from a JSON string as AppendJsonString writes it: escapes
// resolved (a surrogate pair to one code point, a lone surrogate kept), UTF-8 decoded.
std::vector<unsigned> JsonCodePoints(const std::string& strJson)
{
    std::vector<unsigned> arrPoints;
    // The range leaves out the opening and the closing quote, so the loop sees the content alone.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(strJson.data()) + 1;
    const unsigned char* pEnd = reinterpret_cast<const unsigned char*>(strJson.data()) + strJson.size() - 1;
    while (p < pEnd) {
        if (*p == '\\') {
            const char chEscape = static_cast<char>(p[1]);
            p += 2;
            if (chEscape != 'u') {
                // Apart from n, r and t, an escaped character stands for itself, which is right
                // for the quote and the backslash.
                arrPoints.push_back(chEscape == 'n'   ? '\n'
                                    : chEscape == 'r' ? '\r'
                                    : chEscape == 't' ? '\t'
                                                      : chEscape);
                continue;
            }
            unsigned nPoint =
                static_cast<unsigned>(std::stoul(std::string(reinterpret_cast<const char*>(p), 4), nullptr, 16));
            p += 4;
            if (!arrPoints.empty() && arrPoints.back() >= 0xD800 && arrPoints.back() < 0xDC00 && nPoint >= 0xDC00 &&
                nPoint < 0xE000) {
                nPoint = 0x10000 + ((arrPoints.back() - 0xD800) << 10) + (nPoint - 0xDC00);
                arrPoints.pop_back();
            }
            arrPoints.push_back(nPoint);
            continue;
        }
        const size_t nSeq = *p < 0x80 ? 1 : Utf8SequenceLength(p, static_cast<size_t>(pEnd - p));
        if (nSeq == 0) {
            ADD_FAILURE() << "the JSON string " << strJson << " holds bytes that are no UTF-8";
            return arrPoints;
        }
        // The mask leaves the value bits of the first byte, and each later byte adds six. For C3
        // A9 the mask is 0xFF >> 3 = 0x1F, so 3 is kept, and (3 << 6) | 0x29 = 0xE9.
        unsigned nPoint = nSeq == 1 ? *p : *p & (0xFFu >> (nSeq + 1));
        for (size_t n = 1; n < nSeq; ++n)
            nPoint = (nPoint << 6) | (p[n] & 0x3Fu);
        arrPoints.push_back(nPoint);
        p += nSeq;
    }
    return arrPoints;
}

// Every string of up to two bytes, alone and after the character U+00E9, reads back from its
// JSON string as code points that no other of them gives: a JSON reader can tell them apart.
TEST(TextdbText, JsonStringsOfDifferentBytesReadBackDifferent)
{
    std::set<std::vector<unsigned>> setSeen;
    size_t nInputs = 0;
    for (const std::string& strPrefix : {std::string(), std::string("\xc3\xa9")}) {
        for (int nFirst = -1; nFirst < 256; ++nFirst) {
            for (int nSecond = -1; nSecond < 256; ++nSecond) {
                // With no first byte, a second one would make the same string as a first byte
                // alone. The prefix alone comes up anyway as the bytes C3 and A9. Without these
                // exclusions an input would meet itself in the set and look like a clash.
                if (nFirst < 0 && (nSecond >= 0 || !strPrefix.empty()))
                    continue;  // each input once: the prefix alone is a two-byte string
                std::string strBytes = strPrefix;
                if (nFirst >= 0)
                    strBytes += static_cast<char>(nFirst);
                if (nSecond >= 0)
                    strBytes += static_cast<char>(nSecond);
                std::string strJson;
                AppendJsonString(strJson, strBytes);
                ++nInputs;
                // insert reports false when the code points are there already. The message can
                // name only the later of the two inputs, since the set keeps no bytes.
                if (!setSeen.insert(JsonCodePoints(strJson)).second)
                    ADD_FAILURE() << testing::PrintToString(strBytes) << " reads back as " << strJson
                                  << " does from another input";
            }
        }
    }
    // The count is 1 + 256 * 257 = 65793 without the prefix and 65792 with it, so 131585 different
    // results.
    EXPECT_EQ(setSeen.size(), nInputs);
}

TEST(TextdbText, TableCellsShowControlCharactersAsEscapes)
{
    EXPECT_EQ(Printable("plain text"), "plain text");
    // The byte 1B begins a terminal's control sequences, so printed raw this cell would clear the
    // screen. As the four characters \x1b it is shown and does nothing.
    EXPECT_EQ(Printable("a\x1b[2J"), "a\\x1b[2J");
    EXPECT_EQ(Printable(std::string("\0\t\x7f", 3)), "\\x00\\x09\\x7f");
    EXPECT_EQ(Printable("caf\xc3\xa9"), "caf\xc3\xa9");
    // The width counts characters, not bytes: the accented letter takes two bytes, so five bytes
    // fill four cells. Columns padded by the byte count would be out of line.
    EXPECT_EQ(CellWidth("caf\xc3\xa9"), 4u);
    // The literal is split because a hexadecimal escape takes all the digits that follow: written
    // together, the 1 would belong to the escape.
    EXPECT_EQ(CellWidth("\xe2\x82\xac"
                        "1"),
              2u);
    EXPECT_EQ(CellWidth(""), 0u);
}

TEST(TextdbOptions, OptionsAndFilesMayComeInAnyOrder)
{
    struct CASE {
        const char* pszCommand;
        std::vector<std::string> arrArgs;
        std::string strSchema;
        std::string strOutput;
        std::vector<std::string> arrKeys;
        std::vector<std::string> arrFiles;
    };
    // Values may follow as the next word, after an equals sign or joined to the short option. A
    // lone "-" is a file, and after "--" everything is, even -s and --help, so bHelp stays false.
    // Keys are kept in the order given and as typed: A:DESC is not taken apart here.
    const CASE arrCases[] = {
        {"fmt", {"-s", "a.schema", "in.txt", "-o", "out.txt"}, "a.schema", "out.txt", {}, {"in.txt"}},
        {"fmt", {"in.txt", "--schema=a.schema", "--output", "out.txt"}, "a.schema", "out.txt", {}, {"in.txt"}},
        {"fmt", {"-sa.schema", "-oout.txt", "in.txt"}, "a.schema", "out.txt", {}, {"in.txt"}},
        {"sort", {"-s", "s", "-k", "A", "-k", "B:desc", "f"}, "s", "", {"A", "B:desc"}, {"f"}},
        {"check", {"-s", "s", "-", "--", "-s", "--help"}, "s", "", {}, {"-", "-s", "--help"}},
        {"sort", {"-i", "-s", "s", "-k", "A:DESC", "f", "g"}, "s", "", {"A:DESC"}, {"f", "g"}},
    };
    for (const CASE& c : arrCases) {
        SCOPED_TRACE(testing::PrintToString(c.arrArgs));
        OPTIONS options;
        std::string strError;
        ASSERT_TRUE(ParseOptions(c.pszCommand, c.arrArgs, options, strError)) << strError;
        EXPECT_EQ(options.strSchema, c.strSchema);
        EXPECT_EQ(options.strOutput, c.strOutput);
        EXPECT_EQ(options.arrKeys, c.arrKeys);
        EXPECT_EQ(options.arrFiles, c.arrFiles);
        EXPECT_FALSE(options.bHelp);
    }
}

TEST(TextdbOptions, FlagsOfTheCommandsThatTakeThem)
{
    OPTIONS options;
    std::string strError;
    ASSERT_TRUE(
        ParseOptions("dump", {"-s", "a", "-t", "T", "-f", "A,B", "--csv", "--max-errors=3", "x"}, options, strError));
    EXPECT_EQ(options.strType, "T");
    EXPECT_EQ(options.strFields, "A,B");
    // The one format flag sets the format and leaves nFormats at 1.
    EXPECT_EQ(options.nFormat, DUMP_CSV);
    EXPECT_EQ(options.nFormats, 1);
    EXPECT_EQ(options.nMaxErrors, 3);
    ASSERT_TRUE(ParseOptions("fmt", {"--check", "--in-place", "x"}, options, strError));
    EXPECT_TRUE(options.bCheck);
    EXPECT_TRUE(options.bInPlace);

    struct CASE {
        const char* pszCommand;
        std::vector<std::string> arrArgs;
        const char* pszError;
    };
    // Options are looked up by command, so -s is unknown to schema though others take it. In -ix
    // the letters after -i are not read as more flags: they are a value, which -i does not take.
    const CASE arrCases[] = {
        {"check", {"-i", "x"}, "unknown option -i"},        {"dump", {"-k", "A", "x"}, "unknown option -k"},
        {"fmt", {"--csv", "x"}, "unknown option --csv"},    {"dump", {"-f", "", "x"}, "-f takes a list of field names"},
        {"fmt", {"-ix", "x"}, "option -ix takes no value"}, {"schema", {"-s", "a", "x"}, "unknown option -s"},
    };
    for (const CASE& c : arrCases) {
        SCOPED_TRACE(c.pszError);
        EXPECT_FALSE(ParseOptions(c.pszCommand, c.arrArgs, options, strError));
        EXPECT_EQ(strError, c.pszError);
    }
}

TEST(TextdbText, DelimitedFieldsAreQuotedAsRfc4180Says)
{
    struct CASE {
        std::string strValue;
        char chDelim;
        std::string strField;
    };
    // A field is quoted only for a quote, a line end or the delimiter in use: "a,b" is quoted
    // between commas but not between tabs. Quotes inside are doubled, so a single quote becomes
    // four. Blanks at the ends need no quotes.
    const CASE arrCases[] = {
        {"plain", ',', "plain"},    {"", ',', ""},
        {"a,b", ',', "\"a,b\""},    {"a,b", '\t', "a,b"},
        {"a\tb", '\t', "\"a\tb\""}, {"say \"hi\"", ',', "\"say \"\"hi\"\"\""},
        {"\"", '\t', "\"\"\"\""},   {"two\nlines", ',', "\"two\nlines\""},
        {"cr\r", ',', "\"cr\r\""},  {" blanks ", ',', " blanks "},
    };
    for (const CASE& c : arrCases) {
        SCOPED_TRACE(testing::PrintToString(c.strValue));
        std::string strOut = "x";
        AppendDelimitedField(strOut, c.strValue, c.chDelim);
        EXPECT_EQ(strOut, "x" + c.strField);
    }
}

TEST(TextdbTable, ColumnsTakeTheWidestCellAndNumbersAlignRight)
{
    CTable table({true, false, true});
    table.Measure({"LINE", "Name", "N"});
    table.Measure({"5", "caf\xc3\xa9 au lait", "1234"});
    // The fourth cell has no column and must not widen or add one, so the widths stay at three.
    table.Measure({"12", "x", "7", "ignored"});
    // 4 is the width of LINE, 12 that of the name counted in characters although it has 13 bytes,
    // and 4 that of 1234. Headings are measured like any other row, and Format relies on all rows
    // having been measured before.
    EXPECT_EQ(table.Widths(), (std::vector<size_t>{4, 12, 4}));
    EXPECT_EQ(table.Format({"LINE", "Name", "N"}), "LINE  Name             N\n");
    EXPECT_EQ(table.Format({"5", "caf\xc3\xa9 au lait", "1234"}), "   5  caf\xc3\xa9 au lait  1234\n");
    EXPECT_EQ(table.Format({"12", "", "7"}), "  12                   7\n");
    // No blanks at the end of a row whose last column is left-aligned and short.
    CTable left({false, false});
    left.Measure({"abc", "defgh"});
    EXPECT_EQ(left.Format({"a", "b"}), "a    b\n");
    // A row with fewer cells ends at its last one: the missing column adds neither blanks nor a
    // gap.
    EXPECT_EQ(left.Format({"a"}), "a\n");
}

// A schema file written from its texts, each byte escaped so that any marker or separator can
// be given.
std::string Escaped(const std::string& strText)
{
    std::string strOut = "\"";
    // Going through unsigned char matters: a negative char would be widened to int and printed
    // with eight digits, such as FFFFFFE9, instead of two.
    for (unsigned char ch : strText) {
        char szHex[8];
        std::snprintf(szHex, sizeof szHex, "\\x%02X", ch);
        strOut += szHex;
    }
    return strOut + "\"";
}

// Keeps a schema text as a file in a directory of its own, because LoadSchema reads from a path. A
// test can hold several at once, and Load may be called again and again on the same file.
class CTestSchema {
public:
    CTestSchema(const std::string& strText) : m_strPath(m_Dir.Path("t.schema"))
    {
        testutil::WriteFile(m_strPath, strText);
    }
    bool Load(SCHEMA& schema, std::string& strError) const
    {
        return LoadSchema(m_strPath.c_str(), "t.schema", schema, strError);
    }

private:
    // Has to be declared before m_strPath: members are made in this order, and the path is built
    // from the directory.
    testutil::CTempDir m_Dir;
    std::string m_strPath;
};

TEST(TextdbSchemaRules, KeywordLessTypesAndTypesOfAnyValues)
{
    CTestSchema text("#no blank after the mark\nDB, \",\", \"#\", 0\n#\nTYPE, METER, 1\nFIELD, Id, int\n"
                     "FIELD, Unit, string, 8\n");
    SCHEMA schema;
    std::string strError;
    ASSERT_TRUE(text.Load(schema, strError)) << strError;
    EXPECT_FALSE(schema.bKeyword);
    EXPECT_EQ(schema.TypeName(0), "METER");
    EXPECT_EQ(schema.TypeNo("METER"), 0);
    EXPECT_EQ(schema.arrTypes[0].FieldCount(), 2);
    EXPECT_EQ(schema.arrTypes[0].FieldList(), "Id, Unit");

    CTestSchema any("TYPE, ALIAS, any, \"; any number of values\\n\"\nTYPE, PORT\nFIELD, N, int\n");
    // The schema object still holds METER from the first load. That TypeList gives just ALIAS and
    // PORT below shows that loading replaces the content and does not add to it.
    ASSERT_TRUE(any.Load(schema, strError)) << strError;
    EXPECT_TRUE(schema.arrTypes[0].bAnyValues);
    // -1 stands for any number of values. Code that loops up to FieldCount() does nothing for such
    // a type, and code that takes it for a size has to ask bAnyValues first.
    EXPECT_EQ(schema.arrTypes[0].FieldCount(), -1);
    EXPECT_EQ(schema.arrTypes[0].nRequired, 0);
    EXPECT_FALSE(schema.arrTypes[1].bAnyValues);
    EXPECT_EQ(schema.TypeList(), "ALIAS, PORT");
}

TEST(TextdbSortKeys, KeysTypesAndFieldListsNameTheValidChoices)
{
    CTestSchema text("TYPE, VALVE\nFIELD, Tag, int\nFIELD, Name, string\nFIELD, a:b, int\nTYPE, PUMP\n"
                     "FIELD, Flow, double\nTYPE, ANY, any\n");
    SCHEMA schema;
    std::string strError;
    ASSERT_TRUE(text.Load(schema, strError)) << strError;

    struct CASE {
        std::string strKey;
        bool bOk;
        int nField;
        bool bDescending;
        std::string strError;
    };
    // The whole key is tried as a field name before a direction is split off at the colon, which
    // is how "a:b" and "a:b:desc" both work. When the field itself is unknown, as in "Nope:up",
    // the message is about the field and not about the direction.
    const CASE arrCases[] = {
        {"Tag", true, 0, false, ""},
        {"Tag:asc", true, 0, false, ""},
        {"Name:DESC", true, 1, true, ""},
        {"Name:Desc", true, 1, true, ""},
        {"a:b", true, 2, false, ""},  // a name with a colon, taken whole
        {"a:b:desc", true, 2, true, ""},
        {"Tag:descending", false, 0, false,
         "the sort direction in 'Tag:descending' is asc or desc (in any case), not 'descending'"},
        {"Tag:", false, 0, false, "the sort direction in 'Tag:' is asc or desc (in any case), not ''"},
        {"Flow", false, 0, false, "record type VALVE has no field 'Flow' (its fields: Tag, Name, a:b)"},
        {"Nope:up", false, 0, false, "record type VALVE has no field 'Nope:up' (its fields: Tag, Name, a:b)"},
    };
    for (const CASE& c : arrCases) {
        SCOPED_TRACE(c.strKey);
        SORT_KEY key{-1, false};
        EXPECT_EQ(ParseSortKey(schema, 0, c.strKey, key, strError), c.bOk);
        if (c.bOk) {
            EXPECT_EQ(key.nField, c.nField);
            EXPECT_EQ(key.bDescending, c.bDescending);
        } else {
            EXPECT_EQ(strError, c.strError);
        }
    }

    int nType = -1;
    // The flag says whether a type was named. Names are matched by case, unlike sort directions:
    // "pump" is refused.
    EXPECT_TRUE(ResolveType(schema, true, "PUMP", nType, strError));
    EXPECT_EQ(nType, 1);
    EXPECT_FALSE(ResolveType(schema, true, "pump", nType, strError));
    EXPECT_EQ(strError, "the schema has no record type 'pump' (its types: VALVE, PUMP, ANY)");
    // Without a name there is no choice to make when the schema has several types, so the message
    // lists them instead of taking the first.
    EXPECT_FALSE(ResolveType(schema, false, "", nType, strError));
    EXPECT_EQ(strError, "the schema has several record types: name one with -t (VALVE, PUMP, ANY)");

    // A keyword-less type left unnamed goes by the name that the messages list.
    CTestSchema unnamed("DB, \",\", \";\", 0\nTYPE, \"\"\nFIELD, N, int\n");
    SCHEMA schemaUnnamed;
    ASSERT_TRUE(unnamed.Load(schemaUnnamed, strError)) << strError;
    EXPECT_FALSE(ResolveType(schemaUnnamed, true, "x", nType, strError));
    EXPECT_EQ(strError, "the schema has no record type 'x' (its types: records)");
    // Set back to -1, since the earlier call left 1 in it and the 0 expected below should come
    // from this call.
    nType = -1;
    EXPECT_TRUE(ResolveType(schemaUnnamed, true, "records", nType, strError));
    EXPECT_EQ(nType, 0);
    SORT_KEY key{-1, false};
    // Type 2 is ANY, which takes any values and has no fields, so no key can be valid and the
    // message says why instead of giving an empty list.
    EXPECT_FALSE(ParseSortKey(schema, 2, "X", key, strError));
    EXPECT_EQ(strError, "record type ANY has no fields: its values are ignored");

    std::vector<int> arrFields;
    // The list keeps the order and the repeats of the text: a column may be shown twice. A comma
    // at the end, tried next, asks for a field with an empty name and is refused.
    EXPECT_TRUE(ParseFieldList(schema, 0, "Name,Tag,Name", arrFields, strError));
    EXPECT_EQ(arrFields, (std::vector<int>{1, 0, 1}));
    EXPECT_FALSE(ParseFieldList(schema, 0, "Name,", arrFields, strError));
    EXPECT_EQ(strError, "record type VALVE has no field '' (its fields: Tag, Name, a:b)");
}

// The records a test hands to Store, one type.
class CVectorSource final : public CRecordSource {
public:
    // The type number is ignored because there is just one type. The result points to a member
    // that the next call fills again, so the caller has to be done with one record before it asks
    // for another. Past the last record it gives nullptr.
    const CValues* Fetch(int, int nRec) override
    {
        if (nRec < 0 || static_cast<size_t>(nRec) >= m_arrRecords.size())
            return nullptr;
        m_values.m_arrValues = m_arrRecords[static_cast<size_t>(nRec)];
        return &m_values;
    }
    std::vector<std::vector<std::string>> m_arrRecords;
    textdb::CStringValues m_values;
};

// The values of the one record that the file gives, or false when it gives none or a bad line.
bool ReadOne(const SCHEMA& schema, const std::string& strPath, std::vector<std::string>& arrValues)
{
    textdb::INPUT input;  // windows.h has an INPUT too
    input.strPath = input.strDisplay = strPath;
    CRecordReader reader(schema, input);
    if (!reader.Open())
        return false;
    if (reader.Next() != STEP_RECORD)
        return false;
    arrValues.clear();
    // The values are copied into strings before the reader moves on to look for the end. Given()
    // counts what the line holds, which may be fewer than the fields of the type.
    for (int n = 0; n < reader.Def().Given(); ++n)
        arrValues.push_back(reader.Def().Value(n));
    // Anything but the end of the file makes the result false, so a text that turned into two
    // records when it was written does not pass for one.
    bool bOne = reader.Next() == STEP_END;
    reader.Close();
    return bOne;
}

// For every schema the check accepts, whatever the reader can make of a line is written by fmt's
// writer so that it reads back to the same values: no marker, separator or quote can combine.
TEST(TextdbSchemaRules, EveryAcceptedSchemaReadsBackWhatItWrites)
{
    const char* const arrSeps[] = {",", ";", "|", " ", "\t", " \t", ",;", ":", ", ", "/"};
    const char* const arrMarkers[] = {"",  ";",  "#",  "//",  "\"", "\"\"", "c\"", "\"c", ",\"", "x",
                                      "1", "e-", "--", "REM", " ",  "a\"b", "'",   "\\",  "0x",  ".5"};
    // Texts put in a line as a quoted and as an unquoted value; what the reader makes of them is
    // what must come back.
    const char* const arrTexts[] = {
        "abc",  "a b", "say \"hi\" now", "x\"", "\"",     "",    " pad ", "c",     "1,5",
        "a;b",  "a|b", "a\tb",           "#x",  "//",     "REM", "e-5",   "\"c\"", "c\"\",d",
        "x\" ", "\\",  "0x1F",           "'q'", "a\"b\"c"};
    testutil::CTempDir dir;
    const std::string strIn = dir.Path("in.txt"), strOut = dir.Path("out.txt");
    int nAccepted = 0, nLines = 0;
    for (const char* pszSeps : arrSeps) {
        for (const char* pszMarker : arrMarkers) {
            for (int nKeyword = 0; nKeyword < 2; ++nKeyword) {
                // The escapes keep separators and markers such as a comma or a quote from being
                // taken for the schema file's own punctuation. Whether the combination is allowed
                // is then up to LoadSchema alone.
                const std::string strSchema = "DB, " + Escaped(pszSeps) + ", " + Escaped(pszMarker) + ", " +
                                              std::to_string(nKeyword) +
                                              "\nTYPE, R, 0\nFIELD, I, int\nFIELD, D, double\n"
                                              "FIELD, S, string, 64\nFIELD, T, string, 64\n";
                CTestSchema text(strSchema);
                SCHEMA schema;
                std::string strError;
                if (!text.Load(schema, strError))
                    continue;
                ++nAccepted;
                SCOPED_TRACE(testing::PrintToString(std::string(pszSeps)) + " marker " +
                             testing::PrintToString(std::string(pszMarker)) + " keywords " + std::to_string(nKeyword));
                const char chSep = pszSeps[0];
                for (const char* pszText : arrTexts) {
                    // The line holds an int, a double and the same text twice, quoted and bare.
                    // With a comma, keywords on and the text abc it is R,12,-0.5e3,"abc",abc.
                    std::string strLine = nKeyword ? std::string("R") + chSep : std::string();
                    strLine +=
                        std::string("12") + chSep + "-0.5e3" + chSep + "\"" + pszText + "\"" + chSep + pszText + "\n";
                    testutil::WriteFile(strIn, strLine);
                    std::vector<std::string> arrRead;
                    if (!ReadOne(schema, strIn, arrRead))
                        continue;  // the line itself is bad data: check reports it
                    ++nLines;
                    CVectorSource source;
                    source.m_arrRecords.push_back(arrRead);
                    CStoreDb db(schema, {1}, source);
                    ASSERT_TRUE(db.Store(strOut.c_str())) << pszText;
                    std::vector<std::string> arrBack;
                    ASSERT_TRUE(ReadOne(schema, strOut, arrBack))
                        << testing::PrintToString(pszText) << " written as " << testutil::ReadFile(strOut);
                    // Four values come back even when fewer were read: the writer gives every
                    // field of the type.
                    ASSERT_EQ(arrBack.size(), 4u) << testutil::ReadFile(strOut);
                    for (size_t n = 0; n < 4; ++n) {
                        const MemoDbType nType = schema.arrTypes[0].arrFields[n].nType;
                        // Numbers come back in canonical form, so -0.5e3 is expected as -500, and
                        // strings as they were read. A field the line did not give is expected
                        // empty.
                        EXPECT_EQ(arrBack[n], CanonicalValue(nType, n < arrRead.size() ? arrRead[n] : ""))
                            << "field " << n << " of " << testing::PrintToString(pszText) << " written as "
                            << testutil::ReadFile(strOut);
                    }
                }
            }
        }
    }
    // The loops must have reached both sides of the rules.
    EXPECT_GT(nAccepted, 100);
    // 10 separators, 20 markers and 2 keyword settings make 400 schemas, so this says that at
    // least one was refused, while the lower bound keeps the test from passing with hardly any
    // accepted.
    EXPECT_LT(nAccepted, 400);
    EXPECT_GT(nLines, 1000);
}

}  // namespace

namespace {

// Lines of a record made as "tag|name\n"; a record whose name begins with 'x' gets none.
class CTestLines final : public textdb::CLineMaker {
public:
    // Each record adds its lines to the one shared text and notes in arrEnds where its part ends,
    // for instance "3|n7\n" and a zero byte, 6 bytes in all. arrEnds is written by index, so it
    // must have room for nBlocks entries beforehand.
    void Make(const char* const* ppBlocks, size_t nBlocks, std::string& strText, std::vector<size_t>& arrEnds) override
    {
        for (size_t n = 0; n < nBlocks; ++n) {
            textdb::CBlockValues block;
            block.Parse(ppBlocks[n]);
            if (block.Text(1)[0] != 'x') {
                strText += std::string(block.Text(0)) + "|" + block.Text(1) + "\n";
                // The zero byte closes each record's part, so that the lines can be read later as
                // a C string straight from the shared text.
                strText += '\0';
            }
            // Set for refused records too. Their end equals the one before, and this empty part is
            // how the sort can tell that the record has no lines.
            arrEnds[n] = strText.size();
        }
    }
};

}  // namespace

// Through runs and held in memory, a record whose lines were made comes out as them and one the
// maker refused as its block, each in its place of the stable order, with its comment and lines.
TEST(ExternalSort, RecordsWithoutLinesComeAsBlocksInTheirPlace)
{
    textdb::SCHEMA_TYPE type;
    type.arrFields = {{"Tag", MEMODB_INT, 8, 0}, {"Name", MEMODB_STRING, 16, 8}};
    const std::vector<textdb::SORT_KEY> arrKeys = {{0, false}};
    struct RECORD {
        int nTag;
        std::string strName;
    };
    std::vector<RECORD> arrRecords;
    // 7919 leaves 1 when divided by 37, so the tags run 0 to 36 over and over. Some 81 records
    // share each tag, and their order among themselves shows whether the sort is stable. Every
    // fifth record, 600 in all, has a name that the maker refuses.
    for (int n = 0; n < 3000; ++n)
        arrRecords.push_back({(n * 7919) % 37, (n % 5 == 0 ? "x" : "n") + std::to_string(n)});
    std::vector<size_t> arrOrder(arrRecords.size());
    for (size_t n = 0; n < arrOrder.size(); ++n)
        arrOrder[n] = n;
    // The expected order comes from the standard stable sort over record numbers, by tag alone, so
    // records of equal tags stay in the order in which they are added.
    std::stable_sort(arrOrder.begin(), arrOrder.end(),
                     [&](size_t a, size_t b) { return arrRecords[a].nTag < arrRecords[b].nTag; });
    // 64 KiB is too little for 3000 records and forces runs, while 64 MiB holds them all in
    // memory. The check on Runs() below makes sure that both ways were really taken.
    for (const unsigned long long nBudget : {64ull << 10, 64ull << 20}) {
        for (const int nThreads : {1, 3}) {
            SCOPED_TRACE(std::to_string(nBudget) + " bytes, threads: " + std::to_string(nThreads));
            std::vector<std::unique_ptr<textdb::CLineMaker>> arrMakers;
            // One maker for each thread, so none is shared between threads. They are moved into
            // the sort, and the next round has to build new ones.
            for (int n = 0; n < nThreads; ++n)
                arrMakers.push_back(std::make_unique<CTestLines>());
            textdb::CExternalSort sort(type, arrKeys, nBudget, nThreads, std::move(arrMakers));
            for (const RECORD& record : arrRecords) {
                textdb::CStringValues values;
                values.m_arrValues = {std::to_string(record.nTag), record.strName};
                // The last argument leaves out the first line: of the two given, the block later
                // holds just "; line ...", as the checks on Lines() and Line(0) show.
                sort.Add(values, "; c" + record.strName, {"; above", "; line " + record.strName}, 1);
            }
            // The records come out only after Finish, since one added last may still belong at the
            // front.
            sort.Finish();
            const bool bRuns = sort.Runs() > 0;
            EXPECT_EQ(bRuns, nBudget < (1u << 20));
            for (size_t nRec : arrOrder) {
                const RECORD& record = arrRecords[nRec];
                const textdb::SORTED_RECORD* pSorted = sort.Next();
                ASSERT_NE(pSorted, nullptr);
                // The name tells which form to expect. A record with lines gives those alone,
                // while a refused one has to bring everything needed to write it later: values,
                // comment and lines.
                if (record.strName[0] != 'x') {
                    ASSERT_NE(pSorted->pszLines, nullptr);
                    EXPECT_EQ(std::string(pSorted->pszLines),
                              std::to_string(record.nTag) + "|" + record.strName + "\n");
                    continue;
                }
                ASSERT_NE(pSorted->pBlock, nullptr);
                const textdb::CBlockValues& block = *pSorted->pBlock;
                ASSERT_EQ(block.Count(), 2u);
                EXPECT_EQ(std::string(block.Text(0)), std::to_string(record.nTag));
                EXPECT_EQ(std::string(block.Text(1), block.Length(1)), record.strName);
                EXPECT_EQ(std::string(block.Comment()), "; c" + record.strName);
                ASSERT_EQ(block.Lines(), 1u);
                EXPECT_EQ(std::string(block.Line(0), block.LineLength(0)), "; line " + record.strName);
            }
            // After the last record comes nullptr, so none was given twice or added by the merging
            // of runs.
            EXPECT_EQ(sort.Next(), nullptr);
        }
    }
}
