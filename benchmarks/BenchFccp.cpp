// fast-cpp-csv-parser as a peer of Load, filling the same records (built when its header exists).
#include <csv.h>

#include <charconv>
#include <cstring>

#include "BenchCommon.h"
#include "BenchData.h"

namespace {

// ITEM,<id>,"<name>",<value>, : five columns, the last one empty; ";" lines and blank lines skipped.
using CItemReader = io::CSVReader<5, io::trim_chars<' ', '\t'>, io::double_quote_escape<',', '"'>,
                                  io::throw_on_overflow, io::single_and_empty_line_comment<';'>>;

// Constructs a new reader in each pass, so opening the file is part of the measured time, as it is
// for the other Load benchmarks. The vector is cleared but keeps its capacity.
void BM_Load_Fccp(benchmark::State& state)
{
    const std::string& strPath = ItemsFile();
    size_t nRecs = 0;
    std::vector<ITEM> items;
    for (auto _ : state) {
        items.clear();
        try {
            CItemReader in(strPath);
            // Names the columns in code, so no header line is taken from the file; read_row then
            // fills its arguments in this order.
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
                // One item serves all rows, so the name is cleared first. Copying at most size - 1
                // characters keeps the last byte NUL and cuts a longer name.
                std::memset(item.szName, 0, sizeof item.szName);
                std::strncpy(item.szName, pszName, sizeof item.szName - 1);
                items.push_back(item);
            }
        } catch (const std::exception& ex) {
            state.SkipWithError(ex.what());
            return;
        }
        nRecs = items.size();
        // Makes the compiler treat the records as used, so that it cannot drop the work that
        // filled them.
        benchmark::DoNotOptimize(items.data());
        benchmark::ClobberMemory();
    }
    SetRates(state, ItemsFileInfo().nBytes, nRecs);
}

// The mixed file as a user of fccp reads a file of several record types, whose CSVReader wants
// one column count: its LineReader for the lines, its comment rule, its column chopper, trim and
// unquoting for the columns and its integer parser. Doubles go through std::from_chars: fccp's
// own float parser does not round correctly, so its records would hold other values.
using CTrim = io::trim_chars<' ', '\t'>;
using CQuote = io::double_quote_escape<',', '"'>;
using CComment = io::single_and_empty_line_comment<';'>;

// One vector for each record type, as in CMixedDb: the order within a type is kept, the order
// between types is not.
struct MIXED_RECS {
    std::vector<ITEM> items;
    std::vector<PART> parts;
    std::vector<NOTE> notes;
};

// Keyword, three values and the empty column after the trailing comma.
const int MIXED_COLS = 5;

// The parse must end exactly at pszEnd: "1.5x" stops at the x and throws.
void ParseDouble(const char* pszCol, const char* pszEnd, double& d)
{
    if (std::from_chars(pszCol, pszEnd, d).ptr != pszEnd)
        throw std::runtime_error("fccp peer: a value that is no double");
}

// N is deduced from the array, so the bound follows the record's field. The zero fill matters
// because SameRecs compares the bytes after the text too.
template <size_t N>
void CopyText(char (&szOut)[N], const char* pszIn)
{
    std::memset(szOut, 0, N);
    std::strncpy(szOut, pszIn, N - 1);
}

