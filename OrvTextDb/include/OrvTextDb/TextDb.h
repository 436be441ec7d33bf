// The text database engine: record definitions (CRecDefIntf), the database (CTextDb) that reads
// and writes record files through them, and the exception (CTextDbException) for bad data.
// This is the one header a host includes for the engine.
#ifndef ORVTEXTDB_TEXTDB_H
#define ORVTEXTDB_TEXTDB_H

#include <OrvSupport/ProgramError.h>
#include <OrvSupport/TokString.h>
#include <OrvTextDb/Export.h>
#include <OrvTextDb/MemoDbTypes.h>
#include <Platform/Afx.h>

#include <cstddef>

// Error codes of CTextDbException.
#define TDBERR_NONE 0
#define TDBERR_RECTYPE 1    // "Invalid record type: %s" - the line's first token
#define TDBERR_EXCEEDING 2  // "Exceeding field: %s" - the first value beyond the field count
#define TDBERR_MISSING 3    // "Field missing: %s" - the name of the first field without a value

// One record type of a file, as the host derives it: the base holds what the engine must know,
// the host's overrides store and give back the texts of the fields in the host's own records.
// The engine keeps a plain pointer: the definition outlives the database that holds it.
// Not thread-safe: the engine calls a definition on the thread that uses its database, so a
// definition shared by several databases is used by one of them at a time.
class ORVTEXTDB_API CRecDefIntf {
public:
    // The two counts start at 0; the derived class sets both before the definition is used.
    CRecDefIntf();
    CRecDefIntf(const CRecDefIntf& other);
    CRecDefIntf& operator=(const CRecDefIntf& other);

    // The address of record nRec of the collection; the base gives NULL. The engine passes the
    // pointer on without keeping it: it lives as long as the host's collection keeps the record.
    virtual void* RecPtr(int nRec);
    // Stores pszText as field nField of the working record. Called once per value read.
    // pszText is valid only during the call; copy what you keep.
    virtual void SetField(int nField, const char* pszText);
    // Selects record nRec for GetField; nonzero when it exists. The base gives 0.
    virtual int SetRec(int nRec);
    // The type of field nField; MEMODB_STRING puts the written text between double quotes.
    virtual MemoDbType FieldType(int nField);
    // The text of field nField of the selected record.
    virtual CString GetField(int nField);
    // The number of records in the collection.
    virtual unsigned long NumRecs();
    // Adds the working record to the collection.
    virtual void AddRec();
    // Resets the working record before each line of this type; leaves added records alone.
    virtual void Clean();
    // The name of field nField, shown by the "Field missing" error; the base gives NULL.
    virtual const char* FieldName(unsigned short nField);
    // Virtual, so that a host may delete a definition through any of its classes; declared after
    // the operations above so that their slots stay where hosts built before it expect them.
    virtual ~CRecDefIntf();

    int NumRqFields() { return m_nRqFields; }
    int NumFields() { return m_nFields; }
    // Sets the required count once m_nFields is set: n above m_nFields gives 0, anything else n
    // (a negative n, like 0, lets a line carry any number of values down to none).
    void SetNumRqFields(int n);

protected:
    friend class CTextDb;        // reads the keyword, the header and the binding
    friend class CRecordWriter;  // reads the keyword and the binding

    // Binds the definition to fixed-layout records (docs/hosts.md, "Typed records"): from then on
    // the reader converts each value straight into pWork, field i as pFields[i] describes it,
    // instead of calling SetField, and the writer formats each field straight from RecPtr(n)
    // instead of calling SetRec, GetField and FieldType. Clean, AddRec, NumRecs, FieldName and
    // RecPtr are still called as before. The conversions are CMemoDb's (MemoDb.h). A line or
    // record of a field count above nFields takes the virtual calls. pFields (not copied, like
    // CMemoDb's names) and pWork must live as long as the binding; a null table, a count below 1
    // or a null pWork unbinds, and so does a table with a field of another type than int, double
    // or string, or a negative offset (reported through ProgramError). A copy of a definition is
    // never bound (it would write into the working record of the original), and assignment keeps
    // the binding of the definition assigned to. Call it before the definition is used.
    void BindRecords(const MEMODB_REC* pFields, int nFields, void* pWork);

