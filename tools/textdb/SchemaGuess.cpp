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

struct COLUMN_STATS {
    bool bInt = true;
    bool bDouble = true;
    size_t nMaxLen = 0;
};

struct TYPE_STATS {
    long long nLines = 0;
    size_t nMinValues = static_cast<size_t>(-1);
    size_t nMaxValues = 0;
    std::vector<COLUMN_STATS> arrColumns;  // up to SCHEMA_MAX_FIELDS

    // Value n of a line, then the line's end with its count: a line is taken value by value.
    void Value(size_t n, const std::string& strValue)
    {
        if (n >= static_cast<size_t>(SCHEMA_MAX_FIELDS))
            return;
        if (n >= arrColumns.size())
            arrColumns.resize(n + 1);
        COLUMN_STATS& column = arrColumns[n];
        column.bInt = column.bInt && PlainInt(strValue);
        column.bDouble = column.bDouble && PlainDouble(strValue);
        column.nMaxLen = std::max(column.nMaxLen, strValue.size());
    }
    void EndLine(size_t nValues)
    {
        ++nLines;
        nMinValues = std::min(nMinValues, nValues);
        nMaxValues = std::max(nMaxValues, nValues);
    }
    void Add(const std::vector<std::string>& arrToks, size_t nFirst)
    {
        for (size_t n = nFirst; n < arrToks.size(); ++n)
            Value(n - nFirst, arrToks[n]);
        EndLine(arrToks.size() - nFirst);
    }
    bool AnyNumeric() const
    {
        for (size_t n = 0; n < nMaxValues && n < arrColumns.size(); ++n)
            if (arrColumns[n].bInt || arrColumns[n].bDouble)
                return true;
        return false;
    }
};

bool AnyNumber(const std::vector<std::string>& arrCells)
{
    for (const std::string& strCell : arrCells)
        if (strCell.empty() || PlainDouble(strCell))
            return true;
    return false;
}

bool ValidKeyword(const std::string& strToken, const std::string& strSeps)
{
    if (strToken.empty() || !((strToken[0] >= 'A' && strToken[0] <= 'Z') ||
                              (strToken[0] >= 'a' && strToken[0] <= 'z') || strToken[0] == '_'))
        return false;
    return strToken.find_first_of(strSeps + "\" \t\\") == std::string::npos;
}

// The text as a schema value: between quotes, with the escapes the schema reader decodes.
std::string SchemaText(const std::string& strText)
{
    std::string strOut = "\"";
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
        m_bTable = m_bCsvSignals;
        if (!m_bTable && !PassTokens(nStatus))
            return false;
        if (!m_bTable && !KeywordsFound()) {
            // A first line of names above numbers is a heading row, which only a table can have.
            const bool bHeadRow = m_bForceHeader || (!m_bNoHeader && m_Rest.nLines > 0 && !AnyNumber(m_arrFirst) &&
                                                     m_Rest.AnyNumeric() && m_arrFirst.size() == m_Rest.nMaxValues);
            if (bHeadRow && m_arrHeadComment.empty() && (m_strSeps == "," || m_strSeps == "\t"))
                m_bTable = true;
            else if (m_bForceHeader && m_arrHeadComment.empty()) {
                Trouble(m_Input.strDisplay, "--header: no heading found (a comment line just before the first "
                                            "record, or the first row of a CSV or TSV table)");
                nStatus = EXIT_TROUBLE;
                return false;
            }
        }
        if (m_bTable && !PassTable(nStatus))
            return false;
        guess.bTable = m_bTable;
        guess.chDelim = m_strSeps == "\t" ? '\t' : ',';
        guess.bHeader = m_bTable && m_bHeader;
        guess.bBom = m_bBom;
        guess.strSchema = Write();
        return true;
    }

