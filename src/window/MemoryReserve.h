#pragma once

#include <cstddef>

// Memory set aside while a command runs, for what must not fail after it:
// the views' own bookkeeping (Qt's headers take a few bytes a row, and do not
// survive a failed allocation) and the error report. A command that runs out
// of memory gets it back before the views learn of its rows.
namespace MemoryReserve {

// What the views of both tables take for `rows` rows each, with room for the report.
std::size_t ForRows(long long rows);
// Sets aside `bytes`, untouched, in place of what was held; false when not even that is left.
bool Hold(std::size_t bytes);
void Release() noexcept;

} // namespace MemoryReserve
