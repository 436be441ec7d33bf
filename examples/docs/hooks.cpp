// The diagnostics hooks: where programming errors (ProgramError) and the exception's message box
// (ReportError, AfxMessageBox) go. Both hooks are process-wide; null restores the default, which
// writes to stderr.
//   hooks   (exit status 0 when both hooks were reached)
#include <OrvTextDb/MemoDb.h>
#include <OrvTextDb/TextDb.h>

#include <cstdio>
#include <string>

// [handlers]
static int g_nProgramErrors = 0;
static std::string g_strLastBox;

// A programming error in the library: a source name ("TextDb", "MemoDb"), a line and a short
// reason. The library carries on after the handler returns, with the result its contract gives.
static void OnProgramError(const char* pszFile, int nLine)
{
    ++g_nProgramErrors;
    std::fprintf(stderr, "programming error in %s at line %d: %s\n", pszFile, nLine, ProgramErrorReason());
}

// What CTextDbException::ReportError shows; the result is the button "chosen".
static int OnMessageBox(const char* pszText, unsigned int nType, unsigned int /*nIDHelp*/)
{
    g_strLastBox = pszText;
    std::fprintf(stderr, "[box type %u]\n%s\n", nType, pszText);
    return IDOK;
}
// [/handlers]

int main()
{
    // [install]
    PROGRAMERRORHANDLER pfnOldError = SetProgramErrorHandler(OnProgramError);
    MESSAGEBOXHANDLER pfnOldBox = AfxSetMessageBoxHandler(OnMessageBox);
    // [/install]

    // Field 5 of a table of one field: reported, and the getter gives 0.
    const MEMODB_REC arrFields[] = {{"Count", MEMODB_INT, sizeof(int), 0}};
    CMemoDb memo(arrFields, 1);
    int nCount = 7;
    int nValue = memo.GetInt(&nCount, 5);

    // An exception as the reader throws it, shown through the message box hook.
    CTextDbException* pException = new CTextDbException(TDBERR_RECTYPE, "/data/shop.txt", 4, "ITEN");
    int nButton = pException->ReportError(MB_ICONEXCLAMATION);
    pException->Delete();

    SetProgramErrorHandler(pfnOldError);
    AfxSetMessageBoxHandler(pfnOldBox);

    bool bOk = g_nProgramErrors == 1 && nValue == 0 && nButton == IDOK &&
               g_strLastBox == "FILE:\t/DATA/SHOP.TXT\nLINE:\t4\nERROR:\tInvalid record type: ITEN";
    std::printf("%s\n", bOk ? "both hooks reached" : "a hook was not reached");
    return bOk ? 0 : 1;
}
