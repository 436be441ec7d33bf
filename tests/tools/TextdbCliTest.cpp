// The textdb tool run as a program: exit statuses, messages, and the bytes it writes.
#include "RunProgram.h"

#include <OrvTextDb/Version.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

using testutil::CTempDir;
using testutil::ReadFile;
using testutil::RUN_RESULT;
using testutil::RUN_SETUP;
using testutil::WriteFile;

namespace {

const char* const s_arrExamples[] = {"plant.schema", "plant.txt", "plant-bad.txt", "readings.schema", "readings.txt"};

// plant.txt as fmt writes it: headers, records in file order per type, every field, CR LF.
const char s_szPlantCanonical[] = ";V2\r\n"
                                  "; VALVE,<tag>,\"<name>\",<size in inches>,<open: 1 or 0>,\r\n"
                                  "VALVE,103,\"Drain\",1.25,0,\r\n"
                                  "VALVE,101,\"Inlet, main\",4,1,\r\n"
                                  "VALVE,102,\"Bypass\",2.5,1,\r\n"
                                  "VALVE,104,\"Cooling loop\",3,0,\r\n"
                                  "; PUMP,\"<name>\",<flow in m3/h>,<tag of the valve it feeds>,\r\n"
                                  "PUMP,\"P-2\",17,104,\r\n"
                                  "PUMP,\"P-1\",42.5,101,\r\n"
                                  "PUMP,\"P-3 (standby)\",0,102,\r\n";

const char s_szPlantBadReport[] =
    "plant-bad.txt:5: Invalid record type: VLAVE\n"
    "plant-bad.txt:6: Field missing: SIZE\n"
    "plant-bad.txt:7: Exceeding field: 1\n"
    "plant-bad.txt:8: Not a number in field Size: 2.5O\n"
    "plant-bad.txt:9: Text too long in field Name (31 bytes at most): Spare valve of the north wing, left\n"
    "plant-bad.txt:12: Not an integer in field Valve: 08\n";

// Every test works on copies of the shipped examples in a scratch directory of its own, which is
// also the tool's working directory, so that messages name the files as given.
class CTextdbTest : public testing::Test {
protected:
    void SetUp() override
    {
        for (const char* pszName : s_arrExamples)
            WriteFile(m_Dir.Path(pszName), ReadFile(std::string(ORV_EXAMPLES_DIR "/textdb/") + pszName));
    }

    RUN_RESULT Textdb(const std::vector<std::string>& arrArgs, const std::string& strStdin = "",
                      const std::string& strStdoutPath = "")
    {
        RUN_SETUP setup;
        setup.strStdin = strStdin;
        setup.strStdoutPath = strStdoutPath;
        setup.strCwd = m_Dir.Path();
        return testutil::RunProgram(TEXTDB_PATH, arrArgs, setup);
    }

    std::string Read(const std::string& strName) { return ReadFile(m_Dir.Path(strName)); }
    void Write(const std::string& strName, const std::string& strBytes) { WriteFile(m_Dir.Path(strName), strBytes); }
    std::vector<std::string> Names()
    {
        std::vector<std::string> arrNames = m_Dir.List();
        std::sort(arrNames.begin(), arrNames.end());
        return arrNames;
    }

