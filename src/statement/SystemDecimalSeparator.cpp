/*
 * Finds the decimal separator by asking the C library first and a built-in language table second.
 * SystemDecimalSeparator takes a locale name from the environment and switches LC_NUMERIC to it.
 * If that succeeds, the radix string is reduced to one char and the former locale restored; if
 * not, the name's language is looked up in the table.
 */
#include "statement/SystemDecimalSeparator.h"

#include <algorithm>
#include <array>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <langinfo.h>
#include <string>
#include <string_view>

#include "statement/Windows1251.h"

namespace {

// Languages (ISO 639-1) whose usual decimal separator is a comma, sorted.
constexpr std::array<std::string_view, 44> CommaLanguages = {
    "af", "az", "be", "bg", "bs", "ca", "cs", "da", "de", "el", "es", "et", "eu", "fi", "fo",
    "fr", "gl", "hr", "hu", "hy", "id", "is", "it", "ka", "kk", "ky", "lt", "lv", "mk", "nb",
    "nl", "nn", "no", "pl", "pt", "ro", "ru", "sk", "sl", "sq", "sr", "sv", "tr", "uk",
};
// The lookup is a binary search, so a language added out of order stops the build instead of being
// missed at run time.
static_assert(std::is_sorted(CommaLanguages.begin(), CommaLanguages.end()));

const char *numericLocaleName()
{
    // A variable set to an empty string counts as unset: with LC_ALL="" and LANG="ru_RU.UTF-8" the
    // result is "ru_RU.UTF-8".
    for (const char *variable : {"LC_ALL", "LC_NUMERIC", "LANG"})
        if (const char *value = std::getenv(variable); value != nullptr && *value != '\0')
            return value;
    return "C";
}

bool namesUtf8(std::string_view name)
{
    const std::size_t dot = name.find('.');
    if (dot == std::string_view::npos)
        return false;
    std::string codeset;
    // Takes the part between the dot and any "@", without hyphens and in lower case:
    // "sr_RS.UTF-8@latin" gives "utf8".
    for (const char c : name.substr(dot + 1, name.find('@') == std::string_view::npos ? std::string_view::npos
                                                                                      : name.find('@') - dot - 1))
        if (c != '-')
            codeset.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
    return codeset == "utf8";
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
    // "ru_RU.UTF-8" is cut to "ru"; a name with none of these marks is used whole.
    const std::string_view language = name.substr(0, name.find_first_of("_.@"));
    return std::binary_search(CommaLanguages.begin(), CommaLanguages.end(), language) ? ',' : '.';
}

char SystemDecimalSeparator()
{
    const char *name = numericLocaleName();
    // The C library's data, through setlocale and back: newlocale would do without
    // the global state, but glibc's leaks a little under LOCPATH on every call.
    const char *current = std::setlocale(LC_NUMERIC, nullptr);
    // Copied because a later setlocale call may overwrite the string returned.
    const std::string saved = current != nullptr ? current : "C";
    // A refused name leaves the locale unchanged, so this return has nothing to restore.
    if (std::setlocale(LC_NUMERIC, name) == nullptr)
        return DecimalSeparatorOfLanguage(name);
    // Must be read before the locale is put back, since nl_langinfo answers for the current one.
    const char separator = radixOf(::nl_langinfo(RADIXCHAR), namesUtf8(name));
    std::setlocale(LC_NUMERIC, saved.c_str());
    return separator;
}
