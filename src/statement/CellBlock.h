#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "statement/GridModel.h"

// The texts of a rectangle of a grid's cells, packed into one buffer: what an
// undo step keeps of the cells a command changes. Rows may lie beyond RowCount.
class CellBlock
{
public:
    CellBlock() = default;
    CellBlock(int firstCol, int lastCol, int firstRow, int lastRow);

    // The least Take keeps, whatever the texts: a byte a cell.
    std::uint64_t LeastBytes() const;
    void Take(const GridModel &grid);
    // Writes the texts taken back into the same cells; `rowsDone`, where
    // given, is called before each row with the rows of the block written.
    void Put(GridModel &grid, const std::function<void(long long rowsDone)> &rowsDone = {}) const;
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
    // Where they hold few distinct texts (a column of pays, grades or
    // coefficients), each is kept once and a cell is a byte that names it.
    struct Piece
    {
        int firstRow = 0;
        int lastRow = -1;
        std::string texts;
        std::vector<std::uint32_t> ends; // where each cell's text (each distinct one, if coded) ends in texts
        std::vector<std::uint8_t> codes; // coded: each cell's text, row by row, as its index in ends
        bool coded = false;
        std::string_view Text(std::size_t index) const
        {
            const std::uint32_t begin = index == 0 ? 0 : ends[index - 1];
            return std::string_view(texts).substr(begin, ends[index] - begin);
        }
    };
    static bool takeCoded(Piece &piece, const GridModel &grid, int firstCol, int lastCol);
    std::vector<Piece> m_pieces;
};
