// Standard output, messages, input files and atomically replaced output files of textdb.
#include "Io.h"

#include "Text.h"
#include "Tool.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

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

// The folder that holds strPath.
std::string DirOf(const std::string& strPath)
{
#ifdef _WIN32
    size_t nSlash = strPath.find_last_of("/\\");
#else
    size_t nSlash = strPath.rfind('/');
#endif
    return nSlash == std::string::npos ? "." : nSlash == 0 ? "/" : strPath.substr(0, nSlash);
}

// The errno of the first write to standard output that failed; 0 while none has.
int g_nStdoutError = 0;

// Values quoted in messages are cut to this many bytes.
const size_t MESSAGE_VALUE_MAX = 120;

// The links a path may pass through before it is taken for a loop, as the kernel counts them.
const int MAX_LINKS = 40;

// The file that writing strTarget writes: its symbolic links followed to the file they finally
// name (which need not exist yet), as the library's Store follows them. A link into /proc
// (/dev/stdout) ends the walk, since what it names is an open file, not a path. False with
// errno set on a loop or a link too long to read.
bool FollowLinks(const std::string& strTarget, std::string& strPath)
{
    strPath = strTarget;
#ifdef _WIN32
    // The system follows a link as it opens or replaces the file.
    return true;
#else
    for (int nLinks = 0; strPath.compare(0, 6, "/proc/") != 0; ++nLinks) {
        char szLink[4096];
        const ssize_t nLen = readlink(strPath.c_str(), szLink, sizeof szLink);
        if (nLen < 0)
            return true;  // not a link: the open or the rename reports what else is wrong
        if (static_cast<size_t>(nLen) == sizeof szLink) {
            errno = ENAMETOOLONG;
            return false;
        }
        if (nLinks == MAX_LINKS) {
            errno = ELOOP;
            return false;
        }
        std::string strLink(szLink, static_cast<size_t>(nLen));
        const size_t nSlash = strPath.rfind('/');
        if (strLink[0] != '/' && nSlash != std::string::npos)
            strLink = strPath.substr(0, nSlash + 1) + strLink;
        strPath = strLink;
    }
    return true;
#endif
}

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

