// Reading a record file as a schema describes it: the engine's database built from the schema,
// and CRecordReader, which hands out one checked record or one bad line at a time. What the
// engine cannot see (NUL bytes, a byte-order mark) it is shown by the engine's reader as each
// line is read, so the file is read once. A reader of raw lines serves the other formats.
// Memory: the line being read and its values, at their real length; nothing else grows.
#ifndef TEXTDB_DATADB_H
#define TEXTDB_DATADB_H

#include "Io.h"
#include "Schema.h"
#include "SchemaDb.h"
#include "Values.h"

#include <OrvTextDb/ReaderLine.h>
#include <OrvTextDb/TextDb.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace textdb {

// The check of one value of field, as CheckInt, CheckDouble or CheckString judges it, with
// bRounds set to what RoundsWhenWritten says of a double that passed (false otherwise). The
// usual forms are judged here in one pass over the text, any other by those checks. An empty
// number is for the caller to pass over: it is no number, and no 0 either.
ValueIssue CheckValue(const SCHEMA_FIELD& field, const char* pszText, bool& bRounds);

// A value of the line read last that did not pass as it stands.
struct FLAGGED_VALUE {
    int nField;
    ValueIssue nIssue;    // VALUE_OK: it passed, but the written form would round it
    std::string strText;  // the value as the line gave it
};

// The record type of a schema, holding the values of the line read last as texts. Each value
// is checked as the engine hands it over, so that a line is judged in the one pass that reads
// it; what did not pass is kept for the reader's messages.
class CDataRecDef final : public CRecDefIntf {
public:
    explicit CDataRecDef(const SCHEMA_TYPE& type);

    void SetField(int nField, const char* pszText) override;
    void Clean() override;
    const char* FieldName(unsigned short nField) override;

    const SCHEMA_TYPE& Type() const { return m_Type; }
    // Values the line gave; fields after them got none.
    int Given() const { return m_nGiven; }
    // The text of field nField as read; empty when the line gave none, or when values are not
    // kept (KeepValues).
    const std::string& Value(int nField) const { return m_arrValues[static_cast<size_t>(nField)]; }
    // The values of the line that did not pass, in field order; empty values of number fields
    // are none of them. Valid until the next line of this type.
    const std::vector<FLAGGED_VALUE>& Flagged() const { return m_arrFlagged; }
    // Gives back the storage of the values read, which Clean keeps for the next line.
    void Release();
    // Whether SetField keeps the texts (the default). A pass that only checks keeps none, so
    // that no value is copied out of the line.
    void KeepValues(bool bKeep) { m_bKeep = bKeep; }

private:
    // The value that did not pass at once, checked by CheckValue and flagged when it fails;
    // kept as well, when values are. Both out of line (DataDb.cpp).
    void CheckFully(int nField, const char* pszText);
    void KeepValue(int nField, const char* pszText);

    const SCHEMA_TYPE& m_Type;
    std::vector<std::string> m_arrValues;
    int m_nValues;  // fields that take a value: m_arrValues.size()
    // What the check of each field's value needs, beside each other for the hot loop.
    struct FIELD_KIND {
        MemoDbType nType;
        int nSize;  // bytes, a string's terminator included
    };
    std::vector<FIELD_KIND> m_arrKinds;
    std::vector<FLAGGED_VALUE> m_arrFlagged;
    int m_nGiven = 0;
    bool m_bKeep = true;
};

// The engine's database of a schema's record types, for reading.
class CDataDb final : public CSchemaDb<CDataRecDef> {
public:
    // The schema must outlive the database.
    explicit CDataDb(const SCHEMA& schema);

    // The tokens of that line as the reader split it; valid until the next read, Open or Close.
    CReaderLine LastLine() { return CReaderLine(m_File); }
    // Shows every line the engine reads from now on to pWatch (null: none).
    void Watch(CLineWatch* pWatch) { CReaderLine::Watch(m_File, pWatch); }
};

