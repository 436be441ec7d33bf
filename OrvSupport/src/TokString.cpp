// CTokString: the tokenizer, one pass over the text driven by a table of character classes.
#include <OrvSupport/TokString.h>

#include <string.h>  // strchrnul

#include <cstring>

namespace {

// Character classes, or-ed together in a table indexed by the unsigned byte.
enum : unsigned char {
    TOKCLS_SEP = 1,    // among the separators
    TOKCLS_BLANK = 2,  // space or tab
    TOKCLS_END = 4,    // the terminating NUL
};

struct TOKTABLE {
    unsigned char arrCls[256];
};

void BuildTable(TOKTABLE& table, const char* pszSeps)
{
    std::memset(table.arrCls, 0, sizeof table.arrCls);
    if (pszSeps)
        for (const unsigned char* p = reinterpret_cast<const unsigned char*>(pszSeps); *p; ++p)
            table.arrCls[*p] = TOKCLS_SEP;
    table.arrCls[static_cast<unsigned char>(' ')] |= TOKCLS_BLANK;
    table.arrCls[static_cast<unsigned char>('\t')] |= TOKCLS_BLANK;
    table.arrCls[0] = TOKCLS_END;
}

inline bool IsBlankChar(char ch) { return ch == ' ' || ch == '\t'; }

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
    static const unsigned char* FindQuoteOrEnd(const unsigned char* p, unsigned char chQ)
    {
        while (*p && *p != chQ)
            ++p;
        return p;
    }

private:
    const unsigned char* m_arrCls;
};

// The classes when the separators are one character that is no blank.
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
    static const unsigned char* FindQuoteOrEnd(const unsigned char* p, unsigned char chQ)
    {
        return reinterpret_cast<const unsigned char*>(strchrnul(reinterpret_cast<const char*>(p), chQ));
    }

private:
    unsigned char m_chSep;
};

// Puts the token into the string already at its place, keeping that string's storage. A token
// no longer than the text there is copied over it and the rest cut off, all inline; only a longer
// one goes through the library's general assign.
inline void AssignToken(std::string& str, const char* pch, size_t nLen)
{
    if (nLen <= str.size()) {
        char* pTo = &str[0];
        // Short tokens, the usual ones, as two overlapping fixed-size copies; all within both texts.
        if (nLen >= 8 && nLen <= 16) {
            std::memcpy(pTo, pch, 8);
            std::memcpy(pTo + nLen - 8, pch + nLen - 8, 8);
        } else if (nLen >= 4 && nLen < 8) {
            std::memcpy(pTo, pch, 4);
            std::memcpy(pTo + nLen - 4, pch + nLen - 4, 4);
        } else {
            std::memcpy(pTo, pch, nLen);
        }
        str.erase(nLen);
    } else {
        str.assign(pch, nLen);
    }
}

// The rules of Set over the text at p, with the character classes of CLS; the tokens go into
// arrToks from index 0 on, nToks counting them.
template <class CLS>
void Split(CStringArray& arrToks, int& nToks, const unsigned char* p, const CLS& cls, unsigned char chQ)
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

        if (nToks >= arrToks.GetSize())
            arrToks.SetSize(nToks + 1);
        AssignToken(arrToks.ElementAt(nToks).Str(), reinterpret_cast<const char*>(pBegin),
                    static_cast<size_t>(pEnd - pBegin));
        ++nToks;

        // The delimiter: blanks, then at most one non-blank separator, which they belong to.
        while (cls.Blank(*p))
            ++p;
        if (cls.NonBlankSep(*p))
            ++p;
    }
}

}  // namespace

CTokString::CTokString() : m_nToks(0) {}

CTokString::CTokString(const char* pszText, const char* pszSeps, char chQuote) : m_nToks(0)
{
    Set(pszText, pszSeps, chQuote);
}

CTokString::~CTokString() = default;

int CTokString::NumToks() const { return m_nToks; }

void CTokString::Set(const char* pszText, const char* pszSeps, char chQuote)
{
    m_nToks = 0;
    if (!pszText)
        return;
    const unsigned char chQ = static_cast<unsigned char>(chQuote ? chQuote : '"');
    const unsigned char* p = reinterpret_cast<const unsigned char*>(pszText);
    // One non-blank separator is what record files use; it needs no table, and the scans for
    // it and for the closing quote run in the C library's word-at-a-time search.
    if (pszSeps && pszSeps[0] && !pszSeps[1] && !IsBlankChar(pszSeps[0])) {
        Split(m_arrToks, m_nToks, p, CSingleSep(static_cast<unsigned char>(pszSeps[0])), chQ);
        return;
    }
    TOKTABLE table;
    BuildTable(table, pszSeps);
    Split(m_arrToks, m_nToks, p, CTableSeps(table.arrCls), chQ);
}

CString CTokString::operator[](int nIndex) const { return GetAt(nIndex); }

const CString& CTokString::EmptyToken()
{
    static const CString s_strEmpty;
    return s_strEmpty;
}
