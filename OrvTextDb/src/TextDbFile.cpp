// CTextDbFile: the engine's line reader. Each line is taken in place in the file's read buffer,
// its comment cut off and its tokens split there, so that no byte of a value is copied.
#include <OrvTextDb/TextDb.h>

#include "LineHold.h"

#include <OrvTextDb/ReaderLine.h>

#include <OrvSupport/TokSplit.h>
#include <Platform/LineView.h>

#include <climits>
#include <cstring>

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

namespace {

// Where the text of the line [pLine, pEnd) (a zero at pEnd) ends once its comment is cut off,
// the marker's first byte first standing at pMark (pEnd: nowhere): at the first marker, or at
// the first zero byte, past which the tokenizer never reads anyway.
char* CommentCut(char* pLine, char* pEnd, char* pMark, const char* pszMark, size_t nMark)
{
    if (nMark == 1 || pMark == pEnd)
        return pMark;
    const unsigned char* pBegin = reinterpret_cast<const unsigned char*>(pLine);
    const toksplit::CByteOrZeroFinder finder(static_cast<unsigned char>(pszMark[0]), pBegin,
                                             reinterpret_cast<const unsigned char*>(pEnd));
    const unsigned char* p = reinterpret_cast<const unsigned char*>(pMark);
    for (;;) {
        if (*p == 0)
            break;
        if (static_cast<size_t>(pEnd - pLine - (p - pBegin)) >= nMark &&
            std::memcmp(p + 1, pszMark + 1, nMark - 1) == 0)
            break;
        p = finder.Find(p + 1);
    }
    return pLine + (p - pBegin);
}

}  // namespace

int CTextDbFile::ReadLine()
{
    if (!m_bOpen)
        return 0;
    if (m_pHold)
        HandOver();
    const std::string& strComment = m_strComment.Str();
    // The marker's first byte is looked for in the pass that finds the line end.
    const char chMark = strComment.empty() ? '\n' : strComment[0];
    for (;;) {
        char* pLine;
        size_t nLen;
        size_t nMark;
        if (!CStdioLineView::Next(*this, chMark, pLine, nLen, nMark))
            return 0;
        if (m_nCurLine < INT_MAX)
            ++m_nCurLine;
        if (m_pWatch)
            m_pWatch->OnLine(m_nCurLine < INT_MAX ? m_nCurLine + 1 : INT_MAX, pLine, nLen);
        char* pEnd = pLine + nLen;
        if (nMark < nLen) {
            pEnd = CommentCut(pLine, pEnd, pLine + nMark, strComment.data(), strComment.size());
            *pEnd = 0;
        }
        CTokStringInPlace::Set(m_Toks, pLine, pEnd, m_pszSeps);
        if (CTokStringInPlace::Count(m_Toks) > 0)
            return 1;
    }
}

void CReaderLine::Watch(CTextDbFile& file, CLineWatch* pWatch) { file.m_pWatch = pWatch; }

CReaderLine::CReaderLine(CTextDbFile& file) : m_Toks(file.m_Toks) {}
