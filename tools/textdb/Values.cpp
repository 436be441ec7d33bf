// Value checks of the textdb tool.
#include "Values.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace textdb {

namespace {

// White space as strtol and strtod pass over it before a number, in the C locale.
bool IsSpace(char ch) { return ch == ' ' || (ch >= '\t' && ch <= '\r'); }

const char* SkipSpace(const char* p)
{
    while (IsSpace(*p))
        ++p;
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
    if (*pszStart == 0)
        return VALUE_NOT_NUMBER;
    char* pszEnd = nullptr;
    errno = 0;
    double dValue = std::strtod(pszStart, &pszEnd);
    if (pszEnd == pszStart || *SkipSpace(pszEnd) != 0)
        return VALUE_NOT_NUMBER;
    // Underflow gives a tiny or zero value, which is what the text means; overflow does not.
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

const char* ValueIssueText(ValueIssue nIssue)
{
    switch (nIssue) {
    case VALUE_OK:
        return "No problem";
    case VALUE_NOT_INT:
        return "Not an integer";
    case VALUE_INT_RANGE:
        return "Integer out of range";
    case VALUE_NOT_NUMBER:
        return "Not a number";
    case VALUE_NUMBER_RANGE:
        return "Number out of range";
    case VALUE_TOO_LONG:
        return "Text too long";
    }
    return "Bad value";
}

bool ParseCount(const std::string& strText, int nMin, int nMax, int& nOut)
{
    if (strText.empty() || strText.size() > 10)
        return false;
    long long nValue = 0;
    for (char ch : strText) {
        if (ch < '0' || ch > '9')
            return false;
        nValue = nValue * 10 + (ch - '0');
    }
    if (nValue < nMin || nValue > nMax)
        return false;
    nOut = static_cast<int>(nValue);
    return true;
}

}  // namespace textdb
