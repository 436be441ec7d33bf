// The tool's own help, made from the registry; each command's help stands beside the command.
// docs/format.md and docs/hosts.md quote them; the docs check holds the two in step.
#include "Registry.h"

namespace textdb {

namespace {

// The top of the tool's own help. HelpText puts one entry per command straight after it, so the
// text has to end with the "Commands:" heading and a single line feed; a blank line added here
// would part the heading from its list. Adjacent literals join with nothing between them, so each
// piece carries its own line feed.
const char s_szToolHead[] = "Usage: textdb COMMAND [OPTION]... [FILE]...\n"
                            "Check, show and rewrite record files as a schema describes them.\n"
                            "\n"
                            "Commands:\n";

const char s_szToolTail[] = "\n"
                            "Options:\n"
                            "  -h, --help     show this help; after a command, that command's help\n"
                            "      --version  print the version of textdb\n"
                            "\n"
                            "Commands write to standard output unless -o OUT (or -i) says otherwise; a FILE or OUT\n"
                            "of - stands for standard input or standard output. Bad data is reported, never written.\n"
                            "A large file shows the share of it read on standard error when that is a terminal.\n"
                            "Exit status: 0 clean, 1 bad data found, 2 usage error, bad schema or I/O error;\n"
                            "128+N when ended by signal N, which leaves the output being written as it was. A\n"
                            "signal that comes while the output is put in place lets that finish: the output is\n"
                            "whole, standard error says so, and the status is that of the work done.\n";

// Where a command's summary begins in the tool's help; a longer usage goes on a line of its own.
const size_t SUMMARY_COLUMN = 37;

}  // namespace

// Gives the help of one command, or that of the whole tool for a name that FindCommand does not
// know. The caller cannot tell the two apart from the result, so a misspelt command has to be
// detected elsewhere. The text is returned as it stands, with no wrapping, and the caller must not
// free it.
const char* HelpText(const std::string& strCommand)
{
    // Tested first, so asking for one command's help never builds the list below.
    if (const COMMAND_DEF* pDef = FindCommand(strCommand))
        return pDef->pszHelp;
    // Static, because the returned pointer must outlive the call. The lambda runs once, on the
    // first call that gets this far, and C++ makes concurrent first calls wait for it. Commands()
    // is thus not needed while this file's globals are being set up.
    static const std::string s_strTool = [] {
        std::string strHelp = s_szToolHead;
        // Entries appear in the order of the registry, so a command added there shows up here
        // without any change to this file.
        for (const COMMAND_DEF& def : Commands()) {
            // The two leading blanks count towards SUMMARY_COLUMN.
            std::string strLine = std::string("  ") + def.pszUsage;
            // With a usage of 20 characters the line holds 22, and 15 blanks bring it to 37. At 34
            // characters one blank is left; at 35 the line is already 37 long, so the summary
            // moves to the next line behind 37 blanks. The strict comparison keeps at least one
            // blank between the two and keeps the unsigned subtraction from wrapping.
            strLine += strLine.size() < SUMMARY_COLUMN ? std::string(SUMMARY_COLUMN - strLine.size(), ' ')
                                                       : "\n" + std::string(SUMMARY_COLUMN, ' ');
            strHelp += strLine + def.pszSummary + "\n";
        }
        return strHelp + s_szToolTail;
    }();
    // Stays valid until the program's static objects are destroyed, as nothing changes the string
    // after it is built.
    return s_strTool.c_str();
}

}  // namespace textdb
