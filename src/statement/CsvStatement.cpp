/*
 * Turns a CSV text into pay records, giving each line that cannot be read a refusal with its place
 * and reason, and reading on after it. ReadCsvStatement settles the encoding and delimiter, cuts
 * the text after line ends and has readPiece work through the pieces at once; readPiece hands each
 * data line to CsvLineToRecord, which converts it field by field. Each piece collects its own
 * results, and these are joined in text order, so line numbers and refusals come out as from a
 * single pass. Names are brought to Windows-1251 bytes whichever encoding the text is in, while
 * reasons are put together in UTF-8.
 */
#include "statement/CsvStatement.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

#include "statement/Exceptions.h"
#include "statement/Parallel.h"
#include "statement/TextConversions.h"
#include "statement/Windows1251.h"

namespace {

// The order of the columns is fixed in two places that must agree: the captions below and the
// switch in CsvLineToRecord. The pay has to stay last, since computePay lets a line end one column
// early.
constexpr std::size_t Columns = 5;
constexpr std::array<std::string_view, Columns> Captions = {"№", "ФИО", "Разряд", "Коэф. ставки", "Начислено"};

bool isAscii(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Shared by NeedsProtection and WithoutProtection: a character added here is both marked on the
// way out and unmarked on the way in.
bool isFormulaStart(char c)
{
    return c == '=' || c == '+' || c == '-' || c == '@' || c == '\t' || c == '\r';
}

// Texts shown in a reason: UTF-8, with control characters as their visible
// pictures (U+2400 on), so that no byte of a file can drive a terminal.
std::string quoted(std::string_view utf8)
{
    std::string text = "'";
    for (const char c : utf8) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20) {
            // U+2400 + b in UTF-8 is E2 90 followed by 0x80 + b, so a tab (0x09) becomes E2 90 89,
            // which is U+2409.
            const char picture[3] = {'\xE2', '\x90', static_cast<char>(0x80 + b)};
            text.append(picture, 3);
        } else if (b == 0x7F) {
            // DEL lies outside that run of pictures and has its own, U+2421.
            text.append("\xE2\x90\xA1");
        } else {
            text.push_back(c);
        }
    }
    text += "'";
    return text;
}

std::string shownBytes(std::string_view bytes, CsvEncoding encoding)
{
    return quoted(encoding == CsvEncoding::Windows1251 ? Windows1251::ToUtf8(bytes) : std::string(bytes));
}

