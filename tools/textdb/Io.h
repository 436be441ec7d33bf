// Input and output of the textdb tool: standard output with its error kept, messages on
// standard error, the files named on the command line, and output files replaced atomically.
#ifndef TEXTDB_IO_H
#define TEXTDB_IO_H

#include "Cleanup.h"

#include <Platform/Afx.h>
#include <Platform/StdioFile.h>

#include <cstdio>
#include <memory>
#include <string>

namespace textdb {

// Writes to standard output; the first failure is kept for FinishStdout. A closed pipe (EPIPE)
// ends the tool quietly, as SIGPIPE would.
void OutBytes(const char* pBytes, size_t nLen);
inline void Out(const std::string& strText) { OutBytes(strText.data(), strText.size()); }
// True once a write to standard output has failed: stop producing output.
bool StdoutFailed();

// "textdb: WHERE: WHAT" on standard error, control characters shown as escapes.
void Trouble(const std::string& strWhere, const std::string& strWhat);
// A usage error of the command, with the pointer to its help; returns EXIT_TROUBLE.
int UsageError(const std::string& strCommand, const std::string& strWhat);
// The text cut to a length that a message can quote.
std::string Shorten(const std::string& strText);

// The bytes of memory the tool may still take for its data: what its address-space limit
// leaves, and what the system has free (swap included), whichever is less; 0 when neither is
// known.
unsigned long long MemoryLeft();

// A descriptor of the file opened for reading, in binary mode and not inherited, that lets others
// read, write and remove the file meanwhile; -1 with errno set.
int OpenInput(const char* pszPath);
// The same, with the system's reason in strWhy.
int OpenForReading(const std::string& strPath, std::string& strWhy);
// False, with the system's reason, when the file cannot be opened for reading as a file.
bool Readable(const std::string& strPath, std::string& strWhy);
// Why the engine could not open the file.
std::string ReadFailure(const std::string& strPath);
// The reason a platform exception gives, the system's own text for a file error.
std::string ExceptionText(CException* pException);

// Holds a FIFO open for writing while the library writes it. Opening a FIFO waits for a reader;
// the library retries an interrupted open, so the tool waits here first, where a signal ends it.
class CFifoWriter {
public:
    CFifoWriter() = default;
    ~CFifoWriter();
    CFifoWriter(const CFifoWriter&) = delete;
    CFifoWriter& operator=(const CFifoWriter&) = delete;
    // Waits for a reader when strTarget names a FIFO; does nothing for anything else. False with
    // errno set when the FIFO cannot be opened.
    bool Wait(const std::string& strTarget);

private:
    int m_nFd = -1;
};

// A file named on the command line. The engine opens files by name, so standard input is first
// copied into a scratch file, removed with the object.
struct HELD_FILE;
struct INPUT {
    INPUT();
    ~INPUT();
    INPUT(const INPUT&) = delete;
    INPUT& operator=(const INPUT&) = delete;

    std::string strPath;     // what to open
    std::string strFile;     // the file's own name; empty for standard input
    std::string strDisplay;  // what messages call it
    bool bStdin = false;
    std::unique_ptr<CScratchFile> pCopy;
    std::unique_ptr<HELD_FILE> pHeld;  // HoldInput's open file
};
// False after a message when standard input cannot be copied.
bool OpenInput(const std::string& strArg, INPUT& input);
// For a command that reads the file more than once: every pass reads the file opened now (the
// engine opens files by name, so strPath then names that open file, or a copy of it where the
// system cannot name it), whatever takes its name meanwhile. False after a message when it
// cannot be opened.
bool HoldInput(INPUT& input);
// True when the held file was written since HoldInput, or (bName) its name given to another
// file, which a command that writes the file again by that name must not overwrite unseen.
bool InputChanged(const INPUT& input, bool bName = true);

// Output of a command that writes text: standard output ("-") or a file written through the
// library's CAtomicFile, the writer of Store, with its promises: the file is replaced only once
// all of it is written, keeps its owner, group, mode, ACLs and links, and a failure that could
// not be undone is reported as damage. A FIFO or a device is written as the data come.
class COutput {
public:
    COutput();
    ~COutput();
    COutput(const COutput&) = delete;
    COutput& operator=(const COutput&) = delete;

    // False after a message when the target may not be written.
    bool Open(const std::string& strTarget);
    void Write(const std::string& strText);
    // True once a write has failed: stop producing output.
    bool Failed() const;
    // Puts the file in place: false after a message when that or a write failed (the target is
    // then as it was, unless the message says it is damaged). Standard output is finished by
    // FinishStdout.
    bool Commit();

private:
    std::string m_strTarget;  // as given, for messages
    std::unique_ptr<CAtomicFile> m_pFile;
    bool m_bFailed = false;
    std::string m_strError;  // why the first write failed
    CFifoWriter m_Fifo;
};

}  // namespace textdb

#endif