// The problems of a raw line that the engine would pass over: a NUL byte (the engine reads a
// line only up to it) and, on line 1, a UTF-8 byte-order mark unless bBomAllowed.
std::vector<std::string> LineProblems(const char* pLine, size_t nLen, int nLine, bool bBomAllowed);

// True when line 1 is a UTF-8 byte-order mark before a comment line or a blank line (only
// blanks before the marker, or nothing): the mark then stands in no value, so it is harmless.
bool BomBeforeNoValue(const char* pLine, size_t nLen, const std::string& strComment);

// True when the file's line ends are lone carriage returns: no LF among its first bytes (the
// whole file, when it is small), and a CR with more bytes after it. The reader ends lines at
// LF only, so such a file is one line to it. False when the file cannot be read; its opening
// reports that.
bool HasLoneCrLineEnds(const std::string& strPath);
// The message for such a file, at its line 1.
extern const char g_szLoneCrMessage[];

// The physical lines of a file as the engine's reader splits them (at LF, one CR before the LF
// dropped), with the bytes the engine does not pass on.
class CRawLines {
public:
    CRawLines() = default;
    ~CRawLines();
    CRawLines(const CRawLines&) = delete;
    CRawLines& operator=(const CRawLines&) = delete;

    // False with the system's reason.
    bool Open(const std::string& strPath, std::string& strWhy);
    // Reads the next line: false at the end or after a read error (Errno() then says which).
    bool Next();
    int Line() const { return m_nLine; }  // from 1; 0 before the first
    const std::string& Text() const { return m_strLine; }
    // The line to change in place, until the next Next.
    std::string& MutableText() { return m_strLine; }
    // Takes a byte-order mark off the front of the line (HasBom() stays true).
    void DropBom()
    {
        m_strLine.erase(0, 3);
        m_bBomDropped = true;
    }
    int Errno() const { return m_nErrno; }
    // The bytes of the file taken so far, up to the end of the line read last.
    unsigned long long BytesRead() const { return m_nFilled - (m_nEnd - m_nPos); }
    // LineProblems of the line read last.
    std::vector<std::string> Problems(bool bBomAllowed = false) const;
    // True on line 1 when it begins with a UTF-8 byte-order mark.
    bool HasBom() const;

private:
    bool Fill();

    int m_nFd = -1;
    std::vector<char> m_arrBuf;
    size_t m_nPos = 0, m_nEnd = 0;
    unsigned long long m_nFilled = 0;  // bytes read from the file into the buffer
    bool m_bEof = false;
    int m_nLine = 0;
    int m_nErrno = 0;
    bool m_bBomDropped = false;
    std::string m_strLine;
};

enum ReadStep {
    STEP_RECORD,  // a record without a problem: Type(), Line(), Def(), AnyValues()
    STEP_BAD,     // a bad line: Line(), Messages()
    STEP_END,     // the end of the file
};

// Reads a file record by record through the engine, checking every value and every raw line.
class CRecordReader {
public:
    // Both must outlive the reader.
    CRecordReader(const SCHEMA& schema, const INPUT& input);

    // A double given with more digits than the written form keeps is bad data from now on, for
    // the commands that write the file again; it is only counted otherwise.
    void RefuseRounding() { m_bRefuseRounding = true; }
    // The records' values are only checked, never asked for: Def().Value gives empty texts, and
    // no good value is copied out of the line.
    void ChecksOnly();
    // The file read is a piece of a larger one that does not start at its line 1: what only
    // the start of a file can hold (a byte-order mark, lone CR line ends) is not looked for.
    // Call before Open.
    void NotAtFileStart() { m_Watch.bFileStart = false; }
    // The doubles read so far that the written form would round.
    long long Rounded() const { return m_nRounded; }
    // Keeps, from now on, the lines that give no record (comment lines, blank lines) and each
    // record line's comment, for the commands that write the file again in its own layout.
    void KeepLayout()
    {
        m_Layout.strMarker = m_Schema.strComment;
        m_Watch.m_pLayout = &m_Layout;
    }
    // With KeepLayout: the lines read before the record (or, at STEP_END, after the last one)
    // that give no record, as they stand without their line ends; valid until the next Next.
    const std::vector<std::string>& Between() const { return m_Layout.arrBetween; }
    // With KeepLayout: the record line's comment, from the blanks before the comment marker to
    // the end of the line; empty when it has none.
    const std::string& LineComment() const { return m_Layout.strComment; }

