#include "window/PrintTable.h"

#include <QFontMetricsF>
#include <QGlyphRun>
#include <QPagedPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QPdfWriter>
#include <QPrinter>
#include <QRawFont>
#include <QSaveFile>

#include <algorithm>
#include <string>
#include <vector>

#include "print/PrintLayout.h"
#include "commands/Cp1251.h"

namespace {
GridModel::RowTexts cellsOf(const GridModel &grid, int row)
{
    GridModel::RowTexts texts;
    for (int col = 0; col < GridModel::ColCount; ++col)
        texts[static_cast<std::size_t>(col)] = grid.Cells(col, row);
    return texts;
}

// The rows a table shows under its header row.
class GridRows : public PrintLayout::Rows
{
public:
    explicit GridRows(const GridModel &grid) : m_grid(grid), m_first(std::max(grid.FixedRows(), 1)) {}
    int Count() const override { return std::max(m_grid.RowCount() - m_first, 0); }
    GridModel::RowTexts Row(int index) const override { return cellsOf(m_grid, m_first + index); }

private:
    const GridModel &m_grid;
    int m_first;
};

// The font as glyphs: a Windows-1251 byte is one glyph, so a row's texts go
// onto the page as one run of glyphs at positions of our own, with no shaping.
class Glyphs
{
public:
    // `asText`: each piece as a text of its own instead, for a device that
    // keeps what is painted (a preview), where a text is smaller than its glyphs.
    Glyphs(const QFont &font, QPaintDevice &device, bool asText) : m_font(QRawFont::fromFont(font)), m_asText(asText)
    {
        const QFontMetricsF metrics(font, &device);
        m_font.setPixelSize(font.pointSizeF() * device.logicalDpiY() / 72.0);
        // A font Qt cannot give as glyphs is painted as texts, as the metrics measure them.
        m_asText = m_asText || !m_font.isValid();
        for (int byte = 0; byte < 256; ++byte) {
            const QString letter = Cp1251::ToUnicode(std::string(1, static_cast<char>(byte)));
            const QList<quint32> glyph = m_font.isValid() ? m_font.glyphIndexesForString(letter) : QList<quint32>();
            const std::size_t b = static_cast<std::size_t>(byte);
            m_index[b] = glyph.size() == 1 ? glyph.front() : 0;
            if (!m_font.isValid())
                m_metrics.advance[b] = metrics.horizontalAdvance(letter);
            else
                m_metrics.advance[b] = m_index[b] ? m_font.advancesForGlyphIndexes(glyph).front().x() : 0;
        }
        m_metrics.lineHeight = metrics.lineSpacing();
        m_metrics.ascent = metrics.ascent();
    }
    const PrintLayout::FontMetrics &Metrics() const { return m_metrics; }

