/*
 * Reads and writes statement tables as ODF spreadsheets. Reading runs content.xml through an
 * event-driven parse that picks one table, gathers a cell's attributes and text between its start
 * and end tags, and hands a row to the sink at the row's end tag, with repeats written out.
 * Writing goes the other way: the fixed entries come first, then content.xml, built from a head,
 * blocks of row markup and a tail. The two sides share conventions, such as how an error cell and
 * runs of spaces are marked, so a change to one usually concerns the other.
 */
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "statement/sheets/SheetArchive.h"
#include "statement/sheets/SheetFormat.h"
#include "statement/sheets/SheetText.h"

namespace {

// Repeats past this are the empty rest of a sheet, as Calc writes it.
constexpr std::size_t MostRows = 1 << 20;
constexpr std::size_t MostColumns = 16384;

// A state machine over the start, end and text events. The table depth and the in-table, in-row
// and in-cell flags tell where the parse stands, so that an element counts only in its proper
// place; wrapper elements such as table-header-rows are passed over and the rows within them are
// read as usual.
class ContentParse : public XmlParse
{
public:
    ContentParse(std::string_view sheet, const SheetRowSink &sink) : m_wanted(sheet), m_sink(sink) {}

    // Names are gathered up to the chosen table and no further, so the list is complete just when
    // no table was chosen, which is when Read needs it for the refusal.
    std::vector<std::string> tables; // the names of those met
    std::string chosen;
    bool found = false;

protected:
    void Start(std::string_view name, const char **attributes) override
    {
        // A top-level table met before one is chosen. With no name wanted the first one is taken;
        // otherwise the name has to match exactly.
        if (name == "table" && m_tableDepth == 0 && !found) {
            const char *tableName = Attribute(attributes, "name");
            tables.emplace_back(tableName ? tableName : "");
            if (m_wanted.empty() || tables.back() == m_wanted) {
                found = true;
                chosen = tables.back();
                m_inTable = true;
            }
            ++m_tableDepth;
            return;
        }
        // A table inside a cell raises the depth to 2, and the test below then skips its rows and
        // cells, which would otherwise mix with those of the outer table. Top-level tables after
        // the chosen one are counted too, but m_inTable stays false for them.
        if (name == "table")
            ++m_tableDepth;
        if (!m_inTable || m_tableDepth != 1)
            return;
        if (name == "table-row") {
            m_repeatRows = repeat(attributes, "number-rows-repeated", MostRows);
            // Forgets the previous row's cells without freeing them, so that their storage serves
            // this row too.
            m_count = 0;
            m_column = 0;
            m_inRow = true;
        } else if ((name == "table-cell" || name == "covered-table-cell") && m_inRow) {
            startCell(attributes);
        } else if (name == "annotation" && m_inCell) {
            // A note's paragraphs lie inside the cell's own element. While this count is above
            // zero, neither their text nor their spaces and breaks are added to the cell's text.
            ++m_annotation;
        } else if (m_inCell && m_annotation == 0) {
            if (m_stringValue) {
                // The text is given whole by office:string-value.
            } else if (name == "p") {
                // Paragraphs after the first start on a new line: "a" and "b" in two paragraphs
                // give "a", a line feed, "b".
                if (m_paragraphs++ > 0)
                    m_text.push_back('\n');
                m_collect = true;
            } else if (name == "s") {
                // ODF collapses plain runs of spaces, so further ones come as an element with a
                // count. No count means one space, and the limit bounds what a damaged count can
                // append.
                m_text.append(repeat(attributes, "c", 1 << 16), ' ');
            } else if (name == "tab") {
                m_text.push_back('\t');
            } else if (name == "line-break") {
                m_text.push_back('\n');
            }
        }
    }
    void End(std::string_view name) override
    {
        if (name == "table") {
            // Leaving the outermost table ends the reading of rows. Since `found` stays true, a
            // later table of the same name is not read.
            if (--m_tableDepth == 0)
                m_inTable = false;
            return;
        }
        if (!m_inTable || m_tableDepth != 1)
            return;
        if (name == "annotation" && m_annotation > 0) {
            --m_annotation;
        } else if (name == "p") {
            m_collect = false;
        } else if ((name == "table-cell" || name == "covered-table-cell") && m_inCell) {
            finishCell();
        } else if (name == "table-row" && m_inRow) {
            m_inRow = false;
            // A row without content only moves the row number on. After row 3, an empty row
            // repeated 5 times brings m_row to 8, and the next row with content reaches the sink
            // as row 9. The long empty tail of a sheet thus costs one addition.
            bool any = false;
            for (std::size_t k = 0; k < m_count; ++k)
                any = any || m_cells[k].kind != SheetCellKind::Empty;
            if (!any) {
                m_row += m_repeatRows;
                return;
            }
            // Repeated rows share the same cells but have their own numbers, counted from 1. Until
            // its end tag, m_row is the number of rows before the current one.
            for (std::size_t k = 0; k < m_repeatRows; ++k)
                m_sink(++m_row, m_cells, m_count);
        }
    }
    void Text(const char *data, std::size_t size) override
    {
        // Appended, because spans, spaces and line breaks split one paragraph's text over several
        // calls. m_collect stays false in a cell with a string-value, which keeps its paragraph
        // from doubling the text.
        if (m_collect && m_annotation == 0)
            m_text.append(data, size);
    }

private:
    // The count in an attribute, held within 1 to `most`. A missing attribute gives 1; text that
    // is no number makes strtoull return 0, which is raised to 1; a number too large for it
    // saturates and is lowered to `most`.
    static std::size_t repeat(const char **attributes, std::string_view name, std::size_t most)
    {
        const char *value = Attribute(attributes, name);
        const unsigned long long n = value ? std::strtoull(value, nullptr, 10) : 1;
        return static_cast<std::size_t>(std::clamp<unsigned long long>(n, 1, most));
    }

