// What the write plan needs of a target on Windows: a plain open of the target for writing, a
// temporary in its folder put in place by ReplaceFileA (an existing target, whose attributes and
// security descriptor it keeps) or MoveFileExA (a new file), and spill files that the system
// deletes when they are closed.
#include "../WriteTarget.h"

#include "../Os.h"
#include "../TempName.h"

#include <algorithm>
#include <cerrno>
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

bool SameFile(const BY_HANDLE_FILE_INFORMATION& info, unsigned long nVolume, unsigned long long nIndex)
{
    return info.dwVolumeSerialNumber == nVolume &&
           ((static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow) == nIndex;
}

// The sharing every handle of the layer allows, so that it keeps no other program out.
const DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

}  // namespace

struct target::TARGET {
    std::string strPath;            // full path of the target
    std::string strTemp;            // full path of the temporary; empty while it has none
    bool bExists = false;           // the target existed at Open
    unsigned long nAttributes = 0;  // its attributes then
    unsigned long nVolume = 0;      // its volume serial number and file index, which a reopen
    unsigned long long nIndex = 0;  // must find again
    unsigned long nLinks = 0;       // its links at Open

    int OpenForWriting(Kind& rKind, int& rTargetFd);
    void SweepStaleTemporaries() const;
};

target::TARGET* target::Create(const char*, const std::string& strFull, bool)
{
    TARGET* p = new TARGET;
    p->strPath = strFull;
    return p;
}

