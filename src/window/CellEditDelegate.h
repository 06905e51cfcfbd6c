#pragma once

#include <QPersistentModelIndex>
#include <QStyledItemDelegate>

// In-place editing that stores each keystroke into the cell at once, so a
// command run mid-edit sees the text typed so far; Esc puts the old text back.
class CellEditDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void setEditorData(QWidget *editor, const QModelIndex &index) const override;
    void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override;

    // Restores the text the cell held when editing began.
    void Revert();

private:
    mutable QPersistentModelIndex m_index;
    mutable QString m_original;
};
