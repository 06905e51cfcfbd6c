/*
 * Captures column 4 of a range of rows so that it can be put back or compared later. Take cuts the
 * range at the grid's chunk boundaries and fills one Piece per chunk in parallel; take gives each
 * row a one-byte code into a table of distinct fields, or keeps a field per row once that table is
 * full. Put and Matches walk the pieces by row offset, with a separate running count for text
 * rows, whose characters lie end to end in one string.
 */
#include "statement/PayBlock.h"

#include <algorithm>
#include <array>
#include <bit>
#include <new>

#include "statement/Parallel.h"

namespace {
// take gives up coding when a new field meets a table of 254, so the codes it hands out run from 0
// to 253, never meet TextCode, and fit a slot's byte as index + 1.
constexpr std::size_t CodedFields = 255; // codes 0 to 254; 255 is a text
constexpr std::size_t CodeSlots = 512;   // an open-addressed index of the fields, never over half full
} // namespace

bool PayBlock::Field::operator==(const Field &other) const
{
    // Bit for bit: a NaN is the NaN it was, and -0 is not 0.
    return std::bit_cast<std::uint64_t>(value) == std::bit_cast<std::uint64_t>(other.value) && fields == other.fields &&
           separator == other.separator;
}

bool PayBlock::Piece::IsText(std::size_t i) const
{
    // i counts from the piece's firstRow. An uncoded table has an entry for text rows too, marked
    // NoField, so the same i works in both forms.
    return coded ? codes[i] == TextCode : table[i].fields == NoField;
}

PayBlock::PayBlock(int firstRow, int lastRow) : m_firstRow(std::max(firstRow, 0)), m_lastRow(lastRow) {}

std::uint64_t PayBlock::LeastBytes() const
{
    return m_firstRow > m_lastRow ? 0 : std::uint64_t(m_lastRow - m_firstRow + 1);
}

PayBlock::Field PayBlock::fieldOf(const GridModel &grid, int row)
{
    const GridModel::RecordView view = grid.RecordOf(row);
    // The pay counts as a field only when bit 4 of the row's fields is set: 0b10000 passes,
    // 0b01111 does not.
    if (!view.stored || !(view.fields >> Col & 1))
        return {0, NoField, '.'};
    return {view.accrued, view.fields, view.separator};
}

void PayBlock::take(Piece &piece, const GridModel &grid)
{
    const std::size_t rows = static_cast<std::size_t>(piece.lastRow - piece.firstRow + 1);
    auto keepText = [&](int row) {
        piece.texts.append(grid.Cells(Col, row));
        if (piece.texts.size() > UINT32_MAX)
            throw std::bad_alloc(); // no chunk's texts reach 4 GiB; no undo step keeps that much
        piece.ends.push_back(static_cast<std::uint32_t>(piece.texts.size()));
    };
    std::array<std::uint8_t, CodeSlots> slots{}; // 1 + a field's index; 0: none
    piece.coded = true;
    piece.codes.reserve(rows);
    for (int row = piece.firstRow; row <= piece.lastRow && piece.coded; ++row) {
        const Field field = fieldOf(grid, row);
        if (field.fields == NoField) {
            keepText(row);
            piece.codes.push_back(TextCode);
            continue;
        }
        // Mixes the bits operator== compares, so equal fields start probing at the same slot.
        // Unequal ones may collide there; the loop then steps on, wrapping from 511 to 0, and must
        // reach an empty slot because at most 254 are taken.
        const std::uint64_t bits = std::bit_cast<std::uint64_t>(field.value) ^ field.fields ^
                                   static_cast<std::uint64_t>(static_cast<unsigned char>(field.separator)) << 8;
        std::size_t slot = static_cast<std::size_t>((bits * 0x9E3779B97F4A7C15u) >> 55) % CodeSlots;
        while (slots[slot] != 0 && !(piece.table[slots[slot] - 1u] == field))
            slot = (slot + 1) % CodeSlots;
        if (slots[slot] == 0) {
            if (piece.table.size() == CodedFields - 1) {
                piece.coded = false;
                break;
            }
            piece.table.push_back(field);
            slots[slot] = static_cast<std::uint8_t>(piece.table.size());
        }
        piece.codes.push_back(static_cast<std::uint8_t>(slots[slot] - 1u));
    }
    if (piece.coded) {
        piece.table.shrink_to_fit();
        piece.texts.shrink_to_fit();
        return;
    }
    // Too many distinct fields for codes: each row's kept in turn.
    std::vector<std::uint8_t>().swap(piece.codes);
    // The second pass starts again at the first row, so texts and ends gathered before coding
    // stopped must go, or those rows would be kept twice and later texts would pair with the wrong
    // rows.
    piece.table.clear();
    piece.texts.clear();
    piece.ends.clear();
    piece.table.reserve(rows);
    for (int row = piece.firstRow; row <= piece.lastRow; ++row) {
        piece.table.push_back(fieldOf(grid, row));
        if (piece.table.back().fields == NoField)
            keepText(row);
    }
}

