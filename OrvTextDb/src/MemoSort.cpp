// CMemoSort: multi-key, in-place sorting of arrays of fixed-layout records. The key order is
// resolved into a plan once per Sort, and the records are sorted by the introsort of
// IntroSort.h, so nothing is allocated and no state outlives the call.
#include <OrvTextDb/MemoDb.h>

#include "IntroSort.h"

#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace {

using OrvSort::SortRecords;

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

struct SORTKEY {
    size_t nOffset;       // bytes from the start of a record to the key field
    SORTOP nOp;           // how the two fields are compared
    MEMOSORTFUNC pfnCmp;  // SORTOP_FUNC only
};

// Keys a plan holds on the stack; longer key orders are read from the sorter's own arrays.
constexpr int MAX_PLAN_KEYS = 32;

// What a key of the key order does in a comparison.
enum KEYUSE {
    KEY_COMPARES,  // the key compares
    KEY_SKIPPED,   // a kind outside the three, or MEMOSORT_FUNC without a function: next key
    KEY_ENDS,      // a built-in key of a type without a comparison: the records count as equal
};

// The rules that turn field nField's type and kind into a key; the one place they are stated.
inline KEYUSE ResolveKey(const CMemoSort& sorter, int nField, SORTKEY& key)
{
    const MEMODB_REC& rec = sorter.m_pRec[nField];
    const MemoSortType nKind = sorter.m_pSortType[nField];
    key = SORTKEY{static_cast<size_t>(rec.nOffset), SORTOP_FUNC, nullptr};
    if (nKind == MEMOSORT_FUNC) {
        key.pfnCmp = sorter.m_pCmpFunc[nField];
        return key.pfnCmp ? KEY_COMPARES : KEY_SKIPPED;
    }
    if (nKind != MEMOSORT_ASC && nKind != MEMOSORT_DESC)
        return KEY_SKIPPED;
    const bool bAsc = nKind == MEMOSORT_ASC;
    switch (rec.nType) {
    case MEMODB_INT:
        key.nOp = bAsc ? SORTOP_INT_ASC : SORTOP_INT_DESC;
        return KEY_COMPARES;
    case MEMODB_DOUBLE:
        key.nOp = bAsc ? SORTOP_DOUBLE_ASC : SORTOP_DOUBLE_DESC;
        return KEY_COMPARES;
    case MEMODB_STRING:
        key.nOp = bAsc ? SORTOP_STRING_ASC : SORTOP_STRING_DESC;
        return KEY_COMPARES;
    default:
        return KEY_ENDS;
    }
}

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

// One built-in comparison of the fields at pX and pY, chosen at compile time; descending swaps
// the two fields. The one place the built-in comparisons are stated.
template <SORTOP OP>
inline int CompareByOp(const char* pX, const char* pY)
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
        return std::strcmp(pX, pY);
    else
        return std::strcmp(pY, pX);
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
inline int CompareKey(const SORTKEY& key, char* pA, char* pB)
{
    char* pX = pA + key.nOffset;
    char* pY = pB + key.nOffset;
    return WithOp(key.nOp, [&](auto op) {
        if constexpr (decltype(op)::value == SORTOP_FUNC)
            return key.pfnCmp(pX, pY);
        else
            return CompareByOp<decltype(op)::value>(pX, pY);
    });
}

// Compares two records by a plan of resolved keys.
class CPlanCompare {
public:
    CPlanCompare(const SORTKEY* pKeys, int nKeys) : m_pKeys(pKeys), m_nKeys(nKeys) {}

    int operator()(char* pA, char* pB) const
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
    CLeadCompare(const SORTKEY* pKeys, int nKeys) : m_nOffset(pKeys[0].nOffset), m_rest(pKeys + 1, nKeys - 1) {}

    // Kept small enough to be inlined into the sort's loops; the rare tie goes out of line.
    __attribute__((always_inline)) int operator()(char* pA, char* pB) const
    {
        const int nResult = CompareByOp<OP>(pA + m_nOffset, pB + m_nOffset);
        return nResult != 0 ? nResult : Rest(pA, pB);
    }

private:
    __attribute__((noinline)) int Rest(char* pA, char* pB) const { return m_rest(pA, pB); }

