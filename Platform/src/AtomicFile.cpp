// CAtomicFile's write plan, the same on every system: which way a target is written (replaced by
// a temporary, written over with its old content kept aside, or streamed) is decided here at Open,
// and Commit's steps for each way run here. What a step needs of the system comes from
// WriteTarget.h, which each system implements with its own calls.
#include <Platform/StdioFile.h>

#include "Os.h"
#include "WriteTarget.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>

namespace {

// Opens of a target that another writer keeps replacing meanwhile, before it is written in place.
const int MAX_OPEN_TRIES = 8;
// A temporary has the disk's writeback of its content started every this many bytes while the
// rest is still being made, so that the sync at Commit waits for little more than the last step;
// smaller steps only add calls.
const unsigned long long WRITEBACK_STEP = 4 * 1024 * 1024;
// Largest piece copied between files at once, so that memory does not follow a file's size.
const size_t COPY_CHUNK = 1024 * 1024;

// How a CAtomicFile writes its target, chosen once at Open; Commit and Abort read it.
enum Way {
    WAY_REPLACE,   // a temporary takes the target's name in Commit
    WAY_IN_PLACE,  // the target's content is overwritten in Commit, the old kept aside
    WAY_STREAM,    // a FIFO, console or device receives the content in Commit
};

// One version of a file's content: nSize bytes in the open file nFd from nAt, or in memory.
struct CONTENT {
    int nFd = -1;                  // the file that holds it; -1: in pHeld
    unsigned long long nAt = 0;    // where it starts in nFd
    unsigned long long nSize = 0;  // bytes
    const char* pHeld = nullptr;   // held in memory instead (often strHeld's bytes)
    std::string strHeld;
};

// Copies nCount bytes of nFrom from nFromAt to nTo at nToAt, or, with nToAt -1, to nTo as written
// in sequence (a pipe, a device). EIO when nFrom holds fewer bytes. 0 or an errno.
int CopyRange(int nFrom, unsigned long long nFromAt, int nTo, long long nToAt, unsigned long long nCount)
{
    std::unique_ptr<char[]> pBuf(new char[COPY_CHUNK]);
    while (nCount) {
        const size_t nWant = static_cast<size_t>(std::min<unsigned long long>(nCount, COPY_CHUNK));
        size_t nGot = 0;
        if (int nErr = os::ReadAllAt(nFrom, pBuf.get(), nWant, nFromAt, nGot))
            return nErr;
        if (nGot != nWant)
            return EIO;  // the file is shorter than what was written to it
        if (int nErr = nToAt < 0 ? os::WriteAll(nTo, pBuf.get(), nGot)
                                 : os::WriteAllAt(nTo, pBuf.get(), nGot, static_cast<unsigned long long>(nToAt)))
            return nErr;
        nFromAt += nGot;
        if (nToAt >= 0)
            nToAt += static_cast<long long>(nGot);
        nCount -= nGot;
    }
    return 0;
}

// Writes c over nTarget from its start, cuts nTarget to c's size and syncs it (a file that cannot
// be synced, EINVAL, is no failure). EFBIG, before any write, when c is larger than nLimit.
int PutContent(int nTarget, const CONTENT& c, unsigned long long nLimit)
{
    if (c.nSize > nLimit)
        return EFBIG;  // a write beyond the limit would raise SIGXFSZ
    int nErr = c.nFd >= 0 ? CopyRange(c.nFd, c.nAt, nTarget, 0, c.nSize)
                          : os::WriteAllAt(nTarget, c.pHeld, static_cast<size_t>(c.nSize), 0);
    if (nErr == 0)
        nErr = os::SetLength(nTarget, c.nSize);
    if (nErr == 0) {
        // Syncing while the old content is still at hand turns a late write error into one
        // that can be undone. Some files cannot be synced (EINVAL): nothing is lost by that.
        nErr = os::Fsync(nTarget);
        if (nErr == EINVAL)
            nErr = 0;
    }
    return nErr;
}

}  // namespace

bool target::RefusesThisWay(int nErr)
{
    return nErr == EACCES || nErr == EPERM || nErr == EROFS || nErr == ENAMETOOLONG || nErr == EXDEV || nErr == EBUSY ||
           nErr == EINVAL || nErr == ENOSYS || nErr == EOPNOTSUPP || nErr == ENOTSUP || nErr == EMLINK ||
#ifdef EDQUOT
           nErr == EDQUOT ||
#endif
           nErr == ENOENT || nErr == ENOTDIR || nErr == ELOOP;
}

