// Undo and redo of the tables' changes: random command sequences undone and
// redone against the states they passed through, and the history's budget.
#include <QApplication>
#include <QFile>
#include <QRandomGenerator>
#include <QTest>

#include <functional>
#include <vector>

#include "support/FormFixture.h"
#include "window/GridItemModel.h"
#include "window/TableHistory.h"

namespace {
// Large enough for Open and processing to share the rows out among threads.
constexpr int LargeRecords = 2 * GridModel::ChunkRows + 4000;

// What the user sees of the form: both tables' shown cells (as a hash for a
// large table), their shapes, the counts and labels, the current cell.
struct FormState
{
    QStringList shape;
    quint64 cells = 0;
    // Compares the shape and the hash, so a moved cursor alone makes two states differ.
    bool operator==(const FormState &) const = default;
};

// QCOMPARE finds this by argument lookup to print a mismatch, and frees the returned array itself.
char *toString(const FormState &state)
{
    return QTest::toString(state.shape.join(QLatin1Char(' ')) + QStringLiteral(" cells %1").arg(state.cells, 0, 16));
}

// Folds both grids into one running hash, row by row, so a large table costs eight bytes per state
// instead of a copy of its cells. Equal hashes make equal cells very likely, not certain.
FormState stateOf(TForm1 &form)
{
    FormState state;
    quint64 hash = 1469598103934665603u;
    for (TStringGrid *grid : {form.StringGrid1, form.StringGrid2}) {
        const GridModel &cells = grid->Model();
        state.shape << QStringLiteral("rows %1 fixed %2 cursor %3,%4")
                           .arg(cells.RowCount())
                           .arg(cells.FixedRows())
                           .arg(cells.CursorCol())
                           .arg(cells.CursorRow());
        for (int row = 0; row < cells.RowCount(); ++row)
            for (int col = 0; col < GridModel::ColCount; ++col) {
                for (const char c : cells.Cells(col, row))
                    hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211u;
                // Ends a cell with a value no byte can have. Without it, "ab" next to "c" would
                // hash like "a" next to "bc".
                hash = (hash ^ 0x100u) * 1099511628211u;
            }
    }
    state.cells = hash;
    state.shape << QString::number(form.RecordCount) << form.Label4->text() << form.Label7->text();
    return state;
}

// Selects the block between two corners, both included. The current index is set first because
// that call changes the selection too; ClearAndSelect then replaces it with the block.
void select(TStringGrid &grid, int firstCol, int firstRow, int lastCol, int lastRow)
{
    const GridItemModel &items = *grid.ItemModel();
    grid.setCurrentIndex(items.IndexOf(firstCol, firstRow));
    grid.selectionModel()->select(QItemSelection(items.IndexOf(firstCol, firstRow), items.IndexOf(lastCol, lastRow)),
                                  QItemSelectionModel::ClearAndSelect);
}

// The same count gives the same records, with values derived from the index: i = 1 gives "Сидоров
// 1", 2 and 0.6, and i = 97 wraps the name to "Сидоров 0". A count of zero gives an empty vector.
std::vector<TPayRecord> records(int count)
{
    std::vector<TPayRecord> result;
    for (int i = 1; i <= count; ++i)
        result.push_back(payRecord(i, QStringLiteral("Сидоров %1").arg(i % 97), 1 + i % 9, (5 + i % 11) / 10.0, 0));
    return result;
}
} // namespace

class TestUndo : public QObject
{
    Q_OBJECT

private slots:
    void init() { m_fixture = std::make_unique<FormFixture>(); }
    void cleanup()
    {
        m_fixture.reset();
        // The budget is static and outlives the form, so a test that lowers it would otherwise
        // limit the tests after it.
        TableHistory::SetBudget(std::nullopt);
    }

    void randomCommandsUndoAndRedo_data();
    void randomCommandsUndoAndRedo();
    void typedEditIsOneStep();
    void undoOfClearKeepsTheOldTableItself();
    void failedOpenIsOneStep();
    void undoOfProcessingKeepsFieldsAsFields();
    void undoRestoresTitleFields_data();
    void undoRestoresTitleFields();
    void budgetDropsOldestSteps();
    void tableReplacedPastTheBudgetIsKept();
    void stepThatCannotBeKeptIsTold();
    void droppedStepsKeepWhetherTheFileDiffers_data();
    void droppedStepsKeepWhetherTheFileDiffers();

private:
    FormFixture &f() { return *m_fixture; }
    TForm1 &form() { return m_fixture->form(); }
    // Moves the cursor or selection as a random command needs, and returns the command.
    std::function<void()> randomCommand(QRandomGenerator &random, int records);
    void typeInto(int col, int row, const QString &text);
    void typeHere(const QString &text);
    std::unique_ptr<FormFixture> m_fixture;
};

