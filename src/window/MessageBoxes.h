#pragma once

#include <QString>
#include <QWidget>

#include <exception>
#include <functional>

// The two message boxes of the program. Tests replace what shows them with a
// sink that records the text, so no test waits on a modal box.
namespace MessageBoxes {

// The notice: the text and one OK button, no icon, modal, centred on the screen.
void ShowNotice(const QString &text);
// The default error report for a failure that ended a command.
void ShowErrorReport(const std::exception &failure);

// "." appended when the message's last character comes after "." in code order.
QString ErrorReportText(const QString &message);
// The title of the program's boxes and dialogs: what the program is, whatever its executable is called.
QString ApplicationTitle();

using Sink = std::function<void(const QString &text)>;
void SetNoticeSink(Sink sink);
void SetErrorReportSink(Sink sink);

} // namespace MessageBoxes
