#include "window/Unit1.h"

#include <QAccessibleWidget>
#include <QClipboard>
#include <QCloseEvent>
#include <QEvent>
#include <QGuiApplication>
#include <QShortcut>
#include <QFont>
#include <QScopeGuard>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <exception>
#include <new>

#include "commands/OpenSave.h"
#include "commands/PasteAndDrop.h"
#include "commands/Processing.h"
#include "commands/RowCommands.h"
#include "commands/TableExport.h"
#include "statement/Exceptions.h"
#include "window/FileDropTarget.h"
#include "window/FormSurface.h"
#include "window/GridClipboard.h"
#include "window/GridItemModel.h"
#include "window/MemoryReserve.h"
#include "window/MessageBoxes.h"
#include "window/RecoveryKeeper.h"
#include "window/RegionalSettings.h"
#include "window/StatementPrint.h"
#include "window/TableHistory.h"

namespace {
// The designed face, and a stand-in of close metrics where it is not installed.
const QString DesignedFamily = QStringLiteral("Tahoma");
const QString StandInFamily = QStringLiteral("Liberation Sans");

QFont designedFont(int pixelSize, bool bold = false)
{
    QFont::insertSubstitution(DesignedFamily, StandInFamily);
    QFont font(DesignedFamily);
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}

// Labels take their width from their caption; the designed widths are those
// the designed font gives.
TLabel *makeLabel(QWidget *parent, const QString &caption, int left, int top, int height)
{
    auto *control = new TLabel(caption, parent);
    control->setGeometry(left, top, 0, height);
    control->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    control->FitToCaption();
    return control;
}

// A label's caption as a name to be read out, without the colon or blank it ends in.
QString spokenCaption(const QLabel *label)
{
    QString caption = label->text().trimmed();
    if (caption.endsWith(QLatin1Char(':')))
        caption.chop(1);
    return caption;
}

TEdit *makeEdit(QWidget *parent, const QString &text, int left, int top, int width, int height)
{
    auto *control = new TEdit(parent);
    control->setText(text);
    control->setGeometry(left, top, width, height);
    return control;
}

QPushButton *makeButton(QWidget *parent, const QString &caption, int top)
{
    auto *control = new QPushButton(caption, parent);
    // Enter presses the focused button, as Space does. Outside a dialog this
    // makes no button the default, so Enter in an entry field still runs nothing.
    control->setAutoDefault(true);
    control->setGeometry(448, top, 110, 25);
    return control;
}

// A plain top-level widget reads out as a filler; the program's window is announced as a window.
QAccessibleInterface *windowAccessible(const QString &className, QObject *object)
{
    if (className == QLatin1String("TForm1") && object && object->isWidgetType())
        return new QAccessibleWidget(static_cast<QWidget *>(object), QAccessible::Window);
    return nullptr;
}

TStringGrid *makeGrid(QWidget *parent, bool editable, int left, int top, int width, int height)
{
    auto *control = new TStringGrid(editable, parent);
    control->setGeometry(left, top, width, height);
    return control;
}
} // namespace

TForm1::TForm1(QWidget *parent)
    : QWidget(parent), OpenDialog1(this), SaveDialog1(this), History(std::make_unique<TableHistory>(*this)),
      m_surface(std::make_unique<FormSurface>(*this))
{
    static const bool accessibleInstalled = (QAccessible::installFactory(windowAccessible), true);
    Q_UNUSED(accessibleInstalled);
    ReadRegionalSettings();
    createControls();
    wireClipboardAndDrop();
    wireKeys();
    StatementPrint::InstallPrintActions(*this);
    Run(&TForm1::FormCreate);
    m_recovery = new RecoveryKeeper(*this);
    // The start is no step to undo, and no change to keep.
    History->Clear();
    History->MarkClean();
}

TForm1::~TForm1()
{
    // An editor still open commits as the grid goes, after the form is gone.
    disconnect(StringGrid1->ItemModel(), nullptr, this, nullptr);
    disconnect(StringGrid1, nullptr, this, nullptr);
    m_typing.reset();
    History->OnChange = nullptr; // the history's end is no change of the tables: the copy stays
}

