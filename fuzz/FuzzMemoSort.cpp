// Fuzz target for CMemoSort: a random table (int, double, string and untyped fields at any
// offsets, overlapping ones included), random sort kinds (unknown ones and host functions
// included), a random key order and up to 400 random records, their texts terminated or not. The
// result must be a permutation of the records, ordered by the keys: no neighbour pair that the
// keys put the other way round.
#include "FuzzSupport.h"

#include <OrvTextDb/MemoDb.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// An untyped field is read only by a host function, which looks at one byte.
int Width(const MEMODB_REC& rec) { return fuzz::FieldWidth(rec, 1); }

// A host function: orders by the field's first byte, largest first.
int FirstByteDesc(void* p1, void* p2)
{
    return static_cast<int>(*static_cast<unsigned char*>(p2)) - static_cast<int>(*static_cast<unsigned char*>(p1));
}

int Sign(long long n) { return n < 0 ? -1 : n > 0 ? 1 : 0; }

// Texts compare by their bytes up to a NUL or the end of the field, whichever comes first.
int CompareText(const unsigned char* x, const unsigned char* y, size_t nSize)
{
    const size_t nX = strnlen(reinterpret_cast<const char*>(x), nSize);
    const size_t nY = strnlen(reinterpret_cast<const char*>(y), nSize);
    const int r = std::memcmp(x, y, nX < nY ? nX : nY);
    return r ? Sign(r) : Sign(static_cast<long long>(nX) - static_cast<long long>(nY));
}

