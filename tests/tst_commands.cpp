// The form's commands against a form of the test's own: no widget, no window.
#include <QTemporaryDir>
#include <QTest>

#include <cstring>
#include <stdexcept>

#include "commands/OpenSave.h"
#include "commands/Processing.h"
#include "commands/RowCommands.h"
#include "commands/StatementForm.h"
#include "statement/GridModel.h"
#include "statement/PayRecordFile.h"
#include "statement/TextConversions.h"
#include "support/Files.h"
#include "support/Records.h"

namespace {
// Records what the commands ask of the form; every dialog is answered from a list.
class FakeForm : public StatementForm
{
public:
    struct Step
    {
        QString text;
        QStringList parts; // "cells 4 4 1 3", "replace statement", "shift 2 4"
    };

    GridModel tables[2];
    std::int32_t records = 0;
    std::string base = "72000", threshold = "1000000";
    std::string recordCountCaption, selectedCountCaption;
    PayRecordFile file;
    TPayRecord last{};
    QString statementName = QStringLiteral("unset"), selectionThreshold = QStringLiteral("unset");
    QList<std::optional<QString>> openAnswers, saveAnswers;
    QStringList notices, events;
    QList<Step> steps;
    QRect selected{1, 1, 1, 1};
    int stepDepth = 0;

    GridModel &Grid(FormTable table) override { return tables[table == FormTable::Statement ? 0 : 1]; }
    void GrowRows(FormTable table, int rows, const std::function<void()> &) override { Grid(table).SetRowCount(rows); }
    QRect SelectedCells() const override { return selected; }
    bool WholeRowsSelected() const override { return false; }
    void TypeCell(int col, int row, const QString &text) override { tables[0].SetCells(col, row, text.toStdString()); }
    std::string BaseAmountText() const override { return base; }
    std::string ThresholdText() const override { return threshold; }
    std::int32_t &RecordCount() override { return records; }
    void SetRecordCountCaption(std::string_view caption) override { recordCountCaption = caption; }
    void SetSelectedCountCaption(std::string_view caption) override { selectedCountCaption = caption; }
    PayRecordFile &StatementFile() override { return file; }
    TPayRecord &LastRecord() override { return last; }
    void SetStatementName(const QString &fileName) override { statementName = fileName; }
    void SetSelectionThreshold(const QString &text) override { selectionThreshold = text; }
    std::optional<QString> AskOpenName() override { return answer(openAnswers, "open"); }
    std::optional<QString> AskSaveName() override { return answer(saveAnswers, "save"); }
    void ShowNotice(const QString &text) override { notices << text; }
    std::unique_ptr<CommandSteps> StartProgress(const QString &, long long) override
    {
        return std::make_unique<InlineSteps>();
    }
    std::unique_ptr<TableStep> BeginStep(const QString &text) override
    {
        if (stepDepth == 0)
            steps.append({text, {}});
        return std::make_unique<RecordedStep>(*this);
    }
    std::uint64_t ViewBytes(long long rows) const override { return static_cast<std::uint64_t>(rows) * 16; }
    bool SetAsideForViews(std::uint64_t) override { return true; }
    void MarkClean() override { events << QStringLiteral("clean"); }
    void StatementSaved() override { events << QStringLiteral("saved"); }

    QStringList row(FormTable table, int r)
    {
        QStringList cells;
        for (int col = 0; col < GridModel::ColCount; ++col)
            cells << QString::fromStdString(std::string(Grid(table).Cells(col, r)));
        return cells;
    }

private:
    class InlineSteps : public CommandSteps
    {
    public:
        void Step(long long) override {}
        void Await(const std::atomic<long long> &, const std::function<void()> &work) override { work(); }
        void Finish() override {}
    };
    class RecordedStep : public TableStep
    {
    public:
        explicit RecordedStep(FakeForm &form) : m_form(form) { ++m_form.stepDepth; }
        ~RecordedStep() override { --m_form.stepDepth; }
        void Cells(FormTable, int firstCol, int lastCol, int firstRow, int lastRow) override
        {
            part(QStringLiteral("cells %1 %2 %3 %4").arg(firstCol).arg(lastCol).arg(firstRow).arg(lastRow));
        }
        void Replace(FormTable table) override
        {
            part(table == FormTable::Statement ? QStringLiteral("replace statement")
                                               : QStringLiteral("replace selection"));
        }
        void ShiftUp(FormTable, int row, int last) override { part(QStringLiteral("shift %1 %2").arg(row).arg(last)); }

    private:
        void part(const QString &text) { m_form.steps.last().parts << text; }
        FakeForm &m_form;
    };
    static std::optional<QString> answer(QList<std::optional<QString>> &answers, const char *dialog)
    {
        if (answers.isEmpty())
            throw std::logic_error(std::string("unexpected ") + dialog + " dialog");
        return answers.takeFirst();
    }
};

// Rows of (name, grade, coefficient) typed into a form just set up.
void typeRows(FakeForm &form, const QList<QStringList> &rows)
{
    for (int i = 0; i < rows.size(); ++i) {
        if (i > 0)
            Commands::AddRow(form);
        for (int col = 1; col <= rows[i].size(); ++col)
            form.tables[0].SetCells(col, i + 1, rows[i][col - 1].toStdString());
    }
}
} // namespace

