// CLineHold's side that runs only when a definition re-enters its database, or for an error.
#include "LineHold.h"

#include <OrvSupport/TokSplit.h>
#include <Platform/LineView.h>

#include <climits>
#include <memory>

struct CLineHold::KEPT {
    std::unique_ptr<char[]> pBuf;         // the file's old read buffer, which holds the line
    CTokStringInPlace::CKeptSpans spans;  // the line's token spans
    CString strFile;                      // the file name when the reader moved on
    int nLine = 0;                        // the line number, from 1
};

int CLineHold::MessageLine(CTextDbFile& file) { return file.CurLine() < INT_MAX ? file.CurLine() + 1 : INT_MAX; }

int CLineHold::Line() const { return m_pKept ? m_pKept->nLine : MessageLine(m_file); }

void CLineHold::TakeLine()
{
    // Everything that can fail comes before anything moves.
    std::unique_ptr<KEPT> pKept(new KEPT);
    pKept->strFile = *m_pFileName;
    pKept->nLine = MessageLine(m_file);
    pKept->pBuf.reset(CStdioLineView::TakeBuffer(m_file));
    CTokStringInPlace::Keep(m_file.m_Toks, pKept->spans);
    m_pFileName = &pKept->strFile;
    m_pKept = pKept.release();
}

void CLineHold::Drop()
{
    delete m_pKept;
    m_pKept = nullptr;
}
