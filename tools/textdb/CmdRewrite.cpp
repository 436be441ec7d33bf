// textdb fmt and textdb sort: a file written again through the library's record writer, each
// record in its canonical form and every other line (comments, blank lines, a record's comment)
// where it stood; for sort, the records of one type in the order of the keys.
//
// Memory and passes: fmt holds one line at a time and a few batches of lines on their way from
// the thread that reads to the one that writes; to a file or compared with it (--check), it reads
// the file once, writing each line as it is checked; to standard output it checks the file first,
// since what reached a pipe cannot be taken back. sort reads the file once: the records of
// the type it sorts go through a bounded buffer and sorted runs in scratch files (ExtSort.h),
// the other lines wait in a spool, and the file is written once every run is made.
#include "Commands.h"
#include "Registry.h"

#include "ExtSort.h"
#include "SortKeys.h"
#include "Store.h"
#include "Text.h"
#include "Values.h"

#include <OrvSupport/ByteBuffer.h>
#include <OrvTextDb/TextDb.h>

#ifdef __linux__
#include <sched.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <thread>

namespace textdb {

namespace {

// The values of the record a reader read last, where they stand, until its next Next.
class CReaderValues final : public CValues {
public:
    explicit CReaderValues(const CRecordReader& reader)
        : m_Reader(reader), m_Def(reader.Def()), m_bAny(m_Def.Type().bAnyValues)
    {}

    size_t Count() const override { return m_bAny ? m_Reader.AnyCount() : static_cast<size_t>(m_Def.Given()); }
    const char* Text(size_t n) const override
    {
        return m_bAny ? m_Reader.AnyText(n) : m_Def.Value(static_cast<int>(n)).c_str();
    }
    size_t Length(size_t n) const override
    {
        return m_bAny ? m_Reader.AnyLength(n) : m_Def.Value(static_cast<int>(n)).size();
    }

private:
    const CRecordReader& m_Reader;
    const CDataRecDef& m_Def;
    bool m_bAny;  // the type takes any number of values, which the line holds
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

void Changed(const INPUT& input) { Trouble(input.strDisplay, "the file changed while it was read; nothing written"); }

// Writes lines and records through a writer, each record in the writer's numbering of its type.
// A refusal is kept, not shown: a bad line found later in the file is what the tool reports.
class CLineWriter {
public:
    CLineWriter(const SCHEMA& schema, const INPUT& input, CRecordWriter& writer)
        : m_Schema(schema), m_Input(input), m_Writer(writer), m_arrCounts(schema.arrTypes.size(), 0)
    {}

    bool Line(const char* pch, size_t nLength, int nLine)
    {
        return m_Writer.WriteLine(pch, nLength) ? true : Refused(nLine);
    }
    bool Lines(const std::vector<std::string>& arrLines, size_t nCount, int nLine)
    {
        for (size_t n = 0; n < nCount; ++n)
            if (!Line(arrLines[n].data(), arrLines[n].size(), nLine))
                return false;
        return true;
    }
    // VALUES: a CValues, taken by its own type so that a final one's calls go straight to it.
    template <class VALUES>
    bool Record(int nType, const VALUES& values, const char* pszComment, int nLine)
    {
        const SCHEMA_TYPE& type = m_Schema.arrTypes[static_cast<size_t>(nType)];
        // With a blank separator the written line ends in one, which takes the place of the
        // comment's first blank: the comment stands where it stood, run after run.
        if (*pszComment && *pszComment == m_Schema.strSeps[0] && (*pszComment == ' ' || *pszComment == '\t'))
            ++pszComment;
        const char* pszWritten = *pszComment ? pszComment : nullptr;
        const int nRec = static_cast<int>(m_arrCounts[static_cast<size_t>(nType)]++);
        // A type that takes any number of values goes through its definition, which counts them.
        if (type.bAnyValues) {
            m_Source.m_pValues = &values;
            return m_Writer.WriteRecord(nType, nRec, -1, pszWritten) ? true : Refused(nLine);
        }
        // A value the line does not give stays absent: only the values given are written, each in
        // its written form, which a number read from a canonical file already has.
        const size_t nValues = values.Count();
        if (m_arrTexts.size() < nValues) {
            m_arrTexts.resize(nValues);
            m_arrRoom.resize(nValues * WRITTEN_NUMBER_ROOM);
        }
        for (size_t n = 0; n < nValues; ++n) {
            const MemoDbType nField = n < type.arrFields.size() ? type.arrFields[n].nType : MEMODB_STRING;
            CRecordWriter::FIELD_TEXT& text = m_arrTexts[n];
            text.pch = values.Text(n);
            text.nLen = values.Length(n);
            text.bText = nField == MEMODB_STRING;
            if (!text.bText)
                text.pch = WrittenNumber(nField, text.pch, text.nLen, &m_arrRoom[n * WRITTEN_NUMBER_ROOM], text.nLen);
        }
        return m_Writer.WriteValues(nType, nRec, m_arrTexts.data(), static_cast<int>(nValues), pszWritten)
                   ? true
                   : Refused(nLine);
    }

    // Writes lines made ahead for a record of nType (CSortedLines): LF-ended, zero-terminated.
    void MadeRecord(int nType, const char* pszLines)
    {
        ++m_arrCounts[static_cast<size_t>(nType)];
        m_Writer.WriteText(pszLines);
    }

