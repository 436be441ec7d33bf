// CAtomicFile: a new version of a file, swapped in by name where the file's identity allows it,
// otherwise written over the old content with that content held for an undo.
#include <Platform/StdioFile.h>

#include "Os.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Longest chain of symlinks followed before giving up, as the kernel does.
const int MAX_LINK_HOPS = 40;
// The file system type of /proc, whose links (/dev/stdout, /proc/self/fd/N) name open files
// rather than paths: what they reach is written, never replaced.
const long PROC_FS_MAGIC = 0x9fa0;
// Longest name that the common file systems take; a temporary's name is cut to fit it.
const size_t NAME_LIMIT = 255;
// What a temporary's name adds to its prefix: the random suffix of os::CreateTempAt.
const size_t TEMP_SUFFIX_LEN = 8;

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
    const size_t nRoom = NAME_LIMIT - TEMP_SUFFIX_LEN - 2;
    return "." + strName.substr(0, std::min(strName.size(), nRoom)) + ".";
}

// The system refuses this way of writing the file (permissions, a sticky directory, a mount
// point, another file system, a call the file system lacks); writing in place may still work.
bool RefusesThisWay(int nErr)
{
    return nErr == EACCES || nErr == EPERM || nErr == EROFS || nErr == ENAMETOOLONG || nErr == EXDEV || nErr == EBUSY ||
           nErr == EINVAL || nErr == ENOSYS || nErr == EOPNOTSUPP || nErr == ENOTSUP || nErr == EMLINK ||
           nErr == EDQUOT;
}

// The whole content of the open file nFd from its start.
int ReadWhole(int nFd, std::string& rContent)
{
    struct stat st {};
    if (int nErr = os::Fstat(nFd, st))
        return nErr;
    // One byte more than the size, so that a file that grew is noticed and read on.
    rContent.resize(static_cast<size_t>(st.st_size) + 1);
    size_t nHave = 0;
    for (;;) {
        size_t nGot = 0;
        if (int nErr = os::ReadAllAt(nFd, &rContent[nHave], rContent.size() - nHave, static_cast<off_t>(nHave), nGot))
            return nErr;
        nHave += nGot;
        if (nHave < rContent.size())
            break;
        rContent.resize(rContent.size() * 2);
    }
    rContent.resize(nHave);
    return 0;
}

}  // namespace

CAtomicFile::~CAtomicFile() { Abort(); }

BOOL CAtomicFile::Open(const char* pszFileName, CFileException* pError)
{
    Abort();
    m_eWay = WAY_REPLACE;
    m_strPath.Empty();
    m_strName.Empty();
    m_bExists = FALSE;
    m_bViaProc = FALSE;

    if (!TakeFilePath(pszFileName, pError))
        return FALSE;
    int nErr = ResolveTarget(pszFileName);
    if (nErr == 0 && !m_bViaProc)
        nErr = os::Open(DirName(m_strPath.Str()).c_str(), O_PATH | O_DIRECTORY, 0, m_nDirFd);
    if (nErr == 0)
        nErr = m_bExists ? OpenExisting() : OpenTemporary();
    if (nErr) {
        Abort();
        return FailOpen(pError, nErr);
    }
    return TRUE;
}

// Follows symlinks from pszFileName to the file they finally name, which may not exist yet (a
// dangling link names the file to create). A link of /proc ends the walk: it is opened as it is.
int CAtomicFile::ResolveTarget(const char* pszFileName)
{
    std::string strPath = pszFileName;
    for (int nHop = 0;; ++nHop) {
        if (nHop > MAX_LINK_HOPS)
            return ELOOP;
        struct stat st {};
        int nErr = os::Lstat(strPath.c_str(), st);
        if (nErr == ENOENT)
            break;
        if (nErr)
            return nErr;
        if (!S_ISLNK(st.st_mode)) {
            if (S_ISDIR(st.st_mode))
                return EISDIR;
            m_bExists = TRUE;
            break;
        }
        long nFsType = 0;
        if ((nErr = os::StatfsType(DirName(strPath).c_str(), nFsType)) != 0)
            return nErr;
        if (nFsType == PROC_FS_MAGIC) {
            m_bViaProc = TRUE;
            m_bExists = TRUE;
            break;
        }
        std::string strText;
        if ((nErr = os::Readlink(strPath.c_str(), strText)) != 0)
            return nErr;
        if (strText.empty())
            return ENOENT;
        strPath = strText[0] == '/' ? strText : DirName(strPath) + "/" + strText;
    }
    if (!m_bExists && (strPath.empty() || strPath.back() == '/'))
        return EISDIR;
    m_strPath = strPath.c_str();
    m_strName = BaseName(strPath).c_str();
    return 0;
}

