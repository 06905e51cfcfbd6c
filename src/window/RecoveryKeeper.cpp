// The recovery copy: the tables kept in the user's state folder while they
// hold changes no file holds, so that closing without Save loses nothing.
#include "window/RecoveryKeeper.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>
#include <exception>
#include <system_error>

#include <unistd.h>

#include "statement/Exceptions.h"
#include "statement/RecoveryCopy.h"
#include "window/TableHistory.h"
#include "window/Unit1.h"

namespace {
int idleInterval = 60 * 1000;
int rowsPerTurn = 0;

void tell(const std::string &line)
{
    std::fprintf(stderr, "payroll: %s\n", line.c_str());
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
    : QObject(&form), m_form(form), m_idleTimer(new QTimer(this)), m_stepTimer(new QTimer(this))
{
    m_idleTimer->setSingleShot(true);
    connect(m_idleTimer, &QTimer::timeout, this, [this] {
        if (m_form.History->Modified())
            start();
    });
    connect(m_stepTimer, &QTimer::timeout, this, &RecoveryKeeper::step);
    m_form.History->OnChange = [this] { tablesChanged(); };
}

RecoveryKeeper::~RecoveryKeeper() = default;

void RecoveryKeeper::tablesChanged()
{
    if (m_form.History->Modified()) {
        m_idleTimer->start(idleInterval);
    } else {
        m_idleTimer->stop();
        RemoveCopies(false);
    }
}

void RecoveryKeeper::Closing()
{
    // Nothing is asked and nothing saved: the work is kept aside instead.
    if (m_form.History->Modified())
        writeNow();
}

std::string RecoveryKeeper::copyPath()
{
    if (m_path.empty()) {
        const std::string folder = RecoveryFolder();
        if (folder.empty()) {
            tell("no recovery copy is kept: neither XDG_STATE_HOME nor HOME names a folder");
            return {};
        }
        const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
        m_path = folder + "/" + stamp.toStdString() + "-" + std::to_string(::getpid()) + ".recovery";
    }
    return m_path;
}

// On close: at once, whole, in place of an idle write under way.
void RecoveryKeeper::writeNow()
{
    m_idleTimer->stop();
    m_stepTimer->stop();
    m_writer.reset();
    if (copyPath().empty())
        return;
    finish([this] {
        WriteRecoveryCopy(m_path, {{&m_form.StringGrid1->Model(), &m_form.StringGrid2->Model()},
                                   m_form.RecordCount,
                                   m_form.Label4->Caption(),
                                   m_form.Label7->Caption()});
    });
}

void RecoveryKeeper::finish(const std::function<void()> &write)
{
    try {
        write();
    } catch (const std::bad_alloc &) {
        tell("the recovery copy " + m_path + " could not be written: " + EOutOfMemory().Message());
        return;
    } catch (const std::exception &failure) {
        tell("the recovery copy " + m_path + " could not be written: " + failure.what());
        return;
    }
    // The work is in this window's copy now: the one it came from may go.
    if (!m_recoveredFrom.empty() && m_recoveredFrom != m_path)
        ::unlink(m_recoveredFrom.c_str());
    m_recoveredFrom.clear();
}

// After a minute without changes: the rows are read a slice per turn of the
// event loop, which a table of millions of rows would otherwise hold for
// seconds, and written on the writer's thread. A change of the tables before
// the last row is read abandons the copy (the older one stays) until the
// next minute without changes.
void RecoveryKeeper::start()
{
    if (m_writer || copyPath().empty())
        return;
    try {
        m_writer = std::make_unique<RecoveryCopyWriter>(
            m_path, RecoveryTables{{&m_form.StringGrid1->Model(), &m_form.StringGrid2->Model()},
                                   m_form.RecordCount,
                                   m_form.Label4->Caption(),
                                   m_form.Label7->Caption()});
    } catch (const std::bad_alloc &) {
        tell("the recovery copy " + m_path + " could not be written: " + EOutOfMemory().Message());
        return;
    } catch (const std::system_error &failure) { // no thread to be had
        tell("the recovery copy " + m_path + " could not be written: " + failure.what());
        return;
    }
    m_changesAtCopy = m_form.History->Changes();
    m_abandoned = false;
    m_stepTimer->start(0);
}

void RecoveryKeeper::step()
{
    if (!m_writer) {
        m_stepTimer->stop();
        return;
    }
    if (m_writer->Finished()) {
        end();
        return;
    }
    if (m_abandoned)
        return;
    if (m_form.History->Changes() != m_changesAtCopy) {
        m_writer->Abandon();
        m_abandoned = true;
        m_stepTimer->setInterval(10);
        return;
    }
    // A slice of some 20 ms: the event loop is never held long.
    constexpr int RowsPerRead = 4096;
    QElapsedTimer slice;
    slice.start();
    RecoveryCopyWriter::Progress progress;
    try {
        if (rowsPerTurn > 0)
            progress = m_writer->Step(rowsPerTurn);
        else
            do
                progress = m_writer->Step(RowsPerRead);
            while (progress == RecoveryCopyWriter::Progress::Read && slice.elapsed() < 20);
    } catch (const std::bad_alloc &) {
        m_writer->Abandon();
        m_abandoned = true;
        tell("the recovery copy " + m_path + " could not be written: " + EOutOfMemory().Message());
        return;
    }
    // Waiting for the thread: looked at now and then, not at every turn.
    m_stepTimer->setInterval(progress == RecoveryCopyWriter::Progress::Read ? 0 : 10);
}

void RecoveryKeeper::end()
{
    m_stepTimer->stop();
    const std::unique_ptr<RecoveryCopyWriter> writer = std::move(m_writer);
    // Tables changed since the copy began (under it, or while it was being
    // put in place): it is written again once they have been still for a while.
    if (m_form.History->Modified() && m_form.History->Changes() != m_changesAtCopy && !m_idleTimer->isActive())
        m_idleTimer->start(idleInterval);
    if (m_abandoned)
        return;
    finish([&writer] { writer->Result(); });
}

void RecoveryKeeper::RemoveCopies(bool recoveredToo)
{
    // An idle write under way is not renamed into place after this.
    if (m_writer && !m_abandoned) {
        m_writer->Abandon();
        m_abandoned = true;
    }
    if (!m_path.empty())
        ::unlink(m_path.c_str());
    if (recoveredToo && !m_recoveredFrom.empty()) {
        ::unlink(m_recoveredFrom.c_str());
        m_recoveredFrom.clear();
    }
}

bool RecoveryKeeper::RecoverLatest()
{
    const std::string folder = RecoveryFolder();
    const std::optional<std::string> latest = LatestRecoveryCopy(folder);
    if (!latest) {
        tell("there is no recovery copy in " + (folder.empty() ? std::string("the state folder") : folder));
        return false;
    }
    RecoveryTables tables{{&m_form.StringGrid1->Model(), &m_form.StringGrid2->Model()}, 0, {}, {}};
    try {
        ReadRecoveryCopy(*latest, tables);
    } catch (const std::exception &failure) {
        tell("the recovery copy " + *latest + " cannot be read: " + failure.what());
        m_form.Run(&TForm1::FormCreate); // whatever it read goes
        m_form.Run(&TForm1::Button3Click);
        m_form.History->Clear();
        m_form.History->MarkClean();
        return false;
    }
    m_form.RecordCount = tables.recordCount;
    m_form.Label4->SetCaption(tables.label4);
    m_form.Label7->SetCaption(tables.label7);
    m_recoveredFrom = *latest;
    m_form.History->Clear();
    m_form.History->MarkModified();
    tablesChanged();
    return true;
}
