// What the write plan needs of a target on POSIX systems and Linux: the kernel's open of the
// target, the look at its directory, mount and identity that tells whether a replacement can stand
// for it, unnamed temporaries and spill files, and the exchange of two names (a rename over the
// target, the old file kept under a second name, on POSIX calls alone).
#include "../WriteTarget.h"

#include "../Os.h"
#include "../TempName.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using target::RefusesThisWay;

namespace {

// Rounds of carrying over identity changes that keep arriving during the exchange.
const int MAX_IDENTITY_ROUNDS = 4;
// Links to a name that another writer's rename is replacing, before the link is given up.
const int MAX_LINK_TRIES = 8;
// Names tried for a hidden temporary that another Store's sweep may take before it is held.
const int MAX_TEMP_TRIES = 8;
// Longest chain of symlinks looked through for a link of /proc, as the kernel follows them.
const int MAX_LINK_HOPS = 40;
// The file system type of /proc, whose links (/dev/stdout, /proc/self/fd/N) name open files
// rather than paths: what they reach is written, never replaced.
const long PROC_FS_MAGIC = 0x9fa0;
// Longest name that the common file systems take; a temporary's name is cut to fit it.
const size_t NAME_LIMIT = 255;
// tmpfs and ramfs, whose files never go to a disk: no writeback is asked there when Open knows it.
const unsigned long MEMORY_FS[] = {0x01021994, 0x858458F6};

// File systems whose rename can exchange two names (renameat2 RENAME_EXCHANGE). On any other the
// exchange may be missing, and the file is written in place rather than found wanting at Commit.
const unsigned long EXCHANGE_FS[] = {
    0xEF53,      // ext2, ext3, ext4
    0x58465342,  // xfs
    0x9123683E,  // btrfs
    0x01021994,  // tmpfs
    0xF2F52010,  // f2fs
    0x794C7630,  // overlayfs
    0x24051905,  // ubifs
    0xCA451A4E,  // bcachefs
    0x858458F6,  // ramfs
};

std::string DirName(const std::string& strPath)
{
    size_t nSlash = strPath.find_last_of('/');
    if (nSlash == std::string::npos)
        return ".";
    if (nSlash == 0)
        return "/";
    return strPath.substr(0, nSlash);
}

std::string BaseName(const std::string& strPath)
{
    size_t nSlash = strPath.find_last_of('/');
    return nSlash == std::string::npos ? strPath : strPath.substr(nSlash + 1);
}

// ".<name>." with the name cut so that the whole temporary name stays within NAME_LIMIT.
std::string TempPrefix(const std::string& strName)
{
    const size_t nRoom = NAME_LIMIT - os::TEMP_SUFFIX_LEN - 2;
    return "." + strName.substr(0, std::min(strName.size(), nRoom)) + ".";
}

// The file system keeps no locks of the kind a writer holds its temporary by.
bool NoLocksHere(int nErr)
{
    return nErr == ENOLCK || nErr == EOPNOTSUPP || nErr == ENOTSUP || nErr == EINVAL || nErr == ENOSYS;
}

bool SameFile(const struct stat& st, unsigned long long nDev, unsigned long long nIno)
{
    return static_cast<unsigned long long>(st.st_dev) == nDev && static_cast<unsigned long long>(st.st_ino) == nIno;
}

// Whether the name, followed link by link, passes through a link of /proc (rbViaProc), and the
// path it comes to (rFinal). Only hints for the way of writing: the file itself is always the
// one the kernel opens, and a name taken from rFinal is checked against it.
int ReachedThroughProc(const char* pszFileName, bool& rbViaProc, std::string& rFinal)
{
    rbViaProc = false;
    std::string& strPath = rFinal;
    strPath = pszFileName;
    for (int nHop = 0; nHop <= MAX_LINK_HOPS; ++nHop) {
        struct stat st {};
        if (int nErr = os::Lstat(strPath.c_str(), st))
            return nErr == ENOENT ? 0 : nErr;
        if (!S_ISLNK(st.st_mode))
            return 0;
        long nFsType = 0;
        // Where the system does not tell file system types, a link under /proc counts as one.
        if (int nErr = os::StatfsType(DirName(strPath).c_str(), nFsType))
            if (nErr != ENOSYS)
                return nErr;
        if (nFsType == PROC_FS_MAGIC || (nFsType == 0 && strPath.compare(0, 6, "/proc/") == 0)) {
            rbViaProc = true;
            return 0;
        }
        std::string strText;
        if (int nErr = os::Readlink(strPath.c_str(), strText))
            return nErr;
        if (strText.empty())
            return 0;
        strPath = strText[0] == '/' ? strText : DirName(strPath) + "/" + strText;
    }
    return 0;
}

// How a directory is opened to be used through its descriptor only.
#if ORV_PORTABLE_POSIX
#ifdef O_SEARCH
const int DIR_OPEN_FLAGS = O_SEARCH | O_DIRECTORY | O_CLOEXEC;
#else
const int DIR_OPEN_FLAGS = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif
#else
const int DIR_OPEN_FLAGS = O_PATH | O_DIRECTORY | O_CLOEXEC;
#endif

// The path /proc gives the open file nFd, where there is a /proc to ask (rPath empty otherwise).
int ProcPath(int nFd, std::string& rPath)
{
    rPath.clear();
#if ORV_PORTABLE_POSIX
    (void)nFd;
    return ENOENT;
#else
    return os::Readlink(("/proc/self/fd/" + std::to_string(nFd)).c_str(), rPath);
#endif
}

}  // namespace

