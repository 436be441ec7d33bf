// Command-line options of the textdb tool.
#include "Registry.h"
#include "Tool.h"

#include "Values.h"

#include <cstring>

namespace textdb {

namespace {

// Each value ties a row of s_arrOptionDefs to its case in Apply. That switch has no default, so a
// new kind without a case would be accepted and then change nothing.
enum OptionKind {
    OPT_SCHEMA,
    OPT_OUTPUT,
    OPT_IN_PLACE,
    OPT_CHECK,
    OPT_ROUND,
    OPT_HEADER,
    OPT_NO_HEADER,
    OPT_TYPE,
    OPT_KEY,
    OPT_FIELDS,
    OPT_JSON,
    OPT_CSV,
    OPT_TSV,
    OPT_MAX_ERRORS,
    OPT_HELP,
    OPT_NAME,
    OPT_JOBS,
    OPT_DELIMITER,
    OPT_SKIP_BAD,
    OPT_BUFFER_SIZE,
    OPT_PARALLEL,
};

// A row gives both the spelling that ParseOptions looks for and the checks made before the option
// takes effect. bValue decides whether the next argument may be consumed.
struct OPTION_DEF {
    OptionKind nKind;
    char chShort;  // 0: none
    const char* pszLong;
    bool bValue;           // takes a value
    const char* pszEmpty;  // the message for an empty value; null: an empty value is taken
};

// Both lookups in ParseOptions run through the whole table without stopping, so spellings must be
// unique: of two equal ones the later row would win. The order of rows matters only to
// OptionNames.
const OPTION_DEF s_arrOptionDefs[] = {
    {OPT_SCHEMA, 's', "schema", true, "the schema name is empty"},
    {OPT_OUTPUT, 'o', "output", true, "the output name is empty"},
    {OPT_IN_PLACE, 'i', "in-place", false, nullptr},
    {OPT_CHECK, 0, "check", false, nullptr},
    {OPT_ROUND, 0, "round", false, nullptr},
    {OPT_HEADER, 0, "header", false, nullptr},
    {OPT_NO_HEADER, 0, "no-header", false, nullptr},
    {OPT_TYPE, 't', "type", true, nullptr},
    {OPT_KEY, 'k', "key", true, nullptr},
    {OPT_FIELDS, 'f', "fields", true, "-f takes a list of field names"},
    {OPT_JSON, 0, "json", false, nullptr},
    {OPT_CSV, 0, "csv", false, nullptr},
    {OPT_TSV, 0, "tsv", false, nullptr},
    {OPT_MAX_ERRORS, 0, "max-errors", true, nullptr},
    {OPT_HELP, 'h', "help", false, nullptr},
    {OPT_NAME, 0, "name", true, nullptr},
    {OPT_JOBS, 'j', "jobs", true, nullptr},
    {OPT_DELIMITER, 'd', "delimiter", true, nullptr},
    {OPT_SKIP_BAD, 0, "skip-bad", false, nullptr},
    {OPT_BUFFER_SIZE, 'S', "buffer-size", true, nullptr},
    {OPT_PARALLEL, 0, "parallel", true, nullptr},
};

// The commands that take an option are in the registry.
bool Accepts(const OPTION_DEF& def, const std::string& strCommand)
{
    // A command the registry doesn't know takes no options, so ParseOptions refuses the first
    // option given to it.
    const COMMAND_DEF* pCommand = FindCommand(strCommand);
    return pCommand && TakesOption(*pCommand, def.pszLong);
}

// Stores one option that ParseOptions has already matched and checked against the command. Giving
// an option again replaces its earlier value, except that keys pile up and formats are counted. On
// false, strError holds the message.
bool Apply(const OPTION_DEF& def, const std::string& strValue, OPTIONS& options, std::string& strError)
{
    // An empty value can arrive as "--schema=" or as an empty argument of its own. Only rows with
    // a message refuse it here; the number, size and delimiter cases refuse it themselves.
    if (def.pszEmpty && strValue.empty()) {
        strError = def.pszEmpty;
        return false;
    }
    switch (def.nKind) {
    case OPT_SCHEMA:
        options.strSchema = strValue;
        break;
    case OPT_OUTPUT:
        options.strOutput = strValue;
        break;
    case OPT_IN_PLACE:
        options.bInPlace = true;
        break;
    case OPT_CHECK:
        options.bCheck = true;
        break;
    case OPT_ROUND:
        options.bRound = true;
        break;
    case OPT_SKIP_BAD:
        options.bSkipBad = true;
        break;
    case OPT_HEADER:
        options.bHeader = true;
        break;
    case OPT_NO_HEADER:
        options.bNoHeader = true;
        break;
    case OPT_FIELDS:
        options.strFields = strValue;
        options.bFields = true;
        break;
    case OPT_CSV:
        // The last format given wins, while nFormats counts them all: "--csv --json" leaves
        // DUMP_JSON with a count of 2, which shows that more than one was asked for.
        options.nFormat = DUMP_CSV;
        ++options.nFormats;
        break;
    case OPT_TSV:
        options.nFormat = DUMP_TSV;
        ++options.nFormats;
        break;
    case OPT_TYPE:
        options.strType = strValue;
        // An empty type is taken, so the flag is what tells "--type=" from no --type at all; bName
        // does the same for --name.
        options.bType = true;
        break;
    case OPT_KEY:
        // Keys are kept in command-line order, duplicates included.
        options.arrKeys.push_back(strValue);
        break;
    case OPT_JSON:
        options.nFormat = DUMP_JSON;
        ++options.nFormats;
        break;
    case OPT_MAX_ERRORS:
        // Zero is in range because CBadLines::Report takes it as no limit.
        if (!ParseCount(strValue, 0, 1000000000, options.nMaxErrors)) {
            strError = "--max-errors takes a count, not '" + strValue + "'";
            return false;
        }
        break;
    case OPT_HELP:
        options.bHelp = true;
        break;
    case OPT_NAME:
        options.strName = strValue;
        options.bName = true;
        break;
    case OPT_DELIMITER:
        // A tab is hard to give on a command line: "tab" and \t stand for it.
        if (strValue == "tab" || strValue == "\\t")
            options.chDelim = '\t';
        else if (strValue.size() == 1 && std::strchr(",;|\t", strValue[0]))
            options.chDelim = strValue[0];
        else {
            strError = "-d takes one of , ; | and tab (or \\t), not '" + strValue + "'";
            return false;
        }
        break;
    case OPT_BUFFER_SIZE:
        // ParseSize accepts any size above zero, so the lower limit is tested apart: "1K" parses
        // to 1024 and is still refused.
        if (!ParseSize(strValue, options.nBufferSize) || options.nBufferSize < MIN_SORT_BUFFER) {
            strError = "-S takes a size of at least 64K (a number of bytes, or with K, M or G), not '" + strValue + "'";
            return false;
        }
        break;
    case OPT_PARALLEL:
        if (!ParseCount(strValue, 1, 256, options.nParallel)) {
            strError = "--parallel takes a number of threads from 1 to 256, not '" + strValue + "'";
            return false;
        }
        break;
    case OPT_JOBS:
        if (!ParseCount(strValue, 1, 1024, options.nJobs)) {
            strError = "-j takes a number of threads from 1 to 1024, not '" + strValue + "'";
            return false;
        }
        break;
    }
    return true;
}

}  // namespace

// Reads digits followed by at most one unit letter, in powers of 1024: "64K" gives a count of 64
// and a shift of 10, so 65536. Signs, spaces and longer units such as "KB" are refused.
bool ParseSize(const std::string& strValue, unsigned long long& nBytes)
{
    size_t nDigits = 0;
    while (nDigits < strValue.size() && strValue[nDigits] >= '0' && strValue[nDigits] <= '9')
        ++nDigits;
    // std::stoull throws when it finds no digits or a number too large for its type, so both are
    // ruled out before the call. Leading zeros count towards the 12.
    if (nDigits == 0 || nDigits > 12)
        return false;
    unsigned long long nCount = std::stoull(strValue.substr(0, nDigits));
    const std::string strUnit = strValue.substr(nDigits);
    unsigned nShift = 0;
    if (strUnit == "K" || strUnit == "k")
        nShift = 10;
    else if (strUnit == "M" || strUnit == "m")
        nShift = 20;
    else if (strUnit == "G" || strUnit == "g")
        nShift = 30;
    else if (!strUnit.empty())
        return false;
    // 12 digits shifted by 30 stay well inside 64 bits.
    nBytes = nCount << nShift;
    // A count of zero, such as "0K", fails only here, when nBytes has already been overwritten.
    return nBytes > 0;
}

std::vector<std::string> OptionNames()
{
    std::vector<std::string> arrNames;
    for (const OPTION_DEF& def : s_arrOptionDefs)
        arrNames.push_back(def.pszLong);
    return arrNames;
}

// Walks the arguments once, sorting them into files and options, which may be mixed. The first
// error ends the walk, leaving options filled with what came before it.
bool ParseOptions(const std::string& strCommand, const std::vector<std::string>& arrArgs, OPTIONS& options,
                  std::string& strError)
{
    options = OPTIONS();
    options.strCommand = strCommand;
    bool bOptionsDone = false;
    for (size_t n = 0; n < arrArgs.size(); ++n) {
        const std::string& strArg = arrArgs[n];
        // A lone "-" and an empty argument count as files, which also guarantees that strArg[1]
        // exists in the short-option lookup below.
        if (bOptionsDone || strArg == "-" || strArg.empty() || strArg[0] != '-') {
            options.arrFiles.push_back(strArg);
            continue;
        }
        // Only the first "--" is dropped; a second one fails to reach this test and is kept as a
        // file name.
        if (strArg == "--") {
            bOptionsDone = true;
            continue;
        }
        const OPTION_DEF* pDef = nullptr;
        std::string strValue;
        bool bHaveValue = false;
        if (strArg.compare(0, 2, "--") == 0) {
            std::string strName = strArg.substr(2);
            // The split is at the first '=', so "--key=a=b" gives the value "a=b". With "--key="
            // the value is empty but present, and the next argument is left alone.
            size_t nEq = strName.find('=');
            if (nEq != std::string::npos) {
                strValue = strName.substr(nEq + 1);
                strName.erase(nEq);
                bHaveValue = true;
            }
            for (const OPTION_DEF& def : s_arrOptionDefs)
                if (strName == def.pszLong)
                    pDef = &def;
        } else {
            for (const OPTION_DEF& def : s_arrOptionDefs)
                if (def.chShort && strArg[1] == def.chShort)
                    pDef = &def;
            // The rest of a short option is its value: "-j8" gives "8". Short flags therefore
            // can't be joined; "-ih" is read as -i with the value "h" and refused below.
            if (pDef && strArg.size() > 2) {
                strValue = strArg.substr(2);
                bHaveValue = true;
            }
        }
        if (!pDef || !Accepts(*pDef, strCommand)) {
            strError = "unknown option " + strArg;
            return false;
        }
        if (pDef->bValue && !bHaveValue) {
            if (n + 1 >= arrArgs.size()) {
                strError = "option " + strArg + " needs a value";
                return false;
            }
            // The next argument is taken whatever it looks like: "-o --check" names the output
            // "--check". Advancing n keeps it from being parsed again.
            strValue = arrArgs[++n];
        } else if (!pDef->bValue && bHaveValue) {
            strError = "option " + strArg + " takes no value";
            return false;
        }
        if (!Apply(*pDef, strValue, options, strError))
            return false;
    }
    return true;
}

}  // namespace textdb
