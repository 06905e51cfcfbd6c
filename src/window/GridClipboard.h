#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <vector>

class TStringGrid;

// Ctrl+C and Ctrl+V on a string grid, in the tab-separated text spreadsheets
// put on the clipboard: Ctrl+C copies the selected cells, Ctrl+V hands the
// clipboard's text to `paste` (none: the grid takes no paste). An editor that
// is open handles its own keys.
class GridClipboard : public QObject
{
    Q_OBJECT

public:
    using Paste = std::function<void(const QString &text)>;
    GridClipboard(TStringGrid *grid, Paste paste, QObject *parent = nullptr);

    // The selected cells (the current one when none is selected) as UTF-8
    // text: tabs between cells, line breaks between rows, spreadsheet quoting.
    // Whole selected rows begin with their number.
    static QString SelectedText(const TStringGrid &grid);
    // Rows of cell texts from such text; a final line break ends the last row.
    static std::vector<std::vector<QString>> Rows(const QString &text);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    TStringGrid *m_grid;
    Paste m_paste;
};
