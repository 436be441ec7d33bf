// The record definitions and database through which textdb writes a file's canonical form.
#include "Store.h"

#include "Cleanup.h"
#include "Values.h"

namespace textdb {

CStoreRecDef::CStoreRecDef(const SCHEMA_TYPE& type, int nType, unsigned long nRecs, CRecordSource& source)
    : m_Type(type), m_nType(nType), m_nRecs(nRecs), m_Source(source)
{
    m_strKeyword = type.strKeyword.c_str();
    m_strHeader = type.strHeader.c_str();
    m_nFields = type.FieldCount();
    SetNumRqFields(type.nRequired);
}

int CStoreRecDef::SetRec(int nRec)
{
    ThrowIfInterrupted();
    if (!m_Source.Fetch(m_nType, nRec, m_arrValues))
        return 0;
    // The values of a type that takes any number are written back as texts, as many as the line
    // gave: the engine asks for the field count after selecting the record.
    if (m_Type.bAnyValues)
        m_nFields = static_cast<int>(m_arrValues.size());
    return 1;
}

MemoDbType CStoreRecDef::FieldType(int nField)
{
    if (m_Type.bAnyValues || nField < 0 || static_cast<size_t>(nField) >= m_Type.arrFields.size())
        return MEMODB_STRING;
    return m_Type.arrFields[static_cast<size_t>(nField)].nType;
}

CString CStoreRecDef::GetField(int nField)
{
    static const std::string s_strNone;
    const size_t nAt = static_cast<size_t>(nField);
    const std::string& strText = nField >= 0 && nAt < m_arrValues.size() ? m_arrValues[nAt] : s_strNone;
    return CString(CanonicalValue(FieldType(nField), strText).c_str());
}

CStoreDb::CStoreDb(const SCHEMA& schema, const std::vector<unsigned long>& arrRecords, CRecordSource& source)
    : CSchemaDb(schema)
{
    for (size_t n = 0; n < schema.arrTypes.size(); ++n)
        m_arrDefs.push_back(std::make_unique<CStoreRecDef>(schema.arrTypes[n], static_cast<int>(n),
                                                           n < arrRecords.size() ? arrRecords[n] : 0, source));
}

}  // namespace textdb
