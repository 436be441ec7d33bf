// The command registry of the textdb tool, gathered from the commands' own sources.
#include "Registry.h"

#include <cstring>

namespace textdb {

// Serves the rest of the tool from one table of commands, built on the first call by expanding
// TEXTDB_COMMANDS into the g_cmd entries. The lookups and the listing below walk that table, so a
// pointer from FindCommand stays valid until the program ends.
const std::vector<COMMAND_DEF>& Commands()
{
#define TEXTDB_COMMAND_ENTRY(Name) g_cmd##Name,
    static const std::vector<COMMAND_DEF> s_arrCommands = {TEXTDB_COMMANDS(TEXTDB_COMMAND_ENTRY)};
#undef TEXTDB_COMMAND_ENTRY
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
    // A hit counts as a whole word: "max" in "max-errors " fails on the '-' behind it, and the
    // search goes on past the hit.
    for (const char* p = def.pszOptions; (p = std::strstr(p, pszLong)) != nullptr; p += nLen)
        if ((p == def.pszOptions || p[-1] == ' ') && p[nLen] == ' ')
            return true;
    return false;
}

bool CommandHas(const std::string& strName, unsigned nFlags)
{
    const COMMAND_DEF* pDef = FindCommand(strName);
    return pDef && (pDef->nFlags & nFlags) == nFlags;
}

std::string CommandList()
{
    std::string strList;
    for (const COMMAND_DEF& def : Commands()) {
        if (!*def.pszCiRuns) {
            strList += std::string(def.pszName) + "\n";
            continue;
        }
        for (const char* p = def.pszCiRuns; *p;) {
            const char* pEnd = std::strchr(p, '\n');
            const size_t nLen = pEnd ? static_cast<size_t>(pEnd - p) : std::strlen(p);
            strList += std::string(def.pszName) + " " + std::string(p, nLen) + "\n";
            // Steps over the line feed too; a run list that ends in one yields no empty last run.
            p += nLen + (pEnd ? 1 : 0);
        }
    }
    return strList;
}

}  // namespace textdb
