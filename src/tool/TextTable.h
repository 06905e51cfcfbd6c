#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tool/ToolFiles.h"

// Texts for a terminal. Control characters become their visible pictures
// (U+2400 on), so that no byte of a file can drive the terminal.
void appendVisible(std::string_view utf8, std::string &out);
// A name as a table shows it: its Windows-1251 text, made visible as above,
// and the unassigned byte 0x98 as U+FFFD. A character a byte.
void appendShownName(std::string_view bytes, std::string &out);
// Characters of a UTF-8 text.
std::size_t displayWidth(std::string_view utf8);

// Rows of five texts, aligned once all are known: the number columns to the
// right, the name to the left. Texts are kept in one block, not one string each.
class TextTable
{
public:
    static constexpr std::size_t Columns = 5;

    // A table with a header row of `captions`, room made for `rows` rows more.
    TextTable(const std::array<std::string_view, Columns> &captions, std::size_t rows)
    {
        m_text.reserve(rows * 40);
        m_cells.reserve((rows + 1) * Columns);
        m_widths.fill(0);
        Add(captions);
    }

    // Rows alone, without a header, made apart to be appended to a table.
    explicit TextTable(std::size_t rows)
    {
        m_text.reserve(rows * 40);
        m_cells.reserve(rows * Columns);
        m_widths.fill(0);
    }

    // Makes every column at least as wide as that of `other`, so that tables
    // printed one after another line up.
    void Widen(const TextTable &other)
    {
        for (std::size_t col = 0; col < Columns; ++col)
            m_widths[col] = std::max(m_widths[col], other.m_widths[col]);
    }

    void Add(const std::array<std::string_view, Columns> &texts)
    {
        for (std::size_t col = 0; col < Columns; ++col) {
            const std::size_t start = m_text.size();
            m_text.append(texts[col].substr(0, MaxCell));
            EndCell(start, displayWidth(texts[col].substr(0, MaxCell)));
        }
    }

    // Cells may also be written straight into the table's text, each ended
    // with the text's start and its width in characters.
    std::string &Text() { return m_text; }
    void EndCell(std::size_t start, std::size_t width)
    {
        const std::size_t col = m_cells.size() % Columns;
        m_cells.push_back({static_cast<std::uint16_t>(m_text.size() - start), static_cast<std::uint16_t>(width)});
        m_widths[col] = std::max(m_widths[col], width);
    }

    void Write(FdWriter &out) const;
    // The same lines appended to a text.
    void AppendLines(std::string &out) const;

private:
    template <typename Take> void forEachLine(Take take) const;

    static constexpr std::size_t MaxCell = 255;
    struct Cell
    {
        std::uint16_t size;
        std::uint16_t width;
    };
    std::string m_text;
    std::vector<Cell> m_cells;
    std::array<std::size_t, Columns> m_widths;
};
