#pragma once

#include <QStringList>

#include <deque>

#include "commands/StatementForm.h"
#include "statement/GridModel.h"
#include "statement/PayRecordFile.h"

// A form without a window: the two tables with no view, the fields and
// captions as plain values, the dialogs answered from queued names (none
// queued: cancelled) and the notices collected. The commands run on it as
// they run on the window, less what the views cost, which makes it the floor
// the benchmark measures the window against, and the base of the commands'
// tests.
class HeadlessForm : public StatementForm
{
public:
    GridModel Tables[2];
    std::int32_t Records = 0;
    std::string BaseAmount = "72000";
    std::string Threshold = "1000000";
    std::string RecordCountCaption, SelectedCountCaption;
    PayRecordFile File;
    TPayRecord Last{};
    QString StatementName, SelectionThreshold;
    std::deque<QString> OpenNames, SaveNames, ExportNames;
    QStringList Notices;
    QRect Selected{1, 1, 1, 1};

    GridModel &Grid(FormTable table) override;
    void GrowRows(FormTable table, int rows, const std::function<void()> &between) override;
    QRect SelectedCells() const override;
    bool WholeRowsSelected() const override;
    void TypeCell(int col, int row, const QString &text) override;
    std::string BaseAmountText() const override;
    std::string ThresholdText() const override;
    std::int32_t &RecordCount() override;
    void SetRecordCountCaption(std::string_view caption) override;
    void SetSelectedCountCaption(std::string_view caption) override;
    PayRecordFile &StatementFile() override;
    TPayRecord &LastRecord() override;
    void SetStatementName(const QString &fileName) override;
    void SetSelectionThreshold(const QString &threshold) override;
    std::optional<QString> AskOpenName() override;
    std::optional<QString> AskSaveName() override;
    std::optional<QString> AskExportName() override;
    void ShowNotice(const QString &text) override;
    std::unique_ptr<CommandSteps> StartProgress(const QString &text, long long total) override;
    std::unique_ptr<TableStep> BeginStep(const QString &text) override;
    std::uint64_t ViewBytes(long long rows) const override;
    int ShownRowsLimit() const override;
    bool SetAsideForViews(std::uint64_t bytes) override;
    void MarkClean() override;
    void StatementSaved() override;
};
