// Writing an export line by line: each record is made when the writer asks for it and never
// held, and comment lines stand between the records.
//   export OUT [COUNT]   (default: 1000 records); exit status 1 when a record was refused, 2 when
//   OUT could not be written
#include <OrvTextDb/TextDb.h>

#include <cstdio>
#include <cstdlib>

// ITEM,<number>,"<name>",<price>,: record n is made on the spot when the writer selects it.
class CMadeItemDef : public CRecDefIntf {
public:
    CMadeItemDef()
    {
        m_strKeyword = "ITEM";
        m_nFields = 3;
        SetNumRqFields(2);
    }

    int SetRec(int nRec) override
    {
        m_nRec = nRec;
        return 1;
    }
    MemoDbType FieldType(int nField) override
    {
        return nField == 1 ? MEMODB_STRING : nField == 2 ? MEMODB_DOUBLE : MEMODB_INT;
    }
    CString GetField(int nField) override
    {
        CString str;
        if (nField == 0)
            str.Format("%d", m_nRec);
        else if (nField == 1)
            str.Format("Part %d", m_nRec);
        else
            str.Format("%.12g", m_nRec * 0.25);
        return str;
    }
    const char* FieldName(unsigned short nField) override
    {
        static const char* const s_arrNames[] = {"Number", "Name", "Price"};
        return nField < 3 ? s_arrNames[nField] : nullptr;
    }

private:
    int m_nRec = 0;  // the record selected
};

class CExportDb : public CTextDb {
public:
    CMadeItemDef m_Items;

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

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: export OUT [COUNT]\n");
        return 2;
    }
    const char* pszOut = argv[1];
    const int nCount = argc > 2 ? std::atoi(argv[2]) : 1000;
    CExportDb db;

    // [export]
    CRecordWriter writer;
    if (!writer.Open(db, pszOut)) {
        std::fprintf(stderr, "%s: %s\n", pszOut, writer.ErrorText());
        return 2;
    }
    const char szHead[] = ";V1 parts, as exported";
    writer.WriteLine(szHead, sizeof szHead - 1);
    writer.WriteLine("", 0);
    try {
        for (int n = 0; n < nCount; ++n) {
            // A comment after every thousandth record, a bookmark for whoever reads the file.
            if (!writer.WriteRecord(0, n, -1, n % 1000 == 0 ? " ; a thousand more" : nullptr)) {
                std::fprintf(stderr, "%s: %s\n", pszOut, writer.ErrorText());
                return 1;  // the writer's destructor drops the new content: OUT stays as it was
            }
        }
        writer.Commit();
    } catch (CException* pException) {
        // A write error: the old content of OUT is back.
        char szMessage[512];
        pException->GetErrorMessage(szMessage, sizeof szMessage);
        std::fprintf(stderr, "%s\n", szMessage);
        pException->Delete();
        return 2;
    }
    // [/export]
    std::printf("%d records written\n", nCount);
    return 0;
}
