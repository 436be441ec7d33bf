// CString: the platform's dynamic 8-bit string, here a thin layer over std::string.
// It may hold any byte, NUL included; the text view stops at the first NUL.
// Not thread-safe: one thread at a time per string; copies share nothing, so distinct strings
// are independent.
#ifndef PLATFORM_STRING_H
#define PLATFORM_STRING_H

#include <Platform/Export.h>
#include <Platform/Types.h>

#include <string>
#include <utility>

class PLATFORM_API CString {
public:
    CString() = default;
    CString(const char* psz) : m_str(psz ? psz : "") {}  // a null pointer gives the empty string
    CString(const char* pch, int nLength) : m_str(pch ? pch : "", pch && nLength > 0 ? nLength : 0) {}
    CString(char ch, int nRepeat = 1) : m_str(nRepeat > 0 ? nRepeat : 0, ch) {}
    CString(const CString&) = default;
    CString(CString&&) noexcept = default;
    ~CString() = default;

    CString& operator=(const CString&) = default;
    CString& operator=(CString&&) noexcept = default;
    CString& operator=(const char* psz)
    {
        m_str.assign(psz ? psz : "");
        return *this;
    }
    CString& operator=(char ch)
    {
        m_str.assign(1, ch);
        return *this;
    }

    CString& operator+=(const CString& str)
    {
        m_str += str.m_str;
        return *this;
    }
    CString& operator+=(const char* psz)
    {
        if (psz)
            m_str += psz;
        return *this;
    }
    CString& operator+=(char ch)
    {
        m_str += ch;
        return *this;
    }

    // Replaces the text with nLength bytes from pch, reusing the storage held.
    void SetString(const char* pch, int nLength) { m_str.assign(pch, nLength > 0 ? nLength : 0); }

    int GetLength() const { return static_cast<int>(m_str.size()); }
    BOOL IsEmpty() const { return m_str.empty(); }
    void Empty() { m_str.clear(); }
    char GetAt(int nIndex) const { return m_str[static_cast<size_t>(nIndex)]; }
    char operator[](int nIndex) const { return GetAt(nIndex); }

    // The read-only text view, valid until the string next changes.
    operator const char*() const { return m_str.c_str(); }
    const char* GetString() const { return m_str.c_str(); }

    // The first nCount bytes (all of them when nCount is larger; none when negative).
    CString Left(int nCount) const;
    CString Mid(int nFirst) const;
    CString Mid(int nFirst, int nCount) const;
    // Index of the first occurrence of the text or byte at or after nStart; -1 when absent.
    // An empty text is found at nStart.
    int Find(const char* pszSub, int nStart = 0) const;
    int Find(char ch, int nStart = 0) const;

    // printf-style formatting into this string. Arguments are never read as formats.
    void Format(const char* pszFormat, ...) __attribute__((format(printf, 2, 3)));
    // Converts a to z into A to Z in place; other bytes are left alone (no locale is consulted).
    void MakeUpper();
    void MakeLower();

    int Compare(const char* psz) const { return m_str.compare(psz ? psz : ""); }

    // The underlying storage, for code that must work on the bytes directly.
    const std::string& Str() const { return m_str; }
    std::string& Str() { return m_str; }

private:
    std::string m_str;
};

inline bool operator==(const CString& a, const CString& b) { return a.Str() == b.Str(); }
inline bool operator==(const CString& a, const char* b) { return a.Compare(b) == 0; }
inline bool operator==(const char* a, const CString& b) { return b.Compare(a) == 0; }
inline bool operator!=(const CString& a, const CString& b) { return !(a == b); }
inline bool operator!=(const CString& a, const char* b) { return !(a == b); }
inline bool operator!=(const char* a, const CString& b) { return !(a == b); }

inline CString operator+(const CString& a, const CString& b)
{
    CString s(a);
    s += b;
    return s;
}
inline CString operator+(const CString& a, const char* b)
{
    CString s(a);
    s += b;
    return s;
}
inline CString operator+(const char* a, const CString& b)
{
    CString s(a);
    s += b;
    return s;
}
inline CString operator+(const CString& a, char b)
{
    CString s(a);
    s += b;
    return s;
}
inline CString operator+(char a, const CString& b)
{
    CString s(a);
    s += b;
    return s;
}

#endif
