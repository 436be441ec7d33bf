// CMemoSort: multi-key, in-place sorting of arrays of fixed-layout records by an introsort of
// its own (quicksort with ninther pivots, insertion sort for short runs, heap sort when the
// recursion runs too deep), so nothing is allocated and no state outlives the call.
#include <OrvTextDb/MemoDb.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

namespace {

// One key of a sort, resolved once per Sort from the sorter's arrays.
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
// Runs of at most this many records are finished by insertion sort.
constexpr size_t INSERTION_RUN = 16;
// Records up to this size are moved through a buffer on the stack in insertion sort.
constexpr size_t ROTATE_BUFFER = 256;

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

// Built-in comparison of field x with field y by type; bStop set for a type without one.
inline int CompareBuiltIn(MemoDbType nType, const char* pX, const char* pY, bool& bStop)
{
    switch (nType) {
    case MEMODB_INT:
        return CompareInt(pX, pY);
    case MEMODB_DOUBLE:
        return CompareDouble(pX, pY);
    case MEMODB_STRING:
        return std::strcmp(pX, pY);
    default:
        bStop = true;
        return 0;
    }
}

// Compares two records by a compiled key plan.
class CPlanCompare {
public:
    CPlanCompare(const SORTKEY* pKeys, int nKeys) : m_pKeys(pKeys), m_nKeys(nKeys) {}

    int operator()(char* pA, char* pB) const
    {
        for (int i = 0; i < m_nKeys; ++i) {
            const SORTKEY& key = m_pKeys[i];
            char* pX = pA + key.nOffset;
            char* pY = pB + key.nOffset;
            int nResult;
            switch (key.nOp) {
            case SORTOP_INT_ASC:
                nResult = CompareInt(pX, pY);
                break;
            case SORTOP_INT_DESC:
                nResult = CompareInt(pY, pX);
                break;
            case SORTOP_DOUBLE_ASC:
                nResult = CompareDouble(pX, pY);
                break;
            case SORTOP_DOUBLE_DESC:
                nResult = CompareDouble(pY, pX);
                break;
            case SORTOP_STRING_ASC:
                nResult = std::strcmp(pX, pY);
                break;
            case SORTOP_STRING_DESC:
                nResult = std::strcmp(pY, pX);
                break;
            default:
                nResult = key.pfnCmp(pX, pY);
                break;
            }
            if (nResult != 0)
                return nResult;
        }
        return 0;
    }

private:
    const SORTKEY* m_pKeys;
    int m_nKeys;
};

// One built-in comparison, chosen at compile time.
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

// Compares two records straight from a sorter's arrays, key by key.
class CTableCompare {
public:
    CTableCompare(const MEMODB_REC* pRec, const MemoSortType* pSortType, const MEMOSORTFUNC* pCmpFunc,
                  const int* pOrder, int nOrder)
        : m_pRec(pRec), m_pSortType(pSortType), m_pCmpFunc(pCmpFunc), m_pOrder(pOrder), m_nOrder(nOrder)
    {}

    int operator()(char* pA, char* pB) const
    {
        for (int i = 0; i < m_nOrder; ++i) {
            const int nField = m_pOrder[i];
            const MEMODB_REC& rec = m_pRec[nField];
            char* pX = pA + rec.nOffset;
            char* pY = pB + rec.nOffset;
            bool bStop = false;
            int nResult;
            switch (m_pSortType[nField]) {
            case MEMOSORT_ASC:
                nResult = CompareBuiltIn(rec.nType, pX, pY, bStop);
                break;
            case MEMOSORT_DESC:
                nResult = CompareBuiltIn(rec.nType, pY, pX, bStop);
                break;
            case MEMOSORT_FUNC:
                nResult = m_pCmpFunc[nField] ? m_pCmpFunc[nField](pX, pY) : 0;
                break;
            default:
                continue;
            }
            if (bStop)
                return 0;
            if (nResult != 0)
                return nResult;
        }
        return 0;
    }

private:
    const MEMODB_REC* m_pRec;
    const MemoSortType* m_pSortType;
    const MEMOSORTFUNC* m_pCmpFunc;
    const int* m_pOrder;
    int m_nOrder;
};

// Swaps two records of N bytes; fixed sizes let the compiler move them in registers.
template <size_t N>
struct CFixedSwap {
    static constexpr size_t Size() { return N; }

