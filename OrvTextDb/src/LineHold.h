// CLineHold: the line one ReadRecord call is handing to its definition, kept readable when the
// definition re-enters the database (Open, Close, Load, ReadRecord) and the reader moves on.
#ifndef ORVTEXTDB_SRC_LINEHOLD_H
#define ORVTEXTDB_SRC_LINEHOLD_H

#include <OrvTextDb/TextDb.h>

#include <OrvSupport/TokSplit.h>
#include <Platform/LineView.h>

#include <climits>
#include <memory>

// Lives on ReadRecord's stack from the line read to the call's return or throw; holds nest as
// the calls do. While the reader still has the line, the hold only marks it. Before the reader
// reads another line, opens or closes, it calls TakeLine, and the hold takes the line's bytes,
// its token spans, the file name and the line number away with it: every text of the line stays
// where it was until the hold ends.
class CLineHold {
public:
    // strFileName is the database's file name, which an Open called through the host replaces.
    CLineHold(CTextDbFile& file, const CString& strFileName)
        : m_file(file), m_pOuter(file.m_pHold), m_pFileName(&strFileName)
    {
        file.m_pHold = this;
    }
    ~CLineHold() { m_file.m_pHold = m_pOuter; }
    CLineHold(const CLineHold&) = delete;
    CLineHold& operator=(const CLineHold&) = delete;

    // The file and the line number, from 1, that an error in this line names.
    const char* FileName() const { return *m_pFileName; }
    int Line() const { return m_pKept ? m_pKept->nLine : MessageLine(m_file); }

    // The line number, from 1, of the reader's last line; it stays at INT_MAX past the int range.
    static int MessageLine(CTextDbFile& file) { return file.CurLine() < INT_MAX ? file.CurLine() + 1 : INT_MAX; }

private:
    friend class CTextDbFile;

    struct KEPT {
        std::unique_ptr<char[]> pBuf;         // the file's old read buffer, which holds the line
        CTokStringInPlace::CKeptSpans spans;  // the line's token spans
        CString strFile;                      // the file name when the reader moved on
        int nLine = 0;                        // the line number, from 1
    };

    bool OnReaderLine() const { return !m_pKept; }

    // Takes the line from the reader. On std::bad_alloc nothing has moved.
    void TakeLine()
    {
        std::unique_ptr<KEPT> pKept(new KEPT);
        pKept->strFile = *m_pFileName;
        pKept->nLine = MessageLine(m_file);
        pKept->pBuf.reset(CStdioLineView::TakeBuffer(m_file));
        CTokStringInPlace::Keep(m_file.m_Toks, pKept->spans);
        m_pFileName = &pKept->strFile;
        m_pKept = std::move(pKept);
    }

    CTextDbFile& m_file;
    CLineHold* m_pOuter;            // the hold of the ReadRecord call this one runs inside; null: none
    const CString* m_pFileName;     // the database's name while the reader has the line, then the copy
    std::unique_ptr<KEPT> m_pKept;  // null while the reader still has the line
};

#endif
