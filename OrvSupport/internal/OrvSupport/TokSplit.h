// The splitting rules of CTokString (see TokString.h) as one template, shared by Set, which
// copies each token into its string, and by CTokStringInPlace, which leaves the tokens where
// they stand in a line the library's own reader owns. Internal: not installed, and no header
// that hosts include names it.
#ifndef ORVSUPPORT_INTERNAL_TOKSPLIT_H
#define ORVSUPPORT_INTERNAL_TOKSPLIT_H

#include <OrvSupport/TokString.h>

#include <string.h>  // strchrnul

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <OrvSupport/Inline.h>

namespace toksplit {

#ifdef _WIN32
// The C library there has no strchrnul: the first ch in psz, or its terminating zero.
inline const char* strchrnul(const char* psz, int ch)
{
    const char* pch = std::strchr(psz, ch);
    return pch ? pch : psz + std::strlen(psz);
}
#endif

inline bool IsBlankChar(char ch) { return ch == ' ' || ch == '\t'; }

// Separators that the single-character classes below handle: one character that is no blank.
inline bool IsSingleSep(const char* pszSeps)
{
    return pszSeps && pszSeps[0] && !pszSeps[1] && !IsBlankChar(pszSeps[0]);
}

// Character classes, or-ed together in a table indexed by the unsigned byte.
enum : unsigned char {
    TOKCLS_SEP = 1,    // among the separators
    TOKCLS_BLANK = 2,  // space or tab
    TOKCLS_END = 4,    // the terminating NUL
};

struct TOKTABLE {
    unsigned char arrCls[256];
};

inline void BuildTable(TOKTABLE& table, const char* pszSeps)
{
    std::memset(table.arrCls, 0, sizeof table.arrCls);
    if (pszSeps)
        for (const unsigned char* p = reinterpret_cast<const unsigned char*>(pszSeps); *p; ++p)
            table.arrCls[*p] = TOKCLS_SEP;
    table.arrCls[static_cast<unsigned char>(' ')] |= TOKCLS_BLANK;
    table.arrCls[static_cast<unsigned char>('\t')] |= TOKCLS_BLANK;
    table.arrCls[0] = TOKCLS_END;
}

// Character classes from a table built for any set of separators.
class CTableSeps {
public:
    explicit CTableSeps(const unsigned char* arrCls) : m_arrCls(arrCls) {}
    bool Blank(unsigned char ch) const { return m_arrCls[ch] & TOKCLS_BLANK; }
    bool BlankNotSep(unsigned char ch) const { return (m_arrCls[ch] & (TOKCLS_SEP | TOKCLS_BLANK)) == TOKCLS_BLANK; }
    bool NonBlankSep(unsigned char ch) const { return (m_arrCls[ch] & (TOKCLS_SEP | TOKCLS_BLANK)) == TOKCLS_SEP; }
    bool SepOrEnd(unsigned char ch) const { return m_arrCls[ch] & (TOKCLS_SEP | TOKCLS_END); }
    const unsigned char* FindSepOrEnd(const unsigned char* p) const
    {
        while (!SepOrEnd(*p))
            ++p;
        return p;
    }
    const unsigned char* FindQuoteOrEnd(const unsigned char* p, unsigned char chQ) const
    {
        while (*p && *p != chQ)
            ++p;
        return p;
    }

private:
    const unsigned char* m_arrCls;
};

// The classes when the separators are one character that is no blank, over a text whose end
// is unknown: the scans run in the C library's word-at-a-time search.
class CSingleSep {
public:
    explicit CSingleSep(unsigned char chSep) : m_chSep(chSep) {}
    static bool Blank(unsigned char ch) { return ch == ' ' || ch == '\t'; }
    static bool BlankNotSep(unsigned char ch) { return Blank(ch); }
    bool NonBlankSep(unsigned char ch) const { return ch == m_chSep; }
    bool SepOrEnd(unsigned char ch) const { return ch == m_chSep || ch == 0; }
    const unsigned char* FindSepOrEnd(const unsigned char* p) const
    {
        return reinterpret_cast<const unsigned char*>(strchrnul(reinterpret_cast<const char*>(p), m_chSep));
    }
    const unsigned char* FindQuoteOrEnd(const unsigned char* p, unsigned char chQ) const
    {
        return reinterpret_cast<const unsigned char*>(strchrnul(reinterpret_cast<const char*>(p), chQ));
    }

protected:
    unsigned char m_chSep;
};

// The first byte at or after p that is ch or zero, in the text [pBegin, pEnd] whose byte at
// pEnd is a zero; p lies in it. Sixteen bytes at a time, the last piece read as the sixteen
// bytes before pEnd: nothing outside the text is touched, and the zero at pEnd, often just
// written, is never read in a wide load (which would wait for that store to complete).
class CByteOrZeroFinder {
public:
    CByteOrZeroFinder(unsigned char ch, const unsigned char* pBegin, const unsigned char* pEnd)
        : m_ch(ch), m_pBegin(pBegin), m_pEnd(pEnd)
    {
#if defined(__SSE2__)
        std::memset(m_abCh, ch, sizeof m_abCh);
#endif
    }

