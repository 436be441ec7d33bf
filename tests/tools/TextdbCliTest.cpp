// The textdb tool run as a program: per command a table of (files, options, input) against
// (exit status, output, messages, files left), the adversarial inputs among them; then signals,
// pipes, progress and memory.
#include "Registry.h"
#include "Text.h"
#include "ToolSandbox.h"

#include <OrvTextDb/Version.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#ifdef __linux__
#include <sched.h>
#endif

#include <algorithm>
#include <atomic>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

using testutil::CTempDir;
using testutil::ReadFile;
using testutil::RUN_RESULT;
using testutil::WaitStatus;
using testutil::WriteFile;

namespace {

// CSandbox copies these files into every sandbox, so each name must exist in the examples
// directory. Several tests count directory entries as std::size of this array plus the files they
// add themselves, so a name added here needs no change in those counts.
const char* const s_arrExamples[] = {"plant.schema", "plant.txt", "plant-bad.txt", "readings.schema", "readings.txt"};

// plant.txt as fmt writes it: headers, records in file order per type, every field, CR LF.
// fmt of plant.txt: every comment and blank line where it stood, the absent value absent.
const char s_szPlantCanonical[] = ";V2\r\n"
                                  "; Plant 4, east wing, as edited by hand: comments and blank lines are allowed "
                                  "anywhere.\r\n"
                                  "\r\n"
                                  "; VALVE,<tag>,\"<name>\",<size in inches>,<open: 1 or 0>,\r\n"
                                  "VALVE,103,\"Drain\",1.25,0,\r\n"
                                  "VALVE,101,\"Inlet, main\",4,1,\r\n"
                                  "VALVE,102,\"Bypass\",2.5,1,\r\n"
                                  "; the last value is optional: a valve without it is closed\r\n"
                                  "VALVE,104,\"Cooling loop\",3,\r\n"
                                  "\r\n"
                                  "; PUMP,\"<name>\",<flow in m3/h>,<tag of the valve it feeds>,\r\n"
                                  "PUMP,\"P-2\",17,104,\r\n"
                                  "PUMP,\"P-1\",42.5,101,\r\n"
                                  "PUMP,\"P-3 (standby)\",0,102,\r\n";

// The tail that two messages of the report below share: those for too few and for too many values
// both list the fields of the type.
const char s_szVALVE[] = " (VALVE's fields: Tag, Name, Size, Open)";

// The whole of stderr for plant-bad.txt, one message per bad line, in line order: 5, 6, 7, 8, 9
// and 12, which makes the "6 bad lines" of the summaries. The order matters to the --max-errors
// case of check, which cuts this text just before "plant-bad.txt:7" to get the first two messages.
const std::string s_strPlantBadReport =
    std::string("plant-bad.txt:5: unknown record type 'VLAVE' (the schema's types: VALVE, PUMP)\n"
                "plant-bad.txt:6: VALVE needs at least 3 values, the line gives 2: Size is missing") +
    s_szVALVE +
    "\n"
    "plant-bad.txt:7: VALVE takes at most 4 values, the line gives 5: '1' is one too many" +
    s_szVALVE +
    "\n"
    "plant-bad.txt:8: field Size: '2.5O' is not a decimal number (digits, a point, an exponent: 2.5, -1e-3)\n"
    "plant-bad.txt:9: field Name: 'Spare valve of the north wing, left' is too long (35 bytes, 31 at most)\n"
    "plant-bad.txt:12: field Valve: '08' is not an integer\n";

const char s_szNotDecimal[] = "is not a decimal number (digits, a point, an exponent: 2.5, -1e-3)";
const char s_szBom[] = "the file begins with a UTF-8 byte-order mark (bytes EF BB BF), which would be read as part "
                       "of the first value: remove it";

// The byte position counts from 1 at the start of the line. In T,1,2,"a followed by a NUL, eight
// bytes stand before it, so the message says byte 9.
std::string NulAt(int nByte)
{
    // The text starts after the "file:line: " prefix and has no line end; the caller adds both.
    return "the line holds a NUL byte at byte " + std::to_string(nByte) +
           ", and nothing after it would be read: remove it";
}

// The bytes are a std::string so that they can hold NUL bytes. A plain literal converts only up to
// its first NUL, so cases with one inside must pass the length as well.
struct FILE_BYTES {
    std::string strName;
    std::string strBytes;
};

// One run of the tool: the files written before it beside the examples, and what it must give.
struct CLI_CASE {
    // The rows of the tables fill this aggregate by position, so the order of the members is part
    // of every table. The last three members have defaults, which lets a row end after strErr when
    // it needs no extra files, no input and no files to compare.
    std::vector<std::string> arrArgs;
    int nStatus;
    std::string strOut;
    std::string strErr;
    std::vector<FILE_BYTES> arrGiven = {};
    // Handed to every run, so a command that does not read "-" simply has empty standard input.
    std::string strStdin = {};
    // Files that must hold these bytes afterwards. Beside them, the examples and the given files,
    // nothing may be left, in the directory or in TMPDIR.
    std::vector<FILE_BYTES> arrLeft = {};
};

// A sandbox holding copies of the shipped examples.
class CSandbox : public testutil::CToolSandbox {
public:
    // The tests get copies because commands such as fmt -i and sort -i write over their input.
    // Working on the shipped examples would change them for all later tests.
    CSandbox()
    {
        for (const char* pszName : s_arrExamples)
            Write(pszName, ReadFile(std::string(ORV_EXAMPLES_DIR "/textdb/") + pszName));
    }
};

// Joins the arguments, a blank after each, into the label that a failing check prints. Without it
// a failure inside a table loop would not tell which row it belongs to.
std::string Trace(const std::vector<std::string>& arrArgs)
{
    std::string strTrace;
    for (const std::string& strArg : arrArgs)
        strTrace += strArg + " ";
    return strTrace;
}

// Runs each row in a sandbox of its own, so that a file rewritten or created by one row cannot
// influence the next. Status, output and messages are compared in full, then the contents of the
// listed files, and last the names of all files present.
void RunTable(const std::vector<CLI_CASE>& arrCases)
{
    for (const CLI_CASE& c : arrCases) {
        SCOPED_TRACE(Trace(c.arrArgs));
        CSandbox box;
        for (const FILE_BYTES& file : c.arrGiven)
            box.Write(file.strName, file.strBytes);
        // The list is taken after the given files are written and before the tool runs. Whatever
        // the tool creates is therefore missing from it, and makes the comparison below fail
        // unless the row names the file in arrLeft.
        std::vector<std::string> arrExpected = box.Names();
        RUN_RESULT result = box.Run(c.arrArgs, c.strStdin);
        EXPECT_EQ(result.nStatus, c.nStatus);
        EXPECT_EQ(result.strOut, c.strOut);
        EXPECT_EQ(result.strErr, c.strErr);
        // A file in arrLeft may be a new one, such as out.txt, or one that was there before, such
        // as plant.txt, listed to show that it was rewritten or left alone. Its name is added in
        // both cases, so duplicates can arise.
        for (const FILE_BYTES& file : c.arrLeft) {
            EXPECT_EQ(box.Read(file.strName), file.strBytes) << file.strName;
            arrExpected.push_back(file.strName);
        }
        // Sorting comes first because std::unique drops only neighbouring duplicates. A row with
        // out.txt and plant.txt in arrLeft adds both names to a list that already holds plant.txt,
        // and one plant.txt must remain for the comparison with the directory.
        std::sort(arrExpected.begin(), arrExpected.end());
        arrExpected.erase(std::unique(arrExpected.begin(), arrExpected.end()), arrExpected.end());
        EXPECT_EQ(box.Names(), arrExpected);
        // Temporary files must be gone as well. The front() after the check is evaluated only when
        // the check fails, and then there is at least one name to show.
        EXPECT_TRUE(box.Scratch().empty()) << box.Scratch().front();
    }
}

// The doubled backslash leaves \t for the schema reader to turn into a tab, so blank and tab both
// separate. The final 0 says that lines carry no keyword, hence PROTOCOL appears in messages and
// dumps but not in the data.
const std::string s_strAnySchema = "# lines of any length, like the aliases of /etc/protocols\n"
                                   "DB, \" \\t\", \"#\", 0\n"
                                   "TYPE, PROTOCOL, any\n";

// Lines with keywords: one type of any values, one of one int.
const std::string s_strKeywordAnySchema = "DB, \",\", \"#\", 1\nTYPE, ALIAS, any\nTYPE, P, 1\nFIELD, N, int\n";

const char s_szNulLines[] = "T,1,2,\"a\0b\",\n\0T,2,3,\"x\",\n; a comment\0\nT,3,4,\"c\rd\",\nT,4,5,\"ok\"\n";

TEST(TextdbCheck, Table)
{
    const std::string strSmall = "TYPE, T\nFIELD, N, int\nFIELD, D, double\nFIELD, S, string, 8\n";
    const std::vector<CLI_CASE> arrCases = {
        {{"check", "-s", "plant.schema", "plant.txt"}, 0, "plant.txt: 7 records (VALVE 4, PUMP 3)\n", ""},
        {{"check", "--schema=readings.schema", "readings.txt"}, 0, "readings.txt: 5 records\n", ""},
        {{"check", "-s", "plant.schema", "-"},
         0,
         "<stdin>: 7 records (VALVE 4, PUMP 3)\n",
         "",
         {},
         ReadFile(ORV_EXAMPLES_DIR "/textdb/plant.txt")},
        {{"check", "-s", "plant.schema", "plant-bad.txt", "plant.txt"},
         1,
         "plant-bad.txt: 3 records (VALVE 1, PUMP 2), 6 bad lines\nplant.txt: 7 records (VALVE 4, PUMP 3)\n",
         s_strPlantBadReport},
        {{"check", "-s", "plant.schema", "-"},
         1,
         "<stdin>: 1 record (VALVE 1, PUMP 0), 1 bad line\n",
         "<stdin>:2: PUMP needs at least 3 values, the line gives 1: Flow is missing (PUMP's fields: Name, Flow, "
         "Valve)\n",
         {},
         "VALVE,1,\"a\",2,\nPUMP,\"p\"\n"},
        // --max-errors counts bad lines over all files.
        {{"check", "-s", "plant.schema", "--max-errors", "2", "plant-bad.txt", "plant.txt"},
         1,
         "",
         s_strPlantBadReport.substr(0, s_strPlantBadReport.find("plant-bad.txt:7")) +
             "textdb: plant-bad.txt: stopped after 2 bad lines (--max-errors)\n"},
        // What the engine cannot see: a NUL anywhere (a whole line lost from its first byte),
        // a byte-order mark. A CR inside a value is one of its bytes: only a LF ends a line.
        {{"check", "-s", "s.schema", "in.txt"},
         1,
         "in.txt: 2 records (T 2), 3 bad lines\n",
         "in.txt:1: " + NulAt(9) + "\nin.txt:2: " + NulAt(1) + "\nin.txt:3: " + NulAt(12) + "\n",
         {{"s.schema", strSmall}, {"in.txt", std::string(s_szNulLines, sizeof s_szNulLines - 1)}}},
        {{"check", "-s", "s.schema", "in.txt"},
         1,
         "in.txt: 0 records (T 0), 1 bad line\n",
         std::string("in.txt:1: ") + s_szBom + "\n",
         {{"s.schema", strSmall}, {"in.txt", "\xEF\xBB\xBFT,1,2,\"a\",\n"}}},
        // Numbers the tool itself calls decimal; nan and inf would reach a sort as no number.
        {{"check", "-s", "s.schema", "in.txt"},
         1,
         "in.txt: 2 records (T 2), 5 bad lines\n",
         std::string("in.txt:1: field D: 'nan' ") + s_szNotDecimal + "\nin.txt:2: field D: 'inf' " + s_szNotDecimal +
             "\nin.txt:3: field D: '0x1p3' " + s_szNotDecimal +
             "\nin.txt:6: field D: '1e400' is beyond the range of a double"
             "\nin.txt:7: field N: '2147483648' is beyond the integer range (-2147483648 to 2147483647)\n",
         {{"s.schema", "TYPE, T, 2\nFIELD, N, int\nFIELD, D, double\n"},
          {"in.txt", "T,1,nan,\nT,2,inf,\nT,3,0x1p3,\nT,4,-1.5e-3,\nT,0x1F,.5,\nT,6,1e400,\nT,2147483648,1,\n"}}},
        // A type of any values takes every line; keyword-less types keep their names in messages.
        {{"check", "-s", "any.schema", "protocols"},
         0,
         "protocols: 2 records\n",
         "",
         {{"any.schema", s_strAnySchema}, {"protocols", "ip\t0\tIP\t# internet\n#x\nicmp 1 ICMP a b c d e f\n"}}},
        // Keywords, values of any type and counts as the reader split the line: what follows the
        // comment marker is no value, neither counted nor checked.
        {{"check", "-s", "k.schema", "in.txt"},
         1,
         "in.txt: 3 records (ALIAS 2, P 1), 3 bad lines\n",
         "in.txt:3: P takes at most 1 value, the line gives 2: '2' is one too many (P's fields: N)"
         "\nin.txt:5: unknown record type 'Q' (the schema's types: ALIAS, P)"
         "\nin.txt:6: P needs at least 1 value, the line gives 0: N is missing (P's fields: N)\n",
         {{"k.schema", s_strKeywordAnySchema},
          {"in.txt", "ALIAS,a,\"b\rc\",d # e\rf\nALIAS,x # only\r here\nP,1,2 # 3,4\nP,5\nQ,1\nP # 1\n"}}},
        {{"check", "-s", "n.schema", "in.txt"},
         1,
         "in.txt: 1 record, 1 bad line\n",
         "in.txt:3: METER needs at least 2 values, the line gives 1: Unit is missing (METER's fields: Id, Unit)\n",
         {{"n.schema", "DB, \",\", \"#\", 0\nTYPE, METER, 2\nFIELD, Id, int\nFIELD, Unit, string\n"},
          {"in.txt", "#no blank after the mark\n1,kWh\n2\n"}}},
        {{"check", "-s", "plant.schema", "missing.txt", "plant.txt"},
         2,
         "plant.txt: 7 records (VALVE 4, PUMP 3)\n",
         "textdb: missing.txt: No such file or directory\n"},
    };
    RunTable(arrCases);
}

// What only the start of a file can hold. A byte-order mark before a comment or blank line
// stands in no value and is passed over; before a value it is still bad. A file whose line ends
// are lone CRs is one line to the reader: every command says so at line 1 instead of reading it
// as one comment (nothing, status 0) or as values that hold CRs.
TEST(TextdbInput, ByteOrderMarkBeforeNoValueAndLoneCrLineEnds)
{
    const std::string strSchema = "DB, \",\", \"#\", 0\nTYPE, R, 2\nFIELD, Name, string, 8\nFIELD, N, int\n";
    const std::string strLoneCr = "readings.txt:1: the file's line ends are lone carriage returns (CR without LF), and "
                                  "only LF ends a line: the whole file would be read as this one line; convert its "
                                  "line ends to LF or CR LF\n";
    const std::string strBom = "\xEF\xBB\xBF";
    const FILE_BYTES schema{"r.schema", strSchema};
    const std::vector<CLI_CASE> arrCases = {
        {{"check", "-s", "r.schema", "readings.txt"},
         0,
         "readings.txt: 2 records\n",
         "",
         {schema, {"readings.txt", strBom + "# name, count\nA,1\nB,2\n"}}},
        {{"dump", "-s", "r.schema", "--json", "readings.txt"},
         0,
         "{\"type\":\"R\",\"line\":3,\"fields\":{\"Name\":\"A\",\"N\":1}}\n",
         "",
         {schema, {"readings.txt", strBom + "  # name, count\n\nA,1\n"}}},
        {{"check", "-s", "r.schema", "readings.txt"},
         0,
         "readings.txt: 1 record\n",
         "",
         {schema, {"readings.txt", strBom + "\r\nA,1\r\n"}}},
        {{"check", "-s", "r.schema", "readings.txt"},
         1,
         "readings.txt: 1 record, 1 bad line\n",
         std::string("readings.txt:1: ") + s_szBom + "\n",
         {schema, {"readings.txt", strBom + "A,1 # the mark stands in the first value\nB,2\n"}}},
        // Only the first line may carry the mark.
        {{"check", "-s", "r.schema", "readings.txt"},
         1,
         "readings.txt: 1 record, 1 bad line\n",
         "readings.txt:2: R needs at least 2 values, the line gives 1: N is missing (R's fields: Name, N)\n",
         {schema, {"readings.txt", "A,1\n" + strBom + "# late\n"}}},
        {{"check", "-s", "r.schema", "readings.txt"},
         1,
         "readings.txt: 0 records, 1 bad line\n",
         strLoneCr,
         {schema, {"readings.txt", "# name, count\rA,1\rB,2\r"}}},
        {{"check", "-s", "r.schema", "readings.txt"},
         1,
         "readings.txt: 0 records, 1 bad line\n",
         strLoneCr,
         {schema, {"readings.txt", "A,1\rB,2"}}},
        {{"dump", "-s", "r.schema", "--csv", "readings.txt"},
         1,
         "Name,N\r\n",
         strLoneCr + "textdb: readings.txt: 1 bad line; the output stops before line 1\n",
         {schema, {"readings.txt", "# name, count\rA,1\rB,2\r"}}},
        {{"fmt", "-s", "r.schema", "-i", "readings.txt"},
         1,
         "",
         strLoneCr + "textdb: readings.txt: 1 bad line, nothing written\n",
         {schema, {"readings.txt", "# name, count\rA,1\rB,2\r"}},
         "",
         {{"readings.txt", "# name, count\rA,1\rB,2\r"}}},
        // With an LF in the file its CRs are inside lines, and values like any other byte.
        {{"check", "-s", "r.schema", "readings.txt"},
         0,
         "readings.txt: 2 records\n",
         "",
         {schema, {"readings.txt", "A\rB,1\nC,2\n"}}},
        // A rewrite keeps the comment line but not the mark, which the library would read as a value.
        {{"fmt", "-s", "r.schema", "readings.txt"},
         0,
         "# name, count\r\n\"A\",1,\r\n",
         "",
         {schema, {"readings.txt", strBom + "# name, count\nA,1\n"}}},
    };
    RunTable(arrCases);
}

// A wrong schema on a large file: the first hundred bad lines are named, the rest counted.
TEST(TextdbCheck, MessagesStopAtAHundredUnlessAsked)
{
    // Every line is bad in the same way, because x is no double. That makes the arithmetic plain:
    // 250 bad lines, 100 named by default, 150 counted in the closing note.
    std::string strMany;
    for (int n = 1; n <= 250; ++n)
        strMany += "T," + std::to_string(n) + ",x,\n";
    const std::string strSchema = "TYPE, T, 1\nFIELD, N, int\nFIELD, D, double\n";
    // The first two members are compared with what the run printed. The third needs to match only
    // near the end of stderr, so a case can leave out the start of a long message or text that
    // follows.
    struct CASE {
        std::vector<std::string> arrArgs;
        size_t nMessages;    // FILE:LINE: lines on stderr
        std::string strEnd;  // how stderr ends
    };
    const std::string strHidden = "textdb: 150 more bad lines not shown (--max-errors 0 shows them all)\n";
    // The limit has three forms here: by default naming stops at 100 but counting goes on to 250,
    // 0 names all, and 3 ends the reading itself, so no total is given. The fmt and dump rows show
    // that the note about hidden lines comes before the command's own closing message.
    const CASE arrCases[] = {
        {{"check", "-s", "s", "many.txt"}, 100, strHidden},
        {{"check", "-s", "s", "--max-errors", "0", "many.txt"}, 250, "many.txt:250: field D: 'x' "},
        {{"check", "-s", "s", "--max-errors", "3", "many.txt"},
         3,
         "textdb: many.txt: stopped after 3 bad lines (--max-errors)\n"},
        {{"fmt", "-s", "s", "many.txt"}, 100, strHidden + "textdb: many.txt: 250 bad lines, nothing written\n"},
        {{"dump", "-s", "s", "--json", "many.txt"},
         100,
         strHidden + "textdb: many.txt: 250 bad lines; the output stops before line 1\n"},
    };
    // One sandbox serves all rows because none of these commands names an output file, so the two
    // files stay as written here.
    CSandbox box;
    box.Write("s", strSchema);
    box.Write("many.txt", strMany);
    for (const CASE& c : arrCases) {
        SCOPED_TRACE(Trace(c.arrArgs));
        RUN_RESULT result = box.Run(c.arrArgs);
        EXPECT_EQ(result.nStatus, 1);
        size_t nMessages = 0;
        // The first match may stand at the very start of stderr, where no line end precedes it;
        // later ones are sought with the line end in front. This leaves out closing lines such as
        // "textdb: many.txt: stopped after 3 bad lines", where the name follows a blank. Starting
        // at nAt + 1 moves past the match just counted.
        for (size_t nAt = result.strErr.find("many.txt:"); nAt != std::string::npos;
             nAt = result.strErr.find("\nmany.txt:", nAt + 1))
            ++nMessages;
        EXPECT_EQ(nMessages, c.nMessages);
        // The search starts near the end: the length of the expected text plus 120 bytes from the
        // last byte. The extra room is for the row whose text stops at 'x' while the message goes
        // on with the explanation of a decimal number. std::min keeps the unsigned subtraction
        // from wrapping when stderr is shorter than that.
        EXPECT_NE(
            result.strErr.find(c.strEnd, result.strErr.size() - std::min(result.strErr.size(), c.strEnd.size() + 120)),
            std::string::npos)
            << result.strErr.substr(result.strErr.size() - std::min<size_t>(result.strErr.size(), 300));
    }
}

// fmt reads on one thread and writes on another, the lines going across in batches and a line
// longer than a batch straight from the reader: across every boundary the output is the file in
// canonical form, line for line, to a file and to standard output; a bad line far into the file
// stops it with its own line number and nothing written; --check finds a difference at the last
// byte. The same on one CPU, where the pass takes one thread.
TEST(TextdbFmt, LinesReachTheWriterInOrderAcrossBatchesAndLongLines)
{
    CSandbox box;
    box.Write("w.schema", "DB, \",\", \";\", 1\nTYPE, W, 2\nFIELD, N, int\nFIELD, S, string, 1048576\n"
                          "FIELD, X, double\n");
    std::string strIn, strWant;
    int nLines = 0;
    for (int n = 0; n < 60000; ++n) {
        if (n % 7 == 0) {
            strIn += "; before " + std::to_string(n) + "\n";
            strWant += "; before " + std::to_string(n) + "\r\n";
            ++nLines;
        }
        const std::string strText = n % 9000 == 4500
                                        ? std::string(300000 + static_cast<size_t>(n), static_cast<char>('a' + n % 26))
                                        : "t" + std::to_string(n);
        const std::string strComment = n % 5 == 0 ? " ; of " + std::to_string(n) : "";
        strIn +=
            "W,+" + std::to_string(n) + ",\"" + strText + "\"," + std::to_string(n % 100) + ".50," + strComment + "\n";
        strWant +=
            "W," + std::to_string(n) + ",\"" + strText + "\"," + std::to_string(n % 100) + ".5," + strComment + "\r\n";
        ++nLines;
    }
    strIn += "\n; the end\n";
    strWant += "\r\n; the end\r\n";
    box.Write("in.txt", strIn);
    const std::string strBad = strIn + "W,x,\"y\",1,\nW,1,\"z\",2,\n";
    box.Write("bad.txt", strBad);
    const std::string strReport = "bad.txt:" + std::to_string(nLines + 3) +
                                  ": field N: 'x' is not an integer\ntextdb: bad.txt: 1 bad line, nothing written\n";
    // Only the last line end lacks its CR.
    box.Write("last.txt", strWant.substr(0, strWant.size() - 2) + "\n");
    const auto Runs = [&] {
        const RUN_RESULT toFile = box.Run({"fmt", "-s", "w.schema", "-o", "out.txt", "in.txt"});
        ASSERT_EQ(toFile.nStatus, 0) << toFile.strErr;
        EXPECT_TRUE(box.Read("out.txt") == strWant);
        const RUN_RESULT toStdout = box.Run({"fmt", "-s", "w.schema", "in.txt"});
        ASSERT_EQ(toStdout.nStatus, 0) << toStdout.strErr;
        EXPECT_TRUE(toStdout.strOut == strWant);
        EXPECT_EQ(box.Run({"fmt", "-s", "w.schema", "--check", "out.txt"}).nStatus, 0);
        const RUN_RESULT last = box.Run({"fmt", "-s", "w.schema", "--check", "last.txt"});
        EXPECT_EQ(last.nStatus, 1) << last.strErr;
        EXPECT_EQ(last.strOut, "last.txt\n");
        for (const std::vector<std::string>& arrArgs : std::vector<std::vector<std::string>>{
                 {"fmt", "-s", "w.schema", "-i", "bad.txt"}, {"fmt", "-s", "w.schema", "bad.txt"}}) {
            SCOPED_TRACE(Trace(arrArgs));
            const RUN_RESULT bad = box.Run(arrArgs);
            EXPECT_EQ(bad.nStatus, 1);
            EXPECT_EQ(bad.strErr, strReport);
            EXPECT_EQ(bad.strOut, "");
            EXPECT_TRUE(box.Read("bad.txt") == strBad);
        }
    };
    Runs();
#ifdef __linux__
    // On one CPU the pass runs on one thread, with the same results: the tool is started with the
    // first CPU of this thread's alone.
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int n = 0; n < CPU_SETSIZE; ++n)
        if (CPU_ISSET(n, &all)) {
            CPU_SET(n, &one);
            break;
        }
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    {
        SCOPED_TRACE("on one CPU");
        Runs();
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
#endif
}

// A marker of two bytes is found wherever it stands in a line, at any offset, after its first
// byte alone and in a line's last few bytes; its first byte alone, however often, cuts nothing.
TEST(TextdbFmt, MarkersAreFoundWhereverTheyStand)
{
    CSandbox box;
    box.Write("m.schema", "DB, \",\", \"//\", 1\nTYPE, W, 2\nFIELD, N, int\nFIELD, S, string, 100\n");
    const std::vector<std::string> arrLines = {
        "W,1,\"a/b/c/d/e/f/g/h\",",             // the first byte every other byte
        "W,2,\"x/y\", // note / //",            // the marker after its first byte alone
        "W,3,\"abcdefghijklmnopq\",   // far",  // far into the line
        "W,6,\"\",//z",                         // across the eighth byte
        "  // only",                            // in the last bytes
        "//",
    };
    std::string strIn, strWant;
    for (const std::string& strLine : arrLines) {
        strIn += strLine + "\n";
        strWant += strLine + "\r\n";
    }
    box.Write("in.txt", strIn);
    const RUN_RESULT good = box.Run({"fmt", "-s", "m.schema", "-o", "out.txt", "in.txt"});
    ASSERT_EQ(good.nStatus, 0) << good.strErr;
    EXPECT_EQ(box.Read("out.txt"), strWant);
    // A lone first byte after the last separator is a value, one too many.
    box.Write("bad.txt", strIn + "W,7,\"a/\",/\n");
    const RUN_RESULT bad = box.Run({"fmt", "-s", "m.schema", "-o", "out.txt", "bad.txt"});
    EXPECT_EQ(bad.nStatus, 1);
    EXPECT_EQ(bad.strErr, "bad.txt:7: W takes at most 2 values, the line gives 3: '/' is one too many (W's fields: N, "
                          "S)\ntextdb: bad.txt: 1 bad line, nothing written\n");
    EXPECT_EQ(box.Read("out.txt"), strWant);
}

TEST(TextdbFmt, Table)
{
    const std::string strPlant = ReadFile(ORV_EXAMPLES_DIR "/textdb/plant.txt");
    const std::string strBad = ReadFile(ORV_EXAMPLES_DIR "/textdb/plant-bad.txt");
    const std::string strBare = "TYPE, A, 1\nFIELD, N, int\nFIELD, S, string, 8\n";
    const std::string strNothing = "textdb: plant-bad.txt: 6 bad lines, nothing written\n";
    const std::vector<CLI_CASE> arrCases = {
        // Standard output by default: the file is left alone.
        {{"fmt", "-s", "plant.schema", "plant.txt"}, 0, s_szPlantCanonical, "", {}, "", {{"plant.txt", strPlant}}},
        {{"fmt", "-s", "plant.schema", "-o", "out.txt", "plant.txt"},
         0,
         "",
         "",
         {},
         "",
         {{"out.txt", s_szPlantCanonical}, {"plant.txt", strPlant}}},
        {{"fmt", "-s", "plant.schema", "-i", "plant.txt"}, 0, "", "", {}, "", {{"plant.txt", s_szPlantCanonical}}},
        {{"fmt", "-s", "plant.schema", "--in-place", "plant.txt", "copy.txt"},
         0,
         "",
         "",
         {{"copy.txt", strPlant}},
         "",
         {{"plant.txt", s_szPlantCanonical}, {"copy.txt", s_szPlantCanonical}}},
        {{"fmt", "-s", "plant.schema", "-"}, 0, s_szPlantCanonical, "", {}, strPlant},
        // --check names what is not canonical and writes nothing.
        {{"fmt", "-s", "plant.schema", "--check", "plant.txt", "canon.txt"},
         1,
         "plant.txt\n",
         "",
         {{"canon.txt", s_szPlantCanonical}},
         "",
         {{"plant.txt", strPlant}}},
        {{"fmt", "-s", "plant.schema", "--check", "canon.txt"}, 0, "", "", {{"canon.txt", s_szPlantCanonical}}},
        // The comparison runs to the last byte: a file that only lacks its last line end is not
        // canonical, one with a blank line more is.
        {{"fmt", "-s", "plant.schema", "--check", "short.txt", "long.txt"},
         1,
         "short.txt\n",
         "",
         {{"short.txt", std::string(s_szPlantCanonical, sizeof s_szPlantCanonical - 3)},
          {"long.txt", std::string(s_szPlantCanonical) + "\r\n"}}},
        {{"fmt", "-s", "plant.schema", "-i", "plant-bad.txt"},
         1,
         "",
         s_strPlantBadReport + strNothing,
         {},
         "",
         {{"plant-bad.txt", strBad}}},
        {{"fmt", "-s", "plant.schema", "--max-errors=1", "plant-bad.txt"},
         1,
         "",
         "plant-bad.txt:5: unknown record type 'VLAVE' (the schema's types: VALVE, PUMP)\n"
         "textdb: plant-bad.txt: 1 bad line (--max-errors), nothing written\n"},
        // What once went through silently: a NUL cut the line, a CR made the writer fail.
        {{"fmt", "-s", "bare.schema", "-i", "in.txt"},
         1,
         "",
         "in.txt:1: " + NulAt(8) + "\ntextdb: in.txt: 1 bad line, nothing written\n",
         {{"bare.schema", strBare}, {"in.txt", std::string("A,1,\"ab\0cd\",\n", 13)}},
         "",
         {{"in.txt", std::string("A,1,\"ab\0cd\",\n", 13)}}},
        // A CR inside a text is one of its bytes, and reads back.
        {{"fmt", "-s", "bare.schema", "-i", "in.txt"},
         0,
         "",
         "",
         {{"bare.schema", strBare}, {"in.txt", "A,1,\"a\rb\",\n"}},
         "",
         {{"in.txt", "A,1,\"a\rb\",\r\n"}}},
        // Comment lines, blank lines and the version line stay where they were; a value the line
        // does not give stays absent.
        {{"fmt", "-s", "bare.schema", "in.txt"},
         0,
         ";V7 the parts list\r\n; comment\r\nA,2,\r\n\r\n  \t\r\nA,16,\"x\",\r\n",
         "",
         {{"bare.schema", strBare}, {"in.txt", ";V7 the parts list\n; comment\nA,2,\n\n  \t\nA,0x10,\"x\"\n"}}},
        {{"fmt", "-s", "bare.schema", "in.txt"},
         0,
         "A,4,\r\n;V7\r\n",
         "",
         {{"bare.schema", strBare}, {"in.txt", "A,4,\n;V7\n"}}},
        // The values of a type of any values are written back, not dropped, and so is a comment.
        {{"fmt", "-s", "any.schema", "protocols"},
         0,
         "\"ip\" \"0\" \"IP\" \t# internet\r\n\"icmp\" \"1\" \"ICMP\" \r\n",
         "",
         {{"any.schema", s_strAnySchema}, {"protocols", "ip\t0\tIP\t# internet\nicmp 1 ICMP\n"}}},
        {{"fmt", "-s", "plant.schema", "-o", "nodir/out.txt", "plant.txt"},
         2,
         "",
         "textdb: nodir/out.txt: No such file or directory\n"},
    };
    RunTable(arrCases);
}

// The tags of the VALVE lines of a written plant file, in order.
std::vector<int> ValveTags(const std::string& strFile)
{
    // Collects the tags in the order of the text, so the result can be compared directly with the
    // order a sort should give.
    std::vector<int> arrTags;
    // The header line also contains "VALVE," but goes on with <tag>, which is no digit, so it does
    // not match. PUMP lines contain no such word.
    std::regex re("VALVE,([0-9]+),");
    // The iterator refers to strFile and to re, so both must live as long as the loop; a
    // default-constructed iterator marks the end. Group 1 holds the digits without the keyword and
    // the commas.
    for (std::sregex_iterator it(strFile.begin(), strFile.end(), re), end; it != end; ++it)
        arrTags.push_back(std::stoi((*it)[1]));
    return arrTags;
}

TEST(TextdbSort, KeysOrderOneType)
{
    // Each key becomes its own -k option in the order given, the first being the most significant.
    // The tags are the expected order of the VALVE records in the output.
    struct CASE {
        std::vector<std::string> arrKeys;
        std::vector<int> arrTags;
    };
    // plant.txt holds, in file order: 103 (1.25, closed), 101 (4, open), 102 (2.5, open), 104 (3, closed).
    const CASE arrCases[] = {
        {{"Tag"}, {101, 102, 103, 104}},
        {{"Tag:desc"}, {104, 103, 102, 101}},
        {{"Tag:DESC"}, {104, 103, 102, 101}},
        {{"Size:Desc"}, {101, 104, 102, 103}},
        {{"Name"}, {102, 104, 103, 101}},
        {{"Open"}, {103, 104, 101, 102}},  // equal keys keep their file order
        {{"Open:desc"}, {101, 102, 103, 104}},
        {{"Open", "Tag:desc"}, {104, 103, 102, 101}},
        {{"Open:desc", "Size:ASC"}, {102, 101, 103, 104}},
    };
    // The sorts write to stdout, so plant.txt keeps its original order and one sandbox is enough
    // for all rows.
    CSandbox box;
    for (const CASE& c : arrCases) {
        std::vector<std::string> arrArgs{"sort", "-s", "plant.schema", "-t", "VALVE"};
        // Every key needs its own option in front. The file name is added after the loop, behind
        // the options.
        for (const std::string& strKey : c.arrKeys)
            arrArgs.insert(arrArgs.end(), {"-k", strKey});
        arrArgs.push_back("plant.txt");
        SCOPED_TRACE(Trace(arrArgs));
        RUN_RESULT result = box.Run(arrArgs);
        EXPECT_EQ(result.nStatus, 0);
        EXPECT_EQ(result.strErr, "");
        // Comparing tags and not the whole output keeps the rows short; the exact text of a sorted
        // file is checked in the table that follows.
        EXPECT_EQ(ValveTags(result.strOut), c.arrTags);
    }
}

TEST(TextdbSort, Table)
{
    const std::string strPlant = ReadFile(ORV_EXAMPLES_DIR "/textdb/plant.txt");
    // The comment lines that head the pumps stay where they are; only the records move.
    const std::string strPumpsSorted = ";V2\r\n"
                                       "; Plant 4, east wing, as edited by hand: comments and blank lines are allowed "
                                       "anywhere.\r\n"
                                       "\r\n"
                                       "; VALVE,<tag>,\"<name>\",<size in inches>,<open: 1 or 0>,\r\n"
                                       "VALVE,103,\"Drain\",1.25,0,\r\n"
                                       "VALVE,101,\"Inlet, main\",4,1,\r\n"
                                       "VALVE,102,\"Bypass\",2.5,1,\r\n"
                                       "; the last value is optional: a valve without it is closed\r\n"
                                       "VALVE,104,\"Cooling loop\",3,\r\n"
                                       "\r\n"
                                       "; PUMP,\"<name>\",<flow in m3/h>,<tag of the valve it feeds>,\r\n"
                                       "PUMP,\"P-1\",42.5,101,\r\n"
                                       "PUMP,\"P-2\",17,104,\r\n"
                                       "PUMP,\"P-3 (standby)\",0,102,\r\n";
    // A record's comment goes with it; the absent unit stays absent.
    const std::string strReadingsSorted = "# Readings of the east wing, as the meters were walked.\r\n"
                                          "\"M-2\" 20240301 88.25 \"m3\" \r\n"
                                          "\"M-2\" 20240302 90.5 \"m3\" \r\n"
                                          "\"M 11\" 20240301 450 \r\n"
                                          "\"M-7\" 20240301 1523.5 \"kWh\" \r\n"
                                          "\"M-7\" 20240302 1540 \"kWh\"   # after the restart\r\n";
    const std::string strUsage = "\nTry 'textdb sort --help'.\n";
    const std::vector<CLI_CASE> arrCases = {
        {{"sort", "-s", "plant.schema", "--type=PUMP", "--key", "Flow:desc", "-i", "plant.txt"},
         0,
         "",
         "",
         {},
         "",
         {{"plant.txt", strPumpsSorted}}},
        {{"sort", "-s", "readings.schema", "-k", "Reading", "readings.txt", "-o", "sorted.txt"},
         0,
         "",
         "",
         {},
         "",
         {{"sorted.txt", strReadingsSorted}}},
        // Keyword-less types are named by the schema, for -t too.
        {{"sort", "-s", "readings.schema", "-t", "READING", "-k", "Reading", "readings.txt"}, 0, strReadingsSorted, ""},
        {{"sort", "-s", "plant.schema", "-t", "VALVE", "-k", "Size:descending", "plant.txt"},
         2,
         "",
         "textdb: sort: the sort direction in 'Size:descending' is asc or desc (in any case), not 'descending'" +
             strUsage},
        {{"sort", "-s", "plant.schema", "-t", "VALVE", "-k", "Flow", "plant.txt"},
         2,
         "",
         "textdb: sort: record type VALVE has no field 'Flow' (its fields: Tag, Name, Size, Open)" + strUsage},
        {{"sort", "-s", "plant.schema", "-t", "VALVES", "-k", "Tag", "plant.txt"},
         2,
         "",
         "textdb: sort: the schema has no record type 'VALVES' (its types: VALVE, PUMP)" + strUsage},
        {{"sort", "-s", "plant.schema", "-k", "Tag", "plant.txt"},
         2,
         "",
         "textdb: sort: the schema has several record types: name one with -t (VALVE, PUMP)" + strUsage},
        // A record takes its comment and the comment lines right above it along, when they follow
        // a record of its type directly; the head of the file, a comment after a blank line or
        // after another type's record, and the other types stay in place.
        {{"sort", "-s", "ab.schema", "-t", "A", "-k", "N", "ab.txt"},
         0,
         "; head\r\nA,0,\r\n; about 1\r\n; more about 1\r\nA,1,\r\n\r\n; section\r\nA,2,\r\nB,9,\r\n; after B\r\n"
         "A,3, ; three\r\n",
         "",
         {{"ab.schema", "DB, \",\", \";\", 1\nTYPE, A, 1\nFIELD, N, int\nTYPE, B, 1\nFIELD, N, int\n"},
          {"ab.txt", "; head\nA,3, ; three\n; about 1\n; more about 1\nA,1\n\n; section\nA,2\nB,9\n; after B\nA,0\n"}}},
        // nan once left the numbers unsorted; now it is refused before anything is sorted.
        {{"sort", "-s", "plant.schema", "-t", "VALVE", "-k", "Size", "-i", "in.txt"},
         1,
         "",
         std::string("in.txt:2: field Size: 'nan' ") + s_szNotDecimal +
             "\ntextdb: in.txt: 1 bad line, nothing written\n",
         {{"in.txt", "VALVE,1,\"a\",3,\nVALVE,2,\"b\",nan,\nVALVE,3,\"c\",1,\n"}},
         "",
         {{"in.txt", "VALVE,1,\"a\",3,\nVALVE,2,\"b\",nan,\nVALVE,3,\"c\",1,\n"}}},
    };
    RunTable(arrCases);
}

TEST(TextdbDump, Table)
{
    const std::string strTable = "VALVE: 4 records\n"
                                 "LINE  Tag  Name          Size  Open\n"
                                 "   5  103  Drain         1.25     0\n"
                                 "   6  101  Inlet, main    4.0     1\n"
                                 "   7  102  Bypass         2.5     1\n"
                                 "   9  104  Cooling loop   3.0\n"
                                 "\n"
                                 "PUMP: 3 records\n"
                                 "LINE  Name           Flow  Valve\n"
                                 "  12  P-2            17.0    104\n"
                                 "  13  P-1            42.5    101\n"
                                 "  14  P-3 (standby)   0.0    102\n";
    const std::string strJson =
        "{\"type\":\"VALVE\",\"line\":5,\"fields\":{\"Tag\":103,\"Name\":\"Drain\",\"Size\":1.25,\"Open\":0}}\n"
        "{\"type\":\"VALVE\",\"line\":6,\"fields\":{\"Tag\":101,\"Name\":\"Inlet, main\",\"Size\":4.0,\"Open\":1}}\n"
        "{\"type\":\"VALVE\",\"line\":7,\"fields\":{\"Tag\":102,\"Name\":\"Bypass\",\"Size\":2.5,\"Open\":1}}\n"
        "{\"type\":\"VALVE\",\"line\":9,\"fields\":{\"Tag\":104,\"Name\":\"Cooling "
        "loop\",\"Size\":3.0,\"Open\":null}}\n"
        "{\"type\":\"PUMP\",\"line\":12,\"fields\":{\"Name\":\"P-2\",\"Flow\":17.0,\"Valve\":104}}\n"
        "{\"type\":\"PUMP\",\"line\":13,\"fields\":{\"Name\":\"P-1\",\"Flow\":42.5,\"Valve\":101}}\n"
        "{\"type\":\"PUMP\",\"line\":14,\"fields\":{\"Name\":\"P-3 (standby)\",\"Flow\":0.0,\"Valve\":102}}\n";
    const std::string strTricky = "TYPE, T\nFIELD, S, string, 16\nFIELD, N, int\n";
    const std::string strUsage = "\nTry 'textdb dump --help'.\n";
    const std::vector<CLI_CASE> arrCases = {
        {{"dump", "-s", "plant.schema", "plant.txt"}, 0, strTable, ""},
        {{"dump", "-s", "plant.schema", "--json", "plant.txt"}, 0, strJson, ""},
        {{"dump", "-s", "plant.schema", "--json", "-o", "out.json", "plant.txt"},
         0,
         "",
         "",
         {},
         "",
         {{"out.json", strJson}}},
        {{"dump", "-s", "plant.schema", "-t", "PUMP", "plant.txt"}, 0, strTable.substr(strTable.find("PUMP:")), ""},
        {{"dump", "-s", "plant.schema", "-t", "VALVE", "-f", "Name,Tag", "--csv", "plant.txt"},
         0,
         "Name,Tag\r\nDrain,103\r\n\"Inlet, main\",101\r\nBypass,102\r\nCooling loop,104\r\n",
         ""},
        {{"dump", "-s", "plant.schema", "-t", "PUMP", "--tsv", "plant.txt"},
         0,
         "Name\tFlow\tValve\nP-2\t17.0\t104\nP-1\t42.5\t101\nP-3 (standby)\t0.0\t102\n",
         ""},
        {{"dump", "-s", "plant.schema", "-t", "VALVE", "-f", "Open,Tag", "plant.txt"},
         0,
         "VALVE: 4 records\nLINE  Open  Tag\n   5     0  103\n   6     1  101\n   7     1  102\n   9        104\n",
         ""},
        // RFC 4180: quotes doubled, the field quoted when it holds a delimiter, a quote or a CR.
        {{"dump", "-s", "t.schema", "--csv", "t.txt"},
         0,
         "S,N\r\n\"say \"\"hi\"\"\",1\r\n\"a,b\",2\r\nplain,3\r\n",
         "",
         {{"t.schema", strTricky}, {"t.txt", "T,\"say \"hi\"\",1,\nT,\"a,b\",2,\nT,plain,3,\n"}}},
        // Control characters reach no terminal; a UTF-8 e-acute takes one column.
        {{"dump", "-s", "t.schema", "t.txt"},
         0,
         "T: 2 records\nLINE  S           N\n   1  a\\x1b[2Jb   1\n   2  caf\xc3\xa9       22\n",
         "",
         {{"t.schema", strTricky}, {"t.txt", "T,\"a\x1b[2Jb\",1,\nT,\"caf\xc3\xa9\",22,\n"}}},
        // Keyword-less types keep their schema names; a type of any values lists its values.
        {{"dump", "-s", "readings.schema", "--json", "-f", "Meter", "readings.txt"},
         0,
         "{\"type\":\"READING\",\"line\":2,\"fields\":{\"Meter\":\"M-7\"}}\n"
         "{\"type\":\"READING\",\"line\":3,\"fields\":{\"Meter\":\"M-2\"}}\n"
         "{\"type\":\"READING\",\"line\":4,\"fields\":{\"Meter\":\"M-7\"}}\n"
         "{\"type\":\"READING\",\"line\":5,\"fields\":{\"Meter\":\"M 11\"}}\n"
         "{\"type\":\"READING\",\"line\":6,\"fields\":{\"Meter\":\"M-2\"}}\n",
         ""},
        {{"dump", "-s", "any.schema", "--json", "protocols"},
         0,
         "{\"type\":\"PROTOCOL\",\"line\":1,\"fields\":{},\"values\":[\"ip\",\"0\",\"IP\"]}\n",
         "",
         {{"any.schema", s_strAnySchema}, {"protocols", "ip 0 IP\n"}}},
        {{"dump", "-s", "k.schema", "--json", "in.txt"},
         0,
         "{\"type\":\"ALIAS\",\"line\":1,\"fields\":{},\"values\":[\"a\",\"b c\",\"d\"]}\n"
         "{\"type\":\"ALIAS\",\"line\":2,\"fields\":{},\"values\":[]}\n"
         "{\"type\":\"P\",\"line\":3,\"fields\":{\"N\":1}}\n",
         "",
         {{"k.schema", s_strKeywordAnySchema}, {"in.txt", "ALIAS,a,\"b c\",d # e,f\nALIAS # only\nP,1 # 3,4\n"}}},
        {{"dump", "-s", "any.schema", "protocols"},
         0,
         "PROTOCOL: 2 records\nLINE  VALUES\n   1  ip 0 IP\n   2  icmp 1\n",
         "",
         {{"any.schema", s_strAnySchema}, {"protocols", "ip 0 IP\nicmp 1\n"}}},
        // The table prints nothing of a bad file; the streams stop at the first bad line.
        {{"dump", "-s", "plant.schema", "plant-bad.txt"},
         1,
         "",
         s_strPlantBadReport + "textdb: plant-bad.txt: 6 bad lines, nothing written\n"},
        {{"dump", "-s", "plant.schema", "--json", "plant-bad.txt"},
         1,
         "{\"type\":\"VALVE\",\"line\":3,\"fields\":{\"Tag\":101,\"Name\":\"Inlet, "
         "main\",\"Size\":4.0,\"Open\":1}}\n",
         s_strPlantBadReport + "textdb: plant-bad.txt: 6 bad lines; the output stops before line 5\n"},
        {{"dump", "-s", "plant.schema", "--json", "-o", "out.json", "plant-bad.txt"},
         1,
         "",
         s_strPlantBadReport + "textdb: plant-bad.txt: 6 bad lines; the output stops before line 5\n"},
        {{"dump", "-s", "plant.schema", "--csv", "plant.txt"},
         2,
         "",
         "textdb: dump: the schema has several record types: name one with -t (VALVE, PUMP)" + strUsage},
        {{"dump", "-s", "plant.schema", "-t", "PUMP", "-f", "Name,Size", "plant.txt"},
         2,
         "",
         "textdb: dump: record type PUMP has no field 'Size' (its fields: Name, Flow, Valve)" + strUsage},
        {{"dump", "-s", "plant.schema", "--json", "--csv", "-t", "PUMP", "plant.txt"},
         2,
         "",
         "textdb: dump: --json, --csv and --tsv exclude each other: choose one" + strUsage},
    };
    RunTable(arrCases);
}

// --skip-bad: each bad line is reported and passed over, every good record is shown in every
// format (a -o target is written with them), and the status is 1. --max-errors still stops.
TEST(TextdbDump, SkipBadPassesOverEachBadLine)
{
    const std::string strGood =
        "{\"type\":\"VALVE\",\"line\":3,\"fields\":{\"Tag\":101,\"Name\":\"Inlet, main\",\"Size\":4.0,\"Open\":1}}\n"
        "{\"type\":\"PUMP\",\"line\":11,\"fields\":{\"Name\":\"P-1\",\"Flow\":42.5,\"Valve\":101}}\n"
        "{\"type\":\"PUMP\",\"line\":13,\"fields\":{\"Name\":\"P-3\",\"Flow\":0.0,\"Valve\":102}}\n";
    const std::string strSkipped = s_strPlantBadReport + "textdb: plant-bad.txt: 6 bad lines skipped\n";
    const std::string strFirstTwo = s_strPlantBadReport.substr(0, s_strPlantBadReport.find("plant-bad.txt:7"));
    const std::vector<CLI_CASE> arrCases = {
        {{"dump", "-s", "plant.schema", "--skip-bad", "--json", "plant-bad.txt"}, 1, strGood, strSkipped},
        {{"dump", "-s", "plant.schema", "--skip-bad", "--json", "-o", "out.json", "plant-bad.txt"},
         1,
         "",
         strSkipped,
         {},
         "",
         {{"out.json", strGood}}},
        {{"dump", "-s", "plant.schema", "--skip-bad", "-t", "PUMP", "--csv", "plant-bad.txt"},
         1,
         "Name,Flow,Valve\r\nP-1,42.5,101\r\nP-3,0.0,102\r\n",
         strSkipped},
        {{"dump", "-s", "plant.schema", "--skip-bad", "plant-bad.txt"},
         1,
         "VALVE: 1 record\nLINE  Tag  Name         Size  Open\n   3  101  Inlet, main   4.0     1\n\n"
         "PUMP: 2 records\nLINE  Name  Flow  Valve\n  11  P-1   42.5    101\n  13  P-3    0.0    102\n",
         strSkipped},
        {{"dump", "-s", "plant.schema", "--skip-bad", "plant.txt", "-t", "PUMP", "--tsv"},
         0,
         "Name\tFlow\tValve\nP-2\t17.0\t104\nP-1\t42.5\t101\nP-3 (standby)\t0.0\t102\n",
         ""},
        // Stopped after two: what came before is shown, a -o target is not written.
        {{"dump", "-s", "plant.schema", "--skip-bad", "--max-errors", "2", "--json", "plant-bad.txt"},
         1,
         strGood.substr(0, strGood.find('\n') + 1),
         strFirstTwo +
             "textdb: plant-bad.txt: 2 bad lines skipped, then stopped by --max-errors: the output ends there\n"},
        {{"dump", "-s", "plant.schema", "--skip-bad", "--max-errors", "2", "--json", "-o", "out.json", "plant-bad.txt"},
         1,
         "",
         strFirstTwo +
             "textdb: plant-bad.txt: 2 bad lines skipped, then stopped by --max-errors: the output ends there\n"},
        {{"fmt", "-s", "plant.schema", "--skip-bad", "plant-bad.txt"},
         2,
         "",
         "textdb: fmt: unknown option --skip-bad\nTry 'textdb fmt --help'.\n"},
    };
    RunTable(arrCases);
}

// Real-data-like doubles: 17 significant digits as a test-case table gives them, a line that
// gives fewer values than the fields (allowed by the required count), a real zero beside it.
const std::string s_strDoublesSchema = "TYPE, T, 2\nFIELD, Name, string, 16\nFIELD, X, double\nFIELD, N, int\n";
// The first two values need more than twelve significant digits, 0 and 0.1 do not. The second line
// gives no N and the third gives N as 0, so each output form can be tested for telling the two
// apart.
const std::string s_strDoubles = "T,\"half pi\",1.5707963267948966,7,\n"
                                 "T,\"third\",0.33333333333333331,\n"
                                 "T,\"zero\",0,0,\n"
                                 "T,\"tenth\",0.1,1,\n";

TEST(TextdbValues, DumpShowsEveryDoubleExactlyAndNoValueAsNone)
{
    const std::vector<FILE_BYTES> arrGiven = {{"d.schema", s_strDoublesSchema}, {"d.txt", s_strDoubles}};
    const std::vector<CLI_CASE> arrCases = {
        {{"dump", "-s", "d.schema", "d.txt"},
         0,
         "T: 4 records\n"
         "LINE  Name                      X  N\n"
         "   1  half pi  1.5707963267948966  7\n"
         "   2  third    0.3333333333333333\n"
         "   3  zero                    0.0  0\n"
         "   4  tenth                   0.1  1\n",
         "",
         arrGiven},
        {{"dump", "-s", "d.schema", "--json", "d.txt"},
         0,
         "{\"type\":\"T\",\"line\":1,\"fields\":{\"Name\":\"half pi\",\"X\":1.5707963267948966,\"N\":7}}\n"
         "{\"type\":\"T\",\"line\":2,\"fields\":{\"Name\":\"third\",\"X\":0.3333333333333333,\"N\":null}}\n"
         "{\"type\":\"T\",\"line\":3,\"fields\":{\"Name\":\"zero\",\"X\":0.0,\"N\":0}}\n"
         "{\"type\":\"T\",\"line\":4,\"fields\":{\"Name\":\"tenth\",\"X\":0.1,\"N\":1}}\n",
         "",
         arrGiven},
        {{"dump", "-s", "d.schema", "--csv", "d.txt"},
         0,
         "Name,X,N\r\nhalf pi,1.5707963267948966,7\r\nthird,0.3333333333333333,\r\nzero,0.0,0\r\ntenth,0.1,1\r\n",
         "",
         arrGiven},
        {{"dump", "-s", "d.schema", "--tsv", "-f", "N,X", "d.txt"},
         0,
         "N\tX\n7\t1.5707963267948966\n\t0.3333333333333333\n0\t0.0\n1\t0.1\n",
         "",
         arrGiven},
        // An empty number that the line gives is no value either: null, an empty cell, never 0.
        {{"dump", "-s", "d.schema", "--json", "e.txt"},
         0,
         "{\"type\":\"T\",\"line\":1,\"fields\":{\"Name\":\"x\",\"X\":null,\"N\":null}}\n",
         "",
         {{"d.schema", s_strDoublesSchema}, {"e.txt", "T,\"x\",,\"\",\n"}}},
        {{"dump", "-s", "d.schema", "--csv", "e.txt"},
         0,
         "Name,X,N\r\nx,,\r\n",
         "",
         {{"d.schema", s_strDoublesSchema}, {"e.txt", "T,\"x\",,\"\",\n"}}},
        {{"check", "-s", "d.schema", "e.txt"},
         0,
         "e.txt: 1 record (T 1)\n",
         "",
         {{"d.schema", s_strDoublesSchema}, {"e.txt", "T,\"x\",,\"\",\n"}}},
    };
    RunTable(arrCases);
}

TEST(TextdbValues, RewritesRefuseToRoundUnlessAsked)
{
    const std::vector<FILE_BYTES> arrGiven = {{"d.schema", s_strDoublesSchema}, {"d.txt", s_strDoubles}};
    const std::string strRefused =
        "d.txt:1: field X: '1.5707963267948966' would be written as 1.57079632679 (12 significant digits): --round "
        "accepts that\n"
        "d.txt:2: field X: '0.33333333333333331' would be written as 0.333333333333 (12 significant digits): "
        "--round accepts that\n"
        "textdb: d.txt: 2 bad lines, nothing written\n";
    // The third record gives no N, and gets none.
    const std::string strRounded = "T,\"half pi\",1.57079632679,7,\r\nT,\"third\",0.333333333333,\r\n"
                                   "T,\"zero\",0,0,\r\nT,\"tenth\",0.1,1,\r\n";
    const std::vector<CLI_CASE> arrCases = {
        {{"fmt", "-s", "d.schema", "d.txt"}, 1, "", strRefused, arrGiven, "", {{"d.txt", s_strDoubles}}},
        {{"fmt", "-s", "d.schema", "-o", "out.txt", "d.txt"}, 1, "", strRefused, arrGiven},
        {{"fmt", "-s", "d.schema", "-i", "d.txt"}, 1, "", strRefused, arrGiven, "", {{"d.txt", s_strDoubles}}},
        {{"fmt", "-s", "d.schema", "--check", "d.txt"}, 1, "", strRefused, arrGiven},
        {{"sort", "-s", "d.schema", "-k", "X", "-i", "d.txt"},
         1,
         "",
         strRefused,
         arrGiven,
         "",
         {{"d.txt", s_strDoubles}}},
        {{"fmt", "-s", "d.schema", "--round", "d.txt"}, 0, strRounded, "", arrGiven},
        {{"fmt", "-s", "d.schema", "--round", "-i", "d.txt"}, 0, "", "", arrGiven, "", {{"d.txt", strRounded}}},
        {{"sort", "-s", "d.schema", "-k", "X", "--round", "d.txt"},
         0,
         "T,\"zero\",0,0,\r\nT,\"tenth\",0.1,1,\r\nT,\"third\",0.333333333333,\r\nT,\"half pi\",1.57079632679,7,\r\n",
         "",
         arrGiven},
        // check only notes them: its status stays that of the data.
        {{"check", "-s", "d.schema", "d.txt"},
         0,
         "d.txt: 4 records (T 4); note: 2 doubles that the written form (12 significant digits) would round: fmt "
         "and sort refuse them without --round\n",
         "",
         arrGiven},
        // A file written at 12 digits or fewer is rewritten as before.
        {{"fmt", "-s", "d.schema", "r.txt"},
         0,
         strRounded,
         "",
         {{"d.schema", s_strDoublesSchema}, {"r.txt", strRounded}}},
    };
    RunTable(arrCases);
}

// Numbers in every layout a file may give them come out as "%d" and "%.12g" write their values,
// and the written file is canonical: one that holds them so already is read and left as it is.
TEST(TextdbValues, RewritesGiveEachNumberItsWrittenForm)
{
    const std::string strGiven = "T,\"a\",+1.50,007,\nT,\"b\",1E5, 0x1F ,\nT,\"c\",-0.0,-0,\nT,\"d\",0.00001,+5,\n"
                                 "T,\"e\",1e+12,2147483647,\nT,\"f\",\"2.5\",\"\",\nT,\"g\",1e-320,-2147483648,\n"
                                 "T,\"h\",26.0722854743,0\n";
    const std::string strWritten =
        "T,\"a\",1.5,7,\r\nT,\"b\",100000,31,\r\nT,\"c\",-0,0,\r\nT,\"d\",1e-05,5,\r\n"
        "T,\"e\",1e+12,2147483647,\r\nT,\"f\",2.5,,\r\nT,\"g\",9.99988867183e-321,-2147483648,\r\n"
        "T,\"h\",26.0722854743,0,\r\n";
    const std::vector<CLI_CASE> arrCases = {
        {{"fmt", "-s", "d.schema", "d.txt"},
         0,
         strWritten,
         "",
         {{"d.schema", s_strDoublesSchema}, {"d.txt", strGiven}}},
        {{"fmt", "-s", "d.schema", "-i", "d.txt"},
         0,
         "",
         "",
         {{"d.schema", s_strDoublesSchema}, {"d.txt", strWritten}},
         "",
         {{"d.txt", strWritten}}},
        {{"fmt", "-s", "d.schema", "--check", "d.txt"},
         0,
         "",
         "",
         {{"d.schema", s_strDoublesSchema}, {"d.txt", strWritten}}},
        {{"sort", "-s", "d.schema", "-k", "N", "d.txt"},
         0,
         "T,\"g\",9.99988867183e-321,-2147483648,\r\nT,\"c\",-0,0,\r\nT,\"f\",2.5,,\r\nT,\"h\",26.0722854743,0,\r\n"
         "T,\"d\",1e-05,5,\r\nT,\"a\",1.5,7,\r\nT,\"b\",100000,31,\r\nT,\"e\",1e+12,2147483647,\r\n",
         "",
         {{"d.schema", s_strDoublesSchema}, {"d.txt", strGiven}}},
    };
    RunTable(arrCases);
}

// A distribution's release table as CSV: a heading row, quoted commas and quotes, empty text
// cells, codes with leading zeros kept as texts.
const std::string s_strReleaseSchema = "TYPE, REL, 2\n"
                                       "FIELD, Name, string, 40\n"
                                       "FIELD, Code, string, 8\n"
                                       "FIELD, Size, int\n"
                                       "FIELD, Ratio, double\n";
const std::string s_strReleaseCsv = "Name,Code,Size,Ratio\r\n"
                                    "\"say \"\"hi\"\" now, then go\",007,12,0.5\r\n"
                                    "\"a,b\",,3,0.001\r\n"
                                    ",010,0,-2.0\r\n"
                                    "tab\there,1,-7,1.5707963267948966\r\n";
// The doubled quotes of the CSV become single ones. That still reads back correctly, because a
// quote ends a text only when a separator or the line end follows, and after hi" comes a blank and
// then a word.
const std::string s_strReleaseRecords = "REL,\"say \"hi\" now, then go\",\"007\",12,0.5,\r\n"
                                        "REL,\"a,b\",\"\",3,0.001,\r\n"
                                        "REL,\"\",\"010\",0,-2,\r\n"
                                        "REL,\"tab\there\",\"1\",-7,1.57079632679,\r\n";

TEST(TextdbImport, Table)
{
    const std::vector<FILE_BYTES> arrGiven = {{"rel.schema", s_strReleaseSchema}, {"rel.csv", s_strReleaseCsv}};
    const std::string strPrecise = s_strReleaseCsv.substr(0, s_strReleaseCsv.rfind("tab"));
    const std::string strRecords = s_strReleaseRecords.substr(0, s_strReleaseRecords.rfind("REL,\"tab"));
    auto Given = [&](const std::string& strName, const std::string& strBytes) {
        return std::vector<FILE_BYTES>{{"rel.schema", s_strReleaseSchema}, {strName, strBytes}};
    };
    const std::string strUsage = "\nTry 'textdb import --help'.\n";
    const std::vector<CLI_CASE> arrCases = {
        {{"import", "-s", "rel.schema", "--round", "rel.csv"}, 0, s_strReleaseRecords, "", arrGiven},
        {{"import", "-s", "rel.schema", "-o", "rel.txt", "p.csv"},
         0,
         "",
         "",
         Given("p.csv", strPrecise),
         "",
         {{"rel.txt", strRecords}}},
        // The heading row's columns in another order; by position without one.
        {{"import", "-s", "rel.schema", "p.csv"},
         0,
         strRecords,
         "",
         Given("p.csv",
               "Code,Name,Ratio,Size\n007,\"say \"\"hi\"\" now, then go\",0.5,12\n,\"a,b\",0.001,3\n010,,-2,0\n")},
        {{"import", "-s", "rel.schema", "p.csv"},
         0,
         strRecords,
         "",
         Given("p.csv", strPrecise.substr(strPrecise.find('\n') + 1))},
        {{"import", "-s", "rel.schema", "--tsv", "p.tsv"},
         0,
         "REL,\"a,b\",\"\",3,0.001,\r\nREL,\"x \"\"y\",\"01\",1,2,\r\n",
         "",
         Given("p.tsv", "Name\tCode\tSize\tRatio\na,b\t\t3\t0.001\n\"x \"\"\"\"y\"\t01\t1\t2\n")},
        // A byte-order mark is passed over, and said.
        {{"import", "-s", "rel.schema", "p.csv"},
         0,
         strRecords,
         "textdb: p.csv: the UTF-8 byte-order mark at its start is passed over\n",
         Given("p.csv", "\xEF\xBB\xBF" + strPrecise)},
        // Every value the record file could not carry is named, and nothing is written.
        {{"import", "-s", "rel.schema", "-o", "rel.txt", "rel.csv"},
         1,
         "",
         "rel.csv:5: cell 4, field Ratio: '1.5707963267948966' would be written as 1.57079632679 (12 significant "
         "digits): "
         "--round accepts that\n"
         "textdb: rel.csv: 1 bad row, nothing written\n",
         arrGiven},
        {{"import", "-s", "rel.schema", "bad.csv"},
         1,
         "",
         "bad.csv:1: cell 3, field Size: '010' would be read as 8 (a leading 0 is octal, 0x hex): make the field a "
         "string to keep the text\n"
         "bad.csv:3: cell 1, field Name: 'say \"hi\", then go' holds a double quote before a separator, where reading "
         "would "
         "end the text\n"
         "bad.csv:4: cell 1, field Name: 'a;b' holds the comment marker ';', where reading would cut the line\n"
         "bad.csv:5: cell 1, field Name: 'two\\x0alines' holds a line end, which no record line can hold\n"
         "bad.csv:7: cell 2, field Code: '123456789' is too long (9 bytes, 7 at most)\n"
         "bad.csv:8: the row gives 5 cells, REL takes at most 4 (its fields: Name, Code, Size, Ratio)\n"
         "bad.csv:9: the row gives 1 cell, REL needs at least 2 (its fields: Name, Code, Size, Ratio)\n"
         "bad.csv:10: cell 4, field Ratio: 'nan' is not a decimal number (digits, a point, an exponent: 2.5, -1e-3)\n"
         "bad.csv:11: a quote opened on line 11 is not closed\n"
         "textdb: bad.csv: 9 bad rows, nothing written\n",
         Given("bad.csv", "a,b,010,1\n"
                          "a,b,,1\n"
                          "\"say \"\"hi\"\", then go\",b,1,1\n"
                          "a;b,b,1,1\n"
                          "\"two\nlines\",b,1,1\n"
                          "a,123456789,1,1\n"
                          "a,b,1,1,1\n"
                          "a\n"
                          "a,b,1,nan\n"
                          "\"open,b,1,1\n")},
        // --no-header takes the heading row for a record.
        {{"import", "-s", "rel.schema", "--no-header", "p.csv"},
         1,
         "",
         "p.csv:1: cell 3, field Size: 'Size' is not an integer\np.csv:1: cell 4, field Ratio: 'Ratio' is not a "
         "decimal number "
         "(digits, a point, an exponent: 2.5, -1e-3)\ntextdb: p.csv: 1 bad row, nothing written\n",
         Given("p.csv", strPrecise)},
        {{"import", "-s", "rel.schema", "--header", "p.csv"},
         2,
         "",
         "textdb: p.csv:1: the heading row: column 2 'Weight' names no field (the fields: Name, Code, Size, Ratio)\n",
         Given("p.csv", "Name,Weight\na,1\n")},
        {{"import", "-s", "rel.schema", "--header", "p.csv"},
         2,
         "",
         "textdb: p.csv:1: the heading row: no column for field Code, which comes before others given\n",
         Given("p.csv", "Name,Size\na,1\n")},
        {{"import", "-s", "rel.schema", "--csv", "--tsv", "rel.csv"},
         2,
         "",
         "textdb: import: --csv and --tsv exclude each other: choose one" + strUsage,
         arrGiven},
        {{"import", "-s", "rel.schema", "missing.csv"},
         2,
         "",
         "textdb: missing.csv: No such file or directory\n",
         arrGiven},
    };
    RunTable(arrCases);
}

// What import writes, dump --csv gives back: the same rows, awkward values included (a double
// as the shortest text of the same double, with a point).
TEST(TextdbImport, DumpGivesTheSameRowsBack)
{
    const std::string strPrecise = s_strReleaseCsv.substr(0, s_strReleaseCsv.rfind("tab"));
    const std::vector<std::string> arrTables = {
        strPrecise,
        "Name,Code,Size,Ratio\r\n\"quote \"\" inside\",0,-2147483648,1e+300\r\n lead and trail ,x,"
        "2147483647,-0.25\r\n",
        "Name,Code,Size,Ratio\r\n,,0,0.0\r\n",
        // Empty number cells stay empty, never 0.
        "Name,Code,Size,Ratio\r\nx,,,\r\n,1,,2.5\r\n,,-1,\r\n",
    };
    for (const std::string& strTable : arrTables) {
        SCOPED_TRACE(strTable);
        CSandbox box;
        box.Write("rel.schema", s_strReleaseSchema);
        box.Write("t.csv", strTable);
        RUN_RESULT result = box.Run({"import", "-s", "rel.schema", "-o", "t.txt", "t.csv"});
        ASSERT_EQ(result.nStatus, 0) << result.strErr;
        result = box.Run({"check", "-s", "rel.schema", "t.txt"});
        EXPECT_EQ(result.nStatus, 0) << result.strErr;
        result = box.Run({"dump", "-s", "rel.schema", "--csv", "t.txt"});
        EXPECT_EQ(result.nStatus, 0) << result.strErr;
        EXPECT_EQ(result.strOut, strTable);
    }
}

// The schema command guesses a schema from a sample. The promise tested is that check accepts the
// same sample with the guess, without any message; the exact text of the guess is compared for two
// of the samples.
TEST(TextdbSchema, GuessedSchemasAreAcceptedByCheck)
{
    // The name is both the file in the sandbox and part of the guessed text, since the first
    // comment line of a schema names its source.
    struct CASE {
        const char* pszName;
        std::string strSample;
        std::string strSchema;  // empty: not compared, only tried with check
    };
    // The count after a type is the number of values that all its lines give. Of the VALVE lines
    // one has only three values, so the type has four fields with three required; in the services
    // sample a third column appears on one line and is optional in the same way. The last two
    // samples cover a file without records and a separator other than the usual comma.
    const CASE arrCases[] = {
        {"plant.txt", ReadFile(ORV_EXAMPLES_DIR "/textdb/plant.txt"),
         "# A starting schema for plant.txt, guessed by textdb schema: name the fields, check the types and sizes.\n"
         "DB, \",\", \";\", 1\n"
         "TYPE, \"VALVE\", 3\nFIELD, F1, int\nFIELD, F2, string, 16\nFIELD, F3, double\nFIELD, F4, int\n"
         // 0x66 would be read as 102, and written back so: only a text keeps it.
         "TYPE, \"PUMP\", 3\nFIELD, F1, string, 16\nFIELD, F2, double\nFIELD, F3, string, 8\n"},
        {"services",
         "# services\nftp\t\t21/tcp\nssh\t\t22/tcp\t\t\t# secure shell\ndomain\t\t53/udp\nwww\t80/tcp\thttp\n",
         "# A starting schema for services, guessed by textdb schema: name the fields, check the types and sizes.\n"
         "DB, \"\\t\", \"#\", 0\n"
         "TYPE, \"RECORD\", 2\nFIELD, F1, string, 8\nFIELD, F2, string, 8\nFIELD, F3, string, 8\n"},
        {"readings.txt", ReadFile(ORV_EXAMPLES_DIR "/textdb/readings.txt"), ""},
        {"zones",
         "Rule US 1918 1919 - Mar lastSun 2:00 1:00 D\nRule US 1918 1919 - Oct lastSun 2:00 0 S\n"
         "Zone America/New_York -4:56:02 - LMT 1883 Nov 18 12:03:58\nLink America/New_York US/Eastern\n"
         "Rule US 1942 only - Feb 9 2:00 1:00 W\n",
         ""},
        {"empty", "", ""},
        {"numbers", "1;2.5;x\n3;4;yy\n-7;1e3;\n", ""},
    };
    for (const CASE& c : arrCases) {
        SCOPED_TRACE(c.pszName);
        CSandbox box;
        // For plant.txt and readings.txt this writes over the copy in the sandbox with the same
        // bytes; the other names are new.
        box.Write(c.pszName, c.strSample);
        RUN_RESULT result = box.Run({"schema", c.pszName, "-o", "guessed.schema"});
        EXPECT_EQ(result.nStatus, 0) << result.strErr;
        EXPECT_EQ(result.strErr, "");
        // An empty text means that the wording of the guess is left open for this sample, not that
        // an empty schema is expected.
        if (!c.strSchema.empty()) {
            EXPECT_EQ(box.Read("guessed.schema"), c.strSchema);
        }
        // The sample is judged by its own guessed schema. A type guessed too narrowly, or a string
        // size too small, would show up here as a bad line.
        result = box.Run({"check", "-s", "guessed.schema", c.pszName});
        EXPECT_EQ(result.nStatus, 0) << result.strErr;
        EXPECT_EQ(result.strErr, "");
    }
}

// Guesses that keep the values, on real-data-like samples: a services table whose lines use tabs
// or blanks, a CSV export with a heading row, quoted commas and quotes, codes with leading zeros,
// a byte-order mark, a comment marker of two characters.
TEST(TextdbSchema, GuessesKeepTheValues)
{
    const std::string strHead = ", guessed by textdb schema: name the fields, check the types and sizes.\n";
    struct CASE {
        std::vector<std::string> arrArgs;
        std::string strSample;
        std::string strSchema;
        std::string strErr;
    };
    const std::string strCsv = "Name,Code,Size,Ratio\r\n"
                               "\"say \"\"hi\"\" now, then go\",007,12,0.5\r\n"
                               "\"a,b\",,3,0.001\r\n"
                               ",010,0,-2\r\n";
    const std::string strCsvNote =
        "textdb: s: read as a CSV table with a heading row: make the record file with textdb import -s SCHEMA FILE\n";
    const std::string strRenames = "# The checksum on the CSV line is the heading row's: import matches that "
                                   "heading to the fields\n# by position, so they may be renamed.\n";
    const CASE arrCases[] = {
        {{"schema", "s"},
         "# Network services\n# name port\nftp\t\t21/tcp\nssh\t\t22/tcp\t\t# secure shell\n"
         "afs3-fileserver 7000/udp  # File server itself\nwww\t80/tcp\thttp\n",
         "# A starting schema for s" + strHead +
             "DB, \" \\t\", \"#\", 0\nTYPE, \"RECORD\", 2\nFIELD, F1, string, 16\nFIELD, F2, string, 16\n"
             "FIELD, F3, string, 8\n",
         ""},
        // A comment line just before the first record names the fields when it gives as many words.
        {{"schema", "s"},
         "# meter day reading\nM-7 20240301 1523.5\nM-2 20240301 88.25\n",
         "# A starting schema for s" + strHead +
             "DB, \" \\t\", \"#\", 0\nTYPE, \"RECORD\", 3\nFIELD, meter, string, 8\nFIELD, day, int\n"
             "FIELD, reading, double\n",
         ""},
        {{"schema", "s"},
         strCsv,
         "# A starting schema for s, a CSV table with a heading row for textdb import" + strHead + strRenames +
             "DB, \",\", \"#\", 0\nCSV, \",\", 1, \"\\x22\", 4b1dbf463b9e1aea\nTYPE, \"RECORD\", 4\n"
             "FIELD, Name, string, 24\nFIELD, Code, string, 8\nFIELD, Size, int\nFIELD, Ratio, double\n",
         strCsvNote},
        {{"schema", "--no-header", "s"},
         strCsv,
         "# A starting schema for s, a CSV table for textdb import" + strHead +
             "DB, \",\", \"#\", 0\nCSV, \",\", 0, \"\\x22\"\nTYPE, \"RECORD\", 4\nFIELD, F1, string, 24\n"
             "FIELD, F2, string, 8\nFIELD, F3, string, 8\nFIELD, F4, string, 8\n",
         "textdb: s: read as a CSV table without a heading row: make the record file with textdb import -s SCHEMA "
         "FILE\n"},
        // A heading row above numbers makes a table; its names are mended into field names.
        {{"schema", "s"},
         "port no.\tproto\t2nd name\tproto\n21\ttcp\tftp\tx\n22\ttcp\tssh\ty\n",
         "# A starting schema for s, a TSV table with a heading row for textdb import" + strHead + strRenames +
             "DB, \"\\t\", \"#\", 0\nCSV, \"\\t\", 1, \"\\x22\", 0e5bf43c5c8ab5c2\nTYPE, \"RECORD\", 4\n"
             "FIELD, port_no, int\nFIELD, proto, string, 8\nFIELD, F2nd_name, string, 8\nFIELD, proto_2, string, 8\n",
         "textdb: s: read as a TSV table with a heading row: make the record file with textdb import -s SCHEMA "
         "FILE\n"},
        // Numbers only where every value reads back as the same number.
        {{"schema", "s"},
         "010,+5,1.5,7\n020,7,007.5,-8\n0755,8,2,0\n",
         "# A starting schema for s" + strHead +
             "DB, \",\", \"\", 0\nTYPE, \"RECORD\", 4\nFIELD, F1, string, 8\nFIELD, F2, string, 8\n"
             "FIELD, F3, string, 8\nFIELD, F4, int\n",
         ""},
        {{"schema", "s"},
         "-- a comment\nA 1 -2.5\nB 3 4\n",
         "# A starting schema for s" + strHead +
             "DB, \" \\t\", \"--\", 0\nTYPE, \"RECORD\", 3\nFIELD, F1, string, 8\nFIELD, F2, int\n"
             "FIELD, F3, double\n",
         ""},
        {{"schema", "s"},
         "\xEF\xBB\xBFVALVE,1,\nVALVE,2,\n",
         "# A starting schema for s" + strHead + "DB, \",\", \"\", 1\nTYPE, \"VALVE\", 1\nFIELD, F1, int\n",
         "textdb: s: begins with a UTF-8 byte-order mark, passed over here; check and the library would read it "
         "as part of the first value: remove it before use\n"},
    };
    for (const CASE& c : arrCases) {
        SCOPED_TRACE(Trace(c.arrArgs) + c.strSample);
        CSandbox box;
        box.Write("s", c.strSample);
        RUN_RESULT result = box.Run(c.arrArgs);
        EXPECT_EQ(result.nStatus, 0) << result.strErr;
        EXPECT_EQ(result.strOut, c.strSchema);
        EXPECT_EQ(result.strErr, c.strErr);
        // What was guessed reads the sample: import takes a table with no flag, check a record file.
        box.Write("g.schema", result.strOut);
        const bool bTable = result.strOut.find("for textdb import") != std::string::npos;
        result = bTable ? box.Run({"import", "-s", "g.schema", "-o", "r.txt", "s"})
                        : box.Run({"check", "-s", "g.schema", "s"});
        if (c.strSample.rfind("\xEF\xBB\xBF", 0) == 0) {
            // check still names the mark, as the library would read it.
            EXPECT_EQ(result.nStatus, 1);
            EXPECT_EQ(result.strErr, std::string("s:1: ") + s_szBom + "\n");
            continue;
        }
        EXPECT_EQ(result.nStatus, 0) << result.strErr;
        if (bTable) {
            result = box.Run({"check", "-s", "g.schema", "r.txt"});
            EXPECT_EQ(result.nStatus, 0) << result.strErr;
        }
    }
}

// The version is the number after ;V on the first line, and 0 when there is no such line. The
// letter must be a capital, so ;v3 gives 0, while a negative number is taken as it is.
TEST(TextdbVersion, PrintsEachFilesVersion)
{
    // A single file gives the bare number, several give the name in front. The last row keeps the
    // name although one file alone could be read, so the form depends on how many files were asked
    // for.
    const std::vector<CLI_CASE> arrCases = {
        {{"version", "v2.txt"}, 0, "2\n", "", {{"v2.txt", ";V2\r\nVALVE,1,\"a\",1,\r\n"}}},
        {{"version", "v2.txt", "none.txt", "minus.txt", "empty.txt", "lower.txt"},
         0,
         "v2.txt: 2\nnone.txt: 0\nminus.txt: -1\nempty.txt: 0\nlower.txt: 0\n",
         "",
         {{"v2.txt", ";V2\r\n"},
          {"none.txt", "VALVE,1,\n"},
          {"minus.txt", ";V-1\n"},
          {"empty.txt", ""},
          {"lower.txt", ";v3\n"}}},
        {{"version", "-"}, 0, "12\n", "", {}, ";V12\n"},
        {{"version", "missing.txt", "plant.txt"},
         2,
         "plant.txt: 2\n",
         "textdb: missing.txt: No such file or directory\n"},
    };
    RunTable(arrCases);
}

// A file that cannot be read is told apart from bad data by its status, 2 and not 1. A directory
// is refused with its own message, because opening one can succeed while reading it fails.
TEST(TextdbInput, FilesThatCannotBeReadExitWithTwo)
{
    struct CASE {
        std::vector<std::string> arrArgs;
        std::string strErr;
        std::string strOut;
    };
    const CASE arrCases[] = {
        {{"check", "-s", "plant.schema", "missing.txt"}, "textdb: missing.txt: No such file or directory\n", ""},
        {{"check", "-s", "plant.schema", "folder"}, "textdb: folder: Is a directory\n", ""},
        {{"fmt", "-s", "plant.schema", "missing.txt"}, "textdb: missing.txt: No such file or directory\n", ""},
        {{"sort", "-s", "plant.schema", "-t", "VALVE", "-k", "Tag", "folder"}, "textdb: folder: Is a directory\n", ""},
        {{"dump", "-s", "plant.schema", "folder"}, "textdb: folder: Is a directory\n", ""},
        {{"dump", "-s", "plant.schema", "--json", "missing.txt"},
         "textdb: missing.txt: No such file or directory\n",
         ""},
        // Nothing at all is written, not even the heading row, nor an output file.
        {{"dump", "-s", "plant.schema", "--csv", "-t", "PUMP", "missing.txt"},
         "textdb: missing.txt: No such file or directory\n",
         ""},
        {{"dump", "-s", "plant.schema", "--tsv", "-t", "PUMP", "-o", "out.tsv", "missing.txt"},
         "textdb: missing.txt: No such file or directory\n",
         ""},
        {{"schema", "folder"}, "textdb: folder: Is a directory\n", ""},
        {{"version", "folder"}, "textdb: folder: Is a directory\n", ""},
        {{"dump", "-s", "plant.schema", "-o", "nodir/out.txt", "plant.txt"},
         "textdb: nodir/out.txt: No such file or directory\n",
         ""},
    };
    CSandbox box;
    // Stands in for an input that exists but is no file. It adds one entry to the sandbox, which
    // the count of names below takes into account.
    ASSERT_EQ(mkdir(box.Dir().Path("folder").c_str(), 0755), 0);
    for (const CASE& c : arrCases) {
        SCOPED_TRACE(Trace(c.arrArgs));
        RUN_RESULT result = box.Run(c.arrArgs);
        EXPECT_EQ(result.nStatus, 2);
        EXPECT_EQ(result.strErr, c.strErr);
        EXPECT_EQ(result.strOut, c.strOut);
        EXPECT_TRUE(box.Scratch().empty());
        // The examples and the folder, and nothing else. This catches an output file such as
        // out.tsv that was created before the input was found to be missing.
        EXPECT_EQ(box.Names().size(), std::size(s_arrExamples) + 1);
    }
}

TEST(TextdbSchemaFile, BadSchemaNamesTheSchemaLine)
{
    struct CASE {
        const char* pszSchema;
        const char* pszMessage;  // after "textdb: bad schema: "
    };
    const CASE arrCases[] = {
        {"DB, \",\"\nTYPE, A\nFELD, X, int\n",
         "bad.schema:3: 'FELD' is no schema line (a schema line starts with DB, CSV, TYPE, FIELD or #)"},
        {"\n\nTYPE, A\nFIELD, X\n", "bad.schema:4: a value is missing: TYPE"},
        {"TYPE, A\nFIELD, X, integer\n", "bad.schema:2: unknown field type 'integer' (int, double or string)"},
        {"TYPE, A\nFIELD, X, int, 4\n", "bad.schema:2: only a string field takes a size"},
        {"TYPE, A\nFIELD, X, string, 0\n", "bad.schema:2: the size of a string is 1 to 1048576 bytes, not '0'"},
        {"TYPE, A\nFIELD, X, int\nFIELD, X, double\n", "bad.schema:3: a second field named 'X'"},
        {"FIELD, X, int\n", "bad.schema:1: a FIELD line before the first TYPE line"},
        {"TYPE, A, 3\nFIELD, X, int\nTYPE, B\n", "bad.schema:1: REQUIRED is 3 but the type has 1 field"},
        {"TYPE, A, some\n", "bad.schema:1: REQUIRED is a count of fields, * or any, not 'some'"},
        {"TYPE, A, any\n#comment\nFIELD, X, int\n",
         "bad.schema:3: a FIELD line under TYPE A of line 1, whose values are ignored (any)"},
        {"TYPE, A\nTYPE, B\nTYPE, A\n", "bad.schema:3: a second TYPE A (the first is line 1)"},
        {"# no types\n", "bad.schema:1: no TYPE line: the schema declares no record type"},
        {"DB, \",\", \";\", 2\nTYPE, A\n", "bad.schema:1: KEYWORDS is 1 (lines begin with a keyword) or 0, not '2'"},
        {"DB, \",\", \";\", 0\nTYPE, A\nTYPE, B\n", "bad.schema:3: without keywords a file holds one record type only"},
        {"DB, \"\"\nTYPE, A\n", "bad.schema:1: the separators are empty"},
        {"DB, \"x\"\nTYPE, A\n", "bad.schema:1: the separators may not hold letters, digits, '+', '-' or '.'"},
        {"DB, \";\"\nTYPE, A\n", "bad.schema:1: the comment marker ';' holds a separator"},
        {"DB, \",\", \"-\"\nTYPE, A\n", "bad.schema:1: the comment marker '-' could stand in a written number"},
        // Markers that the quotes around written texts would form.
        {"DB, \",\", \"\\x22\"\nTYPE, A\n",
         "bad.schema:1: the comment marker '\"' holds a double quote, which begins and ends every written text"},
        {"DB, \",\", \"c\\x22\"\nTYPE, A\n",
         "bad.schema:1: the comment marker 'c\"' holds a double quote, which begins and ends every written text"},
        {"DB, \"\\q\"\nTYPE, A\n", "bad.schema:1: unknown escape \\q in '\\q' (\\n \\r \\t \\\\ \\xHH)"},
        {"TYPE, A\nDB, \",\"\n", "bad.schema:2: the DB line must come before the first TYPE line"},
        {"TYPE, \"A,B\"\n",
         "bad.schema:1: the keyword 'A,B' holds a separator, a quote, the comment marker or outer blanks"},
        {"TYPE, A, *, \"; no line end\"\n", "bad.schema:1: the header must end with a line end (\\n)"},
        // The CSV line of a table's dialect.
        {"CSV, \":\"\nTYPE, A\n",
         "bad.schema:1: the CSV delimiter is one of \",\", \";\", \"|\" and \"\\t\" (tab), not ':'"},
        {"CSV, \",\", yes\nTYPE, A\n",
         "bad.schema:1: the CSV HEADER is 1 (the first row names the columns) or 0, not 'yes'"},
        {"CSV, \",\", 1, \"x\"\nTYPE, A\n",
         "bad.schema:1: the CSV QUOTE is \"\\x22\" (a double quote) or \"\" (none), not 'x'"},
        {"CSV, \",\", 1, \"\\x22\", 12ab\nTYPE, A\n",
         "bad.schema:1: the CSV HEADING is the checksum of a heading row, 16 hex digits, not '12ab'"},
        {"CSV, \",\"\nCSV, \";\"\nTYPE, A\n", "bad.schema:2: a second CSV line (the first is line 1)"},
        {"TYPE, A\nCSV, \",\"\n", "bad.schema:2: the CSV line must come before the first TYPE line"},
        {"TYPE, A, *, \"; fine\\nnot a comment\\n\"\n", "bad.schema:1: the header line 'not a comment' would be read "
                                                        "back as a record (start it with the comment marker)"},
    };
    CSandbox box;
    for (const CASE& c : arrCases) {
        SCOPED_TRACE(c.pszSchema);
        box.Write("bad.schema", c.pszSchema);
        RUN_RESULT result = box.Run({"check", "-s", "bad.schema", "plant.txt"});
        EXPECT_EQ(result.nStatus, 2);
        EXPECT_EQ(result.strErr, std::string("textdb: bad schema: ") + c.pszMessage + "\n");
        EXPECT_EQ(result.strOut, "");
    }
    RUN_RESULT result = box.Run({"check", "-s", "none.schema", "plant.txt"});
    EXPECT_EQ(result.nStatus, 2);
    EXPECT_EQ(result.strErr, "textdb: bad schema: none.schema: cannot open the schema\n");
}

// Mistakes on the command line give status 2, nothing on stdout, and two lines on stderr: what is
// wrong and which help to ask for. Before a command is known this is the general help, afterwards
// the help of that command.
TEST(TextdbUsage, ErrorsExitWithTwoAndPointToHelp)
{
    struct CASE {
        std::vector<std::string> arrArgs;
        std::string strErr;
    };
    // Includes the combinations that contradict each other, such as -i with -o, and the cases
    // around standard input: it can be read once, cannot be rewritten in place and cannot supply
    // the schema.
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
         "textdb: fmt: one FILE only, not 2 (-i rewrites several in place)\nTry 'textdb fmt --help'.\n"},
        {{"fmt", "-s", "plant.schema", "-i", "-"},
         "textdb: fmt: standard input cannot be rewritten in place (-i)\nTry 'textdb fmt --help'.\n"},
        {{"fmt", "-s", "plant.schema", "-i", "-o", "x", "plant.txt"},
         "textdb: fmt: -i writes FILE itself: it takes no -o\nTry 'textdb fmt --help'.\n"},
        {{"fmt", "-s", "plant.schema", "--check", "-i", "plant.txt"},
         "textdb: fmt: --check writes nothing: it takes no -i or -o\nTry 'textdb fmt --help'.\n"},
        {{"sort", "-s", "plant.schema", "plant.txt"},
         "textdb: sort: no sort key given (-k FIELD)\nTry 'textdb sort --help'.\n"},
        {{"dump", "-s", "plant.schema", "--json=yes", "plant.txt"},
         "textdb: dump: option --json=yes takes no value\nTry 'textdb dump --help'.\n"},
        {{"dump", "-s", "plant.schema", "-i", "plant.txt"},
         "textdb: dump: unknown option -i\nTry 'textdb dump --help'.\n"},
        {{"schema", "plant.txt", "readings.txt"},
         "textdb: schema: one FILE only, not 2\nTry 'textdb schema --help'.\n"},
    };
    CSandbox box;
    for (const CASE& c : arrCases) {
        SCOPED_TRACE(Trace(c.arrArgs));
        RUN_RESULT result = box.Run(c.arrArgs);
        EXPECT_EQ(result.nStatus, 2);
        EXPECT_EQ(result.strErr, c.strErr);
        EXPECT_EQ(result.strOut, "");
    }

    // No command at all: the tool's help, on stderr.
    RUN_RESULT result = box.Run({});
    // Calling the tool without a command is an error, so the help goes to stderr with status 2.
    // The same text asked for with --help goes to stdout with status 0, as the next test shows.
    EXPECT_EQ(result.nStatus, 2);
    EXPECT_EQ(result.strErr.rfind("Usage: textdb COMMAND", 0), 0u) << result.strErr;
    EXPECT_EQ(result.strOut, "");
}

