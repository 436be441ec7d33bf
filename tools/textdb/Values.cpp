// Value checks of the textdb tool.
#include "Values.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace textdb {

namespace {

bool IsBlank(char ch) { return ch == ' ' || ch == '\t'; }

const char* SkipBlanks(const char* p)
{
    while (IsBlank(*p))
        ++p;
    return p;
}

}  // namespace

ValueIssue CheckInt(const char* pszText)
{
    const char* pszStart = SkipBlanks(pszText);
    // strtol would pass over more kinds of white space than the tokenizer trims; keep to blanks.
    if (*pszStart == 0)
        return VALUE_NOT_INT;
    char* pszEnd = nullptr;
    errno = 0;
    long nValue = std::strtol(pszStart, &pszEnd, 0);
    if (pszEnd == pszStart || *SkipBlanks(pszEnd) != 0)
        return VALUE_NOT_INT;
    if (errno == ERANGE || nValue < INT_MIN || nValue > INT_MAX)
        return VALUE_INT_RANGE;
    return VALUE_OK;
}

ValueIssue CheckDouble(const char* pszText)
{
    const char* pszStart = SkipBlanks(pszText);
    if (*pszStart == 0)
        return VALUE_NOT_NUMBER;
    char* pszEnd = nullptr;
    errno = 0;
    double dValue = std::strtod(pszStart, &pszEnd);
    if (pszEnd == pszStart || *SkipBlanks(pszEnd) != 0)
        return VALUE_NOT_NUMBER;
    // Underflow gives a tiny or zero value, which is what the text means; overflow does not.
    if (errno == ERANGE && std::isinf(dValue))
        return VALUE_NUMBER_RANGE;
    return VALUE_OK;
}

ValueIssue CheckString(const char* pszText, int nSize, const char* pszSeps)
{
    size_t nLen = std::strlen(pszText);
    if (nSize < 1 || nLen > static_cast<size_t>(nSize - 1))
        return VALUE_TOO_LONG;
    for (const char* p = std::strchr(pszText, '"'); p; p = std::strchr(p + 1, '"')) {
        const char* q = p + 1;
        if (*q && std::strchr(pszSeps, *q))
            return VALUE_UNWRITABLE;
        q = SkipBlanks(q);
        if (*q && std::strchr(pszSeps, *q))
            return VALUE_UNWRITABLE;
    }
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
    case VALUE_UNWRITABLE:
        return "Text with a quote before a separator";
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
