// Sort and the accessor's field reads and writes make no heap allocation. Counted through
// replaced malloc, calloc and realloc, so this runs in an executable of its own and not under
// AddressSanitizer, which brings its own allocator.
#include <OrvTextDb/MemoDb.h>

#include <testutil/AllocCount.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <string>
#include <vector>

namespace {

using testutil::CAllocCount;

class NoAllocTest : public testing::Test {
protected:
    void SetUp() override
    {
#ifdef ALLOCCOUNT_OFF
        GTEST_SKIP() << "allocations are not counted under AddressSanitizer";
#endif
    }
};

void* volatile g_pKeep = nullptr;  // keeps the control allocations from being optimised away

// The counter itself must see allocations, or the tests below would prove nothing.
TEST_F(NoAllocTest, CounterSeesAllocations)
{
    long nAllocs;
    {
        CAllocCount count;
        g_pKeep = std::malloc(24);
        std::free(g_pKeep);
        int* pInt = new int(5);
        g_pKeep = pInt;
        delete pInt;
        nAllocs = count.Allocs();
    }
    EXPECT_GE(nAllocs, 2);
}

int CompareInts(void* pA, void* pB)
{
    int nA, nB;
    std::memcpy(&nA, pA, sizeof nA);
    std::memcpy(&nB, pB, sizeof nB);
    return (nA > nB) - (nA < nB);
}

// Records of every size with a swap of its own and of odd sizes, on keys of every kind, and a
// key order too long to be resolved up front.
TEST_F(NoAllocTest, SortAllocatesNothing)
{
    std::mt19937 rng(3);
    for (int nSize : {4, 8, 13, 16, 24, 32, 48, 64, 72, 160}) {
        std::vector<MEMODB_REC> fields = {{"I", MEMODB_INT, 0, 0}};
        if (nSize >= 13)
            fields.push_back({"S", MEMODB_STRING, 5, 4});
        if (nSize >= 24)
            fields.push_back({"D", MEMODB_DOUBLE, 0, 12});
        if (nSize >= 24)
            fields.push_back({"F", MEMODB_INT, 0, 20});
        const int nFields = static_cast<int>(fields.size());
        CMemoSort sorter(fields.data(), nFields);
        std::vector<int> order;
        for (int i = 0; i < nFields; ++i)
            order.push_back(i);
        if (nSize == 160) {
            // 40 keys in effect: the comparisons read the sorter's own arrays.
            fields.clear();
            for (int i = 0; i < 40; ++i)
                fields.push_back({"K", MEMODB_INT, 0, 4 * i});
            sorter.Init(fields.data(), 40);
            order.clear();
            for (int i = 0; i < 40; ++i)
                order.push_back(39 - i);
        }
        if (nSize >= 24 && nSize != 160) {
            sorter.SetFieldSort(2, MEMOSORT_DESC);
            sorter.SetFieldSort(3, MEMOSORT_FUNC, &CompareInts);
        }
        ASSERT_EQ(sorter.SetOrder(order.data(), static_cast<int>(order.size())), 1);
        std::vector<unsigned char> bytes(static_cast<size_t>(nSize) * 5000);
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<unsigned char>('a' + rng() % 3);
        if (nSize >= 13) {
            for (size_t r = 0; r < 5000; ++r) {
                bytes[r * static_cast<size_t>(nSize) + 8] = 0;  // string terminator
                const double d = static_cast<double>(rng() % 100);
                if (nSize >= 24)
                    std::memcpy(&bytes[r * static_cast<size_t>(nSize) + 12], &d, sizeof d);
            }
        }
        long nAllocs;
        int nResult;
        {
            CAllocCount count;
            nResult = sorter.Sort(bytes.data(), 5000, nSize);
            nAllocs = count.Allocs();
        }
        EXPECT_EQ(nResult, 1) << nSize << " bytes";
        EXPECT_EQ(nAllocs, 0) << nSize << " bytes";
    }
}

struct RECORD {
    int nInt;
    double dDouble;
    char szText[40];
};

TEST_F(NoAllocTest, FieldAccessAllocatesNothing)
{
    const MEMODB_REC fields[] = {
        {"Int", MEMODB_INT, 0, offsetof(RECORD, nInt)},
        {"Double", MEMODB_DOUBLE, 0, offsetof(RECORD, dDouble)},
        {"Text", MEMODB_STRING, 40, offsetof(RECORD, szText)},
    };
    const CMemoDb db(fields, 3);
    RECORD rec{};
    const char* const texts[] = {
        "42", "-0x1F", "2.5e3", "0x1.8p3", "1e999", "nan(7)", "123456789012345678901234567890.5", "abc", ""};
    long nAllocs;
    long nSum = 0;
    {
        CAllocCount count;
        for (const char* pszText : texts) {
            for (int nField = 0; nField < 3; ++nField) {
                nSum += db.SetField(pszText, &rec, nField);
                nSum += db.GetInt(&rec, nField);
                nSum += static_cast<long>(db.GetDouble(&rec, nField) != 0.0);
                nSum += db.SetField(-1.0 / 3.0, &rec, nField);
                nSum += db.SetField(-2147483647, &rec, nField);
                nSum += db.SetField(pszText, &rec, fields[nField].pszName);
                nSum += db.GetInt(&rec, fields[nField].pszName);
                nSum += static_cast<long>(db.GetDouble(&rec, "Missing"));
            }
        }
        nAllocs = count.Allocs();
    }
    EXPECT_NE(nSum, 0);
    EXPECT_EQ(nAllocs, 0);
}

}  // namespace
