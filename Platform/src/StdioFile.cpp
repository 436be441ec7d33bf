// CStdioFile: buffered line reading and text writing over a file descriptor; the message of
// CFileDamagedException, the same on every system.
#include <Platform/StdioFile.h>

#include <Platform/LineView.h>

#include "Os.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>

namespace {

// Grows a buffer by doubling (from the default size when it has none) until it holds at least
// nAtLeast bytes, keeping its first nKeep bytes.
void GrowBuffer(char*& rpBuf, size_t& rnSize, size_t nKeep, size_t nAtLeast)
{
    if (nAtLeast > SIZE_MAX / 2)
        throw std::bad_alloc();
    size_t nNewSize = rnSize ? 2 * rnSize : os::FILE_BUFFER_SIZE;
    while (nNewSize < nAtLeast)
        nNewSize *= 2;
    char* pNew = new char[nNewSize];
    if (nKeep)
        std::memcpy(pNew, rpBuf, nKeep);
    delete[] rpBuf;
    rpBuf = pNew;
    rnSize = nNewSize;
}

// Doubles a read buffer whose first nKeep bytes are unread input, keeping them.
void GrowReadBuffer(char*& rpBuf, size_t& rnSize, size_t nKeep) { GrowBuffer(rpBuf, rnSize, nKeep, rnSize + 1); }

}  // namespace

CStdioFile::CStdioFile()
    : m_nFd(-1), m_bWrite(FALSE), m_pBuf(nullptr), m_nBufSize(0), m_nBufPos(0), m_nBufEnd(0), m_bEof(FALSE),
      m_bHoldOutput(FALSE), m_nWritten(0), m_nSizeLimit(~0ULL), m_nWritebackStep(0), m_nWritebackFrom(0)
{}

CStdioFile::~CStdioFile()
{
    try {
        Close();
    } catch (CException* pException) {
        pException->Delete();
    }
    Release();
}

BOOL CStdioFile::Open(const char* pszFileName, unsigned int nOpenFlags, CFileException* pError)
{
    if (IsOpen()) {
        try {
            Close();
        } catch (CException* pException) {
            pException->Delete();
        }
    }
    Release();

    if (!TakeFilePath(pszFileName, pError))
        return FALSE;

    int nFlags;
    const unsigned int nMode = nOpenFlags & ~static_cast<unsigned int>(typeText);
    if (nMode == modeRead)
        nFlags = O_RDONLY;
    else if (nMode == (modeCreate | modeWrite))
        nFlags = O_WRONLY | O_CREAT | O_TRUNC;
    else if (nMode == modeWrite)
        nFlags = O_WRONLY;
    else
        return FailOpen(pError, EINVAL);

    int nFd = -1;
    if (int nErr = os::Open(pszFileName, nFlags, 0666, nFd))
        return FailOpen(pError, nErr);
    if (nMode == modeRead) {
        // A directory opens for reading but gives no lines: refuse it as the open.
        struct stat st {};
        int nErr = os::Fstat(nFd, st);
        if (nErr == 0 && S_ISDIR(st.st_mode))
            nErr = EISDIR;
        if (nErr) {
            os::Close(nFd);
            return FailOpen(pError, nErr);
        }
    }

    Attach(nFd, nMode != modeRead);
    return TRUE;
}

void CStdioFile::Attach(int nFd, BOOL bWrite)
{
    Release();
    // Allocated before the descriptor is taken, so that a failing new leaves nothing half set.
    char* pBuf = nullptr;
    try {
        pBuf = new char[os::FILE_BUFFER_SIZE];
    } catch (...) {
        os::Close(nFd);
        throw;
    }
    m_nFd = nFd;
    m_bWrite = bWrite;
    m_pBuf = pBuf;
    m_nBufSize = os::FILE_BUFFER_SIZE;
    m_nBufPos = 0;
    m_nBufEnd = 0;
    m_bEof = FALSE;
    m_nWritten = 0;
    m_nSizeLimit = ~0ULL;
    m_nWritebackStep = 0;
    m_nWritebackFrom = 0;
}

