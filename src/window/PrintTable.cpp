/*
 * Lays out a grid as a table on pages and paints it onto a paged device, or into a PDF file that
 * appears only when complete. The grid is read through an adapter that turns pays into amounts,
 * and the layout and the painting both use it, so what is measured is what is painted. The font is
 * reduced to a table of widths and glyphs per Windows-1251 byte, which the layout measures with
 * and each row is painted from. Pagination runs over all rows before the painter starts, because
 * each page's foot needs the page count. Progress is reported through both passes, and either can
 * be stopped.
 */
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
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "print/PrintLayout.h"
#include "statement/PrintedAmount.h"
#include "statement/TextConversions.h"
#include "commands/Cp1251.h"

namespace {
constexpr int PayCol = 4;

// Takes the cells as the grid holds them, with no pay formatting; used for the header, grid row 0.
GridModel::RowTexts cellsOf(const GridModel &grid, int row)
{
    GridModel::RowTexts texts;
    for (int col = 0; col < GridModel::ColCount; ++col)
        texts[static_cast<std::size_t>(col)] = grid.Cells(col, row);
    return texts;
}

// The rows a table shows under its header row, as paper shows them: the pay
// as an amount where it is one.
class GridRows : public PrintLayout::Rows
{
public:
    // Row 0 is the header even in a grid that reports no fixed rows. With 1 fixed row and 11 rows
    // in all, Count() is 10 and index 0 is grid row 1.
    GridRows(const GridModel &grid, char separator)
        : m_grid(grid), m_first(std::max(grid.FixedRows(), 1)), m_separator(separator)
    {
    }
    int Count() const override { return std::max(m_grid.RowCount() - m_first, 0); }
    GridModel::RowTexts Row(int index) const override
    {
        // The layout needs only the texts, so the alignment flag is dropped here.
        bool payRight = false;
        return Printed(index, payRight);
    }
    // `payRight`: the pay is a number, printed right-aligned.
    GridModel::RowTexts Printed(int index, bool &payRight) const
    {
        const int row = m_first + index;
        GridModel::RowTexts texts;
        for (int col = 0; col < PayCol; ++col)
            texts[static_cast<std::size_t>(col)] = m_grid.Cells(col, row);
        std::int64_t kopecks = 0;
        const PayKind kind = PayAmount(m_grid, row, kopecks);
        // A kind other than Amount and NotANumber is still aligned right, but keeps the text of
        // its cell.
        payRight = kind != PayKind::NotANumber;
        if (kind == PayKind::Amount) {
            // The layout reads a row's texts before it asks for the next row.
            Amount &amount = m_amounts[m_next++ % m_amounts.size()];
            // The text is written into the ring slot and the row gets only a view of it, so the
            // view lasts until four more amounts have been formatted. A caller that keeps rows for
            // longer would see their pays change.
            amount.length = FormatKopecks(amount.text.data(), kopecks, m_separator);
            texts[PayCol] = std::string_view(amount.text.data(), amount.length);
        } else {
            texts[PayCol] = m_grid.Cells(PayCol, row);
        }
        return texts;
    }

private:
    struct Amount
    {
        std::array<char, AmountTextCapacity> text{};
        std::size_t length = 0;
    };
    const GridModel &m_grid;
    int m_first;
    char m_separator;
    // Mutable because the const row methods write here. Two threads must therefore not read rows
    // through one GridRows.
    mutable std::array<Amount, 4> m_amounts{};
    mutable std::size_t m_next = 0;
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
        // Measured for the device and not the screen, so that line height and ascent come in the
        // same units as the page size.
        const QFontMetricsF metrics(font, &device);
        // A point is 1/72 inch: 12 points at 600 dpi give 100 pixels. The job's font must be set
        // in points, since pointSizeF() is -1 for one set in pixels.
        m_font.setPixelSize(font.pointSizeF() * device.logicalDpiY() / 72.0);
        // A font Qt cannot give as glyphs is painted as texts, as the metrics measure them.
        m_asText = m_asText || !m_font.isValid();
        for (int byte = 0; byte < 256; ++byte) {
            const QString letter = Cp1251::ToUnicode(std::string(1, static_cast<char>(byte)));
            const QList<quint32> glyph = m_font.isValid() ? m_font.glyphIndexesForString(letter) : QList<quint32>();
            const std::size_t b = static_cast<std::size_t>(byte);
            // Index 0 stands for "no glyph": such a byte is not painted and, with a valid raw
            // font, takes no width. The no-break space below is the one byte that gets a
            // substitute.
            m_index[b] = glyph.size() == 1 ? glyph.front() : 0;
            // An amount's groups are held apart by no-break spaces: a font without one gives them blanks.
            if (byte == 0xA0 && m_index[b] == 0 && m_font.isValid())
                m_index[b] = m_font.glyphIndexesForString(QStringLiteral(" ")).value(0);
            // The widths depend on whether the raw font is valid, not on m_asText, so a preview
            // painted as texts is still laid out by glyph widths.
            if (!m_font.isValid())
                m_metrics.advance[b] = metrics.horizontalAdvance(letter);
            else
                m_metrics.advance[b] =
                    m_index[b] ? m_font.advancesForGlyphIndexes(QList<quint32>{m_index[b]}).front().x() : 0;
        }
        m_metrics.lineHeight = metrics.lineSpacing();
        m_metrics.ascent = metrics.ascent();
    }
    const PrintLayout::FontMetrics &Metrics() const { return m_metrics; }