    const unsigned char* Find(const unsigned char* p) const
    {
#if defined(__SSE2__)
        for (; m_pEnd - p >= 16; p += 16)
            if (const unsigned nMask = Mask(p))
                return p + __builtin_ctz(nMask);
        if (m_pEnd - m_pBegin >= 16) {
            const unsigned char* q = m_pEnd - 16;
            const unsigned nMask = Mask(q) >> (p - q);
            return nMask ? p + __builtin_ctz(nMask) : m_pEnd;
        }
#endif
        while (*p != m_ch && *p)
            ++p;
        return p;
    }

private:
#if defined(__SSE2__)
    unsigned Mask(const unsigned char* p) const
    {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        return static_cast<unsigned>(
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(m_abCh))),
                                           _mm_cmpeq_epi8(v, _mm_setzero_si128()))));
    }
#endif

    unsigned char m_ch;
    const unsigned char* m_pBegin;
    const unsigned char* m_pEnd;
#if defined(__SSE2__)
    // The byte 16 times, loaded unaligned: the finder may live where vectors are not aligned.
    unsigned char m_abCh[16];
#endif
};

// The single-character classes over a text of known end, [pBegin, pEnd] with a zero at pEnd,
// for the double quote.
class CSingleSepBounded : public CSingleSep {
public:
    CSingleSepBounded(unsigned char chSep, const unsigned char* pBegin, const unsigned char* pEnd)
        : CSingleSep(chSep), m_sep(chSep, pBegin, pEnd), m_quote('"', pBegin, pEnd)
    {}
    const unsigned char* FindSepOrEnd(const unsigned char* p) const { return m_sep.Find(p); }
    const unsigned char* FindQuoteOrEnd(const unsigned char* p, unsigned char /*chQ: the double quote*/) const
    {
        return m_quote.Find(p);
    }

private:
    CByteOrZeroFinder m_sep;
    CByteOrZeroFinder m_quote;
};

// The rules of CTokString::Set over the zero-terminated text at p, with the character classes
// of CLS; each token goes to sink.Add(pBegin, pEnd), in order.
template <class CLS, class SINK>
void Split(SINK& sink, const unsigned char* p, const CLS& cls, unsigned char chQ)
{
    for (;;) {
        while (cls.Blank(*p))
            ++p;
        if (*p == 0)
            break;  // the last delimiter, or blanks only: no token after it

        const unsigned char* pBegin;
        const unsigned char* pEnd;
        if (*p == chQ) {
            pBegin = p + 1;
            const unsigned char* r = pBegin;
            for (;;) {
                r = cls.FindQuoteOrEnd(r, chQ);
                if (*r == 0) {  // unterminated: the rest of the line, as it stands
                    pEnd = r;
                    p = r;
                    break;
                }
                // Closing when blanks that are no separators lead to a separator or the end.
                const unsigned char* t = r + 1;
                while (cls.BlankNotSep(*t))
                    ++t;
                if (cls.SepOrEnd(*t)) {
                    pEnd = r;
                    p = r + 1;
                    break;
                }
                // Only blanks lie before t, so no closing quote can lie there either.
                r = t;
            }
        } else if (cls.NonBlankSep(*p)) {
            pBegin = pEnd = p;  // a non-blank separator right away: an empty token
        } else {
            pBegin = p;
            p = cls.FindSepOrEnd(p);
            pEnd = p;
            while (pEnd > pBegin && cls.Blank(pEnd[-1]))
                --pEnd;
        }
        sink.Add(pBegin, pEnd);

        // The delimiter: blanks, then at most one non-blank separator, which they belong to.
        while (cls.Blank(*p))
            ++p;
        if (cls.NonBlankSep(*p))
            ++p;
    }
}

