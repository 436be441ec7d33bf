// Guessing a schema from a sample file: passes over the file, each holding one line, for the
// comment marker, the separators (and whether the file is a CSV table), and the values.
#include "SchemaGuess.h"

#include "Csv.h"
#include "DataDb.h"
#include "LineTokens.h"
#include "NumConv.h"
#include "ReadData.h"
#include "Text.h"
#include "Tool.h"
#include "Values.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string_view>

namespace textdb {

namespace {

// Record types with more distinct keywords than this are taken for data, not keywords.
const size_t GUESS_MAX_TYPES = 32;
const char s_szSepChoices[] = ",\t;|:";
const size_t SEP_CHOICES = sizeof s_szSepChoices - 1;
// Comment markers that no written number can hold (a lone - or + could start one).
const char* const s_arrComments[] = {"#", ";", "//", "--", "%", "!"};
const size_t COMMENT_CHOICES = sizeof s_arrComments / sizeof s_arrComments[0];
// The separators a table's record file may take, the first that no cell holds after a quote.
const char s_szRecordSeps[] = ",\t;|";
const size_t RECORD_SEP_CHOICES = sizeof s_szRecordSeps - 1;

// A cell that no record file can hold: where it is (the line, the cell from 1; 0: the row) and why.
struct UNHOLDABLE {
    int nLine = 0;  // 0: none found
    size_t nCell = 0;
    std::string strWhat;
};

// The delimiter a table's name gives: ',' for .csv, tab for .tsv and .tab, in any case; 0 for
// any other name.
char NameDelim(const std::string& strName)
{
    if (strName.size() < 4)
        return 0;
    std::string strEnd = strName.substr(strName.size() - 4);
    for (char& ch : strEnd)
        ch = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
    return strEnd == ".csv" ? ',' : strEnd == ".tsv" || strEnd == ".tab" ? '\t' : 0;
}

// What the values of one column are: the narrowest field type that gives every one back.
// Kept small: a table may have tens of thousands of columns, each with stats of its own.
struct COLUMN_STATS {
    size_t nMaxLen = 0;      // bytes of the longest value
    int nMaxLine = 0;        // the line it is on
    bool bInt = true;        // every value given is an int as it stands
    bool bNumber = true;     // every value given is a decimal number as it stands
    bool bRounds = false;    // one of them has more digits than the written form keeps
    bool bFraction = false;  // one has a point or an exponent: a reader takes the column for floats
    bool bAnyValue = false;  // a value that is not empty was given
    // The first value that keeps the column from being a double, and its line; null: none.
    std::unique_ptr<std::string> pWhy;

    void Why(std::string strWhy) { pWhy = std::make_unique<std::string>(std::move(strWhy)); }

    void Value(const std::string& strValue, int nLine)
    {
        if (strValue.size() > nMaxLen || nMaxLine == 0) {
            nMaxLen = std::max(nMaxLen, strValue.size());
            nMaxLine = nLine;
        }
        // An empty value is an absent number, not a text: it keeps the column's kind.
        if (strValue.empty())
            return;
        bAnyValue = true;
        if (!bNumber)
            return;
        const bool bPlainInt = PlainInt(strValue);
        bInt = bInt && bPlainInt;
        if (!PlainDouble(strValue)) {
            bNumber = bInt = false;
            return;
        }
        if (bPlainInt)
            return;
        if (strValue.find_first_of(".eE") != std::string::npos)
            bFraction = true;
        else if (!pWhy)
            Why("'" + Printable(Shorten(strValue)) + "' (line " + std::to_string(nLine) +
                ") is beyond the 32-bit range of an int");
        if (!bRounds && RoundsWhenWritten(strValue)) {
            bRounds = true;
            Why("'" + Printable(Shorten(strValue)) + "' (line " + std::to_string(nLine) +
                ") has more significant digits than the 12 that a double field writes");
        }
    }
    MemoDbType Kind() const
    {
        if (!bAnyValue || !bNumber)
            return MEMODB_STRING;
        if (bInt)
            return MEMODB_INT;
        // Whole numbers beyond the int range would come back as floats (807.0): kept as texts.
        return bFraction && !bRounds ? MEMODB_DOUBLE : MEMODB_STRING;
    }
};

struct TYPE_STATS {
    long long nLines = 0;
    // Starts at the largest size_t so that the first line sets it. It means nothing while nLines
    // is 0, which WriteType tests first.
    size_t nMinValues = static_cast<size_t>(-1);
    size_t nMaxValues = 0;
    std::vector<COLUMN_STATS> arrColumns;  // up to SCHEMA_MAX_FIELDS

