// The textdb tool's own pieces, tested in-process: value checks, schema escapes, JSON strings,
// UTF-8 recognition and option parsing.
#include "Schema.h"
#include "Text.h"
#include "Tool.h"
#include "Values.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace textdb;

TEST(TextdbValues, IntegerTextsAreCheckedAsTheFieldReadsThem)
{
    struct CASE {
        const char* pszText;
        ValueIssue nIssue;
    };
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
        SCOPED_TRACE(std::string("'") + c.pszText + "'");
        EXPECT_EQ(CheckInt(c.pszText), c.nIssue);
    }
}

TEST(TextdbValues, NumberTextsAreCheckedAsTheFieldReadsThem)
{
    struct CASE {
        const char* pszText;
        ValueIssue nIssue;
    };
    const CASE arrCases[] = {
        {"2.5", VALUE_OK},
        {"-0.5e-3", VALUE_OK},
        {"1e308", VALUE_OK},
        {" 7 ", VALUE_OK},
        {"inf", VALUE_OK},
        {"nan", VALUE_OK},
        {"0x1p4", VALUE_OK},
        {"1e-400", VALUE_OK},
        {".5", VALUE_OK},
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

TEST(TextdbValues, TextsLongerThanTheirFieldAreFound)
{
    EXPECT_EQ(CheckString("", 1), VALUE_OK);
    EXPECT_EQ(CheckString("a", 1), VALUE_TOO_LONG);
    EXPECT_EQ(CheckString("abc", 4), VALUE_OK);
    EXPECT_EQ(CheckString("abcd", 4), VALUE_TOO_LONG);
    EXPECT_EQ(CheckString("", 0), VALUE_TOO_LONG);
}

TEST(TextdbValues, CountsAreDecimalDigitsWithinBounds)
{
    struct CASE {
        const char* pszText;
        bool bOk;
        int nValue;
    };
    const CASE arrCases[] = {
        {"0", true, 0},     {"12", true, 12}, {"100", true, 100},        {"101", false, 0},
        {"", false, 0},     {"-1", false, 0}, {"+1", false, 0},          {"1x", false, 0},
        {"0x10", false, 0}, {" 1", false, 0}, {"99999999999", false, 0},
    };
    for (const CASE& c : arrCases) {
        SCOPED_TRACE(c.pszText);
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
        {"\xe9t\xe9", "\"\\u00e9t\\u00e9\""},           // Latin-1 bytes
        {"\xc3\xa9\xc3", "\"\xc3\xa9\\u00c3\""},        // cut at the end
        {"\xc0\xaf", "\"\\u00c0\\u00af\""},             // overlong
        {"\xed\xa0\x80", "\"\\u00ed\\u00a0\\u0080\""},  // a surrogate
        {"/", "\"/\""},
    };
    for (const CASE& c : arrCases) {
        SCOPED_TRACE(testing::PrintToString(c.strBytes));
        std::string strOut = "x";
        AppendJsonString(strOut, c.strBytes);
        EXPECT_EQ(strOut, "x" + c.strJson);
    }
}

TEST(TextdbText, TableCellsShowControlCharactersAsEscapes)
{
    EXPECT_EQ(Printable("plain text"), "plain text");
    EXPECT_EQ(Printable("a\x1b[2J"), "a\\x1b[2J");
    EXPECT_EQ(Printable(std::string("\0\t\x7f", 3)), "\\x00\\x09\\x7f");
    EXPECT_EQ(Printable("caf\xc3\xa9"), "caf\xc3\xa9");
    EXPECT_EQ(CellWidth("caf\xc3\xa9"), 4u);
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
    const CASE arrCases[] = {
        {"fmt", {"-s", "a.schema", "in.txt", "-o", "out.txt"}, "a.schema", "out.txt", {}, {"in.txt"}},
        {"fmt", {"in.txt", "--schema=a.schema", "--output", "out.txt"}, "a.schema", "out.txt", {}, {"in.txt"}},
        {"fmt", {"-sa.schema", "-oout.txt", "in.txt"}, "a.schema", "out.txt", {}, {"in.txt"}},
        {"sort", {"-s", "s", "-k", "A", "-k", "B:desc", "f"}, "s", "", {"A", "B:desc"}, {"f"}},
        {"check", {"-s", "s", "-", "--", "-s", "--help"}, "s", "", {}, {"-", "-s", "--help"}},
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

}  // namespace
