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

// Error codes of CTextDbException.
#define TDBERR_NONE 0
#define TDBERR_RECTYPE 1    // "Invalid record type: %s" - the line's first token
#define TDBERR_EXCEEDING 2  // "Exceeding field: %s" - the first value beyond the field count
#define TDBERR_MISSING 3    // "Field missing: %s" - the name of the first field without a value

// One record type of a file, as the host derives it: the base holds what the engine must know,
// the host's overrides store and give back the texts of the fields in the host's own records.
// The engine keeps a plain pointer: the definition outlives the database that holds it.
class ORVTEXTDB_API CRecDefIntf {
public:
    // The two counts start at 0; the derived class sets both before the definition is used.
    CRecDefIntf();
    CRecDefIntf(const CRecDefIntf& other);
    CRecDefIntf& operator=(const CRecDefIntf& other);
    ~CRecDefIntf();  // not virtual: definitions are destroyed through their own class

    // The address of record nRec of the collection; the base gives NULL.
    virtual void* RecPtr(int nRec);
    // Stores pszText as field nField of the working record. Called once per value read.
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

    int NumRqFields() { return m_nRqFields; }
    int NumFields() { return m_nFields; }
    // Sets the required count once m_nFields is set: n above m_nFields gives 0, anything else n
    // (a negative n, like 0, lets a line carry any number of values down to none).
    void SetNumRqFields(int n);

protected:
    friend class CTextDb;  // reads the keyword and the header

    int m_nRqFields;       // the fewest values a line of this type carries
    int m_nFields;         // field count, the most values a line carries; -1: values ignored
    CString m_strKeyword;  // the keyword that begins this type's lines, case-sensitive
    CString m_strHeader;   // written unchanged before this type's records; empty by default
};

// Bad data in a record file: thrown as a pointer made with new; the catcher calls Delete.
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

// The line reader of the engine: hands out a file's lines as token lists, skipping the lines
// without tokens and cutting comments off, and counts every physical line. Internal: not exported.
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
    // read buffer (zero-terminated there); Open and Close first copy them out of it.
    CTokString* Tokens() { return &m_Toks; }
    // For the library's own tests (not inline, so hosts cannot link it): counting goes on from
    // nLine as the index of the last line read.
    void SetCurLine(int nLine);

private:
    int m_nCurLine;         // last physical line read, from 0; stays at INT_MAX once there
    int m_bOpen;            // a file is open through Open
    CTokString m_Toks;      // tokens of the last line read
    CString m_strComment;   // the comment marker; empty: none
    const char* m_pszSeps;  // the database's separators, not a copy
};

// A database of one or more record types kept in a text file. The host derives from it and
// overrides Init to register its definitions and set the separators, the comment marker and the
// keyword mode. Not copyable; the destructor is not virtual (destroy it through its own class).
//
// Choices where the contract leaves room:
//  - ReadRecord with no definition registered reports a programming error and returns 0.
//  - RecPtr with a negative record type gives NULL.
//  - Open while a file is open closes that file first.
//  - Before Init has run, m_bKeyword is 0 and m_pszSeps and m_pszComment are null.
//  - Store writes a temporary file beside the target and renames it into place, so the target
//    holds either its old content or the whole new one; a record whose field text holds a line
//    end (CR or LF) is refused (programming error, result 0, the target untouched).
//  - CheckVer clamps a version beyond the int range to INT_MAX or INT_MIN.
//  - Host errors met on the way are reported as programming errors, with a defined result: a
//    null definition pointer (ReadRecord 0, Store 0), records to write with no separator text
//    (Store 0, the target untouched). A field count below -1 is read like -1.
class ORVTEXTDB_API CTextDb {
public:
    CTextDb();
    ~CTextDb();
    CTextDb(const CTextDb&) = delete;
    CTextDb& operator=(const CTextDb&) = delete;

    // Opens the file for reading, running Init first if it has not run. 1 opened, 0 not; the
    // file's full path is kept in either case (FileName).
    int Open(const char* pszFileName);
    // Reads the next record line: nRecType receives its type (-1 when none), bAdd nonzero adds
    // the record. 1 when a record line was read, 0 at the end. Throws CTextDbException* on bad
    // data (the reader then stands after the bad line) and CFileException* on a read error.
    int ReadRecord(int& nRecType, int bAdd);
    void Close();
    // Reads the whole file: 1 read to its end, 0 not opened. Exceptions pass through and leave
    // the file open (Close it).
    int Load(const char* pszFileName);
    // What definition nRecType's RecPtr gives for nRec; NULL for a type out of range.
    void* RecPtr(int nRecType, int nRec);
    int RecTypes() { return m_nRecTypes; }
    // The full path of the file Open last tried; valid until the next Open.
    const char* FileName() { return m_strFileName; }
    // The version on the file's first line (";V<n>", the number read as atoi reads it), 0 when it
    // has none, -1 when it cannot be opened (a first line of ";V-1" gives -1 as well).
    static int CheckVer(const char* pszFileName);
    // Writes every definition's records: 1 done, 0 when the file could not be created or a
    // definition could not select a record (the target is then left as it was). Throws
    // CFileException* on a write error, after removing the unfinished file.
    int Store(const char* pszFileName);

protected:
    // The host's duties: add its definitions to m_arrRecDefs, set m_nRecTypes to their number,
    // set m_bKeyword, point m_pszSeps at a text of at least one character that outlives the
    // object, and point m_pszComment at the comment marker or set it to null. Runs once, from
    // the first Open or Store.
    virtual void Init();

    CPtrArray m_arrRecDefs;    // CRecDefIntf*, one per record type, in registration order
    CTextDbFile m_File;        // the line reader
    CString m_strFileName;     // path of the file Open last opened or tried
    int m_nRecTypes;           // number of record types
    int m_bKeyword;            // record lines begin with their type's keyword
    int m_bInitDone;           // Init has run
    const char* m_pszSeps;     // separator characters; the first is the one written
    const char* m_pszComment;  // comment marker; null or empty: none
};

#endif
