// ProgramError and its replaceable handler.
#include <OrvSupport/ProgramError.h>

#include <cstdio>

namespace {

PROGRAMERRORHANDLER g_pfnProgramError = nullptr;  // null: DefaultProgramError

void DefaultProgramError(const char* pszFile, int nLine)
{
    std::fprintf(stderr, "Program error in %s, line %d\n", pszFile ? pszFile : "?", nLine);
    std::fflush(stderr);
}

}  // namespace

void ProgramError(const char* pszFile, int nLine)
{
    PROGRAMERRORHANDLER pfn = g_pfnProgramError ? g_pfnProgramError : DefaultProgramError;
    pfn(pszFile, nLine);
}

PROGRAMERRORHANDLER SetProgramErrorHandler(PROGRAMERRORHANDLER pfnHandler)
{
    PROGRAMERRORHANDLER pfnOld = g_pfnProgramError;
    g_pfnProgramError = pfnHandler;
    return pfnOld;
}
