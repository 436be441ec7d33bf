// The code samples that the host guide quotes, run on the shop files beside them: what they
// print and the files they store.
#include "RunProgram.h"

#include <gtest/gtest.h>

#include <string>

using testutil::CTempDir;
using testutil::ReadFile;
using testutil::RUN_RESULT;
using testutil::RunProgram;

namespace {

// Each test runs one built sample as a child process and compares its exit status and output with
// exact text or telling parts of it. The two shop files are only read; samples that store a file
// get a path in a temporary directory of their own test, so no test depends on another's result.
const std::string s_strShop = ORV_DOC_SAMPLES_DIR "/shop.txt";
const std::string s_strShopBad = ORV_DOC_SAMPLES_DIR "/shop-bad.txt";

// The exception message names the file by its full path, in upper case.
std::string UpperPath(std::string strPath)
{
    // Only the ASCII letters a to z change, so digits, slashes and other bytes stay:
    // "/a/shop-bad.txt" becomes "/A/SHOP-BAD.TXT".
    for (char& ch : strPath)
        if (ch >= 'a' && ch <= 'z')
            ch = static_cast<char>(ch - 'a' + 'A');
    return strPath;
}

TEST(DocSamples, MinimalHostLoadsChangesAndStores)
{
    CTempDir dir;
    RUN_RESULT result = RunProgram(DOC_MINIMAL_HOST, {s_strShop, dir.Path("out.txt")});
    EXPECT_EQ(result.nStatus, 0) << result.strErr;
    // Prices come out 1.1 times those the typed sample prints from the same file: 12.5 gives 13.75
    // and 3 gives 3.30.
    EXPECT_EQ(result.strOut, "1 Saw 0.00\n2 Nails, 100 3.30\n3 Hammer 13.75\n4 Glue 3.30\n");
    EXPECT_EQ(ReadFile(dir.Path("out.txt")), ";V1\r\n"
                                             "; ITEM,<number>,\"<name>\",<price>,\r\n"
                                             "ITEM,1,\"Saw\",0,\r\n"
                                             "ITEM,2,\"Nails, 100\",3.3,\r\n"
                                             "ITEM,3,\"Hammer\",13.75,\r\n"
                                             "ITEM,4,\"Glue\",3.3,\r\n");
}

TEST(DocSamples, MinimalHostShowsTheExceptionAndStoresNothing)
{
    CTempDir dir;
    RUN_RESULT result = RunProgram(DOC_MINIMAL_HOST, {s_strShopBad, dir.Path("out.txt")});
    EXPECT_EQ(result.nStatus, 1);
    EXPECT_EQ(result.strErr, "FILE:\t" + UpperPath(s_strShopBad) + "\nLINE:\t4\nERROR:\tInvalid record type: ITEN\n");
    // RunProgram captures the output in a directory of its own, so an empty list here means that
    // the sample left no file at all.
    EXPECT_TRUE(dir.List().empty());
}

TEST(DocSamples, RecordByRecordReadsOnAfterBadLines)
{
    RUN_RESULT result = RunProgram(DOC_RECORD_BY_RECORD, {s_strShopBad});
    EXPECT_EQ(result.nStatus, 1);
    EXPECT_EQ(result.strErr,
              s_strShopBad + ":4: bad line (error 1: ITEN)\n" + s_strShopBad + ":6: bad line (error 3: Name)\n");
    EXPECT_EQ(result.strOut, "4 records, total price 23.00, 2 bad lines\n");

    result = RunProgram(DOC_RECORD_BY_RECORD, {s_strShop});
    EXPECT_EQ(result.nStatus, 0);
    // The total is 0 + 3 + 12.5 + 3 = 18.50.
    EXPECT_EQ(result.strOut, "4 records, total price 18.50, 0 bad lines\n");
}

TEST(DocSamples, TypedRecordsSortOnTwoKeys)
{
    CTempDir dir;
    RUN_RESULT result = RunProgram(DOC_TYPED_RECORDS, {s_strShop, dir.Path("sorted.txt")});
    EXPECT_EQ(result.nStatus, 0) << result.strErr;
    // Price descends first, then name ascends, which puts Glue before Nails at the equal price 3.
    EXPECT_EQ(result.strOut, "Hammer                              12.5 (1250 cents)\n"
                             "Glue                                   3 (300 cents)\n"
                             "Nails, 100                             3 (300 cents)\n"
                             "Saw                                    0 (0 cents)\n");
    EXPECT_EQ(ReadFile(dir.Path("sorted.txt")), "ITEM,3,\"Hammer\",12.5,\r\n"
                                                "ITEM,4,\"Glue\",3,\r\n"
                                                "ITEM,2,\"Nails, 100\",3,\r\n"
                                                "ITEM,1,\"Saw\",0,\r\n");
}

TEST(DocSamples, HooksReceiveTheReports)
{
    RUN_RESULT result = RunProgram(DOC_HOOKS, {});
    EXPECT_EQ(result.nStatus, 0);
    EXPECT_EQ(result.strOut, "both hooks reached\n");
    // The text stops before the line number, so edits that shift the reporting line don't break
    // the test.
    EXPECT_NE(result.strErr.find("programming error in MemoDb at line "), std::string::npos) << result.strErr;
    EXPECT_NE(result.strErr.find("[box type 48]\nFILE:\t/DATA/SHOP.TXT\n"), std::string::npos) << result.strErr;
}

// The export writes its records as it makes them, a comment line and a blank line before them
// and a comment after every thousandth; it replaces an old file only once all of it is in.
TEST(DocSamples, ExportWritesLineByLine)
{
    CTempDir dir;
    const std::string strOut = dir.Path("export.txt");
    testutil::WriteFile(strOut, "old\n");
    RUN_RESULT result = RunProgram(DOC_EXPORT, {strOut, "2500"});
    EXPECT_EQ(result.nStatus, 0) << result.strErr;
    EXPECT_EQ(result.strOut, "2500 records written\n");
    const std::string strText = ReadFile(strOut);
    // Searching backwards from position 0 can match only there, so a result of 0 means the file
    // starts with this text and the old content is gone.
    EXPECT_EQ(strText.rfind(";V1 parts, as exported\r\n\r\nITEM,0,\"Part 0\",0, ; a thousand more\r\n"
                            "ITEM,1,\"Part 1\",0.25,\r\n",
                            0),
              0u);
    // Prices are a quarter of the item number, so 2000 gives 500.
    EXPECT_NE(strText.find("\r\nITEM,2000,\"Part 2000\",500, ; a thousand more\r\nITEM,2001,"), std::string::npos);
    // From the last record to the end there is exactly one line's length, so nothing follows it.
    EXPECT_EQ(strText.size() - strText.rfind("ITEM,2499,"), std::string("ITEM,2499,\"Part 2499\",624.75,\r\n").size());
    size_t nLines = 0;
    for (char ch : strText)
        nLines += ch == '\n';
    // 2500 records plus the comment and blank line at the top; the later comments share a record's
    // line and add none.
    EXPECT_EQ(nLines, 2502u);
}

}  // namespace
