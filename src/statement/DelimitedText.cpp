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
    out.push_back('"');
    for (const char c : field) {
        if (c == '"')
            out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
}

DelimitedReader::DelimitedReader(std::string_view text, char delimiter) : m_text(text), m_delimiter(delimiter)
{
    for (const char c : {delimiter, '\n', '\r'})
        m_endsField[static_cast<unsigned char>(c)] = true;
}

std::size_t DelimitedReader::nextField(DelimitedRecord &record)
{
    if (record.count == record.fields.size()) {
        record.fields.emplace_back();
        record.unquoted.emplace_back();
        record.quoted.push_back(false);
    }
    record.quoted[record.count] = false;
    return record.count++;
}

bool DelimitedReader::atLineEnd() const
{
    return m_pos == m_text.size() || m_text[m_pos] == '\n' || m_text[m_pos] == '\r';
}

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
    if (m_pos >= m_text.size())
        return false;
    record.line = m_line;
    const std::size_t n = m_text.size();
    // Quoted fields are viewed once the record is whole: their storage may move while it grows.
    auto finish = [&record] {
        for (std::size_t k = 0; k < record.count; ++k)
            if (record.quoted[k])
                record.fields[k] = record.unquoted[k];
        return true;
    };
    for (;;) {
        const std::size_t index = nextField(record);
        if (m_pos < n && m_text[m_pos] == '"') {
            record.quoted[index] = true;
            std::string &field = record.unquoted[index];
            field.clear();
            ++m_pos;
            for (;;) {
                const std::size_t quote = m_text.find('"', m_pos);
                const std::size_t end = quote == std::string_view::npos ? n : quote;
                const std::string_view piece = m_text.substr(m_pos, end - m_pos);
                for (std::size_t k = 0; k < piece.size(); ++k)
                    if (piece[k] == '\n' || (piece[k] == '\r' && (k + 1 == piece.size() || piece[k + 1] != '\n')))
                        ++m_line;
                field.append(piece);
                if (quote == std::string_view::npos) {
                    m_pos = n;
                    record.error = "a quoted field is not closed";
                    record.errorField = record.count;
                    return finish();
                }
                m_pos = quote + 1;
                if (m_pos < n && m_text[m_pos] == '"') {
                    field.push_back('"');
                    ++m_pos;
                    continue;
                }
                break;
            }
            if (!atLineEnd() && m_text[m_pos] != m_delimiter) {
                record.error = "a quoted field goes on after its closing quote";
                record.errorField = record.count;
                while (!atLineEnd())
                    ++m_pos;
                skipLineEnd();
                return finish();
            }
        } else {
            const std::size_t begin = m_pos;
            std::size_t end = begin; // a local, so the scan keeps it in a register
            const char *text = m_text.data();
            while (end < n && !m_endsField[static_cast<unsigned char>(text[end])])
                ++end;
            m_pos = end;
            record.fields[index] = m_text.substr(begin, m_pos - begin);
        }
        if (atLineEnd()) {
            skipLineEnd();
            return finish();
        }
        ++m_pos; // the delimiter
    }
}

char GuessDelimiter(std::string_view text)
{
    constexpr std::array<char, 3> candidates{';', ',', '\t'};
    std::array<std::size_t, 3> counts{};
    bool quoted = false;
    for (const char c : text) {
        if (c == '"')
            quoted = !quoted;
        else if (!quoted && (c == '\n' || c == '\r'))
            break;
        else if (!quoted)
            for (std::size_t k = 0; k < candidates.size(); ++k)
                if (c == candidates[k])
                    ++counts[k];
    }
    std::size_t best = 1;
    for (std::size_t k = 0; k < candidates.size(); ++k)
        if (counts[k] > counts[best])
            best = k;
    return candidates[best];
}
