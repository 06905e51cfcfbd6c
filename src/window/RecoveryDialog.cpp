/*
 * Lists the copies of unsaved work and returns what the user wants done with them: recover one,
 * remove some, or decide later. Ask is the way in: it runs the dialog modally, or passes the
 * entries to an answerer when one is set. List rows and entries share one order, so a row number
 * serves as the entry's index throughout, and the choice is returned as such indexes.
 */
#include "window/RecoveryDialog.h"

#include <QDialogButtonBox>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {
RecoveryDialog::Answerer answerer;
} // namespace

void RecoveryDialog::SetAnswerer(Answerer answer)
{
    answerer = std::move(answer);
}

QString RecoveryDialog::EntryText(const Entry &entry)
{
    const QString written = entry.written.toString(QStringLiteral("dd.MM.yyyy HH:mm"));
    // A damaged copy is shown by its own path, without a table name or row counts.
    if (entry.damaged)
        return QStringLiteral("%1 — повреждена: %2").arg(written, entry.path);
    const QString name =
        entry.statementName.isEmpty() ? QStringLiteral("без имени") : QFileInfo(entry.statementName).fileName();
    return QStringLiteral("%1 — %2, строк: %3, в выборке: %4").arg(written, name).arg(entry.rows).arg(entry.selected);
}

RecoveryDialog::Choice RecoveryDialog::Ask(QWidget *parent, const std::vector<Entry> &entries)
{
    if (answerer)
        return answerer(entries);
    RecoveryDialog dialog(parent, entries);
    // The result of exec is not needed: only choose() writes m_choice, so Later or closing the
    // window returns it as it was initialised.
    dialog.exec();
    return dialog.Chosen();
}

RecoveryDialog::RecoveryDialog(QWidget *parent, const std::vector<Entry> &entries)
    : QDialog(parent), m_entries(entries), m_list(new QListWidget(this)),
      m_recover(new QPushButton(QStringLiteral("Восстановить"), this)),
      m_remove(new QPushButton(QStringLiteral("Удалить"), this)),
      m_later(new QPushButton(QStringLiteral("Позже"), this))
{
    setWindowTitle(QStringLiteral("Несохранённая работа"));
    auto *layout = new QVBoxLayout(this);
    auto *heading = new QLabel(QStringLiteral("Программа была закрыта, когда в таблицах были несохранённые "
                                              "изменения. Их копии:"),
                               this);
    heading->setWordWrap(true);
    heading->setBuddy(m_list);
    layout->addWidget(heading);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_list->setAccessibleName(QStringLiteral("Копии несохранённой работы"));
    // One item per entry in the given order, with no sorting: selectionChanged and choose use the
    // row as an index into the entries.
    for (const Entry &entry : entries)
        m_list->addItem(EntryText(entry));
    layout->addWidget(m_list);
    auto *buttons = new QDialogButtonBox(this);
    buttons->addButton(m_recover, QDialogButtonBox::AcceptRole);
    buttons->addButton(m_remove, QDialogButtonBox::DestructiveRole);
    buttons->addButton(m_later, QDialogButtonBox::RejectRole);
    layout->addWidget(buttons);
    // The buttons are connected one by one, not through the box's signals, because choose must
    // record the action before the dialog closes.
    connect(m_recover, &QPushButton::clicked, this, [this] { choose(Action::Recover); });
    connect(m_remove, &QPushButton::clicked, this, [this] { choose(Action::Remove); });
    connect(m_later, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_list, &QListWidget::itemSelectionChanged, this, &RecoveryDialog::selectionChanged);
    connect(m_list, &QListWidget::itemActivated, this, [this] {
        // Activating an item by double click or Enter bypasses the button, so its enabled state is
        // checked here; a damaged copy cannot be recovered this way.
        if (m_recover->isEnabled())
            choose(Action::Recover);
    });
    // The newest first in the list is the one chosen unless the user picks another.
    for (int i = 0; i < m_list->count(); ++i)
        if (!entries[static_cast<std::size_t>(i)].damaged) {
            // Damaged copies are passed over: if the first of three is damaged, row 1 is selected.
            // If all are, nothing is selected.
            m_list->setCurrentRow(i);
            break;
        }
    // Called directly because no selection signal comes when no row was chosen above, and the
    // buttons would stay enabled.
    selectionChanged();
    m_recover->setDefault(true);
    resize(560, 280);
}

void RecoveryDialog::selectionChanged()
{
    // The size test below comes before front(), which must not be called on an empty selection.
    const QList<QListWidgetItem *> selected = m_list->selectedItems();
    // Only one readable copy can become the table; any may go.
    m_recover->setEnabled(selected.size() == 1 &&
                          !m_entries[static_cast<std::size_t>(m_list->row(selected.front()))].damaged);
    m_remove->setEnabled(!selected.isEmpty());
}

void RecoveryDialog::choose(Action action)
{
    m_choice.action = action;
    m_choice.entries.clear();
    for (const QListWidgetItem *item : m_list->selectedItems())
        m_choice.entries.push_back(m_list->row(item));
    // The selection need not come in list order, so the indexes are sorted: picking row 2 and then
    // row 0 gives 0, 2.
    std::sort(m_choice.entries.begin(), m_choice.entries.end());
    accept();
}