    CCurrentSource& Source() { return m_Source; }
    // The refusal met, "" when none: shown with Trouble.
    const std::string& Refusal() const { return m_strRefusal; }
    void ShowRefusal() const { Trouble(m_Input.strDisplay + ":" + std::to_string(m_nRefusedLine), m_strRefusal); }

private:
    bool Refused(int nLine)
    {
        m_strRefusal = std::string(m_Writer.ErrorText()) + "; nothing written";
        m_nRefusedLine = nLine;
        return false;
    }

    const SCHEMA& m_Schema;
    const INPUT& m_Input;
    CRecordWriter& m_Writer;
    CCurrentSource m_Source;
    std::vector<unsigned long> m_arrCounts;             // records written so far, per type
    std::vector<CRecordWriter::FIELD_TEXT> m_arrTexts;  // the record's values in their written form
    std::vector<char> m_arrRoom;                        // WRITTEN_NUMBER_ROOM bytes per value, for those formatted
    std::string m_strRefusal;
    int m_nRefusedLine = 0;
};

// The source of a database whose writer is opened before its lines are known: CLineWriter sets
// the values, and this hands them on.
class CForwardSource final : public CRecordSource {
public:
    const CValues* Fetch(int nType, int nRec) override { return m_pTarget ? m_pTarget->Fetch(nType, nRec) : nullptr; }
    CRecordSource* m_pTarget = nullptr;
};

// Ends a pass that is no longer wanted, from ReadPass's loop: its writing has failed.
struct CAbandoned {};

// Reads the file once, handing each good record to fnStep (bEnd false), and the lines after the
// last record (bEnd true), while every line so far was good and fnStep gave true. bReport: every
// bad line is reported against --max-errors as check reports it, and the pass reads on after
// fnStep gave up, to report them all; otherwise the file was checked before, and a bad line means
// it changed. Once *pAbandon is set the pass stops, throwing CAbandoned. EXIT_CLEAN;
// EXIT_BAD_DATA after "FILE: N bad lines, nothing written"; EXIT_TROUBLE after a message.
int ReadPass(const OPTIONS& options, const SCHEMA& schema, const INPUT& input, bool bReport,
             const std::function<bool(CRecordReader&, bool)>& fnStep, const std::atomic<bool>* pAbandon = nullptr)
{
    CRecordReader reader(schema, input);
    reader.KeepLayout();
    if (bReport && !options.bRound)
        reader.RefuseRounding();
    if (!reader.Open())
        return EXIT_TROUBLE;
    std::unique_ptr<CProgress> pProgress(bReport ? new CProgress(input) : nullptr);
    CBadLines bad(options.nMaxErrors);
    int nBadLines = 0;
    bool bStepping = true;
    bool bStopped = false;  // by --max-errors
    for (;;) {
        ThrowIfInterrupted();
        if (pAbandon && pAbandon->load(std::memory_order_relaxed))
            throw CAbandoned();
        ReadStep nStep;
        try {
            nStep = reader.Next();
        } catch (CException* pException) {
            if (pProgress)
                pProgress->Clear();
            Trouble(input.strDisplay, ExceptionText(pException));
            pException->Delete();
            return EXIT_TROUBLE;
        }
        if (nStep == STEP_END) {
            if (bStepping)
                fnStep(reader, true);
            break;
        }
        if (nStep == STEP_BAD) {
            if (!bReport) {
                Changed(input);
                return EXIT_TROUBLE;
            }
            ++nBadLines;
            bStepping = false;
            if (!bad.Report(*pProgress, input.strDisplay, reader.Line(), reader.Messages())) {
                bStopped = true;
                break;
            }
        } else if (bStepping && !fnStep(reader, false)) {
            bStepping = false;
            if (!bReport)
                break;
        }
        if (pProgress)
            pProgress->TickText(reader.Line(), reader.TextBytes());
    }
    if (pProgress)
        pProgress->Clear();
    bad.NoteHidden();
    if (nBadLines) {
        std::fprintf(stderr, "textdb: %s: %s%s, nothing written\n", Printable(input.strDisplay).c_str(),
                     Plural(nBadLines, "bad line").c_str(), bStopped ? " (--max-errors)" : "");
        return EXIT_BAD_DATA;
    }
    return EXIT_CLEAN;
}

// fmt's step: each line and record written as it is read.
bool WriteStep(CLineWriter& lines, CRecordReader& reader, bool bEnd)
{
    const std::vector<std::string>& arrBetween = reader.Between();
    if (!lines.Lines(arrBetween, arrBetween.size(), reader.Line()))
        return false;
    if (bEnd)
        return true;
    return lines.Record(reader.Type(), CReaderValues(reader), reader.LineComment().c_str(), reader.Line());
}

// Bytes appended and read back whole.
typedef orvbuf::CByteBuffer CBatch;

// The bytes of a cache line, or a multiple of them.
const size_t CACHE_LINE = 128;

// fmt's pass on two threads: one reads and checks the file, the other writes what it read, so that
// checking and writing take the time of the longer of them, not of both. The steps of the reading
// pass go across in batches of about PIPE_BATCH bytes, at most PIPE_WAITING of them waiting, so
// that memory holds a few batches besides the line being read, whatever the file's length. A step
// in a batch: its kind (u8, 1 for a record), then as u32 the record's type and line, its values,
// the lines before it and the length of its comment, the length of each value and each line,
// then the values, the lines and the comment, each followed by a NUL. A step of more than
// PIPE_BATCH bytes is not copied: the reading thread waits while the writing one writes it from
// the reader, so that a long line is held once, as a pass on one thread holds it.
// One thread puts, one other takes; Put and Take wait for each other. What each thread writes
// for every record stands in cache lines of its own: shared, the lines would go back and forth.
class alignas(CACHE_LINE) CStepPipe {
public:
    static const size_t PIPE_BATCH = 256 * 1024;
    static const size_t PIPE_WAITING = 4;

