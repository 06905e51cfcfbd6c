#pragma once

#include <QObject>
#include <QString>

#include <functional>

class QMimeData;
class QWidget;

// Lets a widget take files dragged onto it from a file manager and hands the
// name of the one local file to `open`; an empty name when the drop is not one
// local file (what to say of that, and of a file of another kind, is the form's).
class FileDropTarget : public QObject
{
    Q_OBJECT

public:
    using Open = std::function<void(const QString &fileName)>;
    FileDropTarget(QWidget *widget, Open open);

    // The one local file a drop holds; empty when it holds anything else.
    static QString DroppedFile(const QMimeData *data);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    Open m_open;
};