    // Value n of a line, then the line's end with its count: a line is taken value by value.
    void Value(size_t n, const std::string& strValue, int nLine)
    {
        if (n >= static_cast<size_t>(SCHEMA_MAX_FIELDS))
            return;
        if (n >= arrColumns.size()) {
            // A wide table takes its whole room at once: doubling would hold two copies.
            if (n >= arrColumns.capacity())
                arrColumns.reserve(n < 1024 ? 2 * n + 16 : static_cast<size_t>(SCHEMA_MAX_FIELDS));
            arrColumns.resize(n + 1);
        }
        arrColumns[n].Value(strValue, nLine);
    }
    void EndLine(size_t nValues)
    {
        ++nLines;
        nMinValues = std::min(nMinValues, nValues);
        nMaxValues = std::max(nMaxValues, nValues);
    }
    void Add(const std::vector<std::string>& arrToks, size_t nFirst, int nLine)
    {
        for (size_t n = nFirst; n < arrToks.size(); ++n)
            Value(n - nFirst, arrToks[n], nLine);
        EndLine(arrToks.size() - nFirst);
    }
    bool AnyNumeric() const
    {
        for (size_t n = 0; n < nMaxValues && n < arrColumns.size(); ++n)
            if (arrColumns[n].Kind() != MEMODB_STRING)
                return true;
        return false;
    }
};

bool AnyNumber(const std::vector<std::string>& arrCells)
{
    // An empty cell counts like a number, because a heading must name every column: "id" beside an
    // empty cell is not taken for a heading.
    for (const std::string& strCell : arrCells)
        if (strCell.empty() || PlainDouble(strCell))
            return true;
    return false;
}

bool ValidKeyword(const std::string& strToken, const std::string& strSeps)
{
    // The first character must be an ASCII letter or an underscore, so "A1" can be a keyword and
    // "1A" cannot. The rest may hold anything but a separator, quote, blank, tab or backslash.
    if (strToken.empty() || !((strToken[0] >= 'A' && strToken[0] <= 'Z') ||
                              (strToken[0] >= 'a' && strToken[0] <= 'z') || strToken[0] == '_'))
        return false;
    return strToken.find_first_of(strSeps + "\" \t\\") == std::string::npos;
}

// The text as a schema value: between quotes, with the escapes the schema reader decodes.
std::string SchemaText(const std::string& strText)
{
    std::string strOut = "\"";
    // Bytes are taken as unsigned so that those from 0x80 up, as in UTF-8 text, are not mistaken
    // for control characters and pass unchanged. A double quote becomes \x22, because a raw one
    // could end the quoted value.
    for (unsigned char ch : strText) {
        char szEscape[8];
        if (ch == '\t') {
            strOut += "\\t";
        } else if (ch == '\\') {
            strOut += "\\\\";
        } else if (ch == '"' || ch < 0x20 || ch == 0x7F) {
            std::snprintf(szEscape, sizeof szEscape, "\\x%02X", ch);
            strOut += szEscape;
        } else {
            strOut += static_cast<char>(ch);
        }
    }
    return strOut + "\"";
}

// Where CsvStep stands: at the start of a field, in a bare one, inside quotes, or just after a
// quote that may close the field or be the first of a doubled pair.
enum CsvSignal { CSV_START, CSV_UNQUOTED, CSV_QUOTED, CSV_QUOTE_IN_QUOTED };

class CGuesser {
public:
    CGuesser(const INPUT& input, bool bHeader, bool bNoHeader)
        : m_Input(input), m_bForceHeader(bHeader), m_bNoHeader(bNoHeader)
    {}

    bool Guess(GUESS& guess, int& nStatus)
    {
        if (!PassComments(nStatus) || !PassSeparators(nStatus))
            return false;
        // A table's delimiter is one that CSV tools take; ':' and blanks are a record file's.
        const bool bTableDelim = m_strSeps == "," || m_strSeps == "\t" || m_strSeps == ";" || m_strSeps == "|";
        // A file named as a table is one, read as CSV tools read it: with its own delimiter when
        // that is one they take, else the one its name gives.
        m_bTable = m_bCsvSignals || NameDelim(m_Input.strDisplay) != 0;
        if (m_bTable && !bTableDelim)
            m_strSeps = NameDelim(m_Input.strDisplay) == '\t' ? "\t" : ",";
        if (!m_bTable && !PassTokens(nStatus))
            return false;
        if (!m_bTable && !KeywordsFound()) {
            // A first line of names above numbers is a heading row, which only a table can have.
            const bool bHeadRow = m_bForceHeader || (!m_bNoHeader && m_Rest.nLines > 0 && !AnyNumber(m_arrFirst) &&
                                                     m_Rest.AnyNumeric() && m_arrFirst.size() == m_Rest.nMaxValues);
            if (bHeadRow && m_arrHeadComment.empty() && bTableDelim)
                m_bTable = true;
            else if (m_bForceHeader && m_arrHeadComment.empty()) {
                Trouble(m_Input.strDisplay, "--header: no heading found (a comment line just before the first "
                                            "record, or the first row of a CSV or TSV table)");
                nStatus = EXIT_TROUBLE;
                return false;
            }
        }
        m_chDelim = m_strSeps.size() == 1 ? m_strSeps[0] : ',';
        if (m_bTable && !GuessTable(guess, nStatus))
            return false;
        guess.bTable = m_bTable;
        guess.chDelim = m_chDelim;
        guess.bQuoted = m_bQuoted;
        guess.bHeader = m_bTable && m_bHeader;
        guess.bBom = m_bBom;
        guess.strSchema = Write();
        return true;
    }

private:
    // Keywords must repeat to be believed: at least two lines, and on average two lines per
    // distinct first word. Three keywords need six lines; five lines with three different first
    // words are read as data.
    bool KeywordsFound() const
    {
        return m_bKeywords && m_Flat.nLines >= 2 && static_cast<long long>(m_arrOrder.size()) * 2 <= m_Flat.nLines;
    }

