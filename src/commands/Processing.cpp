// Processing: every row's accrued pay, and the selection of the rows that reach the threshold.
#include "window/Unit1.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <new>
#include <vector>

#include "statement/Parallel.h"
#include "statement/TextConversions.h"
#include "window/CommandProgress.h"
#include "window/TableHistory.h"

namespace {
constexpr int SmallBlockRows = 32768;
constexpr int RowsPerPart = 4096;

// One row's pay worked out.
struct RowPay
{
    double accrued;
    char text[FixedTextCapacity(0)];
    std::uint8_t length;
};

// Works out the pay of rows first to first + count - 1 on several threads,
// reading the table only; returns how many rows from first convert, the
// failure of the next one in `failure`.
int workOutPay(const GridModel &statement, int first, int count, double baseAmount, std::vector<RowPay> &pays,
               std::exception_ptr &failure)
{
    const int parts = (count + RowsPerPart - 1) / RowsPerPart;
    std::vector<int> converted(static_cast<std::size_t>(parts));
    std::vector<std::exception_ptr> failures(static_cast<std::size_t>(parts));
    RunParts(static_cast<std::size_t>(parts), [&](std::size_t part) {
        const int begin = static_cast<int>(part) * RowsPerPart;
        const int end = std::min(count, begin + RowsPerPart);
        int i = begin;
        try {
            for (; i < end; ++i) {
                RowPay &pay = pays[static_cast<std::size_t>(i)];
                const int r = first + i;
                const std::int32_t grade = TextToInt(statement.Cells(2, r));
                const double coefficient = TextToDouble(statement.Cells(3, r));
                // In this order at extended precision, rounded once when stored.
                pay.accrued = StoreReal(static_cast<long double>(grade) * baseAmount * coefficient);
                pay.length = static_cast<std::uint8_t>(FormatFixed(pay.text, pay.accrued, 0));
            }
        } catch (...) {
            failures[part] = std::current_exception();
        }
        converted[part] = i;
    });
    for (int part = 0; part < parts; ++part)
        if (failures[static_cast<std::size_t>(part)]) {
            failure = failures[static_cast<std::size_t>(part)];
            return converted[static_cast<std::size_t>(part)];
        }
    return count;
}
} // namespace

void TForm1::Button6Click()
{
    GridModel &statement = StringGrid1->Model();
    GridModel &selection = StringGrid2->Model();
    std::int32_t SelectedCount = 0;
    // A selected row is written before the selection grows to show it, which
    // it does once, at the end (or at a failure), as the statement table does in Open.
    auto showSelected = [&] {
        try {
            selection.SetRowCount(std::max(2, SelectedCount + 1));
        } catch (const std::bad_alloc &) {
            // The view cannot take the rows: those it does not show are dropped.
            selection.ClearRows(selection.RowCount(), SelectedCount);
            SelectedCount = std::min(SelectedCount, selection.RowCount() - 1);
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
        // The pay of a block of rows is worked out on several threads, then
        // written and selected in row order, as a row-by-row walk would. In a
        // large table a block spans whole chunks of its storage and the pay
        // goes in on a thread per chunk; the walk stops at the first row that
        // does not convert.
        const bool large = RecordCount >= 2 * GridModel::ChunkRows;
        const int workers = static_cast<int>(Workers());
        std::vector<RowPay> pays(static_cast<std::size_t>(
            std::clamp(RecordCount, 0, large ? workers * GridModel::ChunkRows : SmallBlockRows)));
        for (int first = 1; first <= RecordCount;) {
            const int end =
                large ? (first / GridModel::ChunkRows + workers) * GridModel::ChunkRows : first + SmallBlockRows;
            const int count = std::min(end, RecordCount + 1) - first;
            std::exception_ptr failure;
            const int converted = workOutPay(statement, first, count, BaseAmount, pays, failure);
            if (large && converted > 0) {
                const int last = first + converted - 1;
                statement.ReserveRows(first, last);
                const int firstChunk = first / GridModel::ChunkRows;
                RunParts(static_cast<std::size_t>(last / GridModel::ChunkRows - firstChunk + 1), [&](std::size_t part) {
                    const int chunk = firstChunk + static_cast<int>(part);
                    const int begin = std::max(first, chunk * GridModel::ChunkRows);
                    const int stop = std::min(last, chunk * GridModel::ChunkRows + (GridModel::ChunkRows - 1));
                    for (int r = begin; r <= stop; ++r) {
                        const RowPay &pay = pays[static_cast<std::size_t>(r - first)];
                        statement.FillCell(4, r, {pay.text, pay.length});
                    }
                });
                statement.RowsFilled(first, last);
            }
            for (int i = 0; i < converted; ++i) {
                const RowPay &pay = pays[static_cast<std::size_t>(i)];
                const int r = first + i;
                if (!large)
                    statement.SetCells(4, r, {pay.text, pay.length});
                if (pay.accrued >= Threshold) {
                    ++SelectedCount;
                    selection.SetRow(SelectedCount, statement.Row(r));
                }
                if (!large && progress.Due(r))
                    progress.Step(r);
            }
            if (failure)
                std::rethrow_exception(failure);
            first += count;
            if (large)
                progress.Step(first - 1);
        }
        showSelected();
        Label7->SetCaption(IntToText(SelectedCount));
    } catch (const std::bad_alloc &) {
        showSelected();
        throw; // not the table's fault: the command ends with its own report
    } catch (...) {
        showSelected(); // the rows selected before the failure stay
        showNotice(QStringLiteral("Некорректные данные в таблице!"));
    }
}
