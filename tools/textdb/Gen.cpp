// textdb gen: writes the C++ header of a schema's record types, laid out as the project's
// .clang-format lays out code, so that it reads like a header written by hand.
#include "Gen.h"

#include "Commands.h"
#include "GenCode.h"
#include "Io.h"
#include "Registry.h"

#include "Text.h"
#include "Tool.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <vector>

namespace textdb {

namespace {

using namespace gencode;

// First words of the macros and types that the two library headers and the C headers they bring
// define in upper case (INT32_MAX, SEEK_SET, MEMODB_INT, TDBERR_MISSING, PLATFORM_API): a base
// name beginning with one of them could make a struct name or the include guard collide.
const char* const s_arrReservedPrefixes[] = {
    "BIG",   "BYTE",     "EXIT",    "FD",     "FILENAME", "FOPEN",   "INT",     "INT8",     "INT16",      "INT32",
    "INT64", "INTMAX",   "INTPTR",  "LC",     "LITTLE",   "MB",      "MEMODB",  "MEMOSORT", "ORVSUPPORT", "ORVTEXTDB",
    "PDP",   "PLATFORM", "PTRDIFF", "RAND",   "RENAME",   "RUNTIME", "SEEK",    "SIG",      "SIZE",       "TDBERR",
    "TMP",   "UINT",     "UINT8",   "UINT16", "UINT32",   "UINT64",  "UINTMAX", "UINTPTR",  "WCHAR",      "WINT",
};

// Class names of the library that C<Base>Db could take.
const char* const s_arrLibraryClasses[] = {"CTextDb", "CMemoDb"};

// --- The names of one header -----------------------------------------------------------------

struct GEN_FIELD {
    // A schema field with the names it gets in the header. pField points into the schema handed to
    // the generator, so that schema must neither change nor go away before the header is written.
    const SCHEMA_FIELD* pField;
    std::string strMember;  // nTag, dSize, szName
    std::string strEnum;    // FIELD_TAG
};

// A record type with the names made for it. NameType fills it once, and the Write methods only
// read it, so a name in a declaration and in its uses comes from the same string. pType points
// into the schema, as GEN_FIELD's pField does.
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
    // Used for the static_assert on the struct. A type without fields ends up with 0 here, and
    // WriteCountingType does not read it.
    int nSize;  // sizeof the struct
};

// Turns a schema into the text of its header in two steps. Name makes and checks the identifiers
// and fills m_arrTypes; Write then puts the text together from them and has no failure to report.
// Write may follow only a Name that returned true, and Name is to be called once per object, since
// it appends to m_arrTypes without emptying it.
class CGenerator {
public:
    // The schema and strError are held by reference and must outlive the generator; the display
    // name is copied.
    CGenerator(const SCHEMA& schema, const char* pszDisplay, std::string& strError)
        : m_Schema(schema), m_strDisplay(pszDisplay), m_strError(strError)
    {}

