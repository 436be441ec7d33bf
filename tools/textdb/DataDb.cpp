// The textdb tool's record definitions and database, built from a schema.
#include "DataDb.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <stdexcept>

namespace textdb {

CDataRecDef::CDataRecDef(const SCHEMA& schema, int nType, CDataDb& db)
    : m_Type(schema.arrTypes[static_cast<size_t>(nType)]), m_Db(db)
{
    std::vector<MEMODB_REC> arrRec = m_Type.MemoTable(false);
    m_Memo.Init(arrRec.data(), static_cast<int>(arrRec.size()));
    m_strKeyword = m_Type.strKeyword.c_str();
    m_strHeader = m_Type.strHeader.c_str();
    m_nFields = static_cast<int>(m_Type.arrFields.size());
    SetNumRqFields(m_Type.nRequired);
    m_arrWork.assign(static_cast<size_t>(m_Type.nRecSize), 0);
}

void* CDataRecDef::RecPtr(int nRec)
{
    if (!m_bKeep || nRec < 0 || static_cast<unsigned long>(nRec) >= m_nCount)
        return nullptr;
    return m_arrData.data() + static_cast<size_t>(nRec) * static_cast<size_t>(m_Type.nRecSize);
}

void CDataRecDef::SetField(int nField, const char* pszText)
{
    if (nField < 0 || nField >= m_nFields)
        return;
    const SCHEMA_FIELD& field = m_Type.arrFields[static_cast<size_t>(nField)];
    ValueIssue nIssue = field.nType == MEMODB_INT      ? CheckInt(pszText)
                        : field.nType == MEMODB_DOUBLE ? CheckDouble(pszText)
                                                       : CheckString(pszText, field.nSize);
    if (nIssue != VALUE_OK)
        m_arrProblems.push_back({nField, nIssue, pszText});
    m_Memo.SetField(pszText, m_arrWork.data(), nField);
}

int CDataRecDef::SetRec(int nRec)
{
    if (!RecPtr(nRec))
        return 0;
    m_nSelected = nRec;
    return 1;
}

MemoDbType CDataRecDef::FieldType(int nField) { return m_Memo.FieldType(nField); }

CString CDataRecDef::GetField(int nField)
{
    void* pRec = RecPtr(m_nSelected);
    return pRec ? m_Memo.GetString(pRec, nField) : CString();
}

unsigned long CDataRecDef::NumRecs() { return m_bKeep ? m_nCount : 0; }

void CDataRecDef::AddRec()
{
    int nSeq = m_Db.NextSeq();
    int nLine = m_Db.LineNo();
    std::memcpy(m_arrWork.data() + m_Type.nSeqOffset, &nSeq, sizeof nSeq);
    std::memcpy(m_arrWork.data() + m_Type.nLineOffset, &nLine, sizeof nLine);
    if (m_bKeep) {
        // Record indices are ints: a type cannot keep more than that.
        if (m_nCount >= static_cast<unsigned long>(INT_MAX))
            throw std::length_error("too many records of one type");
        m_arrData.insert(m_arrData.end(), m_arrWork.begin(), m_arrWork.end());
    }
    ++m_nCount;
}

void CDataRecDef::Clean()
{
    std::fill(m_arrWork.begin(), m_arrWork.end(), 0);
    m_arrProblems.clear();
}

const char* CDataRecDef::FieldName(unsigned short nField) { return m_Memo.FieldName(nField); }

int CDataRecDef::RecLine(int nRec)
{
    const char* pRec = static_cast<const char*>(RecPtr(nRec));
    int nLine = 0;
    if (pRec)
        std::memcpy(&nLine, pRec + m_Type.nLineOffset, sizeof nLine);
    return nLine;
}

bool CDataRecDef::Sort(const std::vector<int>& arrFields, const std::vector<bool>& arrDescending)
{
    std::vector<MEMODB_REC> arrRec = m_Type.MemoTable(true);
    const int nSeqField = static_cast<int>(m_Type.arrFields.size());
    CMemoSort sorter(arrRec.data(), static_cast<int>(arrRec.size()));
    std::vector<int> arrOrder;
    for (size_t n = 0; n < arrFields.size(); ++n) {
        arrOrder.push_back(arrFields[n]);
        if (arrDescending[n])
            sorter.SetFieldSort(arrFields[n], MEMOSORT_DESC);
    }
    // The place in the file breaks the ties, so equal records never change places.
    arrOrder.push_back(nSeqField);
    if (!sorter.SetOrder(arrOrder.data(), static_cast<int>(arrOrder.size())))
        return false;
    if (m_nCount < 2 || !m_bKeep)
        return true;
    return sorter.Sort(m_arrData.data(), static_cast<int>(m_nCount), m_Type.nRecSize) != 0;
}

CDataDb::CDataDb(const SCHEMA& schema) : m_Schema(schema)
{
    for (size_t n = 0; n < schema.arrTypes.size(); ++n)
        m_arrDefs.push_back(std::make_unique<CDataRecDef>(schema, static_cast<int>(n), *this));
}

void CDataDb::SetKeep(bool bKeep)
{
    for (auto& pDef : m_arrDefs)
        pDef->SetKeep(bKeep);
}

void CDataDb::Init()
{
    for (auto& pDef : m_arrDefs)
        m_arrRecDefs.Add(pDef.get());
    m_nRecTypes = static_cast<int>(m_arrDefs.size());
    m_bKeyword = m_Schema.bKeyword ? 1 : 0;
    m_pszSeps = m_Schema.strSeps.c_str();
    m_pszComment = m_Schema.strComment.empty() ? nullptr : m_Schema.strComment.c_str();
}

}  // namespace textdb
