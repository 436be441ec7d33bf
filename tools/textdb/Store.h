// The canonical form of a record file as the engine's Store writes it: one record definition
// per type of the schema, fed record by record from a source, so that nothing need be held.
#ifndef TEXTDB_STORE_H
#define TEXTDB_STORE_H

#include "Schema.h"
#include "SchemaDb.h"

#include <OrvTextDb/TextDb.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace textdb {

// The values of one record as its source hands them over, valid until the source's next
// Fetch: a view, so that a line of millions of values is not copied on its way to Store.
class CValues {
public:
    virtual size_t Count() const = 0;
    // Value n, 0 <= n < Count(), and its length; the text is zero-terminated.
    virtual const char* Text(size_t n) const = 0;
    virtual size_t Length(size_t n) const = 0;

protected:
    ~CValues() = default;
};

// Values held as strings.
class CStringValues final : public CValues {
public:
    std::vector<std::string> m_arrValues;

    size_t Count() const override { return m_arrValues.size(); }
    const char* Text(size_t n) const override { return m_arrValues[n].c_str(); }
    size_t Length(size_t n) const override { return m_arrValues[n].size(); }
};

// Where the records of the file being written come from.
class CRecordSource {
public:
    virtual ~CRecordSource() = default;
    // The values of record nRec of type nType (as many as its line gave); null when the file no
    // longer gives that record.
    virtual const CValues* Fetch(int nType, int nRec) = 0;
    // True when a record's line is to end after the values it has: the fields after them stay
    // absent. Otherwise every field is written, an absent number as 0.
    virtual bool KeepsAbsent() const { return false; }
};

// One record type as Store writes it: the values from the source, in their canonical text.
// SetRec throws CInterrupted once a signal has come, so that Store removes its temporary.
class CStoreRecDef final : public CRecDefIntf {
public:
    // The source must outlive the definition.
    CStoreRecDef(const SCHEMA_TYPE& type, int nType, unsigned long nRecs, CRecordSource& source);

    void SetHeader(const std::string& strHeader) { m_strHeader = strHeader.c_str(); }
    std::string Header() const { return m_strHeader.GetString(); }

    int SetRec(int nRec) override;
    MemoDbType FieldType(int nField) override;
    CString GetField(int nField) override;
    unsigned long NumRecs() override { return m_nRecs; }
    const char* FieldName(unsigned short nField) override;

private:
    const SCHEMA_TYPE& m_Type;
    int m_nType;
    unsigned long m_nRecs;
    CRecordSource& m_Source;
    const CValues* m_pValues = nullptr;  // the selected record's
};

// The database that Store writes: arrRecords gives the number of records per type.
class CStoreDb final : public CSchemaDb<CStoreRecDef> {
public:
    // The schema and the source must outlive the database.
    CStoreDb(const SCHEMA& schema, const std::vector<unsigned long>& arrRecords, CRecordSource& source);
};

// Stores the database into strPath through the library's Store, waiting first for a reader when
// it is a FIFO: false after a message that calls the target strDisplay. fnChanged says, after a
// failure, whether the source (called strSource) changed while it was read.
bool StoreTo(CStoreDb& db, const std::function<bool()>& fnChanged, const std::string& strSource,
             const std::string& strPath, const std::string& strDisplay);
// Why the text, written as Store writes a text field of the schema's files, would not be read
// back as itself; empty when it would. The line is tried through the tokenizer that reading uses.
std::string TextProblem(const SCHEMA& schema, const std::string& strText);

// Writes what Store would write of the database to standard output as it is made: false after a
// message (what went out before a refusal or a failure stays out).
bool StoreToStdout(CStoreDb& db, const std::function<bool()>& fnChanged, const std::string& strSource);

// Standard output as the library's writer sees it: each piece written as it comes. Once a write
// has failed it throws CStdoutFailed, so that the writing stops.
struct CStdoutFailed {};
class CStdoutSink final : public CWriterSink {
public:
    void Write(const char* pch, size_t nCount) override;
};

// Compares what the writer writes with the bytes of a file, as both come; the first difference
// throws CDiffers, so that the writing stops there.
struct CDiffers {};
class CCompareSink final : public CWriterSink {
public:
    // False with the system's reason when the file cannot be opened.
    bool Open(const std::string& strPath, std::string& strWhy);
    ~CCompareSink() override;
    void Write(const char* pch, size_t nCount) override;
    // Once the writer is done: true when the file held nothing more. Throws CFileException* on a
    // read error.
    bool AtEnd();

private:
    // Reads the file's next nCount bytes into m_arrBuf: false at its end (fewer read).
    size_t Read(char* pBuf, size_t nCount);

    int m_nFd = -1;
    std::string m_strPath;
    std::vector<char> m_arrBuf;
};

// Opens a writer of db on strPath (through the library's CAtomicFile, waiting first for a reader
// when it is a FIFO) or, when pSink is given, on pSink; runs fnWrite, which gives false after its
// own message, and commits. False after a message that calls the target strDisplay; nothing of a
// file target changed. A signal meanwhile ends the tool once the writer is aborted. CDiffers and
// CStdoutFailed pass through, the writer aborted.
bool WriteWith(CTextDb& db, const std::string& strPath, CWriterSink* pSink, const std::string& strDisplay,
               const std::function<bool(CRecordWriter&)>& fnWrite);

}  // namespace textdb

#endif
