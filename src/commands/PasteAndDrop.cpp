// Paste into the statement table, and files dropped on the window.
#include "commands/PasteAndDrop.h"

#include <QFile>
#include <QFileInfo>
#include <QRect>

#include <algorithm>
#include <string>
#include <string_view>

#include "commands/Cp1251.h"
#include "commands/OpenSave.h"
#include "commands/RowCommands.h"
#include "commands/StatementForm.h"
#include "statement/CsvStatement.h"
#include "statement/GridModel.h"
#include "statement/WholeFile.h"
#include "statement/sheets/StatementFiles.h"

namespace {
// The tables a drop reads, as payroll-statement import does; by content, whatever the name says.
constexpr const char *TableExtensions[] = {".csv", ".txt", ".tsv", ".xlsx", ".ods", ".xls"};

// Indexed by grid column from 0, with the row number in column 0. refusalText subtracts one from
// the reader's column, which counts from 1, while PasteRows uses its grid column as it is.
const QString ColumnTitles[GridModel::ColCount] = {QStringLiteral("№"), QStringLiteral("ФИО"), QStringLiteral("Разряд"),
                                                   QStringLiteral("Коэф. ставки"), QStringLiteral("Начислено")};

// The first character of a field that no cell can hold: a line break or tab
// (the clipboard's own separators), or one Windows-1251 lacks. -1 when none.
qsizetype refusedAt(const QString &field)
{
    // One test of the whole field settles the usual case; the loop below only runs to locate a
    // character once something in the field is known to be refused.
    if (Cp1251::CanEncode(field) && !field.contains(QLatin1Char('\n')) && !field.contains(QLatin1Char('\r')) &&
        !field.contains(QLatin1Char('\t')))
        return -1;
    for (qsizetype i = 0; i < field.size(); ++i) {
        // A surrogate pair is tested as one character, since neither half means anything alone. In
        // "A😀" the emoji starts at index 1 with length 2, and 1 is the index returned, which is
        // where codePoint must start to decode it.
        const qsizetype length = field[i].isHighSurrogate() && i + 1 < field.size() ? 2 : 1;
        const QString character = field.mid(i, length);
        if (character == QLatin1String("\n") || character == QLatin1String("\r") || character == QLatin1String("\t") ||
            !Cp1251::CanEncode(character))
            return i;
        i += length - 1;
    }
    return -1;
}

QString codePoint(const QString &field, qsizetype at)
{
    // `at` has to be the start of a character, as refusedAt returns it; starting at the low half
    // of a pair would not give the character's code.
    const char32_t code = QStringView(field).mid(at).toUcs4().value(0);
    QString name =
        QStringLiteral("U+") + QStringLiteral("%1").arg(static_cast<unsigned>(code), 4, 16, QLatin1Char('0')).toUpper();
    // Control characters cannot be shown in a notice, so they are named by code alone: a tab gives
    // "U+0009", while an emoji gives "«😀» (U+1F600)".
    if (code >= 0x20)
        name = QStringLiteral("«%1» (%2)").arg(QString::fromUcs4(&code, 1), name);
    return name;
}
// What a refused line of a dropped CSV file is told with: its line, its column, and why.
QString refusalText(const CsvRefusal &refusal)
{
    const std::size_t column = refusal.column;
    // Only a missing column is told by its title: column 3 gives " «Разряд»", with the leading
    // space that joins it to the sentence. A column of 0 or past the last one has no title, and
    // the bounds keep the array from being read outside its ends.
    const QString title = column >= 1 && column <= GridModel::ColCount
                              ? QStringLiteral(" «%1»").arg(ColumnTitles[column - 1])
                              : QString();
    QString why;
    switch (refusal.kind) {
    case CsvRefusalKind::Quoting:
        why = QStringLiteral("кавычки не на месте");
        break;
    case CsvRefusalKind::MissingColumn:
        why = QStringLiteral("нет столбца%1").arg(title);
        break;
    case CsvRefusalKind::ExtraColumn:
        why = QStringLiteral("в ведомости нет такого столбца");
        break;
    case CsvRefusalKind::IndexColumn:
        why = QStringLiteral("лишний первый столбец с номерами строк");
        break;
    case CsvRefusalKind::NotAnInteger:
        why = QStringLiteral("не целое число");
        break;
    case CsvRefusalKind::NotAReal:
        why = QStringLiteral("не число");
        break;
    case CsvRefusalKind::OtherDecimalSeparator:
        why = QStringLiteral("число с другим десятичным разделителем");
        break;
    case CsvRefusalKind::BeyondDouble:
        why = QStringLiteral("число вне пределов");
        break;
    case CsvRefusalKind::MalformedUtf8:
        why = QStringLiteral("текст не в UTF-8");
        break;
    case CsvRefusalKind::NotInWindows1251:
        why = QStringLiteral("знак, которого не может быть в таблице");
        break;
    case CsvRefusalKind::NameTooLong:
        why = QStringLiteral("ФИО длиннее 20 знаков");
        break;
    case CsvRefusalKind::ControlCharacter:
        why = QStringLiteral("в ФИО управляющий знак");
        break;
    }
    if (!refusal.place.empty()) // a spreadsheet's cell, named as spreadsheets name it
        return QStringLiteral("%1: %2").arg(QString::fromStdString(refusal.place), why);
    return QStringLiteral("строка %1, столбец %2: %3").arg(refusal.line).arg(column).arg(why);
}

// The first few refused lines and how many there were.
QString refusedLines(const QStringList &refusals)
{
    constexpr qsizetype Shown = 5;
    QString text = refusals.mid(0, Shown).join(QLatin1Char('\n'));
    // With 8 refusals the text has 5 lines and then "…и ещё 3."; with 5 or fewer, mid() returns
    // them all and nothing is added.
    if (refusals.size() > Shown)
        text += QStringLiteral("\n…и ещё %1.").arg(refusals.size() - Shown);
    return text;
}

// A table dropped on the window: CSV or other text in any encoding, .xlsx,
// .ods or .xls, told apart by content as payroll-statement import tells them,
// and read with its defaults.
void importTable(StatementForm &form, const QString &fileName)
{
    const QString name = QFileInfo(fileName).fileName();
    TableRead table;
    try {
        // The whole file is read before the form's tables are touched, so a file that cannot be
        // read leaves the statement as it was. Only SheetFileError becomes a notice here; other
        // exceptions go on to the caller.
        table = ReadStatementTable(ReadWholeFile(QFile::encodeName(fileName).toStdString(), -1), TableReadOptions());
    } catch (const SheetFileError &error) {
        // Both texts go into one arg() call, which fills them in together, so a "%2" inside a file
        // name is not taken for a placeholder.
        form.ShowNotice(QStringLiteral("Таблица не заменена: файл %1 не прочитан: %2.")
                            .arg(name, QString::fromStdString(error.Message())));
        return;
    }
    const CsvStatement &read = table.statement;
    struct
    {
        std::vector<TPayRecord> records;
        QStringList refusals;
    } lines;
    // The reader hands over its records in pieces; they are joined in order, since ShowRecords is
    // given one run of records.
    lines.records.reserve(read.records);
    for (const std::vector<TPayRecord> &piece : read.pieces)
        lines.records.insert(lines.records.end(), piece.begin(), piece.end());
    for (const CsvRefusal &refusal : read.refusals)
        lines.refusals << refusalText(refusal);
    // Without a single good record the statement is kept rather than replaced by an empty table,
    // and the notice adds the refused lines, if there were some, to explain why.
    if (lines.records.empty()) {
        QString text = QStringLiteral("Таблица не заменена: в файле %1 нет ни одной строки ведомости.").arg(name);
        if (!lines.refusals.isEmpty())
            text +=
                QStringLiteral("\nНе прочитаны строк: %1.\n").arg(lines.refusals.size()) + refusedLines(lines.refusals);
        form.ShowNotice(text);
        return;
    }
    // Unlike a paste, a drop is not all or nothing: good records are shown first, and the notice
    // after them lists the lines left out.
    Commands::ShowRecords(form, lines.records, QStringLiteral("Перетащить файл"));
    if (!lines.refusals.isEmpty())
        form.ShowNotice(QStringLiteral("Из файла %1 не прочитаны строк: %2, остальные в таблице.\n")
                            .arg(name)
                            .arg(lines.refusals.size()) +
                        refusedLines(lines.refusals));
}
} // namespace

