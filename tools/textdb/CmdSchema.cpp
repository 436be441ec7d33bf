// textdb schema: a starting schema guessed from a sample file. Three passes over the file, each
// holding one line: the comment marker, then the separators, then the keywords and the fields.
// The schema is then tried on the file, so that what is written is one that check accepts.
#include "Commands.h"

#include "Text.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

namespace textdb {

namespace {

// Record types with more distinct keywords than this are taken for data, not keywords.
const size_t GUESS_MAX_TYPES = 32;
const char s_szSepChoices[] = ",\t;|:";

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

    void Add(const std::vector<std::string>& arrToks, size_t nFirst)
    {
        const size_t nValues = arrToks.size() - nFirst;
        ++nLines;
        nMinValues = std::min(nMinValues, nValues);
        nMaxValues = std::max(nMaxValues, nValues);
        for (size_t n = 0; n < nValues && n < static_cast<size_t>(SCHEMA_MAX_FIELDS); ++n) {
            if (n >= arrColumns.size())
                arrColumns.resize(n + 1);
            COLUMN_STATS& column = arrColumns[n];
            const std::string& strValue = arrToks[nFirst + n];
            column.bInt = column.bInt && CheckInt(strValue.c_str()) == VALUE_OK;
            column.bDouble = column.bDouble && CheckDouble(strValue.c_str()) == VALUE_OK;
            column.nMaxLen = std::max(column.nMaxLen, strValue.size());
        }
    }
};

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

class CGuesser {
public:
    explicit CGuesser(const INPUT& input) : m_Input(input) {}

    // Each pass opens the file again; false after a message.
    bool Guess(std::string& strSchema, int& nStatus)
    {
        if (!PassComments(nStatus) || !PassSeparators(nStatus) || !PassTokens(nStatus))
            return false;
        strSchema = Write();
        return true;
    }

private:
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
        while (raw.Next()) {
            if (Interrupted())
                ExitOnSignal();
            std::vector<std::string> arrProblems = raw.Problems();
            if (!arrProblems.empty()) {
                for (const std::string& strProblem : arrProblems)
                    std::fprintf(stderr, "%s:%d: %s\n", Printable(m_Input.strDisplay).c_str(), raw.Line(),
                                 Printable(strProblem).c_str());
                nStatus = EXIT_BAD_DATA;
                return false;
            }
            if (!fnLine(raw.Text(), raw.Line(), nStatus))
                return false;
        }
        if (raw.Errno()) {
            Trouble(m_Input.strDisplay, std::strerror(raw.Errno()));
            nStatus = EXIT_TROUBLE;
            return false;
        }
        return true;
    }

    std::string Cut(const std::string& strLine) const
    {
        if (m_strComment.empty())
            return strLine;
        size_t nAt = strLine.find(m_strComment);
        return nAt == std::string::npos ? strLine : strLine.substr(0, nAt);
    }

    bool PassComments(int& nStatus)
    {
        long long nHash = 0, nSemicolon = 0;
        bool bOk = EachLine(
            [&](const std::string& strLine, int, int&) {
                size_t nAt = strLine.find_first_not_of(" \t");
                if (nAt != std::string::npos && strLine[nAt] == '#')
                    ++nHash;
                if (nAt != std::string::npos && strLine[nAt] == ';')
                    ++nSemicolon;
                return true;
            },
            nStatus);
        if (nHash || nSemicolon)
            m_strComment = nHash >= nSemicolon ? "#" : ";";
        return bOk;
    }

    bool PassSeparators(int& nStatus)
    {
        long long arrCounts[sizeof s_szSepChoices] = {};
        long long nData = 0;
        bool bOk = EachLine(
            [&](const std::string& strLine, int, int&) {
                const std::string strCut = Cut(strLine);
                if (strCut.find_first_not_of(" \t") == std::string::npos)
                    return true;
                ++nData;
                bool arrSeen[sizeof s_szSepChoices] = {};
                bool bQuoted = false;
                for (char ch : strCut) {
                    if (ch == '"')
                        bQuoted = !bQuoted;
                    const char* pAt = bQuoted || ch == 0 ? nullptr : std::strchr(s_szSepChoices, ch);
                    if (pAt)
                        arrSeen[pAt - s_szSepChoices] = true;
                }
                for (size_t n = 0; n + 1 < sizeof s_szSepChoices; ++n)
                    arrCounts[n] += arrSeen[n] ? 1 : 0;
                return true;
            },
            nStatus);
        // The choice found on the most lines, and on at least half of them; blanks otherwise.
        m_strSeps = " \t";
        long long nBest = 0;
        for (size_t n = 0; n + 1 < sizeof s_szSepChoices; ++n) {
            if (m_strComment.find(s_szSepChoices[n]) != std::string::npos)
                continue;
            if (arrCounts[n] > nBest && arrCounts[n] * 2 >= nData) {
                nBest = arrCounts[n];
                m_strSeps = std::string(1, s_szSepChoices[n]);
            }
        }
        return bOk;
    }

