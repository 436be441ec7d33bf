// CRecordWriter, the streaming writer of record files, and CTextDb::Store built on it: lines are
// formatted one at a time straight into a CAtomicFile (which keeps the target as it was unless
// all of it gets in) or a host's sink, each checked to read back as the values it was given.
#include <OrvTextDb/TextDb.h>

#include "MemoField.h"
#include "NumConv.h"

#include <OrvSupport/ByteBuffer.h>
#include <OrvSupport/TokSplit.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#define ORVTEXTDB_STORE_SSE2 1
#endif

namespace {

// Formatted lines are handed to the file in pieces of about this size: big enough that the
// file's buffer is bypassed, small enough that memory does not follow the file.
const size_t STORE_FLUSH = 256 * 1024;

// Byte classes for the check of a value, or-ed in a table indexed by the unsigned byte.
enum : unsigned char {
    BYTE_LF = 1,      // a line feed: the line would split, nothing can write it
    BYTE_QUOTE = 2,   // the double quote
    BYTE_SEP = 4,     // one of the separators
    BYTE_MARK = 8,    // the first byte of the comment marker
    BYTE_BLANK = 16,  // a blank, which a blank separator's delimiter swallows with it
    BYTE_NUL = 32,    // the end of the text view, rare inside a CString
};

// What one item of a line is to the reader.
enum ItemKind {
    ITEM_EXACT,  // the keyword and a text field's value: must read back byte for byte
    ITEM_LOOSE,  // any other field: may read back without blanks at its ends and one pair of
                 // quotes around all of it, as hosts pad and quote such values themselves
};

// One item of a formatted line: where its value stands in the line and how it is written.
struct ITEM {
    size_t nPos;     // offset of the value in the line, past an opening quote
    size_t nLen;     // bytes of the value
    ItemKind eKind;  // how exactly it must come back
    bool bQuoted;    // written between double quotes
};

#ifdef ORVTEXTDB_STORE_SSE2
// The bytes of one set of byte classes (those a kind of value cares about), looked for in 16
// bytes at once: a value that holds none of them, nearly every value, costs a few compares
// instead of a table step per byte. The bytes up to the line feed count as one range, each other
// byte is compared on its own; the test may say yes for a byte of the range that is in no class,
// which only sends the value through the table.
class CByteSet {
public:
    // Bytes above the range compared one by one; with more (many separators) the set is not used.
    static constexpr int MAX_BYTES = 4;

    // The bytes whose class meets nMask; the range's classes are in every set.
    void Build(const unsigned char* pCls, unsigned char nMask)
    {
        unsigned char arrBytes[MAX_BYTES] = {};
        int nBytes = 0;
        m_bUsable = true;
        for (int ch = RANGE_LAST + 1; ch < 256; ++ch) {
            if (!(pCls[ch] & nMask))
                continue;
            if (nBytes == MAX_BYTES) {
                m_bUsable = false;
                return;
            }
            arrBytes[nBytes++] = static_cast<unsigned char>(ch);
        }
        // Unused slots repeat the range's last byte, which the range covers anyway.
        for (int i = 0; i < MAX_BYTES; ++i)
            std::memset(m_arrVec[i], i < nBytes ? arrBytes[i] : RANGE_LAST, sizeof m_arrVec[i]);
    }
    bool Usable() const { return m_bUsable; }

    // Copies nLen bytes from pch to pOut and tells whether they may hold a byte of the set. Every
    // byte tested is one of the value's, and none is read back from pOut: a short value is tested
    // as the words that copy it, which may overlap, a long one in blocks of the source, the last
    // of them ending with the value.
    bool CopyMayHold(char* pOut, const char* pch, size_t nLen) const
    {
        __m128i vBytes;
        if (nLen >= 16) {
            std::memcpy(pOut, pch, nLen);
            for (size_t nPos = 0;; nPos += 16) {
                if (nPos + 16 > nLen)
                    nPos = nLen - 16;
                if (Hits(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pch + nPos))))
                    return true;
                if (nPos + 16 == nLen)
                    return false;
            }
        }
        if (nLen >= 8) {
            uint64_t nHead, nTail;
            std::memcpy(&nHead, pch, 8);
            std::memcpy(&nTail, pch + nLen - 8, 8);
            std::memcpy(pOut, &nHead, 8);
            std::memcpy(pOut + nLen - 8, &nTail, 8);
            vBytes = _mm_set_epi64x(static_cast<long long>(nTail), static_cast<long long>(nHead));
        } else if (nLen >= 4) {
            uint32_t nHead, nTail;
            std::memcpy(&nHead, pch, 4);
            std::memcpy(&nTail, pch + nLen - 4, 4);
            std::memcpy(pOut, &nHead, 4);
            std::memcpy(pOut + nLen - 4, &nTail, 4);
            vBytes = _mm_set_epi32(static_cast<int>(nHead), static_cast<int>(nTail), static_cast<int>(nHead),
                                   static_cast<int>(nTail));
        } else if (nLen > 0) {
            // One to three bytes: the first, the middle and the last are all of them.
            const uint32_t ch0 = static_cast<unsigned char>(pch[0]);
            const uint32_t ch1 = static_cast<unsigned char>(pch[nLen / 2]);
            const uint32_t ch2 = static_cast<unsigned char>(pch[nLen - 1]);
            pOut[0] = static_cast<char>(ch0);
            pOut[nLen / 2] = static_cast<char>(ch1);
            pOut[nLen - 1] = static_cast<char>(ch2);
            vBytes = _mm_set1_epi32(static_cast<int>(ch0 | (ch1 << 8) | (ch2 << 16) | (ch0 << 24)));
        } else {
            return false;
        }
        return Hits(vBytes);
    }