TEST(TextdbUsage, HelpAndVersionGoToStdout)
{
    CSandbox box;
    // Every command of the registry, so that a new one is covered as soon as it is added.
    std::vector<const char*> arrCommands;
    for (const textdb::COMMAND_DEF& def : textdb::Commands())
        arrCommands.push_back(def.pszName);
    ASSERT_GE(arrCommands.size(), 8u);
    for (const char* pszCommand : arrCommands) {
        SCOPED_TRACE(pszCommand);
        for (const char* pszHelp : {"--help", "-h"}) {
            RUN_RESULT result = box.Run({pszCommand, pszHelp});
            EXPECT_EQ(result.nStatus, 0);
            EXPECT_EQ(result.strOut.rfind(std::string("Usage: textdb ") + pszCommand + " ", 0), 0u) << result.strOut;
            EXPECT_EQ(result.strErr, "");
        }
    }
    RUN_RESULT result = box.Run({"--help"});
    EXPECT_EQ(result.nStatus, 0);
    EXPECT_EQ(result.strOut.rfind("Usage: textdb COMMAND", 0), 0u);
    for (const char* pszCommand : arrCommands)
        EXPECT_NE(result.strOut.find(std::string("\n  ") + pszCommand + " "), std::string::npos) << pszCommand;

    EXPECT_EQ(result.strOut.find("--list-commands"), std::string::npos);

    result = box.Run({"--version"});
    EXPECT_EQ(result.nStatus, 0);
    EXPECT_EQ(result.strOut, "textdb " ORVTEXTDB_VERSION_STRING "\n");

    // The unlisted list of the docs check and the CI stages: every command at a line's start.
    result = box.Run({"--list-commands"});
    EXPECT_EQ(result.nStatus, 0);
    EXPECT_EQ(result.strErr, "");
    for (const char* pszCommand : arrCommands)
        EXPECT_NE(("\n" + result.strOut).find(std::string("\n") + pszCommand), std::string::npos) << pszCommand;
    result = box.Run({"--list-commands", "check"});
    EXPECT_EQ(result.nStatus, 2);
    EXPECT_EQ(result.strOut, "");
}

