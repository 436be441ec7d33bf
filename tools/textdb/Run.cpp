// The textdb tool's dispatch: the command of the registry, --help, --version, and for the docs
// check and the CI stages the unlisted --list-commands.
#include "Io.h"
#include "Registry.h"

#include "Text.h"

#include <OrvTextDb/Version.h>

namespace textdb {

// Turns the command line into one exit code. The first argument is either a global option answered
// here or a command looked up in the registry, whose remaining arguments are parsed into OPTIONS
// before its pfnRun is called.
int Run(int argc, char** argv)
{
    // With argc 0 both ends are argv, so the list is empty instead of starting past its end.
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
    if (strCommand == "--list-commands" && arrArgs.size() == 1) {
        Out(CommandList());
        return EXIT_CLEAN;
    }
    const COMMAND_DEF* pCommand = FindCommand(strCommand);
    if (!pCommand) {
        std::fprintf(stderr, "textdb: unknown %s '%s'\nTry 'textdb --help'.\n",
                     strCommand[0] == '-' ? "option" : "command", Printable(strCommand).c_str());
        return EXIT_TROUBLE;
    }
    OPTIONS options;
    std::string strError;
    if (!ParseOptions(strCommand, std::vector<std::string>(arrArgs.begin() + 1, arrArgs.end()), options, strError))
        return UsageError(strCommand, strError);
    // Looked at after the parse has succeeded, so a failed parse wins over --help.
    if (options.bHelp) {
        Out(HelpText(strCommand));
        return EXIT_CLEAN;
    }
    return pCommand->pfnRun(options);
}

}  // namespace textdb
