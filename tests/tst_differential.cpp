// The window's commands against the statement kept as plain rows and loops:
// random sequences of Open (edge values, a record that cannot be shown),
// typing, paste, Add row, Delete row, Clear tables, processing, Save, undo and
// redo, and a change of the decimal separator between commands, at 1 and at 4
// workers. After every step every cell of both tables (hidden rows too), the
// counts, the labels, the notices and the bytes of every saved file agree.
#include <QScopeGuard>
#include <QTest>

#include <cstring>
#include <optional>
#include <random>

#include "statement/Exceptions.h"
#include "statement/Parallel.h"
#include "statement/TextConversions.h"
#include "support/FormFixture.h"
#include "support/ReferenceStatement.h"
#include "window/GridItemModel.h"
#include "window/TableHistory.h"

namespace {
// The window as the reference sees it.
struct Model
{
    ReferenceTable statement;
    ReferenceTable selection;
    // Row 0 holds the headings and is counted, so 2 means one row for records.
    int rowCount = 2;
    int selectionRows = 2;
    std::int32_t RecordCount = 1;
    std::string label4 = "1";
    std::string label7 = "...";
    // Kept between commands, because Save writes the whole object and any bytes its assignments
    // leave alone come from earlier use.
    TPayRecord PayRecord{};
    int notices = 0;
    int errorReports = 0;

