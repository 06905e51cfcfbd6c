#include "window/TableHistory.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "statement/AvailableMemory.h"
#include "statement/CellBlock.h"
#include "statement/PayBlock.h"
#include "window/MemoryReserve.h"
#include "window/MessageBoxes.h"
#include "window/CommandProgress.h"
#include "window/Unit1.h"

namespace {
constexpr std::uint64_t LeastBudget = std::uint64_t{256} << 20;
constexpr int MaxSteps = 1000;
constexpr std::uint64_t LookedAtBytes = 64 << 10;
std::optional<std::uint64_t> budgetOverride;

// Compared as a whole in Unchanged, so a command that only moves the cursor still makes a step.
struct GridShape
{
    int rowCount;
    int fixedRows;
    int cursorCol;
    int cursorRow;
    bool operator==(const GridShape &) const = default;
};

// Everything of the form an undo step puts back besides the cells.
struct FormState
{
    std::array<GridShape, 2> grids;
    std::int32_t recordCount;
    std::string label4;
    std::string label7;
    // What the printout's title rests on.
    QString statementName;
    QString selectionThreshold;
    bool operator==(const FormState &) const = default;

    static FormState Of(const TForm1 &form)
    {
        FormState state;
        const TStringGrid *grids[] = {form.StringGrid1, form.StringGrid2};
        for (std::size_t i = 0; i < 2; ++i) {
            const GridModel &grid = grids[i]->Model();
            state.grids[i] = {grid.RowCount(), grid.FixedRows(), grid.CursorCol(), grid.CursorRow()};
        }
        state.recordCount = form.RecordCount;
        state.label4 = form.Label4->Caption();
        state.label7 = form.Label7->Caption();
        state.statementName = form.StatementName;
        state.selectionThreshold = form.SelectionThreshold;
        return state;
    }

    void Restore(TForm1 &form) const
    {
        TStringGrid *controls[] = {form.StringGrid1, form.StringGrid2};
        for (std::size_t i = 0; i < 2; ++i) {
            GridModel &grid = controls[i]->Model();
            grid.SetRowCount(grids[i].rowCount);
            grid.SetFixedRows(grids[i].fixedRows);
            grid.SetCursor(grids[i].cursorCol, grids[i].cursorRow);
        }
        form.RecordCount = recordCount;
        form.Label4->SetCaption(label4);
        form.Label7->SetCaption(label7);
        form.StatementName = statementName;
        form.SelectionThreshold = selectionThreshold;
    }
};

std::size_t gridIndex(const TForm1 &form, const TStringGrid *grid)
{
    return grid == form.StringGrid1 ? 0 : 1;
}

// Rows of a block whose taking would hold the window for some milliseconds.
constexpr long long AwaitedRows = 1 << 18;

// Takes a block's texts; a large block on a thread of its own, while the
// window goes on painting (the grid is only read meanwhile).
void takeBlock(CellBlock &block, const GridModel &grid, TForm1 &form)
{
    const long long rows = block.LastRow() - block.FirstRow() + 1;
    if (rows < AwaitedRows) {
        block.Take(grid);
        return;
    }
    CommandProgress progress(&form, QStringLiteral("Запоминание ячеек..."), rows);
    const std::atomic<long long> done{0};
    progress.Await(done, [&] { block.Take(grid); });
}
} // namespace

struct TableStepData
{
    enum class Kind { Cells, Replace, ShiftUp, Pays };
    using RowsDone = std::function<void(long long rows)>;
    struct Action
    {
        Kind kind;
        GridModel *grid;
        CellBlock before;
        CellBlock after; // taken at the first undo, when the tables are as the step left them
        bool afterTaken = false;
        std::unique_ptr<GridModel> other; // Replace: the cells not on screen
        int row = 0;
        int last = 0;
        PayBlock pays{}; // Pays: the pays before; after, from the first undo on
        PayBlock paysAfter{};

        // The rows an undo or redo of it walks, for its progress.
        long long Rows() const
        {
            switch (kind) {
            case Kind::Cells:
                return before.LastRow() - before.FirstRow() + 1;
            case Kind::Replace:
                return 0;
            case Kind::ShiftUp:
                return last - row;
            case Kind::Pays: // a byte a row, put back at once
                return 0;
            }
            return 0;
        }
        void Undo(const RowsDone &rowsDone)
        {
            switch (kind) {
            case Kind::Cells:
                before.Put(*grid, rowsDone);
                break;
            case Kind::Replace:
                grid->SwapCells(*other);
                break;
            case Kind::ShiftUp:
                for (int k = last; k > row; --k) {
                    rowsDone(last - k);
                    for (int col = 1; col < GridModel::ColCount; ++col)
                        grid->SetCells(col, k, grid->Cells(col, k - 1));
                }
                before.Put(*grid);
                break;
            case Kind::Pays:
                pays.Put(*grid);
                break;
            }
        }
        void Redo(const RowsDone &rowsDone)
        {
            switch (kind) {
            case Kind::Cells:
                after.Put(*grid, rowsDone);
                break;
            case Kind::Replace:
                grid->SwapCells(*other);
                break;
            case Kind::ShiftUp:
                for (int k = row; k < last; ++k) {
                    rowsDone(k - row);
                    for (int col = 1; col < GridModel::ColCount; ++col)
                        grid->SetCells(col, k, grid->Cells(col, k + 1));
                }
                break;
            case Kind::Pays:
                paysAfter.Put(*grid);
                break;
            }
        }
    };

