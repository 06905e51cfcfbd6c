#include "statement/CellBlock.h"

#include <algorithm>
#include <new>
#include <string_view>

CellBlock::CellBlock(int firstCol, int lastCol, int firstRow, int lastRow)
    : m_firstCol(std::max(firstCol, 0)), m_lastCol(std::min(lastCol, GridModel::ColCount - 1)),
      m_firstRow(std::max(firstRow, 0)), m_lastRow(lastRow)
{
}

std::uint64_t CellBlock::BytesToTake(const GridModel &grid) const
{
    if (m_firstCol > m_lastCol || m_firstRow > m_lastRow)
        return 0;
    std::uint64_t bytes = 0;
    for (int row = m_firstRow; row <= m_lastRow; ++row)
        for (int col = m_firstCol; col <= m_lastCol; ++col)
            bytes += grid.Cells(col, row).size() + sizeof(std::uint32_t);
    return bytes;
}

void CellBlock::Take(const GridModel &grid)
{
    m_texts.clear();
    m_ends.clear();
    if (m_firstCol > m_lastCol || m_firstRow > m_lastRow)
        return;
    const std::uint64_t cells = std::uint64_t(m_lastRow - m_firstRow + 1) * std::uint64_t(m_lastCol - m_firstCol + 1);
    m_ends.reserve(cells);
    for (int row = m_firstRow; row <= m_lastRow; ++row)
        for (int col = m_firstCol; col <= m_lastCol; ++col) {
            m_texts.append(grid.Cells(col, row));
            if (m_texts.size() > UINT32_MAX)
                throw std::bad_alloc(); // no undo step keeps 4 GiB of text
            m_ends.push_back(static_cast<std::uint32_t>(m_texts.size()));
        }
    m_texts.shrink_to_fit();
}

void CellBlock::Put(GridModel &grid) const
{
    std::size_t cell = 0;
    std::uint32_t begin = 0;
    for (int row = m_firstRow; row <= m_lastRow && cell < m_ends.size(); ++row)
        for (int col = m_firstCol; col <= m_lastCol; ++col, ++cell) {
            const std::uint32_t end = m_ends[cell];
            grid.SetCells(col, row, std::string_view(m_texts).substr(begin, end - begin));
            begin = end;
        }
}

bool CellBlock::operator==(const CellBlock &other) const
{
    return m_firstCol == other.m_firstCol && m_lastCol == other.m_lastCol && m_firstRow == other.m_firstRow &&
           m_lastRow == other.m_lastRow && m_texts == other.m_texts && m_ends == other.m_ends;
}
