// Sorted runs in scratch files and their merge, for textdb sort.
#include "ExtSort.h"

#include "Values.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <limits>
#include <system_error>
#include <thread>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace textdb {

namespace {

const size_t SPOOL_BUFFER = 128 * 1024;
// The runs one merge reads at once; more are merged in levels, each run read through a buffer.
const size_t MERGE_FAN_IN = 32;
// A record in the buffer's sort: the first key as a number whose order is the key's, beside the
// record, so that most comparisons read neither the keys nor the blocks.
struct SORT_ITEM {
    uint64_t nPrefix;
    uint32_t nRec;
};

// The runs held open at most while the file is read: more are merged on the way.
const size_t MAX_RUNS = 128;
// The buffer's chunks: a sixteenth of it, from 4 KiB to 1 MiB.
size_t ChunkBytes(unsigned long long nBudget)
{
    return static_cast<size_t>(std::min<unsigned long long>(std::max<unsigned long long>(nBudget / 16, 4096), 1 << 20));
}

[[noreturn]] void ScratchFailed(const char* pszWhat)
{
    throw CScratchError{std::string("scratch file: ") + pszWhat + ": " + std::strerror(errno ? errno : EIO)};
}

void WriteAll(int nFd, const char* p, size_t nCount)
{
    while (nCount) {
#ifdef _WIN32
        const int nDone = _write(nFd, p, static_cast<unsigned>(std::min<size_t>(nCount, 1 << 30)));
#else
        const ssize_t nDone = write(nFd, p, nCount);
#endif
        if (nDone < 0 && errno == EINTR)
            continue;
        if (nDone <= 0)
            ScratchFailed("write");
        p += nDone;
        nCount -= static_cast<size_t>(nDone);
    }
}

size_t ReadSome(int nFd, char* p, size_t nCount)
{
    for (;;) {
#ifdef _WIN32
        const int nDone = _read(nFd, p, static_cast<unsigned>(nCount));
#else
        const ssize_t nDone = read(nFd, p, nCount);
#endif
        if (nDone < 0 && errno == EINTR)
            continue;
        if (nDone < 0)
            ScratchFailed("read");
        return static_cast<size_t>(nDone);
    }
}

uint32_t Length32(size_t nLength)
{
    if (nLength > std::numeric_limits<uint32_t>::max()) {
        errno = EFBIG;
        ScratchFailed("a text of 4 GiB or more");
    }
    return static_cast<uint32_t>(nLength);
}

void Put32(std::string& strOut, uint32_t n) { strOut.append(reinterpret_cast<const char*>(&n), sizeof n); }

uint32_t Get32(const char* p)
{
    uint32_t n;
    std::memcpy(&n, p, sizeof n);
    return n;
}

}  // namespace

void CSpool::Append(const void* p, size_t nCount)
{
    m_strBuf.append(static_cast<const char*>(p), nCount);
    m_nWritten += nCount;
    if (m_bFile || !m_nMemory ? m_strBuf.size() >= SPOOL_BUFFER : m_strBuf.size() > std::max(m_nMemory, SPOOL_BUFFER))
        Flush();
}

void CSpool::Flush()
{
    if (!m_bFile) {
        if (m_File.Create() < 0)
            ScratchFailed("create");
        m_bFile = true;
    }
    WriteAll(m_File.Fd(), m_strBuf.data(), m_strBuf.size());
    m_strBuf.clear();
}

void CSpool::StartReading()
{
    m_nPos = 0;
    if (!m_bFile && m_nMemory)
        return;
    if (!m_strBuf.empty() || !m_bFile)
        Flush();
    // The buffer that filled the file is not needed past here.
    std::string().swap(m_strBuf);
#ifdef _WIN32
    const bool bSeek = _lseeki64(m_File.Fd(), 0, SEEK_SET) == 0;
#else
    const bool bSeek = lseek(m_File.Fd(), 0, SEEK_SET) == 0;
#endif
    if (!bSeek)
        ScratchFailed("seek");
}

bool CSpool::Fill()
{
    if (!m_bFile)
        return false;
    m_strBuf.erase(0, m_nPos);
    m_nPos = 0;
    const size_t nHad = m_strBuf.size();
    m_strBuf.resize(nHad + SPOOL_BUFFER);
    const size_t nRead = ReadSome(m_File.Fd(), &m_strBuf[nHad], SPOOL_BUFFER);
    m_strBuf.resize(nHad + nRead);
    return nRead > 0;
}