    // Adds a text with its baseline starting at `at`.
    void Add(QPainter &painter, std::string_view text, QPointF at)
    {
        // In text mode the piece is painted at once. Otherwise it is only collected, and nothing
        // shows until Paint is called.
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
            // `at` is a copy, so moving it along the line leaves the caller's point alone.
            at.rx() += m_metrics.advance[b];
        }
    }
    void Paint(QPainter &painter)
    {
        // Empty in text mode, where Add has already painted, and for a row with no visible glyphs.
        if (m_indexes.isEmpty())
            return;
        QGlyphRun run;
        run.setRawFont(m_font);
        run.setGlyphIndexes(m_indexes);
        run.setPositions(m_positions);
        // The positions are already page coordinates, hence the zero origin.
        painter.drawGlyphRun(QPointF(0, 0), run);
        // Without this the next row's run would paint this row's glyphs again.
        m_indexes.clear();
        m_positions.clear();
    }

private:
    QRawFont m_font;
    bool m_asText;
    std::array<quint32, 256> m_index{};
    PrintLayout::FontMetrics m_metrics;
    // Parallel to m_positions: Add appends to both or to neither.
    QList<quint32> m_indexes;
    QList<QPointF> m_positions;
};

// Paints one row, or its part: lines firstLine.. of each cell; the columns of
// `rightAligned` each line against the column's right edge.
void paintRow(QPainter &painter, Glyphs &glyphs, const PrintLayout::Layout &layout, const GridModel::RowTexts &texts,
              const std::array<bool, GridModel::ColCount> &rightAligned, int firstLine, int lineCount, double top)
{
    for (int col = 0; col < GridModel::ColCount; ++col) {
        const std::string_view text = texts[static_cast<std::size_t>(col)];
        const bool right = rightAligned[static_cast<std::size_t>(col)];
        // Most cells fit their column: one line, no need to break them.
        const std::vector<PrintLayout::Line> lines =
            glyphs.Metrics().TextWidth(text) <= layout.ColumnWidth(col) - 2 * layout.Padding()
                ? std::vector<PrintLayout::Line>{{0, static_cast<int>(text.size())}}
                : layout.Wrap(text, col);
        const int stop = std::min(static_cast<int>(lines.size()), firstLine + lineCount);
        for (int k = firstLine; k < stop; ++k) {
            const PrintLayout::Line line = lines[static_cast<std::size_t>(k)];
            const std::string_view piece =
                text.substr(static_cast<std::size_t>(line.offset), static_cast<std::size_t>(line.length));
            // Each line is measured by itself when aligned right, so wrapped lines of different
            // length all end at the same edge.
            const double left = layout.TextLeft(col, right ? glyphs.Metrics().TextWidth(piece) : 0, right);
            glyphs.Add(painter, piece,
                       QPointF(left, top + layout.Padding() + glyphs.Metrics().ascent +
                                         (k - firstLine) * layout.LineHeight()));
        }
    }
    // All five columns go out as one glyph run, so a row costs one drawing call in glyph mode.
    glyphs.Paint(painter);
}

// A line to write on by hand, from `left` to `right`, under the baseline.
void paintRule(QPainter &painter, const PrintLayout::FontMetrics &metrics, double left, double right, double baseline)
{
    // An eighth of a line below the baseline, so the rule scales with the font and the device.
    const double y = baseline + metrics.lineHeight / 8;
    painter.drawLine(QLineF(left, y, right, y));
}

// The closing lines, then a blank line, then each signature line two lines
// down from the one before, so that there is room to sign.
constexpr int SignatureSpacing = 2;
int closingLineCount(const PrintJob &job)
{
    if (job.closingLines.isEmpty() && job.signatures.isEmpty())
        return 0;
    return static_cast<int>(job.closingLines.size()) +
           (job.signatures.isEmpty() ? 0 : 1 + SignatureSpacing * static_cast<int>(job.signatures.size()));
}

