/*
 * Converts between Windows-1251 bytes and Unicode through tables built at compile time from one
 * list of the upper half. Towards UTF-8, each byte selects a prepared sequence that is copied out.
 * From UTF-8, ASCII and the Russian letters take short paths; other sequences are decoded, checked
 * and looked up by binary search in the reverse table. Bytes below 0x80 stand for themselves in
 * both directions.
 */
#include "statement/Windows1251.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

namespace {

// Unicode of the bytes 0x80 to 0xFF.
constexpr char16_t UpperHalf[128] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409, 0x2039, 0x040A,
    0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x0098, 0x2122,
    0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6,
    0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456,
    0x0491, 0x00B5, 0x00B6, 0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457, 0x0410,
    0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417, 0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D,
    0x041E, 0x041F, 0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427, 0x0428, 0x0429, 0x042A,
    0x042B, 0x042C, 0x042D, 0x042E, 0x042F, 0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F, 0x0440, 0x0441, 0x0442, 0x0443, 0x0444,
    0x0445, 0x0446, 0x0447, 0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,
};

using Pair = std::pair<char16_t, unsigned char>;

// Pairs each upper-half character with its byte and sorts by character, the order FromUnicode's
// binary search relies on. Index 8, for example, yields {0x20AC, 0x88}.
constexpr std::array<Pair, 128> sortedPairs()
{
    std::array<Pair, 128> pairs{};
    for (int i = 0; i < 128; ++i)
        pairs[static_cast<std::size_t>(i)] = {UpperHalf[i], static_cast<unsigned char>(0x80 + i)};
    std::sort(pairs.begin(), pairs.end());
    return pairs;
}

constexpr std::array<Pair, 128> Reverse = sortedPairs();

using Windows1251::Utf8Sequence;

// Three bytes are enough because table values are 16 bits wide. U+0410 gives 0xD0 0x90: 0x410 >> 6
// is 0x10 and the low six bits are 0x10 as well.
constexpr Utf8Sequence utf8Of(char32_t ch)
{
    if (ch < 0x80)
        return {1, {static_cast<char>(ch), 0, 0}};
    if (ch < 0x800)
        return {2, {static_cast<char>(0xC0 | (ch >> 6)), static_cast<char>(0x80 | (ch & 0x3F)), 0}};
    return {3,
            {static_cast<char>(0xE0 | (ch >> 12)), static_cast<char>(0x80 | ((ch >> 6) & 0x3F)),
             static_cast<char>(0x80 | (ch & 0x3F))}};
}

constexpr Windows1251::Utf8Sequences Utf8Sequences = [] {
    Windows1251::Utf8Sequences table{};
    for (int b = 0; b < 256; ++b)
        table[static_cast<std::size_t>(b)] = utf8Of(b < 0x80 ? char32_t(b) : char32_t(UpperHalf[b - 0x80]));
    return table;
}();

} // namespace

