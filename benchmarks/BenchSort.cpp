// Sorting benchmarks: CMemoSort::Sort of 48-byte records on every key plan (an int, a double and
// a text key, each ascending and descending; name ascending with value descending; a host
// function on the int) against std::sort and pdqsort_branchless with the same comparison
// inlined, and glibc qsort with a comparator on the two-key plan. Every pass sorts a fresh copy
// of the same unsorted records; the copy is made with the timer paused, the same way for all.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "BenchCommon.h"
#include "BenchData.h"
#include <testutil/AllocCount.h>

#ifdef ORVTEXTDB_HAVE_PDQSORT
#include <pdqsort.h>
#endif

namespace {

const uint64_t SORT_SEED = 0x5eed0003;

const std::vector<ITEM>& Unsorted()
{
    static const std::vector<ITEM> s_items = MakeItems(static_cast<size_t>(BenchConfig().nLines), SORT_SEED);
    return s_items;
}

enum { F_ID, F_NAME, F_VALUE };

int Sign(int n) { return (n > 0) - (n < 0); }
int CompareInts(int nA, int nB) { return (nA > nB) - (nA < nB); }
int CompareDoubles(double dA, double dB) { return (dA > dB) - (dA < dB); }

// The host function of the function plan: the int at each address.
int CompareIdFields(void* pA, void* pB)
{
    int nA, nB;
    std::memcpy(&nA, pA, sizeof nA);
    std::memcpy(&nB, pB, sizeof nB);
    return CompareInts(nA, nB);
}

// One key plan: how CMemoSort is set up for it, and the same order as a comparison of two
// records that the peers get inlined.
struct PLAN_INT_ASC {
    static void Setup(CMemoSort&, std::vector<int>& order) { order = {F_ID}; }
    static int Compare(const ITEM& a, const ITEM& b) { return CompareInts(a.nId, b.nId); }
};
struct PLAN_INT_DESC {
    static void Setup(CMemoSort& sorter, std::vector<int>& order)
    {
        sorter.SetFieldSort(F_ID, MEMOSORT_DESC);
        order = {F_ID};
    }
    static int Compare(const ITEM& a, const ITEM& b) { return CompareInts(b.nId, a.nId); }
};
struct PLAN_DOUBLE_ASC {
    static void Setup(CMemoSort&, std::vector<int>& order) { order = {F_VALUE}; }
    static int Compare(const ITEM& a, const ITEM& b) { return CompareDoubles(a.dValue, b.dValue); }
};
struct PLAN_DOUBLE_DESC {
    static void Setup(CMemoSort& sorter, std::vector<int>& order)
    {
        sorter.SetFieldSort(F_VALUE, MEMOSORT_DESC);
        order = {F_VALUE};
    }
    static int Compare(const ITEM& a, const ITEM& b) { return CompareDoubles(b.dValue, a.dValue); }
};
struct PLAN_TEXT_ASC {
    static void Setup(CMemoSort&, std::vector<int>& order) { order = {F_NAME}; }
    static int Compare(const ITEM& a, const ITEM& b) { return std::strcmp(a.szName, b.szName); }
};
struct PLAN_TEXT_DESC {
    static void Setup(CMemoSort& sorter, std::vector<int>& order)
    {
        sorter.SetFieldSort(F_NAME, MEMOSORT_DESC);
        order = {F_NAME};
    }
    static int Compare(const ITEM& a, const ITEM& b) { return std::strcmp(b.szName, a.szName); }
};
struct PLAN_TWO_KEYS {
    static void Setup(CMemoSort& sorter, std::vector<int>& order)
    {
        sorter.SetFieldSort(F_VALUE, MEMOSORT_DESC);
        order = {F_NAME, F_VALUE};
    }
    static int Compare(const ITEM& a, const ITEM& b)
    {
        const int n = std::strcmp(a.szName, b.szName);
        return n != 0 ? n : CompareDoubles(b.dValue, a.dValue);
    }
};
struct PLAN_FUNC {
    static void Setup(CMemoSort& sorter, std::vector<int>& order)
    {
        sorter.SetFieldSort(F_ID, MEMOSORT_FUNC, &CompareIdFields);
        order = {F_ID};
    }
    static int Compare(const ITEM& a, const ITEM& b) { return CompareInts(a.nId, b.nId); }
};

// The order every sort must reach; an unsorted result voids the figure.
template <class PLAN>
bool CheckSorted(benchmark::State& state, const std::vector<ITEM>& items)
{
    for (size_t i = 1; i < items.size(); ++i) {
        if (PLAN::Compare(items[i - 1], items[i]) > 0) {
            state.SkipWithError(("records out of order at " + std::to_string(i)).c_str());
            return false;
        }
    }
    return true;
}

template <class PLAN, class FN>
void RunSort(benchmark::State& state, FN&& fnSort)
{
    const std::vector<ITEM>& unsorted = Unsorted();
    std::vector<ITEM> items(unsorted.size());
    uint64_t nAllocs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(items.data(), unsorted.data(), unsorted.size() * sizeof(ITEM));
        testutil::StartAllocCount();
        state.ResumeTiming();
        fnSort(items);
        state.PauseTiming();
        nAllocs = testutil::StopAllocCount();
        benchmark::ClobberMemory();
        state.ResumeTiming();
    }
    if (!CheckSorted<PLAN>(state, items))
        return;
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(items.size()));
    state.counters["allocs"] = static_cast<double>(nAllocs);
}

