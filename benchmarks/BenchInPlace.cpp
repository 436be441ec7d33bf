// The hand-written in-place peer of the mixed-host headline: the file read whole with read(2),
// each line split where it stands, numbers through std::from_chars, texts copied into the same
// structs and vectors as CMixedDb's, with no virtual call and no per-value interface. Its records
// are compared with Load's before timing, and with the bound host's.
#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cstring>
#include <stdexcept>

#include "BenchCommon.h"
#include "BenchData.h"
#include "BenchRecords.h"

namespace {

// One vector per record type, as in CMixedDb. The order within a type is the file's; the order
// between types is not kept, and Same does not need it.
struct INPLACE_RECS {
    std::vector<ITEM> items;
    std::vector<PART> parts;
    std::vector<NOTE> notes;
};

// The values of one line: keyword and up to three values, each [first, second).
struct LINE_VALUES {
    // Both arrays point into the file buffer and copy nothing, so they hold only while that buffer
    // is neither resized nor refilled. The values have no terminating NUL. Slot 0 is the keyword.
    const char* arrFirst[4];
    const char* arrLast[4];
    int nCount;
};

// Splits [p, pEnd) at commas; a value between double quotes loses them.
void SplitValues(const char* p, const char* pEnd, LINE_VALUES& v)
{
    v.nCount = 0;
    // The cap of 4 keeps the arrays in bounds and ends the scan there: in ITEM,7,"ab",1.5, the
    // comma after 1.5 starts no fifth value.
    while (p < pEnd && v.nCount < 4) {
        const char* pComma = static_cast<const char*>(std::memchr(p, ',', static_cast<size_t>(pEnd - p)));
        const char* pStop = pComma ? pComma : pEnd;
        // At least 2 bytes are required so that a lone quote is not taken as both the opening and
        // the closing one; "" becomes an empty value. The comma is searched for first, so a quoted
        // text must not contain one.
        if (pStop - p >= 2 && *p == '"' && pStop[-1] == '"') {
            v.arrFirst[v.nCount] = p + 1;
            v.arrLast[v.nCount] = pStop - 1;
        } else {
            v.arrFirst[v.nCount] = p;
            v.arrLast[v.nCount] = pStop;
        }
        ++v.nCount;
        if (!pComma)
            break;
        p = pComma + 1;
    }
}

// from_chars needs no NUL and gives the place where it stopped. Stopping short of pEnd means
// leftover characters: 12x stops at the x and throws.
template <class T>
void Number(const char* p, const char* pEnd, T& value)
{
    if (std::from_chars(p, pEnd, value).ptr != pEnd)
        throw std::runtime_error("in-place peer: a value that is no number");
}

// The whole array is zeroed, not just terminated, because Same compares the records' raw bytes,
// including those behind the text. A text of N or more characters is cut to N - 1, which leaves
// the final NUL in place.
template <size_t N>
void Text(char (&szOut)[N], const char* p, const char* pEnd)
{
    std::memset(szOut, 0, N);
    const size_t nLen = static_cast<size_t>(pEnd - p);
    std::memcpy(szOut, p, nLen < N - 1 ? nLen : N - 1);
}

// Reads slot 0 unchecked, so the line must have been split into at least one value. Keywords are
// exactly 4 bytes and case matters.
bool Is(const LINE_VALUES& v, const char* pszKeyword)
{
    const size_t nLen = static_cast<size_t>(v.arrLast[0] - v.arrFirst[0]);
    return nLen == 4 && std::memcmp(v.arrFirst[0], pszKeyword, 4) == 0;
}

void ParseLine(const char* p, const char* pEnd, INPLACE_RECS& recs)
{
    // The comment goes first, then the CR of a CRLF line end, so a line with only a comment or a
    // bare CR becomes empty and adds no record. The cut ignores quotes.
    if (const void* pMark = std::memchr(p, ';', static_cast<size_t>(pEnd - p)))
        pEnd = static_cast<const char*>(pMark);
    if (pEnd > p && pEnd[-1] == '\r')
        --pEnd;
    if (pEnd == p)
        return;
    LINE_VALUES v;
    SplitValues(p, pEnd, v);
    if (v.nCount != 4)
        throw std::runtime_error("in-place peer: a line of another value count");
    if (Is(v, "ITEM")) {
        ITEM item{};
        Number(v.arrFirst[1], v.arrLast[1], item.nId);
        Text(item.szName, v.arrFirst[2], v.arrLast[2]);
        Number(v.arrFirst[3], v.arrLast[3], item.dValue);
        recs.items.push_back(item);
    } else if (Is(v, "PART")) {
        PART part{};
        Number(v.arrFirst[1], v.arrLast[1], part.nPart);
        Number(v.arrFirst[2], v.arrLast[2], part.nQty);
        Text(part.szLabel, v.arrFirst[3], v.arrLast[3]);
        recs.parts.push_back(part);
    } else if (Is(v, "NOTE")) {
        NOTE note{};
        Text(note.szText, v.arrFirst[1], v.arrLast[1]);
        Number(v.arrFirst[2], v.arrLast[2], note.dWeight);
        Number(v.arrFirst[3], v.arrLast[3], note.nLevel);
        recs.notes.push_back(note);
    } else {
        throw std::runtime_error("in-place peer: an unknown keyword");
    }
}

// The whole file into buf (reused), then line by line in place.
void InPlaceLoadMixed(const std::string& strPath, std::vector<char>& buf, INPLACE_RECS& recs)
{
    const int fd = open(strPath.c_str(), O_RDONLY);
    if (fd < 0)
        throw std::runtime_error("in-place peer: cannot open the file");
    size_t nSize = 0;
    for (;;) {
        // Keeps at least 1 MiB free for each read, growing by 64 MiB. A buffer kept from an
        // earlier pass is already large enough for the same file, so timed passes do not grow it.
        // buf.size() is therefore not the data's length; nSize is.
        if (buf.size() - nSize < (1 << 20))
            buf.resize(buf.size() + (64 << 20));
        const ssize_t nRead = read(fd, buf.data() + nSize, buf.size() - nSize);
        if (nRead < 0) {
            close(fd);
            throw std::runtime_error("in-place peer: read error");
        }
        if (nRead == 0)
            break;
        nSize += static_cast<size_t>(nRead);
    }
    close(fd);
    // Pointers are taken only now, since a resize during reading could have moved the buffer.
    const char* p = buf.data();
    const char* const pEnd = p + nSize;
    while (p < pEnd) {
        const char* pLf = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(pEnd - p)));
        // A last line without a line feed runs to the end of the data. The step past it then lands
        // at pEnd + 1, still inside the buffer's spare room, and ends the loop.
        const char* pLineEnd = pLf ? pLf : pEnd;
        ParseLine(p, pLineEnd, recs);
        p = pLineEnd + 1;
    }
}

