// CMemoDb: typed, converting access to the fields of fixed-layout records.
#include <OrvTextDb/MemoDb.h>

#include "MemoField.h"
#include "NumConv.h"

#include <OrvSupport/Inline.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#define ORVTEXTDB_MEMODB_SSE2 1
#endif

namespace {

// The reasons given with each programming error report.
const char REASON_TABLE_TWICE[] = "descriptor table given twice (Init while a table is held)";
const char REASON_FIELD_NUMBER[] = "field number outside the table";
const char REASON_FIELD_TYPE[] = "field type without conversion (not MEMODB_INT, MEMODB_DOUBLE or MEMODB_STRING)";

// Fields are read and written through memcpy: a host's record need not be aligned for them.
inline int LoadInt(const char* pField)
{
    int nValue;
    std::memcpy(&nValue, pField, sizeof nValue);
    return nValue;
}

inline double LoadDouble(const char* pField)
{
    double dValue;
    std::memcpy(&dValue, pField, sizeof dValue);
    return dValue;
}

inline void StoreInt(char* pField, int nValue) { std::memcpy(pField, &nValue, sizeof nValue); }
inline void StoreDouble(char* pField, double dValue) { std::memcpy(pField, &dValue, sizeof dValue); }

// Length of a string field's text: up to its first zero byte, never beyond nSize bytes.
inline size_t FieldTextLength(const char* pField, int nSize)
{
    if (nSize < 1)
        return 0;
    const size_t nRoom = static_cast<size_t>(nSize);
#ifdef ORVTEXTDB_MEMODB_SSE2
    // Fields of 16 bytes or more 16 at a time, the last block ending with the field.
    if (nRoom >= 16) {
        const __m128i vZero = _mm_setzero_si128();
        for (size_t nPos = 0;; nPos += 16) {
            if (nPos + 16 > nRoom)
                nPos = nRoom - 16;
            const __m128i vBytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pField + nPos));
            const unsigned nZeros = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(vBytes, vZero)));
            if (nZeros)
                return nPos + static_cast<size_t>(__builtin_ctz(nZeros));
            if (nPos + 16 == nRoom)
                return nRoom;
        }
    }
#endif
    const void* pNul = std::memchr(pField, 0, nRoom);
    return pNul ? static_cast<size_t>(static_cast<const char*>(pNul) - pField) : nRoom;
}

// Text into a string field: at most nSize - 1 bytes, zeros after a shorter text, and the field's
// last byte, which holds the host's terminator, left alone. True when the text did not fit.
// The copy proper, of the first nLen bytes of the text, which fit.
inline void StoreTextBytes(char* pField, size_t nRoom, const char* pszText, size_t nLen)
{
    const uintptr_t nText = reinterpret_cast<uintptr_t>(pszText);
    const uintptr_t nField = reinterpret_cast<uintptr_t>(pField);
    if (nText + nLen > nField && nText < nField + nRoom) {
        // The field's own text, or part of it: moved before anything is cleared.
        std::memmove(pField, pszText, nLen);
        std::memset(pField + nLen, 0, nRoom - nLen);
        return;
    }
    // The whole room is cleared first: its size is the field's, the same from record to record,
    // where the tail after texts of varying length would send the clearing down varying paths.
    std::memset(pField, 0, nRoom);
    std::memcpy(pField, pszText, nLen);
}

bool StoreText(char* pField, int nSize, const char* pszText)
{
    if (nSize < 2)
        return *pszText != '\0';
    const size_t nRoom = static_cast<size_t>(nSize) - 1;
    const size_t nLen = strnlen(pszText, nRoom);
    // strnlen stopped at the room without a terminator: the byte after it is still the text's.
    const bool bCut = nLen == nRoom && pszText[nRoom] != '\0';
    StoreTextBytes(pField, nRoom, pszText, nLen);
    return bCut;
}

