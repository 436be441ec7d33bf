// textdb gen: the database class that registers every record type, and the whole header, laid
// out as the project's .clang-format lays out code, so that it reads like a header written by hand.
#include "GenWriter.h"

#include "Gen.h"

namespace textdb {
namespace gencode {

// Needs Name to have succeeded first, since it reads the class name and m_arrTypes that Name
// fills. The enumerators, the members and the Add calls in Init all follow the order of
// m_arrTypes.
void CGenerator::WriteDatabase(CCode& code)
{
    const std::string strSeps = Literal(m_Schema.strSeps);
    code.Line(0, "// The database of the files that " + CommentName(m_strSource) +
                     " describes: Load reads a file into the");
    code.Line(0, "// definitions below, Store writes them back. " +
                     std::string(m_Schema.bKeyword ? "Record lines begin with their type's keyword."
                                                   : "Record lines carry values only."));
    code.Line(0, "class " + m_strClass + " : public CTextDb {");
    code.Line(0, "public:");
    code.Line(1, "// The record types by number, as ReadRecord gives them and RecPtr takes them.");
    std::vector<std::string> arrEnums;
    for (const GEN_TYPE& type : m_arrTypes)
        arrEnums.push_back(type.strEnum);
    // The values carry no initialisers, so they count from 0 and TYPE_ number n is the definition
    // that Init adds as the n-th. Reordering one loop without the other would break that match.
    code.Enum(1, "RecType", arrEnums);
    code.Blank();
    for (const GEN_TYPE& type : m_arrTypes) {
        // The line is one indent, the class, a blank, the member and a semicolon. CPlantValveDef
        // m_ValveDef; takes 4 + 14 + 2 + 10 = 30 columns; past 120 the member moves to a line of
        // its own.
        if (static_cast<size_t>(INDENT) + type.strClass.size() + 2 + type.strMember.size() <= COLUMN_LIMIT) {
            code.Line(1, type.strClass + " " + type.strMember + ";");
        } else {
            code.Line(1, type.strClass);
            code.Line(2, type.strMember + ";");
        }
    }

    bool bAnyValues = false;
    for (const GEN_TYPE& type : m_arrTypes)
        bAnyValues = bAnyValues || type.pType->FieldCount() < 0;
    // Only a type with field count -1 brings in the two hiding methods; a count of 0 does not.
    if (bAnyValues) {
        std::string strCounts;
        for (const GEN_TYPE& type : m_arrTypes)
            if (type.pType->FieldCount() < 0)
                strCounts +=
                    "    if (bAdd && nType == " + type.strEnum + ")\n        " + type.strMember + ".AddRec();\n";
        // The newline that opens the raw text becomes a blank line after the members. The
        // generated Load must loop over this class's ReadRecord, as that is where the ignored
        // lines are counted, and bAdd of 0 reads a line without counting it.
        code.Lines(1, R"(
// The engine hands the lines of a type whose values are ignored to no definition; these two
// count them. They hide CTextDb's own, which do not: call them through this class.
int ReadRecord(int& nType, int bAdd)
{
    if (!CTextDb::ReadRecord(nType, bAdd))
        return 0;
)" + strCounts + R"(    return 1;
}
int Load(const char* pszFile)
{
    if (!Open(pszFile))
        return 0;
    int nType = -1;
    while (ReadRecord(nType, 1))
        continue;
    Close();
    return 1;
})");
    }
    code.Lines(0, R"(
protected:
    // Runs once, from the first Open or Store.
    void Init() override
    {)");
    // Init registers addresses of the database's own members, so the definitions are filled and
    // read in place.
    for (const GEN_TYPE& type : m_arrTypes)
        code.Line(2, "m_arrRecDefs.Add(&" + type.strMember + ");");
    code.Commented(2, {{"m_nRecTypes = " + std::to_string(m_arrTypes.size()) + ";", ""},
                       {std::string("m_bKeyword = ") + (m_Schema.bKeyword ? "1;" : "0;"),
                        m_Schema.bKeyword ? "every line begins with its type's keyword" : "lines carry values only"},
                       {"m_pszSeps = " + strSeps + ";", "the first is the one written"},
                       {"m_pszComment = " +
                            (m_Schema.strComment.empty() ? std::string("nullptr") : Literal(m_Schema.strComment)) + ";",
                        m_Schema.strComment.empty() ? "lines have no comments" : ""}});
    code.Line(1, "}");
    code.Line(0, "};");
}

std::string CGenerator::Write()
{
    CCode code;
    code.Line(0, "// " + m_strClass + ": the records of the files that a schema describes, as C++ structs, with their");
    code.Line(0, "// record definitions and the database class that reads and writes them. Written by textdb gen");
    code.Line(0, "// from " + CommentName(m_strSource) +
                     ": generate it again when the schema changes rather than edit it.");
    code.Lines(0, R"(//
// Not thread-safe: one thread at a time per database; distinct databases are independent.
#ifndef )" + m_strGuard +
                      R"(
#define )" + m_strGuard +
                      R"(

#include <OrvTextDb/MemoDb.h>
#include <OrvTextDb/TextDb.h>

#include <cstddef>
#include <cstdint>
#include <vector>)");
    for (const GEN_TYPE& type : m_arrTypes) {
        code.Blank();
        // Counts of 0 and -1 share the counting definition. For other types the order matters: the
        // table applies sizeof and offsetof to the struct, and the definition names both.
        if (type.pType->FieldCount() <= 0)
            WriteCountingType(code, type);
        else {
            WriteStruct(code, type);
            code.Blank();
            WriteTable(code, type);
            code.Blank();
            WriteDefinition(code, type);
        }
    }
    code.Blank();
    // Comes after every type because the class holds the definitions by value and needs them
    // complete.
    WriteDatabase(code);
    code.Blank();
    code.Line(0, "#endif");
    return code.Text();
}

}  // namespace gencode

bool GenerateHeader(const SCHEMA& schema, const std::string& strName, const std::string& strSource,
                    const char* pszDisplay, std::string& strHeader, std::string& strError)
{
    gencode::CGenerator generator(schema, pszDisplay, strError);
    // Name must run before Write, as it prepares the names and sizes that Write prints. On a
    // refusal strHeader keeps its former text.
    if (!generator.Name(strName, strSource))
        return false;
    strHeader = generator.Write();
    return true;
}

}  // namespace textdb
