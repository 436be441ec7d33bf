// The subcommands of the textdb tool: version, check, fmt, sort and dump.
#include "DataDb.h"
#include "Schema.h"
#include "Text.h"
#include "Tool.h"

#include <OrvTextDb/TextDb.h>
#include <OrvTextDb/Version.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace textdb {

namespace {

// The errno of the first write to standard output that failed; 0 while none has.
int g_nStdoutError = 0;

// Returns nothing, so a failed write is seen later: FinishStdout reports the errno kept here. The
// first failure is kept because a later one may carry a different reason, and EIO stands in when
// errno is 0, as 0 means no failure.
void OutBytes(const char* pBytes, size_t nLen)
{
    if (nLen && std::fwrite(pBytes, 1, nLen, stdout) != nLen && !g_nStdoutError)
        g_nStdoutError = errno ? errno : EIO;
}

void Out(const std::string& strText) { OutBytes(strText.data(), strText.size()); }

// Files at least this large show their progress while read, when stderr is a terminal.
const long long PROGRESS_MIN_BYTES = 8LL * 1024 * 1024;
// 65536 lines between two updates, so that the terminal is not written to for each record.
const int PROGRESS_EVERY_LINES = 1 << 16;
// Values quoted in messages are cut to this many bytes.
const size_t MESSAGE_VALUE_MAX = 120;

// Prints only; the exit status is left to the caller, which has to return or record EXIT_TROUBLE
// itself.
void Trouble(const std::string& strWhere, const std::string& strWhat)
{
    std::fprintf(stderr, "textdb: %s: %s\n", Printable(strWhere).c_str(), Printable(strWhat).c_str());
}

// Returns EXIT_TROUBLE so that a caller can report the mistake and leave in a single return
// statement.
int UsageError(const std::string& strCommand, const std::string& strWhat)
{
    std::fprintf(stderr, "textdb: %s: %s\nTry 'textdb %s --help'.\n", strCommand.c_str(), strWhat.c_str(),
                 strCommand.c_str());
    return EXIT_TROUBLE;
}

// The limit counts bytes: a text of 120 bytes comes back unchanged, one of 121 as its first 120
// bytes and three dots, 123 in all.
std::string Shorten(const std::string& strText)
{
    if (strText.size() <= MESSAGE_VALUE_MAX)
        return strText;
    return strText.substr(0, MESSAGE_VALUE_MAX) + "...";
}

// False, with the system's reason, when the file cannot be opened for reading as a file.
bool Readable(const std::string& strPath, std::string& strWhy)
{
    // strWhy is set only on the paths that return false, so a caller may read it only then.
    int nFd = open(strPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (nFd < 0) {
        strWhy = std::strerror(errno);
        return false;
    }
    struct stat st;
    // A directory can be opened with O_RDONLY without an error, so the type has to be asked for
    // separately. When fstat itself fails, the file counts as no directory and passes as readable.
    bool bDir = fstat(nFd, &st) == 0 && S_ISDIR(st.st_mode);
    close(nFd);
    if (bDir)
        strWhy = std::strerror(EISDIR);
    return !bDir;
}

// Why the engine could not open the file.
std::string ReadFailure(const std::string& strPath)
{
    // The engine's failed open gives no reason, so the file is opened once more to get one from
    // the system. If that second attempt succeeds, there is no system reason to quote and the
    // general text is used.
    std::string strWhy;
    return Readable(strPath, strWhy) ? "cannot be opened" : strWhy;
}

// Prefers the system's own reason for a file exception and falls back to the exception's message
// when no system error number was recorded. The exception still belongs to the caller, which must
// Delete it after this call.
std::string ExceptionText(CException* pException)
{
    if (pException->IsKindOf(RUNTIME_CLASS(CFileException))) {
        int nOsError = static_cast<CFileException*>(pException)->m_nOsError;
        if (nOsError)
            return std::strerror(nOsError);
    }
    char szMessage[512];
    if (!pException->GetErrorMessage(szMessage, sizeof szMessage))
        return "input or output error";
    return szMessage;
}

// The text of a bad-data exception's ERROR line; the file and line are given in FILE:LINE form.
std::string BadDataText(CTextDbException* pException)
{
    char szMessage[1024];
    pException->GetErrorMessage(szMessage, sizeof szMessage);
    // The marker is seven bytes long, six characters and a tab, hence the 7 skipped. A message
    // without the marker is quoted from its start.
    const char* pszError = std::strstr(szMessage, "ERROR:\t");
    return Shorten(pszError ? pszError + 7 : szMessage);
}

// A scratch file that is removed with the object.
class CTempFile {
public:
    // The path stays empty until Create succeeds, and the destructor takes an empty path to mean
    // that there is nothing to remove.
    CTempFile() = default;
    ~CTempFile()
    {
        if (!m_strPath.empty())
            unlink(m_strPath.c_str());
    }
    // A copy would hold the same path, and the first of the two to be destroyed would remove the
    // file under the other.
    CTempFile(const CTempFile&) = delete;
    CTempFile& operator=(const CTempFile&) = delete;

    // Creates the file and returns its descriptor, or -1 with errno set.
    int Create()
    {
        // A TMPDIR that is set but empty is treated like one that is not set; otherwise the
        // template would name a file in the root directory.
        const char* pszDir = std::getenv("TMPDIR");
        std::string strTemplate = std::string(pszDir && *pszDir ? pszDir : "/tmp") + "/textdb.XXXXXX";
        // mkstemp replaces the six X in place, so it needs a writable, zero-terminated buffer, and
        // the final name has to be read back from that buffer.
        std::vector<char> arrName(strTemplate.begin(), strTemplate.end());
        arrName.push_back('\0');
        int nFd = mkstemp(arrName.data());
        if (nFd >= 0)
            m_strPath = arrName.data();
        // The descriptor belongs to the caller, which must close it; the object looks after the
        // name alone.
        return nFd;
    }
    const std::string& Path() const { return m_strPath; }

private:
    std::string m_strPath;
};

// Writes all nLen bytes; false with errno set.
bool WriteAll(int nFd, const char* pBuf, size_t nLen)
{
    // One write may take fewer bytes than asked, so the loop moves on by what was taken. A call
    // interrupted by a signal before writing anything is repeated, not reported.
    while (nLen > 0) {
        ssize_t nDone = write(nFd, pBuf, nLen);
        if (nDone < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        pBuf += nDone;
        nLen -= static_cast<size_t>(nDone);
    }
    return true;
}

// A file named on the command line. The engine opens files by name, so standard input is first
// copied into a scratch file.
struct INPUT {
    // For standard input this is the scratch file's path, so messages should use strDisplay
    // instead.
    std::string strPath;     // what to open
    std::string strDisplay;  // what messages call it
    bool bStdin = false;
    // Null for a named file. For standard input it keeps the scratch file in existence, so the
    // INPUT has to outlive every use of strPath.
    std::unique_ptr<CTempFile> pCopy;
};

// A named file is not opened or tested here, so a missing one is noticed only when the caller
// reads it. Standard input is copied to its end before this returns. Failures are already reported
// when it returns false.
bool OpenInput(const std::string& strArg, INPUT& input)
{
    if (strArg != "-") {
        input.strPath = input.strDisplay = strArg;
        return true;
    }
    input.bStdin = true;
    input.strDisplay = "<stdin>";
    input.pCopy = std::make_unique<CTempFile>();
    int nFd = input.pCopy->Create();
    if (nFd < 0) {
        Trouble("cannot copy standard input", std::strerror(errno));
        return false;
    }
    input.strPath = input.pCopy->Path();
    char szBuf[65536];
    for (;;) {
        ssize_t nRead = read(STDIN_FILENO, szBuf, sizeof szBuf);
        // A signal that arrives before any data is no error; the read is simply tried again.
        if (nRead < 0 && errno == EINTR)
            continue;
        if (nRead < 0) {
            Trouble(input.strDisplay, std::strerror(errno));
            close(nFd);
            return false;
        }
        if (nRead == 0)
            break;
        if (!WriteAll(nFd, szBuf, static_cast<size_t>(nRead))) {
            Trouble("cannot copy standard input", std::strerror(errno));
            close(nFd);
            return false;
        }
    }
    // Some file systems report a failed write only at close, so a copy counts as complete only
    // once this succeeds.
    if (close(nFd) != 0) {
        Trouble("cannot copy standard input", std::strerror(errno));
        return false;
    }
    return true;
}

// Counts the lines of a large file on a terminal, on one line of stderr that it clears again.
class CProgress {
public:
    // The name is made printable once, as Tick reuses it. Progress is on only if stderr is a
    // terminal and the file has at least 8 MiB; a failing stat leaves it off.
    CProgress(const INPUT& input) : m_strDisplay(Printable(input.strDisplay))
    {
        struct stat st;
        m_bOn = isatty(STDERR_FILENO) && stat(input.strPath.c_str(), &st) == 0 && st.st_size >= PROGRESS_MIN_BYTES;
    }
    ~CProgress() { Clear(); }
    CProgress(const CProgress&) = delete;
    CProgress& operator=(const CProgress&) = delete;

    void Tick(int nLine)
    {
        if (!m_bOn || nLine - m_nLastLine < PROGRESS_EVERY_LINES)
            return;
        m_nLastLine = nLine;
        std::fprintf(stderr, "\r%s: line %d", m_strDisplay.c_str(), nLine);
        std::fflush(stderr);
        m_bShown = true;
    }
    // Goes back to the start of the line and erases to its end. Nothing is sent unless a count is
    // on display, so a redirected stderr gets no escape codes, and calling it twice does no harm.
    void Clear()
    {
        if (m_bShown)
            std::fputs("\r\033[K", stderr);
        m_bShown = false;
    }

private:
    std::string m_strDisplay;
    bool m_bOn = false;
    bool m_bShown = false;
    int m_nLastLine = 0;
};

// Bad lines of the whole run, against the --max-errors budget.
class CBadLines {
public:
    // A budget of 0 means no limit.
    explicit CBadLines(int nMax) : m_nMax(nMax) {}

    // Printing and counting are separate because one line can have several problems: each gets its
    // own Report, but the line is counted once. The progress display is cleared first, or the
    // message would be appended to it.
    void Report(CProgress& progress, const std::string& strDisplay, int nLine, const std::string& strMessage)
    {
        progress.Clear();
        std::fprintf(stderr, "%s:%d: %s\n", Printable(strDisplay).c_str(), nLine, Printable(strMessage).c_str());
    }
    // Counts one bad line: false when the budget is spent.
    bool Count()
    {
        ++m_nCount;
        // With a budget of 3, the first two bad lines return true and the third returns false, so
        // reading stops at the third and not after it.
        return m_nMax == 0 || m_nCount < m_nMax;
    }
    int Total() const { return m_nCount; }

private:
    int m_nMax;
    int m_nCount = 0;
};

// How ReadData finished: at the end of the file, early because the bad-line budget was spent, or
// on an error that is already reported.
enum ReadEnd { READ_END, READ_STOPPED, READ_FAILED };

struct READ_STATS {
    std::vector<unsigned long> arrRecords;  // records without a problem, per type
    // Bad lines of this one file, while CBadLines::Total covers every file read with the same
    // budget.
    int nBadLines = 0;
};

std::string ProblemText(const CDataRecDef& def, const VALUE_PROBLEM& problem)
{
    const SCHEMA_FIELD& field = def.Type().arrFields[static_cast<size_t>(problem.nField)];
    std::string strText = std::string(ValueIssueText(problem.nIssue)) + " in field " + field.strName;
    // The message gives one byte less than the field's size: a field of size 16 is reported as
    // taking 15 bytes at most.
    if (problem.nIssue == VALUE_TOO_LONG)
        strText += " (" + std::to_string(field.nSize - 1) + " bytes at most)";
    return strText + ": " + Shorten(problem.strText);
}

// Reads the whole file through the database, reporting every bad line and reading on after it.
ReadEnd ReadData(CDataDb& db, const INPUT& input, CBadLines& bad, READ_STATS& stats)
{
    // Sized before the open, so that arrRecords has one entry per type even when the file cannot
    // be read.
    stats.arrRecords.assign(static_cast<size_t>(db.Types()), 0);
    if (!db.Open(input.strPath.c_str())) {
        Trouble(input.strDisplay, ReadFailure(input.strPath));
        return READ_FAILED;
    }
    CProgress progress(input);
    ReadEnd nEnd = READ_END;
    for (;;) {
        int nType = -1;
        bool bBad = false;
        try {
            if (!db.ReadRecord(nType, 1))
                break;
            const CDataRecDef& def = db.Def(nType);
            // A record can be read without an exception and still have field problems. Each is
            // reported, but the record is then left out of arrRecords and its line counts as one
            // bad line.
            for (const VALUE_PROBLEM& problem : def.Problems())
                bad.Report(progress, input.strDisplay, db.LineNo(), ProblemText(def, problem));
            if (def.Problems().empty())
                ++stats.arrRecords[static_cast<size_t>(nType)];
            else
                bBad = true;
        } catch (CTextDbException* pException) {
            // The exception carries its own line number, which is used here in place of the
            // database's. Bad data ends only this line: the loop goes on with the next record
            // unless the budget is spent.
            bad.Report(progress, input.strDisplay, pException->m_nLine, BadDataText(pException));
            pException->Delete();
            bBad = true;
        } catch (CException* pException) {
            // Any other exception ends the file, since it is not tied to a single bad line. It is
            // reported without a line number and does not use up the budget.
            progress.Clear();
            Trouble(input.strDisplay, ExceptionText(pException));
            pException->Delete();
            nEnd = READ_FAILED;
            break;
        }
        if (bBad) {
            // Counted before the budget is asked, so the line that spends it is included in the
            // file's figure.
            ++stats.nBadLines;
            if (!bad.Count()) {
                nEnd = READ_STOPPED;
                break;
            }
        }
        progress.Tick(db.LineNo());
    }
    db.Close();
    return nEnd;
}

bool LoadSchemaFor(const OPTIONS& options, SCHEMA& schema)
{
    std::string strError;
    if (LoadSchema(options.strSchema.c_str(), options.strSchema.c_str(), schema, strError))
        return true;
    std::fprintf(stderr, "textdb: bad schema: %s\n", Printable(strError).c_str());
    return false;
}

// The usage rules every command shares: a schema where one is needed, a count of files, and
// standard input named at most once.
bool CheckOperands(const OPTIONS& options, bool bSchema, bool bOneFile, int& nStatus)
{
    // nStatus is written only when the result is false, so a caller's starting EXIT_CLEAN survives
    // a successful check.
    if (bSchema && options.strSchema.empty()) {
        nStatus = UsageError(options.strCommand, "no schema given (-s SCHEMA)");
        return false;
    }
    if (options.arrFiles.empty()) {
        nStatus = UsageError(options.strCommand, "no FILE given");
        return false;
    }
    if (bOneFile && options.arrFiles.size() > 1) {
        nStatus = UsageError(options.strCommand, "one FILE only, not " + std::to_string(options.arrFiles.size()));
        return false;
    }
    // The schema counts as a use of standard input too. With both the schema and a file given as
    // \"-\" the count is 2 and the first message below applies; with the schema alone it is 1 and
    // the second one does.
    int nStdin = options.strSchema == "-" ? 1 : 0;
    for (const std::string& strFile : options.arrFiles)
        if (strFile == "-")
            ++nStdin;
    if (nStdin > 1) {
        nStatus = UsageError(options.strCommand, "standard input (-) can be read once only");
        return false;
    }
    if (options.strSchema == "-") {
        nStatus = UsageError(options.strCommand, "the schema cannot be read from standard input");
        return false;
    }
    return true;
}

int CmdVersion(const OPTIONS& options)
{
    int nStatus = EXIT_CLEAN;
    if (!CheckOperands(options, false, false, nStatus))
        return nStatus;
    // A single file prints its bare number, which is easy for a script to read; with several, each
    // number follows its file's name.
    const bool bSeveral = options.arrFiles.size() > 1;
    for (const std::string& strFile : options.arrFiles) {
        INPUT input;
        if (!OpenInput(strFile, input)) {
            // A file that fails does not stop the others. Nothing later sets the status back, so
            // one failure decides the exit status of the run.
            nStatus = EXIT_TROUBLE;
            continue;
        }
        int nVersion = CTextDb::CheckVer(input.strPath.c_str());
        // -1 is also what a version line of ";V-1" gives: ask the system whether the file opens.
        std::string strWhy;
        if (nVersion == -1 && !Readable(input.strPath, strWhy)) {
            Trouble(input.strDisplay, strWhy);
            nStatus = EXIT_TROUBLE;
            continue;
        }
        std::string strLine = bSeveral ? Printable(input.strDisplay) + ": " : std::string();
        Out(strLine + std::to_string(nVersion) + "\n");
    }
    return nStatus;
}

int CmdCheck(const OPTIONS& options)
{
    int nStatus = EXIT_CLEAN;
    if (!CheckOperands(options, true, false, nStatus))
        return nStatus;
    SCHEMA schema;
    if (!LoadSchemaFor(options, schema))
        return EXIT_TROUBLE;
    // Created outside the loop, so that all the files share one budget: with a limit of 5, three
    // bad lines in the first file leave two for the rest.
    CBadLines bad(options.nMaxErrors);
    bool bBadData = false;
    for (const std::string& strFile : options.arrFiles) {
        INPUT input;
        if (!OpenInput(strFile, input)) {
            nStatus = EXIT_TROUBLE;
            continue;
        }
        CDataDb db(schema);
        // Checking uses only the counts in stats and does not go back to a record once it has been
        // read.
        db.SetKeep(false);
        READ_STATS stats;
        ReadEnd nEnd = ReadData(db, input, bad, stats);
        if (nEnd == READ_FAILED) {
            nStatus = EXIT_TROUBLE;
            continue;
        }
        if (stats.nBadLines)
            bBadData = true;
        // The budget belongs to the whole run, so spending it also skips the files that follow,
        // and this file gets no summary line.
        if (nEnd == READ_STOPPED) {
            std::fprintf(stderr, "textdb: %s: stopped after %d bad lines (--max-errors)\n",
                         Printable(input.strDisplay).c_str(), bad.Total());
            break;
        }
        unsigned long nTotal = 0;
        std::string strTypes;
        for (size_t n = 0; n < stats.arrRecords.size(); ++n) {
            nTotal += stats.arrRecords[n];
            // The per-type counts are joined as in \"A 3, B 1\", but are shown only when the
            // schema has keywords. A full summary then reads \"data.txt: 4 records (A 3, B 1), 2
            // bad lines\".
            strTypes += (n ? ", " : "") + Printable(schema.TypeName(static_cast<int>(n))) + " " +
                        std::to_string(stats.arrRecords[n]);
        }
        std::string strLine =
            Printable(input.strDisplay) + ": " + std::to_string(nTotal) + (nTotal == 1 ? " record" : " records");
        if (schema.bKeyword)
            strLine += " (" + strTypes + ")";
        if (stats.nBadLines)
            strLine += ", " + std::to_string(stats.nBadLines) + (stats.nBadLines == 1 ? " bad line" : " bad lines");
        Out(strLine + "\n");
    }
    // Trouble outranks bad data: when one file cannot be read and another has bad lines, the
    // status is EXIT_TROUBLE.
    if (nStatus == EXIT_CLEAN && bBadData)
        nStatus = EXIT_BAD_DATA;
    return nStatus;
}

// Reads the one FILE whole, for a command that writes or prints it: EXIT_CLEAN when every line
// was good.
int LoadWhole(const OPTIONS& options, CDataDb& db, const INPUT& input)
{
    CBadLines bad(options.nMaxErrors);
    READ_STATS stats;
    ReadEnd nEnd = ReadData(db, input, bad, stats);
    if (nEnd == READ_FAILED)
        return EXIT_TROUBLE;
    // One bad line refuses the whole file, because output made from the good records alone would
    // lose the bad ones, and fmt and sort write over their input by default. A read stopped by the
    // budget ends here too, as it has at least one bad line.
    if (stats.nBadLines) {
        std::fprintf(stderr, "textdb: %s: %d bad %s, nothing written\n", Printable(input.strDisplay).c_str(),
                     stats.nBadLines, stats.nBadLines == 1 ? "line" : "lines");
        return EXIT_BAD_DATA;
    }
    return EXIT_CLEAN;
}

// Puts the file's own version line back at the top when no header writes one: the writer keeps
// only headers and records, and hosts check the version before reading.
void KeepVersionLine(CDataDb& db, const SCHEMA& schema, const INPUT& input)
{
    // Reads the first line from the file again, since the records in db do not include it. If it
    // cannot be read, the headers stay as they are and the command carries on.
    CStdioFile file;
    CString strLine;
    try {
        if (!file.Open(input.strPath.c_str(), CStdioFile::modeRead))
            return;
        file.ReadString(strLine);
    } catch (CException* pException) {
        pException->Delete();
        return;
    }
    // Closes the file without throwing, unlike Close, which matters here because the try block has
    // ended.
    file.Abort();
    std::string strFirst = strLine.GetString();
    CDataRecDef& def = db.Def(0);
    if (strFirst.compare(0, 2, ";V") != 0 || !ReadsAsNothing(schema, strFirst))
        return;
    // The first type's header already begins with a version line; adding the file's own would put
    // two at the top.
    if (std::strncmp(def.Header(), ";V", 2) == 0)
        return;
    // The line goes before whatever header the first type has: \";V3\" and a header \"; names\"
    // become \";V3\", a newline and \"; names\".
    def.SetHeader(strFirst + "\n" + def.Header().GetString());
}

// Reports only failures to read the scratch file. A failed write to standard output is kept by
// OutBytes and does not change this result.
int CopyToStdout(const std::string& strPath)
{
    std::FILE* pFile = std::fopen(strPath.c_str(), "rb");
    if (!pFile) {
        Trouble(strPath, std::strerror(errno));
        return EXIT_TROUBLE;
    }
    char szBuf[65536];
    size_t nRead;
    while ((nRead = std::fread(szBuf, 1, sizeof szBuf, pFile)) > 0)
        OutBytes(szBuf, nRead);
    // fread returns 0 both at the end and on an error, so the stream has to be asked which it was,
    // and before fclose makes it invalid.
    bool bFailed = std::ferror(pFile) != 0;
    std::fclose(pFile);
    if (bFailed) {
        Trouble(strPath, "read error");
        return EXIT_TROUBLE;
    }
    return EXIT_CLEAN;
}

int WriteOutput(CDataDb& db, const OPTIONS& options, const INPUT& input)
{
    // An output named in the options comes first. Without one, input from standard input goes to
    // standard output, and a named file is written back over itself.
    std::string strTarget = !options.strOutput.empty() ? options.strOutput : input.bStdin ? "-" : input.strPath;
    CTempFile temp;
    std::string strStore = strTarget;
    if (strTarget == "-") {
        int nFd = temp.Create();
        if (nFd < 0) {
            Trouble("cannot create a scratch file", std::strerror(errno));
            return EXIT_TROUBLE;
        }
        // Only the name is needed from here on: Store takes a path, not a descriptor.
        close(nFd);
        strStore = temp.Path();
    }
    try {
        // Cleared so that an old error number is not quoted as the reason if Store fails without
        // setting one.
        errno = 0;
        if (!db.Store(strStore.c_str())) {
            // Names the target the user knows, not the scratch file that stands behind standard
            // output.
            Trouble(strTarget, errno ? std::strerror(errno) : "cannot be written");
            return EXIT_TROUBLE;
        }
    } catch (CException* pException) {
        Trouble(strTarget, ExceptionText(pException));
        pException->Delete();
        return EXIT_TROUBLE;
    }
    return strTarget == "-" ? CopyToStdout(strStore) : EXIT_CLEAN;
}

int CmdFmtOrSort(const OPTIONS& options)
{
    int nStatus = EXIT_CLEAN;
    if (!CheckOperands(options, true, true, nStatus))
        return nStatus;
    const bool bSort = options.strCommand == "sort";
    if (bSort && options.arrKeys.empty())
        return UsageError(options.strCommand, "no sort key given (-k FIELD)");
    SCHEMA schema;
    if (!LoadSchemaFor(options, schema))
        return EXIT_TROUBLE;

    // The type and the keys are resolved before the input is opened, so a mistyped field name is
    // reported without first reading standard input to its end.
    int nType = 0;
    std::vector<int> arrKeyFields;
    std::vector<bool> arrDescending;
    if (bSort) {
        if (options.bType) {
            nType = schema.TypeNo(options.strType);
            if (nType < 0)
                return UsageError(options.strCommand, "the schema has no record type '" + options.strType + "'");
        } else if (schema.arrTypes.size() > 1) {
            return UsageError(options.strCommand, "the schema has several record types: name one (-t TYPE)");
        }
        const SCHEMA_TYPE& type = schema.arrTypes[static_cast<size_t>(nType)];
        for (const std::string& strKey : options.arrKeys) {
            std::string strName = strKey;
            bool bDescending = false;
            // Only a last part of exactly \"asc\" or \"desc\" is taken off: \"date:desc\" sorts
            // field \"date\" downwards, while \"a:b\" is looked up whole, as a field named
            // \"a:b\". Without an order the sort is ascending.
            size_t nColon = strKey.rfind(':');
            if (nColon != std::string::npos) {
                std::string strOrder = strKey.substr(nColon + 1);
                if (strOrder == "desc" || strOrder == "asc") {
                    bDescending = strOrder == "desc";
                    strName.erase(nColon);
                }
            }
            int nField = type.FieldNo(strName);
            if (nField < 0)
                return UsageError(options.strCommand,
                                  "record type " + schema.TypeName(nType) + " has no field '" + strName + "'");
            // The two vectors run in parallel, entry n of each describing key n, so they must be
            // extended together.
            arrKeyFields.push_back(nField);
            arrDescending.push_back(bDescending);
        }
    }

    INPUT input;
    if (!OpenInput(options.arrFiles[0], input))
        return EXIT_TROUBLE;
    CDataDb db(schema);
    nStatus = LoadWhole(options, db, input);
    if (nStatus != EXIT_CLEAN)
        return nStatus;
    if (bSort && !db.Def(nType).Sort(arrKeyFields, arrDescending)) {
        Trouble(options.strCommand, "the records could not be sorted");
        return EXIT_TROUBLE;
    }
    // Has to come before WriteOutput: the version line is added to a header in memory, and for a
    // file written over itself the original line is gone once Store has run.
    KeepVersionLine(db, schema, input);
    return WriteOutput(db, options, input);
}

bool IsNumeric(MemoDbType nType) { return nType == MEMODB_INT || nType == MEMODB_DOUBLE; }

void DumpTable(CDataDb& db, const SCHEMA& schema)
{
    for (int nType = 0; nType < db.Types(); ++nType) {
        CDataRecDef& def = db.Def(nType);
        const SCHEMA_TYPE& type = def.Type();
        const int nRecs = static_cast<int>(def.Count());
        std::string strHeading = std::to_string(nRecs) + (nRecs == 1 ? " record" : " records");
        if (schema.bKeyword)
            strHeading = Printable(type.strKeyword) + ": " + strHeading;
        Out((nType ? "\n" : "") + strHeading + "\n");
        if (nRecs == 0)
            continue;

        // One more than the fields, for the LINE column in front; field n is therefore column n +
        // 1 in the widths and alignments below.
        const size_t nCols = type.arrFields.size() + 1;
        std::vector<std::vector<std::string>> arrRows;
        // Every column starts right-aligned, which is what LINE keeps; the loop below then sets
        // each field's column by its type.
        std::vector<bool> arrRight(nCols, true);
        std::vector<std::string> arrHead{"LINE"};
        for (size_t n = 0; n < type.arrFields.size(); ++n) {
            arrHead.push_back(Printable(type.arrFields[n].strName));
            arrRight[n + 1] = IsNumeric(type.arrFields[n].nType);
        }
        // The heading is stored as an ordinary first row, so that the width pass takes it into
        // account as well.
        arrRows.push_back(arrHead);
        for (int nRec = 0; nRec < nRecs; ++nRec) {
            void* pRec = def.RecPtr(nRec);
            std::vector<std::string> arrRow{std::to_string(def.RecLine(nRec))};
            for (size_t n = 0; n < type.arrFields.size(); ++n)
                arrRow.push_back(Printable(def.Memo().GetString(pRec, static_cast<int>(n)).GetString()));
            arrRows.push_back(std::move(arrRow));
        }
        // Widths need every row, which is why the table is built in memory before its first line
        // is printed. They are measured with CellWidth because a text's byte count can differ from
        // the columns it takes up.
        std::vector<size_t> arrWidth(nCols, 0);
        for (const auto& arrRow : arrRows)
            for (size_t n = 0; n < nCols; ++n)
                arrWidth[n] = std::max(arrWidth[n], CellWidth(arrRow[n]));
        for (const auto& arrRow : arrRows) {
            std::string strLine;
            for (size_t n = 0; n < nCols; ++n) {
                // Cannot go below zero, as the column width is the largest CellWidth among these
                // same rows.
                std::string strPad(arrWidth[n] - CellWidth(arrRow[n]), ' ');
                if (n)
                    strLine += "  ";
                strLine += arrRight[n] ? strPad + arrRow[n] : arrRow[n] + strPad;
            }
            // Padding after a left-aligned last column would otherwise leave blanks at the end of
            // the line.
            while (!strLine.empty() && strLine.back() == ' ')
                strLine.pop_back();
            Out(strLine + "\n");
        }
        // Once standard output has failed, for instance on a closed pipe, formatting further
        // tables would be wasted work.
        if (std::ferror(stdout))
            return;
    }
}

// Writes one object per record, each on its own line, type after type:
// {\"type\":\"A\",\"line\":3,\"fields\":{\"n\":1}}. A schema without keywords gives an empty
// \"type\", so the key is present either way.
void DumpJson(CDataDb& db, const SCHEMA& schema)
{
    std::string strLine;
    for (int nType = 0; nType < db.Types(); ++nType) {
        CDataRecDef& def = db.Def(nType);
        const SCHEMA_TYPE& type = def.Type();
        const int nRecs = static_cast<int>(def.Count());
        for (int nRec = 0; nRec < nRecs && !std::ferror(stdout); ++nRec) {
            void* pRec = def.RecPtr(nRec);
            strLine = "{\"type\":";
            AppendJsonString(strLine, schema.bKeyword ? type.strKeyword : std::string());
            strLine += ",\"line\":" + std::to_string(def.RecLine(nRec)) + ",\"fields\":{";
            for (size_t n = 0; n < type.arrFields.size(); ++n) {
                const SCHEMA_FIELD& field = type.arrFields[n];
                const int nField = static_cast<int>(n);
                if (n)
                    strLine += ',';
                AppendJsonString(strLine, field.strName);
                strLine += ':';
                std::string strValue = def.Memo().GetString(pRec, nField).GetString();
                if (field.nType == MEMODB_STRING) {
                    AppendJsonString(strLine, strValue);
                } else if (field.nType == MEMODB_DOUBLE && !std::isfinite(def.Memo().GetDouble(pRec, nField))) {
                    // JSON has no literal for these values, so they are written as strings; a
                    // reader must expect a string in a numeric field.
                    double dValue = def.Memo().GetDouble(pRec, nField);
                    strLine += std::isnan(dValue) ? "\"nan\"" : dValue > 0 ? "\"inf\"" : "\"-inf\"";
                } else {
                    strLine += strValue;
                }
            }
            strLine += "}}\n";
            Out(strLine);
        }
    }
}

int CmdDump(const OPTIONS& options)
{
    int nStatus = EXIT_CLEAN;
    if (!CheckOperands(options, true, true, nStatus))
        return nStatus;
    SCHEMA schema;
    if (!LoadSchemaFor(options, schema))
        return EXIT_TROUBLE;
    INPUT input;
    if (!OpenInput(options.arrFiles[0], input))
        return EXIT_TROUBLE;
    CDataDb db(schema);
    // The whole file is read before anything is printed, so a file with bad lines gives no partial
    // dump on standard output.
    nStatus = LoadWhole(options, db, input);
    if (nStatus != EXIT_CLEAN)
        return nStatus;
    if (options.bJson)
        DumpJson(db, schema);
    else
        DumpTable(db, schema);
    return EXIT_CLEAN;
}

}  // namespace

int Run(int argc, char** argv)
{
    // argc may be 0, and then there is no program name to skip; the test keeps the start of the
    // range from passing its end.
    std::vector<std::string> arrArgs(argv + (argc > 0 ? 1 : 0), argv + argc);
    if (arrArgs.empty()) {
        std::fputs(HelpText(""), stderr);
        return EXIT_TROUBLE;
    }
    const std::string strCommand = arrArgs[0];
    if (strCommand == "-h" || strCommand == "--help") {
        Out(HelpText(""));
        return EXIT_CLEAN;
    }
    if (strCommand == "--version") {
        Out("textdb " ORVTEXTDB_VERSION_STRING "\n");
        return EXIT_CLEAN;
    }
    // fmt and sort share one function, which tells them apart by options.strCommand.
    int (*pfnCommand)(const OPTIONS&) = strCommand == "version" ? CmdVersion
                                        : strCommand == "check" ? CmdCheck
                                        : strCommand == "fmt"   ? CmdFmtOrSort
                                        : strCommand == "sort"  ? CmdFmtOrSort
                                        : strCommand == "dump"  ? CmdDump
                                                                : nullptr;
    if (!pfnCommand) {
        std::fprintf(stderr, "textdb: unknown %s '%s'\nTry 'textdb --help'.\n",
                     strCommand[0] == '-' ? "option" : "command", Printable(strCommand).c_str());
        return EXIT_TROUBLE;
    }
    OPTIONS options;
    std::string strError;
    if (!ParseOptions(strCommand, std::vector<std::string>(arrArgs.begin() + 1, arrArgs.end()), options, strError))
        return UsageError(strCommand, Printable(strError));
    // Looked at only after parsing has succeeded, so a bad option next to the help option gives
    // the usage error and not the help.
    if (options.bHelp) {
        Out(HelpText(strCommand));
        return EXIT_CLEAN;
    }
    return pfnCommand(options);
}

// Closes stdout, so it must come after the last output. Output is buffered, and a full disk may
// show up only at the flush or the close, which is why both are checked. The first error found is
// the one reported.
bool FinishStdout()
{
    int nError = g_nStdoutError;
    if (std::fflush(stdout) != 0 && !nError)
        nError = errno ? errno : EIO;
    // Catches a stream already marked as failed for which no error number was kept.
    if (std::ferror(stdout) && !nError)
        nError = EIO;
    if (std::fclose(stdout) != 0 && !nError)
        nError = errno ? errno : EIO;
    if (nError)
        std::fprintf(stderr, "textdb: cannot write standard output: %s\n", std::strerror(nError));
    return nError == 0;
}

}  // namespace textdb
