// Open of arbitrary bytes as a statement file, through the real window
// offscreen. The statement table shows exactly the whole records of the file,
// each field converted; processing then recomputes the accrued pay and fills
// the selection table; a signalling NaN stops the Open with its error report
// and leaves the rows read so far. The file is left as it was, no file
// descriptor stays open, and the views show what the tables hold. Any bytes
// past the last whole record pick the separator: ',' when their count is odd,
// '.' otherwise.
#include <QApplication>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "FuzzCheck.h"
#include "InputFile.h"
#include "RecordFields.h"
#include "statement/Exceptions.h"
#include "statement/PayRecord.h"
#include "statement/TextConversions.h"
#include "commands/Cp1251.h"
#include "window/GridItemModel.h"
#include "window/MessageBoxes.h"
#include "window/TFileDialog.h"
#include "window/Unit1.h"

namespace {
TForm1 *form = nullptr;
std::string fileName;
std::vector<QString> notices;
std::vector<QString> errorReports;

std::vector<char> fileBytesOf()
{
    std::vector<char> bytes;
    if (std::FILE *file = std::fopen(fileName.c_str(), "rb")) {
        char block[4096];
        std::size_t n;
        while ((n = std::fread(block, 1, sizeof block, file)) > 0)
            bytes.insert(bytes.end(), block, block + n);
        std::fclose(file);
    }
    return bytes;
}

std::string rowText(const TStringGrid &grid, int row)
{
    std::string text;
    for (int col = 0; col < GridModel::ColCount; ++col) {
        text += printable(grid.Cells(col, row));
        text += col + 1 < GridModel::ColCount ? " | " : "";
    }
    return text;
}

// What the window shows, through Qt's model of the grid, once the event loop
// has run: as many rows as the grid has, and every cell and row header as the
// grid holds it (which the checks below hold to the file's plain bytes).
void requireView(const TStringGrid &grid)
{
    QCoreApplication::processEvents();
    const GridItemModel &items = *grid.ItemModel();
    const int fixedRows = grid.FixedRows();
    FUZZ_REQUIRE(items.rowCount() == grid.RowCount() - fixedRows, "the view has %d rows, the grid %d and %d fixed",
                 items.rowCount(), grid.RowCount(), fixedRows);
    for (int row = fixedRows; row < grid.RowCount(); ++row) {
        FUZZ_REQUIRE(items.headerData(row - fixedRows, Qt::Vertical).toString() ==
                         Cp1251::ToUnicode(grid.Cells(0, row)),
                     "the view's header of row %d differs from the grid's: %s", row, rowText(grid, row).c_str());
        for (int col = 1; col < GridModel::ColCount; ++col)
            FUZZ_REQUIRE(items.IndexOf(col, row).data().toString() == Cp1251::ToUnicode(grid.Cells(col, row)),
                         "the view's cell (%d, %d) differs from the grid's: %s", col, row, rowText(grid, row).c_str());
    }
}

void requireCell(const TStringGrid &grid, int col, int row, std::string_view expected)
{
    FUZZ_REQUIRE(grid.Cells(col, row) == expected, "cell (%d, %d) is '%s', expected '%s'; the row: %s", col, row,
                 printable(grid.Cells(col, row)).c_str(), printable(expected).c_str(), rowText(grid, row).c_str());
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Qt gets arguments of its own: libFuzzer's are not for it to parse.
    static int argc = 1;
    static char name[] = "fuzz_open";
    static char *argv[] = {name, nullptr};
    new QApplication(argc, argv);

    fileName = inputFile("fuzz_open");

    TFileDialog::SetChooser(
        [](const TFileDialog &) -> std::optional<QString> { return QString::fromStdString(fileName); });
    MessageBoxes::SetNoticeSink([](const QString &text) { notices.push_back(text); });
    MessageBoxes::SetErrorReportSink([](const QString &text) { errorReports.push_back(text); });
    form = new TForm1;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    writeInput(fileName, data, size);
    const std::size_t records = size / sizeof(TPayRecord);
    const char separator = (size % sizeof(TPayRecord)) % 2 ? ',' : '.';
    SetDecimalSeparator(separator);
    notices.clear();
    errorReports.clear();

    const int freeBefore = lowestFreeDescriptor();
    form->Run(&TForm1::Button4Click);
    FUZZ_REQUIRE(lowestFreeDescriptor() == freeBefore, "descriptor %d was free before the Open, %d after", freeBefore,
                 lowestFreeDescriptor());
    const std::vector<char> after = fileBytesOf();
    FUZZ_REQUIRE(after.size() == size && (size == 0 || std::memcmp(after.data(), data, size) == 0),
                 "the Open changed the file");

    const TStringGrid &statement = *form->StringGrid1;
    const TStringGrid &selection = *form->StringGrid2;
    requireView(statement);
    requireView(selection);
    const int count = form->RecordCount;
    FUZZ_REQUIRE(count >= 0 && static_cast<std::size_t>(count) <= records, "RecordCount %d for %zu whole records",
                 count, records);
    FUZZ_REQUIRE(statement.RowCount() <= std::max(2, count + 1), "RowCount %d for RecordCount %d", statement.RowCount(),
                 count);

    // Where reading stops: the first signalling NaN, which cannot be shown.
    std::size_t failing = records;
    for (std::size_t i = 0; i < records && failing == records; ++i) {
        const RecordFields fields = fieldsAt(data + i * sizeof(TPayRecord));
        if (isSignalling(fields.rateCoef) || isSignalling(fields.accrued))
            failing = i;
    }
    if (failing < records) {
        FUZZ_REQUIRE(errorReports.size() == 1 && errorReports[0] == QStringLiteral("Invalid floating point operation."),
                     "record %zu holds a signalling NaN: %zu error reports", failing + 1, errorReports.size());
        FUZZ_REQUIRE(static_cast<std::size_t>(count) == failing + 1, "stopped at record %zu, RecordCount %d",
                     failing + 1, count);
        FUZZ_REQUIRE(form->Label4->Caption() == "1", "Label4 '%s' after a failed Open",
                     form->Label4->Caption().c_str());
    } else {
        FUZZ_REQUIRE(errorReports.empty(), "error report '%s'", qPrintable(errorReports.front()));
        FUZZ_REQUIRE(static_cast<std::size_t>(count) == records, "RecordCount %d for %zu records", count, records);
        FUZZ_REQUIRE(statement.RowCount() == std::max(2, count + 1), "RowCount %d for %d records", statement.RowCount(),
                     count);
        FUZZ_REQUIRE(form->Label4->Caption() == IntToText(count), "Label4 '%s' for %d records",
                     form->Label4->Caption().c_str(), count);
    }

    // Every row shows its record; the failing one as far as it was converted.
    for (int r = 1; r <= count; ++r) {
        const RecordFields fields = fieldsAt(data + static_cast<std::size_t>(r - 1) * sizeof(TPayRecord));
        requireCell(statement, 0, r, IntToText(fields.number));
        requireCell(statement, 1, r, fields.name);
        requireCell(statement, 2, r, IntToText(fields.grade));
        if (static_cast<std::size_t>(r - 1) == failing) {
            requireCell(statement, 3, r, isSignalling(fields.rateCoef) ? "" : RealToFixedText(fields.rateCoef, 1));
            requireCell(statement, 4, r, "");
        } else {
            requireCell(statement, 3, r, RealToFixedText(fields.rateCoef, 1));
        }
    }
    if (failing < records) {
        for (int r = 1; r < count; ++r) {
            const RecordFields fields = fieldsAt(data + static_cast<std::size_t>(r - 1) * sizeof(TPayRecord));
            requireCell(statement, 4, r, RealToFixedText(fields.accrued, 0));
        }
        return 0;
    }

    // Processing ran: rows up to the first that does not convert get their pay
    // recomputed from the texts shown, the rows after keep the stored pay.
    const double base = TextToDouble(form->Edit1->Text());
    const double threshold = TextToDouble(form->Edit2->Text());
    std::vector<int> selected;
    int stoppedAt = 0; // 0: every row processed
    for (int r = 1; r <= count; ++r) {
        const RecordFields fields = fieldsAt(data + static_cast<std::size_t>(r - 1) * sizeof(TPayRecord));
        double accrued;
        try {
            const double coefficient = TextToDouble(RealToFixedText(fields.rateCoef, 1));
            accrued = StoreReal(static_cast<long double>(fields.grade) * base * coefficient);
        } catch (const Exception &) {
            stoppedAt = r;
            break;
        }
        requireCell(statement, 4, r, RealToFixedText(accrued, 0));
        if (accrued >= threshold)
            selected.push_back(r);
    }
    for (int r = stoppedAt == 0 ? count + 1 : stoppedAt; r <= count; ++r) {
        const RecordFields fields = fieldsAt(data + static_cast<std::size_t>(r - 1) * sizeof(TPayRecord));
        requireCell(statement, 4, r, RealToFixedText(fields.accrued, 0));
    }

    const int shown = static_cast<int>(selected.size());
    FUZZ_REQUIRE(selection.RowCount() == std::max(2, shown + 1), "selection RowCount %d for %d rows selected",
                 selection.RowCount(), shown);
    for (int k = 1; k <= shown; ++k)
        for (int col = 0; col < GridModel::ColCount; ++col)
            requireCell(selection, col, k, statement.Cells(col, selected[static_cast<std::size_t>(k - 1)]));
    if (shown == 0) {
        requireCell(selection, 0, 1, "1");
        for (int col = 1; col < GridModel::ColCount; ++col)
            requireCell(selection, col, 1, "");
    }
    if (stoppedAt == 0) {
        FUZZ_REQUIRE(notices.empty(), "notice '%s'", qPrintable(notices.front()));
        FUZZ_REQUIRE(form->Label7->Caption() == IntToText(shown), "Label7 '%s' for %d selected",
                     form->Label7->Caption().c_str(), shown);
    } else {
        FUZZ_REQUIRE(notices.size() == 1 && notices[0] == QStringLiteral("Некорректные данные в таблице!"),
                     "processing stopped at row %d: %zu notices", stoppedAt, notices.size());
        FUZZ_REQUIRE(form->Label7->Caption() == "...", "Label7 '%s' after processing failed",
                     form->Label7->Caption().c_str());
    }
    return 0;
}
