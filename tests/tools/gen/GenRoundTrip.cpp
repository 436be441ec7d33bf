// A host over a generated header: loads IN and stores OUT. The build names the header and its
// database class (GEN_HEADER, GEN_DB).   gen_rt_CASE IN OUT
#include GEN_HEADER

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    GEN_DB db;
    try {
        if (!db.Load(argv[1]))
            return 2;
        return db.Store(argv[2]) ? 0 : 3;
    } catch (CException* pException) {
        char szMessage[512];
        pException->GetErrorMessage(szMessage, sizeof szMessage);
        std::fprintf(stderr, "%s\n", szMessage);
        pException->Delete();
        return 1;
    }
}
