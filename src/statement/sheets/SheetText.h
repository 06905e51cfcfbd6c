#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

// Texts the spreadsheet readers and writers share.

constexpr std::string_view SheetTitle = "Ведомость";
constexpr std::array<std::string_view, 5> SheetCaptions = {"№", "ФИО", "Разряд", "Коэф. ставки", "Начислено"};

void AppendInteger(std::int32_t n, std::string &out);
// ExactNumberText's text, appended.
void AppendExactNumber(double x, std::string &out);
// A number as XML writes it (xsd:double, '.' and an optional exponent), read
// to the nearest double; false when the text is no number.
bool ReadNumberText(std::string_view text, double &x);

// Names for a message: «A», «B».
template <typename List, typename Name> std::string SheetList(const List &list, Name name)
{
    std::string text;
    for (const auto &item : list)
        text += (text.empty() ? "«" : ", «") + name(item) + "»";
    return text;
}