// Appends to recs without clearing it, so a caller that loads repeatedly empties the vectors
// itself. Bad input ends in an exception, with the records read before it still in recs.
void FccpLoadMixed(const std::string& strPath, MIXED_RECS& recs)
{
    io::LineReader in(strPath);
    char* arrCols[MIXED_COLS];
    char* arrEnds[MIXED_COLS];
    while (char* pszLine = in.next_line()) {
        if (CComment::is_comment(pszLine))
            continue;
        int nCols = 0;
        // chop_next_column ends the column in place, moves pszLine behind the comma and sets it to
        // null after the last column. ITEM,7,"a",1.5, therefore gives five columns, the fifth
        // empty. The pointers lead into the reader's line buffer, so text is copied into the
        // record before the next line is read.
        while (pszLine) {
            // Checked before anything is stored, since both arrays hold only MIXED_COLS entries.
            if (nCols == MIXED_COLS)
                throw std::runtime_error("fccp peer: a line of more than five columns");
            char *pBegin, *pEnd;
            io::detail::chop_next_column<CQuote>(pszLine, pBegin, pEnd);
            // Trimming comes before unquoting, because unescape looks for the quotes at the very
            // ends of the column.
            CTrim::trim(pBegin, pEnd);
            CQuote::unescape(pBegin, pEnd);
            arrCols[nCols] = pBegin;
            arrEnds[nCols++] = pEnd;
        }
        // The count is tested first: with fewer columns arrCols[4] would be unset or left from an
        // earlier line.
        if (nCols != MIXED_COLS || *arrCols[4])
            throw std::runtime_error("fccp peer: a line that is no record of three values");
        // The keyword decides the order of the value columns: number, text, double for ITEM;
        // number, number, text for PART; text, double, number for NOTE.
        if (std::strcmp(arrCols[0], "ITEM") == 0) {
            ITEM item = ITEM();
            io::detail::parse<io::throw_on_overflow>(arrCols[1], item.nId);
            CopyText(item.szName, arrCols[2]);
            ParseDouble(arrCols[3], arrEnds[3], item.dValue);
            recs.items.push_back(item);
        } else if (std::strcmp(arrCols[0], "PART") == 0) {
            PART part = PART();
            io::detail::parse<io::throw_on_overflow>(arrCols[1], part.nPart);
            io::detail::parse<io::throw_on_overflow>(arrCols[2], part.nQty);
            CopyText(part.szLabel, arrCols[3]);
            recs.parts.push_back(part);
        } else if (std::strcmp(arrCols[0], "NOTE") == 0) {
            NOTE note = NOTE();
            CopyText(note.szText, arrCols[1]);
            ParseDouble(arrCols[2], arrEnds[2], note.dWeight);
            io::detail::parse<io::throw_on_overflow>(arrCols[3], note.nLevel);
            recs.notes.push_back(note);
        } else {
            throw std::runtime_error("fccp peer: a line of an unknown record type");
        }
    }
}

// Compares whole objects, so bytes behind a text's NUL count as well, and doubles must agree in
// every bit: 0.0 and -0.0 would differ. The sizes are compared first, which keeps the index valid
// for both vectors.
template <class REC>
bool SameRecs(benchmark::State& state, const char* pszType, const std::vector<REC>& ours, const std::vector<REC>& peer)
{
    if (ours.size() != peer.size()) {
        state.SkipWithError((std::string("Load and the fccp peer read other numbers of ") + pszType).c_str());
        return false;
    }
    for (size_t i = 0; i < ours.size(); ++i) {
        if (std::memcmp(&ours[i], &peer[i], sizeof(REC)) != 0) {
            state.SkipWithError(
                (std::string("Load and the fccp peer read another ") + pszType + " at " + std::to_string(i)).c_str());
            return false;
        }
    }
    return true;
}

// Load's records of the mixed file must be the peer's, byte for byte.
bool CheckMixedRecords(benchmark::State& state, const std::string& strPath, const MIXED_RECS& peer)
{
    CMixedDb db;
    if (!Guarded(state, [&] {
            if (!db.Load(strPath.c_str()))
                throw std::runtime_error("Load could not open the mixed file");
        }))
        return false;
    return SameRecs(state, "ITEM", db.m_items.m_recs, peer.items) &&
           SameRecs(state, "PART", db.m_parts.m_recs, peer.parts) &&
           SameRecs(state, "NOTE", db.m_notes.m_recs, peer.notes);
}

// The first load is not timed. It supplies the records for the check against Load and grows the
// vectors, whose capacity the timed passes then reuse.
void BM_LoadMixed_Fccp(benchmark::State& state)
{
    const std::string& strPath = MixedFile();
    MIXED_RECS recs;
    try {
        FccpLoadMixed(strPath, recs);
    } catch (const std::exception& ex) {
        state.SkipWithError(ex.what());
        return;
    }
    if (!CheckMixedRecords(state, strPath, recs))
        return;
    size_t nRecs = 0;
    for (auto _ : state) {
        recs.items.clear();
        recs.parts.clear();
        recs.notes.clear();
        try {
            FccpLoadMixed(strPath, recs);
        } catch (const std::exception& ex) {
            state.SkipWithError(ex.what());
            return;
        }
        // The sum over the three types is the same in each pass, so the last one serves for the
        // rate.
        nRecs = recs.items.size() + recs.parts.size() + recs.notes.size();
        benchmark::ClobberMemory();
    }
    SetRates(state, FileSize(strPath), nRecs);
}

}  // namespace

// UseRealTime bases the rates on wall-clock time, so time spent waiting for the file counts too.
BENCHMARK(BM_LoadMixed_Fccp)->Name("LoadMixed/Fccp")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Load_Fccp)->Name("Load/Fccp")->Unit(benchmark::kMillisecond)->UseRealTime();
