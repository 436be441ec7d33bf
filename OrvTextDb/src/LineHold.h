// CLineHold: the line one ReadRecord call is handing to its definition, kept readable when the
// definition re-enters the database (Open, Close, Load, ReadRecord) and the reader moves on.
#ifndef ORVTEXTDB_SRC_LINEHOLD_H
#define ORVTEXTDB_SRC_LINEHOLD_H

#include <OrvTextDb/TextDb.h>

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

#endif