// What a replacement must carry from the old file to the new one for it to be the same file to
// everyone: owner, group, permission bits and extended attributes (ACLs among them).
struct IDENTITY {
    unsigned int nUid = 0;
    unsigned int nGid = 0;
    unsigned int nMode = 0;                                     // permission bits (07777)
    std::vector<std::pair<std::string, std::string>> arrAttrs;  // name and value, by name

    bool operator==(const IDENTITY& o) const
    {
        return nUid == o.nUid && nGid == o.nGid && nMode == o.nMode && arrAttrs == o.arrAttrs;
    }
    bool operator!=(const IDENTITY& o) const { return !(*this == o); }
};

// The identity of the open file nFd as it stands now.
int ReadIdentity(int nFd, IDENTITY& rId)
{
    rId = IDENTITY();
    struct stat st {};
    if (int nErr = os::Fstat(nFd, st))
        return nErr;
    rId.nUid = st.st_uid;
    rId.nGid = st.st_gid;
    rId.nMode = st.st_mode & 07777;
    std::vector<std::string> arrNames;
    if (int nErr = os::ListXattrs(nFd, arrNames))
        return nErr;
    std::sort(arrNames.begin(), arrNames.end());
    for (const std::string& strAttr : arrNames) {
        std::string strValue;
        int nErr = os::GetXattr(nFd, strAttr.c_str(), strValue);
        if (nErr == ENODATA)
            continue;  // removed between the two calls
        if (nErr)
            return nErr;
        rId.arrAttrs.emplace_back(strAttr, strValue);
    }
    return 0;
}

// Gives the file nFd the identity id: owner and group, extended attributes, then the mode, in
// that order (a chown clears set-id bits, and an ACL written sets group bits that the mode then
// settles). An errno that RefusesThisWay accepts means this file cannot carry it.
int GiveIdentity(int nFd, const IDENTITY& id)
{
    struct stat st {};
    if (int nErr = os::Fstat(nFd, st))
        return nErr;
    if (st.st_uid != id.nUid || st.st_gid != id.nGid)
        if (int nErr = os::Fchown(nFd, id.nUid, id.nGid))
            return nErr;
    for (const auto& attr : id.arrAttrs) {
        std::string strHas;
        int nErr = os::GetXattr(nFd, attr.first.c_str(), strHas);
        if (nErr == 0 && strHas == attr.second)
            continue;  // inherited or given alike (a security label)
        if (nErr && nErr != ENODATA)
            return nErr;
        if ((nErr = os::SetXattr(nFd, attr.first.c_str(), attr.second)) != 0)
            return nErr;
    }
    // Whatever the file got from its directory (a default ACL), or had, that id lacks.
    std::vector<std::string> arrNames;
    if (int nErr = os::ListXattrs(nFd, arrNames))
        return nErr;
    for (const std::string& strAttr : arrNames) {
        if (std::any_of(id.arrAttrs.begin(), id.arrAttrs.end(), [&](const auto& a) { return a.first == strAttr; }))
            continue;
        int nErr = os::RemoveXattr(nFd, strAttr.c_str());
        if (nErr && nErr != ENODATA)
            return nErr;
    }
    return os::Fchmod(nFd, static_cast<mode_t>(id.nMode));
}

// What the POSIX calls know and hold of a target between Open and the end of the write.
struct target::TARGET {
    int nDirFd = -1;              // the target's directory (O_PATH); -1 when not known
    std::string strName;          // the target's name in nDirFd
    std::string strTemp;          // a named temporary in nDirFd; empty while there is none
    bool bExists = false;         // the target existed (or was made by a dangling link) at Open
    bool bCreated = false;        // Open made it, empty, through a dangling link: Destroy removes it
    std::string strGiven;         // the name Open was given
    std::string strFull;          // its absolute path, which a reopen by name goes through
    std::string strFinal;         // the path its links lead to, as far as they could be followed
    bool bViaProc = false;        // they pass through a link of /proc
    bool bReadable = false;       // the target was opened for reading too (POSIX alone)
    IDENTITY id;                  // the existing target's, as last given to the new file
    bool bLastTry = true;         // a target replaced since it was opened goes in place, not again
    unsigned long long nDev = 0;  // its device and inode, which every later step must find again
    unsigned long long nIno = 0;
    unsigned long long nLinks = 0;  // its links at Open
    long nFsType = 0;               // the target's file system type where Open asked; 0: not

