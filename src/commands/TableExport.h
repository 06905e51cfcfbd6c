#pragma once

class StatementForm;

namespace Commands {

// «Экспорт в таблицу…»: the statement's rows, as Save would store them, into
// the .xlsx, .ods or .csv file chosen in the export dialog, as
// payroll-statement export writes it. Nothing is written when a row does not
// convert or the table is larger than a sheet holds.
void ExportTable(StatementForm &form);

} // namespace Commands