bool hasDigit(std::string_view text)
{
    return std::any_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// An integer field: TextToInt's text, or a real of integral value in range,
// as spreadsheets and pandas write whole numbers (5.0, 5,0 under a comma, 1.5e3).
std::int32_t integerField(std::string_view text)
{
    // The integer reading goes first; the detour through a double is taken for texts it refuses.
    try {
        return TextToInt(text);
    } catch (const EConvertError &) {
        // A text without a digit, an empty one included, keeps the refusal of TextToInt and is not
        // tried as a real.
        if (!hasDigit(text))
            throw;
        double x;
        try {
            x = TextToDouble(text);
        } catch (const EOverflow &) {
            // A value too large for a double is reported here as not an integer, so that
            // CsvLineToRecord does not call it BeyondDouble in an integer column.
            throw EConvertError("not an integer");
        }
        // The range is tested before the cast, as converting an out-of-range double to an integer
        // is undefined. 1.5e3 passes as 1500; 5.5 fails because its truncation is 5; a NaN fails
        // too, being unequal to itself. The throw passes on the error of TextToInt, which is still
        // the one being handled.
        if (std::trunc(x) != x || x < -2147483648.0 || x > 2147483647.0)
            throw;
        return static_cast<std::int32_t>(x);
    }
}

// Whether a real refused with the current separator reads with the other one.
bool readsWithOtherSeparator(std::string_view text)
{
    const char separator = DecimalSeparator();
    // With a separator that is neither a comma nor a point there is no other one to suggest, and
    // the answer is false.
    const char other = separator == ',' ? '.' : separator == '.' ? ',' : 0;
    if (other == 0 || text.find(other) == std::string_view::npos)
        return false;
    std::string swapped(text);
    // All occurrences are swapped: under a comma, 1.5 is tried as 1,5, and 1.2.3 as 1,2,3. Digits
    // grouped by spaces are not undone here, so such a text gets no hint.
    std::replace(swapped.begin(), swapped.end(), other, separator);
    try {
        TextToDouble(swapped);
        return true;
    } catch (const Exception &) {
        return false;
    }
}

bool isUnsignedDecimal(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A row index before the number, as pandas writes it: 0, 1, 2, ... then an integer.
bool looksIndexed(const DelimitedRecord &line, std::size_t skip)
{
    // The caller has made sure the line has exactly one column too many, so the field at skip + 1
    // exists. In a line without an index that field is the name, which does not read as an
    // integer.
    if (!isUnsignedDecimal(line.Field(skip)))
        return false;
    try {
        integerField(line.Field(skip + 1));
        return true;
    } catch (const EConvertError &) {
        return false;
    }
}

// What a valid UTF-8 text holds beyond ASCII, for telling it from Windows-1251.
struct Utf8Shape
{
    bool longSequence = false;   // one of three or four bytes
    bool twoByteOutside = false; // one of two bytes that Windows-1251 cannot hold
    bool cyrillic = false;       // one of U+0400 to U+04FF
};

// Returns false at the first byte that breaks the encoding. The flags in `shape` are set along the
// way and not cleared, so they describe the text only when the result is true and the shape came
// in fresh.
bool validUtf8(std::string_view text, Utf8Shape &shape)
{
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        // ASCII, most of any CSV, eight bytes at a time.
        std::uint64_t word;
        // The copy avoids a misaligned read, and the mask tests the top bit of all eight bytes, so
        // byte order does not matter. One byte above 0x7F sends the loop to the slow path below,
        // which moves on by one character.
        if (i + sizeof word <= n &&
            (std::memcpy(&word, text.data() + i, sizeof word), (word & 0x8080808080808080u) == 0)) {
            i += sizeof word;
            continue;
        }
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t length;
        // Narrower bounds for the second byte shut out what the lead byte alone cannot: overlong
        // forms after E0 and F0, surrogates after ED, and values above U+10FFFF after F4. The
        // leads C0, C1 and F5 on are refused outright.
        unsigned char low = 0x80, high = 0xBF; // of the second byte
        if (lead >= 0xC2 && lead <= 0xDF)
            length = 2;
        else if (lead >= 0xE0 && lead <= 0xEF)
            length = 3, low = lead == 0xE0 ? 0xA0 : 0x80, high = lead == 0xED ? 0x9F : 0xBF;
        else if (lead >= 0xF0 && lead <= 0xF4)
            length = 4, low = lead == 0xF0 ? 0x90 : 0x80, high = lead == 0xF4 ? 0x8F : 0xBF;
        else
            return false;
        // A sequence cut off by the end of the text is invalid, which is why DetectEncoding must
        // not split a text inside one.
        if (i + length > n)
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto b = static_cast<unsigned char>(text[i + k]);
            if (b < (k == 1 ? low : 0x80) || b > (k == 1 ? high : 0xBF))
                return false;
        }
        if (length == 2) {
            const char32_t c =
                static_cast<char32_t>(((lead & 0x1F) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3F));
            // The leads D0 to D3 span exactly this block: D0 80 is U+0400 and D3 BF is U+04FF.
            shape.cyrillic = shape.cyrillic || (lead == 0xD0 || lead == 0xD1 || lead == 0xD2 || lead == 0xD3);
            if (Windows1251::FromUnicode(c) < 0)
                shape.twoByteOutside = true;
        } else {
            shape.longSequence = true;
        }
        i += length;
    }
    return true;
}

