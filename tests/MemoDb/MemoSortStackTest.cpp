// CMemoSort's stack: every plan sorts within a bounded stack, measured on a thread whose stack
// is painted before the sort and read after it. Sanitizers enlarge frames, so their builds skip.
#include <OrvTextDb/MemoDb.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <pthread.h>
#define ORV_STACK_TEST 1
#endif

// Frames are the compiler's to size: the figures hold for optimised code without sanitizers.
#if !defined(__OPTIMIZE__)
#define ORV_STACK_UNOPTIMISED 1
#endif
#if defined(__SANITIZE_ADDRESS__)
#define ORV_STACK_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer)
#define ORV_STACK_SANITIZED 1
#endif
#endif
#if ORV_STACK_TEST && !ORV_STACK_SANITIZED && !ORV_STACK_UNOPTIMISED
#define ORV_STACK_MEASURED 1
#endif

namespace {

struct STACKREC {
    int nInt;
    int nId;
    double dDouble;
    char szText[24];
};

const MEMODB_REC g_fields[] = {
    {"Int", MEMODB_INT, 0, 0},
    {"Id", MEMODB_INT, 0, 4},
    {"Double", MEMODB_DOUBLE, 0, 8},
    {"Text", MEMODB_STRING, 24, 16},
};
enum { F_INT, F_ID, F_DOUBLE, F_TEXT };

#if ORV_STACK_MEASURED
int CompareInts(void* pA, void* pB)
{
    int nA, nB;
    std::memcpy(&nA, pA, sizeof nA);
    std::memcpy(&nB, pB, sizeof nB);
    return nA < nB ? -1 : nA > nB;
}

// The stack a sort may take beyond what starting the thread takes, as the header gives it: with
// built-in keys only, and with a comparison function among them.
constexpr size_t BUILT_IN_STACK = 12 * 1024;
constexpr size_t FUNCTION_STACK = 20 * 1024;
constexpr size_t STACK_SIZE = 1024 * 1024;
constexpr unsigned char PAINT = 0xA5;

struct STACKRUN {
    void (*pfnRun)(void*);
    void* pArg;
};

void* RunOnThread(void* pv)
{
    const STACKRUN* pRun = static_cast<const STACKRUN*>(pv);
    if (pRun->pfnRun)
        pRun->pfnRun(pRun->pArg);
    return nullptr;
}

// Bytes of a painted stack that the thread running pfnRun(pArg) wrote: the stack grows down, so
// the lowest byte no longer painted marks its depth.
size_t StackUsed(void (*pfnRun)(void*), void* pArg)
{
    std::vector<unsigned char> stack(STACK_SIZE + 4096);
    unsigned char* pLow = stack.data() + (4096 - reinterpret_cast<uintptr_t>(stack.data()) % 4096);
    std::memset(pLow, PAINT, STACK_SIZE);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstack(&attr, pLow, STACK_SIZE);
    STACKRUN run{pfnRun, pArg};
    pthread_t thread;
    if (pthread_create(&thread, &attr, RunOnThread, &run) != 0) {
        pthread_attr_destroy(&attr);
        return 0;
    }
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    size_t nUntouched = 0;
    while (nUntouched < STACK_SIZE && pLow[nUntouched] == PAINT)
        ++nUntouched;
    return STACK_SIZE - nUntouched;
}

struct SORTCASE {
    const char* pszWhat;
    std::vector<std::pair<int, MemoSortType>> keys;  // field, kind
};

struct SORTRUN {
    const SORTCASE* pCase;
    std::vector<STACKREC>* pRecs;
    int nResult;
};

void SortRun(void* pv)
{
    SORTRUN* pRun = static_cast<SORTRUN*>(pv);
    CMemoSort sort(g_fields, 4);
    std::vector<int> order;
    for (const auto& key : pRun->pCase->keys) {
        sort.SetFieldSort(key.first, key.second, key.second == MEMOSORT_FUNC ? CompareInts : nullptr);
        order.push_back(key.first);
    }
    sort.SetOrder(order.data(), static_cast<int>(order.size()));
    pRun->nResult = sort.Sort(pRun->pRecs->data(), static_cast<int>(pRun->pRecs->size()), sizeof(STACKREC));
}

// Records whose texts share long beginnings in many ways, so that a text key goes deep.
std::vector<STACKREC> Records(size_t nRecs)
{
    std::mt19937 rng(7);
    std::vector<STACKREC> recs(nRecs);
    for (size_t i = 0; i < nRecs; ++i) {
        STACKREC& rec = recs[i];
        std::memset(&rec, 0, sizeof rec);
        rec.nInt = static_cast<int>(rng());
        rec.nId = static_cast<int>(i);
        rec.dDouble = static_cast<double>(static_cast<int>(rng())) / 7.0;
        const size_t nLen = rng() % 23;
        for (size_t k = 0; k < nLen; ++k)
            rec.szText[k] = static_cast<char>('a' + (rng() % 3));
    }
    return recs;
}
#endif

TEST(MemoSortStackTest, EveryPlanSortsWithinItsStackBudget)
{
#if !ORV_STACK_TEST
    GTEST_SKIP() << "needs a thread on a stack of the test's own (POSIX threads)";
#elif ORV_STACK_SANITIZED
    GTEST_SKIP() << "the sanitizer's frames are larger than the library's own";
#elif ORV_STACK_UNOPTIMISED
    GTEST_SKIP() << "frames of unoptimised code are larger than the figures the header gives";
#else
    const SORTCASE cases[] = {
        {"int ascending", {{F_INT, MEMOSORT_ASC}}},
        {"int descending, then id", {{F_INT, MEMOSORT_DESC}, {F_ID, MEMOSORT_ASC}}},
        {"double ascending", {{F_DOUBLE, MEMOSORT_ASC}}},
        {"text ascending, then id", {{F_TEXT, MEMOSORT_ASC}, {F_ID, MEMOSORT_ASC}}},
        {"text descending, then a function", {{F_TEXT, MEMOSORT_DESC}, {F_INT, MEMOSORT_FUNC}}},
        {"a function only", {{F_INT, MEMOSORT_FUNC}}},
    };
    const size_t nBase = StackUsed(nullptr, nullptr);
    for (const SORTCASE& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        std::vector<STACKREC> recs = Records(300000);
        SORTRUN run{&c, &recs, 0};
        const size_t nUsed = StackUsed(SortRun, &run);
        ASSERT_EQ(run.nResult, 1);
        for (size_t i = 1; i < recs.size(); ++i) {
            const STACKREC& a = recs[i - 1];
            const STACKREC& b = recs[i];
            const int nFirst = c.keys[0].first;
            if (nFirst == F_INT || nFirst == F_DOUBLE)
                continue;  // the order itself is the sorter's tests' business; the text's is checked here
            const int nCmp = std::strcmp(a.szText, b.szText);
            ASSERT_TRUE(c.keys[0].second == MEMOSORT_ASC ? nCmp <= 0 : nCmp >= 0) << i;
        }
        bool bFunction = false;
        for (const auto& key : c.keys)
            bFunction = bFunction || key.second == MEMOSORT_FUNC;
        EXPECT_LE(nUsed - nBase, bFunction ? FUNCTION_STACK : BUILT_IN_STACK)
            << "stack taken: " << nUsed - nBase << " bytes";
    }
#endif
}

}  // namespace
