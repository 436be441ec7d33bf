// fast-cpp-csv-parser as a peer of Load, filling the same records (built when its header exists).
#include <csv.h>

#include <cstring>

#include "BenchCommon.h"
#include "BenchData.h"

namespace {

// ITEM,<id>,"<name>",<value>, : five columns, the last one empty; ";" lines and blank lines skipped.
using CItemReader = io::CSVReader<5, io::trim_chars<' ', '\t'>, io::double_quote_escape<',', '"'>,
                                  io::throw_on_overflow, io::single_and_empty_line_comment<';'>>;

void BM_Load_Fccp(benchmark::State& state)
{
    const std::string& strPath = ItemsFile();
    size_t nRecs = 0;
    std::vector<ITEM> items;
    for (auto _ : state) {
        items.clear();
        try {
            CItemReader in(strPath);
            in.set_header("keyword", "id", "name", "value", "end");
            char* pszKeyword = nullptr;
            char* pszName = nullptr;
            char* pszEnd = nullptr;
            ITEM item = ITEM();
            while (in.read_row(pszKeyword, item.nId, pszName, item.dValue, pszEnd)) {
                if (std::strcmp(pszKeyword, "ITEM") != 0) {
                    state.SkipWithError("fccp read a line that is no ITEM record");
                    return;
                }
                std::memset(item.szName, 0, sizeof item.szName);
                std::strncpy(item.szName, pszName, sizeof item.szName - 1);
                items.push_back(item);
            }
        } catch (const std::exception& ex) {
            state.SkipWithError(ex.what());
            return;
        }
        nRecs = items.size();
        benchmark::DoNotOptimize(items.data());
        benchmark::ClobberMemory();
    }
    SetRates(state, ItemsFileInfo().nBytes, nRecs);
}

}  // namespace

BENCHMARK(BM_Load_Fccp)->Name("Load/Fccp")->Unit(benchmark::kMillisecond)->UseRealTime();