    int LocateDirectory(int nFd);
    int CanExchange(int nTargetFd, bool& rbCan);
    int OpenTemporary(int& rFd);
    int SweepStaleTemporaries() const;
    int RefreshIdentity(int nTargetFd, int nTempFd);
    int FollowIdentity(int nTargetFd, int nTempFd);
    int CloseAndSyncDir(int& rTempFd, int& rTargetFd);
    int ReplaceNew(int& rTempFd);
    int ReplaceExisting(int& rTempFd, int& rTargetFd, bool& rbDamaged);
};

target::TARGET* target::Create(const char* pszGiven, const std::string& strFull, bool bLastTry)
{
    TARGET* p = new TARGET;
    p->strGiven = pszGiven;
    p->strFull = strFull;
    p->bLastTry = bLastTry;
    return p;
}

// The kernel opens the target, following symlinks under its own rules; only a name that does not
// exist is made anew. The existing target is opened for writing without truncating it: the open
// that decides whether it may be written at all, ACLs, read-only mounts and immutable files
// included.
int target::Open(TARGET& t, Kind& rKind, int& rTargetFd)
{
    const char* pszFileName = t.strGiven.c_str();
    int nFd = -1;
#if ORV_PORTABLE_POSIX
    // A lock of POSIX alone belongs to the process and goes with the first close of any of its
    // descriptors of the file: the descriptor that writes is the one that reads the old content,
    // where the file may be read at all.
    // Only a regular file: a FIFO opened for reading too would not wait for its reader.
    struct stat stPre {};
    int nErr = os::Lstat(pszFileName, stPre);
    if (nErr && nErr != ENOENT)
        return nErr;
    const bool bTryRead = nErr == 0 && S_ISREG(stPre.st_mode);
    nErr = bTryRead ? os::Open(pszFileName, O_RDWR | O_NOCTTY | O_CLOEXEC, 0, nFd) : EACCES;
    t.bReadable = nErr == 0;
    if (nErr == EACCES)
        nErr = os::Open(pszFileName, O_WRONLY | O_NOCTTY | O_CLOEXEC, 0, nFd);
#else
    int nErr = os::Open(pszFileName, O_WRONLY | O_NOCTTY | O_CLOEXEC, 0, nFd);
#endif
    if (nErr == ENOENT) {
        struct stat st {};
        nErr = os::Lstat(pszFileName, st);
        if (nErr && nErr != ENOENT)
            return nErr;
        if (nErr || !S_ISLNK(st.st_mode)) {
            // A name that does not exist: an unnamed temporary in its directory takes it at Commit.
            rKind = KIND_NEW;
            if (t.strGiven.empty() || t.strGiven.back() == '/')
                return EISDIR;
            t.strName = BaseName(t.strGiven);
            return os::Open(DirName(t.strGiven).c_str(), DIR_OPEN_FLAGS, 0, t.nDirFd);
        }
        // A dangling link: what it names is made by the kernel's open, so its link rules hold.
        nErr = os::Open(pszFileName, O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC, 0666, nFd);
        t.bCreated = nErr == 0;
    }
    if (nErr)
        return nErr;
    rTargetFd = nFd;
    t.bExists = true;
    struct stat st {};
    if (int nStatErr = os::Fstat(nFd, st))
        return nStatErr;
    if (S_ISDIR(st.st_mode))
        return EISDIR;
    rKind = S_ISREG(st.st_mode) ? KIND_FILE : KIND_STREAM;
    if (rKind == KIND_STREAM)
        return 0;
    t.nDev = static_cast<unsigned long long>(st.st_dev);
    t.nIno = static_cast<unsigned long long>(st.st_ino);
    t.nLinks = static_cast<unsigned long long>(st.st_nlink);
    t.id.nUid = st.st_uid;  // the rest of the identity only where a replacement is to carry it
    return 0;
}

