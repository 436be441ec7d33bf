// The tool's scratch and temporary files, and the signals that end it: SIGINT, SIGTERM, SIGHUP
// and SIGPIPE remove every file registered here, then end the tool as the signal would (exit
// status 128 + its number). A signal that the tool was started with ignored stays ignored.
#ifndef TEXTDB_CLEANUP_H
#define TEXTDB_CLEANUP_H

#include <string>

namespace textdb {

// Installs the handlers; call once, before any file is registered.
void InstallSignalHandlers();

// Thrown out of the tool's record definitions when a signal came while the library was
// writing, so that the library removes its own temporary on the way out.
struct CInterrupted {};

// True once a signal has come.
bool Interrupted();
// Throws CInterrupted once a signal has come.
void ThrowIfInterrupted();
// Removes the registered files and ends the tool by the signal that came.
[[noreturn]] void ExitOnSignal();
// Removes the registered files and ends the tool by nSignal, even one that was ignored.
[[noreturn]] void ExitBySignal(int nSignal);

// While an object lives, a signal is only noted: the code runs a library call that has a
// temporary of its own (Store) and must reach ThrowIfInterrupted to let the library clean up.
// The last object to go ends the tool when a signal came meanwhile.
class CDeferSignals {
public:
    CDeferSignals();
    ~CDeferSignals();
    CDeferSignals(const CDeferSignals&) = delete;
    CDeferSignals& operator=(const CDeferSignals&) = delete;
};

// A file that is removed with the object, at a signal, or at the end of the tool.
class CScratchFile {
public:
    CScratchFile() = default;
    ~CScratchFile() { Remove(); }
    CScratchFile(const CScratchFile&) = delete;
    CScratchFile& operator=(const CScratchFile&) = delete;

    // Creates an empty file named strPrefix followed by six random characters, or, with an
    // empty prefix, one in $TMPDIR (/tmp when unset). Returns its descriptor, or -1 with errno
    // set.
    int Create(const std::string& strPrefix = std::string());
    // Forgets the file without removing it (it has been renamed into place).
    void Release();
    void Remove();
    const std::string& Path() const { return m_strPath; }

private:
    std::string m_strPath;
    int m_nSlot = -1;
};

}  // namespace textdb

#endif
