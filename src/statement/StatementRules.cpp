#include "statement/StatementRules.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <new>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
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

// What the cell of a real field reads back as, its text parsed with the
// current separator: the same as reading the text, remembered for the values
// last met, since a statement holds few coefficients and pays many times over.
template <int Digits> class ShownReals
{
public:
    double Read(double value, char separator)
    {
        const auto bits = std::bit_cast<std::uint64_t>(value);
        Entry &entry = m_entries[(bits ^ bits >> 31 ^ static_cast<unsigned char>(separator)) % m_entries.size()];
        if (entry.known && entry.bits == bits && entry.separator == separator)
            return entry.read;
        char text[FixedTextCapacity(Digits)];
        const double read = TextToDouble({text, FormatFixed(text, value, Digits, separator)});
        entry = {bits, read, separator, true};
        return read;
    }

private:
    struct Entry
    {
        std::uint64_t bits;
        double read;
        char separator;
        bool known;
    };
    std::array<Entry, 1021> m_entries{};
};

// One row's cells as numbers, as reading their texts gives them: a
// whole-number field reads back as itself (FormatInt's text, parsed).
class RowReader
{
public:
    RowReader(const GridModel &table, int row) : m_table(table), m_row(row), m_view(table.RecordOf(row)) {}
    const GridModel::RecordView &View() const { return m_view; }
    std::int32_t Int(int col) const
    {
        if (m_view.fields >> col & 1)
            return col == 0 ? m_view.number : m_view.grade;
        return TextToInt(m_table.Cells(col, m_row));
    }
    template <int Digits> double Real(int col, ShownReals<Digits> &shown) const
    {
        if (m_view.fields >> col & 1)
            return shown.Read(col == 3 ? m_view.rateCoef : m_view.accrued, m_view.separator);
        return TextToDouble(m_table.Cells(col, m_row));
    }

private:
    const GridModel &m_table;
    int m_row;
    GridModel::RecordView m_view;
};

// Rows of processing and Save worked out at once, and the parts the threads
// take; progress is told every hundredth of the table, at most every StepRows rows.
constexpr int SaveBlockRows = 16384;
constexpr int ProcessingPartRows = 2048;
constexpr int ProcessingLeastPartRows = 512;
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
    // A block ends at a record that fails to come: the ones before it are given first.
    std::exception_ptr failure;
    FillStatement(
        table, expected,
        [&](TPayRecord *records, std::size_t most) {
            if (failure)
                std::rethrow_exception(failure);
            std::size_t taken = 0;
            try {
                while (taken < most && next(records[taken]))
                    ++taken;
            } catch (...) {
                if (taken == 0)
                    throw;
                failure = std::current_exception();
            }
            return taken;
        },
        fill, step);
}

