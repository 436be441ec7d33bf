// The help texts of the textdb tool. docs/format.md and docs/hosts.md quote them; the docs check
// holds the two in step.
#include "Help.h"

#include "Registry.h"

namespace textdb {

namespace {

const char s_szToolHead[] = "Usage: textdb COMMAND [OPTION]... [FILE]...\n"
                            "Check, show and rewrite record files as a schema describes them.\n"
                            "\n"
                            "Commands:\n";

const char s_szToolTail[] = "\n"
                            "Options:\n"
                            "  -h, --help     show this help; after a command, that command's help\n"
                            "      --version  print the version of textdb\n"
                            "\n"
                            "Commands write to standard output unless -o OUT (or -i) says otherwise; a FILE or OUT\n"
                            "of - stands for standard input or standard output. Bad data is reported, never written.\n"
                            "A large file shows its progress on standard error when that is a terminal.\n"
                            "Exit status: 0 clean, 1 bad data found, 2 usage error, bad schema or I/O error;\n"
                            "128+N when ended by signal N (scratch and temporary files are removed first).\n";

// Where a command's summary begins in the tool's help; a longer usage goes on a line of its own.
const size_t SUMMARY_COLUMN = 37;

}  // namespace

const char g_szVersionHelp[] =
    "Usage: textdb version FILE...\n"
    "Print the version of each FILE: the number after ;V on its first line, 0 when the first\n"
    "line is no version line. With several files each output line is FILE: VERSION.\n"
    "A file that cannot be opened is reported on standard error and makes the exit status 2.\n"
    "\n"
    "Options:\n"
    "  -h, --help  show this help\n";

const char g_szCheckHelp[] =
    "Usage: textdb check -s SCHEMA [-j N] [--max-errors N] FILE...\n"
    "Read every FILE as SCHEMA describes it and report each bad line on standard error as\n"
    "FILE:LINE: message, then read on. A line is bad when it names no record type of the\n"
    "schema, gives too few or too many values, or holds a value that its field would not keep\n"
    "as written: not an integer, not a decimal number (nan, inf and hex floats are not), a\n"
    "number out of range, a text too long for its field, or a carriage return (CR). A NUL byte\n"
    "in any line and a UTF-8 byte-order mark at the start of the file are bad as well.\n"
    "Standard output gets a summary per file: its records per type, and a note of the doubles\n"
    "given with more digits than the written form (%.12g) keeps, which fmt and sort refuse to\n"
    "round unless asked (the exit status does not change).\n"
    "\n"
    "Options:\n"
    "  -s, --schema SCHEMA  the schema of the files (required)\n"
    "  -j, --jobs N         read each file in chunks on N threads, with the same report\n"
    "                       (default: the number of cores)\n"
    "      --max-errors N   stop after N bad lines in all (0: no limit; by default the first\n"
    "                       100 are shown and the rest counted)\n"
    "  -h, --help           show this help\n"
    "\n"
    "Exit status: 0 every file clean, 1 bad lines found, 2 usage error, bad schema or I/O error.\n";

const char g_szFmtHelp[] = "Usage: textdb fmt -s SCHEMA [-i | -o OUT | --check] FILE...\n"
                           "Write FILE in its canonical form: the record types in schema order, each after its\n"
                           "header, one line per record with every field, numbers as %d and %.12g write them, texts\n"
                           "between double quotes, each value followed by the first separator, CR LF line ends.\n"
                           "Comments and blank lines are dropped; a version line (;V<n>) at the top is kept. The\n"
                           "result goes to standard output; -i and -o write as Store does (on an error the target\n"
                           "keeps its old content; see docs/hosts.md). A file with bad lines is reported as check\n"
                           "reports it and nothing is written; so is a double given with more digits than %.12g\n"
                           "keeps, which would change its value, unless --round accepts that. Every pass reads the\n"
                           "file opened first; one changed meanwhile is refused. Memory holds one record; each\n"
                           "record type is read in a pass.\n"
                           "\n"
                           "Options:\n"
                           "  -s, --schema SCHEMA  the schema of the file (required)\n"
                           "  -i, --in-place       rewrite each FILE itself\n"
                           "  -o, --output OUT     write to OUT as Store does (- for standard output)\n"
                           "      --check          write nothing: name each FILE not in canonical form, exit 1 if any\n"
                           "      --round          write doubles at 12 significant digits even where that rounds them\n"
                           "      --max-errors N   stop after N bad lines (0: no limit; by default the first 100\n"
                           "                       are shown and the rest counted)\n"
                           "  -h, --help           show this help\n";

const char g_szSortHelp[] =
    "Usage: textdb sort -s SCHEMA [-t TYPE] -k FIELD[:asc|:desc] [-k ...] [-i | -o OUT] FILE...\n"
    "Sort the records of one type on the fields that -k names, the first key first, each\n"
    "ascending unless :desc follows its name (asc and desc in any case); records equal on\n"
    "every key keep their order. Numbers compare by value, texts byte by byte. Everything\n"
    "else is written as fmt writes it, to standard output unless -i or -o is given, and a\n"
    "double that %.12g would round is refused unless --round is given, as fmt refuses it.\n"
    "Memory holds the records of the sorted type, each at the length of its values; a type\n"
    "that would take more than the memory left to the tool is refused, with what it needs.\n"
    "\n"
    "Options:\n"
    "  -s, --schema SCHEMA     the schema of the file (required)\n"
    "  -t, --type TYPE         the type to sort (needed when there are several)\n"
    "  -k, --key FIELD[:desc]  a sort key; repeat it for more keys (at least one)\n"
    "  -i, --in-place          rewrite each FILE itself, as Store does\n"
    "  -o, --output OUT        write to OUT as Store does (- for standard output)\n"
    "      --round             write doubles at 12 significant digits even where that rounds them\n"
    "      --max-errors N      stop after N bad lines (0: no limit; by default the first 100\n"
    "                          are shown and the rest counted)\n"
    "  -h, --help              show this help\n";

const char g_szDumpHelp[] =
    "Usage: textdb dump -s SCHEMA [-t TYPE] [-f FIELD,...] [--json|--csv|--tsv] FILE\n"
    "Print the records of FILE. The table shows them type by type, in schema order, under a\n"
    "heading per type, its LINE column giving the line each record was read from; it is\n"
    "printed after a pass that checks the file and measures the columns, so a file with bad\n"
    "lines prints nothing. JSON Lines, CSV and TSV follow the order of the file and start at\n"
    "once; at a bad line the output stops and the exit status is 1. JSON Lines give one\n"
    "object per record:\n"
    "  {\"type\":\"VALVE\",\"line\":5,\"fields\":{\"Tag\":103,\"Name\":\"Drain\",\"Size\":1.25,\"Open\":0}}\n"
    "Numbers are JSON numbers, a double as the shortest text that reads back as the same\n"
    "double; texts are JSON strings, bytes that are not UTF-8 written as \\u00XX. A field that\n"
    "the line gives no value for is null (an empty cell in CSV and TSV, blank in the table),\n"
    "never a 0. A type of any values gives its values as \"values\":[...]. CSV and TSV show one\n"
    "type, a heading row of field names, then a row per record; a value that holds the\n"
    "delimiter, a quote, CR or LF goes between quotes, its quotes doubled (RFC 4180). CSV\n"
    "rows end in CR LF, TSV rows in LF.\n"
    "\n"
    "Options:\n"
    "  -s, --schema SCHEMA  the schema of the file (required)\n"
    "  -t, --type TYPE      only the records of TYPE\n"
    "  -f, --fields LIST    only these fields of the one type, in this order\n"
    "      --json           print JSON Lines\n"
    "      --csv            print CSV\n"
    "      --tsv            print TSV\n"
    "  -o, --output OUT     write to OUT as Store does, once complete\n"
    "      --max-errors N   stop after N bad lines (0: no limit; by default the first 100\n"
    "                       are shown and the rest counted)\n"
    "  -h, --help           show this help\n";

const char g_szGenHelp[] =
    "Usage: textdb gen -s SCHEMA [-o OUT.h] [--name NAME]\n"
    "Write a C++17 header for a host of SCHEMA's files. For each record type it holds a plain\n"
    "struct of the type's fields (int32_t, double, char[SIZE]) with a static_assert on its size,\n"
    "the struct's MEMODB_REC table, and a record definition that keeps the records in a\n"
    "std::vector and converts every value through CMemoDb; then a database class derived from\n"
    "CTextDb whose Init registers them all with the schema's separators, comment marker and\n"
    "keyword mode. A type whose lines take any values, all ignored, still has its lines counted;\n"
    "its Store writes each back without the values, which textdb fmt keeps.\n"
    "The header includes <OrvTextDb/TextDb.h> and <OrvTextDb/MemoDb.h> and nothing else of the\n"
    "library. Names come from NAME and the schema: with NAME plant and a type VALVE with a\n"
    "field Tag, the header holds CPlantDb, CPlantValveDef, PLANT_VALVE and its member nTag.\n"
    "A schema name that gives no C++ name, or the same one as another, is refused with its line.\n"
    "\n"
    "Options:\n"
    "  -s, --schema SCHEMA  the schema (required)\n"
    "  -o, --output OUT.h   write to OUT.h as Store does, once complete (default: standard\n"
    "                       output)\n"
    "      --name NAME      the base of the names (default: the schema's file name less its\n"
    "                       extension)\n"
    "  -h, --help           show this help\n";

const char g_szSchemaHelp[] =
    "Usage: textdb schema [--header|--no-header] [-o OUT] FILE\n"
    "Write a starting schema for FILE, guessed from its lines: the comment marker (#, ;, //, --,\n"
    "% or !, whichever starts most lines), the separators (, ; | : tab, or blanks; blanks and\n"
    "tabs alike where some lines use blanks), whether lines begin with a keyword, and per\n"
    "record type its fields, sized to the longest value. A column is an int or a double only\n"
    "when every value reads back as the same number (no leading zero, no +, no hex): 010, 007.5\n"
    "and 0x66 make it a string, so the text is kept; so do whole numbers beyond the int range\n"
    "and doubles with more digits than %.12g keeps, which the schema's comment names. Empty\n"
    "values leave a column a number. A comment line just before the first record that gives a\n"
    "word per field names the fields.\n"
    "A file named .csv, .tsv or .tab, an RFC 4180 table (quotes doubled inside quotes, or lines\n"
    "inside them), or a table whose first row names columns of numbers is guessed for textdb\n"
    "import: as CSV tools read it, its first row is the heading (unless --no-header; a note\n"
    "says so where the cells cannot tell), whose cells are mended into field names (port no.\n"
    "becomes port_no, a second a a_2). The schema's CSV line keeps what import needs: the\n"
    "delimiter, the heading, the quoting, the heading's checksum (so renamed fields still\n"
    "match) and the marker of comment lines above the first row, which become the type's\n"
    "header. A table with a cell no record file can hold gets no schema: the message names its\n"
    "line and cell (a line end, a NUL, over 1048575 bytes, a double quote before every\n"
    "separator, over 4096 columns). A UTF-8 byte-order mark is passed over, with a note. The\n"
    "schema written is one that check (or, for a table, import with no option) accepts FILE\n"
    "with; rename the fields and widen the sizes before you rely on it.\n"
    "\n"
    "Options:\n"
    "      --header      the first row (or the comment line before it) names the fields\n"
    "      --no-header   no row names the fields (F1, F2, ...)\n"
    "  -o, --output OUT  write to OUT as Store does, instead of standard output\n"
    "  -h, --help        show this help\n";

const char g_szImportHelp[] =
    "Usage: textdb import -s SCHEMA [-t TYPE] [-d CHAR|--csv|--tsv] [--header|--no-header]\n"
    "                    [--skip-bad] [-o OUT] FILE\n"
    "Read FILE as an RFC 4180 table and write its rows as records of one type through the\n"
    "library's Store, to standard output unless -o is given. The schema's CSV line gives the\n"
    "delimiter, the heading and the quoting (options override it); without one, CSV with a\n"
    "heading row when every cell of the first row names a field. The heading's cells are\n"
    "matched to the fields by position when it is the heading the schema was guessed from,\n"
    "else by name, as they stand or mended as schema mends them; columns after its last cell\n"
    "fill the fields it leaves out. A short row leaves the fields after its last cell absent\n"
    "(null in every dump); a longer row than the fields is refused. An empty cell is an empty\n"
    "text, or in a number field an empty value: no number, never 0. A first pass checks every\n"
    "row and names each cell that the record file could not carry as FILE:LINE: cell N, then\n"
    "nothing is written: a number with anything after a NUL or CR, an integer the file would\n"
    "read as another number (010 is octal 8), a double with more digits than %.12g keeps\n"
    "(unless --round), a text too long for its field or holding a line end, the comment\n"
    "marker, or a double quote before a separator. --skip-bad writes the good rows instead,\n"
    "each bad one reported, exit status 1. A UTF-8 byte-order mark is passed over, with a\n"
    "note. dump --csv of the result gives the same rows back. Memory holds one row; both\n"
    "passes read the file opened first.\n"
    "\n"
    "Options:\n"
    "  -s, --schema SCHEMA  the schema of the record file (required)\n"
    "  -t, --type TYPE      the type the rows are records of (needed when there are several)\n"
    "  -d, --delimiter CHAR the delimiter: , ; | or tab (also \\t)\n"
    "      --csv            read CSV: -d ,\n"
    "      --tsv            read TSV: -d tab\n"
    "      --header         the first row names the columns\n"
    "      --no-header      the first row is a record\n"
    "      --round          write doubles at 12 significant digits even where that rounds them\n"
    "      --skip-bad       write the good rows, each bad one reported (exit status 1)\n"
    "  -o, --output OUT     write to OUT as Store does (- for standard output)\n"
    "      --max-errors N   stop after N bad rows (0: no limit; by default the first 100 are\n"
    "                       shown and the rest counted)\n"
    "  -h, --help           show this help\n";

const char* HelpText(const std::string& strCommand)
{
    if (const COMMAND_DEF* pDef = FindCommand(strCommand))
        return pDef->pszHelp;
    static const std::string s_strTool = [] {
        std::string strHelp = s_szToolHead;
        for (const COMMAND_DEF& def : Commands()) {
            std::string strLine = std::string("  ") + def.pszUsage;
            strLine += strLine.size() < SUMMARY_COLUMN ? std::string(SUMMARY_COLUMN - strLine.size(), ' ')
                                                       : "\n" + std::string(SUMMARY_COLUMN, ' ');
            strHelp += strLine + def.pszSummary + "\n";
        }
        return strHelp + s_szToolTail;
    }();
    return s_strTool.c_str();
}

}  // namespace textdb
