// CTextDb::Store: formats every definition's records into the complete new content first, then
// hands it to a CAtomicFile, which keeps the target as it was unless all of it gets in.
#include <OrvTextDb/TextDb.h>

#include <climits>
#include <string>
#include <vector>

namespace {

// The formatted content is kept in blocks of about this size: growing one buffer would copy it
// again at every doubling.
const size_t STORE_BLOCK = 1024 * 1024;

// The whole new content, in order, as a list of blocks.
class CContent {
public:
    CContent() { NextBlock(); }
    // The block to append to; a fresh one once the current is full.
    std::string& Tail()
    {
        if (m_arrBlocks.back().size() >= STORE_BLOCK)
            NextBlock();
        return m_arrBlocks.back();
    }
    void WriteTo(CStdioFile& file) const
    {
        for (const std::string& strBlock : m_arrBlocks)
            if (!strBlock.empty())
                file.Write(strBlock.data(), strBlock.size());
    }

private:
    void NextBlock()
    {
        m_arrBlocks.emplace_back();
        m_arrBlocks.back().reserve(STORE_BLOCK + 4096);
    }
    std::vector<std::string> m_arrBlocks;
};

// TextLength's result for a text that holds CR or LF.
const size_t LINE_END_FOUND = static_cast<size_t>(-1);

// The length of the text view of the nLength bytes at pch (they end at the first NUL), or
// LINE_END_FOUND when the text holds a line end, which would split the record when the file is
// read back. Field texts are short, so an inline scan beats a library call.
inline size_t TextLength(const char* pch, size_t nLength)
{
    for (size_t i = 0; i < nLength; ++i) {
        char ch = pch[i];
        if (static_cast<unsigned char>(ch) <= '\r') {
            if (ch == '\0')
                return i;
            if (ch == '\n' || ch == '\r')
                return LINE_END_FOUND;
        }
    }
    return nLength;
}

// The header as the text mode stores it: every LF as CR LF.
void AppendHeader(const CString& strHeader, std::string& rOut)
{
    for (const char* pch = strHeader; *pch; ++pch) {
        if (*pch == '\n')
            rOut += '\r';
        rOut += *pch;
    }
}

// What formatting a record came to.
enum FormatResult { FORMAT_OK, FORMAT_NO_RECORD, FORMAT_LINE_END };

// Appends record nRec of def as one line: the prefix, each field (quoted when it is a text)
// followed by the separator, CR LF.
FormatResult FormatRecord(CRecDefIntf& def, int nRec, const std::string& strPrefix, char chSep, std::string& rOut)
{
    if (!def.SetRec(nRec))
        return FORMAT_NO_RECORD;
    rOut += strPrefix;
    const int nFields = def.NumFields();
    for (int nField = 0; nField < nFields; ++nField) {
        CString strText = def.GetField(nField);
        const char* pszText = strText;
        size_t nLen = TextLength(pszText, static_cast<size_t>(strText.GetLength()));
        if (nLen == LINE_END_FOUND)
            return FORMAT_LINE_END;
        if (def.FieldType(nField) == MEMODB_STRING) {
            rOut += '"';
            rOut.append(pszText, nLen);
            rOut += '"';
        } else {
            rOut.append(pszText, nLen);
        }
        rOut += chSep;
    }
    rOut += "\r\n";
    return FORMAT_OK;
}

}  // namespace

int CTextDb::Store(const char* pszFileName)
{
    if (!m_bInitDone) {
        Init();
        m_bInitDone = 1;
    }
    if (!pszFileName)
        return 0;

    // The whole content is formatted before the target is touched, so that a definition that
    // fails (or throws) part way leaves the target as it was, however it is then written.
    CContent content;
    const bool bHaveSep = m_pszSeps && *m_pszSeps;
    const char chSep = bHaveSep ? m_pszSeps[0] : '\0';
    for (int nDef = 0; nDef < m_arrRecDefs.GetSize(); ++nDef) {
        CRecDefIntf* pDef = static_cast<CRecDefIntf*>(m_arrRecDefs.GetAt(nDef));
        if (!pDef) {
            ProgramError("TextDb", __LINE__, "null record definition in m_arrRecDefs");
            return 0;
        }
        AppendHeader(pDef->m_strHeader, content.Tail());

        unsigned long nRecs = pDef->NumRecs();
        if (nRecs > 0 && !bHaveSep) {
            ProgramError("TextDb", __LINE__, "records to write but no separator (set m_pszSeps in Init)");
            return 0;
        }
        // Record indices are ints: a count beyond that range is written as far as it reaches.
        if (nRecs > static_cast<unsigned long>(INT_MAX))
            nRecs = static_cast<unsigned long>(INT_MAX) + 1;
        std::string strPrefix;
        if (m_bKeyword) {
            strPrefix = pDef->m_strKeyword.GetString();
            strPrefix += chSep;
        }
        for (unsigned long nRec = 0; nRec < nRecs; ++nRec) {
            const FormatResult eResult = FormatRecord(*pDef, static_cast<int>(nRec), strPrefix, chSep, content.Tail());
            if (eResult == FORMAT_LINE_END)
                ProgramError("TextDb", __LINE__, "field text holds a line end (CR or LF)");
            if (eResult != FORMAT_OK)
                return 0;
        }
    }

    CAtomicFile file;
    try {
        if (!file.Open(pszFileName))
            return 0;
    } catch (CException* pException) {
        pException->Delete();
        return 0;
    }
    // A write error leaves through the file object, which keeps the target as it was.
    content.WriteTo(file);
    file.Commit();
    return 1;
}
