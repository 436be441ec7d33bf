// The parts of CAtomicFile's ways of writing that are the same on every system, written once over
// the calls of Os.h: how a version's content is found, copied and written over the target itself
// with the old content kept to undo a failure. Each system's plan (AtomicFile.cpp on POSIX,
// win32/AtomicFileWin32.cpp) decides the way at Open and finds the old content its own way.
#ifndef PLATFORM_SRC_WRITEPLAN_H
#define PLATFORM_SRC_WRITEPLAN_H

#include <cstddef>
#include <functional>
#include <string>

namespace plan {

// How a CAtomicFile writes its target, chosen once at Open; Commit and Abort read it.
enum Way {
    WAY_REPLACE,   // a temporary takes the target's name in Commit
    WAY_IN_PLACE,  // the target's content is overwritten in Commit, the old kept aside
    WAY_STREAM,    // a FIFO, console or device receives the content as it comes or in Commit
};

// One version of a file's content: nSize bytes in the open file nFd from nAt, or in memory.
struct CONTENT {
    int nFd = -1;                  // the file that holds it; -1: in pHeld
    unsigned long long nAt = 0;    // where it starts in nFd
    unsigned long long nSize = 0;  // bytes
    const char* pHeld = nullptr;   // held in memory instead (often strHeld's bytes)
    std::string strHeld;
};

// Largest piece copied between files at once, so that memory does not follow a file's size.
const size_t COPY_CHUNK = 1024 * 1024;

// Copies nCount bytes of nFrom from nFromAt to nTo at nToAt, or, with nToAt -1, to nTo as written
// in sequence (a pipe, a device). EIO when nFrom holds fewer bytes. 0 or an errno.
int CopyRange(int nFrom, unsigned long long nFromAt, int nTo, long long nToAt, unsigned long long nCount);

// Writes c over nTarget from its start, cuts nTarget to c's size and syncs it (a file that cannot
// be synced, EINVAL, is no failure). EFBIG, before any write, when c is larger than nLimit.
int PutContent(int nTarget, const CONTENT& c, unsigned long long nLimit);

// Writes cNew over the target nTarget, which it closes whatever happens. A failure on the way,
// the close's included, puts cOld back when bHaveOld (after a failed close through a descriptor
// of the same file that fnReopen opens, 0 or an errno); rbRestored tells whether the target
// holds its old content again (true when nothing failed). 0 or the errno of the first failure.
int Overwrite(int nTarget, const CONTENT& cNew, const CONTENT& cOld, bool bHaveOld, unsigned long long nLimit,
              const std::function<int(int&)>& fnReopen, bool& rbRestored);

}  // namespace plan

#endif
