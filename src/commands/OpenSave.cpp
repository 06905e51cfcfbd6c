// Open and Save: the statement table to and from a statement file.
#include "window/Unit1.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <limits>
#include <new>
#include <optional>
#include <vector>

#include "statement/AvailableMemory.h"
#include "statement/Exceptions.h"
#include "statement/Parallel.h"
#include "statement/TextConversions.h"
#include "window/CommandProgress.h"
#include "window/MemoryReserve.h"
#include "window/TableHistory.h"

namespace {
// Closes a file left open by a failure; the failure itself goes on to the report.
class CloseOnFailure
{
public:
    explicit CloseOnFailure(PayRecordFile &file) : m_file(file) {}
    ~CloseOnFailure()
    {
        if (m_file.IsOpen())
            m_file.Abandon();
    }
    CloseOnFailure(const CloseOnFailure &) = delete;
    CloseOnFailure &operator=(const CloseOnFailure &) = delete;

private:
    PayRecordFile &m_file;
};

std::string nativeName(const QString &fileName)
{
    return QFile::encodeName(fileName).toStdString();
}

// Refuses, before anything on screen changes, a file whose rows the table
// cannot number (its row count is 32-bit, the header row included) or whose
// rows would take more memory than the system has left, beyond what the
// table already holds; then sets aside what the views will need to show them.
void checkTableTakes(long long records, const GridModel &table)
{
    if (records > std::numeric_limits<std::int32_t>::max() - 1)
        throw EInOutError(EFBIG, "File too large");
    const std::uint64_t rows = static_cast<std::uint64_t>(records) + 1;
    const std::uint64_t newRows = rows > table.StoredRows() ? rows - table.StoredRows() : 0;
    const std::uint64_t views = MemoryReserve::ForRows(records);
    const std::optional<std::uint64_t> available = AvailableMemory();
    if (available && GridModel::BytesForRows(newRows) + views > *available)
        throw EOutOfMemory();
    if (!MemoryReserve::Hold(views))
        throw EOutOfMemory();
}
bool cannotBeShown(double x)
{
    // A signalling NaN: what RealToFixedText refuses.
    std::uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return (bits & 0x7FF0000000000000u) == 0x7FF0000000000000u && (bits & 0x000FFFFFFFFFFFFFu) != 0 &&
           (bits & 0x0008000000000000u) == 0;
}

// The five texts of a record, formatted into buffers of their own.
class RecordTexts
{
public:
    explicit RecordTexts(const TPayRecord &record)
        : m_texts{std::string_view(m_number, FormatInt(m_number, record.Number)), record.FullName(),
                  std::string_view(m_grade, FormatInt(m_grade, record.Grade))}
    {
        m_texts[3] = {m_coefficient, FormatFixed(m_coefficient, record.RateCoef, 1)};
        m_texts[4] = {m_accrued, FormatFixed(m_accrued, record.Accrued, 0)};
    }
    const GridModel::RowTexts &Texts() const { return m_texts; }