template <class PLAN>
void BM_MemoSort(benchmark::State& state)
{
    CMemoSort sorter(g_itemFields, 3);
    std::vector<int> order;
    PLAN::Setup(sorter, order);
    if (!sorter.SetOrder(order.data(), static_cast<int>(order.size()))) {
        state.SkipWithError("SetOrder refused the keys");
        return;
    }
    RunSort<PLAN>(state, [&sorter, &state](std::vector<ITEM>& items) {
        if (!sorter.Sort(items.data(), static_cast<int>(items.size()), static_cast<int>(sizeof(ITEM))))
            state.SkipWithError("Sort returned 0");
    });
}

template <class PLAN>
void BM_StdSort(benchmark::State& state)
{
    RunSort<PLAN>(state, [](std::vector<ITEM>& items) {
        std::sort(items.begin(), items.end(), [](const ITEM& a, const ITEM& b) { return PLAN::Compare(a, b) < 0; });
    });
}

#ifdef ORVTEXTDB_HAVE_PDQSORT
template <class PLAN>
void BM_Pdqsort(benchmark::State& state)
{
    RunSort<PLAN>(state, [](std::vector<ITEM>& items) {
        pdqsort_branchless(items.begin(), items.end(),
                           [](const ITEM& a, const ITEM& b) { return PLAN::Compare(a, b) < 0; });
    });
}
#endif

int QsortTwoKeys(const void* p1, const void* p2)
{
    return Sign(PLAN_TWO_KEYS::Compare(*static_cast<const ITEM*>(p1), *static_cast<const ITEM*>(p2)));
}

void BM_Qsort(benchmark::State& state)
{
    RunSort<PLAN_TWO_KEYS>(
        state, [](std::vector<ITEM>& items) { std::qsort(items.data(), items.size(), sizeof(ITEM), QsortTwoKeys); });
}

// Registers the sorts of one plan as Sort/<plan>/<sorter>.
template <class PLAN>
void RegisterPlan(const std::string& strPlan)
{
    benchmark::RegisterBenchmark(("Sort/" + strPlan + "/MemoSort").c_str(), BM_MemoSort<PLAN>)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("Sort/" + strPlan + "/StdSort").c_str(), BM_StdSort<PLAN>)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
#ifdef ORVTEXTDB_HAVE_PDQSORT
    benchmark::RegisterBenchmark(("Sort/" + strPlan + "/Pdqsort").c_str(), BM_Pdqsort<PLAN>)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
#endif
}

[[maybe_unused]] const bool g_bRegistered = [] {
    RegisterPlan<PLAN_INT_ASC>("IntAsc");
    RegisterPlan<PLAN_INT_DESC>("IntDesc");
    RegisterPlan<PLAN_DOUBLE_ASC>("DoubleAsc");
    RegisterPlan<PLAN_DOUBLE_DESC>("DoubleDesc");
    RegisterPlan<PLAN_TEXT_ASC>("TextAsc");
    RegisterPlan<PLAN_TEXT_DESC>("TextDesc");
    RegisterPlan<PLAN_TWO_KEYS>("TwoKeys");
    RegisterPlan<PLAN_FUNC>("Function");
    benchmark::RegisterBenchmark("Sort/TwoKeys/Qsort", BM_Qsort)->Unit(benchmark::kMillisecond)->UseRealTime();
    return true;
}();

}  // namespace