    // Each line of the file, a byte-order mark passed over; false after a message.
    template <class FN>
    bool EachLine(FN fnLine, int& nStatus)
    {
        CRawLines raw;
        std::string strWhy;
        if (!raw.Open(m_Input.strPath, strWhy)) {
            Trouble(m_Input.strDisplay, strWhy);
            nStatus = EXIT_TROUBLE;
            return false;
        }
        CProgress progress(m_Input, "guessing");
        while (raw.Next()) {
            if (Interrupted())
                ExitOnSignal();
            progress.Tick(raw.Line(), raw.BytesRead());
            std::vector<std::string> arrProblems = raw.Problems(true);
            if (!arrProblems.empty()) {
                progress.Clear();
                for (const std::string& strProblem : arrProblems)
                    std::fprintf(stderr, "%s:%d: %s\n", Printable(m_Input.strDisplay).c_str(), raw.Line(),
                                 Printable(strProblem).c_str());
                nStatus = EXIT_BAD_DATA;
                return false;
            }
            m_bBom = m_bBom || raw.HasBom();
            if (raw.HasBom())
                raw.DropBom();
            if (!fnLine(raw.MutableText(), raw.Line(), nStatus))
                return false;
        }
        progress.Clear();
        if (raw.Errno()) {
            Trouble(m_Input.strDisplay, std::strerror(raw.Errno()));
            nStatus = EXIT_TROUBLE;
            return false;
        }
        return true;
    }

    // Where the line's text ends once its comment is cut off.
    size_t CutAt(const std::string& strLine) const
    {
        // Searching for an empty marker would match at position 0 and make every line look blank.
        if (m_strComment.empty())
            return strLine.size();
        size_t nAt = strLine.find(m_strComment);
        return nAt == std::string::npos ? strLine.size() : nAt;
    }

    bool PassComments(int& nStatus)
    {
        long long arrCounts[COMMENT_CHOICES] = {};
        bool bFirst = true;
        bool bOk = EachLine(
            [&](const std::string& strLine, int, int&) {
                const size_t nAt = strLine.find_first_not_of(" \t");
                if (bFirst && nAt != std::string::npos) {
                    m_bHashFirst = strLine[0] == '#';
                    bFirst = false;
                }
                for (size_t n = 0; nAt != std::string::npos && n < COMMENT_CHOICES; ++n)
                    if (strLine.compare(nAt, std::strlen(s_arrComments[n]), s_arrComments[n]) == 0)
                        ++arrCounts[n];
                return true;
            },
            nStatus);
        long long nBest = 0;
        for (size_t n = 0; n < COMMENT_CHOICES; ++n)
            if (arrCounts[n] > nBest) {
                nBest = arrCounts[n];
                m_strComment = s_arrComments[n];
            }
        return bOk;
    }

