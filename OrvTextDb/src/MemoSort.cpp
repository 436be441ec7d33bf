// CMemoSort: multi-key sorting of arrays of fixed-layout records. The key order is resolved into
// a plan once per Sort; the records are sorted in place, by the radix sort of RadixSort.h when
// the first key is built in, by the introsort of IntroSort.h otherwise. Neither allocates, and
// no state outlives the call.
#include <OrvTextDb/MemoDb.h>

#include "IntroSort.h"
#include "RadixSort.h"
#include "SortPlan.h"

#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace {

using OrvSort::CLeadCompare;
using OrvSort::CPlanCompare;
using OrvSort::SORTKEY;
using OrvSort::SORTOP;
using OrvSort::SortRecords;
using OrvSort::WithOp;

// Keys a plan holds on the stack; longer key orders are read from the sorter's own arrays.
constexpr int MAX_PLAN_KEYS = 32;

// What a key of the key order does in a comparison.
enum KEYUSE {
    KEY_COMPARES,  // the key compares
    KEY_SKIPPED,   // a kind outside the three, or MEMOSORT_FUNC without a function: next key
    KEY_ENDS,      // a built-in key of a type without a comparison: the records count as equal
    KEY_OUTSIDE,   // a built-in key whose field does not lie within a record of nRecSize bytes
};

// The rules that turn field nField's type and kind into a key for records of nRecSize bytes;
// the one place they are stated. A text may be read up to its nSize bytes or the record's end.
inline KEYUSE ResolveKey(const CMemoSort& sorter, int nField, size_t nRecSize, SORTKEY& key)
{
    const MEMODB_REC& rec = sorter.m_pRec[nField];
    const MemoSortType nKind = sorter.m_pSortType[nField];
    key = SORTKEY{static_cast<size_t>(rec.nOffset), OrvSort::SORTOP_FUNC, nullptr, 0};
    if (nKind == MEMOSORT_FUNC) {
        key.pfnCmp = sorter.m_pCmpFunc[nField];
        return key.pfnCmp ? KEY_COMPARES : KEY_SKIPPED;
    }
    if (nKind != MEMOSORT_ASC && nKind != MEMOSORT_DESC)
        return KEY_SKIPPED;
    const bool bAsc = nKind == MEMOSORT_ASC;
    size_t nWidth;
    switch (rec.nType) {
    case MEMODB_INT:
        key.nOp = bAsc ? OrvSort::SORTOP_INT_ASC : OrvSort::SORTOP_INT_DESC;
        nWidth = 4;
        break;
    case MEMODB_DOUBLE:
        key.nOp = bAsc ? OrvSort::SORTOP_DOUBLE_ASC : OrvSort::SORTOP_DOUBLE_DESC;
        nWidth = 8;
        break;
    case MEMODB_STRING:
        key.nOp = bAsc ? OrvSort::SORTOP_STRING_ASC : OrvSort::SORTOP_STRING_DESC;
        nWidth = 1;
        break;
    default:
        return KEY_ENDS;
    }
    if (rec.nOffset < 0 || key.nOffset > nRecSize || nRecSize - key.nOffset < nWidth)
        return KEY_OUTSIDE;
    const size_t nRest = nRecSize - key.nOffset;
    key.nLen = rec.nSize >= 1 && static_cast<size_t>(rec.nSize) < nRest ? static_cast<size_t>(rec.nSize) : nRest;
    return KEY_COMPARES;
}

// Compares two records straight from a sorter's arrays, resolving each key as it goes: for key
// orders longer than a plan holds.
class CTableCompare {
public:
    static constexpr bool COSTLY = true;

    CTableCompare(const CMemoSort& sorter, size_t nRecSize) : m_sorter(sorter), m_nRecSize(nRecSize) {}

    size_t FieldOffset() const { return 0; }
    int CompareFields(char* pA, char* pB) const { return (*this)(pA, pB); }