// A temporary can take the file's whole identity and name where it is the one name of a regular
// file, reached through no link of /proc, in its directory's own mount, on a file system that can
// exchange two names.
int target::CheckReplaceable(TARGET& t, int& rTargetFd, int& rnRefusal)
{
    rnRefusal = 0;
    if (int nErr = ReachedThroughProc(t.strGiven.c_str(), t.bViaProc, t.strFinal))
        return nErr;
    int nErr = t.bViaProc || t.nLinks != 1 ? EMLINK : t.LocateDirectory(rTargetFd);
    if (nErr == ESTALE && !t.bLastTry)
        return OPEN_AGAIN;
    if (nErr == ESTALE)
        nErr = ENOENT;
    if (nErr == 0) {
        bool bCan = false;
        if (int nExchangeErr = t.CanExchange(rTargetFd, bCan))
            return nExchangeErr;
        if (!bCan)
            nErr = ENOSYS;
    }
    if (nErr == 0)
        if (int nIdErr = ReadIdentity(rTargetFd, t.id))
            return nIdErr;
    rnRefusal = nErr;
    return 0;
}

// The directory of the open file nFd, from the file itself where /proc names it: a directory
// swapped or a link changed after the open cannot redirect the write. The name is the last one
// that the given name's links lead to (strFinal): what /proc shows for a file being replaced
// meanwhile may be another writer's passing temporary. The name must still be that very file,
// on the directory's own mount; ESTALE when it has been replaced since the open. Another errno
// that RefusesThisWay accepts sends the file to writing in place.
int target::TARGET::LocateDirectory(int nFd)
{
    std::string strPath;
    const int nProcErr = ProcPath(nFd, strPath);
    if (nProcErr && nProcErr != ENOENT)
        return nProcErr;
    if (nProcErr || strPath.empty() || strPath[0] != '/') {
        // No /proc (a chroot, some containers): the path the links lead to, checked below to be
        // the very file opened.
        strPath = strFinal;
    }
    strName = BaseName(strFinal);
    if (int nErr = os::Open(DirName(strPath).c_str(), DIR_OPEN_FLAGS, 0, nDirFd))
        return nErr;
    struct stat st {};
    if (int nErr = os::FstatAt(nDirFd, strName.c_str(), st))
        return nErr;
    if (!SameFile(st, nDev, nIno))
        return ESTALE;
    struct stat stDir {};
    if (int nErr = os::Fstat(nDirFd, stDir))
        return nErr;
    if (stDir.st_dev != st.st_dev)
        return EXDEV;  // a bind mount: no name in the directory can take its place
    // The same, for a file bind-mounted from the directory's own file system.
    unsigned long long nFileMount = 0, nDirMount = 0;
    int nErr = os::MountIdAt(nDirFd, strName.c_str(), nFileMount);
    if (nErr == 0)
        nErr = os::MountIdAt(nDirFd, "", nDirMount);
    if (nErr == 0 && nFileMount != nDirMount)
        return EXDEV;
    if (nErr && nErr != ENOSYS && nErr != EINVAL)
        return nErr;
    // In a sticky directory only the file's or the directory's owner may move another's file.
    const unsigned int nMe = os::EffectiveUid();
    if ((stDir.st_mode & S_ISVTX) && nMe != 0 && nMe != id.nUid && nMe != static_cast<unsigned int>(stDir.st_uid))
        return EPERM;
    return 0;
}

// Whether the target's file system can exchange two names, the one step replacing relies on.
int target::TARGET::CanExchange(int nTargetFd, bool& rbCan)
{
#if ORV_PORTABLE_POSIX
    // The portable replacement is a rename over the target, which every file system has.
    (void)nTargetFd;
    rbCan = true;
    return 0;
#else
    const int nErr = os::FstatfsType(nTargetFd, nFsType);
    rbCan = nErr == 0 && std::find(std::begin(EXCHANGE_FS), std::end(EXCHANGE_FS), nFsType) != std::end(EXCHANGE_FS);
    return nErr;
#endif
}

int target::MakeTemporary(TARGET& t, int&, int& rFd)
{
    if (int nErr = t.OpenTemporary(rFd))
        return nErr;
    if (!t.bExists)
        return 0;
    const int nErr = GiveIdentity(rFd, t.id);
    if (nErr) {
        os::Close(rFd);
        rFd = -1;
        if (!t.strTemp.empty()) {
            os::UnlinkAt(t.nDirFd, t.strTemp.c_str());
            t.strTemp.clear();
        }
    }
    return nErr;
}

