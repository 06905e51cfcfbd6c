/*
 * Writes fields out as delimited text and reads such text back, one record at a time. Appending
 * quotes a field only where its bytes require it. The reader walks a position through the text:
 * plain fields become views of that text, while quoted ones are rebuilt in the record's own
 * strings and viewed at the end. Line numbers advance with the position, through breaks inside
 * quotes too. The delimiter guess is separate and looks at the first line alone.
 */
#include "statement/DelimitedText.h"

#include <array>
#include <cstring>

void AppendDelimitedField(std::string &out, std::string_view field, char delimiter)
{
    bool quote = false;
    for (const char c : field)
        if (c == delimiter || c == '"' || c == '\r' || c == '\n') {
            quote = true;
            break;
        }
    if (!quote) {
        out.append(field);
        return;
    }
    // With ';' as delimiter, a;"b is written as "a;""b".
    out.push_back('"');
    for (const char c : field) {
        if (c == '"')
            out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
}

// The three vectors grow together, so an index valid in one is valid in all.
void DelimitedReader::grow(DelimitedRecord &record)
{
    record.fields.emplace_back();
    record.unquoted.emplace_back();
    record.quoted.push_back(0);
}

bool DelimitedReader::atLineEnd() const
{
    return m_pos == m_text.size() || m_text[m_pos] == '\n' || m_text[m_pos] == '\r';
}

// CRLF passes as one break, since either byte is optional but CR comes first. The line number goes
// up even where the text ends without a break.
void DelimitedReader::skipLineEnd()
{
    if (m_pos < m_text.size() && m_text[m_pos] == '\r')
        ++m_pos;
    if (m_pos < m_text.size() && m_text[m_pos] == '\n')
        ++m_pos;
    ++m_line;
}

bool DelimitedReader::Next(DelimitedRecord &record)
{
    record.count = 0;
    record.error.clear();
    record.errorField = 0;
    // A break at the very end of the text starts no further record, whereas a blank line gives a
    // record with one empty field.
    if (m_pos >= m_text.size())
        return false;
    record.line = m_line;
    const std::size_t n = m_text.size();
    const char *const text = m_text.data();
    bool anyQuoted = false;
    // Quoted fields are viewed once the record is whole: their storage may move while it grows.
    auto finish = [&record, &anyQuoted] {
        if (anyQuoted)
            for (std::size_t k = 0; k < record.count; ++k)
                if (record.quoted[k])
                    record.fields[k] = record.unquoted[k];
        return true;
    };
    // A local position, so that the scan keeps it in a register.
    std::size_t pos = m_pos;
    constexpr std::size_t NotFound = std::string_view::npos;
    std::size_t lineEnd = NotFound; // of the line `pos` is on, once looked for
    for (;;) {
        const std::size_t index = nextField(record);
        if (pos < n && text[pos] == '"') {
            anyQuoted = true;
            record.quoted[index] = true;
            std::string &field = record.unquoted[index];
            field.clear();
            ++pos;
            for (;;) {
                const std::size_t quote = m_text.find('"', pos);
                const std::size_t end = quote == std::string_view::npos ? n : quote;
                const std::string_view piece = m_text.substr(pos, end - pos);
                // A CR directly before an LF is left for the LF to count, so CRLF adds one line,
                // not two.
                for (std::size_t k = 0; k < piece.size(); ++k)
                    if (piece[k] == '\n' || (piece[k] == '\r' && (k + 1 == piece.size() || piece[k + 1] != '\n')))
                        ++m_line;
                field.append(piece);
                if (quote == std::string_view::npos) {
                    m_pos = n;
                    record.error = "a quoted field is not closed";
                    // The count already includes this field, so it serves as the number from 1.
                    record.errorField = record.count;
                    return finish();
                }
                pos = quote + 1;
                // A doubled quote stands for one and the field continues: "a""b" is gathered as a,
                // then a quote, then b.
                if (pos < n && text[pos] == '"') {
                    field.push_back('"');
                    ++pos;
                    continue;
                }
                break;
            }
            // atLineEnd looks at the member position, so the local one must be stored first.
            m_pos = pos;
            if (!atLineEnd() && text[pos] != m_delimiter) {
                record.error = "a quoted field goes on after its closing quote";
                record.errorField = record.count;
                while (!atLineEnd())
                    ++m_pos;
                skipLineEnd();
                return finish();
            }
        } else {
            // The line's end is found once, the field's end then within it: each a memchr.
            // The next LF is kept from line to line, so that a text whose lines end
            // in CR alone is not searched to its end for an LF on every line.
            if (lineEnd < pos || lineEnd == NotFound) {
                if (m_newline == NotFound || m_newline < pos) {
                    const void *newline = std::memchr(text + pos, '\n', n - pos);
                    // Storing n when there is no LF left stops later lines from searching again.
                    m_newline = newline ? static_cast<std::size_t>(static_cast<const char *>(newline) - text) : n;
                }
                lineEnd = m_newline;
                if (const void *cr = std::memchr(text + pos, '\r', lineEnd - pos))
                    lineEnd = static_cast<std::size_t>(static_cast<const char *>(cr) - text);
            }
            const void *delimiter = std::memchr(text + pos, m_delimiter, lineEnd - pos);
            const std::size_t end =
                delimiter ? static_cast<std::size_t>(static_cast<const char *>(delimiter) - text) : lineEnd;
            record.fields[index] = std::string_view(text + pos, end - pos);
            pos = end;
        }
        if (pos == n || text[pos] == '\n' || text[pos] == '\r') {
            m_pos = pos;
            skipLineEnd();
            return finish();
        }
        // After a trailing delimiter the loop runs once more, so a; gives two fields, the second
        // empty.
        ++pos; // the delimiter
    }
}

char GuessDelimiter(std::string_view text)
{
    constexpr std::array<char, 3> candidates{';', ',', '\t'};
    std::array<std::size_t, 3> counts{};
    bool quoted = false;
    for (const char c : text) {
        // A doubled quote flips the state twice and so leaves it unchanged.
        if (c == '"')
            quoted = !quoted;
        else if (!quoted && (c == '\n' || c == '\r'))
            break;
        else if (!quoted)
            for (std::size_t k = 0; k < candidates.size(); ++k)
                if (c == candidates[k])
                    ++counts[k];
    }
    // Starting at the comma with a strict comparison lets it win ties: counts of 1, 1, 0 keep ',',
    // while 2, 1, 0 choose ';'.
    std::size_t best = 1;
    for (std::size_t k = 0; k < candidates.size(); ++k)
        if (counts[k] > counts[best])
            best = k;
    return candidates[best];
}
