// The platform layer's wrappers of the system calls it makes. Each consults the fault hook
// first, retries EINTR, and returns 0 on success or the errno of the failure.
#ifndef PLATFORM_SRC_OS_H
#define PLATFORM_SRC_OS_H

#include <Platform/OsSeam.h>

#ifdef _WIN32
#include "win32/OsWin32.h"  // what the calls are made of there, and the POSIX types used below
#endif
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace os {

// Files read and write through a buffer of this size, allocated once per open.
const size_t FILE_BUFFER_SIZE = 64 * 1024;

// open(2); rFd is -1 after a failure.
int Open(const char* pszPath, int nFlags, mode_t nMode, int& rFd);
// One read(2): rGot is 0 at the end of the file.
int Read(int nFd, void* pBuf, size_t nCount, size_t& rGot);
// One write(2), which may write fewer bytes than asked (rDone).
int Write(int nFd, const void* pBuf, size_t nCount, size_t& rDone);
// Writes all nCount bytes, continuing partial writes.
int WriteAll(int nFd, const void* pBuf, size_t nCount);
int Fsync(int nFd);
// Starts the disk's writeback of nCount bytes of nFd from nFrom and returns without waiting for
// it (sync_file_range SYNC_FILE_RANGE_WRITE): only an early start of what a later fsync does,
// which still has to be made. ENOSYS where the system has no such call.
int StartWriteback(int nFd, unsigned long long nFrom, unsigned long long nCount);
// The descriptor is released whatever the result.
int Close(int nFd);
// Cuts or extends the file to nLength (ftruncate; SetFileInformationByHandle on Windows), counted
// as a write.
int SetLength(int nFd, unsigned long long nLength);
// Reads or writes the whole count at nOffset (pread/pwrite; ReadFile/WriteFile at an offset on
// Windows), continuing short transfers; rGot stops short only at the end of the file.
int ReadAllAt(int nFd, void* pBuf, size_t nCount, unsigned long long nOffset, size_t& rGot);
int WriteAllAt(int nFd, const void* pBuf, size_t nCount, unsigned long long nOffset);
int Lstat(const char* pszPath, struct stat& rSt);
// fstatat(2) of a name in nDirFd, not following a symlink there.
int FstatAt(int nDirFd, const char* pszName, struct stat& rSt);
// The mount the name in nDirFd (an empty name: nDirFd itself) lies on, by statx(2); ENOSYS where
// the kernel does not tell.
int MountIdAt(int nDirFd, const char* pszName, unsigned long long& rId);
// fstatfs(2): the file system's magic number.
int FstatfsType(int nFd, long& rType);
// Waits for a write lock on the whole of nFd (open-file-description lock where the kernel has
// it); released when the descriptor is closed.
int LockForWrite(int nFd);
// Takes a lock on the whole of nFd that marks the file as held by a writer (flock LOCK_EX, which
// belongs to the open file, not the process), waiting for it with bWait; EWOULDBLOCK without
// bWait when another holds it. Counted as a lock call; released when the descriptor is closed.
int HoldFile(int nFd, bool bWait);
// The names in the directory nDirFd ("." and ".." among them), read through a descriptor of its
// own: EACCES when the directory cannot be read. Counted as one open, one read and one close.
int ListDirAt(int nDirFd, std::vector<std::string>& rNames);
// The process's effective user id (geteuid); never fails.
unsigned int EffectiveUid();
// RLIMIT_FSIZE now: the largest size a regular file may be written to (~0 when unlimited). A
// write beyond it would raise SIGXFSZ, which ends the process unless it is handled.
unsigned long long FileSizeLimit();
int Fstat(int nFd, struct stat& rSt);
int Fchmod(int nFd, mode_t nMode);
int Getcwd(std::string& rDir);
// readlink(2), counted as a realpath call: the text a symlink holds.
int Readlink(const char* pszPath, std::string& rText);

// The *At calls take a directory descriptor (an O_PATH one will do) and a name inside it, so that
// a name works however long the directory's own path is.
int OpenAt(int nDirFd, const char* pszName, int nFlags, mode_t nMode, int& rFd);
// An unnamed file in the directory (O_TMPFILE), open for reading and writing with nMode under the
// umask. EOPNOTSUPP, EISDIR or EINVAL when the file system cannot make one.
int OpenUnnamed(int nDirFd, mode_t nMode, int& rFd);
// Gives the unnamed file nFd the name pszName in nDirFd (never replacing a name), through
// /proc/self/fd or, where that is missing, AT_EMPTY_PATH. Counted as a rename.
int LinkUnnamed(int nFd, int nDirFd, const char* pszName);
int RenameAt(int nDirFd, const char* pszFrom, const char* pszTo);
// Swaps the two names atomically (renameat2 RENAME_EXCHANGE); EINVAL or ENOSYS where the file
// system or the kernel cannot. Counted as a rename.
int ExchangeAt(int nDirFd, const char* pszFrom, const char* pszTo);
int UnlinkAt(int nDirFd, const char* pszName);
int Fchown(int nFd, uid_t nUid, gid_t nGid);
// statfs(2): the file system's magic number.
int StatfsType(const char* pszPath, long& rType);
// The names of nFd's extended attributes; none where the file system keeps none.
int ListXattrs(int nFd, std::vector<std::string>& rNames);
// ENODATA when the attribute is absent.
int GetXattr(int nFd, const char* pszName, std::string& rValue);
int SetXattr(int nFd, const char* pszName, const std::string& strValue);
int RemoveXattr(int nFd, const char* pszName);

// Creates a new file exclusively in nDirFd, named strPrefix followed by random letters and
// digits, open for reading and writing with nMode (under the umask). rName is the name made.
int CreateTempAt(int nDirFd, const std::string& strPrefix, mode_t nMode, std::string& rName, int& rFd);
// Gives the file pszName of nDirFd a second name there, strPrefix and random letters and digits.
// Counted as a rename.
int LinkAsTemp(int nDirFd, const char* pszName, const std::string& strPrefix, std::string& rName);
// Links the unnamed file nFd into nDirFd under strPrefix followed by random letters and digits.
int LinkUnnamedAsTemp(int nFd, int nDirFd, const std::string& strPrefix, std::string& rName);
// pszName made absolute against the working directory (no symlink is resolved). When the working
// directory cannot be found, rPath is pszName as given and the errno is returned.
int AbsolutePath(const char* pszName, std::string& rPath);
// fsync of the directory nDirFd (opened afresh for reading, synced, closed). EACCES when the
// directory cannot be opened for reading; EINVAL from a file system that cannot sync one is no
// failure.
int FsyncDirAt(int nDirFd);

}  // namespace os

#endif
