// textdb schema: a starting schema guessed from a sample file (SchemaGuess.cpp), then tried on
// the file, so that what is written is one that check (or, for a table, import) accepts.
#include "Commands.h"
#include "Registry.h"

#include "SchemaGuess.h"
#include "Text.h"

#include <unistd.h>

namespace textdb {

namespace {

// True when the schema text reads the file without a bad line: as a record file, a bad first
// line allowed when it is only the byte-order mark's; as a table, as import reads it. For a
// table, nLine and strProblem give the first row import would refuse.
bool Accepts(const GUESS& guess, const INPUT& input, int& nLine, std::string& strProblem)
{
    const std::string& strSchema = guess.strSchema;
    CScratchFile scratch;
    int nFd = scratch.Create();
    if (nFd < 0)
        return false;
    // The text goes through a real file because LoadSchema takes a path, so the guess is judged by
    // the same loader as a schema the user names. A short write counts as failure: a cut-off
    // schema could still load and be judged in place of the whole one.
    bool bWritten = write(nFd, strSchema.data(), strSchema.size()) == static_cast<ssize_t>(strSchema.size());
    SCHEMA schema;
    std::string strError;
    if (!bWritten || !LoadSchema(scratch.Path().c_str(), "schema", schema, strError))
        return false;
    // Only this branch can set nLine and strProblem. The record path below leaves nLine at the
    // caller's 0, which is how CmdSchema tells a refused table row from any other failure.
    if (guess.bTable)
        return ImportAccepts(schema, input, nLine, strProblem);
    CRecordReader reader(schema, input);
    if (!reader.Open())
        return false;
    CProgress progress(input, "trying");
    try {
        // Reads to the end of the file, since one bad record near the end is enough to refuse the
        // schema. The loop ends at STEP_END, at a bad line, or by an exception.
        for (;;) {
            ReadStep nStep = reader.Next();
            progress.TickText(reader.Line(), reader.TextBytes());
            if (nStep == STEP_END)
                return true;
            if (nStep == STEP_BAD && !(guess.bBom && reader.Line() == 1))
                return false;
        }
    } catch (CException* pException) {
        // Caught by pointer, so it has to be deleted here; control then reaches the return of
        // false, and a read that broke off never counts as acceptance.
        pException->Delete();
    }
    return false;
}

// The text holds bare percent signs, among them %.12g, so it must be printed as data and not as a
// printf format. Adjacent literals join into one string, hence the \n that closes each line.
const char s_szSchemaHelp[] =
    "Usage: textdb schema [--header|--no-header] [-o OUT] FILE\n"
    "Write a starting schema for FILE, guessed from its lines: the comment marker (#, ;, //, --,\n"
    "% or !, whichever starts most lines), the separators (, ; | : tab, or blanks; blanks and\n"
    "tabs alike where some lines use blanks), whether lines begin with a keyword, and per\n"
    "record type its fields, sized to the longest value. A column is an int or a double only\n"
    "when every value reads back as the same number (no leading zero, no +, no hex): 010, 007.5\n"
    "and 0x66 make it a string, so the text is kept; so do whole numbers beyond the int range\n"
    "and doubles with more digits than %.12g keeps, which the schema's comment names. Empty\n"
    "values leave a column a number. A comment line just before the first record that gives a\n"
    "word per field names the fields.\n"
    "A file named .csv, .tsv or .tab, an RFC 4180 table (quotes doubled inside quotes, or lines\n"
    "inside them), or a table whose first row names columns of numbers is guessed for textdb\n"
    "import: as CSV tools read it, its first row is the heading (unless --no-header; a note\n"
    "says so where the cells cannot tell), whose cells are mended into field names (port no.\n"
    "becomes port_no, a second a a_2). The schema's CSV line keeps what import needs: the\n"
    "delimiter, the heading, the quoting, the heading's checksum (so renamed fields still\n"
    "match) and the marker of comment lines above the first row, which become the type's\n"
    "header. A table with a cell no record file can hold gets no schema: the message names its\n"
    "line and cell (a line end, a NUL, over 1048575 bytes, a double quote before every\n"
    "separator, over 65535 columns). A UTF-8 byte-order mark is passed over, with a note. The\n"
    "schema written is one that check (or, for a table, import with no option) accepts FILE\n"
    "with; rename the fields and widen the sizes before you rely on it.\n"
    "\n"
    "Options:\n"
    "      --header      the first row (or the comment line before it) names the fields\n"
    "      --no-header   no row names the fields (F1, F2, ...)\n"
    "  -o, --output OUT  write to OUT as Store does, instead of standard output\n"
    "  -h, --help        show this help\n";

// Guesses, tries the guess on the same input, and writes only after it was accepted; each earlier
// return leaves the output untouched.
int CmdSchema(const OPTIONS& options)
{
    int nStatus = EXIT_CLEAN;
    // No schema is required here, since this command makes one, but exactly one FILE is.
    if (!CheckOperands(options, false, true, nStatus))
        return nStatus;
    INPUT input;
    // Every pass of the guess and its check reads the file opened here.
    if (!OpenInput(options.arrFiles[0], input) || !HoldInput(input))
        return EXIT_TROUBLE;
    if (options.bHeader && options.bNoHeader)
        return UsageError(options.strCommand, "--header and --no-header exclude each other: choose one");
    GUESS guess;
    if (!GuessSchema(input, options.bHeader, options.bNoHeader, guess, nStatus))
        return nStatus;
    int nLine = 0;
    std::string strProblem;
    // Must come before the notes and WriteOutput: a refused guess should neither be announced as
    // usable nor replace the file that -o names.
    if (!Accepts(guess, input, nLine, strProblem)) {
        // Lines count from 1, so a positive nLine means ImportAccepts named a row and its problem.
        // Zero means there is no row to show, and the general message is given.
        if (nLine > 0)
            std::fprintf(stderr, "%s:%d: %s: no record file can hold it, so no schema is written\n",
                         Printable(input.strDisplay).c_str(), nLine, Printable(strProblem).c_str());
        else
            Trouble(input.strDisplay, "no schema guessed reads every line of the file; write one by hand");
        // A row that cannot be held is the data's fault; a guess that failed otherwise is trouble.
        return nLine > 0 ? EXIT_BAD_DATA : EXIT_TROUBLE;
    }
    // This note and the next leave the exit status alone: the schema is still written.
    if (guess.bBom)
        Trouble(input.strDisplay, "begins with a UTF-8 byte-order mark, passed over here; check and the library "
                                  "would read it as part of the first value: remove it before use");
    // Only a tab is called TSV; a table split at a semicolon, for example, is reported as CSV.
    if (guess.bTable)
        Trouble(input.strDisplay, std::string("read as a ") + (guess.chDelim == '\t' ? "TSV" : "CSV") + " table" +
                                      (guess.bHeader ? " with a heading row" : " without a heading row") +
                                      ": make the record file with textdb import -s SCHEMA FILE");
    const std::string strSchema = guess.strSchema;
    return WriteOutput(options, strSchema);
}

}  // namespace

// The option names listed here, the Options part of the help and the options CmdSchema reads have
// to be kept in step.
const COMMAND_DEF g_cmdSchema = {"schema",
                                 CmdSchema,
                                 "output header no-header help ",
                                 "schema FILE",
                                 "write a starting schema guessed from a sample file",
                                 s_szSchemaHelp,
                                 0,
                                 "FILE"};

}  // namespace textdb
