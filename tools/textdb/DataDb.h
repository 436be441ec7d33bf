// The database that the textdb tool builds from a schema: one record definition per record type,
// each keeping its records as fixed-layout blocks that CMemoDb reads and writes.
#ifndef TEXTDB_DATADB_H
#define TEXTDB_DATADB_H

#include "Schema.h"
#include "Values.h"

#include <OrvTextDb/MemoDb.h>
#include <OrvTextDb/TextDb.h>

#include <memory>
#include <string>
#include <vector>

namespace textdb {

class CDataDb;

// A value of the line just read that would not be kept as it stands.
struct VALUE_PROBLEM {
    int nField;           // field number
    ValueIssue nIssue;    // what is wrong
    std::string strText;  // the value as read
};

// The records of one type. Records are nRecSize-byte blocks held back to back, so that CMemoSort
// can sort them in place; each carries two hidden ints after its fields: its place in the file
// (which keeps a sort stable) and the line it came from.
class CDataRecDef final : public CRecDefIntf {
public:
    CDataRecDef(const SCHEMA& schema, int nType, CDataDb& db);

    void* RecPtr(int nRec) override;
    void SetField(int nField, const char* pszText) override;
    int SetRec(int nRec) override;
    MemoDbType FieldType(int nField) override;
    CString GetField(int nField) override;
    unsigned long NumRecs() override;
    void AddRec() override;
    void Clean() override;
    const char* FieldName(unsigned short nField) override;

    // Records are only counted, not kept, when bKeep is false (a check needs no more).
    void SetKeep(bool bKeep) { m_bKeep = bKeep; }
    unsigned long Count() const { return m_nCount; }
    const SCHEMA_TYPE& Type() const { return m_Type; }
    const CMemoDb& Memo() const { return m_Memo; }
    // The problems found in the values of the line read last.
    const std::vector<VALUE_PROBLEM>& Problems() const { return m_arrProblems; }
    // The line a kept record was read from.
    int RecLine(int nRec);
    // Sorts the kept records on the given fields, each ascending or descending; records equal
    // on every key keep their order.
    bool Sort(const std::vector<int>& arrFields, const std::vector<bool>& arrDescending);
    // Replaces the header written before the records.
    void SetHeader(const std::string& strHeader) { m_strHeader = strHeader.c_str(); }
    const CString& Header() const { return m_strHeader; }

private:
    const SCHEMA_TYPE& m_Type;
    CDataDb& m_Db;
    CMemoDb m_Memo;               // the visible fields
    std::vector<char> m_arrWork;  // the record being read
    std::vector<char> m_arrData;  // kept records, back to back
    unsigned long m_nCount = 0;   // records added, kept or not
    int m_nSelected = -1;         // the record SetRec selected
    bool m_bKeep = true;
    std::vector<VALUE_PROBLEM> m_arrProblems;
};

class CDataDb final : public CTextDb {
public:
    // The schema must outlive the database: the separators are kept by pointer.
    explicit CDataDb(const SCHEMA& schema);

    CDataRecDef& Def(int nType) { return *m_arrDefs[static_cast<size_t>(nType)]; }
    int Types() const { return static_cast<int>(m_arrDefs.size()); }
    // The number, from 1, of the line read last.
    int LineNo() { return m_File.CurLine() + 1; }
    // The place in the file of the next record added, counting every record of every type.
    int NextSeq() { return m_nSeq++; }
    void SetKeep(bool bKeep);

protected:
    void Init() override;

private:
    const SCHEMA& m_Schema;
    std::vector<std::unique_ptr<CDataRecDef>> m_arrDefs;
    int m_nSeq = 0;
};

}  // namespace textdb

#endif
