// The radix sort behind CMemoSort when the first key is built in: an in-place MSD radix sort
// (American flag sort) of the records on that key, most significant digit first. An int or a
// double is taken as an unsigned number whose order is the key's, its digits from the spread of
// the keys in each bucket; a text a byte at a time. Small buckets are finished by insertion or
// the introsort with the plan's comparison, records that tie on the whole first key by the
// comparison of the keys after it. It allocates nothing, and its stack is bounded: the one table
// of 256 buckets lives in the sorter, and a pass that hands its buckets on finds their bounds in
// the grouped records instead of keeping their counts in its frame.
#ifndef ORVTEXTDB_RADIXSORT_H
#define ORVTEXTDB_RADIXSORT_H

#include "IntroSort.h"
#include "SortPlan.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace OrvSort {

// Sorts nRecs records of nSize bytes at pBase by comparison by the nKeys keys at pKeys.
typedef void (*PFNSORTBYCOMPARISON)(char* pBase, size_t nRecs, size_t nSize, const SORTKEY* pKeys, int nKeys);

// Fewer records than this are sorted by comparison.
constexpr size_t RADIX_MIN_RECS = 64;
// Fewer records than this are sorted by comparison when they tie on the start of a text: a
// bucket holds few distinct texts by then, and the records that tie on the whole text are
// better put in a bucket of their own, where the next key decides.
constexpr size_t RADIX_MIN_TEXT_RECS = 24;
// Bytes of a text key sorted by radix; ties beyond them are left to the comparison.
constexpr size_t RADIX_TEXT_DEPTH = 16;

// The first key as the radix sort reads it: a number field as an unsigned number whose order
// is the order wanted, a text field byte by byte.
template <SORTOP OP>
struct CKeyBytes {
    size_t nOffset;  // of the key field
    size_t nLen;     // of a text field

    // The bytes of a text sorted by radix at most.
    size_t Depth() const { return nLen < RADIX_TEXT_DEPTH ? nLen : RADIX_TEXT_DEPTH; }

    // A text's bucket for records whose text has ended: they tie on the whole key.
    static constexpr unsigned TextEnd() { return OP == SORTOP_STRING_DESC ? 255u : 0u; }

    // Byte d of the text of the record at pRec, inverted for descending. A record reaches byte d
    // only when its bytes before it are not NUL.
    unsigned Byte(const char* pRec, size_t d) const
    {
        const unsigned ch = static_cast<unsigned char>(pRec[nOffset + d]);
        return OP == SORTOP_STRING_ASC ? ch : 255u - ch;
    }

    // The double at p as a number whose unsigned order is the order wanted; -0.0 is +0.0.
    static uint64_t DoubleKey(const char* p)
    {
        uint64_t nBits;
        std::memcpy(&nBits, p, sizeof nBits);
        const uint64_t SIGN = 0x8000000000000000ull;
        if ((nBits & ~SIGN) == 0)
            nBits = 0;
        const uint64_t nKey = (nBits & SIGN) ? ~nBits : (nBits | SIGN);
        return OP == SORTOP_DOUBLE_DESC ? ~nKey : nKey;
    }

    // The whole key of a number field, as an unsigned number.
    uint64_t Number(const char* pRec) const
    {
        const char* p = pRec + nOffset;
        if constexpr (OP == SORTOP_INT_ASC || OP == SORTOP_INT_DESC) {
            uint32_t nBits;
            std::memcpy(&nBits, p, sizeof nBits);
            nBits ^= 0x80000000u;
            return OP == SORTOP_INT_ASC ? nBits : static_cast<uint32_t>(~nBits);
        } else {
            return DoubleKey(p);
        }
    }

    static bool IsNaN(const char* pRec, size_t nOffset)
    {
        uint64_t nBits;
        std::memcpy(&nBits, pRec + nOffset, sizeof nBits);
        return (nBits & 0x7fffffffffffffffull) > 0x7ff0000000000000ull;
    }
};

