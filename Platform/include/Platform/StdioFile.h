// CStdioFile: a text file read line by line or written as text, and CAtomicFile, which writes a
// new version of a file and puts it in place only when it is complete.
//
// Text mode here means the record-file convention on every platform: a line read may end with
// LF or CR LF (both are removed), and every LF written is stored as CR LF.
// I/O errors while reading, writing, flushing or closing throw CFileException*.
#ifndef PLATFORM_STDIOFILE_H
#define PLATFORM_STDIOFILE_H

#include <Platform/Export.h>
#include <Platform/Object.h>
#include <Platform/String.h>
#include <Platform/Types.h>

#include <cstddef>

class PLATFORM_API CStdioFile {
public:
    enum OpenFlags : unsigned int {
        modeRead = 0x0000,    // open an existing file for reading
        modeWrite = 0x0001,   // open for writing
        modeCreate = 0x1000,  // create the file, or empty it when it exists
        typeText = 0x4000,    // accepted and ignored: every file is in text mode
    };

    CStdioFile();
    // Closes a file still open; an error at that point is dropped, since a destructor cannot throw.
    virtual ~CStdioFile();
    CStdioFile(const CStdioFile&) = delete;
    CStdioFile& operator=(const CStdioFile&) = delete;

    // Opens pszFileName for reading (flags 0) or for writing (modeCreate | modeWrite, 0x1001).
    // Returns FALSE when it cannot, filling *pError when given; a directory cannot be opened for
    // reading. The full path is kept whether or not the open succeeds (GetFilePath). A file still
    // open is closed first, dropping any error.
    BOOL Open(const char* pszFileName, unsigned int nOpenFlags, CFileException* pError = nullptr);

    // Reads the next line, without its line end, into rString. FALSE at the end of the file
    // (rString is then empty). Lines may be of any length. Throws CFileException* on a read error.
    BOOL ReadString(CString& rString);
    // Writes the text, each LF as CR LF. Throws CFileException* on a write error.
    void WriteString(const char* pszText);
    // Writes nCount bytes exactly as they are (no line-end translation).
    void Write(const void* pBuf, size_t nCount);
    // Hands the buffered output to the system (not while m_bHoldOutput is set). Throws
    // CFileException* on error.
    void Flush();
    // Flushes and closes; harmless when no file is open. A failure, including one that only the
    // close itself reports, throws CFileException* (the descriptor is released all the same).
    void Close();
    // Closes without flushing and without reporting anything.
    void Abort();

    // The absolute path of the file last asked for by Open, whether or not it could be opened.
    CString GetFilePath() const { return m_strFilePath; }
    BOOL IsOpen() const { return m_nFd >= 0; }

protected:
    void FlushBuffer();  // writes out m_pBuf; throws
    // Reads more input after the unread bytes, which move to the front of m_pBuf (doubled when
    // they fill it): FALSE when the system reports the end; throws.
    BOOL FillBuffer();
    void Release();  // frees the descriptor and the buffer without any I/O
    // Keeps the absolute path of pszFileName; FALSE, through FailOpen, for a null or empty name.
    BOOL TakeFilePath(const char* pszFileName, CFileException* pError);
    // Fills *pError, when given, with nErr and the path kept; returns FALSE.
    BOOL FailOpen(CFileException* pError, int nErr) const;

    int m_nFd;              // the descriptor; -1 when no file is open
    BOOL m_bWrite;          // opened for writing
    char* m_pBuf;           // read or write buffer, m_nBufSize bytes
    size_t m_nBufSize;      // capacity of m_pBuf
    size_t m_nBufPos;       // reading: next unread byte; writing: bytes held
    size_t m_nBufEnd;       // reading: end of the valid bytes
    BOOL m_bEof;            // reading: the system has reported the end of the file
    BOOL m_bHoldOutput;     // writing: m_pBuf grows and keeps all output until this is cleared
    CString m_strFilePath;  // absolute path of the file asked for

private:
    friend class CStdioLineView;  // the library's in-place line reader, not part of the interface
};

// Writes a file so that the name always holds either the old content or the complete new one.
// Open creates a temporary file beside the target (exclusively, with an unpredictable name);
// Commit flushes, syncs and closes it, renames it over the target and syncs the directory.
// Without Commit (Abort, the destructor, or any failure) the temporary is removed and the target
// is left as it was. A symlink target is followed (the file it points to is replaced). The new
// file keeps the old one's permission bits (not its owner); a new file gets the usual mode under
// the umask.
//
// A target that exists but is not a regular file (a FIFO, a device) is written in place, as a
// stream. So is a writable regular file whose directory refuses new files; its new content is
// then held in memory and written over the old only by Commit, so that Abort leaves it as it was,
// but a write error during that Commit leaves it damaged.
class PLATFORM_API CAtomicFile : public CStdioFile {
public:
    CAtomicFile() = default;
    ~CAtomicFile() override;

    // FALSE when neither a temporary nor the target itself can be opened for writing.
    BOOL Open(const char* pszFileName, CFileException* pError = nullptr);
    // Puts the new content in place; throws CFileException* on failure, after removing the
    // temporary, with the target as it was. An existing target is kept under a second name (on
    // file systems with hard links) until the directory is synced after the rename, so that a
    // failure there is undone too; only when that cannot be undone does the exception leave the
    // new content in place.
    // Written in place, Commit writes out the content and closes.
    void Commit();
    // Drops the new content: closes and removes the temporary, ignoring errors. A FIFO or device
    // keeps what reached it so far.
    void Abort();

    BOOL InPlace() const { return m_bInPlace; }

private:
    CString m_strTarget;  // path that Commit replaces (a symlink resolved)
    CString m_strTemp;    // the temporary file; empty when writing in place
    BOOL m_bInPlace = FALSE;
    int m_nMode = -1;  // permission bits to give the new file; -1: leave as created
};

#endif
