// textdb dump: the records of a file as an aligned table, JSON Lines, CSV or TSV.
//
// Memory: JSON Lines, CSV and TSV are written record by record as the file is read, in the
// order of the file, so the output starts at once and holds one record; the values of a type of
// any values go out in pieces, so a line of millions of them is never held twice. The table is measured
// first: a pass that checks the file and finds each column's width, then one pass per record
// type that prints its rows, one row in memory.
#include "Commands.h"
#include "Registry.h"

#include "Display.h"
#include "SortKeys.h"
#include "Table.h"
#include "Text.h"

namespace textdb {

namespace {

struct DUMP_PLAN {
    std::vector<bool> arrTypes;                // the types to show
    std::vector<std::vector<int>> arrColumns;  // per type, the fields to show in order
};

// Output of one record that may be too long to hold: written on in pieces once a piece is long.
class CPieces {
public:
    explicit CPieces(COutput& output, std::string& strPiece) : m_Output(output), m_strPiece(strPiece) {}
    std::string& Text() { return m_strPiece; }
    // Writes what is held once it is long, but for nKeep bytes at its end.
    void Spill(size_t nKeep = 0)
    {
        if (m_strPiece.size() < PIECE || nKeep >= m_strPiece.size())
            return;
        m_Output.Write(m_strPiece.substr(0, m_strPiece.size() - nKeep));
        m_strPiece.erase(0, m_strPiece.size() - nKeep);
    }

private:
    static const size_t PIECE = 64 * 1024;
    COutput& m_Output;
    std::string& m_strPiece;
};

// The row of a record of any values: its line, then the values, blank-separated, written on as
// they come; like every row, it ends without blanks.
void AnyRow(const CRecordReader& reader, const CTable& table, COutput& output, std::string& strPiece)
{
    strPiece = table.Prefix({std::to_string(reader.Line())});
    CPieces pieces(output, strPiece);
    bool bFirst = true;
    reader.EachAnyValue([&](const char* p, size_t nLen) {
        if (!bFirst)
            strPiece += ' ';
        bFirst = false;
        strPiece += Printable(std::string(p, nLen));
        // Blanks at the end are held back: the row's last ones are dropped.
        const size_t nLast = strPiece.find_last_not_of(' ');
        pieces.Spill(nLast == std::string::npos ? strPiece.size() : strPiece.size() - nLast - 1);
    });
    while (!strPiece.empty() && strPiece.back() == ' ')
        strPiece.pop_back();
    strPiece += '\n';
    output.Write(strPiece);
}

// The cells of the record's table row: its line, then each column's value. A record of any
// values gives its line only: its values are the last column, which needs no width.
void TableRow(const CRecordReader& reader, const std::vector<int>& arrColumns, std::vector<std::string>& arrCells)
{
    const CDataRecDef& def = reader.Def();
    arrCells.assign(1, std::to_string(reader.Line()));
    if (def.Type().bAnyValues)
        return;
    std::string strShown;
    for (int nField : arrColumns)
        arrCells.push_back(Printable(ShownText(def, nField, strShown)));
}

// What a dump says of the bad lines it met, and its status. With --skip-bad each was passed over
// and the output holds every other record (bWhole), unless --max-errors stopped the reading;
// without it the output stops at the first.
int BadLinesEnd(const OPTIONS& options, const INPUT& input, const READ_STATS& stats, ReadEnd nEnd, bool& bWhole)
{
    const std::string strBad = Plural(stats.nBadLines, "bad line") + (nEnd == READ_STOPPED ? " (--max-errors)" : "");
    bWhole = options.bSkipBad && nEnd == READ_END;
    if (bWhole)
        std::fprintf(stderr, "textdb: %s: %s skipped\n", Printable(input.strDisplay).c_str(), strBad.c_str());
    else if (options.bSkipBad)
        std::fprintf(stderr, "textdb: %s: %s skipped, then stopped by --max-errors: the output ends there\n",
                     Printable(input.strDisplay).c_str(), Plural(stats.nBadLines, "bad line").c_str());
    else if (options.nFormat == DUMP_TABLE)
        std::fprintf(stderr, "textdb: %s: %s, nothing written\n", Printable(input.strDisplay).c_str(), strBad.c_str());
    else
        std::fprintf(stderr, "textdb: %s: %s; the output stops before line %d\n", Printable(input.strDisplay).c_str(),
                     strBad.c_str(), stats.nFirstBad);
    return EXIT_BAD_DATA;
}

int DumpTable(const OPTIONS& options, const SCHEMA& schema, const INPUT& input, const DUMP_PLAN& plan, COutput& output,
              bool& bWhole)
{
    std::vector<CTable> arrTables;
    for (size_t n = 0; n < schema.arrTypes.size(); ++n) {
        const SCHEMA_TYPE& type = schema.arrTypes[n];
        arrTables.emplace_back(TableRightAligned(type, plan.arrColumns[n]));
        arrTables.back().Measure(TableHead(type, plan.arrColumns[n]));
    }
    std::vector<std::string> arrCells;
    std::string strPiece;
    READ_STATS stats;
    CBadLines bad(options.nMaxErrors);
    const ReadEnd nEnd = ReadAll(schema, input, bad, stats, [&](const CRecordReader& reader) {
        const size_t nType = static_cast<size_t>(reader.Type());
        if (!plan.arrTypes[nType])
            return;
        TableRow(reader, plan.arrColumns[nType], arrCells);
        arrTables[nType].Measure(arrCells);
    });
    bad.NoteHidden();
    if (nEnd == READ_FAILED)
        return EXIT_TROUBLE;
    int nStatus = EXIT_CLEAN;
    if (stats.nBadLines) {
        nStatus = BadLinesEnd(options, input, stats, nEnd, bWhole);
        if (!bWhole)
            return nStatus;
    }
    bWhole = true;
    if (InputChanged(input, false)) {
        Trouble(input.strDisplay, "the file changed while it was read");
        return EXIT_TROUBLE;
    }

    bool bFirst = true;
    for (size_t n = 0; n < schema.arrTypes.size() && !output.Failed(); ++n) {
        if (!plan.arrTypes[n])
            continue;
        const int nType = static_cast<int>(n);
        output.Write((bFirst ? "" : "\n") + TypeHeading(schema, nType, static_cast<long long>(stats.arrRecords[n])));
        bFirst = false;
        if (stats.arrRecords[n] == 0)
            continue;
        output.Write(arrTables[n].Format(TableHead(schema.arrTypes[n], plan.arrColumns[n])));
        CRecordReader reader(schema, input);
        if (!reader.Open())
            return EXIT_TROUBLE;
        try {
            for (;;) {
                ReadStep nStep = reader.Next();
                if (nStep == STEP_END && InputChanged(input, false)) {
                    Trouble(input.strDisplay, "the file changed while it was read");
                    return EXIT_TROUBLE;
                }
                if (nStep == STEP_END || output.Failed())
                    break;
                if (nStep == STEP_BAD) {
                    if (options.bSkipBad)
                        continue;  // reported by the first pass
                    Trouble(input.strDisplay, "the file changed while it was read");
                    return EXIT_TROUBLE;
                }
                if (reader.Type() != nType)
                    continue;
                if (schema.arrTypes[n].bAnyValues) {
                    AnyRow(reader, arrTables[n], output, strPiece);
                    continue;
                }
                TableRow(reader, plan.arrColumns[n], arrCells);
                output.Write(arrTables[n].Format(arrCells));
            }
        } catch (CException* pException) {
            Trouble(input.strDisplay, ExceptionText(pException));
            pException->Delete();
            return EXIT_TROUBLE;
        }
    }
    return nStatus;
}

void JsonRecord(const CRecordReader& reader, const std::vector<int>& arrColumns, COutput& output, std::string& strLine)
{
    CPieces pieces(output, strLine);
    const CDataRecDef& def = reader.Def();
    const SCHEMA_TYPE& type = def.Type();
    strLine = "{\"type\":";
    AppendJsonString(strLine, type.strKeyword);
    strLine += ",\"line\":" + std::to_string(reader.Line()) + ",\"fields\":{";
    for (size_t n = 0; n < arrColumns.size(); ++n) {
        const SCHEMA_FIELD& field = type.arrFields[static_cast<size_t>(arrColumns[n])];
        if (n)
            strLine += ',';
        AppendJsonString(strLine, field.strName);
        strLine += ':';
        std::string strShown;
        const std::string& strValue = ShownText(def, arrColumns[n], strShown);
        if (!IsGiven(def, arrColumns[n]))
            strLine += "null";
        else if (field.nType == MEMODB_STRING)
            AppendJsonString(strLine, strValue);
        else
            strLine += strValue;  // a checked number: decimal and finite
    }
    strLine += '}';
    if (type.bAnyValues) {
        strLine += ",\"values\":[";
        bool bFirst = true;
        std::string strValue;
        reader.EachAnyValue([&](const char* p, size_t nLen) {
            if (!bFirst)
                strLine += ',';
            bFirst = false;
            strValue.assign(p, nLen);
            AppendJsonString(strLine, strValue);
            pieces.Spill();
        });
        strLine += ']';
    }
    strLine += "}\n";
    output.Write(strLine);
}

void DelimitedRecord(const CRecordReader& reader, const std::vector<int>& arrColumns, char chDelim, const char* pszEnd,
                     COutput& output, std::string& strLine)
{
    CPieces pieces(output, strLine);
    const CDataRecDef& def = reader.Def();
    strLine.clear();
    if (def.Type().bAnyValues) {
        bool bFirst = true;
        std::string strValue;
        reader.EachAnyValue([&](const char* p, size_t nLen) {
            if (!bFirst)
                strLine += chDelim;
            bFirst = false;
            strValue.assign(p, nLen);
            AppendDelimitedField(strLine, strValue, chDelim);
            pieces.Spill();
        });
    }
    for (size_t n = 0; n < arrColumns.size(); ++n) {
        if (n)
            strLine += chDelim;
        std::string strShown;
        AppendDelimitedField(strLine, ShownText(def, arrColumns[n], strShown), chDelim);
    }
    strLine += pszEnd;
    output.Write(strLine);
}

// JSON Lines, CSV or TSV, record by record; output stops at the first bad line, or with
// --skip-bad passes over each.
int DumpStream(const OPTIONS& options, const SCHEMA& schema, const INPUT& input, const DUMP_PLAN& plan, int nOneType,
               COutput& output, bool& bWhole)
{
    const bool bCsv = options.nFormat == DUMP_CSV;
    const char chDelim = bCsv ? ',' : '\t';
    const char* pszEnd = bCsv ? "\r\n" : "\n";
    std::string strLine;
    if (options.nFormat != DUMP_JSON) {
        const SCHEMA_TYPE& type = schema.arrTypes[static_cast<size_t>(nOneType)];
        // A type of any values has no names for its columns: no heading row.
        if (!type.bAnyValues) {
            for (size_t n = 0; n < plan.arrColumns[static_cast<size_t>(nOneType)].size(); ++n) {
                if (n)
                    strLine += chDelim;
                AppendDelimitedField(
                    strLine,
                    type.arrFields[static_cast<size_t>(plan.arrColumns[static_cast<size_t>(nOneType)][n])].strName,
                    chDelim);
            }
            output.Write(strLine + pszEnd);
        }
    }
    bool bStopped = false;
    CBadLines bad(options.nMaxErrors);
    READ_STATS stats;
    ReadEnd nEnd = ReadAll(schema, input, bad, stats, [&](const CRecordReader& reader) {
        const size_t nType = static_cast<size_t>(reader.Type());
        bStopped = bStopped || (stats.nBadLines > 0 && !options.bSkipBad) || output.Failed();
        if (bStopped || !plan.arrTypes[nType])
            return;
        if (options.nFormat == DUMP_JSON)
            JsonRecord(reader, plan.arrColumns[nType], output, strLine);
        else
            DelimitedRecord(reader, plan.arrColumns[nType], chDelim, pszEnd, output, strLine);
    });
    bad.NoteHidden();
    if (nEnd == READ_FAILED)
        return EXIT_TROUBLE;
    if (stats.nBadLines)
        return BadLinesEnd(options, input, stats, nEnd, bWhole);
    bWhole = true;
    return EXIT_CLEAN;
}

const char s_szDumpHelp[] =
    "Usage: textdb dump -s SCHEMA [-t TYPE] [-f FIELD,...] [--json|--csv|--tsv] FILE\n"
    "Print the records of FILE. The table shows them type by type, in schema order, under a\n"
    "heading per type, its LINE column giving the line each record was read from; it is\n"
    "printed after a pass that checks the file and measures the columns, so a file with bad\n"
    "lines prints nothing. JSON Lines, CSV and TSV follow the order of the file and start at\n"
    "once; at a bad line the output stops and the exit status is 1. With --skip-bad every bad\n"
    "line is reported and passed over, the other records are printed (and -o is written), and\n"
    "the exit status is 1. JSON Lines give one object per record:\n"
    "  {\"type\":\"VALVE\",\"line\":5,\"fields\":{\"Tag\":103,\"Name\":\"Drain\",\"Size\":1.25,\"Open\":0}}\n"
    "Numbers are JSON numbers, a double as the shortest text that reads back as the same\n"
    "double; texts are JSON strings, each byte XX that is not part of UTF-8 written as the\n"
    "lone surrogate \\udcXX, which no UTF-8 text gives, so every text reads back to its own\n"
    "bytes (in Python: .encode('utf-8', 'surrogateescape')). A field that the line gives no\n"
    "value for is null (an empty cell in CSV and TSV, blank in the table), never a 0. A type\n"
    "of any values gives its values as \"values\":[...]. CSV and TSV show one type, a heading\n"
    "row of field names, then a row per record; a value that holds the delimiter, a quote, CR\n"
    "or LF goes between quotes, its quotes doubled (RFC 4180). CSV rows end in CR LF, TSV\n"
    "rows in LF.\n"
    "\n"
    "Options:\n"
    "  -s, --schema SCHEMA  the schema of the file (required)\n"
    "  -t, --type TYPE      only the records of TYPE\n"
    "  -f, --fields LIST    only these fields of the one type, in this order\n"
    "      --json           print JSON Lines\n"
    "      --csv            print CSV\n"
    "      --tsv            print TSV\n"
    "  -o, --output OUT     write to OUT as Store does, once complete\n"
    "      --skip-bad       report each bad line and pass over it instead of stopping\n"
    "      --max-errors N   stop after N bad lines (0: no limit; by default the first 100\n"
    "                       are shown and the rest counted)\n"
    "  -h, --help           show this help\n";

int CmdDump(const OPTIONS& options)
{
    int nStatus = EXIT_CLEAN;
    if (!CheckOperands(options, true, true, nStatus))
        return nStatus;
    if (options.nFormats > 1)
        return UsageError(options.strCommand, "--json, --csv and --tsv exclude each other: choose one");
    SCHEMA schema;
    if (!LoadSchemaFor(options, schema))
        return EXIT_TROUBLE;

    // One type is needed for -f and for CSV and TSV, whose rows share one heading.
    const bool bOneType =
        options.bType || options.bFields || options.nFormat == DUMP_CSV || options.nFormat == DUMP_TSV;
    int nOneType = -1;
    std::string strError;
    if (bOneType && !ResolveType(schema, options.bType, options.strType, nOneType, strError))
        return UsageError(options.strCommand, strError);
    DUMP_PLAN plan;
    for (size_t n = 0; n < schema.arrTypes.size(); ++n) {
        plan.arrTypes.push_back(nOneType < 0 || static_cast<int>(n) == nOneType);
        std::vector<int> arrColumns;
        for (size_t nField = 0; nField < schema.arrTypes[n].arrFields.size(); ++nField)
            arrColumns.push_back(static_cast<int>(nField));
        plan.arrColumns.push_back(arrColumns);
    }
    if (options.bFields &&
        !ParseFieldList(schema, nOneType, options.strFields, plan.arrColumns[static_cast<size_t>(nOneType)], strError))
        return UsageError(options.strCommand, strError);

    // A file that cannot be read gives no output at all, not even the heading row; the table's
    // passes all read the file opened here.
    INPUT input;
    if (!OpenInput(options.arrFiles[0], input) || !HoldInput(input))
        return EXIT_TROUBLE;
    COutput output;
    if (!OpenOutput(options, output))
        return EXIT_TROUBLE;
    bool bWhole = false;
    nStatus = options.nFormat == DUMP_TABLE ? DumpTable(options, schema, input, plan, output, bWhole)
                                            : DumpStream(options, schema, input, plan, nOneType, output, bWhole);
    // A file output holds a complete dump only: one that stopped at bad data is not put in place,
    // one that skipped them as asked is.
    if (bWhole && nStatus != EXIT_TROUBLE && !output.Commit())
        nStatus = EXIT_TROUBLE;
    return nStatus;
}

}  // namespace

const COMMAND_DEF g_cmdDump = {"dump",
                               CmdDump,
                               "schema output type fields json csv tsv skip-bad max-errors help ",
                               "dump -s SCHEMA FILE",
                               "print the records as a table, JSON Lines, CSV or TSV",
                               s_szDumpHelp,
                               0,
                               "-s SCHEMA FILE\n"
                               "-s SCHEMA --json FILE"};

}  // namespace textdb
