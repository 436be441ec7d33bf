// The out-of-line operations of CString.
#include <Platform/String.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

// Cuts, searches, formats and recases the text held in m_str. Left and Mid build new strings and
// clamp their arguments, and both Find overloads turn npos into -1. Format and the case changes
// rewrite m_str itself.
CString CString::Left(int nCount) const
{
    if (nCount <= 0)
        return CString();
    CString str;
    str.m_str.assign(m_str, 0, static_cast<size_t>(nCount));
    return str;
}

CString CString::Mid(int nFirst) const { return Mid(nFirst, GetLength()); }

CString CString::Mid(int nFirst, int nCount) const
{
    // A negative start becomes 0 without shortening nCount: Mid(-2, 3) on "abcde" gives "abc".
    if (nFirst < 0)
        nFirst = 0;
    if (nCount <= 0 || nFirst >= GetLength())
        return CString();
    CString str;
    // assign throws if nFirst is past the end, which the check above excludes; it clips an
    // oversized nCount.
    str.m_str.assign(m_str, static_cast<size_t>(nFirst), static_cast<size_t>(nCount));
    return str;
}

int CString::Find(const char* pszSub, int nStart) const
{
    // A start equal to the length passes, so an empty pszSub is found there.
    if (!pszSub || nStart < 0 || nStart > GetLength())
        return -1;
    size_t nPos = m_str.find(pszSub, static_cast<size_t>(nStart));
    return nPos == std::string::npos ? -1 : static_cast<int>(nPos);
}

int CString::Find(char ch, int nStart) const
{
    if (nStart < 0 || nStart >= GetLength())
        return -1;
    size_t nPos = m_str.find(ch, static_cast<size_t>(nStart));
    return nPos == std::string::npos ? -1 : static_cast<int>(nPos);
}

void CString::Format(const char* pszFormat, ...)
{
    if (!pszFormat) {
        m_str.clear();
        return;
    }
    // Format into a local buffer first: an argument may be this string's own text.
    char szLocal[256];
    va_list args;
    va_start(args, pszFormat);
    int nLen = vsnprintf(szLocal, sizeof szLocal, pszFormat, args);
    va_end(args);
    if (nLen < 0) {
        m_str.clear();
        return;
    }
    // nLen excludes the terminator: 255 characters fit, 256 need the heap buffer.
    if (static_cast<size_t>(nLen) < sizeof szLocal) {
        m_str.assign(szLocal, static_cast<size_t>(nLen));
        return;
    }
    std::string strBig(static_cast<size_t>(nLen) + 1, '\0');
    // The first vsnprintf used up args, so the list is started again.
    va_start(args, pszFormat);
    vsnprintf(&strBig[0], strBig.size(), pszFormat, args);
    va_end(args);
    strBig.resize(static_cast<size_t>(nLen));
    m_str.swap(strBig);
}

void CString::MakeUpper()
{
    // Only ASCII letters change, whatever the locale.
    for (char& ch : m_str)
        if (ch >= 'a' && ch <= 'z')
            ch = static_cast<char>(ch - 'a' + 'A');
}

void CString::MakeLower()
{
    for (char& ch : m_str)
        if (ch >= 'A' && ch <= 'Z')
            ch = static_cast<char>(ch - 'A' + 'a');
}
