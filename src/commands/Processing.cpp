// Processing: every row's accrued pay, and the selection of the rows that reach the threshold.
#include "window/Unit1.h"

#include <new>

#include "statement/TextConversions.h"

void TForm1::Button6Click()
{
    try {
        clearTable(StringGrid2);
        const double BaseAmount = TextToDouble(Edit1->Text());
        const double Threshold = TextToDouble(Edit2->Text());
        std::int32_t SelectedCount = 0;
        for (int r = 1; r <= RecordCount; ++r) {
            PayRecord.Grade = TextToInt(StringGrid1->Cells(2, r));
            PayRecord.RateCoef = TextToDouble(StringGrid1->Cells(3, r));
            // In this order at extended precision, rounded once when stored.
            PayRecord.Accrued = StoreReal(static_cast<long double>(PayRecord.Grade) * BaseAmount * PayRecord.RateCoef);
            StringGrid1->SetCells(4, r, RealToFixedText(PayRecord.Accrued, 0));
            if (PayRecord.Accrued >= Threshold) {
                ++SelectedCount;
                for (int col = 0; col < GridModel::ColCount; ++col)
                    StringGrid2->SetCells(col, SelectedCount, StringGrid1->Cells(col, r));
                if (SelectedCount > 1)
                    StringGrid2->SetRowCount(StringGrid2->RowCount() + 1);
            }
        }
        Label7->SetCaption(IntToText(SelectedCount));
    } catch (const std::bad_alloc &) {
        throw; // not the table's fault: the command ends with its own report
    } catch (...) {
        showNotice(QStringLiteral("Некорректные данные в таблице!"));
    }
}