    // ReadPass's step, on the reading thread: false once the writing side has given up.
    bool Put(CRecordReader& reader, bool bEnd)
    {
        if (m_bGivenUp.load(std::memory_order_relaxed))
            return false;
        const std::vector<std::string>& arrLines = reader.Between();
        static const std::string s_strNone;
        const std::string& strComment = bEnd ? s_strNone : reader.LineComment();
        // The reader has no record type at the end of a file that holds none.
        std::optional<CReaderValues> values;
        if (!bEnd)
            values.emplace(reader);
        const size_t nValues = values ? values->Count() : 0;
        size_t nBytes = STEP_HEAD + 4 * (nValues + arrLines.size()) + strComment.size() + 1;
        for (size_t n = 0; n < nValues && nBytes <= PIPE_BATCH; ++n)
            nBytes += values->Length(n) + 1;
        for (size_t n = 0; n < arrLines.size() && nBytes <= PIPE_BATCH; ++n)
            nBytes += arrLines[n].size() + 1;
        if (nBytes > PIPE_BATCH)
            return Direct(reader, bEnd);
        char* q = m_Fill.Extend(nBytes);
        *q++ = bEnd ? 0 : 1;
        const uint32_t arrHead[5] = {static_cast<uint32_t>(bEnd ? 0 : reader.Type()),
                                     static_cast<uint32_t>(reader.Line()), static_cast<uint32_t>(nValues),
                                     static_cast<uint32_t>(arrLines.size()), static_cast<uint32_t>(strComment.size())};
        std::memcpy(q, arrHead, sizeof arrHead);
        q += sizeof arrHead;
        for (size_t n = 0; n < nValues; ++n)
            q = Put32(q, values->Length(n));
        for (const std::string& strLine : arrLines)
            q = Put32(q, strLine.size());
        for (size_t n = 0; n < nValues; ++n)
            q = PutText(q, values->Text(n), values->Length(n));
        for (const std::string& strLine : arrLines)
            q = PutText(q, strLine.data(), strLine.size());
        PutText(q, strComment.data(), strComment.size());
        return (!bEnd && m_Fill.size() < PIPE_BATCH) || Hand();
    }
    // The reading is over, however it ended: Take gives what is left, then false.
    void Close()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_bClosed = true;
        m_Changed.notify_all();
    }
    // On the writing thread: the next batch into batch, whose old bytes serve a later batch, or
    // a step to write from the reader (rpDirect, with rbEnd), which stays the writing thread's
    // until DirectDone; false once the reading is over and every step taken, or after GiveUp.
    bool Take(CBatch& batch, CRecordReader*& rpDirect, bool& rbEnd)
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        if (!batch.empty()) {
            batch.clear();
            m_arrSpare.push_back(std::move(batch));
        }
        m_Changed.wait(lock, [&] { return !m_arrFull.empty() || m_pDirect || m_bClosed || m_bGivenUp.load(); });
        rpDirect = nullptr;
        if (m_bGivenUp.load())
            return false;
        if (!m_arrFull.empty()) {
            batch = std::move(m_arrFull.front());
            m_arrFull.pop_front();
        } else if (m_pDirect) {
            rpDirect = m_pDirect;
            rbEnd = m_bDirectEnd;
        } else {
            return false;
        }
        m_Changed.notify_all();
        return true;
    }
    // The step Take gave from the reader is written (bWritten) or refused: the reader reads on.
    void DirectDone(bool bWritten)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_pDirect = nullptr;
        m_bDirectWritten = bWritten;
        m_Changed.notify_all();
    }
    // The writing side takes nothing more: Put gives false from now on and waits no longer.
    void GiveUp()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_bGivenUp = true;
        m_Changed.notify_all();
    }

    // The head of a step in a batch: its kind and five u32.
    static const size_t STEP_HEAD = 1 + 5 * 4;

private:
    static char* Put32(char* q, size_t nValue)
    {
        const uint32_t n32 = static_cast<uint32_t>(nValue);
        std::memcpy(q, &n32, sizeof n32);
        return q + sizeof n32;
    }
    static char* PutText(char* q, const char* pch, size_t nLen)
    {
        std::memcpy(q, pch, nLen);
        q[nLen] = 0;
        return q + nLen + 1;
    }
    // Has the writing thread write the step from the reader, once every batch before it is
    // written, and waits for that.
    bool Direct(CRecordReader& reader, bool bEnd)
    {
        if (!m_Fill.empty() && !Hand())
            return false;
        std::unique_lock<std::mutex> lock(m_Mutex);
        m_pDirect = &reader;
        m_bDirectEnd = bEnd;
        m_Changed.notify_all();
        m_Changed.wait(lock, [&] { return !m_pDirect || m_bGivenUp.load(); });
        return !m_bGivenUp.load() && m_bDirectWritten;
    }
    // Hands the batch being filled over, waiting while PIPE_WAITING batches wait already.
    bool Hand()
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        m_Changed.wait(lock, [&] { return m_arrFull.size() < PIPE_WAITING || m_bGivenUp.load(); });
        if (m_bGivenUp.load())
            return false;
        m_arrFull.push_back(std::move(m_Fill));
        m_Fill = CBatch();
        if (!m_arrSpare.empty()) {
            m_Fill = std::move(m_arrSpare.back());
            m_arrSpare.pop_back();
        }
        m_Changed.notify_all();
        return true;
    }

    CBatch m_Fill;                           // the batch being filled, the reading thread's alone
    alignas(CACHE_LINE) std::mutex m_Mutex;  // guards what follows but the atomics
    std::condition_variable m_Changed;
    std::deque<CBatch> m_arrFull;    // batches waiting, the first to be taken first
    std::vector<CBatch> m_arrSpare;  // taken batches, to be filled again
    bool m_bClosed = false;
    CRecordReader* m_pDirect = nullptr;  // a step to write from the reader; null: none
    bool m_bDirectEnd = false;           // that step is the end of the file
    bool m_bDirectWritten = false;       // the writing thread wrote it
    // Read for each step and line; written once.
    alignas(CACHE_LINE) std::atomic<bool> m_bGivenUp{false};

