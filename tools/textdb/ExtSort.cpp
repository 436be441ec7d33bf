// Sorted runs in scratch files and their merge, for textdb sort.
#include "ExtSort.h"

#include "Values.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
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
// The runs one merge reads at once; more are merged in levels, each run read through a buffer
// that is a share of MERGE_MEMORY, from 32 KiB to SPOOL_BUFFER. A fan-in this wide merges the runs
// of a file 16 times the buffer in one pass.
const size_t MERGE_FAN_IN = 128;
const size_t MERGE_MEMORY = 4 << 20;
// A record in the buffer's sort: the first key as a number whose order is the key's, beside the
// record, so that most comparisons read neither the keys nor the blocks.
struct SORT_ITEM {
    uint64_t nPrefix;
    uint32_t nPrefix2;  // a text's next 4 bytes, in the room the record number leaves
    uint32_t nRec;
};
// The records whose lines a maker makes in one go: about 100 KiB of lines at 50 bytes a record.
const size_t LINE_BATCH = 2048;
// A run's entry holds a record's lines, or its block when no lines were made for it.
const char ENTRY_LINES = 'T';
const char ENTRY_BLOCK = 'B';

// Runs the jobs, all but the last on threads of their own (fewer when no thread is to be had),
// and passes on the first exception a job threw once all are done.
void RunJobs(const std::vector<std::function<void()>>& arrJobs)
{
    std::vector<std::exception_ptr> arrErrors(arrJobs.size());
    const auto fnJob = [&](size_t n) {
        try {
            arrJobs[n]();
        } catch (...) {
            arrErrors[n] = std::current_exception();
        }
    };
    std::vector<std::thread> arrThreads;
    size_t nStarted = 0;
    try {
        for (; nStarted + 1 < arrJobs.size(); ++nStarted)
            arrThreads.emplace_back(fnJob, nStarted);
    } catch (const std::system_error&) {
        // No thread to be had: this one does the rest.
    }
    for (size_t n = nStarted; n < arrJobs.size(); ++n)
        fnJob(n);
    for (std::thread& thread : arrThreads)
        thread.join();
    for (const std::exception_ptr& pError : arrErrors)
        if (pError)
            std::rethrow_exception(pError);
}

// The runs held open at most while the file is read: more are merged on the way.
const size_t MAX_RUNS = 2 * MERGE_FAN_IN;

// The read buffer of each of nRuns runs merged at once.
size_t MergeBuffer(size_t nRuns)
{
    return std::max<size_t>(32 * 1024, std::min(SPOOL_BUFFER, MERGE_MEMORY / std::max<size_t>(nRuns, 1)));
}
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
    MakeFile();
    WriteAll(m_File.Fd(), m_strBuf.data(), m_strBuf.size());
    m_strBuf.clear();
}

void CSpool::MakeFile()
{
    if (m_bFile)
        return;
    if (m_File.Create() < 0)
        ScratchFailed("create");
    m_bFile = true;
}

void CSpool::EndWriting()
{
    if (!m_bFile && m_nMemory)
        return;
    Flush();
    std::string().swap(m_strBuf);
}