    // Clears only the rows that are counted. The headings in row 0 stay, and so does whatever lies
    // in hidden rows from the old count on.
    static void clearTable(ReferenceTable &table, int &rows)
    {
        for (int r = 1; r < rows; ++r)
            for (int col = 0; col < 5; ++col)
                table.At(col, r).clear();
        rows = 2;
        table.At(0, 1) = "1";
    }
    // PayRecord and the counts of boxes shown are not part of what is cleared.
    void Clear()
    {
        clearTable(statement, rowCount);
        clearTable(selection, selectionRows);
        RecordCount = 1;
        label4 = "1";
        label7 = "...";
    }
    // The number goes to row RecordCount, but the cells cleared are those of the last row, and the
    // two can differ. With RecordCount 0 and two rows, the number 1 is written in row 1 while row
    // 2 is emptied.
    void Add()
    {
        ++rowCount;
        ++RecordCount;
        label4 = IntToText(RecordCount);
        statement.At(0, RecordCount) = IntToText(RecordCount);
        for (int col = 1; col < 5; ++col)
            statement.At(col, rowCount - 1).clear();
    }
    // Moves columns 1 to 4 up by one row and leaves the numbers in column 0 where they are. The
    // old last row keeps its texts and only becomes hidden: with four rows and the cursor on row
    // 2, row 3 is copied to row 2 and also stays. On the last row nothing moves, but both counts
    // still fall.
    void Delete(int cursorRow)
    {
        if (rowCount <= 1 || RecordCount <= 0)
            return;
        for (int k = cursorRow; k <= rowCount - 2; ++k)
            for (int col = 1; col < 5; ++col)
                statement.At(col, k) = statement.Cell(col, k + 1);
        --rowCount;
        --RecordCount;
        label4 = IntToText(RecordCount);
    }
    void Type(int col, int row, const std::string &text)
    {
        statement.At(col, row) = text;
        // Text below the last record makes every row down to it a record; the row count does not
        // change.
        if (row >= 1 && row > RecordCount) {
            RecordCount = row;
            label4 = IntToText(RecordCount);
        }
    }
    void Process()
    {
        clearTable(selection, selectionRows);
        // The selection is cleared before this call, so a failed run leaves only its own rows
        // there. The row count follows SelectedCount even then, but label7 keeps its earlier text
        // and a notice is counted instead.
        const ReferenceProcessing done = ReferenceProcess(statement, RecordCount, 72000, 1000000, selection);
        selectionRows = std::max(2, done.SelectedCount + 1);
        if (done.failed)
            ++notices;
        else
            label7 = IntToText(done.SelectedCount);
    }
    void Open(const std::vector<TPayRecord> &records)
    {
        Clear();
        RecordCount = ReferenceFill(statement, records);
        // PayRecord ends as the last record filled in, and a later Save starts from it.
        if (RecordCount > 0)
            PayRecord = records[static_cast<std::size_t>(RecordCount - 1)];
        rowCount = std::max(2, RecordCount + 1);
        // The count falls short when filling stopped before the end. A signalling NaN in the very
        // last record leaves the count equal to the size, so that record is looked at as well.
        // Either way label4 and label7 stay as Clear set them, and nothing is processed.
        if (RecordCount < static_cast<std::int32_t>(records.size()) ||
            (RecordCount > 0 && (IsSignallingNaN(PayRecord.RateCoef) || IsSignallingNaN(PayRecord.Accrued)))) {
            ++errorReports;
            return;
        }
        label4 = IntToText(RecordCount);
        Process();
    }
    // The tables and counts of another moment; the boxes shown stay counted.
    void Restore(const Model &other)
    {
        // The assignment below replaces every member, PayRecord included, so these two counts are
        // put aside first.
        const int shownNotices = notices;
        const int shownReports = errorReports;
        *this = other;
        notices = shownNotices;
        errorReports = shownReports;
    }
    QByteArray Save()
    {
        QByteArray bytes;
        int refused = 0;
        for (int r = 1; r <= RecordCount; ++r) {
            try {
                // The fields are set one after another in the shared PayRecord. When a text is
                // refused, the ones before it have already changed and nothing is written for that
                // row.
                PayRecord.Number = TextToInt(statement.Cell(0, r));
                PayRecord.SetFullName(statement.Cell(1, r));
                PayRecord.Grade = TextToInt(statement.Cell(2, r));
                PayRecord.RateCoef = TextToDouble(statement.Cell(3, r));
                PayRecord.Accrued = TextToDouble(statement.Cell(4, r));
                bytes.append(reinterpret_cast<const char *>(&PayRecord), sizeof PayRecord);
            } catch (const Exception &) {
                ++refused;
            }
        }
        // One notice for each refused row, or a single one when none was refused. Three records
        // with one refused give two records of bytes and one notice.
        notices += refused + (refused == 0 ? 1 : 0);
        return bytes;
    }
};

// Returns the first difference found, or an empty string when all agree. Counts and labels come
// before cells, as a wrong count usually explains the cells.
std::string differenceOf(FormFixture &f, const Model &model)
{
    TForm1 &form = f.form();
    auto counts = [](int window, int reference, const char *what) {
        return window == reference
                   ? std::string()
                   : std::string(what) + ": " + std::to_string(window) + " where " + std::to_string(reference);
    };
    for (const std::string &d :
         {counts(form.RecordCount, model.RecordCount, "RecordCount"),
          counts(f.statement().RowCount(), model.rowCount, "statement rows"),
          counts(f.selection().RowCount(), model.selectionRows, "selection rows"),
          counts(int(f.notices.size()), model.notices, "notices"),
          counts(int(f.errorReports.size()), model.errorReports, "error reports"),
          form.Label4->Caption() == model.label4 ? std::string() : "Label4: " + form.Label4->Caption(),
          form.Label7->Caption() == model.label7 ? std::string() : "Label7: " + form.Label7->Caption()})
        if (!d.empty())
            return d;
    // The reference may hold more rows than are shown, so the longer of the two is taken, and one
    // row past it must agree too.
    const int rows = int(std::max<std::size_t>(model.statement.rows.size(), std::size_t(model.rowCount))) + 1;
    std::string d = FirstDifference(f.statement().Model(), model.statement, rows);
    if (!d.empty())
        return "statement " + d;
    d = FirstDifference(f.selection().Model(), model.selection,
                        int(std::max<std::size_t>(model.selection.rows.size(), 2)) + 1);
    return d.empty() ? d : "selection " + d;
}
} // namespace

class TestDifferential : public QObject
{
    Q_OBJECT

private slots:
    // The number of workers is shared by the process, so it is put back after each row, failed
    // ones too.
    void cleanup() { SetWorkers(0); }
    void commandsMatchPlainRows_data();
    void commandsMatchPlainRows();
};

void TestDifferential::commandsMatchPlainRows_data()
{
    QTest::addColumn<int>("workers");
    QTest::addColumn<unsigned>("seed");
    // Each seed runs at both worker counts, which makes six rows.
    for (const int workers : {1, 4})
        for (const unsigned seed : {1u, 2u, 3u})
            QTest::newRow(
                QByteArray("seed " + QByteArray::number(seed) + " at " + QByteArray::number(workers)).constData())
                << workers << seed;
}