bool Readable(const std::string& strPath, std::string& strWhy)
{
    int nFd = open(strPath.c_str(), O_RDONLY | O_CLOEXEC);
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

bool OpenInput(const std::string& strArg, INPUT& input)
{
    if (strArg != "-") {
        input.strPath = input.strDisplay = strArg;
        return true;
    }
    input.bStdin = true;
    input.strDisplay = "<stdin>";
    input.pCopy = std::make_unique<CScratchFile>();
    int nFd = input.pCopy->Create();
    if (nFd < 0) {
        Trouble("cannot copy standard input", std::strerror(errno));
        return false;
    }
    input.strPath = input.pCopy->Path();
    char szBuf[65536];
    for (;;) {
        ssize_t nRead = read(STDIN_FILENO, szBuf, sizeof szBuf);
        if (Interrupted())
            ExitOnSignal();
        if (nRead < 0 && errno == EINTR)
            continue;
        if (nRead < 0) {
            Trouble(input.strDisplay, std::strerror(errno));
            close(nFd);
            return false;
        }
        if (nRead == 0)
            break;
        if (!WriteAll(nFd, szBuf, static_cast<size_t>(nRead))) {
            Trouble("cannot copy standard input", std::strerror(errno));
            close(nFd);
            return false;
        }
    }
    if (close(nFd) != 0) {
        Trouble("cannot copy standard input", std::strerror(errno));
        return false;
    }
    return true;
}

COutput::~COutput()
{
    if (m_pFile)
        std::fclose(m_pFile);
}

bool COutput::Open(const std::string& strTarget)
{
    m_strTarget = strTarget;
    if (strTarget == "-")
        return true;
    if (!FollowLinks(strTarget, m_strPath)) {
        Trouble(strTarget, std::strerror(errno));
        return false;
    }
    struct stat st;
    const bool bExists = stat(m_strPath.c_str(), &st) == 0;
    if (m_strPath.compare(0, 6, "/proc/") == 0 || (bExists && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))) {
        // A FIFO or a device (or an open file named through /proc) cannot be replaced: it is
        // written as the data come.
        m_bStream = true;
        int nFd = open(m_strPath.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        m_pFile = nFd < 0 ? nullptr : fdopen(nFd, "wb");
        if (!m_pFile) {
            Trouble(strTarget, std::strerror(errno));
            if (nFd >= 0)
                close(nFd);
            return false;
        }
        return true;
    }
    // Beside the file, so that the rename stays within one file system.
#ifdef _WIN32
    size_t nSlash = m_strPath.find_last_of("/\\");
#else
    size_t nSlash = m_strPath.rfind('/');
#endif
    std::string strBase = nSlash == std::string::npos ? m_strPath : m_strPath.substr(nSlash + 1);
    int nFd = m_Temp.Create(DirOf(m_strPath) + "/." + strBase + ".textdb-");
    if (nFd < 0) {
        Trouble(strTarget, std::strerror(errno));
        return false;
    }
#ifndef _WIN32
    // A new file takes the mode the umask gives, as a plain open would.
    mode_t nMask = umask(0);
    umask(nMask);
    if (fchmod(nFd, bExists ? (st.st_mode & 07777) : (0666 & ~nMask)) != 0) {
        Trouble(strTarget, std::strerror(errno));
        close(nFd);
        m_Temp.Remove();
        return false;
    }
#endif
    m_pFile = fdopen(nFd, "wb");
    if (!m_pFile) {
        Trouble(strTarget, std::strerror(errno));
        close(nFd);
        m_Temp.Remove();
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
    errno = 0;
    if (std::fwrite(strText.data(), 1, strText.size(), m_pFile) != strText.size()) {
        m_bFailed = true;
        m_nErrno = errno ? errno : EIO;
    }
}

bool COutput::Failed() const { return m_pFile ? m_bFailed : StdoutFailed(); }

bool COutput::Commit()
{
    if (!m_pFile)
        return true;
    std::FILE* pFile = m_pFile;
    m_pFile = nullptr;
    errno = 0;
    if (std::fflush(pFile) != 0 && !m_bFailed) {
        m_bFailed = true;
        m_nErrno = errno ? errno : EIO;
    }
    // The new file must be on disk before its name replaces the old one's.
#ifdef _WIN32
    if (!m_bFailed && !m_bStream && _commit(fileno(pFile)) != 0) {
#else
    if (!m_bFailed && !m_bStream && fsync(fileno(pFile)) != 0) {
#endif
        m_bFailed = true;
        m_nErrno = errno;
    }
    if (std::fclose(pFile) != 0 && !m_bFailed) {
        m_bFailed = true;
        m_nErrno = errno ? errno : EIO;
    }
#ifdef _WIN32
    // A rename there refuses an existing target.
    if (!m_bFailed && !m_bStream &&
        !MoveFileExA(m_Temp.Path().c_str(), m_strPath.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        m_bFailed = true;
        m_nErrno = GetLastError() == ERROR_PATH_NOT_FOUND ? ENOENT : EACCES;
    }
#else
    if (!m_bFailed && !m_bStream && std::rename(m_Temp.Path().c_str(), m_strPath.c_str()) != 0) {
        m_bFailed = true;
        m_nErrno = errno;
    }
#endif
    if (m_bFailed) {
        Trouble(m_strTarget, std::strerror(m_nErrno));
        m_Temp.Remove();
        return false;
    }
    m_Temp.Release();
#ifndef _WIN32
    if (!m_bStream) {
        // The rename lasts once the directory is synced; a directory that cannot be opened for
        // reading is left unsynced, as Store leaves it.
        int nDirFd = open(DirOf(m_strPath).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (nDirFd >= 0) {
            fsync(nDirFd);
            close(nDirFd);
        }
    }
#endif
    return true;
}

}  // namespace textdb