    QString text;
    FormState before;
    FormState after;
    std::vector<Action> actions;
    std::array<bool, 2> replaced{};
    std::uint64_t budget = 0;
    std::uint64_t bytes = 0; // of the texts copied into the step
    std::uint64_t held = 0;  // of the tables traded out whole: in memory already, nothing copied
    bool abandoned = false;
    bool marksClean = false;
    long long state = 0; // the state the step leads to

    // Too large to keep: the command goes on, and the history before it goes.
    void Abandon()
    {
        abandoned = true;
        std::vector<Action>().swap(actions);
        bytes = 0;
        held = 0;
    }
    bool Fits(std::uint64_t more) const { return !abandoned && bytes + more <= budget; }

    // A large block is taken as changed without a look: looking would cost a command what taking it does.
    bool Unchanged() const
    {
        return before == after && std::all_of(actions.begin(), actions.end(), [](const Action &action) {
                   if (action.kind == Kind::Pays)
                       return action.pays.LeastBytes() <= LookedAtBytes && action.pays.Matches(*action.grid);
                   return action.kind == Kind::Cells && action.before.LeastBytes() <= LookedAtBytes &&
                          action.before.Matches(*action.grid);
               });
    }

    void Apply(TForm1 &form, bool undo)
    {
        // A long undo or redo shows its progress, and the window goes on painting, as a command's does.
        long long total = 0;
        for (const Action &action : actions)
            total += action.Rows();
        CommandProgress progress(&form, undo ? QStringLiteral("Отмена...") : QStringLiteral("Повтор..."), total);
        long long walked = 0; // rows of the actions before
        const RowsDone rowsDone = [&](long long rows) {
            if (progress.Due(walked + rows))
                progress.Step(walked + rows);
        };
        if (undo) {
            // All the new texts first: blocks may overlap, and each must be taken as the step left it.
            for (Action &action : actions)
                if ((action.kind == Kind::Cells || action.kind == Kind::Pays) && !action.afterTaken) {
                    if (action.kind == Kind::Cells)
                        takeBlock(action.after, *action.grid, form);
                    else
                        action.paysAfter.Take(*action.grid);
                    action.afterTaken = true;
                }
            for (auto action = actions.rbegin(); action != actions.rend(); ++action) {
                action->Undo(rowsDone);
                walked += action->Rows();
            }
        } else
            for (Action &action : actions) {
                action.Redo(rowsDone);
                walked += action.Rows();
            }
        (undo ? before : after).Restore(form);
    }
};

namespace {
class StepCommand : public QUndoCommand
{
public:
    // The base class is initialised first, so the text is read before the pointer is moved from.
    StepCommand(TForm1 &form, std::shared_ptr<TableStepData> step)
        : QUndoCommand(step->text), m_form(form), m_step(std::move(step))
    {
    }
    void undo() override { m_step->Apply(m_form, true); }
    void redo() override
    {
        // Pushed once its command has run: the first redo is that run.
        if (m_done) {
            m_done = false;
            return;
        }
        m_step->Apply(m_form, false);
    }
    const std::shared_ptr<TableStepData> &Step() const { return m_step; }

private:
    TForm1 &m_form;
    std::shared_ptr<TableStepData> m_step;
    // Starts true for every new command because QUndoStack::push calls redo at once; the rebuild
    // in push relies on this too.
    bool m_done = true;
};
} // namespace

TableHistory::TableHistory(TForm1 &form) : m_form(form)
{
    // Undo and redo are called on the stack itself, so this signal is how the history learns of
    // them.
    QObject::connect(&m_stack, &QUndoStack::indexChanged, [this] { changed(); });
}

void TableHistory::changed()
{
    // Counted before the callback, so that OnChange sees the new number. MarkClean comes through
    // here as well, so the count can grow while the tables stay the same.
    ++m_changes;
    if (OnChange)
        OnChange();
}