template <SORTOP OP, class SWAP>
class CRadixSort {
public:
    CRadixSort(char* pBase, SWAP swap, const SORTKEY* pKeys, int nKeys, PFNSORTBYCOMPARISON pfnSortRest)
        : m_pBase(pBase), m_swap(swap), m_key{pKeys[0].nOffset, pKeys[0].nLen}, m_lead(pKeys, nKeys), m_pKeys(pKeys),
          m_nKeys(nKeys), m_pfnSortRest(pfnSortRest)
    {}

    // false, with the records untouched, when a double key is a NaN: it ties with every value,
    // which no key order can show, and the caller sorts by comparison instead.
    bool Run(size_t nRecs)
    {
        if constexpr (IsText(OP)) {
            SortText(m_pBase, nRecs, 0);
        } else {
            // A double key is looked at for a NaN by the first loop that reads every key, which
            // comes before any record moves: no pass of its own.
            m_bFindNaN = OP == SORTOP_DOUBLE_ASC || OP == SORTOP_DOUBLE_DESC;
            SortNumber(m_pBase, nRecs);
        }
        return !m_bNaN;
    }

private:
    // One pass's tables: the records per bucket, and Distribute's next free place of each bucket,
    // its end and the buckets not yet full. A pass needs them only until its records are in
    // their buckets, so the wide passes over any number of records and the narrow last pass
    // share one place, which keeps the sorter's stack small.
    template <class INDEX, unsigned BUCKETCOUNT>
    struct BUCKETS {
        INDEX anCount[BUCKETCOUNT];
        INDEX anNext[BUCKETCOUNT];
        INDEX anEnd[BUCKETCOUNT];
        uint16_t anActive[BUCKETCOUNT];
    };

    char* Rec(size_t i) const { return m_pBase + i * m_swap.Size(); }

    // Sorts n records at pLo that tie on the whole first key by the keys after it.
    void SortRest(char* pLo, size_t n) const
    {
        if (m_nKeys > 1)
            m_pfnSortRest(pLo, n, m_swap.Size(), m_pKeys + 1, m_nKeys - 1);
    }