private:
    static constexpr char RANGE_LAST = '\n';  // the range: the NUL to the line feed

    bool Hits(__m128i vBytes) const
    {
        const __m128i vRange = _mm_cmpeq_epi8(_mm_min_epu8(vBytes, _mm_set1_epi8(RANGE_LAST)), vBytes);
        const __m128i vOne = _mm_or_si128(_mm_cmpeq_epi8(vBytes, Vec(0)), _mm_cmpeq_epi8(vBytes, Vec(1)));
        const __m128i vTwo = _mm_or_si128(_mm_cmpeq_epi8(vBytes, Vec(2)), _mm_cmpeq_epi8(vBytes, Vec(3)));
        return _mm_movemask_epi8(_mm_or_si128(vRange, _mm_or_si128(vOne, vTwo))) != 0;
    }

    __m128i Vec(int i) const { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(m_arrVec[i])); }

    // Kept as bytes and loaded unaligned: an object on a heap or stack of 8-byte alignment (32-bit
    // Windows) must not be read as aligned vectors.
    unsigned char m_arrVec[MAX_BYTES][16];
    bool m_bUsable = false;
};
#endif

bool IsBlank(char ch) { return ch == ' ' || ch == '\t'; }

// The value with the blanks at its ends taken off.
void TrimBlanks(const char*& rpch, size_t& rnLen)
{
    while (rnLen && IsBlank(*rpch)) {
        ++rpch;
        --rnLen;
    }
    while (rnLen && IsBlank(rpch[rnLen - 1]))
        --rnLen;
}

bool SameText(const char* pch, size_t nLen, const char* pchTok, size_t nTok)
{
    return nLen == nTok && (nLen == 0 || std::memcmp(pch, pchTok, nLen) == 0);
}

// Whether the token read back stands for the value as its kind allows.
bool TokenMatches(const char* pchValue, size_t nValue, ItemKind eKind, const char* pchTok, size_t nTok)
{
    if (SameText(pchValue, nValue, pchTok, nTok))
        return true;
    if (eKind == ITEM_EXACT)
        return false;
    TrimBlanks(pchValue, nValue);
    if (SameText(pchValue, nValue, pchTok, nTok))
        return true;
    return nValue >= 2 && pchValue[0] == '"' && pchValue[nValue - 1] == '"' &&
           SameText(pchValue + 1, nValue - 2, pchTok, nTok);
}

// The reader's view of a line: the comment cut and the split of the line reader, applied to
// what Store is about to write.
class CReadBack {
public:
    CReadBack(const char* pszSeps, const char* pszComment) : m_seps(pszSeps), m_strComment(pszComment ? pszComment : "")
    {}

    const std::string& Comment() const { return m_strComment; }

    // The tokens that the reader gives for the line [pch, pch + nLen) (its line end excluded),
    // kept until the next call.
    void Split(const char* pch, size_t nLen)
    {
        m_strLine.assign(pch, nLen);
        if (!m_strComment.empty()) {
            const size_t nCut = m_strLine.find(m_strComment);
            if (nCut != std::string::npos)
                m_strLine.erase(nCut);
        }
        m_arrToks.clear();
        CSink sink{m_arrToks};
        const unsigned char* p = reinterpret_cast<const unsigned char*>(m_strLine.c_str());
        m_seps.Split(sink, p, '"');
    }
    size_t NumToks() const { return m_arrToks.size(); }
    const char* Tok(size_t i) const { return reinterpret_cast<const char*>(m_arrToks[i].first); }
    size_t TokLen(size_t i) const { return static_cast<size_t>(m_arrToks[i].second - m_arrToks[i].first); }

    // Whether the line [pch, pch + nLen), whose items stand in it as arrItems say, reads back as
    // those items: as many tokens, each standing for its item.
    bool ReadsBack(const char* pch, size_t nLen, const ITEM* pItems, size_t nItems, size_t nLead)
    {
        Split(pch, nLen);
        if (NumToks() != nLead + nItems)
            return false;
        for (size_t i = 0; i < nItems; ++i)
            if (!TokenMatches(pch + pItems[i].nPos, pItems[i].nLen, pItems[i].eKind, Tok(nLead + i), TokLen(nLead + i)))
                return false;
        return true;
    }

private:
    struct CSink {
        std::vector<std::pair<const unsigned char*, const unsigned char*>>& m_arr;
        void Add(const unsigned char* pBegin, const unsigned char* pEnd) { m_arr.emplace_back(pBegin, pEnd); }
    };

    toksplit::CSepChoice m_seps;
    std::string m_strComment;
    std::string m_strLine;
    std::vector<std::pair<const unsigned char*, const unsigned char*>> m_arrToks;
};

// The formatted text not yet handed to the file, written into through a pointer so that the
// per-field path makes no library call but the copy of the value.
typedef orvbuf::CByteBuffer COutBuf;

// What formatting a record came to.
enum FormatResult {
    FORMAT_OK,
    FORMAT_NO_RECORD,     // SetRec refused the record
    FORMAT_LINE_FEED,     // a value holds a line feed
    FORMAT_NUL,           // a value holds a NUL, where the reader's text would end
    FORMAT_NO_READ_BACK,  // a value, or the line as a whole, would read back otherwise
    FORMAT_BAD_COUNT,     // fewer values asked for than the definition requires, or more than it has
    FORMAT_COMMENT,       // the comment after the record would not be cut, or would change the record
};

// A record's fields as the definition's virtual calls give them: SetRec, then GetField and
// FieldType of each field in turn.
class CVirtualFields {
public:
    // One field's text as GetField gave it, and whether FieldType said it is a text.
    struct VALUE {
        CString str;
        bool bText;
        const char* Text() const { return str; }
        size_t Length() const { return static_cast<size_t>(str.GetLength()); }
    };

    explicit CVirtualFields(CRecDefIntf& def) : m_def(def) {}
    bool Select(int nRec) { return m_def.SetRec(nRec) != 0; }
    // GetField before FieldType; the text is made straight into the value, never copied.
    VALUE Get(int nField) { return VALUE{m_def.GetField(nField), m_def.FieldType(nField) == MEMODB_STRING}; }

private:
    CRecDefIntf& m_def;
};

