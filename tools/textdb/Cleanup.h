// The tool's scratch files, and the signals that end it: SIGINT, SIGTERM, SIGHUP and SIGPIPE end
// the tool as the signal would (exit status 128 + its number), its scratch files gone with it.
// A signal that the tool was started with ignored stays ignored.
#ifndef TEXTDB_CLEANUP_H
#define TEXTDB_CLEANUP_H

#include <string>

namespace textdb {

// Installs the handlers; call once, before any scratch file is made.
void InstallSignalHandlers();

// Thrown out of the tool's record definitions when a signal came while the library was
// writing, so that the library removes its own temporary on the way out.
struct CInterrupted {};

// True once a signal has come.
bool Interrupted();
// Throws CInterrupted once a signal has come.
void ThrowIfInterrupted();
// Ends the tool by the signal that came.
[[noreturn]] void ExitOnSignal();
// Ends the tool by nSignal, even one that was ignored.
[[noreturn]] void ExitBySignal(int nSignal);
// Called where the tool starts on more work (a file to read, an output to open or write to): a
// signal held back by an earlier CDeferSignals ends the tool here, since that work will not be
// done.
void StartWork();
// At the end of the tool: says on stderr when a signal came while an output was put in place
// and the tool finished that instead of ending at once. The exit status is then that of the
// work done.
void NoteHeldSignal();

// While an object lives, a signal is only noted: the code runs a library call that has a
// temporary of its own (Store) and must reach ThrowIfInterrupted to let the library clean up, or
// puts a file in place, which leaves it whole either way. When the last object goes, a signal
// that came meanwhile does not end the tool at once: the output is then whole (or, after a
// message, as it was), and the tool ends at the next StartWork with 128 + N, or at its end with
// the status of the work done. Meanwhile further signals are only noted too.
class CDeferSignals {
public:
    // Ends the tool at once when a signal is already held: what follows would not be finished.
    CDeferSignals();
    ~CDeferSignals();
    CDeferSignals(const CDeferSignals&) = delete;
    CDeferSignals& operator=(const CDeferSignals&) = delete;
};

// A name whose every open opens the file that descriptor nFd has open, from its start (never a
// copy of the descriptor, which would share its offset): false where the system gives none.
bool NameOfOpenFile(int nFd, std::string& strName);

// A scratch file: made once, mode 0600, in a folder checked to be safe (TMPDIR, else /tmp;
// owned by the user or root, and writable by no one else unless sticky), with no name there (an
// unnamed file where the system makes one, else one removed as soon as it is made), so that
// nothing put in the folder can stand for it and it goes with the tool however the tool ends.
// It is used through its descriptor; the engine, which opens files by name, reaches it by
// Path(), a name of the open file itself (/proc/self/fd/N or /dev/fd/N), whose every open reads
// from the start. (Windows has no such name: there the file is named in %TEMP% and deleted by
// the system when it is closed, with the object or however the tool ends; files opened by name
// while it lives go through OpenInput.)
// Not thread-safe: make scratch files before the threads that use them start.
class CScratchFile {
public:
    CScratchFile() = default;
    ~CScratchFile() { Close(); }
    CScratchFile(const CScratchFile&) = delete;
    CScratchFile& operator=(const CScratchFile&) = delete;

    // Makes the file, empty, closing one made before. Returns its descriptor, which the object
    // owns (do not close it), or -1 with errno set (after a note on stderr when no folder is
    // safe).
    int Create();
    // The descriptor, -1 before Create.
    int Fd() const { return m_nFd; }
    // The name the engine opens; empty before Create.
    const std::string& Path() const { return m_strPath; }
    // Closes the file, which is then gone.
    void Close();

private:
    int m_nFd = -1;
    std::string m_strPath;
};

}  // namespace textdb

#endif