void paintOpening(QPainter &painter, const PrintJob &job, const PrintLayout::FontMetrics &metrics, double width)
{
    const QFontMetricsF measure(painter.font(), painter.device());
    for (int k = 0; k < job.openingLines.size(); ++k) {
        const PaperLine &line = job.openingLines[k];
        const double baseline = metrics.ascent + k * metrics.lineHeight;
        painter.drawText(QPointF(0, baseline), line.text);
        // The rule starts one space after the text and ends at 70% of the page width, so the rules
        // of several blank lines end at the same place.
        if (line.blank)
            paintRule(painter, metrics, measure.horizontalAdvance(line.text + QLatin1Char(' ')), width * 0.7, baseline);
    }
}

void paintClosing(QPainter &painter, const PrintJob &job, const PrintLayout::FontMetrics &metrics, double top,
                  double width)
{
    for (int k = 0; k < job.closingLines.size(); ++k)
        painter.drawText(QPointF(0, top + metrics.ascent + k * metrics.lineHeight), job.closingLines[k]);
    // Role, a line to sign on, and the name or a line to write it on.
    const double signFrom = width * 0.3;
    // On a page 1000 wide the role starts at 0, the signing line runs from 300 to 550, and the
    // name, or its line up to 950, starts at 600.
    const double signTo = width * 0.55;
    const double nameFrom = width * 0.6;
    for (int k = 0; k < job.signatures.size(); ++k) {
        const SignatureLine &signature = job.signatures[k];
        const int line = static_cast<int>(job.closingLines.size()) + SignatureSpacing * (k + 1);
        const double baseline = top + metrics.ascent + line * metrics.lineHeight;
        painter.drawText(QPointF(0, baseline), signature.role);
        paintRule(painter, metrics, signFrom, signTo, baseline);
        if (signature.name.isEmpty())
            paintRule(painter, metrics, nameFrom, width * 0.95, baseline);
        else
            painter.drawText(QPointF(nameFrom, baseline), signature.name);
    }
}

