// Processing: every row's accrued pay, and the selection of the rows that reach the threshold.
#include "commands/Processing.h"

#include <algorithm>
#include <cstdint>
#include <new>

#include "commands/Cp1251.h"
#include "commands/RowCommands.h"
#include "commands/StatementForm.h"
#include "statement/GridModel.h"
#include "statement/StatementRules.h"
#include "statement/TextConversions.h"

namespace Commands {

void Process(StatementForm &form)
{
    GridModel &statement = form.Grid(FormTable::Statement);
    GridModel &selection = form.Grid(FormTable::Selection);
    std::int32_t &records = form.RecordCount();
    Processing done;
    // A selected row is written before the selection grows to show it, which
    // it does at the end (or at a failure), as the statement table does in Open.
    auto showSelected = [&](CommandSteps *progress) {
        try {
            const int rows = std::max(2, done.SelectedCount + 1);
            if (progress)
                form.GrowRows(FormTable::Selection, rows, [&] { progress->Step(records); });
            else
                selection.SetRowCount(rows);
        } catch (const std::bad_alloc &) {
            // The view cannot take the rows: those it does not show are dropped.
            selection.ClearRows(selection.RowCount(), done.SelectedCount);
            done.SelectedCount = std::min(done.SelectedCount, selection.RowCount() - 1);
            throw;
        }
    };
    const std::unique_ptr<TableStep> step = form.BeginStep(QStringLiteral("Обработка"));
    step->Pays(FormTable::Statement, 1, records);
    step->Replace(FormTable::Selection);
    try {
        EmptyTable(selection);
        const std::string thresholdText = form.ThresholdText();
        const double BaseAmount = TextToDouble(form.BaseAmountText());
        const double Threshold = TextToDouble(thresholdText);
        form.SetSelectionThreshold(Cp1251::ToUnicode(thresholdText));
        const std::unique_ptr<CommandSteps> progress =
            form.StartProgress(QStringLiteral("Обработка записей..."), records);
        ProcessRows(statement, records, BaseAmount, Threshold, selection, done,
                    [&](std::int32_t rows) { progress->Step(rows); });
        showSelected(progress.get());
        form.SetSelectedCountCaption(IntToText(done.SelectedCount));
    } catch (const std::bad_alloc &) {
        showSelected(nullptr);
        throw; // not the table's fault: the command ends with its own report
    } catch (...) {
        showSelected(nullptr); // the rows selected before the failure stay
        form.ShowNotice(QStringLiteral("Некорректные данные в таблице!"));
    }
}

} // namespace Commands
