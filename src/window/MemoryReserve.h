#pragma once

#include <cstddef>

// Address space set aside while a command runs, for what must not fail inside
// Qt, which does not survive a failed allocation: a view's bookkeeping for new
// rows (its header's sections, a few bytes a row) and the error report. The
// reserve is a mapping never written, so it holds address space (and commit
// charge where the system counts it strictly), not pages: it keeps a command's
// own allocations from taking what a view will need under an address-space or
// commit limit. A control group's limit counts pages only; there the check
// of AvailableMemory before a large command is what guards.
//
// Before a view is told of new rows, MakeRoom gives the reserve back and
// checks that what the view will take can be had; the command's failure is
// then reported before the view changes, never inside it.
namespace MemoryReserve {

// What the view of one table takes for `rows` rows, with room for the report.
std::size_t ForRows(long long rows);
// Sets aside `bytes`, untouched, in place of what was held; false when not even that is left.
bool Hold(std::size_t bytes);
// Ends the reserve of a command.
void Release() noexcept;
// Gives the reserve back and checks that `bytes` can be mapped now; false when not.
bool MakeRoom(std::size_t bytes) noexcept;
// Sets aside again, while a command runs, what its last Hold asked for, as far as it can be had.
void Rearm() noexcept;

// Gives the reserve to Qt while the object lives, for what Qt does inside a
// command (a progress dialog shown and painted, a notice), and sets it aside
// again after. Qt's painting starts threads whose stacks need address space,
// and it waits forever for a thread that could not start.
class ForQt
{
public:
    ForQt() noexcept;
    ~ForQt() { Rearm(); }
    ForQt(const ForQt &) = delete;
    ForQt &operator=(const ForQt &) = delete;
};

} // namespace MemoryReserve
