// The line the engine's reader read last, as the reader itself split it: for the package's own
// tools, which judge a line by the facts the engine read it with instead of splitting it again.
// Internal and never installed, like the reader it looks into.
#ifndef ORVTEXTDB_INTERNAL_READERLINE_H
#define ORVTEXTDB_INTERNAL_READERLINE_H

#include <OrvSupport/TokSplit.h>
#include <OrvTextDb/TextDb.h>

#include <cstddef>

// The tokens of the reader's last line, after the comment cut, as CTextDb::ReadRecord matched
// and counted them: the first is the keyword in keyword mode, the rest are the values. Valid from
// a ReadRecord call's return (or its throw of a CTextDbException) until the database reads,
// opens or closes again. Only a class derived from CTextDb reaches the reader (m_File).
//
// ReadRecord gives the matched type as it goes: nRecType is the line's type when it returns 1
// and when it throws for the line's count (TDBERR_MISSING, TDBERR_EXCEEDING), -1 when it throws
// TDBERR_RECTYPE.
// Shown each physical line as the reader takes it, before the comment cut and the split: for a
// tool that reports what the reader passes over (a NUL byte, a byte-order mark) without reading
// the file a second time. The line is [pLine, pLine + nLen), its line end removed; nLine is
// from 1. OnLine may throw: the reader has then moved past the line and gives it no tokens,
// and the next ReadRecord goes on with the line after it.
class CLineWatch {
public:
    virtual void OnLine(int nLine, const char* pLine, size_t nLen) = 0;

protected:
    ~CLineWatch() = default;
};

// The view of the reader's last line described above. Its two calls that reach the reader are
// the library's own, exported: the reader's class is not, so only the library has its type
// information, which the undefined-behaviour sanitizer's vptr check reads where the reader is
// used. Count, Text and Length read the support layer's tokens, inline.
class ORVTEXTDB_API CReaderLine {
public:
    // Shows every line the reader reads from now on to pWatch (null: to none); the watch must
    // outlive its reading.
    static void Watch(CTextDbFile& file, CLineWatch* pWatch);

    explicit CReaderLine(CTextDbFile& file);

    int Count() const { return CTokStringInPlace::Count(m_Toks); }
    // Token n, zero-terminated where it stands, and its length; n from 0 to Count() - 1.
    const char* Text(int n) const { return CTokStringInPlace::Text(m_Toks, n); }
    size_t Length(int n) const { return CTokStringInPlace::Length(m_Toks, n); }

private:
    const CTokString& m_Toks;
};

#endif
