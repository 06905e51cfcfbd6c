// Processing: every row's accrued pay, and the selection of the rows that reach the threshold.
#include "window/Unit1.h"

#include <algorithm>
#include <cstdint>
#include <new>

#include "statement/StatementRules.h"
#include "statement/TextConversions.h"
#include "window/CommandProgress.h"
#include "window/TableHistory.h"

void TForm1::Button6Click()
{
    GridModel &statement = StringGrid1->Model();
    GridModel &selection = StringGrid2->Model();
    Processing done;
    // A selected row is written before the selection grows to show it, which
    // it does at the end (or at a failure), as the statement table does in Open.
    auto showSelected = [&](CommandProgress *progress) {
        try {
            const int rows = std::max(2, done.SelectedCount + 1);
            if (progress)
                StringGrid2->GrowRows(rows, [&] { progress->Step(RecordCount); });
            else
                selection.SetRowCount(rows);
        } catch (const std::bad_alloc &) {
            // The view cannot take the rows: those it does not show are dropped.
            selection.ClearRows(selection.RowCount(), done.SelectedCount);
            done.SelectedCount = std::min(done.SelectedCount, selection.RowCount() - 1);
            throw;
        }
    };
    TableChange change(*this, QStringLiteral("Обработка"));
    change.Cells(StringGrid1, 4, 4, 1, RecordCount);
    change.Replace(StringGrid2);
    try {
        clearTable(StringGrid2);
        const double BaseAmount = TextToDouble(Edit1->Text());
        const double Threshold = TextToDouble(Edit2->Text());
        SelectionThreshold = Edit2->text();
        CommandProgress progress(this, QStringLiteral("Обработка записей..."), RecordCount);
        ProcessRows(statement, RecordCount, BaseAmount, Threshold, selection, done,
                    [&](std::int32_t rows) { progress.Step(rows); });
        showSelected(&progress);
        Label7->SetCaption(IntToText(done.SelectedCount));
    } catch (const std::bad_alloc &) {
        showSelected(nullptr);
        throw; // not the table's fault: the command ends with its own report
    } catch (...) {
        showSelected(nullptr); // the rows selected before the failure stay
        showNotice(QStringLiteral("Некорректные данные в таблице!"));
    }
}