// Opens the existing target for writing without truncating it: the open that decides whether
// it may be written at all, ACLs, read-only mounts and immutable files included. Then picks the
// way: a temporary that can take the target's whole identity, else the target itself.
int CAtomicFile::OpenExisting()
{
    int nFd = -1;
    if (int nErr = os::Open(m_strPath, O_WRONLY | O_CREAT | O_NOCTTY, 0666, nFd))
        return nErr;
    struct stat st {};
    if (int nErr = os::Fstat(nFd, st)) {
        os::Close(nFd);
        return nErr;
    }
    if (!S_ISREG(st.st_mode)) {
        m_eWay = WAY_STREAM;
        Attach(nFd, TRUE);
        return 0;
    }
    m_nUid = st.st_uid;
    m_nGid = st.st_gid;
    m_nMode = st.st_mode & 07777;
    m_nDev = st.st_dev;
    m_nIno = st.st_ino;

    struct stat stDir {};
    int nErr = m_bViaProc || st.st_nlink != 1 ? EMLINK : os::Fstat(m_nDirFd, stDir);
    if (nErr == 0 && stDir.st_dev != st.st_dev)
        nErr = EXDEV;  // a bind mount: no name in the directory can take its place
    if (nErr == 0) {
        m_nTargetFd = nFd;
        nErr = OpenTemporary();
        if (nErr == 0 && (nErr = KeepIdentity(m_nFd)) == 0)
            return 0;
        CStdioFile::Abort();
        if (!m_strTemp.IsEmpty()) {
            os::UnlinkAt(m_nDirFd, m_strTemp);
            m_strTemp.Empty();
        }
        m_nTargetFd = -1;
    }
    if (nErr && !RefusesThisWay(nErr)) {
        os::Close(nFd);
        return nErr;
    }
    m_eWay = WAY_IN_PLACE;
    Attach(nFd, TRUE);
    // Nothing reaches the target before Commit.
    m_bHoldOutput = TRUE;
    return 0;
}

// The file that receives the new content: unnamed where the file system allows it (nothing to
// see, nothing to leave behind), a hidden temporary beside the target otherwise.
int CAtomicFile::OpenTemporary()
{
    // An existing file's mode is set once the temporary carries its owner; until then it is
    // private. A new file takes the usual mode under the umask, as an open would give it.
    const mode_t nMode = m_bExists ? 0600 : 0666;
    int nFd = -1;
    int nErr = os::OpenUnnamed(m_nDirFd, nMode, nFd);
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
    if (nErr == EOPNOTSUPP || nErr == ENOTSUP || nErr == EISDIR || nErr == EINVAL) {
        std::string strTemp;
        nErr = os::CreateTempAt(m_nDirFd, TempPrefix(m_strName.Str()), nMode, strTemp, nFd);
        if (nErr == 0)
            m_strTemp = strTemp.c_str();
    }
    if (nErr)
        return nErr;
    m_eWay = WAY_REPLACE;
    Attach(nFd, TRUE);
    return 0;
}

// Gives the temporary the target's owner, group, extended attributes and mode, in that order
// (a chown clears set-id bits, and an ACL written sets group bits that the mode then settles).
int CAtomicFile::KeepIdentity(int nTempFd)
{
    struct stat st {};
    if (int nErr = os::Fstat(nTempFd, st))
        return nErr;
    if (st.st_uid != m_nUid || st.st_gid != m_nGid)
        if (int nErr = os::Fchown(nTempFd, m_nUid, m_nGid))
            return nErr;

    std::vector<std::string> arrNames;
    if (int nErr = os::ListXattrs(m_nTargetFd, arrNames))
        return nErr;
    for (const std::string& strName : arrNames) {
        std::string strValue, strHas;
        int nErr = os::GetXattr(m_nTargetFd, strName.c_str(), strValue);
        if (nErr == ENODATA)
            continue;
        if (nErr)
            return nErr;
        nErr = os::GetXattr(nTempFd, strName.c_str(), strHas);
        if (nErr == 0 && strHas == strValue)
            continue;  // inherited or given alike (a security label)
        if (nErr && nErr != ENODATA)
            return nErr;
        if ((nErr = os::SetXattr(nTempFd, strName.c_str(), strValue)) != 0)
            return nErr;
    }
    // Whatever the new file got from its directory (a default ACL) that the target lacks.
    std::vector<std::string> arrTempNames;
    if (int nErr = os::ListXattrs(nTempFd, arrTempNames))
        return nErr;
    for (const std::string& strName : arrTempNames) {
        if (std::find(arrNames.begin(), arrNames.end(), strName) != arrNames.end())
            continue;
        int nErr = os::RemoveXattr(nTempFd, strName.c_str());
        if (nErr && nErr != ENODATA)
            return nErr;
    }
    return os::Fchmod(nTempFd, static_cast<mode_t>(m_nMode));
}

