/*
 * Edits a cell in place, writing the user's changes to the model as they are typed. createEditor
 * remembers the cell and its text for Revert; only the cell of the latest editor is remembered.
 */
#include "window/CellEditDelegate.h"

#include <QLineEdit>

#include <limits>

#include "window/AnsiValidator.h"

QWidget *CellEditDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &, const QModelIndex &index) const
{
    auto *editor = new QLineEdit(parent);
    editor->setFrame(false);
    editor->setMaxLength(std::numeric_limits<int>::max()); // a cell takes any length, so its editor does
    editor->setValidator(new AnsiValidator(editor));
    m_index = index;
    m_original = index.data(Qt::EditRole).toString();
    QAbstractItemModel *model = const_cast<QAbstractItemModel *>(index.model());
    // Follows the cell when rows move and turns invalid when it is removed, which the handler
    // checks before writing.
    const QPersistentModelIndex target(index);
    // textEdited fires for the user's edits but not for setText, so setEditorData does not trigger
    // another write.
    connect(editor, &QLineEdit::textEdited, editor, [model, target](const QString &text) {
        if (target.isValid())
            model->setData(target, text, Qt::EditRole);
    });
    return editor;
}

void CellEditDelegate::setEditorData(QWidget *editor, const QModelIndex &index) const
{
    auto *line = static_cast<QLineEdit *>(editor);
    const QString text = index.data(Qt::EditRole).toString();
    // The cell changes on every keystroke; writing it back would move the caret.
    if (line->text() != text)
        line->setText(text);
}

void CellEditDelegate::setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const
{
    model->setData(index, static_cast<QLineEdit *>(editor)->text(), Qt::EditRole);
}

void CellEditDelegate::Revert()
{
    if (m_index.isValid())
        const_cast<QAbstractItemModel *>(m_index.model())->setData(m_index, m_original, Qt::EditRole);
    // Forgets the cell, so a second Revert does nothing.
    m_index = QPersistentModelIndex();
}