    // False after a message when the file cannot be opened.
    bool Open();
    // The next record or bad line, in the order of the file. Throws CFileException* on a read
    // error.
    ReadStep Next();
    void Close();

    int Type() const { return m_nType; }
    int Line() const { return m_nLine; }
    const CDataRecDef& Def() const { return m_Db.Def(m_nType); }
    // Frees the values of the record read last, for a caller that does not need them: a long
    // line's values need not stay held until the next line of their type.
    void ReleaseValues() { m_Db.Def(m_nType).Release(); }
    // The values of a record of a type whose values the engine ignores (any), as the line gives
    // them; split when first asked for, so that a command that only checks holds none.
    const std::vector<std::string>& AnyValues() const;
    // Hands each of those values to fn(pText, nLen) where it stands, none copied.
    void EachAnyValue(const std::function<void(const char*, size_t)>& fn) const;
    // Those values one at a time, where they stand: n from 0 to AnyCount() - 1.
    size_t AnyCount() const;
    const char* AnyText(size_t n) const;
    size_t AnyLength(size_t n) const;
    // What is wrong with the bad line, one message each.
    const std::vector<std::string>& Messages() const { return m_arrMessages; }
    // The bytes of the lines read so far, without their line ends: for progress.
    unsigned long long TextBytes() const { return m_Watch.m_nText; }
    // The physical lines read so far, comment and blank lines included: after STEP_END the
    // file's line count, a last line without a line end counted too.
    int LinesRead() const { return m_Watch.m_nLine; }

private:
    // Stops the engine's reading at a raw line with a problem, which is then reported in its
    // place: thrown from the watch, caught in Next.
    struct RAW_PROBLEM {
        int nLine;
        std::vector<std::string> arrMessages;
    };
    // A raw line to pass over without a word: thrown from the watch, caught in Next.
    struct RAW_SKIP {};
    // What a Next call read besides the record's values: the lines that give no record, kept
    // whole, and of the line that gives one only its comment, so that a long record line is not
    // copied.
    struct LAYOUT {
        std::string strMarker;  // the comment marker; empty: none
        std::vector<std::string> arrBetween;
        size_t nLines = 0;  // lines kept since the last Next began, the first ones of arrBetween
        std::string strComment;
        bool bRecordLine = false;  // a line that gives a value was read since the last Next began
    };
    class CRawWatch final : public CLineWatch {
    public:
        unsigned long long m_nText = 0;  // bytes of the lines shown, without their line ends
        int m_nLine = 0;                 // the line shown last, from 1; 0: none yet
        void OnLine(int nLine, const char* pLine, size_t nLen) override;

        const std::string* pComment = nullptr;  // the schema's comment marker
        bool bFileStart = true;                 // line 1 is the file's first line
        bool bLoneCr = false;                   // the file's line ends are lone CRs
        LAYOUT* m_pLayout = nullptr;            // null: no layout kept
    };
    // Ends what the Next call kept: bRecord keeps the comment of the record line read.
    void SettleLayout(bool bRecord);

    // The message of a bad line that the engine reported.
    std::string EngineMessage(int nError, const std::string& strText) const;
    void CheckValues();

    const SCHEMA& m_Schema;
    const INPUT& m_Input;
    mutable CDataDb m_Db;
    CRawWatch m_Watch;
    LAYOUT m_Layout;
    bool m_bEngineDone = false;
    bool m_bRefuseRounding = false;
    long long m_nRounded = 0;
    int m_nType = -1;
    int m_nLine = 0;
    mutable std::vector<std::string> m_arrAny;
    mutable bool m_bAnySplit = false;  // m_arrAny holds the values of the record read last
    std::vector<std::string> m_arrMessages;
};

}  // namespace textdb

#endif