    // Sorts the n records at pLo by a number key. Each pass takes the highest bits of the spread
    // of their keys: 8 of them while the records are many, then up to 11 in one last pass after
    // which every bucket is small.
    void SortNumber(char* pLo, size_t n)
    {
        const size_t nSize = m_swap.Size();
        if (n < RADIX_MIN_RECS) {
            RunSort(pLo, n, m_swap, m_lead);
            return;
        }
        // Many records: the spread of a sample of them guides the first pass, so that pass reads
        // them once less. Keys outside it go to the first or the last bucket.
        if (n > LAST_PASS_RECS) {
            const size_t nStep = n / SAMPLE_RECS;
            uint64_t nMin = m_key.Number(pLo), nMax = nMin;
            for (size_t i = nStep; i < n; i += nStep) {
                const uint64_t nKey = m_key.Number(pLo + i * nSize);
                nMin = nKey < nMin ? nKey : nMin;
                nMax = nKey > nMax ? nKey : nMax;
            }
            if constexpr (OP == SORTOP_DOUBLE_ASC || OP == SORTOP_DOUBLE_DESC) {
                if ((nMin >> 63) != (nMax >> 63)) {
                    if (SplitSigns(pLo, n, nStep))
                        return;
                    if (m_bNaN)
                        return;
                }
            }
            if (nMin < nMax && SplitMany(pLo, n, nMin, BitsOf(nMax - nMin), true))
                return;
            if (m_bNaN)
                return;
        }
        uint64_t nMin = m_key.Number(pLo), nMax = nMin;
        if (m_bFindNaN) {
            m_bFindNaN = false;
            bool bNaN = false;
            for (size_t i = 0; i < n; ++i) {
                const uint64_t nKey = m_key.Number(pLo + i * nSize);
                nMin = nKey < nMin ? nKey : nMin;
                nMax = nKey > nMax ? nKey : nMax;
                bNaN |= CKeyBytes<OP>::IsNaN(pLo + i * nSize, m_key.nOffset);
            }
            if (bNaN) {
                m_bNaN = true;
                return;
            }
        } else {
            for (size_t i = 1; i < n; ++i) {
                const uint64_t nKey = m_key.Number(pLo + i * nSize);
                nMin = nKey < nMin ? nKey : nMin;
                nMax = nKey > nMax ? nKey : nMax;
            }
        }
        if (nMin == nMax) {
            if (m_nKeys > 1)
                SortRest(pLo, n);
            return;
        }
        // Digits are taken from the key less the least key, so that a spread across a power of
        // two does not fall into two buckets.
        const unsigned nTop = BitsOf(nMax - nMin);
        if (n <= LAST_PASS_RECS) {
            unsigned nBits = 5;
            while (nBits < LAST_PASS_BITS && (size_t(1) << (nBits + 1)) <= n)
                ++nBits;
            nBits = nBits < nTop ? nBits : nTop;
            const unsigned nShift = nTop - nBits;
            const uint32_t nMask = (1u << nBits) - 1;
            auto digit = [&](const char* pRec) {
                return static_cast<unsigned>((m_key.Number(pRec) - nMin) >> nShift) & nMask;
            };
            // At most LAST_PASS_RECS records: their places fit the narrow tables.
            auto& t = m_tables.narrow;
            uint16_t* pnCount = t.anCount;
            std::memset(pnCount, 0, sizeof(uint16_t) << nBits);
            for (size_t i = 0; i < n; ++i)
                ++pnCount[digit(pLo + i * nSize)];
            Distribute(pLo, t, nMask + 1, digit);
            // The leaves take no table of the sorter's, so the bounds can be read from it.
            for (unsigned v = 0; v <= nMask; ++v) {
                char* pBucket = pLo + static_cast<size_t>(t.anEnd[v] - pnCount[v]) * nSize;
                if (pnCount[v] > INSERTION_RUN)
                    RunSort(pBucket, pnCount[v], m_swap, m_lead);
                else if (pnCount[v] > 1)
                    InsertionSortRecords(pBucket, pnCount[v], m_swap, m_lead);
            }
            return;
        }
        SplitMany(pLo, n, nMin, nTop, false);
    }

    // A sampled first pass over doubles of both signs: 128 buckets for the keys below zero's
    // place and 128 for those above, each half over the spread of its own part of the sample.
    // The small magnitudes that no key has would otherwise take most of one spread, leaving a
    // dozen buckets filled. false, with nothing moved, as SplitMany's sampled pass.
    bool SplitSigns(char* pLo, size_t n, size_t nStep)
    {
        const size_t nSize = m_swap.Size();
        const uint64_t HALF = uint64_t(1) << 63;
        uint64_t anMin[2] = {HALF - 1, ~uint64_t(0)};
        uint64_t anMax[2] = {0, HALF};
        for (size_t i = 0; i < n; i += nStep) {
            const uint64_t nKey = m_key.Number(pLo + i * nSize);
            const unsigned h = static_cast<unsigned>(nKey >> 63);
            anMin[h] = nKey < anMin[h] ? nKey : anMin[h];
            anMax[h] = nKey > anMax[h] ? nKey : anMax[h];
        }
        unsigned anShift[2];
        for (unsigned h = 0; h < 2; ++h) {
            const unsigned nTop = anMin[h] < anMax[h] ? BitsOf(anMax[h] - anMin[h]) : 0;
            anShift[h] = nTop > 7 ? nTop - 7 : 0;
        }
        auto digit = [&](const char* pRec) {
            const uint64_t nKey = m_key.Number(pRec);
            const unsigned h = static_cast<unsigned>(nKey >> 63);
            const uint64_t nFrom = anMin[h];
            const uint64_t nDigit = (nKey > nFrom ? nKey - nFrom : 0) >> anShift[h];
            return (h << 7) | static_cast<unsigned>(nDigit < 127 ? nDigit : 127);
        };
        return SplitBy(pLo, n, digit, true);
    }

