/*
 * Checks the main window against its design and its behaviour under mouse, keyboard, clipboard,
 * dialogs and accessibility queries. For each test row a new FormFixture builds the form and
 * replaces dialogs and message boxes with recorded answers and lists, which the tests read back.
 * Tests that need keyboard focus first go through showAndActivate, then send events to the focus
 * widget, which is the cell editor while a cell is being edited. Grid cells are addressed by
 * column and row with the titles in row 0 and the numbers in column 0, while the item model counts
 * from the first ordinary cell.
 */
#include <QAbstractButton>
#include <QAbstractItemModelTester>
#include <QAccessible>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QMessageBox>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTimer>
#include <QTest>

#include <deque>

#include "support/FormFixture.h"
#include "statement/Exceptions.h"
#include "window/GridItemModel.h"
#include "window/MessageBoxes.h"
#include "window/RegionalSettings.h"
#include "window/TableHistory.h"

// Columns of a QtTest data table are stored by meta type; accessibleControls_data has one of
// QAccessible::Role.
Q_DECLARE_METATYPE(QWidget *)
Q_DECLARE_METATYPE(QAccessible::Role)

namespace {
// One line of the design table, from which both the geometry and the overlap tests are driven.
struct Control
{
    // Points to a string literal, so it stays valid after the form it was listed for is gone; it
    // is also the key for controlNamed.
    const char *name;
    // Left, top, width and height in the window's coordinates.
    QRect designed;
    // Empty for the two tables, for which captionOf returns an empty string too.
    QString caption;
};

// Captions are those after start-up, so Label4 already reads 1. A control added here also needs
// its entry in controlNamed, or the tests get a null widget for it.
QList<Control> designedControls(TForm1 &form)
{
    Q_UNUSED(form);
    return {
        {"Label1", {16, 8, 286, 16}, QStringLiteral("Ведомость начисления заработной платы.")},
        {"StringGrid1", {16, 54, 417, 291}, {}},
        {"Label2", {16, 32, 169, 13}, QStringLiteral("Размер базовой величины (руб.):")},
        {"Edit1", {192, 27, 96, 21}, QStringLiteral("72000")},
        {"Label3", {16, 352, 142, 13}, QStringLiteral("Количество записей в базе:")},
        {"Label4", {168, 352, 12, 13}, QStringLiteral("1")},
        {"Label5", {16, 376, 185, 13}, QStringLiteral("Выборка записей с начислением >= ")},
        {"Edit2", {207, 373, 72, 21}, QStringLiteral("1000000")},
        {"StringGrid2", {8, 400, 417, 161}, {}},
        {"Label6", {16, 568, 166, 13}, QStringLiteral("Количество записей в выборке: ")},
        {"Label7", {192, 568, 12, 13}, QStringLiteral("...")},
        {"Button1", {448, 56, 110, 25}, QStringLiteral("Добавить строку")},
        {"Button2", {448, 87, 110, 25}, QStringLiteral("Удалить строку")},
        {"Button3", {448, 120, 110, 25}, QStringLiteral("Очистить таблицы")},
        {"Button4", {448, 152, 110, 25}, QStringLiteral("Открыть файл")},
        {"Button5", {448, 183, 110, 25}, QStringLiteral("Сохранить файл")},
        {"Button6", {448, 216, 110, 25}, QStringLiteral("Обработка")},
        {"Button7", {448, 247, 110, 25}, QStringLiteral("Выход")},
        {"Label8", {293, 376, 22, 13}, QStringLiteral("руб.")},
    };
}

// Compares the text of the names, not their pointers, and returns null for a name that is not
// listed.
QWidget *controlNamed(TForm1 &form, const char *name)
{
    const std::pair<const char *, QWidget *> controls[] = {
        {"Label1", form.Label1},           {"StringGrid1", form.StringGrid1},
        {"Label2", form.Label2},           {"Edit1", form.Edit1},
        {"Label3", form.Label3},           {"Label4", form.Label4},
        {"Label5", form.Label5},           {"Edit2", form.Edit2},
        {"StringGrid2", form.StringGrid2}, {"Label6", form.Label6},
        {"Label7", form.Label7},           {"Button1", form.Button1},
        {"Button2", form.Button2},         {"Button3", form.Button3},
        {"Button4", form.Button4},         {"Button5", form.Button5},
        {"Button6", form.Button6},         {"Button7", form.Button7},
        {"Label8", form.Label8},
    };
    for (const auto &[controlName, widget] : controls)
        if (qstrcmp(controlName, name) == 0)
            return widget;
    return nullptr;
}

// Types text as keystrokes; unlike QTest::keyClicks it takes any character.
void typeText(QWidget *widget, const QString &text)
{
    // Each UTF-16 unit goes out as its own press and release. The key code is unknown, so the
    // receiver has just the text to go by, whatever the keyboard layout.
    for (const QChar ch : text)
        QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(ch), Qt::NoModifier);
}

// Delivers the event straight to the widget, bypassing the window's own mouse handling, so a drag
// keeps reaching the widget even at points outside it.
void sendMouse(QWidget *widget, QEvent::Type type, QPoint pos, Qt::MouseButtons buttons)
{
    // Qt's convention: a move is caused by no button, and the buttons reported with a release are
    // those still held, hence none here.
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    if (type == QEvent::MouseButtonRelease)
        buttons = Qt::NoButton;
    QMouseEvent event(type, pos, widget->mapToGlobal(pos), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

// Gives the visible text of labels, buttons and entry fields alike; other widgets, such as the
// tables, give an empty string.
QString captionOf(QWidget *widget)
{
    if (auto *label = qobject_cast<QLabel *>(widget))
        return label->text();
    if (auto *button = qobject_cast<QPushButton *>(widget))
        return button->text();
    if (auto *edit = qobject_cast<QLineEdit *>(widget))
        return edit->text();
    return {};
}
} // namespace

// QtTest runs the private slots in the order declared and feeds a test from the slot of the same
// name ending in _data. initTestCase runs once before them all, init and cleanup around each data
// row, so a test may leave the form in whatever state it likes.
class TestWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init() { m_fixture = std::make_unique<FormFixture>(); }
    // Destroys the form at once, so two fixtures do not exist side by side when the next init
    // builds its own.
    void cleanup() { m_fixture.reset(); }

    void windowAsDesigned();
    void controls_data();
    void controls();
    void noCaptionCutAndNoOverlap();
    void tabVisitsControlsInOrder();
    void gridsAsDesigned();
    void numberColumnSizedByItsHeaderBorder();
    void numberColumnBorderFollowsTheMouse_data();
    void numberColumnBorderFollowsTheMouse();
    void scrollBarsOnlyWhenContentsOverflow();
    void fixedCellsAreNotEditable();
    void headerRowBecomesOrdinaryWhenAlone();
    void longTextsAreNotCut();
    void typingEditsAndCommandSeesIt();
    void escapeRestoresEnterCommits();
    void refusedCharacters();
    void buttonsRunTheirCommands_data();
    void buttonsRunTheirCommands();
    void enterInEntryFieldsRunsNothing();
    void shortcutsRunTheirCommands_data();
    void shortcutsRunTheirCommands();
    void noShortcutInsideAnEditor();
    void deleteAndBackspaceClearSelectedCells();
    void enterCommitsAndMovesDown();
    void addRowPutsTheCursorOnTheNewName_data();
    void addRowPutsTheCursorOnTheNewName();
    void tabAtARowsEndGoesToTheNextName_data();
    void tabAtARowsEndGoesToTheNextName();
    void tableKeysAreTheEntryFieldsOwnThere();
    void contextMenuOffersTheTableKeys();
    void shiftF10OpensTheContextMenu();
    void fileDialogsAsDesigned();
    void fileDialogsStartWhereTheLastFileWas();
    void accessibleControls_data();
    void accessibleControls();
    void everyFocusableControlHasAName();
    void columnHeadersReadWithoutBlanks();
    void realMessageBoxes_data();
    void realMessageBoxes();
    void errorReportText_data();
    void errorReportText();
    void errorReportShowsAKeptCopysPath();
    void itemModelKeepsQtContract();
    void manyNewRowsReachTheViewInPieces();

private:
    // Valid between init and cleanup; the fixture does not exist in initTestCase or in the _data
    // slots.
    FormFixture &f() { return *m_fixture; }
    TForm1 &form() { return m_fixture->form(); }
    void showAndActivate();
    std::unique_ptr<FormFixture> m_fixture;
};

// A failure here makes QtTest skip the tests, so missing fonts are reported once instead of as
// dozens of wrong widths.
void TestWindow::initTestCase()
{
    // Offscreen text is measured from real fonts: without any, every width reads 0.
    if (QFontDatabase::families().isEmpty())
        QFAIL("No fonts are installed: the test command installs fonts-liberation.");
    if (!QFontDatabase::families().contains(QStringLiteral("Tahoma")) &&
        !QFontDatabase::families().contains(QStringLiteral("Liberation Sans")))
        QFAIL("Neither Tahoma nor its stand-in Liberation Sans is installed (package fonts-liberation).");
}

