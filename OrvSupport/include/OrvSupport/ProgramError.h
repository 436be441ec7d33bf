// ProgramError: how the library reports a programming error (a caller breaking a contract).
// The caller goes on after the report with the result its documentation gives.
#ifndef ORVSUPPORT_PROGRAMERROR_H
#define ORVSUPPORT_PROGRAMERROR_H

#include <OrvSupport/Export.h>

typedef void (*PROGRAMERRORHANDLER)(const char* pszFile, int nLine);

// Reports a programming error detected in source file pszFile ("TextDb", "MemoDb") at nLine,
// through the handler in force. The default handler writes one line naming both to stderr.
ORVSUPPORT_API void ProgramError(const char* pszFile, int nLine);

// Installs pfnHandler and returns the handler it replaces; null stands for the default handler,
// both as the argument (restores it) and as the result (the default was in force).
ORVSUPPORT_API PROGRAMERRORHANDLER SetProgramErrorHandler(PROGRAMERRORHANDLER pfnHandler);

#endif