    bool PassSeparators(int& nStatus)
    {
        long long arrCounts[SEP_CHOICES] = {};
        long long nData = 0, nBlankOnly = 0;
        // Kept outside the lambda, so a quoted field left open on one line is still open on the
        // next.
        CsvSignal nCsv = CSV_START;
        bool bCsvSignals = false;
        bool bOk = EachLine(
            [&](const std::string& strLine, int, int&) {
                // A CSV field in quotes may run over the line end: the line goes on with it.
                const std::string_view strCut(strLine.data(), nCsv == CSV_QUOTED ? strLine.size() : CutAt(strLine));
                // Blank lines and lines with only a comment do not count as data, unless an open
                // CSV quote makes them part of a field.
                if (nCsv != CSV_QUOTED && strCut.find_first_not_of(" \t") == std::string::npos)
                    return true;
                ++nData;
                bool arrSeen[SEP_CHOICES] = {};
                bool bQuoted = false, bBlankBetween = false;
                size_t nLast = strCut.find_last_not_of(" \t");
                for (size_t n = 0; n < strCut.size(); ++n) {
                    const char ch = strCut[n];
                    if (ch == '"')
                        bQuoted = !bQuoted;
                    // A NUL must be kept from strchr, which would find the terminator of the list
                    // and give an index one past arrSeen. Characters inside quotes are text, not
                    // separators.
                    const char* pAt = bQuoted || ch == 0 ? nullptr : std::strchr(s_szSepChoices, ch);
                    if (pAt)
                        arrSeen[pAt - s_szSepChoices] = true;
                    // A blank counts only between words: after the first character that is no
                    // blank or tab, and before the last one. Indentation and trailing blanks say
                    // nothing about separators.
                    if (!bQuoted && ch == ' ' && n > 0 && n < nLast && strCut.find_first_not_of(" \t") < n)
                        bBlankBetween = true;
                    nCsv = CsvStep(nCsv, ch, bCsvSignals);
                }
                if (nCsv != CSV_QUOTED)
                    nCsv = CSV_START;
                else
                    bCsvSignals = true;  // a line end inside quotes
                // Each choice counts once per line however often it occurs, so "a,b,c" adds one to
                // the comma. A single line full of commas cannot outweigh the others.
                for (size_t n = 0; n < SEP_CHOICES; ++n)
                    arrCounts[n] += arrSeen[n] ? 1 : 0;
                // Blanks between the words of a line without a tab: tabs elsewhere mean blanks here.
                if (!arrSeen[1] && bBlankBetween)
                    ++nBlankOnly;
                return true;
            },
            nStatus);
        // The choice found on the most lines, and on at least half of them; blanks otherwise.
        m_strSeps = " \t";
        long long nBest = 0;
        for (size_t n = 0; n < SEP_CHOICES; ++n) {
            // A separator that is part of the marker would be refused by the schema reader, so it
            // is no candidate.
            if (m_strComment.find(s_szSepChoices[n]) != std::string::npos)
                continue;
            // With ten data lines a character must be on at least five. If comma and colon are
            // both on nine, the comma stays, as the later one must have strictly more.
            if (arrCounts[n] > nBest && arrCounts[n] * 2 >= nData) {
                nBest = arrCounts[n];
                m_strSeps = std::string(1, s_szSepChoices[n]);
            }
        }
        // Some lines have blanks between words and no tab, so tab alone would leave those lines as
        // one value.
        if (m_strSeps == "\t" && nBlankOnly > 0)
            m_strSeps = " \t";
        // Doubled quotes or line ends inside quotes point to a CSV table only when the comma
        // separates the values.
        m_bCsvSignals = bCsvSignals && m_strSeps == ",";
        return bOk;
    }

    // One character of a CSV line: a doubled quote inside quotes is a sign of RFC 4180, which the
    // record file's tokenizer would read otherwise.
    static CsvSignal CsvStep(CsvSignal nState, char ch, bool& bSignal)
    {
        switch (nState) {
        case CSV_START:
            // A quote opens a quoted field only at the field's start; later in a bare field it is
            // plain text. For "x""y" the second quote leads to CSV_QUOTE_IN_QUOTED and the third
            // sets the signal. An empty "" followed by a comma sets none.
            return ch == '"' ? CSV_QUOTED : ch == ',' ? CSV_START : CSV_UNQUOTED;
        case CSV_UNQUOTED:
            return ch == ',' ? CSV_START : CSV_UNQUOTED;
        case CSV_QUOTED:
            return ch == '"' ? CSV_QUOTE_IN_QUOTED : CSV_QUOTED;
        case CSV_QUOTE_IN_QUOTED:
            if (ch == '"') {
                bSignal = true;
                return CSV_QUOTED;
            }
            return ch == ',' ? CSV_START : CSV_UNQUOTED;
        }
        return nState;
    }

