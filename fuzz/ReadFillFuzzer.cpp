// Arbitrary bytes as a statement file, read into a grid model as Open fills
// the statement table, without the window: every whole record shows as its
// five texts and a trailing piece is never read; a signalling NaN stops the
// filling at its record, with the rows before it kept. The file is closed
// however the filling ends.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "FuzzCheck.h"
#include "InputFile.h"
#include "RecordFields.h"
#include "statement/Exceptions.h"
#include "statement/GridModel.h"
#include "statement/PayRecordFile.h"
#include "statement/TextConversions.h"

namespace {
std::string inputName;

// Open's filling, after a clear as Open's: the rows read before a failure stay.
// Returns the rows filled. The grids live across inputs, as the window's do.
int fill(PayRecordFile &file, GridModel &grid, bool &failed)
{
    for (int row = 1; row < grid.RowCount(); ++row)
        for (int col = 0; col < GridModel::ColCount; ++col)
            grid.SetCells(col, row, {});
    grid.SetRowCount(2);
    grid.SetCells(0, 1, "1");
    TPayRecord record;
    int count = 0;
    failed = false;
    try {
        while (!file.AtEnd()) {
            file.ReadNext(record);
            ++count;
            if (count > 1)
                grid.SetRowCount(grid.RowCount() + 1);
            grid.SetCells(0, count, IntToText(record.Number));
            grid.SetCells(1, count, record.FullName());
            grid.SetCells(2, count, IntToText(record.Grade));
            grid.SetCells(3, count, RealToFixedText(record.RateCoef, 1));
            grid.SetCells(4, count, RealToFixedText(record.Accrued, 0));
        }
        file.Close();
    } catch (const EInvalidOp &) {
        failed = true;
        file.Abandon();
    }
    return count;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    inputName = inputFile("fuzz_read_fill");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    writeInput(inputName, data, size);
    const std::size_t records = size / sizeof(TPayRecord);
    SetDecimalSeparator((size % sizeof(TPayRecord)) % 2 ? ',' : '.');
    const int freeBefore = lowestFreeDescriptor();

    PayRecordFile file;
    file.Assign(inputName);
    file.OpenExisting();
    static GridModel grid;
    bool failed = false;
    const int count = fill(file, grid, failed);
    FUZZ_REQUIRE(!file.IsOpen(), "the file is still open after reading");

    std::size_t failing = records;
    for (std::size_t i = 0; i < records && failing == records; ++i) {
        const RecordFields fields = fieldsAt(data + i * sizeof(TPayRecord));
        if (isSignalling(fields.rateCoef) || isSignalling(fields.accrued))
            failing = i;
    }
    FUZZ_REQUIRE(failed == (failing < records), "filling %s at record %zu of %zu", failed ? "failed" : "went through",
                 static_cast<std::size_t>(count), records);
    FUZZ_REQUIRE(static_cast<std::size_t>(count) == (failed ? failing + 1 : records), "%d rows for %zu records", count,
                 records);
    FUZZ_REQUIRE(grid.RowCount() == std::max(2, count + 1), "RowCount %d for %d rows", grid.RowCount(), count);
    for (int r = 1; r <= count; ++r) {
        const RecordFields fields = fieldsAt(data + static_cast<std::size_t>(r - 1) * sizeof(TPayRecord));
        FUZZ_REQUIRE(grid.Cells(0, r) == IntToText(fields.number), "row %d number", r);
        FUZZ_REQUIRE(grid.Cells(1, r) == fields.name, "row %d name '%s'", r, printable(grid.Cells(1, r)).c_str());
        FUZZ_REQUIRE(grid.Cells(2, r) == IntToText(fields.grade), "row %d grade", r);
        if (failed && r == count) { // converted as far as the NaN
            FUZZ_REQUIRE(grid.Cells(4, r).empty(), "row %d pay written past the NaN", r);
            if (!isSignalling(fields.rateCoef))
                FUZZ_REQUIRE(grid.Cells(3, r) == RealToFixedText(fields.rateCoef, 1), "row %d coefficient", r);
            else
                FUZZ_REQUIRE(grid.Cells(3, r).empty(), "row %d coefficient written for a NaN", r);
            break;
        }
        FUZZ_REQUIRE(grid.Cells(3, r) == RealToFixedText(fields.rateCoef, 1), "row %d coefficient", r);
        FUZZ_REQUIRE(grid.Cells(4, r) == RealToFixedText(fields.accrued, 0), "row %d pay", r);
    }

    FUZZ_REQUIRE(lowestFreeDescriptor() == freeBefore, "descriptor %d was free before, %d after", freeBefore,
                 lowestFreeDescriptor());
    return 0;
}
