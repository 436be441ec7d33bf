// textdb check -j: the parallel pass against the serial one, byte for byte (exit status, summary,
// every message and its line number), over a table of awkward files cut into chunks as small as
// a line; and where the chunks may start.
#include "ParallelCheck.h"
#include "ToolSandbox.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

using testutil::CToolSandbox;
using testutil::RUN_RESULT;

namespace {

const char s_szBom[] = "\xEF\xBB\xBF";

// A schema with a two-byte comment marker and no keywords, beside the plant example's.
const char s_szSlashSchema[] = "DB, \",\", \"//\", 0\n"
                               "TYPE, R, 2, \"// a, b, c\\n\"\n"
                               "FIELD, A, int\n"
                               "FIELD, B, double\n"
                               "FIELD, C, string, 8\n";

// pszSchema is the name of a schema that SetUp writes into the box, not its text. strBytes is a
// std::string so that it can hold NUL bytes.
struct AWKWARD_FILE {
    const char* pszName;
    const char* pszSchema;
    std::string strBytes;
};

std::string Repeat(const std::string& str, int nTimes)
{
    std::string strOut;
    for (int n = 0; n < nTimes; ++n)
        strOut += str;
    return strOut;
}

// Puts a CR before each LF and leaves the other bytes alone, so a line that already ends in CR LF
// would come out with two CRs.
std::string ToCrLf(const std::string& str)
{
    std::string strOut;
    for (char ch : str)
        strOut += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    return strOut;
}

// The example is read once, on the first call. The string lives until the program ends, so the
// reference may be kept.
const std::string& PlantBad()
{
    static const std::string s_str = testutil::ReadFile(std::string(ORV_EXAMPLES_DIR) + "/textdb/plant-bad.txt");
    return s_str;
}

std::vector<AWKWARD_FILE> AwkwardFiles()
{
    const std::string strGood = "VALVE,101,\"Inlet\",4,1,\n";
    // The 8 is the length of "VALVE,10". The NUL is added as a single character because a literal
    // with a NUL inside would be cut off there when turned into a string.
    const std::string strNul = std::string("VALVE,10", 8) + '\0' + "2,\"Nul\",1,1,\n";
    // Each file puts something awkward where a cut might fall. The lone-CR file has no LF at all,
    // so its 5000 records are one line and can't be split. The long line of over 5000 bytes is
    // larger than the minimum chunks used below. In slash.txt a single slash and a quoted "//"
    // stand beside real two-byte comment markers.
    return {
        {"repeated.txt", "plant.schema", Repeat(PlantBad(), 30)},
        {"crlf.txt", "plant.schema", ToCrLf(Repeat(PlantBad(), 20))},
        {"no-final-lf.txt", "plant.schema", Repeat(PlantBad(), 10) + "VALVE,105,\"Spare\",2.5O,1,"},
        {"no-final-lf-cr.txt", "plant.schema", Repeat(strGood, 5) + "VALVE,7,\"x\",1,1,\r"},
        {"bom.txt", "plant.schema",
         s_szBom + Repeat(strGood, 3) + s_szBom + "VALVE,1,\"b\",1,1,\n" + strGood + s_szBom + s_szBom + "VLAVE,\n" +
             s_szBom + "\n" + Repeat(strGood, 3)},
        {"nul.txt", "plant.schema",
         Repeat(strGood + strNul, 8) + std::string("\0\n", 2) + std::string("\0", 1) + "VALVE,,,\n" + strGood},
        {"comments.txt", "plant.schema",
         Repeat(";V2\n; only a comment\nVALVE,101,\"a;b\",4,1,\nVALVE,102,\"c\",4,1,;x\n\n   \n;\n"
                "VALVE,103,\"d\",4.5e,1,\n",
                12)},
        {"bom-comment.txt", "plant.schema",
         s_szBom + std::string("; a comment\n") + Repeat(strGood, 4) + s_szBom + "; not the first line\n" +
             Repeat(strGood, 4)},
        {"bom-blank.txt", "plant.schema", s_szBom + std::string("  \n") + Repeat(strGood, 6)},
        {"lone-cr.txt", "plant.schema", "; readings\r" + Repeat("VALVE,101,\"Inlet\",4,1,\r", 5000)},
        {"lone-cr-and-lf.txt", "plant.schema",
         "; readings\r" + Repeat("VALVE,101,\"a\",4,1,\r", 9) + "\n" + Repeat(strGood, 9)},
        {"cr-inside.txt", "plant.schema", Repeat("VALVE,101,\"a\rb\",4,1,\n" + strGood + "\r\n\r\r\n", 9)},
        {"long-line.txt", "plant.schema",
         Repeat(strGood, 4) + "VALVE,9,\"" + std::string(5000, 'x') + "\",1,1,\n" + Repeat(strGood, 4) + "PUMP,\"" +
             std::string(3000, 'y') + "\n"},
        {"blank.txt", "plant.schema", "\n\n\n\r\n\n"},
        {"empty.txt", "plant.schema", ""},
        {"one-line.txt", "plant.schema", "VALVE,1,\"x\",zz,1,"},
        // The summary's note of doubles that the written form would round once left out every
        // chunk's count.
        {"rounding.txt", "plant.schema",
         Repeat(strGood + "VALVE,102,\"Pi\",3.14159265358979,1,\nPUMP,\"P\",0.1000000000001,7,\n", 12)},
        {"slash.txt", "slash.schema",
         Repeat("1,2.5,abc\n2,x,abc // comment\n// 3,4,5\n3,4,abcdefghij\n4\n5,6,7,8\n/,1,1\n6,7,\"//\"\n", 10)},
    };
}

class ParallelCheck : public testing::Test {
protected:
    // Runs before each test on a fresh fixture, so both schemas are in place whichever file a test
    // picks.
    void SetUp() override
    {
        const std::string strExamples = std::string(ORV_EXAMPLES_DIR) + "/textdb/";
        m_Box.Write("plant.schema", testutil::ReadFile(strExamples + "plant.schema"));
        m_Box.Write("slash.schema", s_szSlashSchema);
    }
    // The variable belongs to the process, not to the fixture, and would change the chunks of
    // later tests. TearDown also runs after a failed ASSERT.
    void TearDown() override { unsetenv("TEXTDB_CHECK_MIN_CHUNK"); }

