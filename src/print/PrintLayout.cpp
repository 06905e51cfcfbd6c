/*
 * Turns table rows into pages by arithmetic on font advances. The constructor settles the column
 * widths first, since the height of the header and of the rows depends on how texts wrap in them.
 * Paginate then measures the rows through RowLines and Wrap and records where pages begin, and
 * PageRows measures one page's rows again to place them. Both must see the same rows and the same
 * Layout, or the parts placed would not match the page starts.
 */
#include "print/PrintLayout.h"

#include <algorithm>
#include <numeric>

namespace PrintLayout {

double FontMetrics::TextWidth(std::string_view text) const
{
    double width = 0;
    for (const char c : text)
        width += advance[static_cast<unsigned char>(c)];
    return width;
}

Layout::Layout(PageSize page, const FontMetrics &metrics, const GridModel::RowTexts &header,
               const std::array<double, GridModel::ColCount> &relativeWidths, int titleLines, int closingLines,
               const std::array<double, GridModel::ColCount> &leastWidths)
    : m_page(page), m_metrics(metrics), m_padding(metrics.lineHeight / 4), m_closingLines(closingLines)
{
    std::array<double, GridModel::ColCount> shares = relativeWidths;
    if (std::accumulate(shares.begin(), shares.end(), 0.0) <= 0)
        shares.fill(1);
    // A column its share leaves narrower than its least gets its least, and the
    // others share what is left; that may leave another short, hence the rounds.
    std::array<bool, GridModel::ColCount> atLeast{};
    // Each further round fixes at least one more column at its least, so the loop ends. On a page
    // 100 wide with shares 1, 1, 8 and a least of 20 for the first, round one gives 10, 10, 80;
    // round two gives the first 20 and splits the other 80 as 8.9 and 71.1.
    for (bool changed = true; changed;) {
        changed = false;
        double room = page.width;
        double share = 0;
        for (std::size_t col = 0; col < shares.size(); ++col)
            if (atLeast[col])
                room -= leastWidths[col];
            else
                share += shares[col];
        for (std::size_t col = 0; col < shares.size(); ++col) {
            if (atLeast[col]) {
                m_width[col] = leastWidths[col];
                continue;
            }
            m_width[col] = share > 0 ? std::max(room, 0.0) * shares[col] / share : 0;
            if (m_width[col] < leastWidths[col]) {
                atLeast[col] = true;
                changed = true;
            }
        }
    }
    double left = 0;
    for (std::size_t col = 0; col < m_width.size(); ++col) {
        m_left[col] = left;
        left += m_width[col];
    }
    m_titleHeight = titleLines > 0 ? (titleLines + 0.5) * metrics.lineHeight : 0;
    m_headerHeight = rowHeight(RowLines(header));
    m_footerHeight = 1.5 * metrics.lineHeight;
}

// Fills a line greedily, then steps back to the last place it may break. With advances of 1 and
// room for 5, "ab cdef" overflows at 'e', breaks at the blank and gives {0, 2} and {3, 4}. An
// empty text gives {0, 0}.
std::vector<Line> Layout::Wrap(std::string_view text, int col) const
{
    // A blank space on each side of the text, as the table leaves one.
    const double room = std::max(ColumnWidth(col) - 2 * m_padding, 0.0);
    std::vector<Line> lines;
    int start = 0;
    const int size = static_cast<int>(text.size());
    while (true) {
        double width = 0;
        int end = start;
        int lastBlank = -1;   // a line may end before a blank, which is not printed
        int afterHyphen = -1; // or after a hyphen, which stays on it
        while (end < size) {
            const char c = text[static_cast<std::size_t>(end)];
            const double next = m_metrics.advance[static_cast<unsigned char>(c)];
            // A line takes its first byte even when that is wider than the room; otherwise a very
            // narrow column would never get past it.
            if (width + next > room && end > start) {
                if (c == ' ')
                    lastBlank = end;
                break;
            }
            if (c == ' ' && end > start)
                lastBlank = end;
            width += next;
            ++end;
            // A hyphen that opens a line is no place to break, so a leading minus is not left
            // alone on it.
            if (c == '-' && end - 1 > start)
                afterHyphen = end;
        }
        if (end >= size) {
            lines.push_back({start, size - start});
            return lines;
        }
        if (afterHyphen > lastBlank) {
            lines.push_back({start, afterHyphen - start});
            start = afterHyphen;
        } else if (lastBlank > start) {
            lines.push_back({start, lastBlank - start});
            start = lastBlank + 1;
        } else {
            lines.push_back({start, end - start});
            start = end;
        }
    }
}

int Layout::RowLines(const GridModel::RowTexts &texts) const
{
    int lines = 1;
    for (int col = 0; col < GridModel::ColCount; ++col) {
        const std::string_view text = texts[static_cast<std::size_t>(col)];
        // Most cells fit on one line: no need to break them to know it.
        if (m_metrics.TextWidth(text) <= ColumnWidth(col) - 2 * m_padding)
            continue;
        lines = std::max(lines, static_cast<int>(Wrap(text, col).size()));
    }
    return lines;
}

// The inverse of rowHeight, rounded down: with lines of 10 and padding of 2.5, a space of 48 holds
// 4. It can be 0 or less, so Paginate raises it to 1.
int Layout::linesThatFit(double space) const
{
    return static_cast<int>((space - 2 * m_padding) / m_metrics.lineHeight);
}

std::vector<PageStart> Layout::Paginate(const Rows &rows, const Progress &progress) const
{
    constexpr int ProgressEvery = 4096;
    std::vector<PageStart> pages{{0, 0}};
    const int count = rows.Count();
    double y = BodyTop(0);
    for (int row = 0; row < count; ++row) {
        if (progress && row % ProgressEvery == 0 && row > 0 && !progress(row))
            return {};
        const int lines = RowLines(rows.Row(row));
        int line = 0;
        while (rowHeight(lines - line) > BodyBottom() - y) {
            const int page = static_cast<int>(pages.size()) - 1;
            if (y == BodyTop(page)) {
                // Too tall for a page of its own: as many lines as fit go on this one.
                const int fit = std::max(1, linesThatFit(BodyBottom() - y));
                if (fit >= lines - line)
                    break; // a page not one line high: the line runs over
                line += fit;
            }
            pages.push_back({row, line});
            y = BodyTop(page + 1);
        }
        y += rowHeight(lines - line);
    }
    if (progress && !progress(count))
        return {};
    // A last page with no rows on it keeps the closing lines even if they run over. The start
    // {count, 0} lies past the last row, so PageRows places nothing on that page.
    if (m_closingLines > 0 && ClosingTop(y) + ClosingHeight() > BodyBottom() &&
        y > BodyTop(static_cast<int>(pages.size()) - 1))
        pages.push_back({count, 0});
    return pages;
}

std::vector<PlacedRow> Layout::PageRows(const Rows &rows, const std::vector<PageStart> &pages, int page) const
{
    std::vector<PlacedRow> placed;
    const PageStart begin = pages[static_cast<std::size_t>(page)];
    const bool last = page + 1 >= static_cast<int>(pages.size());
    const PageStart end = last ? PageStart{rows.Count(), 0} : pages[static_cast<std::size_t>(page) + 1];
    double y = BodyTop(page);
    for (int row = begin.row; row < end.row || (row == end.row && end.line > 0); ++row) {
        const int first = row == begin.row ? begin.line : 0;
        const int lines = RowLines(rows.Row(row));
        const int stop = row == end.row ? end.line : lines;
        const double height = rowHeight(stop - first);
        placed.push_back({row, first, stop - first, y, height});
        y += height;
    }
    return placed;
}

} // namespace PrintLayout
