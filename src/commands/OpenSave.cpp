// Open and Save: the statement table to and from a statement file.
#include "commands/OpenSave.h"

#include <QFile>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <new>
#include <utility>

#include "commands/Processing.h"
#include "commands/RowCommands.h"
#include "commands/StatementForm.h"
#include "statement/Exceptions.h"
#include "statement/GridModel.h"
#include "statement/KeptVersions.h"
#include "statement/PayRecordFile.h"
#include "statement/StatementRules.h"
#include "statement/TextConversions.h"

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

QString shownName(const std::string &name)
{
    return QFile::decodeName(QByteArray::fromStdString(name));
}

void tellMended(StatementForm &form, const std::optional<MendedWrite> &mended)
{
    if (mended)
        form.ShowNotice(QStringLiteral("Запись в файл %1 была прервана. Прежнее содержимое файла восстановлено, "
                                       "а то, что успело записаться, сохранено в файле %2.")
                            .arg(shownName(mended->Statement), shownName(mended->Interrupted)));
}

// A file of more records than the view can show is refused with a notice,
// before anything on screen changes; false then.
bool viewTakes(StatementForm &form, long long records)
{
    if (records <= form.ShownRowsLimit())
        return true;
    form.ShowNotice(QStringLiteral("Файл не открыт: в нём записей %1, а таблица окна показывает не более %2 строк.")
                        .arg(records)
                        .arg(form.ShownRowsLimit()));
    return false;
}

// Refuses, before anything on screen changes, a file whose rows the table
// cannot hold (false after the view's notice); then sets aside what the
// views will need to show them.
bool checkTableTakes(StatementForm &form, long long records)
{
    const std::uint64_t views = form.ViewBytes(records);
    CheckRowsFit(records, form.Grid(FormTable::Statement), views);
    if (!viewTakes(form, records))
        return false;
    if (!form.SetAsideForViews(views))
        throw EOutOfMemory();
    return true;
}

// Fills the statement table, which Clear tables has just emptied, from `next`;
// the rows read before a failure stay, and RecordCount counts them.
void fillStatement(StatementForm &form, long long expected, const RecordBlocks &next, const RowsStep &step = {})
{
    GridModel &grid = form.Grid(FormTable::Statement);
    std::int32_t &records = form.RecordCount();
    // The first record fills the row the clear left and each further one adds
    // a row. The rows are added at the end: a view told of new rows lays out
    // all it has, which at every step of a long Open would cost more than the
    // Open itself; meanwhile the rows are written beyond RowCount. Many rows
    // are added a piece at a time, with the progress going on between them.
    StatementFill fill;
    fill.LastRecord = form.LastRecord();
    auto showRowsRead = [&](bool ended) {
        records = fill.RecordCount;
        form.LastRecord() = fill.LastRecord;
        try {
            const int rows = std::max(2, records + 1);
            if (ended && step)
                form.GrowRows(FormTable::Statement, rows, [&] { step(records); });
            else
                grid.SetRowCount(rows);
        } catch (const std::bad_alloc &) {
            // The view cannot take the rows: those it does not show are dropped, so the count agrees.
            grid.ClearRows(grid.RowCount(), records);
            records = std::min(records, grid.RowCount() - 1);
            throw;
        }
    };
    try {
        FillStatement(grid, expected, next, fill, [&](std::int32_t rows) {
            records = rows;
            if (step)
                step(rows);
        });
    } catch (...) {
        showRowsRead(false);
        throw;
    }
    showRowsRead(true);
}
} // namespace

