// Standard output, messages, input files and atomically replaced output files of textdb.
#include "Io.h"

#include "Text.h"
#include "Tool.h"

#include <fcntl.h>
#include <signal.h>
#ifndef _WIN32
#include <sys/resource.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <io.h>

// What POSIX spells O_CLOEXEC; files in binary mode, as everywhere else.
#define O_CLOEXEC (O_NOINHERIT | O_BINARY)
// No such signal there: a closed pipe ends the tool with the status it gives elsewhere.
#define SIGPIPE 13
#endif

namespace textdb {

namespace {

// The errno of the first write to standard output that failed; 0 while none has.
int g_nStdoutError = 0;

// Values quoted in messages are cut to this many bytes.
const size_t MESSAGE_VALUE_MAX = 120;

// Writes all nLen bytes; false with errno set.
bool WriteAll(int nFd, const char* pBuf, size_t nLen)
{
    while (nLen > 0) {
        ssize_t nDone = write(nFd, pBuf, nLen);
        if (nDone < 0) {
            if (errno == EINTR && !Interrupted())
                continue;
            return false;
        }
        pBuf += nDone;
        nLen -= static_cast<size_t>(nDone);
    }
    return true;
}

// A reader gone from the other end of the pipe is no error worth a message: the tool ends as
// SIGPIPE would have ended it, had it not been ignored.
[[noreturn]] void EndAtClosedPipe()
{
    std::fflush(stderr);
    ExitBySignal(SIGPIPE);
}

}  // namespace

void OutBytes(const char* pBytes, size_t nLen)
{
    if (!nLen || g_nStdoutError)
        return;
    StartWork();
    errno = 0;
    if (std::fwrite(pBytes, 1, nLen, stdout) != nLen) {
        g_nStdoutError = errno ? errno : EIO;
        if (g_nStdoutError == EPIPE)
            EndAtClosedPipe();
    }
}

bool StdoutFailed() { return g_nStdoutError != 0; }

bool FinishStdout()
{
    int nError = g_nStdoutError;
    errno = 0;
    if (std::fflush(stdout) != 0 && !nError)
        nError = errno ? errno : EIO;
    if (std::ferror(stdout) && !nError)
        nError = EIO;
    if (std::fclose(stdout) != 0 && !nError)
        nError = errno ? errno : EIO;
    if (nError == EPIPE)
        EndAtClosedPipe();
    if (nError)
        std::fprintf(stderr, "textdb: cannot write standard output: %s\n", std::strerror(nError));
    return nError == 0;
}

void Trouble(const std::string& strWhere, const std::string& strWhat)
{
    std::fprintf(stderr, "textdb: %s: %s\n", Printable(strWhere).c_str(), Printable(strWhat).c_str());
}

int UsageError(const std::string& strCommand, const std::string& strWhat)
{
    std::fprintf(stderr, "textdb: %s: %s\nTry 'textdb %s --help'.\n", strCommand.c_str(), Printable(strWhat).c_str(),
                 strCommand.c_str());
    return EXIT_TROUBLE;
}

std::string Shorten(const std::string& strText)
{
    if (strText.size() <= MESSAGE_VALUE_MAX)
        return strText;
    return strText.substr(0, MESSAGE_VALUE_MAX) + "...";
}

unsigned long long MemoryLeft()
{
    unsigned long long nLeft = 0;
#ifdef _WIN32
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (GlobalMemoryStatusEx(&status))
        nLeft = std::min<unsigned long long>(status.ullAvailPhys + status.ullAvailPageFile, status.ullAvailVirtual);
#else
    const unsigned long long nPage = static_cast<unsigned long long>(sysconf(_SC_PAGESIZE));
    struct rlimit limit;
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        unsigned long long nPages = 0;
        if (std::FILE* pStatm = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(pStatm, "%llu", &nPages) != 1)
                nPages = 0;
            std::fclose(pStatm);
        }
        const unsigned long long nUsed = nPages * nPage;
        nLeft = limit.rlim_cur > nUsed ? limit.rlim_cur - nUsed : 1;
    }
    if (std::FILE* pInfo = std::fopen("/proc/meminfo", "r")) {
        unsigned long long nFree = 0, nKb = 0;
        char szName[64];
        while (std::fscanf(pInfo, "%63s %llu kB", szName, &nKb) == 2)
            if (std::strcmp(szName, "MemAvailable:") == 0 || std::strcmp(szName, "SwapFree:") == 0)
                nFree += nKb * 1024;
        std::fclose(pInfo);
        if (nFree && (!nLeft || nFree < nLeft))
            nLeft = nFree;
    }
#endif
    return nLeft;
}