// The way a CAtomicFile writes its target, decided once in Open, and the files it holds for it.
struct WRITEPLAN {
    Way eWay = WAY_REPLACE;
    target::TARGET* pTarget = nullptr;  // what the system knows of the target
    int nTargetFd = -1;                 // the existing target, open for writing; -1: none or closed
    bool bHeld = false;                 // in place or streamed without a spill file: m_pBuf holds it all
    unsigned long long nLimit = ~0ULL;  // RLIMIT_FSIZE at Open

    // --- Open's steps: each returns 0 or an errno. ---
    int Open(CAtomicFile& f);
    int OpenTemporary(CAtomicFile& f);
    int OpenSpill(CAtomicFile& f);

    // --- Commit's ways: each throws on failure, leaving f closed. ---
    void Replace(CAtomicFile& f);
    void WriteInPlace(CAtomicFile& f);
    void Stream(CAtomicFile& f);

    CONTENT NewContent(CAtomicFile& f) const;
    int KeepOld(int nTarget, const CONTENT& cNew, CONTENT& rOld, bool& rbHaveOld);
    int Overwrite(int nTarget, const CONTENT& cNew, const CONTENT& cOld, bool bHaveOld, bool& rbRestored);
    // Closes f and throws nErr, as a CFileDamagedException* with bDamaged.
    [[noreturn]] static void Fail(CAtomicFile& f, int nErr, bool bDamaged = false);
};

CAtomicFile::CAtomicFile() : m_pPlan(nullptr) {}

CAtomicFile::~CAtomicFile() { Abort(); }

BOOL CAtomicFile::InPlace() const { return m_pPlan && m_pPlan->eWay != WAY_REPLACE; }

BOOL CAtomicFile::Open(const char* pszFileName, CFileException* pError)
{
    Abort();
    if (!TakeFilePath(pszFileName, pError))
        return FALSE;
    // A target replaced by another writer between its open and the look at its name is opened
    // afresh, as a rename would find the name's new file; after a few tries it is written in place.
    for (int nTry = 1;; ++nTry) {
        m_pPlan = new WRITEPLAN;
        m_pPlan->nLimit = os::FileSizeLimit();
        m_pPlan->pTarget = target::Create(pszFileName, m_strFilePath.Str(), nTry >= MAX_OPEN_TRIES);
        const int nErr = m_pPlan->Open(*this);
        if (nErr == 0)
            break;
        Abort();
        if (nErr != target::OPEN_AGAIN)
            return FailOpen(pError, nErr);
    }
    // Temporaries and spill files are regular files, held to the size limit.
    if (m_pPlan->eWay == WAY_REPLACE || !m_pPlan->bHeld)
        m_nSizeLimit = m_pPlan->nLimit;
    // Only a temporary's content has to reach the disk; a spill file's is read back at Commit.
    if (m_pPlan->eWay == WAY_REPLACE && target::WantsWriteback(*m_pPlan->pTarget))
        m_nWritebackStep = WRITEBACK_STEP;
    return TRUE;
}

// A new file and a file that a replacement can stand for get a temporary; every other regular
// file is written in place, and a FIFO or device receives the content in Commit. What the target's
// open refuses, Open refuses.
int WRITEPLAN::Open(CAtomicFile& f)
{
    target::Kind eKind = target::KIND_NEW;
    if (int nErr = target::Open(*pTarget, eKind, nTargetFd))
        return nErr;
    if (eKind == target::KIND_NEW)
        return OpenTemporary(f);
    if (eKind == target::KIND_STREAM) {
        eWay = WAY_STREAM;
        return OpenSpill(f);
    }
    int nRefusal = 0;
    if (int nErr = target::CheckReplaceable(*pTarget, nTargetFd, nRefusal))
        return nErr;
    if (nRefusal == 0 && (nRefusal = OpenTemporary(f)) == 0)
        return 0;
    if (!target::RefusesThisWay(nRefusal))
        return nRefusal;
    eWay = WAY_IN_PLACE;
    return OpenSpill(f);
}

int WRITEPLAN::OpenTemporary(CAtomicFile& f)
{
    int nFd = -1;
    if (int nErr = target::MakeTemporary(*pTarget, nTargetFd, nFd))
        return nErr;
    eWay = WAY_REPLACE;
    f.Attach(nFd, TRUE);
    return 0;
}

