// textdb fmt and textdb sort: a file written again through the library's record writer, each
// record in its canonical form and every other line (comments, blank lines, a record's comment)
// where it stood; for sort, the records of one type in the order of the keys.
//
// Memory and passes: a checking pass, then one writing pass in the order of the file. fmt holds
// one line at a time. sort holds the records of the type it sorts, each as one block of its
// values at their real length with its comments, its keys beside it. Output goes out as it is
// made: to standard output, into the target's writer, or compared with the file (--check).
#include "Commands.h"
#include "Registry.h"

#include "SortKeys.h"
#include "Store.h"
#include "Text.h"

#include <OrvTextDb/TextDb.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>

namespace textdb {

namespace {

// The values of the record a reader read last, where they stand.
class CReaderValues final : public CValues {
public:
    explicit CReaderValues(const CRecordReader& reader) : m_Reader(reader) {}

    size_t Count() const override { return Any() ? m_Reader.AnyCount() : static_cast<size_t>(m_Reader.Def().Given()); }
    const char* Text(size_t n) const override
    {
        return Any() ? m_Reader.AnyText(n) : m_Reader.Def().Value(static_cast<int>(n)).c_str();
    }
    size_t Length(size_t n) const override
    {
        return Any() ? m_Reader.AnyLength(n) : m_Reader.Def().Value(static_cast<int>(n)).size();
    }

private:
    bool Any() const { return m_Reader.Def().Type().bAnyValues; }
    const CRecordReader& m_Reader;
};

// The records of the type being sorted: each one block of its values, every value followed by a
// NUL (no value read from a line holds one), with its keys held beside it, and the comments that
// travel with it (its line's comment and the comment lines right above it) in a block of their
// own: the comment, a NUL, the lines each ended by LF, a NUL.
class CHeldRecords {
public:
    CHeldRecords(const SCHEMA_TYPE& type, std::vector<SORT_KEY> arrKeys) : m_Type(type), m_arrKeys(std::move(arrKeys))
    {}

    // Records past nBudget bytes (0: no budget) are only counted, so that Need() can say what
    // holding them all would take.
    void SetBudget(unsigned long long nBudget) { m_nBudget = nBudget; }
    bool Over() const { return m_bOver; }
    // The bytes that holding and sorting every record added would take at the peak: the blocks
    // grow by doubling, and while one moves its old and new storage are both held.
    unsigned long long Need() const { return 3 * m_nNeed; }

    // The record the reader read last, with the last nAttached lines of reader.Between().
    void Add(const CRecordReader& reader, size_t nAttached)
    {
        const CDataRecDef& def = reader.Def();
        const std::vector<std::string>& arrBetween = reader.Between();
        m_nNeed += sizeof(size_t) + sizeof(uint32_t) + m_arrKeys.size() * sizeof(KEY_VALUE);
        for (int n = 0; n < def.Given(); ++n)
            m_nNeed += def.Value(n).size() + 1;
        const bool bLayout = nAttached > 0 || !reader.LineComment().empty();
        if (bLayout) {
            m_nNeed += sizeof(LAYOUT_AT) + reader.LineComment().size() + 2;
            for (size_t n = arrBetween.size() - nAttached; n < arrBetween.size(); ++n)
                m_nNeed += arrBetween[n].size() + 1;
        }
        if (m_bOver || (m_nBudget && Need() > m_nBudget)) {
            if (!m_bOver) {
                // The memory goes back at once: the records are only counted from here.
                std::string().swap(m_strArena);
                std::vector<size_t>().swap(m_arrStart);
                std::vector<KEY_VALUE>().swap(m_arrKeyValues);
                std::string().swap(m_strLayout);
                std::vector<LAYOUT_AT>().swap(m_arrLayoutAt);
            }
            m_bOver = true;
            return;
        }
        if (bLayout) {
            m_arrLayoutAt.push_back({static_cast<uint32_t>(m_arrStart.size()), m_strLayout.size()});
            m_strLayout += reader.LineComment();
            m_strLayout += '\0';
            for (size_t n = arrBetween.size() - nAttached; n < arrBetween.size(); ++n) {
                m_strLayout += arrBetween[n];
                m_strLayout += '\n';
            }
            m_strLayout += '\0';
        }
        m_arrStart.push_back(m_strArena.size());
        std::vector<size_t>& arrOffsets = m_arrOffsets;
        arrOffsets.clear();
        for (int n = 0; n < def.Given(); ++n) {
            arrOffsets.push_back(m_strArena.size());
            m_strArena += def.Value(n);
            m_strArena += '\0';
        }
        for (const SORT_KEY& key : m_arrKeys) {
            const SCHEMA_FIELD& field = m_Type.arrFields[static_cast<size_t>(key.nField)];
            const bool bGiven = key.nField < def.Given();
            KEY_VALUE value;
            value.nOffset = bGiven ? arrOffsets[static_cast<size_t>(key.nField)] : 0;
            value.nLength = bGiven ? def.Value(key.nField).size() : 0;
            value.dValue = bGiven ? NumericValue(field.nType, def.Value(key.nField)) : 0.0;
            m_arrKeyValues.push_back(value);
        }
    }