void CSpool::StartReading(size_t nReadBuffer)
{
    m_nPos = 0;
    m_nReadBuffer = nReadBuffer;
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
    // The bytes left over and those read stay within the buffer's first room, so that it does
    // not grow to twice that as a string would.
    const size_t nHad = m_strBuf.size();
    const size_t nWant = m_nReadBuffer > 2 * nHad ? m_nReadBuffer - nHad : m_nReadBuffer;
    m_strBuf.resize(nHad + nWant);
    const size_t nRead = ReadSome(m_File.Fd(), &m_strBuf[nHad], nWant);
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

const char* CSpool::Take(size_t nCount)
{
    while (m_strBuf.size() - m_nPos < nCount)
        if (!Fill()) {
            if (m_nPos == m_strBuf.size())
                return nullptr;
            errno = EIO;
            ScratchFailed("read back short");
        }
    const char* p = m_strBuf.data() + m_nPos;
    m_nPos += nCount;
    return p;
}

void CSpool::Clear()
{
    std::string().swap(m_strBuf);
    m_nPos = 0;
    m_File.Close();
    m_bFile = false;
    m_nWritten = 0;
}

namespace {

// The lengths of a block's texts into arrLengths: the values, the comment, the lines. The bytes
// of the block.
size_t BlockLengths(const CValues& values, const std::string& strComment, const std::vector<std::string>& arrLines,
                    size_t nFirstLine, std::vector<uint32_t>& arrLengths)
{
    arrLengths.clear();
    const size_t nValues = values.Count();
    for (size_t n = 0; n < nValues; ++n)
        arrLengths.push_back(Length32(values.Length(n)));
    arrLengths.push_back(Length32(strComment.size()));
    for (size_t n = nFirstLine; n < arrLines.size(); ++n)
        arrLengths.push_back(Length32(arrLines[n].size()));
    Length32(arrLines.size() - nFirstLine);
    size_t nBytes = 8 + 4 * arrLengths.size();
    for (uint32_t nLength : arrLengths)
        nBytes += nLength + 1;
    return nBytes;
}

// Writes the block at p, BlockLengths's bytes; ppTexts, when given, receives where each value
// stands in it.
void WriteBlock(char* p, const CValues& values, const std::string& strComment, const std::vector<std::string>& arrLines,
                size_t nFirstLine, const std::vector<uint32_t>& arrLengths, const char** ppTexts)
{
    const size_t nValues = values.Count();
    const uint32_t arrCounts[2] = {static_cast<uint32_t>(nValues), static_cast<uint32_t>(arrLines.size() - nFirstLine)};
    std::memcpy(p, arrCounts, sizeof arrCounts);
    std::memcpy(p + 8, arrLengths.data(), 4 * arrLengths.size());
    p += 8 + 4 * arrLengths.size();
    const auto fnText = [&](const char* pch, size_t nLength) {
        std::memcpy(p, pch, nLength);
        p[nLength] = '\0';
        p += nLength + 1;
    };
    for (size_t n = 0; n < nValues; ++n) {
        if (ppTexts)
            ppTexts[n] = p;
        fnText(values.Text(n), arrLengths[n]);
    }
    fnText(strComment.data(), strComment.size());
    for (size_t n = nFirstLine; n < arrLines.size(); ++n)
        fnText(arrLines[n].data(), arrLines[n].size());
}

}  // namespace

void AppendBlock(std::string& strOut, const CValues& values, const std::string& strComment,
                 const std::vector<std::string>& arrLines, size_t nFirstLine)
{
    std::vector<uint32_t> arrLengths;
    const size_t nBytes = BlockLengths(values, strComment, arrLines, nFirstLine, arrLengths);
    const size_t nStart = strOut.size();
    strOut.resize(nStart + nBytes);
    WriteBlock(&strOut[nStart], values, strComment, arrLines, nFirstLine, arrLengths, nullptr);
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

void CKeyOrder::KeysOf(const CValues& values, const char* const* ppTexts, KEY_VALUE* pKeys) const
{
    for (size_t k = 0; k < m_arrKeys.size(); ++k) {
        const size_t nField = static_cast<size_t>(m_arrKeys[k].nField);
        KEY_VALUE& value = pKeys[k];
        value = KEY_VALUE{0.0, nullptr, 0};
        if (nField >= values.Count())
            continue;
        if (m_arrText[k]) {
            value.pszText = ppTexts[nField];
            value.nLength = values.Length(nField);
        } else {
            value.dValue = NumericValue(m_arrTypes[k], std::string(ppTexts[nField], values.Length(nField)));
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

// The first key as two numbers whose order is the key's: a text's first 12 bytes, the first the
// most significant, or a number's bits.
void KeyPrefix(const KEY_VALUE& key, bool bText, bool bDescending, uint64_t& nPrefix, uint32_t& nPrefix2)
{
    nPrefix = 0;
    nPrefix2 = 0;
    if (bText) {
        // A shorter text is padded with 0, and no value holds a NUL, so only texts that tie here
        // need the whole comparison.
        for (size_t n = 0; n < 8; ++n)
            nPrefix = nPrefix << 8 | (n < key.nLength ? static_cast<unsigned char>(key.pszText[n]) : 0u);
        for (size_t n = 8; n < 12; ++n)
            nPrefix2 = nPrefix2 << 8 | (n < key.nLength ? static_cast<unsigned char>(key.pszText[n]) : 0u);
    } else {
        // -0 and 0 are equal, and so must their prefixes be.
        const double dValue = key.dValue == 0 ? 0.0 : key.dValue;
        std::memcpy(&nPrefix, &dValue, sizeof nPrefix);
        nPrefix = (nPrefix >> 63) ? ~nPrefix : nPrefix | (uint64_t(1) << 63);
    }
    if (bDescending) {
        nPrefix = ~nPrefix;
        nPrefix2 = ~nPrefix2;
    }
}

void Put(std::string& strOut, const void* p, size_t nCount) { strOut.append(static_cast<const char*>(p), nCount); }

// A run's entry: its length (u32, the bytes after it), its kind, the keys (a number as its
// double, a text as its length, u32, and its bytes), then the lines or the block.
void AppendEntry(std::string& strOut, const CKeyOrder& order, const KEY_VALUE* pKeys, char chKind, const char* pPayload,
                 size_t nPayload)
{
    const size_t nStart = strOut.size();
    strOut.append(4, '\0');
    strOut += chKind;
    for (size_t k = 0; k < order.Keys(); ++k) {
        if (order.Text(k)) {
            Put32(strOut, Length32(pKeys[k].nLength));
            strOut.append(pKeys[k].pszText, pKeys[k].nLength);
        } else {
            Put(strOut, &pKeys[k].dValue, sizeof pKeys[k].dValue);
        }
    }
    strOut.append(pPayload, nPayload);
    const uint32_t nRest = Length32(strOut.size() - nStart - 4);
    std::memcpy(&strOut[nStart], &nRest, sizeof nRest);
}

[[noreturn]] void RunDamaged()
{
    errno = EIO;
    ScratchFailed("a run read back damaged");
}

}  // namespace

// The buffer: blocks in chunks that never move, a pointer and keys per record.
struct CExternalSort::BUFFER {
    std::vector<std::unique_ptr<char[]>> arrChunks;
    unsigned long long nChunkBytes = 0;  // bytes of every chunk
    size_t nChunkUsed = 0;               // bytes used of the last chunk
    size_t nChunkSize = 0;               // bytes of the last chunk
    std::vector<const char*> arrRecs;
    std::vector<KEY_VALUE> arrKeys;   // the keys of record n at n * Keys()
    std::vector<uint32_t> arrSorted;  // record numbers in order

    // Empties the buffer; its arrays keep their room for the next filling.
    void Clear()
    {
        arrChunks.clear();
        nChunkBytes = 0;
        nChunkUsed = 0;
        nChunkSize = 0;
        arrRecs.clear();
        arrKeys.clear();
        arrSorted.clear();
    }
};

// A run read back entry by entry.
class CExternalSort::CRunCursor {
public:
    CRunCursor(CSpool& run, const CKeyOrder& order) : m_Run(run), m_Order(order), m_arrKeys(order.Keys()) {}

    // Reads the next entry: false after the last.
    bool Advance()
    {
        const char* pLength = m_Run.Take(sizeof(uint32_t));
        if (!pLength)
            return false;
        m_nLength = Get32(pLength);
        const char* p = m_nLength ? m_Run.Take(m_nLength) : nullptr;
        if (!p)
            RunDamaged();
        m_pEntry = p;
        const char* const pEnd = p + m_nLength;
        const char chKind = *p++;
        for (size_t k = 0; k < m_arrKeys.size(); ++k) {
            KEY_VALUE& key = m_arrKeys[k];
            key = KEY_VALUE{0.0, nullptr, 0};
            if (m_Order.Text(k)) {
                if (pEnd - p < 4 || static_cast<size_t>(pEnd - p - 4) < Get32(p))
                    RunDamaged();
                key.nLength = Get32(p);
                key.pszText = p + 4;
                p += 4 + key.nLength;
            } else {
                if (pEnd - p < 8)
                    RunDamaged();
                std::memcpy(&key.dValue, p, sizeof key.dValue);
                p += 8;
            }
        }
        if (p == pEnd || pEnd[-1] != '\0')
            RunDamaged();
        if (chKind == ENTRY_LINES) {
            m_Record = SORTED_RECORD{p, nullptr};
        } else {
            m_Block.Parse(p);
            m_Record = SORTED_RECORD{nullptr, &m_Block};
        }
        KeyPrefix(m_arrKeys[0], m_Order.Text(0), m_Order.Descending(0), m_nPrefix, m_nPrefix2);
        return true;
    }
    uint64_t Prefix() const { return m_nPrefix; }
    uint32_t Prefix2() const { return m_nPrefix2; }
    const SORTED_RECORD& Record() const { return m_Record; }
    // The entry as it was read, after its length; valid until the next Advance.
    const char* Entry() const { return m_pEntry; }
    uint32_t Length() const { return m_nLength; }
    const KEY_VALUE* Keys() const { return m_arrKeys.data(); }

private:
    CSpool& m_Run;
    const CKeyOrder& m_Order;
    const char* m_pEntry = nullptr;  // in the run's buffer
    uint32_t m_nLength = 0;
    CBlockValues m_Block;
    SORTED_RECORD m_Record;
    std::vector<KEY_VALUE> m_arrKeys;
    uint64_t m_nPrefix = 0;  // the first key's, as the buffer's sort takes it
    uint32_t m_nPrefix2 = 0;
};

CExternalSort::CExternalSort(const SCHEMA_TYPE& type, const std::vector<SORT_KEY>& arrKeys, unsigned long long nBudget,
                             int nThreads, std::vector<std::unique_ptr<CLineMaker>> arrMakers)
    : m_Order(type, arrKeys), m_nBudget(nBudget), m_nThreads(std::max(1, nThreads)), m_bBackground(m_nThreads > 1),
      m_arrMakers(std::move(arrMakers)), m_pFill(new BUFFER), m_pSpill(new BUFFER)
{
    // Two buffers share the budget: one is written out while the other fills.
    if (m_bBackground)
        m_nBudget /= 2;
}

CExternalSort::~CExternalSort()
{
    if (m_Spiller.joinable())
        m_Spiller.join();
}

bool CExternalSort::BufferFull(size_t nBlock) const
{
    const BUFFER& buffer = *m_pFill;
    if (buffer.arrRecs.empty())
        return false;  // a record larger than the buffer is held alone
    // A vector that grows holds its old and its new storage for a moment: half as much again as
    // the new one, twice as large as the old.
    auto Peak = [](size_t nSize, size_t nCapacity, size_t nElement) {
        return static_cast<unsigned long long>(nSize < nCapacity ? nCapacity : 3 * std::max<size_t>(nCapacity, 1)) *
               nElement;
    };
    unsigned long long nNeed = buffer.nChunkBytes;
    if (buffer.nChunkUsed + nBlock > buffer.nChunkSize)
        nNeed += std::max(nBlock, ChunkBytes(m_nBudget));
    nNeed += Peak(buffer.arrRecs.size(), buffer.arrRecs.capacity(), sizeof(const char*));
    nNeed += Peak(buffer.arrKeys.size() + m_Order.Keys(), buffer.arrKeys.capacity(), sizeof(KEY_VALUE));
    // The sort's items, the array its merges write into, and the order.
    nNeed += (buffer.arrRecs.size() + 1) * (2 * sizeof(SORT_ITEM)) +
             std::max(buffer.arrRecs.size() + 1, buffer.arrSorted.capacity()) * sizeof(uint32_t);
    return nNeed > m_nBudget;
}

void CExternalSort::Add(const CValues& values, const std::string& strComment, const std::vector<std::string>& arrLines,
                        size_t nFirstLine)
{
    const size_t nBytes = BlockLengths(values, strComment, arrLines, nFirstLine, m_arrLengths);
    if (BufferFull(nBytes) || m_pFill->arrRecs.size() >= std::numeric_limits<uint32_t>::max())
        SpillBuffer();
    BUFFER& buffer = *m_pFill;
    if (buffer.nChunkUsed + nBytes > buffer.nChunkSize) {
        buffer.nChunkSize = std::max(nBytes, ChunkBytes(m_nBudget));
        buffer.arrChunks.emplace_back(new char[buffer.nChunkSize]);
        buffer.nChunkBytes += buffer.nChunkSize;
        buffer.nChunkUsed = 0;
    }
    char* pBlock = buffer.arrChunks.back().get() + buffer.nChunkUsed;
    m_arrTexts.resize(values.Count());
    WriteBlock(pBlock, values, strComment, arrLines, nFirstLine, m_arrLengths, m_arrTexts.data());
    buffer.nChunkUsed += nBytes;
    buffer.arrRecs.push_back(pBlock);
    buffer.arrKeys.resize(buffer.arrKeys.size() + m_Order.Keys());
    m_Order.KeysOf(values, m_arrTexts.data(), buffer.arrKeys.data() + buffer.arrKeys.size() - m_Order.Keys());
}

void CExternalSort::SortBuffer(BUFFER& buffer, size_t nThreads) const
{
    const size_t nRecs = buffer.arrRecs.size();
    const size_t nKeys = m_Order.Keys();
    const KEY_VALUE* const pKeys = buffer.arrKeys.data();
    std::vector<SORT_ITEM> arrItems(nRecs);
    for (size_t n = 0; n < nRecs; ++n) {
        SORT_ITEM& item = arrItems[n];
        KeyPrefix(pKeys[n * nKeys], m_Order.Text(0), m_Order.Descending(0), item.nPrefix, item.nPrefix2);
        item.nRec = static_cast<uint32_t>(n);
    }
    // The record's place in the file settles a tie: the order is total, so a sort that is not
    // stable gives the stable order, and needs no room beyond the two arrays counted.
    const auto fnLess = [&](const SORT_ITEM& a, const SORT_ITEM& b) {
        if (a.nPrefix != b.nPrefix)
            return a.nPrefix < b.nPrefix;
        if (a.nPrefix2 != b.nPrefix2)
            return a.nPrefix2 < b.nPrefix2;
        const int nCmp = m_Order.Compare(&pKeys[a.nRec * nKeys], &pKeys[b.nRec * nKeys]);
        return nCmp ? nCmp < 0 : a.nRec < b.nRec;
    };
    // Pieces sorted on threads of their own, then merged pair by pair into the other array.
    size_t nPieces = std::min<size_t>(nThreads, nRecs / 4096 + 1);
    std::vector<size_t> arrBounds;
    for (size_t n = 0; n <= nPieces; ++n)
        arrBounds.push_back(nRecs * n / nPieces);
    std::vector<std::function<void()>> arrJobs;
    for (size_t n = 0; n < nPieces; ++n)
        arrJobs.emplace_back([&, n] {
            std::sort(arrItems.begin() + static_cast<long>(arrBounds[n]),
                      arrItems.begin() + static_cast<long>(arrBounds[n + 1]), fnLess);
        });
    RunJobs(arrJobs);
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
        RunJobs(arrJobs);
        arrItems.swap(arrOther);
        arrBounds.swap(arrNext);
    }
    buffer.arrSorted.resize(nRecs);
    for (size_t n = 0; n < nRecs; ++n)
        buffer.arrSorted[n] = arrItems[n].nRec;
}

void CExternalSort::WriteRun(BUFFER& buffer, CSpool& run, size_t nThreads)
{
    SortBuffer(buffer, nThreads);
    const size_t nRecs = buffer.arrSorted.size();
    const size_t nKeys = m_Order.Keys();
    // Each job takes a batch, the batches one after the other in the order: it makes their lines
    // (with a maker) and their entries, which are then written in turn.
    const size_t nJobs = std::max<size_t>(1, std::min(nThreads, m_arrMakers.size()));
    std::vector<std::vector<const char*>> arrBlocks(nJobs);
    std::vector<std::string> arrTexts(nJobs);
    std::vector<std::vector<size_t>> arrEnds(nJobs);
    std::vector<std::string> arrEntries(nJobs);
    std::vector<std::function<void()>> arrJobs;
    for (size_t nFirst = 0; nFirst < nRecs; nFirst += nJobs * LINE_BATCH) {
        arrJobs.clear();
        for (size_t m = 0; m < nJobs; ++m) {
            const size_t nFrom = std::min(nRecs, nFirst + m * LINE_BATCH);
            const size_t nTo = std::min(nRecs, nFrom + LINE_BATCH);
            arrJobs.emplace_back([&, m, nFrom, nTo] {
                std::vector<const char*>& arrBatch = arrBlocks[m];
                arrBatch.clear();
                for (size_t n = nFrom; n < nTo; ++n)
                    arrBatch.push_back(buffer.arrRecs[buffer.arrSorted[n]]);
                arrTexts[m].clear();
                arrEnds[m].assign(arrBatch.size(), 0);
                if (m < m_arrMakers.size())
                    m_arrMakers[m]->Make(arrBatch.data(), arrBatch.size(), arrTexts[m], arrEnds[m]);
                std::string& strEntries = arrEntries[m];
                strEntries.clear();
                size_t nStart = 0;
                for (size_t n = nFrom; n < nTo; ++n) {
                    const uint32_t nRec = buffer.arrSorted[n];
                    const KEY_VALUE* pKeys = &buffer.arrKeys[nRec * nKeys];
                    const size_t nEnd = arrEnds[m][n - nFrom];
                    if (nEnd > nStart) {
                        AppendEntry(strEntries, m_Order, pKeys, ENTRY_LINES, arrTexts[m].data() + nStart,
                                    nEnd - nStart);
                        nStart = nEnd;
                    } else {
                        const char* pBlock = arrBatch[n - nFrom];
                        AppendEntry(strEntries, m_Order, pKeys, ENTRY_BLOCK, pBlock, CBlockValues::BlockLength(pBlock));
                    }
                }
            });
        }
        RunJobs(arrJobs);
        for (const std::string& strEntries : arrEntries)
            run.Append(strEntries.data(), strEntries.size());
    }
    // Many runs wait for the merge: none keeps its buffer meanwhile.
    run.EndWriting();
    buffer.Clear();
}

void CExternalSort::WaitSpill()
{
    if (m_Spiller.joinable())
        m_Spiller.join();
    if (m_pSpillError) {
        const std::exception_ptr pError = m_pSpillError;
        m_pSpillError = nullptr;
        std::rethrow_exception(pError);
    }
}

void CExternalSort::SpillBuffer()
{
    WaitSpill();
    if (m_arrRuns.size() >= MAX_RUNS)
        MergeLevel();
    m_arrRuns.push_back(std::make_unique<CSpool>());
    CSpool& run = *m_arrRuns.back();
    run.MakeFile();
    if (!m_bBackground) {
        WriteRun(*m_pFill, run, static_cast<size_t>(m_nThreads));
        return;
    }
    std::swap(m_pFill, m_pSpill);
    BUFFER& buffer = *m_pSpill;
    const size_t nThreads = static_cast<size_t>(m_nThreads - 1);
    try {
        m_Spiller = std::thread([this, &buffer, &run, nThreads] {
            try {
                WriteRun(buffer, run, nThreads);
            } catch (...) {
                m_pSpillError = std::current_exception();
            }
        });
    } catch (const std::system_error&) {
        // No thread to be had: the run is written here.
        WriteRun(buffer, run, static_cast<size_t>(m_nThreads));
    }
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
            m_arrRuns[n]->StartReading(MergeBuffer(nLast - nFirst));
            m_arrCursors.push_back(std::make_unique<CRunCursor>(*m_arrRuns[n], m_Order));
        }
        StartMerge();
        while (Next()) {
            const CRunCursor& cursor = *m_arrCursors[m_arrHeap.front().nCursor];
            const uint32_t nLength = cursor.Length();
            arrMerged.back()->Append(&nLength, sizeof nLength);
            arrMerged.back()->Append(cursor.Entry(), nLength);
        }
        arrMerged.back()->EndWriting();
        for (size_t n = nFirst; n < nLast; ++n)
            m_arrRuns[n]->Clear();
    }
    m_arrCursors.clear();
    m_arrRuns.swap(arrMerged);
    m_bMerging = false;
}

bool CExternalSort::Before(const HEAP_NODE& a, const HEAP_NODE& b) const
{
    if (a.nPrefix != b.nPrefix)
        return a.nPrefix < b.nPrefix;
    if (a.nPrefix2 != b.nPrefix2)
        return a.nPrefix2 < b.nPrefix2;
    const int nCmp = m_Order.Compare(m_arrCursors[a.nCursor]->Keys(), m_arrCursors[b.nCursor]->Keys());
    return nCmp ? nCmp < 0 : a.nCursor < b.nCursor;
}

void CExternalSort::SiftDown(size_t nNode)
{
    const HEAP_NODE node = m_arrHeap[nNode];
    const size_t nSize = m_arrHeap.size();
    for (;;) {
        size_t nChild = 2 * nNode + 1;
        if (nChild >= nSize)
            break;
        if (nChild + 1 < nSize && Before(m_arrHeap[nChild + 1], m_arrHeap[nChild]))
            ++nChild;
        if (!Before(m_arrHeap[nChild], node))
            break;
        m_arrHeap[nNode] = m_arrHeap[nChild];
        nNode = nChild;
    }
    m_arrHeap[nNode] = node;
}

void CExternalSort::StartMerge()
{
    m_arrHeap.clear();
    for (size_t n = 0; n < m_arrCursors.size(); ++n) {
        const CRunCursor& cursor = *m_arrCursors[n];
        if (m_arrCursors[n]->Advance())
            m_arrHeap.push_back(HEAP_NODE{cursor.Prefix(), cursor.Prefix2(), static_cast<uint32_t>(n)});
    }
    for (size_t n = m_arrHeap.size() / 2; n-- > 0;)
        SiftDown(n);
    m_bMerging = true;
    m_nNext = 0;
}

void CExternalSort::Finish()
{
    if (m_arrRuns.empty()) {
        SortBuffer(*m_pFill, static_cast<size_t>(m_nThreads));
        m_nNext = 0;
        m_nBatchFirst = 0;
        m_nBatchLast = 0;
        return;
    }
    WaitSpill();
    if (!m_pFill->arrRecs.empty()) {
        // Nothing is read meanwhile: the last run is written on every thread.
        m_arrRuns.push_back(std::make_unique<CSpool>());
        WriteRun(*m_pFill, *m_arrRuns.back(), static_cast<size_t>(m_nThreads));
    }
    while (m_arrRuns.size() > MERGE_FAN_IN)
        MergeLevel();
    for (auto& pRun : m_arrRuns) {
        pRun->StartReading(MergeBuffer(m_arrRuns.size()));
        m_arrCursors.push_back(std::make_unique<CRunCursor>(*pRun, m_Order));
    }
    StartMerge();
    m_bMerging = true;
}

void CExternalSort::MakeBatch()
{
    const BUFFER& buffer = *m_pFill;
    const size_t nRecs = buffer.arrSorted.size();
    const size_t nJobs = std::min(static_cast<size_t>(m_nThreads), m_arrMakers.size());
    m_arrBatchBlocks.resize(nJobs);
    m_arrBatchTexts.resize(nJobs);
    m_arrBatchEnds.resize(nJobs);
    std::vector<std::function<void()>> arrJobs;
    for (size_t m = 0; m < nJobs; ++m) {
        const size_t nFrom = std::min(nRecs, m_nNext + m * LINE_BATCH);
        const size_t nTo = std::min(nRecs, nFrom + LINE_BATCH);
        arrJobs.emplace_back([&, m, nFrom, nTo] {
            std::vector<const char*>& arrBatch = m_arrBatchBlocks[m];
            arrBatch.clear();
            for (size_t n = nFrom; n < nTo; ++n)
                arrBatch.push_back(buffer.arrRecs[buffer.arrSorted[n]]);
            m_arrBatchTexts[m].clear();
            m_arrBatchEnds[m].assign(arrBatch.size(), 0);
            m_arrMakers[m]->Make(arrBatch.data(), arrBatch.size(), m_arrBatchTexts[m], m_arrBatchEnds[m]);
        });
    }
    RunJobs(arrJobs);
    m_nBatchFirst = m_nNext;
    m_nBatchLast = std::min(nRecs, m_nNext + nJobs * LINE_BATCH);
}

const SORTED_RECORD* CExternalSort::Next()
{
    if (!m_bMerging) {
        const BUFFER& buffer = *m_pFill;
        if (m_nNext >= buffer.arrSorted.size())
            return nullptr;
        if (!m_arrMakers.empty()) {
            // The lines are made on every thread, a batch at a time, as the output goes.
            if (m_nNext >= m_nBatchLast)
                MakeBatch();
            const size_t nJob = (m_nNext - m_nBatchFirst) / LINE_BATCH;
            const size_t nAt = (m_nNext - m_nBatchFirst) % LINE_BATCH;
            const std::vector<size_t>& arrEnds = m_arrBatchEnds[nJob];
            const size_t nStart = nAt ? arrEnds[nAt - 1] : 0;
            if (arrEnds[nAt] > nStart) {
                ++m_nNext;
                m_Record = SORTED_RECORD{m_arrBatchTexts[nJob].data() + nStart, nullptr};
                return &m_Record;
            }
        }
        m_Block.Parse(buffer.arrRecs[buffer.arrSorted[m_nNext++]]);
        m_Record = SORTED_RECORD{nullptr, &m_Block};
        return &m_Record;
    }
    // The heap's top is the record handed out last (from the second call on): its cursor moves
    // on first.
    if (m_nNext++ > 0 && !m_arrHeap.empty()) {
        HEAP_NODE& top = m_arrHeap.front();
        CRunCursor& cursor = *m_arrCursors[top.nCursor];
        if (cursor.Advance()) {
            top.nPrefix = cursor.Prefix();
            top.nPrefix2 = cursor.Prefix2();
        } else {
            top = m_arrHeap.back();
            m_arrHeap.pop_back();
        }
        if (!m_arrHeap.empty())
            SiftDown(0);
    }
    if (m_arrHeap.empty())
        return nullptr;
    return &m_arrCursors[m_arrHeap.front().nCursor]->Record();
}

void CExternalSort::Clear()
{
    if (m_Spiller.joinable())
        m_Spiller.join();
    m_pSpillError = nullptr;
    m_pFill->Clear();
    m_pSpill->Clear();
    m_arrCursors.clear();
    m_arrRuns.clear();
    m_arrHeap.clear();
    m_bMerging = false;
}

}  // namespace textdb
