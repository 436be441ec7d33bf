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
    OSCALL_OPEN,  // open of a file to read or write, temporary files included
    OSCALL_READ,
    OSCALL_WRITE,
    OSCALL_FSYNC,   // of a file or of a directory
    OSCALL_CLOSE,   // a failed close still releases the descriptor
    OSCALL_RENAME,  // rename, and link (the name an atomic replacement keeps the old file under)
    OSCALL_STAT,    // stat, lstat and fstat
    OSCALL_UNLINK,
    OSCALL_CHMOD,
    OSCALL_GETCWD,
    OSCALL_REALPATH,
    OSCALL_COUNT
};

// Called before each system call; a nonzero result is an errno, and the call then fails with it
// without being made (except a close, which is made and then reported as failed).
typedef int (*OSFAULTHOOK)(OsCall eCall);

// Installs the hook (null: none) and returns the one it replaces.
PLATFORM_API OSFAULTHOOK PlatformSetFaultHook(OSFAULTHOOK pfnHook);

#endif
