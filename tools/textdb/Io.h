// Input and output of the textdb tool: standard output with its error kept, messages on
// standard error, the files named on the command line, and output files replaced atomically.
#ifndef TEXTDB_IO_H
#define TEXTDB_IO_H

#include "Cleanup.h"

#include <Platform/Afx.h>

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

// False, with the system's reason, when the file cannot be opened for reading as a file.
bool Readable(const std::string& strPath, std::string& strWhy);
// Why the engine could not open the file.
std::string ReadFailure(const std::string& strPath);
// The reason a platform exception gives, the system's own text for a file error.
std::string ExceptionText(CException* pException);

// A file named on the command line. The engine opens files by name, so standard input is first
// copied into a scratch file, removed with the object.
struct INPUT {
    std::string strPath;     // what to open
    std::string strDisplay;  // what messages call it
    bool bStdin = false;
    std::unique_ptr<CScratchFile> pCopy;
};
// False after a message when standard input cannot be copied.
bool OpenInput(const std::string& strArg, INPUT& input);

// Output of a command that writes text: standard output ("-") or a file that is replaced only
// once all of it is written (a temporary beside it, renamed over it). As with the library's
// Store, a symbolic link is followed: the file it names is replaced and the link stays. A FIFO or
// a device, or a file named through /proc (/dev/stdout), is written as the data come.
class COutput {
public:
    COutput() = default;
    ~COutput();
    COutput(const COutput&) = delete;
    COutput& operator=(const COutput&) = delete;

    // False after a message when the temporary cannot be created.
    bool Open(const std::string& strTarget);
    void Write(const std::string& strText);
    // True once a write has failed: stop producing output.
    bool Failed() const;
    // Puts the file in place: false after a message when that or a write failed (the target is
    // then untouched). Standard output is finished by FinishStdout.
    bool Commit();

private:
    std::string m_strTarget;  // as given, for messages
    std::string m_strPath;    // the file written: the target with its links followed
    bool m_bStream = false;   // written directly, not replaced
    CScratchFile m_Temp;
    std::FILE* m_pFile = nullptr;
    bool m_bFailed = false;
    int m_nErrno = 0;
};

}  // namespace textdb

#endif
