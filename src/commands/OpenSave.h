#pragma once

#include <QString>

#include <vector>

#include "statement/PayRecord.h"

class StatementForm;

namespace Commands {

// Open: the statement file chosen in the Open dialog into the statement
// table, processed; one undo step.
void OpenStatement(StatementForm &form);
// Open of a named file, without the dialog.
void OpenNamedStatement(StatementForm &form, const QString &fileName);
// Save: the statement table into the file chosen in the Save dialog.
void SaveStatement(StatementForm &form);
// Replaces the statement with `records` as Open does, processing included, as one step named `step`.
void ShowRecords(StatementForm &form, const std::vector<TPayRecord> &records, const QString &step);

} // namespace Commands