void CAtomicFile::Commit()
{
    if (!IsOpen())
        CFileException::ThrowOsError(EBADF, m_strFilePath);
    if (m_eWay == WAY_STREAM) {
        try {
            CStdioFile::Close();
        } catch (CException*) {
            Abort();
            throw;
        }
        Abort();
    } else if (m_eWay == WAY_IN_PLACE) {
        m_bHoldOutput = FALSE;
        WriteInPlace(m_pBuf, m_nBufPos);
    } else {
        Replace();
    }
}

// Syncs and names the finished temporary; an existing target trades names with it.
void CAtomicFile::Replace()
{
    try {
        FlushBuffer();
    } catch (CException*) {
        Abort();
        throw;
    }
    int nErr = os::Fsync(m_nFd);
    if (nErr == 0 && m_bExists) {
        ReplaceExisting();
        return;
    }

    // A new file: it takes the name itself, and loses it again if the name cannot be made to last.
    if (nErr == 0)
        nErr = m_strTemp.IsEmpty() ? os::LinkUnnamed(m_nFd, m_nDirFd, m_strName)
                                   : os::RenameAt(m_nDirFd, m_strTemp, m_strName);
    if (nErr) {
        Abort();
        CFileException::ThrowOsError(nErr, m_strFilePath);
    }
    m_strTemp.Empty();
    const int nFd = m_nFd;
    m_nFd = -1;
    nErr = os::Close(nFd);
    if (nErr == 0)
        nErr = os::FsyncDirAt(m_nDirFd);
    if (nErr == EACCES)
        nErr = 0;  // a directory without read permission cannot be opened to be synced
    if (nErr)
        os::UnlinkAt(m_nDirFd, m_strName);
    Abort();
    if (nErr)
        CFileException::ThrowOsError(nErr, m_strFilePath);
}

// The temporary, under a name of its own, is exchanged with the target in one step, so that the
// old file holds the temporary's name until the new one is certain and only then goes.
void CAtomicFile::ReplaceExisting()
{
    if (m_strTemp.IsEmpty()) {
        std::string strTemp;
        if (int nErr = os::LinkUnnamedAsTemp(m_nFd, m_nDirFd, TempPrefix(m_strName.Str()), strTemp)) {
            Abort();
            CFileException::ThrowOsError(nErr, m_strFilePath);
        }
        m_strTemp = strTemp.c_str();
    }
    int nErr = os::ExchangeAt(m_nDirFd, m_strTemp, m_strName);
    if (nErr && RefusesThisWay(nErr)) {
        // The names cannot be exchanged here (a sticky directory, a mount point, a file system
        // without the call): the complete new content goes over the old in place.
        std::string strNew;
        nErr = ReadWhole(m_nFd, strNew);
        if (nErr == 0)
            nErr = os::UnlinkAt(m_nDirFd, m_strTemp);
        if (nErr) {
            Abort();
            CFileException::ThrowOsError(nErr, m_strFilePath);
        }
        m_strTemp.Empty();
        CStdioFile::Abort();
        Attach(m_nTargetFd, TRUE);
        m_nTargetFd = -1;
        m_eWay = WAY_IN_PLACE;
        WriteInPlace(strNew.data(), strNew.size());
        return;
    }
    if (nErr) {
        Abort();
        CFileException::ThrowOsError(nErr, m_strFilePath);
    }

    // The old file now holds m_strTemp. Every failure from here swaps the names back.
    const int nTempFd = m_nFd;
    m_nFd = -1;
    nErr = os::Close(nTempFd);
    const int nTargetFd = m_nTargetFd;
    m_nTargetFd = -1;
    const int nTargetErr = os::Close(nTargetFd);
    if (nErr == 0)
        nErr = nTargetErr;
    if (nErr == 0)
        nErr = os::FsyncDirAt(m_nDirFd);
    if (nErr == EACCES)
        nErr = 0;
    if (nErr == 0)
        nErr = os::UnlinkAt(m_nDirFd, m_strTemp);
    if (nErr == 0) {
        m_strTemp.Empty();
        Abort();
        return;
    }
    // Only a successful swap back lets the temporary (then the new content) go; otherwise it
    // keeps the old content and stays.
    if (os::ExchangeAt(m_nDirFd, m_strTemp, m_strName) != 0) {
        // The target keeps the new content and the old one stays under the temporary's name.
        m_strTemp.Empty();
        Abort();
        throw new CFileDamagedException(nErr, m_strFilePath);
    }
    Abort();
    CFileException::ThrowOsError(nErr, m_strFilePath);
}