// On Linux every write to /dev/full fails as if the disk were full. Small outputs often sit in a
// buffer until the end of the program, so the tool must notice an error at the last flush too, and
// not report success for output that was lost.
TEST(TextdbOutput, LostStandardOutputExitsWithTwo)
{
    CSandbox box;
    // One run for each way of producing output: short lines, a report, a stream, a table, a
    // rewritten file and the help text.
    const std::vector<std::vector<std::string>> arrRuns = {
        {"version", "plant.txt"},
        {"check", "-s", "plant.schema", "plant.txt"},
        {"dump", "-s", "plant.schema", "--json", "plant.txt"},
        {"dump", "-s", "plant.schema", "plant.txt"},
        {"fmt", "-s", "plant.schema", "plant.txt"},
        {"--help"},
    };
    for (const auto& arrArgs : arrRuns) {
        SCOPED_TRACE(Trace(arrArgs));
        // The third argument sends standard output to the device; what was written cannot be read
        // back, so only the status and the message are compared.
        RUN_RESULT result = box.Run(arrArgs, "", "/dev/full");
        EXPECT_EQ(result.nStatus, 2);
        EXPECT_EQ(result.strErr, "textdb: cannot write standard output: No space left on device\n");
        EXPECT_TRUE(box.Scratch().empty());
    }
}