    int m_nRqFields;       // the fewest values a line of this type carries
    int m_nFields;         // field count, the most values a line carries; -1: values ignored
    CString m_strKeyword;  // the keyword that begins this type's lines, case-sensitive
    CString m_strHeader;   // written unchanged before this type's records; empty by default

    // --- Not part of the interface: the binding, set only through BindRecords. ---
private:
    const MEMODB_REC* m_pBindFields;  // the host's table; null: not bound
    int m_nBindFields;                // its field count; 0: not bound
    void* m_pBindWork;                // the working record the reader converts into
};

// Bad data in a record file: thrown as a pointer made with new; the catcher calls Delete.
// One thread at a time per object; it may be caught and used on another thread than the one
// that threw it.
class ORVTEXTDB_API CTextDbException : public CException {
public:
    static const CRuntimeClass classCTextDbException;

    // Error code, file name, line (from 1) and the item the message names. Null strings are
    // taken as empty; the file name is kept in upper case.
    CTextDbException(int nError, const char* pszFile, int nLine, const char* pszText);
    ~CTextDbException() override;
    const CRuntimeClass* GetRuntimeClass() const override;

    // "FILE:\t<file>\nLINE:\t<line>\nERROR:\t<message>" into strMessage. For TDBERR_MISSING
    // m_strText is made upper case first, and stays so.
    void BuildMessage(CString& strMessage);
    // The message, cut to nMaxError - 1 bytes and terminated; nothing with nMaxError 0. The help
    // context is left alone. Returns TRUE.
    BOOL GetErrorMessage(char* pszError, unsigned int nMaxError, unsigned int* pnHelpContext = nullptr) override;
    // Shows the message with AfxMessageBox(message, nType, 0) and returns its result.
    int ReportError(unsigned int nType = MB_OK, unsigned int nMessageID = 0) override;

    int m_nLine;        // line of the file, from 1
    int m_nError;       // TDBERR_*
    CString m_strText;  // the item the message names
    CString m_strFile;  // the file name, upper case
};

// ------------------------------------------------------------------------------------------------
// Implementation detail, not part of the interface: hosts must not use CTextDbFile (nor
// CTextDb::m_File). It is declared here only because CTextDb holds one by value, is not
// exported, and may change in any release.
// ------------------------------------------------------------------------------------------------

class CLineHold;
class CLineWatch;

// The line reader of the engine: hands out a file's lines as token lists, skipping the lines
// without tokens and cutting comments off, and counts every physical line. One thread at a time.
class CTextDbFile : public CStdioFile {
public:
    CTextDbFile();
    ~CTextDbFile();

    // Opens the file for reading; the separators are kept by pointer, the comment marker copied.
    // 1 when open, 0 when not (the other members keep what they held). A file still open is
    // closed first.
    int Open(const char* pszFileName, const char* pszSeps, const char* pszComment);
    void SetComment(const char* pszComment);  // null: no comments
    void Close();                             // harmless when nothing is open
    // Reads on to the next line that gives a token: 1, or 0 at the end or with no file open.
    int ReadLine();
    int CurLine() { return m_nCurLine; }  // index from 0 of the last line read; -1 after Open
    // Valid until the next ReadLine, Open or Close. The tokens are split in place in the file's
    // read buffer (zero-terminated there); Open and Close first copy them out of it. A line that
    // a ReadRecord call holds (CLineHold) is handed to the hold before the reader moves on.
    CTokString* Tokens() { return &m_Toks; }
    // For the library's own tests (not inline, so hosts cannot link it): counting goes on from
    // nLine as the index of the last line read.
    void SetCurLine(int nLine);

private:
    friend class CLineHold;
    friend class CReaderLine;
    // Gives the line to the ReadRecord call that holds it, if one still reads it from here, so
    // that its texts outlive the buffer and the tokens about to be reused or freed.
    void HandOver();

