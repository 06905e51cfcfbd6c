#pragma once

#include <cstdio>
#include <string>
#include <string_view>

// A property of the code under test failed: says which, then stops the run as
// a crash so that libFuzzer keeps the input.
#define FUZZ_REQUIRE(condition, ...)                                                                                   \
    do {                                                                                                               \
        if (!(condition)) {                                                                                            \
            std::fprintf(stderr, "property failed at %s:%d: %s\n  ", __FILE__, __LINE__, #condition);                  \
            std::fprintf(stderr, __VA_ARGS__);                                                                         \
            std::fprintf(stderr, "\n");                                                                                \
            __builtin_trap();                                                                                          \
        }                                                                                                              \
    } while (false)

// Bytes as a C string for messages: the text, with anything unprintable escaped.
inline std::string printable(std::string_view bytes)
{
    std::string text;
    for (const unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            text.push_back(static_cast<char>(c));
        } else {
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\x%02X", c);
            text += escape;
        }
    }
    return text;
}
