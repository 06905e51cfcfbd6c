#pragma once

#include <array>
#include <functional>
#include <string_view>
#include <vector>

#include "statement/GridModel.h"

// The pages of a printed table, worked out from the rows, the page size and
// the font's metrics alone, so that it can be tested without a printer.
// Every length is in the device's units. Texts are Windows-1251 bytes, as the
// cells hold them; with kerning off a text is as wide as its bytes' advances.
namespace PrintLayout {

struct FontMetrics
{
    std::array<double, 256> advance{}; // of each byte
    double lineHeight = 0;
    double ascent = 0;
    double TextWidth(std::string_view text) const;
};

// The area of a page that may be printed on, margins left out.
struct PageSize
{
    double width = 0;
    double height = 0;
};

// The rows under the header row, numbered from 0.
class Rows
{
public:
    virtual ~Rows() = default;
    virtual int Count() const = 0;
    virtual GridModel::RowTexts Row(int index) const = 0;
};

// A line of a cell's text: a piece of it.
struct Line
{
    int offset = 0;
    int length = 0;
};

// Where a page begins: a row, and the line of it a row too tall for one page goes on with.
struct PageStart
{
    int row = 0;
    int line = 0;
    bool operator==(const PageStart &) const = default;
};

// A row, or the part of it, on one page.
struct PlacedRow
{
    int row = 0;
    int firstLine = 0;
    int lineCount = 0;
    double top = 0;
    double height = 0;
};

// Called every so many rows with the rows done; false stops the work.
using Progress = std::function<bool(int rowsDone)>;

class Layout
{
public:
    // `relativeWidths`: the columns' shares of the page's width, each column
    // given at least its `leastWidths` (taken from the others' shares).
    // `titleLines`: lines above the header on page 1 only; `closingLines`:
    // lines under the last row, on the last page, which gets a page of its
    // own when they do not fit under it.
    Layout(PageSize page, const FontMetrics &metrics, const GridModel::RowTexts &header,
           const std::array<double, GridModel::ColCount> &relativeWidths, int titleLines, int closingLines = 0,
           const std::array<double, GridModel::ColCount> &leastWidths = {});

    // A cell's text in lines that fit its column: broken after a blank where
    // one is in the line, else inside the word; never cut. At least one line.
    std::vector<Line> Wrap(std::string_view text, int col) const;
    int RowLines(const GridModel::RowTexts &texts) const;

    // Where each page begins; always at least one page (with only the header
    // when there are no rows). Empty when `progress` stopped it.
    std::vector<PageStart> Paginate(const Rows &rows, const Progress &progress = {}) const;
    // The rows of page `page` of `pages`, top to bottom.
    std::vector<PlacedRow> PageRows(const Rows &rows, const std::vector<PageStart> &pages, int page) const;

    double ColumnLeft(int col) const { return m_left[static_cast<std::size_t>(col)]; }
    double ColumnWidth(int col) const { return m_width[static_cast<std::size_t>(col)]; }
    double Padding() const { return m_padding; }
    double LineHeight() const { return m_metrics.lineHeight; }
    double HeaderTop(int page) const { return page == 0 ? m_titleHeight : 0; }
    double HeaderHeight() const { return m_headerHeight; }
    double BodyTop(int page) const { return HeaderTop(page) + m_headerHeight; }
    double BodyBottom() const { return m_page.height - m_footerHeight; }
    double FooterTop() const { return m_page.height - m_metrics.lineHeight; }
    // The closing lines start half a line under the table, which ends at `tableBottom`.
    double ClosingTop(double tableBottom) const { return tableBottom + m_metrics.lineHeight / 2; }
    double ClosingHeight() const { return m_closingLines * m_metrics.lineHeight; }
    // Where a line of `width` starts in its column: after the padding, or,
    // right-aligned, so that it ends before the padding on the right.
    double TextLeft(int col, double width, bool rightAligned) const
    {
        return rightAligned ? ColumnLeft(col) + ColumnWidth(col) - m_padding - width : ColumnLeft(col) + m_padding;
    }

private:
    double rowHeight(int lines) const { return lines * m_metrics.lineHeight + 2 * m_padding; }
    int linesThatFit(double space) const;

    PageSize m_page;
    FontMetrics m_metrics;
    std::array<double, GridModel::ColCount> m_left{};
    std::array<double, GridModel::ColCount> m_width{};
    double m_padding;
    double m_titleHeight;
    double m_headerHeight;
    double m_footerHeight;
    int m_closingLines;
};

} // namespace PrintLayout