// How a set of separators is scanned, decided once per set and held here: one character that
// is no blank is searched for directly (the C library's word-at-a-time search, or wide loads
// over a text of known end); any other set is looked up in a table of classes, built here. Every
// splitter of the support layer and of the library takes its classes from this value.
class CSepChoice {
public:
    explicit CSepChoice(const char* pszSeps)
        : m_bSingle(IsSingleSep(pszSeps)), m_chSep(m_bSingle ? static_cast<unsigned char>(pszSeps[0]) : 0)
    {
        if (!m_bSingle)
            BuildTable(m_table, pszSeps);
    }

    bool Single() const { return m_bSingle; }
    unsigned char Sep() const { return m_chSep; }  // the one separator when Single(), else 0

    // Split over the zero-terminated text at p, with the classes that fit.
    template <class SINK>
    void Split(SINK& sink, const unsigned char* p, unsigned char chQ) const
    {
        if (m_bSingle)
            toksplit::Split(sink, p, CSingleSep(m_chSep), chQ);
        else
            toksplit::Split(sink, p, CTableSeps(m_table.arrCls), chQ);
    }
    // The same over the text [p, pEnd] with a zero at pEnd, quoted by the double quote.
    template <class SINK>
    void SplitBounded(SINK& sink, const unsigned char* p, const unsigned char* pEnd) const
    {
        if (m_bSingle)
            toksplit::Split(sink, p, CSingleSepBounded(m_chSep, p, pEnd), '"');
        else
            toksplit::Split(sink, p, CTableSeps(m_table.arrCls), '"');
    }

private:
    bool m_bSingle;
    unsigned char m_chSep;
    TOKTABLE m_table;  // built only for a set that is not Single()
};

}  // namespace toksplit

// The library's own reader's access to the in-place tokens of a CTokString.
//
// Memory: a line of up to LONG_LINE bytes keeps a 16-byte span per token, in storage kept from
// line to line. A longer one is counted first, and below 4 GiB keeps a 4-byte offset per token,
// in storage of exactly its count: a line of millions of one-byte values then costs about twice
// its length beside the line itself. A line of 4 GiB or more keeps exact-sized spans.
class CTokStringInPlace {
public:
    // Splits the line [pszLine, pszEnd), with a zero at pszEnd, by Set's rules with the double
    // quote, without copying: each token ends with a zero written where it ends in the line (on
    // its closing quote, its separator, the blank after it), and its text is read where it
    // stands. The line must stay unchanged while the tokens are read, until the next Set or
    // Detach. Like Set, this replaces the tokens before.
    ORV_FORCE_INLINE static void Set(CTokString& toks, char* pszLine, char* pszEnd, const char* pszSeps)
    {
        if (!toks.m_strDetached.empty())
            std::string().swap(toks.m_strDetached);
        toks.m_pOffBase = nullptr;
        // The usual line, in the reader's loop; any other goes through SetOther.
        const toksplit::CSepChoice seps(pszSeps);
        if (pszEnd - pszLine <= static_cast<std::ptrdiff_t>(MASK_LINE) && seps.Single()) {
            const int nToks = SplitByMasks(toks, pszLine, pszEnd, seps.Sep());
            if (nToks >= 0) {
                toks.m_nToks = nToks;
                toks.m_bInPlace = true;
                return;
            }
        }
        SetOther(toks, pszLine, pszEnd, seps);
    }

    // NumToks() without the call across the library boundary.
    static int Count(const CTokString& toks) { return toks.m_nToks; }

