// Sorting benchmarks: CMemoSort::Sort of 48-byte records on two keys (name ascending, value
// descending) against std::sort with an inlined lambda and glibc qsort with a comparator.
// Every pass sorts a fresh copy of the same unsorted records; the copy is made with the timer
// paused, the same way for all three.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "BenchCommon.h"
#include "BenchData.h"
#include <testutil/AllocCount.h>

namespace {

const uint64_t SORT_SEED = 0x5eed0003;

const std::vector<ITEM>& Unsorted()
{
    static const std::vector<ITEM> s_items = MakeItems(static_cast<size_t>(BenchConfig().nLines), SORT_SEED);
    return s_items;
}

int CompareItems(const void* p1, const void* p2)
{
    const ITEM* pA = static_cast<const ITEM*>(p1);
    const ITEM* pB = static_cast<const ITEM*>(p2);
    int n = std::strcmp(pA->szName, pB->szName);
    if (n != 0)
        return n;
    return pA->dValue > pB->dValue ? -1 : pA->dValue < pB->dValue ? 1 : 0;
}

// The order all three must reach; an unsorted result voids the figure.
bool CheckSorted(benchmark::State& state, const std::vector<ITEM>& items)
{
    for (size_t i = 1; i < items.size(); ++i) {
        if (CompareItems(&items[i - 1], &items[i]) > 0) {
            state.SkipWithError(("records out of order at " + std::to_string(i)).c_str());
            return false;
        }
    }
    return true;
}

template <class FN>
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
    if (!CheckSorted(state, items))
        return;
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(items.size()));
    state.counters["allocs"] = static_cast<double>(nAllocs);
}

void BM_Sort_MemoSort(benchmark::State& state)
{
    CMemoSort sorter(g_itemFields, 3);
    sorter.SetFieldSort(2, MEMOSORT_DESC);
    const int anOrder[] = {1, 2};
    if (!sorter.SetOrder(anOrder, 2)) {
        state.SkipWithError("SetOrder refused the keys");
        return;
    }
    RunSort(state, [&sorter, &state](std::vector<ITEM>& items) {
        if (!sorter.Sort(items.data(), static_cast<int>(items.size()), static_cast<int>(sizeof(ITEM))))
            state.SkipWithError("Sort returned 0");
    });
}

void BM_Sort_StdSort(benchmark::State& state)
{
    RunSort(state, [](std::vector<ITEM>& items) {
        std::sort(items.begin(), items.end(), [](const ITEM& a, const ITEM& b) {
            int n = std::strcmp(a.szName, b.szName);
            if (n != 0)
                return n < 0;
            return a.dValue > b.dValue;
        });
    });
}

void BM_Sort_Qsort(benchmark::State& state)
{
    RunSort(state,
            [](std::vector<ITEM>& items) { std::qsort(items.data(), items.size(), sizeof(ITEM), CompareItems); });
}

}  // namespace

BENCHMARK(BM_Sort_MemoSort)->Name("Sort/MemoSort")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Sort_StdSort)->Name("Sort/StdSortLambda")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Sort_Qsort)->Name("Sort/Qsort")->Unit(benchmark::kMillisecond)->UseRealTime();