    bool Name(const std::string& strName, const std::string& strSource);
    std::string Write();

private:
    // The names of one type and of its fields, each claimed in its scope.
    bool NameType(int nType, std::set<std::string>& setGlobal, std::set<std::string>& setTypes);
    // Returns false in every case, so that a caller can write return Fail(...). With nLine 12 and
    // the display name plant.txt the message begins "plant.txt:12: "; with nLine 0, for faults of
    // the base name that no schema line causes, it begins "plant.txt: ".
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

// The set's insert does the test and the recording in one step: its second member is false when
// the identifier was there before. The message names the later of the two claimants, with its
// line, since the earlier one was accepted without complaint.
bool CGenerator::Claim(std::set<std::string>& setScope, const std::string& strId, int nLine, const std::string& strWhat)
{
    if (setScope.insert(strId).second)
        return true;
    return Fail(nLine, strWhat + " gives the C++ name " + strId + ", which another name of the schema gives too");
}

// Makes the names shared by the whole header first, because NameType builds on m_strBase and
// m_strUpper, then names the types. It stops at the first name that fails, with the message in
// m_strError and m_arrTypes possibly filled in part.
bool CGenerator::Name(const std::string& strName, const std::string& strSource)
{
    m_strSource = strSource;
    m_strBase = Camel(strName);
    m_strUpper = Upper(strName);
    // A base that starts with a digit has to be refused: it would stand at the very front of the
    // struct names and of the include guard, and no C++ identifier may begin with a digit.
    if (m_strBase.empty() || !IsUpper(m_strBase[0]))
        return Fail(0, "the name '" + Printable(strName) +
                           "' gives no C++ name: it needs a letter first (choose one with --name)");
    // Whole first words are compared, not leading letters: INT_PUMP has the first word INT and is
    // refused, while INTAKE passes. Without an underscore, find gives npos and substr takes the
    // entire name.
    const std::string strFirstWord = m_strUpper.substr(0, m_strUpper.find('_'));
    for (const char* pszPrefix : s_arrReservedPrefixes)
        if (strFirstWord == pszPrefix)
            return Fail(0, "the name '" + Printable(strName) + "' would give names beginning with " + pszPrefix +
                               "_, as the library's or the C library's own do (choose another with --name)");
    // A base of Text gives CTextDb here, the very class that the generated one derives from, hence
    // the check that follows.
    m_strClass = "C" + m_strBase + "Db";
    for (const char* pszClass : s_arrLibraryClasses)
        if (m_strClass == pszClass)
            return Fail(0, "the name '" + Printable(strName) + "' gives the database class " + m_strClass +
                               ", a class of the library (choose another with --name)");
    m_strGuard = m_strUpper + "_DB_H";

    // The global scope starts with the database class and the guard already taken, so that a type
    // cannot claim them. With the base PLANT, a type whose upper-case name is DB_H would give the
    // struct PLANT_DB_H, which is the guard's macro.
    std::set<std::string> setGlobal{m_strClass, m_strGuard}, setTypes;
    // NameType appends one entry per type, so a type has the same index in m_arrTypes as in the
    // schema. WriteDatabase takes both the RecType enumerators and the registrations in Init from
    // that order.
    for (size_t nType = 0; nType < m_Schema.arrTypes.size(); ++nType)
        if (!NameType(static_cast<int>(nType), setGlobal, setTypes))
            return false;
    return true;
}

// Global names go into setGlobal, shared by the whole header, and enumerators of RecType into
// setTypes, since they live in the database class. The sets for members and field enumerators are
// local to the call, so two types may have fields of the same name. The type is appended only once
// each claim has succeeded.
bool CGenerator::NameType(int nType, std::set<std::string>& setGlobal, std::set<std::string>& setTypes)
{
    const SCHEMA_TYPE& type = m_Schema.arrTypes[static_cast<size_t>(nType)];
    // The name that the tool's messages and -t use, so that TYPE_X is the type -t X picks.
    const std::string strTypeName = m_Schema.TypeName(nType);
    const std::string strWhat = "the type '" + Printable(strTypeName) + "'";
    GEN_TYPE gen;
    gen.pType = &type;
    gen.strName = strTypeName;
    gen.strCamel = Camel(strTypeName);
    // Only an empty result is refused here. Unlike the base name, a type's name may begin with a
    // digit, because in each identifier something stands before it, as in TYPE_ or m_.
    if (gen.strCamel.empty())
        return Fail(type.nLine, strWhat + " gives no C++ name: it holds no ASCII letter or digit");
    gen.strStruct = m_strUpper + "_" + Upper(strTypeName);
    gen.strTable = "g_arr" + m_strBase + gen.strCamel + "Fields";
    gen.strClass = "C" + m_strBase + gen.strCamel + "Def";
    // This name needs no claim of its own: it is made from the same strCamel as the class name, so
    // two types whose classes differ have different members too.
    gen.strMember = "m_" + gen.strCamel + "Def";
    gen.strEnum = "TYPE_" + Upper(strTypeName);
    if (!Claim(setGlobal, gen.strStruct, type.nLine, strWhat) || !Claim(setGlobal, gen.strClass, type.nLine, strWhat) ||
        !Claim(setTypes, gen.strEnum, type.nLine, strWhat))
        return false;
    setGlobal.insert(gen.strTable);  // unique when the class name is

    std::set<std::string> setMembers, setEnums;
    // Lays the fields out as a compiler with natural alignment would: nOffset is the end of the
    // last field placed, nAlign the strictest alignment met so far. An int, a double and a char[5]
    // end at 4, then 16 (the double starts at 8), then 21.
    int nOffset = 0, nAlign = 1;
    for (const SCHEMA_FIELD& field : type.arrFields) {
        const std::string strFieldWhat = "the field '" + Printable(field.strName) + "'";
        GEN_FIELD genField;
        genField.pField = &field;
        const std::string strCamel = Camel(field.strName);
        if (strCamel.empty())
            return Fail(field.nLine, strFieldWhat + " gives no C++ name: it holds no ASCII letter or digit");
        // The mark also keeps a member valid when the field's name begins with a digit. Whatever
        // is neither an int nor a double is treated as text, here and in the writing methods.
        const char* pszMark = field.nType == MEMODB_INT ? "n" : field.nType == MEMODB_DOUBLE ? "d" : "sz";
        genField.strMember = pszMark + strCamel;
        genField.strEnum = "FIELD_" + Upper(field.strName);
        // Both names are claimed because the member's mark depends on the type: an int and a
        // double field both named Tag give the distinct members nTag and dTag, but the same
        // enumerator FIELD_TAG, which the second claim refuses.
        if (!Claim(setMembers, genField.strMember, field.nLine, strFieldWhat) ||
            !Claim(setEnums, genField.strEnum, field.nLine, strFieldWhat))
            return false;
        // The natural layout: 4-byte ints and 8-byte doubles at multiples of their size.
        const int nFieldAlign = field.nType == MEMODB_DOUBLE ? 8 : field.nType == MEMODB_INT ? 4 : 1;
        nAlign = std::max(nAlign, nFieldAlign);
        // Rounds the end of the previous field up to this field's alignment, then adds its size.
        // For a double after an int: (4 + 7) / 8 * 8 = 8, and 8 + 8 = 16.
        nOffset = (nOffset + nFieldAlign - 1) / nFieldAlign * nFieldAlign + field.nSize;
        gen.arrFields.push_back(genField);
    }
    // The struct's size is rounded up to its strictest alignment, as the elements of an array
    // need: 21 bytes with an alignment of 8 become (21 + 7) / 8 * 8 = 24.
    gen.nSize = (nOffset + nAlign - 1) / nAlign * nAlign;
    m_arrTypes.push_back(gen);
    return true;
}

// For a type named VALVE this gives "VALVE records" in a schema with keywords, and otherwise
// "Records (VALVE, lines without a keyword)". Callers continue the sentence after it.
std::string CGenerator::TypeTitle(const GEN_TYPE& type) const
{
    const std::string strName = CommentName(type.strName);
    return m_Schema.bKeyword ? strName + " records" : "Records (" + strName + ", lines without a keyword)";
}

void CGenerator::WriteStruct(CCode& code, const GEN_TYPE& type)
{
    const SCHEMA_TYPE& schemaType = *type.pType;
    const int nFields = static_cast<int>(type.arrFields.size());

    // Three fields of which two are required read "3 fields, of which a line gives at least the
    // first 2."; with one required the number is left off and the sentence ends at "the first".
    // The test for all fields comes before the others, so that a single required field reads "all
    // of which".
    std::string strRequired = ", of which a line gives at least the first";
    if (schemaType.nRequired == nFields)
        strRequired = ", all of which a line gives";
    else if (schemaType.nRequired == 0)
        strRequired = ", of which a line may give none";
    else if (schemaType.nRequired > 1)
        strRequired += " " + std::to_string(schemaType.nRequired);
    code.Line(0, "// " + TypeTitle(type) + ": " + Plural(nFields, "field") + strRequired + ".");
    code.Line(0, "// Each field's trailing comment gives its name in the schema.");
    code.Line(0, "struct " + type.strStruct + " {");
    std::vector<std::pair<std::string, std::string>> arrMembers;
    // A text field's nSize counts the terminating NUL, so a size of 16 is declared as char[16] and
    // described as at most 15 bytes. Members keep the schema's order, which the offsets computed
    // in NameType assume.
    for (const GEN_FIELD& field : type.arrFields) {
        const SCHEMA_FIELD& schemaField = *field.pField;
        std::string strName = CommentName(schemaField.strName);
        if (schemaField.nType == MEMODB_INT)
            arrMembers.push_back({"int32_t " + field.strMember + ";", strName});
        else if (schemaField.nType == MEMODB_DOUBLE)
            arrMembers.push_back({"double " + field.strMember + ";", strName});
        else
            arrMembers.push_back(
                {"char " + field.strMember + "[" + std::to_string(schemaField.nSize) + "];",
                 strName + (schemaField.nSize == 1
                                ? ": the terminating NUL only, always empty"
                                : ": at most " + Plural(schemaField.nSize - 1, "byte") + " and the terminating NUL")});
    }
    code.Commented(1, arrMembers);
    code.Line(0, "};");
    // Has the host's compiler compare its own layout with the one computed in NameType, so a
    // platform that aligns int32_t or double differently fails to compile instead of using a
    // struct of another size.
    code.Packed(0, "static_assert(",
                {"sizeof(" + type.strStruct + ") == " + std::to_string(type.nSize),
                 "\"int32_t and double are not aligned to their sizes\""},
                ");");
}

// The position of a descriptor is the field number that the definition passes to m_Memo, so this
// loop must run in the same order as the one that writes the Field enumerators.
void CGenerator::WriteTable(CCode& code, const GEN_TYPE& type)
{
    code.Line(0, "// The descriptors of the fields of " + type.strStruct + ", in the order of the values on a line.");
    code.Line(0, "inline const MEMODB_REC " + type.strTable + "[] = {");
    for (const GEN_FIELD& field : type.arrFields) {
        const SCHEMA_FIELD& schemaField = *field.pField;
        const char* pszType = schemaField.nType == MEMODB_INT      ? "MEMODB_INT"
                              : schemaField.nType == MEMODB_DOUBLE ? "MEMODB_DOUBLE"
                                                                   : "MEMODB_STRING";
        // Sizes and offsets are written as expressions over the struct, not as numbers, so they
        // follow whatever layout the host's compiler chooses.
        const std::string strSize = schemaField.nType == MEMODB_INT ? "sizeof(int32_t)"
                                    : schemaField.nType == MEMODB_DOUBLE
                                        ? "sizeof(double)"
                                        : "sizeof(" + type.strStruct + "::" + field.strMember + ")";
        code.Packed(1, "{",
                    {Literal(schemaField.strName), pszType, strSize,
                     "offsetof(" + type.strStruct + ", " + field.strMember + ")"},
                    "},");
    }
    code.Line(0, "};");
}

// Writes the class that keeps a type's records, from its field numbers and constructor to the
// vector; WriteOperations then adds the overrides and the private members and closes the class.
void CGenerator::WriteDefinition(CCode& code, const GEN_TYPE& type)
{
    const SCHEMA_TYPE& schemaType = *type.pType;
    const int nFields = static_cast<int>(type.arrFields.size());
    const std::string strCount = "NUM_FIELDS";

    code.Line(0, "// The " + TypeTitle(type) + " in a std::vector. Every conversion between a value's text and its");
    code.Line(0, "// field goes through a CMemoDb over " + type.strTable + ".");
    code.Line(0, "class " + type.strClass + " : public CRecDefIntf {");
    code.Line(0, "public:");
    code.Line(1, "// The fields by number, as CMemoDb and CMemoSort take them.");
    std::vector<std::string> arrEnums;
    for (const GEN_FIELD& field : type.arrFields)
        arrEnums.push_back(field.strEnum);
    code.Enum(1, "Field", arrEnums);
    code.Line(1, "static constexpr int " + strCount + " = " + std::to_string(nFields) + ";");
    code.Blank();
    const std::string strInit = "m_Memo(" + type.strTable + ", " + strCount + ")";
    // The 5 counts the characters of "() : " between class and initializer. CPlantValveDef takes
    // 14 and m_Memo(g_arrPlantValveFields, NUM_FIELDS) takes 41, so that line needs 60 columns
    // besides the indent. If it does not fit, the initializer moves to a line of its own.
    if (static_cast<size_t>(INDENT) + type.strClass.size() + 5 + strInit.size() <= COLUMN_LIMIT) {
        code.Line(1, type.strClass + "() : " + strInit);
    } else {
        code.Line(1, type.strClass + "()");
        code.Packed(2, ": m_Memo(", {type.strTable, strCount}, ")");
    }
    code.Line(1, "{");
    if (m_Schema.bKeyword)
        code.Assign(2, "m_strKeyword", schemaType.strKeyword);
    // The field count has to be emitted before the SetNumRqFields call, an order that the
    // generated line's own trailing comment also asks hosts to keep.
    code.Line(2, "m_nFields = " + strCount + ";");
    code.Line(2, "SetNumRqFields(" + std::to_string(schemaType.nRequired) + ");  // after m_nFields");
    if (!schemaType.strHeader.empty())
        code.Assign(2, "m_strHeader", schemaType.strHeader);
    code.Line(1, "}");
    code.Blank();
    code.Line(1, "// The records, in the order they were read.");
    code.Line(1, "std::vector<" + type.strStruct + "> m_arrRecs;");
    code.Blank();
    WriteOperations(code, type);
}

// The nine operations through which the engine reads and writes the records, over the vector.
void CGenerator::WriteOperations(CCode& code, const GEN_TYPE& type)
{
    // In the generated class SetRec stores a pointer into m_arrRecs, and GetField reads through
    // it. GetField therefore belongs after a SetRec that returned nonzero, and an AddRec in
    // between may move the vector's records and leave the pointer stale. The same holds for what
    // RecPtr returns. The struct's name is spliced into the raw text in two places, for Clean and
    // for the cast.
    code.Lines(1, R"(// Reading: Clean, then one SetField per value on the line, then AddRec. A zero-filled
// record leaves a 0 in the last byte of every string field, where CMemoDb wants one.
void Clean() override { m_Work = )" +
                      type.strStruct + R"((); }
void SetField(int nField, const char* pszText) override { m_Memo.SetField(pszText, &m_Work, nField); }
void AddRec() override { m_arrRecs.push_back(m_Work); }
const char* FieldName(unsigned short nField) override { return m_Memo.FieldName(nField); }

// Writing: NumRecs, then per record SetRec and, per field, GetField and FieldType.
unsigned long NumRecs() override { return static_cast<unsigned long>(m_arrRecs.size()); }
int SetRec(int nRec) override
{
    m_pSelected = static_cast<const )" +
                      type.strStruct + R"(*>(RecPtr(nRec));
    return m_pSelected != nullptr;
}
CString GetField(int nField) override { return m_Memo.GetString(m_pSelected, nField); }
MemoDbType FieldType(int nField) override { return m_Memo.FieldType(nField); }
void* RecPtr(int nRec) override
{
    if (nRec < 0 || static_cast<size_t>(nRec) >= m_arrRecs.size())
        return nullptr;
    return &m_arrRecs[static_cast<size_t>(nRec)];
}

// Typed access to the fields of these records, by number or by name.
const CMemoDb& Memo() const { return m_Memo; }

)");
    code.Line(0, "private:");
    code.Commented(1, {{"CMemoDb m_Memo;", ""},
                       {type.strStruct + " m_Work{};", "the record being read"},
                       {"const " + type.strStruct + "* m_pSelected = nullptr;", "the record being written"}});
    code.Line(0, "};");
}

// A type without fields: its lines carry the keyword alone (field count 0), or values that are
// all ignored (field count -1). Either way there is nothing to keep but the number of lines.
void CGenerator::WriteCountingType(CCode& code, const GEN_TYPE& type)
{
    const SCHEMA_TYPE& schemaType = *type.pType;
    // A negative count means that values are accepted and dropped, 0 that a line has none. The two
    // differ in the comment and in the m_nFields written below; for the negative ones
    // WriteDatabase also adds the code that counts their lines.
    if (schemaType.FieldCount() < 0) {
        code.Line(0, "// " + TypeTitle(type) + ": a line may carry any number of values, all ignored.");
        code.Line(0, "// The engine hands such lines to no definition: " + m_strClass +
                         "::ReadRecord counts them through AddRec,");
        code.Line(0, "// and Store writes each back without its values, which textdb fmt keeps.");
    } else {
        code.Line(0, "// " + TypeTitle(type) + ": the lines carry no values, so the records are only counted.");
    }
    code.Line(0, "class " + type.strClass + " : public CRecDefIntf {");
    code.Line(0, "public:");
    code.Line(1, type.strClass + "()");
    code.Line(1, "{");
    if (m_Schema.bKeyword)
        code.Assign(2, "m_strKeyword", schemaType.strKeyword);
    code.Line(2, "m_nFields = " + std::to_string(schemaType.FieldCount()) + ";");
    code.Line(2, "SetNumRqFields(0);");
    if (!schemaType.strHeader.empty())
        code.Assign(2, "m_strHeader", schemaType.strHeader);
    // This text carries its own indentation and is therefore written at level 0. Its first line
    // closes the constructor body opened above, so the two must be changed together.
    code.Lines(0, R"(    }

    // The lines read, and the records that Store writes.
    unsigned long m_nRecs = 0;

    void AddRec() override { ++m_nRecs; }
    unsigned long NumRecs() override { return m_nRecs; }
    int SetRec(int nRec) override { return nRec >= 0 && static_cast<unsigned long>(nRec) < m_nRecs; }
};)");
}