namespace Commands {

void OpenStatement(StatementForm &form)
{
    if (const std::optional<QString> fileName = form.AskOpenName())
        OpenNamedStatement(form, *fileName);
}

void OpenNamedStatement(StatementForm &form, const QString &fileName)
{
    PayRecordFile &file = form.StatementFile();
    const std::string name = nativeName(fileName);
    {
        // Copying a large statement back takes time: off the window's thread, as Save's writing.
        std::optional<MendedWrite> mended;
        std::atomic<long long> none{0};
        form.StartProgress(QStringLiteral("Чтение файла ведомости..."), 0)->Await(none, [&] {
            mended = MendInterruptedWrite(name);
        });
        tellMended(form, mended);
    }
    file.Assign(name);
    file.OpenExisting();
    CloseOnFailure guard(file);
    if (!checkTableTakes(form, file.RecordsInFile()))
        return;
    // One step, whether the Open ends or stops at a bad record.
    const std::unique_ptr<TableStep> step = form.BeginStep(QStringLiteral("Открыть файл"));
    step->Replace(FormTable::Statement);
    step->Replace(FormTable::Selection);
    ClearTables(form);
    form.RecordCount() = 0;
    const std::unique_ptr<CommandSteps> progress =
        form.StartProgress(QStringLiteral("Чтение файла ведомости..."), file.RecordsInFile());
    fillStatement(
        form, file.RecordsInFile(),
        [&file](TPayRecord *records, std::size_t most) { return file.ReadRecords(records, most); },
        [&](std::int32_t rows) { progress->Step(rows); });
    file.Close();
    form.SetStatementName(fileName);
    form.SetRecordCountCaption(IntToText(form.RecordCount()));
    form.MarkClean(); // the Open's step, processing and all, leads to what the file holds
    Process(form);
}

void ShowRecords(StatementForm &form, const std::vector<TPayRecord> &records, const QString &stepText)
{
    if (!checkTableTakes(form, static_cast<long long>(records.size())))
        return;
    const std::unique_ptr<TableStep> step = form.BeginStep(stepText);
    step->Replace(FormTable::Statement);
    step->Replace(FormTable::Selection);
    ClearTables(form);
    std::size_t taken = 0;
    fillStatement(form, static_cast<long long>(records.size()), [&](TPayRecord *out, std::size_t most) {
        const std::size_t n = std::min(most, records.size() - taken);
        std::copy_n(records.begin() + static_cast<std::ptrdiff_t>(taken), n, out);
        taken += n;
        return n;
    });
    form.SetRecordCountCaption(IntToText(form.RecordCount()));
    Process(form);
}

void SaveStatement(StatementForm &form)
{
    const std::optional<QString> fileName = form.AskSaveName();
    if (!fileName)
        return;
    PayRecordFile &file = form.StatementFile();
    const std::string name = nativeName(*fileName);
    // Another program's version of the file this window last read or wrote is kept before it is replaced.
    const std::optional<FileIdentity> seen = file.Seen();
    const std::string seenName = file.SeenName();
    file.Assign(name);
    CloseOnFailure guard(file);
    const std::int32_t count = form.RecordCount();
    const std::unique_ptr<CommandSteps> progress =
        form.StartProgress(QStringLiteral("Запись файла ведомости..."), count);
    // The file is made (with, for a file written in place, the copy of its
    // old bytes), the rows written, synced and put in place on a thread of
    // their own, so that a disk that holds up a write or a sync for a second
    // never freezes the window; the modal dialog keeps the table as it is
    // meanwhile. A refused row's notice comes once the writing has stopped.
    int refused = 0;
    std::atomic<long long> rowsDone{0};
    std::optional<MendedWrite> mended;
    std::string kept;
    auto showRefused = [&] {
        tellMended(form, std::exchange(mended, std::nullopt));
        for (; refused > 0; --refused)
            form.ShowNotice(QStringLiteral("Некорректные данные в таблице!"));
    };
    auto showKept = [&] {
        if (!kept.empty())
            form.ShowNotice(QStringLiteral("Файл %1 был изменён другой программой после того, как его открыли или "
                                           "записали здесь. Та его версия сохранена в файле %2.")
                                .arg(*fileName, shownName(kept)));
    };
    try {
        progress->Await(rowsDone, [&] {
            mended = MendInterruptedWrite(name);
            if (seen && SameTarget(seenName, name))
                kept = KeepChangedVersion(name, *seen);
            file.Create();
            // A failed write is the disk's fault, not the row's: it ends the Save,
            // and the file keeps what it held before.
            SaveRows(
                form.Grid(FormTable::Statement), count, form.LastRecord(),
                [&file](const TPayRecord &record) { file.WriteNext(record); }, [&](int) { ++refused; }, &rowsDone);
            file.Close();
        });
    } catch (...) {
        showRefused();
        showKept();
        throw;
    }
    form.SetStatementName(*fileName);
    progress->Finish();
    const bool everyRowWritten = refused == 0;
    showRefused();
    // A refused row is not in the file: success is claimed only when none was.
    if (everyRowWritten) {
        form.StatementSaved();
        form.ShowNotice(QStringLiteral("Данные из таблицы успешно записаны в файл!"));
    }
    showKept();
}

} // namespace Commands
