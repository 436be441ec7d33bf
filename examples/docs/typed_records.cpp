// Typed access and sorting: records kept as fixed-layout structs described by a MEMODB_REC table,
// filled from text with CMemoDb while reading, written with CMemoDb::GetString, and sorted in
// place with CMemoSort.
//   typed_records [IN [OUT]]   (default: shop.txt and shop-sorted.txt)
#include <OrvTextDb/MemoDb.h>
#include <OrvTextDb/TextDb.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <vector>

// [layout]
struct ITEM {
    int nNumber;      // item number
    char szName[32];  // at most 31 bytes and the terminating NUL
    double dPrice;    // in euros
};

const MEMODB_REC g_arrItemFields[] = {
    {"Number", MEMODB_INT, sizeof(int), offsetof(ITEM, nNumber)},
    {"Name", MEMODB_STRING, sizeof(ITEM::szName), offsetof(ITEM, szName)},
    {"Price", MEMODB_DOUBLE, sizeof(double), offsetof(ITEM, dPrice)},
};
const int ITEM_FIELDS = sizeof g_arrItemFields / sizeof g_arrItemFields[0];
// [/layout]

// [recdef]
// Every field operation goes through the accessor, which converts between text and the type
// the table gives.
class CItemDef : public CRecDefIntf {
public:
    CItemDef() : m_Memo(g_arrItemFields, ITEM_FIELDS)
    {
        m_strKeyword = "ITEM";
        m_nFields = ITEM_FIELDS;
        SetNumRqFields(2);
    }

    std::vector<ITEM> m_arrItems;

    // A zero-filled record: a string field's last byte must hold 0.
    void Clean() override { std::memset(&m_Work, 0, sizeof m_Work); }
    void SetField(int nField, const char* pszText) override { m_Memo.SetField(pszText, &m_Work, nField); }
    void AddRec() override { m_arrItems.push_back(m_Work); }
    const char* FieldName(unsigned short nField) override { return m_Memo.FieldName(nField); }

    unsigned long NumRecs() override { return m_arrItems.size(); }
    int SetRec(int nRec) override
    {
        m_pSelected = static_cast<ITEM*>(RecPtr(nRec));
        return m_pSelected != nullptr;
    }
    CString GetField(int nField) override { return m_Memo.GetString(m_pSelected, nField); }
    MemoDbType FieldType(int nField) override { return m_Memo.FieldType(nField); }
    void* RecPtr(int nRec) override
    {
        return nRec >= 0 && static_cast<size_t>(nRec) < m_arrItems.size() ? &m_arrItems[static_cast<size_t>(nRec)]
                                                                          : nullptr;
    }

private:
    CMemoDb m_Memo;
    ITEM m_Work{};
    ITEM* m_pSelected = nullptr;
};
// [/recdef]

class CShopDb : public CTextDb {
public:
    CItemDef m_Items;

protected:
    void Init() override
    {
        m_arrRecDefs.Add(&m_Items);
        m_nRecTypes = 1;
        m_bKeyword = 1;
        m_pszSeps = ",";
        m_pszComment = ";";
    }
};

// Prints the exception's message and frees the exception, which belongs to its catcher.
void Report(CException* pException)
{
    char szMessage[512];
    pException->GetErrorMessage(szMessage, sizeof szMessage);
    std::fprintf(stderr, "%s\n", szMessage);
    pException->Delete();
}

int main(int argc, char** argv)
{
    const char* pszIn = argc > 1 ? argv[1] : "shop.txt";
    const char* pszOut = argc > 2 ? argv[2] : "shop-sorted.txt";
    CShopDb db;
    try {
        if (!db.Load(pszIn)) {
            std::fprintf(stderr, "cannot open %s\n", db.FileName());
            return 2;
        }
    } catch (CException* pException) {  // bad data or a read error
        Report(pException);
        db.Close();
        return 1;
    }

    // [sort]
    // Most expensive first; items of one price by name.
    CMemoSort sorter(g_arrItemFields, ITEM_FIELDS);
    sorter.SetFieldSort(2, MEMOSORT_DESC);
    const int arrOrder[] = {2, 1};
    sorter.SetOrder(arrOrder, 2);
    std::vector<ITEM>& arrItems = db.m_Items.m_arrItems;
    if (!arrItems.empty())
        sorter.Sort(arrItems.data(), static_cast<int>(arrItems.size()), sizeof(ITEM));
    // [/sort]

    // [access]
    // Fields by name, in any of the three forms.
    CMemoDb memo(g_arrItemFields, ITEM_FIELDS);
    for (ITEM& item : arrItems) {
        int nCents = static_cast<int>(memo.GetDouble(&item, "Price") * 100 + 0.5);
        std::printf("%-31s %8s (%d cents)\n", item.szName, static_cast<const char*>(memo.GetString(&item, "Price")),
                    nCents);
    }
    // [/access]

    try {
        if (!db.Store(pszOut)) {
            std::fprintf(stderr, "cannot write %s\n", pszOut);
            return 2;
        }
    } catch (CException* pException) {
        Report(pException);
        return 2;
    }
    return 0;
}