public:
    std::atomic<bool> m_bAbandon{false};  // ReadPass's pAbandon: the writing failed
};

// A step of a batch (CStepPipe's layout) read where it stands: its record's values, the lines
// before it and its comment, each zero-terminated; valid while the batch's bytes are.
class CPipedStep final : public CValues {
public:
    // Reads the step at p: the first byte after it.
    const char* Parse(const char* p)
    {
        m_bRecord = *p != 0;
        uint32_t arrHead[5];
        std::memcpy(arrHead, p + 1, sizeof arrHead);
        m_nType = static_cast<int>(arrHead[0]);
        m_nLine = static_cast<int>(arrHead[1]);
        m_nValues = arrHead[2];
        const size_t nTexts = m_nValues + arrHead[3] + 1;
        m_arrTexts.resize(nTexts);
        m_arrLengths.resize(nTexts);
        const char* pLength = p + CStepPipe::STEP_HEAD;
        const char* pText = pLength + 4 * (nTexts - 1);
        for (size_t n = 0; n < nTexts; ++n) {
            uint32_t nLength = arrHead[4];  // the comment's, the last text
            if (n + 1 < nTexts)
                std::memcpy(&nLength, pLength + 4 * n, sizeof nLength);
            m_arrTexts[n] = pText;
            m_arrLengths[n] = nLength;
            pText += nLength + 1;
        }
        return pText;
    }

    bool Record() const { return m_bRecord; }
    int Type() const { return m_nType; }
    int Line() const { return m_nLine; }
    size_t Count() const override { return m_nValues; }
    const char* Text(size_t n) const override { return m_arrTexts[n]; }
    size_t Length(size_t n) const override { return m_arrLengths[n]; }
    size_t Lines() const { return m_arrTexts.size() - m_nValues - 1; }
    const char* LineText(size_t n) const { return m_arrTexts[m_nValues + n]; }
    size_t LineLength(size_t n) const { return m_arrLengths[m_nValues + n]; }
    const char* Comment() const { return m_arrTexts.back(); }

private:
    bool m_bRecord = false;
    int m_nType = 0;
    int m_nLine = 0;
    size_t m_nValues = 0;
    std::vector<const char*> m_arrTexts;  // the values, the lines, the comment
    std::vector<size_t> m_arrLengths;
};

// Writes the steps of one batch: false once the writer refused a line, which lines keeps.
bool WriteBatch(CLineWriter& lines, const CBatch& batch, CPipedStep& step)
{
    const char* p = batch.data();
    const char* const pEnd = p + batch.size();
    while (p < pEnd) {
        p = step.Parse(p);
        for (size_t n = 0; n < step.Lines(); ++n)
            if (!lines.Line(step.LineText(n), step.LineLength(n), step.Line()))
                return false;
        if (step.Record() && !lines.Record(step.Type(), step, step.Comment(), step.Line()))
            return false;
    }
    return true;
}

// Runs a ReadPass on a thread of its own, each step written through lines on this one as it
// comes. bDiffers is set when --check's comparison found a difference. The status of the pass;
// what the writing throws passes through once the reading has stopped, and so does what the
// reading throws.
int PipedPass(const OPTIONS& options, const SCHEMA& schema, const INPUT& input, bool bReport, CLineWriter& lines,
              bool& bDiffers)
{
    // The pipe on the heap, by itself, and the reading thread given its address: this frame holds
    // what the writing changes for every record.
    const std::unique_ptr<CStepPipe> pOwned(new CStepPipe);
    CStepPipe& pipe = *pOwned;
    int nStatus = EXIT_TROUBLE;
    std::exception_ptr pReadError;
    std::thread reading([&options, &schema, &input, bReport, &nStatus, &pReadError, pPipe = pOwned.get()] {
        try {
            nStatus = ReadPass(
                options, schema, input, bReport,
                [pPipe](CRecordReader& reader, bool bEnd) { return pPipe->Put(reader, bEnd); }, &pPipe->m_bAbandon);
        } catch (...) {
            pReadError = std::current_exception();
        }
        pPipe->Close();
    });
    try {
        CBatch batch;
        CPipedStep step;
        CRecordReader* pDirect = nullptr;
        bool bEnd = false;
        while (pipe.Take(batch, pDirect, bEnd)) {
            bool bWritten = false;
            try {
                bWritten = pDirect ? WriteStep(lines, *pDirect, bEnd) : WriteBatch(lines, batch, step);
            } catch (CDiffers&) {
                // The comparison is over; the pass reads on for the bad lines.
                bDiffers = true;
            }
            if (pDirect)
                pipe.DirectDone(bWritten);
            if (!bWritten) {
                pipe.GiveUp();
                break;
            }
        }
    } catch (...) {
        pipe.m_bAbandon = true;
        pipe.GiveUp();
        reading.join();
        throw;
    }
    reading.join();
    if (pReadError)
        std::rethrow_exception(pReadError);
    return nStatus;
}

