#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "statement/GridModel.h"

// The pay cells of rows first to last as an undo step of processing keeps
// them. A pay that shows its record's field is kept as that field (its value,
// the row's shown fields and separator), so that putting it back writes no
// text and takes no storage: a chunk's rows with few distinct fields, as a
// column of pays has, keep a byte a row. A pay shown as a text keeps its text.
class PayBlock
{
public:
    static constexpr int Col = 4;

    PayBlock() = default;
    PayBlock(int firstRow, int lastRow);

    // The least Take keeps: a byte a row.
    std::uint64_t LeastBytes() const;
    // A chunk's rows at a time, on several threads; std::bad_alloc when memory runs out.
    void Take(const GridModel &grid);
    // Gives each cell back what it showed when taken: a field as a field, a text as a text.
    void Put(GridModel &grid) const;
    std::uint64_t Bytes() const;
    // The grid's cells show what was taken, fields as the same fields.
    bool Matches(const GridModel &grid) const;

private:
    struct Field
    {
        double value;
        std::uint8_t fields; // NoField: the cell shows a text
        char separator;
        bool operator==(const Field &other) const;
    };
    static constexpr std::uint8_t NoField = 0xFF;
    // The rows of one chunk of the grid's storage. Coded: `table` holds each
    // distinct field once and a row is its index (TextCode: a text); else
    // `table` holds every row's.
    struct Piece
    {
        int firstRow = 0;
        int lastRow = -1;
        bool coded = false;
        std::vector<Field> table;
        std::vector<std::uint8_t> codes;
        std::string texts; // of the rows that show a text, in row order
        std::vector<std::uint32_t> ends;
        bool IsText(std::size_t i) const;
        const Field &At(std::size_t i) const { return coded ? table[codes[i]] : table[i]; }
    };
    static constexpr std::uint8_t TextCode = 0xFF;
    static Field fieldOf(const GridModel &grid, int row);
    static void take(Piece &piece, const GridModel &grid);

    int m_firstRow = 0;
    int m_lastRow = -1;
    std::vector<Piece> m_pieces;
};
