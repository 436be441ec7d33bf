// CTokString: the tokens of a line, copied into their strings by Set or split in place by the
// library's reader; the splitting itself is in TokSplit.h.
#include <OrvSupport/TokString.h>

#include <OrvSupport/TokSplit.h>

#include <cstring>

namespace {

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

// Copies each token into the string at its place in the token array.
struct CCopySink {
    explicit CCopySink(CStringArray& arrToks) : m_arrToks(arrToks), m_nToks(0) {}
    void Add(const unsigned char* pBegin, const unsigned char* pEnd)
    {
        if (m_nToks >= m_arrToks.GetSize())
            m_arrToks.SetSize(m_nToks + 1);
        AssignToken(m_arrToks.ElementAt(m_nToks).Str(), reinterpret_cast<const char*>(pBegin),
                    static_cast<size_t>(pEnd - pBegin));
        ++m_nToks;
    }
    CStringArray& m_arrToks;
    int m_nToks;
};

}  // namespace

CTokString::CTokString() : m_nToks(0), m_bInPlace(false), m_pOffBase(nullptr) {}

CTokString::CTokString(const char* pszText, const char* pszSeps, char chQuote)
    : m_nToks(0), m_bInPlace(false), m_pOffBase(nullptr)
{
    Set(pszText, pszSeps, chQuote);
}

CTokString::~CTokString() = default;

int CTokString::NumToks() const { return m_nToks; }

void CTokString::Set(const char* pszText, const char* pszSeps, char chQuote)
{
    m_nToks = 0;
    m_bInPlace = false;
    m_pOffBase = nullptr;
    if (!m_strDetached.empty())
        std::string().swap(m_strDetached);
    if (!pszText)
        return;
    const unsigned char chQ = static_cast<unsigned char>(chQuote ? chQuote : '"');
    const unsigned char* p = reinterpret_cast<const unsigned char*>(pszText);
    CCopySink sink(m_arrToks);
    toksplit::CSepChoice(pszSeps).Split(sink, p, chQ);
    m_nToks = sink.m_nToks;
}

CString CTokString::operator[](int nIndex) const
{
    if (m_bInPlace && nIndex >= 0 && nIndex < m_nToks) {
        const size_t n = static_cast<size_t>(nIndex);
        return CString(SpanText(n), static_cast<int>(SpanLen(n)));
    }
    return GetAt(nIndex);
}

const CString& CTokString::InPlaceAt(int nIndex) const
{
    if (m_arrToks.GetSize() <= nIndex)
        m_arrToks.SetSize(nIndex + 1);
    const size_t n = static_cast<size_t>(nIndex);
    CString& str = m_arrToks.ElementAt(nIndex);
    str.Str().assign(SpanText(n), SpanLen(n));
    return str;
}

const CString& CTokString::EmptyToken()
{
    static const CString s_strEmpty;
    return s_strEmpty;
}
