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

// A byte that is a decimal digit; the zero that ends a text is none, so a run of digits stops there.
bool IsDigitByte(const char* p) { return static_cast<unsigned char>(*p - '0') < 10; }

// True when the zero-terminated text of nLen bytes is an int as "%d" writes it: 0, or an optional
// minus and digits, the first not 0. Ten digits may lie beyond the range, so only up to nine are
// taken as written.
bool IsWrittenInt(const char* pch, size_t nLen)
{
    const char* const pEnd = pch + nLen;
    const char* p = pch + (*pch == '-' ? 1 : 0);
    if (static_cast<unsigned char>(*p - '1') >= 9)
        return nLen == 1 && *p == '0';
    const char* const pFirst = p;
    while (IsDigitByte(++p)) {
    }
    return p == pEnd && p - pFirst <= 9;
}

// True when the zero-terminated text of nLen bytes is a double as "%.12g" writes the value the
// text reads as: a decimal of at most 12 significant digits, laid out as %g lays it out (no plus,
// no trailing zero after a point, no point without digits after it, an exponent of two or three
// digits only below 1e-4 and from 1e12 on). Such a decimal is what "%.12g" gives back of its
// nearest double as long as that is a normal number, for the double lies far closer to it than
// half a step of 12 digits; so the exponent is kept within 1e-307 to 1e307, and the rest is left
// to formatting.
bool IsWrittenDouble(const char* pch, size_t nLen)
{
    const char* const pEnd = pch + nLen;
    const char* p = pch + (*pch == '-' ? 1 : 0);
    if (*p == '0') {
        if (p + 1 == pEnd)
            return true;  // 0 and -0, which "%.12g" keeps apart
        // 0.1 to 0.0001: up to three zeros after the point, then the digits.
        if (p[1] != '.')
            return false;
        p += 2;
        const char* const pZeros = p;
        while (*p == '0')
            ++p;
        const char* const pDigits = p;
        while (IsDigitByte(p))
            ++p;
        return p == pEnd && pDigits - pZeros <= 3 && p > pDigits && p - pDigits <= 12 && p[-1] != '0';
    }
    const char* const pWhole = p;
    while (IsDigitByte(p))
        ++p;
    const long nWhole = p - pWhole;
    if (nWhole == 0)
        return false;
    if (p == pEnd)
        return nWhole <= 12;
    if (*p == '.') {
        const char* const pFraction = ++p;
        while (IsDigitByte(p))
            ++p;
        if (p == pFraction || p[-1] == '0' || nWhole + (p - pFraction) > 12)
            return false;
        if (p == pEnd)
            return true;
    }
    // One digit before the point and an exponent that the plain form would not take.
    if (nWhole != 1 || *p != 'e' || (p[1] != '+' && p[1] != '-'))
        return false;
    const bool bNegative = p[1] == '-';
    p += 2;
    const char* const pExp = p;
    int nExp = 0;
    for (; IsDigitByte(p); ++p)
        if (p - pExp < 4)
            nExp = nExp * 10 + (*p - '0');
    const long nExpDigits = p - pExp;
    if (p != pEnd || nExpDigits < 2 || nExpDigits > 3 || (nExpDigits == 3 && *pExp == '0'))
        return false;
    return bNegative ? nExp > 4 && nExp <= 307 : nExp >= 12 && nExp <= 307;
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
    if (nType != MEMODB_INT && nType != MEMODB_DOUBLE)
        return strText;
    char szRoom[WRITTEN_NUMBER_ROOM];
    size_t nLen = 0;
    const char* pch = WrittenNumber(nType, strText.c_str(), strText.size(), szRoom, nLen);
    return std::string(pch, nLen);
}

const char* WrittenNumber(MemoDbType nType, const char* pszText, size_t nLen, char* pRoom, size_t& rnLen)
{
    static_assert(WRITTEN_NUMBER_ROOM >= OrvNum::ORVNUM_FORMAT_ROOM, "room for FormatDouble's wide stores");
    // An empty number is a cell the table left empty: it stays empty, never a 0.
    if (nLen == 0 || (nType == MEMODB_INT ? IsWrittenInt(pszText, nLen) : IsWrittenDouble(pszText, nLen))) {
        rnLen = nLen;
        return pszText;
    }
    char* const pLast = pRoom + WRITTEN_NUMBER_ROOM;
    const char* pEnd = nType == MEMODB_INT ? OrvNum::FormatInt(OrvNum::TextToInt(pszText), pRoom, pLast)
                                           : OrvNum::FormatDouble(OrvNum::TextToDouble(pszText), pRoom, pLast);
    rnLen = static_cast<size_t>(pEnd - pRoom);
    return pRoom;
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