// A bound definition's fields, formatted straight from RecPtr's record by the typed accessor's
// conversions. A record whose field count is above the table's takes the virtual calls.
class CTypedFields {
public:
    // One field's text: in the record, in the room of this object (a number), or in str (a
    // record that takes the virtual calls). Valid until the next Get.
    struct VALUE {
        const char* pch;
        size_t nLen;
        bool bText;
        CString str;
        // pch is null for str's text, which moves with the value.
        const char* Text() const { return pch ? pch : static_cast<const char*>(str); }
        size_t Length() const { return nLen; }
    };

    CTypedFields(CRecDefIntf& def, const MEMODB_REC* pFields, int nFields)
        : m_def(def), m_pFields(pFields), m_nFields(nFields), m_virtual(def)
    {}
    bool Select(int nRec)
    {
        m_bVirtual = m_def.NumFields() > m_nFields;
        if (m_bVirtual)
            return m_virtual.Select(nRec);
        m_pRec = m_def.RecPtr(nRec);
        return m_pRec != nullptr;
    }
    VALUE Get(int nField)
    {
        VALUE value;
        if (m_bVirtual) {
            CVirtualFields::VALUE v = m_virtual.Get(nField);
            value.str = v.str;
            value.pch = nullptr;
            value.nLen = v.Length();
            value.bText = v.bText;
            return value;
        }
        const MEMODB_REC& rec = m_pFields[nField];
        value.bText = rec.nType == MEMODB_STRING;
        value.nLen = OrvMemo::GetText(rec, m_pRec, m_szRoom, value.pch);
        return value;
    }

private:
    CRecDefIntf& m_def;
    const MEMODB_REC* m_pFields;
    int m_nFields;
    CVirtualFields m_virtual;
    bool m_bVirtual = false;
    const void* m_pRec = nullptr;               // the selected record
    char m_szRoom[OrvNum::ORVNUM_FORMAT_ROOM];  // a number's text
};

// Fields as the host hands them to WriteValues, in their written text: nothing to select, no call
// to the definition.
class CGivenFields {
public:
    struct VALUE {
        const char* pch;
        size_t nLen;
        bool bText;
        const char* Text() const { return pch; }
        size_t Length() const { return nLen; }
    };

    explicit CGivenFields(const CRecordWriter::FIELD_TEXT* pValues) : m_pValues(pValues) {}
    bool Select(int) { return true; }
    VALUE Get(int nField)
    {
        const CRecordWriter::FIELD_TEXT& value = m_pValues[nField];
        return value.pch ? VALUE{value.pch, value.nLen, value.bText != 0} : VALUE{"", 0, value.bText != 0};
    }

private:
    const CRecordWriter::FIELD_TEXT* m_pValues;
};

// Writes the records of the definitions line by line, in the written form that reads back: the
// plain form of the format wherever it does, another form (quotes around a value that is no
// text) only where the plain one would not.
class CStoreWriter {
public:
    // Bytes go to pFile or, when it is null, to pSink.
    CStoreWriter(CStdioFile* pFile, CWriterSink* pSink, const char* pszSeps, const char* pszComment)
        : m_pFile(pFile), m_pSink(pSink), m_chSep(pszSeps[0]), m_readBack(pszSeps, pszComment)
    {
        std::memset(m_arrCls, 0, sizeof m_arrCls);
        for (const unsigned char* p = reinterpret_cast<const unsigned char*>(pszSeps); *p; ++p)
            m_arrCls[*p] |= BYTE_SEP;
        m_arrCls[static_cast<unsigned char>('\n')] |= BYTE_LF;
        m_arrCls[static_cast<unsigned char>('"')] |= BYTE_QUOTE;
        m_arrCls[static_cast<unsigned char>(' ')] |= BYTE_BLANK;
        m_arrCls[static_cast<unsigned char>('\t')] |= BYTE_BLANK;
        m_arrCls[0] |= BYTE_NUL;
        const std::string& strComment = m_readBack.Comment();
        if (!strComment.empty())
            m_arrCls[static_cast<unsigned char>(strComment[0])] |= BYTE_MARK;
        // A value of a blank-separated line that is empty would vanish among the blanks.
        m_bBlankSep = IsBlank(m_chSep);
#ifdef ORVTEXTDB_STORE_SSE2
        // What Record looks at in each kind of value: in a text only what ends the line, the
        // quote and the marker; in any other value everything but blanks, unless blanks separate.
        m_setText.Build(m_arrCls, BYTE_LF | BYTE_NUL | BYTE_QUOTE | BYTE_MARK);
        m_setLoose.Build(m_arrCls, static_cast<unsigned char>(m_bBlankSep ? 0xFF : ~BYTE_BLANK));
#endif
    }

    // The header, as the text mode stores it: every LF as CR LF.
    void Header(const char* pszHeader)
    {
        // A line at a time: the sorting tool writes whole files of lines through here.
        const char* pch = pszHeader;
        for (const char* pLf; (pLf = std::strchr(pch, '\n')) != nullptr; pch = pLf + 1) {
            m_bufOut.append(pch, static_cast<size_t>(pLf - pch));
            m_bufOut.append("\r\n", 2);
            m_strTail.clear();
        }
        const size_t nRest = std::strlen(pch);
        m_bufOut.append(pch, nRest);
        m_strTail.append(pch, nRest);
        Drain();
    }

