// Writing benchmarks: Store of the item records against an fprintf writer of the same bytes, and
// against the durable fprintf writer (fflush, fsync, rename, directory fsync) that gives the
// same guarantee as Store; on the run's folder (memory-backed where it can be) and on a
// disk-backed one, where the syncs cost what they cost.
#include <unistd.h>

#include "Baselines.h"
#include "BenchCommon.h"
#include "BenchData.h"
#include <testutil/TestUtil.h>

namespace {

// A host holding the records of the items file, filled by the getline parser so that Store is
// measured whatever state Load is in.
CItemDb& StoreHost()
{
    static CItemDb* s_pDb = [] {
        auto* pDb = new CItemDb;
        GetlineLoad(ItemsFile(), pDb->m_items.m_recs);
        return pDb;
    }();
    return *s_pDb;
}

// The same records in a host whose definition is bound (typed).
CItemDb& TypedStoreHost()
{
    static CItemDb* s_pDb = [] {
        auto* pDb = new CItemDb(true);
        GetlineLoad(ItemsFile(), pDb->m_items.m_recs);
        return pDb;
    }();
    return *s_pDb;
}

std::string OutPath(const char* pszName) { return ItemsFile().substr(0, ItemsFile().rfind('/') + 1) + pszName; }

// The path in the disk-backed folder; empty (and the benchmark skipped) when there is none.
std::string DiskPath(benchmark::State& state, const char* pszName)
{
    if (DiskDir().empty()) {
        state.SkipWithError("skipped: no disk-backed folder (set --orv_disk_dir)");
        return std::string();
    }
    return DiskDir() + "/" + pszName;
}

// Store (of the host, or of the bound host) and the fprintf writer must write the same bytes, or
// the comparison is void.
bool CheckSameBytes(benchmark::State& state, bool bBind = false)
{
    static int s_arrChecked[2] = {0, 0};  // 0 not yet, 1 same, 2 different
    int& s_nChecked = s_arrChecked[bBind ? 1 : 0];
    if (s_nChecked == 0) {
        std::string strStore = OutPath("check-store.txt"), strPrintf = OutPath("check-printf.txt");
        int nStored = 0;
        CItemDb& host = bBind ? TypedStoreHost() : StoreHost();
        Guarded(state, [&] { nStored = host.Store(strStore.c_str()); });
        std::string strStored, strPrinted;
        bool bSame = nStored == 1 && FprintfStore(strPrintf, StoreHost().m_items.m_recs, false) &&
                     testutil::TryReadFile(strStore, strStored) && testutil::TryReadFile(strPrintf, strPrinted) &&
                     strStored == strPrinted;
        unlink(strStore.c_str());
        unlink(strPrintf.c_str());
        s_nChecked = bSame ? 1 : 2;
    }
    if (s_nChecked != 1 && !state.error_occurred())
        state.SkipWithError("Store and the fprintf writer wrote different bytes");
    return s_nChecked == 1;
}

void BM_Store_OrvTextDb(benchmark::State& state, bool bDisk, bool bBind = false)
{
    if (!CheckSameBytes(state, bBind))
        return;
    CItemDb& db = bBind ? TypedStoreHost() : StoreHost();
    std::string strPath = bDisk ? DiskPath(state, "store.txt") : OutPath("store.txt");
    if (strPath.empty())
        return;
    for (auto _ : state) {
        int nResult = 0;
        if (!Guarded(state, [&] { nResult = db.Store(strPath.c_str()); }))
            break;
        if (nResult != 1) {
            state.SkipWithError("Store failed");
            break;
        }
    }
    SetRates(state, FileSize(strPath), db.m_items.m_recs.size());
    unlink(strPath.c_str());
}

void BM_Store_Fprintf(benchmark::State& state, bool bDurable, bool bDisk)
{
    if (!CheckSameBytes(state))
        return;
    const std::vector<ITEM>& items = StoreHost().m_items.m_recs;
    std::string strPath = bDisk ? DiskPath(state, "printf.txt") : OutPath("printf.txt");
    if (strPath.empty())
        return;
    for (auto _ : state) {
        if (!FprintfStore(strPath, items, bDurable)) {
            state.SkipWithError("the fprintf writer failed");
            break;
        }
    }
    SetRates(state, FileSize(strPath), items.size());
    unlink(strPath.c_str());
}

void BM_StoreMixed_OrvTextDb(benchmark::State& state)
{
    static CMixedDb* s_pDb = nullptr;
    if (!s_pDb) {
        s_pDb = new CMixedDb;
        if (!Guarded(state, [] { s_pDb->Load(MixedFile().c_str()); }))
            return;
    }
    std::string strPath = OutPath("store-mixed.txt");
    size_t nRecs = s_pDb->m_items.m_recs.size() + s_pDb->m_parts.m_recs.size() + s_pDb->m_notes.m_recs.size();
    for (auto _ : state) {
        int nResult = 0;
        if (!Guarded(state, [&] { nResult = s_pDb->Store(strPath.c_str()); }))
            break;
        if (nResult != 1) {
            state.SkipWithError("Store failed");
            break;
        }
    }
    SetRates(state, FileSize(strPath), nRecs);
    unlink(strPath.c_str());
}

}  // namespace

BENCHMARK_CAPTURE(BM_Store_OrvTextDb, typed, false, true)
    ->Name("Store/OrvTextDbTyped")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Store_OrvTextDb, memory, false)
    ->Name("Store/OrvTextDb")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Store_Fprintf, plain, false, false)
    ->Name("Store/Fprintf")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Store_Fprintf, durable, true, false)
    ->Name("Store/FprintfDurable")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Store_OrvTextDb, disk, true)
    ->Name("StoreDisk/OrvTextDb")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Store_Fprintf, diskdurable, true, true)
    ->Name("StoreDisk/FprintfDurable")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_StoreMixed_OrvTextDb)->Name("StoreMixed/OrvTextDb")->Unit(benchmark::kMillisecond)->UseRealTime();
