#include "statement/TextConversions.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

#include "statement/Exceptions.h"

namespace {

char currentSeparator = '.';

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

int hexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

[[noreturn]] void throwNotInteger(std::string_view text)
{
    throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
}

[[noreturn]] void throwNotReal(std::string_view text)
{
    throw EConvertError("'" + std::string(text) + "' is not a valid floating point value");
}

// Every power of ten up to 10^27 is exact in extended precision (5^27 < 2^64),
// so an exact mantissa scaled by one of them is rounded only once.
constexpr int MaxExactPowerOfTen = 27;

constexpr std::array<long double, MaxExactPowerOfTen + 1> makePowersOfTen()
{
    std::array<long double, MaxExactPowerOfTen + 1> powers{};
    long double p = 1.0L;
    for (auto &power : powers) {
        power = p;
        p *= 10.0L;
    }
    return powers;
}

constexpr auto PowersOfTen = makePowersOfTen();

// 19 decimal digits always fit in 64 bits, and extended holds any 64-bit integer exactly.
constexpr int MaxMantissaDigits = 19;

// Decimal exponents of the leading digit beyond which an extended value surely
// overflows (LDBL_MAX is about 1.19E4932) or surely rounds to zero (the least
// subnormal is about 3.65E-4951).
constexpr std::int64_t OverflowMagnitude = 4933;
constexpr std::int64_t ZeroMagnitude = -4952;

// The syntactic parts of an accepted real text.
struct RealParts
{
    std::string_view integerDigits;
    std::string_view fractionDigits;
    bool negative = false;
    int exponent = 0;
};

bool scanReal(std::string_view text, char separator, RealParts &parts)
{
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n && text[i] == ' ')
        ++i;
    if (i < n && (text[i] == '+' || text[i] == '-')) {
        parts.negative = text[i] == '-';
        ++i;
    }

    const std::size_t integerBegin = i;
    while (i < n && isDigit(text[i]))
        ++i;
    parts.integerDigits = text.substr(integerBegin, i - integerBegin);

    bool hasSeparator = false;
    if (i < n && text[i] == separator) {
        hasSeparator = true;
        ++i;
        const std::size_t fractionBegin = i;
        while (i < n && isDigit(text[i]))
            ++i;
        parts.fractionDigits = text.substr(fractionBegin, i - fractionBegin);
    }
    if (parts.integerDigits.empty() && !hasSeparator)
        return false;

    if (i < n && (text[i] == 'E' || text[i] == 'e')) {
        ++i;
        bool exponentNegative = false;
        if (i < n && (text[i] == '+' || text[i] == '-')) {
            exponentNegative = text[i] == '-';
            ++i;
        }
        // Digits stop being read once the exponent reaches 500; any that are
        // left make the text fail below.
        int exponent = 0;
        while (i < n && isDigit(text[i]) && exponent < 500) {
            exponent = exponent * 10 + (text[i] - '0');
            ++i;
        }
        parts.exponent = exponentNegative ? -exponent : exponent;
    }

    while (i < n && text[i] == ' ')
        ++i;
    return i == n;
}

// Slow path for mantissas longer than 19 digits or scales beyond 10^27: hands a
// normalised "d.ddde<magnitude>" copy to from_chars, which is correctly rounded
// and ignores the C locale. Returns false on overflow.
bool parseLongReal(const RealParts &parts, std::int64_t magnitude, long double &value)
{
    std::array<char, 128> stackBuffer;
    std::string heapBuffer;
    const std::size_t needed = parts.integerDigits.size() + parts.fractionDigits.size() + 32;
    char *begin = stackBuffer.data();
    if (needed > stackBuffer.size()) {
        heapBuffer.resize(needed);
        begin = heapBuffer.data();
    }

    char *out = begin;
    std::size_t digitsWritten = 0;
    auto put = [&](std::string_view digits) {
        for (const char c : digits) {
            if (digitsWritten == 0 && c == '0')
                continue;
            if (digitsWritten == 1)
                *out++ = '.';
            *out++ = c;
            ++digitsWritten;
        }
    };
    put(parts.integerDigits);
    put(parts.fractionDigits);
    *out++ = 'e';
    out = std::to_chars(out, begin + needed, magnitude).ptr;

    const auto result = std::from_chars(begin, out, value);
    if (result.ec == std::errc::result_out_of_range) {
        // Extended subnormals are reported out of range too; they are taken as
        // 0, which is all they become once stored as a double.
        if (magnitude < 0) {
            value = 0.0L;
            return true;
        }
        return false;
    }
    return result.ec == std::errc() && result.ptr == out;
}