void FillStatement(GridModel &table, long long expected, const RecordBlocks &next, StatementFill &fill,
                   const RowsStep &step)
{
    // In row order as read: a row costs a record's copy, nothing is formatted.
    // Storage is made ahead for as many chunks as there are workers, on those
    // workers; where that fails, a chunk at a time as the rows reach it, so
    // memory running out stops the fill at that chunk's first row.
    const char separator = DecimalSeparator();
    const long long lastExpected = std::min<long long>(expected, std::numeric_limits<std::int32_t>::max() - 1);
    const std::int32_t stepEvery = static_cast<std::int32_t>(std::clamp(expected / 100, 1LL, 16384LL));
    std::int32_t nextStep = stepEvery;
    int reserved = 0; // rows up to this one have storage
    // The rows filled are told of however the fill ends.
    struct Told
    {
        GridModel &table;
        const StatementFill &fill;
        ~Told()
        {
            if (fill.RecordCount > 0)
                table.RowsFilled(1, fill.RecordCount);
        }
    } told{table, fill};
    constexpr std::size_t BlockRecords = 1024;
    std::vector<TPayRecord> block(BlockRecords);
    for (;;) {
        const int row = fill.RecordCount + 1;
        const int chunkLast = row / GridModel::ChunkRows * GridModel::ChunkRows + (GridModel::ChunkRows - 1);
        // A block ends at the chunk's end and where progress is told.
        const std::size_t taken =
            next(block.data(), std::min({BlockRecords, static_cast<std::size_t>(chunkLast - row + 1),
                                         static_cast<std::size_t>(std::max(nextStep - fill.RecordCount, 1))}));
        if (taken == 0)
            break;
        if (row > reserved) {
            const int ahead = static_cast<int>(std::clamp<long long>(
                lastExpected, chunkLast, chunkLast + static_cast<long long>(Workers() - 1) * GridModel::ChunkRows));
            try {
                table.ReserveRows(row, ahead);
                reserved = ahead / GridModel::ChunkRows * GridModel::ChunkRows + (GridModel::ChunkRows - 1);
            } catch (const std::bad_alloc &) {
                const TPayRecord last = fill.LastRecord;
                fill.RecordCount = row; // counted though its row cannot be stored, as when written alone
                fill.LastRecord = block[0];
                table.ReserveRows(row, row);
                reserved = chunkLast;
                fill.RecordCount = row - 1;
                fill.LastRecord = last;
            }
        }
        const auto failing =
            std::find_if(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(taken), cannotBeShown);
        const int good = static_cast<int>(failing - block.begin());
        if (good > 0) {
            table.FillRecords(row, block.data(), good, separator);
            fill.RecordCount = row + (good - 1);
            fill.LastRecord = block[static_cast<std::size_t>(good - 1)];
        }
        if (good < static_cast<int>(taken)) {
            // Its cells as far as they show, as when written one by one: the
            // number, the name, the grade and perhaps the coefficient.
            fill.RecordCount = row + good;
            fill.LastRecord = *failing;
            table.FillRecord(fill.RecordCount, *failing, IsSignallingNaN(failing->RateCoef) ? 0x07 : 0x0F, separator);
            throw EInvalidOp();
        }
        if (fill.RecordCount >= nextStep) {
            nextStep = fill.RecordCount + stepEvery;
            table.RowsFilled(1, fill.RecordCount);
            if (step)
                step(fill.RecordCount);
        }
    }
}

