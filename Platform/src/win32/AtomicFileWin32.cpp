// CAtomicFile on Windows: a temporary in the target's folder put in place by ReplaceFileA or
// MoveFileExA; a file that cannot be replaced is written over with its old content held for an
// undo.
#include <Platform/StdioFile.h>

#include "../Os.h"
#include "../TempName.h"
#include "../WritePlan.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Longest full path the ...A calls take.
const size_t PATH_LIMIT = MAX_PATH - 1;

// "<folder>\.<name>." for a temporary beside strPath ("<folder>\.<name>~" with chEnd '~', for
// the old file's name during a replacement), the name cut so that the temporary's path stays
// within PATH_LIMIT: every target that opens has a temporary, where its folder leaves room for
// the dots and the random suffix at all.
std::string TempPrefix(const std::string& strPath, char chEnd = '.')
{
    const size_t nSep = strPath.find_last_of("\\/");
    const std::string strDir = nSep == std::string::npos ? std::string() : strPath.substr(0, nSep + 1);
    const std::string strName = nSep == std::string::npos ? strPath : strPath.substr(nSep + 1);
    const size_t nFixed = strDir.size() + 2 + os::TEMP_SUFFIX_LEN;
    const size_t nKeep = nFixed >= PATH_LIMIT ? 0 : std::min(strName.size(), PATH_LIMIT - nFixed);
    return strDir + "." + strName.substr(0, nKeep) + chEnd;
}

// The whole content of the open file nFd from its start.
int ReadWhole(int nFd, std::string& rContent)
{
    BY_HANDLE_FILE_INFORMATION info{};
    if (int nErr = os::FileInfo(nFd, info))
        return nErr;
    const unsigned long long nSize = (static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    if (nSize >= SIZE_MAX / 2)
        return EFBIG;
    // One byte more than the size, so that a file that grew is noticed and read on.
    rContent.resize(static_cast<size_t>(nSize) + 1);
    size_t nHave = 0;
    for (;;) {
        size_t nGot = 0;
        if (int nErr = os::ReadAllAt(nFd, &rContent[nHave], rContent.size() - nHave, nHave, nGot))
            return nErr;
        nHave += nGot;
        if (nHave < rContent.size())
            break;
        rContent.resize(rContent.size() * 2);
    }
    rContent.resize(nHave);
    return 0;
}

// Another file than the one expected stands at the name.
const int NOT_THE_SAME = -1;

// The file at pszPath opened to read and held whole; with pSame it must be the file that pSame's
// volume and index name (NOT_THE_SAME otherwise).
int ReadWholeByName(const char* pszPath, std::string& rContent, const BY_HANDLE_FILE_INFORMATION* pSame = nullptr)
{
    int nFd = -1;
    int nErr = os::OpenHandle(pszPath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nFd);
    if (nErr)
        return nErr;
    if (pSame) {
        BY_HANDLE_FILE_INFORMATION info{};
        nErr = os::FileInfo(nFd, info);
        if (nErr == 0 && (info.dwVolumeSerialNumber != pSame->dwVolumeSerialNumber ||
                          info.nFileIndexHigh != pSame->nFileIndexHigh || info.nFileIndexLow != pSame->nFileIndexLow))
            nErr = NOT_THE_SAME;
    }
    if (nErr == 0)
        nErr = ReadWhole(nFd, rContent);
    const int nCloseErr = os::Close(nFd);
    return nErr ? nErr : nCloseErr;
}

}  // namespace

// The way a CAtomicFile writes its target, decided once in Open, and what it knows of the target.
// The new content goes to a temporary in the target's folder, which ReplaceFileA (an existing
// target, whose attributes and security descriptor it keeps) or MoveFileExA (a new file) puts in
// place; a file of several links, or one the file system cannot replace, is written in place.
struct WRITEPLAN {
    typedef plan::Way Way;
    static constexpr Way WAY_REPLACE = plan::WAY_REPLACE;
    static constexpr Way WAY_IN_PLACE = plan::WAY_IN_PLACE;
    static constexpr Way WAY_STREAM = plan::WAY_STREAM;

