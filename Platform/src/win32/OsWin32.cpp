// The system-call seam on Windows: the fault hook and the Win32 calls of the layer, each
// reporting an errno.
#include "../Os.h"
#include "../TempName.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <vector>

namespace {

OSFAULTHOOK g_pfnHook = nullptr;

// A hook that keeps answering EINTR would otherwise hold a call in its retry loop for ever.
const int MAX_EINTR_RETRIES = 1000;
// Longest transfer handed to one ReadFile or WriteFile, whose counts are 32 bits.
const size_t MAX_TRANSFER = 1u << 30;

int Fault(OsCall eCall) { return g_pfnHook ? g_pfnHook(eCall) : 0; }

// Runs fnCall (a Win32 call: FALSE with the last error set on failure) after asking the hook,
// retrying an EINTR that the hook gives (Win32 calls are never interrupted). Returns 0 or the
// errno.
template <typename FN>
int Call(OsCall eCall, FN fnCall)
{
    for (int nTry = 0;; ++nTry) {
        int nErr = Fault(eCall);
        if (nErr == 0) {
            if (fnCall())
                return 0;
            nErr = os::ErrnoFromWin32(GetLastError());
        }
        if (nErr != EINTR || nTry >= MAX_EINTR_RETRIES)
            return nErr;
    }
}

}  // namespace

int PlatformPortablePosix() { return 0; }

OSFAULTHOOK PlatformSetFaultHook(OSFAULTHOOK pfnHook)
{
    OSFAULTHOOK pfnOld = g_pfnHook;
    g_pfnHook = pfnHook;
    return pfnOld;
}

