// The comparison sort behind CMemoSort: an introsort (quicksort with block partitions, heap sort
// past a depth limit, insertion sort for short runs) over an array of records of one size, moved
// by a swapper that knows that size and ordered by a comparison of two record addresses
// (negative, 0, positive). It allocates nothing and knows nothing of keys or field types.
// A comparison that calls out of line (a host's function) costs more than the moves around it,
// so such a sort spends fewer: pivots from a larger sample, and short runs merged by address.
#ifndef ORVTEXTDB_INTROSORT_H
#define ORVTEXTDB_INTROSORT_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include <OrvSupport/Inline.h>

namespace OrvSort {

// Runs of at most this many records are finished by insertion sort.
constexpr size_t INSERTION_RUN = 16;
// Partitions of at least this many records compare a block of records at a time.
constexpr size_t BLOCK_MIN_RECS = 128;
// Records compared per block.
constexpr size_t BLOCK = 64;
// Records up to this size are moved through a buffer on the stack in insertion sort.
constexpr size_t ROTATE_BUFFER = 256;
// With a costly comparison: runs of at most this many records are merged by their addresses,
// which the stack holds twice (8 KiB with 8-byte addresses).
constexpr size_t MERGE_RUN = 512;
// With a costly comparison: partitions of at least this many records take the median of about
// the square root of their number, at most MERGE_RUN, as pivot.
constexpr size_t SAMPLE_MIN_RECS = 4096;

// Whether COMPARE declares itself costly (static constexpr bool COSTLY = true); such a one also
// tells the offset of the field it starts with (FieldOffset) and compares two records by the
// addresses of that field in each (CompareFields).
template <class COMPARE, class = void>
struct CIsCostly : std::false_type {};
template <class COMPARE>
struct CIsCostly<COMPARE, std::void_t<decltype(COMPARE::COSTLY)>> : std::bool_constant<COMPARE::COSTLY> {};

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
        while (n > (COSTLY ? MERGE_RUN : INSERTION_RUN)) {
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
        if constexpr (COSTLY)
            MergeRun(pLo, n);
        else
            InsertionSort(pLo, n);
    }