void paintGridLines(QPainter &painter, const PrintLayout::Layout &layout, double top, double bottom,
                    const std::vector<double> &rowBottoms)
{
    // The table's own right edge, taken from the last column, so the frame follows the layout's
    // widths and not the page's.
    const double right = layout.ColumnLeft(GridModel::ColCount - 1) + layout.ColumnWidth(GridModel::ColCount - 1);
    std::vector<QLineF> lines;
    // One line for the top, one for each row bottom, one for each column's left edge and one for
    // the right edge.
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
    const char separator = DecimalSeparator();
    const GridRows rows(*job.grid, separator);
    // A device with a picture engine records the drawing for a preview. This switches the table to
    // texts and allows the note about unshown pages in the foot.
    const bool keepsPages = device.paintEngine() && device.paintEngine()->type() == QPaintEngine::Picture;
    Glyphs glyphs(job.font, device, keepsPages);
    const PrintLayout::FontMetrics &metrics = glyphs.Metrics();
    const PrintLayout::PageSize page{static_cast<double>(device.width()), static_cast<double>(device.height())};
    // The pay column holds the widest amount on one line.
    std::array<double, GridModel::ColCount> leastWidths{};
    // The largest amount is taken as negative so that the minus sign is measured too. The cast
    // comes before the multiplication by 100, which is then done in the kopeck type.
    const std::string widest = KopecksToText(-static_cast<Kopecks>(LargestPrintedAmount) * 100, separator);
    leastWidths[PayCol] = metrics.TextWidth(widest) + metrics.lineHeight / 2;
    // The counts of opening and closing lines go in here so that the layout leaves room for them;
    // painting more lines than counted would run over the table or the foot.
    const PrintLayout::Layout layout(page, metrics, cellsOf(*job.grid, 0), job.relativeWidths,
                                     static_cast<int>(job.openingLines.size()), closingLineCount(job), leastWidths);
    // Every row counts twice, once when laid out and once when painted: with 500 rows, pagination
    // covers the first half of 1000 and painting the second.
    const long long total = 2LL * rows.Count();
    const std::vector<PrintLayout::PageStart> pages =
        layout.Paginate(rows, [&](int done) { return !progress || progress(done, total); });
    // No pages means that progress stopped the pagination. The painter has not started yet, so
    // there is no job on the device to abort.
    if (pages.empty())
        return PrintOutcome::Cancelled;

    QPainter painter(&device);
    if (!painter.isActive())
        return PrintOutcome::Failed;
    painter.setFont(job.font);
    painter.setPen(QPen(Qt::black, metrics.lineHeight / 30));
    const QString pageCount = QString::number(pages.size());
    // Turns pages counted from 1 into indexes: 2 to 3 becomes p = 1 and 2. A first page below 1
    // means the first, and a last page past the end is cut to the page count.
    const int first = std::max(firstPage, 1) - 1;
    const int stop = std::min(static_cast<int>(pages.size()), lastPage);
    for (int p = first; p < stop; ++p) {
        // Starting the painter has already opened a page, so a new one is asked for only from the
        // second painted page on; otherwise the output would begin with a blank sheet.
        if (p > first)
            device.newPage();
        // Tied to the page's number in the whole document, so a range that starts later has no
        // opening lines.
        if (p == 0)
            paintOpening(painter, job, metrics, page.width);
        const double headerTop = layout.HeaderTop(p);
        painter.fillRect(QRectF(0, headerTop, page.width, layout.HeaderHeight()), QColor(0xE8, 0xE8, 0xE8));
        // The empty array aligns every heading left. The huge line count means "all lines", and
        // since firstLine is 0 the sum still fits an int.
        paintRow(painter, glyphs, layout, cellsOf(*job.grid, 0), {}, 0, 1 << 30, headerTop);
        // Begins with the line between header and body, so a page without rows still gets a closed
        // header box.
        std::vector<double> rowBottoms{layout.BodyTop(p)};
        const std::vector<PrintLayout::PlacedRow> placed = layout.PageRows(rows, pages, p);
        // The value for the pay column is only a start: Printed overwrites it for each row before
        // that row is painted, as a pay may be text.
        std::array<bool, GridModel::ColCount> rightAligned{true, false, true, true, false};
        for (const PrintLayout::PlacedRow &row : placed) {
            const GridModel::RowTexts texts = rows.Printed(row.row, rightAligned[PayCol]);
            paintRow(painter, glyphs, layout, texts, rightAligned, row.firstLine, row.lineCount, row.top);
            rowBottoms.push_back(row.top + row.height);
        }
        paintGridLines(painter, layout, headerTop, rowBottoms.back(), rowBottoms);
        // Placed under the last row painted, and left out when the range ends before the last
        // page.
        if (p + 1 == static_cast<int>(pages.size()))
            paintClosing(painter, job, metrics, layout.ClosingTop(rowBottoms.back()), page.width);
        QString foot = QStringLiteral("стр. %1 из %2").arg(p + 1).arg(pageCount);
        // Only for a preview cut short, on its last painted page: with 20 of 57 pages shown, the
        // foot of page 20 says so.
        if (keepsPages && p + 1 == stop && stop < static_cast<int>(pages.size()))
            foot += QStringLiteral(" (показаны первые %1, печатаются все)").arg(stop);
        painter.drawText(QRectF(0, layout.FooterTop(), page.width, metrics.lineHeight), Qt::AlignHCenter | Qt::AlignTop,
                         foot);
        // Continues from the end of the pagination half: with 500 rows, a page whose last row has
        // index 39 reports 540 of 1000.
        const long long done = rows.Count() + (placed.empty() ? 0LL : placed.back().row + 1LL);
        if (progress && !progress(done, total)) {
            // Aborted while the painter is still active, because ending it normally would complete
            // the print job.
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
        // The writer lives in its own scope so that it is finished with the file before the commit
        // or cancel below.
        QPdfWriter writer(&file);
        writer.setPageLayout(layout);
        writer.setCreator(QStringLiteral("payroll " PAYROLL_VERSION));
        writer.setTitle(job.title);
        outcome = PrintTable(writer, job, progress, firstPage, lastPage);
    }
    if (outcome != PrintOutcome::Printed) {
        // Only a failure sets `error`; after a cancel it keeps what the caller had in it. The
        // fixed text serves when the file itself reports no error.
        if (outcome == PrintOutcome::Failed)
            error = file.errorString().isEmpty() ? QStringLiteral("the PDF could not be started") : file.errorString();
        // After cancelWriting, commit discards the temporary file instead of renaming it, so its
        // result says nothing new here.
        file.cancelWriting();
        file.commit();
        return outcome;
    }
    // A write that failed earlier, as on a full disk, also makes the commit fail, so PDF output
    // that painted without complaint can still end here.
    if (!file.commit()) {
        error = file.errorString();
        return PrintOutcome::Failed;
    }
    return PrintOutcome::Printed;
}