// Exact powers of ten that fit in 64 bits.
constexpr std::array<std::uint64_t, 20> IntegerPowersOfTen = [] {
    std::array<std::uint64_t, 20> powers{};
    std::uint64_t p = 1;
    for (auto &power : powers) {
        power = p;
        p *= 10;
    }
    return powers;
}();

// RealToFixedText for a finite x with |x| * 10^digits below 10^9, where
// neither the 10-digit cap nor the general form can apply: rounds the exact
// binary value with integer arithmetic. The 18-digit expansion moves the value
// by at most 5E-10 units of the last kept digit, so the result is the same
// unless the value lies about that close to a half (within 7.5E-9 units here),
// when this returns false and the caller takes the decimal expansion.
bool fixedTextFast(std::uint64_t bits, bool negative, int digits, char separator, char *out, std::size_t &length)
{
    if (digits > 8)
        return false;
    const int biased = static_cast<int>((bits >> 52) & 0x7FF);
    const std::uint64_t fraction = bits & 0x000FFFFFFFFFFFFFu;
    const std::uint64_t significand = biased == 0 ? fraction : fraction | (std::uint64_t{1} << 52);
    const int shift = (biased == 0 ? 1 : biased) - 1075; // |x| = significand * 2^shift
    const std::uint64_t limit = IntegerPowersOfTen[9];
    const std::uint64_t scale = IntegerPowersOfTen[static_cast<std::size_t>(digits)];

    std::uint64_t units; // |x| * 10^digits, rounded
    if (shift >= 0) {
        return false; // |x| >= 2^52
    } else if (shift < -120) {
        units = 0; // below 2^-67: nothing shows at 8 digits after the point
    } else {
        using u128 = unsigned __int128;
        const int k = -shift;
        const u128 scaled = static_cast<u128>(significand) * scale;
        const u128 whole = scaled >> k;
        if (whole >= limit)
            return false;
        const u128 one = static_cast<u128>(1) << k;
        const u128 twiceRest = (scaled - (whole << k)) << 1; // below 2^122
        const u128 distance = twiceRest > one ? twiceRest - one : one - twiceRest;
        if (distance == 0) {
            units = static_cast<std::uint64_t>(whole) + 1; // an exact half, away from zero
        } else if (distance <= (one >> 26)) {
            return false; // within 7.5E-9 units of a half: the expansion decides
        } else {
            units = static_cast<std::uint64_t>(whole) + (twiceRest > one ? 1 : 0);
        }
        if (units >= limit)
            return false;
    }

    const bool signShown = negative && units != 0; // a value that rounds to zero has no sign
    char buffer[24];
    char *end = buffer + sizeof buffer;
    char *p = end;
    for (int j = 0; j < digits; ++j) {
        *--p = static_cast<char>('0' + units % 10);
        units /= 10;
    }
    if (digits > 0)
        *--p = separator;
    do {
        *--p = static_cast<char>('0' + units % 10);
        units /= 10;
    } while (units != 0);
    if (signShown)
        *--p = '-';
    length = static_cast<std::size_t>(end - p);
    std::memcpy(out, p, length);
    return true;
}

} // namespace

char DecimalSeparator()
{
    return currentSeparator;
}

void SetDecimalSeparator(char separator)
{
    currentSeparator = separator;
}

std::size_t FormatInt(char *out, std::int32_t n)
{
    return static_cast<std::size_t>(std::to_chars(out, out + IntTextCapacity, n).ptr - out);
}

std::string IntToText(std::int32_t n)
{
    char buffer[IntTextCapacity];
    return std::string(buffer, FormatInt(buffer, n));
}

std::int32_t TextToInt(std::string_view text)
{
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n && text[i] == ' ')
        ++i;
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }

    bool hex = false;
    if (i < n && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
        hex = true;
        ++i;
    } else if (i + 1 < n && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        hex = true;
        i += 2;
    }
    if (i == n)
        throwNotInteger(text);

    if (hex) {
        std::uint32_t pattern = 0;
        int significantDigits = 0;
        for (; i < n; ++i) {
            const int digit = hexDigitValue(text[i]);
            if (digit < 0)
                throwNotInteger(text);
            if (pattern != 0 || digit != 0)
                ++significantDigits;
            if (significantDigits > 8)
                throwNotInteger(text);
            pattern = pattern << 4 | static_cast<std::uint32_t>(digit);
        }
        // The pattern is negated as a 32-bit word, so "-$80000000" stays the least integer.
        return static_cast<std::int32_t>(negative ? 0u - pattern : pattern);
    }

    constexpr std::uint64_t limit = std::uint64_t{1} << 31;
    std::uint64_t magnitude = 0;
    for (; i < n; ++i) {
        if (!isDigit(text[i]))
            throwNotInteger(text);
        magnitude = magnitude * 10 + static_cast<std::uint64_t>(text[i] - '0');
        if (magnitude > limit)
            throwNotInteger(text);
    }
    if (negative)
        return static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(magnitude));
    if (magnitude == limit)
        throwNotInteger(text);
    return static_cast<std::int32_t>(magnitude);
}