    size_t m_nOffset;     // the first key's offset
    CPlanCompare m_rest;  // the keys after it
};

// Compares two records straight from a sorter's arrays, resolving each key as it goes: for key
// orders longer than a plan holds.
class CTableCompare {
public:
    explicit CTableCompare(const CMemoSort& sorter) : m_sorter(sorter) {}

    int operator()(char* pA, char* pB) const
    {
        for (int i = 0; i < m_sorter.m_nOrder; ++i) {
            SORTKEY key;
            const KEYUSE nUse = ResolveKey(m_sorter, m_sorter.m_pOrder[i], key);
            if (nUse == KEY_ENDS)
                return 0;
            if (nUse == KEY_SKIPPED)
                continue;
            if (const int nResult = CompareKey(key, pA, pB))
                return nResult;
        }
        return 0;
    }

private:
    const CMemoSort& m_sorter;
};

// The plan of a sort: the keys of the key order that compare, up to the first that ends every
// comparison. false when they do not fit in MAX_PLAN_KEYS.
bool BuildPlan(const CMemoSort& sorter, SORTKEY* pKeys, int& nKeys)
{
    nKeys = 0;
    for (int i = 0; i < sorter.m_nOrder; ++i) {
        SORTKEY key;
        const KEYUSE nUse = ResolveKey(sorter, sorter.m_pOrder[i], key);
        if (nUse == KEY_ENDS)
            break;
        if (nUse == KEY_SKIPPED)
            continue;
        if (nKeys == MAX_PLAN_KEYS)
            return false;
        pKeys[nKeys++] = key;
    }
    return true;
}

// Sorts by a compiled plan, with the first key's comparison built into the sort when it is one
// of the built-in ones.
void SortByPlan(char* pBase, size_t nRecs, size_t nSize, const SORTKEY* pKeys, int nKeys)
{
    WithOp(pKeys[0].nOp, [&](auto op) {
        if constexpr (decltype(op)::value == SORTOP_FUNC)
            SortRecords(pBase, nRecs, nSize, CPlanCompare(pKeys, nKeys));
        else
            SortRecords(pBase, nRecs, nSize, CLeadCompare<decltype(op)::value>(pKeys, nKeys));
    });
}

template <class T>
T* CopyArray(const T* pFrom, int nCount)
{
    if (!pFrom)
        return nullptr;
    T* pTo = new T[static_cast<size_t>(nCount)];
    if (nCount > 0)
        std::memcpy(pTo, pFrom, sizeof(T) * static_cast<size_t>(nCount));
    return pTo;
}

}  // namespace

CMemoSort::CMemoSort()
    : m_pRec(nullptr), m_nFields(0), m_pSortType(nullptr), m_pOrder(nullptr), m_pCmpFunc(nullptr), m_nOrder(0)
{}

CMemoSort::CMemoSort(const MEMODB_REC* pRec, int nFields) : CMemoSort() { Init(pRec, nFields); }

CMemoSort::CMemoSort(const CMemoSort& other) : CMemoSort()
{
    std::unique_ptr<MEMODB_REC[]> pRec(CopyArray(other.m_pRec, other.m_nFields));
    std::unique_ptr<MemoSortType[]> pSortType(CopyArray(other.m_pSortType, other.m_nFields));
    std::unique_ptr<MEMOSORTFUNC[]> pCmpFunc(CopyArray(other.m_pCmpFunc, other.m_nFields));
    m_pOrder = CopyArray(other.m_pOrder, other.m_nOrder);
    m_nOrder = other.m_nOrder;
    m_pRec = pRec.release();
    m_pSortType = pSortType.release();
    m_pCmpFunc = pCmpFunc.release();
    m_nFields = other.m_nFields;
}