// QApplication::focusWidget is null until the window is active, so tests that send keys to it must
// come through here first.
void TestWindow::showAndActivate()
{
    form().show();
    form().activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&form()));
}

// Checks the title, size, fonts and colours before the window is shown, then its place on the
// screen, which is known after showing.
void TestWindow::windowAsDesigned()
{
    QCOMPARE(form().windowTitle(), QStringLiteral("Пример к ЛР9. Программирование с использованием записей и файлов."));
    QCOMPARE(form().size(), QSize(566, 606));
    // Sizes are compared in pixels, which do not depend on the screen's resolution as points
    // would.
    QCOMPARE(form().font().pixelSize(), 11);
    // The designed face where it is installed, else its stand-in.
    const QString face = QFontDatabase::families().contains(QStringLiteral("Tahoma"))
                             ? QStringLiteral("Tahoma")
                             : QStringLiteral("Liberation Sans");
    // QFontInfo tells the font really matched, where QFont would repeat the family asked for.
    QCOMPARE(QFontInfo(form().font()).family(), face);
    QCOMPARE(QFontInfo(form().Label1->font()).family(), face);
    QCOMPARE(form().Label1->font().pixelSize(), 13);
    QVERIFY(form().Label1->font().bold());
    QVERIFY(!form().Label2->font().bold());
    QCOMPARE(form().palette().color(QPalette::Window), form().palette().color(QPalette::Button));

    form().show();
    QVERIFY(QTest::qWaitForWindowExposed(&form()));
    // The available geometry leaves out panels and docks, so the window is expected in the middle
    // of what remains.
    const QPoint screenCentre = form().screen()->availableGeometry().center();
    const QPoint centre = form().frameGeometry().center();
    // Halving odd sizes and frame widths rounds, so the two centres may be up to two pixels apart,
    // counted across and down together.
    QVERIFY2((centre - screenCentre).manhattanLength() <= 2,
             qPrintable(QStringLiteral("centre %1,%2 on a screen centred at %3,%4")
                            .arg(centre.x())
                            .arg(centre.y())
                            .arg(screenCentre.x())
                            .arg(screenCentre.y())));
    QVERIFY(form().maximumSize().width() > 566); // resizable

    // Growing from 566 by 606 would shift the last button if the controls were laid out or
    // anchored to the edges.
    form().resize(800, 800);
    QCOMPARE(form().Button7->geometry(), QRect(448, 247, 110, 25)); // controls stay put
}

// QtTest calls this before init, so the member fixture is still null and a local one supplies the
// form.
void TestWindow::controls_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("designed");
    QTest::addColumn<QString>("caption");
    FormFixture fixture;
    for (const Control &control : designedControls(fixture.form()))
        QTest::newRow(control.name) << QString::fromLatin1(control.name) << control.designed << control.caption;
}

void TestWindow::controls()
{
    // The caption column is not fetched here; QTEST reads it from the current data row by name.
    QFETCH(QString, name);
    QFETCH(QRect, designed);
    QWidget *widget = controlNamed(form(), name.toLatin1().constData());
    QVERIFY(widget);
    QTEST(captionOf(widget), "caption");
    QCOMPARE(widget->pos(), designed.topLeft());
    if (qobject_cast<QLabel *>(widget)) {
        // Labels fit their caption; the stand-in font keeps them within 3 % of the design
        // (Label4 was designed with "...", which start-up replaces).
        QCOMPARE(widget->height(), designed.height());
        // The width must be exactly what the current text needs, neither clipped nor left at the
        // design's figure.
        QCOMPARE(widget->width(), widget->sizeHint().width());
        // The division is on integers: for Label1 286 * 3 / 100 gives 8 pixels of tolerance, for
        // Label8 with its 22 pixels it gives 0, and the floor of 3 applies.
        if (name != QStringLiteral("Label4"))
            QVERIFY2(std::abs(widget->width() - designed.width()) <= std::max(3, designed.width() * 3 / 100),
                     qPrintable(QStringLiteral("width %1").arg(widget->width())));
    } else {
        QCOMPARE(widget->size(), designed.size());
    }
}

// Checks that each text fits its control and that no two controls share a pixel, with the record
// counts at seven digits.
void TestWindow::noCaptionCutAndNoOverlap()
{
    // The two counts are the captions that grow at run time, so they are set to a long value
    // before anything is measured.
    form().Label4->SetCaption("1000000");
    form().Label7->SetCaption("1000000");
    QList<QWidget *> widgets;
    for (const Control &control : designedControls(form()))
        widgets << controlNamed(form(), control.name);
    for (QWidget *widget : widgets) {
        if (auto *label = qobject_cast<QLabel *>(widget)) {
            QVERIFY2(label->fontMetrics().horizontalAdvance(label->text()) <= label->width(),
                     qPrintable(label->text()));
            QVERIFY2(label->fontMetrics().height() <= label->height() + 1, qPrintable(label->text()));
        }
        // The size hint includes the style's own padding, so it may exceed the button by 10
        // pixels, but the bare text plus 8 must fit. A button 110 wide takes text up to 102.
        if (auto *button = qobject_cast<QPushButton *>(widget))
            QVERIFY2(button->sizeHint().width() <= button->width() + 10 &&
                         button->fontMetrics().horizontalAdvance(button->text()) + 8 <= button->width(),
                     qPrintable(button->text()));
    }
    // Compares each pair once; the 19 controls make 171 pairs. The rectangles are compared as they
    // are now, after the long counts were set.
    for (qsizetype i = 0; i < widgets.size(); ++i)
        for (qsizetype j = i + 1; j < widgets.size(); ++j)
            QVERIFY2(!widgets[i]->geometry().intersects(widgets[j]->geometry()),
                     qPrintable(captionOf(widgets[i]) + QStringLiteral(" / ") + captionOf(widgets[j]) +
                                QStringLiteral(" ") + widgets[i]->objectName()));
}

// Walks the whole tab chain, then checks that Tab means something else once a cell editor is open.
void TestWindow::tabVisitsControlsInOrder()
{
    showAndActivate();
    // The first table stands at both ends of the list, so the last step proves that the chain
    // closes.
    const QList<QWidget *> order{form().StringGrid1, form().Edit1,   form().Edit2,   form().StringGrid2,
                                 form().Button1,     form().Button2, form().Button3, form().Button4,
                                 form().Button5,     form().Button6, form().Button7, form().StringGrid1};
    form().StringGrid1->setFocus(Qt::TabFocusReason);
    QTRY_COMPARE(QApplication::focusWidget(), form().StringGrid1);
    for (qsizetype i = 1; i < order.size(); ++i) {
        // The key goes to whatever has the focus now, so a wrong step is caught at the control
        // where it happens.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), order[i]);
    }
    // Tab while a cell is being edited keeps the text and goes to the next cell, as in spreadsheets.
    QTest::keyClick(form().StringGrid1, Qt::Key_A);
    QCOMPARE(form().StringGrid1->IsEditing(), true);
    // The focus is in the editor by now, so that is where the key goes; sent to the table it would
    // not test the editor's handling.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QTRY_COMPARE(form().StringGrid1->IsEditing(), false);
    QCOMPARE(QApplication::focusWidget(), form().StringGrid1);
    QCOMPARE(cell(f().statement(), 1, 1), QStringLiteral("a"));
    // Tab moved the cursor from the name in column 1 to column 2 of the same row.
    QCOMPARE(form().StringGrid1->Model().CursorCol(), 2);
}

// Checks both tables' measures and modes, which differ in one column width and in whether the user
// may size the columns.
void TestWindow::gridsAsDesigned()
{
    // The first width belongs to the number column, which the view draws as its vertical header.
    // The others are sections of the horizontal header, so grid column 1 is section 0.
    const std::array<int, 5> widths1{64, 103, 64, 79, 72};
    const std::array<int, 5> widths2{64, 102, 64, 79, 72};
    for (auto [grid, widths] : {std::pair{form().StringGrid1, widths1}, std::pair{form().StringGrid2, widths2}}) {
        QCOMPARE(grid->verticalHeader()->width(), widths[0]);
        for (int col = 1; col < 5; ++col)
            QCOMPARE(grid->horizontalHeader()->sectionSize(col - 1), widths[std::size_t(col)]);
        QCOMPARE(grid->verticalHeader()->defaultSectionSize(), 24);
        QCOMPARE(grid->verticalHeader()->sectionResizeMode(0), QHeaderView::Fixed);
        QCOMPARE(grid->horizontalHeader()->height(), 24);
        // The settings from here on are common to both tables: grid lines, one connected block of
        // selected cells, and Tab left to the window while no cell is edited.
        QVERIFY(grid->showGrid());
        QCOMPARE(grid->selectionMode(), QAbstractItemView::ContiguousSelection);
        QVERIFY(!grid->tabKeyNavigation());
        QCOMPARE(grid->horizontalHeader()->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("  ФИО"));
        QCOMPARE(grid->verticalHeader()->model()->headerData(0, Qt::Vertical).toString(), QStringLiteral("1"));
    }
    // Columns can be dragged in the first table, while those of the second stay as designed.
    QCOMPARE(form().StringGrid1->horizontalHeader()->sectionResizeMode(0), QHeaderView::Interactive);
    QCOMPARE(form().StringGrid2->horizontalHeader()->sectionResizeMode(0), QHeaderView::Fixed);

    // A width set by the user survives the structural changes of a command.
    form().StringGrid1->horizontalHeader()->resizeSection(0, 150);
    form().Button1->click();
    QCOMPARE(form().StringGrid1->horizontalHeader()->sectionSize(0), 150);
}