bool CSpool::Read(void* p, size_t nCount)
{
    char* pOut = static_cast<char*>(p);
    size_t nDone = 0;
    while (nDone < nCount) {
        if (m_nPos == m_strBuf.size() && !Fill()) {
            if (nDone == 0)
                return false;
            errno = EIO;
            ScratchFailed("read back short");
        }
        const size_t nTake = std::min(nCount - nDone, m_strBuf.size() - m_nPos);
        std::memcpy(pOut + nDone, m_strBuf.data() + m_nPos, nTake);
        m_nPos += nTake;
        nDone += nTake;
    }
    return true;
}

void CSpool::Clear()
{
    std::string().swap(m_strBuf);
    m_nPos = 0;
    m_File.Close();
    m_bFile = false;
    m_nWritten = 0;
}

void AppendBlock(std::string& strOut, const CValues& values, const std::string& strComment,
                 const std::vector<std::string>& arrLines, size_t nFirstLine)
{
    const size_t nValues = values.Count();
    Put32(strOut, Length32(nValues));
    Put32(strOut, Length32(arrLines.size() - nFirstLine));
    for (size_t n = 0; n < nValues; ++n)
        Put32(strOut, Length32(values.Length(n)));
    Put32(strOut, Length32(strComment.size()));
    for (size_t n = nFirstLine; n < arrLines.size(); ++n)
        Put32(strOut, Length32(arrLines[n].size()));
    for (size_t n = 0; n < nValues; ++n) {
        strOut.append(values.Text(n), values.Length(n));
        strOut += '\0';
    }
    strOut += strComment;
    strOut += '\0';
    for (size_t n = nFirstLine; n < arrLines.size(); ++n) {
        strOut += arrLines[n];
        strOut += '\0';
    }
}

size_t CBlockValues::BlockLength(const char* p)
{
    const size_t nTexts = static_cast<size_t>(Get32(p)) + 1 + Get32(p + 4);
    size_t nLength = 8 + 4 * nTexts;
    for (size_t n = 0; n < nTexts; ++n)
        nLength += Get32(p + 8 + 4 * n) + 1;
    return nLength;
}

size_t CBlockValues::Parse(const char* p)
{
    m_nValues = Get32(p);
    const size_t nTexts = m_nValues + 1 + Get32(p + 4);
    m_arrTexts.resize(nTexts);
    m_arrLengths.resize(nTexts);
    const char* pText = p + 8 + 4 * nTexts;
    for (size_t n = 0; n < nTexts; ++n) {
        m_arrLengths[n] = Get32(p + 8 + 4 * n);
        m_arrTexts[n] = pText;
        pText += m_arrLengths[n] + 1;
    }
    return static_cast<size_t>(pText - p);
}

CKeyOrder::CKeyOrder(const SCHEMA_TYPE& type, const std::vector<SORT_KEY>& arrKeys) : m_arrKeys(arrKeys)
{
    for (const SORT_KEY& key : arrKeys) {
        const MemoDbType nType = type.arrFields[static_cast<size_t>(key.nField)].nType;
        m_arrTypes.push_back(nType);
        m_arrText.push_back(nType == MEMODB_STRING);
    }
}

void CKeyOrder::KeysOf(const CBlockValues& block, KEY_VALUE* pKeys) const
{
    for (size_t k = 0; k < m_arrKeys.size(); ++k) {
        const size_t nField = static_cast<size_t>(m_arrKeys[k].nField);
        KEY_VALUE& value = pKeys[k];
        value = KEY_VALUE{0.0, nullptr, 0};
        if (nField >= block.Count())
            continue;
        if (m_arrText[k]) {
            value.pszText = block.Text(nField);
            value.nLength = block.Length(nField);
        } else {
            value.dValue = NumericValue(m_arrTypes[k], std::string(block.Text(nField), block.Length(nField)));
        }
    }
}

int CKeyOrder::Compare(const KEY_VALUE* pA, const KEY_VALUE* pB) const
{
    for (size_t k = 0; k < m_arrKeys.size(); ++k) {
        const KEY_VALUE& a = pA[k];
        const KEY_VALUE& b = pB[k];
        int nCmp;
        if (!m_arrText[k]) {
            nCmp = a.dValue < b.dValue ? -1 : a.dValue > b.dValue ? 1 : 0;
        } else {
            const size_t nCommon = std::min(a.nLength, b.nLength);
            nCmp = nCommon ? std::memcmp(a.pszText, b.pszText, nCommon) : 0;
            if (!nCmp)
                nCmp = a.nLength < b.nLength ? -1 : a.nLength > b.nLength ? 1 : 0;
        }
        if (nCmp)
            return m_arrKeys[k].bDescending ? -nCmp : nCmp;
    }
    return 0;
}

