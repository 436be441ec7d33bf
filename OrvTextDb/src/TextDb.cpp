// CTextDb's reading side: opening a record file, reading it record by record or whole, and the
// version check. Writing is in TextDbStore.cpp.
#include <OrvTextDb/TextDb.h>

#include "LineHold.h"
#include "MemoField.h"
#include "NumConv.h"

#include <OrvSupport/Inline.h>

#include <OrvSupport/TokSplit.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

CTextDb::CTextDb() : m_nRecTypes(0), m_bKeyword(0), m_bInitDone(0), m_pszSeps(nullptr), m_pszComment(nullptr)
{
    // During construction this reaches CTextDb::Init, never the host's override.
    Init();
}

CTextDb::~CTextDb() = default;

void CTextDb::Init() {}

int CTextDb::Open(const char* pszFileName)
{
    if (!m_bInitDone) {
        Init();
        m_bInitDone = 1;
    }
    // The reader reads on as ever; the host is told once per Open that its lines will not split
    // as they were written.
    if (m_pszSeps && std::strchr(m_pszSeps, '"'))
        ProgramError("TextDb", __LINE__,
                     "the separators hold a double quote, which begins a quoted value: values will not split as "
                     "written");
    int nResult = m_File.Open(pszFileName, m_pszSeps, m_pszComment);
    m_strFileName = m_File.GetFilePath();
    return nResult;
}

namespace {

// Keywords are short: compared inline rather than through the C library, those of 4 to 8 bytes
// as two words that overlap, which cover them whole.
bool SameBytes(const char* pchA, const char* pchB, size_t nLen)
{
    if (nLen >= 4 && nLen <= 8) {
        uint32_t nA0, nB0, nA1, nB1;
        std::memcpy(&nA0, pchA, 4);
        std::memcpy(&nB0, pchB, 4);
        std::memcpy(&nA1, pchA + nLen - 4, 4);
        std::memcpy(&nB1, pchB + nLen - 4, 4);
        return ((nA0 ^ nB0) | (nA1 ^ nB1)) == 0;
    }
    for (size_t i = 0; i < nLen; ++i)
        if (pchA[i] != pchB[i])
            return false;
    return true;
}

}  // namespace

namespace {

#if defined(__SSE2__)
// The n bytes at pFrom to pTo, 0 <= n <= 64, in copies of 16, 8, 4 or single bytes that overlap
// rather than loop: only bytes of the source are read and only those of the target written.
inline void CopyShort(char* pTo, const char* pFrom, size_t n)
{
    if (n >= 16) {
        for (size_t i = 0; i + 16 < n; i += 16)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(pTo + i),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(pFrom + i)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pTo + n - 16),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(pFrom + n - 16)));
    } else if (n >= 8) {
        uint64_t nFirst, nLast;
        std::memcpy(&nFirst, pFrom, 8);
        std::memcpy(&nLast, pFrom + n - 8, 8);
        std::memcpy(pTo, &nFirst, 8);
        std::memcpy(pTo + n - 8, &nLast, 8);
    } else if (n >= 4) {
        uint32_t nFirst, nLast;
        std::memcpy(&nFirst, pFrom, 4);
        std::memcpy(&nLast, pFrom + n - 4, 4);
        std::memcpy(pTo, &nFirst, 4);
        std::memcpy(pTo + n - 4, &nLast, 4);
    } else if (n > 0) {
        pTo[0] = pFrom[0];
        pTo[n / 2] = pFrom[n / 2];
        pTo[n - 1] = pFrom[n - 1];
    }
}

// What the accessor does to a string field of 17 to 65 bytes whose room holds the text: the
// room (all but the last byte) cleared, then the text copied in. False, with nothing written,
// for any other field or text, which the accessor itself takes.
inline bool StoreShortText(const MEMODB_REC& rec, const char* pszText, size_t nLen, void* pWork)
{
    const size_t nRoom = static_cast<size_t>(rec.nSize) - 1;
    char* pField = static_cast<char*>(pWork) + rec.nOffset;
    const uintptr_t nText = reinterpret_cast<uintptr_t>(pszText);
    const uintptr_t nField = reinterpret_cast<uintptr_t>(pField);
    if (rec.nSize < 17 || rec.nSize > 65 || nLen > nRoom || (nText + nLen > nField && nText < nField + nRoom))
        return false;
    const __m128i vZero = _mm_setzero_si128();
    for (size_t i = 0; i + 16 < nRoom; i += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pField + i), vZero);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pField + nRoom - 16), vZero);
    CopyShort(pField, pszText, nLen);
    return true;
}
#else
inline bool StoreShortText(const MEMODB_REC&, const char*, size_t, void*) { return false; }
#endif