// The line ends of a text without quotes: LF, CRLF or CR.
std::size_t lineEnds(std::string_view text)
{
    // A CRLF is counted once, at its LF. A CR at the very end counts as a line end of its own,
    // which holds for pieces because ReadCsvStatement does not cut between a CR and its LF.
    std::size_t ends = 0;
    for (std::size_t k = 0; k < text.size(); ++k)
        if (text[k] == '\n' || (text[k] == '\r' && (k + 1 == text.size() || text[k + 1] != '\n')))
            ++ends;
    return ends;
}

// A stretch of the text with all that reading it yields. Each parallel part writes to its own
// Piece, so no locking is needed.
struct Piece
{
    std::size_t begin = 0; // in the text
    std::string_view text;
    std::size_t firstLine = 1;
    std::vector<TPayRecord> records;
    std::vector<CsvRefusal> refusals, warnings;
    std::size_t linesRead = 0;
    std::size_t mixedLines = 0;
    bool header = false;
};

// A field of a line in UTF-8 Cyrillic, in a text read as Windows-1251: the line
// would be stored garbled («Петров» as «РџРµС‚СЂРѕРІ»). The column from 1, or 0.
std::size_t utf8Field(const DelimitedRecord &line)
{
    for (std::size_t k = 0; k < line.count; ++k) {
        const std::string_view field = line.Field(k);
        if (isAscii(field))
            continue;
        Utf8Shape shape;
        // Being valid is not enough, as a short run of Windows-1251 bytes can be valid UTF-8 by
        // chance; a Cyrillic character is required as well.
        if (validUtf8(field, shape) && shape.cyrillic)
            return k + 1;
    }
    return 0;
}

void readPiece(Piece &piece, const CsvReadOptions &options, CsvEncoding encoding, char delimiter, bool headerFirst)
{
    // The check for stray UTF-8 lines runs only when Windows-1251 was detected; a caller who names
    // the encoding is taken at their word.
    const bool mixedLines = options.encoding == CsvEncoding::Auto && encoding == CsvEncoding::Windows1251;
    // A guess of one record for 32 bytes, to save reallocations; a wrong guess costs memory or
    // time, not correctness.
    piece.records.reserve(piece.text.size() / 32);
    DelimitedReader reader(piece.text, delimiter, piece.firstLine);
    DelimitedRecord line;
    bool first = headerFirst;
    // Both are reused from line to line, so each path that ends in a push must set the line,
    // column, kind and reason afresh.
    CsvRefusal refusal, warning;
    while (reader.Next(line)) {
        // Blank lines are dropped before the header test, so leading ones do not use up the
        // header's turn.
        if (line.error.empty() && line.count == 1 && line.Field(0).empty())
            continue; // a blank line
        if (first) {
            first = false;
            // The test looks at the file's first column, even when it is one to be skipped. A
            // first line with a digit there, or with a quoting error, falls through and is read as
            // data.
            if (line.error.empty() && !hasDigit(line.Field(0))) {
                piece.header = true;
                continue;
            }
        }
        // From here a line ends up as either one record or one refusal, so linesRead equals the
        // two counts together.
        ++piece.linesRead;
        TPayRecord record;
        bool cut = false;
        if (!line.error.empty()) {
            refusal = {line.line, line.errorField, CsvRefusalKind::Quoting, line.error, {}};
        } else if (const std::size_t column = mixedLines ? utf8Field(line) : 0; column > 0) {
            refusal = {line.line,
                       column,
                       CsvRefusalKind::MalformedUtf8,
                       "the line is in UTF-8, the file around it in Windows-1251: the line is not read in either, "
                       "so as not to store its names garbled",
                       {}};
            ++piece.mixedLines;
        } else if (CsvLineToRecord(line, options, encoding, record, refusal, warning, cut)) {
            piece.records.push_back(record);
            if (cut)
                piece.warnings.push_back(warning);
            // Passes over the push of a refusal below, which the three failing branches share.
            continue;
        }
        piece.refusals.push_back(refusal);
    }
}

