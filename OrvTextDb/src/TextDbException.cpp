// CTextDbException: bad data in a record file, rendered as a three-line message.
#include <OrvTextDb/TextDb.h>

#include <algorithm>
#include <cstring>

const CRuntimeClass CTextDbException::classCTextDbException = {"CTextDbException", sizeof(CTextDbException), 0xFFFF,
                                                               nullptr, &CException::classCException};

// Both texts are copied into members, because the exception is read after the throw, when the
// reader's buffer may have moved on.
CTextDbException::CTextDbException(int nError, const char* pszFile, int nLine, const char* pszText)
    : m_nLine(nLine), m_nError(nError), m_strText(pszText), m_strFile(pszFile)
{
    m_strFile.MakeUpper();
}

CTextDbException::~CTextDbException() = default;

const CRuntimeClass* CTextDbException::GetRuntimeClass() const { return &classCTextDbException; }

// Replaces whatever strMessage held; the prefix ends in a tab after ERROR:, and the text chosen by
// m_nError completes that third line.
void CTextDbException::BuildMessage(CString& strMessage)
{
    // The file name and the text come from the data: they are only ever arguments of a format.
    strMessage.Format("FILE:\t%s\nLINE:\t%d\nERROR:\t", m_strFile.GetString(), m_nLine);
    CString strError;
    switch (m_nError) {
    case TDBERR_NONE:
        strError = "No error";
        break;
    case TDBERR_RECTYPE:
        strError.Format("Invalid record type: %s", m_strText.GetString());
        break;
    case TDBERR_EXCEEDING:
        strError.Format("Exceeding field: %s", m_strText.GetString());
        break;
    case TDBERR_MISSING:
        // Here the text is a field name from the record definition, not data quoted from the line.
        // The member itself is changed, so a second call builds the same message.
        m_strText.MakeUpper();
        strError.Format("Field missing: %s", m_strText.GetString());
        break;
    default:
        strError = "TextDb unknown error";
        break;
    }
    strMessage += strError;
}

BOOL CTextDbException::GetErrorMessage(char* pszError, unsigned int nMaxError, unsigned int*)
{
    CString strMessage;
    BuildMessage(strMessage);
    // This test also keeps the subtraction below from wrapping around at a size of 0.
    if (!pszError || nMaxError == 0)
        return TRUE;
    // One byte is kept for the terminator: with nMaxError 8, at most 7 characters are copied and
    // the zero goes to index 7.
    size_t nCopy = std::min(std::strlen(strMessage.GetString()), static_cast<size_t>(nMaxError) - 1);
    std::memcpy(pszError, strMessage.GetString(), nCopy);
    pszError[nCopy] = '\0';
    return TRUE;
}

int CTextDbException::ReportError(unsigned int nType, unsigned int)
{
    CString strMessage;
    BuildMessage(strMessage);
    return AfxMessageBox(strMessage, nType, 0);
}
