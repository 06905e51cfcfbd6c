// Paste into the statement table, and files dropped on the window.
#include "window/Unit1.h"

#include <QFile>
#include <QFileInfo>
#include <QRect>

#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "statement/DelimitedText.h"
#include "statement/Exceptions.h"
#include "statement/PayRecordFile.h"
#include "statement/TextConversions.h"
#include "statement/Windows1251.h"
#include "window/Cp1251.h"
#include "window/FileDropTarget.h"
#include "window/GridClipboard.h"
#include "window/GridItemModel.h"
#include "window/TableHistory.h"

namespace {
const QString ColumnTitles[GridModel::ColCount] = {QStringLiteral("№"), QStringLiteral("ФИО"), QStringLiteral("Разряд"),
                                                   QStringLiteral("Коэф. ставки"), QStringLiteral("Начислено")};

// The first character of a field that no cell can hold: a line break or tab
// (the clipboard's own separators), or one Windows-1251 lacks. -1 when none.
qsizetype refusedAt(const QString &field)
{
    if (Cp1251::CanEncode(field) && !field.contains(QLatin1Char('\n')) && !field.contains(QLatin1Char('\r')) &&
        !field.contains(QLatin1Char('\t')))
        return -1;
    for (qsizetype i = 0; i < field.size(); ++i) {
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
    const char32_t code = QStringView(field).mid(at).toUcs4().value(0);
    QString name =
        QStringLiteral("U+") + QStringLiteral("%1").arg(static_cast<unsigned>(code), 4, 16, QLatin1Char('0')).toUpper();
    if (code >= 0x20)
        name = QStringLiteral("«%1» (%2)").arg(QString::fromUcs4(&code, 1), name);
    return name;
}
// The lines of a statement in CSV, read with the rules of payroll-statement
// import: a UTF-8 BOM passed over, the delimiter guessed, blank lines skipped,
// a first line with no digit in its first field taken as the header, each
// line converted as Save converts a row or refused with its line and column.
struct CsvLines
{
    std::vector<TPayRecord> records;
    QStringList refusals;
};

bool fieldToBytes(std::string_view utf8, std::string &bytes, QString &why)
{
    bytes.clear();
    Windows1251::Utf8Failure failure;
    if (Windows1251::AppendFromUtf8(utf8, bytes, failure))
        return true;
    const QString code = QStringLiteral("%1").arg(static_cast<unsigned>(failure.ch), 4, 16, QLatin1Char('0')).toUpper();
    why = failure.ch == 0 ? QStringLiteral("текст не в UTF-8")
                          : QStringLiteral("знак U+%1 не может быть в таблице").arg(code);
    return false;
}

bool csvLineToRecord(const DelimitedRecord &line, TPayRecord &record, std::size_t &column, QString &why)
{
    if (line.count < GridModel::ColCount) {
        column = line.count + 1;
        why = QStringLiteral("нет столбца «%1»").arg(ColumnTitles[column - 1]);
        return false;
    }
    for (std::size_t extra = GridModel::ColCount; extra < line.count; ++extra)
        if (!line.Field(extra).empty()) {
            column = extra + 1;
            why = QStringLiteral("в ведомости нет столбца %1").arg(column);
            return false;
        }
    record = TPayRecord{};
    std::string bytes;
    for (column = 1; column <= GridModel::ColCount; ++column) {
        const std::string_view field = line.Field(column - 1);
        if (!fieldToBytes(field, bytes, why))
            return false;
        const bool real = column == 4 || column == 5;
        try {
            switch (column) {
            case 1:
                record.Number = TextToInt(bytes);
                break;
            case 2:
                record.SetFullName(bytes);
                break;
            case 3:
                record.Grade = TextToInt(bytes);
                break;
            case 4:
                record.RateCoef = TextToDouble(bytes);
                break;
            default:
                record.Accrued = TextToDouble(bytes);
                break;
            }
        } catch (const EOverflow &) {
            why = QStringLiteral("«%1» вне пределов вещественного числа").arg(QString::fromUtf8(field));
            return false;
        } catch (const EConvertError &) {
            why = (real ? QStringLiteral("«%1» — не вещественное число") : QStringLiteral("«%1» — не целое число"))
                      .arg(QString::fromUtf8(field));
            return false;
        }
    }
    return true;
}

CsvLines readStatementCsv(std::string_view csv)
{
    if (csv.starts_with("\xEF\xBB\xBF"))
        csv.remove_prefix(3);
    CsvLines lines;
    DelimitedReader reader(csv, GuessDelimiter(csv));
    DelimitedRecord line;
    bool first = true;
    while (reader.Next(line)) {
        if (line.error.empty() && line.count == 1 && line.Field(0).empty())
            continue;
        if (std::exchange(first, false)) {
            const std::string_view head = line.Field(0);
            if (line.error.empty() &&
                std::none_of(head.begin(), head.end(), [](char c) { return c >= '0' && c <= '9'; }))
                continue;
        }
        TPayRecord record;
        std::size_t column = line.errorField;
        QString why = QStringLiteral("кавычки не на месте");
        if (line.error.empty() && csvLineToRecord(line, record, column, why)) {
            lines.records.push_back(record);
            continue;
        }
        lines.refusals << QStringLiteral("строка %1, столбец %2: %3").arg(line.line).arg(column).arg(why);
    }
    return lines;
}

std::string wholeFile(const QString &fileName)
{
    const int fd = ::open(QFile::encodeName(fileName).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw InOutErrorFromErrno(errno);
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            const int error = errno;
            ::close(fd);
            throw InOutErrorFromErrno(error);
        }
        if (got == 0)
            break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return text;
}

// The first few refused lines and how many there were.
QString refusedLines(const QStringList &refusals)
{
    constexpr qsizetype Shown = 5;
    QString text = refusals.mid(0, Shown).join(QLatin1Char('\n'));
    if (refusals.size() > Shown)
        text += QStringLiteral("\n…и ещё %1.").arg(refusals.size() - Shown);
    return text;
}
} // namespace

void TForm1::wireClipboardAndDrop()
{
    new GridClipboard(
        StringGrid1, [this](const QString &text) { PasteIntoStatement(text); }, this);
    new GridClipboard(
        StringGrid2,
        [this](const QString &) { showNotice(QStringLiteral("Вставка отменена: таблица выборки не редактируется.")); },
        this);
    new FileDropTarget(this, [this](const QString &fileName) { OpenDroppedFile(fileName); });
}

void TForm1::PasteIntoStatement(const QString &text)
{
    // As a command, so that the views hear of it once and a failure is reported.
    m_pasteText = text;
    Run(&TForm1::pasteCells);
    m_pasteText.clear();
}

void TForm1::pasteCells()
{
    std::vector<std::vector<QString>> rows = GridClipboard::Rows(m_pasteText);
    const QRect selected = StringGrid1->SelectedCells();
    if (rows.empty() || selected.isEmpty())
        return;
    // At the selection's top-left, never into the header row. Whole rows take
    // whole copied rows from the name on: the number stays the row's own.
    int firstCol = selected.left();
    const int firstRow = std::max(selected.top(), 1);
    if (StringGrid1->WholeRowsSelected()) {
        firstCol = 1;
        if (std::all_of(rows.begin(), rows.end(), [](const auto &row) { return row.size() == GridModel::ColCount; }))
            for (auto &row : rows)
                row.erase(row.begin());
    }
    // One copied cell fills a selected range, as spreadsheets do.
    const bool fill = rows.size() == 1 && rows[0].size() == 1 && selected.width() * selected.height() > 1 &&
                      !StringGrid1->WholeRowsSelected();
    if (fill) {
        rows.assign(static_cast<std::size_t>(selected.bottom() - firstRow + 1),
                    std::vector<QString>(static_cast<std::size_t>(selected.width()), rows[0][0]));
    }
    std::size_t width = 0;
    for (const auto &row : rows)
        width = std::max(width, row.size());
    const int fits = GridModel::ColCount - firstCol;
    if (static_cast<int>(width) > fits) {
        showNotice(QStringLiteral("Вставка отменена: в ней столбцов %1, а от столбца «%2» до конца таблицы "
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
            const std::string_view number = StringGrid1->Cells(0, row);
            const QString shown =
                row < StringGrid1->RowCount() && !number.empty() ? Cp1251::ToUnicode(number) : QString::number(row);
            showNotice(QStringLiteral("Вставка отменена: знак %1 в строке № %2, столбец «%3», не может быть в "
                                      "таблице.")
                           .arg(codePoint(field, at), shown, ColumnTitles[firstCol + static_cast<int>(k)]));
            return;
        }
    const int lastRow = firstRow + static_cast<int>(rows.size()) - 1;
    TableChange change(*this, QStringLiteral("Вставить"));
    change.Cells(StringGrid1, firstCol, firstCol + static_cast<int>(width) - 1, firstRow, lastRow);
    GridItemModel &items = *StringGrid1->ItemModel();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const int row = firstRow + static_cast<int>(i);
        while (StringGrid1->RowCount() <= row)
            Button1Click();
        for (std::size_t k = 0; k < rows[i].size(); ++k)
            items.setData(items.IndexOf(firstCol + static_cast<int>(k), row), rows[i][k], Qt::EditRole);
    }
}

void TForm1::OpenFile(const QString &fileName)
{
    OpenDialog1.PresetFileName(fileName);
    Run(&TForm1::Button4Click);
}

void TForm1::OpenDroppedFile(const QString &fileName)
{
    if (fileName.endsWith(QLatin1String(".dat"), Qt::CaseInsensitive)) {
        OpenFile(fileName);
    } else if (fileName.endsWith(QLatin1String(".csv"), Qt::CaseInsensitive)) {
        m_dropName = fileName;
        Run(&TForm1::importCsv);
        m_dropName.clear();
    } else {
        showNotice(QStringLiteral("Файл не открыт: на окно можно перетащить один файл ведомости (.dat) или "
                                  "таблицу CSV (.csv)."));
    }
}

void TForm1::importCsv()
{
    const CsvLines lines = readStatementCsv(wholeFile(m_dropName));
    const QString name = QFileInfo(m_dropName).fileName();
    if (lines.records.empty()) {
        QString text = QStringLiteral("Таблица не заменена: в файле %1 нет ни одной строки ведомости.").arg(name);
        if (!lines.refusals.isEmpty())
            text +=
                QStringLiteral("\nНе прочитаны строк: %1.\n").arg(lines.refusals.size()) + refusedLines(lines.refusals);
        showNotice(text);
        return;
    }
    showRecords(lines.records, QStringLiteral("Перетащить файл"));
    if (!lines.refusals.isEmpty())
        showNotice(QStringLiteral("Из файла %1 не прочитаны строк: %2, остальные в таблице.\n")
                       .arg(name)
                       .arg(lines.refusals.size()) +
                   refusedLines(lines.refusals));
}