void TForm1::createControls()
{
    setWindowTitle(QStringLiteral("Пример к ЛР9. Программирование с использованием записей и файлов."));
    resize(566, 606);
    setFont(designedFont(11));
    QPalette face = palette();
    face.setColor(QPalette::Window, face.color(QPalette::Button));
    setPalette(face);
    setAutoFillBackground(true);

    // Created in tab order; the labels take no focus.
    Label1 = makeLabel(this, QStringLiteral("Ведомость начисления заработной платы."), 16, 8, 16);
    Label1->setFont(designedFont(13, true));
    Label1->FitToCaption();
    StringGrid1 = makeGrid(this, true, 16, 54, 417, 291);
    StringGrid1->SetColWidths({64, 103, 64, 79, 72});
    Label2 = makeLabel(this, QStringLiteral("Размер базовой величины (руб.):"), 16, 32, 13);
    Edit1 = makeEdit(this, QStringLiteral("72000"), 192, 27, 96, 21);
    Label3 = makeLabel(this, QStringLiteral("Количество записей в базе:"), 16, 352, 13);
    Label4 = makeLabel(this, QStringLiteral("..."), 168, 352, 13);
    Label5 = makeLabel(this, QStringLiteral("Выборка записей с начислением >= "), 16, 376, 13);
    Edit2 = makeEdit(this, QStringLiteral("1000000"), 207, 373, 72, 21);
    StringGrid2 = makeGrid(this, false, 8, 400, 417, 161);
    StringGrid2->SetColWidths({64, 102, 64, 79, 72});
    Label6 = makeLabel(this, QStringLiteral("Количество записей в выборке: "), 16, 568, 13);
    Label7 = makeLabel(this, QStringLiteral("..."), 192, 568, 13);
    Button1 = makeButton(this, QStringLiteral("Добавить строку"), 56);
    Button2 = makeButton(this, QStringLiteral("Удалить строку"), 87);
    Button3 = makeButton(this, QStringLiteral("Очистить таблицы"), 120);
    Button4 = makeButton(this, QStringLiteral("Открыть файл"), 152);
    Button5 = makeButton(this, QStringLiteral("Сохранить файл"), 183);
    Button6 = makeButton(this, QStringLiteral("Обработка"), 216);
    Button7 = makeButton(this, QStringLiteral("Выход"), 247);
    Label8 = makeLabel(this, QStringLiteral("руб."), 293, 376, 13);

    // What a screen reader announces: each field by its label, the tables by
    // their purpose, the counts by the label before them.
    Label2->setBuddy(Edit1);
    Label5->setBuddy(Edit2);
    Edit1->setAccessibleName(spokenCaption(Label2));
    Edit2->setAccessibleName(spokenCaption(Label5));
    Edit2->setAccessibleDescription(Label8->text());
    StringGrid1->setAccessibleName(Label1->text());
    StringGrid2->setAccessibleName(QStringLiteral("Выборка записей"));
    Label4->setAccessibleDescription(spokenCaption(Label3));
    Label7->setAccessibleDescription(spokenCaption(Label6));

    setTabOrder(StringGrid1, Edit1);
    setTabOrder(Edit1, Edit2);
    setTabOrder(Edit2, StringGrid2);
    setTabOrder(StringGrid2, Button1);
    QWidget *previous = Button1;
    for (QPushButton *next : {Button2, Button3, Button4, Button5, Button6, Button7}) {
        setTabOrder(previous, next);
        previous = next;
    }

    OpenDialog1.Title = QStringLiteral("Открыть файл ведомости.");
    OpenDialog1.Filter = QStringLiteral("Ведомости (*.dat)|*.dat");
    OpenDialog1.DefaultExt = QStringLiteral("dat");
    SaveDialog1.Title = QStringLiteral("Сохранить таблицу-ведомость в файл");
    SaveDialog1.Filter = QStringLiteral("Ведомости (*.dat)|*.dat");
    SaveDialog1.DefaultExt = QStringLiteral("dat");

    wire(Button1, &TForm1::Button1Click);
    wire(Button2, &TForm1::Button2Click);
    wire(Button3, &TForm1::Button3Click);
    wire(Button4, &TForm1::Button4Click);
    wire(Button5, &TForm1::Button5Click);
    wire(Button6, &TForm1::Button6Click);
    wire(Button7, &TForm1::Button7Click);
    connect(StringGrid1->ItemModel(), &GridItemModel::cellEdited, this, &TForm1::StringGrid1SetEditText);
    // A typed edit is one step, however many keystrokes it took.
    connect(StringGrid1, &TStringGrid::editorOpened, this, [this](int col, int row) {
        if (!m_typing)
            m_typing = std::make_unique<TableChange>(*this, QStringLiteral("Ввод"));
        m_typing->Cells(StringGrid1, col, col, row, row);
    });
    connect(StringGrid1, &TStringGrid::editorClosed, this, [this] { m_typing.reset(); });
    // Inside the typed edit's step, which it joins: one undo takes back the row and the text.
    connect(StringGrid1, &TStringGrid::rowWanted, this, [this] { Run(&TForm1::Button1Click); });
}