    // The values of each line where they stand, one copied at a time: a line of millions of
    // values costs no more than itself.
    bool PassTokens(int& nStatus)
    {
        bool bFirst = true;
        std::vector<std::string> arrLastComment;
        std::string strValue;
        return EachLine(
            [&](std::string& strLine, int nLine, int& nLineStatus) {
                size_t nToks = 0;
                bool bBad = false;
                TYPE_STATS* pType = nullptr;
                EachToken(strLine, CutAt(strLine), m_strSeps, [&](const char* p, size_t nLen) {
                    const size_t n = nToks++;
                    if (bBad)
                        return;
                    if (std::memchr(p, '\r', nLen)) {
                        std::fprintf(stderr, "%s:%d: value %zu %s\n", Printable(m_Input.strDisplay).c_str(), nLine,
                                     n + 1, ValueIssueText(VALUE_CR));
                        bBad = true;
                        return;
                    }
                    strValue.assign(p, nLen);
                    if (n == 0) {
                        if (m_bKeywords && !ValidKeyword(strValue, m_strSeps))
                            m_bKeywords = false;
                        if (m_bKeywords && !m_mapTypes.count(strValue)) {
                            m_arrOrder.push_back(strValue);
                            if (m_arrOrder.size() > GUESS_MAX_TYPES)
                                m_bKeywords = false;
                        }
                        if (m_bKeywords)
                            pType = &m_mapTypes[strValue];
                    } else if (pType) {
                        pType->Value(n - 1, strValue, nLine);
                    }
                    if (bFirst && n <= static_cast<size_t>(SCHEMA_MAX_FIELDS)) {
                        if (m_arrFirst.size() == m_arrFirst.capacity())
                            m_arrFirst.reserve(n < 1024 ? 2 * n + 16 : static_cast<size_t>(SCHEMA_MAX_FIELDS) + 1);
                        m_arrFirst.push_back(strValue);
                    }
                    if (!bFirst)
                        m_Rest.Value(n, strValue, nLine);
                    m_Flat.Value(n, strValue, nLine);
                });
                if (bBad) {
                    nLineStatus = EXIT_BAD_DATA;
                    return false;
                }
                if (nToks == 0) {
                    // A comment line just before the first record may name its fields.
                    const size_t nAt = strLine.find_first_not_of(" \t");
                    arrLastComment.clear();
                    if (bFirst && !m_strComment.empty() && nAt != std::string::npos &&
                        strLine.compare(nAt, m_strComment.size(), m_strComment) == 0) {
                        CTokString words(strLine.substr(nAt + m_strComment.size()).c_str(), m_strSeps.c_str(), 0);
                        for (int n = 0; n < words.NumToks() && n <= SCHEMA_MAX_FIELDS; ++n)
                            arrLastComment.push_back(words.GetAt(n).GetString());
                    }
                    return true;
                }
                if (bFirst)
                    m_arrHeadComment = arrLastComment;
                else
                    m_Rest.EndLine(nToks);
                if (pType)
                    pType->EndLine(nToks - 1);
                m_Flat.EndLine(nToks);
                bFirst = false;
                return true;
            },
            nStatus);
    }

    // The table read with quotes and, for a TSV table that has a problem with them, without;
    // then the heading decided. False after a message naming the first cell no record file
    // can hold.
    bool GuessTable(GUESS& guess, int& nStatus)
    {
        m_bQuoted = true;
        // Comment lines above the table are passed over when no cell holds their marker, which
        // the record file then takes, its header keeping them.
        m_strSkip = m_bHashFirst ? "#" : "";
        if (!PassTable(nStatus))
            return false;
        if (!m_strSkip.empty() && m_strComment != m_strSkip) {
            m_strSkip.clear();
            if (!PassTable(nStatus))
                return false;
        }
        if (m_Problem.nLine && m_Problem.nCell == 0 && m_chDelim == '\t') {
            // Quotes in TSV are often plain characters: the table read so gives every cell.
            const UNHOLDABLE problem = m_Problem;
            m_bQuoted = false;
            if (!PassTable(nStatus))
                return false;
            if (m_Problem.nLine) {
                m_bQuoted = true;
                m_Problem = problem;
            }
        }
        DecideHeader();
        if (!m_bHeader && m_FirstProblem.nLine)
            m_Problem = m_FirstProblem;
        if (!m_Problem.nLine)
            CheckRecordSize();
        if (!m_Problem.nLine)
            return true;
        guess.nProblemLine = m_Problem.nLine;
        guess.strProblem =
            m_Problem.nCell ? "cell " + std::to_string(m_Problem.nCell) + " " + m_Problem.strWhat : m_Problem.strWhat;
        std::fprintf(stderr, "%s:%d: %s: no record file can hold it, so no schema is written\n",
                     Printable(m_Input.strDisplay).c_str(), m_Problem.nLine, Printable(guess.strProblem).c_str());
        nStatus = EXIT_BAD_DATA;
        return false;
    }

