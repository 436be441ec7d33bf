// CTextDbFile: the engine's line reader over CStdioFile and CTokString.
#include <OrvTextDb/TextDb.h>

#include <climits>
#include <cstring>
#include <string>

CTextDbFile::CTextDbFile() : m_nCurLine(-1), m_bOpen(0), m_pszSeps(nullptr) {}

CTextDbFile::~CTextDbFile() = default;

int CTextDbFile::Open(const char* pszFileName, const char* pszSeps, const char* pszComment)
{
    // The base closes a file still open, dropping any error, so opening never throws here.
    m_bOpen = 0;
    if (!CStdioFile::Open(pszFileName, CStdioFile::modeRead) || !IsOpen())
        return 0;
    m_nCurLine = -1;
    m_bOpen = 1;
    SetComment(pszComment);
    m_pszSeps = pszSeps;
    return 1;
}

void CTextDbFile::SetComment(const char* pszComment) { m_strComment = pszComment; }

void CTextDbFile::Close()
{
    if (!m_bOpen)
        return;
    // Marked closed first: the base releases the file even when its close reports an error.
    m_bOpen = 0;
    CStdioFile::Close();
}

int CTextDbFile::ReadLine()
{
    if (!m_bOpen)
        return 0;
    std::string& strLine = m_strLine.Str();
    const std::string& strComment = m_strComment.Str();
    for (;;) {
        if (!ReadString(m_strLine))
            return 0;
        if (m_nCurLine < INT_MAX)
            ++m_nCurLine;
        if (strComment.size() == 1) {
            // The usual one-character marker: a plain byte search, without the general find.
            if (const void* pMark = std::memchr(strLine.data(), strComment[0], strLine.size()))
                strLine.erase(static_cast<size_t>(static_cast<const char*>(pMark) - strLine.data()));
        } else if (!strComment.empty()) {
            size_t nPos = strLine.find(strComment);
            if (nPos != std::string::npos)
                strLine.resize(nPos);  // in place: the line's storage is kept for the next one
        }
        m_Toks.Set(strLine.c_str(), m_pszSeps, 0);
        if (m_Toks.NumToks() > 0)
            return 1;
    }
}
