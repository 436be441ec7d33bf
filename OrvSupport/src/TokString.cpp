// CTokString: the tokenizer, one pass over the text driven by a table of character classes.
#include <OrvSupport/TokString.h>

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

}  // namespace

CTokString::CTokString() : m_nToks(0) {}

CTokString::CTokString(const char* pszText, const char* pszSeps, char chQuote) : m_nToks(0)
{
    Set(pszText, pszSeps, chQuote);
}

CTokString::~CTokString() = default;

int CTokString::NumToks() const
{
    return m_nToks;
}

void CTokString::Set(const char* pszText, const char* pszSeps, char chQuote)
{
    m_nToks = 0;
    if (!pszText)
        return;

    TOKTABLE table;
    BuildTable(table, pszSeps);
    const unsigned char* arrCls = table.arrCls;
    const unsigned char chQ = static_cast<unsigned char>(chQuote ? chQuote : '"');

    const unsigned char* p = reinterpret_cast<const unsigned char*>(pszText);
    for (;;) {
        while (arrCls[*p] & TOKCLS_BLANK)
            ++p;
        if (*p == 0)
            break;  // the last delimiter, or blanks only: no token after it

        const unsigned char* pBegin;
        const unsigned char* pEnd;
        if (*p == chQ) {
            pBegin = p + 1;
            const unsigned char* r = pBegin;
            for (;;) {
                while (*r && *r != chQ)
                    ++r;
                if (*r == 0) {  // unterminated: the rest of the line, as it stands
                    pEnd = r;
                    p = r;
                    break;
                }
                // Closing when blanks that are no separators lead to a separator or the end.
                const unsigned char* t = r + 1;
                while ((arrCls[*t] & (TOKCLS_SEP | TOKCLS_BLANK)) == TOKCLS_BLANK)
                    ++t;
                if (arrCls[*t] & (TOKCLS_SEP | TOKCLS_END)) {
                    pEnd = r;
                    p = r + 1;
                    break;
                }
                // Only blanks lie before t, so no closing quote can lie there either.
                r = t;
            }
        } else if ((arrCls[*p] & (TOKCLS_SEP | TOKCLS_BLANK)) == TOKCLS_SEP) {
            pBegin = pEnd = p;  // a non-blank separator right away: an empty token
        } else {
            pBegin = p;
            while (!(arrCls[*p] & (TOKCLS_SEP | TOKCLS_END)))
                ++p;
            pEnd = p;
            while (pEnd > pBegin && (arrCls[pEnd[-1]] & TOKCLS_BLANK))
                --pEnd;
        }

        if (m_nToks >= m_arrToks.GetSize())
            m_arrToks.SetSize(m_nToks + 1);
        // Assigning into the string already there keeps its storage when the token fits.
        m_arrToks.ElementAt(m_nToks).Str().assign(reinterpret_cast<const char*>(pBegin),
                                                  static_cast<size_t>(pEnd - pBegin));
        ++m_nToks;

        // The delimiter: blanks, then at most one non-blank separator, which they belong to.
        while (arrCls[*p] & TOKCLS_BLANK)
            ++p;
        if ((arrCls[*p] & (TOKCLS_SEP | TOKCLS_BLANK)) == TOKCLS_SEP)
            ++p;
    }
}

CString CTokString::operator[](int nIndex) const
{
    return GetAt(nIndex);
}

const CString& CTokString::GetAt(int nIndex) const
{
    static const CString s_strEmpty;
    if (nIndex < 0 || nIndex >= m_nToks)
        return s_strEmpty;
    return m_arrToks.GetAt(nIndex);
}
