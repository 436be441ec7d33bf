// CStdioFile: a text file read line by line or written as text, and CAtomicFile, which writes a
// new version of a file so that a failure leaves the old one as it was.
//
// Text mode here means the record-file convention on every platform: a line read may end with
// LF or CR LF (both are removed), and every LF written is stored as CR LF.
// I/O errors while reading, writing, flushing or closing throw CFileException*.
// Not thread-safe: one thread at a time per file object; distinct objects are independent.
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
    void FlushBuffer();                             // writes out m_pBuf; throws
    void WriteOut(const char* pch, size_t nCount);  // to the system, within m_nSizeLimit; throws
    // Reads more input after the unread bytes, which move to the front of m_pBuf (doubled when
    // they fill it): FALSE when the system reports the end; throws.
    BOOL FillBuffer();
    void Release();         // frees the descriptor and the buffer without any I/O
    void StartWriteback();  // of the bytes written since m_nWritebackFrom; never throws
    // Takes nFd as the open file, for writing or for reading, with a fresh buffer.
    void Attach(int nFd, BOOL bWrite);
    // Keeps the absolute path of pszFileName; FALSE, through FailOpen, for a null or empty name.
    BOOL TakeFilePath(const char* pszFileName, CFileException* pError);
    // Sets errno to nErr and fills *pError, when given, with nErr and the path kept; returns FALSE.
    BOOL FailOpen(CFileException* pError, int nErr) const;

    int m_nFd;                        // the descriptor; -1 when no file is open
    BOOL m_bWrite;                    // opened for writing
    char* m_pBuf;                     // read or write buffer, m_nBufSize bytes
    size_t m_nBufSize;                // capacity of m_pBuf
    size_t m_nBufPos;                 // reading: next unread byte; writing: bytes held
    size_t m_nBufEnd;                 // reading: end of the valid bytes
    BOOL m_bEof;                      // reading: the system has reported the end of the file
    BOOL m_bHoldOutput;               // writing: m_pBuf grows and keeps all output until this is cleared
    CString m_strFilePath;            // absolute path of the file asked for
    unsigned long long m_nWritten;    // writing: bytes handed to the system since Attach
    unsigned long long m_nSizeLimit;  // writing: m_nWritten may not pass it (EFBIG); ~0: none
    // Writing: the disk's writeback of what was written is started every m_nWritebackStep bytes
    // (0: never), so that the final sync finds little left; m_nWritebackFrom is where the next
    // range begins.
    unsigned long long m_nWritebackStep;
    unsigned long long m_nWritebackFrom;

private:
    friend class CStdioLineView;  // the library's in-place line reader, not part of the interface
};

// Writes a new version of a file. Not every file is replaced atomically: which way a file is
// written is decided once, at Open, and InPlace() tells it.
//
// - Replaced atomically: a new file, and an existing regular file with one link whose owner,
//   group, mode and extended attributes (ACLs among them) the new file can be given, in a
//   directory on the same mount, on a file system that can exchange two names. The new content
//   goes to an unnamed file in the target's directory (a hidden temporary `.<name>.<random>`
//   where the file system has none) as it is written, and takes the target's name only in
//   Commit, by an atomic exchange of the two names; a crash at any moment leaves the old or the
//   new file whole, and at most one hidden temporary beside it, which the next Open of the same
//   target removes (a live writer's temporary is held by a lock and stays). The identity given is
//   the target's as it stands at Commit: a chmod, chown or ACL change made meanwhile is kept, and
//   one the new file cannot take makes Commit write the target in place instead.
// - Written in place: every other writable regular file (more than one link, another owner that
//   cannot be given to a new file, attributes that cannot be copied, a sticky directory, a bind
//   mount, a file system without the exchange, a file reached through /proc such as
//   /dev/stdout). The new content goes to a spill file first (a file without a name in the
//   target's directory, else in TMPDIR; memory where neither can be made), so nothing reaches the
//   target before Commit. Commit keeps the old content aside the same way, takes a write lock on
//   the file (other in-place Commits of the same file wait for it; readers and writers that take
//   no lock are not held back), writes the new content, and puts the old back when that fails.
//   A crash in the middle of that Commit can leave it damaged.
// - Streamed: a FIFO or a device receives the spilled content in Commit; what reached it stays.
//
// The target is opened by the kernel, which follows symlinks under its own rules (a
// nosymfollow mount, fs.protected_symlinks); the file's identity and its directory are then
// taken from that open file. The open is for writing without truncating, so a read-only file,
// another user's file or a read-only file system fails the Open. A version larger than
// RLIMIT_FSIZE fails with EFBIG, the target as it was. The directory is synced after a
// replacement when it can be opened for reading; otherwise that sync is skipped. While a
// temporary is written, the disk is asked to start writing what it holds every few MiB (Linux),
// which shortens Commit's sync without replacing it. Without Commit
// (Abort, the destructor, a failure) the target stays as it was and no temporary remains.
// Not thread-safe: one thread at a time per object.
class PLATFORM_API CAtomicFile : public CStdioFile {
public:
    CAtomicFile();
    ~CAtomicFile() override;

    // FALSE, filling *pError when given, when the target may not be written or no file can be
    // made for it; the target is then untouched.
    BOOL Open(const char* pszFileName, CFileException* pError = nullptr);
    // Puts the new content in place. Throws CFileException* on failure, with the target as it
    // was and no temporary left; a CFileDamagedException* instead when the old content could not
    // be put back: written in place, the file may hold part of the new content; replaced, it
    // holds the whole new content and the old one stays beside it under the hidden temporary.
    void Commit();
    // Drops the new content: closes and removes the temporary, ignoring errors. The target is
    // untouched.
    void Abort();

    // TRUE when the target itself is written (in place, or as a stream) instead of replaced.
    BOOL InPlace() const;

    // --- Not part of the interface. ---
private:
    friend struct WRITEPLAN;
    struct WRITEPLAN* m_pPlan;  // the way chosen at Open and what it holds; null when closed
};

// What CAtomicFile::Commit throws when a failure could not be undone: the old content could not
// be put back (see Commit for what the file then holds). Caught as a CFileException*.
class PLATFORM_API CFileDamagedException : public CFileException {
public:
    CFileDamagedException(int nOsError, const char* pszFileName) : CFileException(nOsError, pszFileName) {}
    // "<path>: <text of the errno>; the old content could not be put back"
    BOOL GetErrorMessage(char* pszError, unsigned int nMaxError, unsigned int* pnHelpContext = nullptr) override;
};

#endif
