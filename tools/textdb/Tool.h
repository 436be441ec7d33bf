// The textdb command-line tool: its options, help texts and the dispatch to its commands.
#ifndef TEXTDB_TOOL_H
#define TEXTDB_TOOL_H

#include <string>
#include <vector>

namespace textdb {

// Exit statuses; a signal ends the tool with 128 + its number, as the signal itself would.
enum {
    EXIT_CLEAN = 0,     // done, no bad data
    EXIT_BAD_DATA = 1,  // bad lines were found, or fmt --check found a file not in canonical form
    EXIT_TROUBLE = 2,   // usage error, bad schema, or a file could not be read or written
};

enum DumpFormat { DUMP_TABLE, DUMP_JSON, DUMP_CSV, DUMP_TSV };

struct OPTIONS {
    std::string strCommand;
    std::string strSchema;  // -s; empty: not given
    std::string strOutput;  // -o; empty: not given
    std::string strType;    // -t
    bool bType = false;
    std::vector<std::string> arrKeys;  // -k, in order
    std::string strFields;             // -f
    bool bFields = false;
    DumpFormat nFormat = DUMP_TABLE;  // --json, --csv, --tsv
    int nFormats = 0;                 // how many of them were given
    bool bInPlace = false;            // -i, --in-place
    bool bCheck = false;              // fmt --check
    bool bHeader = false;             // import, schema --header: the first row names the columns
    bool bNoHeader = false;           // --no-header: it does not
    bool bRound = false;              // fmt, sort --round: doubles may be cut to 12 digits
    char chDelim = 0;                 // import -d: the table's delimiter; 0: not given
    bool bSkipBad = false;            // dump, import --skip-bad: bad lines are reported and passed over
    std::string strName;              // --name
    bool bName = false;
    int nMaxErrors = -1;                 // --max-errors; 0: no limit; -1: not given
    int nJobs = 0;                       // check -j; 0: the number of cores
    unsigned long long nBufferSize = 0;  // sort -S, in bytes; 0: not given
    int nParallel = 0;                   // sort --parallel; 0: not given
    bool bHelp = false;                  // -h, --help
    std::vector<std::string> arrFiles;   // the operands
};

// The smallest buffer sort -S takes, in bytes.
const unsigned long long MIN_SORT_BUFFER = 64 * 1024;

// A size as -S gives it: a positive number of bytes, or of KiB, MiB or GiB with K, M or G after it.
// False when it is none.
bool ParseSize(const std::string& strValue, unsigned long long& nBytes);

// Parses the arguments that follow the command name. False with strError on a usage error.
bool ParseOptions(const std::string& strCommand, const std::vector<std::string>& arrArgs, OPTIONS& options,
                  std::string& strError);

// The long name of every option that some command takes, in the order of the option table.
std::vector<std::string> OptionNames();

// The help of a command, or the tool's own for any other name.
const char* HelpText(const std::string& strCommand);

// Runs the tool on its command line and returns the exit status.
int Run(int argc, char** argv);

// Flushes and closes standard output: false (after a message on stderr) when anything written
// there was lost. A reader gone from a pipe ends the tool quietly instead.
bool FinishStdout();

}  // namespace textdb

#endif