// Writes the complete new content over the open target m_nFd, holding the old content first so
// that a failure can put it back. Closes everything, also on failure.
void CAtomicFile::WriteInPlace(const char* pch, size_t nCount)
{
    const int nFd = m_nFd;
    std::string strOld;
    bool bHaveOld = false;
    // Reopened for reading, through /proc, which gives this very file, or by its name where there
    // is no /proc: the descriptor that writes may not read. A file that may not be read cannot
    // be held.
    int nReadFd = -1;
    int nErr = os::Open(("/proc/self/fd/" + std::to_string(nFd)).c_str(), O_RDONLY | O_NOCTTY, 0, nReadFd);
    if (nErr == ENOENT)
        nErr = os::Open(m_strPath, O_RDONLY | O_NOCTTY, 0, nReadFd);
    if (nErr == 0) {
        struct stat st {};
        nErr = os::Fstat(nReadFd, st);
        if (nErr == 0 && st.st_dev == m_nDev && st.st_ino == m_nIno) {
            nErr = ReadWhole(nReadFd, strOld);
            bHaveOld = nErr == 0;
        }
        const int nCloseErr = os::Close(nReadFd);
        if (nErr == 0)
            nErr = nCloseErr;
    } else if (nErr == EACCES || nErr == EPERM) {
        nErr = 0;
    }
    if (nErr) {
        Abort();
        CFileException::ThrowOsError(nErr, m_strFilePath);
    }

    auto fnPutBack = [&](int nTo) {
        if (!bHaveOld)
            return false;
        int nPutErr = os::WriteAllAt(nTo, strOld.data(), strOld.size(), 0);
        if (nPutErr == 0)
            nPutErr = os::Ftruncate(nTo, static_cast<off_t>(strOld.size()));
        if (nPutErr)
            return false;
        // A file that cannot be synced (EINVAL) has its old content back all the same.
        nPutErr = os::Fsync(nTo);
        return nPutErr == 0 || nPutErr == EINVAL;
    };

    nErr = os::WriteAllAt(nFd, pch, nCount, 0);
    if (nErr == 0)
        nErr = os::Ftruncate(nFd, static_cast<off_t>(nCount));
    if (nErr == 0) {
        // Syncing while the old content is still at hand turns a late write error into one
        // that can be undone. Some files cannot be synced (EINVAL): nothing is lost by that.
        nErr = os::Fsync(nFd);
        if (nErr == EINVAL)
            nErr = 0;
    }
    bool bRestored = true;
    if (nErr) {
        bRestored = fnPutBack(nFd);
    } else {
        m_nFd = -1;
        nErr = os::Close(nFd);
        if (nErr) {
            // The descriptor is gone: the old content goes back through a new one.
            int nAgainFd = -1;
            struct stat st {};
            bRestored = os::Open(m_strPath, O_WRONLY | O_NOCTTY, 0, nAgainFd) == 0 && os::Fstat(nAgainFd, st) == 0 &&
                        st.st_dev == m_nDev && st.st_ino == m_nIno && fnPutBack(nAgainFd);
            if (nAgainFd >= 0)
                os::Close(nAgainFd);
        }
    }
    Abort();
    if (nErr && !bRestored)
        throw new CFileDamagedException(nErr, m_strFilePath);
    if (nErr)
        CFileException::ThrowOsError(nErr, m_strFilePath);
}

void CAtomicFile::Abort()
{
    // An unnamed temporary vanishes with its descriptor.
    CStdioFile::Abort();
    if (m_nTargetFd >= 0) {
        os::Close(m_nTargetFd);
        m_nTargetFd = -1;
    }
    if (m_nDirFd >= 0) {
        if (!m_strTemp.IsEmpty())
            os::UnlinkAt(m_nDirFd, m_strTemp);
        os::Close(m_nDirFd);
        m_nDirFd = -1;
    }
    m_strTemp.Empty();
}

BOOL CFileDamagedException::GetErrorMessage(char* pszError, unsigned int nMaxError, unsigned int* pnHelpContext)
{
    char szBase[1024];
    CFileException::GetErrorMessage(szBase, sizeof szBase, pnHelpContext);
    const std::string strMessage = std::string(szBase) + "; the old content could not be put back";
    if (pszError && nMaxError) {
        const size_t nCopy = std::min<size_t>(strMessage.size(), nMaxError - 1);
        std::memcpy(pszError, strMessage.data(), nCopy);
        pszError[nCopy] = '\0';
    }
    return TRUE;
}