CMemoSort& CMemoSort::operator=(const CMemoSort& other)
{
    if (this != &other) {
        CMemoSort copy(other);
        std::swap(m_pRec, copy.m_pRec);
        std::swap(m_nFields, copy.m_nFields);
        std::swap(m_pSortType, copy.m_pSortType);
        std::swap(m_pOrder, copy.m_pOrder);
        std::swap(m_pCmpFunc, copy.m_pCmpFunc);
        std::swap(m_nOrder, copy.m_nOrder);
    }
    return *this;
}

CMemoSort::~CMemoSort()
{
    delete[] m_pRec;
    delete[] m_pSortType;
    delete[] m_pOrder;
    delete[] m_pCmpFunc;
}

void CMemoSort::Init(const MEMODB_REC* pRec, int nFields)
{
    if (nFields < 0 || !pRec)
        nFields = 0;
    // Everything new is allocated before anything old goes: a failed allocation throws
    // std::bad_alloc and leaves the sorter as it was.
    std::unique_ptr<MEMODB_REC[]> pNewRec;
    std::unique_ptr<MemoSortType[]> pNewSortType;
    std::unique_ptr<MEMOSORTFUNC[]> pNewCmpFunc;
    if (nFields > 0) {
        const size_t nCount = static_cast<size_t>(nFields);
        pNewRec.reset(new MEMODB_REC[nCount]);
        pNewSortType.reset(new MemoSortType[nCount]);
        pNewCmpFunc.reset(new MEMOSORTFUNC[nCount]);
        std::memcpy(pNewRec.get(), pRec, sizeof(MEMODB_REC) * nCount);
        for (size_t i = 0; i < nCount; ++i) {
            pNewSortType[i] = MEMOSORT_ASC;
            pNewCmpFunc[i] = nullptr;
        }
    }
    delete[] m_pRec;
    delete[] m_pSortType;
    delete[] m_pCmpFunc;
    m_pRec = pNewRec.release();
    m_pSortType = pNewSortType.release();
    m_pCmpFunc = pNewCmpFunc.release();
    m_nFields = nFields;

    for (int i = 0; i < m_nOrder; ++i) {
        if (m_pOrder[i] >= m_nFields) {
            delete[] m_pOrder;
            m_pOrder = nullptr;
            m_nOrder = 0;
            break;
        }
    }
}

void CMemoSort::SetFieldSort(int nField, MemoSortType nType, MEMOSORTFUNC pfnCmp)
{
    if (!m_pRec || nField < 0 || nField >= m_nFields)
        return;
    m_pSortType[nField] = nType;
    m_pCmpFunc[nField] = pfnCmp;
}

int CMemoSort::SetOrder(const int* pOrder, int nOrder)
{
    if (nOrder < 0 || nOrder > m_nFields || (nOrder > 0 && !pOrder))
        return 0;
    for (int i = 0; i < nOrder; ++i) {
        if (pOrder[i] < 0 || pOrder[i] >= m_nFields)
            return 0;
    }
    int* pNew = new (std::nothrow) int[static_cast<size_t>(nOrder)];
    if (!pNew)
        return 0;
    if (nOrder > 0)
        std::memcpy(pNew, pOrder, sizeof(int) * static_cast<size_t>(nOrder));
    delete[] m_pOrder;
    m_pOrder = pNew;
    m_nOrder = nOrder;
    return 1;
}

int CMemoSort::Sort(void* pRecs, int nRecs, int nSize)
{
    if (!m_pRec || !m_pOrder || nRecs < 0 || nSize < 0)
        return 0;
    if (nRecs <= 1 || nSize == 0)
        return 1;
    if (!pRecs)
        return 0;

    SORTKEY keys[MAX_PLAN_KEYS];
    int nKeys;
    const bool bFits = BuildPlan(*this, keys, nKeys);
    char* pBase = static_cast<char*>(pRecs);
    const size_t nCount = static_cast<size_t>(nRecs);
    const size_t nRecSize = static_cast<size_t>(nSize);
    if (!bFits) {
        SortRecords(pBase, nCount, nRecSize, CTableCompare(*this));
    } else if (nKeys > 0) {
        SortByPlan(pBase, nCount, nRecSize, keys, nKeys);
    }
    // No key left means every pair compares equal: the records are in an order as good as any.
    return 1;
}
