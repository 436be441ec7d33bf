// textdb: checks, shows and rewrites record files as a schema describes them.
#include "Gen.h"
#include "Tool.h"

#include <Platform/Object.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <new>

int main(int argc, char** argv)
{
    int nStatus;
    try {
        if (argc > 1 && std::strcmp(argv[1], "gen") == 0)
            nStatus = textdb::RunGen(argc - 1, argv + 1);
        else
            nStatus = textdb::Run(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fputs("textdb: out of memory\n", stderr);
        nStatus = textdb::EXIT_TROUBLE;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "textdb: %s\n", e.what());
        nStatus = textdb::EXIT_TROUBLE;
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
    return nStatus;
}
