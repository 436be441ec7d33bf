// The ways of writing that every system shares: content copied in pieces, and a version written
// over the target with the old one put back on failure.
#include "WritePlan.h"

#include "Os.h"

#include <algorithm>
#include <cerrno>
#include <memory>

namespace plan {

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

int Overwrite(int nTarget, const CONTENT& cNew, const CONTENT& cOld, bool bHaveOld, unsigned long long nLimit,
              const std::function<int(int&)>& fnReopen, bool& rbRestored)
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
        rbRestored = bHaveOld && fnReopen(nAgainFd) == 0 && PutContent(nAgainFd, cOld, nLimit) == 0;
        if (nAgainFd >= 0)
            os::Close(nAgainFd);
    }
    return nErr;
}

}  // namespace plan