long long TableHistory::topState() const
{
    const int index = m_stack.index();
    // The index is the number of steps done. With bottom state 1 and steps leading to 2 and 3,
    // index 2 gives 3, and one undo gives 2.
    return index == 0 ? m_bottomState : static_cast<const StepCommand *>(m_stack.command(index - 1))->Step()->state;
}

void TableHistory::Clear()
{
    m_stack.clear();
    // A number not used before cannot equal m_cleanState, so Modified holds until the next
    // MarkClean.
    m_bottomState = ++m_lastState;
    changed();
}

void TableHistory::MarkClean()
{
    if (m_open) {
        m_open->marksClean = true; // once it is pushed
        return;
    }
    m_cleanState = topState();
    changed();
}

TableHistory::~TableHistory() = default;

void TableHistory::SetBudget(std::optional<std::uint64_t> bytes)
{
    budgetOverride = bytes;
}

std::uint64_t TableHistory::Budget() const
{
    if (budgetOverride)
        return *budgetOverride;
    // The tables' cell storage: a step of Clear tables or Open keeps that much.
    const std::uint64_t tables = m_form.StringGrid1->Model().StoredBytes() + m_form.StringGrid2->Model().StoredBytes();
    // With 10 MiB of tables and 2 GiB available this gives 256 MiB; with 600 MiB of tables and 400
    // MiB available, 400 MiB.
    std::uint64_t budget = std::max(LeastBudget, tables);
    if (const std::optional<std::uint64_t> available = AvailableMemory())
        budget = std::min(budget, *available);
    return budget;
}

std::uint64_t TableHistory::Bytes() const
{
    std::uint64_t bytes = 0;
    for (int i = 0; i < m_stack.count(); ++i) {
        const TableStepData &step = *static_cast<const StepCommand *>(m_stack.command(i))->Step();
        bytes += step.bytes + step.held;
    }
    return bytes;
}

void TableHistory::forget(bool marksClean)
{
    // Nothing to go back to: the tables differ from every state before.
    m_stack.clear();
    m_bottomState = ++m_lastState;
    if (marksClean)
        m_cleanState = m_bottomState;
    changed();
    // Ctrl+Z would now do nothing, with no word why.
    try {
        const MemoryReserve::ForQt room;
        MessageBoxes::ShowNotice(UnkeptStepNotice());
    } catch (...) {
        // Not even the box could be had: the command's own result stands.
    }
}

QString TableHistory::UnkeptStepNotice()
{
    return QStringLiteral("Это изменение нельзя будет отменить: для его отмены не хватает памяти. Изменения до "
                          "него тоже больше не отменяются.");
}

void TableHistory::push(const std::shared_ptr<TableStepData> &step)
{
    if (step->abandoned || step->bytes > step->budget) {
        forget(step->marksClean);
        return;
    }
    step->state = ++m_lastState;
    m_stack.push(new StepCommand(m_form, step));
    if (step->marksClean)
        m_cleanState = step->state;
    // The oldest steps go until the rest fit; the newest stays whatever the
    // tables it holds take, since dropping it would free nothing it copied. A
    // stack drops none by itself, so it is built again of the steps kept, each
    // pushed as already done.
    std::uint64_t kept = 0;
    int first = m_stack.count();
    while (first > 0 && m_stack.count() - first < MaxSteps) {
        const TableStepData &older = *static_cast<const StepCommand *>(m_stack.command(first - 1))->Step();
        const std::uint64_t bytes = older.bytes + older.held;
        if (first < m_stack.count() && kept + bytes > step->budget)
            break;
        kept += bytes;
        --first;
    }
    if (first > 0) {
        std::vector<std::shared_ptr<TableStepData>> steps;
        for (int i = first; i < m_stack.count(); ++i)
            steps.push_back(static_cast<const StepCommand *>(m_stack.command(i))->Step());
        m_bottomState = static_cast<const StepCommand *>(m_stack.command(first - 1))->Step()->state;
        m_stack.clear();
        for (const std::shared_ptr<TableStepData> &keptStep : steps)
            m_stack.push(new StepCommand(m_form, keptStep));
    }
    changed();
}

TableChange::TableChange(TForm1 &form, const QString &text) : m_history(*form.History)
{
    // m_step stays null here, and the recording members write to the outer change's step through
    // m_open.
    if (m_history.m_open)
        return;
    ++m_history.m_changes;
    m_step = std::make_shared<TableStepData>();
    m_step->text = text;
    m_step->before = FormState::Of(form);
    m_step->budget = m_history.Budget();
    // Set last: if anything above throws, no destructor runs, and m_open would be left pointing at
    // a freed step.
    m_history.m_open = m_step.get();
}

