// Reading a record file for the textdb tool: the engine's database, the raw lines beside it,
// and the record reader that checks both.
#include "DataDb.h"

#include "Text.h"

#include <OrvSupport/Inline.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace textdb {

namespace {

inline bool IsDigitByte(char ch) { return static_cast<unsigned char>(ch) - static_cast<unsigned>('0') < 10; }

// A decimal of one to nine digits after an optional minus, the first digit not 0 unless it is
// the only one, and nothing after: always an int, whatever its digits.
inline bool IsPlainInt(const char* p)
{
    if (*p == '-')
        ++p;
    if (*p == '0')
        return p[1] == 0;
    const char* const pDigits = p;
    while (IsDigitByte(*p))
        ++p;
    return *p == 0 && p != pDigits && p - pDigits <= 9;
}

// The longest plain decimal judged without reading its value, its sign left out: its magnitude
// then lies between 1e-19 and 1e20, where every nonzero value of a few digits is a normal double.
const std::ptrdiff_t PLAIN_DECIMAL_CHARS = 20;
// The most significant digits that the written form ("%.12g") keeps.
const std::ptrdiff_t WRITTEN_DIGITS = 12;

// What a plain decimal is: an optional sign, digits, then a point and digits, and nothing after.
enum PlainDecimal {
    PLAIN_NONE,   // any other text: for the library's conversions to judge
    PLAIN_SHORT,  // nonzero, with at most WRITTEN_DIGITS significant digits
    PLAIN_ZERO,   // zero, with its sign
};

// Judges the text as above without converting it. A short one is a number, and the double
// nearest to it is written as that decimal (two decimals of twelve digits lie further apart
// than a double's rounding moves it), which reads back as the same double: it never rounds.
inline PlainDecimal ReadPlainDecimal(const char* p, bool& bNegative)
{
    bNegative = *p == '-';
    if (bNegative || *p == '+')
        ++p;
    const char* const pDigits = p;
    while (IsDigitByte(*p))
        ++p;
    if (p == pDigits)
        return PLAIN_NONE;
    const char* pPoint = nullptr;
    if (*p == '.') {
        pPoint = p++;
        const char* const pFraction = p;
        while (IsDigitByte(*p))
            ++p;
        if (p == pFraction)
            return PLAIN_NONE;
    }
    if (*p != 0 || p - pDigits > PLAIN_DECIMAL_CHARS)
        return PLAIN_NONE;
    const char* pSignificant = pDigits;
    while (*pSignificant == '0' || *pSignificant == '.')
        ++pSignificant;
    if (pSignificant == p)
        return PLAIN_ZERO;
    const std::ptrdiff_t nSignificant = (p - pSignificant) - (pPoint > pSignificant);
    return nSignificant <= WRITTEN_DIGITS ? PLAIN_SHORT : PLAIN_NONE;
}

// The bytes of a text measured in line, its terminator included.
const int SHORT_TEXT = 16;

// Whether the value passes its check as it stands, judged in line for the usual forms; false
// leaves the value to CheckValue, and to be passed over when it is an empty number.
inline bool PassesAtOnce(MemoDbType nType, int nSize, const char* pszText)
{
    if (nType == MEMODB_INT)
        return IsPlainInt(pszText);
    if (nType == MEMODB_DOUBLE) {
        bool bNegative;
        return ReadPlainDecimal(pszText, bNegative) == PLAIN_SHORT;
    }
    // A text that fits holds its terminator within the field's size; a short one is measured
    // here, a longer one by CheckValue.
    const int nInLine = nSize < SHORT_TEXT ? nSize : SHORT_TEXT;
    for (int n = 0; n < nInLine; ++n)
        if (pszText[n] == 0)
            return true;
    return false;
}

}  // namespace

