// Reading record by record: each record is used as soon as it is read and never kept, and a bad
// line is reported and passed over, since the reader stands after it.
//   record_by_record [FILE]   (default: shop.txt); exit status 1 when a line was bad
#include <OrvTextDb/TextDb.h>

#include <cstdio>
#include <cstdlib>

// ITEM,<number>,"<name>",<price>,: only the price is of interest here.
class CPriceDef : public CRecDefIntf {
public:
    CPriceDef()
    {
        m_strKeyword = "ITEM";
        m_nFields = 3;
        SetNumRqFields(2);
    }

    double m_dPrice = 0.0;  // the price of the line read last

    void Clean() override { m_dPrice = 0.0; }
    void SetField(int nField, const char* pszText) override
    {
        if (nField == 2)
            m_dPrice = std::atof(pszText);
    }
    const char* FieldName(unsigned short nField) override
    {
        static const char* const s_arrNames[] = {"Number", "Name", "Price"};
        return nField < 3 ? s_arrNames[nField] : nullptr;
    }
};

class CPriceDb : public CTextDb {
public:
    CPriceDef m_Prices;

protected:
    void Init() override
    {
        m_arrRecDefs.Add(&m_Prices);
        m_nRecTypes = 1;
        m_bKeyword = 1;
        m_pszSeps = ",";
        m_pszComment = ";";
    }
};

int main(int argc, char** argv)
{
    const char* pszFile = argc > 1 ? argv[1] : "shop.txt";
    CPriceDb db;
    if (!db.Open(pszFile)) {
        std::fprintf(stderr, "cannot open %s\n", db.FileName());
        return 2;
    }

    // [loop]
    int nRecords = 0;
    int nBad = 0;
    double dTotal = 0.0;
    for (;;) {
        int nType = -1;
        try {
            // Add flag 0: the values stay in the definition's working record, nothing is kept.
            if (!db.ReadRecord(nType, 0))
                break;  // the end of the file
            ++nRecords;
            dTotal += db.m_Prices.m_dPrice;
        } catch (CTextDbException* pException) {
            // m_nLine counts every line of the file from 1, comments and empty lines included.
            std::fprintf(stderr, "%s:%d: bad line (error %d: %s)\n", pszFile, pException->m_nLine, pException->m_nError,
                         static_cast<const char*>(pException->m_strText));
            pException->Delete();
            ++nBad;  // and read on: the next ReadRecord reads the next line
        } catch (CException* pException) {
            // The file itself could not be read: there is no next line to go on with.
            char szMessage[512];
            pException->GetErrorMessage(szMessage, sizeof szMessage);
            std::fprintf(stderr, "%s\n", szMessage);
            pException->Delete();
            db.Close();
            return 2;
        }
    }
    db.Close();
    // [/loop]
    std::printf("%d records, total price %.2f, %d bad lines\n", nRecords, dTotal, nBad);
    return nBad ? 1 : 0;
}