namespace {

uint64_t KeyPrefix(const KEY_VALUE& key, bool bText, bool bDescending)
{
    uint64_t nPrefix = 0;
    if (bText) {
        // The first 8 bytes, the first the most significant; a shorter text is padded with 0, and
        // no value holds a NUL, so only texts that tie here need the whole comparison.
        for (size_t n = 0; n < 8; ++n)
            nPrefix = nPrefix << 8 | (n < key.nLength ? static_cast<unsigned char>(key.pszText[n]) : 0u);
    } else {
        // -0 and 0 are equal, and so must their prefixes be.
        const double dValue = key.dValue == 0 ? 0.0 : key.dValue;
        std::memcpy(&nPrefix, &dValue, sizeof nPrefix);
        nPrefix = (nPrefix >> 63) ? ~nPrefix : nPrefix | (uint64_t(1) << 63);
    }
    return bDescending ? ~nPrefix : nPrefix;
}

}  // namespace

// A run read back record by record: each record is its length (u64) then its block.
class CExternalSort::CRunCursor {
public:
    CRunCursor(CSpool& run, const CKeyOrder& order) : m_Run(run), m_Order(order), m_arrKeys(order.Keys()) {}

    // Reads the next record: false after the last.
    bool Advance()
    {
        uint64_t nLength = 0;
        if (!m_Run.Read(&nLength, sizeof nLength))
            return false;
        m_strRecord.resize(static_cast<size_t>(nLength));
        if (nLength && !m_Run.Read(&m_strRecord[0], static_cast<size_t>(nLength))) {
            errno = EIO;
            ScratchFailed("read back short");
        }
        m_Block.Parse(m_strRecord.data());
        m_Order.KeysOf(m_Block, m_arrKeys.data());
        m_nPrefix = KeyPrefix(m_arrKeys[0], m_Order.Text(0), m_Order.Descending(0));
        return true;
    }
    uint64_t Prefix() const { return m_nPrefix; }
    const CBlockValues& Block() const { return m_Block; }
    const std::string& Record() const { return m_strRecord; }
    const KEY_VALUE* Keys() const { return m_arrKeys.data(); }

private:
    CSpool& m_Run;
    const CKeyOrder& m_Order;
    std::string m_strRecord;
    CBlockValues m_Block;
    std::vector<KEY_VALUE> m_arrKeys;
    uint64_t m_nPrefix = 0;  // the first key's, as the buffer's sort takes it
};

namespace {

void WriteRecord(CSpool& run, const char* pBlock, size_t nLength)
{
    const uint64_t nLength64 = nLength;
    run.Append(&nLength64, sizeof nLength64);
    run.Append(pBlock, nLength);
}

}  // namespace

CExternalSort::CExternalSort(const SCHEMA_TYPE& type, const std::vector<SORT_KEY>& arrKeys, unsigned long long nBudget,
                             int nThreads)
    : m_Order(type, arrKeys), m_nBudget(nBudget), m_nThreads(std::max(1, nThreads))
{}

CExternalSort::~CExternalSort() = default;

bool CExternalSort::BufferFull(size_t nBlock) const
{
    if (m_arrRecs.empty())
        return false;  // a record larger than the buffer is held alone
    // A vector that grows holds its old and its new storage for a moment: half as much again as
    // the new one, twice as large as the old.
    auto Peak = [](size_t nSize, size_t nCapacity, size_t nElement) {
        return static_cast<unsigned long long>(nSize < nCapacity ? nCapacity : 3 * std::max<size_t>(nCapacity, 1)) *
               nElement;
    };
    unsigned long long nNeed = m_nChunkBytes;
    if (m_nChunkUsed + nBlock > m_nChunkSize)
        nNeed += std::max(nBlock, ChunkBytes(m_nBudget));
    nNeed += Peak(m_arrRecs.size(), m_arrRecs.capacity(), sizeof(const char*));
    nNeed += Peak(m_arrKeys.size() + m_Order.Keys(), m_arrKeys.capacity(), sizeof(KEY_VALUE));
    // The sort's items, the array its merges write into, and the order.
    nNeed += (m_arrRecs.size() + 1) * (2 * sizeof(SORT_ITEM) + sizeof(uint32_t));
    return nNeed > m_nBudget;
}

