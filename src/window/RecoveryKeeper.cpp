// The recovery copy: the tables kept in a private folder while they hold
// changes no file holds, so that closing without Save loses nothing.
#include "window/RecoveryKeeper.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <system_error>
#include <thread>

#include <unistd.h>

#include "commands/Cp1251.h"
#include "statement/Exceptions.h"
#include "window/CommandProgress.h"
#include "window/GridItemModel.h"
#include "window/MessageBoxes.h"
#include "window/RecoveryDialog.h"
#include "window/TableHistory.h"
#include "window/Unit1.h"

namespace {
int idleInterval = 500;
int rowsPerTurn = 0;
// A change of more rows than this is kept by a new snapshot rather than a record.
constexpr int RecordRows = 16384;
// How often a write under way is looked at: as often as changes are kept, at most every half second.
int pollInterval()
{
    return std::min(500, std::max(idleInterval, 1));
}
std::vector<RecoveryKeeper *> keepers;
std::atomic<unsigned> windowsMade{0};

void tell(const std::string &line)
{
    std::fprintf(stderr, "payroll: %s\n", line.c_str());
}

std::string reasonOf(const std::string &failure, const std::string &path)
{
    const std::string prefix = path + ": ";
    return failure.starts_with(prefix) ? failure.substr(prefix.size()) : failure;
}
} // namespace

void RecoveryKeeper::SetIdleInterval(int milliseconds)
{
    idleInterval = milliseconds;
}

void RecoveryKeeper::SetRowsPerTurn(int rows)
{
    rowsPerTurn = rows;
}

RecoveryKeeper::RecoveryKeeper(TForm1 &form)
    : QObject(&form), m_form(form), m_flushTimer(new QTimer(this)), m_stepTimer(new QTimer(this)),
      m_pollTimer(new QTimer(this)), m_folders(RecoveryFolders())
{
    m_flushTimer->setSingleShot(true);
    connect(m_flushTimer, &QTimer::timeout, this, &RecoveryKeeper::flush);
    connect(m_stepTimer, &QTimer::timeout, this, &RecoveryKeeper::step);
    connect(m_pollTimer, &QTimer::timeout, this, &RecoveryKeeper::poll);
    m_form.History->OnChange = [this] { changed(); };
    const TStringGrid *grids[] = {m_form.StringGrid1, m_form.StringGrid2};
    for (int i = 0; i < 2; ++i)
        connect(grids[i]->ItemModel(), &GridItemModel::rowsWritten, this,
                [this, i](int first, int last) { rowsWritten(i, first, last); });
    for (TEdit *edit : {m_form.Edit1, m_form.Edit2})
        connect(edit, &QLineEdit::textChanged, this, &RecoveryKeeper::changed);
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    m_stem = stamp.toStdString() + "-" + std::to_string(::getpid()) + "-" + std::to_string(++windowsMade) + ".recovery";
    for (const std::string &folder : m_folders)
        RemoveRecoveryLeftovers(folder);
    if (keepers.empty()) {
        static bool registered = false;
        if (!registered && std::atexit(&RecoveryKeeper::KeepAll) == 0)
            registered = true; // an exit() from under the event loop (a display lost) keeps the work too
    }
    keepers.push_back(this);
}

RecoveryKeeper::~RecoveryKeeper()
{
    m_writer.reset(); // its records out before the claims go
    keepers.erase(std::remove(keepers.begin(), keepers.end(), this), keepers.end());
}

void RecoveryKeeper::KeepAll()
{
    for (RecoveryKeeper *keeper : std::vector<RecoveryKeeper *>(keepers))
        keeper->Closing(false);
}

RecoveryTables RecoveryKeeper::tables() const
{
    return {{&m_form.StringGrid1->Model(), &m_form.StringGrid2->Model()},
            m_form.RecordCount,
            m_form.Label4->Caption(),
            m_form.Label7->Caption(),
            m_form.Edit1->Text(),
            m_form.Edit2->Text(),
            QFile::encodeName(m_form.StatementName).toStdString(),
            Cp1251::FromUnicode(m_form.SelectionThreshold)};
}

