#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

// The Windows-1251 code page, the bytes cells and files hold, to and from
// Unicode. Every byte has a character (0x98, which the code page leaves
// unassigned, is U+0098), so every byte string round-trips.
namespace Windows1251 {

char16_t ToUnicode(unsigned char byte);
// The byte of a character, or -1 when the code page has none.
int FromUnicode(char32_t ch);

// Each byte's UTF-8 sequence, so that converting a text costs a copy a byte.
struct Utf8Sequence
{
    unsigned char size;
    char bytes[3];
};
using Utf8Sequences = std::array<Utf8Sequence, 256>;
// The code page's own sequences, for a caller that shows some bytes otherwise.
const Utf8Sequences &Utf8Table();
// Appends the sequence `table` gives each byte of `bytes`.
void AppendSequences(std::string_view bytes, const Utf8Sequences &table, std::string &utf8);

// Appends the UTF-8 text of Windows-1251 bytes.
void AppendUtf8(std::string_view bytes, std::string &utf8);
std::string ToUtf8(std::string_view bytes);

// What stopped a UTF-8 text from becoming Windows-1251 bytes.
struct Utf8Failure
{
    std::size_t offset = 0; // of the first byte of the offending sequence
    char32_t ch = 0;        // the character that has no byte; 0 for a malformed sequence
};
// Appends the Windows-1251 bytes of a UTF-8 text; false, with `failure` set and
// `bytes` partly appended, at the first malformed sequence or unencodable character.
bool AppendFromUtf8(std::string_view utf8, std::string &bytes, Utf8Failure &failure);

} // namespace Windows1251