    int m_nCurLine;         // last physical line read, from 0; stays at INT_MAX once there
    int m_bOpen;            // a file is open through Open
    CTokString m_Toks;      // tokens of the last line read
    CString m_strComment;   // the comment marker; empty: none
    const char* m_pszSeps;  // the database's separators, not a copy
    CLineHold* m_pHold;     // the innermost ReadRecord call handing out a line; null: none
    CLineWatch* m_pWatch;   // shown every physical line as read; null: none
};

// A database of one or more record types kept in a text file. The host derives from it and
// overrides Init to register its definitions and set the separators, the comment marker and the
// keyword mode. Not copyable.
// Host errors met on the way (a null definition pointer, records to write without a separator)
// are reported through ProgramError, and the operation gives the result stated below.
//
// Not thread-safe: one thread at a time per database and its definitions; databases that share
// no definition are independent, and CheckVer may run on any thread at any time.
class ORVTEXTDB_API CTextDb {
public:
    // No definitions; until Init has run, m_bKeyword is 0 and m_pszSeps and m_pszComment null.
    CTextDb();
    CTextDb(const CTextDb&) = delete;
    CTextDb& operator=(const CTextDb&) = delete;

    // Opens the file for reading, running Init first if it has not run; a file still open is
    // closed first. 1 opened, 0 not; the file's full path is kept in either case (FileName).
    // Separators that hold a double quote are reported through ProgramError each time; the file
    // is read all the same.
    int Open(const char* pszFileName);
    // Reads the next record line: nRecType receives its type (-1 when none), bAdd nonzero adds
    // the record. 1 when a record line was read, 0 at the end. Throws CTextDbException* on bad
    // data (the reader then stands after the bad line) and CFileException* on a read error.
    // With no definition registered, or a null one to read into, it reports a programming error
    // and returns 0. A field count below -1 is read like -1: the line's values are ignored.
    // Re-entrant: the definition's Clean and SetField may call Open, Close, Load and ReadRecord
    // on this database. The line being read still hands over every value it holds, each text
    // valid until this call returns, and an error in its count still names its own file, line
    // and item; then reading goes on from where the nested calls left the reader: after a Close
    // or a Load the next call gives 0 (nothing is open), after an Open it reads the new file
    // from its start (0 when it failed), after a ReadRecord it reads past the lines that one
    // took.
    int ReadRecord(int& nRecType, int bAdd);
    void Close();
    // Reads the whole file: 1 read to its end, 0 not opened. Exceptions pass through and leave
    // the file open (Close it). A definition's nested call moves it as it moves ReadRecord: after
    // a Close or Load it stops, giving 1; after an Open it reads the new file to its end.
    int Load(const char* pszFileName);
    // What definition nRecType's RecPtr gives for nRec, passed on as it is (see
    // CRecDefIntf::RecPtr for how long it lives); NULL for a type out of range, negative included.
    void* RecPtr(int nRecType, int nRec);
    int RecTypes() { return m_nRecTypes; }
    // The full path of the file Open last tried; the text lives until the next Open (Load opens
    // too) or the end of the object.
    const char* FileName() { return m_strFileName; }
    // The version on the file's first line (";V<n>", the number read as atoi reads it, clamped to
    // INT_MIN or INT_MAX beyond the int range), 0 when it has none, -1 when it cannot be opened
    // (a first line of ";V-1" gives -1 as well).
    static int CheckVer(const char* pszFileName);
    // Writes every definition's records. Only a file that an open for writing would accept is
    // written, and it keeps its identity: it is replaced atomically where the new file can be
    // given its owner, mode and attributes, and otherwise written in place with the old content
    // kept aside for an undo (docs/robustness.md lists which files get which). Lines are written
    // as they are formatted, in bounded memory, each checked to read back as the values given:
    // a text exactly, any other value up to blanks at its ends and one pair of quotes around it.
    // A value that is no text and would not read back in its plain form is put between double
    // quotes; nothing else differs from the plain form. 1 done; 0 when the file could not be
    // opened for writing, a definition could not select a record, a definition pointer is null,
    // there are records but no separator (or separators that hold a double quote), a definition
    // requires more values than it has fields, or a value cannot be written so that it reads back
    // (a line feed, a NUL, the comment marker, a double quote before a separator in a text; the
    // last five are reported through
    // ProgramError, naming the type by its keyword and the field by its FieldName, which is asked
    // for only then). On 0 the target is left as it was. Store is CRecordWriter run over every
    // definition's header and records.
    // Throws CFileException* on a write error (EFBIG beyond RLIMIT_FSIZE), after putting the old
    // content back.
    int Store(const char* pszFileName);

protected:
    friend class CRecordWriter;  // writes with the separators, marker, keyword mode and definitions

