// The commands of the textdb tool, one entry each, defined in the command's own source beside its
// help: its name, what runs it, the options it takes, its help, what it does besides and how the
// CI stages run it. The dispatch, the option parser, the help, the docs and the CI stages read the
// list below, so that a new command is its source, its test and one name in TEXTDB_COMMANDS.
#ifndef TEXTDB_REGISTRY_H
#define TEXTDB_REGISTRY_H

#include "Tool.h"

#include <string>
#include <vector>

namespace textdb {

// What a command does that its options do not say; or-ed in COMMAND_DEF::nFlags.
enum CommandFlag : unsigned {
    CMD_WRITES_RECORDS = 1,  // writes the records it reads again: a double that the written form
                             // would round is bad data unless --round is given
};

struct COMMAND_DEF {
    const char* pszName;
    int (*pfnRun)(const OPTIONS& options);
    const char* pszOptions;  // the long names of the options it takes, each followed by a blank
    const char* pszUsage;    // its line in the tool's help
    const char* pszSummary;  // what it does, beside that line
    const char* pszHelp;     // its own help
    unsigned nFlags;         // CMD_*
    // The runs that the CI stages make of it on each example file, one line of arguments each,
    // where the words SCHEMA, FILE and OUT stand for the example's schema, the example and a
    // scratch output file; empty: the stages do not run it.
    const char* pszCiRuns;
};

// Every command, in the order of the tool's help: X(Name) for the COMMAND_DEF g_cmdName that the
// command's source defines.
#define TEXTDB_COMMANDS(X) X(Version) X(Check) X(Fmt) X(Sort) X(Dump) X(Import) X(Schema) X(Gen)

#define TEXTDB_DECLARE_COMMAND(Name) extern const COMMAND_DEF g_cmd##Name;
TEXTDB_COMMANDS(TEXTDB_DECLARE_COMMAND)
#undef TEXTDB_DECLARE_COMMAND

// Every command, in the order of TEXTDB_COMMANDS.
const std::vector<COMMAND_DEF>& Commands();
// The command named strName, or null.
const COMMAND_DEF* FindCommand(const std::string& strName);
// True when the command takes the option of this long name.
bool TakesOption(const COMMAND_DEF& def, const char* pszLong);
// True when the command named strName has every flag of nFlags; false for no command.
bool CommandHas(const std::string& strName, unsigned nFlags);
// What textdb --list-commands prints, for the docs check and the CI stages: a line per command
// in registry order, its name alone when the CI stages do not run it, and otherwise its name
// followed by a blank and one of its CI runs, a line per run.
std::string CommandList();

}  // namespace textdb

#endif
