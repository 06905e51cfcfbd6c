/*
 * Turns pay cells into whole kopecks, adds them up and spells the result as Windows-1251 text.
 * PayAmount classifies a cell and has ValueToKopecks round it; SumPays adds those integers, so the
 * total agrees with the rounded lines above it; FormatKopecks spells the sum for TotalLines.
 * Nothing is kept between calls.
 */
#include "statement/PrintedAmount.h"

#include <charconv>
#include <cmath>

#include "statement/Exceptions.h"
#include "statement/TextConversions.h"
#include "statement/Windows1251.h"

namespace {

constexpr int PayCol = 4;

std::string fromUtf8(std::string_view utf8)
{
    std::string bytes;
    Windows1251::Utf8Failure failure;
    Windows1251::AppendFromUtf8(utf8, bytes, failure);
    return bytes;
}

// The genitive after «без»: 1, 21, 31 ... строки; any other count строк.
std::string rowsLeftOut(std::int32_t count)
{
    // 11 ends in 1 but takes строк, hence the second test: 21 and 101 give строки, 11 and 111 give
    // строк.
    const bool one = count % 10 == 1 && count % 100 != 11;
    return fromUtf8(" (без ") + IntToText(count) + fromUtf8(one ? " строки без начисления)" : " строк без начисления)");
}

} // namespace

bool ValueToKopecks(double value, std::int64_t &kopecks)
{
    // The bound also keeps the integer arithmetic below in range: 1e15 roubles are 1e17 kopecks,
    // which an int64 holds.
    if (!std::isfinite(value) || std::fabs(value) > LargestPrintedAmount)
        return false;
    // Far below half a kopeck: the shortest fixed text of 1e-300 is 300 zeros long.
    if (std::fabs(value) < 1e-3) {
        kopecks = 0;
        return true;
    }
    char text[64];
    const std::to_chars_result result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
    const char *p = text;
    const bool negative = *p == '-';
    if (negative)
        ++p;
    std::int64_t whole = 0;
    for (; p < result.ptr && *p != '.'; ++p)
        whole = whole * 10 + (*p - '0');
    int fraction[3] = {0, 0, 0};
    if (p < result.ptr)
        ++p;
    for (int &digit : fraction)
        if (p < result.ptr)
            digit = *p++ - '0';
    // Only the third decimal decides the rounding: 1.005 gives 100 + 0 + 0 + 1 = 101, and 0.995
    // gives 0 + 90 + 9 + 1 = 100, the carry reaching the roubles by itself. The sign goes back on
    // afterwards, so -1.005 gives -101.
    kopecks = whole * 100 + fraction[0] * 10 + fraction[1] + (fraction[2] >= 5 ? 1 : 0);
    if (negative)
        kopecks = -kopecks;
    return true;
}

std::size_t FormatKopecks(char *out, Kopecks kopecks, char separator)
{
    const bool negative = kopecks < 0;
    // Negated as unsigned, since the lowest __int128 has no positive counterpart.
    unsigned __int128 magnitude = negative ? -static_cast<unsigned __int128>(kopecks) : kopecks;
    // Written backwards from the end of a buffer of its own, then moved into place.
    char reversed[AmountTextCapacity];
    std::size_t n = 0;
    for (int k = 0; k < 2; ++k) {
        reversed[n++] = static_cast<char>('0' + static_cast<int>(magnitude % 10));
        magnitude /= 10;
    }
    reversed[n++] = separator;
    int digits = 0;
    // Runs at least once, so that 5 kopecks come out as 0,05 with a rouble digit.
    do {
        if (digits > 0 && digits % 3 == 0)
            reversed[n++] = '\xA0';
        reversed[n++] = static_cast<char>('0' + static_cast<int>(magnitude % 10));
        magnitude /= 10;
        ++digits;
    } while (magnitude > 0);
    if (negative)
        reversed[n++] = '-';
    for (std::size_t i = 0; i < n; ++i)
        out[i] = reversed[n - 1 - i];
    return n;
}

std::string KopecksToText(Kopecks kopecks, char separator)
{
    char text[AmountTextCapacity];
    return std::string(text, FormatKopecks(text, kopecks, separator));
}

PayKind PayAmount(const GridModel &grid, int row, std::int64_t &kopecks)
{
    const GridModel::RecordView record = grid.RecordOf(row);
    double value;
    if (record.fields & (1u << PayCol)) {
        value = record.accrued;
    } else {
        const std::string_view text = grid.Cells(PayCol, row);
        if (text.empty())
            return PayKind::NotANumber;
        try {
            value = TextToDouble(text);
        } catch (const EOverflow &) {
            // A text that overflows still stands for a number, unlike those the next handler
            // takes.
            return PayKind::Beyond;
        } catch (const Exception &) {
            return PayKind::NotANumber;
        }
    }
    // INF and NAN leave here, so a false from ValueToKopecks below can only mean too large.
    if (!std::isfinite(value))
        return PayKind::NotANumber;
    return ValueToKopecks(value, kopecks) ? PayKind::Amount : PayKind::Beyond;
}

AmountTotals SumPays(const GridModel &grid, int first, int last)
{
    AmountTotals totals;
    for (int row = first; row <= last; ++row) {
        std::int64_t kopecks = 0;
        if (PayAmount(grid, row, kopecks) == PayKind::Amount)
            totals.sum += kopecks;
        else
            ++totals.leftOut;
    }
    return totals;
}

std::array<std::string, 2> TotalLines(const AmountTotals &totals, std::int32_t records, char separator)
{
    // The amount is joined on after the conversion: its 0xA0 is already a Windows-1251 byte and
    // alone is not valid UTF-8.
    std::string sum = fromUtf8("Итого начислено: ") + KopecksToText(totals.sum, separator) + fromUtf8(" руб.");
    if (totals.leftOut > 0)
        sum += rowsLeftOut(totals.leftOut);
    return {sum, fromUtf8("Количество записей: ") + IntToText(records)};
}