ValueIssue CheckValue(const SCHEMA_FIELD& field, const char* pszText, bool& bRounds)
{
    bRounds = false;
    if (PassesAtOnce(field.nType, field.nSize, pszText))
        return VALUE_OK;
    if (field.nType == MEMODB_INT)
        return CheckInt(pszText);
    if (field.nType == MEMODB_DOUBLE) {
        bool bNegative = false;
        if (ReadPlainDecimal(pszText, bNegative) == PLAIN_ZERO) {
            bRounds = RoundsWhenWritten(bNegative ? -0.0 : 0.0);
            return VALUE_OK;
        }
        double dValue = 0.0;
        const ValueIssue nIssue = CheckDouble(pszText, dValue);
        bRounds = nIssue == VALUE_OK && RoundsWhenWritten(dValue);
        return nIssue;
    }
    // The text is longer than the field holds when no terminator lies within the field's size.
    const bool bFits = field.nSize >= 1 && std::memchr(pszText, 0, static_cast<size_t>(field.nSize));
    return bFits ? VALUE_OK : VALUE_TOO_LONG;
}

CDataRecDef::CDataRecDef(const SCHEMA_TYPE& type)
    : m_Type(type), m_arrValues(type.arrFields.size()), m_nValues(static_cast<int>(type.arrFields.size()))
{
    for (const SCHEMA_FIELD& field : type.arrFields)
        m_arrKinds.push_back(FIELD_KIND{field.nType, field.nSize});
    m_strKeyword = type.strKeyword.c_str();
    m_nFields = type.FieldCount();
    SetNumRqFields(type.nRequired);
}

void CDataRecDef::SetField(int nField, const char* pszText)
{
    if (nField < 0 || nField >= m_nValues)
        return;
    if (nField >= m_nGiven)
        m_nGiven = nField + 1;
    // The usual value passes here, in line; every call left is the last step, so that this
    // path saves no registers.
    const FIELD_KIND& kind = m_arrKinds[static_cast<size_t>(nField)];
    if (!PassesAtOnce(kind.nType, kind.nSize, pszText))
        CheckFully(nField, pszText);
    else if (m_bKeep)
        KeepValue(nField, pszText);
}

ORV_NOINLINE void CDataRecDef::KeepValue(int nField, const char* pszText)
{
    m_arrValues[static_cast<size_t>(nField)] = pszText;
}

ORV_NOINLINE void CDataRecDef::CheckFully(int nField, const char* pszText)
{
    if (m_bKeep)
        KeepValue(nField, pszText);
    const SCHEMA_FIELD& field = m_Type.arrFields[static_cast<size_t>(nField)];
    // An empty number is a value the table left empty: no number, and no 0 either.
    if (field.nType != MEMODB_STRING && *pszText == 0)
        return;
    bool bRounds = false;
    const ValueIssue nIssue = CheckValue(field, pszText, bRounds);
    if (nIssue != VALUE_OK || bRounds)
        m_arrFlagged.push_back(FLAGGED_VALUE{nField, nIssue, pszText});
}

void CDataRecDef::Clean()
{
    // Texts are cleared, not freed: their storage serves the next line.
    if (m_bKeep)
        for (int n = 0; n < m_nGiven; ++n)
            m_arrValues[static_cast<size_t>(n)].clear();
    m_nGiven = 0;
    if (!m_arrFlagged.empty())
        m_arrFlagged.clear();
}

void CDataRecDef::Release()
{
    for (std::string& strValue : m_arrValues)
        std::string().swap(strValue);
    m_nGiven = 0;
    std::vector<FLAGGED_VALUE>().swap(m_arrFlagged);
}

const char* CDataRecDef::FieldName(unsigned short nField)
{
    return nField < m_Type.arrFields.size() ? m_Type.arrFields[nField].strName.c_str() : nullptr;
}

// Definitions are added in the order of schema.arrTypes, so one type number picks both the schema
// type and its definition. CRecordReader relies on that when it indexes arrTypes and calls Def
// with the same number.
CDataDb::CDataDb(const SCHEMA& schema) : CSchemaDb(schema)
{
    for (const SCHEMA_TYPE& type : schema.arrTypes)
        m_arrDefs.push_back(std::make_unique<CDataRecDef>(type));
}