// Drags the border of the number column, which has no header section of its own, through the
// corner button above the row numbers.
void TestWindow::numberColumnSizedByItsHeaderBorder()
{
    showAndActivate();
    for (TStringGrid *grid : {form().StringGrid1, form().StringGrid2}) {
        // QTableView keeps its corner button private; it is found as the abstract button among the
        // table's children.
        auto *corner = grid->findChild<QAbstractButton *>();
        QVERIFY(corner);
        const bool sizable = grid == form().StringGrid1;
        // Grabbed two pixels left of the border and let go 40 pixels to its right.
        sendMouse(corner, QEvent::MouseMove, {62, 12}, Qt::NoButton);
        // The cursor shape must already announce the border while no button is held, and must not
        // do so in the table that cannot be sized.
        QCOMPARE(corner->cursor().shape(), sizable ? Qt::SplitHCursor : Qt::ArrowCursor);
        sendMouse(corner, QEvent::MouseButtonPress, {62, 12}, Qt::LeftButton);
        sendMouse(corner, QEvent::MouseMove, {80, 12}, Qt::LeftButton);
        sendMouse(corner, QEvent::MouseMove, {102, 14}, Qt::LeftButton);
        sendMouse(corner, QEvent::MouseButtonRelease, {102, 14}, Qt::LeftButton);
        // The column keeps the offset of the grab: pressed at 62 with the border at 64 and
        // released at 102, it ends at 104.
        const int width = sizable ? 104 : 64;
        QCOMPARE(grid->ColWidth(0), width);
        QCOMPARE(grid->verticalHeader()->width(), width);
        // The drag must widen the number column without taking the pixels from its neighbour.
        QCOMPARE(grid->horizontalHeader()->sectionSize(0), grid->ColWidth(1)); // the next column keeps its width

        // Away from the border a press is the corner's own, and a move sizes nothing.
        sendMouse(corner, QEvent::MouseButtonPress, {20, 12}, Qt::LeftButton);
        sendMouse(corner, QEvent::MouseMove, {40, 12}, Qt::LeftButton);
        sendMouse(corner, QEvent::MouseButtonRelease, {40, 12}, Qt::LeftButton);
        QCOMPARE(grid->ColWidth(0), width);
    }
    // The loop left the first table's number column at 104, so this also covers a width the user
    // has set.
    form().Button1->click(); // a structural change keeps the width
    QCOMPARE(form().StringGrid1->verticalHeader()->width(), 104);
}

// The number of moves decides the path: one step of 20 pixels, four of 5, or twenty alternating
// between 7 forward and 3 back.
void TestWindow::numberColumnBorderFollowsTheMouse_data()
{
    QTest::addColumn<int>("moves");
    QTest::newRow("one move") << 1;
    QTest::newRow("four moves") << 4;
    QTest::newRow("back and forth in twenty moves") << 20;
}

// Unlike the test above, this checks the layout after every single move, so a column that catches
// up at the release would fail.
void TestWindow::numberColumnBorderFollowsTheMouse()
{
    QFETCH(int, moves);
    showAndActivate();
    TStringGrid &grid = *form().StringGrid1;
    auto *corner = grid.findChild<QAbstractButton *>();
    QVERIFY(corner);
    // Through the window, as a real mouse goes; grabbed a pixel inside the border.
    QTest::mouseMove(corner, {63, 12});
    QTest::mousePress(corner, Qt::LeftButton, {}, {63, 12});
    int x = 63;
    for (int i = 1; i <= moves; ++i) {
        // Twenty moves are ten pairs with a gain of 4 pixels each, so x goes from 63 to 103 and
        // the column ends 104 wide. One move or four both end at 83, with a width of 84.
        x += moves == 20 ? (i % 2 ? 7 : -3) : 20 / moves;
        QTest::mouseMove(corner, {x, 12});
        // On screen at once: the row headers, the corner and the first column's header.
        QCOMPARE(grid.ColWidth(0), x + 1);
        QCOMPARE(grid.verticalHeader()->width(), x + 1);
        QCOMPARE(corner->width(), x + 1);
        // QRect::right is the last pixel inside the rectangle, so the next header has to start one
        // further.
        QCOMPARE(grid.horizontalHeader()->x(), grid.verticalHeader()->geometry().right() + 1);
    }
    QTest::mouseRelease(corner, Qt::LeftButton, {}, {x, 12});
    QCOMPARE(grid.ColWidth(0), x + 1);
    QCOMPARE(grid.verticalHeader()->width(), x + 1);
}

// Brings out the scroll bars one at a time, then takes both causes away again.
void TestWindow::scrollBarsOnlyWhenContentsOverflow()
{
    showAndActivate();
    TStringGrid *grid = form().StringGrid1;
    // The designed columns add up to 382 pixels in a table 417 wide, so there is nothing to scroll
    // at first.
    QVERIFY(!grid->verticalScrollBar()->isVisible());
    QVERIFY(!grid->horizontalScrollBar()->isVisible());

    for (int i = 0; i < 20; ++i)
        form().Button1->click();
    // The view updates its scroll bars when it lays itself out, so their visibility is waited for
    // instead of read at once. The 21 rows of 24 pixels need 504 and the table is 291 high.
    QTRY_VERIFY(grid->verticalScrollBar()->isVisible());
    // The vertical bar takes some width from the columns, yet the 35 spare pixels must still be
    // enough for it.
    QVERIFY(!grid->horizontalScrollBar()->isVisible());

    // With 300 for the name column the widths add up to 579, past the table's 417.
    grid->horizontalHeader()->resizeSection(0, 300);
    QTRY_VERIFY(grid->horizontalScrollBar()->isVisible());

    // Both causes have to go: clearing removes the rows, and the name column returns to its
    // designed width.
    form().Button3->click();
    grid->horizontalHeader()->resizeSection(0, 103);
    QTRY_VERIFY(!grid->verticalScrollBar()->isVisible());
    QTRY_VERIFY(!grid->horizontalScrollBar()->isVisible());
}

// Checks the flags of the model first and then the keys themselves, since a view could still open
// an editor by another way.
void TestWindow::fixedCellsAreNotEditable()
{
    for (int i = 0; i < 3; ++i)
        form().Button1->click();
    GridItemModel *statement = form().StringGrid1->ItemModel();
    GridItemModel *selection = form().StringGrid2->ItemModel();
    // The header row and the number column are headers, not cells of the model.
    QCOMPARE(statement->rowCount(), 4);
    QCOMPARE(statement->columnCount(), 4);
    for (int row = 0; row < statement->rowCount(); ++row)
        for (int col = 0; col < statement->columnCount(); ++col)
            QVERIFY(statement->flags(statement->index(row, col)) & Qt::ItemIsEditable);
    for (int col = 0; col < selection->columnCount(); ++col)
        QVERIFY(!(selection->flags(selection->index(0, col)) & Qt::ItemIsEditable));

    showAndActivate();
    // Typing a character and pressing F2 are two separate ways to start an edit, so both are tried
    // on the second table.
    form().StringGrid2->setFocus();
    typeText(form().StringGrid2, QStringLiteral("7"));
    QTest::keyClick(form().StringGrid2, Qt::Key_F2);
    QCOMPARE(form().StringGrid2->IsEditing(), false);
    QVERIFY(cell(f().selection(), 1, 1).isEmpty());
}

