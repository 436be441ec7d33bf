// RFC 4180 CSV and TSV records, for textdb import and textdb schema.
#include "Csv.h"

namespace textdb {

namespace {

enum CsvState { CSV_FIELD_START, CSV_UNQUOTED, CSV_QUOTED, CSV_QUOTE_IN_QUOTED };

// Splits strText from state nState onward, appending to the fields; the state at its end.
CsvState SplitInto(const std::string& strText, char chDelim, bool bQuoted, CsvState nState,
                   std::vector<std::string>& arrFields, std::string& strProblem)
{
    if (nState == CSV_FIELD_START)
        arrFields.emplace_back();
    for (char ch : strText) {
        std::string& strField = arrFields.back();
        switch (nState) {
        case CSV_FIELD_START:
        case CSV_UNQUOTED:
            if (ch == chDelim) {
                arrFields.emplace_back();
                nState = CSV_FIELD_START;
            } else if (ch == '"' && nState == CSV_FIELD_START && bQuoted) {
                nState = CSV_QUOTED;
            } else {
                strField += ch;
                nState = CSV_UNQUOTED;
            }
            break;
        case CSV_QUOTED:
            if (ch == '"')
                nState = CSV_QUOTE_IN_QUOTED;
            else
                strField += ch;
            break;
        case CSV_QUOTE_IN_QUOTED:
            if (ch == '"') {
                strField += '"';
                nState = CSV_QUOTED;
            } else if (ch == chDelim) {
                arrFields.emplace_back();
                nState = CSV_FIELD_START;
            } else {
                // Text after a closing quote: kept, as most readers keep it, but reported.
                if (strProblem.empty())
                    strProblem = "text after the closing quote of field " + std::to_string(arrFields.size());
                strField += ch;
                nState = CSV_UNQUOTED;
            }
            break;
        }
    }
    return nState;
}

}  // namespace

bool SplitCsvLine(const std::string& strLine, char chDelim, std::vector<std::string>& arrFields,
                  std::string& strProblem, bool bQuoted)
{
    arrFields.clear();
    strProblem.clear();
    if (SplitInto(strLine, chDelim, bQuoted, CSV_FIELD_START, arrFields, strProblem) == CSV_QUOTED) {
        strProblem = "a quote that is not closed";
        return false;
    }
    return true;
}

bool CCsvReader::Next()
{
    m_arrFields.clear();
    m_strProblem.clear();
    if (!m_Raw.Next())
        return false;
    m_nLine = m_Raw.Line();
    std::string strLine = m_Raw.Text();
    if (m_nLine == 1 && strLine.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        m_bBom = true;
        strLine.erase(0, 3);
    }
    CsvState nState = SplitInto(strLine, m_chDelim, m_bQuoted, CSV_FIELD_START, m_arrFields, m_strProblem);
    // A quoted field goes on over the line end, which it holds as LF.
    while (nState == CSV_QUOTED) {
        if (!m_Raw.Next()) {
            if (m_Raw.Errno())
                return false;
            m_strProblem = "a quote opened on line " + std::to_string(m_nLine) + " is not closed";
            return true;
        }
        m_arrFields.back() += '\n';
        nState = SplitInto(m_Raw.Text(), m_chDelim, m_bQuoted, CSV_QUOTED, m_arrFields, m_strProblem);
    }
    return true;
}

}  // namespace textdb