namespace {

// The most that one read call takes in. It does not limit line length, since Next joins a longer
// line from several buffers.
const size_t RAW_BUFFER = 64 * 1024;
const char s_szBom[] = "\xEF\xBB\xBF";

// Whether [p, p + nLen) holds a zero byte, eight bytes a step: (w - 0x01..) & ~w & 0x80.. is
// nonzero exactly when a byte of the word w is zero. The last step reads the last eight bytes,
// over some read before, so nothing outside them is read; a line is too short for a call.
inline bool HoldsNul(const char* p, size_t nLen)
{
    const uint64_t ONES = 0x0101010101010101ULL;
    const uint64_t HIGHS = 0x8080808080808080ULL;
    if (nLen < 8) {
        for (size_t i = 0; i < nLen; ++i)
            if (p[i] == 0)
                return true;
        return false;
    }
    uint64_t nWord;
    for (size_t i = 0; i + 8 < nLen; i += 8) {
        std::memcpy(&nWord, p + i, sizeof nWord);
        if ((nWord - ONES) & ~nWord & HIGHS)
            return true;
    }
    std::memcpy(&nWord, p + nLen - 8, sizeof nWord);
    return ((nWord - ONES) & ~nWord & HIGHS) != 0;
}

}  // namespace

CRawLines::~CRawLines()
{
    if (m_nFd >= 0)
        close(m_nFd);
}

bool CRawLines::Open(const std::string& strPath, std::string& strWhy)
{
    m_nFd = OpenForReading(strPath, strWhy);
    if (m_nFd < 0)
        return false;
    m_arrBuf.resize(RAW_BUFFER);
    return true;
}

bool CRawLines::Fill()
{
    if (m_bEof || m_nFd < 0)
        return false;
    for (;;) {
        ssize_t nRead = read(m_nFd, m_arrBuf.data(), m_arrBuf.size());
        if (nRead < 0 && errno == EINTR)
            continue;
        if (nRead <= 0) {
            m_bEof = true;
            m_nErrno = nRead < 0 ? errno : 0;
            return false;
        }
        m_nPos = 0;
        m_nEnd = static_cast<size_t>(nRead);
        m_nFilled += static_cast<unsigned long long>(nRead);
        return true;
    }
}

bool CRawLines::Next()
{
    m_strLine.clear();
    bool bPartial = false;
    for (;;) {
        if (m_nPos == m_nEnd && !Fill()) {
            // After a read error the piece collected so far is not returned as a line, since its
            // end is unknown; Errno() then tells the failure from a plain end.
            if (bPartial && m_nErrno == 0)
                ++m_nLine;  // a last line without a line end still counts
            return bPartial && m_nErrno == 0;
        }
        const char* pStart = m_arrBuf.data() + m_nPos;
        const void* pLf = std::memchr(pStart, '\n', m_nEnd - m_nPos);
        if (!pLf) {
            m_strLine.append(pStart, m_nEnd - m_nPos);
            m_nPos = m_nEnd;
            bPartial = true;
            continue;
        }
        size_t nLen = static_cast<size_t>(static_cast<const char*>(pLf) - pStart);
        m_strLine.append(pStart, nLen);
        m_nPos += nLen + 1;
        // Tested on the joined line rather than in the buffer, so a CR that ended one buffer is
        // still dropped when its LF begins the next. One CR goes at most, and a last line without
        // LF keeps its own.
        if (!m_strLine.empty() && m_strLine.back() == '\r')
            m_strLine.pop_back();
        ++m_nLine;
        return true;
    }
}

// Once DropBom has run the text no longer begins with the mark, hence the flag.
bool CRawLines::HasBom() const { return m_nLine == 1 && (m_bBomDropped || m_strLine.compare(0, 3, s_szBom) == 0); }

// Positions count from 1: in "ab", NUL, "c" the NUL is reported at byte 3. Only the first NUL of a
// line is named.
std::vector<std::string> LineProblems(const char* pLine, size_t nLen, int nLine, bool bBomAllowed)
{
    std::vector<std::string> arrProblems;
    if (!bBomAllowed && nLine == 1 && nLen >= 3 && std::memcmp(pLine, s_szBom, 3) == 0)
        arrProblems.push_back("the file begins with a UTF-8 byte-order mark (bytes EF BB BF), which would be read "
                              "as part of the first value: remove it");
    if (const void* pNul = std::memchr(pLine, 0, nLen))
        arrProblems.push_back("the line holds a NUL byte at byte " +
                              std::to_string(static_cast<const char*>(pNul) - pLine + 1) +
                              ", and nothing after it would be read: remove it");
    return arrProblems;
}