// Follows the titles from header to ordinary row and back. With no data row left, the titles are
// the one row of the table and become cells.
void TestWindow::headerRowBecomesOrdinaryWhenAlone()
{
    form().Button2->click();
    QCOMPARE(f().statement().FixedRows(), 0);
    QVERIFY(form().StringGrid1->horizontalHeader()->isHidden());
    GridItemModel *items = form().StringGrid1->ItemModel();
    // The model has one row here and again after the new row is added, but now it is the titles
    // and then it is data, so the tests below look at the contents.
    QCOMPARE(items->rowCount(), 1);
    QCOMPARE(items->index(0, 0).data().toString(), QStringLiteral("  ФИО"));
    QVERIFY(items->flags(items->index(0, 0)) & Qt::ItemIsEditable);
    // The number column's own title moves into the vertical header along with its row.
    QCOMPARE(items->headerData(0, Qt::Vertical).toString(), QStringLiteral("  №"));
    QCOMPARE(form().StringGrid1->currentIndex(), items->index(0, 0));

    // Grown again, the header row is a header once more and the cursor is on the new row.
    form().Button1->click();
    QCOMPARE(items->rowCount(), 1);
    QVERIFY(!form().StringGrid1->horizontalHeader()->isHidden());
    QCOMPARE(items->headerData(0, Qt::Horizontal).toString(), QStringLiteral("  ФИО"));
    QCOMPARE(items->headerData(0, Qt::Vertical).toString(), QStringLiteral("1"));
    QCOMPARE(form().StringGrid1->currentIndex(), items->IndexOf(1, 1));
}

// Pasted text is not cut at Qt's default editor length of 32 767 characters.
void TestWindow::longTextsAreNotCut()
{
    // The length lies beyond 32767, so an editor left at Qt's default limit would cut it. The
    // digit can be stored in the cell's character set.
    const QString text(40000, QLatin1Char('7'));
    QGuiApplication::clipboard()->setText(text);
    showAndActivate();
    TStringGrid *grid = form().StringGrid1;
    grid->setFocus();
    grid->setCurrentIndex(grid->ItemModel()->IndexOf(1, 1));
    QTest::keyClick(grid, Qt::Key_F2);
    auto *editor = qobject_cast<QLineEdit *>(QApplication::focusWidget());
    QVERIFY(editor);
    editor->paste();
    // The cell is read while the editor is still open, so this also shows that a paste is stored
    // without being committed.
    QCOMPARE(f().statement().Cells(1, 1).size(), std::size_t(40000));

    form().Edit1->setFocus();
    // The paste has to replace the 72000 already there, or the length would come out as 40005.
    form().Edit1->selectAll();
    form().Edit1->paste();
    QCOMPARE(form().Edit1->Text().size(), std::size_t(40000));
}

// Checks that a command works with the text being typed, although the editor has not been closed.
void TestWindow::typingEditsAndCommandSeesIt()
{
    // The grade stays empty, so the pay can be right later on if, and only if, the typed grade
    // reached the table.
    fillStatement(form(), {{QStringLiteral("А"), QString(), QStringLiteral("1")}});
    showAndActivate();
    TStringGrid *grid = form().StringGrid1;
    grid->setFocus();
    grid->setCurrentIndex(grid->ItemModel()->IndexOf(2, 1));
    // The first character opens the editor, which takes the focus; the next one therefore has to
    // go to the focus widget.
    typeText(grid, QStringLiteral("5"));
    QCOMPARE(grid->IsEditing(), true);
    typeText(QApplication::focusWidget(), QStringLiteral("2"));
    QCOMPARE(cell(f().statement(), 2, 1), QStringLiteral("52")); // stored on each keystroke

    // click() leaves the focus alone, where a real mouse press could move it and end the edit.
    form().Button6->click(); // still editing
    QCOMPARE(grid->IsEditing(), true);
    // The base amount 72000 times grade 52 times coefficient 1 is 3744000.
    QCOMPARE(cell(f().statement(), 4, 1), QStringLiteral("3744000"));
    QCOMPARE(qobject_cast<QLineEdit *>(QApplication::focusWidget())->text(), QStringLiteral("52"));
}

// Since each keystroke is stored at once, Escape has to put the earlier text back, and Enter
// merely ends the edit.
void TestWindow::escapeRestoresEnterCommits()
{
    fillStatement(form(), {{QStringLiteral("Иванов")}});
    showAndActivate();
    TStringGrid *grid = form().StringGrid1;
    grid->setFocus();
    grid->setCurrentIndex(grid->ItemModel()->IndexOf(1, 1));

    QTest::keyClick(grid, Qt::Key_F2);
    // Moves to the end and drops any selection, so what is typed is added to the name and does not
    // replace it.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_End);
    typeText(QApplication::focusWidget(), QStringLiteral("ич"));
    // The longer name is already in the cell before Escape, which proves that there is something
    // to restore.
    QCOMPARE(cell(f().statement(), 1, 1), QStringLiteral("Иванович"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QCOMPARE(grid->IsEditing(), false);
    QCOMPARE(cell(f().statement(), 1, 1), QStringLiteral("Иванов"));

    // Return on a cell that is not being edited opens the editor; the second Return, sent to the
    // editor, commits.
    QTest::keyClick(grid, Qt::Key_Return);
    QCOMPARE(grid->IsEditing(), true);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_End);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backspace);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QTRY_COMPARE(grid->IsEditing(), false); // the editor closes from the event loop
    QCOMPARE(cell(f().statement(), 1, 1), QStringLiteral("Ивано"));
}

// Cells hold Windows-1251 text, so characters outside that set must not get in. Typing drops them
// one by one, while a paste that contains one is refused whole.
void TestWindow::refusedCharacters()
{
    showAndActivate();
    TStringGrid *grid = form().StringGrid1;
    grid->setFocus();
    typeText(grid, QStringLiteral("Ё"));
    // The euro sign is part of Windows-1251; the other two characters are not, and they leave no
    // trace, not even a question mark.
    typeText(QApplication::focusWidget(), QStringLiteral("€中ä"));
    QCOMPARE(cell(f().statement(), 1, 1), QStringLiteral("Ё€"));
    // Looks at the stored bytes, so a wrong conversion in both directions cannot hide behind an
    // equal string.
    QCOMPARE(QByteArray::fromStdString(std::string(f().statement().Cells(1, 1))), QByteArray("\xA8\x88"));

    auto *editor = qobject_cast<QLineEdit *>(QApplication::focusWidget());
    QVERIFY(editor);
    QGuiApplication::clipboard()->setText(QStringLiteral("x中"));
    editor->paste();
    // Not even the x has arrived, although it would have been acceptable by itself.
    QCOMPARE(cell(f().statement(), 1, 1), QStringLiteral("Ё€"));

    form().Edit1->setFocus();
    form().Edit1->selectAll();
    // The entry field gets its characters singly, so the refused one is left out and the digits on
    // both sides stay.
    typeText(form().Edit1, QStringLiteral("1中2"));
    QCOMPARE(form().Edit1->text(), QStringLiteral("12"));
}

// Each of the seven buttons gets a row for the mouse and one for Return; Enter on the keypad and
// Space are tried on one button.
void TestWindow::buttonsRunTheirCommands_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("key"); // 0 clicks the mouse
    const std::pair<const char *, const char *> buttons[] = {
        {"Button1", "adds a row"}, {"Button2", "deletes a row"}, {"Button3", "clears"}, {"Button4", "opens"},
        {"Button5", "saves"},      {"Button6", "processes"},     {"Button7", "exits"},
    };
    for (const auto &[button, what] : buttons) {
        QTest::addRow("%s %s on a click", button, what) << QString::fromLatin1(button) << 0;
        QTest::addRow("%s %s on Return", button, what) << QString::fromLatin1(button) << int(Qt::Key_Return);
    }
    QTest::newRow("Button6 processes on Enter") << QStringLiteral("Button6") << int(Qt::Key_Enter);
    QTest::newRow("Button6 processes on Space") << QStringLiteral("Button6") << int(Qt::Key_Space);
}

// Presses one button and then checks the effects of all seven, so a button that runs the wrong
// command fails as surely as one that runs none.
void TestWindow::buttonsRunTheirCommands()
{
    QFETCH(QString, button);
    QFETCH(int, key);
    // With two data rows RowCount is 3, so both an added and a deleted row can be told from no
    // change.
    form().Button1->click(); // two data rows
    showAndActivate();
    // The buttons that open and save bring up a dialog; with a cancelled answer the rows stay as
    // they are and the title is still recorded.
    f().cancelDialog();
    QWidget *pressed = controlNamed(form(), button.toLatin1().constData());
    if (key) {
        pressed->setFocus(Qt::TabFocusReason);
        QCOMPARE(QApplication::focusWidget(), pressed);
        QTest::keyClick(pressed, Qt::Key(key));
    } else {
        QTest::mouseClick(pressed, Qt::LeftButton);
    }

    const int rows = f().statement().RowCount();
    const QStringList titles = f().dialogTitles;
    // The header counts as a row: adding gives 4, deleting gives 2, and the other commands leave
    // 3.
    const int expectedRows = button == QStringLiteral("Button1") ? 4 : button == QStringLiteral("Button2") ? 2 : 3;
    // Clearing is judged by the record count shown, which must be back at 1.
    if (button != QStringLiteral("Button3"))
        QCOMPARE(rows, expectedRows);
    else
        QCOMPARE(form().Label4->text(), QStringLiteral("1"));
    QCOMPARE(titles.size(), button == QStringLiteral("Button4") || button == QStringLiteral("Button5") ? 1 : 0);
    if (button == QStringLiteral("Button4"))
        QCOMPARE(titles, QStringList{QStringLiteral("Открыть файл ведомости.")});
    if (button == QStringLiteral("Button5"))
        QCOMPARE(titles, QStringList{QStringLiteral("Сохранить таблицу-ведомость в файл")});
    QCOMPARE(f().notices.size(), button == QStringLiteral("Button6") ? 1 : 0);
    // The exit button is the one that may close the window.
    QCOMPARE(form().isVisible(), button != QStringLiteral("Button7"));
}

