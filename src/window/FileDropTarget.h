#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class QMimeData;
class QWidget;

// Lets a widget take a statement file dragged onto it from a file manager and
// hands its name to `open`. Only one local file ending in ".dat" is taken.
class FileDropTarget : public QObject
{
    Q_OBJECT

public:
    using Open = std::function<void(const QString &fileName)>;
    FileDropTarget(QWidget *widget, Open open);

    static std::optional<QString> StatementFile(const QMimeData *data);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    Open m_open;
};