// The file that receives the new content: unnamed where the file system allows it (nothing to
// see, nothing to leave behind), a hidden temporary beside the target otherwise.
int target::TARGET::OpenTemporary(int& rFd)
{
    // An existing file's mode is set once the temporary carries its owner; until then it is
    // private. A new file takes the usual mode under the umask, as an open would give it.
    const mode_t nTempMode = bExists ? 0600 : 0666;
    // A temporary's name stays behind when its writer is killed: what earlier ones left goes.
    if (int nErr = SweepStaleTemporaries())
        return nErr;
    int nFd = -1;
    int nErr = os::OpenUnnamed(nDirFd, nTempMode, nFd);
    if (nErr == 0) {
        // An unnamed file is named through /proc; where that is not to be seen (a chroot, some
        // containers), the hidden temporary serves instead.
        struct stat st {};
        nErr = os::Lstat(("/proc/self/fd/" + std::to_string(nFd)).c_str(), st);
        if (nErr) {
            os::Close(nFd);
            nFd = -1;
            if (nErr == ENOENT)
                nErr = EOPNOTSUPP;
        }
    }
    // Held from the start, so that no later Store takes it for one that a killed writer left
    // (where the file system keeps no such locks, no Store takes any).
    if (nErr == 0 && (nErr = os::HoldFile(nFd, true)) != 0 && NoLocksHere(nErr))
        nErr = 0;
    if (nErr && nFd >= 0) {
        os::Close(nFd);
        nFd = -1;
    }
    if (nErr == EOPNOTSUPP || nErr == ENOTSUP || nErr == EISDIR || nErr == EINVAL) {
        nErr = EEXIST;
        for (int nTry = 0; nTry < MAX_TEMP_TRIES && nErr == EEXIST; ++nTry) {
            std::string strMade;
            nErr = os::CreateTempAt(nDirFd, TempPrefix(strName), nTempMode, strMade, nFd);
            if (nErr == 0 && (nErr = os::HoldFile(nFd, true)) != 0 && NoLocksHere(nErr))
                nErr = 0;
            // Another Store's sweep may have taken it between its making and its lock.
            struct stat st {};
            if (nErr == 0 && (nErr = os::Fstat(nFd, st)) == 0 && st.st_nlink == 0)
                nErr = EEXIST;
            if (nErr == 0) {
                strTemp = strMade;
            } else if (nFd >= 0) {
                if (nErr != EEXIST)
                    os::UnlinkAt(nDirFd, strMade.c_str());
                os::Close(nFd);
                nFd = -1;
            }
        }
    }
    if (nErr)
        return nErr;
    rFd = nFd;
    return 0;
}

namespace {

// A file without a name in nDirFd, open for reading and writing: an unnamed one, or one named
// strPrefix and some random letters and removed from the directory as soon as it is made.
int MakeSpillFile(int nDirFd, const std::string& strPrefix, int& rFd)
{
    int nErr = os::OpenUnnamed(nDirFd, 0600, rFd);
    if (nErr && (RefusesThisWay(nErr) || nErr == EISDIR)) {
        std::string strMade;
        nErr = os::CreateTempAt(nDirFd, strPrefix, 0600, strMade, rFd);
        // A failed unlink is tried once more: the name would stay, if empty, until a later sweep.
        if (nErr == 0 && (nErr = os::UnlinkAt(nDirFd, strMade.c_str())) != 0 && nErr != ENOENT)
            nErr = os::UnlinkAt(nDirFd, strMade.c_str());
        if (nErr == ENOENT)
            nErr = 0;  // another Store's sweep took the name first
        if (nErr && rFd >= 0) {
            os::Close(rFd);
            rFd = -1;
        }
    }
    return nErr;
}

}  // namespace

// A file without a name in the target's directory (a file written in place), else in TMPDIR (or
// /tmp).
int target::MakeSpill(TARGET& t, bool bStream, int nTargetFd, int& rFd)
{
    int nFd = -1;
    int nErr = ENOENT;
    if (!bStream) {
        // Beside the target first: the file system that holds the file has room for a version of
        // it, and the spill file leaves nothing behind there either.
        int nSpillDirFd = t.nDirFd;
        if (nSpillDirFd < 0) {
            // The links' last path only where it is no link of /proc, whose directory holds none.
            std::string strPath;
            if (ProcPath(nTargetFd, strPath) != 0 || strPath.empty() || strPath[0] != '/')
                strPath = t.bViaProc ? std::string() : t.strFinal;
            if (!strPath.empty())
                nErr = os::Open(DirName(strPath).c_str(), DIR_OPEN_FLAGS, 0, nSpillDirFd);
        }
        if (nSpillDirFd >= 0) {
            nErr = MakeSpillFile(nSpillDirFd, TempPrefix(t.strName.empty() ? BaseName(t.strFinal) : t.strName), nFd);
            if (nSpillDirFd != t.nDirFd) {
                const int nCloseErr = os::Close(nSpillDirFd);
                if (nErr == 0 && nCloseErr) {
                    os::Close(nFd);
                    return nCloseErr;
                }
            }
        }
    }
    if (nErr && (RefusesThisWay(nErr) || nErr == EISDIR)) {
        const char* pszTmp = std::getenv("TMPDIR");
        if (!pszTmp || !*pszTmp)
            pszTmp = "/tmp";
        int nTmpFd = -1;
        nErr = os::Open(pszTmp, DIR_OPEN_FLAGS, 0, nTmpFd);
        if (nErr == 0) {
            nErr = MakeSpillFile(nTmpFd, ".orvtextdb-spill.", nFd);
            const int nCloseErr = os::Close(nTmpFd);
            if (nErr == 0 && nCloseErr) {
                os::Close(nFd);
                return nCloseErr;
            }
        }
    }
    if (nErr == 0)
        rFd = nFd;
    return nErr;
}