void TForm1::wire(QPushButton *button, void (TForm1::*command)())
{
    connect(button, &QPushButton::clicked, this, [this, command] { Run(command); });
}

void TForm1::wireKeys()
{
    // The buttons' keys work wherever the focus is in the window, but not in an
    // open cell editor; a dialog that has the keyboard is a window of its own.
    const std::pair<QPushButton *, QKeySequence> buttons[] = {
        {Button1, QKeySequence(Qt::CTRL | Qt::Key_Plus)},
        {Button2, QKeySequence(Qt::CTRL | Qt::Key_Minus)},
        {Button3, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Delete)},
        {Button4, QKeySequence(QKeySequence::Open)},
        {Button5, QKeySequence(QKeySequence::Save)},
        {Button6, QKeySequence(Qt::Key_F9)},
        {Button7, QKeySequence(Qt::CTRL | Qt::Key_Q)},
    };
    for (const auto &[button, key] : buttons) {
        auto *shortcut = new QShortcut(key, this);
        connect(shortcut, &QShortcut::activated, button, [this, button = button] {
            if (!StringGrid1->IsEditing())
                button->click();
        });
        button->setToolTip(key.toString(QKeySequence::NativeText));
    }

    // The statement table's own keys act while it has the focus, and never in
    // its cell editor, which has keys of its own.
    StatementMenu = new QMenu(this);
    addStatementAction(QStringLiteral("Вырезать"), QKeySequence::keyBindings(QKeySequence::Cut), &TForm1::cutCells);
    addStatementAction(QStringLiteral("Копировать"), QKeySequence::keyBindings(QKeySequence::Copy), &TForm1::copyCells);
    addStatementAction(QStringLiteral("Вставить"), QKeySequence::keyBindings(QKeySequence::Paste),
                       &TForm1::pasteClipboard);
    addStatementAction(QStringLiteral("Очистить"), {QKeySequence(Qt::Key_Delete), QKeySequence(Qt::Key_Backspace)},
                       &TForm1::ClearSelectedCells);
    StatementMenu->addSeparator();
    QAction *undo =
        addStatementAction(QStringLiteral("Отменить"), {QKeySequence(Qt::CTRL | Qt::Key_Z)}, &TForm1::UndoClick);
    QAction *redo = addStatementAction(
        QStringLiteral("Повторить"),
        {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), QKeySequence(Qt::CTRL | Qt::Key_Y)}, &TForm1::RedoClick);
    undo->setEnabled(false);
    redo->setEnabled(false);
    connect(&History->Stack(), &QUndoStack::canUndoChanged, undo, &QAction::setEnabled);
    connect(&History->Stack(), &QUndoStack::canRedoChanged, redo, &QAction::setEnabled);
    StatementMenu->addSeparator();
    addStatementAction(QStringLiteral("Экспорт в таблицу…"), {}, &TForm1::exportTable);
    StringGrid1->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(StringGrid1, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &at) { StatementMenu->popup(StringGrid1->viewport()->mapToGlobal(at)); });
}

