// textdb gen: writes the C++ header of a schema's record types for its hosts.
#include "Gen.h"

#include "Commands.h"
#include "Io.h"
#include "Registry.h"
#include "Text.h"
#include "Tool.h"

#include <cstdio>

namespace textdb {

// Strips the directories, then the last extension: "conf/plant.v2.schema" gives "plant.v2". Only
// '/' separates directories, and a path that ends in one gives an empty name.
std::string GenBaseName(const std::string& strPath)
{
    // Without a '/' the search gives npos, and adding 1 wraps it to 0, so the whole path is kept.
    std::string strFile = strPath.substr(strPath.find_last_of('/') + 1);
    size_t nDot = strFile.rfind('.');
    // A dot in first place starts the name instead of an extension: ".schema" stays whole, where
    // erasing from it would leave nothing.
    if (nDot != std::string::npos && nDot > 0)
        strFile.erase(nDot);
    return strFile;
}

namespace {

// The default that --name describes here is what GenBaseName returns, so the two must change
// together.
const char s_szGenHelp[] =
    "Usage: textdb gen -s SCHEMA [-o OUT.h] [--name NAME]\n"
    "Write a C++17 header for a host of SCHEMA's files. For each record type it holds a plain\n"
    "struct of the type's fields (int32_t, double, char[SIZE]) with a static_assert on its size,\n"
    "the struct's MEMODB_REC table, and a record definition that keeps the records in a\n"
    "std::vector and converts every value through CMemoDb; then a database class derived from\n"
    "CTextDb whose Init registers them all with the schema's separators, comment marker and\n"
    "keyword mode. A type whose lines take any values, all ignored, still has its lines counted;\n"
    "its Store writes each back without the values, which textdb fmt keeps.\n"
    "The header includes <OrvTextDb/TextDb.h> and <OrvTextDb/MemoDb.h> and nothing else of the\n"
    "library. Names come from NAME and the schema: with NAME plant and a type VALVE with a\n"
    "field Tag, the header holds CPlantDb, CPlantValveDef, PLANT_VALVE and its member nTag.\n"
    "Field names are mended as schema mends a heading: one without a letter or digit gives F<n>,\n"
    "one whose C++ names another field's give too is numbered (dFlowRate_2). A type or base name\n"
    "that gives no C++ name, or the same one as another, is refused with its line.\n"
    "\n"
    "Options:\n"
    "  -s, --schema SCHEMA  the schema (required)\n"
    "  -o, --output OUT.h   write to OUT.h as Store does, once complete (default: standard\n"
    "                       output)\n"
    "      --name NAME      the base of the names (default: the schema's file name less its\n"
    "                       extension)\n"
    "  -h, --help           show this help\n";

// Builds the whole header in memory before WriteOutput is called, so a usage error, a schema that
// does not load or a refused name ends the command with the output untouched.
int CmdGen(const OPTIONS& options)
{
    // Holds the first usage problem found; a missing schema is named before a stray FILE.
    const char* pszUsage = nullptr;
    if (options.strSchema.empty())
        pszUsage = "no schema given (-s SCHEMA)";
    else if (!options.arrFiles.empty())
        pszUsage = "gen takes no FILE: the schema comes with -s";
    if (pszUsage)
        return UsageError("gen", pszUsage);

    SCHEMA schema;
    if (!LoadSchemaFor(options, schema))
        return EXIT_TROUBLE;
    // The flag decides, not the text: a NAME given as empty is passed on as it is and does not
    // fall back to the file name.
    const std::string strName = options.bName ? options.strName : GenBaseName(options.strSchema);
    std::string strHeader;
    std::string strError;
    // Unlike the base name, this keeps the extension: "conf/plant.schema" gives "plant.schema".
    const std::string strSource = options.strSchema.substr(options.strSchema.find_last_of('/') + 1);
    if (!GenerateHeader(schema, strName, strSource, options.strSchema.c_str(), strHeader, strError)) {
        std::fprintf(stderr, "textdb: gen: %s\n", Printable(strError).c_str());
        return EXIT_TROUBLE;
    }
    return WriteOutput(options, strHeader);
}

}  // namespace

// Filled by position, so the entries must keep the order of COMMAND_DEF's members.
const COMMAND_DEF g_cmdGen = {"gen",
                              CmdGen,
                              "schema output name help ",
                              "gen -s SCHEMA [-o OUT.h] [--name NAME]",
                              "write a C++ header for hosts of the schema's files",
                              s_szGenHelp,
                              0,
                              "-s SCHEMA"};

}  // namespace textdb