    // Token nIndex, zero-terminated, and its length: valid while the tokens are, like GetAt. An
    // index outside 0 to NumToks() - 1 gives the empty text.
    static const char* Text(const CTokString& toks, int nIndex)
    {
        if (nIndex < 0 || nIndex >= toks.m_nToks)
            return "";
        return toks.m_bInPlace ? toks.SpanText(static_cast<size_t>(nIndex)) : toks.m_arrToks.GetAt(nIndex).GetString();
    }
    static size_t Length(const CTokString& toks, int nIndex)
    {
        if (nIndex < 0 || nIndex >= toks.m_nToks)
            return 0;
        return toks.m_bInPlace ? toks.SpanLen(static_cast<size_t>(nIndex)) : toks.m_arrToks.GetAt(nIndex).Str().size();
    }

    // The texts of the tokens split in place, for a loop that hands them on one by one and so
    // cannot keep the count and the storage in registers across its calls. Valid after Set and
    // until the next Set or Detach; the index is the caller's to keep below NumToks().
    class CTexts {
    public:
        explicit CTexts(const CTokString& toks)
            : m_pSpans(toks.m_arrSpans.data()), m_pOffs(toks.m_arrOffs.data()), m_pBase(toks.m_pOffBase)
        {}
        const char* operator[](int nIndex) const
        {
            return m_pBase ? m_pBase + m_pOffs[nIndex] : m_pSpans[nIndex].pszText;
        }
        size_t Length(int nIndex) const
        {
            return m_pBase ? std::strlen(m_pBase + m_pOffs[nIndex]) : m_pSpans[nIndex].nLen;
        }
        // The spans themselves, for a loop that reads many; null when the tokens are offsets.
        const CTokString::TOKSPAN* Spans() const { return m_pBase ? nullptr : m_pSpans; }

    private:
        const CTokString::TOKSPAN* m_pSpans;
        const uint32_t* m_pOffs;
        const char* m_pBase;
    };
    static CTexts Texts(const CTokString& toks) { return CTexts(toks); }

    // Copies in-place tokens into one block of the token list's own, so that they outlive the
    // line; they stay spans (of that block) until the next Set. One copy of the bytes, not one
    // string per token: a line of millions of tiny values costs about its own length again.
    static void Detach(CTokString& toks)
    {
        if (!toks.m_bInPlace || toks.m_nToks == 0)
            return;
        const char* pFirst = toks.SpanText(0);
        const bool bOwn = !toks.m_strDetached.empty() && pFirst >= toks.m_strDetached.data() &&
                          pFirst < toks.m_strDetached.data() + toks.m_strDetached.size();
        if (bOwn)
            return;  // detached already
        size_t nTotal = 0;
        for (int i = 0; i < toks.m_nToks; ++i)
            nTotal += toks.SpanLen(static_cast<size_t>(i)) + 1;
        // Always on the heap, never inside the string object: Keep moves the block by a swap,
        // and the texts must still point into it afterwards.
        std::string strBlock;
        strBlock.reserve(nTotal > 64 ? nTotal : 64);
        strBlock.assign(nTotal, '\0');
        char* const pBlock = &strBlock[0];
        char* p = pBlock;
        if (toks.m_pOffBase) {
            // The block is no longer than the line, so the offsets still fit.
            uint32_t* pOffs = toks.m_arrOffs.data();
            for (int i = 0; i < toks.m_nToks; ++i) {
                const char* pText = toks.m_pOffBase + pOffs[i];
                const size_t nLen = std::strlen(pText);
                std::memcpy(p, pText, nLen);
                pOffs[i] = static_cast<uint32_t>(p - pBlock);
                p += nLen + 1;
            }
            toks.m_pOffBase = pBlock;
        } else {
            CTokString::TOKSPAN* pSpans = toks.m_arrSpans.data();
            for (int i = 0; i < toks.m_nToks; ++i) {
                if (pSpans[i].nLen)
                    std::memcpy(p, pSpans[i].pszText, pSpans[i].nLen);
                pSpans[i].pszText = p;
                p += pSpans[i].nLen + 1;
            }
        }
        toks.m_strDetached.swap(strBlock);
    }

    // Span storage taken out of a CTokString by Keep.
    class CKeptSpans {
    private:
        friend class CTokStringInPlace;
        std::vector<CTokString::TOKSPAN> m_arrSpans;
        std::vector<uint32_t> m_arrOffs;
        std::string m_strDetached;  // the block detached tokens point into
    };

