// Export of the statement to a spreadsheet file.
#include "commands/TableExport.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <atomic>
#include <cerrno>
#include <vector>

#include "commands/StatementForm.h"
#include "statement/Exceptions.h"
#include "statement/FileErrors.h"
#include "statement/GridModel.h"
#include "statement/StatementRules.h"
#include "statement/TextConversions.h"
#include "statement/sheets/StatementFiles.h"

namespace Commands {

// The refusals come in order of cost: the name, its format, the record count, then the conversion
// of the rows, and the file is opened after all of them. A cancelled dialog returns without a
// notice; the other refusals show one.
void ExportTable(StatementForm &form)
{
    const std::optional<QString> fileName = form.AskExportName();
    if (!fileName)
        return;
    const QString shown = QFileInfo(*fileName).fileName();
    const std::optional<TableFormat> format = TableFormatOfName(QFile::encodeName(*fileName).toStdString());
    if (!format) {
        form.ShowNotice(QStringLiteral("Таблица не записана: у файла %1 нет расширения .xlsx, .ods или .csv, по "
                                       "которому выбирается его формат.")
                            .arg(shown));
        return;
    }
    const std::int32_t count = form.RecordCount();
    // CSV has no sheet to overflow, so only the other formats are held to SheetRecordLimit; a
    // count equal to the limit still passes.
    if (*format != TableFormat::Csv && static_cast<std::size_t>(count) > SheetRecordLimit) {
        form.ShowNotice(QStringLiteral("Таблица не записана: записей %1, а лист таблицы вмещает не более %2 строк "
                                       "под заголовком. Запишите её в CSV (.csv).")
                            .arg(count)
                            .arg(SheetRecordLimit));
        return;
    }
    CsvWriteOptions csv;
    csv.delimiter = DefaultCsvDelimiter(DecimalSeparator());
    csv.bom = true; // a double-click in a spreadsheet reads it as UTF-8
    std::vector<TPayRecord> records;
    records.reserve(static_cast<std::size_t>(count));
    // The rows as Save would store them; the form's own running record stays as it is.
    TPayRecord running = form.LastRecord();
    int firstRefused = 0;
    QStringList problems;
    // QSaveFile writes to a temporary file and puts it in place of the target at commit; when the
    // work returns or throws before that, a file already under this name keeps its contents.
    QSaveFile out(*fileName);
    const std::unique_ptr<CommandSteps> progress = form.StartProgress(QStringLiteral("Запись таблицы..."), count);
    std::atomic<long long> rowsDone{0};
    progress->Await(rowsDone, [&] {
        SaveRows(
            form.Grid(FormTable::Statement), count, running,
            [&](const TPayRecord &record) { records.push_back(record); },
            [&](int row) {
                if (firstRefused == 0)
                    firstRefused = row;
            },
            &rowsDone);
        if (firstRefused != 0)
            return; // nothing is written from a table that does not convert whole
        // errno may still be 0 if the failure did not come from a system call; EIO then stands in,
        // so the exception carries a real error.
        if (!out.open(QIODevice::WriteOnly))
            throw InOutErrorFromErrno(errno != 0 ? errno : EIO);
        // The table goes straight to the descriptor, past QSaveFile's own write calls, so it has
        // to be complete before commit renames the file.
        WriteStatementTable(
            {records.size(), [&](std::size_t k) { return records[k]; }}, *format, csv, out.handle(),
            [&](std::size_t record, const std::string &reason) {
                // Records count from 0 here and from 1 in the notice. The reason is filled in
                // last, so a %1 inside it is not taken for a place to fill.
                problems << QStringLiteral("запись %1: %2").arg(record + 1).arg(QString::fromStdString(reason));
            });
        if (!out.commit())
            throw InOutErrorFromErrno(errno != 0 ? errno : EIO);
    });
    progress->Finish();
    if (firstRefused != 0) {
        form.ShowNotice(QStringLiteral("Таблица не записана: в строке %1 некорректные данные.").arg(firstRefused));
        return;
    }
    QString text = QStringLiteral("Ведомость записана в файл %1.").arg(shown);
    // At most five problems are spelled out: with 7, the notice lists 5 and adds that there are 2
    // more.
    if (!problems.isEmpty())
        text += QStringLiteral("\nЗаписаны не так, как в таблице: ") + problems.mid(0, 5).join(QStringLiteral("; ")) +
                (problems.size() > 5 ? QStringLiteral("; …и ещё %1.").arg(problems.size() - 5) : QStringLiteral("."));
    form.ShowNotice(text);
}

} // namespace Commands
