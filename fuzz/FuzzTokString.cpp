// Fuzz target for CTokString: any text, any separator set, any quote character. Besides staying
// in bounds, the tokens of a line must come back unchanged when they are written again the way
// the record writer writes items (each followed by the first separator, quoted where needed),
// and the reader's split in place must give the tokens of the copying one.
#include "FuzzSupport.h"

#include <OrvSupport/TokSplit.h>
#include <OrvSupport/TokString.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using fuzz::InSeps;
using fuzz::IsBlank;
using fuzz::QuoteEndsEarly;

// Whether an item can be written bare and still read back as itself.
bool FitsUnquoted(const std::string& strItem, const std::string& strSeps, char chQuote)
{
    if (strItem.empty())
        return !IsBlank(strSeps[0]);
    if (IsBlank(strItem.front()) || IsBlank(strItem.back()) || strItem.front() == chQuote)
        return false;
    for (char ch : strItem)
        if (InSeps(strSeps, ch))
            return false;
    return true;
}

std::vector<std::string> Tokens(const CTokString& toks)
{
    std::vector<std::string> arr;
    for (int i = 0; i < toks.NumToks(); ++i)
        arr.push_back(toks.GetAt(i).Str());
    return arr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    fuzz::CFuzzInput in(pData, nSize);
    const char chQuoteArg = static_cast<char>(in.Byte());
    const uint8_t nFlags = in.Byte();
    // The separator text stops at its first NUL, like any C text.
    std::string strSeps = in.Text(4).c_str();
    const std::string strText = in.Rest();
    const size_t nTextLen = std::strlen(strText.c_str());
    const char* pszSeps = (nFlags & 1) ? nullptr : strSeps.c_str();

    CTokString toks;
    toks.Set(strText.c_str(), pszSeps, chQuoteArg);
    const int nToks = toks.NumToks();
    FUZZ_CHECK(nToks >= 0);
    // Every token but the last uses up a delimiter, and a last one holds text or a quote.
    FUZZ_CHECK(static_cast<size_t>(nToks) <= nTextLen);
    size_t nTotal = 0;
    for (int i = 0; i < nToks; ++i) {
        const CString& strTok = toks.GetAt(i);
        FUZZ_CHECK(toks[i] == strTok);
        // A token is a piece of the text: no NUL inside it, never longer than the text.
        FUZZ_CHECK(std::strlen(strTok) == static_cast<size_t>(strTok.GetLength()));
        nTotal += static_cast<size_t>(strTok.GetLength());
    }
    FUZZ_CHECK(nTotal <= nTextLen);
    FUZZ_CHECK(toks[-1].IsEmpty() && toks[nToks].IsEmpty());

    // The same text through the constructor gives the same tokens.
    CTokString toksAgain(strText.c_str(), pszSeps, chQuoteArg);
    FUZZ_CHECK(Tokens(toksAgain) == Tokens(toks));

    // The reader splits its line where it stands, always with the double quote: the same tokens,
    // each ending in a zero inside the line.
    if (pszSeps && (chQuoteArg == 0 || chQuoteArg == '"')) {
        std::vector<char> arrLine(strText.c_str(), strText.c_str() + nTextLen);
        arrLine.push_back(0);
        CTokString toksInPlace;
        CTokStringInPlace::Set(toksInPlace, arrLine.data(), arrLine.data() + nTextLen, pszSeps);
        FUZZ_CHECK(Tokens(toksInPlace) == Tokens(toks));
        for (int i = 0; i < toksInPlace.NumToks(); ++i) {
            const char* psz = CTokStringInPlace::Text(toksInPlace, i);
            FUZZ_CHECK(psz >= arrLine.data() &&
                       psz + CTokStringInPlace::Length(toksInPlace, i) < arrLine.data() + arrLine.size());
            FUZZ_CHECK(std::strlen(psz) == CTokStringInPlace::Length(toksInPlace, i));
        }
    }

    // Written as the writer writes them, the tokens come back as they are, as long as the quote
    // character can be told apart from separators and blanks.
    const char chQuote = chQuoteArg ? chQuoteArg : '"';
    if (pszSeps && !strSeps.empty() && !InSeps(strSeps, chQuote) && !IsBlank(chQuote)) {
        std::vector<std::string> arrItems;
        std::string strLine;
        for (int i = 0; i < nToks; ++i) {
            const std::string& strItem = toks.GetAt(i).Str();
            bool bBare = FitsUnquoted(strItem, strSeps, chQuote) && ((nFlags >> (1 + i % 7)) & 1);
            if (!bBare && QuoteEndsEarly(strItem, strSeps, chQuote))
                continue;
            arrItems.push_back(strItem);
            strLine += bBare ? strItem : chQuote + strItem + chQuote;
            strLine += strSeps[0];
        }
        // Set on a CTokString that held more tokens before: none of them may survive.
        toks.Set(strLine.c_str(), pszSeps, chQuoteArg);
        FUZZ_CHECK(Tokens(toks) == arrItems);
    }

    toks.Set("", pszSeps, chQuoteArg);
    FUZZ_CHECK(toks.NumToks() == 0);
    toks.Set(nullptr, pszSeps, chQuoteArg);
    FUZZ_CHECK(toks.NumToks() == 0);
    return 0;
}
