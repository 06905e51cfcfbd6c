// TextToReal under either separator, chosen by the first byte: exactly the
// texts of the form of a real convert, but for values beyond the double range;
// the value is the nearest double (or the other neighbour of an exact midpoint,
// as it is rounded twice); that double, printed shortest or long with the
// separator, reads back as itself, and the program's own fixed text of it
// within its rounding. Only EConvertError and EOverflow ever escape.
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "statement/Exceptions.h"
#include "statement/TextConversions.h"

namespace {
std::string withSeparator(std::string text, char separator)
{
    for (char &c : text)
        if (c == '.')
            c = separator;
    return text;
}

bool sameDouble(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Reads a text the program printed or that must be valid; any failure is a finding.
double reread(const std::string &text, std::string_view from)
{
    try {
        return TextToDouble(text);
    } catch (const std::exception &failure) {
        FUZZ_REQUIRE(false, "'%s' (from '%s') does not read back: %s", text.c_str(), printable(from).c_str(),
                     failure.what());
    }
    return 0;
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// A text that has the form of a real, taken apart.
struct Form
{
    bool negative = false;
    std::string integer;
    std::string fraction;
    int exponent = 0;
    // Decimal exponent of the first nonzero digit; meaningless when all are zero.
    long long magnitude = 0;
    bool zero = true;
};

// Blanks, a sign, digits with one optional separator (a digit or the separator
// at least), an optional exponent whose digits are read while it is below 500,
// trailing blanks.
std::optional<Form> formOf(std::string_view text, char separator)
{
    Form form;
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n && text[i] == ' ')
        ++i;
    if (i < n && (text[i] == '+' || text[i] == '-'))
        form.negative = text[i++] == '-';
    while (i < n && isDigit(text[i]))
        form.integer += text[i++];
    bool point = false;
    if (i < n && text[i] == separator) {
        point = true;
        ++i;
        while (i < n && isDigit(text[i]))
            form.fraction += text[i++];
    }
    if (form.integer.empty() && !point)
        return std::nullopt;
    if (i < n && (text[i] == 'E' || text[i] == 'e')) {
        ++i;
        bool negativeExponent = false;
        if (i < n && (text[i] == '+' || text[i] == '-'))
            negativeExponent = text[i++] == '-';
        while (i < n && isDigit(text[i]) && form.exponent < 500)
            form.exponent = form.exponent * 10 + (text[i++] - '0');
        if (negativeExponent)
            form.exponent = -form.exponent;
    }
    while (i < n && text[i] == ' ')
        ++i;
    if (i != n)
        return std::nullopt;
    const std::string digits = form.integer + form.fraction;
    const std::size_t first = digits.find_first_not_of('0');
    form.zero = first == std::string::npos;
    if (!form.zero)
        form.magnitude =
            static_cast<long long>(form.integer.size()) - 1 - static_cast<long long>(first) + form.exponent;
    return form;
}

// The double nearest to the text's decimal value, rounded once; nullopt where
// the C library reports a range error (below the normal range or above the largest).
std::optional<double> nearestDouble(const Form &form)
{
    std::string text = form.negative ? "-" : "";
    text += form.integer.empty() ? "0" : form.integer;
    text += '.';
    text += form.fraction;
    text += 'e';
    text += std::to_string(form.exponent);
    double value;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (result.ec != std::errc() || result.ptr != text.data() + text.size())
        return std::nullopt;
    return value;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const char separator = (data[0] & 1) ? ',' : '.';
    SetDecimalSeparator(separator);
    const std::string_view text(reinterpret_cast<const char *>(data) + 1, size - 1);

    // Only a text of the form of a real converts, and such a text fails only
    // when its value is beyond the double range.
    const std::optional<Form> form = formOf(text, separator);
    double value;
    try {
        value = TextToDouble(text);
    } catch (const EConvertError &) {
        FUZZ_REQUIRE(!form || (!form->zero && form->magnitude >= 308), "'%s' with '%c' refused",
                     printable(text).c_str(), separator);
        return 0;
    } catch (const EOverflow &) {
        FUZZ_REQUIRE(form && !form->zero && form->magnitude >= 308, "'%s' with '%c' overflowed",
                     printable(text).c_str(), separator);
        return 0;
    } catch (const std::exception &failure) {
        FUZZ_REQUIRE(false, "'%s' raised '%s'", printable(text).c_str(), failure.what());
    }
    FUZZ_REQUIRE(form, "'%s' with '%c' read %.17g", printable(text).c_str(), separator, value);
    FUZZ_REQUIRE(std::isfinite(value), "'%s' read %g", printable(text).c_str(), value);
    FUZZ_REQUIRE(std::signbit(value) == form->negative, "'%s' read %g", printable(text).c_str(), value);

    // The value is the nearest double, unless rounding first to extended
    // landed exactly halfway between two doubles.
    if (const std::optional<double> nearest = nearestDouble(*form)) {
        if (value != *nearest) {
            const long double midpoint = (static_cast<long double>(value) + *nearest) / 2;
            FUZZ_REQUIRE(std::nextafter(*nearest, value) == value && TextToReal(text) == midpoint,
                         "'%s' read %.17g, the nearest double is %.17g", printable(text).c_str(), value, *nearest);
        }
    } else {
        FUZZ_REQUIRE(std::fabs(value) <= std::numeric_limits<double>::min(), "'%s' read %.17g", printable(text).c_str(),
                     value);
    }

    // Shortest form: its decimal value is nearer to `value` than to any other
    // double, but it is rounded twice (to extended, then to double), so it may
    // land on the neighbour only when the extended value is the exact midpoint.
    char buffer[64];
    const std::string shortest(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
    const double fromShortest = reread(withSeparator(shortest, separator), text);
    if (!sameDouble(fromShortest, value)) {
        const long double extended = TextToReal(withSeparator(shortest, separator));
        const long double midpoint = (static_cast<long double>(value) + fromShortest) / 2;
        FUZZ_REQUIRE(extended == midpoint && std::nextafter(value, fromShortest) == fromShortest,
                     "%.17g printed '%s' reads %.17g", value, shortest.c_str(), fromShortest);
    }

    // 25 significant digits are closer to `value` than half a unit of extended
    // precision, so this text rounds to it exactly.
    const std::string precise(
        buffer, std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific, 24).ptr);
    const double fromPrecise = reread(withSeparator(precise, separator), text);
    FUZZ_REQUIRE(sameDouble(fromPrecise, value), "%.17g printed '%s' reads %.17g", value, precise.c_str(), fromPrecise);

    // The program's own texts of the value read back within their rounding;
    // ten digits of a value next to the largest double may round past it.
    if (std::fabs(value) > 1.797693134e308)
        return 0;
    for (const int digits : {0, 1}) {
        const std::string fixed = RealToFixedText(value, digits);
        const double fromFixed = reread(fixed, text);
        const double step = std::max(std::pow(10.0, -digits), std::fabs(value) * 1e-9);
        FUZZ_REQUIRE(std::fabs(fromFixed - value) <= step, "%.17g with %d digits is '%s'", value, digits,
                     fixed.c_str());
    }
    return 0;
}
