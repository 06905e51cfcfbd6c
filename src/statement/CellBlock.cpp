#include "statement/CellBlock.h"

#include <algorithm>
#include <new>
#include <string_view>

#include "statement/Parallel.h"

CellBlock::CellBlock(int firstCol, int lastCol, int firstRow, int lastRow)
    : m_firstCol(std::max(firstCol, 0)), m_lastCol(std::min(lastCol, GridModel::ColCount - 1)),
      m_firstRow(std::max(firstRow, 0)), m_lastRow(lastRow)
{
}

std::uint64_t CellBlock::LeastBytes() const
{
    if (m_firstCol > m_lastCol || m_firstRow > m_lastRow)
        return 0;
    return std::uint64_t(m_lastRow - m_firstRow + 1) * std::uint64_t(m_lastCol - m_firstCol + 1) *
           sizeof(std::uint32_t);
}

void CellBlock::Take(const GridModel &grid)
{
    m_pieces.clear();
    if (m_firstCol > m_lastCol || m_firstRow > m_lastRow)
        return;
    const int firstChunk = m_firstRow / GridModel::ChunkRows;
    m_pieces.resize(static_cast<std::size_t>(m_lastRow / GridModel::ChunkRows - firstChunk + 1));
    const std::size_t cols = static_cast<std::size_t>(m_lastCol - m_firstCol + 1);
    RunParts(m_pieces.size(), [&](std::size_t part) {
        Piece &piece = m_pieces[part];
        const int chunk = firstChunk + static_cast<int>(part);
        piece.firstRow = std::max(m_firstRow, chunk * GridModel::ChunkRows);
        piece.lastRow = std::min(m_lastRow, chunk * GridModel::ChunkRows + (GridModel::ChunkRows - 1));
        const std::size_t cells = static_cast<std::size_t>(piece.lastRow - piece.firstRow + 1) * cols;
        piece.ends.reserve(cells);
        piece.texts.reserve(cells * 8); // most texts are numbers, held in a cell's slot of 7 bytes
        for (int row = piece.firstRow; row <= piece.lastRow; ++row)
            for (int col = m_firstCol; col <= m_lastCol; ++col) {
                piece.texts.append(grid.Cells(col, row));
                if (piece.texts.size() > UINT32_MAX)
                    throw std::bad_alloc(); // no chunk's texts reach 4 GiB; no undo step keeps that much
                piece.ends.push_back(static_cast<std::uint32_t>(piece.texts.size()));
            }
    });
}

std::uint64_t CellBlock::Bytes() const
{
    std::uint64_t bytes = m_pieces.capacity() * sizeof(Piece);
    for (const Piece &piece : m_pieces)
        bytes += piece.texts.capacity() + piece.ends.capacity() * sizeof(std::uint32_t);
    return bytes;
}

namespace {
// Calls visit(col, row, text) on every cell of the block in order, while it returns true.
template <class Pieces, class Visit> bool eachCell(const Pieces &pieces, int firstCol, int lastCol, Visit visit)
{
    for (const auto &piece : pieces) {
        std::size_t cell = 0;
        std::uint32_t begin = 0;
        for (int row = piece.firstRow; row <= piece.lastRow; ++row)
            for (int col = firstCol; col <= lastCol; ++col, ++cell) {
                const std::uint32_t end = piece.ends[cell];
                if (!visit(col, row, std::string_view(piece.texts).substr(begin, end - begin)))
                    return false;
                begin = end;
            }
    }
    return true;
}
} // namespace

void CellBlock::Put(GridModel &grid) const
{
    eachCell(m_pieces, m_firstCol, m_lastCol, [&](int col, int row, std::string_view text) {
        grid.SetCells(col, row, text);
        return true;
    });
}

bool CellBlock::Matches(const GridModel &grid) const
{
    return eachCell(m_pieces, m_firstCol, m_lastCol,
                    [&](int col, int row, std::string_view text) { return grid.Cells(col, row) == text; });
}