bool target::WantsWriteback(const TARGET& t)
{
    return std::find(std::begin(MEMORY_FS), std::end(MEMORY_FS), static_cast<unsigned long>(t.nFsType)) ==
           std::end(MEMORY_FS);
}

void target::Keep(TARGET& t) { t.bCreated = false; }

// Syncs and names the finished temporary; an existing target trades names with it.
int target::Replace(TARGET& t, int& rTempFd, int& rTargetFd, bool& rbDamaged)
{
    rbDamaged = false;
    if (!t.bExists)
        return t.ReplaceNew(rTempFd);
    // The identity is the target's as it stands now: a chmod, chown or ACL change made since
    // Open is kept. Where the new file cannot carry it, the target is written in place.
    const int nErr = t.RefreshIdentity(rTargetFd, rTempFd);
    if (nErr && RefusesThisWay(nErr))
        return WRITE_IN_PLACE;
    if (nErr)
        return nErr;
    return t.ReplaceExisting(rTempFd, rTargetFd, rbDamaged);
}

// A new file: it takes the name itself, and loses it again if the name cannot be made to last.
int target::TARGET::ReplaceNew(int& rTempFd)
{
    int nErr = strTemp.empty() ? os::LinkUnnamed(rTempFd, nDirFd, strName.c_str())
                               : os::RenameAt(nDirFd, strTemp.c_str(), strName.c_str());
    if (nErr == EEXIST && strTemp.empty()) {
        // Another writer made the file meanwhile: the new content takes its place, as the last
        // of two writers' content would with a rename.
        std::string strMade;
        nErr = os::LinkUnnamedAsTemp(rTempFd, nDirFd, TempPrefix(strName), strMade);
        if (nErr == 0) {
            strTemp = strMade;
            nErr = os::RenameAt(nDirFd, strTemp.c_str(), strName.c_str());
        }
    }
    if (nErr)
        return nErr;
    strTemp.clear();
    const int nFd = rTempFd;
    rTempFd = -1;
    nErr = os::Close(nFd);
    if (nErr == 0)
        nErr = os::FsyncDirAt(nDirFd);
    if (nErr == EACCES)
        nErr = 0;  // a directory without read permission cannot be opened to be synced
    if (nErr)
        os::UnlinkAt(nDirFd, strName.c_str());
    return nErr;
}

// Removes the hidden temporaries of this target that no writer holds: what a Store killed with
// its temporary named left behind. A name that cannot be opened or locked is left alone; 0 or
// the errno of a call that failed.
int target::TARGET::SweepStaleTemporaries() const
{
    std::vector<std::string> arrNames;
    int nErr = os::ListDirAt(nDirFd, arrNames);
    if (nErr == EACCES || nErr == EPERM)
        return 0;  // a directory that may not be read keeps what it holds
    if (nErr)
        return nErr;
    const std::string strPrefix = TempPrefix(strName);
    for (const std::string& strEntry : arrNames) {
        if (!os::IsTempName(strEntry, strPrefix))
            continue;
        int nFd = -1;
        nErr = os::OpenAt(nDirFd, strEntry.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0, nFd);
        if (nErr == ENOENT || nErr == EACCES || nErr == EPERM || nErr == ELOOP || nErr == ENXIO)
            continue;  // gone meanwhile, another user's, or no file of ours
        if (nErr)
            return nErr;
        struct stat st {
        }, stNow{};
        nErr = os::Fstat(nFd, st);
        if (nErr == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1) {
            nErr = os::HoldFile(nFd, false);
            if (nErr == 0 && (nErr = os::FstatAt(nDirFd, strEntry.c_str(), stNow)) == 0 &&
                SameFile(stNow, static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino)))
                nErr = os::UnlinkAt(nDirFd, strEntry.c_str());
            if (nErr == EWOULDBLOCK || nErr == ENOENT || NoLocksHere(nErr))
                nErr = 0;  // a writer holds it, it went meanwhile, or no one can tell
        }
        const int nCloseErr = os::Close(nFd);
        if (nErr == 0)
            nErr = nCloseErr;
        if (nErr)
            return nErr;
    }
    return 0;
}

// Gives the new file the target's identity again where it has changed since it was last given.
// 0 or an errno; the target is untouched either way.
int target::TARGET::RefreshIdentity(int nTargetFd, int nTempFd)
{
    IDENTITY idNow;
    if (int nErr = ReadIdentity(nTargetFd, idNow))
        return nErr;
    if (idNow == id)
        return 0;
    if (int nErr = GiveIdentity(nTempFd, idNow))
        return nErr;
    id = idNow;
    return 0;
}