    void Sort()
    {
        // The writing pass reads every line again beside what is held: the room to grow goes back.
        m_strArena.shrink_to_fit();
        const size_t nRecs = m_arrStart.size();
        const size_t nKeys = m_arrKeys.size();
        m_arrOrder.resize(nRecs);
        for (size_t n = 0; n < nRecs; ++n)
            m_arrOrder[n] = static_cast<uint32_t>(n);
        std::stable_sort(m_arrOrder.begin(), m_arrOrder.end(), [&](uint32_t nA, uint32_t nB) {
            for (size_t k = 0; k < nKeys; ++k) {
                int nCmp = Compare(k, m_arrKeyValues[nA * nKeys + k], m_arrKeyValues[nB * nKeys + k]);
                if (nCmp)
                    return m_arrKeys[k].bDescending ? nCmp > 0 : nCmp < 0;
            }
            return false;
        });
    }

    // The values of the record at place nPlace of the sorted order, where they are held; valid
    // until the next call.
    class CHeldValues final : public CValues {
    public:
        size_t Count() const override { return m_arrSpans.size(); }
        const char* Text(size_t n) const override { return m_pArena + m_arrSpans[n].first; }
        size_t Length(size_t n) const override { return m_arrSpans[n].second; }

    private:
        friend class CHeldRecords;
        const char* m_pArena = nullptr;
        std::vector<std::pair<size_t, size_t>> m_arrSpans;  // offset and length of each value
    };
    void Values(size_t nPlace, CHeldValues& values) const
    {
        const size_t nRec = m_arrOrder[nPlace];
        const size_t nEnd = nRec + 1 < m_arrStart.size() ? m_arrStart[nRec + 1] : m_strArena.size();
        values.m_pArena = m_strArena.data();
        values.m_arrSpans.clear();
        for (size_t nPos = m_arrStart[nRec]; nPos < nEnd;) {
            const size_t nNul = m_strArena.find('\0', nPos);
            values.m_arrSpans.emplace_back(nPos, nNul - nPos);
            nPos = nNul + 1;
        }
    }
    size_t Count() const { return m_arrStart.size(); }

    // The comments of the record at place nPlace: its line's comment, and the lines above it.
    void Layout(size_t nPlace, std::string& strComment, std::vector<std::string>& arrLines) const
    {
        strComment.clear();
        arrLines.clear();
        const uint32_t nRec = m_arrOrder[nPlace];
        const auto it = std::lower_bound(m_arrLayoutAt.begin(), m_arrLayoutAt.end(), nRec,
                                         [](const LAYOUT_AT& at, uint32_t n) { return at.nRec < n; });
        if (it == m_arrLayoutAt.end() || it->nRec != nRec)
            return;
        const size_t nAt = it->nAt;
        const size_t nNul = m_strLayout.find('\0', nAt);
        strComment.assign(m_strLayout, nAt, nNul - nAt);
        for (size_t nPos = nNul + 1; m_strLayout[nPos] != '\0';) {
            const size_t nLf = m_strLayout.find('\n', nPos);
            arrLines.emplace_back(m_strLayout, nPos, nLf - nPos);
            nPos = nLf + 1;
        }
    }

private:
    struct LAYOUT_AT {
        uint32_t nRec;  // a record that has comments
        size_t nAt;     // where they are in m_strLayout
    };

