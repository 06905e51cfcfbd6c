#pragma once

#include <QObject>
#include <QString>

#include <memory>
#include <string>
#include <vector>

#include "statement/RecoveryCopy.h"

class QTimer;
class TForm1;

// The recovery copy of one window: its tables kept in a private folder while
// they hold changes no file holds, so that however the program ends, at most
// the last moments of work are lost. A snapshot of the tables is written (a
// slice of rows per turn of the event loop, on a thread of its own), then
// each change goes after it as a record of the rows it wrote, synced soon
// after the change.
class RecoveryKeeper : public QObject
{
public:
    explicit RecoveryKeeper(TForm1 &form);
    ~RecoveryKeeper() override;

    // The window closes (or the session or the process ends): the copy takes
    // every change at once. False, after a message box that says so, when the
    // tables hold unsaved work no folder could keep and `mayRefuse`: the close
    // should not go ahead; the next close is not refused again.
    bool Closing(bool mayRefuse);
    // Removes this window's copy, and with recoveredToo the one its tables came from.
    void RemoveCopies(bool recoveredToo);
    // Opens the newest copy no other window holds as unsaved tables. False,
    // with a line on stderr, when there is none or it cannot be read.
    bool RecoverLatest();
    // At a start without a file: offers the copies no running window holds.
    void OfferCopies();
    // Every window's copy brought up to date at once, refusing nothing (the process ends).
    static void KeepAll();

    const std::string &CopyPath() const { return m_path; }
    // A snapshot or records are being written.
    bool Writing() const { return m_snapshot || (m_writer && !m_writer->Settled()); }
    // Every change of the tables is in the copy, on the disk.
    bool UpToDate();

    // How long after a change the copy takes it (tests; 500 ms by default).
    static void SetIdleInterval(int milliseconds);
    // The rows a snapshot reads at a turn of the event loop (tests); 0, the
    // default: as many as some 20 ms take.
    static void SetRowsPerTurn(int rows);

private:
    RecoveryTables tables() const;
    void changed();
    void rowsWritten(int grid, int first, int last);
    void flush();
    void startSnapshot();
    void step();
    void poll();
    void failed(const std::string &failure);
    bool writeWhole();
    bool recover(const std::string &path);
    std::string copyPath();
    void clearDirty();

    TForm1 &m_form;
    QTimer *m_flushTimer;
    QTimer *m_stepTimer;
    QTimer *m_pollTimer;
    std::unique_ptr<RecoveryCopyWriter> m_writer;
    std::vector<std::string> m_folders;
    std::size_t m_folder = 0; // the folder tried now
    std::string m_stem;       // this window's copy's name in any folder
    std::string m_path;       // this window's copy, once a snapshot is asked for
    std::unique_ptr<RecoveryClaim> m_claim;
    std::string m_placedPath; // where the last copy put in place is
    unsigned long long m_placedSeen = 0;
    bool m_inPlace = false; // records go to a copy in place (or asked to be)
    // The snapshot being read, and the records made since it began.
    std::unique_ptr<RecoverySnapshot> m_snapshot;
    std::vector<std::string> m_sinceSnapshot;
    std::uint64_t m_snapshotBytes = 0;
    std::uint64_t m_journalBytes = 0;
    // Rows written since the last record, per grid; too many: a new snapshot.
    std::vector<RecoveryRows> m_dirty;
    bool m_needSnapshot = false;
    std::vector<std::string> m_failures; // each folder tried, with the reason
    bool m_failureTold = false;
    bool m_closeRefused = false;
    std::string m_recoveredFrom; // the copy the tables were recovered from
    std::unique_ptr<RecoveryClaim> m_recoveredClaim;
};
