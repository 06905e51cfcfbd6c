#pragma once

#include <cstddef>

// Memory straight from the system, in whole pages, for the grid's storage:
// never from malloc, which on a filling thread would set up a heap of its own
// and reserve 64 MiB of address space for it. Fresh pages read as zeros and
// cost memory only once written. Every failure throws std::bad_alloc.
constexpr std::size_t PageBytes = 4096;
constexpr std::size_t HugePage = std::size_t{2} << 20;

constexpr std::size_t WholePages(std::size_t bytes)
{
    return (bytes + PageBytes - 1) / PageBytes * PageBytes;
}

[[nodiscard]] void *MapPages(std::size_t bytes);
// Pages of `capacity` bytes (none where null) grown to `grown` bytes, in place
// where they can; the old pages are gone only on success.
[[nodiscard]] char *GrowPages(char *pages, std::size_t capacity, std::size_t grown);
void UnmapPages(void *pages, std::size_t bytes) noexcept;

// Asked before chunk `chunk` of a grid takes `bytes` more from the system;
// false makes that fail as memory running out does. Null: always yes.
using PageCheck = bool (*)(std::size_t chunk, std::size_t bytes);
void SetPageCheck(PageCheck check);
// std::bad_alloc when the check refuses.
void CheckPages(std::size_t chunk, std::size_t bytes);
