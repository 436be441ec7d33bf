// CTextDbFile: the engine's line reader. Each line is taken in place in the file's read buffer,
// its comment cut off and its tokens split there, so that no byte of a value is copied; the read
// of a line itself is in LineHold.h, where ReadRecord takes it inline.
#include <OrvTextDb/TextDb.h>

#include "LineHold.h"

#include <OrvTextDb/ReaderLine.h>

#include <OrvSupport/TokSplit.h>

CTextDbFile::CTextDbFile() : m_nCurLine(-1), m_bOpen(0), m_pszSeps(nullptr), m_pHold(nullptr), m_pWatch(nullptr) {}

CTextDbFile::~CTextDbFile() = default;

int CTextDbFile::Open(const char* pszFileName, const char* pszSeps, const char* pszComment)
{
    // A hold takes the line first; what it leaves, the tokens of the last line, outlives the
    // buffer that the base releases now.
    HandOver();
    CTokStringInPlace::Detach(m_Toks);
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

void CTextDbFile::SetCurLine(int nLine) { m_nCurLine = nLine; }

void CTextDbFile::HandOver()
{
    // Only the innermost hold can still read from the reader: the line read for it handed the
    // line of every outer one over before.
    if (m_pHold && m_pHold->OnReaderLine())
        m_pHold->TakeLine();
}

void CTextDbFile::Close()
{
    if (!m_bOpen)
        return;
    HandOver();
    CTokStringInPlace::Detach(m_Toks);
    // Marked closed first: the base releases the file even when its close reports an error.
    m_bOpen = 0;
    CStdioFile::Close();
}

int CTextDbFile::ReadLine() { return CLineHold::ReadLine(*this); }

void CReaderLine::Watch(CTextDbFile& file, CLineWatch* pWatch) { file.m_pWatch = pWatch; }

CReaderLine::CReaderLine(CTextDbFile& file) : m_Toks(file.m_Toks) {}
