// The aligned text table of textdb dump.
#include "Table.h"

#include "Text.h"

#include <algorithm>

namespace textdb {

// Pads text cells into aligned columns in two passes. Measure has to see all rows before the first
// Format or Prefix, because a width that grows later leaves rows already formatted out of line.
// Format and Prefix both build on Cells and differ in how many columns they ask for and how they
// end the text.
CTable::CTable(std::vector<bool> arrRight) : m_arrRight(std::move(arrRight)), m_arrWidths(m_arrRight.size(), 0) {}

void CTable::Measure(const std::vector<std::string>& arrCells)
{
    for (size_t n = 0; n < arrCells.size() && n < m_arrWidths.size(); ++n)
        m_arrWidths[n] = std::max(m_arrWidths[n], CellWidth(arrCells[n]));
}

std::string CTable::Format(const std::vector<std::string>& arrCells) const
{
    std::string strLine = Cells(arrCells, m_arrWidths.size());
    // Blanks at the end of the last cell's own text go too, not just the padding.
    while (!strLine.empty() && strLine.back() == ' ')
        strLine.pop_back();
    strLine += '\n';
    return strLine;
}

std::string CTable::Prefix(const std::vector<std::string>& arrCells) const
{
    return Cells(arrCells, std::min(arrCells.size(), m_arrWidths.size())) + "  ";
}

std::string CTable::Cells(const std::vector<std::string>& arrCells, size_t nColumns) const
{
    static const std::string s_strEmpty;
    // Room for the whole row at once, its line feed too: a cell may be a megabyte.
    size_t nRoom = 3;
    for (size_t n = 0; n < nColumns; ++n)
        nRoom += (n < arrCells.size() ? arrCells[n].size() : 0) + m_arrWidths[n] + 2;
    std::string strLine;
    strLine.reserve(nRoom);
    for (size_t n = 0; n < nColumns; ++n) {
        const std::string& strCell = n < arrCells.size() ? arrCells[n] : s_strEmpty;
        const size_t nWidth = CellWidth(strCell);
        // The sizes are unsigned: for a cell wider than its measured column, a plain subtraction
        // would wrap to a huge count.
        const size_t nPad = m_arrWidths[n] > nWidth ? m_arrWidths[n] - nWidth : 0;
        if (n)
            strLine += "  ";
        if (m_arrRight[n])
            strLine.append(nPad, ' ');
        strLine += strCell;
        if (!m_arrRight[n])
            strLine.append(nPad, ' ');
    }
    return strLine;
}

}  // namespace textdb
