#pragma once

#include <QPushButton>
#include <QWidget>

#include <cstdint>

#include "statement/PayRecord.h"
#include "statement/PayRecordFile.h"
#include "window/TEdit.h"
#include "window/TFileDialog.h"
#include "window/TLabel.h"
#include "window/TStringGrid.h"

// The program's one window. Its commands (the ...Click methods and
// FormCreate) read and write the controls directly; they live in src/commands.
class TForm1 : public QWidget
{
    Q_OBJECT

public:
    explicit TForm1(QWidget *parent = nullptr);
    ~TForm1() override;

    TLabel *Label1;
    TStringGrid *StringGrid1;
    TLabel *Label2;
    TEdit *Edit1;
    TLabel *Label3;
    TLabel *Label4;
    TLabel *Label5;
    TEdit *Edit2;
    TStringGrid *StringGrid2;
    TLabel *Label6;
    TLabel *Label7;
    QPushButton *Button1;
    QPushButton *Button2;
    QPushButton *Button3;
    QPushButton *Button4;
    QPushButton *Button5;
    QPushButton *Button6;
    QPushButton *Button7;
    TLabel *Label8;
    TOpenDialog OpenDialog1;
    TSaveDialog SaveDialog1;

    // State shared by the commands for the life of the window.
    std::int32_t RecordCount = 0;
    TPayRecord PayRecord{};
    PayRecordFile StatementFile;

    void FormCreate();
    void Button1Click(); // add row
    void Button2Click(); // delete row
    void Button3Click(); // clear tables
    void Button4Click(); // open
    void Button5Click(); // save
    void Button6Click(); // processing
    void Button7Click(); // exit
    // The user changed the text of cell (col, row) of the statement table.
    void StringGrid1SetEditText(int col, int row);

    // Ctrl+V in the statement table: tab-separated rows from the current cell
    // right and down, into editable cells only, rows added as Add row adds them.
    void PasteIntoStatement(const QString &text);
    // A statement file dropped on the window, opened as Open opens a chosen name.
    void OpenDroppedFile(const QString &fileName);

    // Runs a command as an event does: a failure that leaves it goes to the default error report.
    void Run(void (TForm1::*command)());

protected:
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void createControls();
    QPoint framePosition() const;
    void placeOnceFramed(int triesLeft);
    void wire(QPushButton *button, void (TForm1::*command)());
    void wireClipboardAndDrop();
    void pasteCells(); // of m_pasteText, run as a command
    QString m_pasteText;
    // Shows a notice once the views show what the command has done so far.
    void showNotice(const QString &text);
    void clearTable(TStringGrid *grid);

    bool m_shown = false;
    // Commands running, and whether the regional settings changed meanwhile:
    // a command reads numbers with the separator it started with.
    int m_commandsRunning = 0;
    bool m_settingsChanged = false;
};