void TestDifferential::commandsMatchPlainRows()
{
    QFETCH(int, workers);
    QFETCH(unsigned, seed);
    SetWorkers(static_cast<std::size_t>(workers));
    // The standard fixes the output of mt19937, and the draws below use the remainder and no
    // distribution, so a failing seed can be run again.
    std::mt19937 random(seed);
    FormFixture f;
    TForm1 &form = f.form();
    Model model;
    // The reference tables start empty, while the form already shows the number 1 in its first
    // row.
    model.statement.At(0, 1) = "1";
    model.selection.At(0, 1) = "1";
    for (int col = 0; col < 5; ++col) {
        // The headings are copied from the window, so the comparison shows only that no command
        // changes them.
        model.statement.At(col, 0) = std::string(f.statement().Cells(col, 0));
        model.selection.At(col, 0) = std::string(f.selection().Cells(col, 0));
    }
    // Texts typed or pasted: as the window gets them, and as the cells hold them.
    struct Typed
    {
        // The cells hold Windows-1251 bytes, so the Cyrillic text needs both forms; for ASCII they
        // are the same.
        const char *utf8;
        std::string cells;
        QString Text() const { return QString::fromUtf8(utf8); }
    };
    // "1,5" and "0.5" use different separators, so a change of separator changes which of them is
    // a real. "1E400" is past the range of double.
    const Typed typed[] = {{"7", "7"},
                           {"1,5", "1,5"},
                           {"0.5", "0.5"},
                           {"12", "12"},
                           {"x", "x"},
                           {"1E400", "1E400"},
                           {"Ли", "\xCB\xE8"},
                           {"2000000000", "2000000000"},
                           {"1,0E+300", "1,0E+300"},
                           {"-3", "-3"}};
    SetDecimalSeparator(',');
    // QVERIFY2 returns from the function when it fails, so the separator is put back by a guard
    // and not at the end.
    auto restore = qScopeGuard([] { SetDecimalSeparator('.'); });
    // The model at each place of the undo history; none where it is not known.
    QUndoStack &history = form.History->Stack();
    // Entry i belongs to history index i, and entry 0 is the form as it starts.
    std::vector<std::optional<Model>> states(1, model);
    for (int step = 0; step < 60; ++step) {
        const unsigned action = random() % 14;
        // Both are taken before the command, so that afterwards it shows whether the command
        // pushed a step.
        const int index = history.index();
        const int count = history.count();
        QByteArray what;
        if (action == 0) {
            // Sometimes large enough for several chunks of the table and blocks of the threads.
            const std::size_t count = random() % 4 == 0 ? 2 * GridModel::ChunkRows + random() % 1000 : random() % 300;
            std::vector<TPayRecord> records = EdgeRecords(count, random);
            // A signalling NaN is put in at a random place. It is built from its bits, and the
            // count is checked first because an empty file has no record to change.
            if (count > 0 && random() % 3 == 0)
                records[random() % count].RateCoef = std::bit_cast<double>(std::uint64_t{0x7FF0000000000002u});
            const QString name = QStringLiteral("open%1.dat").arg(step);
            // The file has to exist and be chosen before Run, as the handler opens it at once.
            writeRecords(f.path(name), records);
            f.chooseFile(name);
            form.Run(&TForm1::Button4Click);
            model.Open(records);
            what = "Open of " + QByteArray::number(qulonglong(count));
        } else if (action == 1) {
            // Typed without the editor: a change the history does not see.
            const int row = 1 + int(random() % unsigned(std::max(1, f.statement().RowCount() - 1)));
            const int col = 1 + int(random() % 4);
            const std::string text = typed[random() % std::size(typed)].cells;
            f.statement().SetCells(col, row, text);
            form.StringGrid1SetEditText(col, row);
            model.Type(col, row, text);
            // Leaves exactly index + 1 entries with only the last one known, so neither undo nor
            // redo is tried until another command pushes a step.
            states.assign(std::size_t(index), std::nullopt);
            states.push_back(model); // an undo comes back here, but no further
            what = "typing at " + QByteArray::number(col) + "," + QByteArray::number(row);
        } else if (action <= 3) {
            // A cell, or a block of two by two where the rows are there.
            const int rows = f.statement().RowCount();
            if (rows < 2)
                continue; // no row to select
            const bool block = rows >= 3 && random() % 2 == 0;
            // Keeps the block inside the table. With five rows it starts at rows 1 to 3, so its
            // second row is at most 4, the last one; the column is held to 3 in the same way.
            const int row = 1 + int(random() % unsigned(std::max(1, rows - (block ? 2 : 1))));
            const int col = 1 + int(random() % (block ? 3 : 4));
            const auto &a = typed[random() % std::size(typed)];
            const auto &b = typed[random() % std::size(typed)];
            f.statement().setCurrentIndex(f.statement().ItemModel()->IndexOf(col, row));
            // Both texts are put in by one call of arg. The block reads a, b and below it b, a,
            // which tells rows from columns.
            form.PasteIntoStatement(block ? QStringLiteral("%1\t%2\n%2\t%1").arg(a.Text(), b.Text()) : a.Text());
            model.Type(col, row, a.cells);
            if (block) {
                model.Type(col + 1, row, b.cells);
                model.Type(col, row + 1, b.cells);
                model.Type(col + 1, row + 1, a.cells);
            }
            what = "paste at " + QByteArray::number(col) + "," + QByteArray::number(row);
        } else if (action == 4) {
            form.Run(&TForm1::Button1Click);
            model.Add();
            what = "Add row";
        } else if (action == 5) {
            f.statement().Model().SetCursor(1, 1 + int(random() % unsigned(f.statement().RowCount())));
            // The row asked for may be one past the last, so the reference uses the row the window
            // really took. It is read before the click, which may move the cursor.
            const int cursor = f.statement().CursorRow();
            form.Run(&TForm1::Button2Click);
            model.Delete(cursor);
            what = "Delete row";
        } else if (action == 6) {
            form.Run(&TForm1::Button3Click);
            model.Clear();
            what = "Clear tables";
        } else if (action == 7) {
            form.Run(&TForm1::Button6Click);
            model.Process();
            what = "processing";
        } else if (action == 8) {
            // Each step has a file name of its own, so an older file cannot pass for this one.
            const QString name = QStringLiteral("saved%1.dat").arg(step);
            f.chooseFile(name);
            form.Run(&TForm1::Button5Click);
            const QByteArray expected = model.Save();
            QVERIFY2(fileBytes(f.path(name)) == expected, qPrintable(QStringLiteral("Save at step %1").arg(step)));
            what = "Save";
        } else if (action == 9) {
            // The separator the system gives changes between commands.
            SetDecimalSeparator(DecimalSeparator() == ',' ? '.' : ',');
            what = QByteArray("separator ") + DecimalSeparator();
        } else if (action <= 11) {
            // Skipped at the start of the history, and where the state to return to is not known.
            if (index == 0 || !states[std::size_t(index) - 1])
                continue;
            form.Run(&TForm1::UndoClick);
            model.Restore(*states[std::size_t(index) - 1]);
            what = "undo";
        } else {
            // The bound is checked first, as there is no entry past the newest step.
            if (std::size_t(index) + 1 >= states.size() || !states[std::size_t(index) + 1])
                continue;
            form.Run(&TForm1::RedoClick);
            model.Restore(*states[std::size_t(index) + 1]);
            what = "redo";
        }
        if (action <= 8 && action != 1) {
            // A step pushed, none, or a history this cannot follow.
            if (history.index() == index + 1 && history.count() == index + 1) {
                // A new step drops the steps that could be redone, and their states go with them.
                // From index 2 of 5, entries 0 to 2 stay and the new state becomes entry 3.
                states.resize(std::size_t(index) + 1);
                states.push_back(model);
            } else if (history.index() == index && history.count() == count) {
                // The model may have changed without a step, in its counts of boxes or in
                // PayRecord, so the entry is renewed.
                states[std::size_t(index)] = model;
            } else {
                // The list is made to fit the index the history now has, with only the present
                // state known.
                states.assign(std::size_t(history.index()) + 1, std::nullopt);
                states.back() = model;
            }
        }
        const std::string difference = differenceOf(f, model);
        QVERIFY2(difference.empty(),
                 qPrintable(QStringLiteral("step %1, after %2: %3")
                                .arg(step)
                                .arg(QString::fromLatin1(what), QString::fromStdString(difference))));
    }
}

// The form and its grids are widgets and need an application object, which this macro creates.
QTEST_MAIN(TestDifferential)
#include "tst_differential.moc"
