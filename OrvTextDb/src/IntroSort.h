// The comparison sort behind CMemoSort: an introsort (quicksort with block partitions, heap sort
// past a depth limit, insertion sort for short runs) over an array of records of one size, moved
// by a swapper that knows that size and ordered by a comparison of two record addresses
// (negative, 0, positive). It allocates nothing and knows nothing of keys or field types.
#ifndef ORVTEXTDB_INTROSORT_H
#define ORVTEXTDB_INTROSORT_H

#include <cstddef>
#include <cstring>

namespace OrvSort {

// Runs of at most this many records are finished by insertion sort.
constexpr size_t INSERTION_RUN = 16;
// Partitions of at least this many records compare a block of records at a time.
constexpr size_t BLOCK_MIN_RECS = 128;
// Records compared per block.
constexpr size_t BLOCK = 64;
// Records up to this size are moved through a buffer on the stack in insertion sort.
constexpr size_t ROTATE_BUFFER = 256;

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
        // The few records of an insertion move one at a time, each copy of a known size.
        for (char* p = pLast; p > pFirst; p -= N)
            std::memcpy(p, p - N, N);
        std::memcpy(pFirst, temp, N);
        (void)nRecs;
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

// Sorts the n records at pLo by insertion: each record is compared in place until its position
// is found, then moved there once. The scans stop at pLo whatever the comparison says.
template <class SWAP, class COMPARE>
void InsertionSortRecords(char* pLo, size_t n, const SWAP& swap, const COMPARE& cmp)
{
    const size_t nSize = swap.Size();
    char* pEnd = pLo + n * nSize;
    for (char* pI = pLo + nSize; pI < pEnd; pI += nSize) {
        char* pJ = pI - nSize;
        if (cmp(pI, pJ) >= 0)
            continue;
        while (pJ > pLo && cmp(pI, pJ - nSize) < 0)
            pJ -= nSize;
        swap.Rotate(pJ, pI, static_cast<size_t>(pI - pJ) / nSize);
    }
}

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
        Sort(m_pBase, nRecs, nDepth, true);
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

    // Sorts the n records from pLo: recursion on the smaller side, a loop on the larger. Unless
    // bLeftmost, the record before pLo is not greater than any of them (a pivot before).
    void Sort(char* pLo, size_t n, int nDepth, bool bLeftmost)
    {
        const size_t nSize = m_swap.Size();
        while (n > INSERTION_RUN) {
            if (nDepth == 0) {
                HeapSort(pLo, n);
                return;
            }
            --nDepth;
            Swap(pLo, ChoosePivot(pLo, n));
            if (!bLeftmost && !Less(pLo - nSize, pLo)) {
                // The pivot equals the record before: the records equal to it are done.
                const size_t nEqual = PartitionEqual(pLo, n) + 1;
                pLo += nEqual * nSize;
                n -= nEqual;
                continue;
            }
            const size_t nLeft = n >= BLOCK_MIN_RECS ? PartitionBlocks(pLo, n) : Partition(pLo, n);
            const size_t nRight = n - nLeft - 1;
            char* pRight = pLo + (nLeft + 1) * nSize;
            if (nLeft < nRight) {
                Sort(pLo, nLeft, nDepth, bLeftmost);
                pLo = pRight;
                n = nRight;
                bLeftmost = false;
            } else {
                Sort(pRight, nRight, nDepth, false);
                n = nLeft;
            }
        }
        InsertionSort(pLo, n);
    }

    char* ChoosePivot(char* pLo, size_t n) const
    {
        const size_t nSize = m_swap.Size();
        char* pMid = pLo + (n / 2) * nSize;
        char* pLast = pLo + (n - 1) * nSize;
        if (n > 128) {
            const size_t nStep = (n / 8) * nSize;
            return Median3(Median3(pLo, pLo + nStep, pLo + 2 * nStep), Median3(pMid - nStep, pMid, pMid + nStep),
                           Median3(pLast - 2 * nStep, pLast - nStep, pLast));
        }
        return Median3(pLo, pMid, pLast);
    }

