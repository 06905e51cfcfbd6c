#include "StatementGenerator.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <string_view>
#include <vector>

namespace {
// Surnames in Windows-1251 (upper-case letters are 0xC0 to 0xDF, lower-case
// 0xE0 to 0xFF), written as escapes so that the source stays plain ASCII.
constexpr std::array<std::string_view, 24> Surnames = {
    "\xC8\xE2\xE0\xED\xEE\xE2",                         // Иванов
    "\xCF\xE5\xF2\xF0\xEE\xE2",                         // Петров
    "\xD1\xE8\xE4\xEE\xF0\xEE\xE2",                     // Сидоров
    "\xCA\xF3\xE7\xED\xE5\xF6\xEE\xE2",                 // Кузнецов
    "\xD1\xEC\xE8\xF0\xED\xEE\xE2",                     // Смирнов
    "\xCF\xEE\xEF\xEE\xE2",                             // Попов
    "\xC2\xE0\xF1\xE8\xEB\xFC\xE5\xE2",                 // Васильев
    "\xD1\xEE\xEA\xEE\xEB\xEE\xE2",                     // Соколов
    "\xCC\xE8\xF5\xE0\xE9\xEB\xEE\xE2",                 // Михайлов
    "\xCD\xEE\xE2\xE8\xEA\xEE\xE2",                     // Новиков
    "\xD4\xB8\xE4\xEE\xF0\xEE\xE2",                     // Фёдоров
    "\xCC\xEE\xF0\xEE\xE7\xEE\xE2",                     // Морозов
    "\xC2\xEE\xEB\xEA\xEE\xE2",                         // Волков
    "\xC0\xEB\xE5\xEA\xF1\xE5\xE5\xE2",                 // Алексеев
    "\xD1\xF2\xE5\xEF\xE0\xED\xEE\xE2",                 // Степанов
    "\xCD\xE8\xEA\xEE\xEB\xE0\xE5\xE2",                 // Николаев
    "\xCE\xF0\xEB\xEE\xE2",                             // Орлов
    "\xC0\xED\xE4\xF0\xE5\xE5\xE2",                     // Андреев
    "\xCC\xE0\xEA\xE0\xF0\xEE\xE2",                     // Макаров
    "\xC7\xE0\xF5\xE0\xF0\xEE\xE2",                     // Захаров
    "\xDF\xEA\xEE\xE2\xEB\xE5\xE2",                     // Яковлев
    "\xC1\xEE\xE3\xE4\xE0\xED\xEE\xE2",                 // Богданов
    "\xC2\xEE\xE7\xED\xE5\xF1\xE5\xED\xF1\xEA\xE8\xE9", // Вознесенский
    "\xCA\xEE\xED\xF1\xF2\xE0\xED\xF2\xE8\xED\xEE\xE2", // Константинов
};

// Upper-case letters that begin Russian first names and patronymics.
constexpr std::string_view Initials = "\xC0\xC1\xC2\xC3\xC4\xC5\xC8\xCA\xCB\xCC\xCD\xCE\xCF\xD0\xD1\xD2\xD4\xDE\xDF";

// Endings that make a surname in -ов or -ев feminine, a patronymic-like or a longer one.
constexpr std::array<std::string_view, 3> Endings = {"\xE0", "\xE8\xF7", "\xF1\xEA\xE8\xE9"}; // а, ич, ский
} // namespace

StatementGenerator::StatementGenerator(std::uint64_t seed) : m_random(seed) {}

std::uint32_t StatementGenerator::below(std::uint32_t bound)
{
    // Modulo of a 64-bit draw: a bias of under 1e-17, and the same on every platform
    // (std::uniform_int_distribution is not).
    return static_cast<std::uint32_t>(m_random() % bound);
}

std::string StatementGenerator::NextName()
{
    std::string name(Surnames[below(Surnames.size())]);
    if (name.back() == '\xE2' && below(4) == 0) // ...ов, ...ев
        name += Endings[below(Endings.size())];
    // Usually both initials, sometimes one or none; never past the 20 bytes a record holds.
    std::uint32_t initials = std::min<std::uint32_t>(below(4), 2);
    while (initials > 0 && name.size() + 1 + 2 * initials > TPayRecord::FullNameCapacity)
        --initials;
    if (initials > 0)
        name += ' ';
    for (; initials > 0; --initials) {
        name += Initials[below(Initials.size())];
        name += '.';
    }
    return name;
}

TPayRecord StatementGenerator::Next()
{
    TPayRecord record{};
    record.Number = ++m_number;
    record.SetFullName(NextName());
    record.Grade = static_cast<std::int32_t>(1 + below(12));
    // Tenths divided, not multiplied: the nearest double to the decimal text.
    record.RateCoef = static_cast<double>(5 + below(12)) / 10.0;
    record.Accrued = static_cast<double>(static_cast<long double>(record.Grade) * BaseAmount * record.RateCoef);
    return record;
}

bool StatementGenerator::WriteFile(const std::string &fileName, std::size_t count, std::uint64_t seed)
{
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> file(std::fopen(fileName.c_str(), "wb"), &std::fclose);
    if (!file)
        return false;
    StatementGenerator generator(seed);
    std::vector<TPayRecord> block;
    constexpr std::size_t BlockRecords = 1024;
    block.reserve(BlockRecords);
    for (std::size_t done = 0; done < count;) {
        block.clear();
        for (; block.size() < BlockRecords && done < count; ++done)
            block.push_back(generator.Next());
        if (std::fwrite(block.data(), sizeof(TPayRecord), block.size(), file.get()) != block.size())
            return false;
    }
    return std::fclose(file.release()) == 0;
}
