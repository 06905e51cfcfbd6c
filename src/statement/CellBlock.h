#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "statement/GridModel.h"

// The texts of a rectangle of a grid's cells, packed into one buffer: what an
// undo step keeps of the cells a command changes. Rows may lie beyond RowCount.
class CellBlock
{
public:
    CellBlock() = default;
    CellBlock(int firstCol, int lastCol, int firstRow, int lastRow);

    // The bytes Take would keep of `grid` now, without keeping them.
    std::uint64_t BytesToTake(const GridModel &grid) const;
    void Take(const GridModel &grid);
    // Writes the texts taken back into the same cells.
    void Put(GridModel &grid) const;
    std::uint64_t Bytes() const { return m_texts.capacity() + m_ends.capacity() * sizeof(std::uint32_t); }
    bool operator==(const CellBlock &other) const;

    int FirstCol() const { return m_firstCol; }
    int LastCol() const { return m_lastCol; }
    int FirstRow() const { return m_firstRow; }
    int LastRow() const { return m_lastRow; }

private:
    int m_firstCol = 0;
    int m_lastCol = -1;
    int m_firstRow = 0;
    int m_lastRow = -1;
    std::string m_texts;
    std::vector<std::uint32_t> m_ends; // where each cell's text ends in m_texts, row by row
};
