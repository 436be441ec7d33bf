// An aligned text table: the column widths are measured over every row first, then each row is
// formatted on its own, so that a table of any length is printed with one row in memory.
#ifndef TEXTDB_TABLE_H
#define TEXTDB_TABLE_H

#include <cstddef>
#include <string>
#include <vector>

namespace textdb {

class CTable {
public:
    // One entry per column: true aligns the column to the right (numbers), false to the left.
    explicit CTable(std::vector<bool> arrRight);

    // Widens the columns to the row's cells (as CellWidth counts them). Cells beyond the column
    // count are ignored.
    void Measure(const std::vector<std::string>& arrCells);
    // The row, each cell padded to its column's width, two blanks between columns, no blanks at
    // the end, and a line feed. Missing cells are empty.
    std::string Format(const std::vector<std::string>& arrCells) const;
    // The start of a row up to the next column after arrCells, where a last column that is
    // too long to hold is written on in pieces: the cells padded, and the blanks after them.
    std::string Prefix(const std::vector<std::string>& arrCells) const;
    const std::vector<size_t>& Widths() const { return m_arrWidths; }

private:
    // The first nColumns cells, padded, two blanks between them.
    std::string Cells(const std::vector<std::string>& arrCells, size_t nColumns) const;

    std::vector<bool> m_arrRight;
    std::vector<size_t> m_arrWidths;
};

}  // namespace textdb

#endif