// True when the tool may run on one CPU only: a second thread would then only take turns with
// the first, and add the handing over to the work.
bool OneCpu()
{
#ifdef __linux__
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return CPU_COUNT(&set) <= 1;
#endif
    return std::thread::hardware_concurrency() == 1;
}

// fmt's pass that writes: PipedPass, or on one CPU the pass on this thread alone, each step
// written as it is read. The same results either way.
int WritePass(const OPTIONS& options, const SCHEMA& schema, const INPUT& input, bool bReport, CLineWriter& lines,
              bool& bDiffers)
{
    if (!OneCpu())
        return PipedPass(options, schema, input, bReport, lines, bDiffers);
    return ReadPass(options, schema, input, bReport, [&](CRecordReader& reader, bool bEnd) {
        try {
            return WriteStep(lines, reader, bEnd);
        } catch (CDiffers&) {
            // The writer is given up; the pass reads on for the bad lines.
            bDiffers = true;
            return false;
        }
    });
}

// The layout of a file that sort writes again, as it was read: its lines and the records of other
// types as they come, and the places of the sorted records. Each entry: a kind byte and the line
// (u32), then for a line its length (u32) and bytes, for a record of another type its type (u32),
// the block's length (u64) and the block, for sorted records on consecutive lines their count
// (u32).
enum LayoutKind : char { LAYOUT_LINE = 'L', LAYOUT_RECORD = 'R', LAYOUT_SORTED = 'S' };

// What sort holds besides the sorted records: about 1 MiB in memory, the rest in a scratch file.
const size_t LAYOUT_MEMORY = 1024 * 1024;

// Keeps what a writer writes.
class CStringSink final : public CWriterSink {
public:
    void Write(const char* pch, size_t nCount) override { m_strOut.append(pch, nCount); }
    std::string m_strOut;
};

// Makes the lines of sorted records on a thread of the sort, through a writer and a database of
// its own that write them as the output's writer would, checked to read back the same way. A
// record whose lines are refused gets none: the output's writer then refuses it itself, with the
// record's place in the output and its line in the file.
class CSortedLines final : public CLineMaker {
public:
    CSortedLines(const SCHEMA& schema, const INPUT& input, int nType)
        : m_Schema(schema), m_Input(input), m_nType(nType),
          m_Db(schema, std::vector<unsigned long>(schema.arrTypes.size(), 0), m_Source)
    {}

    void Make(const char* const* ppBlocks, size_t nBlocks, std::string& strText, std::vector<size_t>& arrEnds) override
    {
        // The writer's lines of each record, or none for one refused: a record's line ends in
        // CR LF and holds no LF, so the lines are told apart by their LFs.
        m_arrWritten.assign(nBlocks, 0);
        m_Sink.m_strOut.clear();
        CRecordWriter writer;
        if (!writer.Open(m_Db, m_Sink))
            return;
        CLineWriter lines(m_Schema, m_Input, writer);
        m_Source.m_pTarget = &lines.Source();
        for (size_t n = 0; n < nBlocks; ++n) {
            // The blocks lie in the order of the file, not this one: fetched ahead.
            if (n + 8 < nBlocks) {
                __builtin_prefetch(ppBlocks[n + 8]);
                __builtin_prefetch(ppBlocks[n + 8] + 63);
            }
            m_Block.Parse(ppBlocks[n]);
            int nWritten = 0;
            bool bDone = true;
            for (size_t nLine = 0; bDone && nLine < m_Block.Lines(); ++nLine)
                if ((bDone = lines.Line(m_Block.Line(nLine), m_Block.LineLength(nLine), 0)))
                    ++nWritten;
            if (bDone && lines.Record(m_nType, m_Block, m_Block.Comment(), 0))
                ++nWritten;
            else
                nWritten = -1 - nWritten;
            m_arrWritten[n] = nWritten;
        }
        writer.Commit();
        m_Source.m_pTarget = nullptr;
        const std::string& strOut = m_Sink.m_strOut;
        size_t nPos = 0;
        size_t nEnd = strText.size();
        for (size_t n = 0; n < nBlocks; ++n) {
            const bool bRefused = m_arrWritten[n] < 0;
            const int nLines = bRefused ? -1 - m_arrWritten[n] : m_arrWritten[n];
            for (int nLine = 0; nLine < nLines; ++nLine) {
                const size_t nLf = strOut.find('\n', nPos);
                if (nLf == std::string::npos || nLf == nPos || strOut[nLf - 1] != '\r')
                    throw CScratchError{"the sorted records' lines are not as written"};
                if (!bRefused) {
                    strText.append(strOut, nPos, nLf - 1 - nPos);
                    strText += '\n';
                }
                nPos = nLf + 1;
            }
            if (!bRefused) {
                strText += '\0';
                nEnd = strText.size();
            }
            arrEnds[n] = nEnd;
        }
    }

private:
    const SCHEMA& m_Schema;
    const INPUT& m_Input;
    int m_nType;
    CForwardSource m_Source;
    CStoreDb m_Db;
    CStringSink m_Sink;
    CBlockValues m_Block;
    std::vector<int> m_arrWritten;  // per record: its lines, or -1 - the lines before its refusal
};

