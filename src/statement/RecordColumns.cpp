/*
 * Writes a zero at page-sized steps through the given rows of seven columns; the widened columns
 * are left untouched.
 */
#include "statement/RecordColumns.h"

void TouchRows(RecordColumns *records, std::size_t first, std::size_t last)
{
    auto touch = [](void *column, std::size_t size, std::size_t from, std::size_t to) {
        auto *bytes = static_cast<volatile char *>(column);
        // The start is rounded down to a page multiple and may fall in an earlier row, so call
        // this before values are stored.
        for (std::size_t offset = from * size / PageBytes * PageBytes; offset < (to + 1) * size; offset += PageBytes)
            bytes[offset] = 0;
    };
    touch(records->pays, sizeof(double), first, last);
    touch(records->numbers, sizeof(std::int32_t), first, last);
    touch(records->names, RecordColumns::NameBytes, first, last);
    touch(records->grades, 1, first, last);
    touch(records->coefficients, 1, first, last);
    touch(records->shown, 1, first, last);
    touch(records->separators, 1, first, last);
}
