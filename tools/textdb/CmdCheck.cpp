// textdb version and textdb check, and the steps that every command shares.
#include "Commands.h"
#include "Registry.h"

#include "ParallelCheck.h"
#include "Text.h"

#include <OrvTextDb/TextDb.h>

namespace textdb {

// Shared by commands that need a schema: a failed load becomes one message on standard error and
// false, which CmdCheck turns into EXIT_TROUBLE before it opens any FILE.
bool LoadSchemaFor(const OPTIONS& options, SCHEMA& schema)
{
    std::string strError;
    if (LoadSchema(options.strSchema.c_str(), options.strSchema.c_str(), schema, strError))
        return true;
    std::fprintf(stderr, "textdb: bad schema: %s\n", Printable(strError).c_str());
    return false;
}

// With no output named, Open is given "-", so callers need not treat the empty option themselves.
bool OpenOutput(const OPTIONS& options, COutput& output)
{
    return output.Open(options.strOutput.empty() ? "-" : options.strOutput);
}

// Opens, writes and commits in one go, for a command that has its whole text ready. The result of
// Write is not looked at: success rests on Commit alone, so EXIT_CLEAN is returned only once that
// has returned true.
int WriteOutput(const OPTIONS& options, const std::string& strText)
{
    COutput output;
    if (!OpenOutput(options, output))
        return EXIT_TROUBLE;
    output.Write(strText);
    return output.Commit() ? EXIT_CLEAN : EXIT_TROUBLE;
}

// Checks the operands before anything is opened and stops at the first fault. nStatus is set only
// when the result is false, so the caller must give it a value beforehand and return it on false.
bool CheckOperands(const OPTIONS& options, bool bSchema, bool bOneFile, int& nStatus)
{
    if (bSchema && options.strSchema.empty()) {
        nStatus = UsageError(options.strCommand, "no schema given (-s SCHEMA)");
        return false;
    }
    if (options.arrFiles.empty()) {
        nStatus = UsageError(options.strCommand, "no FILE given");
        return false;
    }
    if (bOneFile && options.arrFiles.size() > 1) {
        nStatus = UsageError(options.strCommand, "one FILE only, not " + std::to_string(options.arrFiles.size()));
        return false;
    }
    // Counts every use of standard input, the schema's included: "-s -" with the file "-" gives 2
    // and fails here, and so do two files "-".
    int nStdin = options.strSchema == "-" ? 1 : 0;
    for (const std::string& strFile : options.arrFiles)
        if (strFile == "-")
            ++nStdin;
    if (nStdin > 1) {
        nStatus = UsageError(options.strCommand, "standard input (-) can be read once only");
        return false;
    }
    // Reached with a count of 1 at most, so this refuses "-s -" even when no FILE is "-".
    if (options.strSchema == "-") {
        nStatus = UsageError(options.strCommand, "the schema cannot be read from standard input");
        return false;
    }
    return true;
}

// One reading pass over one input, with its own CBadLines, so that the --max-errors limit starts
// afresh at each call. The message says "nothing written", so a caller must hold back its output
// until this returns EXIT_CLEAN.
int CheckPass(const OPTIONS& options, const SCHEMA& schema, const INPUT& input, READ_STATS& stats,
              const std::function<void(const CRecordReader&)>& fnRecord, bool bKeepLayout)
{
    CBadLines bad(options.nMaxErrors);
    // What is written again keeps every double it reads, unless rounding was asked for.
    const bool bRewrites = CommandHas(options.strCommand, CMD_WRITES_RECORDS);
    // The sixth argument is true only for a command that writes records and was not given --round.
    // For a command without that flag it is false either way.
    ReadEnd nEnd = ReadAll(schema, input, bad, stats, fnRecord, bRewrites && !options.bRound, bKeepLayout);
    bad.NoteHidden();
    // Tested before the bad lines: a read that failed gives EXIT_TROUBLE even when bad lines were
    // counted first.
    if (nEnd == READ_FAILED)
        return EXIT_TROUBLE;
    if (stats.nBadLines) {
        std::fprintf(stderr, "textdb: %s: %s%s, nothing written\n", Printable(input.strDisplay).c_str(),
                     Plural(stats.nBadLines, "bad line").c_str(), nEnd == READ_STOPPED ? " (--max-errors)" : "");
        return EXIT_BAD_DATA;
    }
    return EXIT_CLEAN;
}

namespace {

const char s_szVersionHelp[] =
    "Usage: textdb version FILE...\n"
    "Print the version of each FILE: the number after ;V on its first line, 0 when the first\n"
    "line is no version line. With several files each output line is FILE: VERSION.\n"
    "A file that cannot be opened is reported on standard error and makes the exit status 2.\n"
    "\n"
    "Options:\n"
    "  -h, --help  show this help\n";

// A file that fails is passed over and the rest are still read. nStatus is never set back to
// EXIT_CLEAN, so one failure shows in the exit status whatever the later files give.
int CmdVersion(const OPTIONS& options)
{
    int nStatus = EXIT_CLEAN;
    if (!CheckOperands(options, false, false, nStatus))
        return nStatus;
    // Goes by the files asked for, not those that open: with two files of which one fails, the
    // other's line still carries its name.
    const bool bSeveral = options.arrFiles.size() > 1;
    for (const std::string& strFile : options.arrFiles) {
        INPUT input;
        if (!OpenInput(strFile, input)) {
            nStatus = EXIT_TROUBLE;
            continue;
        }
        int nVersion = CTextDb::CheckVer(input.strPath.c_str());
        // -1 is also what a version line of ";V-1" gives: ask the system whether the file opens.
        std::string strWhy;
        // Only -1 needs the second look. A readable file goes on to print -1 and leaves the status
        // alone.
        if (nVersion == -1 && !Readable(input.strPath, strWhy)) {
            Trouble(input.strDisplay, strWhy);
            nStatus = EXIT_TROUBLE;
            continue;
        }
        std::string strLine = bSeveral ? Printable(input.strDisplay) + ": " : std::string();
        Out(strLine + std::to_string(nVersion) + "\n");
    }
    return nStatus;
}

}  // namespace

// The handler and its help text are local to this file; other code reaches them through this
// object.
const COMMAND_DEF g_cmdVersion = {
    "version",       CmdVersion, "help ", "version FILE...", "print the version on each file's first line",
    s_szVersionHelp, 0,          "FILE"};

namespace {

const char s_szCheckHelp[] =
    "Usage: textdb check -s SCHEMA [-j N] [--max-errors N] FILE...\n"
    "Read every FILE as SCHEMA describes it and report each bad line on standard error as\n"
    "FILE:LINE: message, then read on. A line is bad when it names no record type of the\n"
    "schema, gives too few or too many values, or holds a value that its field would not keep\n"
    "as written: not an integer, not a decimal number (nan, inf and hex floats are not), a\n"
    "number out of range or a text too long for its field (a CR is no line end). A NUL byte\n"
    "in any line is bad as well, and so is a UTF-8 byte-order mark at the start of the file\n"
    "unless it opens a comment or blank line, and a file whose line ends are lone CRs.\n"
    "Standard output gets a summary per file: its records per type, and a note of the doubles\n"
    "given with more digits than the written form (%.12g) keeps, which fmt and sort refuse to\n"
    "round unless asked (the exit status does not change).\n"
    "\n"
    "Options:\n"
    "  -s, --schema SCHEMA  the schema of the files (required)\n"
    "  -j, --jobs N         read each file in chunks on N threads, with the same report\n"
    "                       (default: the number of cores)\n"
    "      --max-errors N   stop after N bad lines in all (0: no limit; by default the first\n"
    "                       100 are shown and the rest counted)\n"
    "  -h, --help           show this help\n"
    "\n"
    "Exit status: 0 every file clean, 1 bad lines found, 2 usage error, bad schema or I/O error.\n";

// Reads the files in order, printing a summary for each one read to its end. Trouble goes into
// nStatus and bad lines into bBadData, and the two are merged only after the loop.
int CmdCheck(const OPTIONS& options)
{
    int nStatus = EXIT_CLEAN;
    if (!CheckOperands(options, true, false, nStatus))
        return nStatus;
    SCHEMA schema;
    if (!LoadSchemaFor(options, schema))
        return EXIT_TROUBLE;
    // One object for all the files, since --max-errors limits the bad lines in all; the READ_STATS
    // below are new for each file.
    CBadLines bad(options.nMaxErrors);
    bool bBadData = false;
    for (const std::string& strFile : options.arrFiles) {
        INPUT input;
        if (!OpenInput(strFile, input)) {
            nStatus = EXIT_TROUBLE;
            continue;
        }
        READ_STATS stats;
        ReadEnd nEnd = ReadAllParallel(schema, input, bad, stats, options.nJobs, options.nMaxErrors);
        if (nEnd == READ_FAILED) {
            nStatus = EXIT_TROUBLE;
            continue;
        }
        // Set before the test for an early stop, so that a stopped run still ends with
        // EXIT_BAD_DATA.
        if (stats.nBadLines)
            bBadData = true;
        // The count comes from the shared object: with 3 bad lines in the first file and 2 in the
        // second, the message names the second file but counts 5.
        if (nEnd == READ_STOPPED) {
            std::fprintf(stderr, "textdb: %s: stopped after %s (--max-errors)\n", Printable(input.strDisplay).c_str(),
                         Plural(bad.Total(), "bad line").c_str());
            // Leaves the loop rather than the function: the later files are not opened, but
            // NoteHidden and the final status still follow.
            break;
        }
        unsigned long nTotal = 0;
        std::string strTypes;
        // The index is the record type's number. Counts of 4, 0 and 2 for types A, B and C give a
        // total of 6 and "A 4, B 0, C 2": a type without records is listed too.
        for (size_t n = 0; n < stats.arrRecords.size(); ++n) {
            nTotal += stats.arrRecords[n];
            strTypes += (n ? ", " : "") + Printable(schema.TypeName(static_cast<int>(n))) + " " +
                        std::to_string(stats.arrRecords[n]);
        }
        std::string strLine = Printable(input.strDisplay) + ": " + Plural(static_cast<long long>(nTotal), "record");
        // Without bKeyword the summary gives the total alone.
        if (schema.bKeyword)
            strLine += " (" + strTypes + ")";
        if (stats.nBadLines)
            strLine += ", " + Plural(stats.nBadLines, "bad line");
        if (stats.nRounded)
            strLine += "; note: " + Plural(stats.nRounded, "double") +
                       " that the written form (12 significant digits) would round: fmt and sort refuse them "
                       "without --round";
        Out(strLine + "\n");
    }
    bad.NoteHidden();
    // Bad data replaces only a clean status: if one file cannot be opened and another has bad
    // lines, the result stays EXIT_TROUBLE.
    if (nStatus == EXIT_CLEAN && bBadData)
        nStatus = EXIT_BAD_DATA;
    return nStatus;
}

}  // namespace

// Each option name in the list, the last included, is followed by a space; keep that form when
// adding one, and the help text in step.
const COMMAND_DEF g_cmdCheck = {"check",
                                CmdCheck,
                                "schema max-errors jobs help ",
                                "check -s SCHEMA [-j N] FILE...",
                                "report every bad line as FILE:LINE: message",
                                s_szCheckHelp,
                                0,
                                "-s SCHEMA FILE"};

}  // namespace textdb
