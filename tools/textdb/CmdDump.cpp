// textdb dump: the records of a file as an aligned table, JSON Lines, CSV or TSV.
//
// Memory: JSON Lines, CSV and TSV are written record by record as the file is read, in the
// order of the file, so the output starts at once and holds one record; the values of a type of
// any values go out in pieces, so a line of millions of them is never held twice. The table is measured
// first: a pass that checks the file and finds each column's width, then one pass per record
// type that prints its rows, one row in memory.
#include "Commands.h"

#include "SortKeys.h"
#include "Table.h"
#include "Text.h"

namespace textdb {

namespace {

struct DUMP_PLAN {
    std::vector<bool> arrTypes;                // the types to show
    std::vector<std::vector<int>> arrColumns;  // per type, the fields to show in order
};

bool IsNumeric(MemoDbType nType) { return nType == MEMODB_INT || nType == MEMODB_DOUBLE; }

// A field after the values the line gave has no value: null in JSON, an empty cell elsewhere,
// never a 0 that would pass for one the file holds.
// An empty number is no value either.
bool IsGiven(const CDataRecDef& def, int nField)
{
    return nField < def.Given() &&
           (def.Type().arrFields[static_cast<size_t>(nField)].nType == MEMODB_STRING || !def.Value(nField).empty());
}

// The value as dump shows it: a double exactly, as the shortest text that reads back the same.
std::string Shown(const CDataRecDef& def, int nField)
{
    const MemoDbType nType = def.Type().arrFields[static_cast<size_t>(nField)].nType;
    if (!IsGiven(def, nField))
        return std::string();
    return nType == MEMODB_DOUBLE ? ExactDouble(def.Value(nField)) : CanonicalValue(nType, def.Value(nField));
}

// The same, a text as the value read, not a copy: it may be a megabyte.
const std::string& ShownText(const CDataRecDef& def, int nField, std::string& strShown)
{
    if (IsGiven(def, nField) && def.Type().arrFields[static_cast<size_t>(nField)].nType == MEMODB_STRING)
        return def.Value(nField);
    strShown = Shown(def, nField);
    return strShown;
}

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

std::vector<std::string> TableHead(const SCHEMA_TYPE& type, const std::vector<int>& arrColumns)
{
    std::vector<std::string> arrHead{"LINE"};
    if (type.bAnyValues)
        arrHead.push_back("VALUES");
    for (int nField : arrColumns)
        arrHead.push_back(Printable(type.arrFields[static_cast<size_t>(nField)].strName));
    return arrHead;
}

int DumpTable(const OPTIONS& options, const SCHEMA& schema, const INPUT& input, const DUMP_PLAN& plan, COutput& output)
{
    std::vector<CTable> arrTables;
    for (size_t n = 0; n < schema.arrTypes.size(); ++n) {
        const SCHEMA_TYPE& type = schema.arrTypes[n];
        std::vector<bool> arrRight{true};
        if (type.bAnyValues)
            arrRight.push_back(false);
        for (int nField : plan.arrColumns[n])
            arrRight.push_back(IsNumeric(type.arrFields[static_cast<size_t>(nField)].nType));
        arrTables.emplace_back(arrRight);
        arrTables.back().Measure(TableHead(type, plan.arrColumns[n]));
    }
    std::vector<std::string> arrCells;
    std::string strPiece;
    READ_STATS stats;
    int nStatus = CheckPass(options, schema, input, stats, [&](const CRecordReader& reader) {
        const size_t nType = static_cast<size_t>(reader.Type());
        if (!plan.arrTypes[nType])
            return;
        TableRow(reader, plan.arrColumns[nType], arrCells);
        arrTables[nType].Measure(arrCells);
    });
    if (nStatus != EXIT_CLEAN)
        return nStatus;
    if (InputChanged(input, false)) {
        Trouble(input.strDisplay, "the file changed while it was read");
        return EXIT_TROUBLE;
    }

    bool bFirst = true;
    for (size_t n = 0; n < schema.arrTypes.size() && !output.Failed(); ++n) {
        if (!plan.arrTypes[n])
            continue;
        const int nType = static_cast<int>(n);
        const std::string strName =
            schema.arrTypes[n].strKeyword.empty() ? "" : Printable(schema.TypeName(nType)) + ": ";
        output.Write((bFirst ? "" : "\n") + strName + Plural(static_cast<long long>(stats.arrRecords[n]), "record") +
                     "\n");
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
    return EXIT_CLEAN;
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

// JSON Lines, CSV or TSV, record by record; output stops at the first bad line.
int DumpStream(const OPTIONS& options, const SCHEMA& schema, const INPUT& input, const DUMP_PLAN& plan, int nOneType,
               COutput& output)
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
        bStopped = bStopped || stats.nBadLines > 0 || output.Failed();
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
    if (stats.nBadLines) {
        std::fprintf(stderr, "textdb: %s: %s%s; the output stops before line %d\n", Printable(input.strDisplay).c_str(),
                     Plural(stats.nBadLines, "bad line").c_str(), nEnd == READ_STOPPED ? " (--max-errors)" : "",
                     stats.nFirstBad);
        return EXIT_BAD_DATA;
    }
    return EXIT_CLEAN;
}

}  // namespace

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
    nStatus = options.nFormat == DUMP_TABLE ? DumpTable(options, schema, input, plan, output)
                                            : DumpStream(options, schema, input, plan, nOneType, output);
    // A file output holds a complete dump only: one that met bad data is not put in place.
    if (nStatus == EXIT_CLEAN && !output.Commit())
        nStatus = EXIT_TROUBLE;
    return nStatus;
}

}  // namespace textdb