// A real field: TextToDouble's text, or one with its digits grouped.
double realField(std::string_view bytes, CsvEncoding encoding)
{
    try {
        return TextToDouble(bytes);
    } catch (const EConvertError &) {
        // Keeps its memory from field to field, with one buffer for each thread because pieces are
        // read at once.
        static thread_local std::string plain;
        // If the digits are not grouped either, the first error goes on to the caller. Under a
        // comma, "1 234,50" becomes "1234,50" and is converted again.
        if (!UngroupDigits(bytes, encoding, DecimalSeparator(), plain))
            throw;
        return TextToDouble(plain);
    }
}

} // namespace

// Accepts an optional sign, a first group of one to three digits, then one or more groups of a
// mark and exactly three digits. With a comma, "-12 345 678,9" gives "-12345678,9". When the
// result is false, `plain` may hold a part of the number and must not be used.
bool UngroupDigits(std::string_view text, CsvEncoding encoding, char separator, std::string &plain)
{
    // The marks in the bytes of the encoding: a space, U+00A0 and, in UTF-8, U+202F.
    const auto markAt = [&](std::size_t k) -> std::size_t {
        const std::string_view rest = text.substr(k);
        if (rest.starts_with(' '))
            return 1;
        if (encoding == CsvEncoding::Windows1251)
            return rest.starts_with('\xA0') ? 1 : 0;
        if (rest.starts_with("\xC2\xA0"))
            return 2;
        return rest.starts_with("\xE2\x80\xAF") ? 3 : 0;
    };
    // Checks the bounds itself, so the look-ahead below may run past the end of the text.
    const auto isDigit = [&](std::size_t k) { return k < text.size() && text[k] >= '0' && text[k] <= '9'; };
    plain.clear();
    std::size_t k = 0;
    if (k < text.size() && (text[k] == '-' || text[k] == '+'))
        plain.push_back(text[k++]);
    std::size_t lead = 0;
    while (isDigit(k + lead))
        ++lead;
    // Four or more digits before the first mark, as in "1234 567", are not regular grouping.
    if (lead == 0 || lead > 3)
        return false;
    plain.append(text.substr(k, lead));
    k += lead;
    bool grouped = false;
    while (const std::size_t mark = k < text.size() ? markAt(k) : 0) {
        // The fourth position must not be a digit: "1 2345" is refused, as are "12 34" and a mark
        // left at the end.
        if (!(isDigit(k + mark) && isDigit(k + mark + 1) && isDigit(k + mark + 2)) || isDigit(k + mark + 3))
            return false;
        plain.append(text.substr(k + mark, 3));
        k += mark + 3;
        grouped = true;
    }
    // Without a mark there is nothing to remove, and converting the same text again would only
    // fail again.
    if (!grouped)
        return false;
    // What follows the integer part is the fraction and exponent as TextToReal takes them.
    if (k < text.size() && text[k] != separator && text[k] != 'e' && text[k] != 'E')
        return false;
    // The rest is copied unchecked; whether it is a proper fraction or exponent shows in the
    // conversion that follows.
    plain.append(text.substr(k));
    return true;
}

bool CsvFieldFromUtf8(std::string_view utf8, std::string &storage, std::string_view &bytes, CsvRefusal &refusal)
{
    if (isAscii(utf8)) {
        // ASCII bytes are the same in both encodings, so no copy is made and `storage` stays as it
        // was.
        bytes = utf8;
        return true;
    }
    storage.clear();
    Windows1251::Utf8Failure failure;
    if (Windows1251::AppendFromUtf8(utf8, storage, failure)) {
        bytes = storage;
        return true;
    }
    // A zero character means the bytes could not be decoded; otherwise the character was read but
    // has no place in Windows-1251. The offset counts from 0, the reason from 1.
    if (failure.ch == 0) {
        refusal.kind = CsvRefusalKind::MalformedUtf8;
        refusal.reason = "malformed UTF-8 at byte " + std::to_string(failure.offset + 1) + " of the field";
    } else {
        char code[16];
        std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(failure.ch));
        refusal.kind = CsvRefusalKind::NotInWindows1251;
        refusal.reason = "the character " + std::string(code) + " cannot be stored in Windows-1251";
    }
    return false;
}

