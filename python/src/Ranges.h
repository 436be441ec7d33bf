// The file a read works on: a whole record file by its name, or a byte range of one copied where
// the engine, which opens files by name, can open it. Also where a file is cut into blocks at line
// ends, and the Python exceptions the module raises.
#ifndef ORVPY_RANGES_H
#define ORVPY_RANGES_H

#include <Cleanup.h>
#include <Io.h>

#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>
#include <vector>

namespace orvpy {

// Raises orvtextdb.errors.<pszName>(*args).
[[noreturn]] void RaiseError(const char* pszName, const pybind11::tuple& args);
// Raises the OSError of errno for strPath.
[[noreturn]] void RaiseOsError(const std::string& strPath);

// Not thread-safe; the input it gives stays valid as long as the object.
class CRangeFile {
public:
    CRangeFile() = default;
    ~CRangeFile();
    CRangeFile(const CRangeFile&) = delete;
    CRangeFile& operator=(const CRangeFile&) = delete;

    const textdb::INPUT& Input() const { return m_Input; }
    const std::string& Display() const { return m_Input.strDisplay; }
    // False when the range begins after the file's first byte: what only a file's start can
    // hold (a byte-order mark, lone CR line ends) is then not looked for.
    bool AtFileStart() const { return m_bFileStart; }

private:
    friend void OpenRange(const std::string&, uint64_t, int64_t, CRangeFile&);
    friend bool CopyRange(const std::string&, uint64_t, uint64_t, CRangeFile&, uint64_t&, std::string&);
    textdb::INPUT m_Input;
    int m_nFd = -1;  // the copy of the range, when there is one
    textdb::CScratchFile m_Scratch;
    bool m_bFileStart = true;
};

// Makes range the bytes [nStart, nEnd) of the file (nEnd < 0: to its end). Raises OSError when
// the file cannot be read, ValueError when a bound is beyond the file or not at a line start.
void OpenRange(const std::string& strPath, uint64_t nStart, int64_t nEnd, CRangeFile& range);

// The end of the range [nStart, nEnd) of the file (nEnd < 0: its size). Raises as OpenRange.
uint64_t ResolveRange(const std::string& strPath, uint64_t nStart, int64_t nEnd);
// Makes range a copy of the bytes [nStart, nEnd), which the caller found to be at line starts,
// and counts the LF bytes among them. Takes no lock of Python's: false with strWhy instead of
// raising, so that any thread may call it.
bool CopyRange(const std::string& strPath, uint64_t nStart, uint64_t nEnd, CRangeFile& range, uint64_t& nLineEnds,
               std::string& strWhy);

// Where a file cut into blocks of about nBlock bytes begins its blocks: 0, then each just after
// an LF, never at a line that opens with a UTF-8 byte-order mark (only the file's first line may
// hold one). Raises OSError.
std::vector<uint64_t> LineStarts(const std::string& strPath, uint64_t nBlock);
// The same within [nFrom, nTo) (nTo < 0: to the end), nFrom at a line start: nFrom first.
std::vector<uint64_t> LineStartsIn(const std::string& strPath, uint64_t nFrom, int64_t nTo, uint64_t nBlock);
// The LF bytes in [nStart, nEnd) of the file (nEnd < 0: to its end). Raises OSError.
uint64_t CountLineEnds(const std::string& strPath, uint64_t nStart, int64_t nEnd);

}  // namespace orvpy

#endif