    Way eWay = WAY_REPLACE;
    CString strPath;                // full path of the target
    CString strTemp;                // full path of the temporary; empty while it has none
    BOOL bExists = FALSE;           // the target existed at Open
    unsigned long nAttributes = 0;  // its attributes then
    unsigned long nVolume = 0;      // its volume serial number and file index, which a reopen
    unsigned long long nIndex = 0;  // must find again

    int OpenExisting(CAtomicFile& f, bool bInPlace);
    void SweepStaleTemporaries() const;
    void Replace(CAtomicFile& f);
    void WriteInPlace(CAtomicFile& f, const char* pch, size_t nCount);
};

CAtomicFile::CAtomicFile() : m_pPlan(nullptr) {}

CAtomicFile::~CAtomicFile() { Abort(); }

BOOL CAtomicFile::InPlace() const { return m_pPlan && m_pPlan->eWay != WRITEPLAN::WAY_REPLACE; }

BOOL CAtomicFile::Open(const char* pszFileName, CFileException* pError)
{
    Abort();
    if (!TakeFilePath(pszFileName, pError))
        return FALSE;
    m_pPlan = new WRITEPLAN;
    WRITEPLAN& plan = *m_pPlan;
    plan.strPath = m_strFilePath;
    DWORD dwAttributes = 0;
    int nErr = os::GetAttributes(plan.strPath, dwAttributes);
    if (nErr == 0 && (dwAttributes & FILE_ATTRIBUTE_DIRECTORY))
        nErr = EISDIR;
    plan.nAttributes = nErr == 0 ? dwAttributes : 0;
    if (nErr == 0) {
        plan.bExists = TRUE;
        nErr = plan.OpenExisting(*this, false);
    } else if (nErr != EISDIR) {
        // A device (NUL, CON, COM1) has no attributes to read but opens like a file: it is streamed.
        const int nAttrErr = nErr;
        nErr = plan.OpenExisting(*this, false);
        if (nErr == 0 && plan.eWay == WRITEPLAN::WAY_STREAM)
            plan.bExists = TRUE;
        else if (nErr == 0)
            nErr = nAttrErr;  // a file seen now and not a moment ago: as the first look said
        else if (nAttrErr == ENOENT)
            nErr = 0;  // a new file
        else
            nErr = nAttrErr;
        if (nErr && IsOpen())
            CStdioFile::Abort();
    }
    if (nErr == 0 && plan.eWay == WRITEPLAN::WAY_REPLACE) {
        plan.SweepStaleTemporaries();
        std::string strTemp;
        int nFd = -1;
        nErr = os::CreateTemp(TempPrefix(plan.strPath.Str()), strTemp, nFd);
        if (nErr == 0) {
            plan.strTemp = strTemp.c_str();
            Attach(nFd, TRUE);
        } else if (nErr == ENAMETOOLONG && plan.bExists) {
            // Its folder leaves no room for a temporary's name: the file itself is written.
            nErr = plan.OpenExisting(*this, true);
        }
    }
    if (nErr) {
        Abort();
        return FailOpen(pError, nErr);
    }
    return TRUE;
}