void PayBlock::Take(const GridModel &grid)
{
    m_pieces.clear();
    if (m_firstRow > m_lastRow)
        return;
    // With chunks of 100 rows, rows 150 to 320 touch chunks 1 to 3 and give three pieces: 150 to
    // 199, 200 to 299 and 300 to 320.
    const int firstChunk = m_firstRow / GridModel::ChunkRows;
    m_pieces.resize(static_cast<std::size_t>(m_lastRow / GridModel::ChunkRows - firstChunk + 1));
    // Each part writes only its own piece, and the resize comes first so that no piece moves while
    // threads fill them.
    RunParts(m_pieces.size(), [&](std::size_t part) {
        Piece &piece = m_pieces[part];
        const int chunk = firstChunk + static_cast<int>(part);
        piece.firstRow = std::max(m_firstRow, chunk * GridModel::ChunkRows);
        piece.lastRow = std::min(m_lastRow, chunk * GridModel::ChunkRows + (GridModel::ChunkRows - 1));
        take(piece, grid);
    });
}

void PayBlock::Put(GridModel &grid) const
{
    if (m_pieces.empty())
        return;
    // What can fail first, before any cell changes: the records of a field's chunk.
    for (const Piece &piece : m_pieces)
        for (std::size_t i = 0; i < static_cast<std::size_t>(piece.lastRow - piece.firstRow + 1); ++i)
            if (!piece.IsText(i)) {
                // One row is enough to name the chunk, since a piece never crosses a chunk
                // boundary.
                grid.ReserveRows(piece.firstRow, piece.firstRow);
                break;
            }
    // The fields in place, a chunk to a thread; then the texts, on this one.
    RunParts(m_pieces.size(), [&](std::size_t part) {
        const Piece &piece = m_pieces[part];
        for (int row = piece.firstRow; row <= piece.lastRow; ++row) {
            const std::size_t i = static_cast<std::size_t>(row - piece.firstRow);
            if (piece.IsText(i))
                continue;
            const Field &field = piece.At(i);
            grid.UnfillReal(Col, row, field.value, {true, field.fields, field.separator});
        }
    });
    for (const Piece &piece : m_pieces) {
        std::size_t text = 0;
        for (int row = piece.firstRow; row <= piece.lastRow; ++row)
            if (piece.IsText(static_cast<std::size_t>(row - piece.firstRow))) {
                // ends holds where each text stops: with ends 3, 3, 8 the texts are bytes 0 to 2,
                // an empty one, and bytes 3 to 7.
                const std::uint32_t begin = text == 0 ? 0 : piece.ends[text - 1];
                grid.SetCells(Col, row, std::string_view(piece.texts).substr(begin, piece.ends[text] - begin));
                ++text;
            }
    }
    grid.DropHiddenTexts(Col, m_firstRow, m_lastRow); // of the rows that showed a text until now
    grid.RowsFilled(m_firstRow, m_lastRow);
}

std::uint64_t PayBlock::Bytes() const
{
    std::uint64_t bytes = m_pieces.capacity() * sizeof(Piece);
    for (const Piece &piece : m_pieces)
        bytes += piece.table.capacity() * sizeof(Field) + piece.codes.capacity() + piece.texts.capacity() +
                 piece.ends.capacity() * sizeof(std::uint32_t);
    return bytes;
}

bool PayBlock::Matches(const GridModel &grid) const
{
    for (const Piece &piece : m_pieces) {
        std::size_t text = 0;
        for (int row = piece.firstRow; row <= piece.lastRow; ++row) {
            const std::size_t i = static_cast<std::size_t>(row - piece.firstRow);
            if (!piece.IsText(i)) {
                if (!(fieldOf(grid, row) == piece.At(i)))
                    return false;
                continue;
            }
            const std::uint32_t begin = text == 0 ? 0 : piece.ends[text - 1];
            // A cell that now shows a field fails even if its characters equal the kept text.
            if (fieldOf(grid, row).fields != NoField ||
                grid.Cells(Col, row) != std::string_view(piece.texts).substr(begin, piece.ends[text] - begin))
                return false;
            ++text;
        }
    }
    return true;
}