QAction *TForm1::addStatementAction(const QString &text, const QList<QKeySequence> &keys, void (TForm1::*command)())
{
    QAction *action = StatementMenu->addAction(text);
    action->setShortcuts(keys);
    action->setShortcutContext(Qt::WidgetShortcut);
    StringGrid1->addAction(action);
    connect(action, &QAction::triggered, this, [this, command] {
        if (!StringGrid1->IsEditing())
            Run(command);
    });
    return action;
}

void TForm1::copyCells()
{
    QGuiApplication::clipboard()->setText(GridClipboard::SelectedText(*StringGrid1));
}

void TForm1::cutCells()
{
    copyCells();
    ClearSelectedCells();
}

void TForm1::exportTable()
{
    Commands::ExportTable(*m_surface);
}

void TForm1::pasteClipboard()
{
    Commands::PasteRows(*m_surface, GridClipboard::Rows(QGuiApplication::clipboard()->text()));
}

void TForm1::wireClipboardAndDrop()
{
    new GridClipboard(
        StringGrid1, [this](const QString &text) { PasteIntoStatement(text); }, this);
    new GridClipboard(
        StringGrid2,
        [this](const QString &) {
            m_surface->ShowNotice(QStringLiteral("Вставка отменена: таблица выборки не редактируется."));
        },
        this);
    new FileDropTarget(this, [this](const QString &fileName) { OpenDroppedFile(fileName); });
}

void TForm1::PasteIntoStatement(const QString &text)
{
    if (m_commandsRunning > 0)
        return; // reached through the event loop a long command runs: no second command meanwhile
    // As a command, so that the views hear of it once and a failure is reported.
    m_pasteText = text;
    Run(&TForm1::pasteText);
    m_pasteText.clear();
}

void TForm1::pasteText()
{
    Commands::PasteRows(*m_surface, GridClipboard::Rows(m_pasteText));
}

void TForm1::OpenFile(const QString &fileName)
{
    OpenDialog1.PresetFileName(fileName);
    Run(&TForm1::Button4Click);
}

void TForm1::OpenDroppedFile(const QString &fileName)
{
    if (m_commandsRunning > 0)
        return; // dropped while a long command ran: refused, as the modal dialog refuses it
    m_dropName = fileName;
    Run(&TForm1::dropFile);
    m_dropName.clear();
}

void TForm1::dropFile()
{
    Commands::DropFile(*m_surface, m_dropName);
}

void TForm1::Run(void (TForm1::*command)())
{
    RunAside([this, command] {
        MemoryReserve::Hold(MemoryReserve::ForRows(std::max(StringGrid1->RowCount(), StringGrid2->RowCount())));
        try {
            (this->*command)();
            MemoryReserve::Release(); // for the views, as they show what the command did
        } catch (const std::bad_alloc &) {
            MemoryReserve::Release();
            MessageBoxes::ShowErrorReport(EOutOfMemory());
        } catch (const std::exception &failure) {
            MemoryReserve::Release();
            MessageBoxes::ShowErrorReport(failure);
        }
    });
}

void TForm1::RunAside(const std::function<void()> &work)
{
    ++m_commandsRunning;
    const auto ended = qScopeGuard([this] {
        if (--m_commandsRunning == 0 && m_settingsChanged) {
            m_settingsChanged = false;
            ReadRegionalSettings();
        }
        if (m_commandsRunning == 0 && m_closeAfterCommand) {
            m_closeAfterCommand = false;
            QTimer::singleShot(0, this, &QWidget::close);
        }
    });
    work();
}

void TForm1::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LocaleChange) {
        // Arriving through a progress dialog or a notice inside a command, it waits for the command's end.
        if (m_commandsRunning > 0)
            m_settingsChanged = true;
        else
            ReadRegionalSettings();
    }
    QWidget::changeEvent(event);
}