void TestUndo::typeInto(int col, int row, const QString &text)
{
    TStringGrid &grid = f().statement();
    grid.setCurrentIndex(grid.ItemModel()->IndexOf(col, row));
    typeHere(text);
}

// The first key goes to the grid and opens the editor, which then has the focus and takes the
// rest: of "12", the grid gets 1 and the editor 2. Needs an active window, or there is no focus
// widget. A failed check here leaves only this function, so a caller that must stop has to ask
// currentTestFailed.
void TestUndo::typeHere(const QString &text)
{
    TStringGrid &grid = f().statement();
    QTest::keyClicks(&grid, text.left(1));
    QVERIFY(grid.IsEditing());
    QTest::keyClicks(QApplication::focusWidget(), text.mid(1));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QTRY_VERIFY(!grid.IsEditing());
}

// Draws the arguments and places the cursor at once, but leaves the change itself to the returned
// function. The caller can thus record the state between the two, with the cursor where the undo
// should bring it back.
std::function<void()> TestUndo::randomCommand(QRandomGenerator &random, int records)
{
    TStringGrid &grid = f().statement();
    const int rows = grid.RowCount();
    const bool dataRows = grid.FixedRows() == 1;
    // Rows run from 1 to rows - 1, skipping the header; this needs at least two rows, so it is
    // called only when dataRows holds.
    auto anyRow = [&] { return 1 + random.bounded(rows - 1); };
    auto anyCol = [&] { return 1 + random.bounded(GridModel::ColCount - 1); };
    auto click = [](QPushButton *button) { return [button] { button->click(); }; };
    switch (random.bounded(10)) {
    case 0:
        // Without data rows the cell commands leave the switch and fall back to Button1.
        if (!dataRows)
            break;
        grid.setCurrentIndex(grid.ItemModel()->IndexOf(anyCol(), anyRow()));
        return [this, text = QString::number(random.bounded(1, 30))] { typeHere(text); };
    case 1:
        if (!dataRows)
            break;
        grid.setCurrentIndex(grid.ItemModel()->IndexOf(1 + random.bounded(2), anyRow()));
        return [this, text = QStringLiteral("Петров\t4\t1,5\nКозлов\t%1\n").arg(random.bounded(9))] {
            form().PasteIntoStatement(text);
        };
    case 2: {
        if (!dataRows)
            break;
        const int col = anyCol(), row = anyRow();
        // The block is at most two columns by three rows and is cut at the edges: from column 4 in
        // the last row, only that one cell is selected.
        select(grid, col, row, std::min(col + 1, 4), std::min(row + 2, rows - 1));
        return [&grid, key = random.bounded(2) ? Qt::Key_Delete : Qt::Key_Backspace] { QTest::keyClick(&grid, key); };
    }
    case 3:
        return click(form().Button1);
    case 4:
    // Two of the ten draws lead here, so Button2 is clicked about twice as often as a button with
    // one.
    case 9:
        // In a large table, deep inside it.
        if (dataRows)
            grid.setCurrentIndex(grid.ItemModel()->IndexOf(1, records > 1000 ? 2 : anyRow()));
        return click(form().Button2);
    case 5:
        return click(form().Button3);
    case 6:
        return [this] {
            f().chooseFile(QStringLiteral("statement.dat"));
            form().Button4->click();
        };
    case 7:
        return click(form().Button6);
    case 8:
        // The name is drawn now and kept in the closure, so running the command takes nothing more
        // from the generator.
        return [this, name = random.bounded(2) ? QStringLiteral("statement.dat") : QStringLiteral("statement.csv")] {
            form().OpenDroppedFile(f().path(name));
        };
    }
    return click(form().Button1);
}

void TestUndo::randomCommandsUndoAndRedo_data()
{
    QTest::addColumn<int>("records");
    QTest::addColumn<int>("steps");
    QTest::addColumn<quint32>("seed");
    // Fixed seeds make a failing sequence repeatable; the large table gets fewer steps, as each
    // state hashes all its cells.
    QTest::newRow("small statement, seed 1") << 5 << 60 << 1u;
    QTest::newRow("small statement, seed 2") << 3 << 60 << 2u;
    QTest::newRow("small statement, seed 3") << 8 << 60 << 3u;
    QTest::newRow("large statement") << LargeRecords << 12 << 4u;
}