bool BomBeforeNoValue(const char* pLine, size_t nLen, const std::string& strComment)
{
    if (nLen < 3 || std::memcmp(pLine, s_szBom, 3) != 0)
        return false;
    const std::string strRest(pLine + 3, nLen - 3);
    const size_t nMark = strComment.empty() ? std::string::npos : strRest.find(strComment);
    return strRest.find_first_not_of(" \t") >= nMark;
}

const char g_szLoneCrMessage[] =
    "the file's line ends are lone carriage returns (CR without LF), and only LF ends a line: the whole "
    "file would be read as this one line; convert its line ends to LF or CR LF";

bool HasLoneCrLineEnds(const std::string& strPath)
{
    std::string strWhy;
    const int nFd = OpenForReading(strPath, strWhy);
    if (nFd < 0)
        return false;
    // A first line this long without an LF is rare enough that its CRs name the line ends.
    std::vector<char> buf(RAW_BUFFER);
    size_t nHave = 0;
    for (;;) {
        const ssize_t nRead = read(nFd, buf.data() + nHave, buf.size() - nHave);
        if (nRead < 0 && errno == EINTR)
            continue;
        if (nRead <= 0)
            break;
        nHave += static_cast<size_t>(nRead);
        if (nHave == buf.size())
            break;
    }
    close(nFd);
    if (std::memchr(buf.data(), '\n', nHave))
        return false;
    const void* pCr = std::memchr(buf.data(), '\r', nHave);
    return pCr && static_cast<const char*>(pCr) + 1 < buf.data() + nHave;
}

std::vector<std::string> CRawLines::Problems(bool bBomAllowed) const
{
    return LineProblems(m_strLine.data(), m_strLine.size(), m_nLine, bBomAllowed);
}

void CRecordReader::CRawWatch::OnLine(int nLine, const char* pLine, size_t nLen)
{
    m_nText += nLen;
    m_nLine = nLine;
    const bool bFirst = bFileStart && nLine == 1;
    if (bFirst && bLoneCr)
        throw RAW_PROBLEM{nLine, {g_szLoneCrMessage}};
    // The engine would read the mark as a value: a line that gives no other is passed over here.
    if (bFirst && !std::memchr(pLine, 0, nLen) && BomBeforeNoValue(pLine, nLen, *pComment)) {
        // Kept without the mark, the one change of bytes a rewrite makes: the library would read
        // the mark as a value, so the line could not be written back with it.
        if (m_pLayout) {
            LAYOUT& layout = *m_pLayout;
            if (layout.nLines == layout.arrBetween.size())
                layout.arrBetween.emplace_back();
            layout.arrBetween[layout.nLines++].assign(pLine + 3, nLen - 3);
        }
        throw RAW_SKIP{};
    }
    if (HoldsNul(pLine, nLen) || (bFirst && nLen >= 3 && std::memcmp(pLine, s_szBom, 3) == 0))
        throw RAW_PROBLEM{nLine, LineProblems(pLine, nLen, bFirst ? 1 : 0, false)};
    if (!m_pLayout)
        return;
    LAYOUT& layout = *m_pLayout;
    // The reader's own rule: a line gives a value when a byte other than a blank stands before
    // the comment marker. A byte-order mark that the first line may begin with is no value.
    const std::string_view line(pLine, nLen);
    const size_t nMark = layout.strMarker.empty() ? std::string_view::npos : line.find(layout.strMarker);
    const size_t nCut = nMark == std::string_view::npos ? nLen : nMark;
    const size_t nSkip = nLine == 1 && nCut >= 3 && std::memcmp(pLine, s_szBom, 3) == 0 ? 3 : 0;
    size_t nFrom = nCut;
    while (nFrom > nSkip && (pLine[nFrom - 1] == ' ' || pLine[nFrom - 1] == '\t'))
        --nFrom;
    if (nFrom > nSkip) {
        layout.bRecordLine = true;
        if (nMark == std::string_view::npos)
            layout.strComment.clear();
        else
            layout.strComment.assign(pLine + nFrom, nLen - nFrom);
        return;
    }
    if (layout.nLines == layout.arrBetween.size())
        layout.arrBetween.emplace_back();
    layout.arrBetween[layout.nLines++].assign(pLine, nLen);
}