TableChange::~TableChange()
{
    if (!m_step)
        return;
    m_history.m_open = nullptr;
    try {
        m_step->after = FormState::Of(m_history.m_form);
        if (!m_step->abandoned && m_step->Unchanged()) {
            if (m_step->marksClean)
                m_history.MarkClean();
            return;
        }
        m_history.push(m_step);
    } catch (...) {
        m_history.forget(m_step->marksClean); // memory ran out: the history cannot follow the tables
    }
}

void TableChange::Cells(TStringGrid *grid, int firstCol, int lastCol, int firstRow, int lastRow)
{
    TableStepData &step = *m_history.m_open;
    if (step.abandoned || step.replaced[gridIndex(m_history.m_form, grid)])
        return;
    try {
        TableStepData::Action action{
            TableStepData::Kind::Cells, &grid->Model(), {firstCol, lastCol, firstRow, lastRow}, {}, false, {}};
        // Before and after, each at least the length of every text: a block
        // that cannot fit is not even read. The new texts are about as many again.
        if (!step.Fits(2 * action.before.LeastBytes())) {
            step.Abandon();
            return;
        }
        takeBlock(action.before, grid->Model(), m_history.m_form);
        if (!step.Fits(2 * action.before.Bytes())) {
            step.Abandon();
            return;
        }
        action.after = CellBlock(firstCol, lastCol, firstRow, lastRow);
        step.bytes += 2 * action.before.Bytes(); // the new texts, taken later, counted now
        step.actions.push_back(std::move(action));
    } catch (const std::bad_alloc &) {
        step.Abandon();
    }
}

void TableChange::Replace(TStringGrid *grid)
{
    TableStepData &step = *m_history.m_open;
    const std::size_t index = gridIndex(m_history.m_form, grid);
    if (step.abandoned || step.replaced[index])
        return;
    GridModel &cells = grid->Model();
    // No budget to meet: the old cells are traded out, not copied, so keeping
    // them takes nothing that dropping the step would give back.
    const std::uint64_t bytes = cells.StoredBytes();
    std::unique_ptr<GridModel> other;
    try {
        other = std::make_unique<GridModel>();
        step.actions.reserve(step.actions.size() + 1);
    } catch (const std::bad_alloc &) {
        step.Abandon();
        return;
    }
    other->SwapCells(cells);
    try {
        cells.SetRow(0, other->Row(0));
        // Rows the table does not show keep their cells, as a clear leaves them
        // (Add row shows them again).
        const int stored = static_cast<int>(std::min<std::size_t>(other->StoredRows(), INT_MAX));
        for (int row = cells.RowCount(); row < stored; ++row) {
            const GridModel::RowTexts texts = other->Row(row);
            if (std::any_of(texts.begin(), texts.end(), [](std::string_view text) { return !text.empty(); }))
                cells.SetRow(row, texts);
        }
    } catch (const std::bad_alloc &) {
        other->SwapCells(cells);
        step.Abandon();
        return;
    }
    step.actions.push_back({TableStepData::Kind::Replace, &cells, {}, {}, false, std::move(other)});
    step.replaced[index] = true;
    step.held += bytes;
}

// Keeps only the row that is overwritten, however many rows move; Undo gets the others by shifting
// them back down.
void TableChange::ShiftUp(TStringGrid *grid, int row, int last)
{
    TableStepData &step = *m_history.m_open;
    if (step.abandoned || step.replaced[gridIndex(m_history.m_form, grid)])
        return;
    try {
        TableStepData::Action action{
            TableStepData::Kind::ShiftUp, &grid->Model(), {1, GridModel::ColCount - 1, row, row}, {}, false, {}};
        action.row = row;
        action.last = last;
        action.before.Take(grid->Model());
        step.bytes += action.before.Bytes();
        step.actions.push_back(std::move(action));
    } catch (const std::bad_alloc &) {
        step.Abandon();
    }
}

void TableChange::Pays(TStringGrid *grid, int firstRow, int lastRow)
{
    TableStepData &step = *m_history.m_open;
    if (step.abandoned || step.replaced[gridIndex(m_history.m_form, grid)])
        return;
    try {
        TableStepData::Action action{TableStepData::Kind::Pays, &grid->Model(), {}, {}, false, {}};
        action.pays = PayBlock(firstRow, lastRow);
        // Before and after, as for Cells: a block that cannot fit is not even read.
        if (!step.Fits(2 * action.pays.LeastBytes())) {
            step.Abandon();
            return;
        }
        action.pays.Take(grid->Model());
        if (!step.Fits(2 * action.pays.Bytes())) {
            step.Abandon();
            return;
        }
        action.paysAfter = PayBlock(firstRow, lastRow);
        step.bytes += 2 * action.pays.Bytes(); // the new pays, taken later, counted now
        step.actions.push_back(std::move(action));
    } catch (const std::bad_alloc &) {
        step.Abandon();
    }
}
