// Every POSIX and Linux call of the platform layer: the fault hook of the seam and the wrappers
// that each I/O goes through, each returning 0 or the errno of its failure.
#include "../Os.h"
#include "../TempName.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#if !ORV_PORTABLE_POSIX
#include <sys/statfs.h>
#endif
// The listing of extended attributes, which the POSIX calls alone cannot carry: seen there
// too where the system has it, so that a file carrying one is never replaced without it.
#if !ORV_PORTABLE_POSIX || defined(__linux__)
#define ORV_LIST_XATTRS 1
#include <sys/xattr.h>
#else
#define ORV_LIST_XATTRS 0
#endif

#include <cerrno>
#include <climits>
#include <cstdio>
#include <limits>
#include <vector>

namespace {

OSFAULTHOOK g_pfnHook = nullptr;

// A hook that keeps answering EINTR would otherwise hold a call in its retry loop for ever.
const int MAX_EINTR_RETRIES = 1000;

int Fault(OsCall eCall) { return g_pfnHook ? g_pfnHook(eCall) : 0; }

// Runs fnCall (which returns -1 and sets errno on failure) after asking the hook, retrying EINTR
// from either. Returns 0 or the errno.
template <typename FN>
int Call(OsCall eCall, FN fnCall)
{
    for (int nTry = 0;; ++nTry) {
        int nErr = Fault(eCall);
        if (nErr == 0) {
            if (fnCall() != -1)
                return 0;
            nErr = errno ? errno : EIO;
        }
        if (nErr != EINTR || nTry >= MAX_EINTR_RETRIES)
            return nErr;
    }
}

// Call for a system call whose result is wanted: fnCall returns it, or a negative value with errno
// set. rResult gets the result, or stays nNone when the call fails.
template <typename T, typename FN>
int CallFor(OsCall eCall, T& rResult, T nNone, FN fnCall)
{
    rResult = nNone;
    decltype(fnCall()) nGot = -1;
    const int nErr = Call(eCall, [&] { return (nGot = fnCall()) < 0 ? -1 : 0; });
    if (nErr == 0)
        rResult = static_cast<T>(nGot);
    return nErr;
}

}  // namespace

int PlatformPortablePosix() { return ORV_PORTABLE_POSIX ? 1 : 0; }

OSFAULTHOOK PlatformSetFaultHook(OSFAULTHOOK pfnHook)
{
    OSFAULTHOOK pfnOld = g_pfnHook;
    g_pfnHook = pfnHook;
    return pfnOld;
}