// StoreText of a text whose length is known.
bool StoreTextOfLength(char* pField, int nSize, const char* pszText, size_t nLen)
{
    if (nSize < 2)
        return nLen != 0;
    const size_t nRoom = static_cast<size_t>(nSize) - 1;
    const bool bCut = nLen > nRoom;
    StoreTextBytes(pField, nRoom, pszText, bCut ? nRoom : nLen);
    return bCut;
}

// A formatted number into a string field: text and terminator when they fit, else the text cut
// to nSize - 1 bytes and the terminator in the last byte. Bytes behind the terminator are kept.
// True when the text did not fit.
bool StoreNumberText(char* pField, int nSize, const char* pText, const char* pTextEnd)
{
    size_t nLen = pTextEnd ? static_cast<size_t>(pTextEnd - pText) : 0;
    if (nSize < 1)
        return nLen != 0;
    bool bCut = false;
    if (nLen > static_cast<size_t>(nSize) - 1) {
        nLen = static_cast<size_t>(nSize) - 1;
        bCut = true;
    }
    std::memcpy(pField, pText, nLen);
    pField[nLen] = '\0';
    return bCut;
}

// A text cut to fit its field is still the value the setter gives 1 for; the host hears of the
// loss through its diagnostic hook, with the field and the lengths, and decides what it means.
ORV_NOINLINE void ReportCut(const MEMODB_REC& rec, const char* pszText, int nLine)
{
    char szReason[160];
    const int nKept = rec.nSize > 1 ? rec.nSize - 1 : 0;
    std::snprintf(szReason, sizeof szReason, "text of %zu bytes cut to the %d that string field '%.40s' holds",
                  std::strlen(pszText), nKept, rec.pszName ? rec.pszName : "");
    ProgramError("MemoDb", nLine, szReason);
}

inline const char* FieldAddress(const void* pRec, const MEMODB_REC& rec)
{
    return static_cast<const char*>(pRec) + rec.nOffset;
}

inline char* FieldAddress(void* pRec, const MEMODB_REC& rec) { return static_cast<char*>(pRec) + rec.nOffset; }

// Exact, case-sensitive equality of two names, compared in line: names are short.
inline bool SameName(const char* pszA, const char* pszB)
{
    for (; *pszA == *pszB; ++pszA, ++pszB)
        if (*pszA == '\0')
            return true;
    return false;
}

// Number of the first field named pszName, searched from field 0 with one name comparison per
// field passed; -1 when none is, or pszName is null.
inline int FindField(const MEMODB_REC* pRec, int nFields, const char* pszName)
{
    if (!pszName)
        return -1;
    for (int i = 0; i < nFields; ++i) {
        const char* pszField = pRec[i].pszName;
        if (pszField && pszField[0] == pszName[0] && SameName(pszField, pszName))
            return i;
    }
    return -1;
}

}  // namespace

CMemoDb::CMemoDb() : m_pRec(nullptr), m_nFields(0) {}

CMemoDb::CMemoDb(const MEMODB_REC* pRec, int nFields) : m_pRec(nullptr), m_nFields(0) { Init(pRec, nFields); }

CMemoDb::CMemoDb(const CMemoDb& other) : m_pRec(nullptr), m_nFields(0)
{
    // A held table of count zero is copied as an empty table that still counts as held.
    if (other.m_pRec) {
        m_pRec = new MEMODB_REC[static_cast<size_t>(other.m_nFields)];
        std::memcpy(m_pRec, other.m_pRec, sizeof(MEMODB_REC) * static_cast<size_t>(other.m_nFields));
        m_nFields = other.m_nFields;
    }
}

CMemoDb& CMemoDb::operator=(const CMemoDb& other)
{
    if (this != &other) {
        MEMODB_REC* pCopy = nullptr;
        if (other.m_pRec) {
            pCopy = new MEMODB_REC[static_cast<size_t>(other.m_nFields)];
            std::memcpy(pCopy, other.m_pRec, sizeof(MEMODB_REC) * static_cast<size_t>(other.m_nFields));
        }
        delete[] m_pRec;
        m_pRec = pCopy;
        m_nFields = other.m_nFields;
    }
    return *this;
}

