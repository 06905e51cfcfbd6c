/*
 * Repeats opening and processing of the statement with plain loops over string cells, as a
 * yardstick for GridModel. ReferenceFill turns records into rows, ReferenceProcess reads those
 * rows back as text, computes the accruals and copies the selected rows to a second table, and
 * FirstDifference compares a table with a grid. EdgeRecords makes input for both sides. Data
 * starts at row 1 throughout.
 */
#include "support/ReferenceStatement.h"

#include <bit>
#include <cstring>
#include <limits>

#include "statement/Exceptions.h"
#include "statement/TextConversions.h"

// Grows the table to reach the row: with 2 rows, At(0, 4) makes 5, the new ones empty. Growing can
// move the rows, so a returned reference holds until the next call that grows the table.
std::string &ReferenceTable::At(int col, int row)
{
    if (rows.size() <= static_cast<std::size_t>(row))
        rows.resize(static_cast<std::size_t>(row) + 1);
    return rows[static_cast<std::size_t>(row)][static_cast<std::size_t>(col)];
}

std::string ReferenceTable::Cell(int col, int row) const
{
    return static_cast<std::size_t>(row) < rows.size()
               ? rows[static_cast<std::size_t>(row)][static_cast<std::size_t>(col)]
               : std::string();
}

std::int32_t ReferenceFill(ReferenceTable &table, const std::vector<TPayRecord> &records)
{
    std::int32_t count = 0;
    for (const TPayRecord &record : records) {
        // Counted before formatting, so a failing record is in the result: if the third of five
        // fails at column 3, the count is 3 and row 3 keeps columns 0 to 2.
        const int row = ++count;
        try {
            table.At(0, row) = IntToText(record.Number);
            table.At(1, row) = std::string(record.FullName());
            table.At(2, row) = IntToText(record.Grade);
            table.At(3, row) = RealToFixedText(record.RateCoef, 1);
            table.At(4, row) = RealToFixedText(record.Accrued, 0);
        } catch (const Exception &) {
            break;
        }
    }
    return count;
}

ReferenceProcessing ReferenceProcess(ReferenceTable &statement, std::int32_t rows, double baseAmount, double threshold,
                                     ReferenceTable &selection)
{
    ReferenceProcessing done;
    for (int r = 1; r <= rows; ++r) {
        try {
            // Works from the cell texts, so a rate of 1.26 that was shown with one decimal counts
            // as 1.3.
            const std::int32_t grade = TextToInt(statement.Cell(2, r));
            const double coefficient = TextToDouble(statement.Cell(3, r));
            const double accrued = StoreReal(static_cast<long double>(grade) * baseAmount * coefficient);
            statement.At(4, r) = RealToFixedText(accrued, 0);
            // Compares the unrounded amount: 99.6 misses a threshold of 100 although its cell has
            // no decimals. The cell is written first, so the copied row carries the new amount.
            if (accrued >= threshold) {
                ++done.SelectedCount;
                for (int col = 0; col < GridModel::ColCount; ++col)
                    selection.At(col, done.SelectedCount) = statement.Cell(col, r);
            }
            // Set once the row is complete, so a failure in row 3 leaves 2 here.
            done.RowsDone = r;
        } catch (const Exception &) {
            done.failed = true;
            break;
        }
    }
    return done;
}

std::vector<TPayRecord> EdgeRecords(std::size_t count, std::mt19937 &random)
{
    const double specials[] = {std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity(),
                               std::numeric_limits<double>::quiet_NaN(),
                               std::numeric_limits<double>::denorm_min(),
                               -0.0,
                               1e300,
                               12345678901.5,
                               0.05,
                               0.15,
                               std::numeric_limits<double>::max()};
    std::vector<TPayRecord> records(count);
    for (std::size_t i = 0; i < count; ++i) {
        TPayRecord &record = records[i];
        // Clears any padding too, so no stray bytes get into a record written as raw memory.
        std::memset(&record, 0, sizeof record);
        record.Number = static_cast<std::int32_t>(random());
        // Drawn apart from the characters: about one record in four takes any byte value, 0 to
        // 255, the others 0 to 20.
        record.FullNameLength = static_cast<std::uint8_t>(random() % 4 == 0 ? random() : random() % 21);
        for (char &c : record.FullNameChars)
            c = static_cast<char>(0xC0 + random() % 64);
        record.Grade = static_cast<std::int32_t>(random() % 30) - 5;
        // About one real in eight is a special, one in eight is 64 random bits, and the rest run
        // from 0 to 39.999 in steps of 0.001.
        const auto real = [&]() -> double {
            switch (random() % 8) {
            case 0:
                return specials[random() % std::size(specials)];
            case 1:
                return std::bit_cast<double>(static_cast<std::uint64_t>(random()) << 32 | random());
            default:
                return static_cast<double>(random() % 40000) / 1000.0;
            }
        };
        record.RateCoef = real();
        record.Accrued = real();
        // No signalling NaN unless a test puts one in.
        for (double *x : {&record.RateCoef, &record.Accrued})
            if (IsSignallingNaN(*x))
                *x = 1.5;
    }
    return records;
}

std::string FirstDifference(const GridModel &grid, const ReferenceTable &reference, int lastRow)
{
    for (int row = 0; row <= lastRow; ++row)
        for (int col = 0; col < GridModel::ColCount; ++col)
            if (grid.Cells(col, row) != reference.Cell(col, row))
                return "cell " + std::to_string(col) + "," + std::to_string(row) + ": \"" +
                       std::string(grid.Cells(col, row)) + "\" where \"" + reference.Cell(col, row) + "\"";
    return {};
}
