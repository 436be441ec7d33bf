// Value checks and canonical texts of the textdb tool.
#include "Values.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace textdb {

namespace {

// White space as strtol and strtod pass over it before a number, in the C locale.
bool IsSpace(char ch) { return ch == ' ' || (ch >= '\t' && ch <= '\r'); }
bool IsDigit(char ch) { return ch >= '0' && ch <= '9'; }

const char* SkipSpace(const char* p)
{
    while (IsSpace(*p))
        ++p;
    return p;
}

// The end of the decimal number at p, or p itself when none stands there.
const char* DecimalEnd(const char* p)
{
    const char* pStart = p;
    if (*p == '+' || *p == '-')
        ++p;
    int nDigits = 0;
    while (IsDigit(*p))
        ++p, ++nDigits;
    if (*p == '.') {
        ++p;
        while (IsDigit(*p))
            ++p, ++nDigits;
    }
    if (nDigits == 0)
        return pStart;
    if (*p == 'e' || *p == 'E') {
        const char* pExp = p + 1;
        if (*pExp == '+' || *pExp == '-')
            ++pExp;
        if (!IsDigit(*pExp))
            return pStart;  // "1e" is no number
        while (IsDigit(*pExp))
            ++pExp;
        p = pExp;
    }
    return p;
}

}  // namespace

ValueIssue CheckInt(const char* pszText)
{
    const char* pszStart = SkipSpace(pszText);
    if (*pszStart == 0)
        return VALUE_NOT_INT;
    char* pszEnd = nullptr;
    errno = 0;
    long nValue = std::strtol(pszStart, &pszEnd, 0);
    if (pszEnd == pszStart || *SkipSpace(pszEnd) != 0)
        return VALUE_NOT_INT;
    if (errno == ERANGE || nValue < INT_MIN || nValue > INT_MAX)
        return VALUE_INT_RANGE;
    return VALUE_OK;
}

ValueIssue CheckDouble(const char* pszText)
{
    const char* pszStart = SkipSpace(pszText);
    const char* pszEnd = DecimalEnd(pszStart);
    if (pszEnd == pszStart || *SkipSpace(pszEnd) != 0)
        return VALUE_NOT_NUMBER;
    // Underflow gives a tiny or zero value, which is what the text means; overflow does not.
    errno = 0;
    double dValue = std::strtod(pszStart, nullptr);
    if (errno == ERANGE && std::isinf(dValue))
        return VALUE_NUMBER_RANGE;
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
    char szBuf[40];
    if (nType == MEMODB_INT) {
        std::snprintf(szBuf, sizeof szBuf, "%d", static_cast<int>(std::strtol(strText.c_str(), nullptr, 0)));
        return szBuf;
    }
    if (nType == MEMODB_DOUBLE) {
        std::snprintf(szBuf, sizeof szBuf, "%.12g", std::strtod(strText.c_str(), nullptr));
        return szBuf;
    }
    return strText;
}

std::string ExactDouble(const std::string& strText)
{
    char szBuf[40];
    const std::to_chars_result result =
        std::to_chars(szBuf, szBuf + sizeof szBuf, std::strtod(strText.c_str(), nullptr));
    return std::string(szBuf, result.ptr);
}

bool RoundsWhenWritten(const std::string& strText)
{
    const double dValue = std::strtod(strText.c_str(), nullptr);
    char szBuf[40];
    std::snprintf(szBuf, sizeof szBuf, "%.12g", dValue);
    // Compared as bits would set -0 apart from 0, which "%.12g" keeps apart as well.
    return std::strtod(szBuf, nullptr) != dValue || std::signbit(std::strtod(szBuf, nullptr)) != std::signbit(dValue);
}

double NumericValue(MemoDbType nType, const std::string& strText)
{
    if (nType == MEMODB_INT)
        return static_cast<double>(static_cast<int>(std::strtol(strText.c_str(), nullptr, 0)));
    if (nType == MEMODB_DOUBLE)
        return std::strtod(strText.c_str(), nullptr);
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
