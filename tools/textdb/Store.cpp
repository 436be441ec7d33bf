// The record definitions and database through which textdb writes a file's canonical form.
#include "Store.h"

#include "Cleanup.h"
#include "Io.h"
#include "Values.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace textdb {

// Turns records fetched one at a time from a CRecordSource into the text the library writes, to a
// file, to standard output or against an existing file. SetRec selects a record and keeps only the
// source's pointer to its values, so GetField must read them before the next Fetch. StoreTo leaves
// the whole run to the library's Store, while StoreToStdout walks types and records itself through
// WriteWith and a sink. Failures come back as false or as exceptions, and the catch blocks of
// StoreTo and WriteWith turn library exceptions into messages.
CStoreRecDef::CStoreRecDef(const SCHEMA_TYPE& type, int nType, unsigned long nRecs, CRecordSource& source)
    : m_Type(type), m_nType(nType), m_nRecs(nRecs), m_Source(source)
{
    m_strKeyword = type.strKeyword.c_str();
    m_strHeader = type.strHeader.c_str();
    m_nFields = type.FieldCount();
    SetNumRqFields(type.nRequired);
}

// Returning 0 makes the engine's write fail; StoreTo and StoreToStdout then ask fnChanged whether
// the source changed underneath.
int CStoreRecDef::SetRec(int nRec)
{
    ThrowIfInterrupted();
    m_pValues = m_Source.Fetch(m_nType, nRec);
    if (!m_pValues)
        return 0;
    // The values of a type that takes any number are written back as texts, as many as the line
    // gave: the engine asks for the field count after selecting the record.
    if (m_Type.bAnyValues)
        m_nFields = static_cast<int>(m_pValues->Count());
    else if (m_Source.KeepsAbsent())
        m_nFields = std::max(m_Type.nRequired, std::min(m_Type.FieldCount(), static_cast<int>(m_pValues->Count())));
    return 1;
}

// Numbers past the declared fields count as text, so GetField may ask for the type before it has
// checked the range.
MemoDbType CStoreRecDef::FieldType(int nField)
{
    if (m_Type.bAnyValues || nField < 0 || static_cast<size_t>(nField) >= m_Type.arrFields.size())
        return MEMODB_STRING;
    return m_Type.arrFields[static_cast<size_t>(nField)].nType;
}

CString CStoreRecDef::GetField(int nField)
{
    const size_t nAt = static_cast<size_t>(nField);
    // A declared field beyond the values the line gave becomes an empty text or 0. The sign of
    // nField is tested before nAt is used, since a negative number cast to size_t turns huge.
    if (!m_pValues || nField < 0 || nAt >= m_pValues->Count())
        return CString(FieldType(nField) == MEMODB_STRING ? "" : "0");
    const MemoDbType nType = FieldType(nField);
    // A text goes as it stands, in one copy: a value may be most of a long line.
    if (nType == MEMODB_STRING)
        return CString(m_pValues->Text(nAt), static_cast<int>(m_pValues->Length(nAt)));
    // A number is read where it stands, its text being zero-terminated, and formatted only when
    // it is not in its written form already.
    char szRoom[WRITTEN_NUMBER_ROOM];
    size_t nLen = 0;
    const char* pch = WrittenNumber(nType, m_pValues->Text(nAt), m_pValues->Length(nAt), szRoom, nLen);
    // The text may lie in szRoom, which ends with this call, so the CString is built from it here.
    return CString(pch, static_cast<int>(nLen));
}

const char* CStoreRecDef::FieldName(unsigned short nField)
{
    return nField < m_Type.arrFields.size() ? m_Type.arrFields[nField].strName.c_str() : nullptr;
}

CStoreDb::CStoreDb(const SCHEMA& schema, const std::vector<unsigned long>& arrRecords, CRecordSource& source)
    : CSchemaDb(schema)
{
    // A definition's place in m_arrDefs is the type number it hands to Fetch. Each one refers into
    // schema.arrTypes, so that vector must not be changed while the database lives. A type without
    // an entry in arrRecords gets 0 records.
    for (size_t n = 0; n < schema.arrTypes.size(); ++n)
        m_arrDefs.push_back(std::make_unique<CStoreRecDef>(schema.arrTypes[n], static_cast<int>(n),
                                                           n < arrRecords.size() ? arrRecords[n] : 0, source));
}

// Stores the database into strPath: false after a message that calls the target strDisplay.
bool StoreTo(CStoreDb& db, const std::function<bool()>& fnChanged, const std::string& strSource,
             const std::string& strPath, const std::string& strDisplay)
{
    CFifoWriter fifo;
    if (!fifo.Wait(strPath)) {
        Trouble(strDisplay, std::strerror(errno));
        return false;
    }
    // A signal now is only noted; the definitions then throw, and Store removes its temporary.
    CDeferSignals defer;
    try {
        // Cleared so that a failure which sets no errno is reported as "cannot be written" and not
        // with the reason of some earlier call.
        errno = 0;
        if (db.Store(strPath.c_str()))
            return true;
        // A changed source is asked about first, because a record that can no longer be fetched
        // also ends Store with a failure that is not the target's.
        if (fnChanged())
            Trouble(strSource, "the file changed while it was read; nothing written");
        else if (Interrupted())
            ExitOnSignal();
        else
            Trouble(strDisplay, errno ? std::strerror(errno) : "cannot be written");
    } catch (CInterrupted&) {
        ExitOnSignal();
    } catch (CException* pException) {
        Trouble(strDisplay, ExceptionText(pException));
        pException->Delete();
    }
    return false;
}