// Every command's -o follows a symbolic link as the library's Store does (fmt and sort -o go
// through it): the file the link names gets what standard output would, and the link stays,
// dangling or not. A device is written, never replaced.
TEST(TextdbOutput, FollowsLinksAndWritesDevicesAsStoreDoes)
{
    // All commands that take -o, with dump in two forms because its table and its streams are
    // written differently. The output of gen has to be the same from run to run for the comparison
    // to work.
    const std::vector<std::vector<std::string>> arrRuns = {
        {"fmt", "-s", "plant.schema", "plant.txt"},
        {"sort", "-s", "plant.schema", "-t", "VALVE", "-k", "Tag", "plant.txt"},
        {"dump", "-s", "plant.schema", "plant.txt"},
        {"dump", "-s", "plant.schema", "--json", "plant.txt"},
        {"schema", "plant.txt"},
        {"gen", "-s", "plant.schema"},
    };
    for (const auto& arrArgs : arrRuns) {
        SCOPED_TRACE(Trace(arrArgs));
        CSandbox box;
        // The run to stdout supplies the expected bytes for the runs with -o. It must succeed, or
        // the later comparisons would be against a partial text.
        const RUN_RESULT expected = box.Run(arrArgs);
        ASSERT_EQ(expected.nStatus, 0) << expected.strErr;
        ASSERT_EQ(mkdir(box.Dir().Path("sub").c_str(), 0755), 0);
        box.Write("sub/real.txt", "old");
        // Two links in a row, link2 to link to sub/real.txt, so following a single step is not
        // enough. The third link stands in a subdirectory and names new.txt relative to it, so its
        // file must appear as sub/new.txt and not at the top.
        ASSERT_EQ(symlink("sub/real.txt", box.Dir().Path("link").c_str()), 0);
        ASSERT_EQ(symlink("link", box.Dir().Path("link2").c_str()), 0);
        ASSERT_EQ(symlink("new.txt", box.Dir().Path("sub/dangling").c_str()), 0);
        // A chain that ends at an existing file, a link whose file does not exist yet, and a
        // device.
        const std::vector<std::string> arrTargets = {"link2", "sub/dangling", "/dev/null"};
        for (const std::string& strTarget : arrTargets) {
            SCOPED_TRACE(strTarget);
            std::vector<std::string> arrWithOut = arrArgs;
            arrWithOut.insert(arrWithOut.end(), {"-o", strTarget});
            RUN_RESULT result = box.Run(arrWithOut);
            EXPECT_EQ(result.nStatus, 0) << result.strErr;
            EXPECT_EQ(result.strOut, "");
            EXPECT_EQ(result.strErr, "");
        }
        EXPECT_EQ(box.Read("sub/real.txt"), expected.strOut);
        // The file did not exist before: writing through the dangling link has to create it.
        EXPECT_EQ(box.Read("sub/new.txt"), expected.strOut);
        for (const char* pszLink : {"link", "link2", "sub/dangling"}) {
            // lstat looks at the link itself where stat would follow it. A tool that renamed its
            // temporary file onto the given name would have replaced the link with a plain file,
            // with the right contents but the wrong kind.
            struct stat st;
            EXPECT_EQ(lstat(box.Dir().Path(pszLink).c_str(), &st), 0);
            EXPECT_TRUE(S_ISLNK(st.st_mode)) << pszLink;
        }
        struct stat stNull;
        ASSERT_EQ(stat("/dev/null", &stNull), 0);
        // The device must still be a character device. Replacing it by renaming would leave a
        // regular file there for the whole system when the test runs with enough rights.
        EXPECT_TRUE(S_ISCHR(stNull.st_mode));
        // The three entries beside the examples are sub, link and link2; sub/dangling and the two
        // files lie one level down and are not counted.
        EXPECT_EQ(box.Dir().List().size(), std::size(s_arrExamples) + 3) << box.Names().back();
        EXPECT_TRUE(box.Scratch().empty());

        // A loop of links is refused, and nothing is left beside it. (fmt and sort say only that
        // it "cannot be written": Store gives no reason.)
        ASSERT_EQ(symlink("loop", box.Dir().Path("loop").c_str()), 0);
        // A link that names itself can never be resolved to a file. The run has to end with status
        // 2 instead of replacing the link or following it without end.
        std::vector<std::string> arrLoop = arrArgs;
        arrLoop.insert(arrLoop.end(), {"-o", "loop"});
        RUN_RESULT loop = box.Run(arrLoop);
        EXPECT_EQ(loop.nStatus, 2);
        EXPECT_EQ(loop.strErr.rfind("textdb: loop: ", 0), 0u) << loop.strErr;
        // One more than before, the loop itself, so no temporary file was left next to it.
        EXPECT_EQ(box.Dir().List().size(), std::size(s_arrExamples) + 4);
    }
}

