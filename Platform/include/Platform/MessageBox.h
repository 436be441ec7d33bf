// AfxMessageBox: how messages meant for a person reach one. On Linux there is no window system,
// so the default handler writes the text to stderr; on Windows it shows a message box
// (MessageBoxA), and writes to stderr where none can be shown. A host or a test installs its own
// handler.
//
// Threads: AfxMessageBox may run on several threads at once, each calling the handler in force on
// its own thread (a handler that several threads reach must allow that). Install a handler before
// other threads start, never while a message may be shown.
#ifndef PLATFORM_MESSAGEBOX_H
#define PLATFORM_MESSAGEBOX_H

#include <Platform/Export.h>
#include <Platform/Types.h>

typedef int (*MESSAGEBOXHANDLER)(const char* pszText, unsigned int nType, unsigned int nIDHelp);

// Shows pszText through the handler in force and returns its result (the default: IDOK).
PLATFORM_API int AfxMessageBox(const char* pszText, unsigned int nType = MB_OK, unsigned int nIDHelp = 0);

// Installs pfnHandler and returns the handler it replaces; null stands for the default handler,
// both as the argument (restores it) and as the result (the default was in force).
PLATFORM_API MESSAGEBOXHANDLER AfxSetMessageBoxHandler(MESSAGEBOXHANDLER pfnHandler);

#endif