void CExternalSort::Add(const std::string& strBlock)
{
    if (BufferFull(strBlock.size()) || m_arrRecs.size() >= std::numeric_limits<uint32_t>::max())
        SpillBuffer();
    if (m_nChunkUsed + strBlock.size() > m_nChunkSize) {
        m_nChunkSize = std::max(strBlock.size(), ChunkBytes(m_nBudget));
        m_arrChunks.emplace_back(new char[m_nChunkSize]);
        m_nChunkBytes += m_nChunkSize;
        m_nChunkUsed = 0;
    }
    char* pBlock = m_arrChunks.back().get() + m_nChunkUsed;
    std::memcpy(pBlock, strBlock.data(), strBlock.size());
    m_nChunkUsed += strBlock.size();
    m_arrRecs.push_back(pBlock);
    m_Block.Parse(pBlock);
    m_arrKeys.resize(m_arrKeys.size() + m_Order.Keys());
    m_Order.KeysOf(m_Block, m_arrKeys.data() + m_arrKeys.size() - m_Order.Keys());
}

void CExternalSort::SortBuffer()
{
    const size_t nRecs = m_arrRecs.size();
    const size_t nKeys = m_Order.Keys();
    std::vector<SORT_ITEM> arrItems(nRecs);
    for (size_t n = 0; n < nRecs; ++n)
        arrItems[n] = SORT_ITEM{KeyPrefix(m_arrKeys[n * nKeys], m_Order.Text(0), m_Order.Descending(0)),
                                static_cast<uint32_t>(n)};
    // The record's place in the file settles a tie: the order is total, so a sort that is not
    // stable gives the stable order, and needs no room beyond the two arrays counted.
    const auto fnLess = [&](const SORT_ITEM& a, const SORT_ITEM& b) {
        if (a.nPrefix != b.nPrefix)
            return a.nPrefix < b.nPrefix;
        const int nCmp = m_Order.Compare(&m_arrKeys[a.nRec * nKeys], &m_arrKeys[b.nRec * nKeys]);
        return nCmp ? nCmp < 0 : a.nRec < b.nRec;
    };
    // Pieces sorted on threads of their own, then merged pair by pair into the other array.
    size_t nPieces = std::min<size_t>(static_cast<size_t>(m_nThreads), nRecs / 4096 + 1);
    std::vector<size_t> arrBounds;
    for (size_t n = 0; n <= nPieces; ++n)
        arrBounds.push_back(nRecs * n / nPieces);
    const auto fnRun = [](std::vector<std::function<void()>>& arrJobs) {
        std::vector<std::thread> arrThreads;
        size_t nStarted = 0;
        try {
            for (; nStarted + 1 < arrJobs.size(); ++nStarted)
                arrThreads.emplace_back(arrJobs[nStarted]);
        } catch (const std::system_error&) {
            // No thread to be had: this one does the rest.
        }
        for (size_t n = nStarted; n < arrJobs.size(); ++n)
            arrJobs[n]();
        for (std::thread& thread : arrThreads)
            thread.join();
    };
    std::vector<std::function<void()>> arrJobs;
    for (size_t n = 0; n < nPieces; ++n)
        arrJobs.emplace_back([&, n] {
            std::sort(arrItems.begin() + static_cast<long>(arrBounds[n]),
                      arrItems.begin() + static_cast<long>(arrBounds[n + 1]), fnLess);
        });
    fnRun(arrJobs);
    std::vector<SORT_ITEM> arrOther(nPieces > 1 ? nRecs : 0);
    while (arrBounds.size() > 2) {
        arrJobs.clear();
        std::vector<size_t> arrNext;
        for (size_t n = 0; n + 1 < arrBounds.size(); n += 2) {
            arrNext.push_back(arrBounds[n]);
            const size_t nFirst = arrBounds[n], nMiddle = arrBounds[n + 1];
            const size_t nLast = n + 2 < arrBounds.size() ? arrBounds[n + 2] : nMiddle;
            arrJobs.emplace_back([&, nFirst, nMiddle, nLast] {
                const auto itFrom = arrItems.begin();
                std::merge(itFrom + static_cast<long>(nFirst), itFrom + static_cast<long>(nMiddle),
                           itFrom + static_cast<long>(nMiddle), itFrom + static_cast<long>(nLast),
                           arrOther.begin() + static_cast<long>(nFirst), fnLess);
            });
        }
        arrNext.push_back(nRecs);
        fnRun(arrJobs);
        arrItems.swap(arrOther);
        arrBounds.swap(arrNext);
    }
    m_arrSorted.resize(nRecs);
    for (size_t n = 0; n < nRecs; ++n)
        m_arrSorted[n] = arrItems[n].nRec;
    m_nNext = 0;
}

