// CAtomicFile: a new version of a file written beside it and renamed over it when complete.
#include <Platform/StdioFile.h>

#include "Os.h"

#include <fcntl.h>

#include <cerrno>
#include <string>

namespace {

// Longest chain of symlinks followed by hand before giving up, as the kernel does.
const int MAX_LINK_HOPS = 40;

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

// Follows the symlink strLink to the file it finally names. realpath cannot resolve a dangling
// link, so that case walks the chain by hand: the last name in it is the file to create.
// rExists tells whether the result exists; rSt is its stat when it does.
int ResolveLink(const std::string& strLink, std::string& rTarget, bool& rExists, struct stat& rSt)
{
    int nErr = os::Realpath(strLink.c_str(), rTarget);
    if (nErr == 0) {
        rExists = true;
        return os::Stat(rTarget.c_str(), rSt);
    }
    if (nErr != ENOENT)
        return nErr;

    std::string strCur = strLink;
    for (int nHop = 0; nHop < MAX_LINK_HOPS; ++nHop) {
        std::string strText;
        if ((nErr = os::Readlink(strCur.c_str(), strText)) != 0)
            return nErr;
        if (strText.empty())
            return ENOENT;
        strCur = strText[0] == '/' ? strText : DirName(strCur) + "/" + strText;
        nErr = os::Lstat(strCur.c_str(), rSt);
        if (nErr == ENOENT) {
            rTarget = strCur;
            rExists = false;
            return 0;
        }
        if (nErr)
            return nErr;
        if (!S_ISLNK(rSt.st_mode)) {
            // The chain was completed since realpath looked: take what it leads to now.
            rTarget = strCur;
            rExists = true;
            return 0;
        }
    }
    return ELOOP;
}

// The directory does not let us create a file, though the target may still be writable.
bool RefusesNewFiles(int nErr) { return nErr == EACCES || nErr == EPERM || nErr == EROFS; }

// The file system keeps no second name for a file; the replacement goes ahead without one.
bool LinksUnsupported(int nErr)
{
    return nErr == EPERM || nErr == EOPNOTSUPP || nErr == ENOTSUP || nErr == EMLINK || nErr == ENOSYS;
}

std::string TempPrefix(const std::string& strTarget) { return DirName(strTarget) + "/." + BaseName(strTarget) + "."; }

}  // namespace

CAtomicFile::~CAtomicFile() { Abort(); }

BOOL CAtomicFile::Open(const char* pszFileName, CFileException* pError)
{
    Abort();
    m_strTarget.Empty();
    m_bInPlace = FALSE;
    m_nMode = -1;

    if (!TakeFilePath(pszFileName, pError))
        return FALSE;

    std::string strTarget = pszFileName;
    struct stat st {};
    bool bExists = true;
    int nErr = os::Lstat(strTarget.c_str(), st);
    if (nErr == ENOENT) {
        bExists = false;
    } else if (nErr) {
        return FailOpen(pError, nErr);
    } else if (S_ISLNK(st.st_mode)) {
        if ((nErr = ResolveLink(pszFileName, strTarget, bExists, st)) != 0)
            return FailOpen(pError, nErr);
    }
    if (bExists && S_ISDIR(st.st_mode))
        return FailOpen(pError, EISDIR);
    if (!bExists && !strTarget.empty() && strTarget.back() == '/')
        return FailOpen(pError, EISDIR);

    int nFd = -1;
    if (bExists && !S_ISREG(st.st_mode)) {
        // A FIFO or a device cannot be replaced by renaming: it is written as it stands.
        if ((nErr = os::Open(strTarget.c_str(), O_WRONLY, 0, nFd)) != 0)
            return FailOpen(pError, nErr);
        m_bInPlace = TRUE;
    } else {
        std::string strTemp;
        // An existing file's permissions are set on the temporary once it is ours; until then
        // it is private. A new file takes the usual mode under the umask, as an open would.
        nErr = os::CreateTemp(TempPrefix(strTarget), bExists ? 0600 : 0666, strTemp, nFd);
        if (nErr == 0 && bExists) {
            m_nMode = static_cast<int>(st.st_mode & 07777);
            if ((nErr = os::Fchmod(nFd, static_cast<mode_t>(m_nMode))) != 0) {
                os::Close(nFd);
                os::Unlink(strTemp.c_str());
                return FailOpen(pError, nErr);
            }
        }
        if (nErr && bExists && RefusesNewFiles(nErr)) {
            // Not truncated yet: the old content stands until Commit writes the new one.
            if (os::Open(strTarget.c_str(), O_WRONLY, 0, nFd) != 0)
                return FailOpen(pError, nErr);
            m_bInPlace = TRUE;
            m_bHoldOutput = TRUE;
        } else if (nErr) {
            return FailOpen(pError, nErr);
        } else {
            m_strTemp = strTemp.c_str();
        }
    }

    m_strTarget = strTarget.c_str();
    m_nFd = nFd;
    m_bWrite = TRUE;
    m_pBuf = new char[os::FILE_BUFFER_SIZE];
    m_nBufSize = os::FILE_BUFFER_SIZE;
    m_nBufPos = 0;
    m_nBufEnd = 0;
    m_bEof = FALSE;
    return TRUE;
}

void CAtomicFile::Commit()
{
    if (!IsOpen())
        CFileException::ThrowOsError(EBADF, m_strFilePath);
    if (m_bInPlace) {
        if (m_bHoldOutput) {
            m_bHoldOutput = FALSE;
            if (int nErr = os::Ftruncate(m_nFd, 0)) {
                Abort();
                CFileException::ThrowOsError(nErr, m_strFilePath);
            }
        }
        CStdioFile::Close();
        return;
    }

    try {
        FlushBuffer();
    } catch (CException*) {
        Abort();
        throw;
    }
    int nErr = os::Fsync(m_nFd);
    if (nErr) {
        Abort();
        CFileException::ThrowOsError(nErr, m_strFilePath);
    }
    const int nFd = m_nFd;
    m_nFd = -1;
    nErr = os::Close(nFd);
    Release();

    // The old file keeps a second name until the new one is safely in place, so that a failure
    // after the rename can still be undone.
    std::string strKeep;
    if (nErr == 0) {
        nErr = os::CreateLink(m_strTarget, TempPrefix(m_strTarget.Str()), strKeep);
        if (nErr == ENOENT || LinksUnsupported(nErr))
            nErr = 0;  // no old file, or no way to keep it
    }
    if (nErr == 0)
        nErr = os::Rename(m_strTemp, m_strTarget);
    if (nErr) {
        Abort();
        if (!strKeep.empty())
            os::Unlink(strKeep.c_str());
        CFileException::ThrowOsError(nErr, m_strFilePath);
    }
    m_strTemp.Empty();

    nErr = os::FsyncDir(DirName(m_strTarget.Str()).c_str());
    if (nErr == 0 && !strKeep.empty())
        nErr = os::Unlink(strKeep.c_str());
    if (nErr) {
        const int nUndo = strKeep.empty() ? os::Unlink(m_strTarget) : os::Rename(strKeep.c_str(), m_strTarget);
        if (nUndo && !strKeep.empty())
            os::Unlink(strKeep.c_str());
        CFileException::ThrowOsError(nErr, m_strFilePath);
    }
}

void CAtomicFile::Abort()
{
    CStdioFile::Abort();
    if (!m_strTemp.IsEmpty()) {
        os::Unlink(m_strTemp);
        m_strTemp.Empty();
    }
}
