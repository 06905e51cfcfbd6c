#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "statement/GridModel.h"
#include "statement/PayRecord.h"

// The rules over the rows of a statement table, for the window's commands and
// the command-line tool alike. Each gives the result of walking the rows one
// by one in order, whatever threads it uses, failures and memory running out
// included; the caller only adds dialogs, notices, labels and progress.

// Refuses, before anything changes, `records` rows that the table cannot number
// (its row count is 32-bit, the header row included: EInOutError "File too
// large") or whose storage, with `alsoNeeded` bytes more, would take more memory
// than the system has left beyond what the table already holds (EOutOfMemory).
void CheckRowsFit(long long records, const GridModel &table, std::uint64_t alsoNeeded);

// Gives the next record of a statement, or false at its end. May throw (a read
// failure), which ends the fill as its end would, then goes on to the caller.
using RecordSource = std::function<bool(TPayRecord &record)>;
// Told how many records were taken so far, on the calling thread, between
// parts of a long walk: for progress.
using RowsStep = std::function<void(std::int32_t rows)>;

// What Open's fill has taken: updated as it goes, so that it is right when it throws.
struct StatementFill
{
    std::int32_t RecordCount = 0; // records taken, the one that failed among them
    TPayRecord LastRecord{};      // the last record read
};

// Open's fill: every record from `next` into rows 1, 2, ... of `table` (which
// the caller has cleared), formatted as the table shows it: the number, the
// name, the grade, the coefficient with 1 digit and the pay with 0 digits after
// the separator. `expected` records are expected, for the size of the parts.
// The first record that fails (a signalling NaN: EInvalidOp; memory running out)
// keeps the cells before the failing one, counts in RecordCount and ends the
// fill with its failure; the rows after it stay empty. RowCount is not changed.
void FillStatement(GridModel &table, long long expected, const RecordSource &next, StatementFill &fill,
                   const RowsStep &step = {});
// The same with the records taken a block at a time: `next` puts up to `most`
// records into `records` and gives how many, 0 at the end; a throw ends the
// fill as its end would, the records it gave before counted.
using RecordBlocks = std::function<std::size_t(TPayRecord *records, std::size_t most)>;
void FillStatement(GridModel &table, long long expected, const RecordBlocks &next, StatementFill &fill,
                   const RowsStep &step = {});

// What processing has done: updated as it goes, so that it is right when it throws.
struct Processing
{
    std::int32_t SelectedCount = 0;
    std::int32_t RowsDone = 0; // rows 1 to RowsDone have their pay
};

// Processing: rows 1 to `rows` of `statement` get the pay grade × baseAmount ×
// coefficient, the grade and coefficient read from their cells, computed at
// extended precision and rounded once to a double, into column 4 with 0 digits;
// each row whose pay reaches `threshold` is copied, in order, into rows 1, 2, ...
// of `selection`. The first row that does not convert (EConvertError, EOverflow)
// or whose pay cannot be stored (std::bad_alloc) ends it with that failure, the
// rows before it done and selected. RowCount of neither table is changed.
void ProcessRows(GridModel &statement, std::int32_t rows, double baseAmount, double threshold, GridModel &selection,
                 Processing &done, const RowsStep &step = {});

// Save's reading of one row into `record`, field by field in the file's order;
// EConvertError or EOverflow at the first field that does not convert, the
// fields before it set. Bytes of `record` that no field sets stay as they were.
void RowToRecord(const GridModel &table, int row, TPayRecord &record);

// Save's walk: rows 1 to `count` read as RowToRecord on each row in turn into
// `record` would read them; each row that converts is handed to take(record),
// in order, and each that does not to refuse(row), `record` keeping the fields
// read before the failure. A throw from take ends the walk, as does a failure
// of reading a row other than its not converting (std::bad_alloc, say), which
// SaveRows rethrows once the rows before it are handed out. `rowsDone`, when
// given, counts the rows walked, for progress told from another thread.
void SaveRows(const GridModel &table, std::int32_t count, TPayRecord &record,
              const std::function<void(const TPayRecord &record)> &take, const std::function<void(int row)> &refuse,
              std::atomic<long long> *rowsDone = nullptr);
// Test seam: called with each row Save reads, on the thread that reads it,
// before its fields. What it throws ends the walk as a failure to read that
// row: the rows before it are handed out, then SaveRows rethrows it. Null: none.
using SaveReadCheck = void (*)(int row);
void SetSaveReadCheck(SaveReadCheck check);