void ProcessRows(GridModel &statement, std::int32_t rows, double baseAmount, double threshold, GridModel &selection,
                 Processing &done, const RowsStep &step)
{
    // A block of rows at a time, each step in row order, so that it ends
    // where a row-by-row walk would: the storage for the block's pays; the pays
    // worked out on several threads and set in place where they take nothing
    // more, their fields before kept; the rows selected and the pays that must
    // be texts written. A failure puts back what the rows after it held.
    const char separator = DecimalSeparator();
    const int stepEvery = std::clamp(rows / 100, 1, StepRows);
    int nextStep = stepEvery;
    // What a row's walk left for the steps in row order, and what puts it back.
    // The pay set in place; the row reaches the threshold; and is all fields,
    // taken out whole for the selection (on the thread that has it at hand).
    enum : std::uint8_t { Filled = 1, Selected = 2, Picked = 4 };
    struct Before
    {
        double pay;
        std::uint8_t fields;
        char separator;
    };
    const std::size_t blockRows = static_cast<std::size_t>(std::clamp(rows, 0, StepRows));
    std::vector<double> pays(blockRows);
    std::vector<std::uint8_t> flags(blockRows);
    std::vector<Before> before(blockRows);
    std::vector<TPayRecord> picked(blockRows);
    int selectionStored = 0; // selection rows up to this one have record storage
    for (int first = 1; first <= rows;) {
        // A block ends where progress is told: its rows are done by then.
        const int last = std::min(rows, std::max(nextStep, first));
        RowWalkStop stop{last + 1, nullptr};
        for (int chunkFirst = first; chunkFirst < stop.row;
             chunkFirst = (chunkFirst / GridModel::ChunkRows + 1) * GridModel::ChunkRows) {
            try {
                statement.ReserveRows(chunkFirst, chunkFirst);
            } catch (const std::bad_alloc &) {
                stop = {chunkFirst, std::current_exception()};
            }
        }
        const int walkedLast = stop.row - 1;
        // Parts that share the block evenly among the workers, twice over for a slow one.
        const int partRows =
            std::max(ProcessingLeastPartRows, (last - first + 1) / static_cast<int>(2 * Workers()) + 1);
        if (RowWalkStop walked = WalkRows(
                first, walkedLast, partRows,
                [&](int begin, int end, int &r) {
                    // Held here, not read through the captures: other threads write next to them.
                    ShownReals<1> coefficients;
                    const char heldSeparator = separator;
                    const double heldThreshold = threshold;
                    double *const blockPays = pays.data();
                    std::uint8_t *const blockFlags = flags.data();
                    Before *const blockBefore = before.data();
                    TPayRecord *const blockPicked = picked.data();
                    const int blockFirst = first;
                    for (int q = begin; q <= end; ++q)
                        blockFlags[q - blockFirst] = 0; // rows after a failure here are not walked
                    for (r = begin; r <= end; ++r) {
                        const RowReader row(statement, r);
                        const std::int32_t grade = row.Int(2);
                        const double coefficient = row.Real(3, coefficients);
                        // In this order at extended precision, rounded once when stored.
                        const double pay = StoreReal(static_cast<long double>(grade) * baseAmount * coefficient);
                        const std::size_t i = static_cast<std::size_t>(r - blockFirst);
                        blockPays[i] = pay;
                        const GridModel::RecordView &view = row.View();
                        // As TakesReal: the records are there, and a coefficient field shows the same separator.
                        const bool filled = view.stored && (!(view.fields >> 3 & 1) || view.separator == heldSeparator);
                        if (filled) {
                            blockBefore[i] = {view.accrued, view.fields, view.separator};
                            statement.FillReal(4, r, pay, heldSeparator);
                        }
                        const bool selected = pay >= heldThreshold;
                        const bool picks = selected && filled && (view.fields | 1u << 4) == GridModel::AllFields;
                        if (picks)
                            statement.RecordAt(r, blockPicked[i]);
                        blockFlags[i] = static_cast<std::uint8_t>((filled ? Filled : 0) | (selected ? Selected : 0) |
                                                                  (picks ? Picked : 0));
                    }
                });
            walked.failure)
            stop = walked;
        int r = first;
        const int selectedBefore = done.SelectedCount;
        try {
            for (; r < stop.row; ++r) {
                const std::size_t i = static_cast<std::size_t>(r - first);
                const std::uint8_t flag = flags[i];
                if (flag == Filled)
                    continue;
                if (!(flag & Filled))
                    statement.SetReal(4, r, pays[i], separator);
                if (flag & Picked) {
                    // As CopyRow of a row of fields only, from the record taken out.
                    const int to = done.SelectedCount + 1;
                    if (to > selectionStored) {
                        selection.ReserveRows(to, to);
                        selectionStored = (to / GridModel::ChunkRows + 1) * GridModel::ChunkRows - 1;
                    }
                    selection.FillRecord(to, picked[i], GridModel::AllFields, separator);
                    ++done.SelectedCount;
                } else if (flag & Selected) {
                    selection.CopyRow(statement, r, done.SelectedCount + 1);
                    ++done.SelectedCount;
                }
            }
        } catch (...) {
            // Row r keeps its pay where its copy failed; where the pay failed, it was not set.
            stop = {r, std::current_exception()};
        }
        // Rows set ahead past a failure get back what they held.
        for (int q = stop.row + 1; q <= walkedLast; ++q) {
            const std::size_t i = static_cast<std::size_t>(q - first);
            if (flags[i] & Filled) {
                const Before &kept = before[i];
                statement.UnfillReal(4, q, kept.pay, {true, kept.fields, kept.separator});
            }
        }
        if (stop.row - 1 >= first) {
            // The texts the pays took the place of go: processing again, or its undo, never piles them up.
            statement.DropHiddenTexts(4, first, stop.row - 1);
            statement.RowsFilled(first, stop.row - 1);
        }
        if (done.SelectedCount > selectedBefore)
            selection.RowsFilled(selectedBefore + 1, done.SelectedCount);
        done.RowsDone = stop.row - 1;
        if (stop.failure)
            std::rethrow_exception(stop.failure);
        if (last >= nextStep) {
            nextStep = last + stepEvery;
            if (step)
                step(last);
        }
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
    // The name's bytes taken out here, by the thread that has the row at hand.
    char name[TPayRecord::FullNameCapacity];
    std::uint8_t nameLength;
    std::int32_t number;
    std::int32_t grade;
    double rateCoef;
    double accrued;
    int converted; // fields before the first that does not convert, in the file's order; 5: all
};

struct ShownFields
{
    ShownReals<1> coefficients;
    ShownReals<0> pays;
};

void readFields(const GridModel &table, int r, RowFields &fields, ShownFields &shown)
{
    fields.converted = 0;
    try {
        const RowReader row(table, r);
        fields.number = row.Int(0);
        const std::string_view name = table.Cells(1, r); // a field's name is its record's, not a formatted text
        fields.nameLength = static_cast<std::uint8_t>(std::min(name.size(), TPayRecord::FullNameCapacity));
        if (fields.nameLength > 0) // an empty view may hold no pointer at all
            std::memcpy(fields.name, name.data(), fields.nameLength);
        fields.converted = 2; // the name always converts
        fields.grade = row.Int(2);
        fields.converted = 3;
        fields.rateCoef = row.Real(3, shown.coefficients);
        fields.converted = 4;
        fields.accrued = row.Real(4, shown.pays);
        fields.converted = 5;
    } catch (const Exception &) {
    }
}
} // namespace

