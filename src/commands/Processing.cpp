// Processing: every row's accrued pay, and the selection of the rows that reach the threshold.
#include "window/Unit1.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <vector>

#include "statement/Parallel.h"
#include "statement/TextConversions.h"
#include "window/CommandProgress.h"

namespace {
constexpr int BlockRows = 32768;
constexpr int RowsPerPart = 4096;

// One row's pay worked out, or the failure that stops processing there.
struct RowPay
{
    TPayRecord record;
    char text[FixedTextCapacity(0)];
    std::uint8_t length;
    bool failed;
    std::exception_ptr failure;
};

// Rows first to first + count - 1, on several threads; reads the table only.
void workOutPay(const GridModel &statement, int first, int count, double baseAmount, std::vector<RowPay> &pays)
{
    const int parts = (count + RowsPerPart - 1) / RowsPerPart;
    RunParts(static_cast<std::size_t>(parts), [&](std::size_t part) {
        const int begin = static_cast<int>(part) * RowsPerPart;
        const int end = std::min(count, begin + RowsPerPart);
        for (int i = begin; i < end; ++i) {
            RowPay &pay = pays[static_cast<std::size_t>(i)];
            const int r = first + i;
            pay.failed = false;
            try {
                pay.record.Grade = TextToInt(statement.Cells(2, r));
                pay.record.RateCoef = TextToDouble(statement.Cells(3, r));
                // In this order at extended precision, rounded once when stored.
                pay.record.Accrued =
                    StoreReal(static_cast<long double>(pay.record.Grade) * baseAmount * pay.record.RateCoef);
                pay.length = static_cast<std::uint8_t>(FormatFixed(pay.text, pay.record.Accrued, 0));
            } catch (...) {
                pay.failed = true;
                pay.failure = std::current_exception();
                return; // the rows after it are never reached
            }
        }
    });
}
} // namespace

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
        // The pay of a block of rows is worked out on several threads, then
        // written and selected in row order, as a row-by-row walk would.
        std::vector<RowPay> pays(static_cast<std::size_t>(std::clamp(RecordCount, 0, BlockRows)));
        for (int first = 1; first <= RecordCount; first += BlockRows) {
            const int count = std::min(BlockRows, RecordCount - first + 1);
            workOutPay(statement, first, count, BaseAmount, pays);
            for (int i = 0; i < count; ++i) {
                const RowPay &pay = pays[static_cast<std::size_t>(i)];
                if (pay.failed)
                    std::rethrow_exception(pay.failure);
                const int r = first + i;
                PayRecord.Grade = pay.record.Grade;
                PayRecord.RateCoef = pay.record.RateCoef;
                PayRecord.Accrued = pay.record.Accrued;
                statement.SetCells(4, r, {pay.text, pay.length});
                if (PayRecord.Accrued >= Threshold) {
                    ++SelectedCount;
                    selection.SetRow(SelectedCount, statement.Row(r));
                }
                if (progress.Due(r)) {
                    showSelected();
                    progress.Step(r);
                }
            }
        }
        showSelected();
        Label7->SetCaption(IntToText(SelectedCount));
    } catch (...) {
        showSelected(); // the rows selected before the failure stay
        ShowNotice(QStringLiteral("Некорректные данные в таблице!"));
    }
}
