#include "statement/GridModel.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

void CellText::release() noexcept
{
    if (tag() == HeapTag) {
        Heap heap;
        std::memcpy(&heap, m_bytes, sizeof heap);
        std::free(heap.data);
    }
    m_bytes[TagByte] = 0;
}

void CellText::Assign(std::string_view text)
{
    if (text.size() <= InlineCapacity && tag() != HeapTag) {
        // Nothing to release: one move, which may overlap the inline bytes.
        if (!text.empty()) // an empty view may hold no pointer at all
            std::memmove(m_bytes, text.data(), text.size());
        m_bytes[TagByte] = static_cast<char>(text.size());
        return;
    }
    if (text.size() <= InlineCapacity) {
        // Copy out first: text may alias the heap block.
        char copy[InlineCapacity];
        if (!text.empty()) // an empty view may hold no pointer at all
            std::memcpy(copy, text.data(), text.size());
        release();
        if (!text.empty())
            std::memcpy(m_bytes, copy, text.size());
        m_bytes[TagByte] = static_cast<char>(text.size());
        return;
    }
    if (text.size() > UINT32_MAX)
        throw std::bad_alloc();
    Heap heap{static_cast<char *>(std::malloc(text.size())), static_cast<std::uint32_t>(text.size())};
    if (!heap.data)
        throw std::bad_alloc();
    std::memcpy(heap.data, text.data(), text.size());
    release();
    std::memcpy(m_bytes, &heap, sizeof heap);
    m_bytes[TagByte] = static_cast<char>(HeapTag);
}

GridModel::GridModel(int rowCount) : m_rowCount(std::max(rowCount, 1))
{
    m_fixedRows = std::min(m_fixedRows, m_rowCount - 1);
    m_cursorRow = std::min(m_cursorRow, m_rowCount - 1);
}

GridModel::~GridModel() = default;

void GridModel::SetRowCount(int rowCount)
{
    rowCount = std::max(rowCount, 1);
    if (rowCount == m_rowCount)
        return;
    m_rowCount = rowCount;
    m_pending.rowCount = true;
    if (m_fixedRows >= rowCount) {
        m_fixedRows = rowCount - 1;
        m_pending.fixedRows = true;
        if (m_fixedRows == 0) {
            m_cursorCol = 1;
            m_cursorRow = 0;
            m_pending.cursor = true;
        }
    }
    if (m_cursorRow >= rowCount) {
        m_cursorRow = rowCount - 1;
        m_pending.cursor = true;
    }
    deliverIfIdle();
}

void GridModel::SetFixedRows(int fixedRows)
{
    fixedRows = std::clamp(fixedRows, 0, m_rowCount - 1);
    if (fixedRows == m_fixedRows)
        return;
    m_fixedRows = fixedRows;
    m_pending.fixedRows = true;
    if (m_cursorRow < fixedRows) {
        m_cursorRow = fixedRows;
        m_pending.cursor = true;
    }
    deliverIfIdle();
}

std::string_view GridModel::Cells(int col, int row) const
{
    if (col < 0 || col >= ColCount || row < 0)
        return {};
    const std::size_t chunk = static_cast<std::size_t>(row) / ChunkRows;
    if (chunk >= m_chunks.size() || !m_chunks[chunk])
        return {};
    return m_chunks[chunk][row % ChunkRows].cells[col].View();
}

void GridModel::SetCells(int col, int row, std::string_view text)
{
    if (col < 0 || col >= ColCount || row < 0)
        return;
    const std::size_t chunk = static_cast<std::size_t>(row) / ChunkRows;
    if (chunk >= m_chunks.size()) {
        if (text.empty())
            return; // an unwritten cell already reads empty
        m_chunks.resize(chunk + 1);
    }
    if (!m_chunks[chunk]) {
        if (text.empty())
            return;
        m_chunks[chunk] = std::make_unique<Row[]>(ChunkRows);
    }
    m_chunks[chunk][row % ChunkRows].cells[col].Assign(text);
    cellWritten(row);
}

void GridModel::SetCursor(int col, int row)
{
    col = std::clamp(col, FixedCols(), ColCount - 1);
    row = std::clamp(row, m_fixedRows, m_rowCount - 1);
    if (col == m_cursorCol && row == m_cursorRow)
        return;
    m_cursorCol = col;
    m_cursorRow = row;
    m_pending.cursor = true;
    deliverIfIdle();
}

void GridModel::EndUpdate()
{
    if (m_updateDepth > 0)
        --m_updateDepth;
    deliverIfIdle();
}

void GridModel::Flush()
{
    if (m_pending.Empty())
        return;
    const GridChange change = m_pending;
    m_pending = GridChange();
    if (m_listener)
        m_listener(change);
}

void GridModel::cellWritten(int row)
{
    if (m_pending.firstRow < 0) {
        m_pending.firstRow = m_pending.lastRow = row;
    } else {
        m_pending.firstRow = std::min(m_pending.firstRow, row);
        m_pending.lastRow = std::max(m_pending.lastRow, row);
    }
    deliverIfIdle();
}

void GridModel::deliverIfIdle()
{
    if (m_updateDepth == 0)
        Flush();
}