namespace os {

int ErrnoFromWin32(DWORD dwError)
{
    switch (dwError) {
    case ERROR_SUCCESS:
        return EIO;  // a failure that gave no reason
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_BAD_PATHNAME:
        return ENOENT;
    // The CRT's choice too: another process's handle that shares nothing reads as a refusal.
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_CANNOT_MAKE:
        return EACCES;
    case ERROR_WRITE_PROTECT:
        return EROFS;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_BUFFER_OVERFLOW:
        return ENAMETOOLONG;
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_PARAMETER:
    case ERROR_NEGATIVE_SEEK:
    case ERROR_DIRECTORY:
        return EINVAL;
    case ERROR_INVALID_HANDLE:
        return EBADF;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    case ERROR_TOO_MANY_OPEN_FILES:
        return EMFILE;
    case ERROR_INVALID_FUNCTION:
    case ERROR_NOT_SUPPORTED:
    case ERROR_CALL_NOT_IMPLEMENTED:
        return ENOSYS;
    case ERROR_DIR_NOT_EMPTY:
        return ENOTEMPTY;
    case ERROR_NOT_SAME_DEVICE:
        return EXDEV;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
        return EPIPE;
    case ERROR_BUSY:
    case ERROR_USER_MAPPED_FILE:
        return EBUSY;
    default:
        return EIO;
    }
}

int OpenHandle(const char* pszPath, DWORD dwAccess, DWORD dwShare, DWORD dwDisposition, DWORD dwFlags, int& rFd)
{
    rFd = -1;
    HANDLE hFile = INVALID_HANDLE_VALUE;
    int nErr = Call(OSCALL_OPEN, [&] {
        // The read-only attribute refuses writing to everyone, an administrator too; say so
        // here as well, where the system would not (Wine run by root).
        const DWORD dwAttributes = ::GetFileAttributesA(pszPath);
        if ((dwAccess & (GENERIC_WRITE | GENERIC_ALL)) && dwAttributes != INVALID_FILE_ATTRIBUTES &&
            (dwAttributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) == FILE_ATTRIBUTE_READONLY &&
            dwDisposition != CREATE_NEW) {
            ::SetLastError(ERROR_ACCESS_DENIED);
            return false;
        }
        hFile = ::CreateFileA(pszPath, dwAccess, dwShare, nullptr, dwDisposition, dwFlags, nullptr);
        return hFile != INVALID_HANDLE_VALUE;
    });
    if (nErr == EACCES) {
        // A folder refuses to open as a file; say what it is, as the POSIX calls do.
        const DWORD dwAttributes = ::GetFileAttributesA(pszPath);
        if (dwAttributes != INVALID_FILE_ATTRIBUTES && (dwAttributes & FILE_ATTRIBUTE_DIRECTORY))
            nErr = EISDIR;
    }
    if (nErr == 0)
        rFd = FdOf(hFile);
    return nErr;
}

int Open(const char* pszPath, int nFlags, mode_t, int& rFd)
{
    // Shared like a POSIX descriptor: others may read, write, rename and delete meanwhile.
    const DWORD dwShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    const int nAccess = nFlags & (O_RDONLY | O_WRONLY | O_RDWR);
    const DWORD dwAccess = nAccess == O_RDONLY   ? GENERIC_READ
                           : nAccess == O_WRONLY ? GENERIC_WRITE
                                                 : GENERIC_READ | GENERIC_WRITE;
    if ((nFlags & O_CREAT) && (nFlags & O_TRUNC) && !(nFlags & O_EXCL)) {
        // An existing file is emptied as it opens, keeping its attributes (CREATE_ALWAYS would
        // reset them, and refuses a hidden file); a missing one is made. A file made or removed
        // between the two tries another round.
        int nErr = ENOENT;
        for (int nTry = 0; nTry < 3; ++nTry) {
            nErr = OpenHandle(pszPath, dwAccess, dwShare, TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL, rFd);
            if (nErr != ENOENT)
                break;
            nErr = OpenHandle(pszPath, dwAccess, dwShare, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, rFd);
            if (nErr != EEXIST)
                break;
        }
        return nErr;
    }
    const DWORD dwDisposition = (nFlags & O_CREAT) ? ((nFlags & O_EXCL) ? CREATE_NEW : OPEN_ALWAYS) : OPEN_EXISTING;
    return OpenHandle(pszPath, dwAccess, dwShare, dwDisposition, FILE_ATTRIBUTE_NORMAL, rFd);
}

int Read(int nFd, void* pBuf, size_t nCount, size_t& rGot)
{
    rGot = 0;
    DWORD dwGot = 0;
    int nErr = Call(OSCALL_READ, [&] {
        return ::ReadFile(HandleOf(nFd), pBuf, static_cast<DWORD>(std::min(nCount, MAX_TRANSFER)), &dwGot, nullptr);
    });
    // A pipe whose writer has gone has simply ended.
    if (nErr == EPIPE)
        return 0;
    if (nErr == 0)
        rGot = dwGot;
    return nErr;
}

int Write(int nFd, const void* pBuf, size_t nCount, size_t& rDone)
{
    rDone = 0;
    DWORD dwDone = 0;
    int nErr = Call(OSCALL_WRITE, [&] {
        return ::WriteFile(HandleOf(nFd), pBuf, static_cast<DWORD>(std::min(nCount, MAX_TRANSFER)), &dwDone, nullptr);
    });
    if (nErr == 0)
        rDone = dwDone;
    return nErr;
}

int WriteAll(int nFd, const void* pBuf, size_t nCount)
{
    const char* pch = static_cast<const char*>(pBuf);
    while (nCount > 0) {
        size_t nDone = 0;
        if (int nErr = Write(nFd, pch, nCount, nDone))
            return nErr;
        if (nDone == 0)
            return ENOSPC;
        pch += nDone;
        nCount -= nDone;
    }
    return 0;
}

int Fsync(int nFd)
{
    int nErr = Call(OSCALL_FSYNC, [&] { return ::FlushFileBuffers(HandleOf(nFd)); });
    // A console or another handle that cannot be flushed: what the POSIX call says with EINVAL.
    if (nErr == ENOSYS || nErr == EBADF)
        nErr = EINVAL;
    return nErr;
}

// Windows has no call that starts a file's writeback without waiting for it.
int StartWriteback(int, unsigned long long, unsigned long long) { return ENOSYS; }

int Close(int nFd)
{
    // Never retried: the handle is gone after CloseHandle whatever it returns.
    const int nFault = Fault(OSCALL_CLOSE);
    int nErr = ::CloseHandle(HandleOf(nFd)) ? 0 : ErrnoFromWin32(GetLastError());
    if (nFault)
        nErr = nFault;
    return nErr == EINTR ? 0 : nErr;
}

int Fstat(int nFd, struct stat& rSt)
{
    rSt = {};
    DWORD dwType = FILE_TYPE_UNKNOWN;
    if (int nErr = FileType(nFd, dwType))
        return nErr;
    if (dwType != FILE_TYPE_DISK) {
        rSt.st_mode = dwType == FILE_TYPE_PIPE ? _S_IFIFO : _S_IFCHR;
        rSt.st_nlink = 1;
        return 0;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (int nErr = FileInfo(nFd, info))
        return nErr;
    rSt.st_mode = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? _S_IFDIR : _S_IFREG;
    rSt.st_nlink = static_cast<short>(std::min<DWORD>(info.nNumberOfLinks, SHRT_MAX));
    rSt.st_size = static_cast<off_t>((static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
    return 0;
}

int Getcwd(std::string& rDir)
{
    rDir.clear();
    std::vector<char> buf(MAX_PATH);
    DWORD dwLen = 0;
    int nErr = Call(OSCALL_GETCWD, [&] {
        for (;;) {
            dwLen = ::GetCurrentDirectoryA(static_cast<DWORD>(buf.size()), buf.data());
            if (dwLen < buf.size())
                return dwLen != 0;
            buf.resize(dwLen + 1);
        }
    });
    if (nErr == 0)
        rDir.assign(buf.data(), dwLen);
    return nErr;
}

int AbsolutePath(const char* pszName, std::string& rPath)
{
    rPath = pszName;
    if (!*pszName)
        return 0;
    // GetFullPathNameA reads the working directory of the drive: counted as a getcwd.
    std::vector<char> buf(MAX_PATH);
    DWORD dwLen = 0;
    int nErr = Call(OSCALL_GETCWD, [&] {
        for (;;) {
            dwLen = ::GetFullPathNameA(pszName, static_cast<DWORD>(buf.size()), buf.data(), nullptr);
            if (dwLen < buf.size())
                return dwLen != 0;
            buf.resize(dwLen + 1);
        }
    });
    if (nErr == 0)
        rPath.assign(buf.data(), dwLen);
    return nErr;
}

int FileInfo(int nFd, BY_HANDLE_FILE_INFORMATION& rInfo)
{
    return Call(OSCALL_STAT, [&] { return ::GetFileInformationByHandle(HandleOf(nFd), &rInfo); });
}

int FileType(int nFd, DWORD& rType)
{
    return Call(OSCALL_STAT, [&] {
        ::SetLastError(ERROR_SUCCESS);
        rType = ::GetFileType(HandleOf(nFd));
        return rType != FILE_TYPE_UNKNOWN || ::GetLastError() == ERROR_SUCCESS;
    });
}

int GetAttributes(const char* pszPath, DWORD& rAttributes)
{
    return Call(OSCALL_STAT, [&] { return (rAttributes = ::GetFileAttributesA(pszPath)) != INVALID_FILE_ATTRIBUTES; });
}

int SetAttributes(const char* pszPath, DWORD dwAttributes)
{
    return Call(OSCALL_CHMOD, [&] { return ::SetFileAttributesA(pszPath, dwAttributes); });
}

namespace {

OVERLAPPED At(unsigned long long nOffset)
{
    OVERLAPPED ov{};
    ov.Offset = static_cast<DWORD>(nOffset);
    ov.OffsetHigh = static_cast<DWORD>(nOffset >> 32);
    return ov;
}

}  // namespace

int ReadAllAt(int nFd, void* pBuf, size_t nCount, unsigned long long nOffset, size_t& rGot)
{
    char* pch = static_cast<char*>(pBuf);
    rGot = 0;
    while (rGot < nCount) {
        DWORD dwGot = 0;
        OVERLAPPED ov = At(nOffset + rGot);
        int nErr = Call(OSCALL_READ, [&] {
            if (::ReadFile(HandleOf(nFd), pch + rGot, static_cast<DWORD>(std::min(nCount - rGot, MAX_TRANSFER)), &dwGot,
                           &ov))
                return TRUE;
            // Reading at or past the end of a file is its end, not an error.
            return ::GetLastError() == ERROR_HANDLE_EOF ? TRUE : FALSE;
        });
        if (nErr)
            return nErr;
        if (dwGot == 0)
            break;
        rGot += dwGot;
    }
    return 0;
}

int WriteAllAt(int nFd, const void* pBuf, size_t nCount, unsigned long long nOffset)
{
    const char* pch = static_cast<const char*>(pBuf);
    size_t nDone = 0;
    while (nDone < nCount) {
        DWORD dwDone = 0;
        OVERLAPPED ov = At(nOffset + nDone);
        int nErr = Call(OSCALL_WRITE, [&] {
            return ::WriteFile(HandleOf(nFd), pch + nDone, static_cast<DWORD>(std::min(nCount - nDone, MAX_TRANSFER)),
                               &dwDone, &ov);
        });
        if (nErr)
            return nErr;
        if (dwDone == 0)
            return ENOSPC;
        nDone += dwDone;
    }
    return 0;
}

int SetLength(int nFd, unsigned long long nLength)
{
    return Call(OSCALL_WRITE, [&] {
        FILE_END_OF_FILE_INFO info{};
        info.EndOfFile.QuadPart = static_cast<LONGLONG>(nLength);
        return ::SetFileInformationByHandle(HandleOf(nFd), FileEndOfFileInfo, &info, sizeof info);
    });
}

int ReplaceByName(const char* pszTarget, const char* pszNew, const char* pszBackup)
{
    return Call(OSCALL_RENAME, [&] {
        return ::ReplaceFileA(pszTarget, pszNew, pszBackup, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr);
    });
}

int MoveFileReplacing(const char* pszFrom, const char* pszTo)
{
    return Call(OSCALL_RENAME,
                [&] { return ::MoveFileExA(pszFrom, pszTo, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH); });
}

int Remove(const char* pszPath)
{
    return Call(OSCALL_UNLINK, [&] { return ::DeleteFileA(pszPath); });
}

int ListDir(const char* pszDir, std::vector<std::string>& rNames)
{
    rNames.clear();
    WIN32_FIND_DATAA data{};
    HANDLE hFind = INVALID_HANDLE_VALUE;
    const std::string strPattern = std::string(pszDir) + "*";
    if (int nErr = Call(OSCALL_STAT,
                        [&] { return (hFind = ::FindFirstFileA(strPattern.c_str(), &data)) != INVALID_HANDLE_VALUE; }))
        return nErr;
    do {
        if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            rNames.emplace_back(data.cFileName);
    } while (::FindNextFileA(hFind, &data));
    const DWORD dwError = ::GetLastError();
    ::FindClose(hFind);
    return dwError == ERROR_NO_MORE_FILES ? 0 : ErrnoFromWin32(dwError);
}

int CreateTemp(const std::string& strPrefix, std::string& rPath, int& rFd)
{
    rFd = -1;
    return WithRandomName(strPrefix, rPath, [&](const std::string& strPath) {
        return OpenHandle(strPath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, rFd);
    });
}

int CreateSpill(const std::string& strPrefix, int& rFd)
{
    rFd = -1;
    std::string strPath;
    return WithRandomName(strPrefix, strPath, [&](const std::string& strName) {
        return OpenHandle(strName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW,
                          FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, rFd);
    });
}

int TempFolder(std::string& rDir)
{
    char szDir[MAX_PATH + 1];
    DWORD dwLen = 0;
    const int nErr = Call(OSCALL_GETCWD, [&] {
        dwLen = ::GetTempPathA(sizeof szDir, szDir);
        if (dwLen > MAX_PATH)
            ::SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return dwLen != 0 && dwLen <= MAX_PATH;
    });
    rDir.assign(szDir, nErr ? 0 : dwLen);
    return nErr;
}

// Windows has only mandatory byte-range locks, which would stop this process's own reading of the
// old content too: an in-place write there takes no lock, and only the hook is asked.
int LockForWrite(int)
{
    return Call(OSCALL_LOCK, [] { return TRUE; });
}

// Windows sets no limit on the size a file may be written to.
unsigned long long FileSizeLimit() { return ~0ULL; }

int FreeTempName(const std::string& strPrefix, std::string& rPath)
{
    return WithRandomName(strPrefix, rPath, [&](const std::string& strPath) {
        const DWORD dwAttributes = ::GetFileAttributesA(strPath.c_str());
        return dwAttributes == INVALID_FILE_ATTRIBUTES ? 0 : EEXIST;
    });
}

}  // namespace os
