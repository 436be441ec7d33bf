// main of orvtextdb-bench: reads the run settings, runs the benchmarks and closes with the table
// of target ratios computed from this run's figures.
//
// Settings (flags win over the environment):
//   --orv_lines=N    ORVTEXTDB_BENCH_LINES   lines per generated file, records sorted (1000000)
//   --orv_big_mb=N   ORVTEXTDB_BENCH_BIG_MB  size of the peak-memory file in MiB, 0: skip (1024)
//   --orv_dir=PATH   ORVTEXTDB_BENCH_DIR     folder for the generated files, kept and reused;
//                                            default: a temporary folder removed at the end
//   --orv_disk_dir=PATH ORVTEXTDB_BENCH_DISK_DIR  disk-backed folder for the durable Store
//                                            figures; default: a temporary folder under
//                                            $TMPDIR or /var/tmp; memory-backed: skipped
// Every other flag goes to Google Benchmark (--benchmark_filter, --benchmark_min_time, ...).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "BenchData.h"
#include "BenchRss.h"

namespace {

// One benchmark's figures as the run ends.
struct RESULT {
    // Held in seconds whatever unit the benchmark reports in, so any two results can be divided.
    double dSeconds;                         // real time per iteration
    std::map<std::string, double> counters;  // user counters
};

// The console output, with every finished run remembered for the target table.
class CTargetReporter : public benchmark::ConsoleReporter {
public:
    // Sorts each run into failed, ignored or remembered, then hands the full list to the console
    // reporter, so runs passed over here are still printed.
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.error_occurred) {
                // A message that starts with these 8 characters marks a deliberate skip, such as
                // the one for a disabled big file. Other errors count towards the exit code.
                // Neither kind leaves a result behind.
                if (run.error_message.compare(0, 8, "skipped:") != 0)
                    ++m_nErrors;
                continue;
            }
            // With repetitions the median speaks for the benchmark; otherwise its last run does.
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median")
                continue;
            // The function name carries no suffix for options such as real time or iterations, so
            // it equals the string given to Name(). A later run of the same name overwrites the
            // earlier one.
            RESULT& result = m_results[run.run_name.function_name];
            // The adjusted time is per iteration in the run's own unit: 250 in milliseconds,
            // divided by the multiplier 1000, gives 0.25 seconds.
            result.dSeconds = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            for (const auto& counter : run.counters)
                result.counters[counter.first] = counter.second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // Meant to be called once the benchmarks have run. Each row finds its results by name, so
    // benchmarks left out by a filter show as "not run". A missed target is only printed and does
    // not change the exit code.
    void PrintTargets() const
    {
        std::printf("\nTargets (real time ratios within this run):\n");
        std::printf("%-50s %10s %8s  %s\n", "measure", "figure", "target", "");
        // The headline: a host of three record types, structs in vectors, every value through CMemoDb.
        Ratio("LoadMixed / fast-cpp-csv-parser (mixed)", "LoadMixed/OrvTextDb", "LoadMixed/Fccp", 0.6);
        // Figures are our time divided by the peer's, so lower is better: 4.0 allows four times
        // the time of the bare read, while 0.5 demands half the peer's time.
        Ratio("LoadMixed / read(2)", "LoadMixed/OrvTextDb", "LoadMixed/ReadCountLines", 4.0);
        Ratio("Load / getline parser", "Load/OrvTextDb", "Load/GetlineParser", 0.5);
        Ratio("Load / read(2) counting lines", "Load/OrvTextDb", "Load/ReadCountLines", 5.0);
        Ratio("Load / fast-cpp-csv-parser", "Load/OrvTextDb", "Load/Fccp", 0.6);
        Ratio("Store / fprintf writer", "Store/OrvTextDb", "Store/Fprintf", 0.4);
        // The same hosts with their definitions bound (typed).
        Ratio("LoadMixed typed / fast-cpp-csv-parser (mixed)", "LoadMixed/OrvTextDbTyped", "LoadMixed/Fccp", 0.5);
        Ratio("LoadMixed typed / in-place parser (mixed)", "LoadMixed/OrvTextDbTyped", "LoadMixed/InPlace", 0.9);
        Ratio("LoadMixed / in-place parser (mixed)", "LoadMixed/OrvTextDb", "LoadMixed/InPlace", 1.03);
        Ratio("LoadMixed typed / LoadMixed", "LoadMixed/OrvTextDbTyped", "LoadMixed/OrvTextDb", 1.0);
        Ratio("Load typed / fast-cpp-csv-parser", "Load/OrvTextDbTyped", "Load/Fccp", 0.5);
        Ratio("Store typed / fprintf writer", "Store/OrvTextDbTyped", "Store/Fprintf", 0.3);
        Ratio("Store / durable fprintf writer", "Store/OrvTextDb", "Store/FprintfDurable", 0.4);
        Ratio("Store on disk / durable fprintf writer on disk", "StoreDisk/OrvTextDb", "StoreDisk/FprintfDurable", 0.4);
        for (const char* pszPlan :
             {"IntAsc", "IntDesc", "DoubleAsc", "DoubleDesc", "TextAsc", "TextDesc", "TwoKeys", "Function"}) {
            // Builds the names from the plan: IntAsc compares Sort/IntAsc/MemoSort with
            // Sort/IntAsc/StdSort and then with Sort/IntAsc/Pdqsort.
            const std::string strPlan = std::string("Sort/") + pszPlan + "/";
            Ratio(("Sort " + std::string(pszPlan) + " / std::sort").c_str(), (strPlan + "MemoSort").c_str(),
                  (strPlan + "StdSort").c_str(), 0.7);
            Ratio(("Sort " + std::string(pszPlan) + " / pdqsort_branchless").c_str(), (strPlan + "MemoSort").c_str(),
                  (strPlan + "Pdqsort").c_str(), 1.2);
        }
        Ratio("Sort TwoKeys / qsort", "Sort/TwoKeys/MemoSort", "Sort/TwoKeys/Qsort", 0.55);
        Counter("Sort heap allocations", "Sort/TwoKeys/MemoSort", "allocs", 0.0);
        Counter("Stream allocations per line after warm-up", "Stream/OrvTextDb", "allocs_per_line", 0.0);
        Counter("Stream peak memory growth, MiB", "StreamPeakRss/OrvTextDb", "rss_growth_MiB", 16.0);
        Counter("Store peak memory above the host's, MiB", "StorePeakRss/OrvTextDb/replace", "rss_growth_MiB", 16.0);
        Counter("Store in place peak memory above the host's, MiB", "StorePeakRss/OrvTextDb/inplace", "rss_growth_MiB",
                16.0);
        // The by-name pairs are not listed but found among the results: each name ending in
        // /ByName is matched with the same base ending in /ByNumber, so a new pair gets its row
        // without a change here.
        double dWorst = 0;
        std::string strWorst;
        for (const auto& entry : m_results) {
            const std::string& strName = entry.first;
            const std::string strSuffix = "/ByName";
            // The length test comes first because the subtraction after it would wrap around for a
            // name shorter than the suffix.
            if (strName.size() <= strSuffix.size() ||
                strName.compare(strName.size() - strSuffix.size(), strSuffix.size(), strSuffix) != 0)
                continue;
            std::string strBase = strName.substr(0, strName.size() - strSuffix.size());
            auto it = m_results.find(strBase + "/ByNumber");
            if (it == m_results.end() || it->second.dSeconds <= 0)
                continue;
            double dRatio = entry.second.dSeconds / it->second.dSeconds;
            // The label drops everything up to the first slash. For a name without a slash, find
            // gives npos, and adding 1 wraps to 0, which keeps the whole name.
            Line(("by name / by number: " + strBase.substr(strBase.find('/') + 1)).c_str(), dRatio, 1.5, false);
            if (dRatio > dWorst) {
                dWorst = dRatio;
                strWorst = strBase;
            }
        }
        // Stays empty when no complete pair has run, and the summary row is then left out.
        if (!strWorst.empty())
            Line(("by name / by number, worst: " + strWorst.substr(strWorst.find('/') + 1)).c_str(), dWorst, 1.5,
                 false);
    }

