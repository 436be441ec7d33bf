// CLineHold: the line one ReadRecord call is handing to its definition, kept readable when the
// definition re-enters the database (Open, Close, Load, ReadRecord) and the reader moves on.
#ifndef ORVTEXTDB_SRC_LINEHOLD_H
#define ORVTEXTDB_SRC_LINEHOLD_H

#include <OrvTextDb/ReaderLine.h>
#include <OrvTextDb/TextDb.h>

#include <OrvSupport/Inline.h>
#include <OrvSupport/TokSplit.h>
#include <Platform/LineView.h>

#include <climits>
#include <cstring>

// Lives on ReadRecord's stack from the line read to the call's return or throw; holds nest as
// the calls do. While the reader still has the line, the hold only marks it. Before the reader
// reads another line, opens or closes, it calls TakeLine, and the hold takes the line's bytes,
// its token spans, the file name and the line number away with it: every text of the line stays
// where it was until the hold ends.
class CLineHold {
public:
    // strFileName is the database's file name, which an Open called through the host replaces.
    CLineHold(CTextDbFile& file, const CString& strFileName)
        : m_file(file), m_pOuter(file.m_pHold), m_pFileName(&strFileName), m_pKept(nullptr)
    {
        file.m_pHold = this;
    }
    ~CLineHold()
    {
        m_file.m_pHold = m_pOuter;
        if (m_pKept)
            Drop();
    }
    CLineHold(const CLineHold&) = delete;
    CLineHold& operator=(const CLineHold&) = delete;

    // The file and the line number, from 1, that an error in this line names.
    const char* FileName() const { return *m_pFileName; }
    int Line() const;

    // The reader's ReadLine, inline here so that ReadRecord's read of a line is not a call.
    static int ReadLine(CTextDbFile& file);

private:
    friend class CTextDbFile;
    struct KEPT;

    // The line number, from 1, of the reader's last line; it stays at INT_MAX past the int range.
    static int MessageLine(CTextDbFile& file);

    bool OnReaderLine() const { return !m_pKept; }
    // Takes the line from the reader. On std::bad_alloc nothing has moved.
    void TakeLine();
    void Drop();  // frees what TakeLine took

    CTextDbFile& m_file;
    CLineHold* m_pOuter;         // the hold of the ReadRecord call this one runs inside; null: none
    const CString* m_pFileName;  // the database's name while the reader has the line, then the copy
    KEPT* m_pKept;               // what TakeLine took, owned; null while the reader has the line
};

namespace linehold {

// Where the text of the line [pLine, pEnd) (a zero at pEnd) ends once its comment is cut off,
// the marker's first byte first standing at pMark (pEnd: nowhere): at the first marker, or at
// the first zero byte, past which the tokenizer never reads anyway.
ORV_NOINLINE inline char* CommentCut(char* pLine, char* pEnd, char* pMark, const char* pszMark, size_t nMark)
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

}  // namespace linehold

ORV_FORCE_INLINE int CLineHold::ReadLine(CTextDbFile& file)
{
    if (!file.m_bOpen)
        return 0;
    if (file.m_pHold)
        file.HandOver();
    const std::string& strComment = file.m_strComment.Str();
    // The marker's first byte is looked for in the pass that finds the line end.
    const char chMark = strComment.empty() ? '\n' : strComment[0];
    for (;;) {
        char* pLine;
        size_t nLen;
        size_t nMark;
        if (!CStdioLineView::Next(file, chMark, pLine, nLen, nMark))
            return 0;
        if (file.m_nCurLine < INT_MAX)
            ++file.m_nCurLine;
        if (file.m_pWatch)
            file.m_pWatch->OnLine(file.m_nCurLine < INT_MAX ? file.m_nCurLine + 1 : INT_MAX, pLine, nLen);
        char* pEnd = pLine + nLen;
        if (nMark < nLen) {
            pEnd = linehold::CommentCut(pLine, pEnd, pLine + nMark, strComment.data(), strComment.size());
            *pEnd = 0;
        }
        CTokStringInPlace::Set(file.m_Toks, pLine, pEnd, file.m_pszSeps);
        if (CTokStringInPlace::Count(file.m_Toks) > 0)
            return 1;
    }
}

#endif
