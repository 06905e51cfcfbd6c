#pragma once

#include <QString>
#include <QUndoStack>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class GridModel;
class TForm1;
class TStringGrid;
struct TableStepData;

// The window's undo history of both tables: a step per command that changed
// them, kept while the steps fit the memory budget (the oldest go first). A
// step keeps the old and new texts of the cells its command changed, or, for
// a command that replaces a table, the old table itself, traded out without a
// copy; such a step is kept whatever the table's size, the older steps going
// first. A step whose copies cannot be had is not kept, and the user is told.
class TableHistory
{
public:
    explicit TableHistory(TForm1 &form);
    ~TableHistory();
    TableHistory(const TableHistory &) = delete;
    TableHistory &operator=(const TableHistory &) = delete;

    QUndoStack &Stack() { return m_stack; }
    // The larger of 256 MiB and the tables' cell storage, bounded by the
    // memory the system has left.
    std::uint64_t Budget() const;
    // Bytes the steps keep.
    std::uint64_t Bytes() const;
    // Forgets every step: the tables count as changed until marked clean.
    void Clear();

    // The tables hold changes made since they were last marked as what a file
    // holds; a history that lost steps past that point counts as changed.
    bool Modified() const { return topState() != m_cleanState; }
    // The tables are what a file holds now (a Save, or the Open being recorded).
    void MarkClean();
    // The tables hold what no file holds (a recovered copy).
    void MarkModified() { m_cleanState = -1; }
    // Told after every change of the tables or of Modified.
    std::function<void()> OnChange;
    // Counts the changes of the tables, each as it starts (a TableChange made)
    // and as it is recorded or undone: equal counts, unchanged tables.
    unsigned long long Changes() const { return m_changes; }

    // Overrides the budget (tests); nothing restores the reckoned one.
    static void SetBudget(std::optional<std::uint64_t> bytes);
    // What the user is told when a change cannot be kept for undo.
    static QString UnkeptStepNotice();

private:
    friend class TableChange;
    // A step that could not be kept: the history starts again after it, and the user is told.
    void forget(bool marksClean);
    void push(const std::shared_ptr<TableStepData> &step);
    long long topState() const;
    void changed();

    TForm1 &m_form;
    QUndoStack m_stack;
    TableStepData *m_open = nullptr; // the step the running command records into
    // States are told apart by the step that led to them; the bottom of the
    // stack, where no step leads, by a number of its own.
    long long m_lastState = 0;
    long long m_bottomState = 0;
    long long m_cleanState = 0;
    unsigned long long m_changes = 0;
};

// Records what a command does to the tables as one undo step, from its
// construction to its destruction, failures included. The command names,
// before it changes them, the cells it will write or the table it will
// replace. A change made while another is recording joins that one.
class TableChange
{
public:
    TableChange(TForm1 &form, const QString &text);
    ~TableChange();
    TableChange(const TableChange &) = delete;
    TableChange &operator=(const TableChange &) = delete;

    // Columns firstCol to lastCol of rows firstRow to lastRow will be written.
    void Cells(TStringGrid *grid, int firstCol, int lastCol, int firstRow, int lastRow);
    // The table's cells will all be replaced: the old ones go into the step,
    // and the table keeps only its header row.
    void Replace(TStringGrid *grid);
    // Columns 1 to 4 of rows row + 1 to last will move up one row, over row.
    void ShiftUp(TStringGrid *grid, int row, int last);
    // The pays of rows firstRow to lastRow will be set as processing sets them.
    void Pays(TStringGrid *grid, int firstRow, int lastRow);

private:
    TableHistory &m_history;
    std::shared_ptr<TableStepData> m_step; // null when joining an outer change
};
