/*
 * Copies the texts of a rectangle of cells and later writes them back or compares them with the
 * grid. Take splits the rows along the grid's storage chunks and fills one piece per chunk, coded
 * if its texts are few enough and otherwise plain. Put and Matches read the pieces through
 * eachCell, which hides the difference between the two forms. Before Take has run there are no
 * pieces, so Put writes nothing and Matches is true.
 */
#include "statement/CellBlock.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <new>
#include <string_view>

#include "statement/Parallel.h"

// Columns are clipped to the grid and the first row to 0, but the last row is left as given. An
// inverted range is allowed and makes an empty block.
CellBlock::CellBlock(int firstCol, int lastCol, int firstRow, int lastRow)
    : m_firstCol(std::max(firstCol, 0)), m_lastCol(std::min(lastCol, GridModel::ColCount - 1)),
      m_firstRow(std::max(firstRow, 0)), m_lastRow(lastRow)
{
}

std::uint64_t CellBlock::LeastBytes() const
{
    if (m_firstCol > m_lastCol || m_firstRow > m_lastRow)
        return 0;
    return std::uint64_t(m_lastRow - m_firstRow + 1) * std::uint64_t(m_lastCol - m_firstCol + 1);
}

namespace {
// A slot keeps index + 1 in one byte, with 0 for none, so 255 texts are the most it can name. The
// slots left empty end the search for a new text.
constexpr std::size_t CodedTexts = 255;
constexpr std::size_t CodeSlots = 512; // an open-addressed index of the texts, never over half full

std::size_t hashOf(std::string_view text)
{
    std::uint64_t hash = 14695981039346656037u;
    for (const char c : text)
        hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211u;
    return static_cast<std::size_t>(hash ^ hash >> 29) % CodeSlots;
}
} // namespace

// Gives each distinct text a number: cells a, b, a become texts "ab", ends {1, 2} and codes {0, 1,
// 0}. At the 256th distinct text it returns false with the piece half filled, and Take has to
// clear it.
bool CellBlock::takeCoded(Piece &piece, const GridModel &grid, int firstCol, int lastCol)
{
    std::array<std::uint8_t, CodeSlots> slots{}; // 1 + a text's index; 0: none
    piece.codes.reserve(static_cast<std::size_t>(piece.lastRow - piece.firstRow + 1) *
                        static_cast<std::size_t>(lastCol - firstCol + 1));
    for (int row = piece.firstRow; row <= piece.lastRow; ++row)
        for (int col = firstCol; col <= lastCol; ++col) {
            const std::string_view text = grid.Cells(col, row);
            std::size_t slot = hashOf(text);
            // Equal hashes are not enough: the texts themselves are compared, and on a collision
            // the search moves to the next slot.
            while (slots[slot] != 0 && piece.Text(slots[slot] - 1u) != text)
                slot = (slot + 1) % CodeSlots;
            if (slots[slot] == 0) {
                if (piece.ends.size() == CodedTexts)
                    return false;
                piece.texts.append(text);
                piece.ends.push_back(static_cast<std::uint32_t>(piece.texts.size()));
                slots[slot] = static_cast<std::uint8_t>(piece.ends.size());
            }
            piece.codes.push_back(static_cast<std::uint8_t>(slots[slot] - 1u));
        }
    return true;
}

void CellBlock::Take(const GridModel &grid)
{
    m_pieces.clear();
    if (m_firstCol > m_lastCol || m_firstRow > m_lastRow)
        return;
    const int firstChunk = m_firstRow / GridModel::ChunkRows;
    // If ChunkRows were 1000, rows 1500 to 3200 would make three pieces: 1500-1999, 2000-2999 and
    // 3000-3200. The vector gets its full size before the parts run, since each part holds a
    // reference into it.
    m_pieces.resize(static_cast<std::size_t>(m_lastRow / GridModel::ChunkRows - firstChunk + 1));
    const std::size_t cols = static_cast<std::size_t>(m_lastCol - m_firstCol + 1);
    RunParts(m_pieces.size(), [&](std::size_t part) {
        Piece &piece = m_pieces[part];
        const int chunk = firstChunk + static_cast<int>(part);
        piece.firstRow = std::max(m_firstRow, chunk * GridModel::ChunkRows);
        piece.lastRow = std::min(m_lastRow, chunk * GridModel::ChunkRows + (GridModel::ChunkRows - 1));
        piece.coded = takeCoded(piece, grid, m_firstCol, m_lastCol);
        if (piece.coded) {
            piece.texts.shrink_to_fit();
            return;
        }
        // Too many texts for codes: each cell's text kept in turn.
        piece.texts.clear();
        // clear() would keep the capacity; swapping with an empty vector gives back the memory of
        // the failed attempt.
        std::vector<std::uint32_t>().swap(piece.ends);
        std::vector<std::uint8_t>().swap(piece.codes);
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
        bytes += piece.texts.capacity() + piece.ends.capacity() * sizeof(std::uint32_t) + piece.codes.capacity();
    return bytes;
}

namespace {
// Calls visit(col, row, text) on every cell of the block in order, while it returns true.
template <class Pieces, class Visit> bool eachCell(const Pieces &pieces, int firstCol, int lastCol, Visit visit)
{
    for (const auto &piece : pieces) {
        std::size_t cell = 0;
        for (int row = piece.firstRow; row <= piece.lastRow; ++row)
            for (int col = firstCol; col <= lastCol; ++col, ++cell)
                if (!visit(col, row, piece.Text(piece.coded ? piece.codes[cell] : cell)))
                    return false;
    }
    return true;
}
} // namespace

void CellBlock::Put(GridModel &grid, const std::function<void(long long rowsDone)> &rowsDone) const
{
    eachCell(m_pieces, m_firstCol, m_lastCol, [&](int col, int row, std::string_view text) {
        // For a block of rows 10 to 12 the calls get 0, 1 and 2; the full count of 3 is not
        // reported.
        if (col == m_firstCol && rowsDone)
            rowsDone(row - m_firstRow);
        grid.SetCells(col, row, text);
        return true;
    });
}

bool CellBlock::Matches(const GridModel &grid) const
{
    return eachCell(m_pieces, m_firstCol, m_lastCol,
                    [&](int col, int row, std::string_view text) { return grid.Cells(col, row) == text; });
}