    int Errors() const { return m_nErrors; }

private:
    void Line(const char* pszWhat, double dFigure, double dTarget, bool bEqual) const
    {
        // The exact comparison serves counters with target 0, where even 0.001 allocations per
        // line is a miss that the two-decimal target column would not explain.
        bool bMet = bEqual ? dFigure == dTarget : dFigure <= dTarget;
        std::printf("%-50s %10.3f %8.2f  %s\n", pszWhat, dFigure, dTarget, bMet ? "met" : "MISSED");
    }

    void Ratio(const char* pszWhat, const char* pszOurs, const char* pszPeer, double dTarget) const
    {
        auto itOurs = m_results.find(pszOurs), itPeer = m_results.find(pszPeer);
        // A peer time of 0 is treated like a missing result, which keeps the division below
        // defined.
        if (itOurs == m_results.end() || itPeer == m_results.end() || itPeer->second.dSeconds <= 0) {
            std::printf("%-50s %10s %8.2f  not run\n", pszWhat, "-", dTarget);
            return;
        }
        Line(pszWhat, itOurs->second.dSeconds / itPeer->second.dSeconds, dTarget, false);
    }

    // A counter whose target is 0 must be exactly 0; any other target is an upper bound.
    void Counter(const char* pszWhat, const char* pszBench, const char* pszCounter, double dTarget) const
    {
        auto it = m_results.find(pszBench);
        // The counter is checked as well as the benchmark, since at() below throws for a name that
        // was never set.
        if (it == m_results.end() || !it->second.counters.count(pszCounter)) {
            std::printf("%-50s %10s %8.2f  not run\n", pszWhat, "-", dTarget);
            return;
        }
        Line(pszWhat, it->second.counters.at(pszCounter), dTarget, dTarget == 0.0);
    }

