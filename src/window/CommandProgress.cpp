#include "window/CommandProgress.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QLabel>
#include <QProgressBar>
#include <QThread>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <future>
#include <system_error>

#include <sys/resource.h>

#include "window/MessageBoxes.h"
#include "window/MemoryReserve.h"

namespace {
int threshold = 500;
int updateInterval = 50;
CommandProgress::StepHook stepHook;
CommandProgress *innermost = nullptr;

// Often enough to notice the threshold within a few milliseconds at any
// speed, seldom enough that the clock costs nothing.
constexpr long long MaxCheckEvery = 16384;
// Before the dialog shows, the event loop still runs this often (painting,
// timers; input waits for the command's end), so that the window never
// stands still for as long as a tenth of a second.
constexpr qint64 TurnInterval = 40;
} // namespace

// Neither Esc nor the close box ends it: only the command does.
class CommandProgress::Dialog : public QDialog
{
public:
    explicit Dialog(QWidget *form) : QDialog(form, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
    {
        setWindowTitle(MessageBoxes::ApplicationTitle());
        setWindowModality(Qt::WindowModal);
        m_label = new QLabel(this);
        m_bar = new QProgressBar(this);
        m_bar->setRange(0, 100);
        auto *layout = new QVBoxLayout(this);
        layout->addWidget(m_label);
        layout->addWidget(m_bar);
        setMinimumWidth(320);
    }
    void Show(const QString &text, int percent)
    {
        m_label->setText(text);
        m_bar->setValue(percent);
    }
    void reject() override {}

protected:
    void closeEvent(QCloseEvent *event) override { event->ignore(); }

private:
    QLabel *m_label;
    QProgressBar *m_bar;
};

CommandProgress::CommandProgress(QWidget *form, const QString &text, long long total)
    : m_form(form), m_text(text), m_total(std::max(total, 1LL)),
      m_checkEvery(std::clamp(total / 100, 1LL, MaxCheckEvery)), m_nextCheck(m_checkEvery), m_outer(innermost)
{
    m_clock.start();
    if (m_outer) {
        m_dialog = m_outer->m_dialog;
        m_clock = m_outer->m_clock; // the outer command has been running all along
        m_lastTurn = m_outer->m_lastTurn;
    }
    innermost = this;
}

CommandProgress::~CommandProgress()
{
    innermost = m_outer;
    Finish();
}

void CommandProgress::Finish()
{
    if (m_ownsDialog) {
        m_ownsDialog = false;
        delete m_dialog.data();
        QApplication::restoreOverrideCursor();
    }
}

namespace {
// What showing and painting the dialog may take: its window, the glyphs of its
// texts, the stack the font code grows into, and the stacks of the threads Qt's
// painting may start, one a processor (it waits forever for one that cannot start).
std::size_t paintBytes()
{
    rlimit stack{};
    const std::size_t stackBytes = ::getrlimit(RLIMIT_STACK, &stack) == 0 && stack.rlim_cur != RLIM_INFINITY
                                       ? static_cast<std::size_t>(stack.rlim_cur)
                                       : std::size_t{8} << 20;
    return (std::size_t{8} << 20) + static_cast<std::size_t>(std::max(1, QThread::idealThreadCount())) * stackBytes;
}
} // namespace

void CommandProgress::Step(long long done)
{
    m_nextCheck = done + m_checkEvery;
    const qint64 now = m_clock.elapsed();
    const bool dialogDue = m_dialog || now >= threshold;
    if (!dialogDue && now - m_lastTurn < TurnInterval)
        return;
    if (m_dialog && m_lastUpdate >= 0 && now - m_lastUpdate < updateInterval)
        return;
    const MemoryReserve::ForQt room;
    // Qt does not survive a failed allocation: where the memory for painting is
    // not there (the reserve could not be had), the command goes on unseen.
    static const std::size_t PaintBytes = paintBytes();
    if (!MemoryReserve::MakeRoom(PaintBytes))
        return;
    if (!dialogDue) {
        // No modal dialog holds the form yet: input waits for the command's end.
        m_lastTurn = now;
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        return;
    }
    if (!m_dialog) {
        m_dialog = new Dialog(m_form);
        m_ownsDialog = true;
        for (CommandProgress *outer = m_outer; outer; outer = outer->m_outer)
            outer->m_dialog = m_dialog;
        QApplication::setOverrideCursor(Qt::BusyCursor);
        m_dialog->Show(m_text, 0);
        m_dialog->show();
    }
    m_lastUpdate = now;
    m_dialog->Show(m_text, int(std::min(100LL, done * 100 / m_total)));
    // Input for the form is thrown away while the modal dialog shows.
    QCoreApplication::processEvents();
    if (stepHook)
        stepHook(done);
}

void CommandProgress::Await(const std::atomic<long long> &done, const std::function<void()> &work)
{
    std::future<void> finished;
    try {
        finished = std::async(std::launch::async, work);
    } catch (const std::system_error &) {
        work(); // no thread to be had: here, without the dialog
        return;
    }
    do
        Step(done.load());
    while (finished.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready);
    finished.get();
}

void CommandProgress::SetThreshold(int milliseconds)
{
    threshold = milliseconds;
}

void CommandProgress::SetUpdateInterval(int milliseconds)
{
    updateInterval = milliseconds;
}

void CommandProgress::SetStepHook(StepHook hook)
{
    stepHook = std::move(hook);
}