CMemoDb::~CMemoDb() { delete[] m_pRec; }

void CMemoDb::Init(const MEMODB_REC* pRec, int nFields)
{
    if (nFields <= 0 || !pRec) {
        m_nFields = 0;
        return;
    }
    if (m_pRec)
        ProgramError("MemoDb", __LINE__, REASON_TABLE_TWICE);
    // Allocated before the old table goes, so a failed allocation leaves the accessor as it was.
    MEMODB_REC* pCopy = new MEMODB_REC[static_cast<size_t>(nFields)];
    std::memcpy(pCopy, pRec, sizeof(MEMODB_REC) * static_cast<size_t>(nFields));
    delete[] m_pRec;
    m_pRec = pCopy;
    m_nFields = nFields;
}

int CMemoDb::FieldNo(const char* pszName) const { return FindField(m_pRec, m_nFields, pszName); }

const char* CMemoDb::FieldName(int nField) const
{
    return nField >= 0 && nField < m_nFields ? m_pRec[nField].pszName : nullptr;
}

MemoDbType CMemoDb::FieldType(int nField) const
{
    return nField >= 0 && nField < m_nFields ? m_pRec[nField].nType : MEMODB_NONE;
}

namespace {

// The typed accessors proper, on one field's descriptor; the public members check the field
// number or find the name, then come here directly (no call through the exported entry points).

inline int GetIntOf(const MEMODB_REC& rec, const void* pRec)
{
    const char* pField = FieldAddress(pRec, rec);
    switch (rec.nType) {
    case MEMODB_INT:
        return LoadInt(pField);
    case MEMODB_DOUBLE:
        return OrvNum::DoubleToInt(LoadDouble(pField));
    case MEMODB_STRING:
        return OrvNum::ParseInt(pField, pField + FieldTextLength(pField, rec.nSize), nullptr);
    default:
        ProgramError("MemoDb", __LINE__, REASON_FIELD_TYPE);
        return 0;
    }
}

inline double GetDoubleOf(const MEMODB_REC& rec, const void* pRec)
{
    const char* pField = FieldAddress(pRec, rec);
    switch (rec.nType) {
    case MEMODB_INT:
        return static_cast<double>(LoadInt(pField));
    case MEMODB_DOUBLE:
        return LoadDouble(pField);
    case MEMODB_STRING:
        // The range ends at the field's terminator when it has one, so the text counts as ended.
        return OrvNum::ParseDouble(pField, pField + (rec.nSize > 0 ? rec.nSize : 0), nullptr);
    default:
        ProgramError("MemoDb", __LINE__, REASON_FIELD_TYPE);
        return 0.0;
    }
}

// The field's text: its length, rpch at its first byte (in the field, or in pRoom of
// ORVNUM_FORMAT_ROOM bytes for a number).
inline size_t GetTextOf(const MEMODB_REC& rec, const void* pRec, char* pRoom, const char*& rpch)
{
    const char* pField = FieldAddress(pRec, rec);
    rpch = pRoom;
    switch (rec.nType) {
    case MEMODB_INT: {
        const char* pEnd = OrvNum::FormatInt(LoadInt(pField), pRoom, pRoom + OrvNum::ORVNUM_FORMAT_ROOM);
        return pEnd ? static_cast<size_t>(pEnd - pRoom) : 0;
    }
    case MEMODB_DOUBLE: {
        const char* pEnd = OrvNum::FormatDouble(LoadDouble(pField), pRoom, pRoom + OrvNum::ORVNUM_FORMAT_ROOM);
        return pEnd ? static_cast<size_t>(pEnd - pRoom) : 0;
    }
    case MEMODB_STRING:
        rpch = pField;
        return FieldTextLength(pField, rec.nSize);
    default:
        ProgramError("MemoDb", __LINE__, REASON_FIELD_TYPE);
        return 0;
    }
}

inline CString GetStringOf(const MEMODB_REC& rec, const void* pRec)
{
    char szText[OrvNum::ORVNUM_FORMAT_ROOM];
    const char* pch;
    const size_t nLen = GetTextOf(rec, pRec, szText, pch);
    return CString(pch, static_cast<int>(nLen));
}

// The double and text cases of SetTextOf, out of its line so that it saves no registers for
// them: it jumps here rather than calls.

ORV_NOINLINE int SetDoubleText(char* pField, const char* pszText)
{
    StoreDouble(pField, OrvNum::TextToDouble(pszText));
    return 1;
}

// The report of a text cut to fit, made from one place for every setter of texts.
ORV_NOINLINE void ReportTextCut(const MEMODB_REC& rec, const char* pszText) { ReportCut(rec, pszText, __LINE__); }

ORV_NOINLINE int SetStringText(char* pField, const MEMODB_REC& rec, const char* pszText)
{
    if (StoreText(pField, rec.nSize, pszText))
        ReportTextCut(rec, pszText);
    return 1;
}

inline int SetTextOf(const MEMODB_REC& rec, const char* pszText, void* pRec)
{
    char* pField = FieldAddress(pRec, rec);
    if (!pszText)
        pszText = "";
    switch (rec.nType) {
    case MEMODB_INT:
        StoreInt(pField, OrvNum::TextToIntInline(pszText));
        return 1;
    case MEMODB_DOUBLE:
        return SetDoubleText(pField, pszText);
    case MEMODB_STRING:
        return SetStringText(pField, rec, pszText);
    default:
        ProgramError("MemoDb", __LINE__, REASON_FIELD_TYPE);
        return 0;
    }
}

// A number's forms: as an int (a double drops its fraction) and as text ("%d", "%.12g").
inline int NumberToInt(int nValue) { return nValue; }
inline int NumberToInt(double dValue) { return OrvNum::DoubleToInt(dValue); }
inline const char* FormatNumber(int nValue, char* pFirst, char* pLast)
{
    return OrvNum::FormatInt(nValue, pFirst, pLast);
}
inline const char* FormatNumber(double dValue, char* pFirst, char* pLast)
{
    return OrvNum::FormatDouble(dValue, pFirst, pLast);
}

// Writes an int or a double into a field of any type.
template <class NUMBER>
inline int SetNumberOf(const MEMODB_REC& rec, NUMBER value, void* pRec)
{
    char* pField = FieldAddress(pRec, rec);
    switch (rec.nType) {
    case MEMODB_INT:
        StoreInt(pField, NumberToInt(value));
        return 1;
    case MEMODB_DOUBLE:
        StoreDouble(pField, static_cast<double>(value));
        return 1;
    case MEMODB_STRING: {
        char szText[OrvNum::ORVNUM_FORMAT_ROOM];  // room for either form
        const char* pEnd = FormatNumber(value, szText, szText + sizeof szText);
        if (StoreNumberText(pField, rec.nSize, szText, pEnd)) {
            szText[pEnd - szText] = '\0';
            ReportCut(rec, szText, __LINE__);
        }
        return 1;
    }
    default:
        ProgramError("MemoDb", __LINE__, REASON_FIELD_TYPE);
        return 0;
    }
}

// The descriptor of field nField, or null after a report when the number lies outside the table.
inline const MEMODB_REC* CheckedField(const MEMODB_REC* pRecs, int nFields, int nField)
{
    if (nField >= 0 && nField < nFields)
        return &pRecs[nField];
    ProgramError("MemoDb", __LINE__, REASON_FIELD_NUMBER);
    return nullptr;
}

}  // namespace