    // Filled by ReportRuns and read by PrintTargets, keyed by the registered benchmark name.
    std::map<std::string, RESULT> m_results;
    int m_nErrors = 0;  // runs that failed, a deliberate skip not counted
};

// The value of "--name=value" in pszArg, or null.
const char* FlagValue(const char* pszArg, const char* pszName)
{
    size_t n = std::strlen(pszName);
    // The equals sign must follow the name directly, so a longer flag with the same beginning does
    // not match. For --orv_lines=500 the name has 9 characters and the value starts at offset 12.
    // The result points into the argument itself.
    if (std::strncmp(pszArg, "--", 2) == 0 && std::strncmp(pszArg + 2, pszName, n) == 0 && pszArg[2 + n] == '=')
        return pszArg + 3 + n;
    return nullptr;
}

bool ParseCount(const char* pszValue, long& nOut)
{
    char* pEnd = nullptr;
    long n = std::strtol(pszValue, &pEnd, 10);
    // The empty string needs its own test, because strtol then leaves *pEnd at the terminator as
    // it does after a full number. 12k fails on the k. Zero passes, as it is a valid big-file
    // size; nOut is untouched on failure.
    if (!*pszValue || *pEnd || n < 0)
        return false;
    nOut = n;
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    BENCH_CONFIG& config = BenchConfig();
    bool bOk = true;
    // ParseCount stands left of && so that it runs even after an earlier failure, while bOk stays
    // false once it is false. A bad environment value thus ends the run even if a flag supplies a
    // good one.
    if (const char* psz = std::getenv("ORVTEXTDB_BENCH_LINES"))
        bOk = ParseCount(psz, config.nLines) && bOk;
    if (const char* psz = std::getenv("ORVTEXTDB_BENCH_BIG_MB"))
        bOk = ParseCount(psz, config.nBigMb) && bOk;
    if (const char* psz = std::getenv("ORVTEXTDB_BENCH_DIR"))
        config.strDir = psz;
    if (const char* psz = std::getenv("ORVTEXTDB_BENCH_DISK_DIR"))
        config.strDiskDir = psz;

    // Collects the program name and the flags not handled here, for the benchmark library.
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        const char* pszValue;
        // A child process started to measure memory leaves here, before the benchmark library is
        // set up and without reaching CleanUpBenchData, so its own peak is not mixed with a
        // benchmark run.
        if (i > 0 && (pszValue = FlagValue(argv[i], "orv_rss_child")))
            return RssChildMain(pszValue);
        if (i > 0 && (pszValue = FlagValue(argv[i], "orv_store_rss_child")))
            return StoreRssChildMain(pszValue);
        if (i > 0 && (pszValue = FlagValue(argv[i], "orv_lines")))
            bOk = ParseCount(pszValue, config.nLines) && bOk;
        else if (i > 0 && (pszValue = FlagValue(argv[i], "orv_big_mb")))
            bOk = ParseCount(pszValue, config.nBigMb) && bOk;
        else if (i > 0 && (pszValue = FlagValue(argv[i], "orv_dir")))
            config.strDir = pszValue;
        else if (i > 0 && (pszValue = FlagValue(argv[i], "orv_disk_dir")))
            config.strDiskDir = pszValue;
        else
            rest.push_back(argv[i]);
    }
    if (!bOk || config.nLines < 1) {
        std::fprintf(stderr, "orvtextdb-bench: a line count or size is not a number (or below 1 line)\n");
        return 2;
    }
    // Decided only after both the environment and the flags are read, since either can name the
    // folder. An empty name counts as none.
    config.bKeepFiles = !config.strDir.empty();

    // Counted before the null is appended: the library expects a null-terminated argument list
    // whose count leaves the null out. Initialize then removes the flags it knows and lowers
    // nArgs, so whatever remains is unknown and ends the run with 2.
    int nArgs = static_cast<int>(rest.size());
    rest.push_back(nullptr);
    benchmark::Initialize(&nArgs, rest.data());
    if (benchmark::ReportUnrecognizedArguments(nArgs, rest.data()))
        return 2;
    std::printf("data: %ld lines per file, %ld MiB peak-memory file\n", config.nLines, config.nBigMb);
    CTargetReporter reporter;
    int nResult = 0;
    // The outcome is kept in nResult instead of returned, so that the shutdown and the removal of
    // temporary files below also happen after a failed run or a caught exception.
    try {
        benchmark::RunSpecifiedBenchmarks(&reporter);
        reporter.PrintTargets();
        if (reporter.Errors() > 0) {
            std::fprintf(stderr, "orvtextdb-bench: %d benchmark(s) failed\n", reporter.Errors());
            nResult = 1;
        }
    } catch (const std::exception& ex) {
        std::fprintf(stderr, "orvtextdb-bench: %s\n", ex.what());
        nResult = 1;
    }
    benchmark::Shutdown();
    CleanUpBenchData();
    return nResult;
}
