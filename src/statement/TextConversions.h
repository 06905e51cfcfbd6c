#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Conversions between cell text (bytes) and numbers. None of them reads the C
// library's locale: the only locale state is the decimal separator below.

// The process-wide decimal separator, "." until the window reads the system's.
char DecimalSeparator();
void SetDecimalSeparator(char separator);

// Decimal text of n: no leading zeros, "-" when negative, no grouping.
std::string IntToText(std::int32_t n);
// The same written into `out`, which has room for IntTextCapacity bytes; returns the length.
constexpr std::size_t IntTextCapacity = 11;
std::size_t FormatInt(char *out, std::int32_t n);

// Leading blanks, an optional sign, then decimal digits or a hexadecimal number
// after "$", "x", "X", "0x" or "0X". Throws EConvertError.
std::int32_t TextToInt(std::string_view text);

// Decimal real with the current separator and an optional exponent, built at
// extended precision. Throws EConvertError.
long double TextToReal(std::string_view text);

// Rounds an extended value to the double it is stored as: EOverflow beyond the
// double range, the nearest subnormal or 0 below it.
double StoreReal(long double value);

// StoreReal(TextToReal(text)): what a caller that keeps a double reads.
double TextToDouble(std::string_view text);

// A signalling not-a-number: the one double no text shows (EInvalidOp).
bool IsSignallingNaN(double x);

// Fixed-point text with `digits` digits after the separator and at most 10
// significant digits; general form past 10 integer digits; "INF", "-INF", "NAN".
// Throws EInvalidOp for a signalling NaN.
std::string RealToFixedText(double x, int digits);
// The same written into `out`, which has room for FixedTextCapacity(digits)
// bytes; returns the length. Throws as RealToFixedText does.
constexpr std::size_t FixedTextCapacity(int digits)
{
    return 16 + static_cast<std::size_t>(digits > 0 ? digits : 0);
}
std::size_t FormatFixed(char *out, double x, int digits);
// The same with `separator` in place of the current one.
std::size_t FormatFixed(char *out, double x, int digits, char separator);
