// A whole pass over a record file for a command: every bad line reported as FILE:LINE: message
// against the --max-errors budget, progress on a terminal, and each good record handed on.
#ifndef TEXTDB_READDATA_H
#define TEXTDB_READDATA_H

#include "DataDb.h"

#include <functional>
#include <string>
#include <vector>

namespace textdb {

// Shows how far a pass over a large file has come, as the share of its bytes read and the line
// reached ("big.txt: 42% (line 65536)"), on one line of stderr that it clears again; shown anew
// at each whole percent. Nothing is shown when stderr is no terminal or the file is small.
class CProgress {
public:
    // pszPass names a pass other than the first ("writing"); null: none.
    explicit CProgress(const INPUT& input, const char* pszPass = nullptr);
    ~CProgress() { Clear(); }
    CProgress(const CProgress&) = delete;
    CProgress& operator=(const CProgress&) = delete;

    // nBytes: the bytes of the file read so far, up to the end of line nLine.
    void Tick(int nLine, unsigned long long nBytes);
    // The same where only the bytes of the lines without their line ends are known: each line
    // end is taken to be as long as the first line's.
    void TickText(int nLine, unsigned long long nTextBytes)
    {
        Tick(nLine, nTextBytes + static_cast<unsigned long long>(nLine) * m_nLineEnd);
    }
    void Clear();

private:
    std::string m_strDisplay;
    std::string m_strPass;
    unsigned long long m_nSize = 0;  // bytes of the file; 0: nothing to show
    unsigned m_nLineEnd = 1;         // bytes of the first line's end: 2 for CR LF
    int m_nShown = -1;               // the percent shown last
    bool m_bShown = false;           // a line stands on stderr
};

// Bad lines of the whole run, against the --max-errors budget (0: no limit). Without one, the
// first BAD_LINES_SHOWN are reported and the rest only counted, so that a wrong schema on a large
// file does not bury the first messages.
class CBadLines {
public:
    static const int BAD_LINES_SHOWN = 100;

    // nMax < 0: no --max-errors given.
    explicit CBadLines(int nMax) : m_nMax(nMax) {}

    // Reports each message of the line as FILE:LINE: message and counts the line: false when
    // the budget is spent.
    bool Report(CProgress& progress, const std::string& strDisplay, int nLine,
                const std::vector<std::string>& arrMessages);
    int Total() const { return m_nCount; }
    // Says on stderr how many bad lines were counted but not shown, when any were.
    void NoteHidden() const;

private:
    int m_nMax;
    int m_nCount = 0;
    int m_nHidden = 0;
};

enum ReadEnd {
    READ_END,      // read to the end
    READ_STOPPED,  // stopped by --max-errors
    READ_FAILED,   // the file could not be opened or read (reported)
};

struct READ_STATS {
    std::vector<unsigned long> arrRecords;  // good records, per type
    int nBadLines = 0;
    int nFirstBad = 0;       // line of the first bad line, 0: none
    long long nRounded = 0;  // doubles that the written form would round
};

// Reads the whole file, reporting each bad line and handing each good record to fnRecord. With
// bRefuseRounding a double that the written form would round makes its line bad; with
// bKeepLayout the reader keeps the comment and blank lines (CRecordReader::KeepLayout).
ReadEnd ReadAll(const SCHEMA& schema, const INPUT& input, CBadLines& bad, READ_STATS& stats,
                const std::function<void(const CRecordReader&)>& fnRecord, bool bRefuseRounding = false,
                bool bKeepLayout = false);

}  // namespace textdb

#endif