int OpenInput(const char* pszPath)
{
#ifdef _WIN32
    // The tool's scratch files are deleted when closed, and such a file opens only for a caller
    // that shares its deletion too, which the C library's open does not.
    const HANDLE hFile = CreateFileA(pszPath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (hFile == INVALID_HANDLE_VALUE) {
        const DWORD dwError = GetLastError();
        errno = dwError == ERROR_FILE_NOT_FOUND || dwError == ERROR_PATH_NOT_FOUND ? ENOENT
                : dwError == ERROR_FILENAME_EXCED_RANGE                            ? ENAMETOOLONG
                : dwError == ERROR_NOT_ENOUGH_MEMORY                               ? ENOMEM
                                                                                   : EACCES;
        return -1;
    }
    const int nFd = _open_osfhandle(reinterpret_cast<intptr_t>(hFile), _O_RDONLY | _O_BINARY);
    if (nFd < 0)
        CloseHandle(hFile);
    return nFd;
#else
    return open(pszPath, O_RDONLY | O_CLOEXEC);
#endif
}

int OpenForReading(const std::string& strPath, std::string& strWhy)
{
    const int nFd = OpenInput(strPath.c_str());
    if (nFd < 0)
        strWhy = std::strerror(errno);
    return nFd;
}

bool Readable(const std::string& strPath, std::string& strWhy)
{
    int nFd = OpenInput(strPath.c_str());
    if (nFd < 0) {
        strWhy = std::strerror(errno);
        return false;
    }
    struct stat st;
    bool bDir = fstat(nFd, &st) == 0 && S_ISDIR(st.st_mode);
    close(nFd);
    if (bDir)
        strWhy = std::strerror(EISDIR);
    return !bDir;
}

std::string ReadFailure(const std::string& strPath)
{
    std::string strWhy;
    return Readable(strPath, strWhy) ? "cannot be opened" : strWhy;
}

std::string ExceptionText(CException* pException)
{
    // Damage says what the file now holds: the whole message, not only the system's reason.
    if (dynamic_cast<CFileDamagedException*>(pException)) {
        char szMessage[1024];
        if (pException->GetErrorMessage(szMessage, sizeof szMessage))
            return szMessage;
    }
    if (pException->IsKindOf(RUNTIME_CLASS(CFileException))) {
        int nOsError = static_cast<CFileException*>(pException)->m_nOsError;
        if (nOsError)
            return std::strerror(nOsError);
    }
    char szMessage[512];
    if (!pException->GetErrorMessage(szMessage, sizeof szMessage))
        return "input or output error";
    return szMessage;
}

struct HELD_FILE {
    ~HELD_FILE()
    {
        if (nFd >= 0)
            close(nFd);
    }
    int nFd = -1;
    struct stat st;  // as opened
};

INPUT::INPUT() = default;
INPUT::~INPUT() = default;

namespace {

// Copies what nFrom gives into a new scratch file of the input, which strPath then names: false
// after a message that calls the source strWhat.
bool CopyInput(int nFrom, const std::string& strWhat, INPUT& input)
{
    input.pCopy = std::make_unique<CScratchFile>();
    const int nFd = input.pCopy->Create();
    if (nFd < 0) {
        Trouble("cannot copy " + strWhat, std::strerror(errno));
        return false;
    }
    input.strPath = input.pCopy->Path();
    char szBuf[65536];
    for (;;) {
        ssize_t nRead = read(nFrom, szBuf, sizeof szBuf);
        if (Interrupted())
            ExitOnSignal();
        if (nRead < 0 && errno == EINTR)
            continue;
        if (nRead < 0) {
            Trouble(input.strDisplay, std::strerror(errno));
            return false;
        }
        if (nRead == 0)
            return true;
        if (!WriteAll(nFd, szBuf, static_cast<size_t>(nRead))) {
            Trouble("cannot copy " + strWhat, std::strerror(errno));
            return false;
        }
    }
}

bool SameContent(const struct stat& a, const struct stat& b)
{
#ifdef _WIN32
    // Windows gives no inode, a device that stat and fstat fill in differently, and whole seconds.
    return a.st_size == b.st_size && a.st_mtime == b.st_mtime;
#else
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
#endif
}

}  // namespace

bool OpenInput(const std::string& strArg, INPUT& input)
{
    StartWork();
    if (strArg != "-") {
        input.strPath = input.strFile = input.strDisplay = strArg;
        return true;
    }
    input.bStdin = true;
    input.strDisplay = "<stdin>";
    return CopyInput(STDIN_FILENO, "standard input", input);
}

bool HoldInput(INPUT& input)
{
    if (input.bStdin)
        return true;  // already a copy of its own
    auto pHeld = std::make_unique<HELD_FILE>();
    std::string strWhy;
    pHeld->nFd = OpenInput(input.strFile.c_str());
    if (pHeld->nFd < 0 || fstat(pHeld->nFd, &pHeld->st) != 0) {
        Trouble(input.strDisplay, std::strerror(errno));
        return false;
    }
    if (S_ISDIR(pHeld->st.st_mode)) {
        Trouble(input.strDisplay, std::strerror(EISDIR));
        return false;
    }
    // Opening this name opens the same file again, at its start. Windows has no such name: there
    // the copy below serves.
    std::string strSelf;
    struct stat st;
    if (S_ISREG(pHeld->st.st_mode) && NameOfOpenFile(pHeld->nFd, strSelf)) {
        input.strPath = strSelf;
    } else {
        // A pipe or a system without /proc: one copy, which then is what every pass reads.
        if (!CopyInput(pHeld->nFd, input.strDisplay, input))
            return false;
        if (fstat(pHeld->nFd, &st) != 0 || (S_ISREG(st.st_mode) && !SameContent(st, pHeld->st))) {
            Trouble(input.strDisplay, "the file changed while it was read; nothing written");
            return false;
        }
    }
    input.pHeld = std::move(pHeld);
    return true;
}

bool InputChanged(const INPUT& input, bool bName)
{
    if (!input.pHeld || !S_ISREG(input.pHeld->st.st_mode))
        return false;
    struct stat st;
    if (fstat(input.pHeld->nFd, &st) != 0 || !SameContent(st, input.pHeld->st))
        return true;
    if (!bName)
        return false;
        // The name must still be this file's: one saved over it would otherwise be replaced unseen.
        // (Windows renames no file over one held open, and gives no inode to compare.)
#ifdef _WIN32
    return stat(input.strFile.c_str(), &st) != 0 || !SameContent(st, input.pHeld->st);
#else
    return stat(input.strFile.c_str(), &st) != 0 || st.st_dev != input.pHeld->st.st_dev ||
           st.st_ino != input.pHeld->st.st_ino;
#endif
}

CFifoWriter::~CFifoWriter()
{
    if (m_nFd >= 0)
        close(m_nFd);
}

bool CFifoWriter::Wait(const std::string& strTarget)
{
    struct stat st;
    if (stat(strTarget.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode))
        return true;
    for (;;) {
        m_nFd = open(strTarget.c_str(), O_WRONLY | O_CLOEXEC);
        if (m_nFd >= 0)
            return true;
        if (errno != EINTR)
            return false;
        if (Interrupted())
            ExitOnSignal();
    }
}

COutput::COutput() = default;

COutput::~COutput()
{
    if (m_pFile)
        m_pFile->Abort();
}

bool COutput::Open(const std::string& strTarget)
{
    StartWork();
    m_strTarget = strTarget;
    if (strTarget == "-")
        return true;
    if (!m_Fifo.Wait(strTarget)) {
        Trouble(strTarget, std::strerror(errno));
        return false;
    }
    m_pFile = std::make_unique<CAtomicFile>();
    CFileException error;
    bool bOpen = false;
    try {
        bOpen = m_pFile->Open(strTarget.c_str(), &error) != FALSE;
    } catch (CException* pException) {
        Trouble(strTarget, ExceptionText(pException));
        pException->Delete();
        m_pFile.reset();
        return false;
    }
    if (!bOpen) {
        Trouble(strTarget, ExceptionText(&error));
        m_pFile.reset();
        return false;
    }
    return true;
}

void COutput::Write(const std::string& strText)
{
    if (!m_pFile) {
        Out(strText);
        return;
    }
    if (m_bFailed || strText.empty())
        return;
    try {
        m_pFile->Write(strText.data(), strText.size());
    } catch (CException* pException) {
        m_bFailed = true;
        m_strError = ExceptionText(pException);
        pException->Delete();
    }
}

bool COutput::Failed() const { return m_pFile ? m_bFailed : StdoutFailed(); }

bool COutput::Commit()
{
    if (!m_pFile)
        return true;
    if (!m_bFailed) {
        // A signal now waits: the file is then whole, or as it was after a message.
        CDeferSignals defer;
        try {
            m_pFile->Commit();
            m_pFile.reset();
            return true;
        } catch (CException* pException) {
            m_bFailed = true;
            m_strError = ExceptionText(pException);
            pException->Delete();
        }
    }
    Trouble(m_strTarget, m_strError);
    m_pFile->Abort();
    m_pFile.reset();
    return false;
}

}  // namespace textdb