    // The host's duties: add its definitions to m_arrRecDefs, set m_nRecTypes to their number,
    // set m_bKeyword, point m_pszSeps at a text of at least one character that outlives the
    // object, and point m_pszComment at the comment marker or set it to null. Runs once, from
    // the first Open or Store.
    virtual void Init();

public:
    // Virtual, so that a host's database made with new may be deleted through any of its
    // classes; declared after Init so that Init keeps its slot.
    virtual ~CTextDb();

protected:
    // The index from 0 of the physical line that the reader read last, as the line reader counts
    // it (comment and blank lines included); -1 after Open and before the first Open. A record
    // that ReadRecord has just handed out came from line CurLine() + 1 counted from 1.
    int CurLine() const;

    CPtrArray m_arrRecDefs;    // CRecDefIntf*, one per record type, in registration order
    CTextDbFile m_File;        // the line reader
    CString m_strFileName;     // path of the file Open last opened or tried
    int m_nRecTypes;           // number of record types
    int m_bKeyword;            // record lines begin with their type's keyword
    int m_bInitDone;           // Init has run
    const char* m_pszSeps;     // separator characters; the first is the one written
    const char* m_pszComment;  // comment marker; null or empty: none

private:
    // The values of a line of a bound definition, converted into its working record.
    static void ConvertValues(CRecDefIntf& def, const CTokString& toks, int nLead, int nValues);
};

// Where a CRecordWriter opened on a sink hands its bytes: standard output, a comparison, a
// socket. Write may throw; the exception passes out of the writer's call, and the writer is then
// to be aborted (or destroyed).
class ORVTEXTDB_API CWriterSink {
public:
    virtual ~CWriterSink();
    // The next nCount bytes of the file, in order; pch is valid only during the call.
    virtual void Write(const char* pch, size_t nCount) = 0;
};

// Writes a record file one line at a time, the way Store writes it: records, comment lines and
// blank lines in any order the host chooses, each line formatted as it is given and checked to
// read back before it is written, so that a host can write an export of any size without
// holding it. Store is this writer run over every definition's header and records.
//
// On a file (Open with a name) the target is written through CAtomicFile, as Store writes it:
// nothing reaches it before Commit, and without Commit (Abort, the destructor, a refusal the host
// gives up on) it stays as it was. On a sink the bytes go out as they are made, in pieces of
// about 256 KiB and at Commit; what reached the sink stays.
//
// A call that gives 0 wrote nothing of its line; ErrorText says why, naming the record type by its
// keyword and the field by its name (FieldName is called only then). The writer may go on with
// other lines after such a refusal.
// Not thread-safe: one thread at a time per writer, and its database is used by no one else
// meanwhile. The database must outlive the writer's use of it.
class ORVTEXTDB_API CRecordWriter {
public:
    CRecordWriter();
    ~CRecordWriter();  // Abort
    CRecordWriter(const CRecordWriter&) = delete;
    CRecordWriter& operator=(const CRecordWriter&) = delete;

