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

namespace textdb {

namespace {

// How the columns of the table meet the fields of the type.
struct IMPORT_PLAN {
    int nType = 0;
    char chDelim = ',';
    bool bHeader = false;
    std::vector<int> arrFieldOfColumn;  // per column, the field it fills
    size_t nFields = 0;                 // the fields the columns fill: the first nFields
};

// Why the text, written as Store writes a text field, would not be read back as itself; empty
// when it would. The line is tried through the tokenizer that reading uses.
std::string TextProblem(const SCHEMA& schema, const std::string& strText)
{
    if (strText.find_first_of("\r\n") != std::string::npos)
        return "holds a line end, which no record line can hold";
    if (strText.find('\0') != std::string::npos)
        return "holds a NUL byte, which reading would stop at";
    if (!schema.strComment.empty() && strText.find(schema.strComment) != std::string::npos)
        return "holds the comment marker '" + schema.strComment + "', where reading would cut the line";
    const std::string strLine = "\"" + strText + "\"" + schema.strSeps.substr(0, 1);
    CTokString toks(strLine.c_str(), schema.strSeps.c_str(), 0);
    if (toks.NumToks() != 1 || strText != toks.GetAt(0).GetString())
        return "holds a double quote before a separator, where reading would end the text";
    return std::string();
}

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
    const double dDecimal = OrvNum::ParseDouble(pFirst, pLast, &p);
    while (p < pLast && OrvNum::IsNumSpace(*p))
        ++p;
    if (p != pLast || dDecimal != NumericValue(MEMODB_INT, strText))
        return "would be read as " + CanonicalValue(MEMODB_INT, strText) +
               " (a leading 0 is octal, 0x hex): make the field a string to keep the text";
    return std::string();
}

// The problems of one row, each a message; the values in field order into arrValues.
void CheckRow(const SCHEMA& schema, const IMPORT_PLAN& plan, const OPTIONS& options,
              const std::vector<std::string>& arrCells, std::vector<std::string>& arrValues,
              std::vector<std::string>& arrMessages)
{
    const SCHEMA_TYPE& type = schema.arrTypes[static_cast<size_t>(plan.nType)];
    arrMessages.clear();
    if (arrCells.size() > plan.arrFieldOfColumn.size()) {
        arrMessages.push_back("the row gives " + Plural(static_cast<long long>(arrCells.size()), "cell") + ", " +
                              Printable(schema.TypeName(plan.nType)) + " takes at most " +
                              std::to_string(plan.arrFieldOfColumn.size()) + " (its fields: " + type.FieldList() + ")");
        return;
    }
    arrValues.assign(plan.nFields, std::string());
    std::vector<bool> arrGiven(plan.nFields, false);
    for (size_t n = 0; n < arrCells.size(); ++n) {
        arrValues[static_cast<size_t>(plan.arrFieldOfColumn[n])] = arrCells[n];
        arrGiven[static_cast<size_t>(plan.arrFieldOfColumn[n])] = true;
    }
    if (arrCells.size() < static_cast<size_t>(type.nRequired)) {
        arrMessages.push_back("the row gives " + Plural(static_cast<long long>(arrCells.size()), "cell") + ", " +
                              Printable(schema.TypeName(plan.nType)) + " needs at least " +
                              std::to_string(type.nRequired) + " (its fields: " + type.FieldList() + ")");
        return;
    }
    for (size_t n = 0; n < plan.nFields; ++n) {
        const SCHEMA_FIELD& field = type.arrFields[n];
        const std::string& strValue = arrValues[n];
        std::string strProblem;
        if (field.nType != MEMODB_STRING && strValue.empty())
            // Store writes every field: a number left out would come back as 0.
            strProblem = std::string(arrGiven[n] ? "is an empty cell" : "has no cell") +
                         ", which the record file would hold as 0: give the number";
        else if (field.nType == MEMODB_STRING)
            strProblem = CheckString(strValue.c_str(), field.nSize) == VALUE_OK
                             ? TextProblem(schema, strValue)
                             : "is too long (" + Plural(static_cast<long long>(strValue.size()), "byte") + ", " +
                                   std::to_string(field.nSize - 1) + " at most)";
        else if (field.nType == MEMODB_INT)
            strProblem = IntProblem(strValue);
        else if (CheckDouble(strValue.c_str()) != VALUE_OK)
            strProblem = ValueIssueText(CheckDouble(strValue.c_str()));
        else if (!options.bRound && RoundsWhenWritten(strValue))
            strProblem = "would be written as " + CanonicalValue(MEMODB_DOUBLE, strValue) +
                         " (12 significant digits): --round accepts that";
        if (!strProblem.empty())
            arrMessages.push_back("field " + field.strName + ": '" + Shorten(strValue) + "' " + strProblem);
    }
}

// Matches the heading row to the type's fields: false with strError when a column names none,
// or the columns leave out a field before one they give.
bool MatchHeader(const SCHEMA_TYPE& type, const std::vector<std::string>& arrCells, IMPORT_PLAN& plan,
                 std::string& strError)
{
    plan.arrFieldOfColumn.clear();
    std::vector<bool> arrSeen(type.arrFields.size(), false);
    // The cells as they stand, or else as schema mends them into the field names it guesses.
    const std::vector<std::string> arrMended = MendNames(arrCells, arrCells.size());
    bool bMended = false;
    for (const std::string& strCell : arrCells)
        bMended = bMended || type.FieldNo(strCell) < 0;
    for (size_t nCell = 0; nCell < arrCells.size(); ++nCell) {
        const std::string& strCell = arrCells[nCell];
        const int nField = type.FieldNo(bMended ? arrMended[nCell] : strCell);
        if (nField < 0) {
            strError = "column '" + strCell + "' names no field (the fields: " + type.FieldList() + ")";
            return false;
        }
        if (arrSeen[static_cast<size_t>(nField)]) {
            strError = "column '" + strCell + "' comes twice";
            return false;
        }
        arrSeen[static_cast<size_t>(nField)] = true;
        plan.arrFieldOfColumn.push_back(nField);
    }
    plan.nFields = arrCells.size();
    for (size_t n = 0; n < plan.nFields; ++n)
        if (!arrSeen[n]) {
            strError = "no column for field " + type.arrFields[n].strName + ", which comes before others given";
            return false;
        }
    return true;
}

// True when every cell of the row names a field of the type: a heading row.
bool LooksLikeHeader(const SCHEMA_TYPE& type, const std::vector<std::string>& arrCells)
{
    bool bExact = true, bMended = true;
    const std::vector<std::string> arrMended = MendNames(arrCells, arrCells.size());
    for (size_t n = 0; n < arrCells.size(); ++n) {
        bExact = bExact && type.FieldNo(arrCells[n]) >= 0;
        bMended = bMended && type.FieldNo(arrMended[n]) >= 0;
    }
    return !arrCells.empty() && (bExact || bMended);
}

bool BlankRow(const std::vector<std::string>& arrCells) { return arrCells.size() == 1 && arrCells[0].empty(); }

// The good rows again, in order, for Store.
class CImportSource final : public CRecordSource {
public:
    CImportSource(const SCHEMA& schema, const IMPORT_PLAN& plan, const OPTIONS& options, const INPUT& input,
                  unsigned long nRecs)
        : m_Schema(schema), m_Plan(plan), m_Options(options), m_Input(input), m_nRecs(nRecs), m_Reader(plan.chDelim)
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
            if (m_Reader.Line() == 1 && m_Plan.bHeader)
                continue;
            if (BlankRow(m_Reader.Fields()))
                continue;
            CheckRow(m_Schema, m_Plan, m_Options, m_Reader.Fields(), m_Values.m_arrValues, m_arrMessages);
            if (!m_arrMessages.empty() || !m_Reader.Problem().empty()) {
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

private:
    bool Start()
    {
        if (m_bStarted)
            return true;
        m_bStarted = true;
        std::string strWhy;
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

// The checking pass: every bad row reported, the good ones counted. EXIT_CLEAN when all are good.
int CheckRows(const OPTIONS& options, const SCHEMA& schema, const INPUT& input, IMPORT_PLAN& plan, unsigned long& nRecs)
{
    const SCHEMA_TYPE& type = schema.arrTypes[static_cast<size_t>(plan.nType)];
    CCsvReader reader(plan.chDelim);
    std::string strWhy;
    if (!reader.Open(input.strPath, strWhy)) {
        Trouble(input.strDisplay, strWhy);
        return EXIT_TROUBLE;
    }
    CBadLines bad(options.nMaxErrors);
    CProgress progress(input);
    int nBad = 0;
    bool bStopped = false;
    std::vector<std::string> arrValues, arrMessages;
    nRecs = 0;
    plan.arrFieldOfColumn.clear();
    for (size_t n = 0; n < type.arrFields.size(); ++n)
        plan.arrFieldOfColumn.push_back(static_cast<int>(n));
    plan.nFields = type.arrFields.size();
    while (!bStopped && reader.Next()) {
        if (Interrupted())
            ExitOnSignal();
        if (reader.Line() == 1) {
            if (reader.HadBom())
                std::fprintf(stderr, "textdb: %s: the UTF-8 byte-order mark at its start is passed over\n",
                             Printable(input.strDisplay).c_str());
            plan.bHeader = options.bHeader || (!options.bNoHeader && LooksLikeHeader(type, reader.Fields()));
            if (plan.bHeader) {
                std::string strError;
                if (!MatchHeader(type, reader.Fields(), plan, strError)) {
                    Trouble(input.strDisplay + ":1", "the heading row: " + strError);
                    return EXIT_TROUBLE;
                }
                continue;
            }
        }
        if (BlankRow(reader.Fields()))
            continue;
        arrMessages.clear();
        if (!reader.Problem().empty())
            arrMessages.push_back(reader.Problem());
        else
            CheckRow(schema, plan, options, reader.Fields(), arrValues, arrMessages);
        if (arrMessages.empty()) {
            ++nRecs;
        } else {
            ++nBad;
            bStopped = !bad.Report(progress, input.strDisplay, reader.Line(), arrMessages);
        }
        progress.Tick(reader.Line(), reader.BytesRead());
    }
    progress.Clear();
    bad.NoteHidden();
    if (reader.Errno()) {
        Trouble(input.strDisplay, std::strerror(reader.Errno()));
        return EXIT_TROUBLE;
    }
    if (nBad) {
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

}  // namespace

bool ImportAccepts(const SCHEMA& schema, const INPUT& input, char chDelim, bool bHeader)
{
    IMPORT_PLAN plan;
    plan.chDelim = chDelim;
    const SCHEMA_TYPE& type = schema.arrTypes[0];
    CCsvReader reader(chDelim);
    std::string strWhy;
    if (type.bAnyValues || !reader.Open(input.strPath, strWhy))
        return false;
    for (size_t n = 0; n < type.arrFields.size(); ++n)
        plan.arrFieldOfColumn.push_back(static_cast<int>(n));
    plan.nFields = type.arrFields.size();
    OPTIONS options;
    options.bRound = true;
    std::vector<std::string> arrValues, arrMessages;
    CProgress progress(input, "trying");
    while (reader.Next()) {
        if (Interrupted())
            ExitOnSignal();
        progress.Tick(reader.Line(), reader.BytesRead());
        if ((reader.Line() == 1 && bHeader) || BlankRow(reader.Fields()))
            continue;
        CheckRow(schema, plan, options, reader.Fields(), arrValues, arrMessages);
        if (!arrMessages.empty() || !reader.Problem().empty())
            return false;
    }
    return reader.Errno() == 0;
}

namespace {

const char s_szImportHelp[] =
    "Usage: textdb import -s SCHEMA [-t TYPE] [--csv|--tsv] [--header|--no-header] [-o OUT] FILE\n"
    "Read FILE as an RFC 4180 table (CSV, the default; --tsv: tab-separated, quoted as dump\n"
    "--tsv quotes) and write its rows as records of one type through the library's Store, to\n"
    "standard output unless -o is given. A heading row names the columns: its cells are matched\n"
    "to the type's field names (it is taken for one when every cell is a field name); without\n"
    "one the columns fill the fields in order. A first pass checks every row and names each\n"
    "value that the record file could not carry as FILE:LINE: message, then nothing is written:\n"
    "an empty cell or no cell for a number (Store writes every field, so it would come back as\n"
    "0), an integer the file would read as another number (010 is octal 8), a double with more\n"
    "digits than %.12g keeps (unless --round), a text too long for its field or holding a line\n"
    "end, the comment marker, or a double quote before a separator. A UTF-8 byte-order mark is\n"
    "passed over, with a note. dump --csv of the result gives the same rows back. Memory holds\n"
    "one row; both passes read the file opened first.\n"
    "\n"
    "Options:\n"
    "  -s, --schema SCHEMA  the schema of the record file (required)\n"
    "  -t, --type TYPE      the type the rows are records of (needed when there are several)\n"
    "      --csv            read CSV (the default)\n"
    "      --tsv            read TSV\n"
    "      --header         the first row names the columns\n"
    "      --no-header      the first row is a record\n"
    "      --round          write doubles at 12 significant digits even where that rounds them\n"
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
    SCHEMA schema;
    if (!LoadSchemaFor(options, schema))
        return EXIT_TROUBLE;
    IMPORT_PLAN plan;
    std::string strError;
    if (!ResolveType(schema, options.bType, options.strType, plan.nType, strError))
        return UsageError(options.strCommand, strError);
    if (schema.arrTypes[static_cast<size_t>(plan.nType)].bAnyValues)
        return UsageError(options.strCommand, "a type of any values has no fields to import into");
    plan.chDelim = options.nFormat == DUMP_TSV ? '\t' : ',';

    INPUT input;
    if (!OpenInput(options.arrFiles[0], input) || !HoldInput(input))
        return EXIT_TROUBLE;
    unsigned long nRecs = 0;
    nStatus = CheckRows(options, schema, input, plan, nRecs);
    if (nStatus != EXIT_CLEAN)
        return nStatus;

    std::vector<unsigned long> arrRecords(schema.arrTypes.size(), 0);
    arrRecords[static_cast<size_t>(plan.nType)] = nRecs;
    CImportSource source(schema, plan, options, input, nRecs);
    CStoreDb db(schema, arrRecords, source);
    const auto fnChanged = [&] { return source.Changed(); };
    if (!options.strOutput.empty() && options.strOutput != "-")
        return StoreTo(db, fnChanged, input.strDisplay, options.strOutput, options.strOutput) ? EXIT_CLEAN
                                                                                              : EXIT_TROUBLE;
    CScratchFile scratch;
    int nFd = scratch.Create();
    if (nFd < 0) {
        Trouble("cannot create a scratch file", std::strerror(errno));
        return EXIT_TROUBLE;
    }
    if (!StoreTo(db, fnChanged, input.strDisplay, scratch.Path(), "<stdout>"))
        return EXIT_TROUBLE;
    return CopyToStdout(scratch.Path()) ? EXIT_CLEAN : EXIT_TROUBLE;
}

}  // namespace

const COMMAND_DEF g_cmdImport = {"import",
                                 CmdImport,
                                 "schema output type csv tsv header no-header round max-errors help ",
                                 "import -s SCHEMA [--csv|--tsv] FILE",
                                 "write a CSV or TSV table as a record file",
                                 s_szImportHelp,
                                 0,
                                 "-s SCHEMA FILE"};

}  // namespace textdb
