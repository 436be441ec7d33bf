// textdb gen: the code of each record type: its struct, its field table and its record
// definition, or the counting definition of a type without fields.
#include "GenWriter.h"

namespace textdb {
namespace gencode {

// Yields text for generated comments only, such as "VALVE records" or "Records (VALVE, lines
// without a keyword)". The name passes through CommentName so that a line end in it cannot break
// out of the comment.
std::string CGenerator::TypeTitle(const GEN_TYPE& type) const
{
    const std::string strName = CommentName(type.strName);
    return m_Schema.bKeyword ? strName + " records" : "Records (" + strName + ", lines without a keyword)";
}

// The members must be written in schema order and with these C++ types, because NameType worked
// out nSize and nSizeAlign4 by walking the same fields in that order.
void CGenerator::WriteStruct(CCode& code, const GEN_TYPE& type)
{
    const SCHEMA_TYPE& schemaType = *type.pType;
    const int nFields = static_cast<int>(type.arrFields.size());

    // The full count is tested first, so a single required field out of one reads "all of which a
    // line gives". With three fields, 3 required gives that text too, 0 gives "may give none", 1
    // gives "at least the first" and 2 gives "at least the first 2".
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
    // The members are collected before any is written, since Commented has to know the widest code
    // and the longest comment to choose the column.
    std::vector<std::pair<std::string, std::string>> arrMembers;
    for (const GEN_FIELD& field : type.arrFields) {
        const SCHEMA_FIELD& schemaField = *field.pField;
        std::string strName = CommentName(schemaField.strName);
        // The nSize of a string field counts the NUL: a size of 9 gives char szName[9] with the
        // comment "at most 8 bytes", and a size of 1 leaves room for the NUL alone.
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
    // Where a double's alignment changes the size, the check names the size of each alignment.
    std::string strSize = std::to_string(type.nSize);
    // An int followed by a double takes 16 bytes when doubles align to 8, but 12 when they align
    // to 4, so the check becomes (alignof(double) == 8 ? 16 : 12). Where both layouts give the
    // same size, the plain number is enough.
    if (type.nSizeAlign4 != type.nSize)
        strSize = "(alignof(double) == 8 ? " + strSize + " : " + std::to_string(type.nSizeAlign4) + ")";
    code.Packed(
        0, "static_assert(",
        {"sizeof(" + type.strStruct + ") == " + strSize, "\"int32_t and double are not aligned to their sizes\""},
        ");");
}

// Writes one row per field, in the same order as the Field enumerators of the definition, so that
// a FIELD_ number is also the index of its row. The table is inline so that several source files
// can include the header and share one table.
void CGenerator::WriteTable(CCode& code, const GEN_TYPE& type)
{
    code.Line(0, "// The descriptors of the fields of " + type.strStruct + ", in the order of the values on a line.");
    code.Line(0, "inline const MEMODB_REC " + type.strTable + "[] = {");
    for (const GEN_FIELD& field : type.arrFields) {
        const SCHEMA_FIELD& schemaField = *field.pField;
        const char* pszType = schemaField.nType == MEMODB_INT      ? "MEMODB_INT"
                              : schemaField.nType == MEMODB_DOUBLE ? "MEMODB_DOUBLE"
                                                                   : "MEMODB_STRING";
        // Sizes and offsets are written as expressions rather than numbers, so the compiler that
        // builds the header fills in its own layout, whichever alignment it gives a double.
        const std::string strSize = schemaField.nType == MEMODB_INT ? "sizeof(int32_t)"
                                    : schemaField.nType == MEMODB_DOUBLE
                                        ? "sizeof(double)"
                                        : "sizeof(" + type.strStruct + "::" + field.strMember + ")";
        // The first value is the schema's own name, byte for byte, not the mended one: a field
        // "flow rate" gives {"flow rate", MEMODB_INT, sizeof(int32_t), offsetof(PLANT_VALVE,
        // nFlowRate)}.
        code.Packed(1, "{",
                    {Literal(schemaField.strName), pszType, strSize,
                     "offsetof(" + type.strStruct + ", " + field.strMember + ")"},
                    "},");
    }
    code.Line(0, "};");
}

// Writes the class up to the record vector, then leaves the overrides and the private members to
// WriteOperations, which also closes the class. It relies on the struct and the table being
// written already.
void CGenerator::WriteDefinition(CCode& code, const GEN_TYPE& type)
{
    const SCHEMA_TYPE& schemaType = *type.pType;
    const int nFields = static_cast<int>(type.arrFields.size());
    const std::string strCount = "NUM_FIELDS";

    code.Line(0, "// The " + TypeTitle(type) + " in a std::vector. Every conversion between a value's text and its");
    code.Line(0, "// field is CMemoDb's over " + type.strTable + ": the engine's own through the binding, or");
    code.Line(0, "// the overrides' when the definition is a copy, which is not bound.");
    code.Line(0, "class " + type.strClass + " : public CRecDefIntf {");
    code.Line(0, "public:");
    code.Line(1, "// The fields by number, as CMemoDb and CMemoSort take them.");
    std::vector<std::string> arrEnums;
    for (const GEN_FIELD& field : type.arrFields)
        arrEnums.push_back(field.strEnum);
    // Numbered from 0 in the order of the table's rows. A change to the order of arrFields between
    // the two would make typed access by number reach the wrong field.
    code.Enum(1, "Field", arrEnums);
    code.Line(1, "static constexpr int " + strCount + " = " + std::to_string(nFields) + ";");
    code.Blank();
    const std::string strInit = "m_Memo(" + type.strTable + ", " + strCount + ")";
    // The 5 stands for "() : ". For CPlantValveDef the line takes 4 + 14 + 5 + 41 = 64 columns and
    // stays whole. When it is too long, the initialiser goes a level deeper on its own line, where
    // Packed may break it again after the table's name.
    if (static_cast<size_t>(INDENT) + type.strClass.size() + 5 + strInit.size() <= COLUMN_LIMIT) {
        code.Line(1, type.strClass + "() : " + strInit);
    } else {
        code.Line(1, type.strClass + "()");
        code.Packed(2, ": m_Memo(", {type.strTable, strCount}, ")");
    }
    code.Line(1, "{");
    // Without keywords in the schema the generated constructor leaves m_strKeyword as the base
    // class set it.
    if (m_Schema.bKeyword)
        code.Assign(2, "m_strKeyword", schemaType.strKeyword);
    code.Line(2, "m_nFields = " + strCount + ";");
    code.Line(2, "SetNumRqFields(" + std::to_string(schemaType.nRequired) + ");  // after m_nFields");
    // Assign cuts a header of several lines into one literal per line, and an empty header needs
    // no assignment.
    if (!schemaType.strHeader.empty())
        code.Assign(2, "m_strHeader", schemaType.strHeader);
    code.Line(2, "// The engine converts each value into m_Work and formats each field from RecPtr itself.");
    // The binding holds the address of m_Work inside this very object. Members are initialised
    // before the constructor's body runs, so m_Work is already zeroed here although it is declared
    // further down.
    code.Line(2, "BindRecords(" + type.strTable + ", " + strCount + ", &m_Work);");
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
    // Clean assigns a value-initialised struct, so a field that the line leaves out reads as 0 or
    // as an empty string. RecPtr returns null for a negative number or one past the end, and
    // SetRec then returns 0. GetField reads the record that the last SetRec chose, so SetRec has
    // to succeed first. The pointers lead into m_arrRecs, and an AddRec that makes the vector grow
    // invalidates them.
    code.Lines(1, R"(// Reading: Clean, then the values (SetField when not bound), then AddRec. A zero-filled
// record leaves a 0 in the last byte of every string field, where CMemoDb wants one.
void Clean() override { m_Work = )" +
                      type.strStruct + R"((); }
void SetField(int nField, const char* pszText) override { m_Memo.SetField(pszText, &m_Work, nField); }
void AddRec() override { m_arrRecs.push_back(m_Work); }
const char* FieldName(unsigned short nField) override { return m_Memo.FieldName(nField); }

// Writing: NumRecs, then per record RecPtr (bound) or SetRec, GetField and FieldType.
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
    // m_Memo takes no initialiser here because the constructor gives it the table and the count.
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
    // The two counts differ in the comment and in m_nFields only; the rest of the class is the
    // same for both.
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
    // Writes 0 or -1 as it stands in the schema, which is how the engine tells a bare keyword from
    // ignored values.
    code.Line(2, "m_nFields = " + std::to_string(schemaType.FieldCount()) + ";");
    code.Line(2, "SetNumRqFields(0);");
    if (!schemaType.strHeader.empty())
        code.Assign(2, "m_strHeader", schemaType.strHeader);
    // The first line of the text closes the constructor; its four blanks give it one level. SetRec
    // has no record to select and only tells whether the number is in range: after three lines, 0
    // to 2 give 1, while 3 and -1 give 0. The test for a negative number comes before the cast to
    // unsigned.
    code.Lines(0, R"(    }

    // The lines read, and the records that Store writes.
    unsigned long m_nRecs = 0;

    void AddRec() override { ++m_nRecs; }
    unsigned long NumRecs() override { return m_nRecs; }
    int SetRec(int nRec) override { return nRec >= 0 && static_cast<unsigned long>(nRec) < m_nRecs; }
};)");
}

}  // namespace gencode
}  // namespace textdb