    // Sets the keyword (or none) that begins the lines of the next definition's records. FALSE
    // when it cannot be written so that it reads back.
    bool SetKeyword(const CString* pKeyword)
    {
        m_strPrefix.clear();
        m_bHaveKeyword = pKeyword != nullptr;
        m_bKeywordRisky = false;
        if (!pKeyword)
            return true;
        const std::string& strKeyword = pKeyword->Str();
        const char* pch = strKeyword.c_str();
        const size_t nLen = strKeyword.size();
        unsigned char nCls = 0;
        for (size_t i = 0; i < nLen; ++i)
            nCls |= m_arrCls[static_cast<unsigned char>(pch[i])];
        if (nCls & (BYTE_LF | BYTE_NUL))
            return false;
        m_bKeywordRisky = nCls || nLen == 0;
        m_strKeyword.assign(pch, nLen);
        m_strPrefix = m_strKeyword;
        m_strPrefix += m_chSep;
        if (!m_bKeywordRisky)
            return true;
        // Decided once for the definition, on the keyword alone.
        m_bKeywordQuoted = false;
        if (!ItemReadsBack(m_strKeyword.data(), nLen, ITEM_EXACT, false, true)) {
            if (!ItemReadsBack(m_strKeyword.data(), nLen, ITEM_EXACT, true, true))
                return false;
            m_bKeywordQuoted = true;
            m_strPrefix = '"' + m_strKeyword + '"' + m_chSep;
        }
        return true;
    }

    // A line that holds no record, [pch, pch + nLen) and CR LF: false when the reader would find
    // a value in it (after the unfinished header line it joins) or it would not stay one line.
    bool Line(const char* pch, size_t nLen)
    {
        if (std::memchr(pch, '\n', nLen) || std::memchr(pch, '\0', nLen))
            return false;
        m_strCheck = m_strTail;
        m_strCheck.append(pch, nLen);
        m_readBack.Split(m_strCheck.data(), m_strCheck.size());
        if (m_readBack.NumToks() != 0)
            return false;
        m_bufOut.append(pch, nLen);
        m_bufOut.append("\r\n", 2);
        m_strTail.clear();
        Drain();
        return true;
    }

    // Formats record nRec of def as one line: the prefix, each of its first nValues fields (-1:
    // all; quoted when a text) followed by the separator, the comment [pchComment, + nComment),
    // CR LF. *pnField receives the field at fault.
    // FIELDS gives the record's fields (CVirtualFields, CTypedFields).
    template <class FIELDS>
    FormatResult Record(CRecDefIntf& def, FIELDS& fields, int nRec, int nValues, const char* pchComment,
                        size_t nComment, int* pnField)
    {
        if (!fields.Select(nRec))
            return FORMAT_NO_RECORD;
        // A definition of -1 fields, whose values are ignored, gives the prefix alone.
        const int nAll = def.NumFields();
        int nFields = nAll > 0 ? nAll : 0;
        if (nValues >= 0) {
            if (nValues > nFields || nValues < def.NumRqFields())
                return FORMAT_BAD_COUNT;
            nFields = nValues;
        }
        if (nAll < 0)
            return IgnoredRecord(pchComment, nComment);
        size_t nStart = m_bufOut.size();
        m_bufOut += m_strPrefix;
        m_nLead = m_strPrefix.size();
        m_nFirstField = 0;
        // A comment is checked with the whole line it ends, so every item of that line is noted.
        bool bRisky = m_bKeywordRisky || !m_strTail.empty() || nComment > 0;
        // Items are noted only once the line needs a check: a line of millions of plain values
        // keeps none.
        bool bNoting = bRisky;
        m_arrItems.clear();
        for (int nField = 0; nField < nFields; ++nField) {
            const typename FIELDS::VALUE value = fields.Get(nField);
            const char* pch = value.Text();
            const size_t nMax = value.Length();
            const bool bText = value.bText;
            // The value is copied and scanned for the bytes that need care in one pass; the text
            // view ends at a NUL, which a CString seldom holds, so the copy is cut back to it only
            // when the classes say there is one.
            char* p = m_bufOut.Room(nMax + 3);
            if (bText)
                *p++ = '"';
            ITEM item;
            item.nPos = static_cast<size_t>(p - m_bufOut.data()) - nStart;
            const unsigned char nCls = CopyValue(p, pch, nMax, bText);
            const size_t nLen = nMax;
            // The reader's text ends at a NUL: what follows it could not come back.
            if ((nCls & BYTE_NUL) && std::memchr(pch, '\0', nLen)) {
                *pnField = nField;
                m_bufOut.resize(nStart);
                return FORMAT_NUL;
            }
            if (nCls & BYTE_LF) {
                *pnField = nField;
                m_bufOut.resize(nStart);
                return FORMAT_LINE_FEED;
            }
            p += nLen;
            item.nLen = nLen;
            if (bText) {
                item.eKind = ITEM_EXACT;
                item.bQuoted = true;
                bRisky = bRisky || (nCls & (BYTE_QUOTE | BYTE_MARK));
                *p++ = '"';
            } else {
                item.eKind = ITEM_LOOSE;
                item.bQuoted = false;
                bRisky = bRisky || (nCls & ~BYTE_BLANK) || (m_bBlankSep && (nLen == 0 || (nCls & BYTE_BLANK)));
            }
            *p++ = m_chSep;
            m_bufOut.End(p);
            if (!bNoting && bRisky) {
                NoteItems(nStart, static_cast<size_t>(nField - m_nFirstField));
                bNoting = true;
            }
            if (bNoting)
                m_arrItems.push_back(item);
            // A long line whose values so far are all plain goes to the file in pieces: the reader
            // takes up every value after them afresh, so the rest is checked as a line of its own.
            // Should that fail, Store fails, and the piece lies only in the new content.
            if (!bRisky && !m_bMarkerAnywhere && m_bufOut.size() - nStart >= STORE_FLUSH) {
                Flush();
                nStart = 0;
                m_nLead = 0;
                m_nFirstField = nField + 1;
            }
        }
        // A marker that can be made of the separator or a quote is looked for in every line.
        if (!bRisky && m_bMarkerAnywhere)
            bRisky = m_bufOut.Holds(m_readBack.Comment(), nStart);
        if (bRisky && !bNoting)
            NoteItems(nStart, static_cast<size_t>(nFields - m_nFirstField));
        if (bRisky) {
            const FormatResult eResult = Settle(nStart, pnField);
            if (eResult != FORMAT_OK) {
                m_bufOut.resize(nStart);
                return eResult;
            }
        }
        if (nComment > 0) {
            m_bufOut.append(pchComment, nComment);
            if (std::memchr(pchComment, '\n', nComment) || !LineReadsBack(nStart)) {
                *pnField = -1;
                m_bufOut.resize(nStart);
                return FORMAT_COMMENT;
            }
        }
        m_bufOut.append("\r\n", 2);
        m_strTail.clear();
        Drain();
        return FORMAT_OK;
    }