    char* ChoosePivot(char* pLo, size_t n) const
    {
        const size_t nSize = m_swap.Size();
        if constexpr (COSTLY) {
            if (n >= SAMPLE_MIN_RECS)
                return SampleMedian(pLo, n);
        }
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
        // A copy of the comparison, held in registers across calls to a host's function.
        const COMPARE cmp = m_cmp;
        auto less = [&cmp](char* pA, char* pB) { return cmp(pA, pB) < 0; };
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
                    nLeft += !less(p, pLo);
                }
            }
            if (nRight == 0) {
                nStartRight = 0;
                char* p = pLast;
                for (size_t i = 0; i < BLOCK; ++i) {
                    p -= nSize;
                    anRight[nRight] = static_cast<unsigned char>(i + 1);
                    nRight += less(p, pLo);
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
                nLeft += !less(p, pLo);
            }
        }
        if (nRight == 0) {
            nStartRight = 0;
            char* p = pLast;
            for (size_t i = 0; i < nRightSize; ++i) {
                p -= nSize;
                anRight[nRight] = static_cast<unsigned char>(i + 1);
                nRight += less(p, pLo);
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

    // The median of an evenly spread sample of about the square root of n records. Out of line,
    // like MergeRun, so that the recursion's frames do not each hold the address arrays.
    ORV_NOINLINE char* SampleMedian(char* pLo, size_t n) const
    {
        size_t nSample = 1;
        while ((nSample + 2) * (nSample + 2) <= n && nSample + 2 < MERGE_RUN)
            nSample += 2;
        const size_t nStep = n / nSample;
        const size_t nOffset = m_cmp.FieldOffset();
        char* apFrom[MERGE_RUN];
        char* apTo[MERGE_RUN];
        for (size_t i = 0; i < nSample; ++i)
            apFrom[i] = pLo + (i * nStep + nStep / 2) * m_swap.Size() + nOffset;
        return SortFields(apFrom, apTo, nSample)[nSample / 2] - nOffset;
    }

    // Sorts the n records at pLo, n at most MERGE_RUN, by a merge sort of the addresses of their
    // first key's field, then moves each record once along the cycles of the order found.
    ORV_NOINLINE void MergeRun(char* pLo, size_t n)
    {
        if (n < 2)
            return;
        const size_t nSize = m_swap.Size();
        const size_t nOffset = m_cmp.FieldOffset();
        char* apFrom[MERGE_RUN];
        char* apTo[MERGE_RUN];
        for (size_t i = 0; i < n; ++i)
            apFrom[i] = pLo + i * nSize + nOffset;
        char** ppOrder = SortFields(apFrom, apTo, n);
        // ppOrder[k] is the field of the record that goes to place k; a place is marked done by
        // its own field. Each swap puts one record in its place and carries the cycle's first on.
        for (size_t k = 0; k < n; ++k) {
            char* const pStart = pLo + k * nSize;
            char* pAt = pStart;
            size_t j = k;
            for (;;) {
                char* const pFrom = ppOrder[j] - nOffset;
                ppOrder[j] = pAt + nOffset;
                if (pFrom == pStart)
                    break;
                m_swap(pAt, pFrom);
                j = static_cast<size_t>(pFrom - pLo) / nSize;
                pAt = pFrom;
            }
        }
    }

    // The bits that turn address pX into pY when nTake is 1 and keep it when 0, by a mask that
    // compilers do not turn back into a branch.
    static uintptr_t Pick(char* pX, char* pY, size_t nTake)
    {
        return (reinterpret_cast<uintptr_t>(pX) ^ reinterpret_cast<uintptr_t>(pY)) &
               (0 - static_cast<uintptr_t>(nTake));
    }
    static char* Flip(char* p, uintptr_t nBits)
    {
        return reinterpret_cast<char*>(reinterpret_cast<uintptr_t>(p) ^ nBits);
    }

    // Sorts the n field addresses at ppA by the records they lie in, with ppB as much room again;
    // returns the array that holds them sorted. A comparison's outcome picks an address and moves
    // two indexes, with no branch on it, and the comparison works on a copy of its own, held in
    // registers across the calls.
    char** SortFields(char** ppA, char** ppB, size_t n) const
    {
        const COMPARE cmp = m_cmp;
        auto less = [&cmp](char* pX, char* pY) -> size_t { return cmp.CompareFields(pX, pY) < 0; };
        // Runs of four by a network of five comparisons, the first two pairs of which do not
        // wait on each other; the last one to three addresses by a network of their own.
        auto order = [&less](char*& pX, char*& pY) {
            const uintptr_t nSwap = Pick(pX, pY, less(pY, pX));
            pX = Flip(pX, nSwap);
            pY = Flip(pY, nSwap);
        };
        size_t i = 0;
        for (; i + 4 <= n; i += 4) {
            order(ppA[i], ppA[i + 1]);
            order(ppA[i + 2], ppA[i + 3]);
            order(ppA[i], ppA[i + 2]);
            order(ppA[i + 1], ppA[i + 3]);
            order(ppA[i + 1], ppA[i + 2]);
        }
        if (i + 2 <= n)
            order(ppA[i], ppA[i + 1]);
        if (i + 3 == n) {
            order(ppA[i + 1], ppA[i + 2]);
            order(ppA[i], ppA[i + 1]);
        }
        for (size_t nRun = 4; nRun < n; nRun *= 2) {
            size_t nLo = 0;
            // Two merges of whole runs side by side: four chains of comparisons, not two.
            for (; nLo + 4 * nRun <= n; nLo += 4 * nRun)
                MergeRunPairs(ppA, nLo, nRun, ppB, less);
            for (; nLo < n; nLo += 2 * nRun) {
                const size_t nMid = nLo + nRun < n ? nLo + nRun : n;
                const size_t nHi = nMid + nRun < n ? nMid + nRun : n;
                MergeRuns(ppA, nLo, nMid, nHi, ppB, less);
            }
            char** ppSwap = ppA;
            ppA = ppB;
            ppB = ppSwap;
        }
        return ppA;
    }

    // One merge of the sorted runs ppA[nLo, nMid) and ppA[nMid, nHi) into ppOut[nLo, nHi). The
    // smallest are taken from the front and the largest from the back at once: two chains of
    // comparisons that do not wait on each other. Each step picks an address by a mask and moves
    // two indexes. Both ends step as often as the shorter run has addresses, so no index leaves
    // its run whatever the comparison says; what is left in the middle is then merged from the
    // front. A comparison that contradicts itself can have both ends take the same address; the
    // runs are then copied as they are, so the result stays a permutation.
    struct CMerge {
        CMerge(char** ppA, size_t nLo, size_t nMid, size_t nHi, char** ppOut)
            : ppIn(ppA), ppTo(ppOut), nFirst(nLo), nEnd(nHi), iL(nLo), iR(nMid), jL(nMid), jR(nHi), kFront(nLo),
              kBack(nHi)
        {}

        size_t Steps() const { return jL - iL < jR - iR ? jL - iL : jR - iR; }

        // A step from the front: the comparison, then the address it picks.
        template <class LESS>
        size_t FrontRight(const LESS& less) const
        {
            return less(ppIn[iR], ppIn[iL]);
        }
        void TakeFront(size_t nRight)
        {
            ppTo[kFront++] = Flip(ppIn[iL], Pick(ppIn[iL], ppIn[iR], nRight));
            iR += nRight;
            iL += 1 - nRight;
        }
        template <class LESS>
        void StepFront(const LESS& less)
        {
            TakeFront(FrontRight(less));
        }

        // A step from the back, the same way.
        template <class LESS>
        size_t BackLeft(const LESS& less) const
        {
            return less(ppIn[jR - 1], ppIn[jL - 1]);
        }
        void TakeBack(size_t nLeft)
        {
            ppTo[--kBack] = Flip(ppIn[jR - 1], Pick(ppIn[jR - 1], ppIn[jL - 1], nLeft));
            jL -= nLeft;
            jR -= 1 - nLeft;
        }

        // After the steps from both ends: the middle from the front, or the copy when they crossed.
        template <class LESS>
        void Finish(const LESS& less)
        {
            if (iL > jL || iR > jR) {
                std::memcpy(ppTo + nFirst, ppIn + nFirst, (nEnd - nFirst) * sizeof(char*));
                return;
            }
            while (iL < jL && iR < jR)
                StepFront(less);
            while (iL < jL)
                ppTo[kFront++] = ppIn[iL++];
            while (iR < jR)
                ppTo[kFront++] = ppIn[iR++];
        }

        char** ppIn;          // the two runs, in place
        char** ppTo;          // the merged run's room
        size_t nFirst, nEnd;  // where both lie in their arrays
        size_t iL, iR;        // the front's next of each run
        size_t jL, jR;        // the back's: one past its next
        size_t kFront, kBack;
    };

    template <class LESS>
    static void MergeRuns(char** ppA, size_t nLo, size_t nMid, size_t nHi, char** ppOut, const LESS& less)
    {
        CMerge merge(ppA, nLo, nMid, nHi, ppOut);
        for (size_t nSteps = merge.Steps(); nSteps > 0; --nSteps) {
            merge.StepFront(less);
            merge.TakeBack(merge.BackLeft(less));
        }
        merge.Finish(less);
    }

    // The four runs of nRun addresses at ppA + nLo, the first two merged and the last two, their
    // steps taken in turn: each step of one merge can go while the other's comparisons are out.
    template <class LESS>
    static void MergeRunPairs(char** ppA, size_t nLo, size_t nRun, char** ppOut, const LESS& less)
    {
        CMerge first(ppA, nLo, nLo + nRun, nLo + 2 * nRun, ppOut);
        CMerge second(ppA, nLo + 2 * nRun, nLo + 3 * nRun, nLo + 4 * nRun, ppOut);
        for (size_t nSteps = nRun; nSteps > 0; --nSteps) {
            const size_t nRight0 = first.FrontRight(less), nRight1 = second.FrontRight(less);
            const size_t nLeft0 = first.BackLeft(less), nLeft1 = second.BackLeft(less);
            first.TakeFront(nRight0);
            second.TakeFront(nRight1);
            first.TakeBack(nLeft0);
            second.TakeBack(nLeft1);
        }
        first.Finish(less);
        second.Finish(less);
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

    static constexpr bool COSTLY = CIsCostly<COMPARE>::value;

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