    CTempDir m_Dir;
};

// The tags of the VALVE lines of a written plant file, in order.
std::vector<int> ValveTags(const std::string& strFile)
{
    std::vector<int> arrTags;
    std::regex re("VALVE,([0-9]+),");
    for (std::sregex_iterator it(strFile.begin(), strFile.end(), re), end; it != end; ++it)
        arrTags.push_back(std::stoi((*it)[1]));
    return arrTags;
}

TEST_F(CTextdbTest, CheckCleanFilesPrintsRecordsPerType)
{
    struct CASE {
        std::vector<std::string> arrArgs;
        std::string strStdin;
        std::string strOut;
    };
    const CASE arrCases[] = {
        {{"check", "-s", "plant.schema", "plant.txt"}, "", "plant.txt: 7 records (VALVE 4, PUMP 3)\n"},
        {{"check", "--schema=readings.schema", "readings.txt"}, "", "readings.txt: 5 records\n"},
        {{"check", "-s", "plant.schema", "-"}, Read("plant.txt"), "<stdin>: 7 records (VALVE 4, PUMP 3)\n"},
        {{"check", "-s", "plant.schema", "plant.txt", "plant.txt"},
         "",
         "plant.txt: 7 records (VALVE 4, PUMP 3)\nplant.txt: 7 records (VALVE 4, PUMP 3)\n"},
    };
    for (const CASE& c : arrCases) {
        SCOPED_TRACE(c.arrArgs.back());
        RUN_RESULT result = Textdb(c.arrArgs, c.strStdin);
        EXPECT_EQ(result.nStatus, 0);
        EXPECT_EQ(result.strOut, c.strOut);
        EXPECT_EQ(result.strErr, "");
    }
}

TEST_F(CTextdbTest, CheckReportsEveryBadLineWithItsLine)
{
    RUN_RESULT result = Textdb({"check", "-s", "plant.schema", "plant-bad.txt"});
    EXPECT_EQ(result.nStatus, 1);
    EXPECT_EQ(result.strErr, s_szPlantBadReport);
    EXPECT_EQ(result.strOut, "plant-bad.txt: 3 records (VALVE 1, PUMP 2), 6 bad lines\n");
}

TEST_F(CTextdbTest, CheckReadsOnToTheNextFileAfterBadData)
{
    RUN_RESULT result = Textdb({"check", "-s", "plant.schema", "plant-bad.txt", "plant.txt"});
    EXPECT_EQ(result.nStatus, 1);
    EXPECT_EQ(result.strErr, s_szPlantBadReport);
    EXPECT_EQ(result.strOut, "plant-bad.txt: 3 records (VALVE 1, PUMP 2), 6 bad lines\n"
                             "plant.txt: 7 records (VALVE 4, PUMP 3)\n");
}

TEST_F(CTextdbTest, CheckFromStdinNamesItInMessages)
{
    RUN_RESULT result = Textdb({"check", "-s", "plant.schema", "-"}, "VALVE,1,\"a\",2,\nPUMP,\"p\"\n");
    EXPECT_EQ(result.nStatus, 1);
    EXPECT_EQ(result.strErr, "<stdin>:2: Field missing: FLOW\n");
}

TEST_F(CTextdbTest, MaxErrorsStopsAfterThatManyBadLines)
{
    RUN_RESULT result = Textdb({"check", "-s", "plant.schema", "--max-errors", "2", "plant-bad.txt", "plant.txt"});
    EXPECT_EQ(result.nStatus, 1);
    EXPECT_EQ(result.strErr, "plant-bad.txt:5: Invalid record type: VLAVE\n"
                             "plant-bad.txt:6: Field missing: SIZE\n"
                             "textdb: plant-bad.txt: stopped after 2 bad lines (--max-errors)\n");
    EXPECT_EQ(result.strOut, "");

    result = Textdb({"check", "-s", "plant.schema", "--max-errors=0", "plant-bad.txt"});
    EXPECT_EQ(result.nStatus, 1);
    EXPECT_EQ(result.strErr, s_szPlantBadReport);
}

TEST_F(CTextdbTest, FilesThatCannotBeReadExitWithTwo)
{
    ASSERT_EQ(mkdir(m_Dir.Path("folder").c_str(), 0755), 0);
    struct CASE {
        std::vector<std::string> arrArgs;
        std::string strErr;
        std::string strOut;
    };
    const CASE arrCases[] = {
        {{"check", "-s", "plant.schema", "missing.txt"}, "textdb: missing.txt: No such file or directory\n", ""},
        {{"check", "-s", "plant.schema", "folder"}, "textdb: folder: Is a directory\n", ""},
        // The other files are still checked.
        {{"check", "-s", "plant.schema", "missing.txt", "plant.txt"},
         "textdb: missing.txt: No such file or directory\n",
         "plant.txt: 7 records (VALVE 4, PUMP 3)\n"},
        {{"fmt", "-s", "plant.schema", "missing.txt"}, "textdb: missing.txt: No such file or directory\n", ""},
        {{"dump", "-s", "plant.schema", "folder"}, "textdb: folder: Is a directory\n", ""},
        {{"version", "missing.txt", "plant.txt"}, "textdb: missing.txt: No such file or directory\n", "plant.txt: 2\n"},
        {{"version", "folder"}, "textdb: folder: Is a directory\n", ""},
        {{"fmt", "-s", "plant.schema", "-o", "nodir/out.txt", "plant.txt"},
         "textdb: nodir/out.txt: No such file or directory\n",
         ""},
    };
    for (const CASE& c : arrCases) {
        SCOPED_TRACE(c.arrArgs[0] + " " + c.arrArgs.back());
        RUN_RESULT result = Textdb(c.arrArgs);
        EXPECT_EQ(result.nStatus, 2);
        EXPECT_EQ(result.strErr, c.strErr);
        EXPECT_EQ(result.strOut, c.strOut);
    }
}

TEST_F(CTextdbTest, BadSchemaNamesTheSchemaLine)
{
    struct CASE {
        const char* pszSchema;
        const char* pszMessage;  // after "textdb: bad schema: "
    };
    const CASE arrCases[] = {
        {"DB, \",\"\nTYPE, A\nFELD, X, int\n",
         "bad.schema:3: Invalid record type: FELD (a schema line starts with DB, TYPE, FIELD or #)"},
        {"# a comment\n#no blank\nTYPE, A\n",
         "bad.schema:2: Invalid record type: #no (a comment line starts with # and a blank)"},
        {"\n\nTYPE, A\nFIELD, X\n", "bad.schema:4: Field missing: TYPE"},
        {"TYPE, A\nFIELD, X, integer\n", "bad.schema:2: unknown field type 'integer' (int, double or string)"},
        {"TYPE, A\nFIELD, X, int, 4\n", "bad.schema:2: only a string field takes a size"},
        {"TYPE, A\nFIELD, X, string, 0\n", "bad.schema:2: the size of a string is 1 to 1048576 bytes, not '0'"},
        {"TYPE, A\nFIELD, X, int\nFIELD, X, double\n", "bad.schema:3: a second field named 'X'"},
        {"FIELD, X, int\n", "bad.schema:1: a FIELD line before the first TYPE line"},
        {"TYPE, A, 3\nFIELD, X, int\nTYPE, B\n", "bad.schema:1: REQUIRED is 3 but the type has 1 fields"},
        {"TYPE, A, some\n", "bad.schema:1: REQUIRED is a count of fields or *, not 'some'"},
        {"TYPE, A\nTYPE, B\nTYPE, A\n", "bad.schema:3: a second TYPE A (the first is line 1)"},
        {"# no types\n", "bad.schema:1: no TYPE line: the schema declares no record type"},
        {"DB, \",\", \";\", 2\nTYPE, A\n", "bad.schema:1: KEYWORDS is 1 (lines begin with a keyword) or 0, not '2'"},
        {"DB, \",\", \";\", 0\nTYPE, A\nTYPE, B\n", "bad.schema:3: without keywords a file holds one record type only"},
        {"DB, \"\"\nTYPE, A\n", "bad.schema:1: the separators are empty"},
        {"DB, \"x\"\nTYPE, A\n", "bad.schema:1: the separators may not hold letters, digits, '+', '-' or '.'"},
        {"DB, \";\"\nTYPE, A\n", "bad.schema:1: the comment marker ';' holds a separator"},
        {"DB, \",\", \"-\"\nTYPE, A\n", "bad.schema:1: the comment marker '-' could stand in a written number"},
        {"DB, \"\\q\"\nTYPE, A\n", "bad.schema:1: unknown escape \\q in '\\q' (\\n \\r \\t \\\\ \\xHH)"},
        {"TYPE, A\nDB, \",\"\n", "bad.schema:2: the DB line must come before the first TYPE line"},
        {"TYPE, \"A,B\"\n",
         "bad.schema:1: the keyword 'A,B' holds a separator, a quote, the comment marker or outer blanks"},
        {"TYPE, A, *, \"; no line end\"\n", "bad.schema:1: the header must end with a line end (\\n)"},
        {"TYPE, A, *, \"; fine\\nnot a comment\\n\"\n", "bad.schema:1: the header line 'not a comment' would be read "
                                                        "back as a record (start it with the comment marker)"},
    };
    for (const CASE& c : arrCases) {
        SCOPED_TRACE(c.pszSchema);
        Write("bad.schema", c.pszSchema);
        RUN_RESULT result = Textdb({"check", "-s", "bad.schema", "plant.txt"});
        EXPECT_EQ(result.nStatus, 2);
        EXPECT_EQ(result.strErr, std::string("textdb: bad schema: ") + c.pszMessage + "\n");
        EXPECT_EQ(result.strOut, "");
    }

    // Sixteen strings of 1 MiB take more than a record may.
    std::string strHuge = "TYPE, A\n";
    for (int n = 0; n < 16; ++n)
        strHuge += "FIELD, F" + std::to_string(n) + ", string, 1048576\n";
    Write("bad.schema", strHuge);
    RUN_RESULT result = Textdb({"check", "-s", "bad.schema", "plant.txt"});
    EXPECT_EQ(result.nStatus, 2);
    EXPECT_EQ(result.strErr, "textdb: bad schema: bad.schema:17: the fields of the type take more than 16777216 bytes "
                             "together\n");

    result = Textdb({"check", "-s", "none.schema", "plant.txt"});
    EXPECT_EQ(result.nStatus, 2);
    EXPECT_EQ(result.strErr, "textdb: bad schema: none.schema: cannot open the schema\n");
}

TEST_F(CTextdbTest, UsageErrorsExitWithTwoAndPointToHelp)
{
    struct CASE {
        std::vector<std::string> arrArgs;
        std::string strErr;
    };
    const CASE arrCases[] = {
        {{"frob"}, "textdb: unknown command 'frob'\nTry 'textdb --help'.\n"},
        {{"--frob"}, "textdb: unknown option '--frob'\nTry 'textdb --help'.\n"},
        {{"check", "plant.txt"}, "textdb: check: no schema given (-s SCHEMA)\nTry 'textdb check --help'.\n"},
        {{"check", "-s", "plant.schema"}, "textdb: check: no FILE given\nTry 'textdb check --help'.\n"},
        {{"check", "plant.txt", "-s"}, "textdb: check: option -s needs a value\nTry 'textdb check --help'.\n"},
        {{"check", "-s", "plant.schema", "--json", "plant.txt"},
         "textdb: check: unknown option --json\nTry 'textdb check --help'.\n"},
        {{"check", "-s", "plant.schema", "--max-errors", "-1", "plant.txt"},
         "textdb: check: --max-errors takes a count, not '-1'\nTry 'textdb check --help'.\n"},
        {{"check", "-s", "plant.schema", "-", "-"},
         "textdb: check: standard input (-) can be read once only\nTry 'textdb check --help'.\n"},
        {{"check", "-s", "-", "plant.txt"},
         "textdb: check: the schema cannot be read from standard input\nTry 'textdb check --help'.\n"},
        {{"version"}, "textdb: version: no FILE given\nTry 'textdb version --help'.\n"},
        {{"version", "-s", "plant.schema", "plant.txt"},
         "textdb: version: unknown option -s\nTry 'textdb version --help'.\n"},
        {{"fmt", "-s", "plant.schema", "plant.txt", "readings.txt"},
         "textdb: fmt: one FILE only, not 2\nTry 'textdb fmt --help'.\n"},
        {{"sort", "-s", "plant.schema", "plant.txt"},
         "textdb: sort: no sort key given (-k FIELD)\nTry 'textdb sort --help'.\n"},
        {{"sort", "-s", "plant.schema", "-k", "Tag", "plant.txt"},
         "textdb: sort: the schema has several record types: name one (-t TYPE)\nTry 'textdb sort --help'.\n"},
        {{"sort", "-s", "plant.schema", "-t", "VALVES", "-k", "Tag", "plant.txt"},
         "textdb: sort: the schema has no record type 'VALVES'\nTry 'textdb sort --help'.\n"},
        {{"sort", "-s", "plant.schema", "-t", "VALVE", "-k", "Flow", "plant.txt"},
         "textdb: sort: record type VALVE has no field 'Flow'\nTry 'textdb sort --help'.\n"},
        {{"dump", "-s", "plant.schema", "--json=yes", "plant.txt"},
         "textdb: dump: option --json=yes takes no value\nTry 'textdb dump --help'.\n"},
        {{"dump", "-s", "plant.schema", "-o", "out.txt", "plant.txt"},
         "textdb: dump: unknown option -o\nTry 'textdb dump --help'.\n"},
    };
    for (const CASE& c : arrCases) {
        std::string strTrace;
        for (const std::string& strArg : c.arrArgs)
            strTrace += strArg + " ";
        SCOPED_TRACE(strTrace);
        RUN_RESULT result = Textdb(c.arrArgs);
        EXPECT_EQ(result.nStatus, 2);
        EXPECT_EQ(result.strErr, c.strErr);
        EXPECT_EQ(result.strOut, "");
    }

    // No command at all: the tool's help, on stderr.
    RUN_RESULT result = Textdb({});
    EXPECT_EQ(result.nStatus, 2);
    EXPECT_EQ(result.strErr.rfind("Usage: textdb COMMAND", 0), 0u) << result.strErr;
    EXPECT_EQ(result.strOut, "");
}

TEST_F(CTextdbTest, HelpAndVersionGoToStdout)
{
    const char* const arrCommands[] = {"version", "check", "fmt", "sort", "dump"};
    for (const char* pszCommand : arrCommands) {
        SCOPED_TRACE(pszCommand);
        for (const char* pszHelp : {"--help", "-h"}) {
            RUN_RESULT result = Textdb({pszCommand, pszHelp});
            EXPECT_EQ(result.nStatus, 0);
            EXPECT_EQ(result.strOut.rfind(std::string("Usage: textdb ") + pszCommand + " ", 0), 0u) << result.strOut;
            EXPECT_EQ(result.strErr, "");
        }
    }
    RUN_RESULT result = Textdb({"--help"});
    EXPECT_EQ(result.nStatus, 0);
    EXPECT_EQ(result.strOut.rfind("Usage: textdb COMMAND", 0), 0u);
    for (const char* pszCommand : arrCommands)
        EXPECT_NE(result.strOut.find(std::string("\n  ") + pszCommand + " "), std::string::npos) << pszCommand;

    result = Textdb({"--version"});
    EXPECT_EQ(result.nStatus, 0);
    EXPECT_EQ(result.strOut, "textdb " ORVTEXTDB_VERSION_STRING "\n");
}

TEST_F(CTextdbTest, FmtWritesTheCanonicalForm)
{
    RUN_RESULT result = Textdb({"fmt", "-s", "plant.schema", "plant.txt", "-o", "out.txt"});
    EXPECT_EQ(result.nStatus, 0);
    EXPECT_EQ(result.strErr, "");
    EXPECT_EQ(result.strOut, "");
    EXPECT_EQ(Read("out.txt"), s_szPlantCanonical);
    EXPECT_EQ(Read("plant.txt"), ReadFile(ORV_EXAMPLES_DIR "/textdb/plant.txt"));

    // Blank separators, no keywords: the first separator follows every value.
    result = Textdb({"fmt", "-s", "readings.schema", "readings.txt", "-o", "-"});
    EXPECT_EQ(result.nStatus, 0);
    EXPECT_EQ(result.strOut, "# meter  day  reading  unit\r\n"
                             "\"M-7\" 20240301 1523.5 \"kWh\" \r\n"
                             "\"M-2\" 20240301 88.25 \"m3\" \r\n"
                             "\"M-7\" 20240302 1540 \"kWh\" \r\n"
                             "\"M 11\" 20240301 450 \"\" \r\n"
                             "\"M-2\" 20240302 90.5 \"m3\" \r\n");
}

TEST_F(CTextdbTest, FmtInPlaceReplacesTheFileAndIsStable)
{
    const std::vector<std::string> arrBefore = Names();
    RUN_RESULT result = Textdb({"fmt", "-s", "plant.schema", "plant.txt"});
    EXPECT_EQ(result.nStatus, 0);
    EXPECT_EQ(result.strErr, "");
    EXPECT_EQ(Read("plant.txt"), s_szPlantCanonical);

    result = Textdb({"fmt", "-s", "plant.schema", "plant.txt"});
    EXPECT_EQ(result.nStatus, 0);
    EXPECT_EQ(Read("plant.txt"), s_szPlantCanonical);
    EXPECT_EQ(Names(), arrBefore);  // no scratch file left behind
}

TEST_F(CTextdbTest, FmtFromStdinWritesStdout)
{
    RUN_RESULT result = Textdb({"fmt", "-s", "plant.schema", "-"}, Read("plant.txt"));
    EXPECT_EQ(result.nStatus, 0);
    EXPECT_EQ(result.strErr, "");
    EXPECT_EQ(result.strOut, s_szPlantCanonical);
}

TEST_F(CTextdbTest, FmtLeavesAFileWithBadLinesAlone)
{
    const std::string strBefore = Read("plant-bad.txt");
    const std::vector<std::string> arrBefore = Names();
    RUN_RESULT result = Textdb({"fmt", "-s", "plant.schema", "plant-bad.txt"});
    EXPECT_EQ(result.nStatus, 1);
    EXPECT_EQ(result.strErr, std::string(s_szPlantBadReport) + "textdb: plant-bad.txt: 6 bad lines, nothing written\n");
    EXPECT_EQ(result.strOut, "");
    EXPECT_EQ(Read("plant-bad.txt"), strBefore);
    EXPECT_EQ(Names(), arrBefore);
}

TEST_F(CTextdbTest, FmtKeepsTheVersionLineThatNoHeaderWrites)
{
    Write("bare.schema", "TYPE, A, 1\nFIELD, N, int\nFIELD, S, string, 8\n");
    struct CASE {
        const char* pszInput;
        const char* pszOutput;
    };
    const CASE arrCases[] = {
        {";V7\nA,1,\"x\",\n", ";V7\r\nA,1,\"x\",\r\n"},
        {";V7 the parts list\n; comment\nA,2,\n", ";V7 the parts list\r\nA,2,\"\",\r\n"},
        {"; no version\nA,3,\n", "A,3,\"\",\r\n"},
        {"A,4,\n;V7\n", "A,4,\"\",\r\n"},  // only the first line is a version line
        {"", ""},
    };
    for (const CASE& c : arrCases) {
        SCOPED_TRACE(c.pszInput);
        Write("in.txt", c.pszInput);
        RUN_RESULT result = Textdb({"fmt", "-s", "bare.schema", "in.txt", "-o", "-"});
        EXPECT_EQ(result.nStatus, 0);
        EXPECT_EQ(result.strErr, "");
        EXPECT_EQ(result.strOut, c.pszOutput);
    }
}

TEST_F(CTextdbTest, SortOrdersOneTypeOnSeveralKeys)
{
    struct CASE {
        std::vector<std::string> arrKeys;
        std::vector<int> arrTags;
    };
    // plant.txt holds, in file order: 103 (1.25, closed), 101 (4, open), 102 (2.5, open), 104 (3, closed).
    const CASE arrCases[] = {
        {{"Tag"}, {101, 102, 103, 104}},
        {{"Tag:desc"}, {104, 103, 102, 101}},
        {{"Size:desc"}, {101, 104, 102, 103}},
        {{"Name"}, {102, 104, 103, 101}},
        {{"Open"}, {103, 104, 101, 102}},  // equal keys keep their file order
        {{"Open:desc"}, {101, 102, 103, 104}},
        {{"Open", "Tag:desc"}, {104, 103, 102, 101}},
        {{"Open:desc", "Size:asc"}, {102, 101, 103, 104}},
    };
    for (const CASE& c : arrCases) {
        std::vector<std::string> arrArgs{"sort", "-s", "plant.schema", "-t", "VALVE"};
        std::string strTrace;
        for (const std::string& strKey : c.arrKeys) {
            arrArgs.insert(arrArgs.end(), {"-k", strKey});
            strTrace += strKey + " ";
        }
        SCOPED_TRACE(strTrace);
        arrArgs.insert(arrArgs.end(), {"plant.txt", "-o", "-"});
        RUN_RESULT result = Textdb(arrArgs);
        EXPECT_EQ(result.nStatus, 0);
        EXPECT_EQ(result.strErr, "");
        EXPECT_EQ(ValveTags(result.strOut), c.arrTags);
    }
}

TEST_F(CTextdbTest, SortWritesTheWholeFileInPlace)
{
    RUN_RESULT result = Textdb({"sort", "-s", "plant.schema", "--type=PUMP", "--key", "Flow:desc", "plant.txt"});
    EXPECT_EQ(result.nStatus, 0);
    EXPECT_EQ(result.strErr, "");
    EXPECT_EQ(Read("plant.txt"), ";V2\r\n"
                                 "; VALVE,<tag>,\"<name>\",<size in inches>,<open: 1 or 0>,\r\n"
                                 "VALVE,103,\"Drain\",1.25,0,\r\n"
                                 "VALVE,101,\"Inlet, main\",4,1,\r\n"
                                 "VALVE,102,\"Bypass\",2.5,1,\r\n"
                                 "VALVE,104,\"Cooling loop\",3,0,\r\n"
                                 "; PUMP,\"<name>\",<flow in m3/h>,<tag of the valve it feeds>,\r\n"
                                 "PUMP,\"P-1\",42.5,101,\r\n"
                                 "PUMP,\"P-2\",17,104,\r\n"
                                 "PUMP,\"P-3 (standby)\",0,102,\r\n");

    // A schema of one type needs no -t.
    result = Textdb({"sort", "-s", "readings.schema", "-k", "Reading", "readings.txt", "-o", "sorted.txt"});
    EXPECT_EQ(result.nStatus, 0);
    EXPECT_EQ(Read("sorted.txt"), "# meter  day  reading  unit\r\n"
                                  "\"M-2\" 20240301 88.25 \"m3\" \r\n"
                                  "\"M-2\" 20240302 90.5 \"m3\" \r\n"
                                  "\"M 11\" 20240301 450 \"\" \r\n"
                                  "\"M-7\" 20240301 1523.5 \"kWh\" \r\n"
                                  "\"M-7\" 20240302 1540 \"kWh\" \r\n");
}

TEST_F(CTextdbTest, DumpPrintsAnAlignedTable)
{
    RUN_RESULT result = Textdb({"dump", "-s", "plant.schema", "plant.txt"});
    EXPECT_EQ(result.nStatus, 0);
    EXPECT_EQ(result.strErr, "");
    EXPECT_EQ(result.strOut, "VALVE: 4 records\n"
                             "LINE  Tag  Name          Size  Open\n"
                             "   5  103  Drain         1.25     0\n"
                             "   6  101  Inlet, main      4     1\n"
                             "   7  102  Bypass         2.5     1\n"
                             "   9  104  Cooling loop     3     0\n"
                             "\n"
                             "PUMP: 3 records\n"
                             "LINE  Name           Flow  Valve\n"
                             "  12  P-2              17    104\n"
                             "  13  P-1            42.5    101\n"
                             "  14  P-3 (standby)     0    102\n");
}

TEST_F(CTextdbTest, DumpEscapesControlCharactersInTheTable)
{
    Write("t.schema", "TYPE, T\nFIELD, S, string, 16\n");
    Write("t.txt", "T,\"a\x1b[2Jb\",\nT,\"caf\xc3\xa9\",\n");
    RUN_RESULT result = Textdb({"dump", "-s", "t.schema", "t.txt"});
    EXPECT_EQ(result.nStatus, 0);
    // The UTF-8 e-acute takes one column.
    EXPECT_EQ(result.strOut, "T: 2 records\n"
                             "LINE  S\n"
                             "   1  a\\x1b[2Jb\n"
                             "   2  caf\xc3\xa9\n");
}

TEST_F(CTextdbTest, DumpJsonLinesCarryTypeLineAndFields)
{
    RUN_RESULT result = Textdb({"dump", "-s", "plant.schema", "--json", "plant.txt"});
    EXPECT_EQ(result.nStatus, 0);
    EXPECT_EQ(result.strErr, "");
    EXPECT_EQ(
        result.strOut,
        "{\"type\":\"VALVE\",\"line\":5,\"fields\":{\"Tag\":103,\"Name\":\"Drain\",\"Size\":1.25,\"Open\":0}}\n"
        "{\"type\":\"VALVE\",\"line\":6,\"fields\":{\"Tag\":101,\"Name\":\"Inlet, main\",\"Size\":4,\"Open\":1}}\n"
        "{\"type\":\"VALVE\",\"line\":7,\"fields\":{\"Tag\":102,\"Name\":\"Bypass\",\"Size\":2.5,\"Open\":1}}\n"
        "{\"type\":\"VALVE\",\"line\":9,\"fields\":{\"Tag\":104,\"Name\":\"Cooling loop\",\"Size\":3,\"Open\":0}}\n"
        "{\"type\":\"PUMP\",\"line\":12,\"fields\":{\"Name\":\"P-2\",\"Flow\":17,\"Valve\":104}}\n"
        "{\"type\":\"PUMP\",\"line\":13,\"fields\":{\"Name\":\"P-1\",\"Flow\":42.5,\"Valve\":101}}\n"
        "{\"type\":\"PUMP\",\"line\":14,\"fields\":{\"Name\":\"P-3 (standby)\",\"Flow\":0,\"Valve\":102}}\n");
}

TEST_F(CTextdbTest, DumpOfAFileWithBadLinesPrintsNothing)
{
    for (const char* pszJson : {"", "--json"}) {
        SCOPED_TRACE(pszJson);
        std::vector<std::string> arrArgs{"dump", "-s", "plant.schema", "plant-bad.txt"};
        if (*pszJson)
            arrArgs.push_back(pszJson);
        RUN_RESULT result = Textdb(arrArgs);
        EXPECT_EQ(result.nStatus, 1);
        EXPECT_EQ(result.strOut, "");
        EXPECT_EQ(result.strErr,
                  std::string(s_szPlantBadReport) + "textdb: plant-bad.txt: 6 bad lines, nothing written\n");
    }
}

TEST_F(CTextdbTest, VersionPrintsEachFilesVersion)
{
    Write("v2.txt", ";V2\r\nVALVE,1,\"a\",1,\r\n");
    Write("none.txt", "VALVE,1,\"a\",1,\r\n");
    Write("minus.txt", ";V-1\n");
    Write("empty.txt", "");
    Write("lower.txt", ";v3\n");

    RUN_RESULT result = Textdb({"version", "v2.txt"});
    EXPECT_EQ(result.nStatus, 0);
    EXPECT_EQ(result.strOut, "2\n");

    result = Textdb({"version", "v2.txt", "none.txt", "minus.txt", "empty.txt", "lower.txt"});
    EXPECT_EQ(result.nStatus, 0);
    EXPECT_EQ(result.strErr, "");
    EXPECT_EQ(result.strOut, "v2.txt: 2\nnone.txt: 0\nminus.txt: -1\nempty.txt: 0\nlower.txt: 0\n");

    result = Textdb({"version", "-"}, ";V12\n");
    EXPECT_EQ(result.nStatus, 0);
    EXPECT_EQ(result.strOut, "12\n");
}

TEST_F(CTextdbTest, ProgressShowsOnATerminalForALargeFileOnly)
{
    std::string strLine = "VALVE,101,\"Inlet, main\",4,1,\r\n";
    std::string strBig;
    while (strBig.size() < 9u * 1024 * 1024)
        strBig += strLine;
    Write("big.txt", strBig);
    const int nLines = static_cast<int>(strBig.size() / strLine.size());

    RUN_SETUP setup;
    setup.strCwd = m_Dir.Path();
    setup.bStderrTerminal = true;
    RUN_RESULT result = testutil::RunProgram(TEXTDB_PATH, {"check", "-s", "plant.schema", "big.txt"}, setup);
    EXPECT_EQ(result.nStatus, 0);
    EXPECT_EQ(result.strOut,
              "big.txt: " + std::to_string(nLines) + " records (VALVE " + std::to_string(nLines) + ", PUMP 0)\n");
    // Line counts overwrite each other on one line, which is cleared at the end.
    EXPECT_EQ(result.strErr.rfind("\rbig.txt: line 65536\rbig.txt: line 131072\r", 0), 0u) << result.strErr;
    EXPECT_EQ(result.strErr.substr(result.strErr.size() - 4), "\r\x1b[K");

    // A bad line clears the count before it is reported.
    Write("big.txt", strBig + "VLAVE,1,\n");
    result = testutil::RunProgram(TEXTDB_PATH, {"check", "-s", "plant.schema", "big.txt"}, setup);
    EXPECT_EQ(result.nStatus, 1);
    EXPECT_NE(result.strErr.find("\r\x1b[Kbig.txt:" + std::to_string(nLines + 1) + ": Invalid record type: VLAVE\r\n"),
              std::string::npos)
        << result.strErr;

    // A small file shows none, terminal or not.
    result = testutil::RunProgram(TEXTDB_PATH, {"check", "-s", "plant.schema", "plant.txt"}, setup);
    EXPECT_EQ(result.nStatus, 0);
    EXPECT_EQ(result.strErr, "");
}

TEST_F(CTextdbTest, LostStandardOutputExitsWithTwo)
{
    const std::vector<std::vector<std::string>> arrRuns = {
        {"version", "plant.txt"},
        {"check", "-s", "plant.schema", "plant.txt"},
        {"dump", "-s", "plant.schema", "--json", "plant.txt"},
        {"fmt", "-s", "plant.schema", "plant.txt", "-o", "-"},
        {"--help"},
    };
    for (const auto& arrArgs : arrRuns) {
        SCOPED_TRACE(arrArgs[0]);
        RUN_RESULT result = Textdb(arrArgs, "", "/dev/full");
        EXPECT_EQ(result.nStatus, 2);
        EXPECT_EQ(result.strErr, "textdb: cannot write standard output: No space left on device\n");
    }
}

}  // namespace
