// A complete minimal host: one record type kept in a std::vector, loaded from a record file,
// changed, and stored again.
//   minimal_host [IN [OUT]]   (default: shop.txt and shop-new.txt)
#include <OrvTextDb/TextDb.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

struct ITEM {
    int nNumber;
    std::string strName;
    double dPrice;
};

// Lines of the record type ITEM: ITEM,<number>,"<name>",<price>, of which the price may be left out.
class CItemDef : public CRecDefIntf {
public:
    CItemDef()
    {
        m_strKeyword = "ITEM";
        m_nFields = 3;
        SetNumRqFields(2);                                           // after m_nFields
        m_strHeader = ";V1\n; ITEM,<number>,\"<name>\",<price>,\n";  // the version line too
    }

    std::vector<ITEM> m_arrItems;

    // Reading: Clean, then one SetField per value on the line, then AddRec.
    void Clean() override { m_Work = ITEM{0, "", 0.0}; }
    void SetField(int nField, const char* pszText) override
    {
        if (nField == 0)
            m_Work.nNumber = static_cast<int>(std::strtol(pszText, nullptr, 0));
        else if (nField == 1)
            m_Work.strName = pszText;
        else if (nField == 2)
            m_Work.dPrice = std::atof(pszText);
    }
    void AddRec() override { m_arrItems.push_back(m_Work); }
    const char* FieldName(unsigned short nField) override
    {
        static const char* const s_arrNames[] = {"Number", "Name", "Price"};
        return nField < 3 ? s_arrNames[nField] : nullptr;
    }

    // Writing: NumRecs, then per record SetRec and, per field, GetField and FieldType.
    unsigned long NumRecs() override { return m_arrItems.size(); }
    int SetRec(int nRec) override
    {
        if (nRec < 0 || static_cast<size_t>(nRec) >= m_arrItems.size())
            return 0;
        m_nSelected = nRec;
        return 1;
    }
    CString GetField(int nField) override
    {
        const ITEM& item = m_arrItems[static_cast<size_t>(m_nSelected)];
        CString strText;
        if (nField == 0)
            strText.Format("%d", item.nNumber);
        else if (nField == 1)
            strText = item.strName.c_str();
        else
            strText.Format("%.12g", item.dPrice);
        return strText;
    }
    MemoDbType FieldType(int nField) override { return nField == 1 ? MEMODB_STRING : MEMODB_NONE; }
    void* RecPtr(int nRec) override
    {
        return nRec >= 0 && static_cast<size_t>(nRec) < m_arrItems.size() ? &m_arrItems[static_cast<size_t>(nRec)]
                                                                          : nullptr;
    }

private:
    ITEM m_Work{0, "", 0.0};  // the record being read
    int m_nSelected = 0;      // the record being written
};

class CShopDb : public CTextDb {
public:
    CItemDef m_Items;

protected:
    // Runs once, from the first Open or Store.
    void Init() override
    {
        m_arrRecDefs.Add(&m_Items);
        m_nRecTypes = 1;
        m_bKeyword = 1;      // every line starts with its type's keyword
        m_pszSeps = ",";     // kept by pointer: a literal lives long enough
        m_pszComment = ";";  // also hides a version line such as ;V1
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
    const char* pszOut = argc > 2 ? argv[2] : "shop-new.txt";

    CShopDb db;
    try {
        if (!db.Load(pszIn)) {
            std::fprintf(stderr, "cannot open %s\n", db.FileName());
            return 2;
        }
    } catch (CTextDbException* pException) {
        Report(pException);
        db.Close();  // Load leaves the file open when it throws
        return 1;
    } catch (CException* pException) {  // a read error of the file itself
        Report(pException);
        db.Close();
        return 2;
    }

    for (ITEM& item : db.m_Items.m_arrItems) {
        item.dPrice = item.dPrice * 1.1;
        std::printf("%d %s %.2f\n", item.nNumber, item.strName.c_str(), item.dPrice);
    }

    // Store leaves the old file as it was unless all of the new content gets in.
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