namespace Commands {

// Taken by value because the rows are reshaped here: a number column may be cut off, or one cell
// multiplied to fill a range. All the refusals come before BeginStep, so a refused paste changes
// no cell and leaves no undo step.
void PasteRows(StatementForm &form, std::vector<std::vector<QString>> rows)
{
    GridModel &grid = form.Grid(FormTable::Statement);
    const QRect selected = form.SelectedCells();
    if (rows.empty() || selected.isEmpty())
        return;
    // At the selection's top-left, never into the header row. Whole rows take
    // whole copied rows from the name on: the number stays the row's own.
    int firstCol = selected.left();
    const int firstRow = std::max(selected.top(), 1);
    if (form.WholeRowsSelected()) {
        firstCol = 1;
        // The number column is dropped only when every copied row is full width. If one is
        // shorter, nothing is cut, and a row of five fields is then too wide for the four columns
        // from the name on.
        if (std::all_of(rows.begin(), rows.end(), [](const auto &row) { return row.size() == GridModel::ColCount; }))
            for (auto &row : rows)
                row.erase(row.begin());
    }
    // One copied cell fills a selected range, as spreadsheets do.
    const bool fill = rows.size() == 1 && rows[0].size() == 1 && selected.width() * selected.height() > 1 &&
                      !form.WholeRowsSelected();
    if (fill) {
        // Rows are counted from firstRow, not from the selection's top, so a selection of rows 0
        // to 3 gets three copies, for rows 1 to 3.
        rows.assign(static_cast<std::size_t>(selected.bottom() - firstRow + 1),
                    std::vector<QString>(static_cast<std::size_t>(selected.width()), rows[0][0]));
    }
    std::size_t width = 0;
    for (const auto &row : rows)
        width = std::max(width, row.size());
    // From column 3 of five, 2 columns fit, so a paste three wide is refused.
    const int fits = GridModel::ColCount - firstCol;
    if (static_cast<int>(width) > fits) {
        form.ShowNotice(QStringLiteral("Вставка отменена: в ней столбцов %1, а от столбца «%2» до конца таблицы "
                                       "помещается %3.")
                            .arg(width)
                            .arg(ColumnTitles[firstCol])
                            .arg(fits));
        return;
    }
    // Checked as typing checks each text, all before the first cell changes.
    for (std::size_t i = 0; i < rows.size(); ++i)
        for (std::size_t k = 0; k < rows[i].size(); ++k) {
            const QString &field = rows[i][k];
            const qsizetype at = refusedAt(field);
            if (at < 0)
                continue;
            const int row = firstRow + static_cast<int>(i);
            const std::string_view number = grid.Cells(0, row);
            // The notice names the row by the number the table shows in it; a row past the end, or
            // one without a number, is named by its grid position.
            const QString shown =
                row < grid.RowCount() && !number.empty() ? Cp1251::ToUnicode(number) : QString::number(row);
            form.ShowNotice(QStringLiteral("Вставка отменена: знак %1 в строке № %2, столбец «%3», не может быть в "
                                           "таблице.")
                                .arg(codePoint(field, at), shown, ColumnTitles[firstCol + static_cast<int>(k)]));
            return;
        }
    const long long lastRow = firstRow + static_cast<long long>(rows.size()) - 1;
    // Checked here although AppendRows has the same limit: it would only show its notice and
    // return, and the loop below would go on typing into rows that were never added.
    if (lastRow > form.ShownRowsLimit()) {
        form.ShowNotice(QStringLiteral("Вставка отменена: в таблице было бы строк %1, а окно показывает не более %2.")
                            .arg(lastRow)
                            .arg(form.ShownRowsLimit()));
        return;
    }
    // Held until the function returns, so that the step AppendRows begins joins this one and a
    // single undo takes back both the added rows and the typed cells.
    const std::unique_ptr<TableStep> step = form.BeginStep(QStringLiteral("Вставить"));
    // The step is told the full rectangle, as wide as the widest row, before the first cell
    // changes.
    step->Cells(FormTable::Statement, firstCol, firstCol + static_cast<int>(width) - 1, firstRow,
                static_cast<int>(lastRow));
    const std::unique_ptr<CommandSteps> progress =
        form.StartProgress(QStringLiteral("Вставка строк..."), static_cast<long long>(rows.size()));
    // The rows the paste runs past the end, added at once; the rows it types
    // into before them count as records first, as typing into them would.
    if (lastRow >= grid.RowCount()) {
        // AppendRows numbers new rows from the record count, so the count must first reach the
        // last existing row. With one blank row and a count of 0, a paste down to row 3 raises the
        // count to 1 here; two rows are then added and numbered 2 and 3.
        CellTyped(form, firstCol, grid.RowCount() - 1);
        AppendRows(form, static_cast<int>(lastRow) - (grid.RowCount() - 1));
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const int row = firstRow + static_cast<int>(i);
        // Rows may differ in length; a short one leaves the cells to its right as they were.
        for (std::size_t k = 0; k < rows[i].size(); ++k)
            form.TypeCell(firstCol + static_cast<int>(k), row, rows[i][k]);
        if (progress->Due(static_cast<long long>(i)))
            progress->Step(static_cast<long long>(i));
    }
}

void DropFile(StatementForm &form, const QString &fileName)
{
    // The ending only chooses the route, in either case of letters: .dat goes to Open, the table
    // endings to importTable, where the content decides the format.
    if (fileName.endsWith(QLatin1String(".dat"), Qt::CaseInsensitive)) {
        OpenNamedStatement(form, fileName);
    } else if (std::any_of(std::begin(TableExtensions), std::end(TableExtensions), [&](const char *extension) {
                   return fileName.endsWith(QLatin1String(extension), Qt::CaseInsensitive);
               })) {
        importTable(form, fileName);
    } else {
        // An empty name has none of the endings, so a drop that is not one local file also ends
        // here.
        form.ShowNotice(QStringLiteral("Файл не открыт: на окно можно перетащить один файл ведомости (.dat) или "
                                       "таблицу (.csv, .txt, .xlsx, .ods, .xls)."));
    }
}

} // namespace Commands
