// The command registry of the textdb tool.
#include "Registry.h"

#include "Commands.h"
#include "Help.h"

#include <cstring>

namespace textdb {

const std::vector<COMMAND_DEF>& Commands()
{
    static const std::vector<COMMAND_DEF> s_arrCommands = {
        {"version", CmdVersion, "help ", "version FILE...", "print the version on each file's first line",
         g_szVersionHelp},
        {"check", CmdCheck, "schema max-errors jobs help ", "check -s SCHEMA [-j N] FILE...",
         "report every bad line as FILE:LINE: message", g_szCheckHelp},
        {"fmt", CmdFmt, "schema output in-place check round max-errors help ", "fmt -s SCHEMA FILE",
         "write a file in its canonical form (-i: in place)", g_szFmtHelp},
        {"sort", CmdSort, "schema output in-place type key round max-errors help ",
         "sort -s SCHEMA -k FIELD[:desc]... FILE", "sort the records of one type on one or more keys", g_szSortHelp},
        {"dump", CmdDump, "schema output type fields json csv tsv max-errors help ", "dump -s SCHEMA FILE",
         "print the records as a table, JSON Lines, CSV or TSV", g_szDumpHelp},
        {"import", CmdImport, "schema output type csv tsv delimiter header no-header round skip-bad max-errors help ",
         "import -s SCHEMA [-d CHAR] FILE", "write a CSV or TSV table as a record file", g_szImportHelp},
        {"schema", CmdSchema, "output header no-header help ", "schema FILE",
         "write a starting schema guessed from a sample file", g_szSchemaHelp},
        {"gen", CmdGen, "schema output name help ", "gen -s SCHEMA [-o OUT.h] [--name NAME]",
         "write a C++ header for hosts of the schema's files", g_szGenHelp},
    };
    return s_arrCommands;
}

const COMMAND_DEF* FindCommand(const std::string& strName)
{
    for (const COMMAND_DEF& def : Commands())
        if (strName == def.pszName)
            return &def;
    return nullptr;
}

bool TakesOption(const COMMAND_DEF& def, const char* pszLong)
{
    const size_t nLen = std::strlen(pszLong);
    for (const char* p = def.pszOptions; (p = std::strstr(p, pszLong)) != nullptr; p += nLen)
        if ((p == def.pszOptions || p[-1] == ' ') && p[nLen] == ' ')
            return true;
    return false;
}

}  // namespace textdb
