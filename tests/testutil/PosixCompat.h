// What the tests call of POSIX, on Windows: the calls the C library there has under other
// names, and those Windows lacks failing with ENOSYS (ENOTSUP for extended attributes), as on
// a system without them, so that a test that needs one finds out and skips. Included by
// TestUtil.h on Windows only.
#ifndef TESTS_TESTUTIL_POSIXCOMPAT_H
#define TESTS_TESTUTIL_POSIXCOMPAT_H

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <direct.h>
#include <io.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstddef>

typedef unsigned int uid_t;
typedef unsigned int gid_t;

#ifndef S_ISLNK
#define S_ISLNK(m) 0
#endif

// No owners and no root: every process is an ordinary user.
inline uid_t geteuid() { return 1000; }
inline uid_t getuid() { return 1000; }
inline int mkdir(const char* pszPath, int) { return ::_mkdir(pszPath); }
// Without symlinks, lstat is stat.
inline int lstat(const char* pszPath, struct stat* pSt) { return ::stat(pszPath, pSt); }
inline int link(const char* pszFrom, const char* pszTo)
{
    if (CreateHardLinkA(pszTo, pszFrom, nullptr))
        return 0;
    errno = GetLastError() == ERROR_ALREADY_EXISTS ? EEXIST : EACCES;
    return -1;
}
inline int Unsupported(int nErrno = ENOSYS)
{
    errno = nErrno;
    return -1;
}
inline int symlink(const char*, const char*) { return Unsupported(); }
inline long readlink(const char*, char*, size_t) { return Unsupported(); }
inline int chown(const char*, uid_t, gid_t) { return Unsupported(); }
inline int mkfifo(const char*, int) { return Unsupported(); }
inline long getxattr(const char*, const char*, void*, size_t) { return Unsupported(ENOTSUP); }
inline int setxattr(const char*, const char*, const void*, size_t, int) { return Unsupported(ENOTSUP); }

#endif