// The key order as the records must obey it, worked out independently: the sign of the
// comparison of records a and b.
int Compare(const unsigned char* a, const unsigned char* b, const std::vector<MEMODB_REC>& table,
            const std::vector<int>& kinds, const std::vector<int>& order)
{
    for (int f : order) {
        const MEMODB_REC& rec = table[static_cast<size_t>(f)];
        const unsigned char* x = a + rec.nOffset;
        const unsigned char* y = b + rec.nOffset;
        int nKind = kinds[static_cast<size_t>(f)];
        if (nKind == MEMOSORT_DESC)
            std::swap(x, y);
        int r;
        if (nKind == MEMOSORT_FUNC) {
            r = Sign(FirstByteDesc(const_cast<unsigned char*>(x), const_cast<unsigned char*>(y)));
        } else if (nKind != MEMOSORT_ASC && nKind != MEMOSORT_DESC) {
            continue;
        } else if (rec.nType == MEMODB_INT) {
            int32_t nx, ny;
            std::memcpy(&nx, x, sizeof nx);
            std::memcpy(&ny, y, sizeof ny);
            r = nx < ny ? -1 : nx > ny;
        } else if (rec.nType == MEMODB_DOUBLE) {
            double dx, dy;
            std::memcpy(&dx, x, sizeof dx);
            std::memcpy(&dy, y, sizeof dy);
            r = dx < dy ? -1 : dx > dy;
        } else if (rec.nType == MEMODB_STRING) {
            r = CompareText(x, y, static_cast<size_t>(rec.nSize));
        } else {
            return 0;
        }
        if (r)
            return r;
    }
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    fuzz::CFuzzInput in(pData, nSize);
    const int nFields = in.Range(1, 6);
    std::vector<MEMODB_REC> table;
    int nRecSize = 1;
    for (int i = 0; i < nFields; ++i) {
        MEMODB_REC rec;
        rec.pszName = "f";
        int nType = in.Range(0, 4);
        rec.nType = static_cast<MemoDbType>(nType == 4 ? 9 : nType);
        rec.nSize = in.Range(1, 12);
        rec.nOffset = in.Range(0, 24);
        table.push_back(rec);
        nRecSize = std::max(nRecSize, rec.nOffset + Width(rec));
    }
    std::vector<int> kinds(static_cast<size_t>(nFields), MEMOSORT_ASC);

    std::unique_ptr<CMemoSort> pSorter = std::make_unique<CMemoSort>();
    CMemoSort& sorter = *pSorter;
    // Before it has a table the sorter sorts nothing and takes no key.
    const int nOne = 0;
    FUZZ_CHECK(sorter.SetOrder(&nOne, 1) == 0);
    unsigned char chUntouched = 0x5a;
    FUZZ_CHECK(sorter.Sort(&chUntouched, 1, 1) == 0 && chUntouched == 0x5a);
    sorter.Init(table.data(), nFields);

    for (int i = 0, n = in.Range(0, nFields); i < n; ++i) {
        int f = in.Range(0, nFields - 1);
        int nKind = in.Range(0, 3);
        kinds[static_cast<size_t>(f)] = nKind;
        sorter.SetFieldSort(f, static_cast<MemoSortType>(nKind), nKind == MEMOSORT_FUNC ? &FirstByteDesc : nullptr);
    }
    // At most as many keys as fields: a longer key list is refused whatever it holds.
    std::vector<int> order;
    for (int i = 0, n = in.Range(0, std::min(4, nFields)); i < n; ++i)
        order.push_back(in.Range(0, nFields - 1));
    // A refused key order leaves the one before in force.
    std::vector<int> bad = order;
    bad.push_back(in.Bool() ? nFields : -1);
    FUZZ_CHECK(sorter.SetOrder(bad.data(), static_cast<int>(bad.size())) == 0);
    FUZZ_CHECK(sorter.SetOrder(order.data(), static_cast<int>(order.size())) == 1);
    FUZZ_CHECK(sorter.SetOrder(bad.data(), static_cast<int>(bad.size())) == 0);

    // Enough records for the radix sort; bytes beyond the input come from a generator it seeds,
    // drawn from a small alphabet now and then so that keys tie.
    const int nRecs = in.Range(0, 400);
    const bool bTerminate = in.Bool();
    const unsigned nAlphabet = in.Bool() ? 256u : 3u;
    uint32_t nState = static_cast<uint32_t>(in.Int32()) | 1u;
    const size_t nBytes = static_cast<size_t>(nRecs) * static_cast<size_t>(nRecSize);
    std::unique_ptr<unsigned char[]> pRecs(new unsigned char[nBytes ? nBytes : 1]);
    for (size_t i = 0; i < nBytes; ++i) {
        nState ^= nState << 13;
        nState ^= nState >> 17;
        nState ^= nState << 5;
        pRecs[i] = static_cast<unsigned char>(in.Byte() ^ (nState % nAlphabet));
    }
    // No double key is a NaN (which compares equal to everything and so admits no order to check
    // against); string keys end within their field only when bTerminate says so.
    for (int r = 0; r < nRecs; ++r) {
        unsigned char* pRec = pRecs.get() + static_cast<size_t>(r) * static_cast<size_t>(nRecSize);
        for (const MEMODB_REC& rec : table)
            if (bTerminate && rec.nType == MEMODB_STRING)
                pRec[rec.nOffset + rec.nSize - 1] = 0;
        for (const MEMODB_REC& rec : table) {
            if (rec.nType != MEMODB_DOUBLE)
                continue;
            double d;
            std::memcpy(&d, pRec + rec.nOffset, sizeof d);
            if (std::isnan(d))
                std::memset(pRec + rec.nOffset, 0, sizeof d);
        }
    }

    std::vector<std::string> arrBefore, arrAfter;
    for (int r = 0; r < nRecs; ++r)
        arrBefore.emplace_back(reinterpret_cast<const char*>(pRecs.get()) +
                                   static_cast<size_t>(r) * static_cast<size_t>(nRecSize),
                               static_cast<size_t>(nRecSize));

    FUZZ_CHECK(sorter.Sort(pRecs.get(), nRecs, nRecSize) == 1);

    for (int r = 0; r < nRecs; ++r)
        arrAfter.emplace_back(reinterpret_cast<const char*>(pRecs.get()) +
                                  static_cast<size_t>(r) * static_cast<size_t>(nRecSize),
                              static_cast<size_t>(nRecSize));
    for (int r = 0; r + 1 < nRecs; ++r) {
        const unsigned char* a = pRecs.get() + static_cast<size_t>(r) * static_cast<size_t>(nRecSize);
        FUZZ_CHECK(Compare(a, a + nRecSize, table, kinds, order) <= 0);
    }
    std::sort(arrBefore.begin(), arrBefore.end());
    std::sort(arrAfter.begin(), arrAfter.end());
    FUZZ_CHECK(arrBefore == arrAfter);

    // A copy sorts the same way once the original is gone.
    std::unique_ptr<CMemoSort> pCopy = std::make_unique<CMemoSort>(sorter);
    pSorter.reset();
    if (nRecs > 1) {
        std::reverse(pRecs.get(), pRecs.get() + nBytes);  // scrambles, then the copy sorts again
        for (int r = 0; r < nRecs; ++r)
            std::reverse(pRecs.get() + static_cast<size_t>(r) * static_cast<size_t>(nRecSize),
                         pRecs.get() + static_cast<size_t>(r + 1) * static_cast<size_t>(nRecSize));
        FUZZ_CHECK(pCopy->Sort(pRecs.get(), nRecs, nRecSize) == 1);
        for (int r = 0; r + 1 < nRecs; ++r) {
            const unsigned char* a = pRecs.get() + static_cast<size_t>(r) * static_cast<size_t>(nRecSize);
            FUZZ_CHECK(Compare(a, a + nRecSize, table, kinds, order) <= 0);
        }
    }
    return 0;
}