namespace os {

int Open(const char* pszPath, int nFlags, mode_t nMode, int& rFd)
{
    return OpenAt(AT_FDCWD, pszPath, nFlags, nMode, rFd);
}

int Read(int nFd, void* pBuf, size_t nCount, size_t& rGot)
{
    return CallFor(OSCALL_READ, rGot, size_t(0), [&] { return ::read(nFd, pBuf, nCount); });
}

int Write(int nFd, const void* pBuf, size_t nCount, size_t& rDone)
{
    return CallFor(OSCALL_WRITE, rDone, size_t(0), [&] { return ::write(nFd, pBuf, nCount); });
}

int WriteAll(int nFd, const void* pBuf, size_t nCount)
{
    const char* pch = static_cast<const char*>(pBuf);
    while (nCount > 0) {
        size_t nDone = 0;
        if (int nErr = Write(nFd, pch, nCount, nDone))
            return nErr;
        // write(2) gives 0 only for a zero count; treat it as a full disk rather than spin.
        if (nDone == 0)
            return ENOSPC;
        pch += nDone;
        nCount -= nDone;
    }
    return 0;
}

int Fsync(int nFd)
{
    return Call(OSCALL_FSYNC, [&] { return ::fsync(nFd); });
}

#if ORV_PORTABLE_POSIX
int StartWriteback(int, unsigned long long, unsigned long long) { return ENOSYS; }
#else
int StartWriteback(int nFd, unsigned long long nFrom, unsigned long long nCount)
{
    // Without a wait flag the call neither waits for the pages nor consumes a write error of
    // theirs, which the final fsync then reports as it would have without this call.
    return Call(OSCALL_WRITEBACK, [&] {
        return ::sync_file_range(nFd, static_cast<off64_t>(nFrom), static_cast<off64_t>(nCount), SYNC_FILE_RANGE_WRITE);
    });
}
#endif

int Close(int nFd)
{
    // Never retried: on this system the descriptor is gone after close whatever it returns, and
    // a second close could hit a descriptor opened meanwhile.
    // EINTR is no failure here either: the data were handed over before the close began.
    int nFault = Fault(OSCALL_CLOSE);
    int nErr = ::close(nFd) == 0 ? 0 : errno;
    if (nFault)
        nErr = nFault;
    return nErr == EINTR ? 0 : nErr;
}

int OpenAt(int nDirFd, const char* pszName, int nFlags, mode_t nMode, int& rFd)
{
    return CallFor(OSCALL_OPEN, rFd, -1, [&] { return ::openat(nDirFd, pszName, nFlags | O_CLOEXEC, nMode); });
}

#if ORV_PORTABLE_POSIX
// POSIX has no unnamed files, no exchange of names, no file system types and no extended
// attributes: the calls say so, and the callers take their portable ways.
int OpenUnnamed(int, mode_t, int& rFd)
{
    rFd = -1;
    return EOPNOTSUPP;
}
int LinkUnnamed(int, int, const char*) { return ENOSYS; }
int ExchangeAt(int, const char*, const char*) { return ENOSYS; }
int StatfsType(const char*, long& rType)
{
    rType = 0;
    return ENOSYS;
}
int FstatfsType(int, long& rType)
{
    rType = 0;
    return ENOSYS;
}
int MountIdAt(int, const char*, unsigned long long& rId)
{
    rId = 0;
    return ENOSYS;
}
#if !ORV_LIST_XATTRS
int ListXattrs(int, std::vector<std::string>& rNames)
{
    rNames.clear();
    return 0;
}
int GetXattr(int, const char*, std::string& rValue)
{
    rValue.clear();
    return ENODATA;
}
#endif
int SetXattr(int, const char*, const std::string&) { return ENOTSUP; }
int RemoveXattr(int, const char*) { return ENOTSUP; }
int LockForWrite(int nFd)
{
    struct flock lk {};
    lk.l_type = F_WRLCK;
    lk.l_whence = SEEK_SET;
    return Call(OSCALL_LOCK, [&] { return ::fcntl(nFd, F_SETLKW, &lk); });
}
#else
int OpenUnnamed(int nDirFd, mode_t nMode, int& rFd) { return OpenAt(nDirFd, ".", O_TMPFILE | O_RDWR, nMode, rFd); }

int LinkUnnamed(int nFd, int nDirFd, const char* pszName)
{
    const std::string strProc = "/proc/self/fd/" + std::to_string(nFd);
    int nErr =
        Call(OSCALL_RENAME, [&] { return ::linkat(AT_FDCWD, strProc.c_str(), nDirFd, pszName, AT_SYMLINK_FOLLOW); });
    // Without /proc only AT_EMPTY_PATH is left, which wants a privilege that many lack.
    if (nErr == ENOENT)
        nErr = Call(OSCALL_RENAME, [&] { return ::linkat(nFd, "", nDirFd, pszName, AT_EMPTY_PATH); });
    return nErr;
}
#endif

int RenameAt(int nDirFd, const char* pszFrom, const char* pszTo)
{
    return Call(OSCALL_RENAME, [&] { return ::renameat(nDirFd, pszFrom, nDirFd, pszTo); });
}

#if !ORV_PORTABLE_POSIX
int ExchangeAt(int nDirFd, const char* pszFrom, const char* pszTo)
{
    return Call(OSCALL_RENAME, [&] { return ::renameat2(nDirFd, pszFrom, nDirFd, pszTo, RENAME_EXCHANGE); });
}
#endif

int UnlinkAt(int nDirFd, const char* pszName)
{
    return Call(OSCALL_UNLINK, [&] { return ::unlinkat(nDirFd, pszName, 0); });
}

int ReadAllAt(int nFd, void* pBuf, size_t nCount, unsigned long long nOffsetAt, size_t& rGot)
{
    if (nOffsetAt > static_cast<unsigned long long>(std::numeric_limits<off_t>::max()))
        return EFBIG;
    const off_t nOffset = static_cast<off_t>(nOffsetAt);
    char* pch = static_cast<char*>(pBuf);
    rGot = 0;
    while (rGot < nCount) {
        size_t nGot = 0;
        int nErr = CallFor(OSCALL_READ, nGot, size_t(0),
                           [&] { return ::pread(nFd, pch + rGot, nCount - rGot, nOffset + static_cast<off_t>(rGot)); });
        if (nErr)
            return nErr;
        if (nGot == 0)
            break;
        rGot += nGot;
    }
    return 0;
}

int WriteAllAt(int nFd, const void* pBuf, size_t nCount, unsigned long long nOffsetAt)
{
    if (nOffsetAt > static_cast<unsigned long long>(std::numeric_limits<off_t>::max()))
        return EFBIG;
    const off_t nOffset = static_cast<off_t>(nOffsetAt);
    const char* pch = static_cast<const char*>(pBuf);
    size_t nDone = 0;
    while (nDone < nCount) {
        size_t nWrote = 0;
        int nErr = CallFor(OSCALL_WRITE, nWrote, size_t(0), [&] {
            return ::pwrite(nFd, pch + nDone, nCount - nDone, nOffset + static_cast<off_t>(nDone));
        });
        if (nErr)
            return nErr;
        if (nWrote == 0)
            return ENOSPC;
        nDone += nWrote;
    }
    return 0;
}

int Fchown(int nFd, uid_t nUid, gid_t nGid)
{
    return Call(OSCALL_CHOWN, [&] { return ::fchown(nFd, nUid, nGid); });
}

#if !ORV_PORTABLE_POSIX
int StatfsType(const char* pszPath, long& rType)
{
    struct statfs st {};
    int nErr = Call(OSCALL_STAT, [&] { return ::statfs(pszPath, &st); });
    rType = nErr ? 0 : static_cast<long>(st.f_type);
    return nErr;
}
#endif

#if ORV_LIST_XATTRS
int ListXattrs(int nFd, std::vector<std::string>& rNames)
{
    rNames.clear();
    std::vector<char> buf;
    for (;;) {
        ssize_t nLen = 0;
        int nErr = Call(OSCALL_XATTR, [&] { return (nLen = ::flistxattr(nFd, nullptr, 0)) < 0 ? -1 : 0; });
        if (nErr == ENOTSUP || nErr == ENOSYS)
            return 0;
        if (nErr)
            return nErr;
        if (nLen == 0)
            return 0;
        buf.resize(static_cast<size_t>(nLen));
        nErr = Call(OSCALL_XATTR, [&] { return (nLen = ::flistxattr(nFd, buf.data(), buf.size())) < 0 ? -1 : 0; });
        if (nErr == ERANGE)
            continue;  // the list grew between the two calls
        if (nErr)
            return nErr;
        for (size_t nPos = 0; nPos < static_cast<size_t>(nLen);) {
            std::string strName(buf.data() + nPos);
            nPos += strName.size() + 1;
            if (!strName.empty())
                rNames.push_back(strName);
        }
        return 0;
    }
}
#endif

#if ORV_LIST_XATTRS
int GetXattr(int nFd, const char* pszName, std::string& rValue)
{
    rValue.clear();
    for (;;) {
        ssize_t nLen = 0;
        int nErr = Call(OSCALL_XATTR, [&] { return (nLen = ::fgetxattr(nFd, pszName, nullptr, 0)) < 0 ? -1 : 0; });
        if (nErr)
            return nErr;
        std::vector<char> buf(static_cast<size_t>(nLen) + 1);
        nErr =
            Call(OSCALL_XATTR, [&] { return (nLen = ::fgetxattr(nFd, pszName, buf.data(), buf.size())) < 0 ? -1 : 0; });
        if (nErr == ERANGE)
            continue;
        if (nErr)
            return nErr;
        rValue.assign(buf.data(), static_cast<size_t>(nLen));
        return 0;
    }
}
#endif

#if !ORV_PORTABLE_POSIX
int SetXattr(int nFd, const char* pszName, const std::string& strValue)
{
    return Call(OSCALL_XATTR, [&] { return ::fsetxattr(nFd, pszName, strValue.data(), strValue.size(), 0); });
}
#endif

#if !ORV_PORTABLE_POSIX
int RemoveXattr(int nFd, const char* pszName)
{
    return Call(OSCALL_XATTR, [&] { return ::fremovexattr(nFd, pszName); });
}
#endif

int SetLength(int nFd, unsigned long long nLength)
{
    if (nLength > static_cast<unsigned long long>(std::numeric_limits<off_t>::max()))
        return EFBIG;
    return Call(OSCALL_WRITE, [&] { return ::ftruncate(nFd, static_cast<off_t>(nLength)); });
}

int FstatAt(int nDirFd, const char* pszName, struct stat& rSt)
{
    return Call(OSCALL_STAT, [&] { return ::fstatat(nDirFd, pszName, &rSt, AT_SYMLINK_NOFOLLOW); });
}

#if !ORV_PORTABLE_POSIX
int MountIdAt(int nDirFd, const char* pszName, unsigned long long& rId)
{
    struct statx stx {};
    const int nFlags = *pszName ? AT_SYMLINK_NOFOLLOW : AT_EMPTY_PATH;
    int nErr = Call(OSCALL_STAT, [&] { return ::statx(nDirFd, pszName, nFlags, STATX_MNT_ID, &stx); });
    if (nErr == 0 && !(stx.stx_mask & STATX_MNT_ID))
        nErr = ENOSYS;
    rId = nErr ? 0 : static_cast<unsigned long long>(stx.stx_mnt_id);
    return nErr;
}
#endif

#if !ORV_PORTABLE_POSIX
int FstatfsType(int nFd, long& rType)
{
    struct statfs st {};
    int nErr = Call(OSCALL_STAT, [&] { return ::fstatfs(nFd, &st); });
    rType = nErr ? 0 : static_cast<long>(st.f_type);
    return nErr;
}
#endif

#if !ORV_PORTABLE_POSIX
int LockForWrite(int nFd)
{
    struct flock lk {};
    lk.l_type = F_WRLCK;
    lk.l_whence = SEEK_SET;
    // An open-file-description lock excludes other Stores of this process as well; a kernel
    // without it still has the per-process kind.
    int nErr = Call(OSCALL_LOCK, [&] { return ::fcntl(nFd, F_OFD_SETLKW, &lk); });
    if (nErr == EINVAL)
        nErr = Call(OSCALL_LOCK, [&] { return ::fcntl(nFd, F_SETLKW, &lk); });
    return nErr;
}
#endif

int HoldFile(int nFd, bool bWait)
{
    int nErr = Call(OSCALL_LOCK, [&] { return ::flock(nFd, LOCK_EX | (bWait ? 0 : LOCK_NB)); });
    return nErr == EAGAIN ? EWOULDBLOCK : nErr;
}

int ListDirAt(int nDirFd, std::vector<std::string>& rNames)
{
    rNames.clear();
    int nFd = -1;
    if (int nErr = OpenAt(nDirFd, ".", O_RDONLY | O_DIRECTORY, 0, nFd))
        return nErr;
    DIR* pDir = ::fdopendir(nFd);
    if (!pDir) {
        const int nErr = errno ? errno : EIO;
        Close(nFd);
        return nErr;
    }
    int nErr = Fault(OSCALL_READ);
    while (nErr == 0) {
        errno = 0;
        const struct dirent* pEntry = ::readdir(pDir);
        if (!pEntry) {
            nErr = errno;
            break;
        }
        rNames.emplace_back(pEntry->d_name);
    }
    const int nFault = Fault(OSCALL_CLOSE);
    const int nCloseErr = ::closedir(pDir) == 0 ? 0 : errno;
    if (nErr == 0)
        nErr = nFault ? nFault : nCloseErr;
    return nErr == EINTR ? 0 : nErr;
}

unsigned int EffectiveUid() { return static_cast<unsigned int>(::geteuid()); }

unsigned long long FileSizeLimit()
{
    struct rlimit rl {};
    if (::getrlimit(RLIMIT_FSIZE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY)
        return ~0ULL;
    return static_cast<unsigned long long>(rl.rlim_cur);
}

int Lstat(const char* pszPath, struct stat& rSt)
{
    return Call(OSCALL_STAT, [&] { return ::lstat(pszPath, &rSt); });
}

int Fstat(int nFd, struct stat& rSt)
{
    return Call(OSCALL_STAT, [&] { return ::fstat(nFd, &rSt); });
}

int Fchmod(int nFd, mode_t nMode)
{
    return Call(OSCALL_CHMOD, [&] { return ::fchmod(nFd, nMode); });
}

int Getcwd(std::string& rDir)
{
    rDir.clear();
    std::vector<char> buf(PATH_MAX);
    int nErr;
    for (;;) {
        nErr = Call(OSCALL_GETCWD, [&] { return ::getcwd(buf.data(), buf.size()) ? 0 : -1; });
        if (nErr != ERANGE || buf.size() > (1u << 20))
            break;
        buf.resize(buf.size() * 2);
    }
    if (nErr == 0)
        rDir = buf.data();
    return nErr;
}

int Readlink(const char* pszPath, std::string& rText)
{
    rText.clear();
    std::vector<char> buf(256);
    for (;;) {
        ssize_t nLen = 0;
        int nErr =
            Call(OSCALL_REALPATH, [&] { return (nLen = ::readlink(pszPath, buf.data(), buf.size())) < 0 ? -1 : 0; });
        if (nErr)
            return nErr;
        if (static_cast<size_t>(nLen) < buf.size()) {
            rText.assign(buf.data(), static_cast<size_t>(nLen));
            return 0;
        }
        // The text may have been cut: try again with more room.
        if (buf.size() > (1u << 20))
            return ENAMETOOLONG;
        buf.resize(buf.size() * 2);
    }
}

int CreateTempAt(int nDirFd, const std::string& strPrefix, mode_t nMode, std::string& rName, int& rFd)
{
    rFd = -1;
    // O_NOFOLLOW as well as O_EXCL: a name planted as a symlink is never followed.
    return WithRandomName(strPrefix, rName, [&](const std::string& strName) {
        return OpenAt(nDirFd, strName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, nMode, rFd);
    });
}

int LinkAsTemp(int nDirFd, const char* pszName, const std::string& strPrefix, std::string& rName)
{
    return WithRandomName(strPrefix, rName, [&](const std::string& strNew) {
        return Call(OSCALL_RENAME, [&] { return ::linkat(nDirFd, pszName, nDirFd, strNew.c_str(), 0); });
    });
}

int LinkUnnamedAsTemp(int nFd, int nDirFd, const std::string& strPrefix, std::string& rName)
{
    return WithRandomName(strPrefix, rName,
                          [&](const std::string& strName) { return LinkUnnamed(nFd, nDirFd, strName.c_str()); });
}

int AbsolutePath(const char* pszName, std::string& rPath)
{
    if (pszName[0] == '/') {
        rPath = pszName;
        return 0;
    }
    std::string strDir;
    if (int nErr = Getcwd(strDir)) {
        rPath = pszName;
        return nErr;
    }
    rPath = strDir;
    if (rPath.empty() || rPath.back() != '/')
        rPath += '/';
    rPath += pszName;
    return 0;
}

int FsyncDirAt(int nDirFd)
{
    int nFd = -1;
    if (int nErr = OpenAt(nDirFd, ".", O_RDONLY | O_DIRECTORY, 0, nFd))
        return nErr;
    int nErr = Fsync(nFd);
    // A file system that cannot sync a directory says so with EINVAL: nothing is lost by that.
    if (nErr == EINVAL)
        nErr = 0;
    int nCloseErr = Close(nFd);
    return nErr ? nErr : nCloseErr;
}

}  // namespace os
