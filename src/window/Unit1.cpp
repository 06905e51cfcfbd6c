#include "window/Unit1.h"

#include <QEvent>
#include <QFont>
#include <QScreen>

#include <algorithm>
#include <exception>
#include <new>

#include "statement/Exceptions.h"
#include "window/GridItemModel.h"
#include "window/MemoryReserve.h"
#include "window/MessageBoxes.h"
#include "window/RegionalSettings.h"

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
TLabel *label(QWidget *parent, const QString &caption, int left, int top, int height)
{
    auto *control = new TLabel(caption, parent);
    control->setGeometry(left, top, 0, height);
    control->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    control->FitToCaption();
    return control;
}

TEdit *edit(QWidget *parent, const QString &text, int left, int top, int width, int height)
{
    auto *control = new TEdit(parent);
    control->setText(text);
    control->setGeometry(left, top, width, height);
    return control;
}

QPushButton *button(QWidget *parent, const QString &caption, int top)
{
    auto *control = new QPushButton(caption, parent);
    control->setGeometry(448, top, 110, 25);
    return control;
}

TStringGrid *grid(QWidget *parent, bool editable, int left, int top, int width, int height)
{
    auto *control = new TStringGrid(editable, parent);
    control->setGeometry(left, top, width, height);
    return control;
}
} // namespace

TForm1::TForm1(QWidget *parent) : QWidget(parent), OpenDialog1(this), SaveDialog1(this)
{
    ReadRegionalSettings();
    createControls();
    Run(&TForm1::FormCreate);
}

TForm1::~TForm1()
{
    // An editor still open commits as the grid goes, after the form is gone.
    disconnect(StringGrid1->ItemModel(), nullptr, this, nullptr);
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
    Label1 = label(this, QStringLiteral("Ведомость начисления заработной платы."), 16, 8, 16);
    Label1->setFont(designedFont(13, true));
    Label1->FitToCaption();
    StringGrid1 = grid(this, true, 16, 54, 417, 291);
    StringGrid1->SetColWidths({64, 103, 64, 79, 72});
    Label2 = label(this, QStringLiteral("Размер базовой величины (руб.):"), 16, 32, 13);
    Edit1 = edit(this, QStringLiteral("72000"), 192, 27, 96, 21);
    Label3 = label(this, QStringLiteral("Количество записей в базе:"), 16, 352, 13);
    Label4 = label(this, QStringLiteral("..."), 168, 352, 13);
    Label5 = label(this, QStringLiteral("Выборка записей с начислением >= "), 16, 376, 13);
    Edit2 = edit(this, QStringLiteral("1000000"), 207, 373, 72, 21);
    StringGrid2 = grid(this, false, 8, 400, 417, 161);
    StringGrid2->SetColWidths({64, 102, 64, 79, 72});
    Label6 = label(this, QStringLiteral("Количество записей в выборке: "), 16, 568, 13);
    Label7 = label(this, QStringLiteral("..."), 192, 568, 13);
    Button1 = button(this, QStringLiteral("Добавить строку"), 56);
    Button2 = button(this, QStringLiteral("Удалить строку"), 87);
    Button3 = button(this, QStringLiteral("Очистить таблицы"), 120);
    Button4 = button(this, QStringLiteral("Открыть файл"), 152);
    Button5 = button(this, QStringLiteral("Сохранить файл"), 183);
    Button6 = button(this, QStringLiteral("Обработка"), 216);
    Button7 = button(this, QStringLiteral("Выход"), 247);
    Label8 = label(this, QStringLiteral("руб."), 293, 376, 13);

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
    connect(StringGrid1->ItemModel(), &GridItemModel::CellEdited, this, &TForm1::StringGrid1SetEditText);
}

void TForm1::wire(QPushButton *button, void (TForm1::*command)())
{
    connect(button, &QPushButton::clicked, this, [this, command] { Run(command); });
}

void TForm1::Run(void (TForm1::*command)())
{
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
}

void TForm1::ShowNotice(const QString &text)
{
    MessageBoxes::ShowNotice(text);
}

void TForm1::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LocaleChange)
        ReadRegionalSettings();
    QWidget::changeEvent(event);
}

void TForm1::showEvent(QShowEvent *event)
{
    if (!m_shown) {
        m_shown = true;
        if (const QScreen *desktop = screen()) {
            QRect frame = frameGeometry();
            frame.moveCenter(desktop->availableGeometry().center());
            move(frame.topLeft());
        }
    }
    QWidget::showEvent(event);
}

void TForm1::Button7Click()
{
    close();
}