    // With the pivot at pLo, puts the records that are not greater than it before the others
    // and the pivot last among them; returns how many lie before the pivot.
    size_t PartitionEqual(char* pLo, size_t n)
    {
        const size_t nSize = m_swap.Size();
        char* pI = pLo + nSize;
        char* pJ = pLo + (n - 1) * nSize;
        for (;;) {
            while (pI <= pJ && !Less(pLo, pI))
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

    // With the pivot at pLo, puts the records less than it before it and the others after it;
    // returns how many lie before it. The comparisons of a block of records are made first and
    // only their outcomes noted, so that no branch depends on them; the records out of place
    // on the two sides are then swapped pairwise.
    size_t PartitionBlocks(char* pLo, size_t n)
    {
        const size_t nSize = m_swap.Size();
        unsigned char anLeft[BLOCK], anRight[BLOCK];
        size_t nLeft = 0, nRight = 0, nStartLeft = 0, nStartRight = 0;
        char* pFirst = pLo + nSize;     // the records before it are less than the pivot
        char* pLast = pLo + n * nSize;  // those from it on are not
        while (static_cast<size_t>(pLast - pFirst) > 2 * BLOCK * nSize) {
            if (nLeft == 0) {
                nStartLeft = 0;
                char* p = pFirst;
                for (size_t i = 0; i < BLOCK; ++i, p += nSize) {
                    anLeft[nLeft] = static_cast<unsigned char>(i);
                    nLeft += !Less(p, pLo);
                }
            }
            if (nRight == 0) {
                nStartRight = 0;
                char* p = pLast;
                for (size_t i = 0; i < BLOCK; ++i) {
                    p -= nSize;
                    anRight[nRight] = static_cast<unsigned char>(i + 1);
                    nRight += Less(p, pLo);
                }
            }
            const size_t nSwaps = nLeft < nRight ? nLeft : nRight;
            for (size_t i = 0; i < nSwaps; ++i)
                m_swap(pFirst + anLeft[nStartLeft + i] * nSize, pLast - anRight[nStartRight + i] * nSize);
            nLeft -= nSwaps;
            nRight -= nSwaps;
            nStartLeft += nSwaps;
            nStartRight += nSwaps;
            if (nLeft == 0)
                pFirst += BLOCK * nSize;
            if (nRight == 0)
                pLast -= BLOCK * nSize;
        }
        // What is left: at most two blocks, one of them possibly with its outcomes noted.
        const size_t nUnknown = static_cast<size_t>(pLast - pFirst) / nSize - ((nLeft || nRight) ? BLOCK : 0);
        size_t nLeftSize, nRightSize;
        if (nRight) {
            nLeftSize = nUnknown;
            nRightSize = BLOCK;
        } else if (nLeft) {
            nLeftSize = BLOCK;
            nRightSize = nUnknown;
        } else {
            nLeftSize = nUnknown / 2;
            nRightSize = nUnknown - nLeftSize;
        }
        if (nLeft == 0) {
            nStartLeft = 0;
            char* p = pFirst;
            for (size_t i = 0; i < nLeftSize; ++i, p += nSize) {
                anLeft[nLeft] = static_cast<unsigned char>(i);
                nLeft += !Less(p, pLo);
            }
        }
        if (nRight == 0) {
            nStartRight = 0;
            char* p = pLast;
            for (size_t i = 0; i < nRightSize; ++i) {
                p -= nSize;
                anRight[nRight] = static_cast<unsigned char>(i + 1);
                nRight += Less(p, pLo);
            }
        }
        const size_t nSwaps = nLeft < nRight ? nLeft : nRight;
        for (size_t i = 0; i < nSwaps; ++i)
            m_swap(pFirst + anLeft[nStartLeft + i] * nSize, pLast - anRight[nStartRight + i] * nSize);
        nLeft -= nSwaps;
        nRight -= nSwaps;
        nStartLeft += nSwaps;
        nStartRight += nSwaps;
        if (nLeft == 0)
            pFirst += nLeftSize * nSize;
        if (nRight == 0)
            pLast -= nRightSize * nSize;
        // The records of one side still out of place go to the far end of that side.
        if (nLeft) {
            while (nLeft--) {
                pLast -= nSize;
                Swap(pFirst + anLeft[nStartLeft + nLeft] * nSize, pLast);
            }
            pFirst = pLast;
        }
        if (nRight) {
            while (nRight--) {
                Swap(pLast - anRight[nStartRight + nRight] * nSize, pFirst);
                pFirst += nSize;
            }
        }
        char* pPivot = pFirst - nSize;
        Swap(pLo, pPivot);
        return static_cast<size_t>(pPivot - pLo) / nSize;
    }

    // Puts a pivot at its final place and returns how many records lie before it: those are not
    // greater, the ones after it not smaller. Records equal to the pivot stop both scans, so runs
    // of equal records split in the middle. The pivot is at pLo.
    size_t Partition(char* pLo, size_t n)
    {
        const size_t nSize = m_swap.Size();
        char* pLast = pLo + (n - 1) * nSize;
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

    void InsertionSort(char* pLo, size_t n) { InsertionSortRecords(pLo, n, m_swap, m_cmp); }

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

// Sorts the nRecs records of nSize bytes at pBase by cmp: a size among SIZES with a swapper of
// its own, any other with the chunked one.
template <size_t SIZE, size_t... SIZES, class COMPARE>
void SortBySize(char* pBase, size_t nRecs, size_t nSize, const COMPARE& cmp)
{
    if (nSize == SIZE)
        return RunSort(pBase, nRecs, CFixedSwap<SIZE>(), cmp);
    if constexpr (sizeof...(SIZES) > 0)
        return SortBySize<SIZES...>(pBase, nRecs, nSize, cmp);
    else
        return RunSort(pBase, nRecs, CChunkSwap{nSize}, cmp);
}

// Sorts the nRecs records of nSize bytes at pBase by cmp; the sizes records commonly have get a
// swapper of their own.
template <class COMPARE>
void SortRecords(char* pBase, size_t nRecs, size_t nSize, const COMPARE& cmp)
{
    SortBySize<4, 8, 16, 24, 32, 48, 64>(pBase, nRecs, nSize, cmp);
}

}  // namespace OrvSort

#endif
