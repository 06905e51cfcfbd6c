// Open and Save: the statement table to and from a statement file.
#include "window/Unit1.h"

#include <QFile>

#include <algorithm>

#include "statement/Exceptions.h"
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
            char number[IntTextCapacity];
            char grade[IntTextCapacity];
            char coefficient[FixedTextCapacity(1)];
            char accrued[FixedTextCapacity(0)];
            GridModel::RowTexts texts = {std::string_view(number, FormatInt(number, PayRecord.Number)),
                                         PayRecord.FullName(),
                                         std::string_view(grade, FormatInt(grade, PayRecord.Grade))};
            std::size_t converted = 3;
            try {
                texts[3] = {coefficient, FormatFixed(coefficient, PayRecord.RateCoef, 1)};
                ++converted;
                texts[4] = {accrued, FormatFixed(accrued, PayRecord.Accrued, 0)};
            } catch (const EInvalidOp &) {
                // A real that cannot be shown: the cells before it are written, the rest untouched.
                for (std::size_t col = 0; col < converted; ++col)
                    grid.SetCells(static_cast<int>(col), RecordCount, texts[col]);
                throw;
            }
            grid.SetRow(RecordCount, texts);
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
