// Open and Save: the statement table to and from a statement file.
#include "window/Unit1.h"

#include <QFile>

#include "statement/TextConversions.h"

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
            StatementFile.WriteNext(PayRecord);
        } catch (...) {
            everyRowWritten = false;
            showNotice(QStringLiteral("Некорректные данные в таблице!"));
        }
    }
    StatementFile.Close();
    // A refused row is not in the file: success is claimed only when none was.
    if (everyRowWritten)
        showNotice(QStringLiteral("Данные из таблицы успешно записаны в файл!"));
}
