// The writer of textdb gen's headers, in three parts by job: the names of one header
// (GenNames.cpp), the code of each record type (GenTypes.cpp), and the database class and the
// whole header (GenDatabase.cpp). Private to those sources.
#ifndef TEXTDB_GENWRITER_H
#define TEXTDB_GENWRITER_H

#include "GenCode.h"
#include "Schema.h"

#include <set>
#include <string>
#include <vector>

namespace textdb {
namespace gencode {

// --- The names of one header -----------------------------------------------------------------

struct GEN_FIELD {
    const SCHEMA_FIELD* pField;
    std::string strMember;  // nTag, dSize, szName
    std::string strEnum;    // FIELD_TAG
};

struct GEN_TYPE {
    const SCHEMA_TYPE* pType;
    std::string strName;    // the name the tool gives the type: SCHEMA::TypeName
    std::string strCamel;   // Valve
    std::string strStruct;  // PLANT_VALVE
    std::string strTable;   // g_arrPlantValveFields
    std::string strClass;   // CPlantValveDef
    std::string strMember;  // m_ValveDef
    std::string strEnum;    // TYPE_VALVE
    std::vector<GEN_FIELD> arrFields;
    int nSize;  // sizeof the struct
};

// Writes the header of one schema: Name first, then Write.
class CGenerator {
public:
    CGenerator(const SCHEMA& schema, const char* pszDisplay, std::string& strError)
        : m_Schema(schema), m_strDisplay(pszDisplay), m_strError(strError)
    {}

    bool Name(const std::string& strName, const std::string& strSource);
    std::string Write();

private:
    // The names of one type and of its fields, each claimed in its scope.
    bool NameType(int nType, std::set<std::string>& setGlobal, std::set<std::string>& setTypes);
    bool Fail(int nLine, const std::string& strMessage)
    {
        m_strError = m_strDisplay + (nLine > 0 ? ":" + std::to_string(nLine) : std::string()) + ": " + strMessage;
        return false;
    }
    // Records an identifier of one scope; false after a message when strWhat's name gives one
    // that is taken already.
    bool Claim(std::set<std::string>& setScope, const std::string& strId, int nLine, const std::string& strWhat);
    void WriteStruct(CCode& code, const GEN_TYPE& type);
    void WriteTable(CCode& code, const GEN_TYPE& type);
    void WriteDefinition(CCode& code, const GEN_TYPE& type);
    void WriteOperations(CCode& code, const GEN_TYPE& type);
    void WriteCountingType(CCode& code, const GEN_TYPE& type);
    void WriteDatabase(CCode& code);
    std::string TypeTitle(const GEN_TYPE& type) const;

    const SCHEMA& m_Schema;
    std::string m_strDisplay;
    std::string& m_strError;
    std::string m_strSource;
    std::string m_strBase;   // Plant
    std::string m_strUpper;  // PLANT
    std::string m_strClass;  // CPlantDb
    std::string m_strGuard;  // PLANT_DB_H
    std::vector<GEN_TYPE> m_arrTypes;
};

}  // namespace gencode
}  // namespace textdb

#endif
