// CRecDefIntf: what the engine knows of a record type, and the neutral base operations that a
// host's definition overrides.
#include <OrvTextDb/TextDb.h>

CRecDefIntf::CRecDefIntf() : m_nRqFields(0), m_nFields(0) {}

CRecDefIntf::CRecDefIntf(const CRecDefIntf& other)
    : m_nRqFields(other.m_nRqFields), m_nFields(other.m_nFields), m_strKeyword(other.m_strKeyword),
      m_strHeader(other.m_strHeader)
{}

CRecDefIntf& CRecDefIntf::operator=(const CRecDefIntf& other)
{
    m_nRqFields = other.m_nRqFields;
    m_nFields = other.m_nFields;
    m_strKeyword = other.m_strKeyword;
    m_strHeader = other.m_strHeader;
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