// A file of nLines VALVE lines, large enough for a run to take a while.
// Every -o goes through the library's writer: an existing file keeps its mode and its hard
// links, and a name as long as a folder takes is written (no longer temporary name beside it).
TEST(TextdbOutput, EveryWriterKeepsTheFilesIdentity)
{
    const std::vector<std::vector<std::string>> arrRuns = {
        {"fmt", "-s", "plant.schema", "plant.txt"},
        {"sort", "-s", "plant.schema", "-t", "VALVE", "-k", "Tag", "plant.txt"},
        {"dump", "-s", "plant.schema", "plant.txt"},
        {"dump", "-s", "plant.schema", "--csv", "-t", "PUMP", "plant.txt"},
        {"schema", "plant.txt"},
        {"gen", "-s", "plant.schema"},
    };
    // File names are commonly limited to 255 bytes, which 250 come close to. A temporary name
    // built by adding more than five bytes to the target's name would be refused.
    const std::string strLong(250, 'n');
    for (const auto& arrArgs : arrRuns) {
        SCOPED_TRACE(Trace(arrArgs));
        CSandbox box;
        const RUN_RESULT expected = box.Run(arrArgs);
        ASSERT_EQ(expected.nStatus, 0) << expected.strErr;
        box.Write("out", "old");
        // 0640 differs from the mode that a newly created file usually gets, so a file that was
        // replaced and not written into would be noticed.
        ASSERT_EQ(chmod(box.Path("out").c_str(), 0640), 0);
        // A second name for the same file. If the output went to a new file renamed onto "out",
        // this name would still show "old".
        ASSERT_EQ(link(box.Path("out").c_str(), box.Path("out.link").c_str()), 0);
        for (const std::string& strTarget : {std::string("out"), strLong}) {
            std::vector<std::string> arrWithOut = arrArgs;
            arrWithOut.insert(arrWithOut.end(), {"-o", strTarget});
            RUN_RESULT result = box.Run(arrWithOut);
            EXPECT_EQ(result.nStatus, 0) << result.strErr;
            EXPECT_EQ(result.strErr, "");
            EXPECT_EQ(box.Read(strTarget), expected.strOut);
        }
        // Reading through the other name proves that the bytes went into the existing file.
        EXPECT_EQ(box.Read("out.link"), expected.strOut);
        struct stat st;
        ASSERT_EQ(stat(box.Path("out").c_str(), &st), 0);
        // The mask keeps the permission bits, with set-id and sticky, and drops the bits for the
        // kind of file. The link count of 2 below confirms that both names still belong to one
        // file.
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        EXPECT_EQ(st.st_nlink, 2u);
        // Beside the examples there are out, out.link and the long name.
        EXPECT_EQ(box.Names().size(), std::size(s_arrExamples) + 3);
    }
}

