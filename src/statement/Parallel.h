#pragma once

#include <cstddef>
#include <exception>
#include <functional>

// Runs work(part) for every part in [0, parts) on up to Workers() threads, the
// calling thread among them, and returns once all are done. When parts fail,
// the exception of the first failing part is rethrown.
void RunParts(std::size_t parts, const std::function<void(std::size_t part)> &work);

// The threads a command may keep busy. By default those of the processors the
// process may use, at most 4, and one where it may use only one or two; the
// environment variable PAYROLL_WORKERS (1 to 64) overrides that at start.
std::size_t Workers();
// Sets the worker count for the commands that follow; 0 goes back to the default.
// For tests and the benchmark, between commands.
void SetWorkers(std::size_t workers);

// Where a walk over rows stopped: `row` is one past the last row done in
// order, `failure` what stopped it there (null when every row was done).
struct [[nodiscard]] RowWalkStop
{
    int row;
    std::exception_ptr failure;
};

// The one parallel walk over rows first to last: the rows are cut into parts
// of `partRows` from `first` on, and walk(begin, end, row) does rows begin to end
// (inclusive) of one part in order on some thread, keeping `row` at the row it
// is working on, so that a failure is known to have come from that row. The
// result is that of one thread walking every row in order: the first row in
// row order whose walk threw, with its exception; rows after it in other
// parts may have been walked too, and the caller undoes or ignores them.
using RowWalk = std::function<void(int begin, int end, int &row)>;
RowWalkStop WalkRows(int first, int last, int partRows, const RowWalk &walk);
