#include "statement/StatementRules.h"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <limits>
#include <new>
#include <optional>
#include <string_view>
#include <vector>

#include "statement/AvailableMemory.h"
#include "statement/Exceptions.h"
#include "statement/Parallel.h"
#include "statement/TextConversions.h"

namespace {
bool cannotBeShown(const TPayRecord &record)
{
    return IsSignallingNaN(record.RateCoef) || IsSignallingNaN(record.Accrued);
}

// Records to rows first, first + 1, ...: the table's storage a chunk at a time,
// each chunk on one thread. Storage is made in row order, so memory running out
// stops the fill at the first row of the chunk that could not be had, as it
// would stop a row-by-row fill.
RowWalkStop fillRecords(GridModel &table, int first, const TPayRecord *records, int count, char separator)
{
    if (count == 0)
        return {first, nullptr};
    const int last = first + (count - 1);
    int reserved = first - 1;
    std::exception_ptr reserveFailure;
    try {
        while (reserved < last) {
            const int chunkLast = std::min(last, (reserved + 1) / GridModel::ChunkRows * GridModel::ChunkRows +
                                                     (GridModel::ChunkRows - 1));
            table.ReserveRows(reserved + 1, chunkLast);
            reserved = chunkLast;
        }
    } catch (...) {
        reserveFailure = std::current_exception();
    }
    WalkRows(first, reserved, GridModel::ChunkRows, [&](int, int end, int &row) {
        for (; row <= end; ++row)
            table.FillRecord(row, records[row - first], GridModel::AllFields, separator);
    });
    table.RowsFilled(first, reserved);
    return reserveFailure ? RowWalkStop{reserved + 1, reserveFailure} : RowWalkStop{last + 1, nullptr};
}

// Rows of processing worked out at once, in parts for the threads; progress
// is told every hundredth of the table, at most every StepRows rows.
constexpr int ProcessingBlockRows = 65536;
constexpr int ProcessingPartRows = 4096;
constexpr int StepRows = 16384;
} // namespace

void CheckRowsFit(long long records, const GridModel &table, std::uint64_t alsoNeeded)
{
    if (records > std::numeric_limits<std::int32_t>::max() - 1)
        throw EInOutError(EFBIG, "File too large");
    const std::uint64_t rows = static_cast<std::uint64_t>(records) + 1;
    const std::uint64_t newRows = rows > table.StoredRows() ? rows - table.StoredRows() : 0;
    const std::optional<std::uint64_t> available = AvailableMemory();
    if (available && GridModel::BytesForRows(newRows) + alsoNeeded > *available)
        throw EOutOfMemory();
}

void FillStatement(GridModel &table, long long expected, const RecordSource &next, StatementFill &fill,
                   const RowsStep &step)
{
    // A block of records is read, then goes into the table on several threads:
    // for a large file a block spans whole chunks of the table's storage, one
    // per worker; for a small one it is a hundredth of the file, for progress.
    const char separator = DecimalSeparator();
    const bool large = expected >= 2LL * GridModel::ChunkRows;
    std::vector<TPayRecord> records;
    bool atEnd = false;
    while (!atEnd) {
        const int firstRow = fill.RecordCount + 1;
        const std::size_t blockRecords =
            large
                ? static_cast<std::size_t>(
                      (firstRow / GridModel::ChunkRows + static_cast<int>(Workers())) * GridModel::ChunkRows - firstRow)
                : static_cast<std::size_t>(std::clamp(expected / 100, 1LL, 16384LL));
        records.clear();
        std::exception_ptr readFailure;
        try {
            TPayRecord record;
            while (records.size() < blockRecords && !(atEnd = !next(record)))
                records.push_back(record);
        } catch (...) {
            readFailure = std::current_exception();
            atEnd = true;
        }
        const auto failing = std::find_if(records.begin(), records.end(), cannotBeShown);
        const int good = static_cast<int>(failing - records.begin());
        const RowWalkStop stop = fillRecords(table, firstRow, records.data(), good, separator);
        if (stop.failure) {
            fill.RecordCount = stop.row; // the record whose row could not be stored, as when written alone
            fill.LastRecord = records[static_cast<std::size_t>(stop.row - firstRow)];
            std::rethrow_exception(stop.failure);
        }
        fill.RecordCount += good;
        if (failing != records.end()) {
            // Its cells as far as they show, as when written one by one: the
            // number, the name, the grade and perhaps the coefficient.
            fill.LastRecord = *failing;
            const int row = ++fill.RecordCount;
            table.ReserveRows(row, row);
            table.FillRecord(row, *failing, IsSignallingNaN(failing->RateCoef) ? 0x07 : 0x0F, separator);
            table.RowsFilled(row, row);
            throw EInvalidOp();
        }
        if (!records.empty())
            fill.LastRecord = records.back();
        if (readFailure)
            std::rethrow_exception(readFailure);
        if (step)
            step(fill.RecordCount);
    }
}

