// Open and Save: the statement table to and from a statement file.
#include "window/Unit1.h"

#include <QFile>

#include <cerrno>
#include <cstdint>
#include <limits>
#include <optional>

#include "statement/AvailableMemory.h"
#include "statement/Exceptions.h"
#include "statement/TextConversions.h"
#include "window/MemoryReserve.h"

namespace {
// Closes a file left open by a failure; the failure itself goes on to the report.
class CloseOnFailure
{
public:
    explicit CloseOnFailure(PayRecordFile &file) : m_file(file) {}
    ~CloseOnFailure()
    {
        if (m_file.IsOpen())
            m_file.Abandon();
    }
    CloseOnFailure(const CloseOnFailure &) = delete;
    CloseOnFailure &operator=(const CloseOnFailure &) = delete;

private:
    PayRecordFile &m_file;
};

std::string nativeName(const QString &fileName)
{
    return QFile::encodeName(fileName).toStdString();
}

// Refuses, before anything on screen changes, a file whose rows the table
// cannot number (its row count is 32-bit, the header row included) or whose
// rows would take more memory than the system has left, beyond what the
// table already holds; then sets aside what the views will need to show them.
void checkTableTakes(long long records, const GridModel &table)
{
    if (records > std::numeric_limits<std::int32_t>::max() - 1)
        throw EInOutError(EFBIG, "File too large");
    const std::uint64_t rows = static_cast<std::uint64_t>(records) + 1;
    const std::uint64_t newRows = rows > table.StoredRows() ? rows - table.StoredRows() : 0;
    const std::uint64_t views = MemoryReserve::ForRows(records);
    const std::optional<std::uint64_t> available = AvailableMemory();
    if (available && GridModel::BytesForRows(newRows) + views > *available)
        throw EOutOfMemory();
    if (!MemoryReserve::Hold(views))
        throw EOutOfMemory();
}
} // namespace

void TForm1::Button4Click()
{
    if (!OpenDialog1.Execute())
        return;
    StatementFile.Assign(nativeName(OpenDialog1.FileName()));
    StatementFile.OpenExisting();
    CloseOnFailure guard(StatementFile);
    checkTableTakes(StatementFile.RecordsInFile(), StringGrid1->Model());
    Button3Click();
    RecordCount = 0;
    while (!StatementFile.AtEnd()) {
        StatementFile.ReadNext(PayRecord);
        ++RecordCount;
        if (RecordCount > 1)
            StringGrid1->SetRowCount(StringGrid1->RowCount() + 1);
        StringGrid1->SetCells(0, RecordCount, IntToText(PayRecord.Number));
        StringGrid1->SetCells(1, RecordCount, PayRecord.FullName());
        StringGrid1->SetCells(2, RecordCount, IntToText(PayRecord.Grade));
        StringGrid1->SetCells(3, RecordCount, RealToFixedText(PayRecord.RateCoef, 1));
        StringGrid1->SetCells(4, RecordCount, RealToFixedText(PayRecord.Accrued, 0));
    }
    StatementFile.Close();
    Label4->SetCaption(IntToText(RecordCount));
    Button6Click();
}

void TForm1::Button5Click()
{
    if (!SaveDialog1.Execute())
        return;
    StatementFile.Assign(nativeName(SaveDialog1.FileName()));
    StatementFile.Create();
    CloseOnFailure guard(StatementFile);
    bool everyRowWritten = true;
    const std::int32_t count = RecordCount;
    for (int r = 1; r <= count; ++r) {
        try {
            PayRecord.Number = TextToInt(StringGrid1->Cells(0, r));
            PayRecord.SetFullName(StringGrid1->Cells(1, r));
            PayRecord.Grade = TextToInt(StringGrid1->Cells(2, r));
            PayRecord.RateCoef = TextToDouble(StringGrid1->Cells(3, r));
            PayRecord.Accrued = TextToDouble(StringGrid1->Cells(4, r));
        } catch (const Exception &) {
            everyRowWritten = false;
            showNotice(QStringLiteral("Некорректные данные в таблице!"));
            continue;
        }
        // A failed write is the disk's fault, not the row's: it ends the Save,
        // and the file keeps what it held before.
        StatementFile.WriteNext(PayRecord);
    }
    StatementFile.Close();
    // A refused row is not in the file: success is claimed only when none was.
    if (everyRowWritten)
        showNotice(QStringLiteral("Данные из таблицы успешно записаны в файл!"));
}
