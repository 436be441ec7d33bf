// CSV and TSV tables through the tool as CSV tools take them: schema FILE, import -s SCHEMA FILE
// with no option, dump --csv; the tables a record file cannot hold; import's own options; and
// the name mending that schema and import share.
#include "SchemaGuess.h"
#include "ToolSandbox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using testutil::RUN_RESULT;

namespace {

// A sandbox that takes a table the way a new user would: no flags at any step.
class CTableBox : public testutil::CToolSandbox {
public:
    // schema F > t.schema, import -s t.schema -o t.txt F: false after a failure (see Last()).
    bool Import(const std::string& strName, const std::string& strBytes)
    {
        Write(strName, strBytes);
        // Both steps leave their result in m_Last before the status is tested, so after a false
        // return Last().strErr holds the message of the step that failed.
        m_Last = Run({"schema", "-o", "t.schema", strName});
        if (m_Last.nStatus != 0)
            return false;
        // Copied now, because the import on the next line overwrites m_Last.
        m_strSchemaErr = m_Last.strErr;
        // The only option besides the output name is the schema, so the delimiter, the quoting and
        // the heading must all come from what the schema step recorded in t.schema.
        m_Last = Run({"import", "-s", "t.schema", "-o", "t.txt", strName});
        return m_Last.nStatus == 0;
    }
    // Reads t.schema and t.txt under the names that Import gives them, so both must have been
    // written first, by Import or by a Run that uses the same names. It returns the output even
    // when dump fails; the caller looks at Last().nStatus for that.
    std::string Dump(const char* pszFormat)
    {
        m_Last = Run({"dump", "-s", "t.schema", pszFormat, "t.txt"});
        return m_Last.strOut;
    }
    // Refers to the member itself, so the next Import or Dump changes what the caller sees. A
    // result of Run called straight on the box is not kept here.
    const RUN_RESULT& Last() const { return m_Last; }
    const std::string& SchemaErr() const { return m_strSchemaErr; }

private:
    RUN_RESULT m_Last;
    std::string m_strSchemaErr;
};

// One round trip. strTable is written byte for byte under strName, whose ending counts: t.tsv is
// split at tabs. strFields is matched as pieces of text, so its last line may be just the
// beginning of a schema line.
struct TABLE_CASE {
    const char* pszWhat;
    std::string strName;
    std::string strTable;
    std::string strCsv;     // dump --csv of what import wrote
    std::string strFields;  // lines the schema must hold, in order
};

// Takes a table through schema, import, dump and check. The dump need not equal the input: names
// are mended, short rows filled up, delimiters turned into commas and line ends into CR LF, while
// the cells must keep their values.
TEST(TextdbCsv, EveryTableTheGuessTakesComesBackWhole)
{
    // A column becomes a number field only if its texts survive. 0.1234567890123 has 13
    // significant digits, one over the 12, so x turns into a string and 2.5 comes back unchanged
    // too; 3000000000 is over 2147483647, so n does the same. 807.000000 may change to 807.0, as
    // the value is equal. The cell x",y holds a quote before a comma, which would end the text in
    // a comma-delimited record line, so the DB line must name the tab instead.
    const TABLE_CASE arrCases[] = {
        {"duplicate and odd names", "t.csv", "a,a,port no.,,2nd\n1,2,3,4,5\n", "a,a_2,port_no,F4,F2nd\r\n1,2,3,4,5\r\n",
         "FIELD, a, int\nFIELD, a_2, int\nFIELD, port_no, int\nFIELD, F4, int\nFIELD, F2nd, int\n"},
        {"a heading shorter than the rows", "t.csv", "a\n1,2,3\n4,5,6\n", "a,F2,F3\r\n1,2,3\r\n4,5,6\r\n",
         "TYPE, \"RECORD\", 3\n"},
        {"row names under a heading one cell shorter", "t.csv", "a,b\nr1,1,2\nr2,3,4\n",
         "F1,a,b\r\nr1,1,2\r\nr2,3,4\r\n", "FIELD, F1, string, 8\nFIELD, a, int\nFIELD, b, int\n"},
        {"a short row", "t.csv", "a,b,c\n1,x,3\n4\n", "a,b,c\r\n1,x,3\r\n4,,\r\n", "TYPE, \"RECORD\", 1\n"},
        {"empty cells in number columns", "t.csv", "n,x\n1,2.5\n,\n3,\n", "n,x\r\n1,2.5\r\n,\r\n3,\r\n",
         "FIELD, n, int\nFIELD, x, double\n"},
        {"whole doubles stay floats", "t.csv", "x,y\n807.000000,1e3\n1.5,2\n", "x,y\r\n807.0,1000.0\r\n1.5,2.0\r\n",
         "FIELD, x, double\nFIELD, y, double\n"},
        {"more digits than a double field writes", "t.csv", "x\n0.1234567890123\n2.5\n",
         "x\r\n0.1234567890123\r\n2.5\r\n",
         "# x is a string, so that every text comes back as it stands: '0.1234567890123' (line 2) has more "
         "significant digits than the 12 that a double field writes\nFIELD, x, string, 16\n"},
        {"whole numbers beyond an int", "t.csv", "n\n3000000000\n1\n", "n\r\n3000000000\r\n1\r\n",
         "# n is a string, so that every text comes back as it stands: '3000000000' (line 2) is beyond the 32-bit "
         "range of an int\nFIELD, n, string, 16\n"},
        {"codes with leading zeros and signs", "t.csv", "c,d,e\n007,+5,-0\n010,6,1\n",
         "c,d,e\r\n007,+5,-0\r\n010,6,1\r\n", "FIELD, c, string, 8\nFIELD, d, string, 8\nFIELD, e, string, 8\n"},
        {"only a heading", "t.csv", "a,b\n", "a,b\r\n", "TYPE, \"RECORD\", 0\n"},
        {"semicolons", "t.csv", "a;b\n1;x,y\n", "a,b\r\n1,\"x,y\"\r\n", "CSV, \";\", 1, \"\\x22\", "},
        {"a TSV by its name", "t.tsv", "a\tb\n1\tx y\n", "a,b\r\n1,x y\r\n", "CSV, \"\\t\", 1, \"\\x22\", "},
        {"a one-column table of blanks", "t.csv", "a b\n1 2\n", "a_b\r\n1 2\r\n", "FIELD, a_b, string, 8\n"},
        {"lone CRs", "t.csv", "a,b\r1,2\r3,4\r", "a,b\r\n1,2\r\n3,4\r\n", "FIELD, a, int\nFIELD, b, int\n"},
        {"CR CR LF line ends", "t.csv", "a,b\r\r\n1,2\r\r\n", "a,b\r\n1,2\r\n", "FIELD, a, int\n"},
        {"comment lines above the table", "t.csv", "# by hand\n# v2\na,b\n1,2\n", "a,b\r\n1,2\r\n",
         "CSV, \",\", 1, \"\\x22\", 8b3c6e7f8c0d7a3f, \"#\"\nTYPE, \"RECORD\", 2, \"# by hand\\x0A# v2\\x0A\"\n"},
        {"a quote before a comma in a cell", "t.csv", "a,b\n\"x\"\",y\",2\n", "a,b\r\n\"x\"\",y\",2\r\n",
         "DB, \"\\t\", \"#\", 0\n"},
        {"RFC 4180 quoting", "t.csv", "a,b\n\"say \"\"hi\"\"\",\"1,5\"\n", "a,b\r\n\"say \"\"hi\"\"\",\"1,5\"\r\n",
         "FIELD, a, string, 16\nFIELD, b, string, 8\n"},
        {"a byte-order mark", "t.csv",
         "\xEF\xBB\xBF"
         "a,b\n1,2\n",
         "a,b\r\n1,2\r\n", "FIELD, a, int\n"},
        {"a TSV whose quotes are characters", "t.tsv", "a\tb\n\"x\t2\n", "a,b\r\n\"\"\"x\",2\r\n",
         "CSV, \"\\t\", 1, \"\", "},
    };
    for (const TABLE_CASE& c : arrCases) {
        SCOPED_TRACE(c.pszWhat);
        // A new box for each table, so a t.schema or t.txt left by an earlier case can't stand in
        // for one that was not written.
        CTableBox box;
        ASSERT_TRUE(box.Import(c.strName, c.strTable)) << box.Last().strErr;
        const std::string strSchema = box.Read("t.schema");
        // The place in the schema just after the last line found. Searching on from here is what
        // checks the order as well as the presence of the lines.
        size_t nAt = 0;
        // The loop header has no step: nLine moves on in the body, before the continue, which
        // would otherwise loop forever.
        for (size_t nLine = 0; nLine < c.strFields.size();) {
            // The last piece may have no LF. find then gives npos, min cuts that to the size, and
            // nLine becomes size + 1, which ends the loop.
            const size_t nEnd = std::min(c.strFields.find('\n', nLine), c.strFields.size());
            const std::string strLine = c.strFields.substr(nLine, nEnd - nLine);
            nLine = nEnd + 1;
            if (strLine.find("8b3c6e7f8c0d7a3f") != std::string::npos) {
                // The checksum is the heading's, whatever its value: the rest of the line is held.
                EXPECT_NE(strSchema.find(", \"#\"\n", nAt), std::string::npos) << strSchema;
                // nAt stays where it was, so the TYPE line that follows in strFields is sought
                // from the same place as this one.
                continue;
            }
            const size_t nFound = strSchema.find(strLine, nAt);
            EXPECT_NE(nFound, std::string::npos) << strLine << "\nin\n" << strSchema;
            // Moves on only after a hit. Adding a length to npos would wrap round to a small
            // offset and blur the later failures; left alone, nAt lets the remaining lines still
            // be looked for.
            if (nFound != std::string::npos)
                nAt = nFound + strLine.size();
        }
        // Dump has to run before the status test below it, since it is Dump that puts its own
        // result into Last().
        EXPECT_EQ(box.Dump("--csv"), c.strCsv);
        EXPECT_EQ(box.Last().nStatus, 0) << box.Last().strErr;
        // A dump that looks right is not enough: the record file that import wrote must also pass
        // check under the guessed schema.
        const RUN_RESULT check = box.Run({"check", "-s", "t.schema", "t.txt"});
        EXPECT_EQ(check.nStatus, 0) << check.strErr;
    }
}

// An empty cell and a cell missing from a short row must both read as null. A 0 in their place
// could not be told from a measured zero.
TEST(TextdbCsv, AbsentAndEmptyNumbersAreNullNeverZero)
{
    CTableBox box;
    // Row 2 has empty cells for n and x; row 3 has one cell, so x and s are absent. The empty
    // cells must not keep n and x from being guessed as int and double.
    ASSERT_TRUE(box.Import("t.csv", "n,x,s\n1,2.5,a\n,,b\n7\n")) << box.Last().strErr;
    EXPECT_EQ(box.Dump("--json"), "{\"type\":\"RECORD\",\"line\":1,\"fields\":{\"n\":1,\"x\":2.5,\"s\":\"a\"}}\n"
                                  "{\"type\":\"RECORD\",\"line\":2,\"fields\":{\"n\":null,\"x\":null,\"s\":\"b\"}}\n"
                                  "{\"type\":\"RECORD\",\"line\":3,\"fields\":{\"n\":7,\"x\":null,\"s\":null}}\n");
    // The record file holds the empty values as empty and ends the short row early.
    EXPECT_EQ(box.Read("t.txt"), "1,2.5,\"a\",\r\n,,\"b\",\r\n7,\r\n");
    // fmt keeps an empty number empty.
    const RUN_RESULT fmt = box.Run({"fmt", "-s", "t.schema", "t.txt"});
    EXPECT_EQ(fmt.nStatus, 0) << fmt.strErr;
    // This is row 2 again: its first two values are still empty after fmt has read and rewritten
    // them.
    EXPECT_NE(fmt.strOut.find(",,\"b\",\r\n"), std::string::npos) << fmt.strOut;
}

// With no option the first row is the heading. A note is due when the cells give no support for
// that, either because no column holds numbers or because the first row looks like the rows below
// it.
TEST(TextdbCsv, HeadingDefaultIsNotedWhereTheCellsCannotTell)
{
    struct CASE {
        std::string strTable;
        std::vector<std::string> arrOptions;
        std::string strErr;  // what schema says beside the line on the table read
        std::string strCsv;
    };
    const std::string strNote = "textdb: t.csv: the first row is taken as the heading, as CSV tools take it, though ";
    // The table 1,2 over 3,4 runs both ways. As a heading, 1 and 2 are mended to F1 and F2 and
    // only 3,4 is a record; with --no-header the names F1 and F2 come from the positions and 1,2
    // stays a record. The names are equal, so only the rows show which reading was used.
    const CASE arrCases[] = {
        {"a,b\n1,2\n", {}, "", "a,b\r\n1,2\r\n"},
        {"x,y\nu,v\n",
         {},
         strNote + "no column holds numbers, so its cells cannot tell a heading from a record: "
                   "--no-header takes it as a record\n",
         "x,y\r\nu,v\r\n"},
        {"1,2\n3,4\n",
         {},
         strNote + "it holds numbers or empty cells, as the rows below it do: --no-header takes "
                   "it as a record\n",
         "F1,F2\r\n3,4\r\n"},
        {"1,2\n3,4\n", {"--no-header"}, "", "F1,F2\r\n1,2\r\n3,4\r\n"},
    };
    for (const CASE& c : arrCases) {
        SCOPED_TRACE(c.strTable);
        CTableBox box;
        box.Write("t.csv", c.strTable);
        std::vector<std::string> arrArgs = {"schema", "-o", "t.schema"};
        arrArgs.insert(arrArgs.end(), c.arrOptions.begin(), c.arrOptions.end());
        arrArgs.push_back("t.csv");
        RUN_RESULT result = box.Run(arrArgs);
        ASSERT_EQ(result.nStatus, 0) << result.strErr;
        // The note comes first on stderr, so just its length is compared; the line on the table
        // read follows it.
        EXPECT_EQ(result.strErr.substr(0, c.strErr.size()), c.strErr);
        EXPECT_NE(result.strErr.find("make the record file with textdb import -s SCHEMA FILE"), std::string::npos);
        // The heading the schema recorded is the one import takes, with no option.
        result = box.Run({"import", "-s", "t.schema", "-o", "t.txt", "t.csv"});
        ASSERT_EQ(result.nStatus, 0) << result.strErr;
        // Works without Import because the two runs above wrote t.schema and t.txt, the names that
        // Dump reads.
        EXPECT_EQ(box.Dump("--csv"), c.strCsv);
    }
}

// Such a table is refused at the schema step, with the row and cell named, before the user has a
// schema that import could not fill.
TEST(TextdbCsv, NoSchemaForACellNoRecordFileHolds)
{
    struct CASE {
        const char* pszWhat;
        std::string strTable;
        std::string strErr;
    };
    const std::string strTail = ": no record file can hold it, so no schema is written\n";
    // 1048576 bytes, one more than the limit of 1048575.
    const std::string strLong(1048576, 'x');
    // One cell and 65535 more make 65536, one over the fields that a type can have.
    std::string strWide = "a";
    for (int n = 0; n < 65535; ++n)
        strWide += ",a";
    // A quote before one delimiter is no reason to refuse, as the schema can pick another for the
    // record file. The cell here has a quote before comma, tab, semicolon and bar, so none of the
    // four is left.
    const CASE arrCases[] = {
        {"a line end in a cell", "a,b\n1,2\n3,\"x\ny\"\n",
         "t.csv:3: cell 2 holds a line end, which no record line can hold" + strTail},
        {"a CR in a quoted cell", "a,b\n\"1\r\",2\n",
         "t.csv:2: cell 1 holds a carriage return (CR), which no record line can hold (a file whose lines end in lone "
         "CRs reads as one line)" +
             strTail},
        {"a cell over the string limit", "a,b\n1," + strLong + "\n",
         "t.csv:2: cell 2 is 1048576 bytes long, over the string limit of 1048575 bytes" + strTail},
        {"a double quote before every separator", "a,b\n\"q\"\",q\"\"\tq\"\";q\"\"|\",2\n",
         "t.csv:2: cell 1 holds a double quote before a delimiter, where reading a record line would end the text "
         "(other cells do so before , tab ; and | alike)" +
             strTail},
        {"more columns than a type holds", strWide + "\n",
         "t.csv:1: has 65536 cells, more than the 65535 fields a record type can have" + strTail},
        {"a quote never closed", "a,b\n1,2\n\"3,4\n", "t.csv:3: has a quote opened on line 3 is not closed" + strTail},
        {"text after a closing quote", "a,b\n\"1\"x,2\n",
         "t.csv:2: has text after the closing quote of field 1" + strTail},
    };
    for (const CASE& c : arrCases) {
        SCOPED_TRACE(c.pszWhat);
        CTableBox box;
        box.Write("t.csv", c.strTable);
        // Without -o the schema would go to standard output, so the empty strOut below shows that
        // not even a part of it was written.
        const RUN_RESULT result = box.Run({"schema", "t.csv"});
        EXPECT_EQ(result.nStatus, 1);
        EXPECT_EQ(result.strOut, "");
        EXPECT_EQ(result.strErr, c.strErr);
    }
}

// A user renames the fields, as the schema's comment asks: the same heading still fills them.
TEST(TextdbCsv, RenamedFieldsKeepTheirColumnsUnderTheSameHeading)
{
    CTableBox box;
    ASSERT_TRUE(box.Import("t.csv", "a,a,x y\n1,2,u\n")) << box.Last().strErr;
    std::string strSchema = box.Read("t.schema");
    // make_pair turns the literals into plain pointers, so the three pairs have one type, as the
    // braced list needs. It is also why the length is taken through std::string further down.
    for (const auto& rename :
         {std::make_pair("FIELD, a,", "FIELD, first,"), std::make_pair("FIELD, a_2,", "FIELD, second,"),
          std::make_pair("FIELD, x_y,", "FIELD, third,")}) {
        // The comma after the name is part of the search text: without it, "FIELD, a" would also
        // match the line of a_2.
        const size_t nAt = strSchema.find(rename.first);
        ASSERT_NE(nAt, std::string::npos) << strSchema;
        strSchema.replace(nAt, std::string(rename.first).size(), rename.second);
    }
    box.Write("t.schema", strSchema);
    // The heading row is still a,a,x y, the one the schema was made from, so the columns fill the
    // fields by position although no field bears those names now.
    RUN_RESULT result = box.Run({"import", "-s", "t.schema", "-o", "t.txt", "t.csv"});
    ASSERT_EQ(result.nStatus, 0) << result.strErr;
    EXPECT_EQ(box.Dump("--csv"), "first,second,third\r\n1,2,u\r\n");
    // Another heading meets them by name: the new names, in any order.
    box.Write("u.csv", "third,first,second\nv,3,4\n");
    result = box.Run({"import", "-s", "t.schema", "-o", "t.txt", "u.csv"});
    ASSERT_EQ(result.nStatus, 0) << result.strErr;
    EXPECT_EQ(box.Dump("--csv"), "first,second,third\r\n3,4,v\r\n");
    // This heading is neither the recorded one nor made of the new names. The run ends with status
    // 2 at the heading, not with the status 1 that bad rows give.
    box.Write("u.csv", "a,a,z\n1,2,3\n");
    result = box.Run({"import", "-s", "t.schema", "u.csv"});
    EXPECT_EQ(result.nStatus, 2);
    EXPECT_EQ(result.strErr,
              "textdb: u.csv:1: the heading row: column 1 'a' names no field (the fields: first, second, third)\n");
}

// The schema is written by hand and has no CSV line, so the dialect comes from the options or from
// the table itself. With no -o the records go to standard output, where an empty strOut proves
// that nothing was written.
TEST(TextdbCsv, ImportOptionsAndRowsItRefuses)
{
    struct CASE {
        const char* pszWhat;
        std::vector<std::string> arrArgs;
        std::string strTable;
        int nStatus;
        std::string strOut;
        std::string strErr;
    };
    const std::string strSchema =
        "DB, \",\", \"#\", 0\nTYPE, R, 1\nFIELD, n, int\nFIELD, x, double\nFIELD, s, string\n";
    const std::string strUsage = "\nTry 'textdb import --help'.\n";
    // A first row n,x,s is taken as a heading, while 1,2.5,a and even x,1,b count as records. The
    // NUL table passes its length, 10, because a bare literal would end at the NUL. With
    // --skip-bad, rows 2 and 4 are reported, rows 1 and 3 are written, and the status is still 1.
    // With --max-errors 1 the first bad row stops the run, so the good third row is not written
    // either.
    const CASE arrCases[] = {
        {"-d ;", {"-d", ";"}, "n;x;s\n1;2.5;a,b\n", 0, "1,2.5,\"a,b\",\r\n", ""},
        {"-d tab", {"-d", "tab"}, "n\tx\n1\t2.5\n", 0, "1,2.5,\r\n", ""},
        {"-d |", {"-d|"}, "1|2.5|c\n", 0, "1,2.5,\"c\",\r\n", ""},
        {"-d takes four",
         {"-d", ":"},
         "",
         2,
         "",
         "textdb: import: -d takes one of , ; | and tab (or \\t), not ':'" + strUsage},
        {"-d and --tsv",
         {"-d", ";", "--tsv"},
         "",
         2,
         "",
         "textdb: import: -d and --csv or --tsv exclude each other: choose one" + strUsage},
        {"a long row",
         {},
         "n,x,s\n1,2,a,b\n",
         1,
         "",
         "t.csv:2: the row gives 4 cells, R takes at most 3 (its fields: n, x, s)\ntextdb: t.csv: 1 bad row, nothing "
         "written\n"},
        {"junk after a NUL",
         {},
         std::string("1,2.5\0x,a\n", 10),
         1,
         "",
         "t.csv:1: cell 2, field x: '2.5\\x00x' holds a NUL byte, and what follows it would be lost\ntextdb: t.csv: 1 "
         "bad row, nothing written\n"},
        {"junk after a CR",
         {},
         "\"1\rx\",2.5,a\n",
         1,
         "",
         "t.csv:1: cell 1, field n: '1\\x0dx' holds a line end, which no record line can hold\ntextdb: t.csv: 1 bad "
         "row, "
         "nothing written\n"},
        {"a CR at a number's end",
         {},
         "\"1\r\",2.5,a\n",
         1,
         "",
         "t.csv:1: cell 1, field n: '1\\x0d' holds a line end, which no record line can hold\ntextdb: t.csv: 1 bad "
         "row, "
         "nothing written\n"},
        {"--skip-bad writes the good rows",
         {"--skip-bad"},
         "1,2.5,a\nx,1,b\n2,,c\n1,2,3,4\n",
         1,
         "1,2.5,\"a\",\r\n2,,\"c\",\r\n",
         "t.csv:2: cell 1, field n: 'x' is not an integer\nt.csv:4: the row gives 4 cells, R takes at most 3 (its "
         "fields: n, x, s)\ntextdb: t.csv: 2 bad rows skipped (--skip-bad)\n"},
        {"--skip-bad stops at --max-errors",
         {"--skip-bad", "--max-errors", "1"},
         "x,1,b\ny,1,b\n1,2,c\n",
         1,
         "",
         "t.csv:1: cell 1, field n: 'x' is not an integer\ntextdb: t.csv: 1 bad row (--max-errors), nothing "
         "written\n"},
    };
    for (const CASE& c : arrCases) {
        SCOPED_TRACE(c.pszWhat);
        CTableBox box;
        box.Write("r.schema", strSchema);
        box.Write("t.csv", c.strTable);
        std::vector<std::string> arrArgs = {"import", "-s", "r.schema"};
        arrArgs.insert(arrArgs.end(), c.arrArgs.begin(), c.arrArgs.end());
        arrArgs.push_back("t.csv");
        const RUN_RESULT result = box.Run(arrArgs);
        EXPECT_EQ(result.nStatus, c.nStatus);
        EXPECT_EQ(result.strOut, c.strOut);
        // The whole of stderr is compared, so an extra message fails the case just as a missing
        // one does.
        EXPECT_EQ(result.strErr, c.strErr);
    }
}

// The CSV line of a schema written by hand: what it says is what import reads; options win.
TEST(TextdbCsv, TheSchemasCsvLineGivesTheDialect)
{
    struct CASE {
        std::string strCsvLine;
        std::vector<std::string> arrOptions;
        std::string strTable;
        std::string strOut;
    };
    // The second value of the line is 1 for a heading and 0 for none, and --header overrides a 0.
    // In the bar case the quote is an ordinary character: the cell "x is written as ""x", with the
    // inner quote not doubled, since only a quote before the delimiter ends the text.
    const CASE arrCases[] = {
        {"CSV, \";\", 1\n", {}, "a;b\n1;x\n", "1,\"x\",\r\n"},
        {"CSV, \";\", 0\n", {}, "1;x\n2;y\n", "1,\"x\",\r\n2,\"y\",\r\n"},
        {"CSV, \";\", 0\n", {"--header"}, "a;b\n2;y\n", "2,\"y\",\r\n"},
        {"CSV, \"|\", 1, \"\"\n", {}, "a|b\n1|\"x\n", "1,\"\"x\",\r\n"},
        {"CSV, \",\", 1, \"\\x22\", \"\", \"%\"\n", {}, "% a note\na,b\n1,x\n", "1,\"x\",\r\n"},
        {"", {}, "a,b\n1,x\n", "1,\"x\",\r\n"},
    };
    for (const CASE& c : arrCases) {
        SCOPED_TRACE(c.strCsvLine);
        CTableBox box;
        // The CSV line stands between DB and TYPE. The last case leaves it out, and the comma and
        // the heading are then found without it.
        box.Write("r.schema", "DB, \",\", \"#\", 0\n" + c.strCsvLine + "TYPE, R\nFIELD, a, int\nFIELD, b, string\n");
        box.Write("t.csv", c.strTable);
        std::vector<std::string> arrArgs = {"import", "-s", "r.schema"};
        arrArgs.insert(arrArgs.end(), c.arrOptions.begin(), c.arrOptions.end());
        arrArgs.push_back("t.csv");
        const RUN_RESULT result = box.Run(arrArgs);
        EXPECT_EQ(result.nStatus, 0) << result.strErr;
        EXPECT_EQ(result.strOut, c.strOut);
    }
}

TEST(TextdbCsv, NamesAreMendedIntoUniqueIdentifiers)
{
    struct CASE {
        std::vector<std::string> arrHeads;
        size_t nFields;
        std::vector<std::string> arrNames;
    };
    // In "port no." the space becomes an underscore and the trailing one is dropped; "2nd" gets an
    // F in front, and a cell with nothing usable gets F and its position. In a, a, a_2, a the
    // second a takes a_2 first, so the real a_2 must become a_2_2 and the last a goes on to a_3.
    // Fields beyond the heading are named by position.
    const CASE arrCases[] = {
        {{"port no.", "2nd", "", "a-b--c_", "é"}, 5, {"port_no", "F2nd", "F3", "a_b_c", "F5"}},
        {{"a", "a", "a_2", "a"}, 4, {"a", "a_2", "a_2_2", "a_3"}},
        {{"F2", ""}, 3, {"F2", "F2_2", "F3"}},
        {{}, 2, {"F1", "F2"}},
    };
    for (const CASE& c : arrCases) {
        // front() needs a name to be there, so a new case must ask for at least one field.
        SCOPED_TRACE(c.arrNames.front());
        EXPECT_EQ(textdb::MendNames(c.arrHeads, c.nFields), c.arrNames);
    }
    // A heading of one repeated cell: each copy gets the next free number.
    const std::vector<std::string> arrSame(100000, "x");
    // The size matters as much as the names: trying the numbers from 2 again for each copy would
    // take about 5 billion tries here.
    const std::vector<std::string> arrNames = textdb::MendNames(arrSame, arrSame.size());
    EXPECT_EQ(arrNames[1], "x_2");
    EXPECT_EQ(arrNames.back(), "x_100000");
}

}  // namespace