// The values of a bound line into its working record, each value's text and length read
// through TOKENS (spans or offsets). The numbers are read with the accessor's own conversions,
// knowing their lengths; a text, which may be cut and reported, goes to the accessor with its
// length. pFloor is the line's first token: every value lies after it in one block, the line or
// the copy of it.
template <class TOKENS>
inline void ConvertWith(const MEMODB_REC* pFields, void* pWork, const TOKENS& values, const char* pFloor, int nValues)
{
    for (int i = 0; i < nValues; ++i) {
        const MEMODB_REC& rec = pFields[i];
        const char* pszText = values.Text(i);
        const size_t nLen = values.Length(i);
        char* pField = static_cast<char*>(pWork) + rec.nOffset;
        if (rec.nType == MEMODB_INT) {
            const int nValue = OrvNum::TextToIntOfLength(pszText, nLen, pFloor);
            std::memcpy(pField, &nValue, sizeof nValue);
        } else if (rec.nType == MEMODB_DOUBLE) {
            const double dValue = OrvNum::TextToDoubleOfLength(pszText, nLen);
            std::memcpy(pField, &dValue, sizeof dValue);
        } else if (!StoreShortText(rec, pszText, nLen, pWork)) {
            OrvMemo::SetText(rec, pszText, nLen, pWork);
        }
    }
}

// The values of a line, from token nLead on, as spans or through the texts of offsets.
template <class SPAN>
struct SPANVALUES {
    const SPAN* pSpans;
    int nLead;
    const char* Text(int n) const { return pSpans[nLead + n].pszText; }
    size_t Length(int n) const { return pSpans[nLead + n].nLen; }
};
struct TEXTVALUES {
    const CTokStringInPlace::CTexts& texts;
    int nLead;
    const char* Text(int n) const { return texts[nLead + n]; }
    size_t Length(int n) const { return texts.Length(nLead + n); }
};

// In ReadRecord's line: a call of its own cost more per line, in saved registers, than the
// virtual loop loses. Nothing of the host runs here, so the reader's tokens stay where they are.
ORV_FORCE_INLINE void ConvertInto(const MEMODB_REC* pFields, void* pWork, const CTokStringInPlace::CTexts& texts,
                                  int nLead, int nValues)
{
    if (nValues <= 0)
        return;
    if (const auto* pSpans = texts.Spans())
        ConvertWith(pFields, pWork, SPANVALUES<std::remove_pointer_t<decltype(pSpans)>>{pSpans, nLead},
                    pSpans[0].pszText, nValues);
    else
        ConvertWith(pFields, pWork, TEXTVALUES{texts, nLead}, texts[0], nValues);
}

}  // namespace

void CTextDb::ConvertValues(CRecDefIntf& def, const CTokString& toks, int nLead, int nValues)
{
    ConvertInto(def.m_pBindFields, def.m_pBindWork, CTokStringInPlace::Texts(toks), nLead, nValues);
}

