// CTextDb::Store: writes every definition's records into a record file that replaces the
// target only once it is complete.
#include <OrvTextDb/TextDb.h>

#include <climits>
#include <string>

namespace {

// Record lines are gathered here and handed to the file in blocks of about this size.
const size_t STORE_BLOCK = 64 * 1024;

void WriteBlock(CStdioFile& file, std::string& strBlock)
{
    if (!strBlock.empty()) {
        file.Write(strBlock.data(), strBlock.size());
        strBlock.clear();
    }
}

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

}  // namespace

int CTextDb::Store(const char* pszFileName)
{
    if (!m_bInitDone) {
        Init();
        m_bInitDone = 1;
    }
    if (!pszFileName)
        return 0;

    CAtomicFile file;
    try {
        if (!file.Open(pszFileName))
            return 0;
    } catch (CException* pException) {
        pException->Delete();
        return 0;
    }

    // From here an exception (a write error, or one from the host's definitions) leaves through
    // the file object's destructor, which removes the temporary and keeps the target as it was.
    std::string strBlock;
    strBlock.reserve(STORE_BLOCK + 4096);
    const bool bHaveSep = m_pszSeps && *m_pszSeps;
    const char chSep = bHaveSep ? m_pszSeps[0] : '\0';

    for (int nDef = 0; nDef < m_arrRecDefs.GetSize(); ++nDef) {
        CRecDefIntf* pDef = static_cast<CRecDefIntf*>(m_arrRecDefs.GetAt(nDef));
        if (!pDef) {
            ProgramError("TextDb", __LINE__, "null record definition in m_arrRecDefs");
            file.Abort();
            return 0;
        }

        // The header goes through the text mode, so its line feeds are stored as CR LF.
        if (!pDef->m_strHeader.IsEmpty()) {
            WriteBlock(file, strBlock);
            file.WriteString(pDef->m_strHeader);
        }

        unsigned long nRecs = pDef->NumRecs();
        if (nRecs > 0 && !bHaveSep) {
            ProgramError("TextDb", __LINE__, "records to write but no separator (set m_pszSeps in Init)");
            file.Abort();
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
            if (!pDef->SetRec(static_cast<int>(nRec))) {
                file.Abort();
                return 0;
            }
            strBlock += strPrefix;
            int nFields = pDef->NumFields();
            for (int nField = 0; nField < nFields; ++nField) {
                CString strText = pDef->GetField(nField);
                const char* pszText = strText;
                size_t nLen = TextLength(pszText, static_cast<size_t>(strText.GetLength()));
                if (nLen == LINE_END_FOUND) {
                    ProgramError("TextDb", __LINE__, "field text holds a line end (CR or LF)");
                    file.Abort();
                    return 0;
                }
                if (pDef->FieldType(nField) == MEMODB_STRING) {
                    strBlock += '"';
                    strBlock.append(pszText, nLen);
                    strBlock += '"';
                } else {
                    strBlock.append(pszText, nLen);
                }
                strBlock += chSep;
            }
            strBlock += "\r\n";
            if (strBlock.size() >= STORE_BLOCK)
                WriteBlock(file, strBlock);
        }
    }
    WriteBlock(file, strBlock);
    file.Commit();
    return 1;
}