void TForm1::showEvent(QShowEvent *event)
{
    if (!m_shown) {
        m_shown = true;
        move(framePosition());
        // A window manager tells the frame's size only once the window is on
        // screen; until then the frame counts as the client area alone.
        if (QWindow *window = windowHandle())
            window->installEventFilter(this);
    }
    QWidget::showEvent(event);
}

bool TForm1::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Expose && watched == windowHandle() && windowHandle()->isExposed()) {
        watched->removeEventFilter(this);
        placeOnceFramed(20);
    }
    return QWidget::eventFilter(watched, event);
}

// Places the window again, frame included, once the window manager's frame is
// known; it may be told a little after the window shows, so this asks again
// every 50 ms, a given number of times. Without a frame nothing changes.
void TForm1::placeOnceFramed(int triesLeft)
{
    QWindow *window = windowHandle();
    if (!window->frameMargins().isNull())
        window->setFramePosition(framePosition()); // the window's own margins, never the widget's older copy
    else if (triesLeft > 0)
        QTimer::singleShot(50, this, [this, triesLeft] { placeOnceFramed(triesLeft - 1); });
}

// Where the frame's top-left corner goes: centred on the desktop, or for a
// window larger than the desktop, on its top-left corner, so that the title
// bar stays on it.
QPoint TForm1::framePosition() const
{
    const QRect available = screen()->availableGeometry();
    QRect frame = windowHandle()->frameGeometry();
    frame.moveCenter(available.center());
    return {std::max(frame.left(), available.left()), std::max(frame.top(), available.top())};
}

void TForm1::closeEvent(QCloseEvent *event)
{
    // The window manager's close button reaches the window while a long
    // command paints its progress: the tables are half changed until it ends.
    if (m_commandsRunning > 0 && !m_closeByCommand) {
        m_closeAfterCommand = true;
        event->ignore();
        return;
    }
    if (!m_recovery->Closing(true)) {
        event->ignore(); // the work could not be kept: the user is told, and may save first
        return;
    }
    QWidget::closeEvent(event);
}

void TForm1::FormCreate()
{
    Commands::SetUpTables(*m_surface);
}

void TForm1::Button1Click()
{
    Commands::AddRow(*m_surface);
    StringGrid1->setFocus(); // the new row is typed into at once, from the button or its key
}

void TForm1::Button2Click()
{
    Commands::DeleteRow(*m_surface);
}

void TForm1::Button3Click()
{
    Commands::ClearTables(*m_surface);
}

void TForm1::Button4Click()
{
    Commands::OpenStatement(*m_surface);
}

void TForm1::Button5Click()
{
    Commands::SaveStatement(*m_surface);
}

void TForm1::Button6Click()
{
    Commands::Process(*m_surface);
}

void TForm1::Button7Click()
{
    m_closeByCommand = true;
    close();
    m_closeByCommand = false;
}

void TForm1::ClearSelectedCells()
{
    Commands::ClearSelectedCells(*m_surface);
}

void TForm1::StringGrid1SetEditText(int col, int row)
{
    Commands::CellTyped(*m_surface, col, row);
}

void TForm1::UndoClick()
{
    if (StringGrid1->IsEditing())
        return;
    try {
        History->Stack().undo();
    } catch (...) {
        History->Clear(); // the tables are part way back: no step fits them any more
        throw;
    }
}

void TForm1::RedoClick()
{
    if (StringGrid1->IsEditing())
        return;
    try {
        History->Stack().redo();
    } catch (...) {
        History->Clear();
        throw;
    }
}

bool TForm1::RecoverLatestCopy()
{
    return m_recovery->RecoverLatest();
}

void TForm1::OfferRecovery()
{
    m_recovery->OfferCopies();
}

const std::string &TForm1::RecoveryCopyPath() const
{
    return m_recovery->CopyPath();
}

bool TForm1::WritingRecoveryCopy() const
{
    return m_recovery->Writing();
}

void TForm1::SetRecoveryIdleInterval(int milliseconds)
{
    RecoveryKeeper::SetIdleInterval(milliseconds);
}

void TForm1::SetRecoveryRowsPerTurn(int rows)
{
    RecoveryKeeper::SetRowsPerTurn(rows);
}