int CTextDb::ReadRecord(int& nRecType, int bAdd)
{
    if (!m_bInitDone)
        ProgramError("TextDb", __LINE__, "record read before Open (Init has not run)");
    nRecType = -1;
    if (!CLineHold::ReadLine(m_File))
        return 0;

    // The host promises m_nRecTypes definitions; never look past what the array really holds.
    int nDefs = m_nRecTypes < m_arrRecDefs.GetSize() ? m_nRecTypes : m_arrRecDefs.GetSize();
    if (nDefs <= 0) {
        ProgramError("TextDb", __LINE__, "no record definition registered (set m_nRecTypes in Init)");
        return 0;
    }

    // The tokens stand in the reader's buffer: each goes to the host as the pointer it is there.
    // The hold keeps them there when the host's calls make the reader move on before the end.
    CLineHold hold(m_File, m_strFileName);
    const CTokString& toks = *m_File.Tokens();
    const int nToks = CTokStringInPlace::Count(toks);
    const CTokStringInPlace::CTexts texts = CTokStringInPlace::Texts(toks);
    int nDef = 0;
    int nLead = 0;
    if (m_bKeyword) {
        nLead = 1;
        const char* pszKeyword = texts[0];
        const size_t nKeyword = CTokStringInPlace::Length(toks, 0);
        for (nDef = 0; nDef < nDefs; ++nDef) {
            const CRecDefIntf* pDef = static_cast<const CRecDefIntf*>(m_arrRecDefs.GetAt(nDef));
            if (!pDef)
                continue;
            const std::string& strKeyword = pDef->m_strKeyword.Str();
            if (strKeyword.size() == nKeyword && SameBytes(strKeyword.data(), pszKeyword, nKeyword))
                break;
        }
        if (nDef == nDefs)
            throw new CTextDbException(TDBERR_RECTYPE, hold.FileName(), hold.Line(), pszKeyword);
    }
    CRecDefIntf* pDef = static_cast<CRecDefIntf*>(m_arrRecDefs.GetAt(nDef));
    if (!pDef) {
        ProgramError("TextDb", __LINE__, "null record definition in m_arrRecDefs");
        return 0;
    }
    nRecType = nDef;

    // -1 means "values ignored"; any other negative count is taken the same way rather than
    // letting it index the tokens.
    if (pDef->NumFields() < 0)
        return 1;

    // From here on the host may open, close or read through this database: the line's texts,
    // file name and line number are asked of the hold, never of the reader.
    pDef->Clean();
    // The counts are read after Clean, which may change them for this line; the test for values
    // ignored above comes before it, and a count Clean makes negative is taken literally.
    int nValues = nToks - nLead;
    if (nValues < pDef->NumRqFields()) {
        // Asked of the host before the hold, in case FieldName too calls into the database.
        const char* pszField = pDef->FieldName(static_cast<unsigned short>(nValues));
        throw new CTextDbException(TDBERR_MISSING, hold.FileName(), hold.Line(), pszField);
    }
    const int nFields = pDef->NumFields();
    if (nValues > nFields) {
        const int nExtra = nFields + nLead;  // below nToks; negative when Clean made the count so
        throw new CTextDbException(TDBERR_EXCEEDING, hold.FileName(), hold.Line(), nExtra >= 0 ? texts[nExtra] : "");
    }
    // The span storage is read once, not after every call into the host: the hold keeps it
    // where it is.
    if (pDef->m_pBindWork && nFields <= pDef->m_nBindFields) {
        // A copy is handed on, so that the texts of the loop below stay in registers.
        const CTokStringInPlace::CTexts textsBound = texts;
        ConvertInto(pDef->m_pBindFields, pDef->m_pBindWork, textsBound, nLead, nValues);
    } else {
        for (int i = 0; i < nValues; ++i)
            pDef->SetField(i, texts[nLead + i]);
    }
    if (bAdd)
        pDef->AddRec();
    return 1;
}

void CTextDb::Close() { m_File.Close(); }

// The line reader's count is read without changing the reader; its accessor is not const.
int CTextDb::CurLine() const { return const_cast<CTextDbFile&>(m_File).CurLine(); }

int CTextDb::Load(const char* pszFileName)
{
    if (!Open(pszFileName))
        return 0;
    int nRecType;
    while (ReadRecord(nRecType, 1)) {
    }
    Close();
    return 1;
}

void* CTextDb::RecPtr(int nRecType, int nRec)
{
    if (nRecType < 0 || nRecType >= m_nRecTypes || nRecType >= m_arrRecDefs.GetSize())
        return nullptr;
    CRecDefIntf* pDef = static_cast<CRecDefIntf*>(m_arrRecDefs.GetAt(nRecType));
    return pDef ? pDef->RecPtr(nRec) : nullptr;
}

namespace {

// The integer at the start of psz as atoi reads it (blanks, a sign, digits), clamped to the int
// range instead of overflowing.
int ParseVersion(const char* psz)
{
    while (*psz == ' ' || (*psz >= '\t' && *psz <= '\r'))
        ++psz;
    bool bNegative = false;
    if (*psz == '+' || *psz == '-')
        bNegative = *psz++ == '-';
    // Accumulate towards the sign's own limit; one past INT_MAX is INT_MIN's magnitude.
    const long long nLimit = bNegative ? -static_cast<long long>(INT_MIN) : INT_MAX;
    long long nValue = 0;
    for (; *psz >= '0' && *psz <= '9'; ++psz) {
        nValue = nValue * 10 + (*psz - '0');
        if (nValue >= nLimit) {
            nValue = nLimit;
            break;
        }
    }
    return static_cast<int>(bNegative ? -nValue : nValue);
}

}  // namespace

int CTextDb::CheckVer(const char* pszFileName)
{
    CStdioFile file;
    try {
        if (!file.Open(pszFileName, CStdioFile::modeRead))
            return -1;
    } catch (CException* pException) {
        pException->Delete();
        return -1;
    }
    CString strLine;
    file.ReadString(strLine);
    // Nothing was written, so a close that fails cannot lose anything.
    file.Abort();
    const char* psz = strLine;
    if (psz[0] != ';' || psz[1] != 'V')
        return 0;
    return ParseVersion(psz + 2);
}
