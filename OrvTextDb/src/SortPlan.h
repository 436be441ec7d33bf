// The plan of one CMemoSort::Sort: the keys of the key order resolved into offsets and
// comparisons, the built-in comparisons themselves, and the comparison of two records by a plan.
// Both sorting engines (the introsort and the radix sort) order records by these.
#ifndef ORVTEXTDB_SORTPLAN_H
#define ORVTEXTDB_SORTPLAN_H

#include <OrvTextDb/MemoDb.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include <OrvSupport/Inline.h>

namespace OrvSort {

// How one key compares two records, resolved from the field's type and sort kind.
enum SORTOP {
    SORTOP_INT_ASC,
    SORTOP_INT_DESC,
    SORTOP_DOUBLE_ASC,
    SORTOP_DOUBLE_DESC,
    SORTOP_STRING_ASC,
    SORTOP_STRING_DESC,
    SORTOP_FUNC,
};

constexpr bool IsDescending(SORTOP nOp)
{
    return nOp == SORTOP_INT_DESC || nOp == SORTOP_DOUBLE_DESC || nOp == SORTOP_STRING_DESC;
}
constexpr bool IsText(SORTOP nOp) { return nOp == SORTOP_STRING_ASC || nOp == SORTOP_STRING_DESC; }

struct SORTKEY {
    size_t nOffset;       // bytes from the start of a record to the key field
    SORTOP nOp;           // how the two fields are compared
    MEMOSORTFUNC pfnCmp;  // SORTOP_FUNC only
    size_t nLen;          // text keys: bytes of the field that may be read (at least 1)
};

inline int CompareInt(const char* pX, const char* pY)
{
    int nX, nY;
    std::memcpy(&nX, pX, sizeof nX);
    std::memcpy(&nY, pY, sizeof nY);
    return (nX > nY) - (nX < nY);
}

// NaN compares equal to everything, and -0.0 equal to +0.0.
inline int CompareDouble(const char* pX, const char* pY)
{
    double dX, dY;
    std::memcpy(&dX, pX, sizeof dX);
    std::memcpy(&dY, pY, sizeof dY);
    return dX > dY ? 1 : (dX < dY ? -1 : 0);
}

// strcmp within the nLen bytes of the field: a text without a NUL there ends with the field.
inline int CompareText(const char* pX, const char* pY, size_t nLen)
{
    size_t i = 0;
    // Eight bytes at a time while they are the same and hold no NUL.
    const uint64_t ONES = 0x0101010101010101ull;
    for (; i + 8 <= nLen; i += 8) {
        uint64_t nX, nY;
        std::memcpy(&nX, pX + i, sizeof nX);
        std::memcpy(&nY, pY + i, sizeof nY);
        if (nX != nY || ((nX - ONES) & ~nX & (ONES << 7)) != 0)
            break;
    }
    for (; i < nLen; ++i) {
        const unsigned char chX = static_cast<unsigned char>(pX[i]);
        const unsigned char chY = static_cast<unsigned char>(pY[i]);
        if (chX != chY)
            return chX < chY ? -1 : 1;
        if (chX == 0)
            return 0;
    }
    return 0;
}

// One built-in comparison of the fields at pX and pY, chosen at compile time; descending swaps
// the two fields. The one place the built-in comparisons are stated.
template <SORTOP OP>
ORV_FORCE_INLINE int CompareByOp(const char* pX, const char* pY, size_t nLen)
{
    if constexpr (OP == SORTOP_INT_ASC)
        return CompareInt(pX, pY);
    else if constexpr (OP == SORTOP_INT_DESC)
        return CompareInt(pY, pX);
    else if constexpr (OP == SORTOP_DOUBLE_ASC)
        return CompareDouble(pX, pY);
    else if constexpr (OP == SORTOP_DOUBLE_DESC)
        return CompareDouble(pY, pX);
    else if constexpr (OP == SORTOP_STRING_ASC)
        return CompareText(pX, pY, nLen);
    else
        return CompareText(pY, pX, nLen);
}

// Calls fn with nOp as a compile-time constant (std::integral_constant<SORTOP, OP>), so that
// each use of a key is compiled once per op; the one place an op at run time becomes one there.
template <class FN>
inline decltype(auto) WithOp(SORTOP nOp, FN&& fn)
{
    switch (nOp) {
    case SORTOP_INT_ASC:
        return fn(std::integral_constant<SORTOP, SORTOP_INT_ASC>());
    case SORTOP_INT_DESC:
        return fn(std::integral_constant<SORTOP, SORTOP_INT_DESC>());
    case SORTOP_DOUBLE_ASC:
        return fn(std::integral_constant<SORTOP, SORTOP_DOUBLE_ASC>());
    case SORTOP_DOUBLE_DESC:
        return fn(std::integral_constant<SORTOP, SORTOP_DOUBLE_DESC>());
    case SORTOP_STRING_ASC:
        return fn(std::integral_constant<SORTOP, SORTOP_STRING_ASC>());
    case SORTOP_STRING_DESC:
        return fn(std::integral_constant<SORTOP, SORTOP_STRING_DESC>());
    default:
        return fn(std::integral_constant<SORTOP, SORTOP_FUNC>());
    }
}

// Compares records pA and pB on one resolved key.
inline int CompareKey(const SORTKEY& key, const char* pA, const char* pB)
{
    char* pX = const_cast<char*>(pA) + key.nOffset;
    char* pY = const_cast<char*>(pB) + key.nOffset;
    return WithOp(key.nOp, [&](auto op) {
        if constexpr (decltype(op)::value == SORTOP_FUNC)
            return key.pfnCmp(pX, pY);
        else
            return CompareByOp<decltype(op)::value>(pX, pY, key.nLen);
    });
}

// Compares two records by a plan of resolved keys.
class CPlanCompare {
public:
    CPlanCompare(const SORTKEY* pKeys, int nKeys) : m_pKeys(pKeys), m_nKeys(nKeys) {}

