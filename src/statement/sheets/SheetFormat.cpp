/*
 * Converts between spreadsheet notation and plain values: column numbers and letters, integers and
 * doubles and their text, a sheet name and its index. The functions keep no state, so they can be
 * called from several threads at once. Number text goes through to_chars and from_chars, so the
 * locale never changes it.
 */
#include "statement/sheets/SheetFormat.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "statement/sheets/SheetText.h"

std::string ColumnName(std::size_t column)
{
    // There is no zero digit, hence the 1 taken off at each step: 28 gives B, then (28 - 1) / 26 =
    // 1 gives A, so AB.
    std::string name;
    for (; column > 0; column = (column - 1) / 26)
        name.insert(name.begin(), static_cast<char>('A' + (column - 1) % 26));
    return name;
}

std::string CellName(std::size_t column, std::size_t row)
{
    return ColumnName(column) + std::to_string(row);
}

std::size_t ColumnOfCellName(std::string_view name)
{
    std::size_t column = 0, k = 0;
    // The bound ends the loop at the first value past 16384, so a long run of letters cannot
    // overflow; XFE comes to 16385 and yields 0.
    for (; k < name.size() && name[k] >= 'A' && name[k] <= 'Z' && column <= 16384; ++k)
        column = column * 26 + static_cast<std::size_t>(name[k] - 'A' + 1);
    return k > 0 && column <= 16384 ? column : 0;
}

std::string ExactNumberText(double x)
{
    std::string text;
    AppendExactNumber(x, text);
    return text;
}

void AppendInteger(std::int32_t n, std::string &out)
{
    char buffer[12];
    out.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, n).ptr);
}

void AppendExactNumber(double x, std::string &out)
{
    // Plain digits where they stay short (900000, not 9e+05), as spreadsheets write them.
    char buffer[40];
    // A value too long for the buffer, such as 1e300, fails here and takes the shortest form
    // below.
    const std::to_chars_result fixed = std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::fixed);
    if (fixed.ec == std::errc() && fixed.ptr - buffer <= 20) {
        out.append(buffer, fixed.ptr);
        return;
    }
    out.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, x).ptr);
}

bool ReadNumberText(std::string_view text, double &x)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\n'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n'))
        text.remove_suffix(1);
    // from_chars accepts a minus but no leading plus.
    if (text.starts_with('+'))
        text.remove_prefix(1);
    // Digits only: from_chars would also take inf and nan, which no cell holds as a number.
    const std::size_t first = text.starts_with('-') ? 1 : 0;
    if (first >= text.size() || !((text[first] >= '0' && text[first] <= '9') || text[first] == '.'))
        return false;
    // Both checks matter: 1e999 is out of range, and 12abc stops before the end.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), x);
    return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

std::size_t ChooseSheet(const std::vector<std::string> &names, std::string_view wanted, std::string_view holder)
{
    if (names.empty())
        throw SheetFileError(std::string(holder) + " holds no sheet");
    if (wanted.empty())
        return 0;
    const auto found = std::find(names.begin(), names.end(), wanted);
    if (found != names.end())
        return static_cast<std::size_t>(found - names.begin());
    std::string list;
    for (const std::string &name : names)
        list += (list.empty() ? "«" : ", «") + name + "»";
    throw SheetFileError(std::string(holder) + " holds no sheet «" + std::string(wanted) + "»; its sheets: " + list);
}

void NoteWrittenProblems(std::size_t index, const TPayRecord &record, bool nameChanged,
                         std::vector<std::pair<std::size_t, std::string>> &problems)
{
    // A record can add two entries, but two bad reals add only one.
    if (nameChanged)
        problems.emplace_back(
            index, "the name holds a control character, which a sheet cannot hold: it is written as its picture");
    if (!std::isfinite(record.RateCoef) || !std::isfinite(record.Accrued))
        problems.emplace_back(index,
                              "a real that is not a finite number is written as the error #NUM!, which import refuses");
}