    struct KEY_VALUE {
        double dValue;   // a number's value
        size_t nOffset;  // a text's place in the arena
        size_t nLength;  // and its length in bytes
    };

    int Compare(size_t nKey, const KEY_VALUE& a, const KEY_VALUE& b) const
    {
        if (m_Type.arrFields[static_cast<size_t>(m_arrKeys[nKey].nField)].nType != MEMODB_STRING)
            return a.dValue < b.dValue ? -1 : a.dValue > b.dValue ? 1 : 0;
        int nCmp =
            std::memcmp(m_strArena.data() + a.nOffset, m_strArena.data() + b.nOffset, std::min(a.nLength, b.nLength));
        if (nCmp)
            return nCmp;
        return a.nLength < b.nLength ? -1 : a.nLength > b.nLength ? 1 : 0;
    }

    const SCHEMA_TYPE& m_Type;
    std::vector<SORT_KEY> m_arrKeys;
    std::string m_strArena;
    std::vector<size_t> m_arrStart;         // where each record's block begins
    std::vector<KEY_VALUE> m_arrKeyValues;  // the keys of record n at n * keys
    std::vector<uint32_t> m_arrOrder;       // record numbers in sorted order
    std::vector<size_t> m_arrOffsets;       // Add's scratch: where the record's values begin
    std::string m_strLayout;                // the comments that travel with the records
    std::vector<LAYOUT_AT> m_arrLayoutAt;   // the records that have some, in the order added
    unsigned long long m_nBudget = 0;
    unsigned long long m_nNeed = 0;  // the bytes of the records added, without room to grow
    bool m_bOver = false;
};

// The values of the record being written, whatever record the writer asks for.
class CCurrentSource final : public CRecordSource {
public:
    const CValues* Fetch(int, int) override { return m_pValues; }
    const CValues* m_pValues = nullptr;
};

bool IsBlankLine(const std::string& strLine) { return strLine.find_first_not_of(" \t") == std::string::npos; }

// How many of the lines right above a record of the sorted type travel with it: the comment
// lines between it and the record of that type before it, when no blank line parts them. Any
// other lines (the file's head, a comment after a blank line or after another type's record, as
// a heading of the records below it) stay where they are.
size_t AttachedLines(const std::vector<std::string>& arrBetween, bool bAfterSorted)
{
    if (!bAfterSorted)
        return 0;
    for (const std::string& strLine : arrBetween)
        if (IsBlankLine(strLine))
            return 0;
    return arrBetween.size();
}

struct SORT_PLAN {
    bool bSort = false;
    int nType = 0;
    std::vector<SORT_KEY> arrKeys;
};

// Writes a file's lines again: the checked records through the writer, every other line as it
// stands, for sort the held records in their order in the places of the sorted type's records.
class CLayoutWriter {
public:
    CLayoutWriter(const SCHEMA& schema, const INPUT& input, const SORT_PLAN& plan, const CHeldRecords& held)
        : m_Schema(schema), m_Input(input), m_Plan(plan), m_Held(held), m_arrCounts(schema.arrTypes.size(), 0)
    {}

    // Shows the writing pass's progress as the checking pass shows its own: not while the output
    // goes to standard output, which may be the same terminal.
    void ShowProgress() { m_bProgress = true; }