void ProcessRows(GridModel &statement, std::int32_t rows, double baseAmount, double threshold, GridModel &selection,
                 Processing &done, const RowsStep &step)
{
    // The pay of a block of rows is worked out on several threads, reading the
    // table only; then it is written and the rows selected as a row-by-row walk
    // would, stopping at the first row that does not convert.
    const char separator = DecimalSeparator();
    const int stepEvery = std::clamp(rows / 100, 1, StepRows);
    int nextStep = stepEvery;
    std::vector<double> pays(static_cast<std::size_t>(std::clamp(rows, 0, ProcessingBlockRows)));
    for (int first = 1; first <= rows;) {
        const int last = first + (std::min(ProcessingBlockRows, rows - first + 1) - 1);
        const RowWalkStop stop = WalkRows(first, last, ProcessingPartRows, [&](int, int end, int &r) {
            for (; r <= end; ++r) {
                const std::int32_t grade = TextToInt(statement.Cells(2, r));
                const double coefficient = TextToDouble(statement.Cells(3, r));
                // In this order at extended precision, rounded once when stored.
                pays[static_cast<std::size_t>(r - first)] =
                    StoreReal(static_cast<long double>(grade) * baseAmount * coefficient);
            }
        });
        for (int r = first; r < stop.row; ++r) {
            const double pay = pays[static_cast<std::size_t>(r - first)];
            statement.SetReal(4, r, pay, separator);
            if (pay >= threshold) {
                selection.CopyRow(statement, r, done.SelectedCount + 1);
                ++done.SelectedCount;
            }
            done.RowsDone = r;
            if (r >= nextStep) {
                nextStep = r + stepEvery;
                if (step)
                    step(r);
            }
        }
        if (stop.failure)
            std::rethrow_exception(stop.failure);
        first = last + 1;
    }
}

void RowToRecord(const GridModel &table, int row, TPayRecord &record)
{
    record.Number = TextToInt(table.Cells(0, row));
    record.SetFullName(table.Cells(1, row));
    record.Grade = TextToInt(table.Cells(2, row));
    record.RateCoef = TextToDouble(table.Cells(3, row));
    record.Accrued = TextToDouble(table.Cells(4, row));
}

namespace {
// One row's fields as Save reads them, worked out ahead on some thread.
struct RowFields
{
    std::int32_t number;
    std::int32_t grade;
    double rateCoef;
    double accrued;
    int converted; // fields before the first that does not convert, in the file's order; 5: all
};

void readFields(const GridModel &table, int row, RowFields &fields)
{
    fields.converted = 0;
    try {
        fields.number = TextToInt(table.Cells(0, row));
        fields.converted = 2; // the name always converts
        fields.grade = TextToInt(table.Cells(2, row));
        fields.converted = 3;
        fields.rateCoef = TextToDouble(table.Cells(3, row));
        fields.converted = 4;
        fields.accrued = TextToDouble(table.Cells(4, row));
        fields.converted = 5;
    } catch (const Exception &) {
    }
}
} // namespace

void SaveRows(const GridModel &table, std::int32_t count, TPayRecord &record,
              const std::function<void(const TPayRecord &record)> &take, const std::function<void(int row)> &refuse,
              std::atomic<long long> *rowsDone)
{
    // The numbers of a block of rows are read on several threads; the records
    // are then made from them in row order on this thread, as a row-by-row
    // walk makes them, the name and the bytes no field sets included.
    std::vector<RowFields> fields(static_cast<std::size_t>(std::clamp(count, 0, ProcessingBlockRows)));
    for (int first = 1; first <= count;) {
        const int last = first + (std::min(ProcessingBlockRows, count - first + 1) - 1);
        WalkRows(first, last, ProcessingPartRows, [&](int, int end, int &r) {
            for (; r <= end; ++r)
                readFields(table, r, fields[static_cast<std::size_t>(r - first)]);
        });
        for (int r = first; r <= last; ++r) {
            const RowFields &row = fields[static_cast<std::size_t>(r - first)];
            if (row.converted > 0)
                record.Number = row.number;
            if (row.converted > 1)
                record.SetFullName(table.Cells(1, r));
            if (row.converted > 2)
                record.Grade = row.grade;
            if (row.converted > 3)
                record.RateCoef = row.rateCoef;
            if (row.converted > 4) {
                record.Accrued = row.accrued;
                take(record);
            } else {
                refuse(r);
            }
            if (rowsDone)
                rowsDone->store(r, std::memory_order_relaxed);
        }
        first = last + 1;
    }
}