// Where the new content of a file written in place or streamed waits for Commit: a spill file,
// else memory, so that nothing reaches the target before Commit either way.
int WRITEPLAN::OpenSpill(CAtomicFile& f)
{
    int nFd = -1;
    const int nErr = target::MakeSpill(*pTarget, eWay == WAY_STREAM, nTargetFd, nFd);
    if (nErr == 0) {
        f.Attach(nFd, TRUE);
        return 0;
    }
    // No spill file can be made anywhere (a read-only system, no temporary folder): the buffer
    // keeps all output until Commit.
    if (!target::RefusesThisWay(nErr) && nErr != EISDIR)
        return nErr;
    bHeld = true;
    const int nTarget = nTargetFd;
    nTargetFd = -1;
    f.Attach(nTarget, TRUE);
    f.m_bHoldOutput = TRUE;
    return 0;
}

void CAtomicFile::Commit()
{
    if (!IsOpen() || !m_pPlan)
        CFileException::ThrowOsError(EBADF, m_strFilePath);
    switch (m_pPlan->eWay) {
    case WAY_REPLACE:
        m_pPlan->Replace(*this);
        break;
    case WAY_IN_PLACE:
        m_pPlan->WriteInPlace(*this);
        break;
    case WAY_STREAM:
        m_pPlan->Stream(*this);
        break;
    }
}

void WRITEPLAN::Fail(CAtomicFile& f, int nErr, bool bDamaged)
{
    f.Abort();
    if (!bDamaged)
        CFileException::ThrowOsError(nErr, f.m_strFilePath);
    errno = nErr;
    throw new CFileDamagedException(nErr, f.m_strFilePath);
}

// Syncs the finished temporary and gives it the target's name; where the system finds at that
// point that it cannot stand for the target, the target is written in place instead.
void WRITEPLAN::Replace(CAtomicFile& f)
{
    try {
        f.FlushBuffer();
    } catch (CException*) {
        f.Abort();
        throw;
    }
    if (int nErr = os::Fsync(f.m_nFd))
        Fail(f, nErr);
    int nTempFd = f.m_nFd;
    f.m_nFd = -1;
    bool bDamaged = false;
    const int nErr = target::Replace(*pTarget, nTempFd, nTargetFd, bDamaged);
    f.m_nFd = nTempFd;
    if (nErr == target::WRITE_IN_PLACE) {
        eWay = WAY_IN_PLACE;
        WriteInPlace(f);
        return;
    }
    if (nErr)
        Fail(f, nErr, bDamaged);
    f.Abort();
}

// Where the new content stands: in the spill file (or the temporary) from its start, or in the
// held buffer.
CONTENT WRITEPLAN::NewContent(CAtomicFile& f) const
{
    CONTENT c;
    if (bHeld) {
        c.pHeld = f.m_pBuf;
        c.nSize = f.m_nBufPos;
    } else {
        c.nFd = f.m_nFd;
        c.nSize = f.m_nWritten;
    }
    return c;
}

// Keeps the target's old content aside: after the new content in the spill file, or in memory.
// One that may not be read cannot be kept (rbHaveOld false).
int WRITEPLAN::KeepOld(int nTarget, const CONTENT& cNew, CONTENT& rOld, bool& rbHaveOld)
{
    rbHaveOld = false;
    int nReadFd = -1;
    unsigned long long nSize = 0;
    int nErr = target::OpenOld(*pTarget, nTarget, nReadFd, nSize);
    if (nErr || nReadFd < 0)
        return nErr;
    rOld.nSize = nSize;
    const unsigned long long nEnd = cNew.nSize + rOld.nSize;
    if (cNew.nFd >= 0 && nEnd >= cNew.nSize && nEnd <= nLimit) {
        rOld.nFd = cNew.nFd;
        rOld.nAt = cNew.nSize;
        nErr = CopyRange(nReadFd, 0, rOld.nFd, static_cast<long long>(rOld.nAt), rOld.nSize);
    }
    if (nErr == 0 && rOld.nFd < 0) {
        // One more byte than the size, so that a file that grows meanwhile is noticed.
        rOld.strHeld.resize(static_cast<size_t>(rOld.nSize) + 1);
        size_t nGot = 0;
        nErr = os::ReadAllAt(nReadFd, &rOld.strHeld[0], rOld.strHeld.size(), 0, nGot);
        if (nErr == 0 && nGot != rOld.nSize)
            nErr = EAGAIN;  // changed while read: it cannot be put back as it was
        rOld.strHeld.resize(nGot);
        rOld.pHeld = rOld.strHeld.data();
    }
    rbHaveOld = nErr == 0;
    if (nReadFd == nTarget)
        return nErr;
    const int nCloseErr = os::Close(nReadFd);
    return nErr ? nErr : nCloseErr;
}

