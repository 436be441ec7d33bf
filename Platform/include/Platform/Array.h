// CStringArray and CPtrArray: the platform's growable arrays of strings and of untyped pointers.
// Indices are ints counted from 0; an index outside 0 to GetSize() - 1 is the caller's error.
// Not thread-safe: one thread at a time per array; distinct arrays are independent.
#ifndef PLATFORM_ARRAY_H
#define PLATFORM_ARRAY_H

#include <Platform/Export.h>
#include <Platform/String.h>

#include <vector>

class PLATFORM_API CStringArray {
public:
    int GetSize() const { return static_cast<int>(m_arr.size()); }
    int GetCount() const { return GetSize(); }
    BOOL IsEmpty() const { return m_arr.empty(); }
    // Grows with empty strings or shrinks to nNewSize elements (a negative size empties the array).
    void SetSize(int nNewSize) { m_arr.resize(nNewSize > 0 ? static_cast<size_t>(nNewSize) : 0); }
    void RemoveAll() { m_arr.clear(); }

    const CString& GetAt(int nIndex) const { return m_arr[static_cast<size_t>(nIndex)]; }
    CString& ElementAt(int nIndex) { return m_arr[static_cast<size_t>(nIndex)]; }
    void SetAt(int nIndex, const char* psz) { m_arr[static_cast<size_t>(nIndex)] = psz; }
    const CString& operator[](int nIndex) const { return GetAt(nIndex); }
    CString& operator[](int nIndex) { return ElementAt(nIndex); }

    // Appends a copy and returns its index.
    int Add(const CString& str)
    {
        m_arr.push_back(str);
        return GetSize() - 1;
    }
    int Add(const char* psz)
    {
        m_arr.emplace_back(psz);
        return GetSize() - 1;
    }

private:
    std::vector<CString> m_arr;
};

class PLATFORM_API CPtrArray {
public:
    int GetSize() const { return static_cast<int>(m_arr.size()); }
    int GetCount() const { return GetSize(); }
    BOOL IsEmpty() const { return m_arr.empty(); }
    // Grows with null pointers or shrinks to nNewSize elements (a negative size empties the array).
    void SetSize(int nNewSize) { m_arr.resize(nNewSize > 0 ? static_cast<size_t>(nNewSize) : 0); }
    void RemoveAll() { m_arr.clear(); }

    void* GetAt(int nIndex) const { return m_arr[static_cast<size_t>(nIndex)]; }
    void SetAt(int nIndex, void* p) { m_arr[static_cast<size_t>(nIndex)] = p; }
    void* operator[](int nIndex) const { return GetAt(nIndex); }
    void*& operator[](int nIndex) { return m_arr[static_cast<size_t>(nIndex)]; }

    // Appends the pointer (not what it points to) and returns its index.
    int Add(void* p)
    {
        m_arr.push_back(p);
        return GetSize() - 1;
    }

private:
    std::vector<void*> m_arr;
};

#endif
