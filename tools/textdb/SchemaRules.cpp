// The rules a schema keeps, and what its types and fields answer.
#include "SchemaRules.h"

#include <OrvTextDb/TextDb.h>

#include <cstring>

namespace textdb {

// True when the text can stand inside a number as "%d" or "%.12g" writes it (a sign, digits, a
// point, an exponent with its sign, inf or nan, in either case): a comment marker that could
// would cut a written record. Walks the number's forms from every place a text could begin.
bool CanStandInNumber(const std::string& strText)
{
    // The states name how much of a number has been written so far, and Step gives the state after
    // one more character, or -1 when no number goes on that way. DONE has no way on, since nothing
    // follows inf or nan.
    enum { START, SIGN, DIGITS, POINT, FRACTION, EXP, EXP_SIGN, EXP_DIGITS, I, IN, N, NA, DONE, STATES };
    auto Step = [](int nState, char ch) {
        const bool bDigit = ch >= '0' && ch <= '9';
        switch (nState) {
        case START:
            return ch == '-' ? SIGN : bDigit ? DIGITS : ch == 'i' ? I : ch == 'n' ? N : -1;
        case SIGN:
            return bDigit ? DIGITS : ch == 'i' ? I : ch == 'n' ? N : -1;
        case DIGITS:
            return bDigit ? DIGITS : ch == '.' ? POINT : ch == 'e' ? EXP : -1;
        case POINT:
        case FRACTION:
            // A point is followed by a digit before any exponent, because %g drops a point with no
            // digits after it.
            return bDigit ? FRACTION : ch == 'e' && nState == FRACTION ? EXP : -1;
        case EXP:
            // The exponent needs its sign here, as printf writes 1e+20 and never 1e20.
            return ch == '+' || ch == '-' ? EXP_SIGN : -1;
        case EXP_SIGN:
        case EXP_DIGITS:
            return bDigit ? EXP_DIGITS : -1;
        case I:
            return ch == 'n' ? IN : -1;
        case IN:
            return ch == 'f' ? DONE : -1;
        case N:
            return ch == 'a' ? NA : -1;
        case NA:
            return ch == 'n' ? DONE : -1;
        }
        return -1;
    };
    // A marker may begin in the middle of a number, so each state is tried as the one just before
    // it. For "e+", START and SIGN fail, but DIGITS leads to EXP and then EXP_SIGN, so the answer
    // is true. "#" fails from every state. An empty text passes at once.
    for (int nStart = START; nStart < STATES; ++nStart) {
        int nState = nStart;
        for (size_t n = 0; n < strText.size() && nState >= 0; ++n) {
            const char ch = strText[n];
            nState = Step(nState, ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch);
        }
        // Any live state will do, not just a finished number: "na" counts because it stands inside
        // nan.
        if (nState >= 0)
            return true;
    }
    return false;
}

namespace {

// Rounds up to the next multiple of nAlign, which must be above zero: Align(5, 4) is 8, and
// Align(8, 4) stays 8.
int Align(int nOffset, int nAlign) { return (nOffset + nAlign - 1) / nAlign * nAlign; }

}  // namespace

// Fields keep their schema order, with gaps where alignment asks for them. Sizes 5 (text), 4 (int)
// and 8 (double) give offsets 0, 8 and 16, then #seq at 24, #line at 28 and a record size of 32.
// Each nSize must be set beforehand.
void Layout(SCHEMA_TYPE& type)
{
    int nOffset = 0;
    for (SCHEMA_FIELD& field : type.arrFields) {
        int nAlign = field.nType == MEMODB_DOUBLE ? 8 : field.nType == MEMODB_INT ? 4 : 1;
        field.nOffset = Align(nOffset, nAlign);
        nOffset = field.nOffset + field.nSize;
    }
    type.nSeqOffset = Align(nOffset, 4);
    type.nLineOffset = type.nSeqOffset + 4;
    // The size is a multiple of 8 so that a double stays aligned in records laid end to end.
    type.nRecSize = Align(type.nLineOffset + 4, 8);
}

// An empty text or an empty set of characters gives false.
bool HasAny(const std::string& strText, const char* pszChars)
{
    return strText.find_first_of(pszChars) != std::string::npos;
}

// True when every line of the header is cut away by the comment marker or gives no token, so
// that reading the written file back passes over it.
bool HeaderReadsAsNothing(const SCHEMA& schema, const std::string& strHeader, std::string& strBad)
{
    size_t nStart = 0;
    while (nStart < strHeader.size()) {
        size_t nEnd = strHeader.find('\n', nStart);
        // The last line may lack a newline; nStart then ends up past the size and the loop stops.
        if (nEnd == std::string::npos)
            nEnd = strHeader.size();
        std::string strLine = strHeader.substr(nStart, nEnd - nStart);
        // The \r of a CRLF ending belongs to the line end, so it is not judged as text or shown in
        // strBad.
        if (!strLine.empty() && strLine.back() == '\r')
            strLine.pop_back();
        if (!ReadsAsNothing(schema, strLine)) {
            strBad = strLine;
            return false;
        }
        nStart = nEnd + 1;
    }
    return true;
}

bool ReadsAsNothing(const SCHEMA& schema, const std::string& strLine)
{
    std::string strCut = strLine;
    // Without this test an empty marker would be found at position 0 and erase the whole line, so
    // every line would read as nothing.
    if (!schema.strComment.empty()) {
        size_t nComment = strCut.find(schema.strComment);
        if (nComment != std::string::npos)
            strCut.erase(nComment);
    }
    CTokString toks(strCut.c_str(), schema.strSeps.c_str(), 0);
    return toks.NumToks() == 0;
}

// Entries stand in field order, so an index here equals the number FieldNo gives. The hidden ints
// come last and leave those numbers unchanged. Offsets are those Layout computed, so it has to run
// first.
std::vector<MEMODB_REC> SCHEMA_TYPE::MemoTable(bool bWithHidden) const
{
    std::vector<MEMODB_REC> arrRec;
    for (const SCHEMA_FIELD& field : arrFields)
        arrRec.push_back({field.strName.c_str(), field.nType, field.nSize, field.nOffset});
    if (bWithHidden) {
        arrRec.push_back({"#seq", MEMODB_INT, 4, nSeqOffset});
        arrRec.push_back({"#line", MEMODB_INT, 4, nLineOffset});
    }
    return arrRec;
}

// The match is exact, case included; of two equal names the first wins.
int SCHEMA_TYPE::FieldNo(const std::string& strName) const
{
    for (size_t n = 0; n < arrFields.size(); ++n)
        if (arrFields[n].strName == strName)
            return static_cast<int>(n);
    return -1;
}

int SCHEMA::TypeNo(const std::string& strKeyword) const
{
    for (size_t n = 0; n < arrTypes.size(); ++n)
        if (arrTypes[n].strKeyword == strKeyword)
            return static_cast<int>(n);
    return -1;
}

std::string SCHEMA::TypeName(int nType) const
{
    // The negative test comes before the cast, which would turn -1 into a huge index.
    if (nType < 0 || static_cast<size_t>(nType) >= arrTypes.size() ||
        arrTypes[static_cast<size_t>(nType)].strKeyword.empty())
        return "records";
    return arrTypes[static_cast<size_t>(nType)].strKeyword;
}

std::string SCHEMA::TypeList() const
{
    std::string strList;
    // Going through TypeName lists a type without a keyword as "records" rather than as a blank.
    for (size_t n = 0; n < arrTypes.size(); ++n)
        strList += (n ? ", " : "") + TypeName(static_cast<int>(n));
    return strList;
}

std::string SCHEMA_TYPE::FieldList() const
{
    std::string strList;
    for (size_t n = 0; n < arrFields.size(); ++n)
        strList += (n ? ", " : "") + arrFields[n].strName;
    return strList.empty() ? std::string("none") : strList;
}

// strOut must be a different string from strText, as it is cleared before strText is read. On
// failure it holds what was decoded up to the bad escape.
bool DecodeEscapes(const std::string& strText, std::string& strOut, std::string& strError)
{
    strOut.clear();
    for (size_t n = 0; n < strText.size(); ++n) {
        char ch = strText[n];
        if (ch != '\\') {
            strOut += ch;
            continue;
        }
        // Steps onto the character after the backslash, which the switch then reads.
        if (++n == strText.size()) {
            strError = "a backslash at the end of '" + strText + "'";
            return false;
        }
        switch (strText[n]) {
        case 'n':
            strOut += '\n';
            break;
        case 'r':
            strOut += '\r';
            break;
        case 't':
            strOut += '\t';
            break;
        case '\\':
            strOut += '\\';
            break;
        case 'x': {
            auto Hex = [](char c) {
                return c >= '0' && c <= '9'   ? c - '0'
                       : c >= 'a' && c <= 'f' ? c - 'a' + 10
                       : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                              : -1;
            };
            // A digit beyond the end of the text counts as -1, so a cut-off \x4 is refused like a
            // wrong digit.
            int nHigh = n + 1 < strText.size() ? Hex(strText[n + 1]) : -1;
            int nLow = n + 2 < strText.size() ? Hex(strText[n + 2]) : -1;
            if (nHigh < 0 || nLow < 0) {
                strError = "\\x needs two hex digits in '" + strText + "'";
                return false;
            }
            // Exactly two digits are taken: \x41 gives 4 * 16 + 1 = 65, and in \x414 the last 4
            // stays an ordinary character.
            strOut += static_cast<char>(nHigh * 16 + nLow);
            n += 2;
            break;
        }
        default:
            strError = std::string("unknown escape \\") + strText[n] + " in '" + strText + "' (\\n \\r \\t \\\\ \\xHH)";
            return false;
        }
    }
    return true;
}

}  // namespace textdb
