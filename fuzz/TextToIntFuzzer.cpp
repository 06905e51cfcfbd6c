// TextToInt on arbitrary bytes, against a reading of its rules written out
// here: the same texts accepted with the same values, every refusal an
// EConvertError, and every accepted value printing and reading back unchanged.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "statement/Exceptions.h"
#include "statement/TextConversions.h"

namespace {
// The -1 for a character that is no hexadecimal digit would become 0xFFFFFFFF in the caller's
// unsigned sum, so expectedValue checks the whole text before it converts any of it.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Blanks, a sign, then a hexadecimal pattern of at most 8 significant digits
// after "$", "x", "X", "0x" or "0X", or decimal digits within the 32-bit range.
std::optional<std::int32_t> expectedValue(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    // The sign is noted before it is stepped over. Only one is taken: in "--5" the second stays in
    // the rest and fails the digit check.
    const bool negative = i < text.size() && text[i] == '-';
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
    std::string_view rest = text.substr(i);
    // The prefix is looked for after the sign, so "-$10" is -16. A lone "0" is too short for the
    // two-character prefix and stays decimal, while "0x" leaves nothing and is refused.
    std::size_t prefix = 0;
    if (!rest.empty() && (rest[0] == '$' || rest[0] == 'x' || rest[0] == 'X'))
        prefix = 1;
    else if (rest.size() >= 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X'))
        prefix = 2;
    rest.remove_prefix(prefix);
    if (rest.empty())
        return std::nullopt;
    if (prefix > 0) {
        if (rest.find_first_not_of("0123456789abcdefABCDEF") != std::string_view::npos)
            return std::nullopt;
        // Leading zeros do not count towards the eight digits: "$0000000001" is 1. All zeros find
        // no first digit and give 0.
        const std::size_t first = rest.find_first_not_of('0');
        if (first != std::string_view::npos && rest.size() - first > 8)
            return std::nullopt;
        std::uint32_t pattern = 0;
        for (const char c : rest)
            pattern = pattern * 16 + static_cast<std::uint32_t>(hexValue(c));
        // Unsigned negation wraps instead of overflowing: "$FFFFFFFF" is -1, and "-$FFFFFFFF" is
        // 1.
        return static_cast<std::int32_t>(negative ? 0u - pattern : pattern);
    }
    if (rest.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    long long value = 0;
    for (const char c : rest) {
        value = value * 10 + (c - '0');
        // Checked at each digit, so a long text cannot overflow the sum. The bound is one above
        // the largest positive value to let "-2147483648" through; the check after the sign
        // refuses the same digits without a minus.
        if (value > 2147483648LL)
            return std::nullopt;
    }
    if (negative)
        value = -value;
    if (value > 2147483647LL)
        return std::nullopt;
    return static_cast<std::int32_t>(value);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // The length comes from size, so a zero byte is part of the text and does not end it.
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    const std::optional<std::int32_t> expected = expectedValue(text);
    std::int32_t value;
    try {
        value = TextToInt(text);
    } catch (const EConvertError &) {
        FUZZ_REQUIRE(!expected, "'%s' refused, expected %d", printable(text).c_str(), *expected);
        return 0;
    } catch (const std::exception &failure) {
        FUZZ_REQUIRE(false, "'%s' raised '%s', not EConvertError", printable(text).c_str(), failure.what());
    }
    // Has to precede the comparison below, which dereferences expected.
    FUZZ_REQUIRE(expected, "'%s' accepted as %d", printable(text).c_str(), value);
    FUZZ_REQUIRE(*expected == value, "'%s' read %d, expected %d", printable(text).c_str(), value, *expected);

    const std::string printed = IntToText(value);
    FUZZ_REQUIRE(printed == std::to_string(value), "IntToText(%d) gave '%s'", value, printed.c_str());
    std::int32_t reread = 0;
    try {
        // The printed text is decimal whatever the input was: "$FFFFFFFF" comes back through "-1".
        reread = TextToInt(printed);
    } catch (const std::exception &failure) {
        FUZZ_REQUIRE(false, "'%s' from '%s' does not read back: %s", printed.c_str(), printable(text).c_str(),
                     failure.what());
    }
    FUZZ_REQUIRE(reread == value, "'%s' read %d, its text '%s' reads %d", printable(text).c_str(), value,
                 printed.c_str(), reread);
    return 0;
}
