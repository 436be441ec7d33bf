// The records of the benchmark host, as a host keeps them in memory: fixed-layout structs with
// their field tables, one record definition per type storing values through CMemoDb, and the
// database classes that register them.
#ifndef ORVTEXTDB_BENCH_BENCHRECORDS_H
#define ORVTEXTDB_BENCH_BENCHRECORDS_H

#include <OrvTextDb/MemoDb.h>
#include <OrvTextDb/TextDb.h>

#include <cstddef>
#include <cstdint>
#include <vector>

// 48 bytes: the record of the item file and of the sort benchmarks.
struct ITEM {
    int32_t nId;      // item number
    char szName[28];  // 5 to 24 letters, NUL-terminated
    double dValue;    // up to 12 significant digits
    int32_t nFlags;   // not in the file; 0
    int32_t nSpare;   // not in the file; 0
};
static_assert(sizeof(ITEM) == 48, "ITEM is a 48-byte record");

struct PART {
    int32_t nPart;     // part number
    int32_t nQty;      // quantity
    char szLabel[24];  // label text
};
static_assert(sizeof(PART) == 32, "PART layout");

struct NOTE {
    char szText[28];  // note text
    int32_t nLevel;   // level, 0 to 9
    double dWeight;   // weight
};
static_assert(sizeof(NOTE) == 40, "NOTE layout");

// Field tables, in file order.
extern const MEMODB_REC g_itemFields[3];  // Id, Name, Value
extern const MEMODB_REC g_partFields[3];  // Part, Qty, Label
extern const MEMODB_REC g_noteFields[3];  // Text, Weight, Level

// One record type kept in a std::vector of fixed-layout records; every value goes through
// CMemoDb::SetField from text, and GetField through CMemoDb::GetString. Bound (bBind), the engine
// converts into the working record and formats from RecPtr itself, with the same conversions.
template <class REC>
class CMemoRecDef : public CRecDefIntf {
public:
    CMemoRecDef(const char* pszKeyword, const MEMODB_REC* pFields, int nFields, const char* pszHeader,
                bool bBind = false)
        : m_fields(pFields, nFields)
    {
        m_strKeyword = pszKeyword;
        m_nFields = nFields;
        SetNumRqFields(nFields);
        m_strHeader = pszHeader;
        if (bBind)
            BindRecords(pFields, nFields, &m_work);
    }

    std::vector<REC> m_recs;  // the collection

    void* RecPtr(int nRec) override { return Valid(nRec) ? &m_recs[static_cast<size_t>(nRec)] : nullptr; }
    void Clean() override { m_work = REC(); }
    void SetField(int nField, const char* pszText) override { m_fields.SetField(pszText, &m_work, nField); }
    void AddRec() override { m_recs.push_back(m_work); }
    const char* FieldName(unsigned short nField) override { return m_fields.FieldName(nField); }
    unsigned long NumRecs() override { return static_cast<unsigned long>(m_recs.size()); }
    int SetRec(int nRec) override
    {
        if (!Valid(nRec))
            return 0;
        m_nSelected = static_cast<size_t>(nRec);
        return 1;
    }
    CString GetField(int nField) override { return m_fields.GetString(&m_recs[m_nSelected], nField); }
    MemoDbType FieldType(int nField) override { return m_fields.FieldType(nField); }

    const REC& Work() const { return m_work; }

private:
    bool Valid(int nRec) const { return nRec >= 0 && static_cast<size_t>(nRec) < m_recs.size(); }

    CMemoDb m_fields;
    REC m_work = REC();
    size_t m_nSelected = 0;
};

extern const char* const ITEM_HEADER;  // header text of the ITEM definition

// A database of ITEM records: separators ",", comment marker ";", keywords on.
// bBind: its definition is bound (typed).
class CItemDb : public CTextDb {
public:
    explicit CItemDb(bool bBind = false);
    CMemoRecDef<ITEM> m_items;

protected:
    void Init() override;
};

// A database of ITEM, PART and NOTE records.
class CMixedDb : public CTextDb {
public:
    explicit CMixedDb(bool bBind = false);
    CMemoRecDef<ITEM> m_items;
    CMemoRecDef<PART> m_parts;
    CMemoRecDef<NOTE> m_notes;

protected:
    void Init() override;
};

#endif
