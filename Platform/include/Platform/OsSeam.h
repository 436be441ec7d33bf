// The one seam through which every system call of the platform layer passes, so that tests can
// make any of them fail with a chosen errno. Not for hosts: it is not installed with the package.
//
// Threads: the hook is called on whichever thread makes a system call, so several calls of it
// may run at once. Install it before other threads use the platform layer, never while one does.
#ifndef PLATFORM_OSSEAM_H
#define PLATFORM_OSSEAM_H

#include <Platform/Export.h>

// The calls that pass through the seam.
enum OsCall {
    OSCALL_OPEN,  // open of a file or directory to read or write, temporary files included
    OSCALL_READ,
    OSCALL_WRITE,
    OSCALL_FSYNC,   // of a file or of a directory
    OSCALL_CLOSE,   // a failed close still releases the descriptor
    OSCALL_RENAME,  // rename, exchange of two names, and link (giving a finished new file its name)
    OSCALL_STAT,    // stat, lstat, fstat and statfs
    OSCALL_UNLINK,
    OSCALL_CHMOD,
    OSCALL_GETCWD,
    OSCALL_REALPATH,  // realpath and readlink
    OSCALL_CHOWN,
    OSCALL_XATTR,      // listing, reading, setting and removing extended attributes (ACLs among them)
    OSCALL_LOCK,       // a write lock on a whole file, or the lock that marks a temporary as held
    OSCALL_WRITEBACK,  // an early start of the disk's writeback of part of a file; only advice
    OSCALL_COUNT
};

// On Windows the kinds stand for the Win32 calls that do the same: CreateFileA is an open,
// ReadFile a read, WriteFile and setting a file's length a write, FlushFileBuffers an fsync,
// CloseHandle a close, ReplaceFileA and MoveFileExA a rename, GetFileAttributesA, GetFileType,
// GetFileInformationByHandle and FindFirstFileA a stat, DeleteFileA an unlink, SetFileAttributesA
// a chmod, and GetCurrentDirectoryA, GetFullPathNameA and GetTempPathA a getcwd; no call there
// starts an early writeback, and the lock of a file written in place is only asked of the hook
// (Windows' locks would stop the writer's own reading of the old content). A failing Win32 call reports the errno that stands for its error.

// Called before each system call; a nonzero result is an errno, and the call then fails with it
// without being made (except a close, which is made and then reported as failed).
typedef int (*OSFAULTHOOK)(OsCall eCall);

// Installs the hook (null: none) and returns the one it replaces.
PLATFORM_API OSFAULTHOOK PlatformSetFaultHook(OSFAULTHOOK pfnHook);

// 1 when the layer was built on POSIX calls alone (no unnamed files, no exchange of names, no
// extended attributes, no /proc), as on systems other than Linux; 0 on the Linux calls.
PLATFORM_API int PlatformPortablePosix();

#endif