void CExternalSort::ClearBuffer()
{
    m_arrChunks.clear();
    m_nChunkBytes = 0;
    m_nChunkUsed = 0;
    m_nChunkSize = 0;
    m_arrRecs.clear();
    m_arrKeys.clear();
    m_arrSorted.clear();
}

void CExternalSort::SpillBuffer()
{
    SortBuffer();
    m_arrRuns.push_back(std::make_unique<CSpool>());
    CSpool& run = *m_arrRuns.back();
    for (uint32_t nRec : m_arrSorted)
        WriteRecord(run, m_arrRecs[nRec], CBlockValues::BlockLength(m_arrRecs[nRec]));
    ClearBuffer();
    if (m_arrRuns.size() >= MAX_RUNS)
        MergeLevel();
}

void CExternalSort::MergeLevel()
{
    // Consecutive runs merged into one keep the runs in the order of the file.
    std::vector<std::unique_ptr<CSpool>> arrMerged;
    for (size_t nFirst = 0; nFirst < m_arrRuns.size(); nFirst += MERGE_FAN_IN) {
        const size_t nLast = std::min(m_arrRuns.size(), nFirst + MERGE_FAN_IN);
        arrMerged.push_back(std::make_unique<CSpool>());
        m_arrCursors.clear();
        for (size_t n = nFirst; n < nLast; ++n) {
            m_arrRuns[n]->StartReading();
            m_arrCursors.push_back(std::make_unique<CRunCursor>(*m_arrRuns[n], m_Order));
        }
        StartMerge();
        while (Next()) {
            const CRunCursor& cursor = *m_arrCursors[m_arrHeap.front()];
            WriteRecord(*arrMerged.back(), cursor.Record().data(), cursor.Record().size());
        }
        for (size_t n = nFirst; n < nLast; ++n)
            m_arrRuns[n]->Clear();
    }
    m_arrCursors.clear();
    m_arrRuns.swap(arrMerged);
    m_bMerging = false;
}

bool CExternalSort::After(size_t nA, size_t nB) const
{
    const CRunCursor& a = *m_arrCursors[nA];
    const CRunCursor& b = *m_arrCursors[nB];
    if (a.Prefix() != b.Prefix())
        return a.Prefix() > b.Prefix();
    const int nCmp = m_Order.Compare(a.Keys(), b.Keys());
    return nCmp ? nCmp > 0 : nA > nB;
}

void CExternalSort::StartMerge()
{
    m_bMerging = true;
    m_arrHeap.clear();
    for (size_t n = 0; n < m_arrCursors.size(); ++n)
        if (m_arrCursors[n]->Advance())
            m_arrHeap.push_back(n);
    std::make_heap(m_arrHeap.begin(), m_arrHeap.end(), [&](size_t nA, size_t nB) { return After(nA, nB); });
    m_bMerging = !m_arrHeap.empty();
    m_nNext = 0;
}

void CExternalSort::Finish()
{
    if (m_arrRuns.empty()) {
        SortBuffer();
        return;
    }
    if (!m_arrRecs.empty())
        SpillBuffer();
    while (m_arrRuns.size() > MERGE_FAN_IN)
        MergeLevel();
    for (auto& pRun : m_arrRuns) {
        pRun->StartReading();
        m_arrCursors.push_back(std::make_unique<CRunCursor>(*pRun, m_Order));
    }
    StartMerge();
    m_bMerging = true;
}

const CBlockValues* CExternalSort::Next()
{
    if (!m_bMerging) {
        if (m_nNext >= m_arrSorted.size())
            return nullptr;
        m_Block.Parse(m_arrRecs[m_arrSorted[m_nNext++]]);
        return &m_Block;
    }
    // The heap's top is the record handed out last (from the second call on): its cursor moves
    // on first. A tie goes to the earlier run, which holds the earlier records of the file.
    const auto fnAfter = [&](size_t nA, size_t nB) { return After(nA, nB); };
    if (m_nNext++ > 0 && !m_arrHeap.empty()) {
        std::pop_heap(m_arrHeap.begin(), m_arrHeap.end(), fnAfter);
        if (m_arrCursors[m_arrHeap.back()]->Advance())
            std::push_heap(m_arrHeap.begin(), m_arrHeap.end(), fnAfter);
        else
            m_arrHeap.pop_back();
    }
    if (m_arrHeap.empty())
        return nullptr;
    return &m_arrCursors[m_arrHeap.front()]->Block();
}

void CExternalSort::Clear()
{
    ClearBuffer();
    m_arrCursors.clear();
    m_arrRuns.clear();
    m_arrHeap.clear();
    m_bMerging = false;
}

}  // namespace textdb