void CRecordReader::SettleLayout(bool bRecord)
{
    if (!m_Watch.m_pLayout)
        return;
    LAYOUT& layout = m_Layout;
    if (!bRecord) {
        layout.strComment.clear();
    } else if (!layout.bRecordLine && layout.nLines > 0) {
        // The reader found a value where the rule above saw none: the last line read is the
        // record's all the same, and is no line between records.
        const std::string& strLine = layout.arrBetween[--layout.nLines];
        const size_t nMark = layout.strMarker.empty() ? std::string::npos : strLine.find(layout.strMarker);
        layout.strComment.assign(nMark == std::string::npos ? std::string() : strLine.substr(nMark));
    }
    layout.arrBetween.resize(layout.nLines);
    layout.nLines = 0;
    layout.bRecordLine = false;
}

CRecordReader::CRecordReader(const SCHEMA& schema, const INPUT& input) : m_Schema(schema), m_Input(input), m_Db(schema)
{
    m_Watch.pComment = &m_Schema.strComment;
}

bool CRecordReader::Open()
{
    if (!m_Db.Open(m_Input.strPath.c_str())) {
        Trouble(m_Input.strDisplay, ReadFailure(m_Input.strPath));
        return false;
    }
    m_Watch.bLoneCr = m_Watch.bFileStart && HasLoneCrLineEnds(m_Input.strPath);
    m_Db.Watch(&m_Watch);
    return true;
}

void CRecordReader::ChecksOnly()
{
    for (int n = 0; n < static_cast<int>(m_Schema.arrTypes.size()); ++n)
        m_Db.Def(n).KeepValues(false);
}

void CRecordReader::Close() { m_Db.Close(); }

// With keywords, token 0 is the keyword and the values start at token 1. The pointers handed to fn
// hold only until the next read or Close.
void CRecordReader::EachAnyValue(const std::function<void(const char*, size_t)>& fn) const
{
    const CReaderLine line = m_Db.LastLine();
    for (int n = m_Schema.bKeyword ? 1 : 0; n < line.Count(); ++n)
        fn(line.Text(n), line.Length(n));
}

size_t CRecordReader::AnyCount() const
{
    const int nCount = m_Db.LastLine().Count() - (m_Schema.bKeyword ? 1 : 0);
    return nCount > 0 ? static_cast<size_t>(nCount) : 0;
}

const char* CRecordReader::AnyText(size_t n) const
{
    return m_Db.LastLine().Text(static_cast<int>(n) + (m_Schema.bKeyword ? 1 : 0));
}

size_t CRecordReader::AnyLength(size_t n) const
{
    return m_Db.LastLine().Length(static_cast<int>(n) + (m_Schema.bKeyword ? 1 : 0));
}

// The flag, not an empty list, tells whether the split was done, so a record without values is not
// split again. The returned list changes with the next call of Next.
const std::vector<std::string>& CRecordReader::AnyValues() const
{
    if (!m_bAnySplit) {
        m_bAnySplit = true;
        m_arrAny.clear();
        EachAnyValue([&](const char* p, size_t nLen) { m_arrAny.emplace_back(p, nLen); });
    }
    return m_arrAny;
}