    // Moves the span storage into rKept, so that the texts handed out by Texts (and the line
    // they point into, which the caller keeps) stay readable for as long as rKept lives,
    // whatever the token list splits next. Tokens detached before keep their texts; tokens still
    // in place are dropped, leaving none. Allocates nothing and never throws.
    static void Keep(CTokString& toks, CKeptSpans& rKept) noexcept
    {
        rKept.m_arrSpans.swap(toks.m_arrSpans);
        rKept.m_arrOffs.swap(toks.m_arrOffs);
        rKept.m_strDetached.swap(toks.m_strDetached);
        if (toks.m_bInPlace) {
            toks.m_nToks = 0;
            toks.m_bInPlace = false;
        }
        toks.m_pOffBase = nullptr;
    }

private:
    // Lines longer than this are counted before they are split.
    static const std::ptrdiff_t LONG_LINE = 1 << 20;

    // Lines of 16 to 64 bytes, most record lines, are split from bit masks of their separators
    // and quotes, read in four wide loads, when no blank stands where Split's rules would pass
    // over or trim it: at the line's start or end, or after or before a separator. Then every
    // token starts at the line's start or after a separator, and a quoted value ends at the first
    // quote before a separator or the end (blanks after a quote could close it only if the last
    // of them stood before a separator or the end): the rules need no other byte.
    static const size_t MASK_LINE = 64;

#if defined(__SSE2__)
    // Bit i of the mask: byte i of the 16 at p equals a byte of vA or of vB.
    static uint64_t Matches(const char* p, __m128i vA)
    {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, vA)));
    }
#endif

    // Split's tokens of the line [pszLine, pszEnd), each zero-terminated where it ends, into the
    // spans of toks, for the single separator chSep; their number, or -1 with nothing written
    // where the line is of another length, holds a zero byte, or has a blank where the masks
    // cannot follow it. Throws std::bad_alloc, the line unchanged, when the spans cannot grow.
    static int SplitByMasks(CTokString& toks, char* pszLine, char* pszEnd, unsigned char chSep)
    {
#if defined(__SSE2__)
        const size_t nLen = static_cast<size_t>(pszEnd - pszLine);
        if (nLen < 16 || nLen > MASK_LINE || chSep == '"')
            return -1;
        // Four loads cover the line, the later ones moved back to end with it, so the zero at
        // pszEnd, just written, is never read in a wide load; a byte read twice sets its bit twice.
        const size_t nLast = nLen - 16;
        const size_t nAt1 = nLast < 16 ? nLast : 16;
        const size_t nAt2 = nLast < 32 ? nLast : 32;
        const __m128i vSep = _mm_set1_epi32(static_cast<int>(0x01010101u * chSep));
        const __m128i vQuote = _mm_set1_epi8('"');
        const uint64_t nSep = Matches(pszLine, vSep) | Matches(pszLine + nAt1, vSep) << nAt1 |
                              Matches(pszLine + nAt2, vSep) << nAt2 | Matches(pszLine + nLast, vSep) << nLast;
        const uint64_t nQuote = Matches(pszLine, vQuote) | Matches(pszLine + nAt1, vQuote) << nAt1 |
                                Matches(pszLine + nAt2, vQuote) << nAt2 | Matches(pszLine + nLast, vQuote) << nLast;
        const uint64_t nLastBit = uint64_t(1) << (nLen - 1);
        const uint64_t nBeforeSep = (nSep >> 1) | nLastBit;  // the next byte a separator, or none
        // Blanks and zero bytes are rare: looked at only when the line has a byte up to the
        // space, which they all are (the minimum of a byte and the space is the byte).
        uint64_t nBlank = 0;
        const __m128i vSpace = _mm_set1_epi8(' ');
        const size_t arrAt[4] = {0, nAt1, nAt2, nLast};
        __m128i vLow = _mm_setzero_si128();
        for (size_t nAt : arrAt) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pszLine + nAt));
            vLow = _mm_or_si128(vLow, _mm_cmpeq_epi8(_mm_min_epu8(v, vSpace), v));
        }
        if (_mm_movemask_epi8(vLow)) {
            const __m128i vTab = _mm_set1_epi8('\t');
            const __m128i vZero = _mm_setzero_si128();
            for (size_t nAt : arrAt) {
                if (Matches(pszLine + nAt, vZero))
                    return -1;
                nBlank |= (Matches(pszLine + nAt, vSpace) | Matches(pszLine + nAt, vTab)) << nAt;
            }
            if (nBlank & (nBeforeSep | nSep << 1 | 1))
                return -1;
        }
        const uint64_t nClose = nQuote & nBeforeSep;
        // A line gives at most one token more than it has separators, so no more than its length.
        std::vector<CTokString::TOKSPAN>& arrSpans = toks.m_arrSpans;
        if (arrSpans.size() < MASK_LINE + 1)
            arrSpans.resize(MASK_LINE + 1);
        CTokString::TOKSPAN* pSpan = arrSpans.data();
        CTokString::TOKSPAN* const pFirst = pSpan;
        size_t nPos = 0;
        while (nPos < nLen) {
            const uint64_t nFrom = ~uint64_t(0) << nPos;
            size_t nBegin = nPos;
            size_t nStop;
            if (nQuote >> nPos & 1) {
                nBegin = nPos + 1;
                const uint64_t nBits = nClose & nFrom << 1;
                nStop = nBits ? static_cast<size_t>(__builtin_ctzll(nBits)) : nLen;  // none: the rest
                nPos = nStop + 2;  // past the closing quote and the separator after it
            } else {
                const uint64_t nBits = nSep & nFrom;
                nStop = nBits ? static_cast<size_t>(__builtin_ctzll(nBits)) : nLen;
                nPos = nStop + 1;
            }
            pSpan->pszText = pszLine + nBegin;
            pSpan->nLen = nStop - nBegin;
            ++pSpan;
            // Nothing of the line is read any more: the zero can go in at once.
            pszLine[nStop] = 0;
        }
        return static_cast<int>(pSpan - pFirst);
