/*
 * Shows the program's notices and error reports, or hands their text to a sink when one is set.
 * Without a sink both kinds end in the same modal helper, so the call returns only after the user
 * closes the box. The sinks are globals of this unit, and setting an empty one brings the boxes
 * back.
 */
#include "window/MessageBoxes.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QScreen>

#include "statement/Exceptions.h"
#include "commands/Cp1251.h"

namespace MessageBoxes {

namespace {
Sink noticeSink;
Sink errorReportSink;

// A modal box centred on the screen, with one button "OK" in any language.
void showBox(QMessageBox::Icon icon, const QString &text)
{
    QMessageBox box(icon, ApplicationTitle(), text, QMessageBox::Ok);
    box.button(QMessageBox::Ok)->setText(QStringLiteral("OK"));
    box.adjustSize();
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        box.move(screen->availableGeometry().center() - box.rect().center());
    box.exec();
}
} // namespace

void SetNoticeSink(Sink sink)
{
    noticeSink = std::move(sink);
}

void SetErrorReportSink(Sink sink)
{
    errorReportSink = std::move(sink);
}

QString ErrorReportText(const QString &message)
{
    // Letters and digits sort after "." and get one, while an ending in ".", "!" or ")" stays as
    // it is. The empty check comes first because back() needs a character.
    if (!message.isEmpty() && message.back().unicode() > u'.')
        return message + QLatin1Char('.');
    return message;
}

QString ApplicationTitle()
{
    return QStringLiteral("Ведомость начисления заработной платы");
}

void ShowNotice(const QString &text)
{
    if (noticeSink) {
        noticeSink(text);
        return;
    }
    showBox(QMessageBox::NoIcon, text);
}

void ShowErrorReport(const std::exception &failure)
{
    std::string_view message = failure.what();
    QString path;
    // A path in the message is the file system's, not a cell's text.
    if (const auto *io = dynamic_cast<const EInOutError *>(&failure);
        io && !io->KeptCopy.empty() && message.ends_with(io->KeptCopy)) {
        // Cutting the tail off first keeps its bytes out of the Windows-1251 conversion; the two
        // decoded halves are joined again below.
        message.remove_suffix(io->KeptCopy.size());
        path = QFile::decodeName(io->KeptCopy.c_str());
    }
    const QString text = ErrorReportText(Cp1251::ToUnicode(message) + path);
    if (errorReportSink) {
        errorReportSink(text);
        return;
    }
    showBox(QMessageBox::Critical, text);
}

} // namespace MessageBoxes