namespace Windows1251 {

char16_t ToUnicode(unsigned char byte)
{
    return byte < 0x80 ? char16_t(byte) : UpperHalf[byte - 0x80];
}

int FromUnicode(char32_t ch)
{
    if (ch < 0x80)
        return static_cast<int>(ch);
    if (ch >= 0x0410 && ch <= 0x044F) // the Russian letters, in order
        return static_cast<int>(0xC0 + (ch - 0x0410));
    // The table's keys are 16 bits wide, so no larger character can be among them.
    if (ch > 0xFFFF)
        return -1;
    // Byte 0 sorts before the real bytes, which start at 0x80, so the search lands on the
    // character's own pair if there is one.
    const auto it = std::lower_bound(Reverse.begin(), Reverse.end(), Pair(static_cast<char16_t>(ch), 0));
    return it != Reverse.end() && it->first == ch ? it->second : -1;
}

const Utf8Sequences &Utf8Table()
{
    // The leading :: selects the table; inside this namespace the bare name is the type.
    return ::Utf8Sequences;
}

void AppendSequences(std::string_view bytes, const Utf8Sequences &table, std::string &utf8)
{
    const std::size_t start = utf8.size();
    // Room for three bytes each, because the loop copies three every time and advances only by the
    // sequence's size. The surplus is overwritten by the next copy or cut off by the last resize.
    // `bytes` must not view `utf8`, whose storage may move here.
    utf8.resize(start + bytes.size() * 3);
    char *out = utf8.data() + start;
    for (const char byte : bytes) {
        const Utf8Sequence &sequence = table[static_cast<unsigned char>(byte)];
        std::memcpy(out, sequence.bytes, 3);
        out += sequence.size;
    }
    utf8.resize(static_cast<std::size_t>(out - utf8.data()));
}

void AppendUtf8(std::string_view bytes, std::string &utf8)
{
    AppendSequences(bytes, ::Utf8Sequences, utf8);
}

std::string ToUtf8(std::string_view bytes)
{
    std::string utf8;
    utf8.reserve(bytes.size() * 2);
    AppendUtf8(bytes, utf8);
    return utf8;
}

bool AppendFromUtf8(std::string_view utf8, std::string &bytes, Utf8Failure &failure)
{
    // Never more bytes out than in: written in place, then cut to size.
    const std::size_t start = bytes.size();
    bytes.resize(start + utf8.size());
    char *const first = bytes.data() + start;
    char *out = first;
    const std::size_t n = utf8.size();
    std::size_t i = 0;
    bool whole = true;
    while (i < n) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        if (lead < 0x80) {
            *out++ = static_cast<char>(lead);
            ++i;
            continue;
        }
        // 0xD0 0x90 gives 0x10 << 6 | 0x10 = 0x410, hence byte 0xC0. Whatever fails the test below
        // falls through to the full decoder, which also reports the failures.
        if ((lead == 0xD0 || lead == 0xD1) && i + 1 < n) { // the Russian letters, most of any name
            const auto next = static_cast<unsigned char>(utf8[i + 1]);
            const char32_t letter = static_cast<char32_t>((lead & 0x1F) << 6 | (next & 0x3F));
            if ((next & 0xC0) == 0x80 && letter >= 0x0410 && letter <= 0x044F) {
                *out++ = static_cast<char>(0xC0 + (letter - 0x0410));
                i += 2;
                continue;
            }
        }
        // Decodes one sequence, refusing overlong forms, surrogates and values past U+10FFFF.
        int length;
        char32_t ch;
        char32_t least;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2, ch = lead & 0x1F, least = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3, ch = lead & 0x0F, least = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4, ch = lead & 0x07, least = 0x10000;
        } else {
            // Stray continuation bytes end up here, as do 0xC0 and 0xC1, which could only begin
            // overlong forms, and 0xF5 and above.
            failure = {i, 0};
            whole = false;
            break;
        }
        // Tested before the loop so that it cannot index past the end; a text cut off inside a
        // sequence is malformed.
        bool malformed = i + static_cast<std::size_t>(length) > n;
        for (int k = 1; k < length && !malformed; ++k) {
            const auto next = static_cast<unsigned char>(utf8[i + static_cast<std::size_t>(k)]);
            malformed = (next & 0xC0) != 0x80;
            ch = ch << 6 | (next & 0x3F);
        }
        // `least` is the smallest value that needs this length: 0xE0 0x80 0x80 decodes to 0, below
        // 0x800, and is refused.
        if (malformed || ch < least || ch > 0x10FFFF || (ch >= 0xD800 && ch <= 0xDFFF)) {
            failure = {i, 0};
            whole = false;
            break;
        }
        const int b = FromUnicode(ch);
        if (b < 0) {
            // ch is at least 0x80 here, so it cannot be confused with the 0 that marks a malformed
            // sequence.
            failure = {i, ch};
            whole = false;
            break;
        }
        *out++ = static_cast<char>(b);
        i += static_cast<std::size_t>(length);
    }
    // Done on failure too, so the bytes converted before the failure stay in place.
    bytes.resize(start + static_cast<std::size_t>(out - first));
    return whole;
}

} // namespace Windows1251
