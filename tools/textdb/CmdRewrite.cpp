// textdb fmt and textdb sort: a file written again in its canonical form through the engine's
// Store, its records sorted on keys for sort.
//
// Memory: fmt holds one record at a time. Store asks for the records type by type, so each type
// with records is read again from the file (one pass per such type, after the checking pass).
// sort holds the records of the type it sorts, each as one block of its values at their real
// length, with its keys beside it; the other types are read again as fmt reads them. Standard
// output is written through a scratch file, which is removed at the end or at a signal.
#include "Commands.h"
#include "Registry.h"

#include "SortKeys.h"
#include "Store.h"
#include "Text.h"

#include <OrvTextDb/TextDb.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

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

// The records read again from the file, type by type, in the order that Store asks for them.
class CStreamSource final : public CRecordSource {
public:
    // arrRecords: the records of each type that the checking pass counted.
    CStreamSource(const SCHEMA& schema, const INPUT& input, const std::vector<unsigned long>& arrRecords)
        : m_Schema(schema), m_Input(input), m_arrRecords(arrRecords)
    {}

    const CValues* Fetch(int nType, int nRec) override
    {
        if (!m_pReader || nType != m_nType || nRec != m_nNext) {
            if (!Restart(nType))
                return nullptr;
            for (int n = 0; n < nRec; ++n)
                if (!NextOfType())
                    return nullptr;
        }
        if (!NextOfType())
            return nullptr;
        // The pass is over with its type's last record: what it read must be what was checked.
        if (static_cast<unsigned long>(nRec) + 1 >= m_arrRecords[static_cast<size_t>(nType)] && InputChanged(m_Input)) {
            m_bChanged = true;
            return nullptr;
        }
        return m_pValues.get();
    }
    // True when a pass met a line that the checking pass had not: the file changed meanwhile.
    bool Changed() const { return m_bChanged; }

private:
    bool Restart(int nType)
    {
        m_pValues.reset();
        m_pReader = std::make_unique<CRecordReader>(m_Schema, m_Input);
        m_pValues = std::make_unique<CReaderValues>(*m_pReader);
        m_nType = nType;
        m_nNext = 0;
        if (!m_pReader->Open()) {
            m_pReader.reset();
            return false;
        }
        return true;
    }
    bool NextOfType()
    {
        for (;;) {
            ThrowIfInterrupted();
            ReadStep nStep = m_pReader->Next();
            if (nStep != STEP_RECORD) {
                m_bChanged = true;
                return false;
            }
            if (m_pReader->Type() == m_nType) {
                ++m_nNext;
                return true;
            }
        }
    }

    const SCHEMA& m_Schema;
    const INPUT& m_Input;
    const std::vector<unsigned long>& m_arrRecords;
    std::unique_ptr<CRecordReader> m_pReader;
    std::unique_ptr<CReaderValues> m_pValues;  // the values of m_pReader's record
    int m_nType = -1;
    int m_nNext = 0;  // the record of m_nType that the reader gives next
    bool m_bChanged = false;
};

