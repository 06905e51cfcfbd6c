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

    // The least Take keeps, whatever the texts: their lengths.
    std::uint64_t LeastBytes() const;
    void Take(const GridModel &grid);
    // Writes the texts taken back into the same cells.
    void Put(GridModel &grid) const;
    std::uint64_t Bytes() const;
    // The grid's cells hold the texts taken.
    bool Matches(const GridModel &grid) const;

    int FirstCol() const { return m_firstCol; }
    int LastCol() const { return m_lastCol; }
    int FirstRow() const { return m_firstRow; }
    int LastRow() const { return m_lastRow; }

private:
    int m_firstCol = 0;
    int m_lastCol = -1;
    int m_firstRow = 0;
    int m_lastRow = -1;
    // The rows of one chunk of the grid's storage, taken on a thread of their own.
    struct Piece
    {
        int firstRow = 0;
        int lastRow = -1;
        std::string texts;
        std::vector<std::uint32_t> ends; // where each cell's text ends in texts, row by row
    };
    std::vector<Piece> m_pieces;
};
