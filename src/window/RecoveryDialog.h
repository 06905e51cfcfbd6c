#pragma once

#include <QDateTime>
#include <QDialog>
#include <QString>

#include <functional>
#include <vector>

class QListWidget;
class QPushButton;

// The offer of kept work at a start without a file: a list of the recovery
// copies no running window holds, and what to do with them.
class RecoveryDialog : public QDialog
{
    Q_OBJECT

public:
    struct Entry
    {
        QString path;
        QDateTime written;
        QString statementName; // empty: a table never opened or saved
        int rows = 0;
        int selected = 0;
        bool damaged = false; // cannot be read: listed, never opened
    };
    enum class Action { Recover, Remove, Later };
    struct Choice
    {
        Action action = Action::Later;
        std::vector<int> entries; // indexes into the list: one to recover, any to remove
    };

    // The line the list shows for an entry.
    static QString EntryText(const Entry &entry);
    // Shows the dialog modally; Esc and a close are «Позже».
    static Choice Ask(QWidget *parent, const std::vector<Entry> &entries);

    // Test seam: answers Ask in place of the dialog.
    using Answerer = std::function<Choice(const std::vector<Entry> &entries)>;
    static void SetAnswerer(Answerer answerer);

    RecoveryDialog(QWidget *parent, const std::vector<Entry> &entries);
    QListWidget *List() const { return m_list; }
    QPushButton *RecoverButton() const { return m_recover; }
    QPushButton *RemoveButton() const { return m_remove; }
    QPushButton *LaterButton() const { return m_later; }
    Choice Chosen() const { return m_choice; }

private:
    void choose(Action action);
    void selectionChanged();

    std::vector<Entry> m_entries;
    QListWidget *m_list;
    QPushButton *m_recover;
    QPushButton *m_remove;
    QPushButton *m_later;
    Choice m_choice;
};