class TestCommands : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        SetDecimalSeparator(',');
        m_form = std::make_unique<FakeForm>();
        Commands::SetUpTables(*m_form);
        m_form->steps.clear();
    }

    void setUpAndRowCommands();
    void deleteRow_data();
    void deleteRow();
    void clearTablesForgetsTheName();
    void processing();
    void processingOfBadBaseTellsAndKeepsThreshold();
    void openFillsProcessesAndMarksClean();
    void cancelledDialogsDoNothing();
    void saveWritesRecordsAndTellsSuccess();
    void saveWithRefusedRowClaimsNoSuccess();

private:
    FakeForm &form() { return *m_form; }
    std::unique_ptr<FakeForm> m_form;
    QTemporaryDir m_dir;
};

void TestCommands::setUpAndRowCommands()
{
    QCOMPARE(form().row(FormTable::Selection, 0), form().row(FormTable::Statement, 0)); // both headers
    QCOMPARE(form().row(FormTable::Statement, 1), (QStringList{QStringLiteral("1"), {}, {}, {}, {}}));
    QCOMPARE(form().records, 1);
    QCOMPARE(form().recordCountCaption, "1");

    form().tables[0].SetRowCount(4); // a row once deleted, shown again, must come back blank
    form().tables[0].SetCells(1, 2, "old");
    form().tables[0].SetRowCount(2);
    Commands::AddRow(form());
    QCOMPARE(form().records, 2);
    QCOMPARE(form().recordCountCaption, "2");
    QCOMPARE(form().row(FormTable::Statement, 2), (QStringList{QStringLiteral("2"), {}, {}, {}, {}}));
    QCOMPARE(form().steps.size(), 1);
    QCOMPARE(form().steps[0].text, QStringLiteral("Добавить строку"));
    QCOMPARE(form().steps[0].parts, (QStringList{QStringLiteral("cells 0 4 2 2"), QStringLiteral("cells 0 0 2 2")}));
}

void TestCommands::deleteRow_data()
{
    QTest::addColumn<int>("cursor");
    QTest::addColumn<QStringList>("names");
    QTest::newRow("first row") << 1 << QStringList{QStringLiteral("B"), QStringLiteral("C")};
    QTest::newRow("middle row") << 2 << QStringList{QStringLiteral("A"), QStringLiteral("C")};
    QTest::newRow("last row") << 3 << QStringList{QStringLiteral("A"), QStringLiteral("B")};
}

void TestCommands::deleteRow()
{
    QFETCH(int, cursor);
    QFETCH(QStringList, names);
    typeRows(form(), {{QStringLiteral("A")}, {QStringLiteral("B")}, {QStringLiteral("C")}});
    form().steps.clear();
    form().tables[0].SetCursor(1, cursor);
    Commands::DeleteRow(form());
    QCOMPARE(form().records, 2);
    QCOMPARE(form().recordCountCaption, "2");
    QCOMPARE(form().tables[0].RowCount(), 3);
    for (int r = 1; r <= 2; ++r) {
        QCOMPARE(form().row(FormTable::Statement, r)[0], QString::number(r)); // numbers stay in place
        QCOMPARE(form().row(FormTable::Statement, r)[1], names[r - 1]);
    }
    QCOMPARE(form().steps[0].parts, QStringList{QStringLiteral("shift %1 3").arg(cursor)});

    Commands::DeleteRow(form());
    Commands::DeleteRow(form());
    Commands::DeleteRow(form()); // only the header left: nothing more to delete
    QCOMPARE(form().records, 0);
    QCOMPARE(form().tables[0].RowCount(), 1);
}

void TestCommands::clearTablesForgetsTheName()
{
    typeRows(form(), {{QStringLiteral("A")}, {QStringLiteral("B")}});
    form().statementName = QStringLiteral("a.dat");
    form().selectedCountCaption = "2";
    Commands::ClearTables(form());
    QCOMPARE(form().statementName, QString());
    QCOMPARE(form().records, 1);
    QCOMPARE(form().selectedCountCaption, "...");
    QCOMPARE(form().tables[0].RowCount(), 2);
    QCOMPARE(form().row(FormTable::Statement, 1), (QStringList{QStringLiteral("1"), {}, {}, {}, {}}));
    QCOMPARE(form().steps.last().parts,
             (QStringList{QStringLiteral("replace statement"), QStringLiteral("replace selection")}));
}

