#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>

#include "statement/GridModel.h"
#include "statement/PageMemory.h"
#include "statement/PayRecord.h"

// A chunk's records, column by column, in fresh zero pages: zeros are a chunk
// that has met no values. Grades and coefficients are kept as indexes into
// tables of the values the chunk has met, since a statement holds few of them.
// A column that meets more values than its table holds is widened, once, into
// space behind the others that is kept for it and touched only then, so that
// storing a record never asks for memory.
struct RecordColumns
{
    static constexpr std::size_t Rows = GridModel::ChunkRows;
    static constexpr std::size_t TableValues = 255;
    static constexpr std::size_t TableSlots = 512; // an open-addressed index of a table, never over half full
    static constexpr std::size_t NameBytes = 1 + TPayRecord::FullNameCapacity; // the length, then the bytes

    double pays[Rows];
    std::int32_t numbers[Rows];
    char names[Rows][NameBytes];
    std::uint8_t grades[Rows];
    std::uint8_t coefficients[Rows];
    std::uint8_t shown[Rows]; // bit c: cell c of the row shows its record's field
    char separators[Rows];    // the separator each row's reals are shown with
    std::uint32_t gradeValues[TableValues];
    std::uint64_t coefficientValues[TableValues]; // bit patterns: every NaN and -0 as read
    std::uint8_t gradeSlots[TableSlots];          // 1 + the index of a value; 0: none
    std::uint8_t coefficientSlots[TableSlots];
    std::uint16_t gradeCount;
    std::uint16_t coefficientCount;
    bool gradesWide;
    bool coefficientsWide;
    std::int32_t wideGrades[Rows];
    double wideCoefficients[Rows];

    std::int32_t Grade(std::size_t i) const
    {
        return gradesWide ? wideGrades[i] : static_cast<std::int32_t>(gradeValues[grades[i]]);
    }
    double Coefficient(std::size_t i) const
    {
        return coefficientsWide ? wideCoefficients[i] : std::bit_cast<double>(coefficientValues[coefficients[i]]);
    }
    std::string_view Name(std::size_t i) const { return {names[i] + 1, static_cast<unsigned char>(names[i][0])}; }
    void SetGrade(std::size_t i, std::int32_t value)
    {
        if (!gradesWide) {
            if (const int index = indexOf(static_cast<std::uint32_t>(value), gradeValues, gradeSlots, gradeCount);
                index >= 0) {
                grades[i] = static_cast<std::uint8_t>(index);
                return;
            }
            for (std::size_t r = 0; r < Rows; ++r)
                wideGrades[r] = static_cast<std::int32_t>(gradeValues[grades[r]]);
            gradesWide = true;
        }
        wideGrades[i] = value;
    }
    void SetCoefficient(std::size_t i, double value)
    {
        if (!coefficientsWide) {
            if (const int index =
                    indexOf(std::bit_cast<std::uint64_t>(value), coefficientValues, coefficientSlots, coefficientCount);
                index >= 0) {
                coefficients[i] = static_cast<std::uint8_t>(index);
                return;
            }
            for (std::size_t r = 0; r < Rows; ++r)
                wideCoefficients[r] = std::bit_cast<double>(coefficientValues[coefficients[r]]);
            coefficientsWide = true;
        }
        wideCoefficients[i] = value;
    }
    void Put(std::size_t i, const TPayRecord &record, std::uint8_t fields, char separator)
    {
        numbers[i] = record.Number;
        names[i][0] = static_cast<char>(std::min<std::size_t>(record.FullNameLength, TPayRecord::FullNameCapacity));
        std::memcpy(names[i] + 1, record.FullNameChars, TPayRecord::FullNameCapacity);
        SetGrade(i, record.Grade);
        SetCoefficient(i, record.RateCoef);
        pays[i] = record.Accrued;
        separators[i] = separator;
        shown[i] = fields;
    }
    void CopyFrom(std::size_t i, const RecordColumns &from, std::size_t j)
    {
        numbers[i] = from.numbers[j];
        std::memcpy(names[i], from.names[j], NameBytes);
        SetGrade(i, from.Grade(j));
        SetCoefficient(i, from.Coefficient(j));
        pays[i] = from.pays[j];
        separators[i] = from.separators[j];
        shown[i] = from.shown[j];
    }

private:
    // The index of `value` in a table, added there if new; -1 when the table is full.
    template <class T> static int indexOf(T value, T *values, std::uint8_t *slots, std::uint16_t &count)
    {
        const std::uint64_t hash = (std::uint64_t{value} ^ std::uint64_t{value} >> 32) * 0x9E3779B97F4A7C15u;
        for (std::size_t s = hash >> 55;; s = (s + 1) % TableSlots) {
            const std::uint8_t held = slots[s];
            if (held == 0) {
                if (count == TableValues)
                    return -1;
                values[count] = value;
                slots[s] = static_cast<std::uint8_t>(++count);
                return count - 1;
            }
            if (values[held - 1] == value)
                return held - 1;
        }
    }
};
static_assert(std::is_trivial_v<RecordColumns> && sizeof(RecordColumns) <= GridModel::RecordBytes &&
              sizeof(RecordColumns) + PageBytes > GridModel::RecordBytes);

// Touches the pages of rows first to last of each column kept for every record:
// the system's zeroing of them then runs on the thread that does it.
void TouchRows(RecordColumns *records, std::size_t first, std::size_t last);