    // The line of a record whose values the reader ignores: the prefix alone, and the comment.
    // Without keywords every line is the first definition's, so nothing is checked; with them it
    // must come back as a line of this keyword, whatever the header's unfinished line adds.
    FormatResult IgnoredRecord(const char* pchComment, size_t nComment)
    {
        const size_t nStart = m_bufOut.size();
        m_bufOut += m_strPrefix;
        if (nComment > 0) {
            if (std::memchr(pchComment, '\n', nComment))
                return FORMAT_COMMENT;
            m_bufOut.append(pchComment, nComment);
        }
        if (m_bHaveKeyword && (m_bKeywordRisky || !m_strTail.empty() || nComment > 0)) {
            m_strCheck = m_strTail;
            m_strCheck.append(m_bufOut.data() + nStart, m_bufOut.size() - nStart);
            m_readBack.Split(m_strCheck.data(), m_strCheck.size());
            if (m_readBack.NumToks() == 0 ||
                !SameText(m_strKeyword.data(), m_strKeyword.size(), m_readBack.Tok(0), m_readBack.TokLen(0))) {
                m_bufOut.resize(nStart);
                return nComment > 0 ? FORMAT_COMMENT : FORMAT_NO_READ_BACK;
            }
        }
        m_bufOut.append("\r\n", 2);
        m_strTail.clear();
        Drain();
        return FORMAT_OK;
    }

    // Hands what is formatted to the file. Throws what the file throws.
    void Flush()
    {
        if (!m_bufOut.empty()) {
            if (m_pFile)
                m_pFile->Write(m_bufOut.data(), m_bufOut.size());
            else
                m_pSink->Write(m_bufOut.data(), m_bufOut.size());
        }
        m_bufOut.clear();
    }

    void SetMarkerAnywhere(bool b) { m_bMarkerAnywhere = b; }

private:
    // Copies nLen bytes from pch to pOut and gives the classes of the bytes seen, or 0 when none
    // of them is one the kind of value cares about.
    unsigned char CopyValue(char* pOut, const char* pch, size_t nLen, bool bText) const
    {
#ifdef ORVTEXTDB_STORE_SSE2
        const CByteSet& set = bText ? m_setText : m_setLoose;
        if (set.Usable()) {
            if (!set.CopyMayHold(pOut, pch, nLen))
                return 0;
            unsigned char nCls = 0;
            for (size_t i = 0; i < nLen; ++i)
                nCls |= m_arrCls[static_cast<unsigned char>(pOut[i])];
            return nCls;
        }
#else
        (void)bText;
#endif
        return CopyClasses(pOut, pch, nLen);
    }

    // Copies nLen bytes from pch to pOut and gives the classes of the bytes seen.
    unsigned char CopyClasses(char* pOut, const char* pch, size_t nLen) const
    {
        unsigned char nCls = 0;
        for (size_t i = 0; i < nLen; ++i) {
            const unsigned char ch = static_cast<unsigned char>(pch[i]);
            pOut[i] = static_cast<char>(ch);
            nCls |= m_arrCls[ch];
        }
        return nCls;
    }

    void Drain()
    {
        if (m_bufOut.size() >= STORE_FLUSH)
            Flush();
    }

    // The items of the line as ITEMs that include the keyword.
    size_t Lead() const { return m_bHaveKeyword ? 1 : 0; }

    // Notes the first nItems items of the line formatted from nStart, which were all plain: a
    // text between quotes holding no quote, any other value holding no separator, so each one
    // ends at the first quote or separator after its start.
    void NoteItems(size_t nStart, size_t nItems)
    {
        const char* const pBase = m_bufOut.data() + nStart;
        const char* const pEnd = m_bufOut.data() + m_bufOut.size();
        const char* p = pBase + m_nLead;
        for (size_t i = 0; i < nItems; ++i) {
            ITEM item;
            item.bQuoted = *p == '"';
            item.eKind = item.bQuoted ? ITEM_EXACT : ITEM_LOOSE;
            p += item.bQuoted ? 1 : 0;
            const void* pStop = std::memchr(p, item.bQuoted ? '"' : m_chSep, static_cast<size_t>(pEnd - p));
            const char* pValueEnd = pStop ? static_cast<const char*>(pStop) : pEnd;
            item.nPos = static_cast<size_t>(p - pBase);
            item.nLen = static_cast<size_t>(pValueEnd - p);
            m_arrItems.push_back(item);
            p = pValueEnd + (item.bQuoted ? 2 : 1);  // the closing quote, then the separator
        }
    }