    // Resets what the previous cell left and copies the attributes that finishCell needs, since
    // the kind of the cell is settled only at its end tag, when its text is known.
    void startCell(const char **attributes)
    {
        m_inCell = true;
        m_repeatColumns = repeat(attributes, "number-columns-repeated", MostColumns);
        m_text.clear();
        m_paragraphs = 0;
        m_annotation = 0;
        const char *type = Attribute(attributes, "value-type");
        m_type = type ? type : "";
        // calcext:value-type tells an error apart from a string; office: is the one without the prefix' URI.
        m_error = false;
        // The list alternates names and values and ends with a null, hence the step of two. The
        // prefix is ignored: a value-type of "error" under either name marks the cell.
        for (const char **a = attributes; *a; a += 2)
            if (Local(a[0]) == "value-type" && std::strcmp(a[1], "error") == 0)
                m_error = true;
        m_formula = Attribute(attributes, "formula") != nullptr;
        const char *value = Attribute(attributes, "value");
        m_value = value ? value : "";
        // An error's string-value is empty: what it shows is in its paragraph.
        const char *string = m_error ? nullptr : Attribute(attributes, "string-value");
        m_stringValue = string != nullptr;
        if (string)
            m_text = string;
    }

    // Turns the gathered attributes and text into a cell. The order of the tests matters: an error
    // is tested first because its office:value-type may be "string", as appendFloat writes it, and
    // it would otherwise pass for text.
    void finishCell()
    {
        m_inCell = false;
        SheetCell cell;
        if (m_error) {
            cell.kind = SheetCellKind::Error;
            cell.text = m_text;
        } else if (m_type == "float" || m_type == "percentage" || m_type == "currency") {
            // The number comes from the value attribute, not from the paragraph, which shows it
            // rounded to the cell's format. In the message, m_column and m_row count what lies
            // before the cell, so 1 is added to each.
            if (!ReadNumberText(m_value, cell.number))
                return Fail("the cell " + CellName(m_column + 1, m_row + 1) + " holds no number: " + m_value);
            cell.kind = SheetCellKind::Number;
        } else if (m_type == "date" || m_type == "time") {
            cell.kind = SheetCellKind::Date;
            cell.text = m_text;
        } else if (m_type == "boolean") {
            cell.kind = SheetCellKind::Boolean;
            // A type not known here counts as text unless the cell has a formula; a formula
            // without a usable type becomes NoValue, so that it is told apart from a blank cell.
            cell.text = m_text;
        } else if (m_type == "string" || (!m_type.empty() && !m_formula)) {
            cell.kind = SheetCellKind::Text;
            cell.text = m_text;
        } else if (m_formula) {
            cell.kind = SheetCellKind::NoValue;
        }
        // An empty cell moves the column on but leaves m_count alone, so the blank tail of a row
        // is neither stored nor handed to the sink.
        if (cell.kind == SheetCellKind::Empty) {
            m_column += m_repeatColumns;
            return;
        }
        const std::size_t end = std::min(m_column + m_repeatColumns, MostColumns);
        if (m_cells.size() < end)
            m_cells.resize(end);
        for (std::size_t k = m_count; k < m_column; ++k)
            m_cells[k].kind = SheetCellKind::Empty;
        for (std::size_t k = m_column; k < end; ++k)
            m_cells[k] = cell;
        m_column = end;
        m_count = end;
    }

