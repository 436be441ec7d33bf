// ProgramError: how the library reports a programming error (a caller breaking a contract).
// The caller goes on after the report with the result its documentation gives.
//
// Threads: reports may come from several threads at once, each calling the handler on its own
// thread (a handler that several threads can reach must allow that); the reason is kept per
// thread. Install a handler before other threads start, never while a report may be running.
#ifndef ORVSUPPORT_PROGRAMERROR_H
#define ORVSUPPORT_PROGRAMERROR_H

#include <OrvSupport/Export.h>

typedef void (*PROGRAMERRORHANDLER)(const char* pszFile, int nLine);

// Reports a programming error detected in source file pszFile ("TextDb", "MemoDb") at nLine,
// through the handler in force, with no reason. The default handler writes one line to stderr:
// "Program error in TextDb, line 39", followed by ": " and the reason when the report has one.
ORVSUPPORT_API void ProgramError(const char* pszFile, int nLine);

// The same report with a short reason ("no record definition registered (set m_nRecTypes in
// Init)"), which the handler reads through ProgramErrorReason while it runs. pszReason is kept
// by pointer for the length of the call; null is taken as no reason.
ORVSUPPORT_API void ProgramError(const char* pszFile, int nLine, const char* pszReason);

// The reason of the report that this thread is making: never null, an empty text when the
// report gave none or no report is running. Valid until the handler returns.
ORVSUPPORT_API const char* ProgramErrorReason();

// Installs pfnHandler and returns the handler it replaces; null stands for the default handler,
// both as the argument (restores it) and as the result (the default was in force).
ORVSUPPORT_API PROGRAMERRORHANDLER SetProgramErrorHandler(PROGRAMERRORHANDLER pfnHandler);

#endif
