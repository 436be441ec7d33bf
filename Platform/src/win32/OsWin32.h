// The Win32 side of the system-call seam: what Os.h declares for every system, made of Win32
// calls, and the calls that only CAtomicFile's Windows way makes. Every call consults the fault
// hook first (its result is an errno) and reports a failure as an errno translated from the
// Win32 error, so that the layer above knows one kind of error code on every system.
#ifndef PLATFORM_SRC_WIN32_OSWIN32_H
#define PLATFORM_SRC_WIN32_OSWIN32_H

#include <Platform/OsSeam.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <sys/types.h>

#include <string>
#include <vector>

// Os.h declares POSIX owner calls too, which Windows never defines or calls.
typedef unsigned int uid_t;
typedef unsigned int gid_t;

namespace os {

// The descriptors of the layer are Win32 file handles. Kernel handles fit 32 bits on 64-bit
// Windows as well (they may be truncated and sign-extended), and a valid one is never negative.
inline HANDLE HandleOf(int nFd) { return reinterpret_cast<HANDLE>(static_cast<INT_PTR>(nFd)); }
inline int FdOf(HANDLE hFile) { return static_cast<int>(reinterpret_cast<INT_PTR>(hFile)); }

// The errno that stands for a Win32 error code.
int ErrnoFromWin32(DWORD dwError);

// CreateFileA; rFd is -1 after a failure. A directory asked for is EISDIR.
int OpenHandle(const char* pszPath, DWORD dwAccess, DWORD dwShare, DWORD dwDisposition, DWORD dwFlags, int& rFd);
// GetFileInformationByHandle, counted as a stat.
int FileInfo(int nFd, BY_HANDLE_FILE_INFORMATION& rInfo);
// GetFileType: FILE_TYPE_DISK for a file on a disk. Counted as a stat.
int FileType(int nFd, DWORD& rType);
// GetFileAttributesA and SetFileAttributesA, counted as a stat and a chmod.
int GetAttributes(const char* pszPath, DWORD& rAttributes);
int SetAttributes(const char* pszPath, DWORD dwAttributes);
// ReplaceFileA of pszTarget by pszNew, the old file kept under pszBackup; names are full paths.
// Counted as a rename.
int ReplaceByName(const char* pszTarget, const char* pszNew, const char* pszBackup);
// MoveFileExA with MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH, counted as a rename.
int MoveFileReplacing(const char* pszFrom, const char* pszTo);
// The names of the files in the folder pszDir (its path ending in a separator), by
// FindFirstFileA and FindNextFileA, counted as one stat.
int ListDir(const char* pszDir, std::vector<std::string>& rNames);
// DeleteFileA, counted as an unlink.
int Remove(const char* pszPath);
// A new file beside strPrefix's folder, named strPrefix followed by random letters and digits,
// open for reading and writing without sharing. rPath is the path made.
int CreateTemp(const std::string& strPrefix, std::string& rPath, int& rFd);
// A new file named like CreateTemp's, hidden, that the system deletes when its handle is closed
// (or its process ends): no name of it outlasts the write.
int CreateSpill(const std::string& strPrefix, int& rFd);
// The folder for temporary files (GetTempPathA), its path ending in a separator; counted as a
// getcwd.
int TempFolder(std::string& rDir);
// A name like CreateTemp's that no file has at the moment, for a file made later.
int FreeTempName(const std::string& strPrefix, std::string& rPath);

}  // namespace os

#endif