    // Runs the writing pass into writer: false after a message.
    bool Write(CRecordWriter& writer)
    {
        CRecordReader reader(m_Schema, m_Input);
        reader.KeepLayout();
        if (!reader.Open())
            return false;
        std::unique_ptr<CProgress> pProgress(m_bProgress ? new CProgress(m_Input, "writing") : nullptr);
        CReaderValues values(reader);
        bool bAfterSorted = false;  // the record read last is of the sorted type
        size_t nNextHeld = 0;
        for (;;) {
            ThrowIfInterrupted();
            const ReadStep nStep = reader.Next();
            if (pProgress)
                pProgress->TickText(reader.Line(), reader.TextBytes());
            if (nStep == STEP_BAD)
                return Changed();
            const std::vector<std::string>& arrBetween = reader.Between();
            if (nStep == STEP_END)
                return Lines(writer, arrBetween, arrBetween.size(), reader.Line());
            const bool bSorted = m_Plan.bSort && reader.Type() == m_Plan.nType;
            const size_t nStay = arrBetween.size() - (bSorted ? AttachedLines(arrBetween, bAfterSorted) : 0);
            if (!Lines(writer, arrBetween, nStay, reader.Line()))
                return false;
            bAfterSorted = bSorted;
            if (!bSorted) {
                if (!Record(writer, reader.Type(), values, reader.LineComment(), reader.Line()))
                    return false;
                continue;
            }
            if (nNextHeld >= m_Held.Count())
                return Changed();
            // The record written in this place is one held: the values just read are not needed.
            reader.ReleaseValues();
            m_Held.Values(nNextHeld, m_HeldValues);
            m_Held.Layout(nNextHeld, m_strComment, m_arrLines);
            ++nNextHeld;
            if (!Lines(writer, m_arrLines, m_arrLines.size(), reader.Line()) ||
                !Record(writer, reader.Type(), m_HeldValues, m_strComment, reader.Line()))
                return false;
        }
    }

    CCurrentSource& Source() { return m_Source; }

private:
    bool Changed()
    {
        Trouble(m_Input.strDisplay, "the file changed while it was read; nothing written");
        return false;
    }

    // The first nCount lines, each checked to read as no record.
    bool Lines(CRecordWriter& writer, const std::vector<std::string>& arrLines, size_t nCount, int nLine)
    {
        for (size_t n = 0; n < nCount; ++n)
            if (!writer.WriteLine(arrLines[n].data(), arrLines[n].size()))
                return Refused(writer, nLine);
        return true;
    }

    bool Record(CRecordWriter& writer, int nType, const CValues& values, const std::string& strComment, int nLine)
    {
        const SCHEMA_TYPE& type = m_Schema.arrTypes[static_cast<size_t>(nType)];
        // A value the line does not give stays absent: only the values given are written.
        const int nValues = type.bAnyValues ? -1 : static_cast<int>(values.Count());
        // With a blank separator the written line ends in one, which takes the place of the
        // comment's first blank: the comment stands where it stood, run after run.
        const char* pszComment = strComment.c_str();
        if (*pszComment && *pszComment == m_Schema.strSeps[0] && (*pszComment == ' ' || *pszComment == '\t'))
            ++pszComment;
        m_Source.m_pValues = &values;
        const int nRec = static_cast<int>(m_arrCounts[static_cast<size_t>(nType)]++);
        if (!writer.WriteRecord(nType, nRec, nValues, *pszComment ? pszComment : nullptr))
            return Refused(writer, nLine);
        return true;
    }

    bool Refused(CRecordWriter& writer, int nLine)
    {
        Trouble(m_Input.strDisplay + ":" + std::to_string(nLine),
                std::string(writer.ErrorText()) + "; nothing written");
        return false;
    }