// Writes the class that ties the definitions together. It has one member per type, and Init
// registers their addresses with the engine, so the number of a type is its place in that
// registration.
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
    code.Enum(1, "RecType", arrEnums);
    code.Blank();
    for (const GEN_TYPE& type : m_arrTypes) {
        // The 2 stands for the space and the semicolon: CPlantValveDef m_ValveDef; takes 14 + 2 +
        // 10 = 26 columns after the indent.
        if (static_cast<size_t>(INDENT) + type.strClass.size() + 2 + type.strMember.size() <= COLUMN_LIMIT) {
            code.Line(1, type.strClass + " " + type.strMember + ";");
        } else {
            code.Line(1, type.strClass);
            code.Line(2, type.strMember + ";");
        }
    }

    // The replacements for ReadRecord and Load are written only when some type has a negative
    // field count; otherwise the class keeps those it inherits from CTextDb.
    bool bAnyValues = false;
    for (const GEN_TYPE& type : m_arrTypes)
        bAnyValues = bAnyValues || type.pType->FieldCount() < 0;
    if (bAnyValues) {
        // Collects one test per such type, spliced into ReadRecord after the base has read a line
        // successfully. The tests look at bAdd as well, so a line read without adding is not
        // counted.
        std::string strCounts;
        for (const GEN_TYPE& type : m_arrTypes)
            if (type.pType->FieldCount() < 0)
                strCounts +=
                    "    if (bAdd && nType == " + type.strEnum + ")\n        " + type.strMember + ".AddRec();\n";
        // Load is written out as well because it has to call the ReadRecord of this class; with
        // the inherited one the lines of these types would go uncounted. The raw text starts with
        // a line break, which leaves a blank line after the members.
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
    // Registers the definitions in the order of the RecType enumerators. ReadRecord's tests
    // compare nType with those enumerators, so a different order here would count lines for the
    // wrong type.
    for (const GEN_TYPE& type : m_arrTypes)
        code.Line(2, "m_arrRecDefs.Add(&" + type.strMember + ");");
    // An empty comment marker in the schema is written as nullptr rather than as an empty literal.
    // The separators and the marker are string literals in the generated code, so the pointers
    // stay valid for the whole run of the host.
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
    // The first line, a bare comment sign, continues the comment begun above. The guard opened
    // here is closed by the #endif that Write adds last.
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
        if (type.pType->FieldCount() <= 0)
            WriteCountingType(code, type);
        else {
            // The order is needed for the header to compile: the table takes sizeof and offsetof
            // of the struct, and the definition's constructor names the table.
            WriteStruct(code, type);
            code.Blank();
            WriteTable(code, type);
            code.Blank();
            WriteDefinition(code, type);
        }
    }
    code.Blank();
    // The database comes after every definition because it holds them as members, which requires
    // complete types.
    WriteDatabase(code);
    code.Blank();
    code.Line(0, "#endif");
    return code.Text();
}

}  // namespace