// Writes cNew over the target nTarget, which it closes whatever happens. A failure on the way,
// the close's included, puts cOld back when bHaveOld (after a failed close, through the target
// opened again); rbRestored tells whether the target holds its old content again (true when
// nothing failed). 0 or the errno of the first failure.
int WRITEPLAN::Overwrite(int nTarget, const CONTENT& cNew, const CONTENT& cOld, bool bHaveOld, bool& rbRestored)
{
    rbRestored = true;
    int nErr = PutContent(nTarget, cNew, nLimit);
    if (nErr) {
        rbRestored = bHaveOld && PutContent(nTarget, cOld, nLimit) == 0;
        os::Close(nTarget);
        return nErr;
    }
    nErr = os::Close(nTarget);
    if (nErr) {
        // The descriptor is gone: the old content goes back through a new one.
        int nAgainFd = -1;
        rbRestored =
            bHaveOld && target::ReopenTarget(*pTarget, nAgainFd) == 0 && PutContent(nAgainFd, cOld, nLimit) == 0;
        if (nAgainFd >= 0)
            os::Close(nAgainFd);
    }
    return nErr;
}

// Writes the complete new content over the target under a write lock, with the old content kept
// aside first so that a failure can put it back. Closes everything, also on failure.
void WRITEPLAN::WriteInPlace(CAtomicFile& f)
{
    try {
        f.FlushBuffer();
    } catch (CException*) {
        f.Abort();
        throw;
    }
    const int nTarget = bHeld ? f.m_nFd : nTargetFd;
    const CONTENT cNew = NewContent(f);
    CONTENT cOld;
    bool bHaveOld = false;
    int nErr = cNew.nSize > nLimit ? EFBIG : 0;
    if (nErr == 0)
        nErr = os::LockForWrite(nTarget);
    if (nErr == 0)
        nErr = KeepOld(nTarget, cNew, cOld, bHaveOld);
    if (nErr)
        Fail(f, nErr);

    // The target's descriptor goes to Overwrite, which closes it.
    if (bHeld)
        f.m_nFd = -1;
    else
        nTargetFd = -1;
    bool bRestored = true;
    nErr = Overwrite(nTarget, cNew, cOld, bHaveOld, bRestored);
    // A file that Open made stays only with content in it.
    if (nErr == 0 || !bRestored)
        target::Keep(*pTarget);
    if (nErr)
        Fail(f, nErr, !bRestored);
    f.Abort();
}

// Hands the spilled (or held) content to the FIFO or device, then closes it.
void WRITEPLAN::Stream(CAtomicFile& f)
{
    try {
        f.FlushBuffer();
    } catch (CException*) {
        f.Abort();
        throw;
    }
    const CONTENT cNew = NewContent(f);
    const int nTarget = bHeld ? f.m_nFd : nTargetFd;
    int nErr = cNew.nFd >= 0 ? CopyRange(cNew.nFd, 0, nTarget, -1, cNew.nSize)
                             : os::WriteAll(nTarget, cNew.pHeld, static_cast<size_t>(cNew.nSize));
    if (bHeld)
        f.m_nFd = -1;
    else
        nTargetFd = -1;
    const int nCloseErr = os::Close(nTarget);
    if (nErr == 0)
        nErr = nCloseErr;
    if (nErr)
        Fail(f, nErr);
    f.Abort();
}

void CAtomicFile::Abort()
{
    // An unnamed temporary or spill file vanishes with its descriptor.
    CStdioFile::Abort();
    WRITEPLAN* pPlan = m_pPlan;
    m_pPlan = nullptr;
    if (!pPlan)
        return;
    if (pPlan->pTarget)
        target::Destroy(pPlan->pTarget, pPlan->nTargetFd);
    if (pPlan->nTargetFd >= 0)
        os::Close(pPlan->nTargetFd);
    delete pPlan;
}