// The lines have blanks after the commas and plain LF ends, so fmt has to change every one of them
// and the rewritten file differs from the input throughout. The content depends on nLines alone,
// which lets a test build the same bytes again.
std::string BigPlant(int nLines)
{
    std::string strBig = ";V2\n";
    char szLine[96];
    for (int n = 0; n < nLines; ++n) {
        // For n = 100 this gives: VALVE, 100, "Valve number 100", 3.5, 0. The sizes repeat after
        // 97 lines, and the tags rise through the file. The buffer of 96 bytes leaves ample room
        // for six-digit numbers.
        std::snprintf(szLine, sizeof szLine, "VALVE, %d, \"Valve number %d\", %d.5, %d\n", n, n, n % 97, n % 2);
        strBig += szLine;
    }
    return strBig;
}

// The lines of a file without their line ends (LF or CR LF); a last line without one counts.
std::vector<std::string> SplitLines(const std::string& strText)
{
    std::vector<std::string> arrLines;
    size_t nPos = 0;
    while (nPos < strText.size()) {
        size_t nLf = strText.find('\n', nPos);
        if (nLf == std::string::npos)
            nLf = strText.size();
        std::string strLine = strText.substr(nPos, nLf - nPos);
        if (!strLine.empty() && strLine.back() == '\r')
            strLine.pop_back();
        arrLines.push_back(strLine);
        nPos = nLf + 1;
    }
    return arrLines;
}

// Starts the tool with stdout on a pipe; the caller reads or closes the pipe and waits.
pid_t Spawn(const CSandbox& box, const std::vector<std::string>& arrArgs, int& nReadEnd, bool bIgnorePipe = false,
            const std::string& strErrPath = "/dev/null")
{
    // The pipe must exist before the fork so that both processes hold it. Unlike box.Run, this
    // function returns while the tool is running, so that a test can send signals or close the
    // pipe in the middle.
    int arrPipe[2];
    if (pipe(arrPipe) != 0)
        return -1;
    std::vector<std::string> arrArgv{TEXTDB_PATH};
    arrArgv.insert(arrArgv.end(), arrArgs.begin(), arrArgs.end());
    // The pointers refer to the strings in arrArgv, which therefore stays in scope until execv.
    // Both are built before the fork, and the child uses its own copy of them.
    std::vector<char*> arrPtrs = testutil::ExecArgv(arrArgv);
    pid_t nPid = fork();
    // When fork fails, nPid is -1: the code for the child is skipped and the caller gets that
    // value after the write end is closed. The callers check for a positive number before they go
    // on.
    if (nPid == 0) {
        int nNull = open("/dev/null", O_RDWR);
        // Opened before the change of directory, so a relative path would refer to the test's own
        // working directory and not to the sandbox.
        int nErr = open(strErrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Standard input is /dev/null so that the tool can never wait for the terminal. Any
        // failure here ends the child with 127, and _exit avoids flushing buffers copied from the
        // test.
        if (dup2(arrPipe[1], 1) < 0 || dup2(nNull, 0) < 0 || dup2(nErr, 2) < 0 || chdir(box.Dir().Path().c_str()) != 0)
            _exit(127);
        // The child must not keep the read end. While it holds one, the pipe has a reader, and the
        // tool would get neither SIGPIPE nor EPIPE after the test has closed its own.
        close(arrPipe[0]);
        close(arrPipe[1]);
        setenv("TMPDIR", box.Tmp().Path().c_str(), 1);
        // The test's own handlers and mask are not the tool's.
        signal(SIGPIPE, bIgnorePipe ? SIG_IGN : SIG_DFL);
        // An ignored signal stays ignored across execv, which is how the choice made for SIGPIPE
        // reaches the tool.
        execv(TEXTDB_PATH, arrPtrs.data());
        _exit(127);
    }
    // If the parent kept its write end, reading would never meet the end of the data, even after
    // the tool has gone.
    close(arrPipe[1]);
    nReadEnd = arrPipe[0];
    return nPid;
}

// sort holds no more than the memory left to the tool: under an address-space limit far below
// what holding the type would take, the records go through sorted runs in scratch files, and the
// output is that of the sort without the limit.
TEST(TextdbMemory, SortUnderAMemoryLimitGoesThroughRunsToTheSameOutput)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
#endif
    CSandbox box;
    box.Write("big.txt", BigPlant(400000));
    const std::string strLimited = "ulimit -v 40000; exec \"$0\" \"$@\"";
    RUN_RESULT result = box.RunHere("/bin/sh", {"-c", strLimited, TEXTDB_PATH, "sort", "-s", "plant.schema", "-t",
                                                "VALVE", "-k", "Tag:desc", "-o", "limited.txt", "big.txt"});
    EXPECT_EQ(result.nStatus, 0) << result.strErr;
    EXPECT_EQ(result.strErr, "");
    result = box.Run({"sort", "-s", "plant.schema", "-t", "VALVE", "-k", "Tag:desc", "-o", "sorted.txt", "big.txt"});
    EXPECT_EQ(result.nStatus, 0) << result.strErr;
    const std::string strSorted = box.Read("sorted.txt");
    EXPECT_EQ(strSorted.rfind(";V2\r\n", 0), 0u);
    EXPECT_NE(strSorted.find("\r\nVALVE,399999,"), std::string::npos);
    EXPECT_TRUE(box.Read("limited.txt") == strSorted);
    EXPECT_TRUE(box.Scratch().empty());
}