    // Checks the line formatted from nStart in its plain form and, when it does not read back,
    // tries quotes around the values that are no texts. The line's tail of an unfinished header
    // line is part of what the reader sees.
    FormatResult Settle(size_t nStart, int* pnField)
    {
        if (LineReadsBack(nStart))
            return FORMAT_OK;
        // Rebuilt item by item: a value keeps its plain form where that reads back on its own.
        std::string strLine(m_strPrefix, 0, m_nLead);
        std::vector<ITEM> arrNew;
        bool bChanged = false;
        for (size_t i = 0; i < m_arrItems.size(); ++i) {
            ITEM item = m_arrItems[i];
            const char* pch = m_bufOut.data() + nStart + item.nPos;
            bool bQuote = item.bQuoted;
            if (!bQuote && !ItemReadsBack(pch, item.nLen, item.eKind, false, false)) {
                if (!ItemReadsBack(pch, item.nLen, item.eKind, true, false)) {
                    *pnField = m_nFirstField + static_cast<int>(i);
                    return FORMAT_NO_READ_BACK;
                }
                bQuote = true;
                bChanged = true;
            } else if (bQuote && !ItemReadsBack(pch, item.nLen, item.eKind, true, false)) {
                *pnField = m_nFirstField + static_cast<int>(i);
                return FORMAT_NO_READ_BACK;
            }
            if (bQuote)
                strLine += '"';
            const size_t nPos = strLine.size();
            strLine.append(pch, item.nLen);
            if (bQuote)
                strLine += '"';
            strLine += m_chSep;
            item.nPos = nPos;
            item.bQuoted = bQuote;
            arrNew.push_back(item);
        }
        if (!bChanged) {
            *pnField = -1;
            return FORMAT_NO_READ_BACK;
        }
        m_bufOut.resize(nStart);
        m_bufOut += strLine;
        m_arrItems.swap(arrNew);
        if (!LineReadsBack(nStart)) {
            *pnField = -1;
            return FORMAT_NO_READ_BACK;
        }
        return FORMAT_OK;
    }

    // Whether the line formatted from nStart (after the open header tail) reads back as its
    // keyword and items; after a piece of it went to the file, the rest as its items alone.
    bool LineReadsBack(size_t nStart)
    {
        const size_t nLine = m_bufOut.size() - nStart;
        m_strCheck = m_strTail;
        const size_t nOffset = m_strCheck.size();
        m_strCheck.append(m_bufOut.data() + nStart, nLine);
        m_arrCheck.clear();
        if (m_bHaveKeyword && m_nFirstField == 0) {
            ITEM kw{(m_bKeywordQuoted ? 1u : 0u) + nOffset, m_strKeyword.size(), ITEM_EXACT, m_bKeywordQuoted};
            m_arrCheck.push_back(kw);
        }
        for (ITEM item : m_arrItems) {
            item.nPos += nOffset;
            m_arrCheck.push_back(item);
        }
        return m_readBack.ReadsBack(m_strCheck.data(), m_strCheck.size(), m_arrCheck.data(), m_arrCheck.size(), 0);
    }

    // Whether one item, plain or quoted, reads back on its own: after another item of the line
    // (or first in it) and followed by the separator, as it stands in a written line.
    bool ItemReadsBack(const char* pch, size_t nLen, ItemKind eKind, bool bQuote, bool bFirst)
    {
        m_strItem.clear();
        if (!bFirst) {
            m_strItem += 'x';
            m_strItem += m_chSep;
        }
        const size_t nPos = m_strItem.size() + (bQuote ? 1 : 0);
        if (bQuote)
            m_strItem += '"';
        m_strItem.append(pch, nLen);
        if (bQuote)
            m_strItem += '"';
        m_strItem += m_chSep;
        m_readBack.Split(m_strItem.data(), m_strItem.size());
        const size_t nLead = bFirst ? 0 : 1;
        if (m_readBack.NumToks() != nLead + 1)
            return false;
        if (!bFirst && !SameText("x", 1, m_readBack.Tok(0), m_readBack.TokLen(0)))
            return false;
        return TokenMatches(m_strItem.data() + nPos, nLen, eKind, m_readBack.Tok(nLead), m_readBack.TokLen(nLead));
    }

    CStdioFile* m_pFile;
    CWriterSink* m_pSink;
    char m_chSep;
    bool m_bBlankSep = false;
    bool m_bMarkerAnywhere = false;  // the marker can arise from the separator or a quote
    bool m_bHaveKeyword = false;
    bool m_bKeywordRisky = false;  // the keyword holds bytes that need a check
    bool m_bKeywordQuoted = false;
    unsigned char m_arrCls[256];
#ifdef ORVTEXTDB_STORE_SSE2
    CByteSet m_setText;   // the bytes that matter in a text
    CByteSet m_setLoose;  // those that matter in any other value
#endif
    CReadBack m_readBack;
    COutBuf m_bufOut{STORE_FLUSH + 4096};  // formatted, not yet handed to the file
    std::string m_strTail;                 // the header's unfinished last line, which the next line joins
    std::string m_strKeyword;              // the current definition's keyword
    std::string m_strPrefix;               // its written form and the separator
    // Of the line being formatted: the bytes before its first item in the buffer (the prefix, or
    // none once a piece of the line went to the file) and the field that item is.
    size_t m_nLead = 0;
    int m_nFirstField = 0;
    std::vector<ITEM> m_arrItems;
    std::string m_strCheck;
    std::vector<ITEM> m_arrCheck;
    std::string m_strItem;
};

// What the last refusal of a writer was, for Store to tell a refusal it reports from one it
// does not (a record the definition cannot select).
enum WriteError {
    WRITE_OK,
    WRITE_NOT_OPEN,
    WRITE_NO_RECORD,
    WRITE_REFUSED,
};

// "ITEM, record 5, field Size: <what>": the type by its keyword (by its index when it has none),
// the field by its name (by its index when the definition gives none).
std::string Where(int nDef, const char* pszKeyword, CRecDefIntf* pDef, int nRec, int nField, const char* pszWhat)
{
    std::string str = *pszKeyword ? std::string(pszKeyword) : "definition " + std::to_string(nDef);
    if (nRec >= 0)
        str += ", record " + std::to_string(nRec);
    if (nField >= 0) {
        const char* pszName = pDef && nField <= 0xFFFF ? pDef->FieldName(static_cast<unsigned short>(nField)) : nullptr;
        str += ", field " + (pszName && *pszName ? std::string(pszName) : std::to_string(nField));
    }
    return str + ": " + pszWhat;
}

}  // namespace