namespace {
std::atomic<SaveReadCheck> saveReadCheck{nullptr};
} // namespace

void SetSaveReadCheck(SaveReadCheck check)
{
    saveReadCheck.store(check, std::memory_order_relaxed);
}

void SaveRows(const GridModel &table, std::int32_t count, TPayRecord &record,
              const std::function<void(const TPayRecord &record)> &take, const std::function<void(int row)> &refuse,
              std::atomic<long long> *rowsDone)
{
    // A block of rows at a time is read on several threads, then made into
    // records in row order from the running record, as a row-by-row walk makes
    // them, the name and the bytes no field sets included, then handed out.
    // The three go on at once over three blocks in a row, the reading and the
    // making each on a thread of its own, so that writing one block overlaps
    // the work on the next two. The running record is kept for every row:
    // where take throws, `record` is left as that walk would leave it, and no
    // row after it is handed out.
    if (count <= 0)
        return;
    struct Read
    {
        std::vector<RowFields> fields;
        int first = 0;
        int last = -1;
        bool ready = false;
        std::exception_ptr failure; // reading the block failed
    };
    struct Made
    {
        std::vector<TPayRecord> records; // the running record after each row
        std::vector<std::uint8_t> taken; // the row converted whole
        int first = 0;
        int last = -1;
        bool ready = false;
        std::exception_ptr failure;
    };
    const std::size_t blockRows = static_cast<std::size_t>(std::min(count, SaveBlockRows));
    std::array<Read, 2> reads;
    std::array<Made, 2> made;
    for (Read &read : reads)
        read.fields.resize(blockRows);
    for (Made &block : made) {
        block.records.resize(blockRows);
        block.taken.resize(blockRows);
    }
    TPayRecord running = record;
    auto readBlock = [&](Read &read, int first) {
        read.first = first;
        read.last = first + (std::min(SaveBlockRows, count - first + 1) - 1);
        read.failure = nullptr;
        const SaveReadCheck check = saveReadCheck.load(std::memory_order_relaxed);
        const RowWalkStop stop = WalkRows(read.first, read.last, ProcessingPartRows, [&](int, int end, int &r) {
            ShownFields shown;
            for (; r <= end; ++r) {
                if (check)
                    check(r);
                readFields(table, r, read.fields[static_cast<std::size_t>(r - read.first)], shown);
            }
        });
        if (stop.failure) {
            // The rows before the failing one go on as a row-by-row walk would take them.
            read.last = stop.row - 1;
            read.failure = stop.failure;
        }
    };
    auto makeBlock = [&](const Read &read, Made &block) {
        block.first = read.first;
        block.last = read.last;
        block.failure = read.failure;
        for (int r = block.first; r <= block.last; ++r) {
            const std::size_t i = static_cast<std::size_t>(r - block.first);
            const RowFields &row = read.fields[i];
            if (row.converted > 0)
                running.Number = row.number;
            if (row.converted > 1)
                running.SetFullName({row.name, row.nameLength});
            if (row.converted > 2)
                running.Grade = row.grade;
            if (row.converted > 3)
                running.RateCoef = row.rateCoef;
            if (row.converted > 4)
                running.Accrued = row.accrued;
            block.records[i] = running;
            block.taken[i] = row.converted > 4;
        }
    };
    // `record` and `rowsDone` may share a cache line with what the readers
    // read: they are written once in a while, not at every row.
    auto handOut = [&](const Made &block) {
        for (int r = block.first; r <= block.last; ++r) {
            const std::size_t i = static_cast<std::size_t>(r - block.first);
            try {
                if (block.taken[i])
                    take(block.records[i]);
                else
                    refuse(r);
            } catch (...) {
                record = block.records[i];
                throw;
            }
            if (rowsDone && (r % 1024 == 0 || r == block.last))
                rowsDone->store(r, std::memory_order_relaxed);
        }
        if (block.last >= block.first)
            record = block.records[static_cast<std::size_t>(block.last - block.first)];
        if (block.failure)
            std::rethrow_exception(block.failure);
    };
    const int blocks = (count - 1) / SaveBlockRows + 1;
    auto firstOf = [](int k) { return 1 + k * SaveBlockRows; };

    std::mutex mutex;
    std::condition_variable changed;
    bool stopped = false; // the hand-out ended early: read and make no more
    // Waits until `ready` of a slot is `wanted` (or the walk stopped: false then).
    auto await = [&](const bool &ready, bool wanted) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return stopped || ready == wanted; });
        return !stopped;
    };
    auto mark = [&](bool &ready, bool value) {
        {
            const std::lock_guard lock(mutex);
            ready = value;
        }
        changed.notify_all();
    };
    std::thread reader;
    std::thread maker;
    try {
        reader = std::thread([&] {
            for (int k = 0; k < blocks; ++k) {
                Read &read = reads[static_cast<std::size_t>(k % 2)];
                if (!await(read.ready, false))
                    return;
                readBlock(read, firstOf(k));
                mark(read.ready, true);
                if (read.failure)
                    return;
            }
        });
    } catch (const std::system_error &) {
    }
    if (reader.joinable()) {
        try {
            maker = std::thread([&] {
                for (int k = 0; k < blocks; ++k) {
                    Read &read = reads[static_cast<std::size_t>(k % 2)];
                    Made &block = made[static_cast<std::size_t>(k % 2)];
                    if (!await(read.ready, true) || !await(block.ready, false))
                        return;
                    makeBlock(read, block);
                    mark(read.ready, false);
                    mark(block.ready, true);
                    if (block.failure)
                        return;
                }
            });
        } catch (const std::system_error &) {
        }
    }
    auto stop = [&] {
        {
            const std::lock_guard lock(mutex);
            stopped = true;
        }
        changed.notify_all();
        if (maker.joinable())
            maker.join();
        if (reader.joinable())
            reader.join();
    };
    if (!maker.joinable()) {
        // No threads to be had: each block read, made and handed out, here.
        stop();
        for (int k = 0; k < blocks; ++k) {
            readBlock(reads[0], firstOf(k));
            makeBlock(reads[0], made[0]);
            handOut(made[0]);
        }
        return;
    }
    try {
        for (int k = 0; k < blocks; ++k) {
            Made &block = made[static_cast<std::size_t>(k % 2)];
            await(block.ready, true);
            handOut(block);
            mark(block.ready, false);
        }
    } catch (...) {
        stop();
        throw;
    }
    stop();
}
