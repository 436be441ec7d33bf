// Signal handling and the registry of files to remove when the tool is ended by a signal.
#include "Cleanup.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <atomic>
#endif

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace textdb {

namespace {
// Puts the path in a free slot for the handler to remove: the slot, or -1 when none is free.
int Register(const std::string& strPath);
}  // namespace

#ifdef _WIN32
// Windows has no signals to catch: a console control handler stands in, Ctrl+C and Ctrl+Break
// for SIGINT, closing the console, logging off and shutting down for SIGTERM. It runs on a
// thread of its own while the tool goes on, so it only notes the event while the tool defers.
namespace {

const int SCRATCH_SLOTS = 16;
const size_t SCRATCH_PATH_MAX = 4096;

char g_arrScratch[SCRATCH_SLOTS][SCRATCH_PATH_MAX];
std::atomic<int> g_arrUsed[SCRATCH_SLOTS];
std::atomic<int> g_nSignal{0};
std::atomic<int> g_nDefer{0};

[[noreturn]] void RemoveAndDie(int nSignal)
{
    for (int n = 0; n < SCRATCH_SLOTS; ++n)
        if (g_arrUsed[n])
            DeleteFileA(g_arrScratch[n]);
    std::fflush(stderr);
    ExitProcess(static_cast<UINT>(128 + nSignal));
}

BOOL WINAPI OnConsoleEvent(DWORD dwEvent)
{
    int nNone = 0;
    g_nSignal.compare_exchange_strong(nNone, dwEvent == CTRL_C_EVENT || dwEvent == CTRL_BREAK_EVENT ? SIGINT : SIGTERM);
    if (!g_nDefer)
        RemoveAndDie(g_nSignal);
    return TRUE;
}

}  // namespace

void InstallSignalHandlers() { SetConsoleCtrlHandler(OnConsoleEvent, TRUE); }

void ExitOnSignal() { RemoveAndDie(g_nSignal ? g_nSignal.load() : SIGTERM); }

CDeferSignals::CDeferSignals() { ++g_nDefer; }

CDeferSignals::~CDeferSignals()
{
    if (--g_nDefer == 0 && g_nSignal)
        RemoveAndDie(g_nSignal);
}

int CScratchFile::Create(const std::string& strPrefix)
{
    Remove();
    std::string strTemplate = strPrefix;
    if (strTemplate.empty()) {
        const char* pszDir = std::getenv("TEMP");
        strTemplate = std::string(pszDir && *pszDir ? pszDir : ".") + "\\textdb.";
    }
    strTemplate += "XXXXXX";
    if (strTemplate.size() >= SCRATCH_PATH_MAX) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::vector<char> arrName(strTemplate.begin(), strTemplate.end());
    arrName.push_back('\0');
    const int nFd = mkstemp(arrName.data());
    if (nFd < 0)
        return -1;
    m_strPath = arrName.data();
    m_nSlot = Register(m_strPath);
    return nFd;
}

void CScratchFile::Remove()
{
    if (!m_strPath.empty())
        DeleteFileA(m_strPath.c_str());
    Release();
}

#else
namespace {

const int SCRATCH_SLOTS = 16;
const size_t SCRATCH_PATH_MAX = 4096;

// The handler reads these, so they are plain buffers filled before a slot is marked used.
char g_arrScratch[SCRATCH_SLOTS][SCRATCH_PATH_MAX];
volatile sig_atomic_t g_arrUsed[SCRATCH_SLOTS];
volatile sig_atomic_t g_nSignal = 0;
volatile sig_atomic_t g_nDefer = 0;

const int s_arrSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// Only async-signal-safe calls: unlink, sigaction, sigprocmask, raise, _exit.
[[noreturn]] void RemoveAndDie(int nSignal)
{
    for (int n = 0; n < SCRATCH_SLOTS; ++n)
        if (g_arrUsed[n])
            unlink(g_arrScratch[n]);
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
    if (!g_nDefer)
        RemoveAndDie(g_nSignal);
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

void ExitOnSignal() { RemoveAndDie(g_nSignal ? g_nSignal : SIGTERM); }

CDeferSignals::CDeferSignals() { g_nDefer = g_nDefer + 1; }

CDeferSignals::~CDeferSignals()
{
    g_nDefer = g_nDefer - 1;
    if (!g_nDefer && g_nSignal)
        RemoveAndDie(g_nSignal);
}

int CScratchFile::Create(const std::string& strPrefix)
{
    Remove();
    std::string strTemplate = strPrefix;
    if (strTemplate.empty()) {
        const char* pszDir = std::getenv("TMPDIR");
        strTemplate = std::string(pszDir && *pszDir ? pszDir : "/tmp") + "/textdb.";
    }
    strTemplate += "XXXXXX";
    std::vector<char> arrName(strTemplate.begin(), strTemplate.end());
    arrName.push_back('\0');
    // The signals wait while the file is created and registered, so that none can come
    // between the two and leave it behind.
    sigset_t set, old;
    sigemptyset(&set);
    for (int nSignal : s_arrSignals)
        sigaddset(&set, nSignal);
    sigprocmask(SIG_BLOCK, &set, &old);
    int nFd = mkstemp(arrName.data());
    int nErrno = errno;
    if (nFd >= 0) {
        m_strPath = arrName.data();
        m_nSlot = Register(m_strPath);
        fcntl(nFd, F_SETFD, FD_CLOEXEC);
    }
    sigprocmask(SIG_SETMASK, &old, nullptr);
    errno = nErrno;
    return nFd;
}

void CScratchFile::Remove()
{
    if (!m_strPath.empty())
        unlink(m_strPath.c_str());
    Release();
}
#endif

// What follows reads the same on both systems, over the flags and slots each defines above.

namespace {

// The path is copied in before the slot is marked used, so the handler never reads it half made.
int Register(const std::string& strPath)
{
    if (strPath.size() >= SCRATCH_PATH_MAX)
        return -1;
    for (int n = 0; n < SCRATCH_SLOTS; ++n) {
        if (!g_arrUsed[n]) {
            std::memcpy(g_arrScratch[n], strPath.c_str(), strPath.size() + 1);
            g_arrUsed[n] = 1;
            return n;
        }
    }
    return -1;
}

}  // namespace

bool Interrupted() { return g_nSignal != 0; }

void ThrowIfInterrupted()
{
    if (g_nSignal)
        throw CInterrupted();
}

void ExitBySignal(int nSignal) { RemoveAndDie(nSignal); }

void CScratchFile::Release()
{
    if (m_nSlot >= 0)
        g_arrUsed[m_nSlot] = 0;
    m_nSlot = -1;
    m_strPath.clear();
}

}  // namespace textdb
