/*
 * Makes control characters visible and lays out table rows in aligned columns. Cell texts lie end
 * to end in one string, with their sizes and widths in a parallel list; forEachLine walks both,
 * pads the cells and hands over finished lines, which go to a buffered writer or a string. Column
 * widths have to be final before lines are made.
 */
#include "tool/TextTable.h"

#include <cstring>

#include "statement/Windows1251.h"

// Works byte by byte without splitting characters, as the bytes of a multi-byte UTF-8 sequence are
// all 0x80 or above and pass unchanged.
void appendVisible(std::string_view utf8, std::string &out)
{
    for (const char c : utf8) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20) {
            // A tab, 0x09, gives E2 90 89, which is U+2409. The largest value, 0x1F, gives 0x9F,
            // still a valid continuation byte.
            const char picture[3] = {'\xE2', '\x90', static_cast<char>(0x80 + b)}; // U+2400 + b
            out.append(picture, 3);
        } else if (b == 0x7F) {
            out.append("\xE2\x90\xA1"); // U+2421
        } else {
            out.push_back(c);
        }
    }
}

// A name as the table shows it: its Windows-1251 text, with control characters
// and the unassigned byte 0x98 made visible.
void appendShownName(std::string_view bytes, std::string &out)
{
    // Built once, on first use; the language makes this initialisation thread-safe, which matters
    // because the show command calls this from parallel tasks.
    static const Windows1251::Utf8Sequences shown = [] {
        Windows1251::Utf8Sequences table = Windows1251::Utf8Table();
        for (int b = 0; b < 256; ++b) {
            if (b != 0x98 && b >= 0x20 && b != 0x7F)
                continue;
            std::string utf8;
            if (b == 0x98)
                utf8 = "\xEF\xBF\xBD"; // U+FFFD
            else
                appendVisible(std::string(1, static_cast<char>(b)), utf8);
            Windows1251::Utf8Sequence &sequence = table[static_cast<std::size_t>(b)];
            sequence.size = static_cast<unsigned char>(utf8.size());
            std::memcpy(sequence.bytes, utf8.data(), utf8.size());
        }
        return table;
    }();
    Windows1251::AppendSequences(bytes, shown, out);
}

// Counts the bytes that do not continue a sequence: the euro sign, E2 82 AC, counts as one.
std::size_t displayWidth(std::string_view utf8)
{
    return static_cast<std::size_t>(
        std::count_if(utf8.begin(), utf8.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Needs whole rows, that is, a multiple of Columns cells. The view given to `take` is valid only
// during that call, as the next row overwrites the buffer.
template <typename Take> void TextTable::forEachLine(Take take) const
{
    std::size_t lineSize = 0;
    for (const std::size_t width : m_widths)
        lineSize += width * 3 + 2; // the widest text of a column may take 3 bytes a character
    std::string line(lineSize + 1, ' ');
    const char *text = m_text.data();
    for (std::size_t cell = 0; cell < m_cells.size(); cell += Columns) {
        char *p = line.data();
        for (std::size_t col = 0; col < Columns; ++col) {
            const Cell &c = m_cells[cell + col];
            // Cannot wrap below zero, because EndCell keeps each column at least as wide as its
            // cells.
            const std::size_t pad = m_widths[col] - c.width;
            if (col > 0) {
                std::memset(p, ' ', 2);
                p += 2;
            }
            if (col != 1) {
                std::memset(p, ' ', pad);
                p += pad;
            }
            std::memcpy(p, text, c.size);
            p += c.size;
            // Moves on by bytes, not characters. Cells carry no offsets, so they must have been
            // ended in order and without gaps.
            text += c.size;
            if (col == 1) {
                std::memset(p, ' ', pad);
                p += pad;
            }
        }
        *p++ = '\n';
        take(std::string_view(line.data(), static_cast<std::size_t>(p - line.data())));
    }
}

void TextTable::Write(FdWriter &out) const
{
    forEachLine([&out](std::string_view line) {
        out.Buffer().append(line);
        // Writes only when the buffer is full enough, so the caller has to flush the rest.
        out.Spill();
    });
}

void TextTable::AppendLines(std::string &out) const
{
    forEachLine([&out](std::string_view line) { out.append(line); });
}
