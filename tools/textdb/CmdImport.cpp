// textdb import: a CSV or TSV table written as a record file through the library's Store. A
// first pass checks every row and counts the records, naming FILE:LINE for each value that the
// record file could not carry; a second pass feeds the rows to Store. Both read the file opened
// first, holding one row.
#include "Commands.h"
#include "Registry.h"

#include "Csv.h"
#include "NumConv.h"
#include "SchemaGuess.h"
#include "SortKeys.h"
#include "Store.h"
#include "Text.h"

#include <OrvTextDb/TextDb.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

namespace textdb {

namespace {

// How the columns of the table meet the fields of the type.
struct IMPORT_PLAN {
    int nType = 0;
    char chDelim = ',';
    bool bQuoted = true;
    int nHeader = -1;                   // 1: the first row is the heading, 0: a record, -1: it decides
    int nHeadingLine = 0;               // the line of the heading row taken; 0: none
    std::vector<int> arrFieldOfColumn;  // per column, the field it fills
};

// Why an int field could not carry the text as the number it means in decimal.
std::string IntProblem(const std::string& strText)
{
    if (CheckInt(strText.c_str()) != VALUE_OK)
        return ValueIssueText(CheckInt(strText.c_str()));
    // The library's decimal reading of the same text: a leading 0 or 0x gives another number, or
    // stops before the text ends.
    const char* const pFirst = strText.c_str();
    const char* const pLast = pFirst + strText.size();
    const char* p = nullptr;
    // "010" parses here as 10 but NumericValue gives 8, so it is refused. "0x10" stops at the x,
    // short of pLast. "007" is 7 both ways and passes.
    const double dDecimal = OrvNum::ParseDouble(pFirst, pLast, &p);
    // Trailing blanks are stepped over, so that "12 " does not count as text the parse failed to
    // reach.
    while (p < pLast && OrvNum::IsNumSpace(*p))
        ++p;
    if (p != pLast || dDecimal != NumericValue(MEMODB_INT, strText))
        return "would be read as " + CanonicalValue(MEMODB_INT, strText) +
               " (a leading 0 is octal, 0x hex): make the field a string to keep the text";
    return std::string();
}

// Why a number field could not carry the cell; empty when it can. An empty cell is an empty
// value, no number and no 0.
std::string NumberProblem(const SCHEMA_FIELD& field, const OPTIONS& options, const std::string& strValue)
{
    if (strValue.empty())
        return std::string();
    // The checks read up to a NUL, and a number is read past a CR: what follows either is lost.
    if (strValue.find('\0') != std::string::npos)
        return "holds a NUL byte, and what follows it would be lost";
    if (strValue.find_first_of("\r\n") != std::string::npos)
        return "holds a line end, which no record line can hold";
    if (field.nType == MEMODB_INT)
        return IntProblem(strValue);
    if (CheckDouble(strValue.c_str()) != VALUE_OK)
        return ValueIssueText(CheckDouble(strValue.c_str()));
    if (!options.bRound && RoundsWhenWritten(strValue))
        return "would be written as " + CanonicalValue(MEMODB_DOUBLE, strValue) +
               " (12 significant digits): --round accepts that";
    return std::string();
}

// The problems of one row, each a message; the values in field order into arrValues, as many as
// the row reaches: the fields after its last cell stay absent.
void CheckRow(const SCHEMA& schema, const IMPORT_PLAN& plan, const OPTIONS& options,
              const std::vector<std::string>& arrCells, std::vector<std::string>& arrValues,
              std::vector<std::string>& arrMessages)
{
    const SCHEMA_TYPE& type = schema.arrTypes[static_cast<size_t>(plan.nType)];
    arrMessages.clear();
    if (arrCells.size() > plan.arrFieldOfColumn.size()) {
        arrMessages.push_back("the row gives " + Plural(static_cast<long long>(arrCells.size()), "cell") + ", " +
                              Printable(schema.TypeName(plan.nType)) + " takes at most " +
                              std::to_string(plan.arrFieldOfColumn.size()) +
                              " (its fields: " + Shorten(type.FieldList()) + ")");
        return;
    }
    size_t nGiven = 0;
    for (size_t n = 0; n < arrCells.size(); ++n)
        nGiven = std::max(nGiven, static_cast<size_t>(plan.arrFieldOfColumn[n]) + 1);
    if (nGiven < static_cast<size_t>(type.nRequired)) {
        arrMessages.push_back("the row gives " + Plural(static_cast<long long>(arrCells.size()), "cell") + ", " +
                              Printable(schema.TypeName(plan.nType)) + " needs at least " +
                              std::to_string(type.nRequired) + " (its fields: " + Shorten(type.FieldList()) + ")");
        return;
    }
    arrValues.assign(nGiven, std::string());
    for (size_t n = 0; n < arrCells.size(); ++n) {
        const size_t nField = static_cast<size_t>(plan.arrFieldOfColumn[n]);
        const SCHEMA_FIELD& field = type.arrFields[nField];
        const std::string& strValue = arrCells[n];
        arrValues[nField] = strValue;
        std::string strProblem;
        if (field.nType != MEMODB_STRING)
            strProblem = NumberProblem(field, options, strValue);
        else if (CheckString(strValue.c_str(), field.nSize) != VALUE_OK ||
                 strValue.size() >= static_cast<size_t>(field.nSize))
            strProblem = "is too long (" + Plural(static_cast<long long>(strValue.size()), "byte") + ", " +
                         std::to_string(field.nSize - 1) + " at most)";
        else
            strProblem = TextProblem(schema, strValue);
        if (!strProblem.empty())
            arrMessages.push_back("cell " + std::to_string(n + 1) + ", field " + field.strName + ": '" +
                                  Shorten(strValue) + "' " + strProblem);
    }
}

// Columns by position: column n fills field n.
void PlanByPosition(const SCHEMA_TYPE& type, IMPORT_PLAN& plan)
{
    plan.arrFieldOfColumn.clear();
    for (size_t n = 0; n < type.arrFields.size(); ++n)
        plan.arrFieldOfColumn.push_back(static_cast<int>(n));
}

// The field each cell names, as it stands or (bMended) as schema mends it: false with strError
// at the first cell that names no field or one named before. Stops there: a heading of a
// million cells under a type of a few fields is mended no further than it matches.
bool FieldsOfNames(const std::unordered_map<std::string, int>& mapFields, bool bMended,
                   const std::vector<std::string>& arrCells, std::vector<int>& arrFieldOfColumn, std::string& strError)
{
    std::vector<bool> arrSeen(mapFields.size(), false);
    CNameMender mender;
    arrFieldOfColumn.clear();
    for (size_t n = 0; n < arrCells.size(); ++n) {
        const std::string strName = bMended ? mender.Next(arrCells[n]) : arrCells[n];
        const auto it = mapFields.find(strName);
        if (it == mapFields.end() || arrSeen[static_cast<size_t>(it->second)]) {
            const std::string strCell = "column " + std::to_string(n + 1) + " '" + Shorten(arrCells[n]) + "'";
            strError =
                strCell + (it == mapFields.end() ? " names no field" : " names field " + strName + " a second time");
            return false;
        }
        arrSeen[static_cast<size_t>(it->second)] = true;
        arrFieldOfColumn.push_back(it->second);
    }
    return true;
}

// Matches the heading row to the type's fields: by position when it is the heading the schema
// was guessed from (its fields may have been renamed since), else by name, as the cells stand or
// as schema mends them. Columns after the heading's last cell fill the fields it does not name,
// in order. False with strError when a cell names no field, or one twice.
bool MatchHeader(const SCHEMA& schema, const SCHEMA_TYPE& type, const std::vector<std::string>& arrCells,
                 IMPORT_PLAN& plan, std::string& strError)
{
    if (!schema.table.strHeading.empty() && arrCells.size() <= type.arrFields.size() &&
        HeadingChecksum(arrCells) == schema.table.strHeading) {
        PlanByPosition(type, plan);
        return true;
    }
    std::unordered_map<std::string, int> mapFields;
    for (size_t n = 0; n < type.arrFields.size(); ++n)
        mapFields.emplace(type.arrFields[n].strName, static_cast<int>(n));
    if (!FieldsOfNames(mapFields, false, arrCells, plan.arrFieldOfColumn, strError)) {
        std::string strMendedError;
        if (!FieldsOfNames(mapFields, true, arrCells, plan.arrFieldOfColumn, strMendedError)) {
            strError += " (the fields: " + Shorten(type.FieldList()) + ")";
            return false;
        }
    }
    // The fields the heading leaves out come after those it names, so that a row fills the
    // fields up to its last cell.
    std::vector<bool> arrNamed(type.arrFields.size(), false);
    for (int nField : plan.arrFieldOfColumn)
        arrNamed[static_cast<size_t>(nField)] = true;
    for (size_t n = 0; n < arrCells.size(); ++n)
        if (!arrNamed[n]) {
            strError = "no column for field " + type.arrFields[n].strName + ", which comes before others given";
            return false;
        }
    for (size_t n = arrCells.size(); n < type.arrFields.size(); ++n)
        plan.arrFieldOfColumn.push_back(static_cast<int>(n));
    return true;
}

// True when the first row is the heading: as the options or the schema's CSV line say, else
// when it is the heading the schema was guessed from or every cell names a field.
bool TakesHeader(const SCHEMA& schema, const SCHEMA_TYPE& type, const IMPORT_PLAN& plan,
                 const std::vector<std::string>& arrCells)
{
    if (plan.nHeader >= 0)
        return plan.nHeader == 1;
    IMPORT_PLAN trial = plan;
    std::string strError;
    return !arrCells.empty() && MatchHeader(schema, type, arrCells, trial, strError);
}

// Such a row is no record in any pass, so a table with a single text column cannot give an empty
// text this way. A row of delimiters alone has several cells and is not blank.
bool BlankRow(const std::vector<std::string>& arrCells) { return arrCells.size() == 1 && arrCells[0].empty(); }

// The good rows again, in order, for Store; with --skip-bad the bad ones are passed over.
class CImportSource final : public CRecordSource {
public:
    CImportSource(const SCHEMA& schema, const IMPORT_PLAN& plan, const OPTIONS& options, const INPUT& input,
                  unsigned long nRecs)
        : m_Schema(schema), m_Plan(plan), m_Options(options), m_Input(input), m_nRecs(nRecs),
          m_Reader(plan.chDelim, plan.bQuoted)
    {}