    // Opens pszFileName for writing as Store does, with db's separators, comment marker, keyword
    // mode and definitions, running db's Init first if it has not run. 1 open; 0 when the file may
    // not be written or no file can be made for it (errno says why). A writer still open is
    // aborted first.
    int Open(CTextDb& db, const char* pszFileName);
    // The same, writing to sink, which must outlive the writer's use of it.
    int Open(CTextDb& db, CWriterSink& sink);

    // Writes pszText unchanged but for every LF as CR LF, as Store writes a definition's header;
    // a last line without a line end is joined by the next line written. 1, or 0 with no writer
    // open.
    int WriteText(const char* pszText);
    // Writes one line that holds no record: a comment line (the marker and any text, blanks
    // before it allowed), an empty line or a line of blanks, given without its line end, followed
    // by CR LF. 0 when the reader would find a value in it (joined to an unfinished last line of
    // WriteText), or it holds a line feed or a NUL.
    int WriteLine(const char* pch, size_t nLen);
    // Writes record nRec of definition nRecType as one line: SetRec(nRec), then GetField and
    // FieldType of fields 0 to nValues - 1 (nValues -1: every field, NumFields() asked after
    // SetRec), formatted and checked as Store formats and checks them. pszComment, when given, is
    // written after the last separator: blanks, then the comment marker and its text (it must be
    // cut by the reader and hold no line end). 0, with nothing of the line written, when the
    // definition is null or out of range or cannot select the record, there is no separator or
    // the separators hold a double quote, the definition requires more values than it has fields
    // or than nValues, nValues is beyond the field count, the keyword, a value (a line feed or a
    // NUL in it, among others) or the comment cannot be written so that it reads back. A record
    // of a definition of -1 fields is its keyword alone, checked to come back as that keyword.
    // An exception from the definition passes through.
    int WriteRecord(int nRecType, int nRec, int nValues = -1, const char* pszComment = nullptr);
    // One field's text for WriteValues, as GetField would give it: nLen bytes at pch, no
    // terminator needed (null pch: the empty text), between double quotes when bText (as
    // FieldType MEMODB_STRING).
    struct FIELD_TEXT {
        const char* pch;
        size_t nLen;
        int bText;
    };
    // Writes a record of definition nRecType from the texts of its first nValues fields, given in
    // pValues, formatted and checked as WriteRecord formats and checks them, with the same result
    // and ErrorText; nRec only names the record there. The definition is asked for none of its
    // values: neither SetRec, GetField nor FieldType is called. nValues below 0 is refused as a
    // count the definition does not take. pValues is read only during the call.
    int WriteValues(int nRecType, int nRec, const FIELD_TEXT* pValues, int nValues, const char* pszComment = nullptr);
    // Writes out what is left and, on a file, puts the new content in place. 1 done; 0 with no
    // writer open. Throws CFileException* on a write error (on a file, after putting the old
    // content back) and what the sink throws. The writer is closed afterwards.
    int Commit();
    // Drops what is not yet written: a file's target stays as it was. Harmless when not open.
    void Abort();

    int IsOpen() const;
    // Why the last call gave 0; empty after one that gave 1. Valid until the next call.
    const char* ErrorText() const;
    // The record and the field the last refusal was about (-1: none, or not a field's value).
    int ErrorRecord() const;
    int ErrorField() const;

    // --- Not part of the interface. ---
private:
    friend class CTextDb;  // Store tells the refusals it reports from those it does not
    struct STATE;
    STATE* m_pState;  // made by the constructor, freed by the destructor
};

#endif