// The line makers of a sort on nThreads threads: at most 8, since each holds a batch of lines and
// a writer (about 0.5 MiB) beside the buffer.
std::vector<std::unique_ptr<CLineMaker>> SortedLines(const SCHEMA& schema, const INPUT& input, int nType, int nThreads)
{
    std::vector<std::unique_ptr<CLineMaker>> arrMakers;
    for (int n = 0; n < std::min(nThreads, 8); ++n)
        arrMakers.push_back(std::make_unique<CSortedLines>(schema, input, nType));
    return arrMakers;
}

class CSortPass {
public:
    CSortPass(const SCHEMA& schema, const INPUT& input, const SORT_PLAN& plan, unsigned long long nBudget, int nThreads)
        : m_Schema(schema), m_Plan(plan), m_Layout(LAYOUT_MEMORY),
          m_Sort(schema.arrTypes[static_cast<size_t>(plan.nType)], plan.arrKeys, nBudget, nThreads,
                 SortedLines(schema, input, plan.nType, nThreads))
    {}

    // ReadPass's step.
    bool Step(CRecordReader& reader, bool bEnd)
    {
        const std::vector<std::string>& arrBetween = reader.Between();
        const bool bSorted = !bEnd && reader.Type() == m_Plan.nType;
        const size_t nStay = arrBetween.size() - (bSorted ? AttachedLines(arrBetween, m_bAfterSorted) : 0);
        const uint32_t nLine = static_cast<uint32_t>(reader.Line());
        for (size_t n = 0; n < nStay; ++n) {
            Entry(LAYOUT_LINE, nLine);
            const uint32_t nLength = static_cast<uint32_t>(arrBetween[n].size());
            if (nLength != arrBetween[n].size())
                throw CScratchError{"a comment line of 4 GiB or more"};
            m_Layout.Append(&nLength, sizeof nLength);
            m_Layout.Append(arrBetween[n].data(), nLength);
        }
        if (bEnd)
            return true;
        m_bAfterSorted = bSorted;
        CReaderValues values(reader);
        if (bSorted) {
            SortedEntry(nLine);
            m_Sort.Add(values, reader.LineComment(), arrBetween, nStay);
            return true;
        }
        m_strBlock.clear();
        AppendBlock(m_strBlock, values, reader.LineComment(), arrBetween, nStay);
        Entry(LAYOUT_RECORD, nLine);
        const uint32_t nType = static_cast<uint32_t>(reader.Type());
        const uint64_t nLength = m_strBlock.size();
        m_Layout.Append(&nType, sizeof nType);
        m_Layout.Append(&nLength, sizeof nLength);
        m_Layout.Append(m_strBlock.data(), m_strBlock.size());
        return true;
    }

    // Sorts what was read: the runs merged as they are written.
    void Finish()
    {
        EndSorted();
        m_Sort.Finish();
        m_Layout.StartReading();
    }

    // Writes the file in its new order: false after a refusal, which lines keeps.
    bool Write(CLineWriter& lines)
    {
        char chKind;
        while (m_Layout.Read(&chKind, 1)) {
            uint32_t nLine = 0;
            Take(&nLine, sizeof nLine);
            const int nAt = static_cast<int>(nLine);
            if (chKind == LAYOUT_LINE) {
                uint32_t nLength = 0;
                Take(&nLength, sizeof nLength);
                m_strBlock.resize(nLength);
                Take(&m_strBlock[0], nLength);
                if (!lines.Line(m_strBlock.data(), nLength, nAt))
                    return false;
            } else if (chKind == LAYOUT_RECORD) {
                uint32_t nType = 0;
                uint64_t nLength = 0;
                Take(&nType, sizeof nType);
                Take(&nLength, sizeof nLength);
                m_strBlock.resize(static_cast<size_t>(nLength));
                Take(&m_strBlock[0], static_cast<size_t>(nLength));
                m_Block.Parse(m_strBlock.data());
                if (!lines.Record(static_cast<int>(nType), m_Block, m_Block.Comment(), nAt))
                    return false;
            } else {
                uint32_t nCount = 0;
                Take(&nCount, sizeof nCount);
                for (uint32_t n = 0; n < nCount; ++n)
                    if (!WriteSorted(lines, nAt + static_cast<int>(n)))
                        return false;
            }
        }
        return true;
    }

private:
    bool WriteSorted(CLineWriter& lines, int nAt)
    {
        const SORTED_RECORD* pSorted = m_Sort.Next();
        if (!pSorted)
            throw CScratchError{"a sorted record is missing"};
        if (pSorted->pszLines) {
            lines.MadeRecord(m_Plan.nType, pSorted->pszLines);
            return true;
        }
        const CBlockValues* pRecord = pSorted->pBlock;
        for (size_t n = 0; n < pRecord->Lines(); ++n)
            if (!lines.Line(pRecord->Line(n), pRecord->LineLength(n), nAt))
                return false;
        return lines.Record(m_Plan.nType, *pRecord, pRecord->Comment(), nAt);
    }
    // The places of sorted records on consecutive lines make one entry: its first line and how
    // many follow it.
    void SortedEntry(uint32_t nLine)
    {
        if (m_nSorted && nLine == m_nSortedLine + m_nSorted && m_nSorted < UINT32_MAX) {
            ++m_nSorted;
            return;
        }
        EndSorted();
        m_nSortedLine = nLine;
        m_nSorted = 1;
    }
    void EndSorted()
    {
        if (!m_nSorted)
            return;
        const uint32_t nCount = m_nSorted;
        m_nSorted = 0;
        Entry(LAYOUT_SORTED, m_nSortedLine);
        m_Layout.Append(&nCount, sizeof nCount);
    }
    void Entry(LayoutKind nKind, uint32_t nLine)
    {
        if (nKind != LAYOUT_SORTED)
            EndSorted();
        const char chKind = nKind;
        m_Layout.Append(&chKind, 1);
        m_Layout.Append(&nLine, sizeof nLine);
    }
    void Take(void* p, size_t nCount)
    {
        if (nCount && !m_Layout.Read(p, nCount))
            throw CScratchError{"the layout read back short"};
    }