BOOL CStdioFile::ReadString(CString& rString)
{
    std::string& strLine = rString.Str();
    // The usual case, a whole line already in the buffer, copied over the string's old text.
    if (m_nFd >= 0 && !m_bWrite && m_nBufPos < m_nBufEnd) {
        const char* pchStart = m_pBuf + m_nBufPos;
        if (const void* pLf = std::memchr(pchStart, '\n', m_nBufEnd - m_nBufPos)) {
            size_t nLen = static_cast<size_t>(static_cast<const char*>(pLf) - pchStart);
            m_nBufPos += nLen + 1;
            if (nLen && pchStart[nLen - 1] == '\r')
                --nLen;
            if (nLen <= strLine.size()) {
                if (nLen)
                    std::memcpy(&strLine[0], pchStart, nLen);
                strLine.erase(nLen);
            } else {
                strLine.assign(pchStart, nLen);
            }
            return TRUE;
        }
    }
    strLine.clear();
    if (!IsOpen())
        return FALSE;
    if (m_bWrite)
        CFileException::ThrowOsError(EBADF, m_strFilePath);

    bool bPartial = false;  // bytes of a line without its end are held in strLine
    for (;;) {
        if (m_nBufPos == m_nBufEnd && !FillBuffer())
            return bPartial ? TRUE : FALSE;  // a last line without a line end still counts
        const char* pchStart = m_pBuf + m_nBufPos;
        const size_t nAvail = m_nBufEnd - m_nBufPos;
        const char* pchEnd = static_cast<const char*>(std::memchr(pchStart, '\n', nAvail));
        if (!pchEnd) {
            strLine.append(pchStart, nAvail);
            m_nBufPos = m_nBufEnd;
            bPartial = true;
            continue;
        }
        strLine.append(pchStart, static_cast<size_t>(pchEnd - pchStart));
        m_nBufPos += static_cast<size_t>(pchEnd - pchStart) + 1;
        // The CR may have come in the buffer before, so it is taken off the assembled line.
        if (!strLine.empty() && strLine.back() == '\r')
            strLine.pop_back();
        return TRUE;
    }
}

BOOL CStdioFile::FillBuffer()
{
    // The unread bytes move to the front, so that a line begun in the buffer stays whole there.
    const size_t nKeep = m_nBufEnd - m_nBufPos;
    if (nKeep && m_nBufPos)
        std::memmove(m_pBuf, m_pBuf + m_nBufPos, nKeep);
    m_nBufPos = 0;
    m_nBufEnd = nKeep;
    if (m_bEof)
        return FALSE;
    if (nKeep == m_nBufSize)
        GrowReadBuffer(m_pBuf, m_nBufSize, nKeep);
    size_t nGot = 0;
    if (int nErr = os::Read(m_nFd, m_pBuf + nKeep, m_nBufSize - nKeep, nGot))
        CFileException::ThrowOsError(nErr, m_strFilePath);
    m_nBufEnd = nKeep + nGot;
    if (nGot == 0) {
        // Sticky, so that every call after the end gives FALSE again.
        m_bEof = TRUE;
        return FALSE;
    }
    return TRUE;
}

BOOL CStdioLineView::NextRefill(CStdioFile& file, char*& rpLine, size_t& rnLen)
{
    if (!file.IsOpen())
        return FALSE;
    if (file.m_bWrite)
        CFileException::ThrowOsError(EBADF, file.m_strFilePath);
    size_t nSearched = 0;  // unread bytes already known to hold no LF
    for (;;) {
        char* pchStart = file.m_pBuf + file.m_nBufPos;
        char* pchEnd = file.m_pBuf + file.m_nBufEnd;
        if (char* pchLf = FindLf(pchStart + nSearched, pchEnd)) {
            file.m_nBufPos += static_cast<size_t>(pchLf - pchStart) + 1;
            rpLine = pchStart;
            rnLen = static_cast<size_t>(pchLf - pchStart) - (pchLf > pchStart && pchLf[-1] == '\r');
            pchStart[rnLen] = 0;
            return TRUE;
        }
        nSearched = file.m_nBufEnd - file.m_nBufPos;
        if (file.FillBuffer())
            continue;
        if (file.m_nBufEnd == 0)
            return FALSE;
        // A last line without a line end: all of it is at the front now, and needs the byte
        // after it for its terminating zero.
        if (file.m_nBufEnd == file.m_nBufSize)
            GrowReadBuffer(file.m_pBuf, file.m_nBufSize, file.m_nBufEnd);
        rpLine = file.m_pBuf;
        rnLen = file.m_nBufEnd;
        rpLine[rnLen] = 0;
        file.m_nBufPos = file.m_nBufEnd;
        return TRUE;
    }
}

char* CStdioLineView::TakeBuffer(CStdioFile& file)
{
    char* pOld = file.m_pBuf;
    if (!pOld)
        return nullptr;
    const size_t nUnread = file.m_nBufEnd - file.m_nBufPos;
    // Without unread bytes the file starts afresh: the next fill allocates its buffer.
    char* pNew = nullptr;
    if (nUnread) {
        pNew = new char[file.m_nBufSize];
        std::memcpy(pNew, pOld + file.m_nBufPos, nUnread);
    }
    file.m_pBuf = pNew;
    file.m_nBufSize = pNew ? file.m_nBufSize : 0;
    file.m_nBufPos = 0;
    file.m_nBufEnd = nUnread;
    return pOld;
}

