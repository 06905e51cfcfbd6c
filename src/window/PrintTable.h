#pragma once

#include <QFont>
#include <QPageLayout>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <limits>

#include "statement/GridModel.h"

class QPagedPaintDevice;

// A line of a printout's own text; a blank one is to be filled in by hand,
// and gets a line to write on after its text.
struct PaperLine
{
    QString text;
    bool blank = false;
    bool operator==(const PaperLine &) const = default;
};

// A line to sign on: the role before it, and the name beside it (a line to
// write it on when empty).
struct SignatureLine
{
    QString role;
    QString name;
};

// What a printout of a table shows: the lines above the table on page 1, the
// table's header row on every page and its rows under it (the pays as amounts,
// see PrintedAmount.h), on the last page the closing lines and the signature
// lines under the last row, and «стр. N из M» at the foot of each page.
struct PrintJob
{
    const GridModel *grid = nullptr;
    QString title; // the document's, in the PDF's properties
    QList<PaperLine> openingLines;
    QStringList closingLines;
    QList<SignatureLine> signatures;
    QFont font;
    std::array<double, GridModel::ColCount> relativeWidths{1, 1, 1, 1, 1};
};

// Told of the work done out of the whole; false stops it, as Cancel does.
using PrintProgress = std::function<bool(long long done, long long total)>;

// A4 portrait with 15 mm margins: what the preview and the PDF start from.
QPageLayout DefaultPageLayout();

enum class PrintOutcome { Printed, Cancelled, Failed };

// Lays out the job and paints it onto the device's pages, a page at a time,
// so that a device that writes as it goes (a PDF) never holds them all.
// Cancelled when `progress` stopped it (a printer's job is then aborted);
// Failed when the device would not start.
// Only pages `firstPage` to `lastPage` (from 1) are painted, numbered as in the whole.
PrintOutcome PrintTable(QPagedPaintDevice &device, const PrintJob &job, const PrintProgress &progress = {},
                        int firstPage = 1, int lastPage = std::numeric_limits<int>::max());

// Writes the job as a PDF into a hidden file beside `fileName` and puts it in
// that name's place once it is complete, so a failure or Cancel leaves a file
// that was there as it was and no new one. `error` gets the reason of a failure.
PrintOutcome WritePdf(const QString &fileName, const PrintJob &job, const QPageLayout &layout,
                      const PrintProgress &progress, QString &error, int firstPage = 1,
                      int lastPage = std::numeric_limits<int>::max());
