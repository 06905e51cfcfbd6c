// The recovery copy: the tables kept in the user's state folder while they
// hold changes no file holds, so that closing without Save loses nothing.
#include "window/Unit1.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QTimer>

#include <cstdio>
#include <exception>

#include <unistd.h>

#include "statement/Exceptions.h"
#include "statement/RecoveryCopy.h"
#include "window/TableHistory.h"

namespace {
int idleInterval = 60 * 1000;

void tell(const std::string &line)
{
    std::fprintf(stderr, "payroll: %s\n", line.c_str());
}
} // namespace

void TForm1::SetRecoveryIdleInterval(int milliseconds)
{
    idleInterval = milliseconds;
}

void TForm1::wireRecovery()
{
    m_idleTimer = new QTimer(this);
    m_idleTimer->setSingleShot(true);
    connect(m_idleTimer, &QTimer::timeout, this, [this] {
        if (History->Modified())
            writeRecoveryCopy();
    });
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

void TForm1::writeRecoveryCopy()
{
    m_idleTimer->stop();
    if (m_recoveryPath.empty()) {
        const std::string folder = RecoveryFolder();
        if (folder.empty()) {
            tell("no recovery copy is kept: neither XDG_STATE_HOME nor HOME names a folder");
            return;
        }
        const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
        m_recoveryPath = folder + "/" + stamp.toStdString() + "-" + std::to_string(::getpid()) + ".recovery";
    }
    try {
        WriteRecoveryCopy(
            m_recoveryPath,
            {{&StringGrid1->Model(), &StringGrid2->Model()}, RecordCount, Label4->Caption(), Label7->Caption()});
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

void TForm1::removeRecoveryCopies(bool recoveredToo)
{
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
