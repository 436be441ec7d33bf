// The text of the code that textdb gen writes: C++ names made from schema names, string
// literals of any bytes, and lines laid out as the project's .clang-format lays out code.
#ifndef TEXTDB_GENCODE_H
#define TEXTDB_GENCODE_H

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace textdb {
namespace gencode {

const size_t COLUMN_LIMIT = 120;  // as in .clang-format
const int INDENT = 4;

// Names

bool IsAsciiAlnum(char ch);
bool IsLower(char ch);
bool IsUpper(char ch);
char ToUpper(char ch);
char ToLower(char ch);

// The words of a name: its runs of ASCII letters and digits, a run also split where a lower-case
// letter is followed by a capital ("flowRate" is two words).
std::vector<std::string> Words(const std::string& strName);

// "flow rate", "FLOW_RATE" and "flowRate" give FlowRate. A word in one case is capitalised; one
// in mixed case keeps its capitals ("HTTPServer").
std::string Camel(const std::string& strName);

// "flow rate" and "flowRate" give FLOW_RATE.
std::string Upper(const std::string& strName);

// Text of the generated code

// The pieces of a C++ string literal that stand for the bytes, one per byte: a piece is never
// cut. Octal escapes take three digits, so that no following character can extend them.
std::vector<std::string> LiteralPieces(const std::string& strBytes);

std::string Literal(const std::string& strBytes);

// A schema name as a comment shows it: as it is when it is plain ASCII, else as a literal, so
// that no line end, and no backslash at the end of the comment, can reach the code.
std::string CommentName(const std::string& strName);

std::string Plural(int nCount, const char* pszWord);

// Lines of generated code, laid out as clang-format lays them out with the project's settings.
class CCode {
public:
    void Line(int nIndent, const std::string& strText)
    {
        if (!strText.empty())
            m_strOut.append(static_cast<size_t>(nIndent * INDENT), ' ');
        m_strOut += strText;
        m_strOut += '\n';
    }
    void Blank() { m_strOut += '\n'; }
    // Lines of code given as one text, a line each: a line's leading blanks, four to a level,
    // indent it below nIndent, and an empty line gives a blank one.
    void Lines(int nIndent, const std::string& strText)
    {
        size_t nStart = 0;
        while (nStart < strText.size()) {
            size_t nEnd = strText.find('\n', nStart);
            if (nEnd == std::string::npos)
                nEnd = strText.size();
            const size_t nBlanks = strText.find_first_not_of(' ', nStart) - nStart;
            if (nStart + nBlanks >= nEnd)
                Blank();
            else
                Line(nIndent + static_cast<int>(nBlanks) / INDENT,
                     strText.substr(nStart + nBlanks, nEnd - nStart - nBlanks));
            nStart = nEnd + 1;
        }
    }

    // Lines of code with trailing comments, which clang-format aligns to one column two blanks
    // after the longest code. When that would pass the column limit, each comment goes on a line
    // of its own before its code instead. An empty comment gives a line without one.
    void Commented(int nIndent, const std::vector<std::pair<std::string, std::string>>& arrLines)
    {
        size_t nWidest = 0, nLongest = 0;
        for (const auto& line : arrLines) {
            if (line.second.empty())
                continue;
            nWidest = std::max(nWidest, line.first.size());
            nLongest = std::max(nLongest, line.second.size());
        }
        const size_t nColumn = static_cast<size_t>(nIndent * INDENT) + nWidest + 2;
        const bool bTrailing = nColumn + 3 + nLongest <= COLUMN_LIMIT;
        for (const auto& line : arrLines) {
            if (line.second.empty()) {
                Line(nIndent, line.first);
            } else if (bTrailing) {
                Line(nIndent, line.first + std::string(nWidest - line.first.size() + 2, ' ') + "// " + line.second);
            } else {
                Line(nIndent, "// " + line.second);
                Line(nIndent, line.first);
            }
        }
    }

    // strHead, then the items separated by ", ", then strTail: packed onto as few lines as fit,
    // later lines starting under the first item (strHead ends with the opening bracket).
    void Packed(int nIndent, const std::string& strHead, const std::vector<std::string>& arrItems,
                const std::string& strTail)
    {
        const size_t nStart = static_cast<size_t>(nIndent * INDENT);
        std::string strLine = std::string(nStart, ' ') + strHead;
        const size_t nAlign = strLine.size();
        for (size_t n = 0; n < arrItems.size(); ++n) {
            std::string strItem = arrItems[n] + (n + 1 < arrItems.size() ? "," : strTail);
            const bool bFirst = strLine.size() == nAlign;
            if (!bFirst && strLine.size() + 1 + strItem.size() > COLUMN_LIMIT) {
                m_strOut += strLine + "\n";
                strLine = std::string(nAlign, ' ') + strItem;
            } else {
                strLine += (bFirst ? "" : " ") + strItem;
            }
        }
        if (arrItems.empty())
            strLine += strTail;
        m_strOut += strLine + "\n";
    }

    // strLeft = "<the bytes>";, the literal cut after each line end into literals of their own,
    // one to a line under the first, and cut again where a line would pass the column limit.
    void Assign(int nIndent, const std::string& strLeft, const std::string& strBytes)
    {
        const size_t nAlign = static_cast<size_t>(nIndent * INDENT) + strLeft.size() + 3;
        std::vector<std::string> arrLiterals;
        std::string strCurrent;
        size_t nBytes = 0;
        const std::vector<std::string> arrPieces = LiteralPieces(strBytes);
        for (size_t n = 0; n < arrPieces.size(); ++n) {
            const bool bLast = n + 1 == arrPieces.size();
            // Room for both quotes, and the semicolon after the last literal.
            const size_t nRoom = COLUMN_LIMIT - nAlign - 2 - (bLast ? 1 : 0);
            if (!strCurrent.empty() && strCurrent.size() + arrPieces[n].size() > nRoom) {
                arrLiterals.push_back(strCurrent);
                strCurrent.clear();
            }
            strCurrent += arrPieces[n];
            ++nBytes;
            if (strBytes[nBytes - 1] == '\n' && !bLast) {
                arrLiterals.push_back(strCurrent);
                strCurrent.clear();
            }
        }
        arrLiterals.push_back(strCurrent);
        for (size_t n = 0; n < arrLiterals.size(); ++n) {
            std::string strText = "\"" + arrLiterals[n] + "\"" + (n + 1 == arrLiterals.size() ? ";" : "");
            if (n == 0)
                Line(nIndent, strLeft + " = " + strText);
            else
                m_strOut += std::string(nAlign, ' ') + strText + "\n";
        }
    }

    // An enumeration on one line when it fits, else one value to a line.
    void Enum(int nIndent, const std::string& strName, const std::vector<std::string>& arrValues)
    {
        std::string strLine = "enum " + strName + " { ";
        for (size_t n = 0; n < arrValues.size(); ++n)
            strLine += (n ? ", " : "") + arrValues[n];
        strLine += " };";
        if (static_cast<size_t>(nIndent * INDENT) + strLine.size() <= COLUMN_LIMIT) {
            Line(nIndent, strLine);
            return;
        }
        Line(nIndent, "enum " + strName + " {");
        for (size_t n = 0; n < arrValues.size(); ++n)
            Line(nIndent + 1, arrValues[n] + (n + 1 < arrValues.size() ? "," : ""));
        Line(nIndent, "};");
    }

    const std::string& Text() const { return m_strOut; }

private:
    std::string m_strOut;
};

}  // namespace gencode
}  // namespace textdb

#endif
