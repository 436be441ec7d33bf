// Schemas built in memory for the generator's tests: the cases that a schema file cannot state,
// such as a type whose lines take any values, all ignored (the field count -1).
#ifndef TESTS_TOOLS_GEN_GENSCHEMAS_H
#define TESTS_TOOLS_GEN_GENSCHEMAS_H

#include "Schema.h"

#include <string>

namespace gentest {

inline textdb::SCHEMA_FIELD Field(const char* pszName, MemoDbType nType, int nSize, int nLine)
{
    textdb::SCHEMA_FIELD field;
    field.strName = pszName;
    field.nType = nType;
    field.nSize = nType == MEMODB_INT ? 4 : nType == MEMODB_DOUBLE ? 8 : nSize;
    field.nOffset = 0;
    field.nLine = nLine;
    return field;
}

inline textdb::SCHEMA_TYPE Type(const char* pszKeyword, int nRequired, const char* pszHeader, int nLine)
{
    textdb::SCHEMA_TYPE type;
    type.strKeyword = pszKeyword;
    type.nRequired = nRequired;
    type.strHeader = pszHeader;
    type.nLine = nLine;
    type.nSeqOffset = type.nLineOffset = type.nRecSize = 0;
    return type;
}

// "anyvalues": VALVE records beside NOTE lines whose values are all ignored.
// "anykeywordless": lines without keywords, all of one type whose values are ignored.
// False for any other name.
inline bool FixtureSchema(const std::string& strCase, textdb::SCHEMA& schema)
{
    schema = textdb::SCHEMA();
    if (strCase == "anyvalues") {
        textdb::SCHEMA_TYPE valve = Type("VALVE", 1, "", 2);
        valve.arrFields.push_back(Field("Tag", MEMODB_INT, 0, 3));
        valve.arrFields.push_back(Field("Name", MEMODB_STRING, 16, 4));
        textdb::SCHEMA_TYPE note = Type("NOTE", 0, "; NOTE lines: their values are ignored\n", 5);
        note.bAnyValues = true;
        schema.arrTypes = {valve, note};
        return true;
    }
    if (strCase == "anykeywordless") {
        schema.strSeps = " \t";
        schema.strComment = "#";
        schema.bKeyword = false;
        textdb::SCHEMA_TYPE line = Type("any line", 0, "# lines of anything\n", 2);
        line.bAnyValues = true;
        schema.arrTypes = {line};
        return true;
    }
    return false;
}

}  // namespace gentest

#endif
