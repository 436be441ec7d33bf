// A whole pass over a record file for a command: every bad line reported as FILE:LINE: message
// against the --max-errors budget, progress on a terminal, and each good record handed on.
#ifndef TEXTDB_READDATA_H
#define TEXTDB_READDATA_H

#include "DataDb.h"

#include <functional>
#include <string>
#include <vector>

namespace textdb {

// Counts the lines of a large file on a terminal, on one line of stderr that it clears again.
// Nothing is shown when stderr is no terminal or the file is small.
class CProgress {
public:
    explicit CProgress(const INPUT& input);
    ~CProgress() { Clear(); }
    CProgress(const CProgress&) = delete;
    CProgress& operator=(const CProgress&) = delete;

    void Tick(int nLine);
    void Clear();

private:
    std::string m_strDisplay;
    bool m_bOn = false;
    bool m_bShown = false;
    int m_nLastLine = 0;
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