    const SCHEMA& m_Schema;
    const SORT_PLAN& m_Plan;
    CSpool m_Layout;
    CExternalSort m_Sort;
    std::string m_strBlock;
    CBlockValues m_Block;
    bool m_bAfterSorted = false;  // the record read last is of the sorted type
    uint32_t m_nSortedLine = 0;   // the sorted records not yet in the layout: the first's line
    uint32_t m_nSorted = 0;       // and their count
};

// The target of a rewrite: the file to write, standard output, or a comparison (--check).
struct TARGET {
    std::string strPath;  // a file; empty: standard output or the comparison
    std::string strDisplay;
    bool bToFile = false;
};

// Opens a writer on the target and runs fnWrite(writer, bDiffers) in it. For --check, bDiffers is
// set when the output differs from the file. The status of the work.
int WriteTarget(const OPTIONS& options, const SCHEMA& schema, const INPUT& input, const TARGET& target, bool& bDiffers,
                const std::function<int(CLineWriter&)>& fnWrite)
{
    CForwardSource source;
    CStoreDb db(schema, std::vector<unsigned long>(schema.arrTypes.size(), 0), source);
    int nStatus = EXIT_TROUBLE;  // what fnWrite gave; stays so when the writer fails first
    const auto fnRun = [&](CRecordWriter& writer) {
        CLineWriter lines(schema, input, writer);
        source.m_pTarget = &lines.Source();
        nStatus = fnWrite(lines);
        if (nStatus != EXIT_CLEAN || bDiffers)
            return false;
        if (!lines.Refusal().empty()) {
            lines.ShowRefusal();
            nStatus = EXIT_TROUBLE;
            return false;
        }
        // What was written must be the file that was read, to its last byte; a file target is
        // not written either once the name names another file, which -i would overwrite unseen.
        if (InputChanged(input, target.bToFile)) {
            Changed(input);
            nStatus = EXIT_TROUBLE;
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
        try {
            if (WriteWith(db, std::string(), &compare, input.strDisplay, fnRun))
                bDiffers = !compare.AtEnd();
            else if (!bDiffers)
                return nStatus == EXIT_CLEAN ? EXIT_TROUBLE : nStatus;
        } catch (CDiffers&) {
            bDiffers = true;
        } catch (CException* pException) {
            Trouble(input.strDisplay, ExceptionText(pException));
            pException->Delete();
            return EXIT_TROUBLE;
        }
        return nStatus;
    }
    if (!target.bToFile) {
        // Standard output gets each piece as it is made: no scratch file, no size limit of one.
        CStdoutSink out;
        try {
            return WriteWith(db, std::string(), &out, "<stdout>", fnRun) ? EXIT_CLEAN
                   : nStatus == EXIT_CLEAN                               ? EXIT_TROUBLE
                                                                         : nStatus;
        } catch (CStdoutFailed&) {
            return EXIT_TROUBLE;
        }
    }
    if (WriteWith(db, target.strPath, nullptr, target.strDisplay, fnRun))
        return EXIT_CLEAN;
    return nStatus == EXIT_CLEAN ? EXIT_TROUBLE : nStatus;
}

// fmt of one file: to a file or compared, in one pass that writes as it checks; to standard
// output, which cannot take back what reached it, a checking pass first.
int FmtOne(const OPTIONS& options, const SCHEMA& schema, const INPUT& input, const TARGET& target, bool& bNotCanonical)
{
    bool bDiffers = false;
    if (options.bCheck || target.bToFile) {
        int nStatus = WriteTarget(options, schema, input, target, bDiffers, [&](CLineWriter& lines) {
            return WritePass(options, schema, input, true, lines, bDiffers);
        });
        if (nStatus == EXIT_CLEAN && bDiffers) {
            Out(Printable(input.strDisplay) + "\n");
            bNotCanonical = true;
        }
        return nStatus;
    }
    READ_STATS stats;
    int nStatus = CheckPass(options, schema, input, stats);
    if (nStatus != EXIT_CLEAN)
        return nStatus;
    if (InputChanged(input)) {
        Changed(input);
        return EXIT_TROUBLE;
    }
    return WriteTarget(options, schema, input, target, bDiffers,
                       [&](CLineWriter& lines) { return WritePass(options, schema, input, false, lines, bDiffers); });
}

// The threads that sort a buffer: --parallel, else the cores, at most 8, and no more than one
// for each 64 MiB left to the tool, since each thread's stack takes address space as well.
int SortThreads(const OPTIONS& options, unsigned long long nLeft)
{
    if (options.nParallel)
        return options.nParallel;
    const unsigned long long nCores = std::max(1u, std::thread::hardware_concurrency());
    return static_cast<int>(std::max(1ull, std::min({8ull, nCores, nLeft / (64ull << 20)})));
}

// The bytes sort's buffer may take: -S, else half the memory left to the tool once the threads'
// stacks (8 MiB each) are set aside, at most 1 GiB: a larger buffer sorts no faster than runs of
// that size and their merge (docs/performance.md).
unsigned long long SortBudget(const OPTIONS& options, unsigned long long nLeft, int nThreads)
{
    if (options.nBufferSize)
        return options.nBufferSize;
    const unsigned long long nStacks = static_cast<unsigned long long>(nThreads - 1) * (8ull << 20);
    const unsigned long long nHalf = (nLeft > nStacks ? nLeft - nStacks : 0) / 2;
    return std::max(std::min(nHalf, 1ull << 30), MIN_SORT_BUFFER);
}

// sort of one file: read once, the sorted type through a bounded buffer and sorted runs, then
// written in the file's layout.
int SortOne(const OPTIONS& options, const SCHEMA& schema, const SORT_PLAN& plan, const INPUT& input,
            const TARGET& target)
{
    const unsigned long long nLeft = MemoryLeft();
    const int nThreads = SortThreads(options, nLeft);
    CSortPass pass(schema, input, plan, SortBudget(options, nLeft, nThreads), nThreads);
    int nStatus = ReadPass(options, schema, input, true,
                           [&](CRecordReader& reader, bool bEnd) { return pass.Step(reader, bEnd); });
    if (nStatus != EXIT_CLEAN)
        return nStatus;
    if (InputChanged(input)) {
        Changed(input);
        return EXIT_TROUBLE;
    }
    pass.Finish();
    bool bDiffers = false;
    return WriteTarget(options, schema, input, target, bDiffers, [&](CLineWriter& lines) {
        // A refusal stops the writing; lines keeps it for WriteTarget to show.
        pass.Write(lines);
        return EXIT_CLEAN;
    });
}

// Writes one file again; bNotCanonical is set when --check finds it differs.
int RewriteOne(const OPTIONS& options, const SCHEMA& schema, const SORT_PLAN& plan, const std::string& strFile,
               bool& bNotCanonical)
{
    INPUT input;
    if (!OpenInput(strFile, input) || !HoldInput(input))
        return EXIT_TROUBLE;
    TARGET target;
    target.strPath = options.bInPlace ? input.strFile : options.strOutput;
    target.bToFile = !options.bCheck && !target.strPath.empty() && target.strPath != "-";
    target.strDisplay = options.bInPlace ? input.strDisplay : target.strPath;
    try {
        return plan.bSort ? SortOne(options, schema, plan, input, target)
                          : FmtOne(options, schema, input, target, bNotCanonical);
    } catch (CScratchError& error) {
        Trouble(input.strDisplay, error.strWhy + "; nothing written");
        return EXIT_TROUBLE;
    } catch (std::bad_alloc&) {
        Trouble(input.strDisplay, "out of memory (a smaller -S may do); nothing written");
        return EXIT_TROUBLE;
    }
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
                           "that. To a file (-i, -o) and with --check the file is read once, each line checked\n"
                           "as it is written: at a bad line the writing stops, every bad line is still reported,\n"
                           "and the target keeps its old content. Standard output cannot take back what reached\n"
                           "it, so there the file is checked first and read again to write it. Every pass reads\n"
                           "the file opened first; one changed meanwhile is refused. A pass that writes reads on\n"
                           "one thread and writes on another; memory holds one line and about 1 MiB of lines on\n"
                           "their way to the writer.\n"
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
    "Usage: textdb sort -s SCHEMA [-t TYPE] -k FIELD[:asc|:desc] [-k ...] [-S SIZE] [-i | -o OUT]\n"
    "       FILE...\n"
    "Sort the records of one type on the fields that -k names, the first key first, each\n"
    "ascending unless :desc follows its name (asc and desc in any case); records equal on\n"
    "every key keep their order. Numbers compare by value, texts byte by byte. Everything\n"
    "else is written as fmt writes it, to standard output unless -i or -o is given, and a\n"
    "double that %.12g would round is refused unless --round is given, as fmt refuses it.\n"
    "The sorted records take the places of that type's records; each takes its comment\n"
    "along, and the comment lines right above it when a record of its type is right above\n"
    "them; every other line stays where it is. The file is read once, and nothing is written\n"
    "when it has a bad line. The records of the sorted type go through a buffer of -S bytes:\n"
    "when it fills, it is sorted and written to a scratch file (mode 0600, in TMPDIR, with no\n"
    "name, gone however the tool ends), and the sorted runs are merged at the end. Peak memory\n"
    "stays under the buffer plus about 16 MiB (docs/format.md); the other lines wait in 1 MiB\n"
    "of memory, the rest of them in a scratch file.\n"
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
    "  -S, --buffer-size SIZE  the memory for the records sorted: bytes, or with K, M or G,\n"
    "                          at least 64K (default: half the memory left to the tool,\n"
    "                          at most 1G)\n"
    "      --parallel N        sort the buffer on N threads (default: the cores, at most 8)\n"
    "  -h, --help              show this help\n";

int CmdSort(const OPTIONS& options) { return CmdRewrite(options, true); }

}  // namespace

const COMMAND_DEF g_cmdSort = {"sort",
                               CmdSort,
                               "schema output in-place type key round max-errors buffer-size parallel help ",
                               "sort -s SCHEMA -k FIELD[:desc]... FILE",
                               "sort the records of one type on one or more keys",
                               s_szSortHelp,
                               CMD_WRITES_RECORDS,
                               ""};

}  // namespace textdb