// Opens the existing target for writing as a plain open would (a read-only file, a denying
// security descriptor or another process's handle without sharing refuses it here) and decides
// how it is written; with bInPlace it is written in place whatever it is.
int WRITEPLAN::OpenExisting(CAtomicFile& f, bool bInPlace)
{
    int nFd = -1;
    if (int nErr = os::OpenHandle(strPath, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nFd))
        return nErr;
    DWORD dwType = FILE_TYPE_UNKNOWN;
    int nErr = os::FileType(nFd, dwType);
    BY_HANDLE_FILE_INFORMATION info{};
    if (nErr == 0 && dwType == FILE_TYPE_DISK)
        nErr = os::FileInfo(nFd, info);
    if (nErr) {
        os::Close(nFd);
        return nErr;
    }
    if (dwType != FILE_TYPE_DISK) {
        // A console, a pipe or a device takes the data as they come.
        eWay = WAY_STREAM;
        f.Attach(nFd, TRUE);
        return 0;
    }
    nVolume = info.dwVolumeSerialNumber;
    nIndex = (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    if (info.nNumberOfLinks > 1 || bInPlace) {
        // A replacement would part this name from the file's other names.
        eWay = WAY_IN_PLACE;
        f.Attach(nFd, TRUE);
        f.m_bHoldOutput = TRUE;
        return 0;
    }
    // Replaced by name in Commit: no handle of this process stands in the way meanwhile.
    return os::Close(nFd);
}

// Removes the temporaries of this target that no process holds open: what a killed Store left.
// A writer holds its temporary open without sharing, so that the removal fails while it lives.
// Only a help: a failure here leaves the names as they are.
void WRITEPLAN::SweepStaleTemporaries() const
{
    const std::string strPrefix = TempPrefix(strPath.Str());
    const size_t nSep = strPrefix.find_last_of("\\/");
    const std::string strDir = nSep == std::string::npos ? std::string() : strPrefix.substr(0, nSep + 1);
    std::vector<std::string> arrNames;
    if (os::ListDir(strDir.c_str(), arrNames) != 0)
        return;
    for (const std::string& strName : arrNames)
        if (os::IsTempName(strName, strPrefix.substr(strDir.size())))
            os::Remove((strDir + strName).c_str());
}

void CAtomicFile::Commit()
{
    if (!IsOpen() || !m_pPlan)
        CFileException::ThrowOsError(EBADF, m_strFilePath);
    if (m_pPlan->eWay == WRITEPLAN::WAY_STREAM) {
        try {
            CStdioFile::Close();
        } catch (CException*) {
            Abort();
            throw;
        }
        Abort();
    } else if (m_pPlan->eWay == WRITEPLAN::WAY_IN_PLACE) {
        m_bHoldOutput = FALSE;
        m_pPlan->WriteInPlace(*this, m_pBuf, m_nBufPos);
    } else {
        m_pPlan->Replace(*this);
    }
}

// Flushes and closes the finished temporary and puts it in place. An existing target goes to a
// backup name first, so that every failure can be undone by name.
void WRITEPLAN::Replace(CAtomicFile& f)
{
    try {
        f.FlushBuffer();
    } catch (CException*) {
        f.Abort();
        throw;
    }
    int nErr = os::Fsync(f.m_nFd);
    const int nTempFd = f.m_nFd;
    f.m_nFd = -1;
    const int nCloseErr = os::Close(nTempFd);
    if (nErr == 0)
        nErr = nCloseErr;
    if (nErr == 0 && !bExists) {
        nErr = os::MoveFileReplacing(strTemp, strPath);
        if (nErr == 0)
            strTemp.Empty();
    }
    if (nErr || !bExists) {
        f.Abort();
        if (nErr)
            CFileException::ThrowOsError(nErr, f.m_strFilePath);
        return;
    }

    // The attributes go with the new content even where the replacement would not carry them.
    const DWORD dwKept =
        FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    nErr = (nAttributes & dwKept) ? os::SetAttributes(strTemp, nAttributes & dwKept) : 0;
    std::string strBackup;
    if (nErr == 0)
        nErr = os::FreeTempName(TempPrefix(strPath.Str(), '~'), strBackup);
    if (nErr == 0)
        nErr = os::ReplaceByName(strPath, strTemp, strBackup.c_str());
    if (nErr == ENOSYS) {
        // The file system cannot replace a file: the complete new content goes over the old.
        std::string strNew;
        nErr = ReadWholeByName(strTemp, strNew);
        int nFd = -1;
        if (nErr == 0)
            nErr = os::OpenHandle(strPath, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nFd);
        if (nErr) {
            f.Abort();
            CFileException::ThrowOsError(nErr, f.m_strFilePath);
        }
        os::Remove(strTemp);
        strTemp.Empty();
        f.Attach(nFd, TRUE);
        eWay = WAY_IN_PLACE;
        WriteInPlace(f, strNew.data(), strNew.size());
        return;
    }
    if (nErr == 0) {
        // The temporary's name went with the replacement.
        strTemp.Empty();
        nErr = os::Remove(strBackup.c_str());
        if (nErr == 0) {
            f.Abort();
            return;
        }
        // The old file would stay beside the new one: it goes back instead, as if nothing was
        // written.
        if (os::ReplaceByName(strPath, strBackup.c_str(), nullptr) != 0) {
            f.Abort();
            {
                errno = nErr;
                throw new CFileDamagedException(nErr, f.m_strFilePath);
            }
        }
        f.Abort();
        CFileException::ThrowOsError(nErr, f.m_strFilePath);
    }
    // A replacement that failed half way has left the old file under the backup name.
    DWORD dwAttributes = 0;
    if (os::GetAttributes(strBackup.c_str(), dwAttributes) == 0 &&
        os::MoveFileReplacing(strBackup.c_str(), strPath) != 0) {
        f.Abort();
        {
            errno = nErr;
            throw new CFileDamagedException(nErr, f.m_strFilePath);
        }
    }
    f.Abort();
    CFileException::ThrowOsError(nErr, f.m_strFilePath);
}

// Writes the complete new content over the open target f.m_nFd, holding the old content first so
// that a failure can put it back. Closes everything, also on failure.
void WRITEPLAN::WriteInPlace(CAtomicFile& f, const char* pch, size_t nCount)
{
    const int nFd = f.m_nFd;
    BY_HANDLE_FILE_INFORMATION same{};
    same.dwVolumeSerialNumber = static_cast<DWORD>(nVolume);
    same.nFileIndexHigh = static_cast<DWORD>(nIndex >> 32);
    same.nFileIndexLow = static_cast<DWORD>(nIndex);
    // The handle that writes may not read: the old content comes through a handle of its own. A
    // file that may not be read cannot be held.
    std::string strOld;
    int nErr = ReadWholeByName(strPath, strOld, &same);
    const bool bHaveOld = nErr == 0;
    if (nErr == EACCES || nErr == NOT_THE_SAME)
        nErr = 0;
    if (nErr) {
        f.Abort();
        CFileException::ThrowOsError(nErr, f.m_strFilePath);
    }

    plan::CONTENT cNew, cOld;
    cNew.pHeld = pch;
    cNew.nSize = nCount;
    cOld.pHeld = strOld.data();
    cOld.nSize = strOld.size();
    // The handle goes to Overwrite, which closes it.
    f.m_nFd = -1;
    bool bRestored = true;
    nErr = plan::Overwrite(
        nFd, cNew, cOld, bHaveOld, ~0ULL,
        [&](int& rFd) {
            BY_HANDLE_FILE_INFORMATION info{};
            int nOpenErr =
                os::OpenHandle(strPath, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, rFd);
            if (nOpenErr == 0 && (nOpenErr = os::FileInfo(rFd, info)) == 0 &&
                (info.dwVolumeSerialNumber != same.dwVolumeSerialNumber || info.nFileIndexHigh != same.nFileIndexHigh ||
                 info.nFileIndexLow != same.nFileIndexLow))
                nOpenErr = ENOENT;  // another file has the name now
            return nOpenErr;
        },
        bRestored);
    f.Abort();
    if (nErr && !bRestored) {
        errno = nErr;
        throw new CFileDamagedException(nErr, f.m_strFilePath);
    }
    if (nErr)
        CFileException::ThrowOsError(nErr, f.m_strFilePath);
}

void CAtomicFile::Abort()
{
    CStdioFile::Abort();
    WRITEPLAN* pPlan = m_pPlan;
    m_pPlan = nullptr;
    if (!pPlan)
        return;
    if (!pPlan->strTemp.IsEmpty())
        os::Remove(pPlan->strTemp);
    delete pPlan;
}
