// A host for the robustness suites and the fuzz targets: record definitions that keep every record
// as a vector of texts, and a database whose schema (keyword mode, separators, comment marker and
// definitions) is chosen when it is built instead of being fixed in code.
#ifndef TESTS_ROBUSTNESS_SCHEMAHOST_H
#define TESTS_ROBUSTNESS_SCHEMAHOST_H

#include <OrvTextDb/TextDb.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace robust {

// What a host declares of one record type.
struct DEF_DESC {
    std::string strKeyword;  // ignored by the engine when the database uses no keywords
    int nFields;             // field count; -1: lines accepted, values ignored
    int nRqFields;           // passed to SetNumRqFields
    MemoDbType nType;        // the type every field reports to the writer
};

typedef std::vector<std::string> RECORD;  // one text per field, nFields of them

// A definition whose records are vectors of nFields texts; a field a line leaves out stays empty.
class CTextRecDef : public CRecDefIntf {
public:
    explicit CTextRecDef(const DEF_DESC& desc) : m_nType(desc.nType)
    {
        m_strKeyword = desc.strKeyword.c_str();
        m_nFields = desc.nFields;
        SetNumRqFields(desc.nRqFields);
        for (int i = 0; i < (desc.nFields > 0 ? desc.nFields : 0); ++i)
            m_arrNames.push_back("field" + std::to_string(i));
    }
    // Virtual here, so that a test's definition derived from this one is destroyed whole.
    virtual ~CTextRecDef() = default;
    CTextRecDef(const CTextRecDef&) = default;
    CTextRecDef& operator=(const CTextRecDef&) = default;

    void* RecPtr(int nRec) override
    {
        return nRec >= 0 && static_cast<size_t>(nRec) < m_arrRecs.size() ? &m_arrRecs[static_cast<size_t>(nRec)]
                                                                         : nullptr;
    }
    void SetField(int nField, const char* pszText) override
    {
        if (nField >= 0 && static_cast<size_t>(nField) < m_recWork.size())
            m_recWork[static_cast<size_t>(nField)] = pszText ? pszText : "";
        else
            ++m_nBadSetField;
    }
    int SetRec(int nRec) override
    {
        if (nRec < 0 || static_cast<size_t>(nRec) >= m_arrRecs.size())
            return 0;
        m_nSel = nRec;
        return 1;
    }
    MemoDbType FieldType(int) override { return m_nType; }
    CString GetField(int nField) override
    {
        const RECORD& rec = m_arrRecs[static_cast<size_t>(m_nSel)];
        return nField >= 0 && static_cast<size_t>(nField) < rec.size()
                   ? CString(rec[static_cast<size_t>(nField)].c_str())
                   : CString();
    }
    unsigned long NumRecs() override { return static_cast<unsigned long>(m_arrRecs.size()); }
    void AddRec() override { m_arrRecs.push_back(m_recWork); }
    void Clean() override { m_recWork.assign(m_nFields > 0 ? static_cast<size_t>(m_nFields) : 0, std::string()); }
    const char* FieldName(unsigned short nField) override
    {
        return nField < m_arrNames.size() ? m_arrNames[nField].c_str() : nullptr;
    }

    std::vector<RECORD> m_arrRecs;        // the collection
    RECORD m_recWork;                     // the working record
    int m_nSel = -1;                      // record chosen by SetRec
    int m_nBadSetField = 0;               // SetField calls with an index outside the record
    MemoDbType m_nType;                   // reported for every field
    std::vector<std::string> m_arrNames;  // field0, field1, ...
};

// A database of the given schema. The separators and the comment marker are kept here, so they
// outlive every read and write; a null comment marker stands for none.
class CSchemaDb final : public CTextDb {
public:
    CSchemaDb(bool bKeyword, std::string strSeps, const char* pszComment, const std::vector<DEF_DESC>& defs)
        : m_bUseKeyword(bKeyword), m_strSeps(std::move(strSeps)), m_bHaveComment(pszComment != nullptr),
          m_strComment(pszComment ? pszComment : "")
    {
        // Reserved up front: the engine keeps pointers to the elements.
        m_arrDefs.reserve(defs.size());
        for (const DEF_DESC& desc : defs)
            m_arrDefs.emplace_back(desc);
    }

    CTextRecDef& Def(size_t n) { return m_arrDefs[n]; }
    size_t NumDefs() const { return m_arrDefs.size(); }
    bool InitDone() const { return m_bInitDone != 0; }

protected:
    void Init() override
    {
        for (CTextRecDef& def : m_arrDefs)
            m_arrRecDefs.Add(&def);
        m_nRecTypes = static_cast<int>(m_arrDefs.size());
        m_bKeyword = m_bUseKeyword ? 1 : 0;
        m_pszSeps = m_strSeps.c_str();
        m_pszComment = m_bHaveComment ? m_strComment.c_str() : nullptr;
    }

private:
    bool m_bUseKeyword;
    std::string m_strSeps;
    bool m_bHaveComment;
    std::string m_strComment;
    std::vector<CTextRecDef> m_arrDefs;
};

// The schema most suites use: keywords, "," as separator, ";" as comment marker, and two record
// types: ITEM (3 text fields, 1 required) and NOTE (1 text field, required).
inline std::unique_ptr<CSchemaDb> MakeItemDb()
{
    return std::make_unique<CSchemaDb>(
        true, ",", ";", std::vector<DEF_DESC>{{"ITEM", 3, 1, MEMODB_STRING}, {"NOTE", 1, 1, MEMODB_STRING}});
}

// Fills an ITEM database with nRecs records whose texts carry nTag, so that two contents made
// with different tags differ everywhere.
inline void FillItems(CSchemaDb& db, int nRecs, int nTag)
{
    for (int i = 0; i < nRecs; ++i) {
        std::string strId = std::to_string(nTag) + "-" + std::to_string(i);
        db.Def(0).m_arrRecs.push_back({strId, "name of " + strId, std::string(static_cast<size_t>(i % 40), 'x')});
    }
    db.Def(1).m_arrRecs.push_back({"tag " + std::to_string(nTag)});
}

}  // namespace robust

#endif