    // A record with a real that cannot be shown: its cells one by one, as far
    // as they convert, and then the failure.
    [[noreturn]] static void WriteAndFail(GridModel &grid, int row, const TPayRecord &record)
    {
        char text[FixedTextCapacity(1)];
        grid.SetCells(0, row, {text, FormatInt(text, record.Number)});
        grid.SetCells(1, row, record.FullName());
        grid.SetCells(2, row, {text, FormatInt(text, record.Grade)});
        grid.SetCells(3, row, {text, FormatFixed(text, record.RateCoef, 1)});
        grid.SetCells(4, row, {text, FormatFixed(text, record.Accrued, 0)});
        throw EInvalidOp(); // not reached: one of the two reals fails
    }

private:
    char m_number[IntTextCapacity];
    char m_grade[IntTextCapacity];
    char m_coefficient[FixedTextCapacity(1)];
    char m_accrued[FixedTextCapacity(0)];
    GridModel::RowTexts m_texts;
};

// Records to rows first, first + 1, ...: each chunk of the table's storage on
// one thread, the threads side by side.
// Returns how many rows from `first` are filled before one that failed (memory
// running out), whose failure goes into `failure`.
std::size_t fillRows(GridModel &grid, const std::vector<TPayRecord> &records, std::size_t count, int first,
                     std::exception_ptr &failure)
{
    if (count == 0)
        return 0;
    const int last = first + static_cast<int>(count) - 1;
    grid.ReserveRows(first, last);
    const int firstChunk = first / GridModel::ChunkRows;
    const int parts = last / GridModel::ChunkRows - firstChunk + 1;
    std::vector<int> failedAt(static_cast<std::size_t>(parts), last + 1);
    std::vector<std::exception_ptr> failures(static_cast<std::size_t>(parts));
    RunParts(static_cast<std::size_t>(parts), [&](std::size_t part) {
        const int chunk = firstChunk + static_cast<int>(part);
        int row = std::max(first, chunk * GridModel::ChunkRows);
        const int end = std::min(last, chunk * GridModel::ChunkRows + (GridModel::ChunkRows - 1));
        try {
            for (; row <= end; ++row)
                grid.FillRow(row, RecordTexts(records[static_cast<std::size_t>(row - first)]).Texts());
        } catch (...) {
            failedAt[part] = row;
            failures[part] = std::current_exception();
        }
    });
    grid.RowsFilled(first, last);
    for (std::size_t part = 0; part < failures.size(); ++part)
        if (failures[part]) {
            failure = failures[part];
            return static_cast<std::size_t>(failedAt[part] - first);
        }
    return count;
}
} // namespace

void TForm1::Button4Click()
{
    if (!OpenDialog1.Execute())
        return;
    StatementFile.Assign(nativeName(OpenDialog1.FileName()));
    StatementFile.OpenExisting();
    CloseOnFailure guard(StatementFile);
    checkTableTakes(StatementFile.RecordsInFile(), StringGrid1->Model());
    // One step, whether the Open ends or stops at a bad record.
    TableChange change(*this, QStringLiteral("Открыть файл"));
    change.Replace(StringGrid1);
    change.Replace(StringGrid2);
    Button3Click();
    RecordCount = 0;
    CommandProgress progress(this, QStringLiteral("Чтение файла ведомости..."), StatementFile.RecordsInFile());
    GridModel &grid = StringGrid1->Model();
    // The first record fills the row the clear left and each further one adds
    // a row. The rows are added once, at the end: a view told of new rows lays
    // out all it has, which at every step of a long Open would cost more than
    // the Open itself; meanwhile the rows are written beyond RowCount.
    auto showRowsRead = [&] {
        try {
            grid.SetRowCount(std::max(2, RecordCount + 1));
        } catch (const std::bad_alloc &) {
            // The view cannot take the rows: those it does not show are dropped, so the count agrees.
            grid.ClearRows(grid.RowCount(), RecordCount);
            RecordCount = std::min(RecordCount, grid.RowCount() - 1);
            throw;
        }
    };

    // Records are read a block at a time and go into the table on several
    // threads, a block spanning whole chunks of its storage for a large file
    // and a hundredth of it for a small one. Whatever fails, the table is left
    // as a record-by-record Open would leave it.
    const long long total = StatementFile.RecordsInFile();
    const bool large = total >= 2LL * GridModel::ChunkRows;
    try {
        std::vector<TPayRecord> records;
        bool atEnd = false;
        while (!atEnd) {
            const int firstRow = RecordCount + 1;
            const std::size_t blockRecords =
                large ? static_cast<std::size_t>((firstRow / GridModel::ChunkRows + static_cast<int>(Workers())) *
                                                     GridModel::ChunkRows -
                                                 firstRow)
                      : static_cast<std::size_t>(std::clamp(total / 100, 1LL, 16384LL));
            records.clear();
            std::exception_ptr readFailure;
            try {
                while (records.size() < blockRecords && !(atEnd = StatementFile.AtEnd())) {
                    StatementFile.ReadNext(PayRecord);
                    records.push_back(PayRecord);
                }
            } catch (...) {
                readFailure = std::current_exception();
                atEnd = true;
            }
            const auto failing = std::find_if(records.begin(), records.end(), [](const TPayRecord &record) {
                return cannotBeShown(record.RateCoef) || cannotBeShown(record.Accrued);
            });
            const std::size_t good = static_cast<std::size_t>(failing - records.begin());
            std::exception_ptr fillFailure;
            RecordCount += static_cast<std::int32_t>(fillRows(grid, records, good, firstRow, fillFailure));
            if (fillFailure) {
                PayRecord = records[static_cast<std::size_t>(RecordCount - firstRow + 1)];
                ++RecordCount; // the record whose row could not be stored, as when written alone
                std::rethrow_exception(fillFailure);
            }
            if (failing != records.end()) {
                PayRecord = *failing;
                ++RecordCount;
                RecordTexts::WriteAndFail(grid, RecordCount, PayRecord);
            }
            if (!records.empty())
                PayRecord = records.back();
            if (readFailure)
                std::rethrow_exception(readFailure);
            progress.Step(RecordCount);
        }
    } catch (...) {
        showRowsRead(); // the rows read before the failure stay
        throw;
    }
    showRowsRead();
    StatementFile.Close();
    StatementName = OpenDialog1.FileName();
    Label4->SetCaption(IntToText(RecordCount));
    History->MarkClean(); // the Open's step, processing and all, leads to what the file holds
    Button6Click();
}