void CStdoutSink::Write(const char* pch, size_t nCount)
{
    OutBytes(pch, nCount);
    if (StdoutFailed())
        throw CStdoutFailed();
}

bool CCompareSink::Open(const std::string& strPath, std::string& strWhy)
{
    m_nFd = OpenForReading(strPath, strWhy);
    if (m_nFd < 0)
        return false;
    m_strPath = strPath;
    return true;
}

CCompareSink::~CCompareSink()
{
    if (m_nFd >= 0)
        close(m_nFd);
}

size_t CCompareSink::Read(char* pBuf, size_t nCount)
{
    size_t nGot = 0;
    // read may give fewer bytes than asked for, so only a full buffer or the end of the file ends
    // the loop. A read error throws, as a short count would look like a difference in content.
    while (nGot < nCount) {
        const ssize_t nRead = read(m_nFd, pBuf + nGot, nCount - nGot);
        if (nRead < 0 && errno == EINTR)
            continue;
        if (nRead < 0)
            throw new CFileException(errno, m_strPath.c_str());
        if (nRead == 0)
            break;
        nGot += static_cast<size_t>(nRead);
    }
    return nGot;
}

void CCompareSink::Write(const char* pch, size_t nCount)
{
    m_arrBuf.resize(nCount);
    // The count is compared first: a file that ends early differs, and the rest of the buffer
    // holds no bytes of it. A longer file passes here, so the caller needs AtEnd as well: "abcd"
    // matches the pieces "ab" and "c", and only AtEnd finds the d.
    if (Read(m_arrBuf.data(), nCount) != nCount || std::memcmp(m_arrBuf.data(), pch, nCount) != 0)
        throw CDiffers();
}

bool CCompareSink::AtEnd()
{
    char ch;
    return Read(&ch, 1) == 0;
}

bool WriteWith(CTextDb& db, const std::string& strPath, CWriterSink* pSink, const std::string& strDisplay,
               const std::function<bool(CRecordWriter&)>& fnWrite)
{
    CFifoWriter fifo;
    if (!pSink && !fifo.Wait(strPath)) {
        Trouble(strDisplay, std::strerror(errno));
        return false;
    }
    // A signal now is only noted; the definitions then throw, and the writer drops its temporary.
    CDeferSignals defer;
    // Declared after the signal deferral, so it is destroyed first, also when CDiffers or
    // CStdoutFailed passes through.
    CRecordWriter writer;
    try {
        errno = 0;
        if (!(pSink ? writer.Open(db, *pSink) : writer.Open(db, strPath.c_str()))) {
            Trouble(strDisplay, errno ? std::strerror(errno) : "cannot be written");
            return false;
        }
        if (!fnWrite(writer)) {
            writer.Abort();
            if (Interrupted())
                ExitOnSignal();
            return false;
        }
        writer.Commit();
        return true;
    } catch (CInterrupted&) {
        // Abort must come before ExitOnSignal, which ends the tool and would leave the temporary
        // behind.
        writer.Abort();
        ExitOnSignal();
    } catch (CException* pException) {
        writer.Abort();
        Trouble(strDisplay, ExceptionText(pException));
        pException->Delete();
    }
    return false;
}

std::string TextProblem(const SCHEMA& schema, const std::string& strText)
{
    if (strText.find_first_of("\r\n") != std::string::npos)
        return "holds a line end, which no record line can hold";
    if (strText.find('\0') != std::string::npos)
        return "holds a NUL byte, which reading would stop at";
    // An empty marker has to be skipped, since find would report it at position 0 of every text.
    if (!schema.strComment.empty() && strText.find(schema.strComment) != std::string::npos)
        return "holds the comment marker '" + schema.strComment + "', where reading would cut the line";
    // The NUL test above must stay ahead of this, because the tokenizer gets a C string and would
    // see only the part before the NUL. With a comma as separator, the text a",b is tried as
    // "a",b", and does not come back as one equal token.
    const std::string strLine = "\"" + strText + "\"" + schema.strSeps.substr(0, 1);
    CTokString toks(strLine.c_str(), schema.strSeps.c_str(), 0);
    if (toks.NumToks() != 1 || strText != toks.GetAt(0).GetString())
        return "holds a double quote before a separator, where reading would end the text";
    return std::string();
}

bool StoreToStdout(CStoreDb& db, const std::function<bool()>& fnChanged, const std::string& strSource)
{
    CStdoutSink out;
    const auto fnWrite = [&](CRecordWriter& writer) {
        for (int nType = 0; nType < db.RecTypes(); ++nType) {
            CStoreRecDef& def = db.Def(nType);
            writer.WriteText(def.Header().c_str());
            for (unsigned long nRec = 0; nRec < def.NumRecs(); ++nRec) {
                if (writer.WriteRecord(nType, static_cast<int>(nRec)))
                    continue;
                if (fnChanged())
                    Trouble(strSource, "the file changed while it was read; the output stops here");
                else
                    Trouble("<stdout>", writer.ErrorText());
                // The message is already out; WriteWith only aborts the writer and passes the
                // false on.
                return false;
            }
        }
        return true;
    };
    try {
        return WriteWith(db, std::string(), &out, "<stdout>", fnWrite);
    } catch (CStdoutFailed&) {
        return false;
    }
}

}  // namespace textdb