    const CValues* Fetch(int nType, int nRec) override
    {
        if (nType != m_Plan.nType || nRec != m_nNext || !Start())
            return nullptr;
        for (;;) {
            ThrowIfInterrupted();
            if (!m_Reader.Next()) {
                m_Progress.Clear();
                m_bChanged = true;
                return nullptr;
            }
            if (m_Reader.Line() == m_Plan.nHeadingLine || BlankRow(m_Reader.Fields()))
                continue;
            CheckRow(m_Schema, m_Plan, m_Options, m_Reader.Fields(), m_Values.m_arrValues, m_arrMessages);
            const bool bBad = !m_arrMessages.empty() || !m_Reader.Problem().empty();
            if (bBad && m_Options.bSkipBad)
                continue;
            if (bBad) {
                m_Progress.Clear();
                m_bChanged = true;
                return nullptr;
            }
            break;
        }
        m_Progress.Tick(m_Reader.Line(), m_Reader.BytesRead());
        ++m_nNext;
        // The last row: what follows (a message, the commit) needs the line cleared.
        if (static_cast<unsigned long>(m_nNext) >= m_nRecs) {
            m_Progress.Clear();
            if (InputChanged(m_Input)) {
                m_bChanged = true;
                return nullptr;
            }
        }
        return &m_Values;
    }
    bool Changed() const { return m_bChanged; }
    // A short row's missing cells stay absent, null in every dump.
    bool KeepsAbsent() const override { return true; }

private:
    bool Start()
    {
        if (m_bStarted)
            return true;
        m_bStarted = true;
        std::string strWhy;
        m_Reader.SkipComments(m_Schema.table.strComment);
        return m_Reader.Open(m_Input.strPath, strWhy);
    }

