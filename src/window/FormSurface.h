/*
 * Declares the adapter through which commands read and change the main form. It stores only a
 * borrowed form and a folder name; the record count, statement file and statement name live in
 * TForm1, so changes made here are changes to the form itself. Objects returned by BeginStep and
 * StartProgress also point back at the form and must not outlive it.
 */
#pragma once

#include <QString>

#include "commands/StatementForm.h"

class TForm1;

// The form as its commands see it: TForm1's controls and state behind the
// commands' interface.
class FormSurface : public StatementForm
{
public:
    // Only a reference is kept, so the form must outlive this object.
    explicit FormSurface(TForm1 &form) : m_form(form) {}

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
    int ShownRowsLimit() const override;
    std::uint64_t ViewBytes(long long rows) const override;
    bool SetAsideForViews(std::uint64_t bytes) override;
    void MarkClean() override;
    void StatementSaved() override;

private:
    // Keeps just the folder of fileName; callers must not pass an empty name, which
    // SetStatementName checks for.
    void usedFile(const QString &fileName);

    TForm1 &m_form;
    QString m_lastFolder; // of the last file opened or saved, or chosen in a dialog
};