    // Runs check on the files with -j1 and with -jN and expects the same of both.
    void ExpectSameAsSerial(const std::vector<std::string>& arrArgs, int nJobs, const std::string& strStdin = "")
    {
        // The two command lines differ only in the number of threads, so a difference in the
        // results can come only from how the work was split.
        std::vector<std::string> arrSerial{"check", "-j1"}, arrParallel{"check", "-j" + std::to_string(nJobs)};
        arrSerial.insert(arrSerial.end(), arrArgs.begin(), arrArgs.end());
        arrParallel.insert(arrParallel.end(), arrArgs.begin(), arrArgs.end());
        const RUN_RESULT serial = m_Box.Run(arrSerial, strStdin);
        const RUN_RESULT parallel = m_Box.Run(arrParallel, strStdin);
        EXPECT_EQ(parallel.nStatus, serial.nStatus);
        EXPECT_EQ(parallel.strOut, serial.strOut);
        EXPECT_EQ(parallel.strErr, serial.strErr);
        // Equal results are not enough: two runs that both broke down with some other status would
        // also agree.
        EXPECT_LE(serial.nStatus, 2) << serial.strErr;
        EXPECT_TRUE(m_Box.Scratch().empty());
    }

    CToolSandbox m_Box;
};

TEST_F(ParallelCheck, AwkwardFilesGiveTheSerialReport)
{
    for (const AWKWARD_FILE& file : AwkwardFiles())
        m_Box.Write(file.pszName, file.strBytes);
    // A minimum of 1 or 13 bytes is below the 23 bytes of a good VALVE line, so chunks may shrink
    // to one line; 200 bytes takes several such lines together.
    for (const char* pszMinChunk : {"1", "13", "200"}) {
        setenv("TEXTDB_CHECK_MIN_CHUNK", pszMinChunk, 1);
        for (const AWKWARD_FILE& file : AwkwardFiles()) {
            // 0 sets no limit. 1 and 7 end the report early, where the parallel pass must stop at
            // the same bad line as the serial one even if later chunks have already been checked.
            for (const char* pszMax : {"0", "1", "7"}) {
                SCOPED_TRACE(std::string(file.pszName) + ", chunks from " + pszMinChunk + " bytes, --max-errors " +
                             pszMax);
                ExpectSameAsSerial({"-s", file.pszSchema, "--max-errors", pszMax, file.pszName}, 8);
            }
        }
    }
}

// A NUL byte is found wherever it stands in a line of any length, and only there: comment lines of
// bytes whose high bits are set, or that are 1, hold none.
TEST_F(ParallelCheck, NulBytesAreFoundAtEveryPlace)
{
    std::string strFile, strExpected;
    int nLine = 0;
    // Lengths 1 to 26 with the NUL at each position give 351 bad lines, and one clean line follows
    // each length.
    for (size_t nLen = 1; nLen <= 26; ++nLen) {
        for (size_t nAt = 0; nAt < nLen; ++nAt) {
            // The line would be a comment but for the NUL, so the NUL is the one thing there is to
            // report.
            std::string strLine(nLen, ';');
            strLine[nAt] = '\0';
            strFile += strLine + "\n";
            strExpected += "nul.txt:" + std::to_string(++nLine) + ": the line holds a NUL byte at byte " +
                           std::to_string(nAt + 1) + ", and nothing after it would be read: remove it\n";
        }
        strFile += ";" + Repeat("\x01\x80\xFF", static_cast<int>(nLen)).substr(0, nLen) + "\n";
        // The clean line gives no message but still counts; without this the expected numbers
        // after it would be off by one.
        ++nLine;
    }
    m_Box.Write("nul.txt", strFile);
    const RUN_RESULT serial = m_Box.Run({"check", "-j1", "--max-errors", "0", "-s", "plant.schema", "nul.txt"});
    EXPECT_EQ(serial.nStatus, 1);
    // Checked against text built here first, because a NUL missed by both passes would go
    // unnoticed when they are only compared with each other.
    EXPECT_EQ(serial.strErr, strExpected);
    setenv("TEXTDB_CHECK_MIN_CHUNK", "40", 1);
    ExpectSameAsSerial({"-s", "plant.schema", "--max-errors", "0", "nul.txt"}, 3);
}

// The budget of bad lines runs over all files; standard input is split like a file.
TEST_F(ParallelCheck, SeveralFilesAndStandardInput)
{
    setenv("TEXTDB_CHECK_MIN_CHUNK", "1", 1);
    m_Box.Write("a.txt", Repeat(PlantBad(), 3));
    m_Box.Write("b.txt", ToCrLf(PlantBad()));
    m_Box.Write("good.txt", Repeat("PUMP,\"P\",1,2,\n", 40));
    // The limits let the budget run out at different places, with the clean file first so that its
    // chunks must use up none of it.
    for (const char* pszMax : {"0", "4", "8", "13", "100"}) {
        SCOPED_TRACE(std::string("--max-errors ") + pszMax);
        ExpectSameAsSerial({"-s", "plant.schema", "--max-errors", pszMax, "good.txt", "a.txt", "b.txt", "a.txt"}, 3);
        // Standard input sits between a file and one that does not exist, so the failure to open
        // must also come out in the same place and with the same status.
        ExpectSameAsSerial({"-s", "plant.schema", "--max-errors", pszMax, "a.txt", "-", "missing.txt"}, 5,
                           Repeat(PlantBad(), 2));
    }
    ExpectSameAsSerial({"-s", "plant.schema", "good.txt"}, 16);
}

// The default is the number of cores, through the same pass; a count of threads is required.
TEST_F(ParallelCheck, JobsOption)
{
    setenv("TEXTDB_CHECK_MIN_CHUNK", "1", 1);
    m_Box.Write("a.txt", Repeat(PlantBad(), 4));
    // Also covers -j with its number as a separate argument; the helper above always joins them.
    const RUN_RESULT serial = m_Box.Run({"check", "-j", "1", "-s", "plant.schema", "a.txt"});
    const RUN_RESULT byDefault = m_Box.Run({"check", "-s", "plant.schema", "a.txt"});
    const RUN_RESULT byLong = m_Box.Run({"check", "--jobs=4", "-s", "plant.schema", "a.txt"});
    EXPECT_EQ(serial.nStatus, 1);
    for (const RUN_RESULT* pResult : {&byDefault, &byLong}) {
        EXPECT_EQ(pResult->nStatus, serial.nStatus);
        EXPECT_EQ(pResult->strOut, serial.strOut);
        EXPECT_EQ(pResult->strErr, serial.strErr);
    }
    // Zero, a word, 1025 and an empty value are all refused before the file is checked, as the
    // empty strOut shows. The message speaks of -j for the long spelling too.
    for (const char* pszBad : {"-j0", "-jx", "-j1025", "--jobs="}) {
        SCOPED_TRACE(pszBad);
        const RUN_RESULT result = m_Box.Run({"check", pszBad, "-s", "plant.schema", "a.txt"});
        EXPECT_EQ(result.nStatus, 2);
        EXPECT_NE(result.strErr.find("-j takes a number of threads"), std::string::npos) << result.strErr;
        EXPECT_EQ(result.strOut, "");
    }
    // The option belongs to check: fmt turns it down as a usage error.
    EXPECT_EQ(m_Box.Run({"fmt", "-j2", "-s", "plant.schema", "a.txt"}).nStatus, 2);
}

// Every chunk starts at 0 or just after an LF, never at a line that opens with a byte-order
// mark, and together they cover the file; small chunks split the files at many lines.
TEST_F(ParallelCheck, ChunksStartAfterLineEnds)
{
    // ChunkStarts is called directly here, so the variable has to be set in this very process.
    setenv("TEXTDB_CHECK_MIN_CHUNK", "1", 1);
    for (const AWKWARD_FILE& file : AwkwardFiles()) {
        SCOPED_TRACE(file.pszName);
        m_Box.Write(file.pszName, file.strBytes);
        const int nFd = open(m_Box.Path(file.pszName).c_str(), O_RDONLY);
        ASSERT_GE(nFd, 0);
        std::vector<uint64_t> arrStarts;
        const bool bSplit = textdb::ChunkStarts(nFd, file.strBytes.size(), 8, arrStarts);
        // Closed before the assertion, which would leave the function with the descriptor open.
        close(nFd);
        ASSERT_TRUE(bSplit);
        // An empty file is a success with no chunks, so there is no first start to look at.
        if (file.strBytes.empty()) {
            EXPECT_TRUE(arrStarts.empty());
            continue;
        }
        ASSERT_FALSE(arrStarts.empty());
        EXPECT_EQ(arrStarts[0], 0u);
        for (size_t n = 1; n < arrStarts.size(); ++n) {
            const size_t nStart = static_cast<size_t>(arrStarts[n]);
            // Strictly rising starts mean that no chunk is empty and none overlaps the next.
            EXPECT_GT(arrStarts[n], arrStarts[n - 1]);
            // An ASSERT, because the lines below index the file with nStart.
            ASSERT_LT(nStart, file.strBytes.size());
            EXPECT_EQ(file.strBytes[nStart - 1], '\n') << "chunk " << n << " at byte " << nStart;
            // compare takes fewer than 3 bytes near the end of the file, which then simply differ
            // from the mark.
            EXPECT_NE(file.strBytes.compare(nStart, 3, s_szBom), 0) << "chunk " << n << " at byte " << nStart;
        }
        size_t nLines = 0;
        for (char ch : file.strBytes)
            nLines += ch == '\n';
        // With 8 chunks asked for and a minimum of 1 byte, 16 line ends leave room for at least 4.
        // Files with fewer, such as the one of lone CRs, may have too few places to cut.
        if (nLines >= 16) {
            EXPECT_GE(arrStarts.size(), 4u);
        }
    }
}

}  // namespace