    bool PassTokens(int& nStatus)
    {
        return EachLine(
            [&](const std::string& strLine, int nLine, int& nLineStatus) {
                CTokString toks(Cut(strLine).c_str(), m_strSeps.c_str(), 0);
                if (toks.NumToks() == 0)
                    return true;
                std::vector<std::string> arrToks;
                for (int n = 0; n < toks.NumToks(); ++n) {
                    arrToks.push_back(toks.GetAt(n).GetString());
                    if (CheckLineEnd(arrToks.back().c_str()) != VALUE_OK) {
                        std::fprintf(stderr, "%s:%d: value %d %s\n", Printable(m_Input.strDisplay).c_str(), nLine,
                                     n + 1, ValueIssueText(VALUE_CR));
                        nLineStatus = EXIT_BAD_DATA;
                        return false;
                    }
                }
                m_Flat.Add(arrToks, 0);
                if (m_bKeywords && !ValidKeyword(arrToks[0], m_strSeps))
                    m_bKeywords = false;
                if (m_bKeywords) {
                    if (!m_mapTypes.count(arrToks[0])) {
                        m_arrOrder.push_back(arrToks[0]);
                        if (m_arrOrder.size() > GUESS_MAX_TYPES)
                            m_bKeywords = false;
                    }
                    if (m_bKeywords)
                        m_mapTypes[arrToks[0]].Add(arrToks, 1);
                }
                return true;
            },
            nStatus);
    }

    static void WriteType(std::string& strOut, const std::string& strName, const TYPE_STATS& stats)
    {
        if (stats.nLines == 0 || stats.nMaxValues > static_cast<size_t>(SCHEMA_MAX_FIELDS)) {
            strOut += "TYPE, " + SchemaText(strName) + ", any\n";
            return;
        }
        std::string strFields;
        long long nBytes = 0;
        for (size_t n = 0; n < stats.nMaxValues; ++n) {
            const COLUMN_STATS& column = stats.arrColumns[n];
            strFields += "FIELD, F" + std::to_string(n + 1);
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
        const bool bKeywords =
            m_bKeywords && m_Flat.nLines >= 2 && static_cast<long long>(m_arrOrder.size()) * 2 <= m_Flat.nLines;
        std::string strOut = "# A starting schema for " + Printable(m_Input.strDisplay) +
                             ", guessed by textdb schema: name the fields, check the types and sizes.\n";
        strOut +=
            "DB, " + SchemaText(m_strSeps) + ", " + SchemaText(m_strComment) + ", " + (bKeywords ? "1" : "0") + "\n";
        if (bKeywords)
            for (const std::string& strKeyword : m_arrOrder)
                WriteType(strOut, strKeyword, m_mapTypes.at(strKeyword));
        else
            WriteType(strOut, "RECORD", m_Flat);
        return strOut;
    }

    const INPUT& m_Input;
    std::string m_strComment;
    std::string m_strSeps;
    bool m_bKeywords = true;
    TYPE_STATS m_Flat;                             // every line as one type without keywords
    std::map<std::string, TYPE_STATS> m_mapTypes;  // per first word, as keywords
    std::vector<std::string> m_arrOrder;           // the first words in the order met
};

// True when the schema text reads the file without a bad line.
bool Accepts(const std::string& strSchema, const INPUT& input)
{
    CScratchFile scratch;
    int nFd = scratch.Create();
    if (nFd < 0)
        return false;
    bool bWritten = write(nFd, strSchema.data(), strSchema.size()) == static_cast<ssize_t>(strSchema.size());
    close(nFd);
    SCHEMA schema;
    std::string strError;
    if (!bWritten || !LoadSchema(scratch.Path().c_str(), "schema", schema, strError))
        return false;
    CRecordReader reader(schema, input);
    if (!reader.Open())
        return false;
    try {
        for (;;) {
            ReadStep nStep = reader.Next();
            if (nStep == STEP_END)
                return true;
            if (nStep == STEP_BAD)
                return false;
        }
    } catch (CException* pException) {
        pException->Delete();
    }
    return false;
}

}  // namespace

int CmdSchema(const OPTIONS& options)
{
    int nStatus = EXIT_CLEAN;
    if (!CheckOperands(options, false, true, nStatus))
        return nStatus;
    INPUT input;
    if (!OpenInput(options.arrFiles[0], input))
        return EXIT_TROUBLE;
    CGuesser guesser(input);
    std::string strSchema;
    if (!guesser.Guess(strSchema, nStatus))
        return nStatus;
    if (!Accepts(strSchema, input)) {
        Trouble(input.strDisplay, "no schema guessed reads every line of the file; write one by hand");
        return EXIT_TROUBLE;
    }
    return WriteOutput(options, strSchema);
}

}  // namespace textdb
