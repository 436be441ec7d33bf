// Writes the header of a schema that GenSchemas.h builds in memory, as textdb gen writes it for
// a schema file.   gen_fixture CASE OUT.h
#include "Gen.h"
#include "GenSchemas.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    textdb::SCHEMA schema;
    if (argc != 3 || !gentest::FixtureSchema(argv[1], schema)) {
        std::fputs("usage: gen_fixture anyvalues|anykeywordless OUT.h\n", stderr);
        return 2;
    }
    const std::string strCase = argv[1];
    std::string strHeader, strError;
    if (!textdb::GenerateHeader(schema, strCase, strCase + ".schema", (strCase + ".schema").c_str(), strHeader,
                                strError)) {
        std::fprintf(stderr, "gen_fixture: %s\n", strError.c_str());
        return 2;
    }
    std::FILE* pFile = std::fopen(argv[2], "wb");
    if (!pFile || std::fwrite(strHeader.data(), 1, strHeader.size(), pFile) != strHeader.size() ||
        std::fclose(pFile) != 0) {
        std::fprintf(stderr, "gen_fixture: cannot write %s\n", argv[2]);
        return 2;
    }
    return 0;
}
