#pragma once

#include <QObject>

#include <functional>
#include <memory>
#include <string>

class QTimer;
class RecoveryCopyWriter;
class TForm1;

// The recovery copy of one window: its tables kept in the user's state
// folder while they hold changes no file holds, so that closing without Save
// loses nothing. Written after a minute without changes (a slice of rows per
// turn of the event loop, on a thread of its own) and at once on close.
class RecoveryKeeper : public QObject
{
public:
    explicit RecoveryKeeper(TForm1 &form);
    ~RecoveryKeeper() override;

    // The window closes: the copy is written at once, whole, if the tables hold unsaved changes.
    void Closing();
    // Removes this window's copy, and with recoveredToo the one its tables came from.
    void RemoveCopies(bool recoveredToo);
    // Opens the newest copy as unsaved tables. False, with a line on stderr,
    // when there is none or it cannot be read.
    bool RecoverLatest();

    const std::string &CopyPath() const { return m_path; }
    bool Writing() const { return m_writer != nullptr; }

    // How long the tables stay unchanged before the copy is written (tests).
    static void SetIdleInterval(int milliseconds);
    // The rows an idle write reads at a turn of the event loop (tests); 0, the
    // default: as many as some 20 ms take.
    static void SetRowsPerTurn(int rows);

private:
    void tablesChanged();
    void writeNow();
    void start();
    void step();
    void end();
    // Runs `write` of the copy: a failure is told, a success lets the copy it came from go.
    void finish(const std::function<void()> &write);
    std::string copyPath();

    TForm1 &m_form;
    QTimer *m_idleTimer;
    // The idle write: the writer, the turns of the event loop that feed it,
    // and the count of the tables' changes when it started.
    std::unique_ptr<RecoveryCopyWriter> m_writer;
    QTimer *m_stepTimer;
    unsigned long long m_changesAtCopy = 0;
    bool m_abandoned = false;
    std::string m_path;          // this window's copy
    std::string m_recoveredFrom; // the copy the tables were recovered from
};