// In a dialog, Qt lets Enter in a field press the default button; here it must leave the table,
// the notices and the focus alone.
void TestWindow::enterInEntryFieldsRunsNothing()
{
    showAndActivate();
    for (QPushButton *button : form().findChildren<QPushButton *>())
        QVERIFY(!button->isDefault());
    for (TEdit *edit : {form().Edit1, form().Edit2}) {
        edit->setFocus();
        QTest::keyClick(edit, Qt::Key_Return);
        QTest::keyClick(edit, Qt::Key_Enter);
        QCOMPARE(QApplication::focusWidget(), edit);
    }
    // The checks below cover the visible results of the commands: a row, a notice, a dialog, a
    // processed selection, a closed window.
    QCOMPARE(f().statement().RowCount(), 2);
    QVERIFY(f().notices.isEmpty());
    QVERIFY(f().dialogTitles.isEmpty());
    QCOMPARE(form().Label7->text(), QStringLiteral("..."));
    QVERIFY(form().isVisible());
}

// Each shortcut is tried with the focus in a different kind of place, since a key handled by one
// widget alone would fail elsewhere.
void TestWindow::shortcutsRunTheirCommands_data()
{
    QTest::addColumn<QString>("focus");
    QTest::addColumn<QKeySequence>("key");
    QTest::addColumn<QString>("button");
    QTest::newRow("Ctrl+O in the table") << QStringLiteral("StringGrid1") << QKeySequence(QKeySequence::Open)
                                         << QStringLiteral("Button4");
    QTest::newRow("Ctrl+S in the base amount")
        << QStringLiteral("Edit1") << QKeySequence(QKeySequence::Save) << QStringLiteral("Button5");
    QTest::newRow("Ctrl+Q on a button") << QStringLiteral("Button2") << QKeySequence(Qt::CTRL | Qt::Key_Q)
                                        << QStringLiteral("Button7");
    QTest::newRow("Ctrl++ in the selection")
        << QStringLiteral("StringGrid2") << QKeySequence(Qt::CTRL | Qt::Key_Plus) << QStringLiteral("Button1");
    QTest::newRow("Ctrl+- in the threshold")
        << QStringLiteral("Edit2") << QKeySequence(Qt::CTRL | Qt::Key_Minus) << QStringLiteral("Button2");
    QTest::newRow("Ctrl+Shift+Delete in the table")
        << QStringLiteral("StringGrid1") << QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Delete)
        << QStringLiteral("Button3");
    QTest::newRow("F9 in the table") << QStringLiteral("StringGrid1") << QKeySequence(Qt::Key_F9)
                                     << QStringLiteral("Button6");
}

// A shortcut is expected to click its button, so the command itself need not be checked again
// here.
void TestWindow::shortcutsRunTheirCommands()
{
    QFETCH(QString, focus);
    QFETCH(QKeySequence, key);
    QFETCH(QString, button);
    showAndActivate();
    auto *pressed = qobject_cast<QPushButton *>(controlNamed(form(), button.toLatin1().constData()));
    QVERIFY(pressed);
    // The spy must exist before the key is sent, as it counts just the signals emitted after it
    // was made.
    QSignalSpy clicks(pressed, &QPushButton::clicked);
    QWidget *focused = controlNamed(form(), focus.toLatin1().constData());
    focused->setFocus(Qt::TabFocusReason);
    QTRY_COMPARE(QApplication::focusWidget(), focused);
    // Ctrl+O and Ctrl+S lead to a file dialog, which has to be answered for the test to go on.
    f().cancelDialog();
    QTest::keySequence(focused, key);
    // Exactly one click: none would mean that the focused widget swallowed the key, two that it
    // was handled twice.
    QCOMPARE(clicks.size(), 1);
    // The tooltip names the key as Qt writes it.
    QCOMPARE(pressed->toolTip(), key.toString(QKeySequence::NativeText));
}

