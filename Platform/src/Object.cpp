// CObject's run-time class records and the platform's exceptions.
#include <Platform/MessageBox.h>
#include <Platform/Object.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

// The walk starts at this class itself, so a class counts as derived from itself. Records are
// compared by address, not by name, and a null pBase gives FALSE because the loop ends before null
// is compared.
BOOL CRuntimeClass::IsDerivedFrom(const CRuntimeClass* pBase) const
{
    for (const CRuntimeClass* pClass = this; pClass; pClass = pClass->m_pBaseClass)
        if (pClass == pBase)
            return TRUE;
    return FALSE;
}

const CRuntimeClass CObject::classCObject = {"CObject", sizeof(CObject), 0xFFFF, nullptr, nullptr};
const CRuntimeClass CException::classCException = {"CException", sizeof(CException), 0xFFFF, nullptr,
                                                   &CObject::classCObject};
const CRuntimeClass CFileException::classCFileException = {"CFileException", sizeof(CFileException), 0xFFFF, nullptr,
                                                           &CException::classCException};

const CRuntimeClass* CObject::GetRuntimeClass() const { return &classCObject; }
CObject::~CObject() = default;

CException::~CException() = default;
const CRuntimeClass* CException::GetRuntimeClass() const { return &classCException; }

// For handlers that catch by pointer, as CStdioFile's destructor does. With m_bAutoDelete set the
// object is gone on return and must not be touched again.
void CException::Delete()
{
    if (m_bAutoDelete)
        delete this;
}

// The base class has no text: FALSE sends ReportError to its fallback message.
BOOL CException::GetErrorMessage(char* pszError, unsigned int nMaxError, unsigned int*)
{
    if (pszError && nMaxError > 0)
        *pszError = '\0';
    return FALSE;
}

int CException::ReportError(unsigned int nType, unsigned int)
{
    char szMessage[1024];
    if (!GetErrorMessage(szMessage, sizeof szMessage, nullptr))
        std::strcpy(szMessage, "No message is available for this error.");
    return AfxMessageBox(szMessage, nType, 0);
}

CFileException::~CFileException() = default;
const CRuntimeClass* CFileException::GetRuntimeClass() const { return &classCFileException; }

BOOL CFileException::GetErrorMessage(char* pszError, unsigned int nMaxError, unsigned int*)
{
    // With no room for even the terminating zero nothing is written, and nMaxError - 1 below
    // cannot wrap.
    if (!pszError || nMaxError == 0)
        return TRUE;
    char szOs[256];
#ifdef _WIN32
    // The CRT's texts, from a buffer of the calling thread.
    (void)szOs;
    const char* pszOs = m_nOsError ? std::strerror(m_nOsError) : "I/O error";
#else
    // The GNU strerror_r may return a static string and leave szOs unfilled, so only the returned
    // pointer is used.
    const char* pszOs = m_nOsError ? strerror_r(m_nOsError, szOs, sizeof szOs) : "I/O error";
#endif
    CString strMessage;
    strMessage.Format("%s: %s", m_strFileName.GetString(), pszOs);
    // Keeps a byte for the zero: with nMaxError 8, a 20-byte message is cut to 7 bytes and
    // pszError[7] ends it.
    size_t nCopy = std::min<size_t>(static_cast<size_t>(strMessage.GetLength()), nMaxError - 1);
    std::memcpy(pszError, strMessage.GetString(), nCopy);
    pszError[nCopy] = '\0';
    return TRUE;
}

void CFileException::ThrowOsError(int nOsError, const char* pszFileName)
{
    errno = nOsError;
    throw new CFileException(nOsError, pszFileName);
}