    const SCHEMA& m_Schema;
    const IMPORT_PLAN& m_Plan;
    const OPTIONS& m_Options;
    const INPUT& m_Input;
    unsigned long m_nRecs;
    CCsvReader m_Reader;
    bool m_bStarted = false;
    CProgress m_Progress{m_Input, "writing"};
    int m_nNext = 0;
    bool m_bChanged = false;
    std::vector<std::string> m_arrMessages;
    CStringValues m_Values;
};

// Every row of the table read and checked: fnRow gets the reader standing at each row (its line,
// the bytes read) and the row's messages (none for a good row), and returns false to stop. EXIT_CLEAN, or EXIT_TROUBLE after a message.
int EachRow(const SCHEMA& schema, const INPUT& input, const OPTIONS& options, IMPORT_PLAN& plan, bool bNotes,
            const std::function<bool(const CCsvReader&, const std::vector<std::string>&)>& fnRow)
{
    const SCHEMA_TYPE& type = schema.arrTypes[static_cast<size_t>(plan.nType)];
    CCsvReader reader(plan.chDelim, plan.bQuoted);
    reader.SkipComments(schema.table.strComment);
    std::string strWhy;
    if (!reader.Open(input.strPath, strWhy)) {
        Trouble(input.strDisplay, strWhy);
        return EXIT_TROUBLE;
    }
    std::vector<std::string> arrValues, arrMessages;
    PlanByPosition(type, plan);
    plan.nHeadingLine = 0;
    bool bFirst = true;
    while (reader.Next()) {
        if (Interrupted())
            ExitOnSignal();
        if (reader.Line() == 1 && reader.HadBom() && bNotes)
            std::fprintf(stderr, "textdb: %s: the UTF-8 byte-order mark at its start is passed over\n",
                         Printable(input.strDisplay).c_str());
        if (BlankRow(reader.Fields()))
            continue;
        // The first row that is not blank, as CSV readers take it.
        if (bFirst) {
            bFirst = false;
            // A heading is never written, so a quirk of its quoting does not matter.
            if ((plan.nHeader == 1 || reader.Problem().empty()) && TakesHeader(schema, type, plan, reader.Fields())) {
                std::string strError;
                if (!MatchHeader(schema, type, reader.Fields(), plan, strError)) {
                    Trouble(input.strDisplay + ":" + std::to_string(reader.Line()), "the heading row: " + strError);
                    return EXIT_TROUBLE;
                }
                plan.nHeadingLine = reader.Line();
                continue;
            }
        }
        arrMessages.clear();
        if (!reader.Problem().empty())
            arrMessages.push_back(reader.Problem());
        else
            CheckRow(schema, plan, options, reader.Fields(), arrValues, arrMessages);
        if (!fnRow(reader, arrMessages))
            break;
    }
    if (reader.Errno()) {
        Trouble(input.strDisplay, std::strerror(reader.Errno()));
        return EXIT_TROUBLE;
    }
    return EXIT_CLEAN;
}

// The checking pass: every bad row reported, the good ones counted. EXIT_CLEAN when the rows can
// be written: all are good, or --skip-bad passes over the nBad bad ones.
int CheckRows(const OPTIONS& options, const SCHEMA& schema, const INPUT& input, IMPORT_PLAN& plan, unsigned long& nRecs,
              int& nBad)
{
    CBadLines bad(options.nMaxErrors);
    CProgress progress(input);
    bool bStopped = false;
    nRecs = 0;
    nBad = 0;
    int nStatus = EachRow(schema, input, options, plan, true,
                          [&](const CCsvReader& reader, const std::vector<std::string>& arrMessages) {
                              if (arrMessages.empty()) {
                                  ++nRecs;
                              } else {
                                  ++nBad;
                                  bStopped = !bad.Report(progress, input.strDisplay, reader.Line(), arrMessages);
                              }
                              progress.Tick(reader.Line(), reader.BytesRead());
                              return !bStopped;
                          });
    progress.Clear();
    bad.NoteHidden();
    if (nStatus != EXIT_CLEAN)
        return nStatus;
    if (nBad && (bStopped || !options.bSkipBad)) {
        std::fprintf(stderr, "textdb: %s: %s%s, nothing written\n", Printable(input.strDisplay).c_str(),
                     Plural(nBad, "bad row").c_str(), bStopped ? " (--max-errors)" : "");
        return EXIT_BAD_DATA;
    }
    if (nRecs > static_cast<unsigned long>(INT_MAX)) {
        Trouble(input.strDisplay, "more rows than a record file of the library can hold");
        return EXIT_TROUBLE;
    }
    return EXIT_CLEAN;
}

// The dialect the rows are read in: the options first, then the schema's CSV line, else CSV.
void ReadDialect(const OPTIONS& options, const SCHEMA& schema, IMPORT_PLAN& plan)
{
    plan.chDelim = options.chDelim    ? options.chDelim
                   : options.nFormats ? (options.nFormat == DUMP_TSV ? '\t' : ',')
                                      : schema.table.chDelim;
    plan.bQuoted = schema.table.bQuoted;
    plan.nHeader = options.bHeader ? 1 : options.bNoHeader ? 0 : schema.table.nHeader;
}

}  // namespace

bool ImportAccepts(const SCHEMA& schema, const INPUT& input, int& nLine, std::string& strProblem)
{
    IMPORT_PLAN plan;
    const SCHEMA_TYPE& type = schema.arrTypes[0];
    if (type.bAnyValues) {
        nLine = 0;
        strProblem = "a type of any values has no fields to import into";
        return false;
    }
    ReadDialect(OPTIONS(), schema, plan);
    nLine = 0;
    strProblem.clear();
    CProgress progress(input, "trying");
    const int nStatus = EachRow(schema, input, OPTIONS(), plan, false,
                                [&](const CCsvReader& reader, const std::vector<std::string>& arrMessages) {
                                    progress.Tick(reader.Line(), reader.BytesRead());
                                    if (arrMessages.empty())
                                        return true;
                                    nLine = reader.Line();
                                    strProblem = arrMessages[0];
                                    return false;
                                });
    if (nStatus != EXIT_CLEAN && strProblem.empty())
        strProblem = "cannot be read as the schema's table";
    return nStatus == EXIT_CLEAN && strProblem.empty();
}

namespace {

const char s_szImportHelp[] =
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

int CmdImport(const OPTIONS& options)
{
    int nStatus = EXIT_CLEAN;
    if (!CheckOperands(options, true, true, nStatus))
        return nStatus;
    if (options.nFormats > 1)
        return UsageError(options.strCommand, "--csv and --tsv exclude each other: choose one");
    if (options.bHeader && options.bNoHeader)
        return UsageError(options.strCommand, "--header and --no-header exclude each other: choose one");
    if (options.chDelim && options.nFormats)
        return UsageError(options.strCommand, "-d and --csv or --tsv exclude each other: choose one");
    SCHEMA schema;
    if (!LoadSchemaFor(options, schema))
        return EXIT_TROUBLE;
    IMPORT_PLAN plan;
    std::string strError;
    if (!ResolveType(schema, options.bType, options.strType, plan.nType, strError))
        return UsageError(options.strCommand, strError);
    if (schema.arrTypes[static_cast<size_t>(plan.nType)].bAnyValues)
        return UsageError(options.strCommand, "a type of any values has no fields to import into");
    ReadDialect(options, schema, plan);

    INPUT input;
    if (!OpenInput(options.arrFiles[0], input) || !HoldInput(input))
        return EXIT_TROUBLE;
    unsigned long nRecs = 0;
    int nBad = 0;
    nStatus = CheckRows(options, schema, input, plan, nRecs, nBad);
    if (nStatus != EXIT_CLEAN)
        return nStatus;
    // The rows --skip-bad passes over were each reported: the status says that some were.
    const int nDone = nBad ? EXIT_BAD_DATA : EXIT_CLEAN;
    if (nBad)
        std::fprintf(stderr, "textdb: %s: %s skipped (--skip-bad)\n", Printable(input.strDisplay).c_str(),
                     Plural(nBad, "bad row").c_str());

    std::vector<unsigned long> arrRecords(schema.arrTypes.size(), 0);
    arrRecords[static_cast<size_t>(plan.nType)] = nRecs;
    CImportSource source(schema, plan, options, input, nRecs);
    CStoreDb db(schema, arrRecords, source);
    const auto fnChanged = [&] { return source.Changed(); };
    if (!options.strOutput.empty() && options.strOutput != "-")
        return StoreTo(db, fnChanged, input.strDisplay, options.strOutput, options.strOutput) ? nDone : EXIT_TROUBLE;
    // Standard output gets each line as it is made: no scratch file, no file size limit.
    return StoreToStdout(db, fnChanged, input.strDisplay) ? nDone : EXIT_TROUBLE;
}

}  // namespace

const COMMAND_DEF g_cmdImport = {
    "import",
    CmdImport,
    "schema output type csv tsv delimiter header no-header round skip-bad max-errors help ",
    "import -s SCHEMA [-d CHAR] FILE",
    "write a CSV or TSV table as a record file",
    s_szImportHelp,
    0,
    "-s SCHEMA FILE"};

}  // namespace textdb