long double TextToReal(std::string_view text)
{
    // The texts a table holds ("1.3", "864000", "-0.5"): no blanks, no exponent,
    // at most 19 digits. The value is the one the general path below gives,
    // mantissa and power of ten being the same.
    if (!text.empty() && text.size() <= MaxMantissaDigits) {
        const char separator = currentSeparator;
        std::size_t i = 0;
        const bool negative = text[0] == '-';
        if (negative || text[0] == '+')
            ++i;
        std::uint64_t mantissa = 0;
        int digits = 0;
        int fractionDigits = -1; // no separator yet
        for (; i < text.size(); ++i) {
            const char c = text[i];
            if (isDigit(c)) {
                mantissa = mantissa * 10 + static_cast<std::uint64_t>(c - '0');
                ++digits;
                if (fractionDigits >= 0)
                    ++fractionDigits;
            } else if (c == separator && fractionDigits < 0) {
                fractionDigits = 0;
            } else {
                break;
            }
        }
        if (i == text.size() && digits > 0) {
            long double value = static_cast<long double>(mantissa);
            if (fractionDigits > 0)
                value /= PowersOfTen[static_cast<std::size_t>(fractionDigits)];
            return negative ? -value : value;
        }
    }

    RealParts parts;
    if (!scanReal(text, currentSeparator, parts))
        throwNotReal(text);

    // The value is mantissa * 10^scale, exactly so unless a nonzero digit past
    // the 19th was dropped.
    std::uint64_t mantissa = 0;
    int mantissaDigits = 0;
    bool droppedNonZero = false;
    std::int64_t scale = parts.exponent;
    auto take = [&](std::string_view digits, bool fraction) {
        for (const char c : digits) {
            if (mantissaDigits == 0 && c == '0') {
                if (fraction)
                    --scale;
            } else if (mantissaDigits < MaxMantissaDigits) {
                mantissa = mantissa * 10 + static_cast<std::uint64_t>(c - '0');
                ++mantissaDigits;
                if (fraction)
                    --scale;
            } else {
                droppedNonZero = droppedNonZero || c != '0';
                if (!fraction)
                    ++scale;
            }
        }
    };
    take(parts.integerDigits, false);
    take(parts.fractionDigits, true);
    const std::int64_t magnitude = scale + mantissaDigits - 1;

    long double value = 0.0L;
    if (mantissa != 0) {
        if (!droppedNonZero) {
            while (scale > MaxExactPowerOfTen && mantissa <= std::numeric_limits<std::uint64_t>::max() / 10) {
                mantissa *= 10;
                --scale;
            }
            while (scale < -MaxExactPowerOfTen && mantissa % 10 == 0) {
                mantissa /= 10;
                ++scale;
            }
        }
        if (!droppedNonZero && scale >= 0 && scale <= MaxExactPowerOfTen) {
            value = static_cast<long double>(mantissa) * PowersOfTen[static_cast<std::size_t>(scale)];
        } else if (!droppedNonZero && scale < 0 && scale >= -MaxExactPowerOfTen) {
            value = static_cast<long double>(mantissa) / PowersOfTen[static_cast<std::size_t>(-scale)];
        } else {
            if (magnitude >= OverflowMagnitude)
                throwNotReal(text);
            if (magnitude > ZeroMagnitude && !parseLongReal(parts, magnitude, value))
                throwNotReal(text);
        }
    }
    return parts.negative ? -value : value;
}

double StoreReal(long double value)
{
    // Halfway between DBL_MAX and the next binade: from here on a value rounds
    // to infinity. Checked before the conversion, which is undefined past it.
    constexpr long double overflowThreshold = static_cast<long double>(std::numeric_limits<double>::max()) + 0x1p970L;
    if (std::isnan(value))
        return std::numeric_limits<double>::quiet_NaN();
    if (std::fabs(value) >= overflowThreshold)
        throw EOverflow();
    return static_cast<double>(value);
}

double TextToDouble(std::string_view text)
{
    return StoreReal(TextToReal(text));
}

