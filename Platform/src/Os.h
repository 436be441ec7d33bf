// The platform layer's wrappers of the system calls it makes. Each consults the fault hook
// first, retries EINTR, and returns 0 on success or the errno of the failure.
#ifndef PLATFORM_SRC_OS_H
#define PLATFORM_SRC_OS_H

#include <Platform/OsSeam.h>

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>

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
// The descriptor is released whatever the result.
int Close(int nFd);
int Rename(const char* pszFrom, const char* pszTo);
// link(2), counted as a rename.
int Link(const char* pszFrom, const char* pszTo);
// ftruncate(2), counted as a write.
int Ftruncate(int nFd, off_t nLength);
int Stat(const char* pszPath, struct stat& rSt);
int Lstat(const char* pszPath, struct stat& rSt);
int Fstat(int nFd, struct stat& rSt);
int Unlink(const char* pszPath);
int Fchmod(int nFd, mode_t nMode);
int Getcwd(std::string& rDir);
// realpath(3) of an existing file.
int Realpath(const char* pszPath, std::string& rResolved);
// readlink(2), counted as a realpath call: the text a symlink holds.
int Readlink(const char* pszPath, std::string& rText);

// Creates a new file exclusively, named strPrefix followed by random letters and digits, open
// for writing with nMode (under the umask). rPath is the name made.
int CreateTemp(const std::string& strPrefix, mode_t nMode, std::string& rPath, int& rFd);
// pszName made absolute against the working directory (no symlink is resolved). When the working
// directory cannot be found, rPath is pszName as given and the errno is returned.
int AbsolutePath(const char* pszName, std::string& rPath);
// Gives the existing file pszPath a second name, strPrefix followed by random letters and
// digits (rLink).
int CreateLink(const char* pszPath, const std::string& strPrefix, std::string& rLink);
// fsync of the directory pszDir (open, fsync, close).
int FsyncDir(const char* pszDir);

}  // namespace os

#endif