    void operator()(char* pA, char* pB) const
    {
        unsigned char temp[N];
        std::memcpy(temp, pA, N);
        std::memcpy(pA, pB, N);
        std::memcpy(pB, temp, N);
    }

    // Moves the record at pLast to pFirst and the nRecs records from pFirst one place up.
    void Rotate(char* pFirst, char* pLast, size_t nRecs) const
    {
        unsigned char temp[N];
        std::memcpy(temp, pLast, N);
        std::memmove(pFirst + N, pFirst, nRecs * N);
        std::memcpy(pFirst, temp, N);
    }
};

// Swaps two records of any size through a small buffer, one chunk at a time.
struct CChunkSwap {
    size_t nSize;

    size_t Size() const { return nSize; }

    void operator()(char* pA, char* pB) const
    {
        size_t nLeft = nSize;
        for (; nLeft >= 64; nLeft -= 64, pA += 64, pB += 64)
            CFixedSwap<64>()(pA, pB);
        if (nLeft) {
            unsigned char temp[64];
            std::memcpy(temp, pA, nLeft);
            std::memcpy(pA, pB, nLeft);
            std::memcpy(pB, temp, nLeft);
        }
    }

    void Rotate(char* pFirst, char* pLast, size_t nRecs) const
    {
        if (nSize <= ROTATE_BUFFER) {
            unsigned char temp[ROTATE_BUFFER];
            std::memcpy(temp, pLast, nSize);
            std::memmove(pFirst + nSize, pFirst, nRecs * nSize);
            std::memcpy(pFirst, temp, nSize);
            return;
        }
        // Larger records travel down by swaps, with no buffer their size.
        for (char* p = pLast; p > pFirst; p -= nSize)
            (*this)(p - nSize, p);
    }
};

// The sort proper over the records at pBase, of the size that SWAP moves. Every loop is bounded by positions
// in the array, not by what the comparison says, so a comparison that contradicts itself leaves
// a permutation of the records and never reaches outside the array.
template <class SWAP, class COMPARE>
class CIntroSort {
public:
    CIntroSort(char* pBase, SWAP swap, const COMPARE& cmp) : m_pBase(pBase), m_swap(swap), m_cmp(cmp) {}

    void Run(size_t nRecs)
    {
        int nDepth = 0;
        for (size_t n = nRecs; n > 1; n >>= 1)
            nDepth += 2;
        Sort(m_pBase, nRecs, nDepth);
    }

private:
    bool Less(char* pA, char* pB) const { return m_cmp(pA, pB) < 0; }
    void Swap(char* pA, char* pB) const
    {
        if (pA != pB)
            m_swap(pA, pB);
    }

    char* Median3(char* pA, char* pB, char* pC) const
    {
        if (Less(pA, pB)) {
            if (Less(pB, pC))
                return pB;
            return Less(pA, pC) ? pC : pA;
        }
        if (Less(pA, pC))
            return pA;
        return Less(pB, pC) ? pC : pB;
    }

    // Sorts the n records from pLo: recursion on the smaller side, a loop on the larger.
    void Sort(char* pLo, size_t n, int nDepth)
    {
        while (n > INSERTION_RUN) {
            if (nDepth == 0) {
                HeapSort(pLo, n);
                return;
            }
            --nDepth;
            const size_t nLeft = Partition(pLo, n);
            const size_t nRight = n - nLeft - 1;
            char* pRight = pLo + (nLeft + 1) * m_swap.Size();
            if (nLeft < nRight) {
                Sort(pLo, nLeft, nDepth);
                pLo = pRight;
                n = nRight;
            } else {
                Sort(pRight, nRight, nDepth);
                n = nLeft;
            }
        }
        InsertionSort(pLo, n);
    }

