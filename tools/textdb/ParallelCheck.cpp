// The parallel check pass. Each thread copies a chunk of whole lines into a file of its own and
// reads that through the same CRecordReader as the serial pass, so every line is judged by the
// same code; only the line numbers are moved by the lines before the chunk, which are known
// once the readers of the chunks before it have counted theirs. Results are reported strictly in
// chunk order.
#include "ParallelCheck.h"

#include "Io.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#ifdef __linux__
#include <sys/sendfile.h>
#endif
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace textdb {

#ifdef _WIN32
// Windows has neither positioned reads on a descriptor nor files in memory by name: the check
// there is the serial one, whatever -j says, with the same report.
bool ChunkStarts(int, uint64_t, int, std::vector<uint64_t>& arrStarts)
{
    arrStarts.clear();
    return false;
}

int DefaultJobs()
{
    const unsigned nCores = std::thread::hardware_concurrency();
    return nCores > 0 && nCores < 1024 ? static_cast<int>(nCores) : 1;
}

ReadEnd ReadAllParallel(const SCHEMA& schema, const INPUT& input, CBadLines& bad, READ_STATS& stats, int, int)
{
    return ReadAll(schema, input, bad, stats, {});
}
#else
namespace {

const uint64_t MAX_CHUNK = 1u << 20;  // bytes; the chunk file and the results stay small
const uint64_t MIN_CHUNK = 256u << 10;
// Bytes per positioned read, where the copy goes through a buffer: a piece small enough to stay
// in the core's own cache while it is written on, so the copy reads memory once.
const size_t PIECE = 128u << 10;
const char s_szBom[] = "\xEF\xBB\xBF";

// The one positioned read of the pass (on Windows a ReadFile with an OVERLAPPED offset). -1
// with errno set on an error, 0 at the end.
ssize_t ReadAt(int nFd, char* pBuf, size_t nLen, uint64_t nOffset)
{
    for (;;) {
        const ssize_t nRead = pread(nFd, pBuf, nLen, static_cast<off_t>(nOffset));
        if (nRead >= 0 || errno != EINTR)
            return nRead;
    }
}

// The smallest chunk; TEXTDB_CHECK_MIN_CHUNK (bytes) lowers it so that the tests split small
// files at every line.
uint64_t MinChunk()
{
    const char* psz = std::getenv("TEXTDB_CHECK_MIN_CHUNK");
    if (psz && *psz) {
        char* pEnd = nullptr;
        const unsigned long long n = std::strtoull(psz, &pEnd, 10);
        if (*pEnd == 0 && n > 0)
            return n;
    }
    return MIN_CHUNK;
}

struct BAD_LINE {
    int nLine;  // from 1 within the chunk
    std::vector<std::string> arrMessages;
};

struct CHUNK {
    uint64_t nBegin = 0;  // the first byte, just after a line end (or 0)
    uint64_t nEnd = 0;    // just after the last line end, or the file's end
    // Filled by the thread that checks the chunk, read once bDone is set.
    bool bDone = false;
    uint64_t nLines = 0;     // lines of the chunk, as its reader counted them
    long long nRounded = 0;  // doubles that the written form would round
    std::vector<BAD_LINE> arrBad;
    std::vector<unsigned long> arrRecords;
    bool bFailed = false;
    std::string strTrouble;  // to report when the chunk is reached; empty: already reported
};

// Where the line after the first LF at or after nFrom begins: false on a read error.
bool LineStartFrom(int nFd, uint64_t nFrom, uint64_t nSize, std::vector<char>& buf, uint64_t& nStart)
{
    for (uint64_t nPos = nFrom; nPos < nSize;) {
        const ssize_t nRead =
            ReadAt(nFd, buf.data(), static_cast<size_t>(std::min<uint64_t>(buf.size(), nSize - nPos)), nPos);
        if (nRead <= 0)
            return false;
        if (const void* pLf = std::memchr(buf.data(), '\n', static_cast<size_t>(nRead))) {
            nStart = nPos + static_cast<uint64_t>(static_cast<const char*>(pLf) - buf.data()) + 1;
            return true;
        }
        nPos += static_cast<uint64_t>(nRead);
    }
    nStart = nSize;
    return true;
}

// Whether the line at nPos opens with a byte-order mark. Only the first line of the file is
// reported for one, so no other chunk may start with such a line.
bool OpensWithBom(int nFd, uint64_t nPos, uint64_t nSize)
{
    char szHead[3];
    return nSize - nPos >= 3 && ReadAt(nFd, szHead, 3, nPos) == 3 && std::memcmp(szHead, s_szBom, 3) == 0;
}

// The file cut into chunks of about nTarget bytes at line ends: false on a read error.
bool SplitAtLineEnds(int nFd, uint64_t nSize, uint64_t nTarget, std::vector<CHUNK>& arrChunks)
{
    std::vector<char> buf(4 * 1024);
    for (uint64_t nBegin = 0; nBegin < nSize;) {
        uint64_t nEnd = nSize;
        if (nSize - nBegin > nTarget) {
            if (!LineStartFrom(nFd, nBegin + nTarget - 1, nSize, buf, nEnd))
                return false;
            while (nEnd < nSize && OpensWithBom(nFd, nEnd, nSize))
                if (!LineStartFrom(nFd, nEnd, nSize, buf, nEnd))
                    return false;
        }
        arrChunks.emplace_back();
        arrChunks.back().nBegin = nBegin;
        arrChunks.back().nEnd = nEnd;
        nBegin = nEnd;
    }
    return true;
}

// A thread's copy of the chunk it checks, a file the engine can open by name: in memory where
// the system offers that, else a scratch file.
class CChunkFile {
public:
    CChunkFile() = default;
    ~CChunkFile()
    {
        if (m_nFd >= 0 && m_nFd != m_Scratch.Fd())
            close(m_nFd);
    }
    CChunkFile(const CChunkFile&) = delete;
    CChunkFile& operator=(const CChunkFile&) = delete;

    // Called before the threads start (scratch files are made by one thread at a time): false
    // with errno set.
    bool Create()
    {
#if defined(MFD_CLOEXEC) && !defined(TEXTDB_PORTABLE_POSIX)
        m_nFd = memfd_create("textdb-check", MFD_CLOEXEC);
        if (m_nFd >= 0) {
            if (NameOfOpenFile(m_nFd, m_strPath))
                return true;
            close(m_nFd);
        }
#endif
        m_nFd = m_Scratch.Create();
        m_strPath = m_Scratch.Path();
        return m_nFd >= 0;
    }
    const std::string& Path() const { return m_strPath; }

    // Copies the chunk of the file nFd here: false with errno set (0: the file became shorter).
    bool Fill(int nFd, const CHUNK& chunk, std::vector<char>& buf)
    {
        // Written over the last chunk and cut to length after: emptying the file first would
        // free its pages only to allocate them again.
        const CopyEnd nCopy = CopyInKernel(nFd, chunk);
        if (nCopy == COPY_FAILED || (nCopy == COPY_NOT_HERE && !CopyThrough(nFd, chunk, buf)))
            return false;
        return ftruncate(m_nFd, static_cast<off_t>(chunk.nEnd - chunk.nBegin)) == 0;
    }

private:
    enum CopyEnd {
        COPY_DONE,
        COPY_FAILED,    // errno set, 0 when the file became shorter
        COPY_NOT_HERE,  // the system makes no such copy between these files: nothing copied
    };

    // The copy made by the system from page to page, with no pass through a buffer of ours.
    CopyEnd CopyInKernel(int nFd, const CHUNK& chunk)
    {
#if defined(__linux__) && !defined(TEXTDB_PORTABLE_POSIX)
        if (!m_bInKernel)
            return COPY_NOT_HERE;
        if (lseek(m_nFd, 0, SEEK_SET) != 0)
            return COPY_FAILED;
        off_t nOffset = static_cast<off_t>(chunk.nBegin);
        const uint64_t nSize = chunk.nEnd - chunk.nBegin;
        for (uint64_t nLeft = nSize; nLeft > 0;) {
            // A chunk of one very long line may be larger than one call copies.
            const size_t nPiece = static_cast<size_t>(std::min<uint64_t>(nLeft, 1u << 30));
            const ssize_t nSent = sendfile(m_nFd, nFd, &nOffset, nPiece);
            if (nSent < 0 && errno == EINTR)
                continue;
            if (nSent < 0 && nLeft == nSize && (errno == EINVAL || errno == ENOSYS)) {
                m_bInKernel = false;
                return COPY_NOT_HERE;
            }
            if (nSent <= 0) {
                if (nSent == 0)
                    errno = 0;
                return COPY_FAILED;
            }
            nLeft -= static_cast<uint64_t>(nSent);
        }
        return COPY_DONE;
#else
        (void)nFd;
        (void)chunk;
        return COPY_NOT_HERE;
#endif
    }

    // The copy through buf, by positioned reads and writes: false with errno set.
    bool CopyThrough(int nFd, const CHUNK& chunk, std::vector<char>& buf)
    {
        for (uint64_t nPos = chunk.nBegin; nPos < chunk.nEnd;) {
            const ssize_t nRead =
                ReadAt(nFd, buf.data(), static_cast<size_t>(std::min<uint64_t>(buf.size(), chunk.nEnd - nPos)), nPos);
            if (nRead <= 0) {
                if (nRead == 0)
                    errno = 0;
                return false;
            }
            for (ssize_t nDone = 0; nDone < nRead;) {
                const ssize_t nWritten = pwrite(m_nFd, buf.data() + nDone, static_cast<size_t>(nRead - nDone),
                                                static_cast<off_t>(nPos - chunk.nBegin + static_cast<uint64_t>(nDone)));
                if (nWritten < 0 && errno == EINTR)
                    continue;
                if (nWritten <= 0)
                    return false;
                nDone += nWritten;
            }
            nPos += static_cast<uint64_t>(nRead);
        }
        return true;
    }

    int m_nFd = -1;
    bool m_bInKernel = true;  // the system's copy is still to be tried, or works
    std::string m_strPath;
    CScratchFile m_Scratch;
};

// Checks one chunk as the serial pass checks the file. A chunk keeps at most nMax bad lines
// (0: all): no budget can take more of one chunk.
void CheckChunk(const SCHEMA& schema, const INPUT& input, int nFd, CChunkFile& file, std::vector<char>& buf, int nMax,
                const std::atomic<bool>& bStop, CHUNK& chunk)
{
    chunk.arrRecords.assign(schema.arrTypes.size(), 0);
    if (!file.Fill(nFd, chunk, buf)) {
        chunk.bFailed = true;
        chunk.strTrouble = errno ? std::strerror(errno) : "the file became shorter while it was read";
        return;
    }
    INPUT copy;
    copy.strPath = file.Path();
    copy.strDisplay = input.strDisplay;
    CRecordReader reader(schema, copy);
    reader.ChecksOnly();
    if (chunk.nBegin != 0)
        reader.NotAtFileStart();
    if (!reader.Open()) {
        chunk.bFailed = true;  // reported by Open
        return;
    }
    try {
        for (;;) {
            const ReadStep nStep = reader.Next();
            if (nStep == STEP_END || bStop.load(std::memory_order_relaxed))
                break;
            if (nStep == STEP_BAD) {
                chunk.arrBad.push_back(BAD_LINE{reader.Line(), reader.Messages()});
                if (nMax > 0 && chunk.arrBad.size() >= static_cast<size_t>(nMax))
                    break;
            } else {
                ++chunk.arrRecords[static_cast<size_t>(reader.Type())];
            }
        }
    } catch (CException* pException) {
        chunk.bFailed = true;
        chunk.strTrouble = ExceptionText(pException);
        pException->Delete();
    } catch (const std::bad_alloc&) {
        chunk.bFailed = true;
        chunk.strTrouble = std::strerror(ENOMEM);
    }
    // All but the file's last chunk end with a line end, so this is their count of line ends. A
    // chunk left before its end is the last one reported (its bad lines spend the budget, or
    // the pass stops), so no line number is ever moved by a count cut short.
    chunk.nLines = static_cast<uint64_t>(reader.LinesRead());
    chunk.nRounded = reader.Rounded();
    reader.Close();
}

// The chunks handed to the threads in order, no more than a window ahead of the one reported,
// so that results waiting to be reported stay few.
class CChunkQueue {
public:
    CChunkQueue(std::vector<CHUNK>& arrChunks, size_t nWindow) : m_arrChunks(arrChunks), m_nWindow(nWindow) {}

    // The next chunk to check, or null when there is none or the pass stopped.
    CHUNK* Take()
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        m_cvWindow.wait(lock,
                        [&] { return m_bStop || m_nNext >= m_arrChunks.size() || m_nNext < m_nReported + m_nWindow; });
        if (m_bStop || m_nNext >= m_arrChunks.size())
            return nullptr;
        return &m_arrChunks[m_nNext++];
    }
    void Done(CHUNK& chunk)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        chunk.bDone = true;
        m_cvDone.notify_all();
    }
    // Waits for chunk n, whose results are then the caller's.
    CHUNK& Wait(size_t n)
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        m_cvDone.wait(lock, [&] { return m_arrChunks[n].bDone; });
        return m_arrChunks[n];
    }
    void Reported(size_t n)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_nReported = n + 1;
        m_cvWindow.notify_all();
    }
    void Stop()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_bStop = true;
        m_cvWindow.notify_all();
    }

