#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "statement/PayRecord.h"

// Texts the spreadsheet readers and writers share.

constexpr std::string_view SheetTitle = "Ведомость";
constexpr std::array<std::string_view, 5> SheetCaptions = {"№", "ФИО", "Разряд", "Коэф. ставки", "Начислено"};

void AppendInteger(std::int32_t n, std::string &out);
// ExactNumberText's text, appended.
void AppendExactNumber(double x, std::string &out);
// A number as XML writes it (xsd:double, '.' and an optional exponent), read
// to the nearest double; false when the text is no number.
bool ReadNumberText(std::string_view text, double &x);

// The index in `names` (a file's sheets, in order) of the sheet named
// `wanted`, the first when `wanted` is empty. Throws SheetFileError naming the
// sheets there are when none is such; `holder` is what the file is called in
// it, "the workbook".
std::size_t ChooseSheet(const std::vector<std::string> &names, std::string_view wanted, std::string_view holder);

// What a sheet cannot hold of `record` (at `index`) as it is, added to
// `problems` beside its index; `nameChanged` as AppendCellName left it.
void NoteWrittenProblems(std::size_t index, const TPayRecord &record, bool nameChanged,
                         std::vector<std::pair<std::size_t, std::string>> &problems);