bool IsSignallingNaN(double x)
{
    const auto bits = std::bit_cast<std::uint64_t>(x);
    return (bits & 0x7FF0000000000000u) == 0x7FF0000000000000u && (bits & 0x000FFFFFFFFFFFFFu) != 0 &&
           (bits & 0x0008000000000000u) == 0;
}

std::size_t FormatFixed(char *out, double x, int digits)
{
    return FormatFixed(out, x, digits, currentSeparator);
}

std::size_t FormatFixed(char *out, double x, int digits, char separator)
{
    auto put = [out](std::string_view text) {
        std::memcpy(out, text.data(), text.size());
        return text.size();
    };
    constexpr std::uint64_t signBit = 0x8000000000000000u;
    constexpr std::uint64_t exponentMask = 0x7FF0000000000000u;
    constexpr std::uint64_t fractionMask = 0x000FFFFFFFFFFFFFu;
    constexpr int precision = 10;

    const auto bits = std::bit_cast<std::uint64_t>(x);
    const bool negative = (bits & signBit) != 0;
    if ((bits & exponentMask) == exponentMask) {
        if ((bits & fractionMask) == 0)
            return put(negative ? "-INF" : "INF");
        if (IsSignallingNaN(x))
            throw EInvalidOp();
        return put("NAN");
    }
    if (digits < 0)
        digits = 0;
    if (std::size_t length; fixedTextFast(bits, negative, digits, separator, out, length))
        return length;

    // Rounding is judged on the 18-digit expansion "d.ddddddddddddddddde±x"; a
    // double is exact in extended, so this is the expansion of the extended value.
    char expansion[32];
    const auto written =
        std::to_chars(expansion, expansion + sizeof expansion, std::fabs(x), std::chars_format::scientific, 17);
    char significand[18];
    significand[0] = expansion[0];
    for (int k = 1; k < 18; ++k)
        significand[k] = expansion[k + 1];
    int exponent = 0;
    std::from_chars(expansion + 20 + (expansion[20] == '+' ? 1 : 0), written.ptr, exponent);

    // Keep `kept` significant digits: no more than the precision, and none past
    // the last digit after the point.
    char rounded[precision];
    int roundedDigits = 0;
    bool zero = x == 0.0;
    if (!zero) {
        const int kept = std::min(precision, exponent + 1 + digits);
        if (kept < 0) {
            zero = true;
        } else {
            std::copy(significand, significand + kept, rounded);
            roundedDigits = kept;
            if (significand[kept] >= '5') {
                int k = kept - 1;
                while (k >= 0 && rounded[k] == '9')
                    rounded[k--] = '0';
                if (k >= 0) {
                    ++rounded[k];
                } else {
                    rounded[0] = '1';
                    roundedDigits = 1;
                    ++exponent;
                }
            } else if (kept == 0) {
                zero = true;
            }
        }
    }

    char *p = out;
    if (zero) {
        *p++ = '0';
        if (digits > 0) {
            *p++ = separator;
            p = std::fill_n(p, digits, '0');
        }
        return static_cast<std::size_t>(p - out);
    }

    if (exponent >= precision) {
        while (roundedDigits > 1 && rounded[roundedDigits - 1] == '0')
            --roundedDigits;
        char exponentText[8];
        const auto exponentEnd = std::to_chars(exponentText, exponentText + sizeof exponentText, exponent).ptr;
        if (negative)
            *p++ = '-';
        *p++ = rounded[0];
        if (roundedDigits > 1) {
            *p++ = separator;
            p = std::copy(rounded + 1, rounded + roundedDigits, p);
        }
        *p++ = 'E';
        p = std::copy(exponentText, exponentEnd, p);
        return static_cast<std::size_t>(p - out);
    }

    auto digitAt = [&](int index) { return index >= 0 && index < roundedDigits ? rounded[index] : '0'; };
    if (negative)
        *p++ = '-';
    if (exponent < 0) {
        *p++ = '0';
    } else {
        for (int k = 0; k <= exponent; ++k)
            *p++ = digitAt(k);
    }
    if (digits > 0) {
        *p++ = separator;
        for (int j = 1; j <= digits; ++j)
            *p++ = digitAt(exponent + j);
    }
    return static_cast<std::size_t>(p - out);
}

std::string RealToFixedText(double x, int digits)
{
    constexpr int StackDigits = 32;
    if (digits <= StackDigits) {
        char buffer[FixedTextCapacity(StackDigits)];
        return std::string(buffer, FormatFixed(buffer, x, digits));
    }
    std::string text(FixedTextCapacity(digits), '\0');
    text.resize(FormatFixed(text.data(), x, digits));
    return text;
}