void RecoveryKeeper::changed()
{
    if (!m_form.History->Modified()) {
        m_flushTimer->stop();
        RemoveCopies(false);
        return;
    }
    if (!m_flushTimer->isActive())
        m_flushTimer->start(idleInterval); // not put off by further changes: continuous work is kept too
}

void RecoveryKeeper::rowsWritten(int grid, int first, int last)
{
    if (m_needSnapshot)
        return;
    int rows = 0;
    for (const RecoveryRows &run : m_dirty)
        rows += run.last - run.first + 1;
    if (last - first + 1 + rows > RecordRows) {
        m_needSnapshot = true;
        m_dirty.clear();
    } else
        m_dirty.push_back({grid, first, last});
    changed();
}

void RecoveryKeeper::clearDirty()
{
    m_dirty.clear();
    m_needSnapshot = false;
}

std::string RecoveryKeeper::copyPath()
{
    if (m_folder >= m_folders.size())
        return {};
    const std::string path = m_folders[m_folder] + "/" + m_stem;
    if (path != m_path) {
        m_path = path;
        m_claim.reset();
    }
    if (!m_claim) {
        try {
            MakeRecoveryFolder(m_folders[m_folder]);
            m_claim = RecoveryClaim::Take(m_path);
        } catch (const std::exception &) {
            // Told as the write's failure.
        }
    }
    return m_path;
}

bool RecoveryKeeper::UpToDate()
{
    if (!m_form.History->Modified())
        return true;
    if (m_flushTimer->isActive() || m_snapshot || !m_inPlace || !m_writer)
        return false;
    m_writer->Wait();
    poll();
    return m_inPlace && !m_flushTimer->isActive();
}

// Records of the rows written since the last, or a new snapshot when a
// record would not be small beside the table.
void RecoveryKeeper::flush()
{
    for (const TStringGrid *grid : {m_form.StringGrid1, m_form.StringGrid2})
        grid->ItemModel()->AnnounceWrittenCells();
    m_flushTimer->stop();
    poll();
    if (!m_form.History->Modified() || m_folder >= m_folders.size())
        return;
    if (m_needSnapshot || (!m_inPlace && !m_snapshot) ||
        m_journalBytes > std::max<std::uint64_t>(m_snapshotBytes, 1 << 20)) {
        // A change no record holds: the copy in place no longer follows the tables, and takes no more records.
        if (m_needSnapshot)
            m_inPlace = false;
        startSnapshot();
        return;
    }
    std::string record;
    try {
        record = RecoveryRecord(tables(), m_dirty);
    } catch (const std::bad_alloc &) {
        m_needSnapshot = true;
        return;
    }
    m_dirty.clear();
    if (m_snapshot)
        m_sinceSnapshot.push_back(record);
    if (m_inPlace) {
        m_journalBytes += record.size();
        m_writer->Append(std::move(record));
        if (!m_pollTimer->isActive())
            m_pollTimer->start(pollInterval()); // a record that fails to go out is told without a further change
    }
}

void RecoveryKeeper::startSnapshot()
{
    if (m_snapshot) {
        m_writer->AbandonCopy();
        m_snapshot.reset();
    }
    const std::string path = copyPath();
    if (path.empty())
        return;
    try {
        if (!m_writer)
            m_writer = std::make_unique<RecoveryCopyWriter>();
        m_snapshot = std::make_unique<RecoverySnapshot>(tables());
    } catch (const std::bad_alloc &) {
        failed(path + ": " + EOutOfMemory().Message());
        return;
    } catch (const std::system_error &failure) { // no thread to be had
        failed(path + ": " + failure.what());
        return;
    }
    m_writer->BeginCopy(path);
    m_sinceSnapshot.clear();
    clearDirty();
    m_snapshotBytes = 0;
    m_stepTimer->start(0);
    m_pollTimer->start(pollInterval());
}

