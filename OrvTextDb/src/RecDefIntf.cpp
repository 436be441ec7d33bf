// CRecDefIntf: what the engine knows of a record type, and the neutral base operations that a
// host's definition overrides.
#include <OrvTextDb/TextDb.h>

CRecDefIntf::CRecDefIntf()
    : m_nRqFields(0), m_nFields(0), m_pBindFields(nullptr), m_nBindFields(0), m_pBindWork(nullptr)
{}

// The binding is not copied: its working record belongs to the definition that made it.
CRecDefIntf::CRecDefIntf(const CRecDefIntf& other)
    : m_nRqFields(other.m_nRqFields), m_nFields(other.m_nFields), m_strKeyword(other.m_strKeyword),
      m_strHeader(other.m_strHeader), m_pBindFields(nullptr), m_nBindFields(0), m_pBindWork(nullptr)
{}

CRecDefIntf& CRecDefIntf::operator=(const CRecDefIntf& other)
{
    m_nRqFields = other.m_nRqFields;
    m_nFields = other.m_nFields;
    m_strKeyword = other.m_strKeyword;
    m_strHeader = other.m_strHeader;
    // The binding stays the one this definition made for its own working record.
    return *this;
}

CRecDefIntf::~CRecDefIntf() = default;

void* CRecDefIntf::RecPtr(int) { return nullptr; }
void CRecDefIntf::SetField(int, const char*) {}
int CRecDefIntf::SetRec(int) { return 0; }
MemoDbType CRecDefIntf::FieldType(int) { return MEMODB_NONE; }
CString CRecDefIntf::GetField(int) { return CString(); }
unsigned long CRecDefIntf::NumRecs() { return 0; }
void CRecDefIntf::AddRec() {}
void CRecDefIntf::Clean() {}
const char* CRecDefIntf::FieldName(unsigned short) { return nullptr; }

void CRecDefIntf::SetNumRqFields(int n)
{
    // A required count above the field count could never be met; it falls back to 0.
    m_nRqFields = n > m_nFields ? 0 : n;
}

void CRecDefIntf::BindRecords(const MEMODB_REC* pFields, int nFields, void* pWork)
{
    m_pBindFields = nullptr;
    m_nBindFields = 0;
    m_pBindWork = nullptr;
    if (!pFields || nFields < 1 || !pWork)
        return;
    // Checked once here, so that neither the reader nor the writer meets a field it cannot convert.
    for (int i = 0; i < nFields; ++i) {
        const MemoDbType nType = pFields[i].nType;
        if ((nType != MEMODB_INT && nType != MEMODB_DOUBLE && nType != MEMODB_STRING) || pFields[i].nOffset < 0) {
            ProgramError("TextDb", __LINE__,
                         "typed binding refused: a field is not int, double or string, or has a negative offset");
            return;
        }
    }
    m_pBindFields = pFields;
    m_nBindFields = nFields;
    m_pBindWork = pWork;
}
