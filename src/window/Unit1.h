#pragma once

#include <QMenu>
#include <QPushButton>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "statement/PayRecord.h"
#include "statement/PayRecordFile.h"
#include "statement/StatementRules.h"
#include "window/TEdit.h"
#include "window/TFileDialog.h"
#include "window/TLabel.h"
#include "window/TStringGrid.h"

class FormSurface;
class RecoveryKeeper;
class TableChange;
class TableHistory;

// The program's one window. Its commands (the ...Click methods and
// FormCreate) are one-line calls into src/commands, which see the form
// through FormSurface.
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
    // The statement table's context menu, its entries the table's own keys;
    // further entries may be appended.
    QMenu *StatementMenu;
    TOpenDialog OpenDialog1;
    TSaveDialog SaveDialog1;

    // State shared by the commands for the life of the window.
    std::int32_t RecordCount = 0;
    TPayRecord PayRecord{};
    PayRecordFile StatementFile;
    // Undo and redo of every change to the tables.
    std::unique_ptr<TableHistory> History;
    // For the printout's title: the file the statement was last opened from or
    // saved to (empty for a new table), and the threshold of the last selection.
    QString StatementName;
    QString SelectionThreshold;

    void FormCreate();
    void Button1Click(); // add row
    void Button2Click(); // delete row
    void Button3Click(); // clear tables
    void Button4Click(); // open
    void Button5Click(); // save
    void Button6Click(); // processing
    void Button7Click(); // exit
    void UndoClick();
    void RedoClick();
    // Delete or Backspace in the statement table: empties the selected editable cells.
    void ClearSelectedCells();
    // The user changed the text of cell (col, row) of the statement table.
    void StringGrid1SetEditText(int col, int row);

    // Ctrl+V in the statement table: tab-separated rows from the current cell
    // right and down, into editable cells only, rows added as Add row adds them.
    void PasteIntoStatement(const QString &text);
    // Opens a named statement file as Open opens a chosen name.
    void OpenFile(const QString &fileName);
    // A file dropped on the window: a .dat opens as Open opens it; a table
    // (.csv, .txt, .tsv, .xlsx, .ods, .xls, read by content) replaces the
    // statement as payroll-statement import reads it; anything else (an empty
    // name: not one local file) is refused with a notice.
    void OpenDroppedFile(const QString &fileName);

    // Opens the newest recovery copy as an unsaved table. False, with a line
    // on stderr, when there is none or it cannot be read.
    bool RecoverLatestCopy();
    // At a start without a file: the recovery copies no running window holds,
    // offered in a dialog (nothing shows when there are none).
    void OfferRecovery();
    // Where this window keeps its recovery copy, once it has written one.
    const std::string &RecoveryCopyPath() const;
    // How long the tables stay unchanged before the copy is written (tests).
    static void SetRecoveryIdleInterval(int milliseconds);
    // An idle write of the copy is under way: its rows are read a few at a
    // time as the event loop runs, and written on a thread of their own.
    bool WritingRecoveryCopy() const;
    // The rows an idle write reads at a turn of the event loop (tests); 0, the
    // default: as many as some 20 ms take.
    static void SetRecoveryRowsPerTurn(int rows);
    RecoveryKeeper &Recovery() { return *m_recovery; }

    // Runs a command as an event does: a failure that leaves it goes to the default error report.
    void Run(void (TForm1::*command)());
    // Runs `work` as a command that changes no table (the print preview): while
    // it runs the event loop, no second command starts, and a close or a change
    // of locale waits for its end. No reserve is held and nothing is caught.
    void RunAside(const std::function<void()> &work);

protected:
    void changeEvent(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void createControls();
    QPoint framePosition() const;
    void placeOnceFramed(int triesLeft);
    void wire(QPushButton *button, void (TForm1::*command)());
    void wireClipboardAndDrop();
    void wireKeys();
    QAction *addStatementAction(const QString &text, const QList<QKeySequence> &keys, void (TForm1::*command)());
    void cutCells();
    void copyCells();
    void pasteClipboard();
    void exportTable();
    void dropFile(); // of m_dropName, run as a command
    QString m_dropName;
    void pasteText(); // of m_pasteText, run as a command
    QString m_pasteText;

    bool m_shown = false;
    std::unique_ptr<TableChange> m_typing; // from a cell editor's opening to its closing

    std::unique_ptr<FormSurface> m_surface;
    RecoveryKeeper *m_recovery = nullptr;
    // Commands running, and whether the regional settings changed meanwhile:
    // a command reads numbers with the separator it started with.
    int m_commandsRunning = 0;
    bool m_settingsChanged = false;
    // A close asked for while a command runs the event loop waits for its end.
    bool m_closeAfterCommand = false;
    bool m_closeByCommand = false; // while Button7Click closes the window
};