    int operator()(const char* pA, const char* pB) const
    {
        for (int i = 0; i < m_sorter.m_nOrder; ++i) {
            SORTKEY key;
            const KEYUSE nUse = ResolveKey(m_sorter, m_sorter.m_pOrder[i], m_nRecSize, key);
            if (nUse == KEY_SKIPPED)
                continue;
            if (nUse != KEY_COMPARES)
                return 0;
            if (const int nResult = OrvSort::CompareKey(key, pA, pB))
                return nResult;
        }
        return 0;
    }

private:
    const CMemoSort& m_sorter;
    size_t m_nRecSize;
};

enum PLANFIT {
    PLAN_HELD,     // the plan holds every key that compares
    PLAN_LONG,     // more keys compare than a plan holds
    PLAN_OUTSIDE,  // a key that would be compared lies outside the records
};

// The plan of a sort: the keys of the key order that compare, up to the first that ends every
// comparison.
PLANFIT BuildPlan(const CMemoSort& sorter, size_t nRecSize, SORTKEY* pKeys, int& nKeys)
{
    PLANFIT nFit = PLAN_HELD;
    nKeys = 0;
    for (int i = 0; i < sorter.m_nOrder; ++i) {
        SORTKEY key;
        const KEYUSE nUse = ResolveKey(sorter, sorter.m_pOrder[i], nRecSize, key);
        if (nUse == KEY_OUTSIDE)
            return PLAN_OUTSIDE;
        if (nUse == KEY_ENDS)
            break;
        if (nUse == KEY_SKIPPED)
            continue;
        if (nKeys == MAX_PLAN_KEYS)
            nFit = PLAN_LONG;
        else
            pKeys[nKeys++] = key;
    }
    return nFit;
}

// Sorts by comparison by a compiled plan, with the first key's comparison built into the sort
// when it is one of the built-in ones.
void SortByComparison(char* pBase, size_t nRecs, size_t nSize, const SORTKEY* pKeys, int nKeys)
{
    WithOp(pKeys[0].nOp, [&](auto op) {
        if constexpr (decltype(op)::value == OrvSort::SORTOP_FUNC) {
            if (nKeys == 1)
                SortRecords(pBase, nRecs, nSize, OrvSort::CFuncCompare(pKeys[0]));
            else
                SortRecords(pBase, nRecs, nSize, OrvSort::CFuncLeadCompare(pKeys, nKeys));
        } else
            SortRecords(pBase, nRecs, nSize, CLeadCompare<decltype(op)::value>(pKeys, nKeys));
    });
}

// Sorts by a plan: by radix on the first key when it is built in and the records are many
// enough, by comparison otherwise.
void SortByPlan(char* pBase, size_t nRecs, size_t nSize, const SORTKEY* pKeys, int nKeys)
{
    const bool bRadix =
        nRecs >= OrvSort::RADIX_MIN_RECS && WithOp(pKeys[0].nOp, [&](auto op) {
            constexpr SORTOP OP = decltype(op)::value;
            if constexpr (OP == OrvSort::SORTOP_FUNC)
                return false;
            else
                return OrvSort::RadixSortRecords<OP>(pBase, nRecs, nSize, pKeys, nKeys, &SortByComparison);
        });
    if (!bRadix)
        SortByComparison(pBase, nRecs, nSize, pKeys, nKeys);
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

    char* pBase = static_cast<char*>(pRecs);
    const size_t nCount = static_cast<size_t>(nRecs);
    const size_t nRecSize = static_cast<size_t>(nSize);
    SORTKEY keys[MAX_PLAN_KEYS];
    int nKeys;
    switch (BuildPlan(*this, nRecSize, keys, nKeys)) {
    case PLAN_OUTSIDE:
        return 0;
    case PLAN_LONG:
        SortRecords(pBase, nCount, nRecSize, CTableCompare(*this, nRecSize));
        break;
    case PLAN_HELD:
        // No key left means every pair compares equal: the records stay as they are.
        if (nKeys > 0)
            SortByPlan(pBase, nCount, nRecSize, keys, nKeys);
        break;
    }
    return 1;
}