// On failure strHeader is left as it was and strError holds the message, with pszDisplay in front.
// On success strError is not touched.
bool GenerateHeader(const SCHEMA& schema, const std::string& strName, const std::string& strSource,
                    const char* pszDisplay, std::string& strHeader, std::string& strError)
{
    CGenerator generator(schema, pszDisplay, strError);
    if (!generator.Name(strName, strSource))
        return false;
    strHeader = generator.Write();
    return true;
}

std::string GenBaseName(const std::string& strPath)
{
    std::string strFile = strPath.substr(strPath.find_last_of('/') + 1);
    size_t nDot = strFile.rfind('.');
    if (nDot != std::string::npos && nDot > 0)
        strFile.erase(nDot);
    return strFile;
}

namespace {

// The names quoted in this text, from CPlantDb to nTag, are those that Name and NameType build, so
// a change to their prefixes or suffixes has to be repeated here.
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
    "A schema name that gives no C++ name, or the same one as another, is refused with its line.\n"
    "\n"
    "Options:\n"
    "  -s, --schema SCHEMA  the schema (required)\n"
    "  -o, --output OUT.h   write to OUT.h as Store does, once complete (default: standard\n"
    "                       output)\n"
    "      --name NAME      the base of the names (default: the schema's file name less its\n"
    "                       extension)\n"
    "  -h, --help           show this help\n";

// Checks the usage before any file is read, and hands the text to WriteOutput only once the whole
// header has been made, so a schema that is refused leaves the output unwritten.
int CmdGen(const OPTIONS& options)
{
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
    // bName decides, not whether strName is empty: an empty name with bName set goes to the
    // generator as it stands instead of being replaced by the file's name.
    const std::string strName = options.bName ? options.strName : GenBaseName(options.strSchema);
    std::string strHeader;
    std::string strError;
    // The header mentions the schema by file name alone, so its text does not depend on the
    // directory the schema was read from. Messages get the path as the user gave it.
    const std::string strSource = options.strSchema.substr(options.strSchema.find_last_of('/') + 1);
    if (!GenerateHeader(schema, strName, strSource, options.strSchema.c_str(), strHeader, strError)) {
        // The message as a whole goes through Printable although the schema's names in it already
        // did, because the path at its front was put there unchanged.
        std::fprintf(stderr, "textdb: gen: %s\n", Printable(strError).c_str());
        return EXIT_TROUBLE;
    }
    return WriteOutput(options, strHeader);
}

}  // namespace

const COMMAND_DEF g_cmdGen = {"gen",
                              CmdGen,
                              "schema output name help ",
                              "gen -s SCHEMA [-o OUT.h] [--name NAME]",
                              "write a C++ header for hosts of the schema's files",
                              s_szGenHelp,
                              0,
                              "-s SCHEMA"};

}  // namespace textdb
