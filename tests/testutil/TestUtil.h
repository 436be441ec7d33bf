// Helpers shared by the test suites: a temporary directory, whole-file reads and writes,
// recorders for the diagnostic and message-box handlers, a fault injector and test names.
#ifndef TESTS_TESTUTIL_H
#define TESTS_TESTUTIL_H

#include <OrvSupport/ProgramError.h>
#include <Platform/MessageBox.h>
#include <Platform/Object.h>
#include <Platform/OsSeam.h>

#include <dirent.h>
#ifdef _WIN32
#include <testutil/PosixCompat.h>

#include <random>
#else
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace testutil {

// A directory of its own under $TMPDIR (or /tmp; on Windows the system's temporary folder),
// removed with everything in it at the end; with bInMemory under /dev/shm when that can be
// written (files that never reach a disk). Used by the tests, the fuzz targets and the benchmarks
// alike; pszPrefix starts the folder's name.
class CTempDir {
public:
#ifdef _WIN32
    // The separator of the paths Path gives: what GetFullPathNameA gives back on Windows.
    static constexpr char SEP = '\\';

    explicit CTempDir(bool = false, const char* pszPrefix = "orvtest.") : CTempDir(DefaultBase(), pszPrefix) {}
    CTempDir(const std::string& strBase, const char* pszPrefix)
    {
        std::random_device rng;
        for (int nTry = 0; nTry < 100 && m_strPath.empty(); ++nTry) {
            std::string strPath = strBase + SEP + pszPrefix + std::to_string(rng() % 100000000u);
            if (_mkdir(strPath.c_str()) == 0)
                m_strPath = strPath;
        }
        if (m_strPath.empty())
            throw std::runtime_error("cannot make a folder in " + strBase);
    }
    ~CTempDir() { RemoveTree(m_strPath); }

    // The system's temporary folder (GetTempPathA: %TMP%, %TEMP%, ...), a drive path like every
    // path the platform layer gives back. $TMPDIR is a POSIX variable and plays no part here.
    static std::string DefaultBase()
    {
        char szTemp[MAX_PATH + 1];
        DWORD dwLen = GetTempPathA(sizeof szTemp, szTemp);
        std::string strBase = dwLen > 0 && dwLen < sizeof szTemp ? std::string(szTemp, dwLen) : std::string(".");
        while (strBase.size() > 3 && (strBase.back() == '\\' || strBase.back() == '/'))
            strBase.pop_back();
        return strBase;
    }

    // Deletes strPath and everything under it, read-only files included.
    static void RemoveTree(const std::string& strPath)
    {
        for (const std::string& strName : ListDir(strPath)) {
            const std::string strChild = strPath + SEP + strName;
            const DWORD dwAttributes = GetFileAttributesA(strChild.c_str());
            if (dwAttributes == INVALID_FILE_ATTRIBUTES)
                continue;
            SetFileAttributesA(strChild.c_str(), FILE_ATTRIBUTE_NORMAL);
            if (dwAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveTree(strChild);
            else
                DeleteFileA(strChild.c_str());
        }
        RemoveDirectoryA(strPath.c_str());
    }
#else
    static constexpr char SEP = '/';

    explicit CTempDir(bool bInMemory = false, const char* pszPrefix = "orvtest.")
        : CTempDir(bInMemory && access("/dev/shm", W_OK) == 0 ? std::string("/dev/shm") : DefaultBase(), pszPrefix)
    {}
    // In the folder strBase, which must exist.
    CTempDir(const std::string& strBase, const char* pszPrefix)
    {
        std::string strTemplate = strBase + "/" + pszPrefix + "XXXXXX";
        std::vector<char> buf(strTemplate.begin(), strTemplate.end());
        buf.push_back('\0');
        if (!mkdtemp(buf.data()))
            throw std::runtime_error("cannot make a folder in " + strBase);
        m_strPath = buf.data();
    }
    ~CTempDir()
    {
        std::string strCmd = "chmod -R u+rwx '" + m_strPath + "' 2>/dev/null; rm -rf '" + m_strPath + "'";
        if (std::system(strCmd.c_str()) != 0) {
        }
    }

    // $TMPDIR, or /tmp when it is unset or empty.
    static std::string DefaultBase()
    {
        const char* pszTmp = std::getenv("TMPDIR");
        return pszTmp && *pszTmp ? pszTmp : "/tmp";
    }
#endif
    CTempDir(const CTempDir&) = delete;
    CTempDir& operator=(const CTempDir&) = delete;

    const std::string& Path() const { return m_strPath; }
    std::string Path(const std::string& strName) const { return m_strPath + SEP + strName; }

    // Names in the directory, "." and ".." left out, in no particular order.
    std::vector<std::string> List() const { return ListDir(m_strPath); }

    static std::vector<std::string> ListDir(const std::string& strDir)
    {
        std::vector<std::string> names;
        if (DIR* pDir = opendir(strDir.c_str())) {
            while (dirent* pEnt = readdir(pDir)) {
                std::string strName = pEnt->d_name;
                if (strName != "." && strName != "..")
                    names.push_back(strName);
            }
            closedir(pDir);
        }
        return names;
    }

private:
    std::string m_strPath;
};

// The whole file into strBytes; false, with strBytes empty, when it cannot be opened.
inline bool TryReadFile(const std::string& strPath, std::string& strBytes)
{
    strBytes.clear();
    std::ifstream in(strPath, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream out;
    out << in.rdbuf();
    strBytes = out.str();
    return true;
}

// The whole file; empty when it cannot be opened.
inline std::string ReadFile(const std::string& strPath)
{
    std::string strBytes;
    TryReadFile(strPath, strBytes);
    return strBytes;
}

// Writes the file anew; throws when it cannot be written whole.
inline void WriteFile(const std::string& strPath, const std::string& strBytes)
{
    std::ofstream out(strPath, std::ios::binary | std::ios::trunc);
    out.write(strBytes.data(), static_cast<std::streamsize>(strBytes.size()));
    out.close();
    if (!out)
        throw std::runtime_error("cannot write " + strPath);
}

// The m_nOsError of the CFileException that fn throws, which is deleted here; -1 when fn throws
// none.
template <typename FN>
int ThrownFileErrno(FN fn)
{
    try {
        fn();
    } catch (CFileException* pErr) {
        const int nErrno = pErr->m_nOsError;
        pErr->Delete();
        return nErrno;
    }
    return -1;
}

// Number of open descriptors (on Windows: handles of files) of this process, for leak checks.
#ifdef _WIN32
// Handles are counted one by one (GetProcessHandleCount gives 0 under Wine): they are handed out
// from the lowest free multiple of 4, so a long run of free values ends the count. Only files
// and pipes count, as descriptors would: the runtimes make events and the like when they first
// need them.
inline int OpenFdCount()
{
    int nCount = 0;
    for (INT_PTR nValue = 4, nFree = 0; nFree < 1024; nValue += 4) {
        const HANDLE hValue = reinterpret_cast<HANDLE>(nValue);
        DWORD dwFlags = 0;
        if (GetHandleInformation(hValue, &dwFlags)) {
            const DWORD dwType = GetFileType(hValue);
            nCount += dwType == FILE_TYPE_DISK || dwType == FILE_TYPE_PIPE;
            nFree = 0;
        } else {
            ++nFree;
        }
    }
    return nCount;
}
#else
inline int OpenFdCount() { return static_cast<int>(CTempDir::ListDir("/proc/self/fd").size()); }
#endif

// A full path, as the platform's GetFilePath gives one: from the root, or on Windows from a
// drive's root ("C:\\") or a share's ("\\\\server").
inline bool IsFullPath(const char* pszPath)
{
#ifdef _WIN32
    const char ch = pszPath[0];
    const bool bDrive =
        ((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z')) && pszPath[1] == ':' && pszPath[2] == '\\';
    return bDrive || (pszPath[0] == '\\' && pszPath[1] == '\\');
#else
    return pszPath[0] == '/';
#endif
}

// strPath with the system's separators: on Windows each '/' becomes the '\\' that a full path
// from GetFullPathNameA has.
inline std::string NativePath(std::string strPath)
{
#ifdef _WIN32
    for (char& ch : strPath)
        if (ch == '/')
            ch = '\\';
#endif
    return strPath;
}

// Skips the rest of a test on Windows, where what it needs is missing (reason: what that is).
#ifdef _WIN32
#define ORV_SKIP_ON_WINDOWS(reason) GTEST_SKIP() << "not on Windows: " << reason
#else
#define ORV_SKIP_ON_WINDOWS(reason) static_cast<void>(0)
#endif

// Records every ProgramError report while it lives; the handler before it comes back afterwards.
class CProgramErrorRecorder {
public:
    CProgramErrorRecorder() : m_pfnOld(SetProgramErrorHandler(&Record)) { Clear(); }
    ~CProgramErrorRecorder() { SetProgramErrorHandler(m_pfnOld); }
    CProgramErrorRecorder(const CProgramErrorRecorder&) = delete;
    CProgramErrorRecorder& operator=(const CProgramErrorRecorder&) = delete;

    static std::vector<std::pair<std::string, int>>& Reports()
    {
        static std::vector<std::pair<std::string, int>> s_reports;
        return s_reports;
    }
    // The reason of each report, in the order of Reports().
    static std::vector<std::string>& Reasons()
    {
        static std::vector<std::string> s_reasons;
        return s_reasons;
    }
    size_t Count() const { return Reports().size(); }
    // The reports since the last Take or Clear, which are then forgotten.
    size_t Take()
    {
        const size_t n = Count();
        Clear();
        return n;
    }
    void Clear()
    {
        Reports().clear();
        Reasons().clear();
    }

private:
    static void Record(const char* pszFile, int nLine)
    {
        Reports().emplace_back(pszFile ? pszFile : "", nLine);
        Reasons().emplace_back(ProgramErrorReason());
    }
    PROGRAMERRORHANDLER m_pfnOld;
};

struct MESSAGEBOX_CALL {
    std::string strText;
    unsigned int nType;
    unsigned int nIDHelp;
};

// Records every AfxMessageBox call while it lives and answers each with Result().
class CMessageBoxRecorder {
public:
    explicit CMessageBoxRecorder(int nResult = IDOK) : m_pfnOld(AfxSetMessageBoxHandler(&Record))
    {
        Calls().clear();
        Result() = nResult;
    }
    ~CMessageBoxRecorder() { AfxSetMessageBoxHandler(m_pfnOld); }
    CMessageBoxRecorder(const CMessageBoxRecorder&) = delete;
    CMessageBoxRecorder& operator=(const CMessageBoxRecorder&) = delete;

    static std::vector<MESSAGEBOX_CALL>& Calls()
    {
        static std::vector<MESSAGEBOX_CALL> s_calls;
        return s_calls;
    }
    static int& Result()
    {
        static int s_nResult = IDOK;
        return s_nResult;
    }

private:
    static int Record(const char* pszText, unsigned int nType, unsigned int nIDHelp)
    {
        Calls().push_back({pszText ? pszText : "", nType, nIDHelp});
        return Result();
    }
    MESSAGEBOXHANDLER m_pfnOld;
};

// Fails system calls through the platform's fault seam while it lives, and logs every call it
// sees. The nth (from 1) call of kind eCall fails with nErrno, counting only calls of that kind;
// OSCALL_COUNT as the kind counts every call; an n of 0 fails nothing. Two refinements, set right
// after construction: StaysBroken() fails every counted call from the nth on (a disk that stays
// broken), and After(eFirst, nFirst, nFirstErrno) starts the count only past the nFirst-th call
// of kind eFirst, which itself fails with nFirstErrno (0: it passes), for a fault in a later step.
// One at a time, on one thread.
class CFaultInjector {
public:
    CFaultInjector(OsCall eCall, int nNth, int nErrno) : m_pfnOld(PlatformSetFaultHook(&Hook))
    {
        State() = STATE();
        State().eCall = eCall;
        State().nNth = nNth;
        State().nErrno = nErrno;
    }
    ~CFaultInjector() { PlatformSetFaultHook(m_pfnOld); }
    CFaultInjector(const CFaultInjector&) = delete;
    CFaultInjector& operator=(const CFaultInjector&) = delete;

    CFaultInjector& StaysBroken()
    {
        State().bStaysBroken = true;
        return *this;
    }
    CFaultInjector& After(OsCall eFirst, int nFirst, int nFirstErrno = 0)
    {
        STATE& s = State();
        s.eFirst = eFirst;
        s.nFirst = nFirst;
        s.nFirstErrno = nFirstErrno;
        s.bStarted = false;
        return *this;
    }

    int Calls() const { return State().nSeen; }                     // calls counted so far
    bool Fired() const { return State().nFiredAt >= 0; }            // a fault of the count was injected
    bool Started() const { return State().bStarted; }               // the After call came (true without After)
    const std::vector<OsCall>& Log() const { return State().log; }  // every call seen, in order
    // The first injected fault hit the last call seen, and that was a close.
    bool FiredAtFinalClose() const
    {
        const STATE& s = State();
        return s.nFiredAt >= 0 && s.nFiredAt == static_cast<int>(s.log.size()) - 1 && s.log.back() == OSCALL_CLOSE;
    }

private:
    struct STATE {
        OsCall eCall = OSCALL_COUNT;
        int nNth = 0;
        int nErrno = 0;
        bool bStaysBroken = false;
        OsCall eFirst = OSCALL_COUNT;
        int nFirst = 0;
        int nFirstErrno = 0;
        bool bStarted = true;
        int nFirstSeen = 0;
        int nSeen = 0;
        int nFiredAt = -1;  // index in log of the first injected fault; -1: none
        std::vector<OsCall> log;
    };
    static STATE& State()
    {
        static STATE s_state;
        return s_state;
    }
    static int Hook(OsCall eCall)
    {
        STATE& s = State();
        s.log.push_back(eCall);
        if (!s.bStarted) {
            if (eCall == s.eFirst && ++s.nFirstSeen == s.nFirst) {
                s.bStarted = true;
                return s.nFirstErrno;
            }
            return 0;
        }
        if (s.eCall != OSCALL_COUNT && s.eCall != eCall)
            return 0;
        ++s.nSeen;
        if (s.nNth > 0 && (s.nSeen == s.nNth || (s.bStaysBroken && s.nSeen > s.nNth))) {
            if (s.nFiredAt < 0)
                s.nFiredAt = static_cast<int>(s.log.size()) - 1;
            return s.nErrno;
        }
        return 0;
    }
    OSFAULTHOOK m_pfnOld;
};

// A test name from a case's description: letters and digits kept, every other run one '_'.
inline std::string CaseName(const char* pszName)
{
    std::string strName;
    for (const char* psz = pszName; *psz; ++psz)
        if ((*psz >= 'a' && *psz <= 'z') || (*psz >= 'A' && *psz <= 'Z') || (*psz >= '0' && *psz <= '9'))
            strName += *psz;
        else if (!strName.empty() && strName.back() != '_')
            strName += '_';
    return strName;
}

// Whether a value that Store wrote reads back as strNow: a text exactly, any other value also
// without blanks at its ends and without one pair of quotes around all of it.
inline bool ReadsBackAs(const std::string& strWas, const std::string& strNow, bool bText)
{
    if (strWas == strNow)
        return true;
    if (bText)
        return false;
    const size_t nFirst = strWas.find_first_not_of(" \t");
    if (nFirst == std::string::npos)
        return strNow.empty();
    const std::string strTrimmed = strWas.substr(nFirst, strWas.find_last_not_of(" \t") + 1 - nFirst);
    return strTrimmed == strNow || (strTrimmed.size() >= 2 && strTrimmed.front() == '"' && strTrimmed.back() == '"' &&
                                    strTrimmed.substr(1, strTrimmed.size() - 2) == strNow);
}

}  // namespace testutil

#endif
