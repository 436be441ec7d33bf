// The commands of the textdb tool, one entry each: its name, what runs it, the options it takes
// and its help. The tool's dispatch, its option parser, its help and the tests that list the
// commands all read this table, so that a new command is one entry (and its file).
#ifndef TEXTDB_REGISTRY_H
#define TEXTDB_REGISTRY_H

#include "Tool.h"

#include <string>
#include <vector>

namespace textdb {

struct COMMAND_DEF {
    const char* pszName;
    int (*pfnRun)(const OPTIONS& options);
    const char* pszOptions;  // the long names of the options it takes, each followed by a blank
    const char* pszUsage;    // its line in the tool's help
    const char* pszSummary;  // what it does, beside that line
    const char* pszHelp;     // its own help
};

// Every command, in the order of the tool's help.
const std::vector<COMMAND_DEF>& Commands();
// The command named strName, or null.
const COMMAND_DEF* FindCommand(const std::string& strName);
// True when the command takes the option of this long name.
bool TakesOption(const COMMAND_DEF& def, const char* pszLong);

}  // namespace textdb

#endif
