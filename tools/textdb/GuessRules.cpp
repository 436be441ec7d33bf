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
    // -0 would come back as 0.
    return PlainDigits(p) && *p == 0 && strText != "-0" && CheckInt(strText.c_str()) == VALUE_OK;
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

std::string CNameMender::Next(const std::string& strHead)
{
    const size_t n = m_nNames++;
    std::string strName;
    for (char ch : strHead) {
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
    if (!m_setTaken.insert(strName).second) {
        // Per name as mended, the next copy number to try: each probe moves it on, so a heading
        // of a million equal cells takes a million probes, not half a million squared.
        int& nCopy = m_mapNextCopy.emplace(strName, 2).first->second;
        std::string strCopy;
        do
            strCopy = strName + "_" + std::to_string(nCopy++);
        while (!m_setTaken.insert(strCopy).second);
        strName = std::move(strCopy);
    }
    return strName;
}

std::vector<std::string> MendNames(const std::vector<std::string>& arrHeads, size_t nFields)
{
    std::vector<std::string> arrNames;
    arrNames.reserve(nFields);
    CNameMender mender;
    for (size_t n = 0; n < nFields; ++n)
        arrNames.push_back(mender.Next(n < arrHeads.size() ? arrHeads[n] : std::string()));
    return arrNames;
}

}  // namespace textdb
