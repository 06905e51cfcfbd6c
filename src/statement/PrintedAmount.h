#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "statement/GridModel.h"

// Amounts on paper as accountants write them, and the totals under a printed
// table, for the printout and payroll-statement alike. Texts are Windows-1251
// bytes, as the cells hold them.

// Whole kopecks. A sum of 2^31 rows of the largest amount fits.
using Kopecks = __int128;

// The largest amount, in roubles, that is printed in full; beyond it a pay
// prints as its cell shows it.
constexpr double LargestPrintedAmount = 1e15;

// `value` rounded half away from zero to kopecks, the value taken as the
// shortest decimal that reads back as it (the figure a reader sees: 1.005 is
// 1,01 and not the 1,00 its binary value would round to). False for a value
// that is not finite or beyond LargestPrintedAmount.
bool ValueToKopecks(double value, std::int64_t &kopecks);

// "-" when negative, the roubles grouped by three with a no-break space
// (0xA0) between the groups, `separator` and two digits: "1\xA0" "108\xA0"
// "800,00". Never an exponent. `out` has room for AmountTextCapacity bytes;
// returns the length.
constexpr std::size_t AmountTextCapacity = 64;
std::size_t FormatKopecks(char *out, Kopecks kopecks, char separator);
std::string KopecksToText(Kopecks kopecks, char separator);

// What a pay cell prints as.
enum class PayKind {
    Amount,    // its amount in kopecks, right-aligned
    Beyond,    // a number past LargestPrintedAmount: as the cell shows it, right-aligned
    NotANumber // empty, a text that is no number, INF or NAN: as it stands, left-aligned
};
// The pay cell (4, row): its value is the field it shows, or the number its
// text stands for with the current separator; `kopecks` is set for an Amount.
PayKind PayAmount(const GridModel &grid, int row, std::int64_t &kopecks);

// The pays of rows first to last: the sum of their amounts as printed, and the
// rows that are no Amount, which the sum leaves out.
struct AmountTotals
{
    Kopecks sum = 0;
    std::int32_t leftOut = 0;
};
AmountTotals SumPays(const GridModel &grid, int first, int last);

// The two lines under a table: «Итого начислено: <sum> руб.», with
// «(без N строк без начисления)» when rows were left out, and
// «Количество записей: <records>».
std::array<std::string, 2> TotalLines(const AmountTotals &totals, std::int32_t records, char separator);
