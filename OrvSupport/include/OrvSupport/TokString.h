// CTokString: one line of text split into tokens.
//
// Set(text, separators, quote) splits by these rules:
//  1. Spaces and tabs around a token are not part of it: they are skipped before a token and
//     trimmed after an unquoted one, whether or not they are among the separators.
//  2. A blank separator (a space or tab among the separators) ends a token; a run of blanks is
//     one delimiter, and blanks beside a non-blank separator belong to that delimiter.
//  3. Each non-blank separator ends one token: two of them with only blanks between delimit an
//     empty token, and a line that starts with one starts with an empty token.
//  4. The last delimiter of a line gives no token after it; a line of blanks gives no token.
//  5. A token that begins with the quote character runs to the first quote that is followed
//     (after optional blanks) by a separator or the end of the line; the quotes are removed and
//     the content kept verbatim. An unterminated quote runs to the end of the line.
//  6. The quote character is the third argument; 0 means the double quote.
// What cannot come back unchanged: a quoted text holding a quote followed by a separator (the
// token ends there), and an empty unquoted value between blank separators (blanks merge).
//
// Not thread-safe: one thread at a time per object; distinct objects are independent.
#ifndef ORVSUPPORT_TOKSTRING_H
#define ORVSUPPORT_TOKSTRING_H

#include <OrvSupport/Export.h>
#include <Platform/Array.h>
#include <Platform/String.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

class ORVSUPPORT_API CTokString {
public:
    CTokString();
    // Constructs the empty token list, then Set(pszText, pszSeps, chQuote).
    CTokString(const char* pszText, const char* pszSeps, char chQuote = 0);
    ~CTokString();
    CTokString(const CTokString&) = delete;
    CTokString& operator=(const CTokString&) = delete;

    // Replaces the tokens with those of pszText (null: none). pszSeps null or empty: the whole
    // trimmed text is one token (quotes handled as above). The token strings are kept from call
    // to call: a line with no more tokens than before, each fitting the storage its place held
    // already (as lines of one record type do), allocates nothing.
    void Set(const char* pszText, const char* pszSeps, char chQuote = 0);

    int NumToks() const;
    // A copy of token nIndex, 0 <= nIndex < NumToks(); an index outside gives an empty string.
    CString operator[](int nIndex) const;
    // Token nIndex without a copy, valid until the next Set; same range rule as operator[].
    // Inline: the reader asks for every token of every line.
    const CString& GetAt(int nIndex) const
    {
        if (nIndex < 0 || nIndex >= m_nToks)
            return EmptyToken();
        return m_bInPlace ? InPlaceAt(nIndex) : m_arrToks.GetAt(nIndex);
    }

private:
    static const CString& EmptyToken();  // what an index out of range gives
    const CString& InPlaceAt(int nIndex) const;

    int m_nToks;                     // tokens of the last Set; the array may hold more, kept for reuse
    mutable CStringArray m_arrToks;  // the tokens, each a CString; in place, made on demand

    // Not part of the interface: the library's own line reader splits its lines in place
    // (CTokStringInPlace, internal), keeping each token as a span of the line.
    friend class CTokStringInPlace;
    struct TOKSPAN {
        const char* pszText;  // the token in the reader's line, zero-terminated
        size_t nLen;          // its length in bytes
    };
    std::vector<TOKSPAN> m_arrSpans;  // in place: the tokens; the vector may hold more
    bool m_bInPlace;                  // the tokens are m_arrSpans (or m_arrOffs), not m_arrToks
    std::string m_strDetached;        // after Detach: the tokens' bytes, each zero-terminated
    // A long line's tokens are kept as 4-byte offsets from m_pOffBase instead of spans, a
    // quarter of the room; each token is zero-terminated, so its length is its strlen.
    std::vector<uint32_t> m_arrOffs;
    const char* m_pOffBase;  // null: the in-place tokens are m_arrSpans

    const char* SpanText(size_t n) const { return m_pOffBase ? m_pOffBase + m_arrOffs[n] : m_arrSpans[n].pszText; }
    size_t SpanLen(size_t n) const { return m_pOffBase ? std::strlen(m_pOffBase + m_arrOffs[n]) : m_arrSpans[n].nLen; }
};

#endif