// A slice of some 20 ms per turn: the event loop is never held long, however many rows.
void RecoveryKeeper::step()
{
    if (!m_snapshot) {
        m_stepTimer->stop();
        return;
    }
    if (m_writer->QueuedBytes() >= RecoveryCopyWriter::ManyBytes) {
        m_stepTimer->setInterval(10); // the thread is behind: looked at now and then
        return;
    }
    m_stepTimer->setInterval(0);
    constexpr int RowsPerRead = 4096;
    QElapsedTimer slice;
    slice.start();
    bool more = true;
    try {
        do {
            std::string piece;
            more = m_snapshot->Append(piece, rowsPerTurn > 0 ? rowsPerTurn : RowsPerRead);
            m_snapshotBytes += piece.size();
            m_writer->CopyBytes(std::move(piece));
        } while (more && rowsPerTurn <= 0 && slice.elapsed() < 20 &&
                 m_writer->QueuedBytes() < RecoveryCopyWriter::ManyBytes);
    } catch (const std::bad_alloc &) {
        m_writer->AbandonCopy();
        m_snapshot.reset();
        m_stepTimer->stop();
        failed(m_path + ": " + EOutOfMemory().Message());
        return;
    }
    if (more)
        return;
    // The changes made while the rows were read follow them, so the copy is whole at once.
    for (std::string &record : m_sinceSnapshot) {
        m_journalBytes += record.size();
        m_writer->CopyBytes(std::move(record));
    }
    m_sinceSnapshot.clear();
    m_journalBytes = 0;
    m_writer->EndCopy();
    m_snapshot.reset();
    m_stepTimer->stop();
    m_inPlace = true;
}

// What the writer's thread did: a copy put in place lets the one the tables
// came from go; a failure moves on to the next folder.
void RecoveryKeeper::poll()
{
    if (!m_writer) {
        m_pollTimer->stop();
        return;
    }
    const bool settled = m_writer->Settled(); // before the failure is taken: none comes after it unseen
    const std::string failure = m_writer->TakeFailure();
    const unsigned long long placed = m_writer->Placed();
    if (placed != m_placedSeen && failure.empty()) {
        m_placedSeen = placed;
        if (!m_placedPath.empty() && m_placedPath != m_path)
            ::unlink(m_placedPath.c_str()); // the copy moved to another folder
        m_placedPath = m_path;
        if (!m_recoveredFrom.empty() && m_recoveredFrom != m_path)
            ::unlink(m_recoveredFrom.c_str());
        m_recoveredFrom.clear();
        m_recoveredClaim.reset();
    }
    if (!failure.empty())
        failed(failure);
    if (!m_snapshot && !m_flushTimer->isActive() && settled)
        m_pollTimer->stop();
}

void RecoveryKeeper::failed(const std::string &failure)
{
    if (m_folder < m_folders.size())
        m_failures.push_back(m_folders[m_folder] + ": " + reasonOf(failure, m_path));
    m_placedSeen = m_writer ? m_writer->Placed() : 0;
    if (m_snapshot) {
        m_writer->AbandonCopy();
        m_snapshot.reset();
        m_stepTimer->stop();
    }
    m_inPlace = false;
    ++m_folder;
    if (m_folder < m_folders.size()) {
        m_needSnapshot = true;
        m_flushTimer->start(0);
        return;
    }
    tell("no recovery copy could be kept: " + m_failures.back());
    if (!m_failureTold) {
        m_failureTold = true;
        QString text = QStringLiteral("Несохранённую работу не удаётся сохранить в копии для восстановления. "
                                      "Сохраните ведомость в файл.");
        for (const std::string &tried : m_failures)
            text += QLatin1Char('\n') + QFile::decodeName(tried.c_str());
        MessageBoxes::ShowNotice(text);
    }
}

