// textdb: checks, shows and rewrites record files as a schema describes them.
#include "Cleanup.h"
#include "Tool.h"

#include <Platform/Object.h>

#include <cstdio>
#include <exception>
#include <new>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

int main(int argc, char** argv)
{
#ifdef _WIN32
    // Bytes as they are: the C runtime's text mode would add a CR before each LF written.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    textdb::InstallSignalHandlers();
    int nStatus;
    try {
        nStatus = textdb::Run(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fputs("textdb: out of memory\n", stderr);
        nStatus = textdb::EXIT_TROUBLE;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "textdb: %s\n", e.what());
        nStatus = textdb::EXIT_TROUBLE;
    } catch (textdb::CInterrupted&) {
        textdb::ExitOnSignal();
    } catch (CException* pException) {
        char szMessage[512];
        if (!pException->GetErrorMessage(szMessage, sizeof szMessage))
            szMessage[0] = 0;
        std::fprintf(stderr, "textdb: %s\n", szMessage[0] ? szMessage : "unexpected error");
        pException->Delete();
        nStatus = textdb::EXIT_TROUBLE;
    }
    if (!textdb::FinishStdout())
        nStatus = textdb::EXIT_TROUBLE;
    textdb::NoteHeldSignal();
    return nStatus;
}