// A file saved over (a new file renamed onto its name, as editors and log rotation do) while
// fmt, sort and the table of dump read it: the output is one version whole, or (fmt and sort,
// which would write the file again by its name) nothing with a message; never a mixture of the
// two, as reading it by name once per pass gave.
TEST(TextdbInput, AFileSavedOverWhileReadIsNeverMixed)
{
    // The shift changes the names, sizes and flows but not the tags or the number of lines. A
    // mixture of two such files would be perfectly valid data, so it can be recognised only by
    // comparing it with both whole outputs.
    auto Version = [](int nShift) {
        std::string strText = ";V2\n";
        char szLine[96];
        for (int n = 0; n < 30000; ++n) {
            std::snprintf(szLine, sizeof szLine, "VALVE, %d, \"V%d\", %d.5, %d\nPUMP, \"P%d\", %d, %d\n", n, n + nShift,
                          (n + nShift) % 97, n % 2, n, (n + nShift) % 89, n);
            strText += szLine;
        }
        return strText;
    };
    const std::string arrVersions[] = {Version(0), Version(1)};
    CSandbox box;
    const std::vector<std::vector<std::string>> arrRuns = {
        {"fmt", "-s", "plant.schema", "data.txt"},
        {"sort", "-s", "plant.schema", "-t", "VALVE", "-k", "Size", "data.txt"},
        {"dump", "-s", "plant.schema", "data.txt"},
    };
    for (const auto& arrArgs : arrRuns) {
        SCOPED_TRACE(Trace(arrArgs));
        // fmt and sort may refuse when the file has changed, since they could be about to write it
        // again. dump only shows it and has to succeed in every run.
        const bool bRewrites = arrArgs[0] != "dump";
        // Filled before any file is exchanged under the tool: one undisturbed run for each text
        // gives the two outputs that are allowed later.
        std::vector<std::string> arrExpected;
        for (const std::string& strVersion : arrVersions) {
            box.Write("data.txt", strVersion);
            RUN_RESULT result = box.Run(arrArgs);
            ASSERT_EQ(result.nStatus, 0) << result.strErr;
            arrExpected.push_back(result.strOut);
        }
        // If both outputs were equal, a mixture could not be told from either of them and the test
        // would show nothing.
        ASSERT_NE(arrExpected[0], arrExpected[1]);
        int nWhole = 0, nRefused = 0;
        for (int nRun = 0; nRun < 12; ++nRun) {
            // Shared with the saving thread, hence atomic. It belongs to one run of the loop, so
            // the thread has to be joined before the run ends.
            std::atomic<bool> bStop{false};
            // The first save comes later from run to run: during a pass, between passes, or after.
            std::thread saver([&, nRun] {
                // Waits up to 20 ms more in each run, from none in the first to 220 ms in the
                // last. The wait is cut into steps of a millisecond so that it ends soon once
                // bStop is set.
                for (int nWait = 0; nWait < nRun * 20 && !bStop; ++nWait)
                    usleep(1000);
                for (int n = 1; !bStop; ++n) {
                    // The text is first written under another name and then renamed. A rename
                    // exchanges the name in one step: a process that has the old file open goes on
                    // reading the old one, and one that opens the name afterwards gets the new one
                    // whole.
                    box.Write("next.tmp", arrVersions[n % 2]);
                    std::rename(box.Path("next.tmp").c_str(), box.Path("data.txt").c_str());
                    usleep(20000);
                }
            });
            box.Write("data.txt", arrVersions[0]);
            RUN_RESULT result = box.Run(arrArgs);
            // The saving goes on until the tool has ended, so that all its passes are exposed to
            // it. Then the thread is stopped before the result is judged.
            bStop = true;
            saver.join();
            if (result.nStatus == 0) {
                EXPECT_TRUE(result.strOut == arrExpected[0] || result.strOut == arrExpected[1])
                    << "run " << nRun << ": the output mixes the two versions";
                ++nWhole;
            } else {
                // Reached when the tool gave a status other than 0. That is allowed for fmt and
                // sort, and then only with this exact message, status 2 and no output at all.
                EXPECT_TRUE(bRewrites) << result.strErr;
                EXPECT_EQ(result.nStatus, 2);
                EXPECT_EQ(result.strErr, "textdb: data.txt: the file changed while it was read; nothing written\n");
                EXPECT_EQ(result.strOut, "");
                ++nRefused;
            }
        }
        EXPECT_EQ(nWhole + nRefused, 12);
    }
}

// fmt, sort and import write standard output as they go, and fmt --check compares as it goes:
// no scratch file stands between (TMPDIR names no folder here), so a file size limit below the
// output's size does not bind them when the output is a pipe.
TEST(TextdbOutput, StandardOutputNeedsNoScratchFileAndNoFileSizeLimit)
{
    CSandbox box;
    box.Write("big.txt", BigPlant(20000));
    const RUN_RESULT canon = box.Run({"fmt", "-s", "plant.schema", "-o", "canon.txt", "big.txt"});
    ASSERT_EQ(canon.nStatus, 0) << canon.strErr;
    const std::string strCanon = box.Read("canon.txt");
    const size_t nLimit = 64 * 512;  // ulimit -f 64, in blocks of 512 bytes
    ASSERT_GT(strCanon.size(), 4 * nLimit);
    std::string strTable = "Tag,Name,Size\n";
    for (int n = 0; n < 20000; ++n)
        strTable += std::to_string(n) + ",valve " + std::to_string(n) + "," + std::to_string(n % 97) + ".5\n";
    box.Write("big.csv", strTable);
    const RUN_RESULT guess = box.Run({"schema", "big.csv"});
    ASSERT_EQ(guess.nStatus, 0) << guess.strErr;
    box.Write("big.schema", guess.strOut);
    const RUN_RESULT imported = box.Run({"import", "-s", "big.schema", "-o", "imported.txt", "big.csv"});
    ASSERT_EQ(imported.nStatus, 0) << imported.strErr;
    ASSERT_GT(box.Read("imported.txt").size(), 4 * nLimit);
    const std::string strScript =
        "ulimit -f 64; export TMPDIR=/nonexistent/tmp; { \"$0\" \"$@\"; echo \"status $?\" >&2; } "
        "| { cat; echo; } | cksum";
    const RUN_RESULT want = box.RunHere("/bin/sh", {"-c", "{ cat canon.txt; echo; } | cksum"});
    const RUN_RESULT wantImport = box.RunHere("/bin/sh", {"-c", "{ cat imported.txt; echo; } | cksum"});
    struct CASE {
        std::vector<std::string> arrArgs;
        std::string strOut;  // the checksum of what reaches the pipe, or "" for none
    };
    const std::vector<CASE> cases = {
        {{"fmt", "-s", "plant.schema", "big.txt"}, want.strOut},
        {{"sort", "-s", "plant.schema", "-t", "VALVE", "-k", "Tag", "big.txt"}, want.strOut},
        {{"fmt", "-s", "plant.schema", "--check", "canon.txt"}, ""},
        {{"import", "-s", "big.schema", "big.csv"}, wantImport.strOut},
    };
    const RUN_RESULT empty = box.RunHere("/bin/sh", {"-c", "echo | cksum"});
    for (const CASE& c : cases) {
        SCOPED_TRACE(Trace(c.arrArgs));
        std::vector<std::string> arrArgs = {"-c", strScript, TEXTDB_PATH};
        arrArgs.insert(arrArgs.end(), c.arrArgs.begin(), c.arrArgs.end());
        const RUN_RESULT result = box.RunHere("/bin/sh", arrArgs);
        EXPECT_EQ(result.strErr, "status 0\n");
        EXPECT_EQ(result.strOut, c.strOut.empty() ? empty.strOut : c.strOut);
    }
}

// Real commented tables that Debian packages install: fmt keeps every comment line, blank line
// and comment at the end of a line byte for byte, in its place (one written line per line read),
// and fmt --check finds its own output canonical. sort writes the same lines in another order,
// each record with its comment. A table that is not installed is skipped.
TEST(TextdbFmt, KeepsEveryCommentOfRealTables)
{
    struct TABLE {
        const char* pszPath;
        const char* pszPackage;
        const char* pszSchema;
        const char* pszSortKey;  // null: a type of any values, which has no field to sort on
    };
    const TABLE tables[] = {
        {"/usr/share/perl/5.36.0/Unicode/Collate/allkeys.txt", "perl-modules-5.36",
         "DB, \";\", \"#\", 0\nTYPE, KEY, 1\nFIELD, Code, string, 256\nFIELD, Weights, string, 1024\n", "Weights:desc"},
        {"/usr/share/zoneinfo/zone.tab", "tzdata",
         "DB, \"\\t\", \"#\", 0\nTYPE, ZONE, 3\nFIELD, Code, string, 8\nFIELD, Coordinates, string, 32\n"
         "FIELD, TZ, string, 64\nFIELD, Comments, string, 256\n",
         "TZ"},
        {"/usr/share/zoneinfo/iso3166.tab", "tzdata",
         "DB, \"\\t\", \"#\", 0\nTYPE, COUNTRY, 2\nFIELD, Code, string, 8\nFIELD, Name, string, 128\n", "Name"},
        {"/etc/services", "netbase", "DB, \" \\t\", \"#\", 0\nTYPE, SERVICE, any\n", nullptr},
        {"/etc/protocols", "netbase", "DB, \" \\t\", \"#\", 0\nTYPE, PROTOCOL, any\n", nullptr},
    };
    int nTested = 0;
    for (const TABLE& t : tables) {
        SCOPED_TRACE(t.pszPath);
        struct stat st;
        if (stat(t.pszPath, &st) != 0)
            continue;
        CSandbox box;
        box.Write("t.schema", t.pszSchema);
        box.Write("t.txt", ReadFile(t.pszPath));
        const RUN_RESULT fmt = box.Run({"fmt", "-s", "t.schema", "t.txt", "-o", "out.txt"});
        ASSERT_EQ(fmt.nStatus, 0) << fmt.strErr;
        const std::vector<std::string> arrIn = SplitLines(box.Read("t.txt"));
        const std::vector<std::string> arrOut = SplitLines(box.Read("out.txt"));
        ASSERT_EQ(arrIn.size(), arrOut.size());
        size_t nComments = 0;
        for (size_t n = 0; n < arrIn.size(); ++n) {
            const std::string& strIn = arrIn[n];
            const size_t nMark = strIn.find('#');
            if (strIn.find_first_not_of(" \t") == std::string::npos || strIn.find_first_not_of(" \t") == nMark) {
                ASSERT_EQ(strIn, arrOut[n]) << "line " << n + 1;  // a comment or blank line, whole
            } else if (nMark != std::string::npos) {
                const std::string strComment = strIn.substr(nMark);
                ASSERT_GE(arrOut[n].size(), strComment.size()) << "line " << n + 1;
                ASSERT_EQ(arrOut[n].substr(arrOut[n].size() - strComment.size()), strComment) << "line " << n + 1;
            }
            nComments += nMark != std::string::npos;
        }
        EXPECT_GT(nComments, 5u);
        const RUN_RESULT check = box.Run({"fmt", "-s", "t.schema", "--check", "out.txt"});
        EXPECT_EQ(check.nStatus, 0) << check.strOut << check.strErr;
        EXPECT_EQ(check.strOut, "");
        // The same records: check's counts of the two files agree.
        const RUN_RESULT countIn = box.Run({"check", "-s", "t.schema", "t.txt"});
        const RUN_RESULT countOut = box.Run({"check", "-s", "t.schema", "out.txt"});
        EXPECT_EQ(countIn.strOut.substr(countIn.strOut.find(':')), countOut.strOut.substr(countOut.strOut.find(':')));
        if (t.pszSortKey) {
            const RUN_RESULT sort =
                box.Run({"sort", "-s", "t.schema", "-k", t.pszSortKey, "t.txt", "-o", "sorted.txt"});
            ASSERT_EQ(sort.nStatus, 0) << sort.strErr;
            std::vector<std::string> arrSorted = SplitLines(box.Read("sorted.txt"));
            std::vector<std::string> arrFmt = arrOut;
            EXPECT_NE(arrSorted, arrFmt);
            std::sort(arrSorted.begin(), arrSorted.end());
            std::sort(arrFmt.begin(), arrFmt.end());
            EXPECT_EQ(arrSorted, arrFmt) << "sort lost, changed or parted a line";
            EXPECT_EQ(box.Run({"fmt", "-s", "t.schema", "--check", "sorted.txt"}).nStatus, 0);
        }
        ++nTested;
    }
    if (nTested == 0)
        GTEST_SKIP() << "none of the tables is installed (perl-modules-5.36, tzdata, netbase)";
}

TEST(TextdbSignals, AtRandomPointsOfALargeRewriteNothingIsLeft)
{
    CSandbox box;
    // Kept in memory for the whole test, both to restore the file before each run and to compare
    // it afterwards.
    const std::string strBig = BigPlant(200000);
    box.Write("big.txt", strBig);
    // The canonical form, for telling a finished run from an interrupted one.
    RUN_RESULT result = box.Run({"fmt", "-s", "plant.schema", "-o", "canonical.txt", "big.txt"});
    ASSERT_EQ(result.nStatus, 0) << result.strErr;
    const std::string strCanonical = box.Read("canonical.txt");
    // Taken after canonical.txt was written, so that file belongs to the expected names of every
    // later run.
    const std::vector<std::string> arrNames = box.Names();

    // A fixed seed makes the sequence of delays the same each time the test runs. What the tool
    // has reached after a delay still depends on the machine.
    std::mt19937 random(20240301);
    const int arrSignals[] = {SIGTERM, SIGINT, SIGHUP};
    int nInterrupted = 0;
    for (int nRun = 0; nRun < 12; ++nRun) {
        // The signal changes with nRun % 3 and the kind of output with nRun % 2, so the twelve
        // runs cover all six combinations twice.
        const int nSignal = arrSignals[nRun % 3];
        const bool bInPlace = nRun % 2 == 0;
        SCOPED_TRACE("run " + std::to_string(nRun) + (bInPlace ? " -i" : " to stdout"));
        // Needed in each round, because an earlier run that finished with -i has left the
        // canonical form in this file.
        box.Write("big.txt", strBig);
        int nReadEnd = -1;
        pid_t nPid = Spawn(box,
                           bInPlace ? std::vector<std::string>{"fmt", "-s", "plant.schema", "-i", "big.txt"}
                                    : std::vector<std::string>{"fmt", "-s", "plant.schema", "big.txt"},
                           nReadEnd);
        ASSERT_GT(nPid, 0);
        // Drain the pipe in the background of the wait: a child blocked on it still gets the signal.
        usleep(static_cast<useconds_t>(std::uniform_int_distribution<int>(1000, 400000)(random)));
        kill(nPid, nSignal);
        char szBuf[65536];
        // Reads until the tool has closed its end. A tool that was not stopped by then and is
        // blocked on a full pipe can continue, so the wait below cannot hang on it.
        while (read(nReadEnd, szBuf, sizeof szBuf) > 0) {
        }
        close(nReadEnd);
        const int nStatus = WaitStatus(nPid);
        // Two outcomes are right: the tool had finished before the signal came, or it was ended by
        // exactly this signal. An ordinary error status would mean that the signal was taken for a
        // failure of the work.
        EXPECT_TRUE(nStatus == 0 || nStatus == 128 + nSignal) << nStatus;
        nInterrupted += nStatus == 128 + nSignal ? 1 : 0;
        EXPECT_EQ(box.Names(), arrNames);
        EXPECT_TRUE(box.Scratch().empty()) << box.Scratch().front();
        const std::string strAfter = box.Read("big.txt");
        // The file is either the old one or, for -i, the complete new one. There is no third case:
        // a shortened or half-written file would be lost data.
        EXPECT_TRUE(strAfter == strBig || (bInPlace && strAfter == strCanonical));
    }
    // If the tool were done before every signal, all the checks above would hold without an
    // interruption having been tested.
    EXPECT_GT(nInterrupted, 0);
}

