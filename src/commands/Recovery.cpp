// The recovery copy: the tables kept in the user's state folder while they
// hold changes no file holds, so that closing without Save loses nothing.
#include "window/Unit1.h"

#include <QCloseEvent>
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

namespace {
int idleInterval = 60 * 1000;
int rowsPerTurn = 0;

void tell(const std::string &line)
{
    std::fprintf(stderr, "payroll: %s\n", line.c_str());
}
} // namespace

void TForm1::SetRecoveryIdleInterval(int milliseconds)
{
    idleInterval = milliseconds;
}

void TForm1::SetRecoveryRowsPerTurn(int rows)
{
    rowsPerTurn = rows;
}

void TForm1::wireRecovery()
{
    m_idleTimer = new QTimer(this);
    m_idleTimer->setSingleShot(true);
    connect(m_idleTimer, &QTimer::timeout, this, [this] {
        if (History->Modified())
            startRecoveryCopy();
    });
    m_recoveryStepTimer = new QTimer(this);
    connect(m_recoveryStepTimer, &QTimer::timeout, this, &TForm1::stepRecoveryCopy);
    History->OnChange = [this] { tablesChanged(); };
}

void TForm1::tablesChanged()
{
    if (History->Modified()) {
        m_idleTimer->start(idleInterval);
    } else {
        m_idleTimer->stop();
        removeRecoveryCopies(false);
    }
}

void TForm1::closeEvent(QCloseEvent *event)
{
    // Nothing is asked and nothing saved: the work is kept aside instead.
    if (History->Modified())
        writeRecoveryCopy();
    QWidget::closeEvent(event);
}

std::string TForm1::recoveryCopyPath()
{
    if (m_recoveryPath.empty()) {
        const std::string folder = RecoveryFolder();
        if (folder.empty()) {
            tell("no recovery copy is kept: neither XDG_STATE_HOME nor HOME names a folder");
            return {};
        }
        const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
        m_recoveryPath = folder + "/" + stamp.toStdString() + "-" + std::to_string(::getpid()) + ".recovery";
    }
    return m_recoveryPath;
}

// On close: at once, whole, in place of an idle write under way.
void TForm1::writeRecoveryCopy()
{
    m_idleTimer->stop();
    m_recoveryStepTimer->stop();
    m_recoveryWriter.reset();
    if (recoveryCopyPath().empty())
        return;
    finishRecoveryCopy([this] {
        WriteRecoveryCopy(
            m_recoveryPath,
            {{&StringGrid1->Model(), &StringGrid2->Model()}, RecordCount, Label4->Caption(), Label7->Caption()});
    });
}

void TForm1::finishRecoveryCopy(const std::function<void()> &write)
{
    try {
        write();
    } catch (const std::bad_alloc &) {
        tell("the recovery copy " + m_recoveryPath + " could not be written: " + EOutOfMemory().Message());
        return;
    } catch (const std::exception &failure) {
        tell("the recovery copy " + m_recoveryPath + " could not be written: " + failure.what());
        return;
    }
    // The work is in this window's copy now: the one it came from may go.
    if (!m_recoveredFrom.empty() && m_recoveredFrom != m_recoveryPath)
        ::unlink(m_recoveredFrom.c_str());
    m_recoveredFrom.clear();
}

// After a minute without changes: the rows are read a slice per turn of the
// event loop, which a table of millions of rows would otherwise hold for
// seconds, and written on the writer's thread. A change of the tables before
// the last row is read abandons the copy (the older one stays) until the
// next minute without changes.
void TForm1::startRecoveryCopy()
{
    if (m_recoveryWriter || recoveryCopyPath().empty())
        return;
    try {
        m_recoveryWriter = std::make_unique<RecoveryCopyWriter>(
            m_recoveryPath,
            RecoveryTables{
                {&StringGrid1->Model(), &StringGrid2->Model()}, RecordCount, Label4->Caption(), Label7->Caption()});
    } catch (const std::bad_alloc &) {
        tell("the recovery copy " + m_recoveryPath + " could not be written: " + EOutOfMemory().Message());
        return;
    } catch (const std::system_error &failure) { // no thread to be had
        tell("the recovery copy " + m_recoveryPath + " could not be written: " + failure.what());
        return;
    }
    m_changesAtCopy = History->Changes();
    m_recoveryAbandoned = false;
    m_recoveryStepTimer->start(0);
}