// While a cell is being edited the keys belong to the text, so the window's shortcuts must stay
// silent.
void TestWindow::noShortcutInsideAnEditor()
{
    showAndActivate();
    QSignalSpy adds(form().Button1, &QPushButton::clicked);
    QSignalSpy opens(form().Button4, &QPushButton::clicked);
    form().StringGrid1->setFocus();
    QTest::keyClick(form().StringGrid1, Qt::Key_A);
    QVERIFY(form().StringGrid1->IsEditing());
    QWidget *editor = QApplication::focusWidget();
    QTest::keySequence(editor, QKeySequence(QKeySequence::Open));
    QTest::keySequence(editor, QKeySequence(Qt::CTRL | Qt::Key_Plus));
    QTest::keyClick(editor, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(adds.size(), 0);
    QCOMPARE(opens.size(), 0);
    QVERIFY(form().StringGrid1->IsEditing());
    // Neither the letter typed nor the Ctrl+Z made a step in the table's history, as the edit is
    // still open.
    QCOMPARE(form().History->Stack().count(), 0);
}

// Goes through the keys that empty cells, with undo between them, on one table whose contents
// carry over from step to step.
void TestWindow::deleteAndBackspaceClearSelectedCells()
{
    fillStatement(form(), {{QStringLiteral("А"), QStringLiteral("1"), QStringLiteral("2")},
                           {QStringLiteral("Б"), QStringLiteral("3"), QStringLiteral("4")}});
    showAndActivate();
    TStringGrid &grid = f().statement();
    grid.setFocus();
    const GridItemModel &items = *grid.ItemModel();
    // Set before the block is selected, because moving the current cell changes the selection.
    grid.setCurrentIndex(items.IndexOf(1, 1));
    // The block covers columns 1 and 2 of rows 1 and 2; the coefficient in column 3 lies outside
    // and must survive.
    grid.selectionModel()->select(QItemSelection(items.IndexOf(1, 1), items.IndexOf(2, 2)),
                                  QItemSelectionModel::ClearAndSelect);
    QTest::keyClick(&grid, Qt::Key_Delete);
    for (int row : {1, 2})
        for (int col : {1, 2})
            QCOMPARE(cell(grid, col, row), QString());
    QCOMPARE(cell(grid, 3, 2), QStringLiteral("4"));
    QCOMPARE(cell(grid, 0, 2), QStringLiteral("2")); // the number stays
    QVERIFY(!grid.IsEditing());
    // One step, undone whole.
    QTest::keyClick(&grid, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(cell(grid, 1, 2), QStringLiteral("Б"));
    QCOMPARE(cell(grid, 2, 1), QStringLiteral("1"));
    // Another current cell replaces the block as the selection, so Backspace empties this cell
    // alone.
    grid.setCurrentIndex(items.IndexOf(3, 2));
    QTest::keyClick(&grid, Qt::Key_Backspace);
    QCOMPARE(cell(grid, 3, 2), QString());
    QCOMPARE(cell(grid, 1, 2), QStringLiteral("Б"));
    // Cut copies, then empties.
    grid.setCurrentIndex(items.IndexOf(1, 2));
    QTest::keyClick(&grid, Qt::Key_X, Qt::ControlModifier);
    // The text must be on the clipboard although the cell is already empty, and the paste below
    // brings it back from there.
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("Б"));
    QCOMPARE(cell(grid, 1, 2), QString());
    QTest::keyClick(&grid, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(cell(grid, 1, 2), QStringLiteral("Б"));
}

// Enter stores the text and goes one row down in the same column, until there is no row below.
void TestWindow::enterCommitsAndMovesDown()
{
    form().Button1->click();
    showAndActivate();
    TStringGrid &grid = f().statement();
    grid.setFocus();
    grid.setCurrentIndex(grid.ItemModel()->IndexOf(2, 1));
    QTest::keyClick(&grid, Qt::Key_7);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QTRY_VERIFY(!grid.IsEditing());
    QCOMPARE(cell(grid, 2, 1), QStringLiteral("7"));
    QCOMPARE(grid.CursorRow(), 2);
    QCOMPARE(grid.Model().CursorCol(), 2);
    // On the last row it stays there.
    QTest::keyClick(&grid, Qt::Key_8);
    // The keypad's Enter has a key code of its own, so it is used for the second edit.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Enter);
    QTRY_VERIFY(!grid.IsEditing());
    QCOMPARE(cell(grid, 2, 2), QStringLiteral("8"));
    QCOMPARE(grid.CursorRow(), 2);
}

// The focus starts in different places, because adding a row has to bring it into the table from
// any of them.
void TestWindow::addRowPutsTheCursorOnTheNewName_data()
{
    QTest::addColumn<QString>("focus");
    QTest::addColumn<bool>("byKey");
    QTest::newRow("Ctrl++ in the table") << QStringLiteral("StringGrid1") << true;
    QTest::newRow("Ctrl++ in the threshold") << QStringLiteral("Edit2") << true;
    QTest::newRow("Ctrl++ on a button") << QStringLiteral("Button6") << true;
    QTest::newRow("the button clicked") << QStringLiteral("Edit1") << false;
}

// Follows one new row from the key that adds it, through typing its name, to the undo of both.
void TestWindow::addRowPutsTheCursorOnTheNewName()
{
    QFETCH(QString, focus);
    QFETCH(bool, byKey);
    fillStatement(form(), {{QStringLiteral("А"), QStringLiteral("1"), QStringLiteral("2")}});
    showAndActivate();
    TStringGrid &grid = f().statement();
    // The cursor starts on the coefficient of row 1, so a cursor left behind would let the typed
    // name overwrite the 2 there.
    grid.setCurrentIndex(grid.ItemModel()->IndexOf(3, 1));
    QWidget *focused = controlNamed(form(), focus.toLatin1().constData());
    focused->setFocus(Qt::TabFocusReason);
    // The focus may arrive a little later than asked for, hence the wait.
    QTRY_COMPARE(QApplication::focusWidget(), focused);
    if (byKey)
        QTest::keySequence(focused, QKeySequence(Qt::CTRL | Qt::Key_Plus));
    else
        QTest::mouseClick(form().Button1, Qt::LeftButton);
    QCOMPARE(grid.RowCount(), 3);
    QCOMPARE(QApplication::focusWidget(), &grid);
    QCOMPARE(grid.Model().CursorCol(), 1);
    QCOMPARE(grid.CursorRow(), 2);
    // What is typed next is the new row's name; the row above keeps its coefficient.
    typeText(&grid, QStringLiteral("П"));
    QVERIFY(grid.IsEditing());
    typeText(QApplication::focusWidget(), QStringLiteral("етров"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QTRY_VERIFY(!grid.IsEditing());
    QCOMPARE(cell(grid, 1, 2), QStringLiteral("Петров"));
    QCOMPARE(cell(grid, 3, 1), QStringLiteral("2"));
    // Undo of the row takes the cursor back where it was.
    QTest::keyClick(&grid, Qt::Key_Z, Qt::ControlModifier);
    // The first undo took back the name and this one takes back the row, together with the
    // cursor's move.
    QTest::keyClick(&grid, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(grid.RowCount(), 2);
    QCOMPARE(grid.Model().CursorCol(), 3);
    QCOMPARE(grid.CursorRow(), 1);
}

// The columns hold the data rows at the start, the cell edited and the cell expected next. The
// last is RowCount, header included: 2 rows and one added make 4.
void TestWindow::tabAtARowsEndGoesToTheNextName_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("col");
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("nextCol");
    QTest::addColumn<int>("nextRow");
    QTest::addColumn<int>("rowsAfter");
    QTest::newRow("pay of a row above the last") << 2 << 4 << 1 << 1 << 2 << 3;
    QTest::newRow("pay of the last row adds a row") << 2 << 4 << 2 << 1 << 3 << 4;
    QTest::newRow("pay of the only row adds a row") << 1 << 4 << 1 << 1 << 2 << 3;
    QTest::newRow("name of the last row goes right") << 2 << 1 << 2 << 2 << 2 << 3;
}

// Tab in the last column goes on to the next row's name, and adds that row if there is none.
void TestWindow::tabAtARowsEndGoesToTheNextName()
{
    QFETCH(int, rows);
    QFETCH(int, col);
    QFETCH(int, row);
    QFETCH(int, rowsAfter);
    // Each row gets just a name, so a cell in another column is known to be empty before the edit.
    std::vector<std::vector<QString>> filled(static_cast<std::size_t>(rows), {QStringLiteral("А")});
    fillStatement(form(), filled);
    // Filling the table may leave steps in the history; after this, the step counted below can
    // come from the Tab alone.
    form().History->Clear();
    showAndActivate();
    TStringGrid &grid = f().statement();
    grid.setFocus();
    grid.setCurrentIndex(grid.ItemModel()->IndexOf(col, row));
    const int records = form().RecordCount;
    QTest::keyClick(&grid, Qt::Key_5);
    QVERIFY(grid.IsEditing());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QTRY_VERIFY(!grid.IsEditing());
    QCOMPARE(QApplication::focusWidget(), &grid);
    QCOMPARE(cell(grid, col, row), QStringLiteral("5"));
    QTEST(grid.Model().CursorCol(), "nextCol");
    QTEST(grid.CursorRow(), "nextRow");
    QCOMPARE(grid.RowCount(), rowsAfter);
    // RowCount starts at rows + 1, so a greater figure means that Tab added a row: with 2 rows, 4
    // is more than 3.
    const bool added = rowsAfter > rows + 1;
    QCOMPARE(form().RecordCount, records + (added ? 1 : 0));
    if (added)
        QCOMPARE(cell(grid, 0, rowsAfter - 1), QString::number(rowsAfter - 1));
    // The edit and its row are one step.
    QCOMPARE(form().History->Stack().count(), 1);
    QTest::keyClick(&grid, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(grid.RowCount(), rows + 1);
    // The undone cell gets back what the fill put there: a name in column 1, nothing in the
    // others.
    QCOMPARE(cell(grid, col, row), col == 1 ? QStringLiteral("А") : QString());
    QCOMPARE(form().RecordCount, records);
    QCOMPARE(grid.Model().CursorCol(), col);
    QCOMPARE(grid.CursorRow(), row);
}

// Delete and Ctrl+Z are used by the table as well, and in an entry field they must not reach it.
void TestWindow::tableKeysAreTheEntryFieldsOwnThere()
{
    fillStatement(form(), {{QStringLiteral("А"), QStringLiteral("1"), QStringLiteral("2")}});
    // Gives the table a step that could be undone; if Ctrl+Z went there, RowCount would drop from
    // 3 to 2.
    form().Button1->click();
    showAndActivate();
    form().Edit1->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), form().Edit1);
    form().Edit1->selectAll();
    QTest::keyClick(form().Edit1, Qt::Key_Delete);
    QCOMPARE(form().Edit1->text(), QString());
    // Ctrl+Z is the field's own undo, not the table's.
    QTest::keyClick(form().Edit1, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(form().Edit1->text(), QStringLiteral("72000"));
    QCOMPARE(f().statement().RowCount(), 3);
    QCOMPARE(cell(f().statement(), 1, 1), QStringLiteral("А"));
}

// Compares the whole menu as text, so a missing, renamed or moved entry shows up in one message.
void TestWindow::contextMenuOffersTheTableKeys()
{
    QStringList entries;
    // An entry without a shortcut still gets the joining blank, which is why some expected texts
    // end in one.
    for (const QAction *action : form().StatementMenu->actions())
        if (!action->isSeparator())
            entries << action->text() + QLatin1Char(' ') + action->shortcut().toString(QKeySequence::NativeText);
    QCOMPARE(entries, (QStringList{QStringLiteral("Вырезать Ctrl+X"), QStringLiteral("Копировать Ctrl+C"),
                                   QStringLiteral("Вставить Ctrl+V"), QStringLiteral("Очистить Del"),
                                   QStringLiteral("Отменить Ctrl+Z"), QStringLiteral("Повторить Ctrl+Shift+Z"),
                                   QStringLiteral("Экспорт в таблицу… "), QStringLiteral("Печать ведомости... Ctrl+P"),
                                   QStringLiteral("Реквизиты для печати… ")}));
    QCOMPARE(form().StringGrid1->contextMenuPolicy(), Qt::CustomContextMenu);
    form().Button1->click();
    // The index counts the separators too, unlike the list above: four entries and a separator
    // come before undo.
    QVERIFY(form().StatementMenu->actions().at(5)->isEnabled()); // undo, once there is a step
}

// Counts the requests for a menu, so a key that must not open one is seen by the count staying at
// 1.
void TestWindow::shiftF10OpensTheContextMenu()
{
    fillStatement(form(), {{QStringLiteral("А")}, {QStringLiteral("Б")}});
    showAndActivate();
    TStringGrid &grid = f().statement();
    grid.setFocus();
    // A cell away from the first one, so a menu placed at a fixed corner of the table would not
    // pass.
    grid.setCurrentIndex(grid.ItemModel()->IndexOf(2, 2));
    QSignalSpy requests(&grid, &QWidget::customContextMenuRequested);
    QTest::keyClick(&grid, Qt::Key_F10, Qt::ShiftModifier);
    QCOMPARE(requests.size(), 1);
    // At the current cell, as the Menu key puts it.
    QCOMPARE(requests.at(0).at(0).toPoint(), grid.visualRect(grid.currentIndex()).center());
    QTRY_VERIFY(form().StatementMenu->isVisible());
    // An open menu would take the keys that are sent next.
    form().StatementMenu->close();
    // F10 alone, and in a cell being edited, is no menu.
    QTest::keyClick(&grid, Qt::Key_F10);
    QTest::keyClick(&grid, Qt::Key_A);
    QVERIFY(grid.IsEditing());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F10, Qt::ShiftModifier);
    QCOMPARE(requests.size(), 1);
}

// Configures a real QFileDialog without showing it and reads the settings back from there.
void TestWindow::fileDialogsAsDesigned()
{
    // The braces need a common type, hence the casts of the two dialogs to their base class.
    for (TFileDialog *dialog :
         {static_cast<TFileDialog *>(&form().OpenDialog1), static_cast<TFileDialog *>(&form().SaveDialog1)}) {
        QFileDialog real;
        dialog->Configure(real);
        QCOMPARE(real.windowTitle(), dialog->Title);
        QCOMPARE(real.nameFilters(), QStringList{QStringLiteral("Ведомости (*.dat)")});
        QCOMPARE(real.defaultSuffix(), QStringLiteral("dat"));
        // The open dialog also accepts names of files that do not exist, and neither dialog lets
        // Qt ask about overwriting.
        QCOMPARE(real.fileMode(), QFileDialog::AnyFile);
        QVERIFY(real.testOption(QFileDialog::DontConfirmOverwrite));
        QCOMPARE(real.acceptMode(), dialog == &form().OpenDialog1 ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
    }
    QCOMPARE(form().OpenDialog1.Title, QStringLiteral("Открыть файл ведомости."));
    QCOMPARE(form().SaveDialog1.Title, QStringLiteral("Сохранить таблицу-ведомость в файл"));

    TOpenDialog several(nullptr);
    // Captions and patterns alternate between the bars, and semicolons part the patterns; Qt wants
    // the patterns in brackets and separated by blanks, as in (*.* *).
    several.Filter = QStringLiteral("Ведомости|*.dat|Все файлы|*.*;*");
    QCOMPARE(several.NameFilters(),
             (QStringList{QStringLiteral("Ведомости (*.dat)"), QStringLiteral("Все файлы (*.* *)")}));
}

// Records where each of five dialogs would start while files are opened and saved in two folders.
void TestWindow::fileDialogsStartWhereTheLastFileWas()
{
    QDir(f().path(QString())).mkpath(QStringLiteral("in"));
    QDir(f().path(QString())).mkpath(QStringLiteral("out"));
    const QString opened = f().path(QStringLiteral("in/a.dat"));
    const QString saved = f().path(QStringLiteral("out/b.dat"));
    writeRecords(opened, {payRecord(1, QStringLiteral("А"), 1, 1, 0)});
    // Each dialog, as it would show: its folder and the name it proposes, then the answer.
    QStringList starts;
    // One answer for each dialog in the order they appear, a null string standing for cancel. A
    // further dialog would find the queue empty, and front() must not be called then.
    std::deque<QString> answers{opened, saved, QString(), QString(), QString()};
    TFileDialog::SetChooser([&](const TFileDialog &dialog) -> std::optional<QString> {
        QFileDialog real;
        dialog.Configure(real);
        // The folder comes from the configured Qt dialog and the proposed name from the form's
        // own, joined by a bar so that an empty name is visible.
        starts << real.directory().absolutePath() + QLatin1Char('|') + dialog.FileName();
        const QString answer = answers.front();
        answers.pop_front();
        if (answer.isNull())
            return std::nullopt;
        return answer;
    });
    form().Button4->click(); // opens in/a.dat
    form().Button5->click(); // proposes it, saved as out/b.dat
    form().Button4->click(); // starts where the last save was
    form().Button3->click();
    form().Button5->click(); // a new table: the folder alone
    form().Button4->click();
    const QString in = QFileInfo(opened).absolutePath();
    const QString out = QFileInfo(saved).absolutePath();
    QCOMPARE(starts.size(), 5);
    // Saving proposes the opened file with its full path, in that file's folder.
    QCOMPARE(starts[1], in + QLatin1Char('|') + opened);
    // The open dialog proposes no name but has moved to the folder of the last save. Clearing the
    // table drops the name for saving and keeps this folder.
    QCOMPARE(starts[2], out + QLatin1Char('|'));
    QCOMPARE(starts[3], out + QLatin1Char('|'));
    QCOMPARE(starts[4], out + QLatin1Char('|'));
    // The real Save dialog has the proposed name selected.
    QFileDialog real;
    form().SaveDialog1.SetFileName(saved);
    form().SaveDialog1.Configure(real);
    QCOMPARE(real.selectedFiles(), QStringList{saved});
}

// The names are the label texts without their closing colon, and the counts carry the meaning of
// the neighbouring label as their description.
void TestWindow::accessibleControls_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<QAccessible::Role>("role");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("label"); // the label tied to it, if any
    QTest::newRow("Edit1") << QStringLiteral("Edit1") << QAccessible::EditableText
                           << QStringLiteral("Размер базовой величины (руб.)") << QString() << QStringLiteral("Label2");
    QTest::newRow("Edit2") << QStringLiteral("Edit2") << QAccessible::EditableText
                           << QStringLiteral("Выборка записей с начислением >=") << QStringLiteral("руб.")
                           << QStringLiteral("Label5");
    QTest::newRow("StringGrid1") << QStringLiteral("StringGrid1") << QAccessible::Table
                                 << QStringLiteral("Ведомость начисления заработной платы.") << QString() << QString();
    QTest::newRow("StringGrid2") << QStringLiteral("StringGrid2") << QAccessible::Table
                                 << QStringLiteral("Выборка записей") << QString() << QString();
    // The tooltip, which names the key, is the button's description.
    QTest::newRow("Button4") << QStringLiteral("Button4") << QAccessible::Button << QStringLiteral("Открыть файл")
                             << QStringLiteral("Ctrl+O") << QString();
    QTest::newRow("Label4") << QStringLiteral("Label4") << QAccessible::StaticText << QStringLiteral("1")
                            << QStringLiteral("Количество записей в базе") << QString();
    QTest::newRow("Label7") << QStringLiteral("Label7") << QAccessible::StaticText << QStringLiteral("...")
                            << QStringLiteral("Количество записей в выборке") << QString();
}

// Asks for the control's accessible interface, which is what a screen reader would get.
void TestWindow::accessibleControls()
{
    QFETCH(QString, control);
    QFETCH(QString, label);
    QAccessibleInterface *widget = QAccessible::queryAccessibleInterface(controlNamed(form(), qPrintable(control)));
    QVERIFY(widget);
    QTEST(widget->role(), "role");
    QTEST(widget->text(QAccessible::Name), "name");
    QTEST(widget->text(QAccessible::Description), "description");
    QList<QObject *> labelledBy;
    // relations() gives pairs of an interface and its relation; the objects behind them are what
    // can be compared with the form's labels.
    for (const auto &[other, relation] : widget->relations(QAccessible::Label))
        labelledBy << other->object();
    // The list must match exactly, so a second label tied to the control fails as much as a
    // missing one.
    QCOMPARE(labelledBy,
             label.isEmpty() ? QList<QObject *>() : QList<QObject *>{controlNamed(form(), qPrintable(label))});
}

// Goes through the window's children as they are announced, so a control added later without a
// name is caught as well.
void TestWindow::everyFocusableControlHasAName()
{
    form().show();
    QVERIFY(QTest::qWaitForWindowExposed(&form()));
    QAccessibleInterface *window = QAccessible::queryAccessibleInterface(&form());
    QVERIFY(window);
    int focusable = 0;
    for (int i = 0; i < window->childCount(); ++i) {
        QAccessibleInterface *child = window->child(i);
        if (!child->state().focusable)
            continue;
        ++focusable;
        const char *className = child->object()->metaObject()->className();
        QVERIFY2(!child->text(QAccessible::Name).isEmpty(), className);
        const QList<QAccessible::Role> roles{QAccessible::Table, QAccessible::EditableText, QAccessible::Button};
        QVERIFY2(roles.contains(child->role()), className);
    }
    // Also guards the loop itself, which would pass without checking anything if no child counted
    // as focusable.
    QCOMPARE(focusable, 11); // two tables, two fields, seven buttons
    // The window itself is announced as one, by its title.
    QCOMPARE(window->role(), QAccessible::Window);
    QCOMPARE(window->text(QAccessible::Name), form().windowTitle());
}

// The titles are padded with leading blanks for the eye; a screen reader must get them without.
void TestWindow::columnHeadersReadWithoutBlanks()
{
    form().show();
    QVERIFY(QTest::qWaitForWindowExposed(&form()));
    for (TStringGrid *grid : {form().StringGrid1, form().StringGrid2}) {
        QAccessibleInterface *table = QAccessible::queryAccessibleInterface(grid);
        QVERIFY(table);
        QStringList spoken;
        // The table's children include row headers and cells, so the column headers are picked out
        // by their role.
        for (int i = 0; i < table->childCount(); ++i)
            if (QAccessibleInterface *child = table->child(i); child && child->role() == QAccessible::ColumnHeader)
                spoken << child->text(QAccessible::Name);
        QCOMPARE(spoken, (QStringList{QStringLiteral("ФИО"), QStringLiteral("Разряд"), QStringLiteral("Коэф. ставки"),
                                      QStringLiteral("Начислено")}));
        // On screen the designed titles keep their blanks.
        QCOMPARE(grid->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("  ФИО"));
    }
}

void TestWindow::realMessageBoxes_data()
{
    QTest::addColumn<bool>("errorReport");
    QTest::newRow("notice") << false;
    QTest::newRow("error report") << true;
}

// Lets a real message box appear, and reads and closes it from inside its own event loop.
void TestWindow::realMessageBoxes()
{
    QFETCH(bool, errorReport);
    // With an empty sink the text goes to a box on screen instead of to the fixture's lists.
    MessageBoxes::SetNoticeSink({});
    MessageBoxes::SetErrorReportSink({});
    QString text, title;
    // Neither expected icon, so if the timer finds no box, the comparisons below fail.
    QMessageBox::Icon icon = QMessageBox::Question;
    QMessageBox::StandardButtons buttons;
    bool modal = false;
    // The box runs its own event loop: look at it from there, then press OK.
    QTimer::singleShot(0, this, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        text = box->text();
        title = box->windowTitle();
        icon = box->icon();
        buttons = box->standardButtons();
        modal = box->isModal();
        // The call that shows the box returns once the box is closed; without this click the test
        // would hang.
        box->button(QMessageBox::Ok)->click();
    });
    if (errorReport)
        MessageBoxes::ShowErrorReport(EInOutError(2, "File not found"));
    else
        MessageBoxes::ShowNotice(QStringLiteral("Некорректные данные в таблице!"));

    QCOMPARE(text, errorReport ? QStringLiteral("File not found.") : QStringLiteral("Некорректные данные в таблице!"));
    QCOMPARE(icon, errorReport ? QMessageBox::Critical : QMessageBox::NoIcon);
    QCOMPARE(buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(title, QStringLiteral("Ведомость начисления заработной платы")); // whatever the executable's name
    QVERIFY(modal);
}

// The last character decides: one that sorts after the full stop gets a full stop added, others do
// not. That is why the exclamation mark (33, below 46) stays alone and the slash (47) does not.
void TestWindow::errorReportText_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    QTest::newRow("letter gets a full stop") << QStringLiteral("File not found") << QStringLiteral("File not found.");
    QTest::newRow("digit gets a full stop") << QStringLiteral("I/O error 5") << QStringLiteral("I/O error 5.");
    QTest::newRow("full stop kept") << QStringLiteral("Done.") << QStringLiteral("Done.");
    QTest::newRow("mark below the full stop kept") << QStringLiteral("Stop!") << QStringLiteral("Stop!");
    QTest::newRow("slash is above the full stop") << QStringLiteral("a/") << QStringLiteral("a/.");
    QTest::newRow("Cyrillic gets a full stop") << QStringLiteral("Ошибка") << QStringLiteral("Ошибка.");
    QTest::newRow("empty stays empty") << QString() << QString();
}

void TestWindow::errorReportText()
{
    QFETCH(QString, message);
    QTEST(MessageBoxes::ErrorReportText(message), "shown");
}

// The message and the path arrive in different encodings, and each has to be decoded in its own
// way before they are joined.
void TestWindow::errorReportShowsAKeptCopysPath()
{
    QString shown;
    MessageBoxes::SetErrorReportSink([&](const QString &text) { shown = text; });
    // The message's own bytes are Windows-1251 («\xce\xf8» is «Ош»); the path is the file system's UTF-8.
    const QString path = QStringLiteral("/home/пользователь/.ведомость.dat.payroll-backup");
    MessageBoxes::ShowErrorReport(EInOutError(5, "\xce\xf8 5", QFile::encodeName(path).toStdString()));
    // The full stop follows the path, since the whole text ends in a letter.
    QCOMPARE(shown, QStringLiteral("Ош 5; the old file is kept in ") + path + QLatin1Char('.'));
    // The sink refers to a local string, so it is removed before that string goes away.
    MessageBoxes::SetErrorReportSink({});
}

// The tester follows the model's signals and fails the test when rows come or go without being
// announced properly.
void TestWindow::itemModelKeepsQtContract()
{
    QAbstractItemModelTester tester(form().StringGrid1->ItemModel(),
                                    QAbstractItemModelTester::FailureReportingMode::QtTest);
    fillStatement(form(), {{QStringLiteral("А"), QStringLiteral("1"), QStringLiteral("1")},
                           {QStringLiteral("Б"), QStringLiteral("2"), QStringLiteral("1")}});
    form().Button6->click();
    // Three deletions for two data rows: the last one meets a table that has nothing but its
    // titles, and the added row then turns these back into a header.
    form().Button2->click();
    form().Button2->click();
    form().Button2->click();
    form().Button1->click();
    form().Button3->click();

    // An Open's rows come in one insertion, the next Open's clear takes them away.
    QAbstractItemModelTester selection(form().StringGrid2->ItemModel(),
                                       QAbstractItemModelTester::FailureReportingMode::QtTest);
    std::vector<TPayRecord> records;
    // Grade 12 and coefficient 1.5 make 1296000 with the base of 72000, above the threshold of
    // 1000000, and the second table is expected to hold all 300 as well.
    for (int i = 1; i <= 300; ++i)
        records.push_back(payRecord(i, QStringLiteral("В"), 12, 1.5, 0));
    writeRecords(f().path(QStringLiteral("contract.dat")), records);
    // The second round opens the file over a full table; rows left from the first would make 600.
    for (int i = 0; i < 2; ++i) {
        f().chooseFile(QStringLiteral("contract.dat"));
        form().Button4->click();
        QCoreApplication::processEvents(); // the cell writes reach the views
    }
    QCOMPARE(form().StringGrid1->ItemModel()->rowCount(), 300);
    QCOMPARE(form().StringGrid2->ItemModel()->rowCount(), 300);
}

// Grows a table by more than one piece and checks, at each pause, that the grid, its model and its
// header agree.
void TestWindow::manyNewRowsReachTheViewInPieces()
{
    // Each piece is told to the view whole before the event loop may run.
    TStringGrid grid(true);
    // From the 2 rows a new grid has, this takes two full pieces and a last one of a single row.
    const int rows = 2 * TStringGrid::PieceRows + 3;
    grid.SetCells(0, rows - 1, "2097154"); // written beyond RowCount, as an Open writes
    QList<int> seen;
    grid.GrowRows(rows, [&] {
        seen << grid.RowCount();
        // The grid counts its header row and the model does not, so the model is one behind.
        QCOMPARE(grid.ItemModel()->rowCount(), grid.RowCount() - 1);
        QCOMPARE(grid.verticalHeader()->count(), grid.RowCount() - 1);
    });
    // The callback runs between pieces: after 2 rows have grown by one piece, then by two. The
    // last row comes after the second call and brings no third.
    QCOMPARE(seen, (QList<int>{TStringGrid::PieceRows + 2, 2 * TStringGrid::PieceRows + 2}));
    QCOMPARE(grid.ItemModel()->rowCount(), rows - 1);
    QCOMPARE(grid.verticalHeader()->count(), rows - 1);
    // The last grid row, rows - 1, is the model's row rows - 2. Its number was written before the
    // row existed and must not be lost by the growth.
    QCOMPARE(grid.ItemModel()->headerData(rows - 2, Qt::Vertical).toString(), QStringLiteral("2097154"));
    QCOMPARE(grid.currentIndex(), grid.ItemModel()->IndexOf(1, 1));

    // A growth within a piece is one change, and asks for no turn of the event loop.
    TStringGrid small(true);
    // From 2 rows to PieceRows + 1 is one row less than a full piece, so the callback must not
    // run.
    small.GrowRows(TStringGrid::PieceRows + 1, [] { QFAIL("a turn asked for"); });
    QCOMPARE(small.ItemModel()->rowCount(), TStringGrid::PieceRows);
}

QTEST_MAIN(TestWindow)
#include "tst_window.moc"
