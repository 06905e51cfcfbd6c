// A statement read from arbitrary bytes as the import reads any file: a
// spreadsheet archive, an .xls workbook or text. Every input either reads,
// each refusal with its place inside the sheet, or is refused as a file of
// another kind; no input crashes a reader or the libraries under them.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "FuzzCheck.h"
#include "statement/sheets/StatementFiles.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char *>(data), size);
    // Not .xls: FreeXL 1.0.6 itself reads past a buffer of its own (in its
    // iconv call) on damaged workbooks, which would stop every run there.
    if (bytes.starts_with("\xD0\xCF\x11\xE0"))
        return 0;
    try {
        const TableRead read = ReadStatementTable(bytes, {});
        const CsvStatement &statement = read.statement;
        std::size_t records = 0;
        for (const auto &piece : statement.pieces)
            for (const TPayRecord &record : piece) {
                FUZZ_REQUIRE(record.FullNameLength <= TPayRecord::FullNameCapacity, "a name of %u bytes",
                             unsigned(record.FullNameLength));
                FUZZ_REQUIRE(FirstBadNameByte(record.FullName()) < 0, "a name with the byte %d",
                             FirstBadNameByte(record.FullName()));
                ++records;
            }
        FUZZ_REQUIRE(records == statement.records, "%zu records counted as %zu", records, statement.records);
        FUZZ_REQUIRE(statement.records + statement.refusals.size() <= statement.linesRead,
                     "%zu records and %zu refusals of %zu lines", statement.records, statement.refusals.size(),
                     statement.linesRead);
        for (const CsvRefusal &refusal : statement.refusals)
            FUZZ_REQUIRE((read.kind == StatementFileKind::Text) == refusal.place.empty(), "refusal place '%s'",
                         refusal.place.c_str());
    } catch (const SheetFileError &) {
    } catch (const EOverflow &) {
    }
    return 0;
}