private:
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
        if (m_strComment.empty())
            return strLine.size();
        size_t nAt = strLine.find(m_strComment);
        return nAt == std::string::npos ? strLine.size() : nAt;
    }

    bool PassComments(int& nStatus)
    {
        long long arrCounts[COMMENT_CHOICES] = {};
        bool bOk = EachLine(
            [&](const std::string& strLine, int, int&) {
                const size_t nAt = strLine.find_first_not_of(" \t");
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
        CsvSignal nCsv = CSV_START;
        bool bCsvSignals = false;
        bool bOk = EachLine(
            [&](const std::string& strLine, int, int&) {
                // A CSV field in quotes may run over the line end: the line goes on with it.
                const std::string_view strCut(strLine.data(), nCsv == CSV_QUOTED ? strLine.size() : CutAt(strLine));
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
                    const char* pAt = bQuoted || ch == 0 ? nullptr : std::strchr(s_szSepChoices, ch);
                    if (pAt)
                        arrSeen[pAt - s_szSepChoices] = true;
                    if (!bQuoted && ch == ' ' && n > 0 && n < nLast && strCut.find_first_not_of(" \t") < n)
                        bBlankBetween = true;
                    nCsv = CsvStep(nCsv, ch, bCsvSignals);
                }
                if (nCsv != CSV_QUOTED)
                    nCsv = CSV_START;
                else
                    bCsvSignals = true;  // a line end inside quotes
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
            if (m_strComment.find(s_szSepChoices[n]) != std::string::npos)
                continue;
            if (arrCounts[n] > nBest && arrCounts[n] * 2 >= nData) {
                nBest = arrCounts[n];
                m_strSeps = std::string(1, s_szSepChoices[n]);
            }
        }
        if (m_strSeps == "\t" && nBlankOnly > 0)
            m_strSeps = " \t";
        m_bCsvSignals = bCsvSignals && m_strSeps == ",";
        return bOk;
    }

    // One character of a CSV line: a doubled quote inside quotes is a sign of RFC 4180, which the
    // record file's tokenizer would read otherwise.
    static CsvSignal CsvStep(CsvSignal nState, char ch, bool& bSignal)
    {
        switch (nState) {
        case CSV_START:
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
                        pType->Value(n - 1, strValue);
                    }
                    if (bFirst && n <= static_cast<size_t>(SCHEMA_MAX_FIELDS))
                        m_arrFirst.push_back(strValue);
                    if (!bFirst)
                        m_Rest.Value(n, strValue);
                    m_Flat.Value(n, strValue);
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

    // The file read as a CSV or TSV table, as textdb import reads it.
    bool PassTable(int& nStatus)
    {
        CCsvReader reader(m_strSeps == "\t" ? '\t' : ',');
        std::string strWhy;
        if (!reader.Open(m_Input.strPath, strWhy)) {
            Trouble(m_Input.strDisplay, strWhy);
            nStatus = EXIT_TROUBLE;
            return false;
        }
        m_Flat = TYPE_STATS();
        m_Rest = TYPE_STATS();
        m_arrFirst.clear();
        bool bFirst = true;
        bool arrInCells[COMMENT_CHOICES] = {};
        CProgress progress(m_Input, "guessing");
        while (reader.Next()) {
            if (Interrupted())
                ExitOnSignal();
            progress.Tick(reader.Line(), reader.BytesRead());
            const std::vector<std::string>& arrCells = reader.Fields();
            if (arrCells.size() == 1 && arrCells[0].empty())
                continue;
            for (const std::string& strCell : arrCells)
                for (size_t n = 0; n < COMMENT_CHOICES; ++n)
                    arrInCells[n] = arrInCells[n] || strCell.find(s_arrComments[n]) != std::string::npos;
            if (bFirst)
                m_arrFirst = arrCells;
            else
                m_Rest.Add(arrCells, 0);
            m_Flat.Add(arrCells, 0);
            bFirst = false;
        }
        progress.Clear();
        if (reader.Errno()) {
            Trouble(m_Input.strDisplay, std::strerror(reader.Errno()));
            nStatus = EXIT_TROUBLE;
            return false;
        }
        m_bHeader =
            !m_bNoHeader && (m_bForceHeader || (m_Rest.nLines > 0 && !AnyNumber(m_arrFirst) && m_Rest.AnyNumeric()));
        // The record file written from the table takes a comment marker that no cell holds.
        m_strComment.clear();
        for (size_t n = 0; n < COMMENT_CHOICES && m_strComment.empty(); ++n)
            if (!arrInCells[n] && std::strcmp(s_arrComments[n], ",") != 0)
                m_strComment = s_arrComments[n];
        return true;
    }

    static void WriteType(std::string& strOut, const std::string& strName, const TYPE_STATS& stats,
                          const std::vector<std::string>& arrHeads)
    {
        if (stats.nLines == 0 || stats.nMaxValues > static_cast<size_t>(SCHEMA_MAX_FIELDS)) {
            strOut += "TYPE, " + SchemaText(strName) + ", any\n";
            return;
        }
        const std::vector<std::string> arrNames = MendNames(arrHeads, stats.nMaxValues);
        std::string strFields;
        long long nBytes = 0;
        for (size_t n = 0; n < stats.nMaxValues; ++n) {
            const COLUMN_STATS& column = stats.arrColumns[n];
            strFields += "FIELD, " + arrNames[n];
            if (column.bInt) {
                strFields += ", int\n";
                nBytes += 8;
            } else if (column.bDouble) {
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
        strOut += "TYPE, " + SchemaText(strName) + ", " + std::to_string(stats.nMinValues) + "\n" + strFields;
    }

    std::string Write() const
    {
        const bool bKeywords = !m_bTable && KeywordsFound();
        std::string strOut = "# A starting schema for " + Printable(m_Input.strDisplay);
        if (m_bTable)
            strOut += std::string(", a ") + (m_strSeps == "\t" ? "TSV" : "CSV") + " table" +
                      (m_bHeader ? " with a heading row" : "") + " for textdb import";
        strOut += ", guessed by textdb schema: name the fields, check the types and sizes.\n";
        const std::string strSeps = m_bTable ? "," : m_strSeps;
        strOut +=
            "DB, " + SchemaText(strSeps) + ", " + SchemaText(m_strComment) + ", " + (bKeywords ? "1" : "0") + "\n";
        if (bKeywords) {
            for (const std::string& strKeyword : m_arrOrder)
                WriteType(strOut, strKeyword, m_mapTypes.at(strKeyword), {});
        } else if (m_bTable) {
            WriteType(strOut, "RECORD", m_bHeader ? m_Rest : m_Flat, m_bHeader ? m_arrFirst : m_arrHeadComment);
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

bool GuessSchema(const INPUT& input, bool bHeader, bool bNoHeader, GUESS& guess, int& nStatus)
{
    CGuesser guesser(input, bHeader, bNoHeader);
    return guesser.Guess(guess, nStatus);
}

}  // namespace textdb
