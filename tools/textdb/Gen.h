// textdb gen: a C++ header from a schema, holding per record type a struct, its descriptor table
// and its record definition, and the database class that registers them all.
#ifndef TEXTDB_GEN_H
#define TEXTDB_GEN_H

#include "Schema.h"

#include <string>

namespace textdb {

// Writes the header for schema into strHeader, laid out as clang-format lays it out with the
// project's .clang-format while the names fit its lines: a base name and keyword of up to 40
// characters together, and field names of up to 40. Longer names give a header that compiles all
// the same, some of its lines past 120 columns. strName is the base of the names (mended like
// every schema name, so "plant" gives CPlantDb, PLANT_VALVE, PLANT_DB_H); strSource is the
// schema's file name as the header's opening comment gives it.
//
// Every identifier carries a type mark or the base name (nTag, szName, PLANT_VALVE,
// CPlantValveDef, m_ValveDef), so no schema name can turn into a C++ keyword. A name is mended
// into an identifier by taking its runs of ASCII letters and digits as words. Refused, with
// strError "<pszDisplay>:<line>: message" naming the schema line: a keyword or field name
// without a letter or digit, two names that give one identifier, and a base name that is empty,
// begins with a digit or would take a name the library or the C headers define.
//
// A type named by SCHEMA::TypeName (so TYPE_X is the type that textdb's -t X picks) whose
// FieldCount() is -1 has its lines counted, and the generated Store writes each as its keyword
// alone: the engine hands such values to no definition, where textdb fmt reads and keeps them.
bool GenerateHeader(const SCHEMA& schema, const std::string& strName, const std::string& strSource,
                    const char* pszDisplay, std::string& strHeader, std::string& strError);

// The base name a schema's path gives when --name is not used: its file name less the extension.
std::string GenBaseName(const std::string& strPath);

}  // namespace textdb

#endif
