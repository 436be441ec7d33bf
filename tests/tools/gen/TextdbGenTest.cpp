// textdb gen: the headers it writes compile into hosts (the build does that) whose round trip
// stores what textdb fmt writes, read as hand-written code, and refuse names that give no C++
// name or one that is taken.
#include "Gen.h"
#include "ToolSandbox.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

using testutil::ReadFile;
using testutil::RUN_RESULT;
using testutil::RUN_SETUP;

namespace {

const char* const s_arrFileCases[] = {"types", "keywordless", "mended", "anyvalues", "anykeywordless"};

class CGenTest : public testing::Test {
protected:
    RUN_RESULT Textdb(const std::vector<std::string>& arrArgs) { return m_Box.Run(arrArgs); }

    // What the host over the case's header stores after loading strSample.
    std::string HostStores(const std::string& strCase, const std::string& strSample)
    {
        const std::string strOut = m_Box.Path(strCase + "-host.txt");
        RUN_RESULT result = m_Box.RunHere(std::string(GEN_BUILD_DIR "/gen_rt_") + strCase, {strSample, strOut});
        EXPECT_EQ(result.nStatus, 0) << result.strErr;
        return ReadFile(strOut);
    }

    std::string m_strCases = GEN_CASES_DIR;
    testutil::CToolSandbox m_Box;
};

// The round trip through a generated host stores every record of the sample in the form textdb
// fmt writes (fmt gives the host's file back byte for byte), for a schema of every field type
// and several record types, one without keywords, one of names that needed mending, and types
// whose values are ignored (their sample lines carry none: see below).
TEST_F(CGenTest, RoundTripStoresWhatFmtWrites)
{
    for (const char* pszCase : s_arrFileCases) {
        SCOPED_TRACE(pszCase);
        const std::string strSchema = m_strCases + "/" + pszCase + ".schema";
        const std::string strSample = m_strCases + "/" + pszCase + ".txt";
        const std::string strStored = HostStores(pszCase, strSample);
        ASSERT_NE(strStored.find("\r\n"), std::string::npos);
        const std::string strHost = m_Box.Path(std::string(pszCase) + "-host.txt");
        RUN_RESULT fmt = Textdb({"fmt", "-s", strSchema, strHost});
        ASSERT_EQ(fmt.nStatus, 0) << fmt.strErr;
        EXPECT_EQ(fmt.strOut, strStored);
        // The same records, type by type: check's summary after the file's name.
        RUN_RESULT checkSample = Textdb({"check", "-s", strSchema, strSample});
        RUN_RESULT checkHost = Textdb({"check", "-s", strSchema, strHost});
        ASSERT_EQ(checkSample.nStatus, 0) << checkSample.strErr;
        EXPECT_EQ(checkHost.strOut.substr(checkHost.strOut.find(": ")),
                  checkSample.strOut.substr(checkSample.strOut.find(": ")));
    }
}

// A type whose values are ignored has its lines counted all the same, and each is stored back
// as its keyword alone (or, without keywords, as an empty line, which reads back as nothing):
// the engine hands such a line's values to no definition. textdb fmt, which reads the values
// itself, writes them back, in the file's own layout.
TEST_F(CGenTest, LinesOfIgnoredValuesAreCountedAndStoredWithoutThem)
{
    struct CASE {
        const char* pszCase;
        const char* pszSample;
        const char* pszStored;    // by the host
        const char* pszRestored;  // by the host, after loading what it stored
        const char* pszFmt;       // by textdb fmt
    };
    const CASE arrCases[] = {
        {"anyvalues",
         "; a comment\nVALVE,1,\"Drain\",\nNOTE,anything,\"at all\",3,\nNOTE\nVALVE,2,\nNOTE,x,y,z,w,v,u,t\n",
         "VALVE,1,\"Drain\",\r\nVALVE,2,\"\",\r\n; NOTE lines: their values are ignored\r\nNOTE,\r\nNOTE,\r\nNOTE,\r\n",
         "VALVE,1,\"Drain\",\r\nVALVE,2,\"\",\r\n; NOTE lines: their values are ignored\r\nNOTE,\r\nNOTE,\r\nNOTE,\r\n",
         "; a comment\r\nVALVE,1,\"Drain\",\r\nNOTE,\"anything\",\"at all\",\"3\",\r\nNOTE,\r\nVALVE,2,\r\n"
         "NOTE,\"x\",\"y\",\"z\",\"w\",\"v\",\"u\",\"t\",\r\n"},
        {"anykeywordless", "# two lines\none two three\n\n  four\n", "# lines of anything\r\n\r\n\r\n",
         "# lines of anything\r\n", "# two lines\r\n\"one\" \"two\" \"three\" \r\n\r\n\"four\" \r\n"},
    };
    for (const CASE& c : arrCases) {
        SCOPED_TRACE(c.pszCase);
        const std::string strSample = std::string(c.pszCase) + "-sample.txt";
        m_Box.Write(strSample, c.pszSample);
        EXPECT_EQ(HostStores(c.pszCase, m_Box.Path(strSample)), c.pszStored);
        EXPECT_EQ(HostStores(c.pszCase, m_Box.Path(std::string(c.pszCase) + "-host.txt")), c.pszRestored);
        RUN_RESULT fmt = Textdb({"fmt", "-s", m_strCases + "/" + c.pszCase + ".schema", strSample});
        EXPECT_EQ(fmt.nStatus, 0) << fmt.strErr;
        EXPECT_EQ(fmt.strOut, c.pszFmt);
    }
}

std::vector<std::string> AllHeaders()
{
    std::vector<std::string> arrPaths;
    for (const char* pszCase : s_arrFileCases)
        arrPaths.push_back(std::string(GEN_BUILD_DIR "/") + pszCase + ".h");
    return arrPaths;
}

// The layout is the project's: clang-format with its .clang-format changes nothing.
TEST_F(CGenTest, HeadersAreFormatted)
{
    const std::string strClangFormat = GEN_CLANG_FORMAT;
    if (strClangFormat.empty())
        GTEST_SKIP() << "clang-format-14 was not found";
    for (const std::string& strHeader : AllHeaders()) {
        SCOPED_TRACE(strHeader);
        const std::string strText = ReadFile(strHeader);
        ASSERT_FALSE(strText.empty());
        RUN_SETUP setup;
        setup.strStdin = strText;
        RUN_RESULT result = testutil::RunProgram(
            strClangFormat, {"--style=file", "--assume-filename=" GEN_REPO_DIR "/examples/gen/generated.h"}, setup);
        ASSERT_EQ(result.nStatus, 0) << result.strErr;
        EXPECT_EQ(result.strOut, strText);
    }
}

// Of the library only its two host headers; no macro but the include guard; no tab, no
// trailing blank, no line past 120 columns but the comments that quote a long schema name.
TEST_F(CGenTest, HeadersHoldOnlyWhatAHostWouldWrite)
{
    const std::regex reInclude("^#include <([^>]+)>$");
    for (const std::string& strHeader : AllHeaders()) {
        SCOPED_TRACE(strHeader);
        std::istringstream in(ReadFile(strHeader));
        std::string strLine;
        int nDefines = 0, nLine = 0;
        while (std::getline(in, strLine)) {
            ++nLine;
            SCOPED_TRACE(nLine);
            std::smatch match;
            if (std::regex_match(strLine, match, reInclude)) {
                const std::string strName = match[1];
                EXPECT_TRUE(strName == "OrvTextDb/TextDb.h" || strName == "OrvTextDb/MemoDb.h" ||
                            strName.find('/') == std::string::npos)
                    << strName;
            } else {
                EXPECT_NE(strLine.compare(0, 8, "#include"), 0) << strLine;
            }
            if (strLine.compare(0, 7, "#define") == 0)
                ++nDefines;
            EXPECT_EQ(strLine.find('\t'), std::string::npos);
            EXPECT_TRUE(strLine.empty() || strLine.back() != ' ') << strLine;
            if (strLine.size() > 120) {
                EXPECT_NE(strLine.find("//"), std::string::npos) << strLine;
            }
        }
        EXPECT_EQ(nDefines, 1);
    }
}

// Schema names become identifiers by their words of ASCII letters and digits, with a type mark
// or the base name before them; C++ keywords and macro names among them are harmless.
TEST_F(CGenTest, NamesAreMended)
{
    const std::string strHeader = ReadFile(GEN_BUILD_DIR "/mended.h");
    const char* const arrExpected[] = {
        "struct MENDED_PUMP_STATION {",
        "    double dFlowRateM3H;",
        "    int32_t n2ndValve;",
        "    char szClass[12];",
        "    int32_t nInt;",
        "    double dNull;",
        "    int32_t nEof;",
        "    char szHTTPServer[8];",
        "        FIELD_FLOW_RATE_M3_H,",
        "        FIELD_HTTPSERVER,",
        "inline const MEMODB_REC g_arrMendedPumpStationFields[] = {",
        "class CMendedPumpStationDef : public CRecDefIntf {",
        "struct MENDED_PUMP_STATION2 {",
        "class CMendedPumpStation2Def : public CRecDefIntf {",
        "struct MENDED_TYPE_VALVE {",
        "    enum RecType { TYPE_PUMP_STATION, TYPE_PUMP_STATION2, TYPE_TYPE_VALVE };",
        "    CMendedPumpStationDef m_PumpStationDef;",
        "        m_strKeyword = \"pump-station\";",
        "        m_pszComment = nullptr;  // lines have no comments",
    };
    for (const char* pszLine : arrExpected)
        EXPECT_NE(strHeader.find(std::string("\n") + pszLine + "\n"), std::string::npos) << pszLine;
}

// A type is named as the tool's messages and -t name it: by its keyword, or without keywords by
// the name its TYPE line gives, "records" when that is empty. A type of any values has the field
// count -1, one without fields 0.
TEST_F(CGenTest, TypesAreNamedAsTheToolNamesThem)
{
    m_Box.Write("unnamed.schema", "DB, \",\", \";\", 0\nTYPE, \"\"\nFIELD, N, int\n");
    m_Box.Write("empty.schema", "TYPE, EMPTY\nTYPE, ANY, any\n");
    struct CASE {
        std::string strHeader;
        std::vector<const char*> arrLines;
    };
    const CASE arrCases[] = {
        {ReadFile(GEN_BUILD_DIR "/keywordless.h"),
         {"struct KEYWORDLESS_READING {", "class CKeywordlessReadingDef : public CRecDefIntf {",
          "    enum RecType { TYPE_READING };",
          "// The Records (reading, lines without a keyword) in a std::vector. "
          "Every conversion between a value's text and its"}},
        {ReadFile(GEN_BUILD_DIR "/anykeywordless.h"),
         {"class CAnykeywordlessAnyLineDef : public CRecDefIntf {", "        m_nFields = -1;",
          "    enum RecType { TYPE_ANY_LINE };", "    CAnykeywordlessAnyLineDef m_AnyLineDef;",
          "            m_AnyLineDef.AddRec();"}},
        {ReadFile(GEN_BUILD_DIR "/anyvalues.h"),
         {"class CAnyvaluesNoteDef : public CRecDefIntf {", "        m_nFields = -1;",
          "        m_nFields = NUM_FIELDS;", "        if (bAdd && nType == TYPE_NOTE)",
          "            m_NoteDef.AddRec();"}},
        {Textdb({"gen", "-s", "unnamed.schema"}).strOut,
         {"struct UNNAMED_RECORDS {", "class CUnnamedRecordsDef : public CRecDefIntf {",
          "    enum RecType { TYPE_RECORDS };"}},
        {Textdb({"gen", "-s", "empty.schema"}).strOut,
         {"class CEmptyEmptyDef : public CRecDefIntf {", "        m_nFields = 0;",
          "class CEmptyAnyDef : public CRecDefIntf {", "        m_nFields = -1;",
          "    enum RecType { TYPE_EMPTY, TYPE_ANY };"}},
    };
    for (const CASE& c : arrCases) {
        ASSERT_FALSE(c.strHeader.empty());
        for (const char* pszLine : c.arrLines)
            EXPECT_NE(c.strHeader.find(std::string("\n") + pszLine + "\n"), std::string::npos) << pszLine;
    }
    // Without a type of any values, CTextDb's own Load and ReadRecord serve.
    EXPECT_EQ(ReadFile(GEN_BUILD_DIR "/keywordless.h").find("int ReadRecord("), std::string::npos);
    RUN_RESULT sort = Textdb({"sort", "-s", "unnamed.schema", "-t", "records", "-k", "N", "-"});
    EXPECT_EQ(sort.nStatus, 0) << sort.strErr;
}

// Field names are mended as schema mends a heading's: one without a letter or digit is F<n>,
// one whose C++ names another field's give too is numbered.
TEST_F(CGenTest, MendsFieldNamesAsSchemaDoes)
{
    m_Box.Write("m.schema", "TYPE, A\nFIELD, ---, int\nFIELD, \"flow rate\", int\nFIELD, flow_rate, double\n"
                            "FIELD, FLOW_RATE, int\nFIELD, ABc, int\nFIELD, Abc, int\n");
    RUN_RESULT result = Textdb({"gen", "-s", "m.schema", "-o", "m.h"});
    ASSERT_EQ(result.nStatus, 0) << result.strErr;
    const std::string strHeader = m_Box.Read("m.h");
    for (const char* pszName :
         {"nF1;", "FIELD_F1", "nFlowRate;", "FIELD_FLOW_RATE,", "dFlowRate_2;", "FIELD_FLOW_RATE_2", "nFlowRate_3;",
          "FIELD_FLOW_RATE_3", "nABc;", "FIELD_ABC,", "nAbc_2;", "FIELD_ABC_2"})
        EXPECT_NE(strHeader.find(pszName), std::string::npos) << pszName << "\n" << strHeader;
}

// Names that give no C++ name, or one that another name gives too, are refused with the
// schema line (or, for the base name, the option to choose another).
TEST_F(CGenTest, RefusesNamesWithTheirLine)
{
    struct CASE {
        const char* pszSchema;
        const char* pszName;  // --name, or null for the default
        const char* pszMessage;
    };
    const CASE arrCases[] = {
        {"TYPE, pump-station\nFIELD, a, int\nTYPE, PUMP_STATION\nFIELD, a, int\n", nullptr,
         "bad.schema:3: the type 'PUMP_STATION' gives the C++ name BAD_PUMP_STATION"},
        {"TYPE, ++\nFIELD, a, int\n", nullptr, "bad.schema:1: the type '++' gives no C++ name"},
        {"DB, \",\", \";\", 0\nTYPE, \"--\"\nFIELD, a, int\n", nullptr,
         "bad.schema:2: the type '--' gives no C++ name"},
        {"TYPE, A\nFIELD, a, int\n", "3d", "bad.schema: the name '3d' gives no C++ name"},
        {"TYPE, A\nFIELD, a, int\n", "--", "bad.schema: the name '--' gives no C++ name"},
        {"TYPE, A\nFIELD, a, int\n", "text", "gives the database class CTextDb, a class of the library"},
        {"TYPE, A\nFIELD, a, int\n", "memo", "gives the database class CMemoDb, a class of the library"},
        {"TYPE, A\nFIELD, a, int\n", "int32", "would give names beginning with INT32_"},
        {"TYPE, A\nFIELD, a, int\n", "memodb", "would give names beginning with MEMODB_"},
        // The schema's own checks come first: a type of any values takes no fields.
        {"TYPE, A, any\nFIELD, a, int\n", nullptr, "bad.schema:2: a FIELD line under TYPE A of line 1"},
    };
    for (const CASE& c : arrCases) {
        SCOPED_TRACE(c.pszSchema);
        m_Box.Write("bad.schema", c.pszSchema);
        std::vector<std::string> arrArgs{"gen", "-s", "bad.schema", "-o", "bad.h"};
        if (c.pszName) {
            arrArgs.push_back("--name");
            arrArgs.push_back(c.pszName);
        }
        RUN_RESULT result = Textdb(arrArgs);
        EXPECT_EQ(result.nStatus, 2);
        EXPECT_NE(result.strErr.find(c.pszMessage), std::string::npos) << result.strErr;
        EXPECT_EQ(result.strOut, "");
        EXPECT_EQ(m_Box.Read("bad.h"), "");
    }
}

// The same schema read from a file and built in memory gives the same header; the default base
// name is the schema's file name.
TEST_F(CGenTest, DefaultNameAndInMemorySchema)
{
    m_Box.Write("any-values.schema", "TYPE, VALVE, 1\nFIELD, Tag, int\nFIELD, Name, string, 16\n");
    RUN_RESULT result = Textdb({"gen", "-s", "any-values.schema"});
    ASSERT_EQ(result.nStatus, 0) << result.strErr;
    EXPECT_NE(result.strOut.find("class CAnyValuesDb : public CTextDb {"), std::string::npos);
    EXPECT_NE(result.strOut.find("#ifndef ANY_VALUES_DB_H"), std::string::npos);

    textdb::SCHEMA schema;
    textdb::SCHEMA_TYPE valve;
    valve.strKeyword = "VALVE";
    valve.nRequired = 1;
    valve.nLine = 1;
    valve.nSeqOffset = valve.nLineOffset = valve.nRecSize = 0;
    valve.arrFields.push_back({"Tag", MEMODB_INT, 4, 0, 2});
    valve.arrFields.push_back({"Name", MEMODB_STRING, 16, 0, 3});
    schema.arrTypes.push_back(valve);
    std::string strHeader, strError;
    ASSERT_TRUE(textdb::GenerateHeader(schema, "any-values", "any-values.schema", "x", strHeader, strError))
        << strError;
    EXPECT_EQ(strHeader, result.strOut);
}

// -o writes what standard output gets, and replaces an existing file; a file that cannot be
// created leaves nothing behind, and a write that fails, to standard output or to -o, is an
// error. (-o onto a link: TextdbCliTest, for every command.)
TEST_F(CGenTest, OutputFile)
{
    const std::string strSchema = m_strCases + "/types.schema";
    RUN_RESULT out = Textdb({"gen", "-s", strSchema, "--name", "types"});
    ASSERT_EQ(out.nStatus, 0) << out.strErr;
    m_Box.Write("types.h", "old");
    RUN_RESULT file = Textdb({"gen", "-s", strSchema, "--name", "types", "-o", "types.h"});
    ASSERT_EQ(file.nStatus, 0) << file.strErr;
    EXPECT_EQ(file.strOut, "");
    EXPECT_EQ(m_Box.Read("types.h"), out.strOut);
    EXPECT_EQ(ReadFile(std::string(GEN_BUILD_DIR "/types.h")), out.strOut);

    RUN_SETUP full;
    full.strStdoutPath = "/dev/full";
    RUN_RESULT lost = testutil::RunProgram(TEXTDB_PATH, {"gen", "-s", strSchema}, full);
    EXPECT_EQ(lost.nStatus, 2);
    EXPECT_NE(lost.strErr.find("cannot write standard output"), std::string::npos) << lost.strErr;
    RUN_RESULT lostFile = Textdb({"gen", "-s", strSchema, "-o", "/dev/full"});
    EXPECT_EQ(lostFile.nStatus, 2);
    EXPECT_EQ(lostFile.strErr, "textdb: /dev/full: No space left on device\n");

    RUN_RESULT missing = Textdb({"gen", "-s", strSchema, "-o", "no/such/dir/x.h"});
    EXPECT_EQ(missing.nStatus, 2);
    EXPECT_NE(missing.strErr.find("no/such/dir/x.h"), std::string::npos) << missing.strErr;
    EXPECT_EQ(m_Box.Names(), std::vector<std::string>{"types.h"});
    EXPECT_TRUE(m_Box.Scratch().empty());
}

TEST_F(CGenTest, UsageAndHelp)
{
    RUN_RESULT help = Textdb({"gen", "--help"});
    EXPECT_EQ(help.nStatus, 0);
    EXPECT_EQ(help.strOut.compare(0, 50, "Usage: textdb gen -s SCHEMA [-o OUT.h] [--name NAM"), 0) << help.strOut;
    EXPECT_NE(Textdb({"--help"}).strOut.find("  gen -s SCHEMA"), std::string::npos);

    struct CASE {
        std::vector<std::string> arrArgs;
        const char* pszMessage;
    };
    const CASE arrCases[] = {
        {{"gen"}, "no schema given"},
        {{"gen", "-s", m_strCases + "/types.schema", "extra.txt"}, "gen takes no FILE"},
        {{"gen", "-s", m_strCases + "/types.schema", "--json"}, "unknown option --json"},
        {{"gen", "-s", "missing.schema"}, "missing.schema: cannot open the schema"},
    };
    for (const CASE& c : arrCases) {
        SCOPED_TRACE(c.pszMessage);
        RUN_RESULT result = Textdb(c.arrArgs);
        EXPECT_EQ(result.nStatus, 2);
        EXPECT_NE(result.strErr.find(c.pszMessage), std::string::npos) << result.strErr;
        EXPECT_EQ(result.strOut, "");
    }
}

}  // namespace
