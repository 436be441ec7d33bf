// The value rules of the schema guess: which texts are numbers that a host reads back as they
// stand, and field names mended from a heading row.
#include "SchemaGuess.h"

#include "NumConv.h"
#include "Values.h"

#include <algorithm>

namespace textdb {

namespace {

bool IsDigit(char ch) { return ch >= '0' && ch <= '9'; }

// Moves p past a run of digits: false when there is none, or a leading zero stands before
// another digit.
bool PlainDigits(const char*& p)
{
    const char* pStart = p;
    while (IsDigit(*p))
        ++p;
    return p > pStart && !(*pStart == '0' && p - pStart > 1);
}

}  // namespace

bool PlainInt(const std::string& strText)
{
    const char* p = strText.c_str();
    if (*p == '-')
        ++p;
    return PlainDigits(p) && *p == 0 && CheckInt(strText.c_str()) == VALUE_OK;
}

bool PlainDouble(const std::string& strText)
{
    const char* p = strText.c_str();
    if (*p == '-')
        ++p;
    if (IsDigit(*p) && !PlainDigits(p))
        return false;
    // No white space at all: a host reads around it, but the text would not come back as it stands.
    return !strText.empty() && strText[0] != '+' && std::none_of(strText.begin(), strText.end(), OrvNum::IsNumSpace) &&
           CheckDouble(strText.c_str()) == VALUE_OK;
}

std::vector<std::string> MendNames(const std::vector<std::string>& arrHeads, size_t nFields)
{
    std::vector<std::string> arrNames;
    for (size_t n = 0; n < nFields; ++n) {
        std::string strName;
        for (char ch : n < arrHeads.size() ? arrHeads[n] : std::string()) {
            const bool bWord = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || IsDigit(ch) || ch == '_';
            if (bWord)
                strName += ch;
            else if (!strName.empty() && strName.back() != '_')
                strName += '_';
        }
        while (!strName.empty() && strName.back() == '_')
            strName.pop_back();
        if (strName.empty())
            strName = "F" + std::to_string(n + 1);
        else if (IsDigit(strName[0]))
            strName = "F" + strName;
        const std::string strBase = strName;
        for (int nCopy = 2; std::find(arrNames.begin(), arrNames.end(), strName) != arrNames.end(); ++nCopy)
            strName = strBase + "_" + std::to_string(nCopy);
        arrNames.push_back(strName);
    }
    return arrNames;
}

}  // namespace textdb