// A FIFO without a reader: the tool waits for one, and a signal still ends it.
TEST(TextdbSignals, EndTheToolWhileItWaitsOnAFifo)
{
    // Two runs because the output file is opened in different ways: fmt goes through the library's
    // Store, dump --json does not.
    const std::vector<std::vector<std::string>> arrRuns = {
        {"fmt", "-s", "plant.schema", "-o", "fifo", "plant.txt"},
        {"dump", "-s", "plant.schema", "--json", "-o", "fifo", "plant.txt"},
    };
    for (const auto& arrArgs : arrRuns) {
        SCOPED_TRACE(Trace(arrArgs));
        CSandbox box;
        // Opening a FIFO for writing blocks until someone opens it for reading, and nobody does
        // here. The tool therefore hangs in that call when the signal arrives.
        ASSERT_EQ(mkfifo(box.Path("fifo").c_str(), 0644), 0);
        int nReadEnd = -1;
        pid_t nPid = Spawn(box, arrArgs, nReadEnd);
        ASSERT_GT(nPid, 0);
        // Gives the tool 200 ms to read its input and arrive at the FIFO.
        usleep(200000);
        kill(nPid, SIGTERM);
        int nWait = 0, nDone = 0;
        // Looks up to 500 times, 10 ms apart, so for about five seconds. With WNOHANG waitpid
        // returns 0 while the tool runs and its process number once it has ended, so a tool that
        // ignores the signal cannot block the test here.
        for (int nTry = 0; nTry < 500 && (nDone = waitpid(nPid, &nWait, WNOHANG)) == 0; ++nTry)
            usleep(10000);
        if (nDone == 0) {
            // Still waiting: give it a reader, so that the test itself ends.
            int nFifo = open(box.Path("fifo").c_str(), O_RDONLY);
            // With a reader present the tool's open returns and the tool can end; without this it
            // would outlive the test. The status is of no interest, as the failure is reported in
            // any case.
            WaitStatus(nPid);
            close(nFifo);
            ADD_FAILURE() << "the signal did not end the tool";
        } else {
            // The tool must have died of the signal itself. WaitStatus is not used, since it gives
            // the same number for an exit with status 128 + SIGTERM.
            EXPECT_TRUE(WIFSIGNALED(nWait) && WTERMSIG(nWait) == SIGTERM);
        }
        close(nReadEnd);
        EXPECT_TRUE(box.Scratch().empty());
    }
}

TEST(TextdbSignals, AClosedPipeEndsTheToolQuietly)
{
    CSandbox box;
    // The outputs must be far larger than a pipe holds, so that the tool is still writing when the
    // reader goes away.
    box.Write("big.txt", BigPlant(200000));
    const std::vector<std::vector<std::string>> arrRuns = {
        {"dump", "-s", "plant.schema", "--json", "big.txt"},
        {"dump", "-s", "plant.schema", "big.txt"},
        {"fmt", "-s", "plant.schema", "big.txt"},
    };
    // Started with SIGPIPE ignored, the tool meets EPIPE instead, and ends alike.
    for (int nRun = 0; nRun < 6; ++nRun) {
        // The first three runs go through the commands with SIGPIPE at its default, the other
        // three repeat them with the signal ignored.
        const std::vector<std::string>& arrArgs = arrRuns[static_cast<size_t>(nRun % 3)];
        const bool bIgnore = nRun >= 3;
        SCOPED_TRACE(Trace(arrArgs) + (bIgnore ? "(SIGPIPE ignored)" : ""));
        int nReadEnd = -1;
        // A directory of its own for the messages, outside the sandbox in which the tool works.
        CTempDir errs;
        pid_t nPid = Spawn(box, arrArgs, nReadEnd, bIgnore, errs.Path("stderr"));
        ASSERT_GT(nPid, 0);
        char szLine[256];
        // Blocks until the first bytes arrive, so the pipe is closed in the middle of the output
        // and not before the tool has started to write.
        EXPECT_GT(read(nReadEnd, szLine, sizeof szLine), 0);  // the output has begun
        close(nReadEnd);
        // With the signal at its default the system ends the tool. When it is ignored the write
        // fails instead, and the tool must still end with the same number, so that a script sees
        // no difference. Stderr stays empty, as a reader that has seen enough is no error.
        EXPECT_EQ(WaitStatus(nPid), 128 + SIGPIPE);
        EXPECT_EQ(ReadFile(errs.Path("stderr")), "");
        EXPECT_TRUE(box.Scratch().empty()) << box.Scratch().front();
    }
}

// One pass as the terminal showed it: "\rFILE: [PASS, ]42% (line N)", anew at each percent.
struct PASS_SHOWN {
    std::string strPass;  // "reading" where the line names none
    std::vector<int> arrPercents;
};

// The passes shown, in order: a new one where the pass named changes or the share drops.
std::vector<PASS_SHOWN> ShownPasses(const std::string& strErr, const std::string& strFile)
{
    const std::regex pattern("\r" + strFile + ": (([a-z]+), )?([0-9]+)% \\(line ([0-9]+)\\)");
    std::vector<PASS_SHOWN> arrPasses;
    long long nLastLine = 0;
    for (std::sregex_iterator it(strErr.begin(), strErr.end(), pattern), end; it != end; ++it) {
        const std::string strPass = (*it)[2].matched ? (*it)[2].str() : "reading";
        const int nPercent = std::stoi((*it)[3]);
        const long long nLine = std::stoll((*it)[4]);
        if (arrPasses.empty() || arrPasses.back().strPass != strPass ||
            nPercent <= arrPasses.back().arrPercents.back()) {
            arrPasses.push_back(PASS_SHOWN{strPass, {}});
            nLastLine = 0;
        }
        EXPECT_GT(nLine, nLastLine) << it->str();
        nLastLine = nLine;
        arrPasses.back().arrPercents.push_back(nPercent);
    }
    return arrPasses;
}

// Every long pass shows the share of the file it has read, and the line it reached, on one line
// of a terminal that it clears at its end: check (alone and on threads), dump, fmt's passes,
// both of import's passes (the checking one and the writing one), and schema's guessing passes
// and its trial of the guess.
TEST(TextdbProgress, ShowsTheShareReadOfALargeFileOnATerminal)
{
    CSandbox box;
    // CR LF line ends, which the engine's reader does not count in its lines.
    const std::string strLine = "VALVE,101,\"Inlet, main\",4,1,\r\n";
    const std::string strRow = "101,\"Inlet, main\",4,1\n";
    std::string strBig, strCsv;
    while (strBig.size() < 9u * 1024 * 1024)
        strBig += strLine;
    while (strCsv.size() < 9u * 1024 * 1024)
        strCsv += strRow;
    box.Write("big.txt", strBig);
    box.Write("big.csv", strCsv);

    struct PROGRESS_CASE {
        std::vector<std::string> arrArgs;
        std::string strFile;
        std::string strPasses;  // the passes shown, in order, as a regular expression
    };
    const std::vector<PROGRESS_CASE> arrCases = {
        {{"check", "-s", "plant.schema", "-j", "1", "big.txt"}, "big.txt", "reading"},
        {{"check", "-s", "plant.schema", "-j", "4", "big.txt"}, "big.txt", "reading"},
        {{"dump", "-s", "plant.schema", "--json", "-o", "out.json", "big.txt"}, "big.txt", "reading"},
        {{"fmt", "-s", "plant.schema", "-o", "out.txt", "big.txt"}, "big.txt", "reading( writing)?"},
        {{"import", "-s", "plant.schema", "-t", "VALVE", "--no-header", "-o", "out.txt", "big.csv"},
         "big.csv",
         "reading writing"},
        {{"schema", "-o", "out.schema", "big.csv"}, "big.csv", "(guessing )+trying"},
    };
    for (const PROGRESS_CASE& c : arrCases) {
        SCOPED_TRACE(Trace(c.arrArgs));
        RUN_RESULT result = box.Run(c.arrArgs, "", "", true);
        EXPECT_EQ(result.nStatus, 0) << result.strErr;
        const std::vector<PASS_SHOWN> arrPasses = ShownPasses(result.strErr, c.strFile);
        std::string strPasses;
        for (const PASS_SHOWN& pass : arrPasses) {
            strPasses += (strPasses.empty() ? "" : " ") + pass.strPass;
            SCOPED_TRACE(pass.strPass);
            // Shown anew at each whole percent (on threads, at each chunk of about 6%), from
            // the start of the file to its end.
            EXPECT_GE(pass.arrPercents.size(), 10u);
            EXPECT_LE(pass.arrPercents.front(), 10);
            EXPECT_GE(pass.arrPercents.back(), 97);
            EXPECT_LE(pass.arrPercents.back(), 100);
        }
        EXPECT_TRUE(std::regex_match(strPasses, std::regex(c.strPasses))) << strPasses;
        // Cleared at the end of each pass: what follows the last stands at the start of a line.
        const size_t nLast = result.strErr.rfind('%');
        ASSERT_NE(nLast, std::string::npos);
        EXPECT_EQ(result.strErr.find("\r\x1b[K", nLast), result.strErr.find(')', nLast) + 1);
    }

    // A bad line clears the line before it is reported.
    box.Write("big.txt", strBig + "VLAVE,1,\n");
    RUN_RESULT result = box.Run({"check", "-s", "plant.schema", "big.txt"}, "", "", true);
    EXPECT_EQ(result.nStatus, 1);
    const int nLines = static_cast<int>(strBig.size() / strLine.size());
    EXPECT_NE(result.strErr.find("\r\x1b[Kbig.txt:" + std::to_string(nLines + 1) + ": unknown record type 'VLAVE'"),
              std::string::npos)
        << result.strErr.substr(result.strErr.size() - 300);

    // Not on a terminal, or a small file: none.
    result = box.Run({"check", "-s", "plant.schema", "big.txt"});
    EXPECT_EQ(result.strErr.find("% (line"), std::string::npos);
    result = box.Run({"check", "-s", "plant.schema", "plant.txt"}, "", "", true);
    EXPECT_EQ(result.nStatus, 0);
    EXPECT_EQ(result.strErr, "");
}

// Strings are held at their real length: a schema of fifteen 1 MiB texts and a thousand short
// records once took fifteen gigabytes; now dump stays near what it takes for a tiny file.
// One long line of one-byte values: the tool looks at each value where it stands, so what a
// command holds beside the library's own reader stays near the line's length. (The reader keeps
// a span per value and, when it closes, a string per value: some 30 bytes per value of its own.)
// One long line costs a bounded multiple of its length in every command: a line of a million
// one-byte values (once 58 times its length, a string and a span per value) and a line of one
// value of a megabyte, against the same commands on a short line.
TEST(TextdbMemory, OneLongLineCostsAtMostFiveTimesItsLength)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's allocator pads every allocation: the figure is not the tool's";
#endif
    CSandbox box;
    // A number and its blank take two bytes each, so the line is about 2 MB long. With so many
    // tiny values, any object kept per value costs many times the text it stands for.
    const int nValues = 1000000;
    std::string strTiny = "P";
    // The exact final size: the P, two bytes for each value and the line end.
    strTiny.reserve(2 * nValues + 2);
    for (int n = 0; n < nValues; ++n)
        strTiny += " 1";
    strTiny += "\n";
    box.Write("tiny.txt", strTiny);
    box.Write("tiny-short.txt", "P 1\n");
    // The opposite shape, a single value of a million bytes. A second short record with the
    // smaller key follows, so that sort has something to exchange and must hold the long text
    // while doing so.
    const std::string strWide = "Q 1 \"" + std::string(1000000, 'x') + "\"\nQ 0 \"b\"\n";
    box.Write("wide.txt", strWide);
    box.Write("wide-short.txt", "Q 1 \"x\"\nQ 0 \"b\"\n");
    box.Write("any.schema", "DB, \" \\t\", \"#\", 1\nTYPE, P, any\n");
    // Accepts one value, so the line of a million values is bad under it. This covers the path
    // that builds the message about too many values.
    box.Write("one.schema", "DB, \" \\t\", \"#\", 1\nTYPE, P, 1\nFIELD, N, int\n");
    // The size of 1048576 lets the text of a million bytes pass.
    box.Write("q.schema", "DB, \" \\t\", \"#\", 1\nTYPE, Q, 2\nFIELD, K, int\nFIELD, S, string, 1048576\n");
    struct RUN {
        const char* pszFile;  // the long line's file; "-short" before ".txt" names the short one
        std::vector<std::string> arrArgs;
    };
    const std::vector<RUN> arrRuns = {
        {"tiny", {"check", "-j1", "-s", "any.schema"}},
        {"tiny", {"check", "-s", "any.schema"}},
        {"tiny", {"check", "-s", "one.schema"}},  // the line is bad: too many values
        {"tiny", {"dump", "-s", "any.schema", "--json", "-o", "out.json"}},
        {"tiny", {"dump", "-s", "any.schema", "--csv", "-o", "out.csv"}},
        {"tiny", {"dump", "-s", "any.schema", "-o", "out.txt"}},
        {"tiny", {"schema", "-o", "out.schema"}},
        {"tiny", {"fmt", "-s", "any.schema", "-o", "out.fmt"}},  // writes each value as 4 bytes
        {"wide", {"check", "-j1", "-s", "q.schema"}},
        {"wide", {"dump", "-s", "q.schema", "--json", "-o", "out.json"}},
        {"wide", {"dump", "-s", "q.schema", "--csv", "-o", "out.csv"}},
        {"wide", {"dump", "-s", "q.schema", "-o", "out.txt"}},
        {"wide", {"schema", "-o", "out.schema"}},
        {"wide", {"fmt", "-s", "q.schema", "-o", "out.fmt"}},
        {"wide", {"sort", "-s", "q.schema", "-t", "Q", "-k", "K", "-o", "out.sort"}},
    };
    for (const RUN& run : arrRuns) {
        SCOPED_TRACE(Trace(run.arrArgs) + " " + run.pszFile);
        // Both command lines are the same except for the file at the end, so the difference in
        // memory comes from the line alone.
        std::vector<std::string> arrShort = run.arrArgs, arrLong = run.arrArgs;
        arrShort.push_back(std::string(run.pszFile) + "-short.txt");
        arrLong.push_back(std::string(run.pszFile) + ".txt");
        // About 1953 KiB for the line of many values and 976 KiB for the one with the long text,
        // which allow 9765 and 4880 KiB more than the short runs.
        const long nLineKb = static_cast<long>((std::string(run.pszFile) == "tiny" ? strTiny : strWide).size() / 1024);
        const RUN_RESULT small = box.Run(arrShort);
        const RUN_RESULT large = box.Run(arrLong);
        // Status 1 is accepted because one row reads the line with a schema it does not fit; 2 or
        // a signal would mean that the command broke off.
        EXPECT_LE(large.nStatus, 1) << large.strErr;
        // Subtracting the peak of the short run removes what the program and its libraries take
        // anyway, so the limit applies to the cost of the line and does not depend on the build.
        EXPECT_LT(large.nMaxRssKb - small.nMaxRssKb, 5 * nLineKb)
            << "short " << small.nMaxRssKb << " KiB, long " << large.nMaxRssKb << " KiB, the line " << nLineKb
            << " KiB";
    }
}

// The sizes in a schema are upper limits, not amounts to reserve. The test declares fifteen
// strings of 1 MiB and fills them with a few bytes each, then compares the peak memory with that
// of a run on a tiny file.
TEST(TextdbMemory, DumpHoldsStringsAtTheirRealLength)
{
    CSandbox box;
    std::string strSchema = "TYPE, BIG\n";
    for (int n = 0; n < 15; ++n)
        strSchema += "FIELD, S" + std::to_string(n) + ", string, 1048576\n";
    box.Write("big.schema", strSchema);
    std::string strData;
    for (int nRec = 0; nRec < 1000; ++nRec) {
        // The numbers run on through fields and records: the last value is v14999, from record 999
        // and field 14. Finding it in the output shows that the dump reached the end.
        strData += "BIG";
        for (int n = 0; n < 15; ++n)
            strData += ",\"v" + std::to_string(nRec * 15 + n) + "\"";
        strData += "\n";
    }
    box.Write("big.txt", strData);
    box.Write("tiny.schema", "TYPE, BIG\nFIELD, S0, string, 8\n");
    box.Write("tiny.txt", "BIG,\"v\"\n");

    // The empty text stands for the table, which has no option of its own. It must not be passed
    // on, because the tool would get an empty argument.
    for (const char* pszFormat : {"--json", "--csv", "--tsv", ""}) {
        SCOPED_TRACE(pszFormat);
        std::vector<std::string> arrBig{"dump", "-s", "big.schema", "big.txt", "-o", "out.txt"};
        std::vector<std::string> arrTiny{"dump", "-s", "tiny.schema", "tiny.txt", "-o", "out.txt"};
        if (*pszFormat) {
            arrBig.push_back(pszFormat);
            arrTiny.push_back(pszFormat);
        }
        // Run with the same format, so that the comparison is between two runs doing the same kind
        // of work.
        RUN_RESULT tiny = box.Run(arrTiny);
        RUN_RESULT big = box.Run(arrBig);
        ASSERT_EQ(big.nStatus, 0) << big.strErr;
        EXPECT_NE(box.Read("out.txt").find("v14999"), std::string::npos);
        // One record at the schema's sizes would already take 15 MiB.
        EXPECT_LT(big.nMaxRssKb, tiny.nMaxRssKb + 8 * 1024) << "tiny " << tiny.nMaxRssKb << " KiB";
    }
    // sort has to hold all thousand records at once, where dump's streams need one at a time. At
    // the declared sizes that would be about 15 GiB; with real lengths it has to stay within the
    // same 8 MiB above a tiny sort.
    RUN_RESULT sorted = box.Run({"sort", "-s", "big.schema", "-k", "S3:desc", "big.txt", "-o", "out.txt"});
    EXPECT_EQ(sorted.nStatus, 0) << sorted.strErr;
    RUN_RESULT tiny = box.Run({"sort", "-s", "tiny.schema", "-k", "S0", "tiny.txt", "-o", "out.txt"});
    EXPECT_LT(sorted.nMaxRssKb, tiny.nMaxRssKb + 8 * 1024);
}

}  // namespace