void TForm1::stepRecoveryCopy()
{
    if (!m_recoveryWriter) {
        m_recoveryStepTimer->stop();
        return;
    }
    if (m_recoveryWriter->Finished()) {
        endRecoveryCopy();
        return;
    }
    if (m_recoveryAbandoned)
        return;
    if (History->Changes() != m_changesAtCopy) {
        m_recoveryWriter->Abandon();
        m_recoveryAbandoned = true;
        m_recoveryStepTimer->setInterval(10);
        return;
    }
    // A slice of some 20 ms: the event loop is never held long.
    constexpr int RowsPerRead = 4096;
    QElapsedTimer slice;
    slice.start();
    RecoveryCopyWriter::Progress progress;
    try {
        if (rowsPerTurn > 0)
            progress = m_recoveryWriter->Step(rowsPerTurn);
        else
            do
                progress = m_recoveryWriter->Step(RowsPerRead);
            while (progress == RecoveryCopyWriter::Progress::Read && slice.elapsed() < 20);
    } catch (const std::bad_alloc &) {
        m_recoveryWriter->Abandon();
        m_recoveryAbandoned = true;
        tell("the recovery copy " + m_recoveryPath + " could not be written: " + EOutOfMemory().Message());
        return;
    }
    // Waiting for the thread: looked at now and then, not at every turn.
    m_recoveryStepTimer->setInterval(progress == RecoveryCopyWriter::Progress::Read ? 0 : 10);
}

void TForm1::endRecoveryCopy()
{
    m_recoveryStepTimer->stop();
    const std::unique_ptr<RecoveryCopyWriter> writer = std::move(m_recoveryWriter);
    // Tables changed since the copy began (under it, or while it was being
    // put in place): it is written again once they have been still for a while.
    if (History->Modified() && History->Changes() != m_changesAtCopy && !m_idleTimer->isActive())
        m_idleTimer->start(idleInterval);
    if (m_recoveryAbandoned)
        return;
    finishRecoveryCopy([&writer] { writer->Result(); });
}

void TForm1::removeRecoveryCopies(bool recoveredToo)
{
    // An idle write under way is not renamed into place after this.
    if (m_recoveryWriter && !m_recoveryAbandoned) {
        m_recoveryWriter->Abandon();
        m_recoveryAbandoned = true;
    }
    if (!m_recoveryPath.empty())
        ::unlink(m_recoveryPath.c_str());
    if (recoveredToo && !m_recoveredFrom.empty()) {
        ::unlink(m_recoveredFrom.c_str());
        m_recoveredFrom.clear();
    }
}

bool TForm1::RecoverLatestCopy()
{
    const std::string folder = RecoveryFolder();
    const std::optional<std::string> latest = LatestRecoveryCopy(folder);
    if (!latest) {
        tell("there is no recovery copy in " + (folder.empty() ? std::string("the state folder") : folder));
        return false;
    }
    RecoveryTables tables{{&StringGrid1->Model(), &StringGrid2->Model()}, 0, {}, {}};
    try {
        ReadRecoveryCopy(*latest, tables);
    } catch (const std::exception &failure) {
        tell("the recovery copy " + *latest + " cannot be read: " + failure.what());
        Run(&TForm1::FormCreate); // whatever it read goes
        Run(&TForm1::Button3Click);
        History->Clear();
        History->MarkClean();
        return false;
    }
    RecordCount = tables.recordCount;
    Label4->SetCaption(tables.label4);
    Label7->SetCaption(tables.label7);
    m_recoveredFrom = *latest;
    History->Clear();
    History->MarkModified();
    tablesChanged();
    return true;
}
