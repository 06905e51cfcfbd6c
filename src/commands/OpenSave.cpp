// Open and Save: the statement table to and from a statement file.
#include "window/Unit1.h"

#include <QFile>

#include <algorithm>

#include "statement/TextConversions.h"
#include "window/CommandProgress.h"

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
} // namespace

void TForm1::Button4Click()
{
    if (!OpenDialog1.Execute())
        return;
    StatementFile.Assign(nativeName(OpenDialog1.FileName()));
    StatementFile.OpenExisting();
    CloseOnFailure guard(StatementFile);
    Button3Click();
    RecordCount = 0;
    CommandProgress progress(this, QStringLiteral("Чтение файла ведомости..."), StatementFile.RecordsInFile());
    GridModel &grid = StringGrid1->Model();
    // The first record fills the row the clear left and each further one adds
    // a row; the rows are added in steps, so that the view hears of them once a
    // step, not once a record, and sees the same table at every step.
    auto showRowsRead = [&] { grid.SetRowCount(std::max(2, RecordCount + 1)); };
    try {
        while (!StatementFile.AtEnd()) {
            StatementFile.ReadNext(PayRecord);
            ++RecordCount;
            char text[FixedTextCapacity(1)];
            grid.SetCells(0, RecordCount, {text, FormatInt(text, PayRecord.Number)});
            grid.SetCells(1, RecordCount, PayRecord.FullName());
            grid.SetCells(2, RecordCount, {text, FormatInt(text, PayRecord.Grade)});
            grid.SetCells(3, RecordCount, {text, FormatFixed(text, PayRecord.RateCoef, 1)});
            grid.SetCells(4, RecordCount, {text, FormatFixed(text, PayRecord.Accrued, 0)});
            if (progress.Due(RecordCount)) {
                showRowsRead();
                progress.Step(RecordCount);
            }
        }
    } catch (...) {
        showRowsRead(); // the rows read before the failure stay
        throw;
    }
    showRowsRead();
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
            StatementFile.WriteNext(PayRecord);
        } catch (...) {
            everyRowWritten = false;
            ShowNotice(QStringLiteral("Некорректные данные в таблице!"));
        }
    }
    StatementFile.Close();
    // A refused row is not in the file: success is claimed only when none was.
    if (everyRowWritten)
        ShowNotice(QStringLiteral("Данные из таблицы успешно записаны в файл!"));
}