namespace {

// The writer's formatting for db, its bytes going to pFile or pSink.
std::unique_ptr<CStoreWriter> MakeWriter(const char* pszSeps, const char* pszComment, CStdioFile* pFile,
                                         CWriterSink* pSink)
{
    const bool bHaveSep = pszSeps && *pszSeps;
    std::unique_ptr<CStoreWriter> pWriter(new CStoreWriter(pFile, pSink, bHaveSep ? pszSeps : ",", pszComment));
    if (bHaveSep && pszComment && *pszComment)
        pWriter->SetMarkerAnywhere(std::strchr(pszSeps, pszComment[0]) != nullptr || pszComment[0] == '"' ||
                                   pszComment[0] == ' ' || pszComment[0] == '\t');
    return pWriter;
}

}  // namespace

struct CRecordWriter::STATE {
    CTextDb* pDb = nullptr;  // the open writer's database; null: not open
    std::unique_ptr<CAtomicFile> pFile;
    std::unique_ptr<CStoreWriter> pWriter;
    bool bHaveSep = false;
    int nKeywordDef = -1;  // the definition whose keyword the writer holds; -1: none
    WriteError eError = WRITE_OK;
    std::string strError;
    int nErrorRec = -1;
    int nErrorField = -1;

    void Clear()
    {
        eError = WRITE_OK;
        strError.clear();
        nErrorRec = -1;
        nErrorField = -1;
    }
    int Fail(WriteError e, const std::string& strWhy, int nRec = -1, int nField = -1)
    {
        eError = e;
        strError = strWhy;
        nErrorRec = nRec;
        nErrorField = nField;
        return 0;
    }
    // What either Open does first: no error, and db's Init run once.
    void Begin(CTextDb& db)
    {
        Clear();
        if (!db.m_bInitDone) {
            db.Init();
            db.m_bInitDone = 1;
        }
    }
    // What either Open does last: a writer of db's separators on pOpened or pSink. 1.
    int Start(CTextDb& db, std::unique_ptr<CAtomicFile> pOpened, CWriterSink* pSink)
    {
        pWriter = MakeWriter(db.m_pszSeps, db.m_pszComment, pOpened.get(), pSink);
        pFile = std::move(pOpened);
        bHaveSep = db.m_pszSeps && *db.m_pszSeps;
        nKeywordDef = -1;
        pDb = &db;
        return 1;
    }
    // What WriteRecord and WriteValues do around fnFormat(def, nField), which formats the record's
    // fields and gives the FormatResult: the checks before it and the result after.
    template <class FORMAT>
    int Write(int nRecType, int nRec, int nValues, FORMAT fnFormat)
    {
        Clear();
        if (!pDb)
            return Fail(WRITE_NOT_OPEN, "no writer open");
        CTextDb& db = *pDb;
        if (nRecType < 0 || nRecType >= db.m_arrRecDefs.GetSize())
            return Fail(WRITE_REFUSED, "no record definition " + std::to_string(nRecType), nRec);
        CRecDefIntf* pDef = static_cast<CRecDefIntf*>(db.m_arrRecDefs.GetAt(nRecType));
        if (!pDef)
            return Fail(WRITE_REFUSED, "null record definition in m_arrRecDefs", nRec);
        const char* pszKeyword = pDef->m_strKeyword.GetString();
        if (!bHaveSep)
            return Fail(WRITE_REFUSED, "records to write but no separator (set m_pszSeps in Init)", nRec);
        if (std::strchr(db.m_pszSeps, '"'))
            return Fail(WRITE_REFUSED,
                        "records to write but the separators hold a double quote, which begins a quoted value: no "
                        "line would split as written",
                        nRec);
        if (pDef->NumFields() >= 0 && pDef->NumRqFields() > pDef->NumFields())
            return Fail(WRITE_REFUSED,
                        Where(nRecType, pszKeyword, pDef, -1, -1, "requires more values than it has fields"), nRec);
        // The keyword is checked once per run of records of one definition.
        if (nRecType != nKeywordDef) {
            nKeywordDef = -1;
            if (!pWriter->SetKeyword(db.m_bKeyword ? &pDef->m_strKeyword : nullptr))
                return Fail(
                    WRITE_REFUSED,
                    Where(nRecType, pszKeyword, pDef, -1, -1, "the keyword cannot be written so that it reads back"),
                    nRec);
            nKeywordDef = nRecType;
        }
        int nField = -1;
        const FormatResult eResult = fnFormat(*pDef, nField);
        switch (eResult) {
        case FORMAT_OK:
            return 1;
        case FORMAT_NO_RECORD:
            return Fail(WRITE_NO_RECORD,
                        Where(nRecType, pszKeyword, pDef, nRec, -1, "the definition cannot select the record"), nRec);
        case FORMAT_LINE_FEED:
            return Fail(WRITE_REFUSED, Where(nRecType, pszKeyword, pDef, nRec, nField, "field text holds a line feed"),
                        nRec, nField);
        case FORMAT_NUL:
            return Fail(WRITE_REFUSED,
                        Where(nRecType, pszKeyword, pDef, nRec, nField,
                              "field text holds a NUL byte, where the text read back would end"),
                        nRec, nField);
        case FORMAT_NO_READ_BACK:
            return Fail(WRITE_REFUSED,
                        Where(nRecType, pszKeyword, pDef, nRec, nField,
                              "the value cannot be written so that it reads back (a double quote before a separator, "
                              "the comment marker, or a value the separators split)"),
                        nRec, nField);
        case FORMAT_BAD_COUNT:
            return Fail(WRITE_REFUSED,
                        Where(nRecType, pszKeyword, pDef, nRec, -1,
                              ("cannot be written with " + std::to_string(nValues) + " values: it takes " +
                               std::to_string(pDef->NumRqFields() > 0 ? pDef->NumRqFields() : 0) + " to " +
                               std::to_string(pDef->NumFields() > 0 ? pDef->NumFields() : 0))
                                  .c_str()),
                        nRec);
        case FORMAT_COMMENT:
            return Fail(WRITE_REFUSED,
                        Where(nRecType, pszKeyword, pDef, nRec, -1,
                              "the comment cannot follow the record so that both read back (it must begin with the "
                              "comment marker after blanks, and hold no line feed)"),
                        nRec);
        }
        return 0;
    }
};

