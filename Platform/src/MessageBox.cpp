// AfxMessageBox and its replaceable handler.
#include <Platform/MessageBox.h>

#include <cstdio>

namespace {

MESSAGEBOXHANDLER g_pfnMessageBox = nullptr;  // null: DefaultMessageBox

int DefaultMessageBox(const char* pszText, unsigned int, unsigned int)
{
    std::fprintf(stderr, "%s\n", pszText ? pszText : "");
    std::fflush(stderr);
    return IDOK;
}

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
