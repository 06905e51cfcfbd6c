#pragma once

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "statement/GridModel.h"
#include "statement/PayRecord.h"

// The statement table as the program first kept it: every cell a string,
// every rule over rows a plain loop over the rows in order. What the core's
// rules, on any number of threads, must give.
struct ReferenceTable
{
    std::vector<std::array<std::string, GridModel::ColCount>> rows = std::vector<std::array<std::string, 5>>(2);

    std::string &At(int col, int row);
    std::string Cell(int col, int row) const;
};

// Open: rows 1, 2, ... one record at a time, cell by cell; the first cell that
// cannot be formatted stops it, the cells before it kept. Returns the records
// taken, the failing one among them.
std::int32_t ReferenceFill(ReferenceTable &table, const std::vector<TPayRecord> &records);

// Processing of rows 1 to `rows`; the first row that does not convert stops it.
struct ReferenceProcessing
{
    std::int32_t SelectedCount = 0;
    std::int32_t RowsDone = 0;
    bool failed = false;
};
ReferenceProcessing ReferenceProcess(ReferenceTable &statement, std::int32_t rows, double baseAmount, double threshold,
                                     ReferenceTable &selection);

// Records with the values files hold at their edges: every special real,
// subnormals, reals past 10 integer digits, names of every length byte.
std::vector<TPayRecord> EdgeRecords(std::size_t count, std::mt19937 &random);

// The first difference between a grid and a reference, rows 0 to lastRow; empty when none.
std::string FirstDifference(const GridModel &grid, const ReferenceTable &reference, int lastRow);
