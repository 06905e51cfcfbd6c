#pragma once

#include <QElapsedTimer>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <atomic>
#include <functional>

class QLabel;
class QProgressBar;

// The progress of one long command over its records. Once the command has
// run past Threshold(), a window-modal dialog shows the percent of records
// done over a busy cursor, so the form takes no input until the command ends;
// a short command shows nothing. Before the dialog, a step runs the event
// loop (painting and timers; input is held back until the command ends) once
// 40 ms have passed since it last ran. A command
// inside another (processing at the end of an Open) shows in the outer one's
// dialog.
class CommandProgress
{
public:
    CommandProgress(QWidget *form, const QString &text, long long total);
    ~CommandProgress();
    CommandProgress(const CommandProgress &) = delete;
    CommandProgress &operator=(const CommandProgress &) = delete;

    // Cheap enough for every record: whether Step is due.
    bool Due(long long done) const { return done >= m_nextCheck; }
    // With `done` records finished and the table showing them: may show the
    // dialog or bring it up to date, which runs the event loop.
    void Step(long long done);
    // Runs `work` on a thread of its own and keeps the dialog as Step would,
    // with `done` records finished as `work` counts them, until it ends: a step
    // that may last long (a write or a sync of the disk) never stops the window
    // from painting. Then rethrows what `work` threw. Nothing else may touch
    // what `work` uses meanwhile, which the modal dialog sees to.
    void Await(const std::atomic<long long> &done, const std::function<void()> &work);
    // Takes the dialog away before the command's closing notice.
    void Finish();

    // Test seams: how long a command runs before the dialog shows (half a
    // second by default); the least time between two updates of it; and a
    // call after each update, once the event loop has run.
    static void SetThreshold(int milliseconds);
    static void SetUpdateInterval(int milliseconds);
    using StepHook = std::function<void(long long done)>;
    static void SetStepHook(StepHook hook);

private:
    class Dialog;

    QWidget *m_form;
    QString m_text;
    long long m_total;
    long long m_checkEvery;
    long long m_nextCheck;
    QElapsedTimer m_clock;
    qint64 m_lastUpdate = -1;
    qint64 m_lastTurn = 0; // the event loop's last run before the dialog
    CommandProgress *m_outer;
    QPointer<Dialog> m_dialog;
    bool m_ownsDialog = false;
};
