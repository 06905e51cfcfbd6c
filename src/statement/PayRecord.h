#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>

// One employee as stored in a statement file: 48 bytes, little-endian, the
// in-memory layout being the file layout.
struct TPayRecord
{
    static constexpr std::size_t FullNameCapacity = 20;

    std::int32_t Number;
    std::uint8_t FullNameLength;
    char FullNameChars[FullNameCapacity];
    char Gap[3]; // keeps Grade and the reals aligned, as files have it
    std::int32_t Grade;
    double RateCoef;
    double Accrued;

    // The stored name; a length byte above the capacity yields the whole field.
    std::string_view FullName() const
    {
        return {FullNameChars, std::min<std::size_t>(FullNameLength, FullNameCapacity)};
    }
    // Keeps the first 20 bytes of a longer text.
    void SetFullName(std::string_view text)
    {
        const std::size_t length = std::min(text.size(), FullNameCapacity);
        if (length > 0) // an empty view may hold no pointer at all
            std::memcpy(FullNameChars, text.data(), length);
        FullNameLength = static_cast<std::uint8_t>(length);
    }
};

static_assert(std::endian::native == std::endian::little, "statement files are little-endian");
static_assert(std::is_trivially_copyable_v<TPayRecord> && std::is_standard_layout_v<TPayRecord>);
static_assert(sizeof(TPayRecord) == 48);
static_assert(offsetof(TPayRecord, Number) == 0);
static_assert(offsetof(TPayRecord, FullNameLength) == 4);
static_assert(offsetof(TPayRecord, FullNameChars) == 5);
static_assert(offsetof(TPayRecord, Grade) == 28);
static_assert(offsetof(TPayRecord, RateCoef) == 32);
static_assert(offsetof(TPayRecord, Accrued) == 40);
