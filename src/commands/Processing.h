#pragma once

class StatementForm;

namespace Commands {

// Every row's accrued pay from the base amount, and the selection of the rows
// that reach the threshold.
void Process(StatementForm &form);

} // namespace Commands