void TestUndo::randomCommandsUndoAndRedo()
{
    QFETCH(int, records);
    QFETCH(int, steps);
    QFETCH(quint32, seed);
    // The fetched int hides the helper of the same name, hence the leading colons.
    writeRecords(f().path(QStringLiteral("statement.dat")), ::records(records));
    QFile csv(f().path(QStringLiteral("statement.csv")));
    QVERIFY(csv.open(QIODevice::WriteOnly));
    csv.write(QStringLiteral("1;Кузнецов;3;1,5;0\n2;Смирнов;12;2;0\n3;refused;x;1;0\n").toUtf8());
    csv.close();
    form().show();
    form().activateWindow();
    // The typed commands send keys to the focus widget, which is null while no window is active.
    QVERIFY(QTest::qWaitForWindowActive(&form()));
    f().statement().setFocus();
    QUndoStack &stack = form().History->Stack();
    QCOMPARE(stack.count(), 0);

    // The state before and after each step, as the user saw it.
    QRandomGenerator random(seed);
    // Two lists are needed because the cursor may move between commands, so after[i] need not
    // equal before[i + 1].
    std::vector<FormState> before, after;
    for (int i = 0; i < steps; ++i) {
        const std::function<void()> command = randomCommand(random, records);
        const FormState start = stateOf(form());
        command();
        if (QTest::currentTestFailed())
            return;
        const FormState now = stateOf(form());
        // Nothing is undone in this loop, so the stack can be matched against the recorded steps:
        // a higher count means the command made a step.
        if (stack.count() > static_cast<int>(after.size())) {
            before.push_back(start);
            after.push_back(now);
        } else {
            QCOMPARE(now, start); // no step: nothing changed
        }
        // Also catches a command that pushed two steps where one was expected.
        QCOMPARE(stack.count(), static_cast<int>(after.size()));
    }
    // Guards against a run that tests little: of 60 commands at least 31 must make a step, of 12
    // at least 7.
    QVERIFY2(after.size() > static_cast<std::size_t>(steps) / 2, "most commands made a step");

    // Undone to the start, step by step, and redone to the end.
    for (std::size_t i = after.size(); i > 0; --i) {
        QTest::keyClick(&f().statement(), Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(stateOf(form()), before[i - 1]);
    }
    QVERIFY(!stack.canUndo());
    for (std::size_t i = 0; i < after.size(); ++i) {
        // Alternates the two redo shortcuts, Ctrl+Shift+Z on even steps and Ctrl+Y on odd ones.
        QTest::keyClick(&f().statement(), i % 2 ? Qt::Key_Y : Qt::Key_Z,
                        i % 2 ? Qt::ControlModifier : Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(stateOf(form()), after[i]);
    }
    // Back and forth at random.
    std::size_t done = after.size();
    // done counts the steps now applied. At 0 only redo is possible and at the full count only
    // undo; in between the generator decides. Undoing from done = 5 must give before[4], and
    // redoing from there after[4].
    for (int i = 0; i < 3 * steps; ++i) {
        if (done > 0 && (done == after.size() || random.bounded(2))) {
            form().Run(&TForm1::UndoClick);
            QCOMPARE(stateOf(form()), before[--done]);
        } else {
            form().Run(&TForm1::RedoClick);
            QCOMPARE(stateOf(form()), after[done++]);
        }
    }
    QVERIFY(f().errorReports.isEmpty());
}

void TestUndo::typedEditIsOneStep()
{
    form().show();
    form().activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&form()));
    const FormState start = stateOf(form());
    typeInto(1, 1, QStringLiteral("Ivanov"));
    QCOMPARE(form().History->Stack().count(), 1);
    // Enter moved down to the next row, which it adds no row for.
    QCOMPARE(f().statement().CursorRow(), 1);
    form().Button1->click();
    typeInto(2, 1, QStringLiteral("12"));
    QCOMPARE(f().statement().CursorRow(), 2);
    // The three steps are the first edit, the Button1 click and the second edit.
    QCOMPARE(form().History->Stack().count(), 3);
    // An edit taken back with Esc is no step.
    QTest::keyClicks(&f().statement(), QStringLiteral("7"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QCOMPARE(form().History->Stack().count(), 3);
    for (int i = 0; i < 3; ++i)
        form().Run(&TForm1::UndoClick);
    QCOMPARE(cell(f().statement(), 1, 1), QString());
    // Only the cell hashes are compared: the shape also holds the cursor, which typeInto places
    // after start was taken.
    QCOMPARE(stateOf(form()).cells, start.cells);
}

void TestUndo::undoOfClearKeepsTheOldTableItself()
{
    writeRecords(f().path(QStringLiteral("large.dat")), records(LargeRecords));
    f().chooseFile(QStringLiteral("large.dat"));
    form().Button4->click();
    const FormState opened = stateOf(form());
    // The address of the last row's text, kept for comparison only and not read through later.
    const char *deepCell = f().statement().Cells(1, LargeRecords).data();
    form().Button3->click();
    QCOMPARE(f().statement().RowCount(), 2);
    form().Run(&TForm1::UndoClick);
    QCOMPARE(stateOf(form()), opened);
    // The cells are the very ones the table held: none was copied.
    QCOMPARE(static_cast<const void *>(f().statement().Cells(1, LargeRecords).data()),
             static_cast<const void *>(deepCell));
    // So is the table before the Open.
    form().Run(&TForm1::UndoClick);
    QCOMPARE(f().statement().RowCount(), 2);
    QCOMPARE(form().Label4->text(), QStringLiteral("1"));
}

void TestUndo::undoOfProcessingKeepsFieldsAsFields()
{
    writeRecords(f().path(QStringLiteral("large.dat")), records(LargeRecords));
    f().chooseFile(QStringLiteral("large.dat"));
    form().Button4->click();
    const FormState opened = stateOf(form());
    const std::uint64_t openedBytes = f().statement().Model().StoredBytes();
    const std::uint64_t historyBytes = form().History->Bytes();
    const std::uint64_t selectionBytes = f().selection().Model().StoredBytes(); // the step keeps that table
    form().Edit1->setText(QStringLiteral("81000"));
    form().Button6->click();
    const FormState processed = stateOf(form());
    QVERIFY(processed != opened);
    // The pays go back and forth as their records' fields: no cell becomes a text.
    for (int i = 0; i < 2; ++i) {
        form().Run(&TForm1::UndoClick);
        QCOMPARE(stateOf(form()), opened);
        QCOMPARE(f().statement().Model().StoredBytes(), openedBytes);
        QVERIFY(f().statement().Model().RecordOf(LargeRecords).fields >> 4 & 1);
        form().Run(&TForm1::RedoClick);
        QCOMPARE(stateOf(form()), processed);
        QCOMPARE(f().statement().Model().StoredBytes(), openedBytes);
    }
    // Besides the old selection, the step keeps about a byte a row each way, not the pays' texts.
    const std::uint64_t stepBytes = form().History->Bytes() - historyBytes - selectionBytes;
    QVERIFY2(stepBytes < 4 * std::uint64_t(LargeRecords), qPrintable(QString::number(stepBytes)));
}

void TestUndo::failedOpenIsOneStep()
{
    fillStatement(form(), {{QStringLiteral("А"), QStringLiteral("1"), QStringLiteral("1")}});
    // Empties the stack so that the count below covers the Open alone.
    form().History->Clear();
    const FormState before = stateOf(form());
    // Three whole records and part of a fourth: the Open keeps three rows and reports the rest.
    writeRecords(f().path(QStringLiteral("cut.dat")), records(3), QByteArray(20, 'x'));
    f().chooseFile(QStringLiteral("cut.dat"));
    form().Button4->click();
    QCOMPARE(form().History->Stack().count(), 1);
    // Without a visible change, the comparison after the undo would prove nothing.
    QVERIFY(stateOf(form()) != before);
    form().Run(&TForm1::UndoClick);
    QCOMPARE(stateOf(form()), before);
}

void TestUndo::undoRestoresTitleFields_data()
{
    // After Open of a.dat at the designed threshold, a second command; undoing
    // it brings back the name and threshold the printout's title showed before.
    QTest::addColumn<int>("command");
    QTest::addColumn<QString>("nameAfter");
    QTest::addColumn<QString>("thresholdAfter");
    QTest::newRow("clear tables") << 0 << QString() << QStringLiteral("1000000");
    QTest::newRow("processing at another threshold") << 1 << QStringLiteral("a.dat") << QStringLiteral("100");
    QTest::newRow("open of another file") << 2 << QStringLiteral("b.dat") << QStringLiteral("1000000");
    QTest::newRow("dropped file") << 3 << QStringLiteral("b.dat") << QStringLiteral("1000000");
}

void TestUndo::undoRestoresTitleFields()
{
    QFETCH(int, command);
    QFETCH(QString, nameAfter);
    QFETCH(QString, thresholdAfter);
    writeRecords(f().path(QStringLiteral("a.dat")), records(3));
    writeRecords(f().path(QStringLiteral("b.dat")), records(4));
    f().chooseFile(QStringLiteral("a.dat"));
    form().Button4->click();
    const QString nameBefore = f().path(QStringLiteral("a.dat"));
    QCOMPARE(form().StatementName, nameBefore);
    QCOMPARE(form().SelectionThreshold, QStringLiteral("1000000"));
    switch (command) {
    case 0:
        form().Button3->click();
        break;
    case 1:
        form().Edit2->setText(QStringLiteral("100"));
        form().Button6->click();
        break;
    case 2:
        f().chooseFile(QStringLiteral("b.dat"));
        form().Button4->click();
        break;
    case 3:
        form().OpenDroppedFile(f().path(QStringLiteral("b.dat")));
        break;
    }
    const QString named = nameAfter.isEmpty() ? QString() : f().path(nameAfter);
    QCOMPARE(form().StatementName, named);
    QCOMPARE(form().SelectionThreshold, thresholdAfter);
    const QString edit2 = form().Edit2->text();
    form().Run(&TForm1::UndoClick);
    QCOMPARE(form().StatementName, nameBefore);
    QCOMPARE(form().SelectionThreshold, QStringLiteral("1000000"));
    // The fields keep their own undo: table undo leaves their texts alone.
    QCOMPARE(form().Edit2->text(), edit2);
    form().Run(&TForm1::RedoClick);
    QCOMPARE(form().StatementName, named);
    QCOMPARE(form().SelectionThreshold, thresholdAfter);
    // Undone to the bottom: a new table again.
    form().Run(&TForm1::UndoClick);
    form().Run(&TForm1::UndoClick);
    QCOMPARE(form().StatementName, QString());
    QVERIFY(f().errorReports.isEmpty());
}

void TestUndo::budgetDropsOldestSteps()
{
    // Each paste keeps about 2 × 20 × 30 bytes of texts.
    TableHistory::SetBudget(std::uint64_t{16} << 10);
    TStringGrid &grid = f().statement();
    QString block;
    for (int r = 0; r < 20; ++r)
        block += QStringLiteral("Имя длиной в тридцать знаков %1\n").arg(r, 2, 10, QLatin1Char('0'));
    std::vector<FormState> states{stateOf(form())};
    for (int i = 0; i < 40; ++i) {
        grid.setCurrentIndex(grid.ItemModel()->IndexOf(1, 1));
        // The closing line carries the step's number, so each paste differs from the one before it
        // and changes the table, although the block stays the same.
        form().PasteIntoStatement(block + QStringLiteral("шаг %1").arg(i, 2, 10, QLatin1Char('0')));
        states.push_back(stateOf(form()));
        QVERIFY(form().History->Bytes() <= form().History->Budget());
    }
    const int kept = form().History->Stack().count();
    // The upper bound shows that steps were dropped, the lower one that the history still holds
    // several.
    QVERIFY2(kept > 3 && kept < 40, qPrintable(QString::number(kept)));
    // The newest steps are those kept.
    for (int i = 0; i < kept; ++i)
        form().Run(&TForm1::UndoClick);
    // states holds the start and then one entry per paste, 41 in all, so undoing 13 kept steps,
    // for example, must lead to states[27].
    QCOMPARE(stateOf(form()), states[states.size() - 1 - static_cast<std::size_t>(kept)]);
    QVERIFY(!form().History->Stack().canUndo());
}

void TestUndo::tableReplacedPastTheBudgetIsKept()
{
    // Far less than the tables: Open and Clear keep the tables they replace all the same.
    TableHistory::SetBudget(std::uint64_t{4} << 10);
    form().Button1->click();
    const FormState start = stateOf(form());
    writeRecords(f().path(QStringLiteral("statement.dat")), records(500));
    f().chooseFile(QStringLiteral("statement.dat"));
    form().Button4->click();
    QCOMPARE(form().RecordCount, 500);
    const FormState opened = stateOf(form());
    form().Button3->click();
    // The older steps went to make room: Add row first, then the Open.
    QCOMPARE(form().History->Stack().count(), 1);
    form().Run(&TForm1::UndoClick);
    QCOMPARE(stateOf(form()), opened);
    QVERIFY(!form().History->Stack().canUndo());
    form().Run(&TForm1::RedoClick);
    QCOMPARE(f().statement().RowCount(), 2);
    form().Run(&TForm1::UndoClick);
    QVERIFY(stateOf(form()) != start);
    QVERIFY(f().errorReports.isEmpty());
    QVERIFY(f().notices.isEmpty());
}

void TestUndo::stepThatCannotBeKeptIsTold()
{
    writeRecords(f().path(QStringLiteral("statement.dat")), records(500));
    f().chooseFile(QStringLiteral("statement.dat"));
    form().Button4->click();
    form().Button1->click();
    QCOMPARE(form().History->Stack().count(), 2);
    // Emptying every cell copies them all: far past the budget.
    TableHistory::SetBudget(std::uint64_t{1} << 10);
    TStringGrid &grid = f().statement();
    grid.setFocus();
    select(grid, 1, 1, 4, grid.RowCount() - 1);
    form().Run(&TForm1::ClearSelectedCells);
    // The command ran, and the user heard once why undo has nothing left.
    QCOMPARE(cell(grid, 1, 250), QString());
    QCOMPARE(f().notices, QStringList{TableHistory::UnkeptStepNotice()});
    QCOMPARE(form().History->Stack().count(), 0);
    QVERIFY(form().History->Modified());
    // The next step that fits is kept again, with no word.
    form().Button1->click();
    QCOMPARE(form().History->Stack().count(), 1);
    QCOMPARE(f().notices.size(), 1);
    QVERIFY(f().errorReports.isEmpty());
}

void TestUndo::droppedStepsKeepWhetherTheFileDiffers_data()
{
    // After an Open, pastes that push the oldest steps out: the Open's own
    // step alone, or the first paste too.
    QTest::addColumn<int>("dropped");
    QTest::addColumn<bool>("modifiedAtBottom");
    QTest::newRow("the Open dropped: the bottom is the file") << 1 << false;
    QTest::newRow("a paste dropped too: the bottom is not") << 2 << true;
}

void TestUndo::droppedStepsKeepWhetherTheFileDiffers()
{
    QFETCH(int, dropped);
    QFETCH(bool, modifiedAtBottom);
    writeRecords(f().path(QStringLiteral("statement.dat")), records(3));
    f().chooseFile(QStringLiteral("statement.dat"));
    form().Button4->click();
    QVERIFY(!form().History->Modified());
    TStringGrid &grid = f().statement();
    QString block;
    for (int r = 0; r < 30; ++r)
        block += QStringLiteral("Имя длиной в тридцать шесть знаков %1\n").arg(r, 2, 10, QLatin1Char('0'));
    int pastes = 0;
    auto paste = [&] {
        grid.setCurrentIndex(grid.ItemModel()->IndexOf(1, 1));
        form().PasteIntoStatement(block + QString::number(pastes++));
    };
    // What a paste keeps: the first (which adds rows), then the others; the
    // budget holds three of the others, not the first beside them, nor the
    // Open's tables.
    const std::uint64_t opened = form().History->Bytes();
    paste();
    const std::uint64_t first = form().History->Bytes() - opened;
    paste();
    const std::uint64_t next = form().History->Bytes() - opened - first;
    QVERIFY(first + 3 * next < opened);
    TableHistory::SetBudget(3 * next + first / 2);
    auto droppedSoFar = [&] { return 1 + pastes - form().History->Stack().count(); };
    while (droppedSoFar() < dropped && pastes < 10)
        paste();
    QCOMPARE(droppedSoFar(), dropped);
    const int kept = form().History->Stack().count();
    QVERIFY(form().History->Modified());
    for (int i = 0; i < kept; ++i)
        form().Run(&TForm1::UndoClick);
    QVERIFY(!form().History->Stack().canUndo());
    QCOMPARE(form().History->Modified(), modifiedAtBottom);
    // The way back up is the changes again.
    form().Run(&TForm1::RedoClick);
    QVERIFY(form().History->Modified());
}

QTEST_MAIN(TestUndo)
#include "tst_undo.moc"