    const SCHEMA& m_Schema;
    const INPUT& m_Input;
    const SORT_PLAN& m_Plan;
    const CHeldRecords& m_Held;
    CCurrentSource m_Source;
    std::vector<unsigned long> m_arrCounts;  // records written so far, per type
    CHeldRecords::CHeldValues m_HeldValues;
    std::string m_strComment;
    std::vector<std::string> m_arrLines;
    bool m_bProgress = false;
};

// Writes one file again; bNotCanonical is set when --check finds it differs.
int RewriteOne(const OPTIONS& options, const SCHEMA& schema, const SORT_PLAN& plan, const std::string& strFile,
               bool& bNotCanonical)
{
    INPUT input;
    if (!OpenInput(strFile, input) || !HoldInput(input))
        return EXIT_TROUBLE;
    READ_STATS stats;
    CHeldRecords held(schema.arrTypes[static_cast<size_t>(plan.nType)], plan.arrKeys);
    // sort holds one type: one that does not fit is refused with what it would take.
    if (plan.bSort)
        held.SetBudget(MemoryLeft());
    bool bAfterSorted = false;
    int nStatus = CheckPass(
        options, schema, input, stats,
        [&](const CRecordReader& reader) {
            const bool bSorted = plan.bSort && reader.Type() == plan.nType;
            if (bSorted)
                held.Add(reader, AttachedLines(reader.Between(), bAfterSorted));
            bAfterSorted = bSorted;
        },
        plan.bSort);
    if (nStatus != EXIT_CLEAN)
        return nStatus;
    if (InputChanged(input)) {
        Trouble(input.strDisplay, "the file changed while it was read; nothing written");
        return EXIT_TROUBLE;
    }
    if (plan.bSort && held.Over()) {
        const unsigned long long nMiB = 1024 * 1024;
        Trouble(input.strDisplay,
                "sorting its " +
                    Plural(static_cast<long long>(stats.arrRecords[static_cast<size_t>(plan.nType)]), "record") +
                    " of " + schema.TypeName(plan.nType) + " takes about " +
                    std::to_string((held.Need() + nMiB - 1) / nMiB) + " MiB, more than the " +
                    std::to_string(MemoryLeft() / nMiB) + " MiB left to the tool; nothing written");
        return EXIT_TROUBLE;
    }
    if (plan.bSort)
        held.Sort();

    CLayoutWriter layout(schema, input, plan, held);
    CStoreDb db(schema, stats.arrRecords, layout.Source());
    const std::string strTarget = options.bInPlace ? input.strFile : options.strOutput;
    const bool bToFile = !options.bCheck && !strTarget.empty() && strTarget != "-";
    if (bToFile || options.bCheck)
        layout.ShowProgress();
    const auto fnWrite = [&](CRecordWriter& writer) {
        if (!layout.Write(writer))
            return false;
        // What was written must be the file that was checked, to its last byte; a file target is
        // not written either once the name names another file, which -i would overwrite unseen.
        if (InputChanged(input, bToFile)) {
            Trouble(input.strDisplay, "the file changed while it was read; nothing written");
            return false;
        }
        return true;
    };

    if (options.bCheck) {
        CCompareSink compare;
        std::string strWhy;
        if (!compare.Open(input.strPath, strWhy)) {
            Trouble(input.strDisplay, strWhy);
            return EXIT_TROUBLE;
        }
        bool bSame = true;
        try {
            if (!WriteWith(db, std::string(), &compare, input.strDisplay, fnWrite))
                return EXIT_TROUBLE;
            bSame = compare.AtEnd();
        } catch (CDiffers&) {
            bSame = false;
        } catch (CException* pException) {
            Trouble(input.strDisplay, ExceptionText(pException));
            pException->Delete();
            return EXIT_TROUBLE;
        }
        if (!bSame) {
            Out(Printable(input.strDisplay) + "\n");
            bNotCanonical = true;
        }
        return EXIT_CLEAN;
    }
    if (!bToFile) {
        // Standard output gets each piece as it is made: no scratch file, no size limit of one.
        CStdoutSink out;
        try {
            return WriteWith(db, std::string(), &out, "<stdout>", fnWrite) ? EXIT_CLEAN : EXIT_TROUBLE;
        } catch (CStdoutFailed&) {
            return EXIT_TROUBLE;
        }
    }
    return WriteWith(db, strTarget, nullptr, options.bInPlace ? input.strDisplay : strTarget, fnWrite) ? EXIT_CLEAN
                                                                                                       : EXIT_TROUBLE;
}

int CmdRewrite(const OPTIONS& options, bool bSort)
{
    int nStatus = EXIT_CLEAN;
    if (!CheckOperands(options, true, false, nStatus))
        return nStatus;
    const std::string& strCommand = options.strCommand;
    if (options.bCheck && (options.bInPlace || !options.strOutput.empty()))
        return UsageError(strCommand, "--check writes nothing: it takes no -i or -o");
    if (options.bInPlace && !options.strOutput.empty())
        return UsageError(strCommand, "-i writes FILE itself: it takes no -o");
    if (!options.bInPlace && !options.bCheck && options.arrFiles.size() > 1)
        return UsageError(strCommand, "one FILE only, not " + std::to_string(options.arrFiles.size()) +
                                          " (-i rewrites several in place)");
    if (options.bInPlace)
        for (const std::string& strFile : options.arrFiles)
            if (strFile == "-")
                return UsageError(strCommand, "standard input cannot be rewritten in place (-i)");
    if (bSort && options.arrKeys.empty())
        return UsageError(strCommand, "no sort key given (-k FIELD)");
    SCHEMA schema;
    if (!LoadSchemaFor(options, schema))
        return EXIT_TROUBLE;

    SORT_PLAN plan;
    plan.bSort = bSort;
    if (bSort) {
        std::string strError;
        if (!ResolveType(schema, options.bType, options.strType, plan.nType, strError))
            return UsageError(strCommand, strError);
        for (const std::string& strKey : options.arrKeys) {
            SORT_KEY key;
            if (!ParseSortKey(schema, plan.nType, strKey, key, strError))
                return UsageError(strCommand, strError);
            plan.arrKeys.push_back(key);
        }
    }

    bool bNotCanonical = false;
    for (const std::string& strFile : options.arrFiles) {
        int nOne = RewriteOne(options, schema, plan, strFile, bNotCanonical);
        if (nOne > nStatus)
            nStatus = nOne;
    }
    if (nStatus == EXIT_CLEAN && bNotCanonical)
        nStatus = EXIT_BAD_DATA;
    return nStatus;
}

const char s_szFmtHelp[] = "Usage: textdb fmt -s SCHEMA [-i | -o OUT | --check] FILE...\n"
                           "Write FILE in its canonical form, changing its layout only: each record on its line,\n"
                           "the values the line gives (one it leaves out stays out), numbers as %d and %.12g write\n"
                           "them, texts between double quotes, each value followed by the first separator; comment\n"
                           "lines, blank lines and a record's comment stay where they were, byte for byte; CR LF\n"
                           "line ends. The result goes to standard output as it is made; -i and -o write as Store\n"
                           "does (on an error the target keeps its old content; see docs/hosts.md). A file with\n"
                           "bad lines is reported as check reports it and nothing is written; so is a double given\n"
                           "with more digits than %.12g keeps, which would change its value, unless --round accepts\n"
                           "that. Every pass reads the file opened first; one changed meanwhile is refused. Memory\n"
                           "holds one line; the file is read twice, to check it and to write it.\n"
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

int CmdFmt(const OPTIONS& options) { return CmdRewrite(options, false); }

}  // namespace

const COMMAND_DEF g_cmdFmt = {"fmt",
                              CmdFmt,
                              "schema output in-place check round max-errors help ",
                              "fmt -s SCHEMA FILE",
                              "write a file in its canonical form (-i: in place)",
                              s_szFmtHelp,
                              CMD_WRITES_RECORDS,
                              "-s SCHEMA FILE\n"
                              "-s SCHEMA -o OUT FILE\n"
                              "-s SCHEMA --check FILE"};

namespace {

const char s_szSortHelp[] =
    "Usage: textdb sort -s SCHEMA [-t TYPE] -k FIELD[:asc|:desc] [-k ...] [-i | -o OUT] FILE...\n"
    "Sort the records of one type on the fields that -k names, the first key first, each\n"
    "ascending unless :desc follows its name (asc and desc in any case); records equal on\n"
    "every key keep their order. Numbers compare by value, texts byte by byte. Everything\n"
    "else is written as fmt writes it, to standard output unless -i or -o is given, and a\n"
    "double that %.12g would round is refused unless --round is given, as fmt refuses it.\n"
    "The sorted records take the places of that type's records; each takes its comment\n"
    "along, and the comment lines right above it when a record of its type is right above\n"
    "them; every other line stays where it is. Memory holds the records of the sorted type,\n"
    "each at the length of its values and comments; a type that would take more than the\n"
    "memory left to the tool is refused, with what it needs.\n"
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

int CmdSort(const OPTIONS& options) { return CmdRewrite(options, true); }

}  // namespace

const COMMAND_DEF g_cmdSort = {"sort",
                               CmdSort,
                               "schema output in-place type key round max-errors help ",
                               "sort -s SCHEMA -k FIELD[:desc]... FILE",
                               "sort the records of one type on one or more keys",
                               s_szSortHelp,
                               CMD_WRITES_RECORDS,
                               ""};

}  // namespace textdb
