// What each system gives CAtomicFile's write plan (AtomicFile.cpp) for one target: how the target
// is opened and judged, and how its temporary, its spill file and its replacement are made of that
// system's calls (posix/WriteTargetPosix.cpp, win32/WriteTargetWin32.cpp). The plan alone decides
// which way a file is written and runs Commit's steps; these calls only carry out one step each.
// Every call returns 0 or an errno, and passes its system calls through Os.h.
#ifndef PLATFORM_SRC_WRITETARGET_H
#define PLATFORM_SRC_WRITETARGET_H

#include <string>

namespace target {

// One system's knowledge of a target, and what it holds for it, from Open to the write's end.
struct TARGET;

// What Open found at the name.
enum Kind {
    KIND_NEW,     // nothing: the file is made
    KIND_FILE,    // a regular file, open for writing
    KIND_STREAM,  // a FIFO, console or device, open for writing
};

// Replace's answer when the new file cannot stand for the target after all: the plan writes the
// target in place with the content the temporary holds.
const int WRITE_IN_PLACE = -1;

// CheckReplaceable's answer when the file was replaced by another writer since it was opened: the
// plan opens the name again.
const int OPEN_AGAIN = -2;

// The state for the target pszGiven (strFull its absolute path). With bLastTry, a target that
// another writer replaces meanwhile is not opened again (CheckReplaceable gives no OPEN_AGAIN).
TARGET* Create(const char* pszGiven, const std::string& strFull, bool bLastTry);

// Opens the target as a plain open for writing would, so that what such an open refuses is
// refused here; rTargetFd is the file open for writing (-1 for KIND_NEW). EISDIR for a directory.
int Open(TARGET& t, Kind& rKind, int& rTargetFd);

// Whether a replacement can stand for the regular file rTargetFd: rnRefusal is 0 when it can,
// else the errno that says why not (the file is then written in place). The result is a failure
// of the look itself, or OPEN_AGAIN.
int CheckReplaceable(TARGET& t, int& rTargetFd, int& rnRefusal);

// The file, open for reading and writing, that receives a replacement's content: for an existing
// target it already carries the target's identity. A system on which the process's own handle
// would stand in the replacement's way closes rTargetFd.
int MakeTemporary(TARGET& t, int& rTargetFd, int& rFd);

// A file without a lasting name, open for reading and writing, where the content of a file written
// in place or streamed waits for Commit; the system deletes it when it is closed.
int MakeSpill(TARGET& t, bool bStream, int nTargetFd, int& rFd);

// The file at the target's name stays as it is now, even the empty one that Open made.
void Keep(TARGET& t);

// Whether a temporary's writeback is worth starting early (not on a file system in memory).
bool WantsWriteback(const TARGET& t);

// Gives the finished, synced temporary rTempFd the target's name, closing it (rTempFd -1) and the
// target (rTargetFd -1) as it goes. rbDamaged with a failure: the target holds the new content and
// the old stays beside it. WRITE_IN_PLACE: nothing was changed, rTempFd holds the new content and
// rTargetFd is the target open for writing.
int Replace(TARGET& t, int& rTempFd, int& rTargetFd, bool& rbDamaged);

// The target opened for writing again, found to be the same file (ENOENT if another has its name).
int ReopenTarget(TARGET& t, int& rFd);

// A descriptor that reads the target's old content (nTarget itself where that one reads), and its
// size; rReadFd -1 when it may not be read or the name now holds another file.
int OpenOld(TARGET& t, int nTarget, int& rReadFd, unsigned long long& rSize);

// Ends the state: removes the temporary that has not taken the target's name, and the empty file
// that Open made through a dangling link when it is still that file; errors are dropped. nTargetFd
// is still open, or -1.
void Destroy(TARGET* p, int nTargetFd);

// A refusal of one way of writing by the system (permissions, a mount point, another file
// system, a call the file system lacks): writing in place, or another place for a file, may work.
bool RefusesThisWay(int nErr);

}  // namespace target

#endif