    int operator()(const char* pA, const char* pB) const
    {
        for (int i = 0; i < m_nKeys; ++i) {
            if (const int nResult = CompareKey(m_pKeys[i], pA, pB))
                return nResult;
        }
        return 0;
    }

private:
    const SORTKEY* m_pKeys;
    int m_nKeys;
};

// A plan whose first key is built in: that key, which settles most comparisons, is compared
// with no dispatch at all; the keys after it go through the plan loop.
template <SORTOP OP>
class CLeadCompare {
public:
    CLeadCompare(const SORTKEY* pKeys, int nKeys)
        : m_nOffset(pKeys[0].nOffset), m_nLen(pKeys[0].nLen), m_rest(pKeys + 1, nKeys - 1)
    {}
    // The same with a text key whose first nSkip bytes are known to tie.
    CLeadCompare(const SORTKEY* pKeys, int nKeys, size_t nSkip)
        : m_nOffset(pKeys[0].nOffset + nSkip), m_nLen(pKeys[0].nLen - nSkip), m_rest(pKeys + 1, nKeys - 1)
    {}

    // Kept small enough to be inlined into the sort's loops; the rare tie goes out of line.
    ORV_FORCE_INLINE int operator()(const char* pA, const char* pB) const
    {
        const int nResult = CompareByOp<OP>(pA + m_nOffset, pB + m_nOffset, m_nLen);
        return nResult != 0 ? nResult : Rest(m_rest, pA, pB);
    }

private:
    // Static and given the keys by value, so that a copy of this comparison never has its
    // address taken and stays in registers across calls.
    ORV_NOINLINE static int Rest(CPlanCompare rest, const char* pA, const char* pB) { return rest(pA, pB); }

    size_t m_nOffset;     // the first key's offset
    size_t m_nLen;        // and its length, for a text
    CPlanCompare m_rest;  // the keys after it
};

// A plan of one key, a host function: no tie is left to break, so a copy of this comparison
// keeps nothing of the records across the call.
class CFuncCompare {
public:
    static constexpr bool COSTLY = true;

    explicit CFuncCompare(const SORTKEY& key) : m_nOffset(key.nOffset), m_pfnCmp(key.pfnCmp) {}

    ORV_FORCE_INLINE int operator()(const char* pA, const char* pB) const
    {
        return m_pfnCmp(const_cast<char*>(pA) + m_nOffset, const_cast<char*>(pB) + m_nOffset);
    }

    size_t FieldOffset() const { return m_nOffset; }
    ORV_FORCE_INLINE int CompareFields(char* pFieldA, char* pFieldB) const { return m_pfnCmp(pFieldA, pFieldB); }

private:
    size_t m_nOffset;       // the key's offset
    MEMOSORTFUNC m_pfnCmp;  // and function
};

// A plan whose first key is a host function: that function is called straight, the keys after
// it go through the plan loop.
class CFuncLeadCompare {
public:
    static constexpr bool COSTLY = true;

    CFuncLeadCompare(const SORTKEY* pKeys, int nKeys)
        : m_nOffset(pKeys[0].nOffset), m_pfnCmp(pKeys[0].pfnCmp), m_rest(pKeys + 1, nKeys - 1)
    {}

    ORV_FORCE_INLINE int operator()(const char* pA, const char* pB) const
    {
        return CompareFields(const_cast<char*>(pA) + m_nOffset, const_cast<char*>(pB) + m_nOffset);
    }

    size_t FieldOffset() const { return m_nOffset; }

    // The same by the addresses of the first key's field in each record.
    ORV_FORCE_INLINE int CompareFields(char* pFieldA, char* pFieldB) const
    {
        const int nResult = m_pfnCmp(pFieldA, pFieldB);
        return nResult != 0 ? nResult : Rest(m_rest, pFieldA - m_nOffset, pFieldB - m_nOffset);
    }

private:
    // Static and given the keys by value, so that a copy of this comparison never has its
    // address taken and stays in registers across the host's calls.
    ORV_NOINLINE static int Rest(CPlanCompare rest, const char* pA, const char* pB) { return rest(pA, pB); }

    size_t m_nOffset;       // the first key's offset
    MEMOSORTFUNC m_pfnCmp;  // and function
    CPlanCompare m_rest;    // the keys after it
};

}  // namespace OrvSort

#endif
