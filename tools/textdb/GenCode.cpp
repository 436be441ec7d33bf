// Names and literals of the code that textdb gen writes.
#include "GenCode.h"

namespace textdb {
namespace gencode {

// --- Names ---------------------------------------------------------------------------------

bool IsAsciiAlnum(char ch) { return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9'); }
bool IsLower(char ch) { return ch >= 'a' && ch <= 'z'; }
bool IsUpper(char ch) { return ch >= 'A' && ch <= 'Z'; }
char ToUpper(char ch) { return IsLower(ch) ? static_cast<char>(ch - 'a' + 'A') : ch; }
char ToLower(char ch) { return IsUpper(ch) ? static_cast<char>(ch - 'A' + 'a') : ch; }

// The words of a name: its runs of ASCII letters and digits, a run also split where a lower-case
// letter is followed by a capital ("flowRate" is two words).
std::vector<std::string> Words(const std::string& strName)
{
    std::vector<std::string> arrWords;
    std::string strWord;
    for (char ch : strName) {
        if (!IsAsciiAlnum(ch)) {
            if (!strWord.empty())
                arrWords.push_back(strWord);
            strWord.clear();
            continue;
        }
        if (IsUpper(ch) && !strWord.empty() && IsLower(strWord.back())) {
            arrWords.push_back(strWord);
            strWord.clear();
        }
        strWord += ch;
    }
    if (!strWord.empty())
        arrWords.push_back(strWord);
    return arrWords;
}

// "flow rate", "FLOW_RATE" and "flowRate" give FlowRate. A word in one case is capitalised; one
// in mixed case keeps its capitals ("HTTPServer").
std::string Camel(const std::string& strName)
{
    std::string strOut;
    for (const std::string& strWord : Words(strName)) {
        bool bLower = false, bUpper = false;
        for (char ch : strWord) {
            bLower = bLower || IsLower(ch);
            bUpper = bUpper || IsUpper(ch);
        }
        const bool bMixed = bLower && bUpper;
        strOut += ToUpper(strWord[0]);
        for (size_t n = 1; n < strWord.size(); ++n)
            strOut += bMixed ? strWord[n] : ToLower(strWord[n]);
    }
    return strOut;
}

// "flow rate" and "flowRate" give FLOW_RATE.
std::string Upper(const std::string& strName)
{
    std::string strOut;
    for (const std::string& strWord : Words(strName)) {
        if (!strOut.empty())
            strOut += '_';
        for (char ch : strWord)
            strOut += ToUpper(ch);
    }
    return strOut;
}

// --- Text of the generated code --------------------------------------------------------------

// The pieces of a C++ string literal that stand for the bytes, one per byte: a piece is never
// cut. Octal escapes take three digits, so that no following character can extend them.
std::vector<std::string> LiteralPieces(const std::string& strBytes)
{
    std::vector<std::string> arrPieces;
    char chPrev = 0;
    for (char ch : strBytes) {
        const unsigned char by = static_cast<unsigned char>(ch);
        std::string strPiece;
        if (ch == '"')
            strPiece = "\\\"";
        else if (ch == '\\')
            strPiece = "\\\\";
        else if (ch == '\n')
            strPiece = "\\n";
        else if (ch == '\t')
            strPiece = "\\t";
        else if (ch == '\r')
            strPiece = "\\r";
        else if (ch == '?' && chPrev == '?')
            strPiece = "\\?";  // never a trigraph
        else if (by < 0x20 || by >= 0x7f) {
            char szOctal[8];
            std::snprintf(szOctal, sizeof szOctal, "\\%03o", by);
            strPiece = szOctal;
        } else
            strPiece = std::string(1, ch);
        arrPieces.push_back(strPiece);
        chPrev = ch;
    }
    return arrPieces;
}

std::string Literal(const std::string& strBytes)
{
    std::string strOut = "\"";
    for (const std::string& strPiece : LiteralPieces(strBytes))
        strOut += strPiece;
    return strOut + "\"";
}

// A schema name as a comment shows it: as it is when it is plain ASCII, else as a literal, so
// that no line end, and no backslash at the end of the comment, can reach the code.
std::string CommentName(const std::string& strName)
{
    for (char ch : strName) {
        const unsigned char by = static_cast<unsigned char>(ch);
        if (by < 0x20 || by >= 0x7f || ch == '\\')
            return Literal(strName);
    }
    return strName;
}

std::string Plural(int nCount, const char* pszWord)
{
    return std::to_string(nCount) + " " + pszWord + (nCount == 1 ? "" : "s");
}

}  // namespace gencode
}  // namespace textdb
