// ProgramError, its reason and its replaceable handler.
#include <OrvSupport/ProgramError.h>

#include <cstdio>

namespace {

PROGRAMERRORHANDLER g_pfnProgramError = nullptr;  // null: DefaultProgramError
thread_local const char* t_pszReason = "";        // reason of the report running on this thread

void DefaultProgramError(const char* pszFile, int nLine)
{
    const char* pszReason = ProgramErrorReason();
    std::fprintf(stderr, "Program error in %s, line %d%s%s\n", pszFile ? pszFile : "?", nLine, *pszReason ? ": " : "",
                 pszReason);
    std::fflush(stderr);
}

}  // namespace

void ProgramError(const char* pszFile, int nLine) { ProgramError(pszFile, nLine, nullptr); }

void ProgramError(const char* pszFile, int nLine, const char* pszReason)
{
    // Restored afterwards, even when the handler throws, so a report made from inside a handler
    // leaves the outer reason alone and no reason outlives its report.
    struct CReasonScope {
        const char* pszOuter = t_pszReason;
        ~CReasonScope() { t_pszReason = pszOuter; }
    } scope;
    t_pszReason = pszReason ? pszReason : "";
    PROGRAMERRORHANDLER pfn = g_pfnProgramError ? g_pfnProgramError : DefaultProgramError;
    pfn(pszFile, nLine);
}

const char* ProgramErrorReason() { return t_pszReason; }

PROGRAMERRORHANDLER SetProgramErrorHandler(PROGRAMERRORHANDLER pfnHandler)
{
    PROGRAMERRORHANDLER pfnOld = g_pfnProgramError;
    g_pfnProgramError = pfnHandler;
    return pfnOld;
}