// Compares raw bytes, so doubles must agree bit for bit and padding counts too. The empty case is
// settled first because data() may then be null.
template <class REC>
bool Same(const std::vector<REC>& a, const std::vector<REC>& b)
{
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(REC)) == 0);
}

// The peer's records, and the bound host's, must be Load's byte for byte.
bool CheckAgainstLoad(benchmark::State& state, const INPLACE_RECS& recs)
{
    CMixedDb db;
    CMixedDb dbBound(true);
    if (!Guarded(state, [&] {
            db.Load(MixedFile().c_str());
            dbBound.Load(MixedFile().c_str());
        }))
        return false;
    if (!Same(db.m_items.m_recs, recs.items) || !Same(db.m_parts.m_recs, recs.parts) ||
        !Same(db.m_notes.m_recs, recs.notes)) {
        state.SkipWithError("the in-place peer gave other records than Load");
        return false;
    }
    if (!Same(db.m_items.m_recs, dbBound.m_items.m_recs) || !Same(db.m_parts.m_recs, dbBound.m_parts.m_recs) ||
        !Same(db.m_notes.m_recs, dbBound.m_notes.m_recs)) {
        state.SkipWithError("the bound host gave other records than Load");
        return false;
    }
    return true;
}

void BM_LoadMixed_InPlace(benchmark::State& state)
{
    const std::string& strPath = MixedFile();
    std::vector<char> buf;
    INPLACE_RECS recs;
    // This untimed pass also grows buf and the vectors to full size, so the timed passes reuse
    // memory already touched. The check is not reached when the load threw.
    if (!Guarded(state, [&] { InPlaceLoadMixed(strPath, buf, recs); }) || !CheckAgainstLoad(state, recs))
        return;
    size_t nRecs = 0;
    for (auto _ : state) {
        recs.items.clear();
        recs.parts.clear();
        recs.notes.clear();
        if (!Guarded(state, [&] { InPlaceLoadMixed(strPath, buf, recs); }))
            return;
        nRecs = recs.items.size() + recs.parts.size() + recs.notes.size();
        benchmark::ClobberMemory();
    }
    SetRates(state, FileSize(strPath), nRecs);
}

}  // namespace

// BenchMain.cpp looks the result up under this exact name for its target table; a changed name
// would turn those rows into "not run".
BENCHMARK(BM_LoadMixed_InPlace)->Name("LoadMixed/InPlace")->Unit(benchmark::kMillisecond)->UseRealTime();