int CMemoDb::GetInt(const void* pRec, int nField) const
{
    const MEMODB_REC* pDesc = CheckedField(m_pRec, m_nFields, nField);
    return pDesc ? GetIntOf(*pDesc, pRec) : 0;
}

double CMemoDb::GetDouble(const void* pRec, int nField) const
{
    const MEMODB_REC* pDesc = CheckedField(m_pRec, m_nFields, nField);
    return pDesc ? GetDoubleOf(*pDesc, pRec) : 0.0;
}

CString CMemoDb::GetString(const void* pRec, int nField) const
{
    const MEMODB_REC* pDesc = CheckedField(m_pRec, m_nFields, nField);
    return pDesc ? GetStringOf(*pDesc, pRec) : CString();
}

int CMemoDb::SetField(const char* pszText, void* pRec, int nField) const
{
    const MEMODB_REC* pDesc = CheckedField(m_pRec, m_nFields, nField);
    return pDesc ? SetTextOf(*pDesc, pszText, pRec) : 0;
}

int CMemoDb::SetField(double dValue, void* pRec, int nField) const
{
    const MEMODB_REC* pDesc = CheckedField(m_pRec, m_nFields, nField);
    return pDesc ? SetNumberOf(*pDesc, dValue, pRec) : 0;
}

