// Byte ranges of a record file, cut at line ends, and the exceptions of the module.
#include "Ranges.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace py = pybind11;

namespace orvpy {

namespace {

const size_t PIECE = 1u << 20;  // bytes per read
const char s_szBom[] = "\xEF\xBB\xBF";

// Closes the descriptor on every way out.
struct FD {
    // Negative means no descriptor is held, so an FD that was never filled closes nothing.
    int n = -1;
    ~FD()
    {
        if (n >= 0)
            close(n);
    }
};

// Repeats a read that a signal interrupted. The result may be shorter than nLen and is 0 at the
// end of the file, so callers advance by what they got. pread takes its own offset and leaves the
// descriptor's position alone.
ssize_t ReadAt(int nFd, char* pBuf, size_t nLen, uint64_t nOffset)
{
    for (;;) {
        const ssize_t nRead = pread(nFd, pBuf, nLen, static_cast<off_t>(nOffset));
        if (nRead >= 0 || errno != EINTR)
            return nRead;
    }
}

// Opens the file for reading and gives its size; raises OSError.
int OpenSized(const std::string& strPath, uint64_t& nSize)
{
    const int nFd = open(strPath.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (nFd < 0)
        RaiseOsError(strPath);
    if (fstat(nFd, &st) != 0) {
        // close may overwrite errno, which RaiseOsError turns into the exception, so the value
        // from fstat is kept across it.
        const int nErrno = errno;
        close(nFd);
        errno = nErrno;
        RaiseOsError(strPath);
    }
    // Opening a directory read-only succeeds, so it has to be turned away here. No call has failed
    // at this point, hence the errno set by hand.
    if (S_ISDIR(st.st_mode)) {
        close(nFd);
        errno = EISDIR;
        RaiseOsError(strPath);
    }
    nSize = static_cast<uint64_t>(st.st_size);
    return nFd;
}

// True when nPos is 0 or just after an LF.
bool AtLineStart(int nFd, uint64_t nPos, const std::string& strPath)
{
    if (nPos == 0)
        return true;
    char ch = 0;
    const ssize_t nRead = ReadAt(nFd, &ch, 1, nPos - 1);
    if (nRead < 0)
        RaiseOsError(strPath);
    // A position beyond the end of the file reads nothing and so is no line start.
    return nRead == 1 && ch == '\n';
}

// Where the line after the first LF at or after nFrom begins (nSize when there is none).
uint64_t LineStartFrom(int nFd, uint64_t nFrom, uint64_t nSize, std::vector<char>& buf, const std::string& strPath)
{
    for (uint64_t nPos = nFrom; nPos < nSize;) {
        const ssize_t nRead =
            ReadAt(nFd, buf.data(), static_cast<size_t>(std::min<uint64_t>(buf.size(), nSize - nPos)), nPos);
        if (nRead < 0)
            RaiseOsError(strPath);
        if (nRead == 0)
            break;
        // The result is the byte after the LF: with a read at 100 and the LF at index 4 of the
        // buffer, 105. An LF that is the last byte before nSize gives nSize, the same as no LF at
        // all.
        if (const void* pLf = std::memchr(buf.data(), '\n', static_cast<size_t>(nRead)))
            return nPos + static_cast<uint64_t>(static_cast<const char*>(pLf) - buf.data()) + 1;
        nPos += static_cast<uint64_t>(nRead);
    }
    return nSize;
}

// nPos must not exceed nSize, or the unsigned difference wraps to a huge number.
bool OpensWithBom(int nFd, uint64_t nPos, uint64_t nSize)
{
    char szHead[3];
    return nSize - nPos >= 3 && ReadAt(nFd, szHead, 3, nPos) == 3 && std::memcmp(szHead, s_szBom, 3) == 0;
}

}  // namespace

// Looks the class up by name in the Python package at the time of the error and does not return.
// It works on Python objects, so the caller must hold the interpreter lock.
void RaiseError(const char* pszName, const py::tuple& args)
{
    py::object cls = py::module_::import("orvtextdb.errors").attr(pszName);
    py::object error = cls(*args);
    PyErr_SetObject(cls.ptr(), error.ptr());
    throw py::error_already_set();
}

// errno must still be that of the failed call: nothing that can change it may run in between.
void RaiseOsError(const std::string& strPath)
{
    PyErr_SetFromErrnoWithFilename(PyExc_OSError, strPath.c_str());
    throw py::error_already_set();
}

CRangeFile::~CRangeFile()
{
    if (m_nFd >= 0)
        close(m_nFd);
}

uint64_t ResolveRange(const std::string& strPath, uint64_t nStart, int64_t nEnd)
{
    FD file;
    uint64_t nSize = 0;
    file.n = OpenSized(strPath, nSize);
    // From here on a negative nEnd has become the size of the file, and callers get that resolved
    // end back.
    const uint64_t nLast = nEnd < 0 ? nSize : static_cast<uint64_t>(nEnd);
    if (nStart > nLast || nLast > nSize)
        throw py::value_error(strPath + ": the range " + std::to_string(nStart) + " to " + std::to_string(nLast) +
                              " is not within the file's " + std::to_string(nSize) + " bytes");
    // The end of the file is accepted without an LF before it, since the last line may lack one.
    // In the three bytes "a\nb", 0 to 2 and 2 to 3 pass, while 1 to 3 is refused because byte 0 is
    // no LF.
    if (!AtLineStart(file.n, nStart, strPath) || (nLast < nSize && !AtLineStart(file.n, nLast, strPath)))
        throw py::value_error(strPath + ": the range " + std::to_string(nStart) + " to " + std::to_string(nLast) +
                              " does not begin and end at line ends");
    return nLast;
}

// Failures come back as false with the reason in strWhy, not as a Python exception, because
// ReadPieces calls this on threads that run without the interpreter lock. The bounds are taken as
// given; checking them is left to ResolveRange and LineStartsIn.
bool CopyRange(const std::string& strPath, uint64_t nStart, uint64_t nEnd, CRangeFile& range, uint64_t& nLineEnds,
               std::string& strWhy)
{
    range.m_Input.strDisplay = strPath;
    range.m_Input.strFile = strPath;
    range.m_bFileStart = nStart == 0;
    nLineEnds = 0;
    FD file;
    file.n = open(strPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (file.n < 0) {
        strWhy = std::strerror(errno);
        return false;
    }
    // The copy lives in memory where the system offers that, else in a scratch file.
#ifdef MFD_CLOEXEC
    range.m_nFd = memfd_create("orvtextdb-range", MFD_CLOEXEC);
    // Opening this path gives the reader a file position of its own, so it begins at byte 0
    // although the writes below leave this descriptor at the end. The path holds only while m_nFd
    // stays open, so range must still exist when the reader opens it.
    if (range.m_nFd >= 0)
        range.m_Input.strPath = "/proc/self/fd/" + std::to_string(range.m_nFd);
#endif
    // Also reached when memfd_create exists but fails at run time.
    if (range.m_nFd < 0) {
        range.m_nFd = range.m_Scratch.Create();
        if (range.m_nFd < 0) {
            strWhy = std::string("no scratch file: ") + std::strerror(errno);
            return false;
        }
        range.m_Input.strPath = range.m_Scratch.Path();
    }
    std::vector<char> buf(static_cast<size_t>(std::min<uint64_t>(PIECE, std::max<uint64_t>(nEnd - nStart, 1))));
    for (uint64_t nPos = nStart; nPos < nEnd;) {
        const ssize_t nRead =
            ReadAt(file.n, buf.data(), static_cast<size_t>(std::min<uint64_t>(buf.size(), nEnd - nPos)), nPos);
        // The range lay within the file when it was resolved, so a read of 0 bytes before nEnd
        // means the file has been cut since.
        if (nRead <= 0) {
            strWhy = nRead == 0 ? "the file became shorter while it was read" : std::strerror(errno);
            return false;
        }
        // ReadColumns adds these counts up to turn line numbers within a piece into line numbers
        // of the file.
        nLineEnds += static_cast<uint64_t>(std::count(buf.data(), buf.data() + nRead, '\n'));
        // write may take fewer bytes than offered, so the rest is offered again until the whole
        // buffer is out.
        for (ssize_t nDone = 0; nDone < nRead;) {
            const ssize_t nWritten = write(range.m_nFd, buf.data() + nDone, static_cast<size_t>(nRead - nDone));
            if (nWritten < 0 && errno == EINTR)
                continue;
            if (nWritten <= 0) {
                strWhy = std::string("the copy of the range: ") + std::strerror(errno);
                return false;
            }
            nDone += nWritten;
        }
        nPos += static_cast<uint64_t>(nRead);
    }
    return true;
}

void OpenRange(const std::string& strPath, uint64_t nStart, int64_t nEnd, CRangeFile& range)
{
    range.m_Input.strDisplay = strPath;
    range.m_Input.strFile = strPath;
    uint64_t nSize = 0;
    {
        FD file;
        file.n = OpenSized(strPath, nSize);
    }
    const uint64_t nLast = ResolveRange(strPath, nStart, nEnd);
    // The whole file is read in place under its own path, without a copy.
    if (nStart == 0 && nLast == nSize) {
        range.m_Input.strPath = strPath;
        return;
    }
    uint64_t nLineEnds = 0;
    std::string strWhy;
    if (!CopyRange(strPath, nStart, nLast, range, nLineEnds, strWhy))
        RaiseError("ReadError", py::make_tuple(strPath, strWhy));
}

std::vector<uint64_t> LineStarts(const std::string& strPath, uint64_t nBlock)
{
    return LineStartsIn(strPath, 0, -1, nBlock);
}

std::vector<uint64_t> LineStartsIn(const std::string& strPath, uint64_t nFrom, int64_t nTo, uint64_t nBlock)
{
    FD file;
    uint64_t nSize = 0;
    file.n = OpenSized(strPath, nSize);
    if (nTo >= 0 && static_cast<uint64_t>(nTo) < nSize)
        nSize = static_cast<uint64_t>(nTo);
    // With a block of 0 the search below would start at the LF just before nBegin and find nBegin
    // again, without end.
    nBlock = std::max<uint64_t>(nBlock, 1);
    std::vector<char> buf(64 * 1024);
    std::vector<uint64_t> arrStarts;
    // The second condition gives an empty file one start, so the result is never empty.
    for (uint64_t nBegin = nFrom; nBegin < nSize || arrStarts.empty();) {
        arrStarts.push_back(nBegin);
        if (nSize - nBegin <= nBlock)
            break;
        // The search begins at the block's last byte, so a line ending exactly there closes the
        // block. For "aa\nbb\ncc\n" a block of 3 gives the starts 0, 3 and 6; a block of 4 looks
        // from byte 3, finds the LF at 5 and gives 0 and 6.
        uint64_t nNext = LineStartFrom(file.n, nBegin + nBlock - 1, nSize, buf, strPath);
        // A line that opens with the byte order mark is not made a start; it stays in the block
        // before it and the next line is tried.
        while (nNext < nSize && OpensWithBom(file.n, nNext, nSize))
            nNext = LineStartFrom(file.n, nNext, nSize, buf, strPath);
        // Nothing follows the last LF, so no empty block is added.
        if (nNext >= nSize)
            break;
        nBegin = nNext;
    }
    return arrStarts;
}

uint64_t CountLineEnds(const std::string& strPath, uint64_t nStart, int64_t nEnd)
{
    FD file;
    uint64_t nSize = 0;
    file.n = OpenSized(strPath, nSize);
    // An end beyond the file is cut to its size, unlike in ResolveRange, which raises. A last line
    // without an LF is not counted.
    const uint64_t nLast = nEnd < 0 ? nSize : std::min<uint64_t>(static_cast<uint64_t>(nEnd), nSize);
    std::vector<char> buf(PIECE);
    uint64_t nCount = 0;
    for (uint64_t nPos = nStart; nPos < nLast;) {
        const ssize_t nRead =
            ReadAt(file.n, buf.data(), static_cast<size_t>(std::min<uint64_t>(buf.size(), nLast - nPos)), nPos);
        if (nRead < 0)
            RaiseOsError(strPath);
        if (nRead == 0)
            break;
        nCount += static_cast<uint64_t>(std::count(buf.data(), buf.data() + nRead, '\n'));
        nPos += static_cast<uint64_t>(nRead);
    }
    return nCount;
}

}  // namespace orvpy
