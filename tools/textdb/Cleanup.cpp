// Signal handling and the tool's scratch files.
#include "Cleanup.h"

#include "Text.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <io.h>
#endif

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <vector>

namespace textdb {

#ifdef _WIN32
// Windows has no signals to catch: a console control handler stands in, Ctrl+C and Ctrl+Break
// for SIGINT, closing the console, logging off and shutting down for SIGTERM. It runs on a
// thread of its own while the tool goes on, so it only notes the event while the tool defers.
// Nor can a file open there lose its name: scratch files are named, and made to be deleted by
// the system when closed, which it does however the tool ends.
namespace {

std::atomic<int> g_nSignal{0};
std::atomic<int> g_nDefer{0};
std::atomic<int> g_bIdle{0};  // an output was just finished: a signal waits for the next work

[[noreturn]] void RemoveAndDie(int nSignal)
{
    std::fflush(stderr);
    ExitProcess(static_cast<UINT>(128 + nSignal));
}

BOOL WINAPI OnConsoleEvent(DWORD dwEvent)
{
    int nNone = 0;
    g_nSignal.compare_exchange_strong(nNone, dwEvent == CTRL_C_EVENT || dwEvent == CTRL_BREAK_EVENT ? SIGINT : SIGTERM);
    if (!g_nDefer && !g_bIdle)
        RemoveAndDie(g_nSignal);
    return TRUE;
}

}  // namespace

void InstallSignalHandlers() { SetConsoleCtrlHandler(OnConsoleEvent, TRUE); }

void ExitOnSignal() { RemoveAndDie(g_nSignal ? g_nSignal.load() : SIGTERM); }

void ExitBySignal(int nSignal) { RemoveAndDie(nSignal); }

CDeferSignals::CDeferSignals()
{
    if (!g_nDefer && g_nSignal)
        RemoveAndDie(g_nSignal);
    ++g_nDefer;
}

CDeferSignals::~CDeferSignals()
{
    if (g_nDefer == 1)
        g_bIdle = 1;
    --g_nDefer;
}

int CScratchFile::Create()
{
    Close();
    const char* pszDir = std::getenv("TEMP");
    const std::string strDir = std::string(pszDir && *pszDir ? pszDir : ".") + "\\textdb.";
    if (strDir.size() + 10 >= MAX_PATH) {
        errno = ENAMETOOLONG;
        return -1;
    }
    static std::mt19937 s_Random{std::random_device{}() ^ static_cast<unsigned>(GetCurrentProcessId()) ^
                                 static_cast<unsigned>(std::time(nullptr))};
    const char s_szChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (int nTry = 0; nTry < 100; ++nTry) {
        std::string strPath = strDir;
        for (int n = 0; n < 10; ++n)
            strPath += s_szChars[s_Random() % (sizeof s_szChars - 1)];
        // Shared for every use: the engine and the tool open the file by its name while it is open
        // here (OpenInput shares its deletion).
        const HANDLE hFile = CreateFileA(strPath.c_str(), GENERIC_READ | GENERIC_WRITE,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                         FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (hFile == INVALID_HANDLE_VALUE) {
            if (GetLastError() == ERROR_FILE_EXISTS)
                continue;
            errno = EACCES;
            return -1;
        }
        const int nFd = _open_osfhandle(reinterpret_cast<intptr_t>(hFile), _O_RDWR | _O_BINARY);
        if (nFd < 0) {
            CloseHandle(hFile);  // which deletes it
            return -1;
        }
        m_nFd = nFd;
        m_strPath = strPath;
        return nFd;
    }
    errno = EEXIST;
    return -1;
}

void CScratchFile::Close()
{
    if (m_nFd >= 0)
        close(m_nFd);  // which deletes it
    m_nFd = -1;
    m_strPath.clear();
}

bool NameOfOpenFile(int, std::string& strName)
{
    strName.clear();
    return false;
}

#else
namespace {

// Read on the threads of a pass as well: an atomic that takes no lock is as safe in a handler.
std::atomic<int> g_nSignal{0};
static_assert(ATOMIC_INT_LOCK_FREE == 2, "a signal handler may set the flag");
volatile sig_atomic_t g_nDefer = 0;
volatile sig_atomic_t g_bIdle = 0;  // an output was just finished: a signal waits for the next work

const int s_arrSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// Only async-signal-safe calls: sigaction, sigprocmask, raise, _exit. Scratch files have no
// name to remove: they go with the process.
[[noreturn]] void Die(int nSignal)
{
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    sigaction(nSignal, &sa, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, nSignal);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(nSignal);
    _exit(128 + nSignal);
}

extern "C" void OnSignal(int nSignal)
{
    if (!g_nSignal)
        g_nSignal = nSignal;
    if (!g_nDefer && !g_bIdle)
        Die(g_nSignal);
}

// Blocks the tool's signals while an object lives: a file made and unlinked meanwhile is never
// left behind by one.
class CBlockSignals {
public:
    CBlockSignals()
    {
        sigset_t set;
        sigemptyset(&set);
        for (int nSignal : s_arrSignals)
            sigaddset(&set, nSignal);
        sigprocmask(SIG_BLOCK, &set, &m_Old);
    }
    ~CBlockSignals() { sigprocmask(SIG_SETMASK, &m_Old, nullptr); }
    CBlockSignals(const CBlockSignals&) = delete;
    CBlockSignals& operator=(const CBlockSignals&) = delete;

private:
    sigset_t m_Old;
};

// The folder opened when it is safe for scratch files: a folder owned by the user or root that
// no one else may write to, or only under the sticky bit's rule (none may remove or rename
// another's file). Group members count as others. -1 with strWhy otherwise.
int OpenSafeFolder(const char* pszDir, std::string& strWhy)
{
    const int nFd = open(pszDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (nFd < 0) {
        strWhy = std::string("cannot be opened (") + std::strerror(errno) + ")";
        return -1;
    }
    // Judged on the folder opened, so that a name changed after the open cannot lend it a pass.
    struct stat st;
    if (fstat(nFd, &st) != 0)
        strWhy = std::strerror(errno);
    else if (st.st_uid != geteuid() && st.st_uid != 0)
        strWhy = "belongs to another user";
    else if ((st.st_mode & (S_IWGRP | S_IWOTH)) && !(st.st_mode & S_ISVTX))
        strWhy = "may be written by other users and is not sticky";
    else
        return nFd;
    close(nFd);
    return -1;
}

// The folder of the tool's scratch files, chosen once: TMPDIR when it is safe, else /tmp when
// that is, after a note. -1 with errno set when neither is.
int ScratchFolder()
{
    static int s_nFd = -2;
    if (s_nFd != -2) {
        if (s_nFd < 0)
            errno = EACCES;
        return s_nFd;
    }
    const char* pszTmp = std::getenv("TMPDIR");
    const bool bTmpDir = pszTmp && *pszTmp && std::strcmp(pszTmp, "/tmp") != 0;
    std::string strWhy;
    if (bTmpDir) {
        s_nFd = OpenSafeFolder(pszTmp, strWhy);
        if (s_nFd >= 0)
            return s_nFd;
        std::fprintf(stderr, "textdb: TMPDIR %s %s: scratch files go to /tmp\n", Printable(pszTmp).c_str(),
                     strWhy.c_str());
    }
    s_nFd = OpenSafeFolder("/tmp", strWhy);
    if (s_nFd < 0) {
        std::fprintf(stderr, "textdb: /tmp %s: no folder is safe for scratch files (set TMPDIR to one)\n",
                     strWhy.c_str());
        errno = EACCES;
    }
    return s_nFd;
}

// A file in the folder that no name leads to: -1 with errno set.
int CreateUnnamed(int nDir)
{
    CBlockSignals block;
#if defined(O_TMPFILE) && !defined(TEXTDB_PORTABLE_POSIX)
    const int nFd = openat(nDir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (nFd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT))
        return nFd;
#endif
    // No unnamed files here: a new name, made by this open alone (never through a link), and
    // removed before anything is written.
    static std::mt19937 s_Random{std::random_device{}() ^ static_cast<unsigned>(getpid()) ^
                                 static_cast<unsigned>(std::time(nullptr))};
    const char s_szChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int nTry = 0; nTry < 100; ++nTry) {
        std::string strName = "textdb.";
        for (int n = 0; n < 10; ++n)
            strName += s_szChars[s_Random() % (sizeof s_szChars - 1)];
        const int nMade = openat(nDir, strName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (nMade < 0) {
            if (errno == EEXIST)
                continue;
            return -1;
        }
        if (unlinkat(nDir, strName.c_str(), 0) != 0) {
            const int nErrno = errno;
            close(nMade);
            errno = nErrno;
            return -1;
        }
        return nMade;
    }
    errno = EEXIST;
    return -1;
}

}  // namespace

void InstallSignalHandlers()
{
    for (int nSignal : s_arrSignals) {
        struct sigaction old;
        if (sigaction(nSignal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue;
        struct sigaction sa;
        std::memset(&sa, 0, sizeof sa);
        sa.sa_handler = OnSignal;
        sigemptyset(&sa.sa_mask);
        for (int nOther : s_arrSignals)
            sigaddset(&sa.sa_mask, nOther);
        // No SA_RESTART: a read of a terminal or a pipe returns, and the loop sees the signal.
        sa.sa_flags = 0;
        sigaction(nSignal, &sa, nullptr);
    }
}

void ExitOnSignal()
{
    const int nSignal = g_nSignal;
    Die(nSignal ? nSignal : SIGTERM);
}

void ExitBySignal(int nSignal) { Die(nSignal); }

CDeferSignals::CDeferSignals()
{
    if (!g_nDefer && g_nSignal)
        Die(g_nSignal);
    g_nDefer = g_nDefer + 1;
}

CDeferSignals::~CDeferSignals()
{
    // Idle first: a signal between the two steps finds the output finished, not unguarded.
    if (g_nDefer == 1)
        g_bIdle = 1;
    g_nDefer = g_nDefer - 1;
}

bool NameOfOpenFile(int nFd, std::string& strName)
{
    struct stat st;
    if (fstat(nFd, &st) != 0)
        return false;
    for (const char* pszDir : {"/proc/self/fd/", "/dev/fd/"}) {
        const std::string strTry = pszDir + std::to_string(nFd);
        const int nProbe = open(strTry.c_str(), O_RDONLY | O_CLOEXEC);
        if (nProbe < 0)
            continue;
        struct stat stProbe;
        const off_t nAt = lseek(nFd, 0, SEEK_CUR);
        // Where the open only copies the descriptor, the two share one offset: every pass would
        // go on from where the last one stopped.
        const bool bFresh = fstat(nProbe, &stProbe) == 0 && stProbe.st_dev == st.st_dev &&
                            stProbe.st_ino == st.st_ino && lseek(nProbe, nAt + 1, SEEK_SET) == nAt + 1 &&
                            lseek(nFd, 0, SEEK_CUR) == nAt;
        close(nProbe);
        if (bFresh) {
            strName = strTry;
            return true;
        }
    }
    return false;
}

int CScratchFile::Create()
{
    Close();
    const int nDir = ScratchFolder();
    if (nDir < 0)
        return -1;
    const int nFd = CreateUnnamed(nDir);
    if (nFd < 0)
        return -1;
    if (!NameOfOpenFile(nFd, m_strPath)) {
        close(nFd);
        errno = ENOTSUP;
        return -1;
    }
    m_nFd = nFd;
    return nFd;
}

void CScratchFile::Close()
{
    if (m_nFd >= 0)
        close(m_nFd);
    m_nFd = -1;
    m_strPath.clear();
}
#endif

// What follows reads the same on both systems, over the flags each defines above.

bool Interrupted() { return g_nSignal != 0; }

void ThrowIfInterrupted()
{
    if (g_nSignal)
        throw CInterrupted();
}

void StartWork()
{
    if (g_nDefer)
        return;
    g_bIdle = 0;
    if (g_nSignal)
        ExitOnSignal();
}

void NoteHeldSignal()
{
    if (!g_nSignal)
        return;
    const int nSignal = g_nSignal;
    const char* pszName = nSignal == SIGINT ? "SIGINT" : nSignal == SIGTERM ? "SIGTERM" : "a signal";
#ifdef SIGHUP
    if (nSignal == SIGHUP)
        pszName = "SIGHUP";
#endif
    std::fprintf(stderr, "textdb: %s came while the output was being finished: it was finished first\n", pszName);
}

}  // namespace textdb