int CMemoDb::SetField(int nValue, void* pRec, int nField) const
{
    const MEMODB_REC* pDesc = CheckedField(m_pRec, m_nFields, nField);
    return pDesc ? SetNumberOf(*pDesc, nValue, pRec) : 0;
}

int CMemoDb::GetInt(const void* pRec, const char* pszField) const
{
    const int nField = FindField(m_pRec, m_nFields, pszField);
    return nField < 0 ? 0 : GetIntOf(m_pRec[nField], pRec);
}

double CMemoDb::GetDouble(const void* pRec, const char* pszField) const
{
    const int nField = FindField(m_pRec, m_nFields, pszField);
    return nField < 0 ? 0.0 : GetDoubleOf(m_pRec[nField], pRec);
}

CString CMemoDb::GetString(const void* pRec, const char* pszField) const
{
    const int nField = FindField(m_pRec, m_nFields, pszField);
    return nField < 0 ? CString() : GetStringOf(m_pRec[nField], pRec);
}

int CMemoDb::SetField(const char* pszText, void* pRec, const char* pszField) const
{
    const int nField = FindField(m_pRec, m_nFields, pszField);
    return nField < 0 ? 0 : SetTextOf(m_pRec[nField], pszText, pRec);
}

int CMemoDb::SetField(double dValue, void* pRec, const char* pszField) const
{
    const int nField = FindField(m_pRec, m_nFields, pszField);
    return nField < 0 ? 0 : SetNumberOf(m_pRec[nField], dValue, pRec);
}

int CMemoDb::SetField(int nValue, void* pRec, const char* pszField) const
{
    const int nField = FindField(m_pRec, m_nFields, pszField);
    return nField < 0 ? 0 : SetNumberOf(m_pRec[nField], nValue, pRec);
}

void OrvMemo::SetText(const MEMODB_REC& rec, const char* pszText, size_t nLen, void* pRec)
{
    char* pField = FieldAddress(pRec, rec);
    switch (rec.nType) {
    case MEMODB_INT:
        StoreInt(pField, OrvNum::TextToIntInline(pszText));
        return;
    case MEMODB_DOUBLE:
        StoreDouble(pField, OrvNum::TextToDouble(pszText));
        return;
    case MEMODB_STRING:
        if (StoreTextOfLength(pField, rec.nSize, pszText, nLen))
            ReportTextCut(rec, pszText);
        return;
    default:
        ProgramError("MemoDb", __LINE__, REASON_FIELD_TYPE);
        return;
    }
}

size_t OrvMemo::GetText(const MEMODB_REC& rec, const void* pRec, char* pRoom, const char*& rpch)
{
    return GetTextOf(rec, pRec, pRoom, rpch);
}