    // Puts a pivot at its final place and returns how many records lie before it: those are not
    // greater, the ones after it not smaller. Records equal to the pivot stop both scans, so runs
    // of equal records split in the middle.
    size_t Partition(char* pLo, size_t n)
    {
        const size_t nSize = m_swap.Size();
        char* pMid = pLo + (n / 2) * nSize;
        char* pLast = pLo + (n - 1) * nSize;
        char* pPivot;
        if (n > 128) {
            const size_t nStep = (n / 8) * nSize;
            pPivot = Median3(Median3(pLo, pLo + nStep, pLo + 2 * nStep), Median3(pMid - nStep, pMid, pMid + nStep),
                             Median3(pLast - 2 * nStep, pLast - nStep, pLast));
        } else {
            pPivot = Median3(pLo, pMid, pLast);
        }
        Swap(pLo, pPivot);
        char* pI = pLo + nSize;
        char* pJ = pLast;
        for (;;) {
            while (pI <= pJ && Less(pI, pLo))
                pI += nSize;
            while (pI <= pJ && Less(pLo, pJ))
                pJ -= nSize;
            if (pI >= pJ)
                break;
            m_swap(pI, pJ);
            pI += nSize;
            pJ -= nSize;
        }
        Swap(pLo, pJ);
        return static_cast<size_t>(pJ - pLo) / nSize;
    }

    // Each record is compared in place until its position is found, then moved there once.
    void InsertionSort(char* pLo, size_t n)
    {
        const size_t nSize = m_swap.Size();
        char* pEnd = pLo + n * nSize;
        for (char* pI = pLo + nSize; pI < pEnd; pI += nSize) {
            char* pJ = pI - nSize;
            if (!Less(pI, pJ))
                continue;
            while (pJ > pLo && Less(pI, pJ - nSize))
                pJ -= nSize;
            m_swap.Rotate(pJ, pI, static_cast<size_t>(pI - pJ) / nSize);
        }
    }

    void HeapSort(char* pLo, size_t n)
    {
        for (size_t nRoot = n / 2; nRoot-- > 0;)
            SiftDown(pLo, nRoot, n);
        for (size_t nEnd = n - 1; nEnd > 0; --nEnd) {
            m_swap(pLo, pLo + nEnd * m_swap.Size());
            SiftDown(pLo, 0, nEnd);
        }
    }

    void SiftDown(char* pLo, size_t nRoot, size_t n) const
    {
        for (size_t nChild; (nChild = 2 * nRoot + 1) < n; nRoot = nChild) {
            char* pChild = pLo + nChild * m_swap.Size();
            if (nChild + 1 < n && Less(pChild, pChild + m_swap.Size())) {
                ++nChild;
                pChild += m_swap.Size();
            }
            char* pRoot = pLo + nRoot * m_swap.Size();
            if (!Less(pRoot, pChild))
                return;
            m_swap(pRoot, pChild);
        }
    }