    static unsigned BitsOf(uint64_t n)
    {
        unsigned nBits = 0;
        while (nBits < 64 && (n >> nBits) != 0)
            ++nBits;
        return nBits;
    }

    // One pass of 8 bits over many records, on the key less nMin, of which the top nTop bits are
    // taken (keys beyond go to the first or the last bucket), then each bucket on its own.
    // false, with nothing moved, when every record would fall into one bucket, or, for a spread
    // from a sample, more than half of them: each pass then halves the records or narrows the
    // spread 128-fold, which bounds the depth.
    bool SplitMany(char* pLo, size_t n, uint64_t nMin, unsigned nTop, bool bSampled)
    {
        const unsigned nShift = nTop > 8 ? nTop - 8 : 0;
        auto digit = [&](const char* pRec) {
            const uint64_t nKey = m_key.Number(pRec);
            const uint64_t nDigit = (nKey > nMin ? nKey - nMin : 0) >> nShift;
            return static_cast<unsigned>(nDigit < 255 ? nDigit : 255);
        };
        return SplitBy(pLo, n, digit, bSampled);
    }

    // One pass of 8 bits over many records by a digit that rises with the key, then each bucket
    // on its own; SplitMany's result.
    template <class DIGIT>
    bool SplitBy(char* pLo, size_t n, const DIGIT& digit, bool bSampled)
    {
        const size_t nSize = m_swap.Size();
        BUCKETS<uint32_t, 256>& t = m_tables.wide;
        uint32_t* const anCount = t.anCount;
        std::memset(anCount, 0, sizeof t.anCount);
        if (m_bFindNaN) {
            m_bFindNaN = false;
            bool bNaN = false;
            for (size_t i = 0; i < n; ++i) {
                ++anCount[digit(pLo + i * nSize)];
                bNaN |= CKeyBytes<OP>::IsNaN(pLo + i * nSize, m_key.nOffset);
            }
            if (bNaN) {
                m_bNaN = true;
                return false;
            }
        } else {
            for (size_t i = 0; i < n; ++i)
                ++anCount[digit(pLo + i * nSize)];
        }
        uint32_t nLargest = 0;
        for (unsigned v = 0; v < 256; ++v)
            nLargest = anCount[v] > nLargest ? anCount[v] : nLargest;
        if (nLargest == n || (bSampled && nLargest > n / 2))
            return false;
        Distribute(pLo, t, 256, digit);
        // The buckets below reuse the tables: each one's end is found among the grouped records.
        for (size_t i = 0; i < n;) {
            const size_t nEnd = BucketEnd(pLo, i, n, digit);
            if (nEnd - i > 1)
                SortNumber(pLo + i * nSize, nEnd - i);
            i = nEnd;
        }
        return true;
    }

    // The first byte from d on, up to the radix depth, at which the texts of the n records at
    // pLo may differ: the end of their common prefix, or the first text's NUL. One pass in place
    // of one per shared byte, for texts that share a long beginning.
    size_t CommonPrefix(const char* pLo, size_t n, size_t d) const
    {
        const size_t nSize = m_swap.Size();
        const char* pFirst = pLo + m_key.nOffset;
        size_t nCommon = d;
        while (nCommon < m_key.Depth() && pFirst[nCommon] != 0)
            ++nCommon;
        for (size_t i = 1; i < n && nCommon > d; ++i) {
            const char* p = pLo + i * nSize + m_key.nOffset;
            size_t k = d;
            while (k < nCommon && p[k] == pFirst[k])
                ++k;
            nCommon = k;
        }
        return nCommon;
    }

