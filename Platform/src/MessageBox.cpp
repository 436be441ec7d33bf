// AfxMessageBox and its replaceable handler.
#include <Platform/MessageBox.h>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstring>
#endif
#include <cstdio>

namespace {

MESSAGEBOXHANDLER g_pfnMessageBox = nullptr;  // null: DefaultMessageBox

#ifdef _WIN32
// A message box of the program's own, captioned with its name; where none can be shown (no
// desktop), the text goes to stderr as elsewhere.
int DefaultMessageBox(const char* pszText, unsigned int nType, unsigned int)
{
    char szModule[MAX_PATH] = "";
    const DWORD dwLen = GetModuleFileNameA(nullptr, szModule, sizeof szModule);
    const char* pszCaption = szModule;
    if (dwLen > 0 && dwLen < sizeof szModule) {
        if (char* pszSep = std::strrchr(szModule, '\\'))
            pszCaption = pszSep + 1;
        if (char* pszDot = std::strrchr(szModule, '.'))
            *pszDot = '\0';
    }
    const int nResult = MessageBoxA(nullptr, pszText, pszCaption, nType | MB_SETFOREGROUND);
    if (nResult > 0)
        return nResult;
    std::fprintf(stderr, "%s\n", pszText);
    std::fflush(stderr);
    return IDOK;
}
#else
int DefaultMessageBox(const char* pszText, unsigned int, unsigned int)
{
    std::fprintf(stderr, "%s\n", pszText ? pszText : "");
    std::fflush(stderr);
    return IDOK;
}
#endif

}  // namespace

int AfxMessageBox(const char* pszText, unsigned int nType, unsigned int nIDHelp)
{
    MESSAGEBOXHANDLER pfn = g_pfnMessageBox ? g_pfnMessageBox : DefaultMessageBox;
    return pfn(pszText ? pszText : "", nType, nIDHelp);
}

MESSAGEBOXHANDLER AfxSetMessageBoxHandler(MESSAGEBOXHANDLER pfnHandler)
{
    MESSAGEBOXHANDLER pfnOld = g_pfnMessageBox;
    g_pfnMessageBox = pfnHandler;
    return pfnOld;
}