    // The first cell of the row that no record file can hold, into problem; the separators a
    // quote in a cell stands before, into arrQuoteSep.
    void Holdable(const CCsvReader& reader, UNHOLDABLE& problem, bool* arrQuoteSep, int* arrQuoteSepLine)
    {
        const std::vector<std::string>& arrCells = reader.Fields();
        if (!reader.Problem().empty() && problem.nLine == 0) {
            problem.nLine = reader.Line();
            problem.strWhat = "has " + reader.Problem();
        }
        if (arrCells.size() > static_cast<size_t>(SCHEMA_MAX_FIELDS) && problem.nLine == 0) {
            problem.nLine = reader.Line();
            problem.strWhat = "has " + Plural(static_cast<long long>(arrCells.size()), "cell") + ", more than the " +
                              std::to_string(SCHEMA_MAX_FIELDS) + " fields a record type can have";
        }
        for (size_t n = 0; n < arrCells.size(); ++n) {
            const std::string& strCell = arrCells[n];
            std::string strWhat;
            if (strCell.find('\r') != std::string::npos)
                strWhat = "holds a carriage return (CR), which no record line can hold (a file whose lines end in "
                          "lone CRs reads as one line)";
            else if (strCell.find('\n') != std::string::npos)
                strWhat = "holds a line end, which no record line can hold";
            else if (strCell.find('\0') != std::string::npos)
                strWhat = "holds a NUL byte, which reading a record line stops at";
            else if (strCell.size() > static_cast<size_t>(SCHEMA_MAX_STRING - 1))
                strWhat = "is " + Plural(static_cast<long long>(strCell.size()), "byte") +
                          " long, over the string limit of " + std::to_string(SCHEMA_MAX_STRING - 1) + " bytes";
            if (!strWhat.empty() && problem.nLine == 0) {
                problem.nLine = reader.Line();
                problem.nCell = n + 1;
                problem.strWhat = strWhat;
            }
            for (size_t nAt = strCell.find('"'); nAt != std::string::npos; nAt = strCell.find('"', nAt + 1)) {
                const char* pSep = nAt + 1 < strCell.size() ? std::strchr(s_szRecordSeps, strCell[nAt + 1]) : nullptr;
                if (pSep && *pSep && !arrQuoteSep[pSep - s_szRecordSeps]) {
                    arrQuoteSep[pSep - s_szRecordSeps] = true;
                    arrQuoteSepLine[pSep - s_szRecordSeps] = reader.Line();
                    m_arrQuoteSepCell[pSep - s_szRecordSeps] = n + 1;
                }
            }
        }
    }

    // The file read as a CSV or TSV table, as textdb import reads it: the cells of the first
    // row, the columns of the others and of all, and the first cell no record file can hold.
    bool PassTable(int& nStatus)
    {
        CCsvReader reader(m_chDelim, m_bQuoted);
        reader.SkipComments(m_strSkip);
        std::string strWhy;
        if (!reader.Open(m_Input.strPath, strWhy)) {
            Trouble(m_Input.strDisplay, strWhy);
            nStatus = EXIT_TROUBLE;
            return false;
        }
        m_Flat = TYPE_STATS();
        m_Rest = TYPE_STATS();
        m_arrFirst.clear();
        m_Problem = UNHOLDABLE();
        m_FirstProblem = UNHOLDABLE();
        bool bFirst = true;
        bool arrInCells[COMMENT_CHOICES] = {};
        bool arrQuoteSep[RECORD_SEP_CHOICES] = {};
        int arrQuoteSepLine[RECORD_SEP_CHOICES] = {};
        CProgress progress(m_Input, "guessing");
        while (reader.Next()) {
            if (Interrupted())
                ExitOnSignal();
            progress.Tick(reader.Line(), reader.BytesRead());
            const std::vector<std::string>& arrCells = reader.Fields();
            if (arrCells.size() == 1 && arrCells[0].empty())
                continue;
            // The heading is not written: what it holds matters only if it is a record. But a CR
            // in it says that the lines end in lone CRs, and the file read as one row.
            Holdable(reader, bFirst ? m_FirstProblem : m_Problem, arrQuoteSep, arrQuoteSepLine);
            if (bFirst && (m_FirstProblem.strWhat.find("(CR)") != std::string::npos ||
                           arrCells.size() > static_cast<size_t>(SCHEMA_MAX_FIELDS)))
                m_Problem = m_FirstProblem;
            if (m_Problem.nLine)
                break;
            for (const std::string& strCell : arrCells)
                for (size_t n = 0; n < COMMENT_CHOICES; ++n)
                    arrInCells[n] = arrInCells[n] || strCell.find(s_arrComments[n]) != std::string::npos;
            if (bFirst)
                m_arrFirst = arrCells;
            else
                m_Rest.Add(arrCells, 0, reader.Line());
            m_Flat.Add(arrCells, 0, reader.Line());
            bFirst = false;
        }
        progress.Clear();
        if (reader.Errno()) {
            Trouble(m_Input.strDisplay, std::strerror(reader.Errno()));
            nStatus = EXIT_TROUBLE;
            return false;
        }
        m_strSkipped.clear();
        for (const std::string& strLine : reader.Comments())
            m_strSkipped += strLine + "\n";
        // The record file takes a separator that no cell holds after a quote, where reading
        // would end the text, and a comment marker that no cell holds.
        // The table's own delimiter first: the record file then looks like the table.
        m_strRecordSep.clear();
        const char* pOwn = std::strchr(s_szRecordSeps, m_chDelim);
        if (pOwn && *pOwn && !arrQuoteSep[pOwn - s_szRecordSeps])
            m_strRecordSep = std::string(1, m_chDelim);
        for (size_t n = 0; n < RECORD_SEP_CHOICES && m_strRecordSep.empty(); ++n)
            if (!arrQuoteSep[n])
                m_strRecordSep = std::string(1, s_szRecordSeps[n]);
        if (m_strRecordSep.empty() && !m_Problem.nLine) {
            const size_t nLast = static_cast<size_t>(
                std::max_element(arrQuoteSepLine, arrQuoteSepLine + RECORD_SEP_CHOICES) - arrQuoteSepLine);
            m_Problem.nLine = arrQuoteSepLine[nLast];
            m_Problem.nCell = m_arrQuoteSepCell[nLast];
            m_Problem.strWhat = "holds a double quote before a delimiter, where reading a record line would end "
                                "the text (other cells do so before , tab ; and | alike)";
        }
        m_strComment.clear();
        for (size_t n = 0; n < COMMENT_CHOICES && m_strComment.empty(); ++n)
            if (!arrInCells[n] && std::strstr(s_arrComments[n], m_strRecordSep.c_str()) == nullptr)
                m_strComment = s_arrComments[n];
        return true;
    }