// The byte comes back as 0 to 255, and a NUL as 0, so callers must test for >= 0 and not for a
// nonzero result.
int FirstBadNameByte(std::string_view name)
{
    for (const char c : name) {
        const auto b = static_cast<unsigned char>(c);
        if (IsBadNameByte(b))
            return b;
    }
    return -1;
}

bool NeedsProtection(std::string_view field)
{
    if (field.empty())
        return false;
    if (isFormulaStart(field[0]))
        return true;
    // A name such as '=A gets a second mark, and removing one gives '=A back. A mark before an
    // ordinary letter, or alone, is left as it is both ways.
    return field[0] == ProtectionMark && field.size() > 1 && (isFormulaStart(field[1]) || field[1] == ProtectionMark);
}

std::string_view WithoutProtection(std::string_view field)
{
    if (field.size() > 1 && field[0] == ProtectionMark && (isFormulaStart(field[1]) || field[1] == ProtectionMark))
        field.remove_prefix(1);
    return field;
}

CsvEncoding DetectEncoding(std::string_view text)
{
    if (text.starts_with("\xEF\xBB\xBF"))
        return CsvEncoding::Utf8;
    // A long text is checked in pieces at once, each starting where a sequence may.
    const std::size_t n = text.size();
    // Below 1 MiB the text is checked as one piece.
    const std::size_t pieces = n >= (1 << 20) ? Workers() : 1;
    std::vector<std::size_t> starts(pieces + 1, n);
    starts[0] = 0;
    for (std::size_t p = 1; p < pieces; ++p) {
        std::size_t start = std::max(n / pieces * p, starts[p - 1]);
        // Continuation bytes are passed over, so no valid sequence is split. In a text that is not
        // UTF-8 a long run of them may push a start far ahead; the maximum above keeps the starts
        // in order, and a piece left empty counts as valid.
        while (start < n && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
            ++start;
        starts[p] = start;
    }
    // Chars and not bools, as std::vector<bool> packs its elements into shared words and threads
    // writing neighbouring ones would race.
    std::vector<char> valid(pieces, 0);
    std::vector<Utf8Shape> shapes(pieces);
    RunParts(pieces, [&](std::size_t p) {
        valid[p] = validUtf8(text.substr(starts[p], starts[p + 1] - starts[p]), shapes[p]);
    });
    if (!std::all_of(valid.begin(), valid.end(), [](char v) { return v != 0; }))
        return CsvEncoding::Windows1251;
    const bool longSequence =
        std::any_of(shapes.begin(), shapes.end(), [](const Utf8Shape &s) { return s.longSequence; });
    const bool outside = std::any_of(shapes.begin(), shapes.end(), [](const Utf8Shape &s) { return s.twoByteOutside; });
    // For example, П« in Windows-1251 is CF AB, which is also valid UTF-8 for U+03EB, a character
    // Windows-1251 lacks. A longer sequence hardly arises by chance, so one anywhere in the text
    // settles it for UTF-8.
    return outside && !longSequence ? CsvEncoding::Windows1251 : CsvEncoding::Utf8;
}

bool CsvLineToRecord(const DelimitedRecord &line, const CsvReadOptions &options, CsvEncoding encoding,
                     TPayRecord &record, CsvRefusal &refusal, CsvRefusal &warning, bool &cut)
{
    // Holds the converted bytes of one field at a time; `bytes` may point into it, so it is good
    // only until the next field is converted.
    static thread_local std::string storage;
    const std::size_t skip = options.skipColumns;
    refusal.line = line.line;
    cut = false;
    // With one column to skip a line needs six columns, or five when the pay is computed.
    const std::size_t needed = skip + Columns - (options.computePay ? 1 : 0);
    if (line.count < needed) {
        refusal.column = line.count + 1;
        refusal.kind = CsvRefusalKind::MissingColumn;
        // The count is compared with `skip` first, since the subtraction in the other branch would
        // wrap round if the line were shorter.
        refusal.reason = line.count < skip ? "the line has " + std::to_string(line.count) + " columns, fewer than " +
                                                 std::to_string(skip) + " to skip"
                                           : "the column " + std::string(Captions[line.count - skip]) + " is missing";
        return false;
    }
    // Extra columns are accepted while they are empty, as when a line ends in surplus delimiters;
    // the first one with text refuses the line.
    for (std::size_t extra = skip + Columns; extra < line.count; ++extra)
        if (!line.Field(extra).empty()) {
            refusal.column = extra + 1;
            refusal.kind = line.count == skip + Columns + 1 && looksIndexed(line, skip) ? CsvRefusalKind::IndexColumn
                                                                                        : CsvRefusalKind::ExtraColumn;
            refusal.reason = "there is no column " + std::to_string(refusal.column - skip) + " in a statement";
            return false;
        }
    // Starts from a fresh record, as the caller's may hold old values. After a refusal it may be
    // partly filled and is not to be used.
    record = TPayRecord{};
    // With an ASCII separator a number's text is ASCII, where UTF-8 and
    // Windows-1251 agree: any other byte fails the conversion either way.
    const bool asIs = encoding == CsvEncoding::Windows1251 || static_cast<unsigned char>(DecimalSeparator()) < 0x80;
    for (std::size_t column = 0; column < Columns; ++column) {
        const std::string_view field = line.Field(skip + column);
        refusal.column = skip + column + 1;
        std::string_view bytes = field;
        if (encoding == CsvEncoding::Utf8 && (column == 1 || !asIs) &&
            !CsvFieldFromUtf8(field, storage, bytes, refusal))
            return false;
        try {
            switch (column) {
            case 0:
                record.Number = integerField(bytes);
                break;
            case 1: {
                // The mark goes before the checks, so it does not count towards the length: a
                // protected name of 20 characters passes with its 21 bytes.
                const std::string_view name = options.raw ? bytes : WithoutProtection(bytes);
                if (const int bad = FirstBadNameByte(name); bad >= 0) {
                    char code[16];
                    std::snprintf(code, sizeof code, "0x%02X", static_cast<unsigned>(bad));
                    refusal.kind = CsvRefusalKind::ControlCharacter;
                    refusal.reason = "the name holds the byte " + std::string(code) +
                                     (bad == 0x98 ? ", which Windows-1251 leaves unassigned"
                                                  : ", a control character, which a name cannot hold");
                    return false;
                }
                // Windows-1251 has one byte to a character, so the size in bytes is the number of
                // characters.
                if (name.size() > TPayRecord::FullNameCapacity) {
                    const std::string shown = shownBytes(name, CsvEncoding::Windows1251);
                    const std::string kept =
                        shownBytes(name.substr(0, TPayRecord::FullNameCapacity), CsvEncoding::Windows1251);
                    if (!options.truncateNames) {
                        refusal.kind = CsvRefusalKind::NameTooLong;
                        refusal.reason = "the name " + shown + " has " + std::to_string(name.size()) +
                                         " characters, above 20 (--truncate-names keeps the first 20)";
                        return false;
                    }
                    // A cut name does not stop the line. If a later column is refused, readPiece
                    // drops this warning and reports the refusal alone.
                    warning = {line.line,
                               refusal.column,
                               CsvRefusalKind::NameTooLong,
                               "the name " + shown + " is cut to " + kept,
                               {}};
                    cut = true;
                }
                record.SetFullName(name);
                break;
            }
            case 2:
                record.Grade = integerField(bytes);
                break;
            case 3:
                record.RateCoef = realField(bytes, encoding);
                break;
            case 4:
                // Under computePay the field is not looked at, so even unreadable text there does
                // not refuse the line.
                if (!options.computePay)
                    record.Accrued = realField(bytes, encoding);
                break;
            }
        } catch (const EOverflow &) {
            refusal.kind = CsvRefusalKind::BeyondDouble;
            refusal.reason = shownBytes(field, encoding) + " is beyond the range of a double";
            return false;
        } catch (const EConvertError &) {
            const bool real = column == 3 || column == 4;
            // Under a comma, 12.5 is reported as OtherDecimalSeparator, which points at a setting
            // and not at a bad value. Integer columns get no such hint.
            refusal.kind = !real                            ? CsvRefusalKind::NotAnInteger
                           : readsWithOtherSeparator(bytes) ? CsvRefusalKind::OtherDecimalSeparator
                                                            : CsvRefusalKind::NotAReal;
            refusal.reason = shownBytes(field, encoding) +
                             (real ? " is not a valid floating point value" : " is not a valid integer value");
            return false;
        }
    }
    return true;
}

CsvStatement ReadCsvStatement(std::string_view text, const CsvReadOptions &options)
{
    CsvStatement result;
    result.encoding = options.encoding == CsvEncoding::Auto ? DetectEncoding(text) : options.encoding;
    std::string_view csv = text;
    // Taken off before the delimiter is guessed and the header tested, so that the mark does not
    // become part of the first field.
    if (result.encoding == CsvEncoding::Utf8 && csv.starts_with("\xEF\xBB\xBF"))
        csv.remove_prefix(3);
    result.delimiter = options.delimiter != 0 ? options.delimiter : GuessDelimiter(csv);

    // Pieces of the text that end at a line's end, read at once. Without quotes
    // every line is a record, so a piece may end at any line's end; with them a
    // line break may be inside a field, and the text is read as one piece.
    const std::size_t pieces = csv.find('"') == std::string_view::npos ? Workers() : 1;
    std::vector<std::size_t> ends(pieces, csv.size());
    for (std::size_t p = 0; p + 1 < pieces; ++p) {
        // Starting no earlier than the previous end keeps the ends in order when one line is
        // longer than a piece. Pieces left over at the end of the text are empty and yield
        // nothing.
        const std::size_t from = std::max(csv.size() / pieces * (p + 1), p > 0 ? ends[p - 1] : 0);
        const std::size_t end = csv.find_first_of("\r\n", from);
        // The cut falls after the whole line end, and after both bytes of a CRLF; between them,
        // the pair would be counted as two lines.
        ends[p] = end == std::string_view::npos                                      ? csv.size()
                  : csv[end] == '\r' && end + 1 < csv.size() && csv[end + 1] == '\n' ? end + 2
                                                                                     : end + 1;
    }
    // Only the first line that is not blank may be the header.
    const std::size_t firstContent = std::min(csv.find_first_not_of("\r\n"), csv.size());
    std::vector<Piece> read(pieces);
    RunParts(pieces, [&](std::size_t p) {
        read[p].begin = p > 0 ? ends[p - 1] : 0;
        read[p].text = csv.substr(read[p].begin, ends[p] - read[p].begin);
        read[p].firstLine = lineEnds(read[p].text); // of the piece itself until summed below
    });
    for (std::size_t p = 0, line = 1; p < pieces; ++p)
        line += std::exchange(read[p].firstLine, line);
    RunParts(pieces, [&](std::size_t p) {
        // A piece that starts at or before the first content either holds it or has just blank
        // lines, so at most one piece finds a header. This second run has to wait for the sums
        // above, or refusals would carry wrong line numbers.
        readPiece(read[p], options, result.encoding, result.delimiter, read[p].begin <= firstContent);
    });
    for (Piece &piece : read) {
        // The count is taken before the records are moved out of the piece below.
        result.records += piece.records.size();
        result.linesRead += piece.linesRead;
        result.mixedLines += piece.mixedLines;
        result.header = result.header || piece.header;
        result.pieces.push_back(std::move(piece.records));
        // Pieces are visited in text order and each list is already in line order, so appending
        // keeps the whole in line order without a sort.
        result.refusals.insert(result.refusals.end(), std::make_move_iterator(piece.refusals.begin()),
                               std::make_move_iterator(piece.refusals.end()));
        result.warnings.insert(result.warnings.end(), std::make_move_iterator(piece.warnings.begin()),
                               std::make_move_iterator(piece.warnings.end()));
    }
    return result;
}
