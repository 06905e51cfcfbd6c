#include "window/PrintTable.h"

#include <QFontMetricsF>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPdfWriter>
#include <QPrinter>
#include <QSaveFile>

#include <algorithm>
#include <string>
#include <vector>

#include "print/PrintLayout.h"
#include "window/Cp1251.h"

namespace {
// The rows a table shows under its header row.
class GridRows : public PrintLayout::Rows
{
public:
    explicit GridRows(const GridModel &grid) : m_grid(grid), m_first(std::max(grid.FixedRows(), 1)) {}
    int Count() const override { return std::max(m_grid.RowCount() - m_first, 0); }
    GridModel::RowTexts Row(int index) const override { return m_grid.Row(m_first + index); }

private:
    const GridModel &m_grid;
    int m_first;
};

PrintLayout::FontMetrics metricsOf(const QFont &font, QPaintDevice &device)
{
    const QFontMetricsF metrics(font, &device);
    PrintLayout::FontMetrics result;
    for (int byte = 0; byte < 256; ++byte)
        result.advance[static_cast<std::size_t>(byte)] =
            metrics.horizontalAdvance(Cp1251::ToUnicode(std::string(1, static_cast<char>(byte))));
    result.lineHeight = metrics.lineSpacing();
    result.ascent = metrics.ascent();
    return result;
}

// Paints one row, or its part, of lines firstLine.. of each cell.
void paintRow(QPainter &painter, const PrintLayout::Layout &layout, const GridModel::RowTexts &texts, int firstLine,
              int lineCount, double top, double ascent)
{
    for (int col = 0; col < GridModel::ColCount; ++col) {
        const std::string_view text = texts[static_cast<std::size_t>(col)];
        const std::vector<PrintLayout::Line> lines = layout.Wrap(text, col);
        const int stop = std::min(static_cast<int>(lines.size()), firstLine + lineCount);
        for (int k = firstLine; k < stop; ++k) {
            const PrintLayout::Line line = lines[static_cast<std::size_t>(k)];
            if (line.length == 0)
                continue;
            const QPointF at(layout.ColumnLeft(col) + layout.Padding(),
                             top + layout.Padding() + ascent + (k - firstLine) * layout.LineHeight());
            painter.drawText(at, Cp1251::ToUnicode(text.substr(static_cast<std::size_t>(line.offset),
                                                               static_cast<std::size_t>(line.length))));
        }
    }
}

void paintGridLines(QPainter &painter, const PrintLayout::Layout &layout, double top, double bottom,
                    const std::vector<double> &rowBottoms)
{
    const double right = layout.ColumnLeft(GridModel::ColCount - 1) + layout.ColumnWidth(GridModel::ColCount - 1);
    std::vector<QLineF> lines;
    lines.reserve(rowBottoms.size() + GridModel::ColCount + 2);
    lines.emplace_back(0, top, right, top);
    for (const double y : rowBottoms)
        lines.emplace_back(0, y, right, y);
    for (int col = 0; col < GridModel::ColCount; ++col)
        lines.emplace_back(layout.ColumnLeft(col), top, layout.ColumnLeft(col), bottom);
    lines.emplace_back(right, top, right, bottom);
    painter.drawLines(lines.data(), static_cast<int>(lines.size()));
}
} // namespace

QPageLayout DefaultPageLayout()
{
    return QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(15, 15, 15, 15),
                       QPageLayout::Millimeter);
}

bool PrintTable(QPagedPaintDevice &device, const PrintJob &job, const PrintProgress &progress)
{
    const GridRows rows(*job.grid);
    const PrintLayout::FontMetrics metrics = metricsOf(job.font, device);
    const PrintLayout::PageSize page{static_cast<double>(device.width()), static_cast<double>(device.height())};
    const PrintLayout::Layout layout(page, metrics, job.grid->Row(0), job.relativeWidths,
                                     static_cast<int>(job.titleLines.size()));
    const long long total = 2LL * rows.Count();
    const std::vector<PrintLayout::PageStart> pages =
        layout.Paginate(rows, [&](int done) { return !progress || progress(done, total); });
    if (pages.empty())
        return false;

    QPainter painter(&device);
    painter.setFont(job.font);
    painter.setPen(QPen(Qt::black, metrics.lineHeight / 30));
    const QString pageCount = QString::number(pages.size());
    for (int p = 0; p < static_cast<int>(pages.size()); ++p) {
        if (p > 0)
            device.newPage();
        if (p == 0)
            for (int k = 0; k < job.titleLines.size(); ++k)
                painter.drawText(QPointF(0, metrics.ascent + k * metrics.lineHeight), job.titleLines[k]);
        const double headerTop = layout.HeaderTop(p);
        painter.fillRect(QRectF(0, headerTop, page.width, layout.HeaderHeight()), QColor(0xE8, 0xE8, 0xE8));
        paintRow(painter, layout, job.grid->Row(0), 0, 1 << 30, headerTop, metrics.ascent);
        std::vector<double> rowBottoms{layout.BodyTop(p)};
        const std::vector<PrintLayout::PlacedRow> placed = layout.PageRows(rows, pages, p);
        for (const PrintLayout::PlacedRow &row : placed) {
            paintRow(painter, layout, rows.Row(row.row), row.firstLine, row.lineCount, row.top, metrics.ascent);
            rowBottoms.push_back(row.top + row.height);
        }
        paintGridLines(painter, layout, headerTop, rowBottoms.back(), rowBottoms);
        const QString foot = QStringLiteral("стр. %1 из %2").arg(p + 1).arg(pageCount);
        painter.drawText(QRectF(0, layout.FooterTop(), page.width, metrics.lineHeight), Qt::AlignHCenter | Qt::AlignTop,
                         foot);
        const long long done = rows.Count() + (placed.empty() ? 0LL : placed.back().row + 1LL);
        if (progress && !progress(done, total)) {
            if (auto *printer = dynamic_cast<QPrinter *>(&device))
                printer->abort();
            painter.end();
            return false;
        }
    }
    return true;
}

PdfOutcome WritePdf(const QString &fileName, const PrintJob &job, const QPageLayout &layout,
                    const PrintProgress &progress, QString &error)
{
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly)) {
        error = file.errorString();
        return PdfOutcome::Failed;
    }
    bool complete = false;
    {
        QPdfWriter writer(&file);
        writer.setPageLayout(layout);
        writer.setCreator(QStringLiteral("payroll"));
        if (!job.titleLines.isEmpty())
            writer.setTitle(job.titleLines.front());
        complete = PrintTable(writer, job, progress);
    }
    if (!complete) {
        file.cancelWriting();
        file.commit();
        return PdfOutcome::Cancelled;
    }
    if (!file.commit()) {
        error = file.errorString();
        return PdfOutcome::Failed;
    }
    return PdfOutcome::Written;
}
