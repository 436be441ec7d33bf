// Reading benchmarks: Load through the host against the read(2) limit and the getline parser,
// streaming ReadRecord with its allocations per line and its peak memory, and the tokenizer.
// Every reader appends to a collection that is cleared, not freed, between passes, so the first
// touch of the records' memory (page faults, the same for every reader) stays out of the figures.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "Baselines.h"
#include "BenchCommon.h"
#include "BenchData.h"
#include "BenchRss.h"
#include <testutil/AllocCount.h>
#include <testutil/TestUtil.h>

namespace {

// The records Load gives must be the getline parser's, byte for byte: a faster Load that reads
// something else measures nothing.
bool CheckSameRecords(benchmark::State& state, const std::string& strPath, const std::vector<ITEM>& loaded)
{
    // The reference is parsed anew at each call, so callers keep this check outside their timed
    // loops.
    std::vector<ITEM> expected;
    GetlineLoad(strPath, expected);
    if (expected.size() != loaded.size()) {
        state.SkipWithError("Load gave another number of records than the getline parser");
        return false;
    }
    for (size_t i = 0; i < loaded.size(); ++i) {
        // Compares the whole object, including the bytes behind the name's end, so leftovers in
        // the text field count as a difference.
        if (std::memcmp(&expected[i], &loaded[i], sizeof(ITEM)) != 0) {
            std::string strError = "Load gave another record than the getline parser at record " + std::to_string(i) +
                                   " (" + expected[i].szName + ")";
            state.SkipWithError(strError.c_str());
            return false;
        }
    }
    return true;
}

// Load of strPath into db; false, with the benchmark skipped, when it failed.
bool GuardedLoad(benchmark::State& state, CTextDb& db, const std::string& strPath)
{
    return Guarded(state, [&] {
        if (!db.Load(strPath.c_str()))
            throw std::runtime_error("Load could not open the file");
    });
}

// bBind: through the bound (typed) definition.
void LoadItems(benchmark::State& state, const std::string& strPath, bool bBind = false)
{
    {
        CItemDb db(bBind);
        if (!GuardedLoad(state, db, strPath) || !CheckSameRecords(state, strPath, db.m_items.m_recs))
            return;
    }
    size_t nRecs = 0;
    CItemDb db(bBind);
    for (auto _ : state) {
        db.m_items.m_recs.clear();
        if (!GuardedLoad(state, db, strPath))
            return;
        nRecs = db.m_items.m_recs.size();
        benchmark::DoNotOptimize(db.m_items.m_recs.data());
        benchmark::ClobberMemory();
    }
    SetRates(state, FileSize(strPath), nRecs);
}

void BM_Load_OrvTextDb(benchmark::State& state) { LoadItems(state, ItemsFile()); }
void BM_Load_OrvTextDbTyped(benchmark::State& state) { LoadItems(state, ItemsFile(), true); }

// The same records with 17-digit doubles, which take the reader's rounding path.
void BM_Load_OrvTextDb17(benchmark::State& state) { LoadItems(state, Items17File()); }

// The limit: the file's bytes through read(2) in 1 MiB blocks, counting line ends.
void ReadCountLines(benchmark::State& state, const std::string& strPath)
{
    // Allocated once outside the timed loop: 1 << 20 is 1048576 bytes.
    std::vector<char> buf(1 << 20);
    uint64_t nLines = 0;
    for (auto _ : state) {
        int fd = open(strPath.c_str(), O_RDONLY);
        if (fd < 0) {
            state.SkipWithError("cannot open the file");
            return;
        }
        // Restarted in each pass, so that the count is that of one reading and not the sum of all
        // passes.
        nLines = 0;
        ssize_t n;
        // Only the n bytes just read are counted; behind them the buffer still holds data from an
        // earlier block. At the end of the file read gives 0 and the loop ends.
        while ((n = read(fd, buf.data(), buf.size())) > 0)
            nLines += static_cast<uint64_t>(std::count(buf.data(), buf.data() + n, '\n'));
        close(fd);
        benchmark::DoNotOptimize(nLines);
    }
    SetRates(state, FileSize(strPath), nLines);
    // Counts LF characters, so a last line without one is not included.
    state.counters["lines"] = static_cast<double>(nLines);
}

void BM_Load_ReadCountLines(benchmark::State& state) { ReadCountLines(state, ItemsFile()); }
void BM_LoadMixed_ReadCountLines(benchmark::State& state) { ReadCountLines(state, MixedFile()); }

void BM_Load_GetlineParser(benchmark::State& state)
{
    const std::string& strPath = ItemsFile();
    long nRecs = 0;
    std::vector<ITEM> items;
    for (auto _ : state) {
        items.clear();
        nRecs = GetlineLoad(strPath, items);
        // A negative count means that the file could not be opened or held a line that is no ITEM
        // record, so there is no valid time to report.
        if (nRecs < 0) {
            state.SkipWithError("the getline parser failed");
            return;
        }
        benchmark::DoNotOptimize(items.data());
        benchmark::ClobberMemory();
    }
    SetRates(state, ItemsFileInfo().nBytes, static_cast<uint64_t>(nRecs));
}

// Three record types through one host; bBind: its definitions bound (typed).
void LoadMixed(benchmark::State& state, bool bBind)
{
    const std::string& strPath = MixedFile();
    size_t nRecs = 0;
    CMixedDb db(bBind);
    for (auto _ : state) {
        db.m_items.m_recs.clear();
        db.m_parts.m_recs.clear();
        db.m_notes.m_recs.clear();
        if (!GuardedLoad(state, db, strPath))
            return;
        nRecs = db.m_items.m_recs.size() + db.m_parts.m_recs.size() + db.m_notes.m_recs.size();
        benchmark::ClobberMemory();
    }
    SetRates(state, FileSize(strPath), nRecs);
}

void BM_LoadMixed_OrvTextDb(benchmark::State& state) { LoadMixed(state, false); }
void BM_LoadMixed_OrvTextDbTyped(benchmark::State& state) { LoadMixed(state, true); }

// Reads every record into the definition's working record without adding it. After the timed
// passes, one more pass counts the heap allocations past the first 1000 records.
void BM_Stream_OrvTextDb(benchmark::State& state)
{
    const std::string& strPath = ItemsFile();
    CItemDb db;
    uint64_t nRecs = 0;
    for (auto _ : state) {
        nRecs = 0;
        // Opening and closing belong to the timed pass. An exception anywhere in it skips the
        // benchmark, and the return below then leaves out the allocation pass as well.
        if (!Guarded(state, [&] {
                if (!db.Open(strPath.c_str()))
                    throw std::runtime_error("Open failed");
                int nType;
                while (db.ReadRecord(nType, 0))
                    ++nRecs;
                db.Close();
            }))
            return;
        benchmark::DoNotOptimize(db.m_items.Work());
    }
    SetRates(state, ItemsFileInfo().nBytes, nRecs);

    // Allocations made while the first records are read, such as buffers growing to their working
    // size, are kept out of the count.
    const uint64_t WARMUP = 1000;
    uint64_t nCounted = 0, nAllocs = 0;
    Guarded(state, [&] {
        if (!db.Open(strPath.c_str()))
            throw std::runtime_error("Open failed");
        int nType;
        uint64_t nRead = 0;
        // The limit is tested before the read. The other way round, one more record would be read
        // at the limit and be missing from both counts.
        while (nRead < WARMUP && db.ReadRecord(nType, 0))
            ++nRead;
        testutil::StartAllocCount();
        while (db.ReadRecord(nType, 0))
            ++nCounted;
        // Stopped before Close, so that only the reading itself is counted.
        nAllocs = testutil::StopAllocCount();
        db.Close();
    });
    state.counters["allocs_after_warmup"] = static_cast<double>(nAllocs);
    // Divides by the records read after the warm-up, not by physical lines: 49 allocations over
    // 980000 records give 0.00005. A file of 1000 records or fewer gives 0.
    state.counters["allocs_per_line"] = nCounted ? static_cast<double>(nAllocs) / static_cast<double>(nCounted) : 0;
}

// The getline parser streaming into one record, for comparison.
void BM_Stream_GetlineParser(benchmark::State& state)
{
    const std::string& strPath = ItemsFile();
    long nRecs = 0;
    ITEM last = ITEM();
    // Copies each record over the last one, so nothing accumulates; returning true keeps the
    // parser going.
    auto fnKeepLast = [&last](const ITEM& item) {
        last = item;
        return true;
    };
    for (auto _ : state) {
        nRecs = GetlineParse(strPath, fnKeepLast);
        benchmark::DoNotOptimize(last);
    }
    // A failed parse gives -1, which would become a huge number as uint64_t, so it is raised to 0
    // first.
    SetRates(state, ItemsFileInfo().nBytes, static_cast<uint64_t>(std::max(nRecs, 0L)));
    // Counts one complete parse, including opening the file and the first lines, with no warm-up
    // left out as in the OrvTextDb stream.
    testutil::StartAllocCount();
    long nCounted = GetlineParse(strPath, fnKeepLast);
    uint64_t nAllocs = testutil::StopAllocCount();
    state.counters["allocs_per_line"] = nCounted > 0 ? static_cast<double>(nAllocs) / static_cast<double>(nCounted) : 0;
}

// Peak memory of a fresh process streaming the big file (see BenchRss.h).
void BM_StreamPeakRss_OrvTextDb(benchmark::State& state)
{
    // Tested before BigFile is called, because that call would generate the file.
    if (BenchConfig().nBigMb <= 0) {
        state.SkipWithError("skipped: big file disabled (--orv_big_mb=0)");
        return;
    }
    // Fetched before the loop, so that generating the file on first use is not timed.
    const std::string& strPath = BigFile();
    // Zeroed, so that the figures below have defined values even when the child fails and the loop
    // is left early.
    RSS_RESULT result{};
    for (auto _ : state) {
        std::string strError;
        if (!RunRssChild(strPath, result, strError)) {
            state.SkipWithError(strError.c_str());
            break;
        }
    }
    SetRates(state, FileSize(strPath), result.nRecords);
    state.counters["peak_rss_MiB"] = static_cast<double>(result.nPeakKb) / 1024.0;
    // Peak less starting size, in KiB divided by 1024: from 10240 to 61440 is a growth of 50 MiB.
    state.counters["rss_growth_MiB"] = static_cast<double>(result.nPeakKb - result.nStartKb) / 1024.0;
}

// Peak memory of Store in a fresh process that loaded the big file first: the rise above what
// the host holds (see BenchRss.h), replacing the file or writing it in place.
void BM_StorePeakRss_OrvTextDb(benchmark::State& state, bool bInPlace)
{
    if (BenchConfig().nBigMb <= 0) {
        state.SkipWithError("skipped: big file disabled (--orv_big_mb=0)");
        return;
    }
    const std::string& strPath = BigFile();
    RSS_RESULT result{};
    for (auto _ : state) {
        std::string strError;
        // Builds one argument from the mode, the file to load and the file to write, split by
        // colons. For /tmp/big in place it is --orv_store_rss_child=i:/tmp/big:/tmp/big.stored.
        const std::string strArg =
            std::string("--orv_store_rss_child=") + (bInPlace ? "i:" : "r:") + strPath + ":" + strPath + ".stored";
        if (!RunRssChildWith(strArg, result, strError)) {
            state.SkipWithError(strError.c_str());
            break;
        }
    }
    SetRates(state, FileSize(strPath), result.nRecords);
    state.counters["rss_growth_MiB"] = static_cast<double>(result.nPeakKb - result.nStartKb) / 1024.0;
    // The in-place variant is registered last of the benchmarks that use the big file, so in
    // registration order nothing needs it afterwards.
    if (bInPlace)
        RemoveBigFile();
}

// Lines of the items file, line ends replaced by NULs, for the tokenizer alone.
struct LINES {
    std::string strData;
    std::vector<const char*> starts;
    std::vector<size_t> lengths;
};

const LINES& ItemLines()
{
    // Built on the first call and shared by both tokenizer benchmarks, which fetch it before their
    // timed loops, so reading and cutting the file is not measured.
    static const LINES s_lines = [] {
        LINES lines;
        lines.strData = testutil::ReadFile(ItemsFile());
        size_t nPos = 0;
        while (nPos < lines.strData.size()) {
            size_t nEnd = lines.strData.find('\n', nPos);
            if (nEnd == std::string::npos)
                nEnd = lines.strData.size();
            size_t nLen = nEnd - nPos;
            // Example: in "ab\r\ncd" the first LF is at 3, the CR before it cuts the length from 3
            // to 2, and both become NULs. The next line starts at 4 and runs to the end of the
            // data, with length 2.
            if (nLen && lines.strData[nPos + nLen - 1] == '\r')
                --nLen;
            lines.strData[nPos + nLen] = '\0';
            if (nEnd < lines.strData.size())
                lines.strData[nEnd] = '\0';
            // Blank lines are kept too, with length 0, and comment lines stay whole, so both
            // tokenizers get the same physical lines.
            lines.starts.push_back(&lines.strData[nPos]);
            lines.lengths.push_back(nLen);
            nPos = nEnd + 1;
        }
        return lines;
    }();
    return s_lines;
}

void BM_Tokenize_CTokString(benchmark::State& state)
{
    const LINES& lines = ItemLines();
    CTokString toks;
    uint64_t nToks = 0;
    for (auto _ : state) {
        nToks = 0;
        for (const char* psz : lines.starts) {
            // One tokenizer object is set to each line in turn, so constructing it is not part of
            // the measured time.
            toks.Set(psz, ",");
            nToks += static_cast<uint64_t>(toks.NumToks());
        }
        benchmark::DoNotOptimize(nToks);
    }
    // The bytes include the line ends that were replaced by NULs, and the items are lines, not
    // tokens; tokens have their own counter.
    SetRates(state, lines.strData.size(), lines.starts.size());
    state.counters["tokens"] = static_cast<double>(nToks);
}

void BM_Tokenize_HandSplit(benchmark::State& state)
{
    const LINES& lines = ItemLines();
    std::vector<std::string> fields;
    uint64_t nToks = 0;
    for (auto _ : state) {
        nToks = 0;
        for (size_t i = 0; i < lines.starts.size(); ++i) {
            // SplitLine clears the vector at each call but the vector keeps its capacity. It
            // copies each field into a string, and that cost is part of the figure.
            SplitLine(lines.starts[i], lines.lengths[i], fields);
            nToks += fields.size();
        }
        benchmark::DoNotOptimize(nToks);
    }
    SetRates(state, lines.strData.size(), lines.starts.size());
    state.counters["tokens"] = static_cast<double>(nToks);
}

}  // namespace

