// RFC 4180 CSV and TSV records, for textdb import and textdb schema.
#include "Csv.h"

namespace textdb {

namespace {

enum CsvState { CSV_FIELD_START, CSV_UNQUOTED, CSV_QUOTED, CSV_QUOTE_IN_QUOTED };

// Splits strText from state nState onward, appending to the fields; the state where it stops:
// at its end, or (*pnStop, when given) at a CR outside quotes, which ends the record as CSV
// readers take it.
CsvState SplitInto(const std::string& strText, char chDelim, bool bQuoted, CsvState nState,
                   std::vector<std::string>& arrFields, std::string& strProblem, size_t* pnStop = nullptr)
{
    if (nState == CSV_FIELD_START)
        arrFields.emplace_back();
    if (pnStop)
        *pnStop = strText.size();
    for (size_t n = 0; n < strText.size(); ++n) {
        const char ch = strText[n];
        if (ch == '\r' && nState != CSV_QUOTED && pnStop) {
            *pnStop = n;
            return nState;
        }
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
    std::string strText;
    if (m_bRest) {
        // The rest of a line after a lone CR: the next record, on the next line.
        strText.swap(m_strRest);
        m_bRest = false;
        ++m_nCrLines;
    } else {
        for (;;) {
            if (!m_Raw.Next())
                return false;
            strText = m_Raw.Text();
            if (m_Raw.Line() == 1 && strText.compare(0, 3, "\xEF\xBB\xBF") == 0) {
                m_bBom = true;
                strText.erase(0, 3);
            }
            if (m_bRecordSeen || m_strCommentMarker.empty() ||
                strText.compare(0, m_strCommentMarker.size(), m_strCommentMarker) != 0)
                break;
            m_arrComments.push_back(strText);
        }
        // Blank lines may stand between the comment lines.
        m_bRecordSeen = m_bRecordSeen || !strText.empty();
    }
    m_nLine = m_Raw.Line() + m_nCrLines;
    size_t nStop = 0;
    CsvState nState = SplitInto(strText, m_chDelim, m_bQuoted, CSV_FIELD_START, m_arrFields, m_strProblem, &nStop);
    // A quoted field goes on over the line end, which it holds as LF.
    while (nStop == strText.size() && nState == CSV_QUOTED) {
        if (!m_Raw.Next()) {
            if (m_Raw.Errno())
                return false;
            m_strProblem = "a quote opened on line " + std::to_string(m_nLine) + " is not closed";
            return true;
        }
        m_arrFields.back() += '\n';
        strText = m_Raw.Text();
        nState = SplitInto(strText, m_chDelim, m_bQuoted, CSV_QUOTED, m_arrFields, m_strProblem, &nStop);
    }
    if (nStop < strText.size()) {
        m_strRest = strText.substr(nStop + 1);
        m_bRest = true;
    }
    return true;
}

}  // namespace textdb
