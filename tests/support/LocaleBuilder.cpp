/*
 * Runs the external localedef tool and judges its success by the folder it leaves, returning the
 * reason as text on failure.
 */
#include "LocaleBuilder.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

QString buildUtf8Locale(const QString &folder, const QString &name)
{
    const QString localePath = QDir(folder).filePath(name + QStringLiteral(".UTF-8"));
    QProcess localedef;
    localedef.start(QStringLiteral("localedef"),
                    {QStringLiteral("-i"), name, QStringLiteral("-f"), QStringLiteral("UTF-8"), localePath});
    if (!localedef.waitForStarted())
        return QStringLiteral("localedef is not available");
    // Waits up to Qt's default 30 seconds; the folder check below decides, not this result.
    localedef.waitForFinished();
    // localedef exits with 1 on mere warnings, so the written locale decides.
    if (!QFileInfo(localePath).isDir())
        return QStringLiteral("localedef could not build %1.UTF-8 (is the locales package installed?)").arg(name);
    return {};
}
