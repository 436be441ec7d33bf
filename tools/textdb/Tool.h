// The textdb command-line tool: its options, help texts and subcommands.
#ifndef TEXTDB_TOOL_H
#define TEXTDB_TOOL_H

#include <string>
#include <vector>

namespace textdb {

// Exit statuses.
enum {
    EXIT_CLEAN = 0,     // done, no bad data
    EXIT_BAD_DATA = 1,  // bad lines were found
    EXIT_TROUBLE = 2,   // usage error, bad schema, or a file could not be read or written
};

struct OPTIONS {
    std::string strCommand;
    std::string strSchema;  // -s; empty: not given
    std::string strOutput;  // -o; empty: not given
    std::string strType;    // -t
    bool bType = false;
    std::string strName;  // --name
    bool bName = false;
    std::vector<std::string> arrKeys;   // -k, in order
    bool bJson = false;                 // --json
    int nMaxErrors = 0;                 // --max-errors; 0: no limit
    bool bHelp = false;                 // -h, --help
    std::vector<std::string> arrFiles;  // the operands
};

// Parses the arguments that follow the command name. False with strError on a usage error.
bool ParseOptions(const std::string& strCommand, const std::vector<std::string>& arrArgs, OPTIONS& options,
                  std::string& strError);

// The help of a command, or the tool's own for any other name.
const char* HelpText(const std::string& strCommand);

// Runs the tool on its command line and returns the exit status.
int Run(int argc, char** argv);

// Flushes and closes standard output: false (after a message on stderr) when anything written
// there was lost.
bool FinishStdout();

}  // namespace textdb

#endif