    // The first row is the heading, as CSV tools take it, unless --no-header says otherwise;
    // where its cells do not tell, a note says so.
    void DecideHeader()
    {
        m_bHeader = !m_bNoHeader;
        if (m_bNoHeader || m_bForceHeader || m_Rest.nLines == 0)
            return;
        const bool bNumbersUnder = m_Rest.AnyNumeric();
        if (!AnyNumber(m_arrFirst) && bNumbersUnder)
            return;
        std::fprintf(stderr,
                     "textdb: %s: the first row is taken as the heading, as CSV tools take it, though %s: "
                     "--no-header takes it as a record\n",
                     Printable(m_Input.strDisplay).c_str(),
                     bNumbersUnder ? "it holds numbers or empty cells, as the rows below it do"
                                   : "no column holds numbers, so its cells cannot tell a heading from a record");
    }

    // A record holds at most SCHEMA_MAX_RECORD bytes: the longest values of all columns together.
    void CheckRecordSize()
    {
        const TYPE_STATS& stats = m_bHeader ? m_Rest : m_Flat;
        long long nBytes = 0;
        size_t nLongest = 0;
        for (size_t n = 0; n < stats.arrColumns.size(); ++n) {
            nBytes += static_cast<long long>(stats.arrColumns[n].nMaxLen) + 16;
            if (stats.arrColumns[n].nMaxLen > stats.arrColumns[nLongest].nMaxLen)
                nLongest = n;
        }
        if (nBytes <= SCHEMA_MAX_RECORD)
            return;
        m_Problem.nLine = stats.arrColumns[nLongest].nMaxLine;
        m_Problem.nCell = nLongest + 1;
        m_Problem.strWhat = "is the longest of a column, and the longest cells of all columns take more than the " +
                            std::to_string(SCHEMA_MAX_RECORD) + " bytes that a record can hold";
    }

    // A type's fields, one per column (nFields at least) named from arrHeads, each the narrowest
    // type that keeps its values, a comment above a column of numbers kept as texts.
    static void WriteType(std::string& strOut, const std::string& strName, const TYPE_STATS& stats,
                          const std::vector<std::string>& arrHeads, size_t nFields = 0,
                          const std::string& strHeader = std::string())
    {
        nFields = std::max(nFields, stats.nMaxValues);
        if (nFields == 0 || nFields > static_cast<size_t>(SCHEMA_MAX_FIELDS)) {
            strOut += "TYPE, " + SchemaText(strName) + ", any\n";
            return;
        }
        const std::vector<std::string> arrNames = MendNames(arrHeads, nFields);
        std::string strFields;
        long long nBytes = 0;
        for (size_t n = 0; n < nFields; ++n) {
            static const COLUMN_STATS s_none;
            const COLUMN_STATS& column = n < stats.arrColumns.size() ? stats.arrColumns[n] : s_none;
            const MemoDbType nKind = column.Kind();
            if (nKind == MEMODB_STRING && column.bNumber && column.pWhy)
                strFields += "# " + arrNames[n] +
                             " is a string, so that every text comes back as it stands: " + *column.pWhy + "\n";
            strFields += "FIELD, " + arrNames[n];
            if (nKind == MEMODB_INT) {
                strFields += ", int\n";
                nBytes += 8;
            } else if (nKind == MEMODB_DOUBLE) {
                strFields += ", double\n";
                nBytes += 16;
            } else {
                const size_t nSize = (column.nMaxLen + 1 + 7) / 8 * 8;
                strFields += ", string, " + std::to_string(nSize) + "\n";
                nBytes += static_cast<long long>(nSize) + 8;
                if (nSize > static_cast<size_t>(SCHEMA_MAX_STRING))
                    nBytes = SCHEMA_MAX_RECORD + 1LL;
            }
        }
        // Texts too long for a field or a record: the values are kept as they are, untyped.
        if (nBytes > SCHEMA_MAX_RECORD) {
            strOut += "TYPE, " + SchemaText(strName) + ", any\n";
            return;
        }
        const size_t nRequired = stats.nLines ? stats.nMinValues : 0;
        strOut += "TYPE, " + SchemaText(strName) + ", " + std::to_string(nRequired) +
                  (strHeader.empty() ? "" : ", " + SchemaText(strHeader)) + "\n" + strFields;
    }