    // Sorts the n records at pLo by a text key; they tie on the text's bytes before byte d.
    void SortText(char* pLo, size_t n, size_t d)
    {
        const size_t nSize = m_swap.Size();
        for (;;) {
            if (n < RADIX_MIN_TEXT_RECS || (d == m_key.Depth() && d < m_key.nLen)) {
                // Few records, or the rest of a longer text: by comparison from byte d on.
                RunSort(pLo, n, m_swap, CLeadCompare<OP>(m_pKeys, m_nKeys, d));
                return;
            }
            if (d == m_key.Depth()) {
                // The whole field ties: the keys after it decide.
                SortRest(pLo, n);
                return;
            }
            BUCKETS<uint32_t, 256>& t = m_tables.wide;
            uint32_t* const anCount = t.anCount;
            std::memset(anCount, 0, sizeof t.anCount);
            for (size_t i = 0; i < n; ++i)
                ++anCount[m_key.Byte(pLo + i * nSize, d)];
            // One bucket for all: on to the next byte without moving anything.
            const unsigned nFirst = m_key.Byte(pLo, d);
            if (anCount[nFirst] == n) {
                if (nFirst == CKeyBytes<OP>::TextEnd()) {
                    if (m_nKeys > 1)
                        SortRest(pLo, n);
                    return;
                }
                d = CommonPrefix(pLo, n, d + 1);
                continue;
            }
            const auto digit = [&](const char* pRec) { return m_key.Byte(pRec, d); };
            Distribute(pLo, t, 256, digit);
            for (size_t i = 0; i < n;) {
                const size_t nEnd = BucketEnd(pLo, i, n, digit);
                const size_t nIn = nEnd - i;
                char* const pBucket = pLo + i * nSize;
                if (nIn > 1) {
                    if (digit(pBucket) == CKeyBytes<OP>::TextEnd()) {
                        if (m_nKeys > 1)
                            SortRest(pBucket, nIn);
                    } else {
                        SortText(pBucket, nIn, d + 1);
                    }
                }
                i = nEnd;
            }
            return;
        }
    }

    // The end of the bucket that starts at record i of the n at pLo, grouped by digit in rising
    // order: the first record from i on with a larger digit, found by doubling steps and halving,
    // so that a bucket costs the logarithm of its size and the pass keeps no counts.
    template <class DIGIT>
    size_t BucketEnd(const char* pLo, size_t i, size_t n, const DIGIT& digit) const
    {
        const size_t nSize = m_swap.Size();
        const unsigned v = digit(pLo + i * nSize);
        size_t nLo = i + 1;  // the records before it hold v
        size_t nStep = 1;
        while (nLo + nStep <= n && digit(pLo + (nLo + nStep - 1) * nSize) == v) {
            nLo += nStep;
            nStep *= 2;
        }
        size_t nHi = nLo + nStep - 1 < n ? nLo + nStep - 1 : n;  // the record at nHi, if any, does not
        while (nLo < nHi) {
            const size_t nMid = nLo + (nHi - nLo) / 2;
            if (digit(pLo + nMid * nSize) == v)
                nLo = nMid + 1;
            else
                nHi = nMid;
        }
        return nLo;
    }

    // Moves every record at pLo into its bucket (digit), in place, the buckets holding pnCount
    // records each. A sweep over the places not yet filled swaps the record found at each into
    // the next free place of its own bucket; the swaps of one sweep do not wait on each other,
    // so the memory reads overlap. Sweeps repeat over the buckets that are not yet full.
    template <class INDEX, unsigned BUCKETCOUNT, class DIGIT>
    void Distribute(char* pLo, BUCKETS<INDEX, BUCKETCOUNT>& t, unsigned nBuckets, const DIGIT& digit)
    {
        const size_t nSize = m_swap.Size();
        INDEX nAt = 0;
        unsigned nActive = 0;
        for (unsigned v = 0; v < nBuckets; ++v) {
            t.anNext[v] = nAt;
            nAt = static_cast<INDEX>(nAt + t.anCount[v]);
            t.anEnd[v] = nAt;
            if (t.anCount[v] != 0)
                t.anActive[nActive++] = static_cast<uint16_t>(v);
        }
        while (nActive > 0) {
            unsigned nLeft = 0;
            for (unsigned a = 0; a < nActive; ++a) {
                const unsigned v = t.anActive[a];
                char* p = pLo + static_cast<size_t>(t.anNext[v]) * nSize;
                char* const pEnd = pLo + static_cast<size_t>(t.anEnd[v]) * nSize;
                for (; p < pEnd; p += nSize) {
                    char* pTo = pLo + static_cast<size_t>(t.anNext[digit(p)]++) * nSize;
#if defined(__GNUC__)
                    // The bucket's next places, wanted when a record of it next comes along.
                    __builtin_prefetch(pTo + 2 * nSize, 1);
#endif
                    if (pTo != p)
                        m_swap(p, pTo);
                }
                if (t.anNext[v] != t.anEnd[v])
                    t.anActive[nLeft++] = static_cast<uint16_t>(v);
            }
            nActive = nLeft;
        }
    }

