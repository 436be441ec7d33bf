// The textdb tool's dispatch: the command table, --help and --version.
#include "Commands.h"

#include "Text.h"

#include <OrvTextDb/Version.h>

namespace textdb {

namespace {

struct COMMAND_DEF {
    const char* pszName;
    int (*pfnRun)(const OPTIONS& options);
};

// One entry per command, in the order of the tool's help.
const COMMAND_DEF s_arrCommands[] = {
    {"version", CmdVersion}, {"check", CmdCheck},   {"fmt", CmdFmt},       {"sort", CmdSort},
    {"dump", CmdDump},       {"import", CmdImport}, {"schema", CmdSchema}, {"gen", CmdGen},
};

}  // namespace

int Run(int argc, char** argv)
{
    std::vector<std::string> arrArgs(argv + (argc > 0 ? 1 : 0), argv + argc);
    if (arrArgs.empty()) {
        std::fputs(HelpText(""), stderr);
        return EXIT_TROUBLE;
    }
    const std::string strCommand = arrArgs[0];
    if (strCommand == "-h" || strCommand == "--help") {
        Out(HelpText(""));
        return EXIT_CLEAN;
    }
    if (strCommand == "--version") {
        Out("textdb " ORVTEXTDB_VERSION_STRING "\n");
        return EXIT_CLEAN;
    }
    const COMMAND_DEF* pCommand = nullptr;
    for (const COMMAND_DEF& def : s_arrCommands)
        if (strCommand == def.pszName)
            pCommand = &def;
    if (!pCommand) {
        std::fprintf(stderr, "textdb: unknown %s '%s'\nTry 'textdb --help'.\n",
                     strCommand[0] == '-' ? "option" : "command", Printable(strCommand).c_str());
        return EXIT_TROUBLE;
    }
    OPTIONS options;
    std::string strError;
    if (!ParseOptions(strCommand, std::vector<std::string>(arrArgs.begin() + 1, arrArgs.end()), options, strError))
        return UsageError(strCommand, strError);
    if (options.bHelp) {
        Out(HelpText(strCommand));
        return EXIT_CLEAN;
    }
    return pCommand->pfnRun(options);
}

}  // namespace textdb
