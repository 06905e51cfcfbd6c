#pragma once

#include <QDate>
#include <QString>

#include <functional>

#include "window/PrintDetails.h"
#include "window/PrintTable.h"

class QMenu;
class QPrinter;
class TForm1;

// Printing the form's two tables: the preview with Qt's print dialog behind
// Ctrl+P (the statement) and Ctrl+Shift+P (the selection), and
// `payroll --print-pdf`, which writes what the preview would print to a file.
namespace StatementPrint {

enum class Table { Statement, Selection };

// What the form prints of a table on `date`: the details (a line to fill in
// for each one not given), the statement file's name (or «без имени») and the
// date, for the selection the threshold it was made with, and the base amount
// above the table; the totals and the signature lines under it.
PrintJob JobFor(const TForm1 &form, Table table, const PrintDetails &details = StoredPrintDetails(),
                const QDate &date = QDate::currentDate());

// The two print actions with their keys on the form, each in its table's
// context menu, and «Реквизиты для печати…» in both menus.
void InstallPrintActions(TForm1 &form);
// Adds the print action of a table to a menu.
void AddPrintActions(QMenu &menu, TForm1 &form, Table table);

// Shows the print preview of a table.
void Preview(TForm1 &form, Table table);

// Test seams: what shows the preview, given the printer and what paints onto
// it (by default a QPrintPreviewDialog); and a call at each step of a
// printout, whose false stops it as Cancel in the progress dialog does.
using PreviewRunner = std::function<void(QPrinter &printer, const std::function<void(QPrinter *)> &paint)>;
void SetPreviewRunner(PreviewRunner runner);
using StepHook = std::function<bool(long long done, long long total)>;
void SetStepHook(StepHook hook);

// `payroll --print-pdf [DETAIL OPTION]... OUT.pdf [--selection BASE THRESHOLD] FILE.dat`,
// the detail options (--organisation, --department, --period, --prepared-by,
// --chief-accountant, each with its text) anywhere before FILE.
bool IsPrintPdfCommand(int argc, char **argv);
// Runs it without a window or display; the exit status: 0 when written, 1 on
// a failure, 2 on a usage error, each with a message on stderr.
int RunPrintPdf(int argc, char **argv);

} // namespace StatementPrint