// Opens the existing target for writing as a plain open would: a read-only file, a denying
// security descriptor or another process's handle without sharing refuses it here.
int target::TARGET::OpenForWriting(Kind& rKind, int& rTargetFd)
{
    int nFd = -1;
    if (int nErr = os::OpenHandle(strPath.c_str(), GENERIC_WRITE, SHARE_ALL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nFd))
        return nErr;
    rTargetFd = nFd;
    DWORD dwType = FILE_TYPE_UNKNOWN;
    if (int nErr = os::FileType(nFd, dwType))
        return nErr;
    // A console, a pipe or a device takes the data in Commit.
    rKind = dwType == FILE_TYPE_DISK ? KIND_FILE : KIND_STREAM;
    if (rKind == KIND_STREAM)
        return 0;
    BY_HANDLE_FILE_INFORMATION info{};
    if (int nErr = os::FileInfo(nFd, info))
        return nErr;
    nVolume = info.dwVolumeSerialNumber;
    nIndex = (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    nLinks = info.nNumberOfLinks;
    return 0;
}

int target::Open(TARGET& t, Kind& rKind, int& rTargetFd)
{
    rKind = KIND_NEW;
    DWORD dwAttributes = 0;
    int nErr = os::GetAttributes(t.strPath.c_str(), dwAttributes);
    if (nErr == 0 && (dwAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return EISDIR;
    if (nErr == 0) {
        t.nAttributes = dwAttributes;
        t.bExists = true;
        return t.OpenForWriting(rKind, rTargetFd);
    }
    if (nErr == EISDIR)
        return nErr;
    // A device (NUL, CON, COM1) has no attributes to read but opens like a file: it is streamed.
    const int nAttrErr = nErr;
    nErr = t.OpenForWriting(rKind, rTargetFd);
    if (nErr == 0 && rKind == KIND_STREAM) {
        t.bExists = true;
        return 0;
    }
    if (nErr == 0)
        return nAttrErr;  // a file seen now and not a moment ago: as the first look said
    if (nAttrErr != ENOENT)
        return nAttrErr;
    rKind = KIND_NEW;  // a new file
    return 0;
}

// A replacement would part this name from the file's other names.
int target::CheckReplaceable(TARGET& t, int&, int& rnRefusal)
{
    rnRefusal = t.nLinks > 1 ? EMLINK : 0;
    return 0;
}

// Removes the temporaries of this target that no process holds open: what a killed Store left.
// A writer holds its temporary open without sharing, so that the removal fails while it lives.
// Only a help: a failure here leaves the names as they are.
void target::TARGET::SweepStaleTemporaries() const
{
    const std::string strPrefix = TempPrefix(strPath);
    const size_t nSep = strPrefix.find_last_of("\\/");
    const std::string strDir = nSep == std::string::npos ? std::string() : strPrefix.substr(0, nSep + 1);
    std::vector<std::string> arrNames;
    if (os::ListDir(strDir.c_str(), arrNames) != 0)
        return;
    for (const std::string& strName : arrNames)
        if (os::IsTempName(strName, strPrefix.substr(strDir.size())))
            os::Remove((strDir + strName).c_str());
}

// The replacement takes the target by name in Commit: no handle of this process may stand in its
// way meanwhile. Its folder may leave no room for a temporary's name (ENAMETOOLONG).
int target::MakeTemporary(TARGET& t, int& rTargetFd, int& rFd)
{
    t.SweepStaleTemporaries();
    std::string strTemp;
    if (int nErr = os::CreateTemp(TempPrefix(t.strPath), strTemp, rFd))
        return nErr;
    t.strTemp = strTemp;
    if (rTargetFd < 0)
        return 0;
    const int nErr = os::Close(rTargetFd);
    rTargetFd = -1;
    if (nErr) {
        os::Close(rFd);
        rFd = -1;
    }
    return nErr;
}

// Beside the target (a file written in place), else in the folder for temporary files.
int target::MakeSpill(TARGET& t, bool bStream, int, int& rFd)
{
    int nErr = bStream ? ENOENT : os::CreateSpill(TempPrefix(t.strPath), rFd);
    if (nErr && RefusesThisWay(nErr)) {
        std::string strDir;
        nErr = os::TempFolder(strDir);
        if (nErr == 0)
            nErr = os::CreateSpill(strDir + ".orvtextdb-spill.", rFd);
    }
    return nErr;
}

bool target::WantsWriteback(const TARGET&) { return false; }

void target::Keep(TARGET&) {}

// An existing target goes to a backup name first, so that every failure can be undone by name.
int target::Replace(TARGET& t, int& rTempFd, int& rTargetFd, bool& rbDamaged)
{
    rbDamaged = false;
    int nErr = os::Close(rTempFd);
    rTempFd = -1;
    if (nErr == 0 && !t.bExists && (nErr = os::MoveFileReplacing(t.strTemp.c_str(), t.strPath.c_str())) == 0)
        t.strTemp.clear();
    if (nErr || !t.bExists)
        return nErr;

    // The attributes go with the new content even where the replacement would not carry them.
    const DWORD dwKept =
        FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    nErr = (t.nAttributes & dwKept) ? os::SetAttributes(t.strTemp.c_str(), t.nAttributes & dwKept) : 0;
    std::string strBackup;
    if (nErr == 0)
        nErr = os::FreeTempName(TempPrefix(t.strPath, '~'), strBackup);
    if (nErr == 0)
        nErr = os::ReplaceByName(t.strPath.c_str(), t.strTemp.c_str(), strBackup.c_str());
    if (nErr == ENOSYS) {
        // The file system cannot replace a file: the complete new content goes over the old, from
        // the temporary, which goes afterwards.
        nErr = os::OpenHandle(t.strTemp.c_str(), GENERIC_READ | GENERIC_WRITE, SHARE_ALL, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, rTempFd);
        if (nErr == 0)
            nErr = ReopenTarget(t, rTargetFd);
        return nErr ? nErr : WRITE_IN_PLACE;
    }
    if (nErr == 0) {
        // The temporary's name went with the replacement.
        t.strTemp.clear();
        nErr = os::Remove(strBackup.c_str());
        // The old file would stay beside the new one: it goes back instead, as if nothing was
        // written.
        if (nErr && os::ReplaceByName(t.strPath.c_str(), strBackup.c_str(), nullptr) != 0)
            rbDamaged = true;
        return nErr;
    }
    // A replacement that failed half way has left the old file under the backup name.
    DWORD dwAttributes = 0;
    if (os::GetAttributes(strBackup.c_str(), dwAttributes) == 0 &&
        os::MoveFileReplacing(strBackup.c_str(), t.strPath.c_str()) != 0)
        rbDamaged = true;
    return nErr;
}

int target::ReopenTarget(TARGET& t, int& rFd)
{
    BY_HANDLE_FILE_INFORMATION info{};
    int nErr = os::OpenHandle(t.strPath.c_str(), GENERIC_WRITE, SHARE_ALL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, rFd);
    if (nErr == 0 && (nErr = os::FileInfo(rFd, info)) == 0 && !SameFile(info, t.nVolume, t.nIndex))
        nErr = ENOENT;  // another file has the name now
    return nErr;
}

// The handle that writes may not read: the old content comes through a handle of its own.
int target::OpenOld(TARGET& t, int, int& rReadFd, unsigned long long& rSize)
{
    rReadFd = -1;
    int nFd = -1;
    int nErr = os::OpenHandle(t.strPath.c_str(), GENERIC_READ, SHARE_ALL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nFd);
    if (nErr == EACCES)
        return 0;
    if (nErr)
        return nErr;
    BY_HANDLE_FILE_INFORMATION info{};
    nErr = os::FileInfo(nFd, info);
    if (nErr == 0 && SameFile(info, t.nVolume, t.nIndex)) {
        rReadFd = nFd;
        rSize = (static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
        return 0;
    }
    const int nCloseErr = os::Close(nFd);
    return nErr ? nErr : nCloseErr;
}

void target::Destroy(TARGET* p, int)
{
    if (!p->strTemp.empty())
        os::Remove(p->strTemp.c_str());
    delete p;
}