    // The last pass of a number key: at most LAST_PASS_RECS records into up to 2^LAST_PASS_BITS
    // buckets, each then finished by comparison.
    static constexpr size_t LAST_PASS_RECS = 16384;
    // Keys sampled for the first pass over more records than that.
    static constexpr size_t SAMPLE_RECS = 1024;
    static constexpr unsigned LAST_PASS_BITS = 10;
    static constexpr unsigned LAST_PASS_BUCKETS = 1u << LAST_PASS_BITS;

    char* m_pBase;
    SWAP m_swap;
    CKeyBytes<OP> m_key;
    CLeadCompare<OP> m_lead;  // the whole plan
    const SORTKEY* m_pKeys;   // the plan
    int m_nKeys;
    PFNSORTBYCOMPARISON m_pfnSortRest;  // sorts by the keys after the first
    bool m_bFindNaN = false;            // the next loop over every key looks for a NaN
    bool m_bNaN = false;                // it found one: nothing was moved
    static_assert(LAST_PASS_RECS <= 65535, "the last pass counts its records in 16 bits");
    union {
        BUCKETS<uint32_t, 256> wide;                                   // 8 bits over many records
        BUCKETS<uint16_t, IsText(OP) ? 1 : LAST_PASS_BUCKETS> narrow;  // a number's last pass
    } m_tables;
};

template <SORTOP OP, class SWAP>
bool RunRadixSort(char* pBase, size_t nRecs, SWAP swap, const SORTKEY* pKeys, int nKeys,
                  PFNSORTBYCOMPARISON pfnSortRest)
{
    return CRadixSort<OP, SWAP>(pBase, swap, pKeys, nKeys, pfnSortRest).Run(nRecs);
}

// Sorts the nRecs records of nSize bytes at pBase by a plan whose first key is built in, with
// the record moves compiled for the common sizes; records that tie on the first key go to
// pfnSortRest with the keys after it. false, with the records untouched, when the
// first key is a double and one of them is a NaN.
template <SORTOP OP>
bool RadixSortRecords(char* pBase, size_t nRecs, size_t nSize, const SORTKEY* pKeys, int nKeys,
                      PFNSORTBYCOMPARISON pfnSortRest)
{
    switch (nSize) {
    case 4:
        return RunRadixSort<OP>(pBase, nRecs, CFixedSwap<4>(), pKeys, nKeys, pfnSortRest);
    case 8:
        return RunRadixSort<OP>(pBase, nRecs, CFixedSwap<8>(), pKeys, nKeys, pfnSortRest);
    case 16:
        return RunRadixSort<OP>(pBase, nRecs, CFixedSwap<16>(), pKeys, nKeys, pfnSortRest);
    case 24:
        return RunRadixSort<OP>(pBase, nRecs, CFixedSwap<24>(), pKeys, nKeys, pfnSortRest);
    case 32:
        return RunRadixSort<OP>(pBase, nRecs, CFixedSwap<32>(), pKeys, nKeys, pfnSortRest);
    case 48:
        return RunRadixSort<OP>(pBase, nRecs, CFixedSwap<48>(), pKeys, nKeys, pfnSortRest);
    case 64:
        return RunRadixSort<OP>(pBase, nRecs, CFixedSwap<64>(), pKeys, nKeys, pfnSortRest);
    default:
        return RunRadixSort<OP>(pBase, nRecs, CChunkSwap{nSize}, pKeys, nKeys, pfnSortRest);
    }
}

}  // namespace OrvSort

#endif
