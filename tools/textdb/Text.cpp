// JSON strings, CSV fields and table cells of the textdb tool.
#include "Text.h"

#include <cstdio>

namespace textdb {

// Measures and escapes raw bytes for JSON, delimited files and terminal tables, whatever their
// encoding. Utf8SequenceLength gives the length of the valid UTF-8 sequence at p, or 0, and
// AppendJsonString relies on it to choose between copying a character and escaping a single byte.
// The Append functions add to the caller's string and leave what it holds.
size_t Utf8SequenceLength(const unsigned char* p, size_t nLen)
{
    if (nLen == 0)
        return 0;
    unsigned char ch = p[0];
    if (ch < 0x80)
        return 1;
    size_t nNeed;
    unsigned int nCode;
    unsigned int nMin;
    if (ch >= 0xC2 && ch <= 0xDF) {
        nNeed = 2, nCode = ch & 0x1Fu, nMin = 0x80;
    } else if (ch >= 0xE0 && ch <= 0xEF) {
        nNeed = 3, nCode = ch & 0x0Fu, nMin = 0x800;
    } else if (ch >= 0xF0 && ch <= 0xF4) {
        nNeed = 4, nCode = ch & 0x07u, nMin = 0x10000;
    } else {
        return 0;  // a continuation byte, C0/C1 (always overlong) or F5 and above
    }
    if (nLen < nNeed)
        return 0;
    for (size_t n = 1; n < nNeed; ++n) {
        if ((p[n] & 0xC0u) != 0x80u)
            return 0;
        // Each further byte adds six bits: E2 82 AC goes from 2 to 0x82 to 0x20AC.
        nCode = (nCode << 6) | (p[n] & 0x3Fu);
    }
    // The minimum refuses overlong forms that the first byte lets through, such as E0 80 80, which
    // decodes to 0. ED A0 80 falls out as the surrogate D800, and F4 90 80 80 as 0x110000.
    if (nCode < nMin || nCode > 0x10FFFF || (nCode >= 0xD800 && nCode <= 0xDFFF))
        return 0;
    return nNeed;
}

namespace {

void AppendEscape(std::string& strOut, const char* pszFormat, unsigned int nByte)
{
    char szEscape[8];
    std::snprintf(szEscape, sizeof szEscape, pszFormat, nByte);
    strOut += szEscape;
}

}  // namespace

void AppendJsonString(std::string& strOut, const std::string& strBytes)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(strBytes.data());
    const size_t nLen = strBytes.size();
    strOut += '"';
    for (size_t n = 0; n < nLen;) {
        unsigned char ch = p[n];
        if (ch >= 0x80) {
            size_t nSeq = Utf8SequenceLength(p + n, nLen - n);
            if (nSeq) {
                strOut.append(strBytes, n, nSeq);
                n += nSeq;
            } else {
                AppendEscape(strOut, "\\udc%02x", ch);
                ++n;
            }
            continue;
        }
        switch (ch) {
        case '"':
            strOut += "\\\"";
            break;
        case '\\':
            strOut += "\\\\";
            break;
        case '\n':
            strOut += "\\n";
            break;
        case '\r':
            strOut += "\\r";
            break;
        case '\t':
            strOut += "\\t";
            break;
        default:
            if (ch < 0x20 || ch == 0x7F)
                AppendEscape(strOut, "\\u%04x", ch);
            else
                strOut += static_cast<char>(ch);
        }
        ++n;
    }
    strOut += '"';
}

void AppendDelimitedField(std::string& strOut, const std::string& strValue, char chDelim)
{
    const char szSpecial[] = {chDelim, '"', '\r', '\n', 0};
    // Quotes are added only where needed: with a comma as delimiter, a;b stays bare, while a"b
    // becomes "a""b".
    if (strValue.find_first_of(szSpecial) == std::string::npos) {
        strOut += strValue;
        return;
    }
    strOut += '"';
    for (char ch : strValue) {
        if (ch == '"')
            strOut += '"';
        strOut += ch;
    }
    strOut += '"';
}

size_t CellWidth(const std::string& strCell)
{
    size_t nWidth = 0;
    for (unsigned char ch : strCell)
        if ((ch & 0xC0u) != 0x80u)
            ++nWidth;
    return nWidth;
}

std::string Printable(const std::string& strBytes)
{
    std::string strOut;
    strOut.reserve(strBytes.size());
    for (unsigned char ch : strBytes) {
        // A line feed becomes \x0a. Bytes from 0x80 up and backslashes pass unchanged, so the
        // result cannot be turned back into the original with certainty.
        if (ch < 0x20 || ch == 0x7F)
            AppendEscape(strOut, "\\x%02x", ch);
        else
            strOut += static_cast<char>(ch);
    }
    return strOut;
}

}  // namespace textdb
