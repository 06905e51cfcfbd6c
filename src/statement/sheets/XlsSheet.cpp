/*
 * Reads .xls workbooks through FreeXL. Read puts the bytes into a temporary file, opens it, picks
 * a sheet with ChooseSheet and turns FreeXL's cells into SheetCell values, handing each row that
 * holds something to the sink. One object owns the file and another the FreeXL handle, and their
 * destructors release both, also when the sink or an unreadable cell throws. Writing is refused.
 */
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <freexl.h>
#include <unistd.h>

#include "statement/sheets/SheetFormat.h"
#include "statement/sheets/SheetText.h"

namespace {

// FreeXL reads a file by its name: the bytes go to a temporary file first.
class TemporaryCopy
{
public:
    explicit TemporaryCopy(std::string_view bytes)
    {
        const char *dir = std::getenv("TMPDIR");
        m_path = std::string(dir && *dir ? dir : "/tmp") + "/payroll-xls-XXXXXX";
        // mkstemp replaces the XXXXXX in place, so m_path afterwards holds the name of the file it
        // created.
        const int fd = ::mkstemp(m_path.data());
        if (fd < 0)
            throw SheetFileError("the .xls workbook cannot be copied for reading: " + std::string(strerror(errno)));
        std::size_t done = 0;
        while (done < bytes.size()) {
            // write may take fewer bytes than asked, so done moves on by what was taken and the
            // loop asks for the rest; a call interrupted by a signal is repeated.
            const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                // The reason is saved first, as close and unlink may change errno. The file is
                // removed here by hand because a destructor does not run for an object whose
                // constructor throws.
                const int error = errno;
                ::close(fd);
                ::unlink(m_path.c_str());
                throw SheetFileError("the .xls workbook cannot be copied for reading: " + std::string(strerror(error)));
            }
            done += static_cast<std::size_t>(n);
        }
        ::close(fd);
    }
    ~TemporaryCopy() { ::unlink(m_path.c_str()); }
    TemporaryCopy(const TemporaryCopy &) = delete;
    TemporaryCopy &operator=(const TemporaryCopy &) = delete;
    const std::string &Path() const { return m_path; }

private:
    std::string m_path;
};

class Workbook
{
public:
    explicit Workbook(const std::string &path)
    {
        const int status = freexl_open(path.c_str(), &m_handle);
        if (status != FREEXL_OK) {
            m_handle = nullptr;
            throw SheetFileError("a damaged .xls workbook, or a compound file that is not one (FreeXL error " +
                                 std::to_string(status) + ")");
        }
    }
    ~Workbook()
    {
        if (m_handle)
            freexl_close(m_handle);
    }
    Workbook(const Workbook &) = delete;
    Workbook &operator=(const Workbook &) = delete;
    const void *Handle() const { return m_handle; }

private:
    const void *m_handle = nullptr;
};

class Xls : public SheetFormat
{
public:
    std::string_view Name() const override { return "xls"; }
    std::string_view Description() const override { return "an .xls workbook"; }
    std::string Read(std::string_view bytes, std::string_view sheet, const SheetRowSink &sink) const override;
    bool CanWrite() const override { return false; }
    void Write(const std::string &, const SheetRecords &, const SheetProblem &) const override
    {
        throw EInOutError(103, "an .xls workbook is not written: give .xlsx or .ods");
    }
};

std::string Xls::Read(std::string_view bytes, std::string_view sheet, const SheetRowSink &sink) const
{
    const TemporaryCopy copy(bytes);
    // Declared after the copy and so destroyed before it: FreeXL closes the file before it is
    // deleted.
    const Workbook workbook(copy.Path());
    const void *handle = workbook.Handle();
    unsigned int sheets = 0;
    if (freexl_get_info(handle, FREEXL_BIFF_SHEET_COUNT, &sheets) != FREEXL_OK)
        sheets = 0;
    std::vector<std::string> names;
    for (unsigned short k = 0; k < sheets; ++k) {
        const char *name = nullptr;
        // A sheet whose name cannot be had stays in the list as an empty name, so a position in
        // names is still FreeXL's sheet index.
        names.emplace_back(freexl_get_worksheet_name(handle, k, &name) == FREEXL_OK && name ? name : "");
    }
    const auto chosen = static_cast<unsigned short>(ChooseSheet(names, sheet, "the workbook"));
    unsigned int rows = 0;
    unsigned short columns = 0;
    // The sheet has to be selected first: the dimensions and cell values are those of FreeXL's
    // active sheet.
    if (freexl_select_active_worksheet(handle, chosen) != FREEXL_OK ||
        freexl_worksheet_dimensions(handle, &rows, &columns) != FREEXL_OK)
        throw SheetFileError("the sheet «" + names[chosen] + "» cannot be read");
    // One row's cells, used again for the next row, which is why kind and text are reset for each
    // cell below.
    std::vector<SheetCell> cells(columns);
    for (unsigned int row = 0; row < rows; ++row) {
        bool any = false;
        for (unsigned short column = 0; column < columns; ++column) {
            FreeXL_CellValue value;
            SheetCell &cell = cells[column];
            cell.kind = SheetCellKind::Empty;
            cell.text.clear();
            if (freexl_get_cell_value(handle, row, column, &value) != FREEXL_OK)
                throw SheetFileError("the cell " + CellName(column + 1u, row + 1u) + " cannot be read");
            switch (value.type) {
            case FREEXL_CELL_INT:
                cell.kind = SheetCellKind::Number;
                cell.number = value.value.int_value;
                break;
            case FREEXL_CELL_DOUBLE:
                cell.kind = SheetCellKind::Number;
                cell.number = value.value.double_value;
                break;
            case FREEXL_CELL_TEXT:
            case FREEXL_CELL_SST_TEXT:
                cell.kind = SheetCellKind::Text;
                cell.text = value.value.text_value ? value.value.text_value : "";
                break;
            case FREEXL_CELL_DATE:
            case FREEXL_CELL_DATETIME:
            case FREEXL_CELL_TIME:
                cell.kind = SheetCellKind::Date;
                cell.text = value.value.text_value ? value.value.text_value : "";
                break;
            default:
                break;
            }
            any = any || cell.kind != SheetCellKind::Empty;
        }
        // Blank rows are passed over, but the number given is the row's own, counted from 1: with
        // rows 1 and 3 filled the sink is called with 1 and 3.
        if (any)
            sink(row + 1u, cells, columns);
    }
    return names[chosen];
}

} // namespace

const SheetFormat &XlsFormat()
{
    static const Xls format;
    return format;
}