    std::string Write() const
    {
        const bool bKeywords = !m_bTable && KeywordsFound();
        const char* pszKind = m_chDelim == '\t' ? "TSV" : "CSV";
        std::string strOut = "# A starting schema for " + Printable(m_Input.strDisplay);
        if (m_bTable)
            strOut += std::string(", a ") + pszKind + " table" + (m_bHeader ? " with a heading row" : "") +
                      " for textdb import";
        strOut += ", guessed by textdb schema: name the fields, check the types and sizes.\n";
        if (m_bTable && m_bHeader)
            strOut += "# The checksum on the CSV line is the heading row's: import matches that heading to the "
                      "fields\n# by position, so they may be renamed.\n";
        const std::string strSeps = m_bTable ? m_strRecordSep : m_strSeps;
        strOut +=
            "DB, " + SchemaText(strSeps) + ", " + SchemaText(m_strComment) + ", " + (bKeywords ? "1" : "0") + "\n";
        if (m_bTable)
            strOut += "CSV, " + SchemaText(std::string(1, m_chDelim)) + ", " + (m_bHeader ? "1" : "0") + ", " +
                      (m_bQuoted ? "\"\\x22\"" : "\"\"") +
                      (m_bHeader           ? ", " + HeadingChecksum(m_arrFirst)
                       : m_strSkip.empty() ? ""
                                           : ", \"\"") +
                      (m_strSkip.empty() ? "" : ", " + SchemaText(m_strSkip)) + "\n";
        if (bKeywords) {
            for (const std::string& strKeyword : m_arrOrder)
                WriteType(strOut, strKeyword, m_mapTypes.at(strKeyword), {});
        } else if (m_bTable) {
            // A heading one cell shorter than every row leaves the first column unnamed, as R
            // writes row names and CSV tools read them: the names go to the columns after it.
            std::vector<std::string> arrHeads = m_bHeader ? m_arrFirst : m_arrHeadComment;
            if (m_bHeader && m_Rest.nLines > 0 && m_Rest.nMinValues == m_Rest.nMaxValues &&
                m_arrFirst.size() + 1 == m_Rest.nMaxValues)
                arrHeads.insert(arrHeads.begin(), std::string());
            WriteType(strOut, "RECORD", m_bHeader ? m_Rest : m_Flat, arrHeads, m_bHeader ? m_arrFirst.size() : 0,
                      m_strSkipped);
        } else {
            const bool bNames =
                !m_bNoHeader && m_arrHeadComment.size() == m_Flat.nMaxValues && !AnyNumber(m_arrHeadComment);
            WriteType(strOut, "RECORD", m_Flat, bNames ? m_arrHeadComment : std::vector<std::string>());
        }
        return strOut;
    }

    const INPUT& m_Input;
    bool m_bForceHeader;
    bool m_bNoHeader;
    bool m_bBom = false;
    std::string m_strComment;
    std::string m_strSeps;
    bool m_bCsvSignals = false;
    bool m_bTable = false;
    bool m_bHashFirst = false;   // the first line that is not blank begins with #
    std::string m_strSkip;       // a table's comment marker above its first row
    std::string m_strSkipped;    // the comment lines passed over there, each with LF
    char m_chDelim = ',';        // a table's delimiter
    bool m_bQuoted = true;       // a table's cells may be quoted
    std::string m_strRecordSep;  // the separator of a table's record file
    UNHOLDABLE m_Problem;        // the first cell of a record no record file holds
    UNHOLDABLE m_FirstProblem;   // the same in the first row
    size_t m_arrQuoteSepCell[RECORD_SEP_CHOICES] = {};
    bool m_bHeader = false;
    bool m_bKeywords = true;
    TYPE_STATS m_Flat;                             // every line as one type without keywords
    TYPE_STATS m_Rest;                             // the same less the first line
    std::vector<std::string> m_arrFirst;           // the values of the first line
    std::vector<std::string> m_arrHeadComment;     // the words of a comment line just before it
    std::map<std::string, TYPE_STATS> m_mapTypes;  // per first word, as keywords
    std::vector<std::string> m_arrOrder;           // the first words in the order met
};

}  // namespace

// guess is filled only on success. On failure the message is already out and nStatus holds the
// exit status; on success nStatus is left as it was.
bool GuessSchema(const INPUT& input, bool bHeader, bool bNoHeader, GUESS& guess, int& nStatus)
{
    CGuesser guesser(input, bHeader, bNoHeader);
    return guesser.Guess(guess, nStatus);
}

}  // namespace textdb