// The whole copy at once, in the folders in turn until one takes it.
bool RecoveryKeeper::writeWhole()
{
    if (m_snapshot) {
        m_writer->AbandonCopy();
        m_snapshot.reset();
        m_stepTimer->stop();
    }
    for (const TStringGrid *grid : {m_form.StringGrid1, m_form.StringGrid2})
        grid->ItemModel()->AnnounceWrittenCells();
    clearDirty();
    while (m_folder < m_folders.size()) {
        const std::string path = copyPath();
        try {
            if (!m_writer)
                m_writer = std::make_unique<RecoveryCopyWriter>();
            m_writer->BeginCopy(path);
            RecoverySnapshot snapshot(tables());
            for (bool more = true; more;) {
                std::string piece;
                more = snapshot.Append(piece, 16384);
                m_writer->CopyBytes(std::move(piece));
                while (m_writer->QueuedBytes() >= RecoveryCopyWriter::ManyBytes)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            m_writer->EndCopy();
            m_writer->Wait();
        } catch (const std::bad_alloc &) {
            if (m_writer)
                m_writer->AbandonCopy();
            m_failures.push_back(m_folders[m_folder] + ": " + EOutOfMemory().Message());
            return false; // no other folder has more memory
        } catch (const std::system_error &failure) {
            m_failures.push_back(m_folders[m_folder] + ": " + failure.what());
            return false;
        }
        const std::string failure = m_writer->TakeFailure();
        if (failure.empty()) {
            m_inPlace = true;
            m_journalBytes = 0;
            poll();
            return true;
        }
        m_failures.push_back(m_folders[m_folder] + ": " + reasonOf(failure, path));
        ++m_folder;
    }
    return false;
}

bool RecoveryKeeper::Closing(bool mayRefuse)
{
    m_flushTimer->stop();
    if (!m_form.History->Modified())
        return true;
    bool kept = false;
    if (m_inPlace && !m_snapshot && m_writer && m_folder < m_folders.size()) {
        flush(); // what changed since the last record, as one more
        if (m_inPlace && !m_snapshot) {
            m_writer->Wait();
            const std::string failure = m_writer->TakeFailure();
            kept = failure.empty();
            if (!kept) {
                m_failures.push_back(m_folders[m_folder] + ": " + reasonOf(failure, m_path));
                ++m_folder;
                m_inPlace = false;
            }
        }
    }
    if (!kept)
        kept = writeWhole();
    if (kept) {
        poll();
        return true;
    }
    for (const std::string &tried : m_failures)
        tell("the recovery copy could not be written in " + tried);
    if (!mayRefuse || m_closeRefused)
        return true;
    m_closeRefused = true;
    QString text = QStringLiteral("Несохранённую работу не удалось сохранить в копии для восстановления. "
                                  "Сохраните ведомость в файл, иначе она будет потеряна при закрытии.\n\n"
                                  "Папки, которые были испробованы:");
    for (const std::string &tried : m_failures)
        text += QLatin1Char('\n') + QFile::decodeName(tried.c_str());
    MessageBoxes::ShowNotice(text);
    // The next close tries the folders again, and closes whatever comes of it.
    m_folder = 0;
    m_failures.clear();
    return false;
}

void RecoveryKeeper::RemoveCopies(bool recoveredToo)
{
    if (m_writer) {
        m_writer->AbandonCopy();
        if (!m_path.empty())
            m_writer->Remove(m_path); // a copy the thread puts in place meanwhile goes too
    }
    m_snapshot.reset();
    m_stepTimer->stop();
    m_sinceSnapshot.clear();
    m_inPlace = false;
    clearDirty();
    if (!m_path.empty())
        ::unlink(m_path.c_str());
    if (!m_placedPath.empty())
        ::unlink(m_placedPath.c_str());
    if (recoveredToo && !m_recoveredFrom.empty()) {
        ::unlink(m_recoveredFrom.c_str());
        m_recoveredFrom.clear();
        m_recoveredClaim.reset();
    }
}

bool RecoveryKeeper::RecoverLatest()
{
    const std::optional<std::string> latest = LatestRecoveryCopy(m_folders);
    if (!latest) {
        tell("there is no recovery copy in " +
             (m_folders.empty() ? std::string("the state folder") : m_folders.front()));
        return false;
    }
    return recover(*latest);
}

bool RecoveryKeeper::recover(const std::string &path)
{
    std::unique_ptr<RecoveryClaim> claim = RecoveryClaim::Take(path);
    if (!claim) {
        tell("the recovery copy " + path + " is another window's");
        return false;
    }
    RecoveryTables read = tables();
    // Copies of the first format held no fields, name or threshold: they stay as a start leaves them.
    read.statementName.clear();
    read.selectionThreshold.clear();
    try {
        // A slice at a time, with Open's progress: a copy of millions of rows takes seconds.
        RecoveryCopyReader reader(path, read);
        CommandProgress progress(&m_form, QStringLiteral("Восстановление несохранённой работы..."),
                                 static_cast<long long>(reader.Size()));
        while (reader.Step(std::chrono::milliseconds(20)))
            progress.Step(static_cast<long long>(reader.BytesRead()));
    } catch (const std::exception &failure) {
        tell("the recovery copy " + path + " cannot be read: " + failure.what());
        m_form.Run(&TForm1::FormCreate); // whatever it read goes
        m_form.Run(&TForm1::Button3Click);
        m_form.History->Clear();
        m_form.History->MarkClean();
        return false;
    }
    m_form.RecordCount = read.recordCount;
    m_form.Label4->SetCaption(read.label4);
    m_form.Label7->SetCaption(read.label7);
    m_form.Edit1->setText(Cp1251::ToUnicode(read.edit1));
    m_form.Edit2->setText(Cp1251::ToUnicode(read.edit2));
    m_form.StatementName = QFile::decodeName(read.statementName.c_str());
    m_form.SelectionThreshold = Cp1251::ToUnicode(read.selectionThreshold);
    m_recoveredFrom = path;
    m_recoveredClaim = std::move(claim);
    m_form.History->Clear();
    m_form.History->MarkModified();
    changed();
    return true;
}

void RecoveryKeeper::OfferCopies()
{
    std::vector<RecoveryCopyFile> files;
    for (const std::string &folder : m_folders)
        for (const RecoveryCopyFile &copy : RecoveryCopies(folder))
            if (!RecoveryClaim::Held(copy.path) && copy.path != m_path)
                files.push_back(copy);
    if (files.empty())
        return;
    std::sort(files.begin(), files.end(), [](const RecoveryCopyFile &a, const RecoveryCopyFile &b) {
        return a.written.tv_sec != b.written.tv_sec ? a.written.tv_sec > b.written.tv_sec
                                                    : a.written.tv_nsec > b.written.tv_nsec;
    });
    std::vector<RecoveryDialog::Entry> entries;
    for (const RecoveryCopyFile &file : files) {
        RecoveryDialog::Entry entry;
        entry.path = QFile::decodeName(file.path.c_str());
        entry.written = QDateTime::fromSecsSinceEpoch(file.written.tv_sec);
        RecoveryTables summary{{nullptr, nullptr}};
        try {
            entry.rows = ReadRecoveryCopy(file.path, summary) - 1;
            entry.statementName = QFile::decodeName(summary.statementName.c_str());
            entry.selected = std::atoi(summary.label7.c_str());
        } catch (const std::exception &) {
            entry.damaged = true;
        }
        entries.push_back(entry);
    }
    const RecoveryDialog::Choice choice = RecoveryDialog::Ask(&m_form, entries);
    switch (choice.action) {
    case RecoveryDialog::Action::Recover:
        if (choice.entries.size() == 1 && !entries[static_cast<std::size_t>(choice.entries.front())].damaged)
            recover(files[static_cast<std::size_t>(choice.entries.front())].path);
        break;
    case RecoveryDialog::Action::Remove:
        for (const int index : choice.entries)
            ::unlink(files[static_cast<std::size_t>(index)].path.c_str());
        break;
    case RecoveryDialog::Action::Later:
        break;
    }
}
