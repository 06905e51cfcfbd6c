// Open and Save: the statement table to and from a statement file.
#include "window/Unit1.h"

#include <QFile>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <new>

#include "statement/Exceptions.h"
#include "statement/StatementRules.h"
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
// cannot hold; then sets aside what the views will need to show them.
void checkTableTakes(long long records, const GridModel &table)
{
    const std::uint64_t views = MemoryReserve::ForRows(records);
    CheckRowsFit(records, table, views);
    if (!MemoryReserve::Hold(views))
        throw EOutOfMemory();
}
} // namespace

// Fills the statement table, which Clear tables has just emptied, from `next`;
// the rows read before a failure stay, and RecordCount counts them.
void TForm1::fillStatement(long long expected, const RecordBlocks &next, const RowsStep &step)
{
    GridModel &grid = StringGrid1->Model();
    // The first record fills the row the clear left and each further one adds
    // a row. The rows are added at the end: a view told of new rows lays out
    // all it has, which at every step of a long Open would cost more than the
    // Open itself; meanwhile the rows are written beyond RowCount. Many rows
    // are added a piece at a time, with the progress going on between them.
    StatementFill fill;
    fill.LastRecord = PayRecord;
    auto showRowsRead = [&](bool ended) {
        RecordCount = fill.RecordCount;
        PayRecord = fill.LastRecord;
        try {
            const int rows = std::max(2, RecordCount + 1);
            if (ended && step)
                StringGrid1->GrowRows(rows, [&] { step(RecordCount); });
            else
                grid.SetRowCount(rows);
        } catch (const std::bad_alloc &) {
            // The view cannot take the rows: those it does not show are dropped, so the count agrees.
            grid.ClearRows(grid.RowCount(), RecordCount);
            RecordCount = std::min(RecordCount, grid.RowCount() - 1);
            throw;
        }
    };
    try {
        FillStatement(grid, expected, next, fill, [&](std::int32_t rows) {
            RecordCount = rows;
            if (step)
                step(rows);
        });
    } catch (...) {
        showRowsRead(false);
        throw;
    }
    showRowsRead(true);
}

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
    fillStatement(
        StatementFile.RecordsInFile(),
        [this](TPayRecord *records, std::size_t most) { return StatementFile.ReadRecords(records, most); },
        [&](std::int32_t rows) { progress.Step(rows); });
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
    std::size_t taken = 0;
    fillStatement(static_cast<long long>(records.size()), [&](TPayRecord *out, std::size_t most) {
        const std::size_t n = std::min(most, records.size() - taken);
        std::copy_n(records.begin() + static_cast<std::ptrdiff_t>(taken), n, out);
        taken += n;
        return n;
    });
    Label4->SetCaption(IntToText(RecordCount));
    Button6Click();
}

void TForm1::Button5Click()
{
    if (!SaveDialog1.Execute())
        return;
    StatementFile.Assign(nativeName(SaveDialog1.FileName()));
    CloseOnFailure guard(StatementFile);
    const std::int32_t count = RecordCount;
    CommandProgress progress(this, QStringLiteral("Запись файла ведомости..."), count);
    // The file is made (with, for a file written in place, the copy of its
    // old bytes), the rows written, synced and put in place on a thread of
    // their own, so that a disk that holds up a write or a sync for a second
    // never freezes the window; the modal dialog keeps the table as it is
    // meanwhile. A refused row's notice comes once the writing has stopped.
    int refused = 0;
    std::atomic<long long> rowsDone{0};
    auto showRefused = [&] {
        for (; refused > 0; --refused)
            showNotice(QStringLiteral("Некорректные данные в таблице!"));
    };
    try {
        progress.Await(rowsDone, [&] {
            StatementFile.Create();
            // A failed write is the disk's fault, not the row's: it ends the Save,
            // and the file keeps what it held before.
            SaveRows(
                StringGrid1->Model(), count, PayRecord,
                [this](const TPayRecord &record) { StatementFile.WriteNext(record); }, [&](int) { ++refused; },
                &rowsDone);
            StatementFile.Close();
        });
    } catch (...) {
        showRefused();
        throw;
    }
    StatementName = SaveDialog1.FileName();
    progress.Finish();
    const bool everyRowWritten = refused == 0;
    showRefused();
    // A refused row is not in the file: success is claimed only when none was.
    if (everyRowWritten) {
        History->MarkClean();
        removeRecoveryCopies(true);
        showNotice(QStringLiteral("Данные из таблицы успешно записаны в файл!"));
    }
}
