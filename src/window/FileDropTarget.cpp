#include "window/FileDropTarget.h"

#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

FileDropTarget::FileDropTarget(QWidget *widget, Open open) : QObject(widget), m_open(std::move(open))
{
    widget->setAcceptDrops(true);
    widget->installEventFilter(this);
}

std::optional<QString> FileDropTarget::StatementFile(const QMimeData *data)
{
    if (data == nullptr || !data->hasUrls() || data->urls().size() != 1)
        return std::nullopt;
    const QUrl url = data->urls().constFirst();
    if (!url.isLocalFile())
        return std::nullopt;
    const QString name = url.toLocalFile();
    if (!name.endsWith(QLatin1String(".dat"), Qt::CaseInsensitive))
        return std::nullopt;
    return name;
}

bool FileDropTarget::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        auto *drag = static_cast<QDropEvent *>(event);
        if (StatementFile(drag->mimeData()))
            drag->acceptProposedAction();
        else
            drag->ignore();
        return true;
    }
    case QEvent::Drop: {
        auto *drop = static_cast<QDropEvent *>(event);
        const std::optional<QString> name = StatementFile(drop->mimeData());
        if (!name) {
            drop->ignore();
            return true;
        }
        drop->acceptProposedAction();
        // After the drop has ended: the source must not wait on a box the Open may show.
        QMetaObject::invokeMethod(
            this, [this, fileName = *name] { m_open(fileName); }, Qt::QueuedConnection);
        return true;
    }
    default:
        return QObject::eventFilter(watched, event);
    }
}