// Once the new file has the target's name: a change made to the old file between the last
// RefreshIdentity and the exchange is carried over too, unless the new file has been changed
// under the name since (that change is the later one). 0 or an errno.
int target::TARGET::FollowIdentity(int nTargetFd, int nTempFd)
{
    for (int nRound = 0; nRound < MAX_IDENTITY_ROUNDS; ++nRound) {
        IDENTITY idOld, idNew;
        if (int nErr = ReadIdentity(nTargetFd, idOld))
            return nErr;
        if (idOld == id)
            return 0;
        if (int nErr = ReadIdentity(nTempFd, idNew))
            return nErr;
        if (idNew != id)
            return 0;
        if (int nErr = GiveIdentity(nTempFd, idOld))
            return nErr;
        id = idOld;
    }
    return 0;
}

// Once the new file has the target's name: closes it and the old one, then syncs the directory
// (skipped where it cannot be opened for reading). 0 or the first errno.
int target::TARGET::CloseAndSyncDir(int& rTempFd, int& rTargetFd)
{
    const int nTempFd = rTempFd;
    rTempFd = -1;
    int nErr = os::Close(nTempFd);
    const int nTargetErr = os::Close(rTargetFd);
    rTargetFd = -1;
    if (nErr == 0)
        nErr = nTargetErr;
    if (nErr == 0)
        nErr = os::FsyncDirAt(nDirFd);
    return nErr == EACCES ? 0 : nErr;
}

#if ORV_PORTABLE_POSIX
// Without an exchange of names the old file is kept under a second hidden name while the
// temporary is renamed over the target, so that a failure up to the folder's sync can rename it
// back. Where the file system gives no second name, a failure after the rename cannot be undone.
int target::TARGET::ReplaceExisting(int& rTempFd, int& rTargetFd, bool& rbDamaged)
{
    std::string strBackup;
    // The old file is held while it bears the backup's name, so that no other Store's sweep takes
    // it; one that another writer holds already is held enough.
    int nErr = os::HoldFile(rTargetFd, false);
    if (nErr && nErr != EWOULDBLOCK && !NoLocksHere(nErr))
        return nErr;
    nErr = ENOENT;
    // A link to a name that another writer's rename is replacing at that moment can find the
    // outgoing file already gone (ENOENT); the name then holds that writer's file, tried again.
    for (int nTry = 0; nTry < MAX_LINK_TRIES && nErr == ENOENT; ++nTry)
        nErr = os::LinkAsTemp(nDirFd, strName.c_str(), TempPrefix(strName), strBackup);
    const bool bBackup = nErr == 0;
    // A file system without hard links says EPERM (or that it lacks the call); any other refusal
    // is a failure.
    if (nErr && nErr != EPERM && nErr != EMLINK && nErr != ENOTSUP && nErr != EOPNOTSUPP)
        return nErr;
    nErr = os::RenameAt(nDirFd, strTemp.c_str(), strName.c_str());
    if (nErr) {
        if (bBackup)
            os::UnlinkAt(nDirFd, strBackup.c_str());
        return nErr;
    }
    strTemp.clear();
    nErr = FollowIdentity(rTargetFd, rTempFd);
    if (nErr == 0)
        nErr = CloseAndSyncDir(rTempFd, rTargetFd);
    if (nErr == 0 && bBackup && (nErr = os::UnlinkAt(nDirFd, strBackup.c_str())) == ENOENT)
        nErr = 0;  // the old file is gone already, as it was to go
    if (nErr == 0) {
        bCreated = false;
        return 0;
    }
    if (bBackup && os::RenameAt(nDirFd, strBackup.c_str(), strName.c_str()) == 0)
        return nErr;
    // The target holds the new content; the old one is gone, or stays under the hidden name.
    bCreated = false;
    rbDamaged = true;
    return nErr;
}
#else
// The temporary, under a name of its own, is exchanged with the target in one step, so that the
// old file holds the temporary's name until the new one is certain and only then goes.
int target::TARGET::ReplaceExisting(int& rTempFd, int& rTargetFd, bool& rbDamaged)
{
    if (strTemp.empty()) {
        std::string strMade;
        if (int nErr = os::LinkUnnamedAsTemp(rTempFd, nDirFd, TempPrefix(strName), strMade))
            return nErr;
        strTemp = strMade;
    }
    // The old file is held while it bears the temporary's name, so that no other Store's sweep
    // takes it; one that another writer holds already is held enough.
    int nErr = os::HoldFile(rTargetFd, false);
    if (nErr && nErr != EWOULDBLOCK && !NoLocksHere(nErr))
        return nErr;
    // The exchange happens in the directory found at Open, whatever its path has come to name.
    if ((nErr = os::ExchangeAt(nDirFd, strTemp.c_str(), strName.c_str())) != 0)
        return nErr;

    // The old file now holds strTemp. Every failure from here swaps the names back.
    nErr = FollowIdentity(rTargetFd, rTempFd);
    if (nErr == 0)
        nErr = CloseAndSyncDir(rTempFd, rTargetFd);
    if (nErr == 0 && (nErr = os::UnlinkAt(nDirFd, strTemp.c_str())) == ENOENT)
        nErr = 0;  // the old file is gone already, as it was to go
    if (nErr == 0) {
        strTemp.clear();
        bCreated = false;
        return 0;
    }
    // Only a successful swap back lets the temporary (then the new content) go; otherwise it
    // keeps the old content and stays.
    if (os::ExchangeAt(nDirFd, strTemp.c_str(), strName.c_str()) != 0) {
        // The target keeps the new content and the old one stays under the temporary's name.
        strTemp.clear();
        bCreated = false;
        rbDamaged = true;
    }
    return nErr;
}
#endif

