// The reporting pass over a record file.
#include "ReadData.h"

#include "Io.h"
#include "Text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace textdb {

namespace {

// Files at least this large show their progress while read, when stderr is a terminal.
const long long PROGRESS_MIN_BYTES = 8LL * 1024 * 1024;

// The bytes of the first line's end in the file: 2 for CR LF, else 1.
unsigned FirstLineEnd(const std::string& strPath)
{
    const int nFd = OpenInput(strPath.c_str());
    if (nFd < 0)
        return 1;
    // When the first LF lies beyond this buffer, or the file can't be read, the answer falls back
    // to 1. It serves only the progress estimate.
    char szHead[65536];
    const ssize_t nRead = read(nFd, szHead, sizeof szHead);
    close(nFd);
    if (nRead <= 0)
        return 1;
    // The pLf > szHead test keeps pLf[-1] inside the buffer when the file opens with an LF.
    const char* pLf = static_cast<const char*>(std::memchr(szHead, '\n', static_cast<size_t>(nRead)));
    return pLf && pLf > szHead && pLf[-1] == '\r' ? 2 : 1;
}

}  // namespace

CProgress::CProgress(const INPUT& input, const char* pszPass) : m_strDisplay(Printable(input.strDisplay))
{
    if (pszPass)
        m_strPass = std::string(pszPass) + ", ";
    struct stat st;
    // Unless all three conditions hold, m_nSize isn't set here, and Tick draws nothing while it is
    // zero.
    if (isatty(STDERR_FILENO) && stat(input.strPath.c_str(), &st) == 0 && st.st_size >= PROGRESS_MIN_BYTES) {
        m_nSize = static_cast<unsigned long long>(st.st_size);
        m_nLineEnd = FirstLineEnd(input.strPath);
    }
}

void CProgress::Tick(int nLine, unsigned long long nBytes)
{
    if (!m_nSize)
        return;
    // A file grown while read, or line ends guessed long, stays at 99% until the pass ends.
    const int nPercent = nBytes >= m_nSize ? 99 : static_cast<int>(nBytes * 100 / m_nSize);
    // Callers tick for every line or chunk; the terminal is written to only when the whole
    // percentage rises.
    if (nPercent <= m_nShown)
        return;
    m_nShown = nPercent;
    std::fprintf(stderr, "\r%s: %s%d%% (line %d)", m_strDisplay.c_str(), m_strPass.c_str(), nPercent, nLine);
    std::fflush(stderr);
    m_bShown = true;
}

// Wipes the progress line so that a message starts on a clean one. m_nShown is kept, so the line
// returns only at a higher percentage.
void CProgress::Clear()
{
    if (m_bShown)
        std::fputs("\r\033[K", stderr);
    m_bShown = false;
}

// Returns false when the pass must stop. With a budget of 3, the third bad line is still printed
// and then ends the pass; 0 prints all. A negative budget prints the first BAD_LINES_SHOWN, then
// only counts the rest as hidden.
bool CBadLines::Report(CProgress& progress, const std::string& strDisplay, int nLine,
                       const std::vector<std::string>& arrMessages)
{
    ++m_nCount;
    if (m_nMax < 0 && m_nCount > BAD_LINES_SHOWN) {
        ++m_nHidden;
        return true;
    }
    progress.Clear();
    // A line with several messages prints them all but spends one unit of the budget.
    for (const std::string& strMessage : arrMessages)
        std::fprintf(stderr, "%s:%d: %s\n", Printable(strDisplay).c_str(), nLine, Printable(strMessage).c_str());
    return m_nMax <= 0 || m_nCount < m_nMax;
}

void CBadLines::NoteHidden() const
{
    if (m_nHidden)
        std::fprintf(stderr, "textdb: %s not shown (--max-errors 0 shows them all)\n",
                     Plural(m_nHidden, "more bad line").c_str());
}

ReadEnd ReadAll(const SCHEMA& schema, const INPUT& input, CBadLines& bad, READ_STATS& stats,
                const std::function<void(const CRecordReader&)>& fnRecord, bool bRefuseRounding, bool bKeepLayout)
{
    stats = READ_STATS();
    stats.arrRecords.assign(schema.arrTypes.size(), 0);
    CRecordReader reader(schema, input);
    if (bRefuseRounding)
        reader.RefuseRounding();
    if (bKeepLayout)
        reader.KeepLayout();
    if (!fnRecord)
        reader.ChecksOnly();
    if (!reader.Open())
        return READ_FAILED;
    CProgress progress(input);
    ReadEnd nEnd = READ_END;
    try {
        for (;;) {
            ReadStep nStep = reader.Next();
            if (nStep == STEP_END)
                break;
            if (nStep == STEP_BAD) {
                // Counted before Report, so the line that exhausts the budget is in the stats too.
                ++stats.nBadLines;
                if (!stats.nFirstBad)
                    stats.nFirstBad = reader.Line();
                if (!bad.Report(progress, input.strDisplay, reader.Line(), reader.Messages())) {
                    nEnd = READ_STOPPED;
                    break;
                }
            } else {
                ++stats.arrRecords[static_cast<size_t>(reader.Type())];
                if (fnRecord)
                    fnRecord(reader);
            }
            progress.TickText(reader.Line(), reader.TextBytes());
        }
    } catch (CException* pException) {
        progress.Clear();
        Trouble(input.strDisplay, ExceptionText(pException));
        // The exception is caught by pointer and must be released by its own Delete, after its
        // text has been taken.
        pException->Delete();
        nEnd = READ_FAILED;
    }
    // Reached after a stop or an exception as well, so the count covers whatever was read.
    stats.nRounded = reader.Rounded();
    reader.Close();
    return nEnd;
}

}  // namespace textdb
