/*
 * Reads and writes .xlsx workbooks, which are zip archives of XML parts. Reading goes from the
 * workbook's list of sheets, through the relations that give the chosen sheet's place, to the
 * shared strings and the styles, and last to the sheet itself, whose rows go to the sink as they
 * are parsed. The strings and styles have to be complete by then, because cells refer to them by
 * index. Writing puts the fixed parts into the archive first and then streams one sheet, with the
 * names inside the cells, so it needs no table of shared strings.
 */
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "statement/sheets/SheetArchive.h"
#include "statement/sheets/SheetFormat.h"
#include "statement/sheets/SheetText.h"

namespace {

bool isHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// Whether text[k] begins an escape _xHHHH_, by which the file format writes a
// character XML cannot hold.
bool escapeAt(std::string_view text, std::size_t k)
{
    // The length is checked first, which keeps the seven characters looked at inside the text.
    // _x0041_ is an escape; _x41_ is not and stays as written.
    return k + 7 <= text.size() && text[k] == '_' && text[k + 1] == 'x' && isHex(text[k + 2]) && isHex(text[k + 3]) &&
           isHex(text[k + 4]) && isHex(text[k + 5]) && text[k + 6] == '_';
}

// A string cell's text with its escapes decoded, as spreadsheets read it.
void decodeEscapes(std::string &text)
{
    if (text.find("_x") == std::string::npos)
        return;
    std::string decoded;
    for (std::size_t k = 0; k < text.size();) {
        if (!escapeAt(text, k)) {
            decoded.push_back(text[k++]);
            continue;
        }
        const auto c = static_cast<char32_t>(std::strtoul(text.substr(k + 2, 4).c_str(), nullptr, 16));
        // Four hexadecimal digits reach at most FFFF, so three UTF-8 bytes are enough. _x000A_
        // gives one byte, a line feed; _x00E9_ gives C3 A9; _x20AC_ gives E2 82 AC.
        if (c < 0x80) {
            decoded.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            decoded.push_back(static_cast<char>(0xC0 | (c >> 6)));
            decoded.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            decoded.push_back(static_cast<char>(0xE0 | (c >> 12)));
            decoded.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            decoded.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
        // The decoded character is not looked at again: _x005F_x0041_ gives an underscore and then
        // the plain x0041_, that is the text _x0041_ and not the letter A.
        k += 7;
    }
    text = std::move(decoded);
}

// A name's text for a cell: an underscore that would begin an escape is itself
// escaped (_x005F_), so that a reader gives the name back as it was.
void appendEscapedName(std::string_view utf8, std::string &text)
{
    std::size_t from = 0;
    for (std::size_t k = utf8.find("_x"); k != std::string_view::npos; k = utf8.find("_x", k + 1))
        if (escapeAt(utf8, k)) {
            // The text before the underscore goes out first, then the escape in its place, and
            // from moves past it. For a_x0041_b this writes a, _x005F_ and x0041_b, which
            // decodeEscapes turns back into a_x0041_b.
            AppendXmlEscaped(utf8.substr(from, k - from), text);
            text.append("_x005F_");
            from = k + 1;
        }
    AppendXmlEscaped(utf8.substr(from), text);
}

// The workbook's sheets in order, with the archive entry of each.
struct WorkbookSheet
{
    std::string name, relation, entry;
};

class WorkbookParse : public XmlParse
{
public:
    std::vector<WorkbookSheet> sheets;

protected:
    void Start(std::string_view name, const char **attributes) override
    {
        if (name != "sheet")
            return;
        const char *sheetName = Attribute(attributes, "name");
        const char *id = Attribute(attributes, "id");
        sheets.push_back({sheetName ? sheetName : "", id ? id : "", {}});
    }
    void End(std::string_view) override {}
    void Text(const char *, std::size_t) override {}
};

// Maps a relation's id to its target. Read joins it with WorkbookSheet::relation: in a workbook
// from Write, the sheet's rId1 leads to worksheets/sheet1.xml. An entry lacking either attribute
// is passed over, and of two with the same id the later one stays.
class RelationsParse : public XmlParse
{
public:
    std::unordered_map<std::string, std::string> targets;

protected:
    void Start(std::string_view name, const char **attributes) override
    {
        const char *id = Attribute(attributes, "Id");
        const char *target = Attribute(attributes, "Target");
        if (name == "Relationship" && id && target)
            targets[id] = target;
    }
    void End(std::string_view) override {}
    void Text(const char *, std::size_t) override {}
};

// The workbook's table of strings. A cell names one by its position, so an si without text still
// takes a place. A string in several formatted runs has several t elements, whose texts are joined
// into one.
class SharedStringsParse : public XmlParse
{
public:
    std::vector<std::string> strings;

protected:
    void Start(std::string_view name, const char **) override
    {
        if (name == "si")
            strings.emplace_back();
        else if (name == "rPh")
            m_phonetic = true; // a reading aid, not the cell's text
        else if (name == "t" && !m_phonetic && !strings.empty())
            m_inText = true;
    }
    void End(std::string_view name) override
    {
        // Escapes are decoded when the si ends, because a string may come in pieces and an escape
        // could be cut between two of them.
        if (name == "t")
            m_inText = false;
        else if (name == "rPh")
            m_phonetic = false;
        else if (name == "si" && !strings.empty())
            decodeEscapes(strings.back());
    }
    void Text(const char *data, std::size_t size) override
    {
        if (m_inText)
            strings.back().append(data, size);
    }

private:
    bool m_inText = false, m_phonetic = false;
};

// Whether a number format shows a date or a time: a built-in one of those, or
// a code with day, month, year, hour or second letters outside quotes and brackets.
bool isDateFormatCode(std::string_view code)
{
    bool quoted = false, bracket = false;
    for (std::size_t k = 0; k < code.size(); ++k) {
        const char c = code[k];
        // Quoted and bracketed text is skipped, and so is the character after a backslash,
        // underscore or asterisk, which is there literally or for spacing. Thus yyyy-mm-dd is a
        // date at its first letter, [h]:mm is one by its m, and [Red]0.00 is none, though Red has
        // a d.
        if (c == '"')
            quoted = !quoted;
        else if (quoted)
            continue;
        else if (c == '\\' || c == '_' || c == '*')
            ++k;
        else if (c == '[')
            bracket = true;
        else if (c == ']')
            bracket = false;
        else if (!bracket && std::strchr("dDmMyYhHsS", c) != nullptr)
            return true;
    }
    return false;
}

// Built-in formats need no numFmt element in the styles, so they are known by their ids. Format 4,
// which Write uses for grouped numbers, lies outside these ranges and stays a number.
bool isBuiltInDate(long id)
{
    return (id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47) || (id >= 50 && id <= 58);
}

// Notes for each entry of cellXfs, in order, whether it shows a date; the s attribute of a cell is
// an index into this list. The file format puts the custom number formats before cellXfs, so
// m_dateFormats is filled when the xf entries are checked against it.
class StylesParse : public XmlParse
{
public:
    std::vector<char> dateStyles; // by cell style index

protected:
    void Start(std::string_view name, const char **attributes) override
    {
        if (name == "numFmt") {
            const char *id = Attribute(attributes, "numFmtId");
            const char *code = Attribute(attributes, "formatCode");
            if (id && code && isDateFormatCode(code))
                m_dateFormats.push_back(std::strtol(id, nullptr, 10));
        } else if (name == "cellXfs") {
            // cellStyleXfs has xf elements too; counting them would shift the indexes that cells
            // use, so xf is taken inside cellXfs alone.
            m_inCellXfs = true;
        } else if (name == "xf" && m_inCellXfs) {
            const char *id = Attribute(attributes, "numFmtId");
            const long format = id ? std::strtol(id, nullptr, 10) : 0;
            dateStyles.push_back(isBuiltInDate(format) ||
                                 std::find(m_dateFormats.begin(), m_dateFormats.end(), format) != m_dateFormats.end());
        }
    }
    void End(std::string_view name) override
    {
        if (name == "cellXfs")
            m_inCellXfs = false;
    }
    void Text(const char *, std::size_t) override {}

private:
    std::vector<long> m_dateFormats;
    bool m_inCellXfs = false;
};

// Turns one sheet's XML into sink calls: the start of a c element notes its place, type and style,
// Text gathers the value, the element's end converts it in finishCell, and the end of the row
// hands the row over. One vector serves all the rows, so m_count, and not its size, says how many
// cells the current row has. The strings, styles and sink are held by reference and must outlive
// the parse.
class SheetParse : public XmlParse
{
public:
    SheetParse(const std::vector<std::string> &strings, const std::vector<char> &dateStyles, const SheetRowSink &sink)
        : m_strings(strings), m_dateStyles(dateStyles), m_sink(sink)
    {
    }

protected:
    void Start(std::string_view name, const char **attributes) override
    {
        if (name == "row") {
            const char *r = Attribute(attributes, "r");
            // Row numbers may be left out, and such a row follows the one before; m_row begins at
            // 0, so a first row without a number is row 1.
            m_row = r ? std::strtoull(r, nullptr, 10) : m_row + 1;
            m_count = 0;
            m_column = 0;
            m_inRow = true;
        } else if (name == "c" && m_inRow) {
            // One pass over the attributes: this runs for every cell.
            const char *r = nullptr, *t = nullptr, *s = nullptr;
            for (const char **a = attributes; *a; a += 2) {
                const std::string_view attribute = Local(a[0]);
                if (attribute == "r")
                    r = a[1];
                else if (attribute == "t")
                    t = a[1];
                else if (attribute == "s")
                    s = a[1];
            }
            // Type::String covers a formula's text result (str) and text written in the cell
            // itself (inlineStr). Both have their text in m_value, unlike s, whose value is an
            // index into the shared strings. No type, or an unknown one, is read as a number.
            m_type = !t                                 ? Type::Number
                     : std::strcmp(t, "s") == 0         ? Type::Shared
                     : std::strcmp(t, "str") == 0       ? Type::String
                     : std::strcmp(t, "inlineStr") == 0 ? Type::String
                     : std::strcmp(t, "e") == 0         ? Type::Error
                     : std::strcmp(t, "b") == 0         ? Type::Boolean
                     : std::strcmp(t, "d") == 0         ? Type::Date
                                                        : Type::Number;
            const unsigned long style = s ? std::strtoul(s, nullptr, 10) : 0;
            // A cell without a name stands right after the one before it. Write leaves the names
            // out of its record rows, so reading them back depends on this.
            const std::size_t column = r ? ColumnOfCellName(r) : m_column + 1;
            if (column == 0 || column > 16384)
                return Fail("the cell name " + std::string(r) + " names no cell");
            m_column = column;
            m_dateStyle = style < m_dateStyles.size() && m_dateStyles[style];
            m_value.clear();
            m_hasValue = m_hasFormula = false;
            m_inCell = true;
        } else if (m_inCell && name == "v") {
            m_hasValue = true;
            m_collect = true;
        } else if (m_inCell && name == "f") {
            m_hasFormula = true;
        } else if (m_inCell && name == "rPh") {
            // Phonetic text has t elements of its own, which must not be joined to the cell's
            // text.
            m_phonetic = true;
        } else if (m_inCell && name == "t" && !m_phonetic) {
            m_hasValue = true;
            m_collect = true;
        }
    }
    void End(std::string_view name) override
    {
        if (name == "v" || name == "t") {
            m_collect = false;
        } else if (name == "rPh") {
            m_phonetic = false;
        } else if (name == "c" && m_inCell) {
            m_inCell = false;
            finishCell();
        } else if (name == "row" && m_inRow) {
            m_inRow = false;
            // A row without cells is handed over too, with a count of 0. m_cells may be longer
            // than the count after a wider row.
            m_sink(m_row, m_cells, m_count);
        }
    }
    void Text(const char *data, std::size_t size) override
    {
        if (m_collect)
            m_value.append(data, size);
    }

private:
    void finishCell()
    {
        if (m_cells.size() < m_column)
            m_cells.resize(m_column);
        // Cells left out before this one are empty; one written again replaces itself.
        for (std::size_t k = m_count; k < m_column; ++k)
            m_cells[k].kind = SheetCellKind::Empty;
        // The maximum keeps the count when cells come out of order. With A and then D, m_count
        // goes from 1 to 4 and B and C become empty; a B after that fills its place and the count
        // stays 4. Only the kind of a skipped cell is reset, so its text and number may be left
        // from an earlier row.
        m_count = std::max(m_count, m_column);
        SheetCell &cell = m_cells[m_column - 1];
        cell.text.clear();
        cell.number = 0;
        if (!m_hasValue) {
            // A formula saved without its result is told apart from a blank cell: it has a value,
            // but the file does not say which.
            cell.kind = m_hasFormula ? SheetCellKind::NoValue : SheetCellKind::Empty;
            return;
        }
        if (m_type == Type::Shared) {
            const unsigned long index = std::strtoul(m_value.c_str(), nullptr, 10);
            if (index >= m_strings.size())
                return Fail("the cell " + CellName(m_column, m_row) + " names a shared string the workbook lacks");
            cell.kind = SheetCellKind::Text;
            cell.text = m_strings[index];
        } else if (m_type == Type::String) {
            cell.kind = SheetCellKind::Text;
            cell.text = m_value;
            decodeEscapes(cell.text);
        } else if (m_type == Type::Error) {
            cell.kind = SheetCellKind::Error;
            cell.text = m_value;
        } else if (m_type == Type::Boolean) {
            cell.kind = SheetCellKind::Boolean;
            cell.text = m_value == "1" ? "TRUE" : "FALSE";
        } else if (m_type == Type::Date) {
            cell.kind = SheetCellKind::Date;
            cell.text = m_value;
        } else if (!ReadNumberText(m_value, cell.number)) {
            return Fail("the cell " + CellName(m_column, m_row) + " holds no number: " + m_value);
        } else {
            // Under a date style the stored value looks like any other number, so the style
            // decides. Such a cell keeps its serial number in number and has no text, while a cell
            // of type d has its date in text.
            cell.kind = m_dateStyle ? SheetCellKind::Date : SheetCellKind::Number;
        }
    }

    const std::vector<std::string> &m_strings;
    const std::vector<char> &m_dateStyles;
    const SheetRowSink &m_sink;
    std::vector<SheetCell> m_cells;
    std::size_t m_count = 0, m_row = 0, m_column = 0;
    enum class Type { Number, Shared, String, Error, Boolean, Date } m_type = Type::Number;
    std::string m_value;
    bool m_inRow = false, m_inCell = false, m_collect = false, m_phonetic = false;
    bool m_hasValue = false, m_hasFormula = false, m_dateStyle = false;
};

template <typename Parse> void parseEntry(const ZipReader &archive, const std::string &entry, Parse &parse)
{
    parse.SetWhat(entry);
    archive.Parse(entry, parse);
}

// "worksheets/sheet1.xml" from xl/, or "/xl/worksheets/sheet1.xml" from the root.
std::string entryOf(std::string_view target)
{
    if (target.starts_with('/'))
        return std::string(target.substr(1));
    return "xl/" + std::string(target);
}

class Xlsx : public SheetFormat
{
public:
    std::string_view Name() const override { return "xlsx"; }
    std::string_view Description() const override { return "an .xlsx workbook"; }
    std::string Read(std::string_view bytes, std::string_view sheet, const SheetRowSink &sink) const override;
    bool CanWrite() const override { return true; }
    void Write(const std::string &path, const SheetRecords &records, const SheetProblem &problem) const override;
};

std::string Xlsx::Read(std::string_view bytes, std::string_view sheet, const SheetRowSink &sink) const
{
    const ZipReader archive(bytes);
    WorkbookParse workbook;
    parseEntry(archive, "xl/workbook.xml", workbook);
    RelationsParse relations;
    parseEntry(archive, "xl/_rels/workbook.xml.rels", relations);
    std::vector<std::string> names;
    for (const WorkbookSheet &s : workbook.sheets)
        names.push_back(s.name);
    const WorkbookSheet *chosen = &workbook.sheets[ChooseSheet(names, sheet, "the workbook")];
    const auto target = relations.targets.find(chosen->relation);
    if (target == relations.targets.end())
        throw SheetFileError("the workbook does not say where the sheet «" + chosen->name + "» is");
    SharedStringsParse strings;
    // A workbook may lack either part. Without shared strings a cell that names one is refused,
    // and without styles no number is taken for a date.
    if (archive.Has("xl/sharedStrings.xml"))
        parseEntry(archive, "xl/sharedStrings.xml", strings);
    StylesParse styles;
    if (archive.Has("xl/styles.xml"))
        parseEntry(archive, "xl/styles.xml", styles);
    SheetParse parse(strings.strings, styles.dateStyles, sink);
    parseEntry(archive, entryOf(target->second), parse);
    return chosen->name;
}

// A real cell of style `style`; a value a number cell cannot hold is the error #NUM!.
void appendReal(double x, const char *style, std::string &text)
{
    text.append("<c s=\"").append(style);
    // NaN and the infinities have no number form in a cell. The cell keeps its style and gets the
    // type e, which SheetParse reads back as an Error cell.
    if (!std::isfinite(x)) {
        text.append("\" t=\"e\"><v>#NUM!</v></c>");
        return;
    }
    text.append("\"><v>");
    AppendExactNumber(x, text);
    text.append("</v></c>");
}

// Widths in characters of the digit zero, as the file gives them.
constexpr double ColumnWidths[] = {8, 24, 9, 14, 18};

// The parts name one another and have to agree: the sheet in xl/workbook.xml uses the relation
// rId1, its rels give that id the target worksheets/sheet1.xml, and the same path is listed in the
// content types and used for the entry the rows go to. A path or id changed in one place has to be
// changed in the others.
void Xlsx::Write(const std::string &path, const SheetRecords &records, const SheetProblem &problem) const
{
    ZipWriter archive(path);
    archive.Add("[Content_Types].xml",
                "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
                "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
                "<Override PartName=\"/xl/workbook.xml\" "
                "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
                "<Override PartName=\"/xl/worksheets/sheet1.xml\" "
                "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"
                "<Override PartName=\"/xl/styles.xml\" "
                "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>"
                "</Types>");
    archive.Add("_rels/.rels",
                "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                "<Relationship Id=\"rId1\" "
                "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
                "Target=\"xl/workbook.xml\"/></Relationships>");
    // SheetTitle goes in unescaped here, as the captions do below, so they must hold no characters
    // that XML reserves, such as & or <.
    archive.Add("xl/workbook.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                                   "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                                   "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
                                   "<sheets><sheet name=\"" +
                                       std::string(SheetTitle) +
                                       "\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>");
    archive.Add("xl/_rels/workbook.xml.rels",
                "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                "<Relationship Id=\"rId1\" "
                "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
                "Target=\"worksheets/sheet1.xml\"/>"
                "<Relationship Id=\"rId2\" "
                "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" "
                "Target=\"styles.xml\"/></Relationships>");
    // Styles: 0 plain, 1 the bold header, 2 one decimal, 3 grouped with two decimals (built-in format 4).
    archive.Add("xl/styles.xml",
                "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
                "<numFmts count=\"1\"><numFmt numFmtId=\"164\" formatCode=\"0.0\"/></numFmts>"
                "<fonts count=\"2\"><font><sz val=\"11\"/><name val=\"Calibri\"/></font>"
                "<font><b/><sz val=\"11\"/><name val=\"Calibri\"/></font></fonts>"
                "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill>"
                "<fill><patternFill patternType=\"gray125\"/></fill></fills>"
                "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>"
                "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs>"
                "<cellXfs count=\"4\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>"
                "<xf numFmtId=\"0\" fontId=\"1\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyFont=\"1\"/>"
                "<xf numFmtId=\"164\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyNumberFormat=\"1\"/>"
                "<xf numFmtId=\"4\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyNumberFormat=\"1\"/>"
                "</cellXfs><cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/>"
                "</cellStyles></styleSheet>");

    // Makes the text of the rows in blocks. The function works from the records between first and
    // last and appends just to its own block, so a block's text does not depend on the blocks
    // before it.
    BlockText rows(
        records.count,
        [&](std::size_t first, std::size_t last, BlockText::Block &block) {
            std::string &text = block.text;
            std::string name;
            for (std::size_t next = first; next < last; ++next) {
                const TPayRecord record = records.at(next);
                text.append("<row r=\"");
                // Row 1 is the header, so record 0 is row 2. The cells carry no names and take
                // their columns from their order, which has to match that of the captions and
                // widths.
                AppendInteger(static_cast<std::int32_t>(next + 2), text);
                text.append("\"><c><v>");
                AppendInteger(record.Number, text);
                text.append("</v></c><c t=\"inlineStr\"><is><t xml:space=\"preserve\">");
                name.clear();
                // Starts as false for each record, so that a name altered by AppendCellName is
                // noted for its own row and not for the next.
                bool changed = false;
                AppendCellName(record.FullName(), name, changed);
                appendEscapedName(name, text);
                text.append("</t></is></c><c><v>");
                AppendInteger(record.Grade, text);
                text.append("</v></c>");
                appendReal(record.RateCoef, "2", text);
                appendReal(record.Accrued, "3", text);
                text.append("</row>");
                NoteWrittenProblems(next, record, changed, block.problems);
            }
        },
        problem);
    AddSheetStream(
        archive, "xl/worksheets/sheet1.xml",
        [](std::string &text) {
            // The pane is frozen below row 1, so the header stays in view when the sheet is
            // scrolled.
            text.append("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                        "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
                        "<sheetViews><sheetView workbookViewId=\"0\"><pane ySplit=\"1\" topLeftCell=\"A2\" "
                        "activePane=\"bottomLeft\" state=\"frozen\"/></sheetView></sheetViews><cols>");
            for (std::size_t c = 0; c < std::size(ColumnWidths); ++c) {
                char width[32];
                // %g writes 8 and not 8.000000, and as the widths are whole numbers no decimal
                // separator appears, whatever the locale.
                std::snprintf(width, sizeof width, "%g", ColumnWidths[c]);
                text.append("<col min=\"" + std::to_string(c + 1) + "\" max=\"" + std::to_string(c + 1) +
                            "\" width=\"" + width + "\" customWidth=\"1\"/>");
            }
            text.append("</cols><sheetData><row r=\"1\">");
            for (std::size_t c = 0; c < SheetCaptions.size(); ++c)
                text.append("<c r=\"" + CellName(c + 1, 1) + "\" s=\"1\" t=\"inlineStr\"><is><t>" +
                            std::string(SheetCaptions[c]) + "</t></is></c>");
            text.append("</row>");
        },
        rows, "</sheetData></worksheet>");
    // A zip archive has its directory at the end, so closing comes after the last entry.
    archive.Close();
}

} // namespace

const SheetFormat &XlsxFormat()
{
    static const Xlsx format;
    return format;
}