CWriterSink::~CWriterSink() = default;

CRecordWriter::CRecordWriter() : m_pState(new STATE) {}

CRecordWriter::~CRecordWriter()
{
    Abort();
    delete m_pState;
}

int CRecordWriter::IsOpen() const { return m_pState->pDb != nullptr; }
const char* CRecordWriter::ErrorText() const { return m_pState->strError.c_str(); }
int CRecordWriter::ErrorRecord() const { return m_pState->nErrorRec; }
int CRecordWriter::ErrorField() const { return m_pState->nErrorField; }

int CRecordWriter::Open(CTextDb& db, const char* pszFileName)
{
    Abort();
    STATE& st = *m_pState;
    st.Begin(db);
    if (!pszFileName)
        return st.Fail(WRITE_NOT_OPEN, "no file name");
    std::unique_ptr<CAtomicFile> pFile(new CAtomicFile);
    try {
        if (!pFile->Open(pszFileName)) {
            const int nErr = errno;
            st.Fail(WRITE_NOT_OPEN, std::string("cannot be written: ") + std::strerror(nErr));
            errno = nErr;
            return 0;
        }
    } catch (CException* pException) {
        pException->Delete();
        return st.Fail(WRITE_NOT_OPEN, "cannot be written");
    }
    return st.Start(db, std::move(pFile), nullptr);
}

int CRecordWriter::Open(CTextDb& db, CWriterSink& sink)
{
    Abort();
    STATE& st = *m_pState;
    st.Begin(db);
    return st.Start(db, nullptr, &sink);
}

int CRecordWriter::WriteText(const char* pszText)
{
    STATE& st = *m_pState;
    st.Clear();
    if (!st.pDb)
        return st.Fail(WRITE_NOT_OPEN, "no writer open");
    st.pWriter->Header(pszText ? pszText : "");
    return 1;
}

int CRecordWriter::WriteLine(const char* pch, size_t nLen)
{
    STATE& st = *m_pState;
    st.Clear();
    if (!st.pDb)
        return st.Fail(WRITE_NOT_OPEN, "no writer open");
    if (!pch && nLen)
        return st.Fail(WRITE_REFUSED, "null line");
    if (!st.pWriter->Line(pch ? pch : "", nLen))
        return st.Fail(WRITE_REFUSED,
                       "the line would read as a record, or holds a line feed or a NUL: it is no comment "
                       "or blank line");
    return 1;
}

int CRecordWriter::WriteRecord(int nRecType, int nRec, int nValues, const char* pszComment)
{
    STATE& st = *m_pState;
    return st.Write(nRecType, nRec, nValues, [&](CRecDefIntf& def, int& nField) {
        const size_t nComment = pszComment ? std::strlen(pszComment) : 0;
        if (def.m_pBindWork) {
            CTypedFields fields(def, def.m_pBindFields, def.m_nBindFields);
            return st.pWriter->Record(def, fields, nRec, nValues, pszComment, nComment, &nField);
        }
        CVirtualFields fields(def);
        return st.pWriter->Record(def, fields, nRec, nValues, pszComment, nComment, &nField);
    });
}

int CRecordWriter::WriteValues(int nRecType, int nRec, const FIELD_TEXT* pValues, int nValues, const char* pszComment)
{
    STATE& st = *m_pState;
    return st.Write(nRecType, nRec, nValues, [&](CRecDefIntf& def, int& nField) {
        if (nValues < 0 || (!pValues && nValues > 0))
            return FORMAT_BAD_COUNT;
        const size_t nComment = pszComment ? std::strlen(pszComment) : 0;
        CGivenFields fields(pValues);
        return st.pWriter->Record(def, fields, nRec, nValues, pszComment, nComment, &nField);
    });
}

int CRecordWriter::Commit()
{
    STATE& st = *m_pState;
    st.Clear();
    if (!st.pDb)
        return st.Fail(WRITE_NOT_OPEN, "no writer open");
    // A write error leaves through the file object, which keeps the target as it was.
    st.pWriter->Flush();
    if (st.pFile)
        st.pFile->Commit();
    st.pWriter.reset();
    st.pFile.reset();
    st.pDb = nullptr;
    return 1;
}

void CRecordWriter::Abort()
{
    STATE& st = *m_pState;
    st.pWriter.reset();
    if (st.pFile)
        st.pFile->Abort();
    st.pFile.reset();
    st.pDb = nullptr;
}

int CTextDb::Store(const char* pszFileName)
{
    CRecordWriter writer;
    if (!writer.Open(*this, pszFileName))
        return 0;
    // From here every early return, and an exception from a definition, leaves the writer to drop
    // the new content: the target stays as it was.
    for (int nDef = 0; nDef < m_arrRecDefs.GetSize(); ++nDef) {
        CRecDefIntf* pDef = static_cast<CRecDefIntf*>(m_arrRecDefs.GetAt(nDef));
        if (!pDef) {
            ProgramError("TextDb", __LINE__, "null record definition in m_arrRecDefs");
            return 0;
        }
        writer.WriteText(pDef->m_strHeader);
        unsigned long nRecs = pDef->NumRecs();
        // Record indices are ints: a count beyond that range is written as far as it reaches.
        if (nRecs > static_cast<unsigned long>(INT_MAX))
            nRecs = static_cast<unsigned long>(INT_MAX) + 1;
        for (unsigned long nRec = 0; nRec < nRecs; ++nRec) {
            if (writer.WriteRecord(nDef, static_cast<int>(nRec)))
                continue;
            if (writer.m_pState->eError != WRITE_NO_RECORD)
                ProgramError("TextDb", __LINE__, writer.ErrorText());
            return 0;
        }
    }
    writer.Commit();
    return 1;
}