// The records of the type being sorted: each one block of its values, every value followed by a
// NUL (no value read from a line holds one), with its keys held beside it.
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

    void Add(const CDataRecDef& def)
    {
        m_nNeed += sizeof(size_t) + sizeof(uint32_t) + m_arrKeys.size() * sizeof(KEY_VALUE);
        for (int n = 0; n < def.Given(); ++n)
            m_nNeed += def.Value(n).size() + 1;
        if (m_bOver || (m_nBudget && Need() > m_nBudget)) {
            if (!m_bOver) {
                // The memory goes back at once: the records are only counted from here.
                std::string().swap(m_strArena);
                std::vector<size_t>().swap(m_arrStart);
                std::vector<KEY_VALUE>().swap(m_arrKeyValues);
            }
            m_bOver = true;
            return;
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

    // The values of the record at place nPlace of the sorted order.
    void Values(size_t nPlace, std::vector<std::string>& arrValues) const
    {
        const size_t nRec = m_arrOrder[nPlace];
        const size_t nEnd = nRec + 1 < m_arrStart.size() ? m_arrStart[nRec + 1] : m_strArena.size();
        arrValues.clear();
        for (size_t nPos = m_arrStart[nRec]; nPos < nEnd;) {
            const size_t nNul = m_strArena.find('\0', nPos);
            arrValues.emplace_back(m_strArena, nPos, nNul - nPos);
            nPos = nNul + 1;
        }
    }
    size_t Count() const { return m_arrStart.size(); }

private:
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
    unsigned long long m_nBudget = 0;
    unsigned long long m_nNeed = 0;  // the bytes of the records added, without room to grow
    bool m_bOver = false;
};

// The sorted type from the held records, every other one from the file.
class CSortedSource final : public CRecordSource {
public:
    CSortedSource(CStreamSource& stream, const CHeldRecords& held, int nType)
        : m_Stream(stream), m_Held(held), m_nType(nType)
    {}
    const CValues* Fetch(int nType, int nRec) override
    {
        if (nType != m_nType)
            return m_Stream.Fetch(nType, nRec);
        ThrowIfInterrupted();
        if (nRec < 0 || static_cast<size_t>(nRec) >= m_Held.Count())
            return nullptr;
        m_Held.Values(static_cast<size_t>(nRec), m_Values.m_arrValues);
        return &m_Values;
    }

private:
    CStreamSource& m_Stream;
    const CHeldRecords& m_Held;
    int m_nType;
    CStringValues m_Values;
};

// Puts the file's own version line back at the top when no header writes one: the writer keeps
// only headers and records, and hosts check the version before reading.
void KeepVersionLine(CStoreDb& db, const SCHEMA& schema, const INPUT& input)
{
    CRawLines raw;
    std::string strWhy;
    if (!raw.Open(input.strPath, strWhy) || !raw.Next())
        return;
    const std::string& strFirst = raw.Text();
    CStoreRecDef& def = db.Def(0);
    if (strFirst.compare(0, 2, ";V") != 0 || !ReadsAsNothing(schema, strFirst) || def.Header().compare(0, 2, ";V") == 0)
        return;
    def.SetHeader(strFirst + "\n" + def.Header());
}

// True when the two files hold the same bytes.
bool SameBytes(const std::string& strA, const std::string& strB)
{
    std::FILE* pA = std::fopen(strA.c_str(), "rb");
    std::FILE* pB = std::fopen(strB.c_str(), "rb");
    bool bSame = pA && pB;
    char szA[65536], szB[65536];
    while (bSame) {
        size_t nA = std::fread(szA, 1, sizeof szA, pA);
        size_t nB = std::fread(szB, 1, sizeof szB, pB);
        bSame = nA == nB && std::memcmp(szA, szB, nA) == 0 && !std::ferror(pA) && !std::ferror(pB);
        if (nA == 0)
            break;
    }
    if (pA)
        std::fclose(pA);
    if (pB)
        std::fclose(pB);
    return bSame;
}

struct SORT_PLAN {
    bool bSort = false;
    int nType = 0;
    std::vector<SORT_KEY> arrKeys;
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
    int nStatus = CheckPass(options, schema, input, stats, [&](const CRecordReader& reader) {
        if (plan.bSort && reader.Type() == plan.nType)
            held.Add(reader.Def());
    });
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

    CStreamSource stream(schema, input, stats.arrRecords);
    CSortedSource sorted(stream, held, plan.bSort ? plan.nType : -1);
    CStoreDb db(schema, stats.arrRecords, sorted);
    KeepVersionLine(db, schema, input);

    const std::string strTarget = options.bInPlace ? input.strFile : options.strOutput;
    const auto fnChanged = [&] { return stream.Changed(); };
    if (!options.bCheck && !strTarget.empty() && strTarget != "-")
        return StoreTo(db, fnChanged, input.strDisplay, strTarget, options.bInPlace ? input.strDisplay : strTarget)
                   ? EXIT_CLEAN
                   : EXIT_TROUBLE;
    CScratchFile scratch;
    int nFd = scratch.Create();
    if (nFd < 0) {
        Trouble("cannot create a scratch file", std::strerror(errno));
        return EXIT_TROUBLE;
    }
    if (!StoreTo(db, fnChanged, input.strDisplay, scratch.Path(), options.bCheck ? input.strDisplay : "<stdout>"))
        return EXIT_TROUBLE;
    if (!options.bCheck)
        return CopyToStdout(scratch.Path()) ? EXIT_CLEAN : EXIT_TROUBLE;
    if (!SameBytes(input.strPath, scratch.Path())) {
        Out(Printable(input.strDisplay) + "\n");
        bNotCanonical = true;
    }
    return EXIT_CLEAN;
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