void TestCommands::processing()
{
    typeRows(form(), {{QStringLiteral("A"), QStringLiteral("5"), QStringLiteral("2")},
                      {QStringLiteral("B"), QStringLiteral("1"), QStringLiteral("1")},
                      {QStringLiteral("C"), QStringLiteral("20"), QStringLiteral("1")}});
    form().steps.clear();
    Commands::Process(form());
    QCOMPARE(form().row(FormTable::Statement, 1)[4], QStringLiteral("720000"));
    QCOMPARE(form().row(FormTable::Statement, 2)[4], QStringLiteral("72000"));
    QCOMPARE(form().row(FormTable::Statement, 3)[4], QStringLiteral("1440000"));
    QCOMPARE(form().tables[1].RowCount(), 2);
    QCOMPARE(form().row(FormTable::Selection, 1),
             (QStringList{QStringLiteral("3"), QStringLiteral("C"), QStringLiteral("20"), QStringLiteral("1"),
                          QStringLiteral("1440000")}));
    QCOMPARE(form().selectedCountCaption, "1");
    QCOMPARE(form().selectionThreshold, QStringLiteral("1000000"));
    QCOMPARE(form().notices, QStringList());
    QCOMPARE(form().steps[0].parts,
             (QStringList{QStringLiteral("cells 4 4 1 3"), QStringLiteral("replace selection")}));
}

void TestCommands::processingOfBadBaseTellsAndKeepsThreshold()
{
    typeRows(form(), {{QStringLiteral("A"), QStringLiteral("5"), QStringLiteral("2")}});
    form().base = "abc";
    Commands::Process(form());
    QCOMPARE(form().notices, QStringList{QStringLiteral("Некорректные данные в таблице!")});
    QCOMPARE(form().selectionThreshold, QStringLiteral("unset")); // no selection was made
    QCOMPARE(form().row(FormTable::Statement, 1)[4], QString());
}

void TestCommands::openFillsProcessesAndMarksClean()
{
    const QString name = m_dir.filePath(QStringLiteral("a.dat"));
    writeRecords(name, {payRecord(1, QStringLiteral("A"), 5, 2, 0), payRecord(2, QStringLiteral("B"), 20, 1, 0)});
    form().openAnswers << name;
    Commands::OpenStatement(form());
    QCOMPARE(form().records, 2);
    QCOMPARE(form().recordCountCaption, "2");
    QCOMPARE(form().statementName, name);
    QCOMPARE(form().row(FormTable::Statement, 2),
             (QStringList{QStringLiteral("2"), QStringLiteral("B"), QStringLiteral("20"), QStringLiteral("1,0"),
                          QStringLiteral("1440000")}));
    QCOMPARE(form().selectedCountCaption, "1");
    // Marked clean inside the Open's step, which processing joins.
    QCOMPARE(form().events, QStringList{QStringLiteral("clean")});
    QCOMPARE(form().steps.size(), 1);
    QCOMPARE(form().steps[0].text, QStringLiteral("Открыть файл"));
    QVERIFY(!form().file.IsOpen());
}

void TestCommands::cancelledDialogsDoNothing()
{
    typeRows(form(), {{QStringLiteral("A"), QStringLiteral("5"), QStringLiteral("2")}});
    form().openAnswers << std::nullopt;
    form().saveAnswers << std::nullopt;
    form().steps.clear();
    Commands::OpenStatement(form());
    Commands::SaveStatement(form());
    QCOMPARE(form().row(FormTable::Statement, 1)[1], QStringLiteral("A"));
    QCOMPARE(form().steps.size(), 0);
    QCOMPARE(form().notices, QStringList());
    QCOMPARE(form().statementName, QStringLiteral("unset"));
}

void TestCommands::saveWritesRecordsAndTellsSuccess()
{
    typeRows(form(), {{QStringLiteral("A"), QStringLiteral("5"), QStringLiteral("2")},
                      {QStringLiteral("B"), QStringLiteral("1"), QStringLiteral("0,5")}});
    Commands::Process(form());
    const QString name = m_dir.filePath(QStringLiteral("s.dat"));
    form().saveAnswers << name;
    Commands::SaveStatement(form());
    QCOMPARE(form().notices, QStringList{QStringLiteral("Данные из таблицы успешно записаны в файл!")});
    QCOMPARE(form().events, QStringList{QStringLiteral("saved")});
    QCOMPARE(form().statementName, name);
    const QByteArray bytes = fileBytes(name);
    QCOMPARE(bytes.size(), 2 * 48);
    TPayRecord second;
    std::memcpy(&second, bytes.constData() + 48, sizeof second);
    QCOMPARE(second.Number, 2);
    QCOMPARE(second.FullName(), std::string_view("B"));
    QCOMPARE(second.RateCoef, 0.5);
    QCOMPARE(second.Accrued, 36000.0);
}

void TestCommands::saveWithRefusedRowClaimsNoSuccess()
{
    typeRows(form(), {{QStringLiteral("A"), QStringLiteral("5"), QStringLiteral("2"), QStringLiteral("720000")},
                      {QStringLiteral("B"), QStringLiteral("x"), QStringLiteral("1"), QStringLiteral("1")}});
    const QString name = m_dir.filePath(QStringLiteral("r.dat"));
    form().saveAnswers << name;
    Commands::SaveStatement(form());
    QCOMPARE(form().notices, QStringList{QStringLiteral("Некорректные данные в таблице!")});
    QCOMPARE(form().events, QStringList()); // the copy of unsaved work stays
    QCOMPARE(fileBytes(name).size(), 48);
}

QTEST_GUILESS_MAIN(TestCommands)
#include "tst_commands.moc"