private:
    std::vector<CHUNK>& m_arrChunks;
    const size_t m_nWindow;
    std::mutex m_Mutex;
    std::condition_variable m_cvWindow, m_cvDone;
    size_t m_nNext = 0;
    size_t m_nReported = 0;
    bool m_bStop = false;
};

// Reports the chunks in order as ReadAll reports the lines; counts go into stats.
ReadEnd ReportChunks(const INPUT& input, CChunkQueue& queue, size_t nChunks, CBadLines& bad, READ_STATS& stats)
{
    CProgress progress(input);
    uint64_t nFirstLine = 1;  // the chunk's first line in the file
    for (size_t n = 0; n < nChunks; ++n) {
        CHUNK& chunk = queue.Wait(n);
        for (BAD_LINE& line : chunk.arrBad) {
            const uint64_t nLine = nFirstLine + static_cast<uint64_t>(line.nLine) - 1;
            const int nFileLine = nLine < static_cast<uint64_t>(INT_MAX) ? static_cast<int>(nLine) : INT_MAX;
            ++stats.nBadLines;
            if (!stats.nFirstBad)
                stats.nFirstBad = nFileLine;
            if (!bad.Report(progress, input.strDisplay, nFileLine, line.arrMessages))
                return READ_STOPPED;
        }
        if (chunk.bFailed) {
            progress.Clear();
            if (!chunk.strTrouble.empty())
                Trouble(input.strDisplay, chunk.strTrouble);
            return READ_FAILED;
        }
        for (size_t nType = 0; nType < chunk.arrRecords.size(); ++nType)
            stats.arrRecords[nType] += chunk.arrRecords[nType];
        stats.nRounded += chunk.nRounded;
        nFirstLine += chunk.nLines;
        const uint64_t nBytes = chunk.nEnd;
        chunk = CHUNK();  // its results are told: free them
        queue.Reported(n);
        progress.Tick(nFirstLine < static_cast<uint64_t>(INT_MAX) ? static_cast<int>(nFirstLine) : INT_MAX, nBytes);
    }
    return READ_END;
}

}  // namespace

