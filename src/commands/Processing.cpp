// Processing: every row's accrued pay, and the selection of the rows that reach the threshold.
#include "window/Unit1.h"

#include <algorithm>

#include "statement/TextConversions.h"
#include "window/CommandProgress.h"

void TForm1::Button6Click()
{
    GridModel &statement = StringGrid1->Model();
    GridModel &selection = StringGrid2->Model();
    std::int32_t SelectedCount = 0;
    // A selected row is written before the selection grows to show it; it
    // grows in steps, to the size it has at that point of the walk.
    auto showSelected = [&] { selection.SetRowCount(std::max(2, SelectedCount + 1)); };
    try {
        ClearTable(StringGrid2);
        const double BaseAmount = TextToDouble(Edit1->Text());
        const double Threshold = TextToDouble(Edit2->Text());
        CommandProgress progress(this, QStringLiteral("Обработка записей..."), RecordCount);
        for (int r = 1; r <= RecordCount; ++r) {
            PayRecord.Grade = TextToInt(statement.Cells(2, r));
            PayRecord.RateCoef = TextToDouble(statement.Cells(3, r));
            // In this order at extended precision, rounded once when stored.
            PayRecord.Accrued = StoreReal(static_cast<long double>(PayRecord.Grade) * BaseAmount * PayRecord.RateCoef);
            char text[FixedTextCapacity(0)];
            statement.SetCells(4, r, {text, FormatFixed(text, PayRecord.Accrued, 0)});
            if (PayRecord.Accrued >= Threshold) {
                ++SelectedCount;
                selection.SetRow(SelectedCount, statement.Row(r));
            }
            if (progress.Due(r)) {
                showSelected();
                progress.Step(r);
            }
        }
        showSelected();
        Label7->SetCaption(IntToText(SelectedCount));
    } catch (...) {
        showSelected(); // the rows selected before the failure stay
        ShowNotice(QStringLiteral("Некорректные данные в таблице!"));
    }
}