    // Adds a text with its baseline starting at `at`.
    void Add(QPainter &painter, std::string_view text, QPointF at)
    {
        if (m_asText) {
            painter.drawText(at, Cp1251::ToUnicode(text));
            return;
        }
        for (const char c : text) {
            const std::size_t b = static_cast<unsigned char>(c);
            if (m_index[b]) {
                m_indexes.push_back(m_index[b]);
                m_positions.push_back(at);
            }
            at.rx() += m_metrics.advance[b];
        }
    }
    void Paint(QPainter &painter)
    {
        if (m_indexes.isEmpty())
            return;
        QGlyphRun run;
        run.setRawFont(m_font);
        run.setGlyphIndexes(m_indexes);
        run.setPositions(m_positions);
        painter.drawGlyphRun(QPointF(0, 0), run);
        m_indexes.clear();
        m_positions.clear();
    }

private:
    QRawFont m_font;
    bool m_asText;
    std::array<quint32, 256> m_index{};
    PrintLayout::FontMetrics m_metrics;
    QList<quint32> m_indexes;
    QList<QPointF> m_positions;
};

// Paints one row, or its part: lines firstLine.. of each cell.
void paintRow(QPainter &painter, Glyphs &glyphs, const PrintLayout::Layout &layout, const GridModel::RowTexts &texts,
              int firstLine, int lineCount, double top)
{
    for (int col = 0; col < GridModel::ColCount; ++col) {
        const std::string_view text = texts[static_cast<std::size_t>(col)];
        const std::vector<PrintLayout::Line> lines = layout.Wrap(text, col);
        const int stop = std::min(static_cast<int>(lines.size()), firstLine + lineCount);
        for (int k = firstLine; k < stop; ++k) {
            const PrintLayout::Line line = lines[static_cast<std::size_t>(k)];
            glyphs.Add(
                painter, text.substr(static_cast<std::size_t>(line.offset), static_cast<std::size_t>(line.length)),
                QPointF(layout.ColumnLeft(col) + layout.Padding(),
                        top + layout.Padding() + glyphs.Metrics().ascent + (k - firstLine) * layout.LineHeight()));
        }
    }
    glyphs.Paint(painter);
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

PrintOutcome PrintTable(QPagedPaintDevice &device, const PrintJob &job, const PrintProgress &progress, int firstPage,
                        int lastPage)
{
    const GridRows rows(*job.grid);
    const bool keepsPages = device.paintEngine() && device.paintEngine()->type() == QPaintEngine::Picture;
    Glyphs glyphs(job.font, device, keepsPages);
    const PrintLayout::FontMetrics &metrics = glyphs.Metrics();
    const PrintLayout::PageSize page{static_cast<double>(device.width()), static_cast<double>(device.height())};
    const PrintLayout::Layout layout(page, metrics, cellsOf(*job.grid, 0), job.relativeWidths,
                                     static_cast<int>(job.titleLines.size()));
    const long long total = 2LL * rows.Count();
    const std::vector<PrintLayout::PageStart> pages =
        layout.Paginate(rows, [&](int done) { return !progress || progress(done, total); });
    if (pages.empty())
        return PrintOutcome::Cancelled;

    QPainter painter(&device);
    if (!painter.isActive())
        return PrintOutcome::Failed;
    painter.setFont(job.font);
    painter.setPen(QPen(Qt::black, metrics.lineHeight / 30));
    const QString pageCount = QString::number(pages.size());
    const int first = std::max(firstPage, 1) - 1;
    const int stop = std::min(static_cast<int>(pages.size()), lastPage);
    for (int p = first; p < stop; ++p) {
        if (p > first)
            device.newPage();
        if (p == 0)
            for (int k = 0; k < job.titleLines.size(); ++k)
                painter.drawText(QPointF(0, metrics.ascent + k * metrics.lineHeight), job.titleLines[k]);
        const double headerTop = layout.HeaderTop(p);
        painter.fillRect(QRectF(0, headerTop, page.width, layout.HeaderHeight()), QColor(0xE8, 0xE8, 0xE8));
        paintRow(painter, glyphs, layout, cellsOf(*job.grid, 0), 0, 1 << 30, headerTop);
        std::vector<double> rowBottoms{layout.BodyTop(p)};
        const std::vector<PrintLayout::PlacedRow> placed = layout.PageRows(rows, pages, p);
        for (const PrintLayout::PlacedRow &row : placed) {
            paintRow(painter, glyphs, layout, rows.Row(row.row), row.firstLine, row.lineCount, row.top);
            rowBottoms.push_back(row.top + row.height);
        }
        paintGridLines(painter, layout, headerTop, rowBottoms.back(), rowBottoms);
        QString foot = QStringLiteral("стр. %1 из %2").arg(p + 1).arg(pageCount);
        if (keepsPages && p + 1 == stop && stop < static_cast<int>(pages.size()))
            foot += QStringLiteral(" (показаны первые %1, печатаются все)").arg(stop);
        painter.drawText(QRectF(0, layout.FooterTop(), page.width, metrics.lineHeight), Qt::AlignHCenter | Qt::AlignTop,
                         foot);
        const long long done = rows.Count() + (placed.empty() ? 0LL : placed.back().row + 1LL);
        if (progress && !progress(done, total)) {
            if (auto *printer = dynamic_cast<QPrinter *>(&device))
                printer->abort();
            painter.end();
            return PrintOutcome::Cancelled;
        }
    }
    return painter.end() ? PrintOutcome::Printed : PrintOutcome::Failed;
}

PrintOutcome WritePdf(const QString &fileName, const PrintJob &job, const QPageLayout &layout,
                      const PrintProgress &progress, QString &error, int firstPage, int lastPage)
{
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly)) {
        error = file.errorString();
        return PrintOutcome::Failed;
    }
    PrintOutcome outcome;
    {
        QPdfWriter writer(&file);
        writer.setPageLayout(layout);
        writer.setCreator(QStringLiteral("payroll"));
        if (!job.titleLines.isEmpty())
            writer.setTitle(job.titleLines.front());
        outcome = PrintTable(writer, job, progress, firstPage, lastPage);
    }
    if (outcome != PrintOutcome::Printed) {
        if (outcome == PrintOutcome::Failed)
            error = file.errorString().isEmpty() ? QStringLiteral("the PDF could not be started") : file.errorString();
        file.cancelWriting();
        file.commit();
        return outcome;
    }
    if (!file.commit()) {
        error = file.errorString();
        return PrintOutcome::Failed;
    }
    return PrintOutcome::Printed;
}
