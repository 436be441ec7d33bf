// Value checks and canonical texts of the textdb tool, by the library's own number rules.
#include "Values.h"

#include "NumConv.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace textdb {

namespace {

bool IsDigit(char ch) { return ch >= '0' && ch <= '9'; }

// True when nothing but the white space that reading passes over before a number stands from p
// to the end of its terminated text: what the library reads from the text is then all that the
// text says.
bool OnlySpaceToEnd(const char* p)
{
    while (OrvNum::IsNumSpace(*p))
        ++p;
    return *p == 0;
}

double ReadDouble(const std::string& strText) { return OrvNum::TextToDouble(strText.c_str()); }

std::string FormatDouble(double dValue)
{
    char szBuf[OrvNum::ORVNUM_DOUBLE_CHARS];
    return std::string(szBuf, OrvNum::FormatDouble(dValue, szBuf, szBuf + sizeof szBuf));
}

}  // namespace

ValueIssue CheckInt(const char* pszText)
{
    const char* pEnd = nullptr;
    bool bInRange = false;
    OrvNum::TextToIntInRange(pszText, &pEnd, bInRange);
    if (pEnd == pszText || !OnlySpaceToEnd(pEnd))
        return VALUE_NOT_INT;
    return bInRange ? VALUE_OK : VALUE_INT_RANGE;
}

ValueIssue CheckDouble(const char* pszText)
{
    double dValue;
    return CheckDouble(pszText, dValue);
}

ValueIssue CheckDouble(const char* pszText, double& dValue)
{
    // Read without measuring the text first; what follows the number is passed over to its end.
    const char* pEnd = nullptr;
    const double dRead = OrvNum::TextToDoubleEnd(pszText, &pEnd);
    if (pEnd == pszText || !OnlySpaceToEnd(pEnd))
        return VALUE_NOT_NUMBER;
    // Underflow gives a tiny or zero value, which is what the text means; overflow does not.
    if (std::isinf(dRead))
        return VALUE_NUMBER_RANGE;
    dValue = dRead;
    return VALUE_OK;
}

ValueIssue CheckString(const char* pszText, int nSize)
{
    if (nSize < 1 || std::strlen(pszText) > static_cast<size_t>(nSize - 1))
        return VALUE_TOO_LONG;
    return VALUE_OK;
}

ValueIssue CheckLineEnd(const char* pszText) { return std::strchr(pszText, '\r') ? VALUE_CR : VALUE_OK; }

const char* ValueIssueText(ValueIssue nIssue)
{
    switch (nIssue) {
    case VALUE_OK:
        return "is fine";
    case VALUE_NOT_INT:
        return "is not an integer";
    case VALUE_INT_RANGE:
        return "is beyond the integer range (-2147483648 to 2147483647)";
    case VALUE_NOT_NUMBER:
        return "is not a decimal number (digits, a point, an exponent: 2.5, -1e-3)";
    case VALUE_NUMBER_RANGE:
        return "is beyond the range of a double";
    case VALUE_TOO_LONG:
        return "is too long";
    case VALUE_CR:
        return "holds a carriage return (CR): remove it, or end the lines with LF or CR LF";
    }
    return "is bad";
}

std::string CanonicalValue(MemoDbType nType, const std::string& strText)
{
    if (nType != MEMODB_STRING && strText.empty())
        return strText;
    if (nType == MEMODB_INT) {
        char szBuf[OrvNum::ORVNUM_INT_CHARS];
        return std::string(szBuf, OrvNum::FormatInt(OrvNum::TextToInt(strText.c_str()), szBuf, szBuf + sizeof szBuf));
    }
    if (nType == MEMODB_DOUBLE)
        return FormatDouble(ReadDouble(strText));
    return strText;
}

std::string ExactDouble(const std::string& strText)
{
    char szBuf[40];
    const std::to_chars_result result = std::to_chars(szBuf, szBuf + sizeof szBuf, ReadDouble(strText));
    std::string strOut(szBuf, result.ptr);
    if (strOut.find_first_of(".e") == std::string::npos)
        strOut += ".0";
    return strOut;
}

bool RoundsWhenWritten(const std::string& strText) { return RoundsWhenWritten(ReadDouble(strText)); }

bool RoundsWhenWritten(double dValue)
{
    if (OrvNum::WritesBackExactly(dValue))
        return false;
    const double dWritten = ReadDouble(FormatDouble(dValue));
    // Compared as bits would set -0 apart from 0, which "%.12g" keeps apart as well.
    return dWritten != dValue || std::signbit(dWritten) != std::signbit(dValue);
}

double NumericValue(MemoDbType nType, const std::string& strText)
{
    if (nType == MEMODB_INT)
        return static_cast<double>(OrvNum::TextToInt(strText.c_str()));
    if (nType == MEMODB_DOUBLE)
        return ReadDouble(strText);
    return 0.0;
}

bool ParseCount(const std::string& strText, int nMin, int nMax, int& nOut)
{
    if (strText.empty() || strText.size() > 10)
        return false;
    long long nValue = 0;
    for (char ch : strText) {
        if (!IsDigit(ch))
            return false;
        nValue = nValue * 10 + (ch - '0');
    }
    if (nValue < nMin || nValue > nMax)
        return false;
    nOut = static_cast<int>(nValue);
    return true;
}

std::string Plural(long long nCount, const char* pszNoun)
{
    return std::to_string(nCount) + " " + pszNoun + (nCount == 1 ? "" : "s");
}

}  // namespace textdb