void CStdioFile::WriteString(const char* pszText)
{
    if (!pszText)
        return;
    const char* pch = pszText;
    for (;;) {
        const char* pchLf = std::strchr(pch, '\n');
        if (!pchLf) {
            Write(pch, std::strlen(pch));
            return;
        }
        Write(pch, static_cast<size_t>(pchLf - pch));
        Write("\r\n", 2);
        pch = pchLf + 1;
    }
}

void CStdioFile::Write(const void* pBuf, size_t nCount)
{
    if (!IsOpen() || !m_bWrite)
        CFileException::ThrowOsError(EBADF, m_strFilePath);
    const char* pch = static_cast<const char*>(pBuf);
    if (m_bHoldOutput && nCount > m_nBufSize - m_nBufPos) {
        if (nCount > SIZE_MAX / 2 - m_nBufPos)
            throw std::bad_alloc();
        GrowBuffer(m_pBuf, m_nBufSize, m_nBufPos, m_nBufPos + nCount);
    }
    if (nCount > m_nBufSize - m_nBufPos) {
        FlushBuffer();
        if (nCount >= m_nBufSize) {
            // Too big to be worth copying: straight to the file.
            WriteOut(pch, nCount);
            return;
        }
    }
    std::memcpy(m_pBuf + m_nBufPos, pch, nCount);
    m_nBufPos += nCount;
}

void CStdioFile::Flush()
{
    if (IsOpen() && m_bWrite)
        FlushBuffer();
}

void CStdioFile::FlushBuffer()
{
    if (!m_bWrite || m_bHoldOutput || m_nBufPos == 0)
        return;
    // Held bytes are dropped on failure: the file is already short, and Close must not write
    // them after a later success that would hide the gap.
    const size_t nCount = m_nBufPos;
    m_nBufPos = 0;
    WriteOut(m_pBuf, nCount);
}

void CStdioFile::WriteOut(const char* pch, size_t nCount)
{
    // Refused before the system sees it: a write past the limit would raise SIGXFSZ.
    if (nCount > m_nSizeLimit - m_nWritten)
        CFileException::ThrowOsError(EFBIG, m_strFilePath);
    if (int nErr = os::WriteAll(m_nFd, pch, nCount))
        CFileException::ThrowOsError(nErr, m_strFilePath);
    m_nWritten += nCount;
    if (m_nWritebackStep && m_nWritten - m_nWritebackFrom >= m_nWritebackStep)
        StartWriteback();
}

void CStdioFile::StartWriteback()
{
    // Only advice: a refusal fails nothing, as the final sync writes whatever is left and reports
    // the errors. A system without the call is not asked again.
    if (os::StartWriteback(m_nFd, m_nWritebackFrom, m_nWritten - m_nWritebackFrom) == ENOSYS)
        m_nWritebackStep = 0;
    m_nWritebackFrom = m_nWritten;
}

void CStdioFile::Close()
{
    if (!IsOpen()) {
        Release();
        return;
    }
    try {
        FlushBuffer();
    } catch (CException*) {
        Release();
        throw;
    }
    const int nFd = m_nFd;
    m_nFd = -1;
    const int nErr = os::Close(nFd);
    Release();
    if (nErr)
        CFileException::ThrowOsError(nErr, m_strFilePath);
}

void CStdioFile::Abort() { Release(); }

void CStdioFile::Release()
{
    if (m_nFd >= 0) {
        os::Close(m_nFd);
        m_nFd = -1;
    }
    delete[] m_pBuf;
    m_pBuf = nullptr;
    m_nBufSize = 0;
    m_nBufPos = 0;
    m_nBufEnd = 0;
    m_bEof = FALSE;
    m_bWrite = FALSE;
    m_bHoldOutput = FALSE;
}

BOOL CStdioFile::TakeFilePath(const char* pszFileName, CFileException* pError)
{
    if (!pszFileName) {
        m_strFilePath.Empty();
        return FailOpen(pError, EINVAL);
    }
    os::AbsolutePath(pszFileName, m_strFilePath.Str());
    if (!*pszFileName)
        return FailOpen(pError, ENOENT);
    return TRUE;
}

BOOL CStdioFile::FailOpen(CFileException* pError, int nErr) const
{
    // errno tells the reason too, on every system, to a caller that passed no pError.
    errno = nErr;
    if (pError) {
        pError->m_nOsError = nErr;
        pError->m_strFileName = m_strFilePath;
    }
    return FALSE;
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