void TForm1::showRecords(const std::vector<TPayRecord> &records, const QString &step)
{
    checkTableTakes(static_cast<long long>(records.size()), StringGrid1->Model());
    TableChange change(*this, step);
    change.Replace(StringGrid1);
    change.Replace(StringGrid2);
    Button3Click();
    GridModel &grid = StringGrid1->Model();
    std::exception_ptr failure;
    RecordCount = static_cast<std::int32_t>(fillRows(grid, records, records.size(), 1, failure));
    grid.SetRowCount(std::max(2, RecordCount + 1));
    if (failure)
        std::rethrow_exception(failure);
    if (!records.empty())
        PayRecord = records.back();
    Label4->SetCaption(IntToText(RecordCount));
    Button6Click();
}

void TForm1::Button5Click()
{
    if (!SaveDialog1.Execute())
        return;
    StatementFile.Assign(nativeName(SaveDialog1.FileName()));
    StatementFile.Create();
    CloseOnFailure guard(StatementFile);
    bool everyRowWritten = true;
    const std::int32_t count = RecordCount;
    CommandProgress progress(this, QStringLiteral("Запись файла ведомости..."), count);
    for (int r = 1; r <= count; ++r) {
        if (progress.Due(r - 1))
            progress.Step(r - 1);
        try {
            PayRecord.Number = TextToInt(StringGrid1->Cells(0, r));
            PayRecord.SetFullName(StringGrid1->Cells(1, r));
            PayRecord.Grade = TextToInt(StringGrid1->Cells(2, r));
            PayRecord.RateCoef = TextToDouble(StringGrid1->Cells(3, r));
            PayRecord.Accrued = TextToDouble(StringGrid1->Cells(4, r));
        } catch (const Exception &) {
            everyRowWritten = false;
            showNotice(QStringLiteral("Некорректные данные в таблице!"));
            continue;
        }
        // A failed write is the disk's fault, not the row's: it ends the Save,
        // and the file keeps what it held before.
        StatementFile.WriteNext(PayRecord);
    }
    StatementFile.Close();
    StatementName = SaveDialog1.FileName();
    progress.Finish();
    // A refused row is not in the file: success is claimed only when none was.
    if (everyRowWritten) {
        History->MarkClean();
        removeRecoveryCopies(true);
        showNotice(QStringLiteral("Данные из таблицы успешно записаны в файл!"));
    }
}