    char* m_pBase;
    SWAP m_swap;  // knows the record size, a constant for the sizes with a swap of their own
    const COMPARE& m_cmp;
};

template <class SWAP, class COMPARE>
void RunSort(char* pBase, size_t nRecs, SWAP swap, const COMPARE& cmp)
{
    CIntroSort<SWAP, COMPARE>(pBase, swap, cmp).Run(nRecs);
}

template <class COMPARE>
void SortRecords(char* pBase, size_t nRecs, size_t nSize, const COMPARE& cmp)
{
    switch (nSize) {
    case 4:
        return RunSort(pBase, nRecs, CFixedSwap<4>(), cmp);
    case 8:
        return RunSort(pBase, nRecs, CFixedSwap<8>(), cmp);
    case 16:
        return RunSort(pBase, nRecs, CFixedSwap<16>(), cmp);
    case 24:
        return RunSort(pBase, nRecs, CFixedSwap<24>(), cmp);
    case 32:
        return RunSort(pBase, nRecs, CFixedSwap<32>(), cmp);
    case 48:
        return RunSort(pBase, nRecs, CFixedSwap<48>(), cmp);
    case 64:
        return RunSort(pBase, nRecs, CFixedSwap<64>(), cmp);
    default:
        return RunSort(pBase, nRecs, CChunkSwap{nSize}, cmp);
    }
}

// Sorts by a compiled plan, with the first key's comparison built into the sort when it is one
// of the built-in ones.
void SortByPlan(char* pBase, size_t nRecs, size_t nSize, const SORTKEY* pKeys, int nKeys)
{
    switch (pKeys[0].nOp) {
    case SORTOP_INT_ASC:
        return SortRecords(pBase, nRecs, nSize, CLeadCompare<SORTOP_INT_ASC>(pKeys, nKeys));
    case SORTOP_INT_DESC:
        return SortRecords(pBase, nRecs, nSize, CLeadCompare<SORTOP_INT_DESC>(pKeys, nKeys));
    case SORTOP_DOUBLE_ASC:
        return SortRecords(pBase, nRecs, nSize, CLeadCompare<SORTOP_DOUBLE_ASC>(pKeys, nKeys));
    case SORTOP_DOUBLE_DESC:
        return SortRecords(pBase, nRecs, nSize, CLeadCompare<SORTOP_DOUBLE_DESC>(pKeys, nKeys));
    case SORTOP_STRING_ASC:
        return SortRecords(pBase, nRecs, nSize, CLeadCompare<SORTOP_STRING_ASC>(pKeys, nKeys));
    case SORTOP_STRING_DESC:
        return SortRecords(pBase, nRecs, nSize, CLeadCompare<SORTOP_STRING_DESC>(pKeys, nKeys));
    default:
        return SortRecords(pBase, nRecs, nSize, CPlanCompare(pKeys, nKeys));
    }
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

    // The plan: kinds outside the three are passed over, and a built-in key of a type without a
    // comparison ends every comparison, so the plan ends there too.
    SORTKEY keys[MAX_PLAN_KEYS];
    int nKeys = 0;
    bool bFits = true;
    for (int i = 0; i < m_nOrder; ++i) {
        const int nField = m_pOrder[i];
        const MEMODB_REC& rec = m_pRec[nField];
        SORTKEY key{static_cast<size_t>(rec.nOffset), SORTOP_FUNC, nullptr};
        const MemoSortType nKind = m_pSortType[nField];
        if (nKind == MEMOSORT_FUNC) {
            key.pfnCmp = m_pCmpFunc[nField];
            if (!key.pfnCmp)
                continue;
        } else if (nKind == MEMOSORT_ASC || nKind == MEMOSORT_DESC) {
            const bool bAsc = nKind == MEMOSORT_ASC;
            if (rec.nType == MEMODB_INT)
                key.nOp = bAsc ? SORTOP_INT_ASC : SORTOP_INT_DESC;
            else if (rec.nType == MEMODB_DOUBLE)
                key.nOp = bAsc ? SORTOP_DOUBLE_ASC : SORTOP_DOUBLE_DESC;
            else if (rec.nType == MEMODB_STRING)
                key.nOp = bAsc ? SORTOP_STRING_ASC : SORTOP_STRING_DESC;
            else
                break;
        } else {
            continue;
        }
        if (nKeys == MAX_PLAN_KEYS) {
            bFits = false;
            break;
        }
        keys[nKeys++] = key;
    }

    char* pBase = static_cast<char*>(pRecs);
    const size_t nCount = static_cast<size_t>(nRecs);
    const size_t nRecSize = static_cast<size_t>(nSize);
    if (!bFits) {
        SortRecords(pBase, nCount, nRecSize, CTableCompare(m_pRec, m_pSortType, m_pCmpFunc, m_pOrder, m_nOrder));
    } else if (nKeys > 0) {
        SortByPlan(pBase, nCount, nRecSize, keys, nKeys);
    }
    // No key left means every pair compares equal: the records are in an order as good as any.
    return 1;
}