// Expects m_nType to be set for the failing line already. With a keyword and two values, Count()
// is 3 and nLead 1, so the message says that the line gives 2.
std::string CRecordReader::EngineMessage(int nError, const std::string& strText) const
{
    if (nError == TDBERR_RECTYPE)
        return "unknown record type '" + Shorten(strText) + "' (the schema's types: " + m_Schema.TypeList() + ")";
    // The reader's own facts of the line: the type it matched and the tokens it counted.
    const CReaderLine line = m_Db.LastLine();
    const int nType = m_nType;
    const int nLead = m_Schema.bKeyword ? 1 : 0;
    if (nType < 0 || line.Count() < nLead)
        return "bad line: " + Shorten(strText);
    const SCHEMA_TYPE& type = m_Schema.arrTypes[static_cast<size_t>(nType)];
    const std::string strName = m_Schema.TypeName(nType);
    const long long nGiven = line.Count() - nLead;
    const std::string strFields = " (" + strName + "'s fields: " + type.FieldList() + ")";
    if (nError == TDBERR_MISSING)
        return strName + " needs at least " + Plural(type.nRequired, "value") + ", the line gives " +
               std::to_string(nGiven) + ": " + strText + " is missing" + strFields;
    if (nError == TDBERR_EXCEEDING)
        return strName + " takes at most " + Plural(type.FieldCount(), "value") + ", the line gives " +
               std::to_string(nGiven) + ": '" + Shorten(strText) + "' is one too many" + strFields;
    return "bad line: " + Shorten(strText);
}

void CRecordReader::CheckValues()
{
    m_arrMessages.clear();
    // Each value was checked as the engine handed it over; only those that did not pass are
    // left to tell. (A type of any values is handed none.) Only a line feed ends a line: a CR
    // inside a value is one of its bytes, which the library writes and reads back
    // (docs/format.md, "Lines and line ends").
    const CDataRecDef& def = m_Db.Def(m_nType);
    for (const FLAGGED_VALUE& flagged : def.Flagged()) {
        const SCHEMA_FIELD& field = def.Type().arrFields[static_cast<size_t>(flagged.nField)];
        const std::string& strValue = flagged.strText;
        if (flagged.nIssue == VALUE_OK) {
            ++m_nRounded;
            if (m_bRefuseRounding)
                m_arrMessages.push_back("field " + field.strName + ": '" + Shorten(strValue) +
                                        "' would be written as " + CanonicalValue(field.nType, strValue) +
                                        " (12 significant digits): --round accepts that");
            continue;
        }
        std::string strMessage =
            "field " + field.strName + ": '" + Shorten(strValue) + "' " + ValueIssueText(flagged.nIssue);
        if (flagged.nIssue == VALUE_TOO_LONG)
            strMessage += " (" + Plural(static_cast<long long>(strValue.size()), "byte") + ", " +
                          std::to_string(field.nSize - 1) + " at most)";
        m_arrMessages.push_back(strMessage);
    }
}

ReadStep CRecordReader::Next()
{
    if (m_bEngineDone)
        return STEP_END;
    int nType = -1;
    m_arrAny.clear();
    m_bAnySplit = false;
    try {
        bool bRead = false;
        while (!bRead) {
            try {
                bRead = true;
                if (!m_Db.ReadRecord(nType, 0)) {
                    m_bEngineDone = true;
                    SettleLayout(false);
                    return STEP_END;
                }
            } catch (RAW_SKIP&) {
                bRead = false;  // the reader stands after the line: read on
            }
        }
        m_nType = nType;
        // The record's line is the last one the watch was shown.
        m_nLine = m_Watch.m_nLine;
        if (m_Watch.m_pLayout)
            SettleLayout(true);
        if (!m_arrMessages.empty())
            m_arrMessages.clear();
        if (m_Db.Def(nType).Flagged().empty())
            return STEP_RECORD;
        CheckValues();
        return m_arrMessages.empty() ? STEP_RECORD : STEP_BAD;
    } catch (CTextDbException* pException) {
        m_nType = nType;  // the type matched before a count was found wrong; -1: none
        m_nLine = pException->m_nLine;
        const int nError = pException->m_nError;
        const std::string strText = pException->m_strText.GetString();
        pException->Delete();
        m_arrMessages.assign(1, EngineMessage(nError, strText));
        SettleLayout(true);
        return STEP_BAD;
    } catch (RAW_PROBLEM& problem) {
        m_nType = -1;
        m_nLine = problem.nLine;
        m_arrMessages = std::move(problem.arrMessages);
        SettleLayout(false);
        return STEP_BAD;
    }
}

}  // namespace textdb
