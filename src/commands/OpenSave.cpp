// Open and Save: the statement table to and from a statement file.
#include "window/Unit1.h"

#include <QFile>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <vector>

#include "statement/Exceptions.h"
#include "statement/Parallel.h"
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

// Records read before their rows are written: enough to keep the threads busy.
constexpr std::size_t OpenBlockRecords = 32768;
constexpr std::size_t RecordsPerPart = 4096;

// The five texts of one record, or as many as convert before a real that cannot be shown.
struct RecordTexts
{
    char number[IntTextCapacity];
    char grade[IntTextCapacity];
    char coefficient[FixedTextCapacity(1)];
    char accrued[FixedTextCapacity(0)];
    std::uint8_t lengths[4];
    std::uint8_t converted; // 5, or the column that failed
    std::exception_ptr failure;

    void Format(const TPayRecord &record)
    {
        lengths[0] = static_cast<std::uint8_t>(FormatInt(number, record.Number));
        lengths[1] = static_cast<std::uint8_t>(FormatInt(grade, record.Grade));
        converted = 3;
        try {
            lengths[2] = static_cast<std::uint8_t>(FormatFixed(coefficient, record.RateCoef, 1));
            converted = 4;
            lengths[3] = static_cast<std::uint8_t>(FormatFixed(accrued, record.Accrued, 0));
            converted = 5;
            failure = nullptr;
        } catch (...) {
            failure = std::current_exception();
        }
    }

    // Writes the row as the cells would be written one by one, and throws where that would.
    void Write(GridModel &grid, int row) const
    {
        const TPayRecord &record = *source;
        GridModel::RowTexts texts = {std::string_view(number, lengths[0]), record.FullName(),
                                     std::string_view(grade, lengths[1]), std::string_view(coefficient, lengths[2]),
                                     std::string_view(accrued, lengths[3])};
        if (converted == GridModel::ColCount) {
            grid.SetRow(row, texts);
            return;
        }
        for (int col = 0; col < converted; ++col)
            grid.SetCells(col, row, texts[static_cast<std::size_t>(col)]);
        std::rethrow_exception(failure);
    }

    const TPayRecord *source;
};

void formatRecords(const std::vector<TPayRecord> &records, std::vector<RecordTexts> &texts)
{
    const std::size_t parts = (records.size() + RecordsPerPart - 1) / RecordsPerPart;
    RunParts(parts, [&](std::size_t part) {
        const std::size_t end = std::min(records.size(), (part + 1) * RecordsPerPart);
        for (std::size_t i = part * RecordsPerPart; i < end; ++i) {
            texts[i].source = &records[i];
            texts[i].Format(records[i]);
        }
    });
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

    // Records are read a block at a time and their texts formatted on several
    // threads; they then go into the table in order, so that a failure leaves
    // the table just as a record-by-record Open would.
    std::vector<TPayRecord> records;
    std::vector<RecordTexts> texts;
    try {
        bool atEnd = false;
        std::exception_ptr readFailure;
        while (!atEnd) {
            records.clear();
            try {
                while (records.size() < OpenBlockRecords && !(atEnd = StatementFile.AtEnd())) {
                    StatementFile.ReadNext(PayRecord);
                    records.push_back(PayRecord);
                }
            } catch (...) {
                readFailure = std::current_exception();
                atEnd = true;
            }
            texts.resize(records.size());
            formatRecords(records, texts);
            for (std::size_t i = 0; i < records.size(); ++i) {
                PayRecord = records[i];
                ++RecordCount;
                texts[i].Write(grid, RecordCount);
                if (progress.Due(RecordCount)) {
                    showRowsRead();
                    progress.Step(RecordCount);
                }
            }
            if (readFailure)
                std::rethrow_exception(readFailure);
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