int target::ReopenTarget(TARGET& t, int& rFd)
{
    struct stat st {};
    int nErr = os::Open(t.strFull.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC, 0, rFd);
    if (nErr == 0 && (nErr = os::Fstat(rFd, st)) == 0 && !SameFile(st, t.nDev, t.nIno))
        nErr = ENOENT;  // another file has the name now
    return nErr;
}

// The target is read through a descriptor of its own (the one that writes may not read), which
// must reach the same file.
int target::OpenOld(TARGET& t, int nTarget, int& rReadFd, unsigned long long& rSize)
{
    rReadFd = -1;
    int nReadFd = -1;
#if ORV_PORTABLE_POSIX
    // No /proc to reopen it through: the target's own descriptor where it reads, else the name,
    // checked by identity (a file the writer may not read keeps no copy either way).
    int nErr = t.bReadable ? 0 : ENOENT;
    if (t.bReadable)
        nReadFd = nTarget;
#else
    int nErr =
        os::Open(("/proc/self/fd/" + std::to_string(nTarget)).c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC, 0, nReadFd);
#endif
    if (nErr == ENOENT)
        nErr = os::Open(t.strFull.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC, 0, nReadFd);
    if (nErr == EACCES || nErr == EPERM)
        return 0;
    if (nErr)
        return nErr;
    struct stat st {};
    nErr = os::Fstat(nReadFd, st);
    if (nErr == 0 && SameFile(st, t.nDev, t.nIno)) {
        rReadFd = nReadFd;
        rSize = static_cast<unsigned long long>(st.st_size);
        return 0;
    }
    if (nReadFd == nTarget)
        return nErr;
    const int nCloseErr = os::Close(nReadFd);
    return nErr ? nErr : nCloseErr;
}

void target::Destroy(TARGET* p, int nTargetFd)
{
    if (p->nDirFd >= 0) {
        // A failed unlink is tried once more: a hidden temporary left behind holds a whole copy.
        if (!p->strTemp.empty() && os::UnlinkAt(p->nDirFd, p->strTemp.c_str()) != 0)
            os::UnlinkAt(p->nDirFd, p->strTemp.c_str());
        // The empty file a dangling link made goes again, if the name still holds it.
        struct stat st {};
        if (p->bCreated && os::FstatAt(p->nDirFd, p->strName.c_str(), st) == 0 && SameFile(st, p->nDev, p->nIno) &&
            st.st_size == 0)
            os::UnlinkAt(p->nDirFd, p->strName.c_str());
        os::Close(p->nDirFd);
    } else if (p->bCreated) {
        struct stat stFd {};
        if (!p->nIno && nTargetFd >= 0 && os::Fstat(nTargetFd, stFd) == 0) {
            p->nDev = static_cast<unsigned long long>(stFd.st_dev);
            p->nIno = static_cast<unsigned long long>(stFd.st_ino);
        }
        // Its directory is not known yet: the file is found by what /proc says of it, or, without
        // /proc, by the link it was made through; it goes only if it is still that empty file.
        std::string strPath;
        struct stat st {};
        if ((nTargetFd < 0 || ProcPath(nTargetFd, strPath) != 0) && os::Readlink(p->strGiven.c_str(), strPath) == 0 &&
            !strPath.empty() && strPath[0] != '/')
            strPath = DirName(p->strGiven) + "/" + strPath;
        if (!strPath.empty() && os::Lstat(strPath.c_str(), st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0 &&
            st.st_nlink == 1 && p->nIno && SameFile(st, p->nDev, p->nIno))
            os::UnlinkAt(AT_FDCWD, strPath.c_str());
    }
    delete p;
}
