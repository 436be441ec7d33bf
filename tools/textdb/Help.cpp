// The help texts of the textdb tool. docs/format.md quotes them; keep the two in step.
#include "Tool.h"

namespace textdb {

namespace {

const char s_szToolHelp[] = "Usage: textdb COMMAND [OPTION]... [FILE]...\n"
                            "Check, show and rewrite record files as a schema describes them.\n"
                            "\n"
                            "Commands:\n"
                            "  version FILE...                  print the version on each file's first line\n"
                            "  check -s SCHEMA FILE...          report every bad line as FILE:LINE: message\n"
                            "  fmt -s SCHEMA FILE [-o OUT]      store a file again in its canonical form\n"
                            "  sort -s SCHEMA [-t TYPE] -k FIELD[:desc]... FILE [-o OUT]\n"
                            "                                   sort the records of one type on one or more keys\n"
                            "  dump -s SCHEMA [--json] FILE     print the records as a table or as JSON Lines\n"
                            "  gen -s SCHEMA [-o OUT.h] [--name NAME]\n"
                            "                                   write a C++ header for hosts of the schema's files\n"
                            "\n"
                            "Options:\n"
                            "  -h, --help     show this help; after a command, that command's help\n"
                            "      --version  print the version of textdb\n"
                            "\n"
                            "A FILE or OUT of - stands for standard input or standard output.\n"
                            "Exit status: 0 clean, 1 bad data found, 2 usage error, bad schema or I/O error.\n";

const char s_szVersionHelp[] =
    "Usage: textdb version FILE...\n"
    "Print the version of each FILE: the number after ;V on its first line, 0 when the first\n"
    "line is no version line. With several files each output line is FILE: VERSION.\n"
    "A file that cannot be opened is reported on standard error and makes the exit status 2.\n"
    "\n"
    "Options:\n"
    "  -h, --help  show this help\n";

const char s_szCheckHelp[] =
    "Usage: textdb check -s SCHEMA [--max-errors N] FILE...\n"
    "Read every FILE as SCHEMA describes it and report each bad line on standard error as\n"
    "FILE:LINE: message, then read on. A line is bad when it names no record type of the\n"
    "schema, gives too few or too many values, or holds a value that its field would not keep\n"
    "as written: not a number, a number out of range, or a text too long for its field.\n"
    "Standard output gets a summary per file: its records per type.\n"
    "\n"
    "Options:\n"
    "  -s, --schema SCHEMA  the schema of the files (required)\n"
    "      --max-errors N   stop after N bad lines in all (0, the default: no limit)\n"
    "  -h, --help           show this help\n"
    "\n"
    "Exit status: 0 every file clean, 1 bad lines found, 2 usage error, bad schema or I/O error.\n";

const char s_szFmtHelp[] =
    "Usage: textdb fmt -s SCHEMA FILE [-o OUT]\n"
    "Load FILE and store it again in its canonical form: the record types in schema order, each\n"
    "after its header, one line per record with every field, texts between double quotes, each\n"
    "value followed by the first separator, CR LF line ends. Comments and blank lines are\n"
    "dropped; a version line (;V<n>) at the top is kept. FILE is replaced atomically: it holds\n"
    "either its old content or the whole new one; standard input (-) goes to standard output.\n"
    "A file with bad lines is reported as check reports it and nothing is written.\n"
    "\n"
    "Options:\n"
    "  -s, --schema SCHEMA  the schema of the file (required)\n"
    "  -o, --output OUT     write to OUT instead of replacing FILE (- for standard output)\n"
    "  -h, --help           show this help\n";

const char s_szSortHelp[] =
    "Usage: textdb sort -s SCHEMA [-t TYPE] -k FIELD[:asc|:desc] [-k ...] FILE [-o OUT]\n"
    "Sort the records of one type on the fields that -k names, the first key first, each\n"
    "ascending unless :desc follows its name; records equal on every key keep their order.\n"
    "Numbers compare by value, texts byte by byte. Everything else is written as fmt writes it.\n"
    "\n"
    "Options:\n"
    "  -s, --schema SCHEMA     the schema of the file (required)\n"
    "  -t, --type TYPE         the keyword of the type to sort (needed when there are several)\n"
    "  -k, --key FIELD[:desc]  a sort key; repeat it for more keys (at least one)\n"
    "  -o, --output OUT        write to OUT instead of replacing FILE (- for standard output)\n"
    "  -h, --help              show this help\n";

const char s_szDumpHelp[] =
    "Usage: textdb dump -s SCHEMA [--json] FILE\n"
    "Print the records of FILE type by type, in schema order: as an aligned table under a\n"
    "heading per type, its LINE column giving the line each record was read from; or, with\n"
    "--json, as JSON Lines, one object per record:\n"
    "  {\"type\":\"VALVE\",\"line\":5,\"fields\":{\"Tag\":103,\"Name\":\"Drain\",\"Size\":1.25,\"Open\":0}}\n"
    "Numbers are JSON numbers, except a double that is not finite: \"inf\", \"-inf\" or \"nan\".\n"
    "Texts are JSON strings; bytes that are not UTF-8 are written as \\u00XX. A file with bad\n"
    "lines is reported as check reports it and nothing is printed.\n"
    "\n"
    "Options:\n"
    "  -s, --schema SCHEMA  the schema of the file (required)\n"
    "      --json           print JSON Lines\n"
    "  -h, --help           show this help\n";

const char s_szGenHelp[] =
    "Usage: textdb gen -s SCHEMA [-o OUT.h] [--name NAME]\n"
    "Write a C++17 header for a host of SCHEMA's files. For each record type it holds a plain\n"
    "struct of the type's fields (int32_t, double, char[SIZE]) with a static_assert on its size,\n"
    "the struct's MEMODB_REC table, and a record definition that keeps the records in a\n"
    "std::vector and converts every value through CMemoDb; then a database class derived from\n"
    "CTextDb whose Init registers them all with the schema's separators, comment marker and\n"
    "keyword mode. A type whose lines take any values, all ignored, still has its lines counted.\n"
    "The header includes <OrvTextDb/TextDb.h> and <OrvTextDb/MemoDb.h> and nothing else of the\n"
    "library. Names come from NAME and the schema: with NAME plant and a type VALVE with a\n"
    "field Tag, the header holds CPlantDb, CPlantValveDef, PLANT_VALVE and its member nTag.\n"
    "A schema name that gives no C++ name, or the same one as another, is refused with its line.\n"
    "\n"
    "Options:\n"
    "  -s, --schema SCHEMA  the schema (required)\n"
    "  -o, --output OUT.h   write to OUT.h, replaced only once it is complete (default: standard\n"
    "                       output)\n"
    "      --name NAME      the base of the names (default: the schema's file name less its\n"
    "                       extension)\n"
    "  -h, --help           show this help\n";

}  // namespace

const char* HelpText(const std::string& strCommand)
{
    if (strCommand == "version")
        return s_szVersionHelp;
    if (strCommand == "check")
        return s_szCheckHelp;
    if (strCommand == "fmt")
        return s_szFmtHelp;
    if (strCommand == "sort")
        return s_szSortHelp;
    if (strCommand == "dump")
        return s_szDumpHelp;
    if (strCommand == "gen")
        return s_szGenHelp;
    return s_szToolHelp;
}

}  // namespace textdb