#else
        (void)toks;
        (void)pszLine;
        (void)pszEnd;
        (void)chSep;
        return -1;
#endif
    }

    // Set for the lines that SplitByMasks does not take.
    ORV_NOINLINE static void SetOther(CTokString& toks, char* pszLine, char* pszEnd, const toksplit::CSepChoice& seps)
    {
        if (pszEnd - pszLine > LONG_LINE) {
            SetLong(toks, pszLine, pszEnd, seps);
            return;
        }
        CSpanSink sink(toks);
        SplitWith(sink, pszLine, pszEnd, seps);
        // The zeros go in only once the scan is done: it reads the line in wide loads, which
        // would stall on bytes just written, and some of these bytes are still to be read.
        CTokString::TOKSPAN* pSpans = sink.m_pSpans;
        for (int i = 0; i < sink.m_nToks; ++i)
            const_cast<char*>(pSpans[i].pszText)[pSpans[i].nLen] = 0;
        toks.m_nToks = sink.m_nToks;
        toks.m_bInPlace = true;
    }

    // A long line: counted, then split into storage of exactly its count. Tokens past INT_MAX,
    // which no count can give, are dropped: such a line has more values than any record type.
    static void SetLong(CTokString& toks, char* pszLine, char* pszEnd, const toksplit::CSepChoice& seps)
    {
        CCountSink count;
        SplitWith(count, pszLine, pszEnd, seps);
        const size_t nToks = count.m_nToks < static_cast<size_t>(INT_MAX) ? count.m_nToks : INT_MAX;
        if (static_cast<unsigned long long>(pszEnd - pszLine) >= 0xFFFFFFFFull) {
            if (toks.m_arrSpans.size() < nToks) {
                std::vector<CTokString::TOKSPAN>().swap(toks.m_arrSpans);
                toks.m_arrSpans.resize(nToks);
            }
            CExactSpanSink sink(toks.m_arrSpans.data(), nToks);
            SplitWith(sink, pszLine, pszEnd, seps);
            CTokString::TOKSPAN* pSpans = toks.m_arrSpans.data();
            for (size_t i = 0; i < sink.m_nToks; ++i)
                const_cast<char*>(pSpans[i].pszText)[pSpans[i].nLen] = 0;
            toks.m_nToks = static_cast<int>(sink.m_nToks);
            toks.m_bInPlace = true;
            return;
        }
        if (toks.m_arrOffs.size() < nToks) {
            std::vector<uint32_t>().swap(toks.m_arrOffs);
            toks.m_arrOffs.resize(nToks);
        }
        COffsetSink sink(toks.m_arrOffs.data(), nToks, pszLine);
        SplitWith(sink, pszLine, pszEnd, seps);
        sink.Finish();
        toks.m_pOffBase = pszLine;
        toks.m_nToks = static_cast<int>(sink.m_nToks);
        toks.m_bInPlace = true;
    }

    template <class SINK>
    static void SplitWith(SINK& sink, const char* pszLine, const char* pszEnd, const toksplit::CSepChoice& seps)
    {
        seps.SplitBounded(sink, reinterpret_cast<const unsigned char*>(pszLine),
                          reinterpret_cast<const unsigned char*>(pszEnd));
    }

    struct CCountSink {
        size_t m_nToks = 0;
        void Add(const unsigned char*, const unsigned char*) { ++m_nToks; }
    };

    // Keeps each token as a span, in storage kept from line to line.
    struct CSpanSink {
        explicit CSpanSink(CTokString& toks)
            : m_arrSpans(toks.m_arrSpans), m_pSpans(m_arrSpans.data()), m_nCap(static_cast<int>(m_arrSpans.size())),
              m_nToks(0)
        {}
        void Add(const unsigned char* pBegin, const unsigned char* pEnd)
        {
            if (m_nToks >= m_nCap) {
                m_arrSpans.resize(m_arrSpans.size() * 2 + 8);
                m_pSpans = m_arrSpans.data();
                m_nCap = static_cast<int>(m_arrSpans.size());
            }
            CTokString::TOKSPAN& span = m_pSpans[m_nToks++];
            span.pszText = reinterpret_cast<const char*>(pBegin);
            span.nLen = static_cast<size_t>(pEnd - pBegin);
        }
        std::vector<CTokString::TOKSPAN>& m_arrSpans;
        CTokString::TOKSPAN* m_pSpans;
        int m_nCap;
        int m_nToks;
    };

    // Keeps up to nCap tokens as spans, into storage counted for them.
    struct CExactSpanSink {
        CExactSpanSink(CTokString::TOKSPAN* pSpans, size_t nCap) : m_pSpans(pSpans), m_nCap(nCap) {}
        void Add(const unsigned char* pBegin, const unsigned char* pEnd)
        {
            if (m_nToks == m_nCap)
                return;
            m_pSpans[m_nToks].pszText = reinterpret_cast<const char*>(pBegin);
            m_pSpans[m_nToks++].nLen = static_cast<size_t>(pEnd - pBegin);
        }
        CTokString::TOKSPAN* m_pSpans;
        size_t m_nCap;
        size_t m_nToks = 0;
    };

    // Keeps up to nCap tokens as their offsets in the line, into storage counted for them. A
    // token's zero is written a few tokens later, once the scan is past every byte it could read
    // again (the delimiter after a token is read before the next one starts).
    struct COffsetSink {
        COffsetSink(uint32_t* pOffs, size_t nCap, const char* pszLine)
            : m_pOffs(pOffs), m_nCap(nCap), m_pLine(reinterpret_cast<const unsigned char*>(pszLine))
        {}
        void Add(const unsigned char* pBegin, const unsigned char* pEnd)
        {
            if (m_nToks == m_nCap)
                return;
            unsigned char*& rpEnd = m_arrEnds[m_nToks % PENDING];
            if (m_nToks >= PENDING)
                *rpEnd = 0;
            rpEnd = const_cast<unsigned char*>(pEnd);
            m_pOffs[m_nToks++] = static_cast<uint32_t>(pBegin - m_pLine);
        }
        void Finish()
        {
            const size_t nPending = m_nToks < PENDING ? m_nToks : PENDING;
            for (size_t i = 0; i < nPending; ++i)
                *m_arrEnds[i] = 0;
        }
        static const size_t PENDING = 16;
        uint32_t* m_pOffs;
        size_t m_nCap;
        const unsigned char* m_pLine;
        unsigned char* m_arrEnds[PENDING] = {};
        size_t m_nToks = 0;
    };
};

#endif
