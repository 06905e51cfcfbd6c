#include "statement/SystemDecimalSeparator.h"

#include <algorithm>
#include <array>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <langinfo.h>
#include <locale.h>
#include <string_view>

#include "statement/Windows1251.h"

namespace {

// Languages (ISO 639-1) whose usual decimal separator is a comma, sorted.
constexpr std::array<std::string_view, 44> CommaLanguages = {
    "af", "az", "be", "bg", "bs", "ca", "cs", "da", "de", "el", "es", "et", "eu", "fi", "fo",
    "fr", "gl", "hr", "hu", "hy", "id", "is", "it", "ka", "kk", "ky", "lt", "lv", "mk", "nb",
    "nl", "nn", "no", "pl", "pt", "ro", "ru", "sk", "sl", "sq", "sr", "sv", "tr", "uk",
};
static_assert(std::is_sorted(CommaLanguages.begin(), CommaLanguages.end()));

const char *numericLocaleName()
{
    for (const char *variable : {"LC_ALL", "LC_NUMERIC", "LANG"})
        if (const char *value = std::getenv(variable); value != nullptr && *value != '\0')
            return value;
    return "C";
}

// A radix character in the locale's own encoding: ASCII, or UTF-8 in a UTF-8 locale.
char radixOf(const char *radix, bool utf8)
{
    const std::size_t length = std::strlen(radix);
    if (length == 1 && static_cast<unsigned char>(radix[0]) < 0x80)
        return radix[0];
    if (!utf8 || length == 0)
        return '.';
    std::string bytes;
    Windows1251::Utf8Failure failure;
    if (!Windows1251::AppendFromUtf8(std::string_view(radix, length), bytes, failure) || bytes.size() != 1)
        return '.';
    return bytes[0];
}

} // namespace

char DecimalSeparatorOfLanguage(const char *localeName)
{
    const std::string_view name(localeName);
    const std::string_view language = name.substr(0, name.find_first_of("_.@"));
    return std::binary_search(CommaLanguages.begin(), CommaLanguages.end(), language) ? ',' : '.';
}

char SystemDecimalSeparator()
{
    const char *name = numericLocaleName();
    const locale_t locale = ::newlocale(LC_NUMERIC_MASK | LC_CTYPE_MASK, name, nullptr);
    if (locale == nullptr) {
        // LC_CTYPE may be missing where LC_NUMERIC is not: try numbers alone.
        const locale_t numeric = ::newlocale(LC_NUMERIC_MASK, name, nullptr);
        if (numeric == nullptr)
            return DecimalSeparatorOfLanguage(name);
        const char separator = radixOf(::nl_langinfo_l(RADIXCHAR, numeric), false);
        ::freelocale(numeric);
        return separator;
    }
    const bool utf8 = std::strcmp(::nl_langinfo_l(CODESET, locale), "UTF-8") == 0;
    const char separator = radixOf(::nl_langinfo_l(RADIXCHAR, locale), utf8);
    ::freelocale(locale);
    return separator;
}
