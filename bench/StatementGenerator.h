#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>

#include "statement/PayRecord.h"

// Realistic statement records for measurements and seed files: Windows-1251
// names of 5 to 20 letters, grades 1 to 12, coefficients 0.5 to 1.6 with one
// decimal, and the accrued pay at base 72000 filled in. At threshold 1000000
// about a tenth of the rows (13 of 144 grade and coefficient pairs) reach it.
// The same seed gives the same records, whatever the platform.
class StatementGenerator
{
public:
    static constexpr double BaseAmount = 72000.0;

    explicit StatementGenerator(std::uint64_t seed = 1);

    // The next record of the sequence, numbered from 1.
    TPayRecord Next();
    // A name alone, in Windows-1251 bytes.
    std::string NextName();

    // Writes `count` records to `fileName`, replacing it; false when the file cannot be written.
    static bool WriteFile(const std::string &fileName, std::size_t count, std::uint64_t seed = 1);

private:
    std::uint32_t below(std::uint32_t bound);

    std::mt19937_64 m_random;
    std::int32_t m_number = 0;
};
