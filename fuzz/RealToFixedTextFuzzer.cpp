// RealToFixedText on arbitrary doubles (8 bytes) with 0 or 1 digits after the
// separator and either separator (the ninth byte): the special values have
// their fixed texts; every other text has the layout of its form, at most 10
// significant digits, a sign only on a nonzero result, and reads back within
// half a unit of its last kept digit. EInvalidOp comes for a signalling NaN only.
#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <limits>
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "statement/Exceptions.h"
#include "statement/TextConversions.h"

namespace {
bool isDigits(std::string_view text)
{
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// Digits from the first nonzero one to the last nonzero one.
int significantDigits(std::string_view digits)
{
    const std::size_t first = digits.find_first_of("123456789");
    if (first == std::string_view::npos)
        return 0;
    return static_cast<int>(digits.find_last_of("123456789") - first + 1);
}

// The decimal exponent of x's 18-digit expansion, on which rounding is judged.
int decimalExponent(double x)
{
    char buffer[40];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(x), std::chars_format::scientific, 17).ptr;
    const char *e = std::find(buffer, end, 'e');
    int exponent = 0;
    std::from_chars(e + 1 + (e[1] == '+' ? 1 : 0), end, exponent);
    return exponent;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 9)
        return 0;
    double x;
    std::memcpy(&x, data, sizeof x);
    const int digits = data[8] & 1;
    const char separator = (data[8] & 2) ? ',' : '.';
    SetDecimalSeparator(separator);
    const auto bits = std::bit_cast<std::uint64_t>(x);
    const bool signalling = std::isnan(x) && (bits & 0x0008000000000000u) == 0;

    std::string text;
    try {
        text = RealToFixedText(x, digits);
    } catch (const EInvalidOp &) {
        FUZZ_REQUIRE(signalling, "EInvalidOp for %a", x);
        return 0;
    } catch (const std::exception &failure) {
        FUZZ_REQUIRE(false, "%a raised '%s'", x, failure.what());
    }
    FUZZ_REQUIRE(!signalling, "signalling NaN %016llx gave '%s'", static_cast<unsigned long long>(bits), text.c_str());
    if (std::isnan(x)) {
        FUZZ_REQUIRE(text == "NAN", "NaN gave '%s'", text.c_str());
        return 0;
    }
    if (std::isinf(x)) {
        FUZZ_REQUIRE(text == (x < 0 ? "-INF" : "INF"), "%g gave '%s'", x, text.c_str());
        return 0;
    }

    // Layout: [-]integer[<sep>d digits], or [-]d[<sep>digits]E[-]exponent past 10 integer digits.
    const bool minus = !text.empty() && text[0] == '-';
    const std::string_view body = std::string_view(text).substr(minus ? 1 : 0);
    const std::size_t e = body.find('E');
    const bool general = e != std::string_view::npos;
    std::string allDigits;
    if (general) {
        const std::string_view mantissa = body.substr(0, e);
        std::string_view exponent = body.substr(e + 1);
        if (!exponent.empty() && exponent[0] == '-')
            exponent.remove_prefix(1);
        FUZZ_REQUIRE(isDigits(exponent) && (exponent.size() == 1 || exponent[0] != '0'), "'%s'", text.c_str());
        FUZZ_REQUIRE(mantissa.size() >= 1 && mantissa[0] >= '1' && mantissa[0] <= '9', "'%s'", text.c_str());
        if (mantissa.size() > 1) {
            FUZZ_REQUIRE(mantissa[1] == separator && isDigits(mantissa.substr(2)) && mantissa.back() != '0', "'%s'",
                         text.c_str());
            allDigits = std::string(mantissa.substr(0, 1)) + std::string(mantissa.substr(2));
        } else {
            allDigits = mantissa;
        }
    } else {
        const std::size_t point = body.find(separator);
        const std::string_view integer = body.substr(0, point);
        FUZZ_REQUIRE(isDigits(integer) && (integer.size() == 1 || integer[0] != '0') && integer.size() <= 10, "'%s'",
                     text.c_str());
        if (digits == 0) {
            FUZZ_REQUIRE(point == std::string_view::npos, "'%s'", text.c_str());
        } else {
            FUZZ_REQUIRE(point != std::string_view::npos &&
                             body.size() - point - 1 == static_cast<std::size_t>(digits) &&
                             isDigits(body.substr(point + 1)),
                         "'%s' for %d digits", text.c_str(), digits);
        }
        allDigits = std::string(integer) + std::string(point == std::string_view::npos ? "" : body.substr(point + 1));
    }
    FUZZ_REQUIRE(significantDigits(allDigits) <= 10, "%.17g gave '%s'", x, text.c_str());

    // Ten digits of a value next to the largest double may name one beyond it.
    double reread;
    try {
        reread = TextToDouble(text);
    } catch (const EOverflow &) {
        FUZZ_REQUIRE(std::fabs(x) > 1.797693134e308, "'%s' from %.17g overflows", text.c_str(), x);
        return 0;
    } catch (const std::exception &failure) {
        FUZZ_REQUIRE(false, "'%s' from %.17g does not read: %s", text.c_str(), x, failure.what());
    }
    FUZZ_REQUIRE(minus == (reread != 0 && std::signbit(x)), "%.17g gave '%s'", x, text.c_str());
    FUZZ_REQUIRE(general == (std::fabs(reread) >= 1e10), "%.17g gave '%s'", x, text.c_str());

    // Half a unit of the last digit kept: d digits after the point, or the tenth
    // significant digit when the cap cuts first. The expansion is 18 digits and
    // the text is read back to a double: both may add a few units in the last place.
    const int exponent = decimalExponent(x);
    const long double unit = std::pow(10.0L, std::max(-digits, exponent - 9));
    const long double error = std::fabs(static_cast<long double>(x) - reread);
    const long double slack = std::pow(10.0L, exponent - 17) +
                              4 * static_cast<long double>(std::numeric_limits<double>::epsilon()) *
                                  std::max(std::fabs(x), std::fabs(reread)) +
                              std::numeric_limits<double>::denorm_min();
    FUZZ_REQUIRE(error <= unit / 2 + slack, "%.17g with %d digits gave '%s', %Lg away", x, digits, text.c_str(), error);
    return 0;
}