BENCHMARK(BM_Load_OrvTextDb)->Name("Load/OrvTextDb")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Load_OrvTextDb17)->Name("Load/OrvTextDb/17digits")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Load_ReadCountLines)->Name("Load/ReadCountLines")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Load_GetlineParser)->Name("Load/GetlineParser")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadMixed_OrvTextDb)->Name("LoadMixed/OrvTextDb")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadMixed_OrvTextDbTyped)->Name("LoadMixed/OrvTextDbTyped")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Load_OrvTextDbTyped)->Name("Load/OrvTextDbTyped")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadMixed_ReadCountLines)->Name("LoadMixed/ReadCountLines")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Stream_OrvTextDb)->Name("Stream/OrvTextDb")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Stream_GetlineParser)->Name("Stream/GetlineParser")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StreamPeakRss_OrvTextDb)
    ->Name("StreamPeakRss/OrvTextDb")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_StorePeakRss_OrvTextDb, replace, false)
    ->Name("StorePeakRss/OrvTextDb/replace")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_StorePeakRss_OrvTextDb, inplace, true)
    ->Name("StorePeakRss/OrvTextDb/inplace")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK(BM_Tokenize_CTokString)->Name("Tokenize/CTokString")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Tokenize_HandSplit)->Name("Tokenize/HandSplit")->Unit(benchmark::kMillisecond)->UseRealTime();