    std::string m_wanted;
    // Held by reference: the sink has to outlive the parse.
    const SheetRowSink &m_sink;
    // Reused from row to row. Entries from m_count on may still hold cells of an earlier row, so
    // the sink is given m_count and has to stop there.
    std::vector<SheetCell> m_cells;
    std::size_t m_count = 0, m_row = 0, m_column = 0, m_repeatRows = 1, m_repeatColumns = 1;
    std::size_t m_paragraphs = 0, m_annotation = 0;
    int m_tableDepth = 0;
    std::string m_type, m_value, m_text;
    bool m_inTable = false, m_inRow = false, m_inCell = false, m_collect = false;
    bool m_error = false, m_formula = false, m_stringValue = false;
};

class Ods : public SheetFormat
{
public:
    std::string_view Name() const override { return "ods"; }
    std::string_view Description() const override { return "an .ods spreadsheet"; }
    std::string Read(std::string_view bytes, std::string_view sheet, const SheetRowSink &sink) const override;
    bool CanWrite() const override { return true; }
    void Write(const std::string &path, const SheetRecords &records, const SheetProblem &problem) const override;
};

// Rows reach the sink while the parse is still running, so a cell that fails further down leaves
// the earlier rows already handed over. The name of the table read is returned, which tells the
// caller what an empty `sheet` chose.
std::string Ods::Read(std::string_view bytes, std::string_view sheet, const SheetRowSink &sink) const
{
    const ZipReader archive(bytes);
    ContentParse content(sheet, sink);
    content.SetWhat("content.xml");
    archive.Parse("content.xml", content);
    // The table was chosen as the parse met it; none met: the refusal.
    if (!content.found)
        ChooseSheet(content.tables, sheet, "the spreadsheet");
    return content.chosen;
}

// Text for a text:p: runs of spaces, leading ones and tabs kept as ODF keeps them.
void appendParagraphText(std::string_view utf8, std::string &text)
{
    std::size_t k = 0;
    while (k < utf8.size()) {
        const char c = utf8[k];
        if (c == '\t') {
            text.append("<text:tab/>");
            ++k;
        } else if (c == ' ') {
            std::size_t run = 0;
            while (k + run < utf8.size() && utf8[k + run] == ' ')
                ++run;
            // One space between characters stays a space; the rest of a run, and
            // every space at either end, are text:s, which ODF does not collapse.
            std::size_t spaces = run;
            // Three spaces between "a" and "b" become one plain space and a text:s with a count of
            // 2; a single space at the start of the name becomes a text:s with a count of 1.
            if (k > 0 && k + run < utf8.size()) {
                text.push_back(' ');
                --spaces;
            }
            if (spaces > 0)
                text.append("<text:s text:c=\"" + std::to_string(spaces) + "\"/>");
            k += run;
        } else {
            // Takes the stretch up to the next tab or space, or to the end when there is none.
            // Cutting there cannot split a character, as the bytes of a multi-byte UTF-8 sequence
            // are never ASCII.
            const std::size_t end = std::min(utf8.find_first_of("\t ", k), utf8.size());
            AppendXmlEscaped(utf8.substr(k, end - k), text);
            k = end;
        }
    }
}

// A real cell; its number format is its column's default cell style.
void appendFloat(double x, std::string &text)
{
    // On reading, startCell sees the calcext type and ignores the empty string-value, so
    // finishCell gives back an Error cell whose text is the paragraph, "#NUM!".
    if (!std::isfinite(x)) {
        // No number cell holds it: an error formula, as Calc writes #NUM!.
        text.append("<table:table-cell table:formula=\"of:=#NUM!\" office:value-type=\"string\" "
                    "office:string-value=\"\" calcext:value-type=\"error\"><text:p>#NUM!</text:p>"
                    "</table:table-cell>");
        return;
    }
    // No paragraph is written: the value attribute carries the number, and the program that opens
    // the sheet makes the shown text from it and the column's style.
    text.append("<table:table-cell office:value-type=\"float\" office:value=\"");
    AppendExactNumber(x, text);
    text.append("\"/>");
}

// Widths of the number, name, grade, coefficient and pay columns. The array's length also sets how
// many column styles and columns are written, so it has to match the cells Write puts in a row.
constexpr const char *ColumnWidths[] = {"1.8cm", "5.2cm", "2cm", "3cm", "3.8cm"};

void Ods::Write(const std::string &path, const SheetRecords &records, const SheetProblem &problem) const
{
    ZipWriter archive(path);
    // ODF wants this entry first in the archive and uncompressed, so that the file's type can be
    // recognised from its opening bytes; nothing may be added before it.
    archive.Add("mimetype", "application/vnd.oasis.opendocument.spreadsheet", true);
    // The manifest names the entries added below, content.xml and settings.xml; a further entry
    // needs a line here as well.
    archive.Add("META-INF/manifest.xml",
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                "<manifest:manifest xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\" "
                "manifest:version=\"1.2\">"
                "<manifest:file-entry manifest:full-path=\"/\" manifest:version=\"1.2\" "
                "manifest:media-type=\"application/vnd.oasis.opendocument.spreadsheet\"/>"
                "<manifest:file-entry manifest:full-path=\"content.xml\" manifest:media-type=\"text/xml\"/>"
                "<manifest:file-entry manifest:full-path=\"settings.xml\" manifest:media-type=\"text/xml\"/>"
                "</manifest:manifest>");
    // The header row frozen: the view's split below row 1.
    archive.Add(
        "settings.xml",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<office:document-settings xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
        "xmlns:config=\"urn:oasis:names:tc:opendocument:xmlns:config:1.0\" office:version=\"1.2\">"
        "<office:settings><config:config-item-set config:name=\"ooo:view-settings\">"
        "<config:config-item-map-indexed config:name=\"Views\"><config:config-item-map-entry>"
        "<config:config-item config:name=\"ViewId\" config:type=\"string\">view1</config:config-item>"
        "<config:config-item-map-named config:name=\"Tables\"><config:config-item-map-entry config:name=\"" +
            std::string(SheetTitle) +
            "\">"
            "<config:config-item config:name=\"VerticalSplitMode\" config:type=\"short\">2</config:config-item>"
            "<config:config-item config:name=\"VerticalSplitPosition\" config:type=\"int\">1</config:config-item>"
            "<config:config-item config:name=\"ActiveSplitRange\" config:type=\"short\">2</config:config-item>"
            "<config:config-item config:name=\"PositionTop\" config:type=\"int\">0</config:config-item>"
            "<config:config-item config:name=\"PositionBottom\" config:type=\"int\">1</config:config-item>"
            "</config:config-item-map-entry></config:config-item-map-named>"
            "</config:config-item-map-entry></config:config-item-map-indexed>"
            "</config:config-item-set></office:settings></office:document-settings>");

    // Builds the markup for records `first` up to but not including `last`. It writes only to the
    // block and its own locals, so one range does not depend on another; problems are kept in the
    // block beside its text.
    BlockText rows(
        records.count,
        [&](std::size_t first, std::size_t last, BlockText::Block &block) {
            std::string &text = block.text;
            // Declared outside the loop and cleared for each record, so that its storage is
            // reused.
            std::string name;
            for (std::size_t next = first; next < last; ++next) {
                const TPayRecord record = records.at(next);
                text.append("<table:table-row><table:table-cell office:value-type=\"float\" office:value=\"");
                AppendInteger(record.Number, text);
                text.append("\"/><table:table-cell office:value-type=\"string\"><text:p>");
                name.clear();
                // Starts false for each record, so that one name's change is not reported against
                // the next.
                bool changed = false;
                AppendCellName(record.FullName(), name, changed);
                appendParagraphText(name, text);
                text.append("</text:p></table:table-cell><table:table-cell office:value-type=\"float\" "
                            "office:value=\"");
                AppendInteger(record.Grade, text);
                text.append("\"/>");
                // These cells name no style, so their place in the row decides their format:
                // fourth for the coefficient, fifth for the pay. Moving a cell means moving its
                // column's default style too.
                appendFloat(record.RateCoef, text);
                appendFloat(record.Accrued, text);
                text.append("</table:table-row>");
                NoteWrittenProblems(next, record, changed, block.problems);
            }
        },
        problem);
    // The first lambda leaves the table, spreadsheet, body and document elements open, the rows go
    // inside, and the closing string ends those four in reverse order. Change the two together.
    AddSheetStream(
        archive, "content.xml",
        [](std::string &text) {
            text.append("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                        "<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
                        "xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\" "
                        "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
                        "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
                        "xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\" "
                        "xmlns:number=\"urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0\" "
                        "xmlns:of=\"urn:oasis:names:tc:opendocument:xmlns:of:1.2\" "
                        "xmlns:calcext=\"urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0\" "
                        "office:version=\"1.2\"><office:automatic-styles>"
                        "<number:number-style style:name=\"N1\"><number:number number:decimal-places=\"1\" "
                        "number:min-decimal-places=\"1\" number:min-integer-digits=\"1\"/></number:number-style>"
                        "<number:number-style style:name=\"N2\"><number:number number:decimal-places=\"2\" "
                        "number:min-decimal-places=\"2\" number:min-integer-digits=\"1\" number:grouping=\"true\"/>"
                        "</number:number-style>");
            for (std::size_t c = 0; c < std::size(ColumnWidths); ++c)
                text.append("<style:style style:name=\"co" + std::to_string(c + 1) +
                            "\" style:family=\"table-column\"><style:table-column-properties "
                            "style:column-width=\"" +
                            ColumnWidths[c] + "\"/></style:style>");
            text.append("<style:style style:name=\"ce1\" style:family=\"table-cell\">"
                        "<style:text-properties fo:font-weight=\"bold\"/></style:style>"
                        "<style:style style:name=\"ce2\" style:family=\"table-cell\" "
                        "style:data-style-name=\"N1\"/>"
                        "<style:style style:name=\"ce3\" style:family=\"table-cell\" "
                        "style:data-style-name=\"N2\"/>"
                        "</office:automatic-styles><office:body><office:spreadsheet><table:table table:name=\"");
            // Written unescaped here and in settings.xml, so the title has to be free of XML's
            // special characters. Both places need the same name, or the frozen header row finds
            // no table.
            text.append(SheetTitle);
            text.append("\">");
            // Columns are counted from 0 here: 3 is the coefficient, shown with one decimal, and 4
            // the pay, shown with two and grouped digits. The styles change the display, not the
            // stored value.
            for (std::size_t c = 0; c < std::size(ColumnWidths); ++c)
                text.append("<table:table-column table:style-name=\"co" + std::to_string(c + 1) + "\"" +
                            (c == 3   ? " table:default-cell-style-name=\"ce2\""
                             : c == 4 ? " table:default-cell-style-name=\"ce3\""
                                      : "") +
                            "/>");
            text.append("<table:table-header-rows><table:table-row>");
            for (const std::string_view caption : SheetCaptions)
                text.append("<table:table-cell table:style-name=\"ce1\" office:value-type=\"string\"><text:p>")
                    .append(caption)
                    .append("</text:p></table:table-cell>");
            text.append("</table:table-row></table:table-header-rows>");
        },
        rows, "</table:table></office:spreadsheet></office:body></office:document-content>");
    // Comes after the last entry, as a zip archive keeps its directory of entries at its end.
    archive.Close();
}

} // namespace

const SheetFormat &OdsFormat()
{
    // The format has no data members, so one constant object, made on the first call, serves later
    // calls as well; the reference stays valid until the program's static objects are destroyed.
    static const Ods format;
    return format;
}