bool ChunkStarts(int nFd, uint64_t nSize, int nJobs, std::vector<uint64_t>& arrStarts)
{
    const uint64_t nJobsWide = static_cast<uint64_t>(nJobs > 0 ? nJobs : 1);
    const uint64_t nTarget = std::min(std::max(nSize / (4 * nJobsWide), MinChunk()), MAX_CHUNK);
    std::vector<CHUNK> arrChunks;
    if (!SplitAtLineEnds(nFd, nSize, nTarget, arrChunks))
        return false;
    arrStarts.clear();
    for (const CHUNK& chunk : arrChunks)
        arrStarts.push_back(chunk.nBegin);
    return true;
}

int DefaultJobs()
{
    const unsigned nCores = std::thread::hardware_concurrency();
    return nCores > 0 && nCores < 1024 ? static_cast<int>(nCores) : 1;
}

ReadEnd ReadAllParallel(const SCHEMA& schema, const INPUT& input, CBadLines& bad, READ_STATS& stats, int nJobs,
                        int nMaxErrors)
{
    if (nJobs <= 0)
        nJobs = DefaultJobs();
    const int nFd = nJobs > 1 ? OpenInput(input.strPath.c_str()) : -1;
    struct stat st;
    std::vector<CHUNK> arrChunks;
    if (nFd >= 0 && fstat(nFd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        const uint64_t nSize = static_cast<uint64_t>(st.st_size);
        std::vector<uint64_t> arrStarts;
        if (ChunkStarts(nFd, nSize, nJobs, arrStarts)) {
            arrChunks.resize(arrStarts.size());
            for (size_t n = 0; n < arrStarts.size(); ++n) {
                arrChunks[n].nBegin = arrStarts[n];
                arrChunks[n].nEnd = n + 1 < arrStarts.size() ? arrStarts[n + 1] : nSize;
            }
        }
    }
    // Whatever cannot be split, the serial pass reads and reports as it always does.
    std::vector<std::unique_ptr<CChunkFile>> arrFiles;
    const size_t nThreads = std::min(arrChunks.size(), static_cast<size_t>(nJobs));
    for (size_t n = 0; n < nThreads && arrChunks.size() > 1; ++n) {
        arrFiles.push_back(std::make_unique<CChunkFile>());
        if (!arrFiles.back()->Create())
            arrChunks.clear();
    }
    if (arrChunks.size() < 2) {
        if (nFd >= 0)
            close(nFd);
        return ReadAll(schema, input, bad, stats, {});
    }

    stats = READ_STATS();
    stats.arrRecords.assign(schema.arrTypes.size(), 0);
    CChunkQueue queue(arrChunks, 2 * nThreads);
    std::atomic<bool> bStop(false);
    std::vector<std::thread> arrThreads;
    for (size_t n = 0; n < nThreads; ++n) {
        arrThreads.emplace_back([&, n] {
            std::vector<char> buf(PIECE);
            while (CHUNK* pChunk = queue.Take()) {
                CheckChunk(schema, input, nFd, *arrFiles[n], buf, nMaxErrors, bStop, *pChunk);
                queue.Done(*pChunk);
            }
        });
    }
    auto StopThreads = [&] {
        bStop = true;
        queue.Stop();
        for (std::thread& thread : arrThreads)
            thread.join();
        close(nFd);
    };
    ReadEnd nEnd;
    try {
        nEnd = ReportChunks(input, queue, arrChunks.size(), bad, stats);
    } catch (...) {
        StopThreads();
        throw;
    }
    StopThreads();
    return nEnd;
}

#endif

}  // namespace textdb
