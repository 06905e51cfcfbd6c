#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Text of delimited fields as spreadsheets read and write it (RFC 4180, any
// one-byte delimiter): a field holding the delimiter, a quote or a line break
// is quoted, with its quotes doubled; lines end in CRLF, LF or CR.

// Appends one field, quoted when it must be.
void AppendDelimitedField(std::string &out, std::string_view field, char delimiter);

// One line of fields as a reader hands it out. Fields view the text read, or
// the record's own storage for a quoted field; a reused record keeps that
// storage, so reading a million lines costs no allocation per field.
struct DelimitedRecord
{
    std::vector<std::string_view> fields; // only the first `count` belong to this record
    std::size_t count = 0;
    std::size_t line = 0;       // where the record begins, from 1
    std::string error;          // empty when the record was read whole
    std::size_t errorField = 0; // from 1, when error is set

    std::string_view Field(std::size_t index) const { return index < count ? fields[index] : std::string_view(); }

    std::vector<std::string> unquoted; // storage of quoted fields, by index
    std::vector<char> quoted;          // not vector<bool>: this is set for every field read
};

class DelimitedReader
{
public:
    // `firstLine` numbers the first line of `text`, when it is a piece of a longer text.
    DelimitedReader(std::string_view text, char delimiter, std::size_t firstLine = 1)
        : m_text(text), m_delimiter(delimiter), m_line(firstLine)
    {
    }

    // Reads the next record; false once the text is used up. A record with a
    // quoting fault has `error` set, and reading goes on after its line.
    bool Next(DelimitedRecord &record);

private:
    std::size_t nextField(DelimitedRecord &record)
    {
        if (record.count == record.fields.size())
            grow(record);
        record.quoted[record.count] = 0;
        return record.count++;
    }
    static void grow(DelimitedRecord &record);
    bool atLineEnd() const;
    void skipLineEnd();

    std::string_view m_text;
    char m_delimiter;
    std::size_t m_pos = 0;
    std::size_t m_line;
    std::size_t m_newline = std::string_view::npos; // the first LF at or after where it was last looked for
};

// The delimiter a text most likely uses: the one of ';', ',' and tab that occurs
// most often outside quotes on its first line; ',' when none does.
char GuessDelimiter(std::string_view text);
