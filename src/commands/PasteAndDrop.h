#pragma once

#include <QString>

#include <vector>

class StatementForm;

namespace Commands {

// Copied rows of cells into the statement table from the selection's top-left,
// into editable cells only, rows added as Add row adds them; one copied cell
// fills a selected range. A field no cell can hold, or rows wider than the
// table, refuse the whole paste with a notice.
void PasteRows(StatementForm &form, std::vector<std::vector<QString>> rows);
// A file dropped on the window: a .dat opens as Open opens it; a table (.csv,
// .txt, .tsv, .xlsx, .ods, .xls, read by content) replaces the statement as
// payroll-statement import reads it; anything else (an empty name: not one
// local file) is refused with a notice.
void DropFile(StatementForm &form, const QString &fileName);

} // namespace Commands
